// Collecting one external account: a POP3 client session (USER, PASS, STAT, UIDL, LIST, RETR,
// DELE, QUIT) with the account's provider, plain or TLS from the first byte.

#include <openssl/evp.h>
#include <strings.h>

#include <cerrno>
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
#include "services/collector/provider_listing.h"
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
    // rest would be taken for the answer to the next command.
    bool ReadReply(std::string& reply) {
        return ReadWholeLine(reply, kReplyText, std::chrono::steady_clock::time_point::max()) == LineStatus::Line;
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

// The message count of a STAT reply "+OK <count> <octets>"; 0 when it cannot be read, -1 when
// it cannot be true: a negative count or size, or more messages than a listing holds.
int MessageCount(const std::string& reply) {
    const char* number = reply.c_str() + 3;
    char* end = nullptr;
    errno = 0;
    const long long count = std::strtoll(number, &end, 10);
    if (end == number) return 0;
    const char* size = end;
    const long long octets = std::strtoll(size, &end, 10);
    if (errno == ERANGE || count < 0 || count > CProviderListing::kMostMessages || (end != size && octets < 0))
        return -1;
    return static_cast<int>(count);
}

// A reply line without its line end, for the operator's line.
std::string Shown(const std::string& reply) {
    std::string text(reply);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(0, 200);
}

// The digest of a message's stored form, recorded with its id: a provider may give the id of a
// deleted message to a new one, and messages may share an id; the content tells them apart.
class CContentDigest {
public:
    CContentDigest() : m_context(EVP_MD_CTX_new()) {
        if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    }
    ~CContentDigest() { EVP_MD_CTX_free(m_context); }
    CContentDigest(const CContentDigest&) = delete;
    CContentDigest& operator=(const CContentDigest&) = delete;

    void Add(const std::string& bytes) { EVP_DigestUpdate(m_context, bytes.data(), bytes.size()); }
    // The first 16 bytes of the digest in hex.
    std::string Text() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_context, digest, &size);
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < size && i < 16; ++i) {
            text.push_back(digits[digest[i] >> 4]);
            text.push_back(digits[digest[i] & 15]);
        }
        return text;
    }

private:
    EVP_MD_CTX* m_context;
};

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
    // STAT, then UIDL of every message into m_listing; false when the session failed or the
    // provider's answers contradict its count (then after QUIT).
    bool ReadListing();
    // A line for the operator about the listing, said at the first listing of the collection
    // only, since a new connection reads the listing again.
    void TellListing(const std::string& what);
    // The provider's count cannot be true: one line for the operator, and QUIT.
    bool CountUntrue(const std::string& cause);
    Step CollectOne(int n);
    // The message downloaded in any case, and recorded as its id and the digest of its content:
    // one recorded so by an earlier collection is only deleted, any other is a new message.
    Step CollectByContent(int n, const std::string& id);
    // A message whose collection threw: one line for the operator, and the session goes on with
    // the following messages on a new connection; the message stays at the provider.
    Step MessageFailed(int n, const std::exception& e);
    // UIDL n: Next when refused; an empty id, told to the operator, when POP3 does not allow it.
    Step ReadUid(int n, std::string& uid);
    // LIST and RETR n; a refusal passes the message by.
    Step Retrieve(int n);
    // The RETR answer into `file`, opened for `path` and left for the caller to commit; the
    // digest of what was stored is fed to `digest`.
    Step StoreLines(CAtomicFileWriter& file, const std::string& path, const std::string& uid, CContentDigest& digest);
    // A download given up for a limit: it stays at the provider, and the following message is
    // collected on a new connection.
    Step GiveUp(const std::string& uid, const std::string& cause);
    // `record` is what is recorded of the message (its id and digest).
    Step HandOn(CCollectedMessage& message, const std::string& record);
    Step StageCopies(CCollectedMessage& message);
    // DELE n; once the provider's +OK came, `records` are forgotten when QUIT confirms it.
    Step Delete(int n, std::vector<std::string> records);
    // QUIT; true when its +OK confirmed the deletions.
    bool Quit();
    // The records of the messages whose deletion QUIT confirmed, but those of a message whose
    // copies are not all in place yet.
    void ForgetDeleted();

    CServicePop3Remote& m_service;
    const ExternalAccountInfo& m_account;
    const std::string& m_address;
    const std::string m_peer;
    CPop3Client m_link;
    std::string m_reply;
    std::string m_command;
    int m_downloaded = 0;
    std::string m_uid;  // of the message being collected, for the operator's line
    CProviderListing m_listing;
    // The records of the messages that this session's DELE marked at the provider.
    std::vector<std::string> m_deleted;
    bool m_relisting = false;  // the listing is read again on a new connection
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
    if (!ConnectAndLogIn() || !ReadListing()) return m_downloaded;
    for (int n = 1; n <= m_listing.Count() && m_service.IsRunning(); ++n) {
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
            m_deleted.clear();
            m_relisting = true;
            if (!ConnectAndLogIn() || !ReadListing()) return m_downloaded;
        }
    }
    if (Quit()) ForgetDeleted();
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

bool CAccountCollection::ReadListing() {
    m_command = "STAT\r\n";
    if (!Require("STAT", true)) return false;
    const int count = MessageCount(m_reply);
    if (count < 0) return CountUntrue("the provider's message count cannot be true: " + Shown(m_reply));
    m_listing.Clear();
    int withId = 0;
    for (int n = 1; n <= count; ++n) {
        if (!m_service.IsRunning()) return false;
        std::string uid;
        const Step step = ReadUid(n, uid);
        if (step == Step::Fail) return false;
        if (step == Step::Next) {
            // Without an id: a message the provider lists, or none at all, which its count said
            // was there (nothing is deleted before QUIT, so the numbers hold in a session).
            const std::string refusal = Shown(m_reply);
            if (!AskNumbered("LIST", n)) return false;
            if (!IsOk(m_reply))
                return CountUntrue("the provider counts " + std::to_string(count) + " messages, but has no message " +
                                   std::to_string(n) + ": " + refusal);
        } else {
            ++withId;
        }
        m_listing.Add(uid);
    }
    // A provider without UIDL: none of its mail can be told from what was collected before.
    if (count > 0 && m_service.NoteWithoutIds(m_address, withId == 0))
        ReportToOperator("collection of " + m_address + " from " + m_peer +
                         ": the provider gives no message ids (UIDL), so its mail is not collected");
    m_listing.Finish();
    for (const std::string& id : m_listing.SharedIds())
        TellListing("more than one message carries the id " + id + " at the provider; each is downloaded");
    return true;
}

void CAccountCollection::TellListing(const std::string& what) {
    if (!m_relisting) ReportToOperator("collection of " + m_address + " from " + m_peer + ": " + what);
}

bool CAccountCollection::CountUntrue(const std::string& cause) {
    Fail(cause);
    Quit();
    return false;
}

CAccountCollection::Step CAccountCollection::CollectOne(int n) {
    const std::string uid = m_uid = m_listing.Id(n);
    if (uid.empty()) return Step::Next;
    if (!m_listing.Shared(n)) {
        // Earlier builds recorded the id alone, and kept a download that reached nobody under
        // it: the deletion of such a record is asked for again, such a file handed on.
        if (theDataPop3Uidl.HasUidl(m_address, uid)) return Delete(n, {uid});
        CCollectedMessage message(m_address, uid);
        if (message.Downloaded()) {
            Step step = HandOn(message, uid);
            return step == Step::Go ? Delete(n, {uid}) : step;
        }
    }
    return CollectByContent(n, uid);
}

CAccountCollection::Step CAccountCollection::CollectByContent(int n, const std::string& id) {
    Step step = Retrieve(n);
    if (step != Step::Go) return step;
    // No provider's id holds a blank: "<id> <digest>" names this one message among those that
    // carry the id, now or before, and it cannot be taken for another id.
    const std::string staging = CCollectedMessage(m_address, id + " ").FilePath();
    CAtomicFileWriter file;
    CContentDigest digest;
    step = StoreLines(file, staging, id, digest);
    if (step != Step::Go) return step;
    const std::string key = id + " " + digest.Text();
    // Stored by an earlier collection whose deletion was never confirmed: only asked for again.
    // A record of other content under the id is of another message, gone from the provider.
    if (theDataPop3Uidl.HasUidl(m_address, key)) return file.Abandon(), Delete(n, {id, key});
    CCollectedMessage message(m_address, key);
    if (message.Downloaded()) {
        file.Abandon();  // the same content, kept from an earlier collection that reached nobody
    } else {
        CFolderSyncs syncs;
        if (message.FilePath().empty() || !file.CommitAs(message.FilePath(), syncs) || !syncs.Flush())
            return FailMessage("cannot store message " + id);
        DeliveryStep("downloaded");
        theDataLog.WriteLog(m_address, id, "download");
        ++m_downloaded;
    }
    step = HandOn(message, key);
    return step == Step::Go ? Delete(n, {id, key}) : step;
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
    if (!IsAllowedUid(uid)) {
        // It could not be recorded as it is, nor told from others: the message stays.
        TellListing("message " + std::to_string(n) + " has an id that POP3 does not allow, \"" + uid.substr(0, 100) +
                    (uid.size() > 100 ? "..." : "") + "\"; kept at the provider");
        uid.clear();
    }
    return Step::Go;
}

CAccountCollection::Step CAccountCollection::Retrieve(int n) {
    if (!AskNumbered("LIST", n)) return Step::Fail;
    if (!IsOk(m_reply)) return Step::Next;
    if (!AskNumbered("RETR", n)) return Step::Fail;
    return IsOk(m_reply) ? Step::Go : Step::Next;
}

// The message in the wire form of store/wire_form.h, NUL bytes included, within the limits of one
// message. It appears under its name only once it is complete and committed; a download that
// fails, is stopped or given up leaves nothing behind.
CAccountCollection::Step CAccountCollection::StoreLines(CAtomicFileWriter& file, const std::string& path,
                                                        const std::string& uid, CContentDigest& digest) {
    if (path.empty() || !file.Open(path)) return FailMessage("cannot store message " + uid);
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
        digest.Add(stored);
        written += size;
    }
    return Step::Go;
}

CAccountCollection::Step CAccountCollection::GiveUp(const std::string& uid, const std::string& cause) {
    ReportToOperator("collection of " + m_address + " from " + m_peer + ": message " + uid +
                     " not collected: " + cause + "; kept at the provider");
    return Step::Reconnect;
}

// The downloaded message to its local accounts: archived, its copies staged, its id recorded,
// the copies put in place. Next when it reached nobody.
CAccountCollection::Step CAccountCollection::HandOn(CCollectedMessage& message, const std::string& record) {
    const std::string& uid = m_uid;
    if (!message.FileExternalCopies()) return FailMessage("cannot store message " + uid);
    Step step = StageCopies(message);
    if (step != Step::Go) return step;
    if (!message.WritePlan()) return FailMessage("cannot store message " + uid);
    if (!m_service.RememberUidl(m_address, record) && !theDataPop3Uidl.HasUidl(m_address, record))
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
CAccountCollection::Step CAccountCollection::StageCopies(CCollectedMessage& message) {
    const std::string& uid = m_uid;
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

// A refusal leaves the message at the provider, and the next session asks again.
CAccountCollection::Step CAccountCollection::Delete(int n, std::vector<std::string> records) {
    if (!AskNumbered("DELE", n)) return Step::Fail;
    DeliveryStep("deleted");
    if (IsOk(m_reply)) m_deleted.insert(m_deleted.end(), records.begin(), records.end());
    return Step::Next;
}

bool CAccountCollection::Quit() { return m_link.Ask("QUIT\r\n", m_reply) && IsOk(m_reply); }

void CAccountCollection::ForgetDeleted() {
    // A record was kept only for a session cut between it and QUIT; the provider may hand the id
    // to a new message later. A message with copies still to be put in place keeps its record,
    // by which they are put there.
    for (const std::string& record : m_deleted)
        if (!CCollectedMessage(m_address, record).Pending()) theDataPop3Uidl.ForgetUidl(m_address, record);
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
