// Collecting one external account: a POP3 client session (USER, PASS, STAT, UIDL, LIST, RETR,
// DELE, QUIT) with the account's provider, plain or TLS from the first byte.

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "net/client_link.h"
#include "platform/file_ops.h"
#include "platform/operator_log.h"
#include "platform/service_limits.h"
#include "platform/text.h"
#include "services/collector/service_pop3_remote.h"
#include "store/collected_message.h"
#include "store/data_mail.h"
#include "store/wire_form.h"

namespace {

constexpr size_t kCommandBytes = 1023;             // the longest command line, CR LF included
constexpr size_t kReplyText = 1021;                // the longest reply line, without its CR LF
constexpr size_t kMessagePiece = 64 * 1024;        // the most of a message line read at once
constexpr int64_t kSpaceCheckBytes = 1024 * 1024;  // a download's free space is checked this often

bool IsOk(const std::string& reply) { return strncasecmp(reply.c_str(), "+OK", 3) == 0; }

// "<verb><text>\r\n" into `command`; false when it is too long or the text holds a line break
// (which would end the command early and start another).
bool FormatCommand(std::string& command, const char* verb, const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    command = verb + text + "\r\n";
    return command.size() <= kCommandBytes;
}

// The POP3 replies over the account's link (plain or TLS, as the account asks).
class CPop3Client : public CClientLink {
public:
    using CClientLink::CClientLink;

    // One whole reply line, within the idle limit. A longer reply fails the session, since its
    // rest would be taken for the answer to the next command; so does one that holds a NUL byte,
    // which would cut the id or the operator's line short.
    bool ReadReply(std::string& reply) {
        return ReadWholeLine(reply, kReplyText, std::chrono::steady_clock::time_point::max()) == LineStatus::Line &&
               reply.find('\0') == std::string::npos;
    }

    bool Ask(const std::string& command, std::string& reply) { return Send(command) && ReadReply(reply); }
};

// The local accounts that receive a message addressed by `toNames` (display names separated by
// ";"): the accounts bound to `external` whose user name is one of the names, ignoring case;
// every bound account when there are no names or none of them matches.
std::vector<LocalAccountInfo> ChooseRecipients(const std::string& external, const std::string& toNames) {
    std::vector<LocalAccountInfo> all, bound, named;
    theDataLocalAccount.GetAllAccounts(all);
    for (const LocalAccountInfo& local : all)
        if (strcasecmp(local.ExternalEmailAddress.c_str(), external.c_str()) == 0) bound.push_back(local);

    const std::vector<std::string> names = Split(toNames, ';');
    for (const LocalAccountInfo& local : bound) {
        for (const std::string& name : names) {
            if (!name.empty() && strcasecmp(name.c_str(), local.UserName.c_str()) == 0) {
                named.push_back(local);
                break;
            }
        }
    }
    return named.empty() ? bound : named;
}

// The message count of a STAT reply "+OK <count> <octets>"; 0 when it cannot be read.
int MessageCount(const std::string& reply) {
    const char* number = reply.c_str() + 3;
    char* end = nullptr;
    long long count = std::strtoll(number, &end, 10);
    if (end == number || count < 0) return 0;
    return count >= INT32_MAX ? INT32_MAX - 1 : static_cast<int>(count);  // n + 1 stays in range
}

// A reply line without its line end, for the operator's line.
std::string Shown(const std::string& reply) {
    std::string text(reply);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(0, 200);
}

// What a failure that threw says to the operator.
std::string CauseOf(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : std::string(e.what());
}

// One POP3 session with an external account's provider, in named steps: connect and log in,
// list, then per message its id, the download, the hand-on to the local accounts and DELE, and
// QUIT at the end.
class CAccountCollection {
public:
    CAccountCollection(CServicePop3Remote& service, const ExternalAccountInfo& account)
        : m_service(service),
          m_account(account),
          m_address(account.EmailAddress),
          m_peer(account.Pop3ServerAddress + ":" + StoredPortText(account, true)),
          m_link(service.GetStopFlag()) {}

    // The number of messages downloaded.
    int Run();

private:
    // What a step of one message leads to: the message's next step, the following message, the
    // following message on a new connection (the message was given up within its answer), or the
    // end of the session (the cause written already).
    enum class Step { Go, Next, Reconnect, Fail };

    // Every failure of the session is one line for the operator; a stop of the service is none.
    void Fail(const std::string& cause);
    Step FailMessage(const std::string& cause) { return Fail(cause), Step::Fail; }
    // One command and its reply, which must start with +OK.
    bool Require(const char* what, bool formatted);
    // "<verb> <n>" and its reply (of any kind); false, with the cause written, without one.
    bool AskNumbered(const char* verb, int n);

    bool ConnectAndLogIn();
    // STAT: the number of messages, or -1 when the session failed.
    int ListMessages();
    Step CollectOne(int n);
    // A message whose collection threw: one line for the operator, and the session goes on with
    // the following messages on a new connection; the message stays at the provider.
    Step MessageFailed(int n, const std::exception& e);
    Step ReadUid(int n, std::string& uid);
    Step Download(int n, CCollectedMessage& message, const std::string& uid);
    Step StoreLines(CCollectedMessage& message, const std::string& uid);
    // A download given up for a limit: it stays at the provider, and the following message is
    // collected on a new connection.
    Step GiveUp(const std::string& uid, const std::string& cause);
    Step HandOn(CCollectedMessage& message, const std::string& uid);
    Step StageCopies(CCollectedMessage& message, const std::string& uid);
    Step Delete(int n);
    void Quit();

    CServicePop3Remote& m_service;
    const ExternalAccountInfo& m_account;
    const std::string& m_address;
    const std::string m_peer;
    CPop3Client m_link;
    std::string m_reply;
    std::string m_command;
    int m_downloaded = 0;
    std::string m_uid;  // of the message being collected, for the operator's line
};

void CAccountCollection::Fail(const std::string& cause) {
    if (m_service.IsRunning()) ReportToOperator("collection of " + m_address + " from " + m_peer + " failed: " + cause);
}

bool CAccountCollection::Require(const char* what, bool formatted) {
    if (!formatted) return Fail(std::string(what) + " does not fit in a command line"), false;
    if (!m_link.Ask(m_command, m_reply)) return Fail("no answer to " + std::string(what)), false;
    if (!IsOk(m_reply)) return Fail(std::string(what) + " refused: " + Shown(m_reply)), false;
    return true;
}

bool CAccountCollection::AskNumbered(const char* verb, int n) {
    m_command = std::string(verb) + " " + std::to_string(n) + "\r\n";
    if (m_link.Ask(m_command, m_reply)) return true;
    Fail("no answer to " + std::string(verb));
    return false;
}

int CAccountCollection::Run() {
    // Messages whose id was recorded by a collection that ended before all their copies were
    // in place are finished first.
    FinishCollectedMessages(theDataMail.FolderPath(m_address, kFolderInbox));
    if (!ConnectAndLogIn()) return m_downloaded;
    int count = ListMessages();
    if (count < 0) return m_downloaded;
    for (int n = 1; n <= count && m_service.IsRunning(); ++n) {
        Step step;
        try {
            step = CollectOne(n);
        } catch (const std::exception& e) {
            step = MessageFailed(n, e);
        }
        if (step == Step::Fail) return m_downloaded;
        if (step == Step::Reconnect) {
            // The rest of that answer never ends or is not wanted: a new session takes up the
            // following messages. Nothing was deleted without a QUIT, so the numbers stay.
            m_link.Close();
            if (!ConnectAndLogIn() || (count = ListMessages()) < 0) return m_downloaded;
        }
    }
    Quit();
    return m_downloaded;
}

bool CAccountCollection::ConnectAndLogIn() {
    const std::string fault = ExternalAccountFault(m_account, true);
    if (!fault.empty()) return Fail(fault), false;
    const bool tls = m_account.Pop3Ssl == 1;
    switch (m_link.Open(m_account.Pop3ServerAddress, m_account.Pop3Port, tls)) {
    case CClientLink::kOpened: break;
    case CClientLink::kNoAddress: return Fail("no IPv4 address for the server"), false;
    case CClientLink::kBadPort: return Fail("the port is outside 1-65535"), false;
    // The connection refused or timed out, the TLS handshake or the server's certificate: which.
    default:
        return Fail(std::string(tls ? "cannot connect over TLS: " : "cannot connect: ") + m_link.OpenFailure()), false;
    }
    if (!m_link.ReadReply(m_reply)) return Fail("no greeting"), false;
    if (!IsOk(m_reply)) return Fail("greeting refused: " + Shown(m_reply)), false;
    return Require("USER", FormatCommand(m_command, "USER ", m_account.LoginUsername)) &&
           Require("PASS", FormatCommand(m_command, "PASS ", m_account.LoginPassword));
}

int CAccountCollection::ListMessages() {
    m_command = "STAT\r\n";
    if (!Require("STAT", true)) return -1;
    return MessageCount(m_reply);
}

CAccountCollection::Step CAccountCollection::CollectOne(int n) {
    std::string uid;
    m_uid.clear();
    Step step = ReadUid(n, uid);
    if (step != Step::Go) return step;
    m_uid = uid;
    // A recorded id was handed on before; its deletion may never have taken effect (a session
    // cut before QUIT commits none), so it is asked for again.
    if (theDataPop3Uidl.HasUidl(m_address, uid)) return Delete(n);

    // A file downloaded at an earlier collection that reached nobody is handed on from there.
    CCollectedMessage message(m_address, uid);
    if (!message.Downloaded()) {
        step = Download(n, message, uid);
        if (step != Step::Go) return step;
    }
    step = HandOn(message, uid);
    return step == Step::Go ? Delete(n) : step;
}

CAccountCollection::Step CAccountCollection::MessageFailed(int n, const std::exception& e) {
    const std::string message = m_uid.empty() ? "number " + std::to_string(n) : m_uid;
    ReportToOperator("collection of " + m_address + " from " + m_peer + ": message " + message +
                     " not collected: " + CauseOf(e) + "; kept at the provider");
    return Step::Reconnect;
}

// UIDL n: the message's id; a refusal passes the message by.
CAccountCollection::Step CAccountCollection::ReadUid(int n, std::string& uid) {
    if (!AskNumbered("UIDL", n)) return Step::Fail;
    if (!IsOk(m_reply)) return Step::Next;
    // The id follows the first blank behind the message number (a +OK reply is at least
    // "+OK\r\n", so the fifth character is there).
    const size_t blank = m_reply.find(' ', 4);
    if (blank == std::string::npos) return FailMessage("UIDL answer without an id: " + Shown(m_reply));
    uid = m_reply.substr(blank + 1, m_reply.size() - blank - 3);  // the reply ends with CR LF
    return Step::Go;
}

// LIST and RETR n, the message stored in the account's inbox; a refusal passes the message by.
CAccountCollection::Step CAccountCollection::Download(int n, CCollectedMessage& message, const std::string& uid) {
    if (!AskNumbered("LIST", n)) return Step::Fail;
    if (!IsOk(m_reply)) return Step::Next;
    if (!AskNumbered("RETR", n)) return Step::Fail;
    if (!IsOk(m_reply)) return Step::Next;
    Step step = StoreLines(message, uid);
    if (step != Step::Go) return step;
    DeliveryStep("downloaded");
    theDataLog.WriteLog(m_address, uid, "download");
    ++m_downloaded;
    return Step::Go;
}

// The RETR answer into the message's file in the wire form of store/wire_form.h, NUL bytes
// included, within the limits of one message. The message appears under its name only once it
// is complete; a download that fails, is stopped or given up leaves nothing behind.
CAccountCollection::Step CAccountCollection::StoreLines(CCollectedMessage& message, const std::string& uid) {
    CAtomicFileWriter file;
    if (message.FilePath().empty() || !file.Open(message.FilePath())) return FailMessage("cannot store message " + uid);
    const std::string folder = theDataMail.FolderPath(m_address, kFolderInbox);
    const int64_t sizeLimit = CollectedMessageBytes();
    // Whole milliseconds, as the reader counts them: its time-out then lies at or behind `until`.
    const auto until = std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CollectedMessageMs()));
    CDotStuffedWriter wire;
    std::string piece, stored;
    const CDotStuffedWriter::Put put = [&stored](const char* data, size_t size, bool) { stored.append(data, size); };
    int64_t written = 0, nextSpaceCheck = 0;
    for (bool more = true; more;) {
        if (!m_service.IsRunning()) return Step::Fail;
        if (written >= nextSpaceCheck) {
            // Room for the bytes up to the next check, a piece's stored form included (each LF or
            // CR alone becomes CR LF, a dot behind it doubled).
            const int64_t freeBytes = FreeBytesAt(folder);
            if (freeBytes >= 0 &&
                freeBytes < FreeSpaceMarginBytes() + kSpaceCheckBytes + 4 * static_cast<int64_t>(kMessagePiece)) {
                // Every message behind it would meet the same disk, each over a login of its own:
                // the collection ends here.
                GiveUp(uid, "the disk of the mail folders is nearly full");
                return Step::Fail;
            }
            nextSpaceCheck = written + kSpaceCheckBytes;
        }
        if (!m_link.ReadRawLine(piece, kMessagePiece, until)) {
            if (std::chrono::steady_clock::now() >= until) {
                const std::string seconds = std::to_string((CollectedMessageMs() + 999) / 1000);
                return GiveUp(uid, "its download took longer than " + seconds + " s");
            }
            return FailMessage("message " + uid + " cut off");
        }
        stored.clear();
        more = wire.Feed(piece.data(), piece.size(), put);
        const int64_t size = static_cast<int64_t>(stored.size());
        if (written + size > sizeLimit) return GiveUp(uid, "it is larger than " + std::to_string(sizeLimit) + " bytes");
        if (!file.Write(stored.data(), stored.size())) return FailMessage("cannot store message " + uid);
        written += size;
    }
    if (!file.Commit()) return FailMessage("cannot store message " + uid);
    return Step::Go;
}

CAccountCollection::Step CAccountCollection::GiveUp(const std::string& uid, const std::string& cause) {
    ReportToOperator("collection of " + m_address + " from " + m_peer + ": message " + uid +
                     " not collected: " + cause + "; kept at the provider");
    return Step::Reconnect;
}

// The downloaded message to its local accounts: archived, its copies staged, its id recorded,
// the copies put in place. Next when it reached nobody.
CAccountCollection::Step CAccountCollection::HandOn(CCollectedMessage& message, const std::string& uid) {
    if (!message.FileExternalCopies()) return FailMessage("cannot store message " + uid);
    Step step = StageCopies(message, uid);
    if (step != Step::Go) return step;
    if (!message.WritePlan()) return FailMessage("cannot store message " + uid);
    if (!m_service.RememberUidl(m_address, uid) && !theDataPop3Uidl.HasUidl(m_address, uid))
        return FailMessage("cannot record the id of message " + uid);
    DeliveryStep("recorded");
    std::string failed;
    // The id is recorded: copies that cannot be put in place now are put there by a later
    // collection or the next start, so the provider's copy goes all the same.
    if (!message.Finish(failed))
        ReportToOperator("collection of " + m_address + ": message " + uid + ": copies not stored yet: " + failed);
    return Step::Go;
}

// Every recipient's copies are staged first; the recorded id then commits them all.
CAccountCollection::Step CAccountCollection::StageCopies(CCollectedMessage& message, const std::string& uid) {
    MailInfo info;
    if (!theDataMail.ScanHeaders(info, message.FilePath())) return FailMessage("cannot read message " + uid);
    info.ExternalAddress = m_address;
    if (info.ListsCut)
        ReportToOperator("collection of " + m_address + " from " + m_peer + ": message " + uid +
                         ": its To and Cc lines hold more than " + std::to_string(kRoutedListBytes) +
                         " bytes; given to every bound local account");
    message.ForgetReceivers();
    bool staged = false;
    std::vector<std::string> missed;
    for (const LocalAccountInfo& local : ChooseRecipients(m_address, info.ToNames)) {
        info.TargetAddress = local.EmailAddress;
        // An account that is gone meanwhile receives nothing.
        if (theDataLocalAccount.GetAccountState(local.EmailAddress) == AccountStateUnknown) continue;
        if (message.StageFor(info)) staged = true;
        else missed.push_back(local.EmailAddress);
    }
    if (staged) {
        // The others' copies take the message from the provider: the accounts that cannot take
        // theirs miss it for good.
        for (const std::string& account : missed) {
            ReportToOperator("collection of " + m_address + " from " + m_peer + ": message " + uid +
                             ": local account " + account + " missed its copy: its folders cannot store it");
            theDataLog.WriteLog(account, uid, "receive failed");
        }
        return Step::Go;
    }
    // Without a recipient that can receive it, the message stays at the provider, and its file
    // waits for the next collection.
    ReportToOperator("collection of " + m_address + " from " + m_peer + ": message " + uid +
                     " reached no local account; kept at the provider");
    return Step::Next;
}

// DELE n; its reply is not examined (a refusal leaves the message at the provider, and the next
// session asks again).
CAccountCollection::Step CAccountCollection::Delete(int n) {
    if (!AskNumbered("DELE", n)) return Step::Fail;
    DeliveryStep("deleted");
    return Step::Next;
}

void CAccountCollection::Quit() {
    if (m_link.Send("QUIT\r\n")) m_link.ReadReply(m_reply);
}

}  // namespace

bool CServicePop3Remote::RememberUidl(const std::string& externalAddress, const std::string& uid) {
    return theDataPop3Uidl.AddUidl(externalAddress, uid);
}

int CServicePop3Remote::CollectAccount(ExternalAccountInfo account) {
    try {
        return CAccountCollection(*this, account).Run();
    } catch (const std::exception& e) {
        // Outside a message (a failure on one is told by the session): the job goes on waiting.
        ReportToOperator("collection of " + account.EmailAddress + " failed: " + CauseOf(e));
        return 0;
    }
}
