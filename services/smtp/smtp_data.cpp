// The SMTP DATA step: the message is received into the sender's outbox, relayed through the
// SMTP server of the sender's external account when recipients lie outside the local accounts,
// delivered to the local recipients and filed as sent.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>

#include "data/data_local_account.h"
#include "platform/file_ops.h"
#include "platform/operator_log.h"
#include "platform/service_limits.h"
#include "services/smtp/service_smtp.h"
#include "services/smtp/smtp_data_reader.h"
#include "services/smtp/smtp_relay.h"
#include "services/smtp/smtp_trace.h"
#include "store/data_mail.h"
#include "store/staged_delivery.h"

namespace {

const size_t kFileChunk = 65536;  // bytes gathered before they are written to the outbox file

// The most one reply line holds with its CR LF.
constexpr size_t kReplyLineMax = 512;

// The client's answer to a relay that failed before the provider answered the end of the data:
// 554 when the provider refused a step with a 5xx reply, else 451 (a later try may succeed). Its
// cause, shown as the operator's line shows it, is cut to fit one reply line, at the start of a
// character.
std::string RelayFailureReply(SmtpClientFailure failure, const SmtpStepFault& fault) {
    const bool refused = failure != SmtpClientFailure::EarlyAnswer && failure != SmtpClientFailure::NoReply &&
                         failure != SmtpClientFailure::OutOfStep && SmtpStepRefused(fault) && fault.reply[0] == '5';
    std::string line =
        std::string(refused ? "554" : "451") + " relay failed: " + OperatorText(SmtpFailureCause(failure, fault));
    if (line.size() > kReplyLineMax - 2) {
        size_t cut = kReplyLineMax - 2;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    return line + "\r\n";
}

// The provider's answer to the end of the data as the client gets it: every line (each read with
// its CR LF) with its text shown as the operator's line shows it.
std::string ShownReply(const std::string& reply) {
    std::string shown;
    for (size_t start = 0; start < reply.size();) {
        const size_t end = std::min(reply.find("\r\n", start), reply.size());
        shown += OperatorText(std::string_view(reply).substr(start, end - start)) + "\r\n";
        start = end + 2;
    }
    return shown;
}

// The client's answer to a message that could not be stored (errno `error`): the store may work
// again later, so the client keeps the message and tries again.
std::string StoreFailureReply(int error) {
    if (error == ENOSPC || error == EDQUOT) return "452 mail store failed: insufficient storage\r\n";
    return "451 mail store failed\r\n";
}

// The errno of a store step that just failed; EIO when it left none.
int StoreErrno() { return errno != 0 ? errno : EIO; }

// The client's answer to a transaction whose data came to its end.
std::string ClientReply(const SmtpDataResult& result) {
    const SmtpTxFailure& failure = result.failure;
    switch (failure.kind) {
    case SmtpTxFailure::None: return result.providerReply.empty() ? "250 OK\r\n" : ShownReply(result.providerReply);
    case SmtpTxFailure::NoOutbox: return StoreFailureReply(EIO);
    case SmtpTxFailure::Store: return StoreFailureReply(failure.storeError);
    case SmtpTxFailure::Relay: return RelayFailureReply(failure.relay, failure.fault);
    case SmtpTxFailure::Refused: return ShownReply(result.providerReply);
    // Without a provider that took the message nothing was promised yet: the client is told.
    // After the provider took it, its answer stands (a failure now would make the client send the
    // outside recipients a second copy); the operator reads why.
    case SmtpTxFailure::Copies:
        return result.providerReply.empty() ? "554 mail store failed\r\n" : ShownReply(result.providerReply);
    }
    return std::string();
}

// "SMTP relay of a message from <sender> (client <client>, external account <externalAddress>)":
// how the operator's lines about one relay begin.
std::string RelayOf(const SmtpSession& session, const std::string& client, const std::string& externalAddress) {
    return "SMTP relay of a message from " + session.tx.mailFrom + " (client " + client + ", external account " +
           externalAddress + ")";
}

// The operator's line of a failed transaction of `session` with the client `client`, relayed
// through `externalAddress`.
std::string FailureLine(const SmtpDataResult& result, const SmtpSession& session, const std::string& client,
                        const std::string& externalAddress) {
    const SmtpTxFailure& failure = result.failure;
    const std::string notStored = "SMTP: message from " + session.tx.mailFrom + " (client " + client + ") not stored: ";
    const std::string relayFailed = RelayOf(session, client, externalAddress) + " failed: ";
    switch (failure.kind) {
    case SmtpTxFailure::None: break;
    case SmtpTxFailure::NoOutbox: return notStored + "no outbox file can be made for " + session.authUser;
    case SmtpTxFailure::Store: return notStored + std::strerror(failure.storeError);
    case SmtpTxFailure::Relay:
        // The end of the data went out but its answer did not come in time.
        return relayFailed + SmtpFailureCause(failure.relay, failure.fault) +
               (failure.fault.deadline == SmtpDeadline::EndOfData ? "; the provider may still deliver the message"
                                                                  : "");
    case SmtpTxFailure::Refused:
        return relayFailed + "the provider refused the message: " +
               result.providerReply.substr(0, result.providerReply.find_first_of("\r\n"));
    case SmtpTxFailure::Copies:
        return "SMTP: message from " + session.tx.mailFrom + ": copies not stored: " + failure.copies;
    }
    return std::string();
}

}  // namespace

SmtpDataResult CServiceSMTP::ReceiveMessage(CConnStream& stream, const SmtpSession& session, CProviderRelay* relay,
                                            const std::string& path, const std::function<bool()>& prepareCopies) {
    // The client has had its "354": no byte of its data, the end included, came before this.
    const auto dataStart = std::chrono::steady_clock::now();
    SmtpDataResult result;
    SmtpTxFailure& failure = result.failure;
    CAtomicFileWriter file;
    // The first failure stands: it cuts the provider off, which drops what it got, and drops the
    // file; the rest of the data is read and dropped, then the client hears why.
    auto fail = [&](SmtpTxFailure::Kind kind) {
        failure.kind = kind;
        file.Abandon();
        if (relay) relay->Abandon();
    };
    auto failStore = [&] {
        failure.storeError = StoreErrno();
        fail(SmtpTxFailure::Store);
    };
    auto failRelay = [&](SmtpClientFailure how) {
        if (how == SmtpClientFailure::None) return;
        failure.relay = how;
        failure.fault = relay->Fault();
        fail(SmtpTxFailure::Relay);
    };

    if (relay) failRelay(relay->FindAccount());
    if (!failure) {
        errno = 0;
        if (path.empty()) fail(SmtpTxFailure::NoOutbox);
        else if (!file.Open(path)) failStore();
        else if (relay) failRelay(relay->Open(session.heloName, stream.Fd()));
    }

    // The trace lines head the stored message as they head the relayed copy.
    std::string toFile = SmtpTraceLines(session.tx.mailFrom, session.heloName, stream.Fd());
    CSmtpDataReader reader(stream, *this);
    std::string piece;
    bool lineStart = true;
    while (reader.Next(piece, lineStart)) {
        if (failure) continue;
        toFile += piece;
        if (toFile.size() >= kFileChunk) {
            errno = 0;
            if (!file.Write(toFile)) {
                failStore();
                continue;
            }
            toFile.clear();
        }
        if (relay && !relay->Add(piece, lineStart)) failRelay(SmtpClientFailure::Transfer);
    }
    result.ended = reader.Ended();
    if (!result.ended) {  // the file is dropped; the provider never got the end
        if (relay && !failure) failRelay(SmtpClientFailure::Transfer);
        return result;
    }
    if (failure) return result;

    // The message is complete and on disk, and every local copy is staged, before the provider
    // gets the end of the data: a copy that cannot be made leaves the provider without the
    // message, so the client's next try sends it once. The file's bytes are synced; its hidden
    // name need not last: only the names its copies are placed under count, and their folders
    // are synced before the reply.
    errno = 0;
    CFolderSyncs hiddenName;
    if ((!toFile.empty() && !file.Write(toFile)) || !file.Commit(hiddenName) || !prepareCopies()) {
        failStore();
        DeleteFileAt(path);
        return result;
    }
    if (!relay) return result;
    // The client's end of the data came after the reader's last wait for data (while the relay
    // talked to the provider it may have been waiting unread): the client's reply is due within
    // RelayEndOfDataMs() from the later of the two.
    const auto deadline = std::max(dataStart, reader.LastWait()) + std::chrono::milliseconds(RelayEndOfDataMs());
    failRelay(relay->Finish(session.tx, deadline, result.providerReply, result.oddQuitAnswer));
    if (!failure && result.providerReply.compare(0, 1, "2") != 0) failure.kind = SmtpTxFailure::Refused;
    return result;
}

int CServiceSMTP::RunDataStep(CConnStream& stream, const SmtpSession& session) {
    // The message waits in the outbox under a hidden name, which no client lists and start-up
    // removes: until it is taken it is nobody's and has no number, and once taken it moves to the
    // sent folder. No outbox folder: the message cannot be stored (an empty path).
    const std::string outbox = theDataMail.FolderPath(session.authUser, kFolderOutbox, true);
    const std::string outboxPath = outbox.empty() ? std::string() : HiddenPathIn(outbox, "outbox");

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
        return copies.StageSent(session.tx.mailFrom);
    };

    CProviderRelay relay(*this, sender.UserName, sender.ExternalEmailAddress, outside);
    SmtpDataResult r = ReceiveMessage(stream, session, relayed ? &relay : nullptr, outboxPath, prepare);
    if (!r.oddQuitAnswer.empty())
        ReportToOperator(RelayOf(session, SocketPeerText(stream.Fd()), sender.ExternalEmailAddress) +
                         ": the provider answered QUIT with neither 221 nor 421: " + r.oddQuitAnswer);
    if (r.failure || !r.ended) {
        // A message that was not taken leaves nothing behind. The client hears why and the
        // session goes on; a client that is gone ends it.
        if (r.failure)
            ReportToOperator(FailureLine(r, session, SocketPeerText(stream.Fd()), sender.ExternalEmailAddress));
        DeleteFileAt(outboxPath);
        if (!r.ended) return 0;
        const std::string reply = ClientReply(r);
        SendBuffer(stream, reply.data(), static_cast<unsigned>(reply.size()));
        return 1;
    }
    const bool placed = copies.Commit(r.failure.copies);
    if (!placed) {
        r.failure.kind = SmtpTxFailure::Copies;
        ReportToOperator(FailureLine(r, session, SocketPeerText(stream.Fd()), sender.ExternalEmailAddress));
    }
    const std::string reply = ClientReply(r);
    SendBuffer(stream, reply.data(), static_cast<unsigned>(reply.size()));
    return placed || relayed ? 1 : 0;
}
