// The relay of a submitted message through the SMTP server of the sender's external account.

#include "services/smtp/smtp_relay.h"

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "net/service_basic.h"
#include "services/smtp/service_smtp.h"
#include "services/smtp/smtp_trace.h"

namespace {

const size_t kRelayChunk = 16384;  // bytes gathered before they are sent to the provider

}  // namespace

int CServiceSMTP::FindRelayAccount(const std::string& sender, ExternalAccountInfo& account, std::string& reason) {
    LocalAccountInfo local;
    if (!theDataLocalAccount.GetAccount(sender, local) || local.ExternalEmailAddress.empty()) {
        reason = "no external account is bound to the sender";
        return 0;
    }
    if (!theDataExternalAccount.GetAccount(local.ExternalEmailAddress, account)) {
        reason = "the external account (" + local.ExternalEmailAddress + ") does not exist";
        return 0;
    }
    if (!account.Enabled) {
        reason = "the external account (" + local.ExternalEmailAddress + ") is disabled";
        return 0;
    }
    if (account.SmtpServerAddress.empty()) {
        reason = "the external account (" + local.ExternalEmailAddress + ") has no SMTP server";
        return 0;
    }
    return 1;
}

CProviderRelay::CProviderRelay(CServiceBasic& owner, const std::string& userName, const std::string& externalAddress,
                               const std::vector<std::string>& outside)
    : m_externalAddress(externalAddress),
      m_outside(outside),
      m_link(owner.GetStopFlag()),
      m_header(userName, externalAddress) {}

SmtpClientFailure CProviderRelay::FindAccount() {
    if (!theDataExternalAccount.GetAccount(m_externalAddress, m_account) || !m_account.Enabled ||
        m_account.SmtpServerAddress.empty())
        return SmtpClientFailure::NoAccount;
    if (!IsTcpPort(m_account.SmtpPort)) return SmtpClientFailure::BadPort;
    if (!SmtpAddressesFit(m_account.EmailAddress, m_outside)) return SmtpClientFailure::LineBreak;
    return SmtpClientFailure::None;
}

SmtpClientFailure CProviderRelay::Open(const std::string& heloName, int clientFd) {
    SmtpClientFailure r = OpenSmtpProvider(m_link, m_account.SmtpServerAddress, m_account.SmtpPort, m_account.SmtpSsl);
    if (r != SmtpClientFailure::None) return r;
    const SmtpClientAccount login{m_account.EmailAddress, m_account.SmtpAuth, m_account.LoginUsername,
                                  m_account.LoginPassword};
    if ((r = RunSmtpEnvelope(m_link, login, m_outside, {}, &m_refusal)) != SmtpClientFailure::None) return r;
    r = SmtpStep(m_link, "DATA\r\n", false, "354 ", SmtpClientFailure::Envelope, &m_refusal);
    if (r != SmtpClientFailure::None) return r;
    m_refusal.clear();
    // The relayed copy names the envelope sender that the provider was given.
    m_pending = SmtpTraceLines(m_account.EmailAddress, heloName, clientFd);
    return SmtpClientFailure::None;
}

bool CProviderRelay::Add(const std::string& piece, bool lineStart) {
    m_header.Rewrite(piece, lineStart, m_pending);
    if (m_pending.size() < kRelayChunk) return true;
    if (!m_link.Send(m_pending)) return false;
    m_pending.clear();
    return true;
}

SmtpClientFailure CProviderRelay::Finish(const SmtpTransaction& tx, std::string& reply) {
    m_pending += ".\r\n";
    std::string last;
    // Only the answer to the end of the data counts: a line that came before it, or one that is
    // no reply, leaves it unknown whether the provider took the message.
    if (m_link.WaitReadable(0) == 1) {
        if (!ReadSmtpReply(m_link, reply, last)) return SmtpClientFailure::Transfer;
        m_refusal = last;
        return SmtpClientFailure::EarlyAnswer;
    }
    if (!m_link.Send(m_pending) || m_link.WaitReadable(LineIdleMs()) != 1 || !ReadSmtpReply(m_link, reply, last))
        return SmtpClientFailure::Transfer;
    if (!IsSmtpReply(reply)) {
        m_refusal = reply;
        return SmtpClientFailure::NoReply;
    }
    const bool accepted = last[0] == '2';
    m_link.Send("QUIT\r\n");
    std::string quitReply;
    ReadSmtpReply(m_link, quitReply, last);
    m_link.Close();
    if (accepted)
        for (const std::string& recipient : tx.recipients) theDataLog.WriteLog(tx.mailFrom, recipient, "send");
    return SmtpClientFailure::None;
}
