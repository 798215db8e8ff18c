// The SMTP DATA step: the message is received into the sender's outbox, relayed through the
// SMTP server of the sender's external account when recipients lie outside the local accounts,
// delivered to the local recipients and filed as sent.

#include <chrono>
#include <functional>

#include "data/data_local_account.h"
#include "platform/file_ops.h"
#include "platform/operator_log.h"
#include "services/service_smtp.h"
#include "services/smtp_relay.h"
#include "services/smtp_trace.h"
#include "store/data_mail.h"
#include "store/staged_delivery.h"

namespace {

const size_t kFileChunk = 65536;     // bytes gathered before they are written to the outbox file
const size_t kDataPieceRoom = 1019;  // the longest piece of a data line read at once

// Why a relay failed, for the operator: the failure of the dialogue, or else the provider's
// refusal when the message was stored, or else the store.
std::string RelayFailureCause(SmtpClientFailure failure, bool stored, const std::string& reply) {
    switch (failure) {
        case SmtpClientFailure::BadPort: return "the SMTP port of the external account is outside 1-65535";
        case SmtpClientFailure::LineBreak: return "the sender or a recipient address holds a line break";
        case SmtpClientFailure::Unreachable: return "the provider's name cannot be resolved or TLS cannot be set up";
        case SmtpClientFailure::NoConnection: return "cannot connect to the provider";
        case SmtpClientFailure::Login: return "the provider refused the greeting or the login";
        case SmtpClientFailure::Envelope: return "the provider refused the sender or a recipient";
        case SmtpClientFailure::Transfer: return "the message did not reach the provider whole";
        case SmtpClientFailure::None: break;
    }
    if (stored) return "the provider refused the message: " + reply.substr(0, reply.find_first_of("\r\n"));
    return "the message could not be received or stored";
}

}  // namespace

int CServiceSMTP::ReceiveAndRelay(const SmtpSession& session, CProviderRelay* relay, CConnStream& stream,
                                  const std::string& path, std::string& reply, SmtpClientFailure& failure,
                                  const std::function<bool()>& prepareCopies) {
    failure = SmtpClientFailure::None;
    if (relay) {
        // No outside recipient is taken without an account that can relay it.
        if (!relay->FindAccount()) return 0;
        if ((failure = relay->CheckSettings()) != SmtpClientFailure::None) return 0;
    }
    CAtomicFileWriter file;
    if (!file.Open(path)) return 0;
    if (relay && (failure = relay->Open(session.heloName, stream.Fd())) != SmtpClientFailure::None) return 0;

    // The trace lines head the stored message as they head the relayed copy.
    std::string toFile = SmtpTraceLines(session.tx.mailFrom, session.heloName, stream.Fd());
    bool atLineStart = true;     // the piece read last ended its line
    bool ended = false;
    // Lines of at most 1019 bytes, longer ones in pieces of that size; the bytes are kept as
    // they came, NUL bytes included.
    std::string piece;
    // The whole message must come within the DATA time limit, however slowly it trickles in.
    const auto dataStart = std::chrono::steady_clock::now();
    while (m_running) {
        if (std::chrono::steady_clock::now() - dataStart > std::chrono::milliseconds(DataTransferMs())) break;
        if (stream.ReadPiece(piece, kDataPieceRoom) != LineStatus::Line) break;
        const char* line = piece.c_str();
        const size_t length = piece.size();
        const bool lineStart = atLineStart;
        atLineStart = length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n';

        if (lineStart && piece == ".\r\n") {
            ended = true;
            break;
        }
        toFile.append(line, length);
        if (toFile.size() >= kFileChunk) {
            if (!file.Write(toFile)) {
                SendText(stream, "554 mail store failed\r\n");
                return 0;
            }
            toFile.clear();
        }
        if (relay && !relay->Add(piece, lineStart)) break;
    }
    if (!ended) {
        if (relay) failure = SmtpClientFailure::Transfer;
        return 0;
    }  // the file is abandoned; the provider never got the end

    // The message is complete and on disk, and every local copy is staged, before the provider
    // gets the end of the data: a copy that cannot be made leaves the provider without the
    // message, so the client's next try sends it once.
    if ((!toFile.empty() && !file.Write(toFile)) || !file.Commit() || !prepareCopies()) {
        DeleteFileAt(path);
        SendText(stream, "554 mail store failed\r\n");
        return 0;
    }
    if (!relay) {
        reply = "250 OK\r\n";
        return 1;
    }

    failure = relay->Finish(session.tx, reply);
    return failure == SmtpClientFailure::None ? 1 : 0;
}

int CServiceSMTP::HandleData(CConnStream& stream, const SmtpSession& session) {
    const int32_t n = theDataMail.NextMessageNumber(session.authUser);
    if (n < 1) return 0;
    // The message waits in the outbox under a hidden name, which no client lists and start-up
    // removes: until it is taken it is nobody's, and once taken it moves to the sent folder.
    const std::string outboxName = theDataMail.FilePath(session.authUser, "outbox", MessageFileName(n), true);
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
        return copies.StageSent(session.tx.mailFrom, MessageFileName(n, MarkerSeen));
    };

    std::string reply;
    SmtpClientFailure failure;
    CProviderRelay relay(*this, sender.UserName, sender.ExternalEmailAddress, outside);
    const int r = ReceiveAndRelay(session, relayed ? &relay : nullptr, stream, outboxPath, reply, failure, prepare);
    if (relayed && (r < 1 || reply.empty() || reply[0] != '2'))
        ReportToOperator("SMTP relay of a message from " + session.tx.mailFrom + " (client " +
                         SocketPeerText(stream.Fd()) + ", external account " + sender.ExternalEmailAddress +
                         ") failed: " + RelayFailureCause(failure, r == 1, reply));
    if (r < 1) {
        DeleteFileAt(outboxPath);  // a message that was not taken leaves nothing behind
        return 0;
    }
    if (reply.empty() || reply[0] != '2') {
        // Refused by the provider: nothing is kept, and the client hears the provider's answer.
        DeleteFileAt(outboxPath);
        SendBuffer(stream, reply.data(), static_cast<unsigned>(reply.size()));
        return 1;
    }
    std::string failed;
    if (!copies.Commit(failed)) {
        std::fprintf(stderr, "SMTP: message from %s: copies not stored: %s\n", session.tx.mailFrom.c_str(),
                     failed.c_str());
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
