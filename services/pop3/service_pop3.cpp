/*
 * Runs POP3 sessions over an account's inbox folder. RunJob greets the client and hands each
 * command line to Dispatch, which finds the keyword in a table ordered like the command codes,
 * refuses transaction commands before login and calls the handler. PASS lists the inbox once, by
 * time, into Messages. Messages keeps that shared listing and creates a per-message record on
 * first touch, holding the current file name, a cached client size and the deletion mark. Reads
 * follow renames made by IMAP. DELE only marks, and QUIT removes the marked files under their
 * current names.
 */
#include "services/pop3/service_pop3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/data_log.h"
#include "net/job_pool.h"
#include "platform/file_ops.h"
#include "platform/mail_path.h"
#include "platform/service_limits.h"
#include "services/command_keyword.h"
#include "platform/text.h"
#include "store/current_message_file.h"
#include "store/data_mail.h"
#include "store/folder_index.h"
#include "store/wire_form.h"

CServicePOP3 theServicePOP3;

namespace {

// Reply to USER, to an accepted PASS, to DELE, and the head of the UIDL listing.
const char* const kReplyOk = "+OK \r\n";
// Answer for a number that names no message, or a message marked deleted, in LIST, UIDL, RETR, TOP
// and DELE.
const char* const kReplyNoMessage = "-ERR no this message\r\n";
// RFC 2449: the commands beyond the minimal set that this server answers.
const char* const kReplyCapa = "+OK capability list follows\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n";

// CAPA has no row in the command table; Dispatch checks for it only after the keyword lookup
// fails, ignoring letter case and surrounding blanks.
bool IsCapa(const std::string& line) { return strcasecmp(TrimSpace(line).c_str(), "CAPA") == 0; }

// snprintf into 64 bytes truncates longer text; both arguments are always passed, so a format with
// one %ld, like the RETR reply line, just ignores the second.
std::string Format(const char* format, long a, long b) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// The send buffer of a worker thread, kept between messages so that no message allocates one.
std::string& SendScratch() {
    // The reserve of two 64 KiB chunks plus room for a reply line runs only while the capacity is
    // below it, so normally once per thread.
    thread_local std::string buffer;
    if (buffer.capacity() < 2 * 65536 + 64) buffer.reserve(2 * 65536 + 64);
    return buffer;
}

// The message that number n names, or null when there is none or it is marked deleted.
template <typename MessageList>
auto Find(int32_t n, MessageList& messages) -> decltype(&messages[0]) {
    // Numbers are 1-based positions in the listing made at login; 0, which ParseMessageNumber
    // returns for bad text, and anything past the end give null.
    if (n < 1 || static_cast<size_t>(n) > messages.size()) return nullptr;
    // Indexing goes through Messages::operator[], which creates the message's record on first use,
    // so any successful lookup touches the message.
    auto& m = messages[n - 1];
    return m.deleted ? nullptr : &m;
}

}  // namespace

// A new listing drops every record, and with them all deletion marks, updated names and cached
// sizes.
void CServicePOP3::Messages::Assign(std::shared_ptr<const IndexedOrder> order) {
    m_order = std::move(order);
    m_touched.clear();
}

const CServicePOP3::Message* CServicePOP3::Messages::Touched(size_t i) const {
    // Looks without creating a record; null means the message is still exactly as the login
    // listing had it.
    auto it = m_touched.find(i);
    return it == m_touched.end() ? nullptr : &it->second;
}

CServicePOP3::Message& CServicePOP3::Messages::operator[](size_t i) {
    // First touch copies the listed entry and its file name; later touches return the same record,
    // whose name and size may since have been updated.
    auto [it, fresh] = m_touched.try_emplace(i);
    if (fresh) {
        it->second.listed = m_order->entries[i];
        it->second.name = it->second.listed->name;
    }
    return it->second;
}

bool CServicePOP3::Messages::Deleted(size_t i) const {
    auto it = m_touched.find(i);
    // Untouched messages cannot be marked, since DELE marks through operator[] via Find.
    return it != m_touched.end() && it->second.deleted;
}

void CServicePOP3::Messages::Undelete() {
    // All marks live in records, so clearing them here clears every mark of the session.
    for (auto& [i, m] : m_touched) m.deleted = false;
}

std::vector<const CServicePOP3::Message*> CServicePOP3::Messages::DeletedMessages() const {
    std::vector<const Message*> marked;
    for (const auto& [i, m] : m_touched)
        if (m.deleted) marked.push_back(&m);
    return marked;
}

// Accepts 1 to 10 decimal digits and nothing else; other text, or a value above INT32_MAX, gives
// 0. Example: "0042" gives 42, while "2147483648", "-1" and "" give 0. A long long holds any
// 10-digit value, so the sum cannot overflow.
int32_t ParseMessageNumber(const std::string& text) {
    if (text.empty() || text.size() > 10) return 0;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

// Stops the service before the object goes away.
CServicePOP3::~CServicePOP3() { Stop(); }

std::string CServicePOP3::GetStatusText() { return FormatStatusText("POP3"); }

namespace {

using Row = Pop3CommandRow;
// In the order of CServicePOP3::Command.
const Pop3CommandRow kCommands[] = {
    {"USER", &CServicePOP3::HandleUser, Row::Any},
    {"PASS", &CServicePOP3::HandlePass, Row::Any},
    {"APOP", nullptr, Row::Any},
    {"STAT", &CServicePOP3::HandleStat, Row::Transaction},
    {"LIST", &CServicePOP3::HandleList, Row::Transaction},
    {"UIDL", &CServicePOP3::HandleUidl, Row::Transaction},
    {"RETR", &CServicePOP3::HandleRetr, Row::Transaction},
    {"TOP", &CServicePOP3::HandleTop, Row::Transaction},
    {"DELE", &CServicePOP3::HandleDele, Row::Transaction},
    {"QUIT", &CServicePOP3::HandleQuit, Row::Any},
    {"NOOP", &CServicePOP3::HandleNoop, Row::Any},
    {"RSET", &CServicePOP3::HandleRset, Row::Any},
};
// Rows are found by command code, so the table needs one row per code, in code order. APOP's row
// has no handler and is answered like an unknown command.
static_assert(sizeof kCommands / sizeof kCommands[0] == CServicePOP3::COMMAND_UNKNOWN, "a row for each command code");

}  // namespace

// Returns 1 in every case; the result is in command and argument, with COMMAND_UNKNOWN when no row
// matches.
int CServicePOP3::ParseCommand(const std::string& line, int& command, std::string& argument, size_t size) {
    command = COMMAND_UNKNOWN;
    argument.clear();
    const Pop3CommandRow* row = FindKeywordRow(kCommands, line);
    if (!row) return 1;
    command = static_cast<int>(row - kCommands);
    const size_t length = std::char_traits<char>::length(row->keyword);
    // The argument is what follows the keyword and one blank, cut to size - 1 bytes and trimmed.
    // Example: "TOP 3 10" gives "3 10". The bare keyword, or a size of 0, gives an empty argument.
    if (line.size() > length && line[length] == ' ')
        argument = TrimSpace(line.substr(length + 1, size > 0 ? size - 1 : 0));
    return 1;
}

// Example: user "Box" with number 17 gives "box-17". HandleUidl builds the same text inline for
// its listing, so both must change together.
int CServicePOP3::MakeUidl(const std::string& user, const IndexedMessage& message, std::string& uidl) {
    uidl = LowerAscii(user) + "-" + std::to_string(message.number);
    return 1;
}

int CServicePOP3::OpenMessage(const std::string& inbox, Message& message) {
    // An empty inbox path, which PASS stores when the account has no folder path, gives -1.
    if (inbox.empty()) return -1;
    // A flag change in IMAP renames the file between any two steps here.
    int fd = -1;
    // The callback stores each open's result in fd, so fd stays -1 unless an attempt succeeded.
    FollowMessageFile(inbox, message.listed->number, message.name, [&](std::string& name) {
        return (fd = ::open(MailFilePath(inbox, name).c_str(), O_RDONLY | O_CLOEXEC)) >= 0;
    });
    return fd;
}

int64_t CServicePOP3::ClientSize(const std::string& inbox, const IndexedFolder& listing, Message& message) {
    // A negative size means none is cached yet; once found, it is kept for the rest of the
    // session.
    if (message.size < 0) {
        IndexedMessage now;
        // An IMAP client may have renamed the file (its flags) since the login. A message deleted
        // meanwhile by another session counts as empty until RETR says so.
        if (inbox.empty() || !FindCurrentMessage(inbox, listing, message.listed->number, now)) return 0;
        // Keeps the current file name, so later opens start from it.
        message.name = now.name;
        message.size = IndexedImapSize(inbox, now);
        if (message.size < 0) return 0;
    }
    return message.size;
}

CommandResult CServicePOP3::HandleUser(CConnStream& stream, Pop3Session& session, const std::string& argument) {
    // Drops any earlier login: a USER in the transaction state leaves transaction commands refused
    // until a PASS succeeds again.
    MarkJobLoggingIn();
    session.loggedIn = false;
    // The name is kept lowercased and cut to 1023 bytes, and +OK follows whatever name was given.
    session.user = LowerAscii(argument.substr(0, 1023));
    SendText(stream, kReplyOk);
    return CommandResult::Next;
}

CommandResult CServicePOP3::HandlePass(CConnStream& stream, Pop3Session& session, const std::string& argument) {
    MarkJobLoggingIn();
    const LoginOutcome login =
        session.login.Run(*this, stream, session.user, argument, {kReplyOk, "-ERR authentication failed\r\n"}, [&] {
            // The maildrop is listed before the client hears that it may use it (RFC 1939).
            session.inbox = theDataMail.FolderPath(session.user, kFolderInbox);
            // Messages gets no listing when the account has no inbox path.
            session.messages.Assign(session.inbox.empty() ? nullptr : ListIndexedFolderByTime(session.inbox));
            session.loggedIn = true;
            return true;
        });
    // RFC 1939: the client may try again with USER, until the refusals reach their limit.
    return login == LoginOutcome::Ended ? CommandResult::Close : CommandResult::Next;
}

// Calls each with the zero-based index and the client size of every message not marked deleted, in
// listing order.
template <typename Each>
void CServicePOP3::ForEachClientSize(Pop3Session& session, Each&& each) {
    const std::string& inbox = session.inbox;
    Messages& messages = session.messages;
    const IndexedFolder listing = ListIndexedFolder(inbox);
    std::vector<int64_t> known;
    // Bulk sizes hold only while the folder lists the same files as the login's order; otherwise
    // known stays empty and every size comes from ClientSize.
    if (listing && listing == messages.SortedFrom()) KnownImapSizes(inbox, listing, messages.Entries(), known);
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message* touched = messages.Touched(i);
        if (touched && touched->deleted) continue;
        // An untouched message takes its bulk size when one is known and not negative. A touched
        // message, or one without a bulk size, goes through ClientSize, which creates its record
        // and caches the size.
        each(i, !touched && i < known.size() && known[i] >= 0 ? known[i] : ClientSize(inbox, listing, messages[i]));
    }
}

CommandResult CServicePOP3::HandleStat(CConnStream& stream, Pop3Session& session, const std::string&) {
    long count = 0;
    int64_t total = 0;
    // Example: three messages of 100, 250 and 40 bytes, with the second marked deleted, give "+OK
    // 2 140".
    ForEachClientSize(session, [&](size_t, int64_t size) {
        ++count;
        total += size;
    });
    SendText(stream, Format("+OK %ld %ld\r\n", count, static_cast<long>(total)).c_str());
    return CommandResult::Next;
}

CommandResult CServicePOP3::HandleList(CConnStream& stream, Pop3Session& session, const std::string& argument) {
    if (!argument.empty()) {
        const std::string& inbox = session.inbox;
        const int32_t n = ParseMessageNumber(argument);
        // The single form lists the folder again, so ClientSize can find a renamed file.
        Message* m = Find(n, session.messages);
        if (!m) SendText(stream, kReplyNoMessage);
        else
            SendText(stream,
                     Format("+OK %ld %ld\r\n", n, static_cast<long>(ClientSize(inbox, ListIndexedFolder(inbox), *m)))
                         .c_str());
        return CommandResult::Next;
    }
    long count = 0;
    int64_t total = 0;
    std::string lines;
    lines.reserve(session.messages.size() * 16);
    // Numbers are positions i + 1, so a deleted message leaves a gap and the others keep the
    // numbers they had since login.
    ForEachClientSize(session, [&](size_t i, int64_t size) {
        ++count;
        total += size;
        char line[48];  // two numbers of up to 20 digits, a blank and CR LF
        // Each number gets 20 bytes to write into, so the longest line is 20 + 1 + 20 + 2 = 43
        // bytes. Example: i = 0 with size 1234 appends "1 1234" and CR LF.
        char* p = std::to_chars(line, line + 20, i + 1).ptr;
        *p = ' ';
        p = std::to_chars(p + 1, p + 21, size).ptr;
        std::memcpy(p, "\r\n", 2);
        lines.append(line, static_cast<size_t>(p + 2 - line));
    });
    // The count and total head the listing, which ends with the lone dot line.
    std::string reply = Format("+OK %ld %ld\r\n", count, static_cast<long>(total)) + lines + ".\r\n";
    SendBuffer(stream, reply.data(), static_cast<unsigned>(reply.size()));
    return CommandResult::Next;
}

CommandResult CServicePOP3::HandleUidl(CConnStream& stream, Pop3Session& session, const std::string& argument) {
    const std::string& user = session.user;
    Messages& messages = session.messages;
    std::string uidl;
    if (!argument.empty()) {
        const int32_t n = ParseMessageNumber(argument);
        const Message* m = Find(n, messages);
        if (!m) {
            SendText(stream, kReplyNoMessage);
        } else {
            MakeUidl(user, *m->listed, uidl);
            SendText(stream, ("+OK " + std::to_string(n) + " " + uidl + "\r\n").c_str());
        }
        return CommandResult::Next;
    }
    std::string reply = kReplyOk;
    reply.reserve(messages.size() * (user.size() + 16));
    const std::string prefix = LowerAscii(user) + "-";  // MakeUidl's text up to the number
    for (size_t i = 0; i < messages.size(); ++i) {
        // Deleted looks without creating records, so the listing touches no message.
        if (messages.Deleted(i)) continue;
        char number[16];
        // Each line is the position, a blank, the user prefix and the listed file number. Example:
        // "2 box-17" for the second message with file number 17.
        reply.append(number, static_cast<size_t>(std::to_chars(number, number + sizeof number, i + 1).ptr - number));
        reply += ' ';
        reply += prefix;
        reply.append(
            number,
            static_cast<size_t>(std::to_chars(number, number + sizeof number, messages.Listed(i).number).ptr - number));
        reply += "\r\n";
    }
    reply += ".\r\n";
    SendBuffer(stream, reply.data(), static_cast<unsigned>(reply.size()));
    return CommandResult::Next;
}

CommandResult CServicePOP3::HandleRetr(CConnStream& stream, Pop3Session& session, const std::string& argument) {
    // SendMessage fails only before any byte is sent, so the error reply never follows part of a
    // message. The log gets the argument as the client sent it.
    if (!SendMessage(stream, ParseMessageNumber(argument), session)) SendText(stream, kReplyNoMessage);
    else theDataLog.WriteLog(session.user, argument, "download");
    return CommandResult::Next;
}

int CServicePOP3::SendMessage(CConnStream& stream, int32_t n, Pop3Session& session) {
    const std::string& inbox = session.inbox;
    Message* message = Find(n, session.messages);
    if (!message) return 0;
    // The +OK line announces the client size, computed before the file is opened.
    const int64_t announced = ClientSize(inbox, ListIndexedFolder(inbox), *message);
    int fd = OpenMessage(inbox, *message);
    if (fd < 0) return 0;
    struct stat st {};
    // A failed fstat gives size 0: no data is read, and only the reply line and the end line go
    // out.
    const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

    // The file's bytes go out in their wire form (NUL bytes included); the reply line, the data
    // and the end line leave in as few sends as the size allows.
    const size_t kChunk = 65536;
    std::string& out = SendScratch();
    out.assign(Format("+OK %ld\r\n", static_cast<long>(announced), 0));
    thread_local std::string chunk;
    chunk.resize(kChunk);
    CWireFormReader wire(CWireFormReader::View::Pop3);
    uint64_t sent = 0;
    char last[2] = {0, 0};  // the last two bytes of the data on the wire
    // Shifts in the bytes appended since index from, starting at most two from the end. Since last
    // survives the clears after each send, it always holds the final two bytes put on the wire.
    auto noteLast = [&](size_t from) {
        for (size_t k = std::max(from, out.size() >= 2 ? out.size() - 2 : 0); k < out.size(); ++k) {
            last[0] = last[1];
            last[1] = out[k];
        }
    };
    // Stops at the file's size, at a short read, when the service stops, or when a send fails. In
    // every case the reader's rest and the end line still follow.
    while (m_running && sent < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - sent));
        ssize_t got = ::read(fd, chunk.data(), want);
        if (got <= 0) break;
        const size_t at = out.size();
        wire.Feed(chunk.data(), static_cast<size_t>(got), out);
        noteLast(at);
        sent += static_cast<uint64_t>(got);
        // Flushing at 64 KiB sends a large message in pieces instead of building it whole.
        if (out.size() >= kChunk) {
            if (!SendBuffer(stream, out.data(), static_cast<unsigned>(out.size()))) break;
            out.clear();
        }
    }
    ::close(fd);
    const size_t at = out.size();
    // Finish emits what the reader still holds; those bytes count for the last-two-bytes check
    // too.
    wire.Finish(out);
    noteLast(at);
    // The dot must begin a line, so data already ending in CR LF gets only the dot line, and other
    // data gets CR LF first. Example: data ending "bye" ends with "bye", CR LF, ".", CR LF. Fewer
    // than two bytes read always takes the longer form.
    out += sent >= 2 && last[0] == '\r' && last[1] == '\n' ? ".\r\n" : "\r\n.\r\n";
    SendBuffer(stream, out.data(), static_cast<unsigned>(out.size()));
    return 1;
}

CommandResult CServicePOP3::HandleTop(CConnStream& stream, Pop3Session& session, const std::string& argument) {
    size_t blank = argument.find(' ');
    int32_t n = ParseMessageNumber(argument.substr(0, blank));
    // The line count: none, or digits only (RFC 1939: a non-negative number).
    const std::string countText = blank == std::string::npos ? "0" : argument.substr(blank + 1);
    int32_t count = ParseMessageNumber(countText);
    // ParseMessageNumber also gives 0 for bad text, so a 0 counts only when the text is all zeros.
    // A negative or over-large count is refused the same way.
    if (count == 0 && countText.find_first_not_of('0') != std::string::npos)
        SendText(stream, "-ERR bad line count\r\n");
    else if (!SendTop(stream, n, count, session)) SendText(stream, kReplyNoMessage);
    return CommandResult::Next;
}

int CServicePOP3::SendTop(CConnStream& stream, int32_t n, int32_t lines, Pop3Session& session) {
    Message* message = Find(n, session.messages);
    if (!message) return 0;
    int fd = OpenMessage(session.inbox, *message);
    // fdopen takes the descriptor over. When fdopen fails, the descriptor must be closed here;
    // afterwards fclose closes it.
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!file) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    // The reply line goes out before any content, so nothing after it can become -ERR.
    SendText(stream, "+OK top ready\r\n");

    // Lines of at most 4095 bytes (a longer line comes as several), sent in their wire form.
    CWireFormReader wire(CWireFormReader::View::Pop3);
    std::string out, stored, line;
    bool inBody = false, endsWithLineEnd = false;
    int32_t bodyLines = 0;
    bool done = false;
    int c = 0;
    while (m_running && !done) {
        stored.clear();
        // A piece ends at a line feed, at 4095 bytes or at end of file, so a longer line counts as
        // several body lines.
        while (stored.size() < 4095 && (c = std::getc(file)) != EOF) {
            stored.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        if (stored.empty()) break;
        line.clear();
        wire.Feed(stored.data(), stored.size(), line);
        out += line;
        // Whether the text so far ends in CR LF decides the form of the end line.
        endsWithLineEnd = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
        if (inBody) {
            if (++bodyLines == lines) done = true;
        } else if (line == "\r\n") {
            inBody = true;
            if (lines == 0) done = true;
        }
        if (out.size() >= 65536) {
            SendBuffer(stream, out.data(), static_cast<unsigned>(out.size()));
            out.clear();
        }
    }
    std::fclose(file);
    line.clear();
    wire.Finish(line);
    out += line;
    // Any bytes Finish yields are taken as an unterminated tail, so the end line gets its own CR
    // LF.
    if (!line.empty()) endsWithLineEnd = false;
    out += endsWithLineEnd ? ".\r\n" : "\r\n.\r\n";
    SendBuffer(stream, out.data(), static_cast<unsigned>(out.size()));
    return 1;
}

CommandResult CServicePOP3::HandleDele(CConnStream& stream, Pop3Session& session, const std::string& argument) {
    Message* message = Find(ParseMessageNumber(argument), session.messages);
    if (!message) {
        SendText(stream, kReplyNoMessage);
    } else {
        // Only a mark; the file stays until QUIT. A second DELE of the same number fails in Find
        // and gets the no-message reply.
        message->deleted = true;
        SendText(stream, kReplyOk);
    }
    return CommandResult::Next;
}

CommandResult CServicePOP3::HandleQuit(CConnStream& stream, Pop3Session& session, const std::string&) {
    // Before login nothing can be marked, and the client only hears the goodbye.
    if (session.loggedIn) {
        // Each marked message is deleted under the name it has now: IMAP may have renamed it.
        const IndexedFolder listing = ListIndexedFolder(session.inbox);
        std::vector<FindFileData> marked;
        for (const Message* m : session.messages.DeletedMessages()) {
            IndexedMessage now;
            // Each mark is found again by file number in a fresh listing; a message already gone
            // is skipped.
            if (!FindCurrentMessage(session.inbox, listing, m->listed->number, now)) continue;
            FindFileData file;
            file.cFileName = now.name;
            marked.push_back(file);
        }
        // Deletion refused as a whole (the counter is not on disk): the client must not take
        // its messages for removed.
        if (!marked.empty() && !theDataMail.DeleteInboxFiles(session.user, marked)) {
            SendText(stream, "-ERR some deleted messages not removed\r\n");
            // The session ends either way; only the reply differs.
            return CommandResult::Quit;
        }
    }
    SendText(stream, "+OK quit bye\r\n");
    return CommandResult::Quit;
}

CommandResult CServicePOP3::HandleNoop(CConnStream& stream, Pop3Session&, const std::string&) {
    SendText(stream, "+OK Noop\r\n");
    return CommandResult::Next;
}

CommandResult CServicePOP3::HandleRset(CConnStream& stream, Pop3Session& session, const std::string&) {
    // RFC 1939: the deletion marks are cleared and the session stays logged in.
    session.messages.Undelete();
    SendText(stream, "+OK Rset\r\n");
    return CommandResult::Next;
}

CommandResult CServicePOP3::Dispatch(CConnStream& stream, Pop3Session& session, const std::string& line) {
    int command = COMMAND_UNKNOWN;
    std::string argument;
    ParseCommand(line, command, argument, 1024);
    const Pop3CommandRow* row = command == COMMAND_UNKNOWN ? nullptr : &kCommands[command];
    // An unknown keyword, or APOP with its empty handler, lands here; CAPA alone gets the
    // capability list.
    if (!row || !row->handler) {
        SendText(stream, IsCapa(line) ? kReplyCapa : "-ERR unknown command\r\n");
        return CommandResult::Next;
    }
    if (row->state == Row::Transaction && !session.loggedIn) {
        // RFC 1939: refused in the authorization state; the session goes on.
        SendText(stream, "-ERR not logged in\r\n");
        return CommandResult::Next;
    }
    // All handlers share one signature; the row's member pointer is called on this service.
    return (this->*row->handler)(stream, session, argument);
}

int CServicePOP3::RunJob(SessionJob* job) {
    return RunSessionOnSocket(job->socket, *this, [this](CConnStream& stream) {
        // The greeting goes out first; each line is then dispatched until a handler's result ends
        // the loop.
        SendText(stream, "+OK pop3 ready\r\n");
        Pop3Session session;
        // RFC 1939 has no reply for a session closed for its silence.
        const CommandWait wait{[&] { return session.loggedIn; }, Pop3SessionIdleMs, ""};
        // A line longer than kCommandLineLimit is answered with "-ERR line too long".
        return RunCommandLoop(*this, stream, wait,
                              LimitedCommandReader(*this, stream, kCommandLineLimit, "-ERR line too long\r\n"),
                              [&](const std::string& line) { return Dispatch(stream, session, line); });
    });
}
