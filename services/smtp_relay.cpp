// The SMTP DATA step: the message is received into the sender's outbox, relayed through the
// SMTP server of the sender's external account when recipients lie outside the local accounts,
// delivered to the local recipients and filed as sent.

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "net/client_link.h"
#include "platform/file_ops.h"
#include "platform/operator_log.h"
#include "platform/text.h"
#include "services/service_smtp.h"
#include "services/smtp_client_dialogue.h"
#include "services/smtp_trace.h"
#include "store/data_mail.h"
#include "store/staged_delivery.h"

namespace {

const size_t kFileChunk = 65536;   // bytes gathered before they are written to the outbox file
const size_t kRelayChunk = 16384;  // bytes gathered before they are sent to the provider
const size_t kDataPieceRoom = 1019;  // the longest piece of a data line read at once

// Why a relay failed, for the operator: the step codes of the connection, RunDialogue and
// the data transfer, or the provider's refusal.
std::string RelayFailureCause(int code, const std::string& reply) {
    switch (code) {
        case 1: return "the provider refused the message: " + reply.substr(0, reply.find_first_of("\r\n"));
        case -4: return "the provider's name cannot be resolved or TLS cannot be set up";
        case -5: return "cannot connect to the provider";
        case -6: return "the provider refused the greeting or the login";
        case -7: return "the provider refused the sender or a recipient";
        case -8: return "the message did not reach the provider whole";
        case -9: return "the SMTP port of the external account is outside 1-65535";
        case -10: return "the sender or a recipient address holds a line break";
        default: return "the message could not be received or stored";
    }
}

// The provider dialogue up to its "354" reply to DATA (steps D1 to D8).
int RunDialogue(CClientLink& link, const ExternalAccountInfo& account, const std::vector<std::string>& outside) {
    const SmtpClientAccount login{account.EmailAddress, account.SmtpAuth, account.LoginUsername, account.LoginPassword};
    int r = RunSmtpEnvelope(link, login, outside);
    if (r < 1) return r;
    return SmtpStep(link, "DATA\r\n", false, "354 ", -7);
}

}  // namespace

std::string FormatRelayAddressLine(const char* fieldName, const std::string& displayName, const std::string& address) {
    bool encode = false;
    for (unsigned char c : displayName)
        if (c >= 0x80 || c < 0x20 || c == 0x7f || c == '"' || c == '\\') encode = true;
    std::string line = std::string(fieldName) + ": ";
    if (!encode) {
        line += "\"" + displayName + "\"";
    } else {
        // Encoded words of at most 45 bytes of text each (75 characters), split between whole
        // UTF-8 characters, one per folded line.
        size_t pos = 0;
        bool firstWord = true;
        while (pos < displayName.size()) {
            size_t end = std::min(displayName.size(), pos + 45);
            while (end < displayName.size() && end > pos + 1 &&
                   (static_cast<unsigned char>(displayName[end]) & 0xC0) == 0x80)
                --end;
            std::string chunk = displayName.substr(pos, end - pos);
            char encoded[128];
            CServiceBasic::EncodeBase64(chunk.data(), static_cast<unsigned>(chunk.size()), encoded, sizeof encoded);
            if (!firstWord) line += "\r\n ";
            line += std::string("=?UTF-8?B?") + encoded + "?=";
            firstWord = false;
            pos = end;
        }
    }
    return line + " <" + address + ">\r\n";
}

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

int CServiceSMTP::ReceiveAndRelay(const std::string& userName, const std::string& externalAddress,
                                  SmtpEnvelope envelope, const std::vector<std::string>& outside, CConnStream& socket,
                                  const std::string& path, std::string& reply,
                                  const std::function<bool()>& prepareCopies) {
    const bool relay = !outside.empty();

    ExternalAccountInfo account;
    if (relay) {
        // No outside recipient is taken without an account that can relay it.
        if (!theDataExternalAccount.GetAccount(externalAddress, account) || !account.Enabled ||
            account.SmtpServerAddress.empty())
            return 0;
        // Settings that cannot make a sound dialogue: nothing is sent.
        if (!IsTcpPort(account.SmtpPort)) return -9;
        if (!SmtpAddressesFit(account.EmailAddress, outside)) return -10;
    }

    CAtomicFileWriter file;
    if (!file.Open(path)) return 0;

    CClientLink link(*this);
    if (relay) {
        int r = OpenSmtpProvider(link, account.SmtpServerAddress, account.SmtpPort, account.SmtpSsl);
        if (r < 1) return r;
        if ((r = RunDialogue(link, account, outside)) < 1) return r;
    }

    // The trace lines head the stored message and the relayed copy; the relayed copy names the
    // envelope sender that the provider was given.
    std::string toFile = SmtpTraceLines(envelope.mailFrom, envelope.heloName, socket.Fd());
    std::string toProvider;
    if (relay) toProvider = SmtpTraceLines(account.EmailAddress, envelope.heloName, socket.Fd());

    const std::string fromLine = FormatRelayAddressLine("From", userName, externalAddress);
    const std::string replyToLine = FormatRelayAddressLine("Reply-to", userName, externalAddress);
    bool inHeader = true;
    bool atLineStart = true;     // the piece read last ended its line
    bool skipRewritten = false;  // the rest of a rewritten field (pieces, folded lines) is not relayed
    bool ended = false;
    // Lines of at most 1019 bytes, longer ones in pieces of that size; the bytes are kept as
    // they came, NUL bytes included.
    std::string piece;
    // The whole message must come within the DATA time limit, however slowly it trickles in.
    const auto dataStart = std::chrono::steady_clock::now();
    while (m_running) {
        if (std::chrono::steady_clock::now() - dataStart > std::chrono::milliseconds(DataTransferMs())) break;
        if (socket.ReadPiece(piece, kDataPieceRoom) != LineStatus::Line) break;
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
                SendText(socket, "554 mail store failed\r\n");
                return 0;
            }
            toFile.clear();
        }
        if (!relay) continue;

        if (!lineStart) {
            if (!skipRewritten) toProvider.append(line, length);
        } else if (inHeader && piece == "\r\n") {
            inHeader = false;
            skipRewritten = false;
            toProvider += line;
        } else if (inHeader && skipRewritten && (line[0] == ' ' || line[0] == '\t')) {
            // A folded line of a rewritten field: it would carry the local address outside.
        } else if (inHeader && StartsWithNoCase(line, "from:")) {
            toProvider += fromLine;
            skipRewritten = true;
        } else if (inHeader && StartsWithNoCase(line, "reply-to:")) {
            toProvider += replyToLine;
            skipRewritten = true;
        } else {
            skipRewritten = false;
            toProvider.append(line, length);
        }
        if (toProvider.size() >= kRelayChunk) {
            if (!link.Send(toProvider)) break;
            toProvider.clear();
        }
    }
    if (!ended) return relay ? -8 : 0;  // the file is abandoned; the provider never got the end

    // The message is complete and on disk, and every local copy is staged, before the provider
    // gets the end of the data: a copy that cannot be made leaves the provider without the
    // message, so the client's next try sends it once.
    if ((!toFile.empty() && !file.Write(toFile)) || !file.Commit() || !prepareCopies()) {
        DeleteFileAt(path);
        SendText(socket, "554 mail store failed\r\n");
        return 0;
    }
    if (!relay) {
        reply = "250 OK\r\n";
        return 1;
    }

    toProvider += ".\r\n";
    std::string last;
    // Providers that scan the content take their time: the answer to the end of data is awaited
    // for the full idle limit over TLS as over the plain connection.
    if (!link.Send(toProvider) || link.WaitReadable(LineIdleMs()) != 1 || !ReadSmtpReply(link, reply, last)) return -8;
    const bool accepted = last[0] == '2';
    link.Send("QUIT\r\n");
    std::string quitReply;
    ReadSmtpReply(link, quitReply, last);
    link.Close();
    if (accepted)
        for (const std::string& recipient : envelope.recipients) theDataLog.WriteLog(envelope.mailFrom, recipient, "send");
    return 1;
}

int CServiceSMTP::HandleData(CConnStream& socket, const SmtpEnvelope* envelope) {
    const int32_t n = theDataMail.NextMessageNumber(envelope->authUser);
    if (n < 1) return 0;
    // The message waits in the outbox under a hidden name, which no client lists and start-up
    // removes: until it is taken it is nobody's, and once taken it moves to the sent folder.
    const std::string outboxName = theDataMail.FilePath(envelope->authUser, "outbox", MessageFileName(n), true);
    if (outboxName.empty()) return 0;
    const std::string outboxPath = HiddenPathOf(outboxName, "outbox");

    LocalAccountInfo sender;
    if (!theDataLocalAccount.GetAccount(envelope->mailFrom, sender)) return 0;

    // Each recipient's account is looked up once for the whole delivery: the enabled local ones
    // get copies, the unknown ones go to the provider, the disabled ones get nothing.
    std::vector<std::string> local, outside;
    for (const std::string& recipient : envelope->recipients) {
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
        info.SenderAddress = envelope->mailFrom;
        for (const std::string& recipient : local) {
            info.TargetAddress = recipient;
            if (!copies.StageLocal(info)) return false;
        }
        return copies.StageSent(envelope->mailFrom, MessageFileName(n, MarkerSeen));
    };

    std::string reply;
    const int r = ReceiveAndRelay(sender.UserName, sender.ExternalEmailAddress, *envelope, outside, socket, outboxPath,
                                  reply, prepare);
    if (relayed && (r < 1 || reply.empty() || reply[0] != '2'))
        ReportToOperator("SMTP relay of a message from " + envelope->mailFrom + " (client " +
                         SocketPeerText(socket.Fd()) + ", external account " + sender.ExternalEmailAddress +
                         ") failed: " + RelayFailureCause(r, reply));
    if (r < 1) {
        DeleteFileAt(outboxPath);  // a message that was not taken leaves nothing behind
        return 0;
    }
    if (reply.empty() || reply[0] != '2') {
        // Refused by the provider: nothing is kept, and the client hears the provider's answer.
        DeleteFileAt(outboxPath);
        SendBuffer(socket, reply.data(), static_cast<unsigned>(reply.size()));
        return 1;
    }
    std::string failed;
    if (!copies.Commit(failed)) {
        ReportToOperator("SMTP: message from " + envelope->mailFrom + ": copies not stored: " + failed);
        // Without a provider that took the message nothing was promised yet: the client is told.
        // After the provider took it, its answer stands (a failure now would make the client
        // send the outside recipients a second copy); the operator reads the line above.
        if (!relayed) {
            SendText(socket, "554 mail store failed\r\n");
            return 0;
        }
    }
    SendBuffer(socket, reply.data(), static_cast<unsigned>(reply.size()));
    return 1;
}
