// The SMTP DATA step: the message is received into the sender's outbox, relayed through the
// SMTP server of the sender's external account when recipients lie outside the local accounts,
// delivered to the local recipients and filed as sent.

#include <chrono>
#include <functional>

#include "data/data_local_account.h"
#include "platform/file_ops.h"
#include "platform/operator_log.h"
#include "services/smtp/service_smtp.h"
#include "services/smtp/smtp_data_reader.h"
#include "services/smtp/smtp_relay.h"
#include "services/smtp/smtp_trace.h"
#include "store/data_mail.h"
#include "store/staged_delivery.h"

namespace {

const size_t kFileChunk = 65536;  // bytes gathered before they are written to the outbox file

// Why a relay failed, for the operator and the client: the failure of the dialogue, or else the
// provider's refusal when the message was stored, or else the store.
std::string RelayFailureCause(SmtpClientFailure failure, bool stored, const std::string& reply) {
    switch (failure) {
    case SmtpClientFailure::BadPort: return "the SMTP port of the external account is outside 1-65535";
    case SmtpClientFailure::LineBreak: return "the sender or a recipient address holds a line break";
    case SmtpClientFailure::Unreachable: return "the provider's name cannot be resolved or TLS cannot be set up";
    case SmtpClientFailure::NoConnection: return "cannot connect to the provider";
    case SmtpClientFailure::Login: return "the provider refused the greeting or the login";
    case SmtpClientFailure::Envelope: return "the provider refused the sender or a recipient";
    case SmtpClientFailure::Transfer: return "the message did not reach the provider whole";
    case SmtpClientFailure::NoAccount: return "the external account is gone, disabled or has no SMTP server";
    case SmtpClientFailure::None: break;
    }
    if (stored) return "the provider refused the message: " + reply.substr(0, reply.find_first_of("\r\n"));
    return "the message could not be received or stored";
}

// Why a relay failed before the provider answered the end of the data, with the provider's
// reply that refused a step, when one came.
std::string FailedRelayCause(SmtpClientFailure failure, const std::string& refusal) {
    const std::string line = refusal.substr(0, refusal.find_first_of("\r\n"));
    return RelayFailureCause(failure, false, std::string()) + (line.empty() ? "" : ": " + line);
}

// The client's answer to such a relay: 554 when the provider refused with a 5xx reply, else 451
// (a later try may succeed).
std::string RelayFailureReply(SmtpClientFailure failure, const std::string& refusal) {
    return std::string(!refusal.empty() && refusal[0] == '5' ? "554" : "451") +
           " relay failed: " + FailedRelayCause(failure, refusal) + "\r\n";
}

}  // namespace

SmtpDataResult CServiceSMTP::ReceiveMessage(CConnStream& stream, const SmtpSession& session, CProviderRelay* relay,
                                            const std::string& path, const std::function<bool()>& prepareCopies) {
    SmtpDataResult result;
    CAtomicFileWriter file;
    // A relay that cannot start leaves the data to be read and dropped, then the client hears why.
    if (relay) result.failure = relay->FindAccount();
    if (result.failure == SmtpClientFailure::None) {
        if (!file.Open(path)) return result;
        if (relay) result.failure = relay->Open(session.heloName, stream.Fd());
    }
    auto relayFailed = [&] { return result.failure != SmtpClientFailure::None; };
    if (relayFailed()) relay->Abandon();

    // The trace lines head the stored message as they head the relayed copy.
    std::string toFile = SmtpTraceLines(session.tx.mailFrom, session.heloName, stream.Fd());
    CSmtpDataReader reader(stream, *this);
    std::string piece;
    bool lineStart = true;
    while (reader.Next(piece, lineStart)) {
        if (relayFailed()) continue;
        toFile += piece;
        if (toFile.size() >= kFileChunk) {
            if (!file.Write(toFile)) {
                SendText(stream, "554 mail store failed\r\n");
                return result;
            }
            toFile.clear();
        }
        if (relay && !relay->Add(piece, lineStart)) {
            result.failure = SmtpClientFailure::Transfer;
            relay->Abandon();
        }
    }
    if (!reader.Ended()) {  // the file is abandoned; the provider never got the end
        if (relay && !relayFailed()) result.failure = SmtpClientFailure::Transfer;
        return result;
    }
    if (relayFailed()) {
        result.reply = RelayFailureReply(result.failure, relay->Refusal());
        return result;
    }

    // The message is complete and on disk, and every local copy is staged, before the provider
    // gets the end of the data: a copy that cannot be made leaves the provider without the
    // message, so the client's next try sends it once.
    if ((!toFile.empty() && !file.Write(toFile)) || !file.Commit() || !prepareCopies()) {
        DeleteFileAt(path);
        SendText(stream, "554 mail store failed\r\n");
        return result;
    }
    if (!relay) {
        result.stored = true;
        result.reply = "250 OK\r\n";
        return result;
    }
    result.failure = relay->Finish(session.tx, result.reply);
    result.stored = !relayFailed();
    if (relayFailed()) result.reply = RelayFailureReply(result.failure, relay->Refusal());
    return result;
}

int CServiceSMTP::RunDataStep(CConnStream& stream, const SmtpSession& session) {
    const NewMessageFile outbox = theDataMail.NewMessage(session.authUser, kFolderOutbox);
    const int32_t n = outbox.number;
    if (n < 1) return 0;
    // The message waits in the outbox under a hidden name, which no client lists and start-up
    // removes: until it is taken it is nobody's, and once taken it moves to the sent folder.
    const std::string& outboxName = outbox.path;
    if (outboxName.empty()) return 0;
    const std::string outboxPath = HiddenPathOf(outboxName, "outbox");

    LocalAccountInfo sender;
    if (!theDataLocalAccount.GetAccount(session.tx.mailFrom, sender)) return 0;

    // Each recipient's account is looked up once for the whole delivery: the enabled local ones
    // get copies, the unknown ones go to the provider, the disabled ones get nothing.
    std::vector<std::string> local, outside;
    for (const std::string& recipient : session.tx.recipients) {
        const AccountState state = theDataLocalAccount.GetAccountState(recipient);
        if (state == AccountStateEnabled) local.push_back(recipient);
        if (state == AccountStateUnknown) outside.push_back(recipient);
    }
    const bool relayed = !outside.empty();

    // The copies for the local recipients, the sent copy and its archive copy are staged once
    // the message is stored, and put in place only when the message is taken.
    CStagedDelivery copies(outboxPath);
    auto prepare = [&]() {
        MailInfo info;
        theDataMail.ScanHeaders(info, outboxPath);
        info.SenderAddress = session.tx.mailFrom;
        for (const std::string& recipient : local) {
            info.TargetAddress = recipient;
            if (!copies.StageLocal(info)) return false;
        }
        return copies.StageSent(session.tx.mailFrom, SentCopyName(n));
    };

    CProviderRelay relay(*this, sender.UserName, sender.ExternalEmailAddress, outside);
    const SmtpDataResult r = ReceiveMessage(stream, session, relayed ? &relay : nullptr, outboxPath, prepare);
    const std::string& reply = r.reply;
    if (relayed && (!r.stored || reply.empty() || reply[0] != '2'))
        ReportToOperator(
            "SMTP relay of a message from " + session.tx.mailFrom + " (client " + SocketPeerText(stream.Fd()) +
            ", external account " + sender.ExternalEmailAddress + ") failed: " +
            (r.stored ? RelayFailureCause(r.failure, true, reply) : FailedRelayCause(r.failure, relay.Refusal())));
    if (!r.stored || reply.empty() || reply[0] != '2') {
        // A message that was not taken leaves nothing behind. A relay that failed or a provider
        // that refused is answered, and the session goes on; without a reply (the client is gone,
        // or the store failed) it ends.
        DeleteFileAt(outboxPath);
        if (reply.empty()) return 0;
        SendBuffer(stream, reply.data(), static_cast<unsigned>(reply.size()));
        return 1;
    }
    std::string failed;
    if (!copies.Commit(failed)) {
        ReportToOperator("SMTP: message from " + session.tx.mailFrom + ": copies not stored: " + failed);
        // Without a provider that took the message nothing was promised yet: the client is told.
        // After the provider took it, its answer stands (a failure now would make the client
        // send the outside recipients a second copy); the operator reads the line above.
        if (!relayed) {
            SendText(stream, "554 mail store failed\r\n");
            return 0;
        }
    }
    SendBuffer(stream, reply.data(), static_cast<unsigned>(reply.size()));
    return 1;
}
