// The relay of a submitted message through the SMTP server of the sender's external account.

#include "services/smtp/smtp_relay.h"

#include <chrono>

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "net/service_basic.h"
#include "services/smtp/service_smtp.h"
#include "services/smtp/smtp_trace.h"

namespace {

const size_t kRelayChunk = 16384;  // bytes gathered before they are sent to the provider

enum class QuitAnswer { InStep, Odd, OutOfStep };

// How the provider's answer to QUIT (a whole reply) stands to the reply to the end of the data
// read before it: a completion reply other than 221 (2xx or 5xx) may be the real answer to the
// end of the data, so the dialogue is out of step; 221 and 421 (the provider closes) are in step;
// anything else is odd but in step.
QuitAnswer JudgeQuitAnswer(const std::string& answer) {
    if (!IsSmtpReply(answer)) return QuitAnswer::Odd;
    bool expected = true;
    for (size_t start = 0; start < answer.size(); start = answer.find('\n', start) + 1) {  // each line ends with LF
        const std::string code = answer.substr(start, 3);
        if (code != "221" && (code[0] == '2' || code[0] == '5')) return QuitAnswer::OutOfStep;
        expected = expected && (code == "221" || code == "421");
    }
    return expected ? QuitAnswer::InStep : QuitAnswer::Odd;
}

}  // namespace

bool ExternalAccountRelays(const std::string& address, ExternalAccountInfo& account, std::string& reason) {
    if (!theDataExternalAccount.GetAccount(address, account)) {
        reason = "the external account (" + address + ") does not exist";
        return false;
    }
    if (!account.Enabled) {
        reason = "the external account (" + address + ") is disabled";
        return false;
    }
    if (account.SmtpServerAddress.empty()) {
        reason = "the external account (" + address + ") has no SMTP server";
        return false;
    }
    return true;
}

int CServiceSMTP::FindRelayAccount(const std::string& sender, ExternalAccountInfo& account, std::string& reason) {
    LocalAccountInfo local;
    if (!theDataLocalAccount.GetAccount(sender, local) || local.ExternalEmailAddress.empty()) {
        reason = "no external account is bound to the sender";
        return 0;
    }
    return ExternalAccountRelays(local.ExternalEmailAddress, account, reason) ? 1 : 0;
}

CProviderRelay::CProviderRelay(CServiceBasic& owner, const std::string& userName, const std::string& externalAddress,
                               const std::vector<std::string>& outside)
    : m_externalAddress(externalAddress),
      m_outside(outside),
      m_link(owner.GetStopFlag()),
      m_header(userName, externalAddress) {}

SmtpClientFailure CProviderRelay::FindAccount() {
    std::string reason;
    if (!ExternalAccountRelays(m_externalAddress, m_account, reason)) return SmtpClientFailure::NoAccount;
    m_fault.account = ExternalAccountFault(m_account, false);
    if (!m_fault.account.empty()) return SmtpClientFailure::BadAccount;
    if (!SmtpAddressesFit(m_account.EmailAddress, m_outside)) return SmtpClientFailure::LineBreak;
    return SmtpClientFailure::None;
}

SmtpClientFailure CProviderRelay::Open(const std::string& heloName, int clientFd) {
    const SmtpClock::time_point deadline = SmtpDialogueDeadline();
    m_fault = SmtpStepFault();
    SmtpClientFailure r =
        OpenSmtpProvider(m_link, m_account.SmtpServerAddress, m_account.SmtpPort, m_account.SmtpSsl, m_fault);
    if (r != SmtpClientFailure::None) return r;
    const SmtpClientAccount login{m_account.EmailAddress, m_account.SmtpAuth, m_account.LoginUsername,
                                  m_account.LoginPassword};
    r = RunSmtpEnvelope(m_link, deadline, login, m_outside, {}, m_fault);
    if (r == SmtpClientFailure::None) {
        m_fault.refused = "DATA";
        r = SmtpStep(m_link, deadline, "DATA", "DATA\r\n", "354 ", SmtpClientFailure::Envelope, m_fault);
    }
    if (r != SmtpClientFailure::None) {
        // A provider that answered, even with a refusal, is still in the dialogue: it hears
        // QUIT, and its answer is awaited, before the connection closes.
        if (!m_fault.reply.empty() && m_link.Send("QUIT\r\n")) {
            std::string all, last;
            ReadSmtpReply(m_link, SmtpReplyWaitMs(deadline), all, last);
        }
        m_link.Close();
        return r;
    }
    m_fault = SmtpStepFault();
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

SmtpClientFailure CProviderRelay::Finish(const SmtpTransaction& tx, SmtpClock::time_point deadline, std::string& reply,
                                         std::string& oddQuitAnswer) {
    using F = SmtpClientFailure;
    m_pending += ".\r\n";
    m_fault = SmtpStepFault();
    std::string all, last;
    // Only a dialogue in step counts: a line that came since the 354, before the end of the data
    // was sent, leaves it unknown whether the provider took the message.
    if (m_link.WaitReadable(0) == 1) {
        if (ReadSmtpReply(m_link, SmtpReplyWaitMs(deadline), all, last) != SmtpReplyRead::Replied) return F::Transfer;
        m_fault.reply = JoinedReply(all);
        return F::EarlyAnswer;
    }
    m_fault.step = "the end of the data";
    if (!m_link.Send(m_pending)) return F::Transfer;
    // Providers that scan the content take their time: the answer may take all that is left
    // before the client's reply is due.
    const int wait = SmtpWaitLeftMs(deadline);
    const SmtpReplyRead read = ReadSmtpReply(m_link, wait, reply, last);
    if (read != SmtpReplyRead::Replied) {
        NoteFailedRead(m_fault, read, wait);
        if (read == SmtpReplyRead::Silent || read == SmtpReplyRead::TimedOut)
            m_fault.deadline = SmtpDeadline::EndOfData;
        return F::Transfer;
    }
    if (!IsSmtpReply(reply)) {
        m_fault.reply = JoinedReply(reply);
        m_fault.replyFault = SmtpReplyFault::NotSmtp;
        return F::NoReply;
    }
    // The answer to QUIT, read before the client hears anything, shows whether the reply just
    // read answered the end of the data: had a line come early and been taken for it, the real
    // answer would now stand where the answer to QUIT belongs, or wait behind it. It is waited
    // for only while the client's reply is not yet due: none by then counts as no answer.
    const bool accepted = last[0] == '2';
    if (m_link.Send("QUIT\r\n")) {
        std::string answer;
        const SmtpReplyRead quit = ReadSmtpReply(m_link, SmtpReplyWaitMs(deadline), answer, last);
        QuitAnswer judged = quit == SmtpReplyRead::Replied ? JudgeQuitAnswer(answer) : QuitAnswer::InStep;
        std::string more;
        if (quit == SmtpReplyRead::Replied && m_link.WaitReadable(0) == 1 &&
            m_link.ReadRawLine(more, 1, SmtpClock::now() + std::chrono::milliseconds(SmtpReplyWaitMs(deadline))))
            judged = QuitAnswer::OutOfStep;
        if (judged == QuitAnswer::OutOfStep) {
            m_fault.step = "QUIT";
            m_fault.reply = JoinedReply(answer) + (more.empty() ? "" : " (more came behind it)");
            m_link.Close();
            return F::OutOfStep;
        }
        if (judged == QuitAnswer::Odd) oddQuitAnswer = JoinedReply(answer);
    }
    m_link.Close();
    if (accepted)
        for (const std::string& recipient : tx.recipients) theDataLog.WriteLog(tx.mailFrom, recipient, "send");
    return F::None;
}
