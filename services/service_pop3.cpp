#include "services/service_pop3.h"

#include <fcntl.h>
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
#include "services/session_text.h"
#include "services/service_pop3_remote.h"
#include "store/data_mail.h"

CServicePOP3 theServicePOP3;

namespace {

const char* const Pop3CommandKeywords[] = {"USER", "PASS", "APOP", "STAT", "LIST", "UIDL",
                                           "RETR", "TOP",  "DELE", "QUIT", "NOOP", "RSET"};

const char* const kReplyOk = "+OK \r\n";
const char* const kReplyNoMessage = "-ERR no this message\r\n";

std::string Format(const char* format, long a, long b) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// The send buffer of a worker thread, kept between messages so that no message allocates one.
std::string& SendScratch() {
    thread_local std::string buffer;
    if (buffer.capacity() < 2 * 65536 + 64) buffer.reserve(2 * 65536 + 64);
    return buffer;
}

bool InRange(int32_t n, const CServicePOP3::Messages& messages) {
    return n >= 1 && static_cast<size_t>(n) <= messages.size();
}

// The listed size of a message: the low 32 bits of the file's size.
uint32_t ListedSize(const FindFileData& message) { return static_cast<uint32_t>(message.nFileSize); }

}  // namespace

int32_t ParseDecimal(const std::string& text) {
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

CServicePOP3::~CServicePOP3() { Stop(); }

std::string CServicePOP3::GetStatusText() { return FormatStatusText("POP3"); }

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

int CServicePOP3::MakeUidl(const std::string& user, const FindFileData& message, std::string& uidl) {
    char buffer[1100];
    std::snprintf(buffer, sizeof buffer, "%s-%ld", user.c_str(), static_cast<long>(MessageNumberOf(message.cFileName)));
    uidl = LowerAscii(buffer);
    return 1;
}

std::string CServicePOP3::MessagePath(const std::string& inbox, const FindFileData& message) {
    return inbox.empty() ? std::string() : inbox + "/" + message.cFileName;
}

int CServicePOP3::HandlePass(CConnStream& socket, const std::string& user, const std::string& password, std::string& inbox,
                             Messages& messages, std::vector<int>& marks, CLoginFailures& failures) {
    if (theDataLocalAccount.CheckLogin(user, password)) {
        // The maildrop is listed before the client hears that it may use it (RFC 1939).
        inbox = theDataMail.FolderPath(user, "inbox");
        messages.clear();
        theDataMail.ListInbox(user, messages);
        marks.assign(messages.size(), 0);
        SendText(socket, kReplyOk);
        return 1;
    }
    failures.Refused(*this, socket.Fd(), "POP3", user);
    SendText(socket, "-ERR authentication failed\r\n");
    return 0;
}

int CServicePOP3::HandleStat(CConnStream& socket, const Messages& messages) {
    uint32_t total = 0;
    for (const FindFileData& m : messages) total += ListedSize(m);
    SendText(socket, Format("+OK %ld %ld\r\n", static_cast<long>(messages.size()), static_cast<long>(total)).c_str());
    return 1;
}

int CServicePOP3::HandleList(CConnStream& socket, int32_t n, const Messages& messages) {
    if (n < 0) return 0;
    if (n > 0) {
        if (!InRange(n, messages)) return 0;
        SendText(socket, Format("+OK %ld %ld\r\n", n, static_cast<long>(ListedSize(messages[n - 1]))).c_str());
        return 1;
    }
    uint32_t total = 0;
    for (const FindFileData& m : messages) total += ListedSize(m);
    std::string reply = Format("+OK %ld %ld\r\n", static_cast<long>(messages.size()), static_cast<long>(total));
    for (size_t i = 0; i < messages.size(); ++i)
        reply += Format("%ld %ld\r\n", static_cast<long>(i + 1), static_cast<long>(ListedSize(messages[i])));
    reply += ".\r\n";
    SendBuffer(socket, reply.data(), static_cast<unsigned>(reply.size()));
    return 1;
}

int CServicePOP3::HandleUidl(CConnStream& socket, int32_t n, const std::string& user, const Messages& messages) {
    if (n < 0) return 0;
    std::string uidl;
    if (n > 0) {
        if (!InRange(n, messages)) return 0;
        MakeUidl(user, messages[n - 1], uidl);
        SendText(socket, ("+OK " + std::to_string(n) + " " + uidl + "\r\n").c_str());
        return 1;
    }
    std::string reply = kReplyOk;
    for (size_t i = 0; i < messages.size(); ++i) {
        MakeUidl(user, messages[i], uidl);
        reply += std::to_string(i + 1) + " " + uidl + "\r\n";
    }
    reply += ".\r\n";
    SendBuffer(socket, reply.data(), static_cast<unsigned>(reply.size()));
    return 1;
}

int CServicePOP3::HandleRetr(CConnStream& socket, int32_t n, const std::string& inbox, const Messages& messages) {
    if (!InRange(n, messages)) return 0;
    const FindFileData& message = messages[n - 1];
    std::string path = MessagePath(inbox, message);
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const uint32_t size = ListedSize(message);

    // The file's bytes go out as stored (NUL bytes included), exactly as many as announced;
    // the reply line, the data and the end line leave in as few sends as the size allows.
    const size_t kChunk = 65536;
    std::string& out = SendScratch();
    out.assign(Format("+OK %ld\r\n", static_cast<long>(size), 0));
    uint32_t sent = 0;
    char last[2] = {0, 0};  // the last two bytes of the data
    while (m_running && sent < size) {
        const size_t at = out.size();
        const size_t want = std::min<size_t>(kChunk, size - sent);
        out.resize(at + want);
        ssize_t got = ::read(fd, out.data() + at, want);
        if (got <= 0) {
            out.resize(at);
            break;
        }
        out.resize(at + static_cast<size_t>(got));
        last[0] = got >= 2 ? out[out.size() - 2] : last[1];
        last[1] = out.back();
        sent += static_cast<uint32_t>(got);
        if (out.size() >= kChunk) {
            if (!SendBuffer(socket, out.data(), static_cast<unsigned>(out.size()))) break;
            out.clear();
        }
    }
    ::close(fd);
    out += sent >= 2 && last[0] == '\r' && last[1] == '\n' ? ".\r\n" : "\r\n.\r\n";
    SendBuffer(socket, out.data(), static_cast<unsigned>(out.size()));
    return 1;
}

int CServicePOP3::HandleTop(CConnStream& socket, int32_t n, int32_t lines, const std::string& inbox, const Messages& messages) {
    if (!InRange(n, messages)) return 0;
    std::string path = MessagePath(inbox, messages[n - 1]);
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file) return 0;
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

int CServicePOP3::HandleDele(CConnStream& socket, int32_t n, const Messages& messages, std::vector<int>& marks) {
    if (!InRange(n, messages)) return 0;
    marks[n - 1] = 1;
    SendText(socket, kReplyOk);
    return 1;
}

int CServicePOP3::HandleQuit(CConnStream& socket, int loggedIn, const std::string& user, const Messages& messages,
                             const std::vector<int>& marks) {
    if (loggedIn) {
        Messages marked;
        for (size_t i = 0; i < messages.size() && i < marks.size(); ++i)
            if (marks[i]) marked.push_back(messages[i]);
        if (!marked.empty()) theDataMail.DeleteInboxFiles(user, marked);
    }
    SendText(socket, "+OK quit bye\r\n");
    return 1;
}

int CServicePOP3::RunJob(SessionJob* job) {
    return RunSessionOnSocket(job->socket, *this, [this](CConnStream& socket) { return RunSession(socket); });
}

int CServicePOP3::RunSession(CConnStream& socket) {
    try {
        SendText(socket, "+OK pop3 ready\r\n");
        int loggedIn = 0;
        std::string user, password, argument;
        std::string inbox;  // the inbox folder of the logged-in account
        Messages messages;
        std::vector<int> marks;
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
                    if (!loggedIn) return 0;
                    break;
                default:
                    break;
            }
            switch (command) {
                case COMMAND_USER:
                    loggedIn = 0;
                    user = LowerAscii(argument.substr(0, 1023));
                    SendText(socket, kReplyOk);
                    break;
                case COMMAND_PASS:
                    password = argument;
                    if (!HandlePass(socket, user, password, inbox, messages, marks, failures)) {
                        if (failures.Count() >= kMaxFailedLogins) return 0;
                        break;  // RFC 1939: the client may try again with USER
                    }
                    loggedIn = 1;
                    theServicePop3Remote.RequestCollectNow(user);
                    break;
                case COMMAND_STAT:
                    HandleStat(socket, messages);
                    break;
                case COMMAND_LIST:
                    if (!HandleList(socket, ParseDecimal(argument), messages)) return 0;
                    break;
                case COMMAND_UIDL:
                    if (!HandleUidl(socket, ParseDecimal(argument), user, messages)) return 0;
                    break;
                case COMMAND_RETR:
                    if (!HandleRetr(socket, ParseDecimal(argument), inbox, messages))
                        SendText(socket, kReplyNoMessage);
                    else
                        theDataLog.WriteLog(user, argument, "download");
                    break;
                case COMMAND_TOP: {
                    size_t blank = argument.find(' ');
                    int32_t n = ParseDecimal(argument.substr(0, blank));
                    int32_t count = blank == std::string::npos ? 0 : ParseDecimal(argument.substr(blank + 1));
                    if (!HandleTop(socket, n, count, inbox, messages)) SendText(socket, kReplyNoMessage);
                    break;
                }
                case COMMAND_DELE:
                    if (!HandleDele(socket, ParseDecimal(argument), messages, marks)) return 0;
                    break;
                case COMMAND_QUIT:
                    HandleQuit(socket, loggedIn, user, messages, marks);
                    return 1;
                case COMMAND_NOOP:
                    SendText(socket, "+OK Noop\r\n");
                    break;
                case COMMAND_RSET:
                    // RFC 1939: the deletion marks are cleared and the session stays logged in.
                    marks.assign(marks.size(), 0);
                    SendText(socket, "+OK Rset\r\n");
                    break;
                default:
                    SendText(socket, "-ERR unknown command\r\n");
                    break;
            }
        }
    } catch (...) {
        return 0;
    }
    return 1;
}
