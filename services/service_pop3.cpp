/*
 * Serves POP3 sessions. Each connection's command lines are parsed to command codes and answered
 * from a listing of the account's inbox, taken at a successful PASS. Messages turns listing
 * entries into records on first use and holds the DELE marks, and only QUIT turns those marks into
 * file deletions. An IMAP flag change can rename a file meanwhile, so handlers find a message
 * again by its number in a fresh listing before sizing, opening or deleting it.
 */
#include "services/service_pop3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "net/job_pool.h"
#include "services/session_socket.h"
#include "platform/text.h"
#include "services/service_pop3_remote.h"
#include "store/data_mail.h"
#include "store/folder_index.h"

CServicePOP3 theServicePOP3;

namespace {

// ParseCommand takes each index as the command code and scans up to COMMAND_UNKNOWN, matching
// case-insensitive prefixes in this order, so the order must follow the codes.
const char* const Pop3CommandKeywords[] = {"USER", "PASS", "APOP", "STAT", "LIST", "UIDL",
                                           "RETR", "TOP",  "DELE", "QUIT", "NOOP", "RSET"};

const char* const kReplyOk = "+OK \r\n";
const char* const kReplyNoMessage = "-ERR no this message\r\n";
// RFC 2449: the commands beyond the minimal set that this server answers.
const char* const kReplyCapa = "+OK capability list follows\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n";

// CAPA has no command code. The unknown-command branch compares the whole trimmed line, so "CAPA
// x" stays unknown.
bool IsCapa(const std::string& line) { return strcasecmp(TrimSpace(line).c_str(), "CAPA") == 0; }

// Both values are always passed, and a format with one conversion ignores the second. Example:
// "+OK %ld %ld" with 3 and 1200 gives "+OK 3 1200".
std::string Format(const char* format, long a, long b) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// The send buffer of a worker thread, kept between messages so that no message allocates one.
std::string& SendScratch() {
    thread_local std::string buffer;
    // RETR keeps fewer than 65536 bytes pending, appends a read of up to 65536 and adds short
    // reply and end lines; this capacity holds all of that without regrowing.
    if (buffer.capacity() < 2 * 65536 + 64) buffer.reserve(2 * 65536 + 64);
    return buffer;
}

// The message's file in the inbox listing, found by its number: an IMAP client may have renamed
// it (its flags) since the login. False when it is gone.
bool FindByNumber(const IndexedFolder& listing, const CServicePOP3::Message& message, IndexedMessage& now) {
    // Searches the given listing, not the disk; when several entries share the number, the first
    // is used.
    std::vector<IndexedMessage> found = IndexedMessagesOf(listing, MessageNumberOf(message.file.cFileName));
    if (found.empty()) return false;
    now = found.front();
    return true;
}

// The message that number n names, or null when there is none or it is marked deleted.
template <typename MessageList>
auto Find(int32_t n, MessageList& messages) -> decltype(&messages[0]) {
    // n is 1-based. 0, which is ParseMessageNumber's failure value, and numbers past the end give
    // null. Indexing creates the record before its mark is read.
    if (n < 1 || static_cast<size_t>(n) > messages.size()) return nullptr;
    auto& m = messages[n - 1];
    return m.deleted ? nullptr : &m;
}

}  // namespace

// Drops every record, so cached sizes and DELE marks from an earlier login in the same session are
// lost.
void CServicePOP3::Messages::Assign(IndexedFolder listing) {
    m_listing = std::move(listing);
    m_touched.clear();
}

// The record for entry i is built from the listing on first access and returned as is afterwards,
// so marks, cached sizes and updated names persist. The caller keeps i below size().
CServicePOP3::Message& CServicePOP3::Messages::operator[](size_t i) {
    auto [it, fresh] = m_touched.try_emplace(i);
    if (fresh) {
        const IndexedMessage& m = (*m_listing)[i];
        it->second.file.cFileName = m.name;
        it->second.file.nFileSize = m.size;
        it->second.file.ftLastWriteTime = m.modified;
    }
    return it->second;
}

// Creates no record: an index never accessed counts as not deleted.
bool CServicePOP3::Messages::Deleted(size_t i) const {
    auto it = m_touched.find(i);
    return it != m_touched.end() && it->second.deleted;
}

void CServicePOP3::Messages::Undelete() {
    for (auto& [i, m] : m_touched) m.deleted = false;
}

std::vector<const CServicePOP3::Message*> CServicePOP3::Messages::DeletedMessages() const {
    std::vector<const Message*> marked;
    for (const auto& [i, m] : m_touched)
        if (m.deleted) marked.push_back(&m);
    return marked;
}

// Accepts one to ten ASCII digits and nothing else, so the long long cannot overflow. Any failure
// gives 0, as does the text 0. Examples: "007" gives 7; "2147483648", "+5" and empty text give 0.
int32_t ParseMessageNumber(const std::string& text) {
    if (text.empty() || text.size() > 10) return 0;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

CServicePOP3::~CServicePOP3() { Stop(); }

std::string CServicePOP3::GetStatusText() { return FormatStatusText("POP3"); }

// Always returns 1; an unmatched line keeps COMMAND_UNKNOWN. An argument is taken only when a
// space directly follows the keyword: up to size - 1 bytes after that space, trimmed. Example:
// "list 3" gives LIST with argument 3.
int CServicePOP3::ParseCommand(const std::string& line, int& command, std::string& argument, size_t size) {
    command = COMMAND_UNKNOWN;
    argument.clear();
    for (int code = 0; code < COMMAND_UNKNOWN; ++code) {
        const char* keyword = Pop3CommandKeywords[code];
        size_t length = std::char_traits<char>::length(keyword);
        if (line.size() >= length && strncasecmp(line.c_str(), keyword, length) == 0) {
            command = code;
            if (line.size() > length && line[length] == ' ')
                argument = TrimSpace(line.substr(length + 1, size > 0 ? size - 1 : 0));
            return 1;
        }
    }
    return 1;
}

// Built from the user and the number in the file name, so a flag rename keeps it the same.
// Example: user bob with message number 17 gives bob-17. Always returns 1.
int CServicePOP3::MakeUidl(const std::string& user, const FindFileData& message, std::string& uidl) {
    char buffer[1100];
    std::snprintf(buffer, sizeof buffer, "%s-%ld", user.c_str(), static_cast<long>(MessageNumberOf(message.cFileName)));
    uidl = LowerAscii(buffer);
    return 1;
}

// Returns a descriptor or -1. After a failed open the folder is listed again and the record takes
// the current name, which later calls also use. A message that is no longer listed ends the tries.
int CServicePOP3::OpenMessage(const std::string& inbox, Message& message) {
    if (inbox.empty()) return -1;
    // A flag change in IMAP renames the file between any two steps here: a few tries suffice.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open((inbox + "/" + message.file.cFileName).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        IndexedMessage now;
        if (!FindByNumber(ListIndexedFolder(inbox), message, now)) return -1;
        message.file.cFileName = now.name;
    }
    return -1;
}

// A negative size means not yet known. It is computed from the listing entry, stored together with
// the current name and reused. A missing message or a negative result returns 0 without caching,
// so the next call tries again.
int64_t CServicePOP3::ClientSize(const std::string& inbox, const IndexedFolder& listing, Message& message) {
    if (message.size < 0) {
        IndexedMessage now;
        // A message deleted meanwhile by another session counts as empty until RETR says so.
        if (inbox.empty() || !FindByNumber(listing, message, now)) return 0;
        message.file.cFileName = now.name;
        message.size = IndexedImapSize(inbox, now);
        if (message.size < 0) return 0;
    }
    return message.size;
}

// Returns 1 after a login. Returns 0 after a refusal, which leaves inbox and messages unchanged.
int CServicePOP3::HandlePass(CConnStream& socket, const std::string& user, const std::string& password, std::string& inbox,
                             Messages& messages, CLoginFailures& failures) {
    if (theDataLocalAccount.CheckLogin(user, password)) {
        // The maildrop is listed before the client hears that it may use it (RFC 1939).
        inbox = theDataMail.FolderPath(user, kFolderInbox);
        // Message numbers are positions in this time-ordered listing until the next successful
        // PASS.
        messages.Assign(inbox.empty() ? IndexedFolder() : ListIndexedFolderByTime(inbox));
        MarkLoggedIn(socket);
        SendText(socket, kReplyOk);
        return 1;
    }
    failures.Refused(*this, socket.Fd(), "POP3", user);
    SendText(socket, "-ERR authentication failed\r\n");
    return 0;
}

// Example: messages of 100, 250 and 40 bytes with the third marked give "+OK 2 350".
int CServicePOP3::HandleStat(CConnStream& socket, const std::string& inbox, Messages& messages) {
    const IndexedFolder listing = ListIndexedFolder(inbox);
    long count = 0;
    int64_t total = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages.Deleted(i)) continue;
        ++count;
        total += ClientSize(inbox, listing, messages[i]);
    }
    return SendText(socket, Format("+OK %ld %ld\r\n", count, static_cast<long>(total)).c_str());
}

// With an argument, sends one line, or -ERR for a bad or marked number. Without one, sends the
// count and total, one line per unmarked message under its original number, and the dot line, all
// in one buffer.
int CServicePOP3::HandleList(CConnStream& socket, const std::string& argument, const std::string& inbox, Messages& messages) {
    const IndexedFolder listing = ListIndexedFolder(inbox);
    if (!argument.empty()) {
        const int32_t n = ParseMessageNumber(argument);
        Message* m = Find(n, messages);
        if (!m) return SendText(socket, kReplyNoMessage);
        return SendText(socket, Format("+OK %ld %ld\r\n", n, static_cast<long>(ClientSize(inbox, listing, *m))).c_str());
    }
    long count = 0;
    int64_t total = 0;
    std::string lines;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages.Deleted(i)) continue;
        const int64_t size = ClientSize(inbox, listing, messages[i]);
        ++count;
        total += size;
        lines += Format("%ld %ld\r\n", static_cast<long>(i + 1), static_cast<long>(size));
    }
    std::string reply = Format("+OK %ld %ld\r\n", count, static_cast<long>(total)) + lines + ".\r\n";
    return SendBuffer(socket, reply.data(), static_cast<unsigned>(reply.size()));
}

// Needs no listing: the identifier comes from the recorded number, which renames keep.
int CServicePOP3::HandleUidl(CConnStream& socket, const std::string& argument, const std::string& user,
                             Messages& messages) {
    std::string uidl;
    if (!argument.empty()) {
        const int32_t n = ParseMessageNumber(argument);
        const Message* m = Find(n, messages);
        if (!m) return SendText(socket, kReplyNoMessage);
        MakeUidl(user, m->file, uidl);
        return SendText(socket, ("+OK " + std::to_string(n) + " " + uidl + "\r\n").c_str());
    }
    std::string reply = kReplyOk;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages.Deleted(i)) continue;
        MakeUidl(user, messages[i].file, uidl);
        reply += std::to_string(i + 1) + " " + uidl + "\r\n";
    }
    reply += ".\r\n";
    return SendBuffer(socket, reply.data(), static_cast<unsigned>(reply.size()));
}

// Returns 0 without sending when the number names no unmarked message or the file will not open;
// the caller then sends -ERR. The +OK line carries ClientSize's value, while the data is as many
// bytes as fstat reports, or none if fstat fails.
int CServicePOP3::HandleRetr(CConnStream& socket, int32_t n, const std::string& inbox, Messages& messages) {
    Message* message = Find(n, messages);
    if (!message) return 0;
    const int64_t announced = ClientSize(inbox, ListIndexedFolder(inbox), *message);
    int fd = OpenMessage(inbox, *message);
    if (fd < 0) return 0;
    struct stat st {};
    const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

    // The file's bytes go out as stored (the wire form, NUL bytes included); the reply line, the
    // data and the end line leave in as few sends as the size allows.
    const size_t kChunk = 65536;
    std::string& out = SendScratch();
    out.assign(Format("+OK %ld\r\n", static_cast<long>(announced), 0));
    uint64_t sent = 0;
    char last[2] = {0, 0};  // the last two bytes of the data
    // Ends at shutdown, at end of file, on a read error or on a failed send.
    while (m_running && sent < size) {
        const size_t at = out.size();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - sent));
        out.resize(at + want);
        ssize_t got = ::read(fd, out.data() + at, want);
        if (got <= 0) {
            out.resize(at);
            break;
        }
        out.resize(at + static_cast<size_t>(got));
        // A one-byte read shifts the previous last byte into last[0]. So data ending in CR in one
        // read and LF in the next still gives CR, LF.
        last[0] = got >= 2 ? out[out.size() - 2] : last[1];
        last[1] = out.back();
        sent += static_cast<uint64_t>(got);
        if (out.size() >= kChunk) {
            if (!SendBuffer(socket, out.data(), static_cast<unsigned>(out.size()))) break;
            out.clear();
        }
    }
    ::close(fd);
    // Data that already ends in CR LF gets only the dot line. Otherwise, and for an empty file, a
    // CR LF goes first so the dot stands on its own line.
    out += sent >= 2 && last[0] == '\r' && last[1] == '\n' ? ".\r\n" : "\r\n.\r\n";
    SendBuffer(socket, out.data(), static_cast<unsigned>(out.size()));
    return 1;
}

int CServicePOP3::HandleTop(CConnStream& socket, int32_t n, int32_t lines, const std::string& inbox, Messages& messages) {
    Message* message = Find(n, messages);
    if (!message) return 0;
    int fd = OpenMessage(inbox, *message);
    // Once fdopen succeeds, fclose closes the descriptor; otherwise it is closed here.
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!file) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    SendText(socket, "+OK top ready\r\n");

    // Lines of at most 4095 bytes (a longer line comes as several), sent unchanged.
    std::string out, line;
    bool inBody = false, endsWithLineEnd = false;
    int32_t bodyLines = 0;
    bool done = false;
    int c = 0;
    while (m_running && !done) {
        line.clear();
        while (line.size() < 4095 && (c = std::getc(file)) != EOF) {
            line.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        if (line.empty()) break;
        out += line;
        endsWithLineEnd = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
        if (inBody) {
            // A long line that was split counts once per piece.
            if (++bodyLines == lines) done = true;
        } else if (line == "\r\n") {
            inBody = true;
            if (lines == 0) done = true;
        }
        if (out.size() >= 65536) {
            SendBuffer(socket, out.data(), static_cast<unsigned>(out.size()));
            out.clear();
        }
    }
    std::fclose(file);
    out += endsWithLineEnd ? ".\r\n" : "\r\n.\r\n";
    SendBuffer(socket, out.data(), static_cast<unsigned>(out.size()));
    return 1;
}

// Only marks the message: the file is removed at QUIT. Until then Find treats the number as
// absent, so a second DELE gets -ERR.
int CServicePOP3::HandleDele(CConnStream& socket, int32_t n, Messages& messages) {
    Message* message = Find(n, messages);
    if (!message) return SendText(socket, kReplyNoMessage);
    message->deleted = true;
    return SendText(socket, kReplyOk);
}

// Without a login nothing is deleted. Marked numbers that are no longer listed are skipped, and
// each current entry with a marked number is deleted.
int CServicePOP3::HandleQuit(CConnStream& socket, int loggedIn, const std::string& user, const std::string& inbox,
                             const Messages& messages) {
    if (loggedIn) {
        // Each marked message is deleted under the name it has now: IMAP may have renamed it.
        const IndexedFolder listing = ListIndexedFolder(inbox);
        std::vector<FindFileData> marked;
        for (const Message* m : messages.DeletedMessages()) {
            for (const IndexedMessage& now : IndexedMessagesOf(listing, MessageNumberOf(m->file.cFileName))) {
                FindFileData file = m->file;
                file.cFileName = now.name;
                marked.push_back(file);
            }
        }
        if (!marked.empty()) theDataMail.DeleteInboxFiles(user, marked);
    }
    SendText(socket, "+OK quit bye\r\n");
    return 1;
}

int CServicePOP3::RunJob(SessionJob* job) {
    return RunSessionOnSocket(job->socket, *this, [this](CConnStream& socket) { return RunSession(socket); });
}

// All session state is local to this connection. Returns 1 on QUIT, a closed read or shutdown.
// Returns 0 when the failure count reaches kMaxFailedLogins or on any exception.
int CServicePOP3::RunSession(CConnStream& socket) {
    try {
        SendText(socket, "+OK pop3 ready\r\n");
        int loggedIn = 0;
        std::string user, password, argument;
        std::string inbox;  // the inbox folder of the logged-in account
        Messages messages;
        CLoginFailures failures;
        std::string line;
        while (m_running) {
            LineStatus status = socket.ReadLine(line, kCommandLineLimit);
            if (status == LineStatus::TooLong) {
                SendText(socket, "-ERR line too long\r\n");
                continue;
            }
            if (status != LineStatus::Line) break;
            int command = COMMAND_UNKNOWN;
            ParseCommand(line, command, argument, 1024);
            switch (command) {
                case COMMAND_STAT:
                case COMMAND_LIST:
                case COMMAND_UIDL:
                case COMMAND_RETR:
                case COMMAND_TOP:
                case COMMAND_DELE:
                    // RFC 1939: refused in the authorization state; the session goes on.
                    if (!loggedIn) command = -1;
                    break;
                default:
                    break;
            }
            switch (command) {
                case COMMAND_USER:
                    // A new USER drops the login at once, but inbox and messages stay until a
                    // successful PASS replaces them.
                    loggedIn = 0;
                    user = LowerAscii(argument.substr(0, 1023));
                    SendText(socket, kReplyOk);
                    break;
                case COMMAND_PASS:
                    password = argument;
                    if (!HandlePass(socket, user, password, inbox, messages, failures)) {
                        if (failures.Count() >= kMaxFailedLogins) return 0;
                        break;  // RFC 1939: the client may try again with USER
                    }
                    loggedIn = 1;
                    theServicePop3Remote.RequestCollectNow(user);
                    break;
                case -1:
                    SendText(socket, "-ERR not logged in\r\n");
                    break;
                case COMMAND_STAT:
                    HandleStat(socket, inbox, messages);
                    break;
                case COMMAND_LIST:
                    HandleList(socket, argument, inbox, messages);
                    break;
                case COMMAND_UIDL:
                    HandleUidl(socket, argument, user, messages);
                    break;
                case COMMAND_RETR:
                    // Bad text parses to 0, which Find rejects, so it also gets -ERR.
                    if (!HandleRetr(socket, ParseMessageNumber(argument), inbox, messages))
                        SendText(socket, kReplyNoMessage);
                    else
                        theDataLog.WriteLog(user, argument, "download");
                    break;
                case COMMAND_TOP: {
                    size_t blank = argument.find(' ');
                    int32_t n = ParseMessageNumber(argument.substr(0, blank));
                    // The line count: none, or digits only (RFC 1939: a non-negative number).
                    const std::string countText = blank == std::string::npos ? "0" : argument.substr(blank + 1);
                    int32_t count = ParseMessageNumber(countText);
                    // ParseMessageNumber gives 0 both for zeros and for bad text; only text made
                    // of zeros is a real 0. Example: "3 00" asks for headers only, while "3 x" is
                    // refused.
                    if (count == 0 && countText.find_first_not_of('0') != std::string::npos)
                        SendText(socket, "-ERR bad line count\r\n");
                    else if (!HandleTop(socket, n, count, inbox, messages))
                        SendText(socket, kReplyNoMessage);
                    break;
                }
                case COMMAND_DELE:
                    HandleDele(socket, ParseMessageNumber(argument), messages);
                    break;
                case COMMAND_QUIT:
                    HandleQuit(socket, loggedIn, user, inbox, messages);
                    return 1;
                case COMMAND_NOOP:
                    SendText(socket, "+OK Noop\r\n");
                    break;
                case COMMAND_RSET:
                    // RFC 1939: the deletion marks are cleared and the session stays logged in.
                    messages.Undelete();
                    SendText(socket, "+OK Rset\r\n");
                    break;
                default:
                    SendText(socket, IsCapa(line) ? kReplyCapa : "-ERR unknown command\r\n");
                    break;
            }
        }
    } catch (...) {
        return 0;
    }
    return 1;
}
