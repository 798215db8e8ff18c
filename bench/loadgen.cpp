// quill_loadgen: a load generator for POP3, SMTP, LMTP and IMAP servers on the local machine.
//
// N clients (threads) each run sessions one after another against one server:
//   pop3  USER, PASS, STAT, RETR of every message, QUIT
//   smtp  EHLO, AUTH LOGIN, MAIL, RCPT, DATA, QUIT (one message per session; --per-session N
//         sends N, one after the other, until the duration has passed; --no-auth leaves out
//         AUTH LOGIN, for a server that takes mail from the loopback without it)
//   lmtp  LHLO, MAIL, RCPT, DATA, QUIT (one message per session, or as smtp)
//   imap  LOGIN, SELECT Inbox, FETCH 1:* (UID FLAGS RFC822.SIZE), UID FETCH <uid> BODY.PEEK[]
//         of each message, LOGOUT
// Client i logs in as the user named by --user-format with number first-user + i % users and
// (smtp, lmtp) sends to the next user. At the end it prints one line
//   RESULT mode=... clients=... sessions=... errors=... messages=... bytes=... seconds=...
//          msgs_per_s=... p50_ms=... p99_ms=...
// where messages counts the messages retrieved (pop3, imap) or accepted (smtp, lmtp) and the
// latencies are those of whole sessions. The exit status is 1 when any session failed.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The run's settings, filled once by ParseArgs and then only read, by main and by every client
// thread at the same time.
struct Options {
    std::string mode;
    std::string host = "127.0.0.1";
    int port = 0;
    int clients = 16;
    // Sessions per client; main's loop ignores it when duration is above zero.
    int sessions = 10;    // per client
    double duration = 0;  // seconds; when set, clients run sessions until it has passed
    std::string userFormat = "user%d";
    int firstUser = 1;
    // ParseArgs replaces a value of zero or below with clients, so the modulo in main never
    // divides by zero.
    int users = 0;  // 0: as many as clients
    std::string password = "password";
    std::string rcptFormat;  // default: userFormat
    std::string messageFile;
    // The least size of the generated message: MakeMessage adds whole rows until the size is
    // reached, so the message can be up to one row longer.
    int messageSize = 4096;
    int timeout = 30;
    // ParseArgs raises any value below 1 to 1.
    int perSession = 1;  // smtp, lmtp: messages sent in one session
    bool auth = true;    // smtp: AUTH LOGIN before the first message
};

// The outcome of one session; messages and bytes keep what was counted before a failure, and main
// adds them whether ok is set or not.
struct SessionResult {
    bool ok = false;
    long messages = 0;
    long long bytes = 0;
    std::string error;
};

using Clock = std::chrono::steady_clock;

// fmt goes to snprintf as the format with the one int argument, so it must hold one integer
// conversion; results longer than 511 characters are cut.
std::string Format(const std::string& fmt, int n) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt.c_str(), n);
    return buf;
}

// Standard Base64 with '=' padding, three input bytes to four characters; for "ab" the loop does
// not run, the two-byte branch gives "YWI=", and an empty input gives an empty string.
std::string Base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts to uint8_t keep bytes above 127 from sign-extending into the upper bits.
        uint32_t v = (uint8_t)in[i] << 16 | (uint8_t)in[i + 1] << 8 | (uint8_t)in[i + 2];
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    // One byte left over yields two characters and "==", two bytes left over yield three
    // characters and "=".
    if (i + 1 == in.size()) {
        uint32_t v = (uint8_t)in[i] << 16;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t)in[i] << 16 | (uint8_t)in[i + 1] << 8;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A blocking TCP connection with a receive buffer and time limits on every read and write.
class Conn {
public:
    // Each session owns one Conn, so every early return from a session closes its socket here.
    ~Conn() {
        if (m_fd >= 0) close(m_fd);
    }

    // Only the first address getaddrinfo returns is tried; both time limits and TCP_NODELAY are
    // set before connect, so short commands are not held back by Nagle's algorithm; on failure err
    // holds the reason.
    bool Open(const Options& o, std::string& err) {
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        std::string port = std::to_string(o.port);
        // hints leaves the family unspecified, so the host may resolve to IPv4 or IPv6.
        if (getaddrinfo(o.host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
            err = "cannot resolve " + o.host;
            return false;
        }
        m_fd = socket(res->ai_family, SOCK_STREAM, 0);
        bool ok = m_fd >= 0;
        if (ok) {
            // A send or recv that blocks longer than timeout seconds fails, which ends the session
            // with an error instead of hanging the client.
            timeval tv{o.timeout, 0};
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            int one = 1;
            setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ok = connect(m_fd, res->ai_addr, res->ai_addrlen) == 0;
        }
        freeaddrinfo(res);
        if (!ok) err = std::string("connect: ") + std::strerror(errno);
        return ok;
    }

    // Loops over partial sends until every byte is out; MSG_NOSIGNAL makes a closed peer return an
    // error instead of raising SIGPIPE.
    bool Send(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                // Only an interrupted call is retried; a send of zero bytes or any other error
                // fails.
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            done += (size_t)n;
        }
        return true;
    }

    // One line without its CR LF (a bare LF also ends it).
    bool ReadLine(std::string& line) {
        // Searches for LF from m_pos and reads more only when none is buffered; for buffered "+OK
        // 2\r\n" the LF is at 6, the CR at 5, so line becomes "+OK 2" and m_pos becomes 7.
        for (;;) {
            size_t lf = m_buf.find('\n', m_pos);
            if (lf != std::string::npos) {
                // The lf > m_pos test keeps an empty line from looking at the character before
                // m_pos, which belongs to consumed data.
                size_t end = lf > m_pos && m_buf[lf - 1] == '\r' ? lf - 1 : lf;
                line.assign(m_buf, m_pos, end - m_pos);
                m_pos = lf + 1;
                return true;
            }
            if (!Fill()) return false;
        }
    }

    // Skips count bytes without copying them and adds count to got; the IMAP code uses it to pass
    // over literals while counting their size.
    bool ReadExact(size_t count, long long& got) {
        while (m_buf.size() - m_pos < count) {
            if (!Fill()) return false;
        }
        m_pos += count;
        got += (long long)count;
        return true;
    }

private:
    // Drops the consumed prefix first, so m_buf holds only unread data, then appends one recv
    // chunk; false on end of stream, time-out or error.
    bool Fill() {
        if (m_pos > 0) {
            m_buf.erase(0, m_pos);
            m_pos = 0;
        }
        char tmp[65536];
        for (;;) {
            ssize_t n = recv(m_fd, tmp, sizeof tmp, 0);
            if (n > 0) {
                m_buf.append(tmp, (size_t)n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    // -1 until Open creates the socket; the destructor closes it only when set.
    int m_fd = -1;
    std::string m_buf;
    // Start of the unread data in m_buf; bytes before it are consumed and erased by the next Fill.
    size_t m_pos = 0;
};

// ---- POP3 -----------------------------------------------------------------------------------

bool Pop3Ok(Conn& c, std::string& line, SessionResult& r, const char* step) {
    // The line is left in `line` for the caller, which reads STAT's count from it.
    if (!c.ReadLine(line)) {
        r.error = std::string(step) + ": connection lost";
        return false;
    }
    // A line shorter than three characters compares unequal and is reported with the server's
    // text.
    if (line.compare(0, 3, "+OK") != 0) {
        r.error = std::string(step) + ": " + line;
        return false;
    }
    return true;
}

// Each step sends one command and needs "+OK"; the first failure returns r with ok false and the
// counts reached so far.
SessionResult Pop3Session(const Options& o, const std::string& user) {
    SessionResult r;
    Conn c;
    std::string line;
    if (!c.Open(o, r.error) || !Pop3Ok(c, line, r, "greeting")) return r;
    if (!c.Send("USER " + user + "\r\n") || !Pop3Ok(c, line, r, "USER")) return r;
    if (!c.Send("PASS " + o.password + "\r\n") || !Pop3Ok(c, line, r, "PASS")) return r;
    if (!c.Send("STAT\r\n") || !Pop3Ok(c, line, r, "STAT")) return r;
    // "+OK 3 12345" parses from just after "+OK": strtol skips the space and yields 3; a reply
    // with no number gives 0.
    long count = std::strtol(line.c_str() + 3, nullptr, 10);
    // An empty mailbox, or a count that cannot be read, counts as a failed session.
    if (count <= 0) {
        r.error = "STAT: the mailbox of " + user + " is empty";
        return r;
    }
    for (long i = 1; i <= count; ++i) {
        if (!c.Send("RETR " + std::to_string(i) + "\r\n") || !Pop3Ok(c, line, r, "RETR")) return r;
        for (;;) {
            if (!c.ReadLine(line)) {
                r.error = "RETR: connection lost in the message";
                return r;
            }
            // A lone "." ends the message; each other line adds its length plus 2 for CR LF,
            // dot-stuffed lines with their extra dot.
            if (line == ".") break;
            r.bytes += (long long)line.size() + 2;
        }
        ++r.messages;
    }
    if (!c.Send("QUIT\r\n") || !Pop3Ok(c, line, r, "QUIT")) return r;
    r.ok = true;
    return r;
}

// ---- SMTP and LMTP --------------------------------------------------------------------------

// Reads a (multi-line) reply; true when its code is `want`.
bool SmtpReply(Conn& c, int want, SessionResult& r, const char* step) {
    // Lines whose fourth character is '-' are continuations; the code is read from the last line,
    // e.g. "250-PIPELINING" then "250 OK" gives 250.
    std::string line;
    for (;;) {
        if (!c.ReadLine(line)) {
            r.error = std::string(step) + ": connection lost";
            return false;
        }
        // A line shorter than four characters is taken as the last line.
        if (line.size() < 4 || line[3] != '-') break;
    }
    if (std::atoi(line.c_str()) != want) {
        r.error = std::string(step) + ": " + line;
        return false;
    }
    return true;
}

// The message in wire form (CR LF line ends, leading dots doubled) with the end-of-data line.
std::string WireForm(const std::string& message) {
    std::string out;
    // The reserve allows about one added character per 40 for inserted CRs and doubled dots, plus
    // room for the end-of-data line.
    out.reserve(message.size() + message.size() / 40 + 8);
    bool lineStart = true;
    for (size_t i = 0; i < message.size(); ++i) {
        char ch = message[i];
        // A dot at the start of a line is doubled, so ".x\n" becomes "..x\r\n" followed by
        // ".\r\n".
        if (lineStart && ch == '.') out += '.';
        // A CR is inserted only before a bare LF; an existing CR LF is copied unchanged.
        if (ch == '\n' && (i == 0 || message[i - 1] != '\r')) out += '\r';
        out += ch;
        lineStart = ch == '\n';
    }
    // A last line without a line end gets CR LF so the end-of-data dot stands on its own line; an
    // empty message yields just ".\r\n".
    if (!lineStart) out += "\r\n";
    out += ".\r\n";
    return out;
}

// `wire(k)` is the k-th message of the session; sending stops after o.perSession messages or at
// `stopAt` (when the run has a duration).
SessionResult SubmitSession(const Options& o, const std::string& from, const std::string& rcpt,
                            const std::function<std::string(int)>& wire, bool lmtp, Clock::time_point stopAt) {
    // SMTP and LMTP share one path, differing only in the greeting command and in AUTH, which only
    // SMTP sends.
    SessionResult r;
    Conn c;
    if (!c.Open(o, r.error) || !SmtpReply(c, 220, r, "greeting")) return r;
    if (lmtp) {
        if (!c.Send("LHLO loadgen.test\r\n") || !SmtpReply(c, 250, r, "LHLO")) return r;
    } else {
        if (!c.Send("EHLO loadgen.test\r\n") || !SmtpReply(c, 250, r, "EHLO")) return r;
    }
    // AUTH LOGIN sends the sender address, then the password, each Base64-encoded, expecting 334,
    // 334 and 235.
    if (!lmtp && o.auth) {
        if (!c.Send("AUTH LOGIN\r\n") || !SmtpReply(c, 334, r, "AUTH")) return r;
        if (!c.Send(Base64(from) + "\r\n") || !SmtpReply(c, 334, r, "AUTH user")) return r;
        if (!c.Send(Base64(o.password) + "\r\n") || !SmtpReply(c, 235, r, "AUTH password")) return r;
    }
    // The first message is always sent; with a duration, later ones only before stopAt; without
    // one, exactly perSession.
    for (int k = 0; k < o.perSession && (o.duration <= 0 || k == 0 || Clock::now() < stopAt); ++k) {
        const std::string data = wire(k);
        if (!c.Send("MAIL FROM:<" + from + ">\r\n") || !SmtpReply(c, 250, r, "MAIL")) return r;
        if (!c.Send("RCPT TO:<" + rcpt + ">\r\n") || !SmtpReply(c, 250, r, "RCPT")) return r;
        if (!c.Send("DATA\r\n") || !SmtpReply(c, 354, r, "DATA")) return r;
        if (!c.Send(data) || !SmtpReply(c, 250, r, "end of data")) return r;
        // A message counts only after the 250 reply to its data; bytes is the wire size including
        // the end-of-data line.
        ++r.messages;
        r.bytes += (long long)data.size();
    }
    if (!c.Send("QUIT\r\n") || !SmtpReply(c, 221, r, "QUIT")) return r;
    r.ok = true;
    return r;
}

// ---- IMAP -----------------------------------------------------------------------------------

// Reads the responses up to the tagged one; untagged lines go to `untagged` (literals counted
// into r.bytes, not kept). True when the tagged response is OK.
bool ImapResponse(Conn& c, const std::string& tag, std::vector<std::string>* untagged, SessionResult& r,
                  const char* step) {
    // `whole` gathers a response across literals: "* 1 FETCH (UID 7 BODY[] {342}", then 342
    // skipped bytes, then ")" leave "* 1 FETCH (UID 7 BODY[] {342})" in whole.
    std::string line, whole;
    for (;;) {
        if (!c.ReadLine(line)) {
            r.error = std::string(step) + ": connection lost";
            return false;
        }
        whole += line;
        // A line ending in {n} announces a literal of n bytes; the response goes on after it.
        if (!line.empty() && line.back() == '}') {
            size_t open = line.rfind('{');
            if (open != std::string::npos) {
                // strtoll reads the digits after the last '{'.
                long long n = std::strtoll(line.c_str() + open + 1, nullptr, 10);
                if (!c.ReadExact((size_t)n, r.bytes)) {
                    r.error = std::string(step) + ": connection lost in a literal";
                    return false;
                }
                // Continues without clearing whole, so the text after the literal joins the same
                // response.
                continue;
            }
        }
        // The tagged response is the one starting with the tag and a space; anything but "OK"
        // after it fails with the whole response as the error.
        if (whole.compare(0, tag.size() + 1, tag + " ") == 0) {
            if (whole.compare(tag.size() + 1, 2, "OK") != 0) {
                r.error = std::string(step) + ": " + whole;
                return false;
            }
            return true;
        }
        // Only untagged "* " responses are kept; whole is cleared after each complete response.
        if (untagged && whole.compare(0, 2, "* ") == 0) untagged->push_back(whole);
        whole.clear();
    }
}

// Wraps s in double quotes and escapes '"' and '\', so a"b becomes "a\"b".
std::string ImapQuote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// The session's path: greeting, LOGIN, SELECT for the message count, FETCH for the UIDs, one UID
// FETCH per message, LOGOUT, with tags a1, a2 and upward.
SessionResult ImapSession(const Options& o, const std::string& user) {
    SessionResult r;
    Conn c;
    std::string line;
    if (!c.Open(o, r.error)) return r;
    // Any greeting not starting "* OK" fails the session.
    if (!c.ReadLine(line) || line.compare(0, 4, "* OK") != 0) {
        r.error = "greeting: " + line;
        return r;
    }
    std::vector<std::string> untagged;
    if (!c.Send("a1 LOGIN " + ImapQuote(user) + " " + ImapQuote(o.password) + "\r\n") ||
        !ImapResponse(c, "a1", nullptr, r, "LOGIN"))
        return r;
    if (!c.Send("a2 SELECT Inbox\r\n") || !ImapResponse(c, "a2", &untagged, r, "SELECT")) return r;
    long exists = -1;
    // "* 5 EXISTS" parses from index 2 to 5; when several EXISTS lines arrive, the last one wins.
    for (const std::string& u : untagged) {
        if (u.size() > 7 && u.compare(u.size() - 7, 7, " EXISTS") == 0)
            exists = std::strtol(u.c_str() + 2, nullptr, 10);
    }
    if (exists <= 0) {
        r.error = "SELECT: the inbox of " + user + " is empty";
        return r;
    }
    untagged.clear();
    if (!c.Send("a3 FETCH 1:* (UID FLAGS RFC822.SIZE)\r\n") || !ImapResponse(c, "a3", &untagged, r, "FETCH")) return r;
    std::vector<std::string> uids;
    for (const std::string& u : untagged) {
        // The UID is the run of digits after the first "UID "; "* 2 FETCH (UID 41 FLAGS (\Seen)
        // RFC822.SIZE 900)" gives "41".
        size_t at = u.find("UID ");
        if (u.find(" FETCH ") == std::string::npos || at == std::string::npos) continue;
        size_t end = u.find_first_not_of("0123456789", at + 4);
        uids.push_back(u.substr(at + 4, end - (at + 4)));
    }
    // Fetching is attempted only when the number of UIDs matches EXISTS, so each message is
    // fetched once.
    if ((long)uids.size() != exists) {
        r.error = "FETCH: " + std::to_string(uids.size()) + " UIDs for " + std::to_string(exists) + " messages";
        return r;
    }
    int tagNo = 4;
    for (const std::string& uid : uids) {
        std::string tag = "a" + std::to_string(tagNo++);
        // A fetch succeeds only when it read at least one literal byte; an OK response without
        // message data fails the session.
        long long before = r.bytes;
        if (!c.Send(tag + " UID FETCH " + uid + " BODY.PEEK[]\r\n") || !ImapResponse(c, tag, nullptr, r, "UID FETCH"))
            return r;
        if (r.bytes == before) {
            r.error = "UID FETCH " + uid + ": no message data";
            return r;
        }
        ++r.messages;
    }
    // LOGOUT takes the tag after the last fetch's tag.
    std::string tag = "a" + std::to_string(tagNo);
    if (!c.Send(tag + " LOGOUT\r\n") || !ImapResponse(c, tag, nullptr, r, "LOGOUT")) return r;
    r.ok = true;
    return r;
}

// ---- driver ---------------------------------------------------------------------------------

std::string MakeMessage(const Options& o) {
    // A message file is read whole, in binary; an unreadable file ends the program with status 2
    // before any client starts.
    if (!o.messageFile.empty()) {
        FILE* f = std::fopen(o.messageFile.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "quill_loadgen: cannot read %s\n", o.messageFile.c_str());
            std::exit(2);
        }
        std::string data;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
        return data;
    }
    std::string m =
        "From: Load Generator <loadgen@bench.test>\r\nTo: bench@bench.test\r\n"
        "Subject: load test message\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    const std::string row = "The quick brown fox jumps over the lazy dog, again and again, line after line.\r\n";
    while ((int)m.size() < o.messageSize) m += row;
    return m;
}

// Nearest-rank percentile of an ascending vector: the rank is ceil(p/100·n), kept between 1 and n;
// for n = 10, p 50 gives sorted[4] and p 99 gives sorted[9]; an empty vector gives 0.
double Percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t rank = (size_t)std::max(1.0, std::ceil(p / 100.0 * (double)sorted.size()));
    return sorted[std::min(rank, sorted.size()) - 1];
}

void Usage() {
    std::fprintf(stderr,
                 "usage: quill_loadgen --mode pop3|smtp|lmtp|imap --port N [--host 127.0.0.1]\n"
                 "       [--clients 16] [--sessions 10 | --duration SECONDS] [--user-format user%%d]\n"
                 "       [--first-user 1] [--users N] [--password password] [--rcpt-format FMT]\n"
                 "       [--message-file FILE | --message-size 4096] [--timeout 30]\n"
                 "       [--per-session 1] [--no-auth]\n");
    std::exit(2);
}

// Every option but --no-auth takes the next argument; a missing value or an unknown option ends
// the program through Usage.
Options ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-auth") {
            o.auth = false;
            continue;
        }
        if (i + 1 >= argc) Usage();
        std::string v = argv[++i];
        // atoi and atof give 0 for text that is no number, which the checks below reject for port
        // and clients.
        if (a == "--mode") o.mode = v;
        else if (a == "--host") o.host = v;
        else if (a == "--port") o.port = std::atoi(v.c_str());
        else if (a == "--clients") o.clients = std::atoi(v.c_str());
        else if (a == "--sessions") o.sessions = std::atoi(v.c_str());
        else if (a == "--duration") o.duration = std::atof(v.c_str());
        else if (a == "--user-format") o.userFormat = v;
        else if (a == "--first-user") o.firstUser = std::atoi(v.c_str());
        else if (a == "--users") o.users = std::atoi(v.c_str());
        else if (a == "--password") o.password = v;
        else if (a == "--rcpt-format") o.rcptFormat = v;
        else if (a == "--message-file") o.messageFile = v;
        else if (a == "--message-size") o.messageSize = std::atoi(v.c_str());
        else if (a == "--timeout") o.timeout = std::atoi(v.c_str());
        else if (a == "--per-session") o.perSession = std::max(1, std::atoi(v.c_str()));
        else Usage();
    }
    if (o.mode != "pop3" && o.mode != "smtp" && o.mode != "lmtp" && o.mode != "imap") Usage();
    // sessions may be zero or below only when a duration is given.
    if (o.port <= 0 || o.clients <= 0 || (o.sessions <= 0 && o.duration <= 0)) Usage();
    if (o.users <= 0) o.users = o.clients;
    if (o.rcptFormat.empty()) o.rcptFormat = o.userFormat;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = ParseArgs(argc, argv);
    // Built once and only read by the threads; each submitted message gets its own Message-ID line
    // in front.
    const std::string message = MakeMessage(o);

    std::mutex lock;
    std::vector<double> latencies;
    std::vector<std::string> errors;
    // Counters every session updates are atomics; the two vectors are shared and guarded by lock.
    std::atomic<long> messages{0}, sessions{0}, failed{0};
    std::atomic<long long> bytes{0};

    Clock::time_point start = Clock::now();
    // Equal to start when no duration is set; it is then never consulted.
    Clock::time_point stopAt = start + std::chrono::microseconds((long long)(o.duration * 1e6));
    std::vector<std::thread> threads;
    for (int i = 0; i < o.clients; ++i) {
        threads.emplace_back([&, i] {
            // With first-user 1 and 4 users, client 5 logs in as number 2 and sends to number 3;
            // with one user, sender and recipient are the same.
            int userNo = o.firstUser + i % o.users;
            std::string user = Format(o.userFormat, userNo);
            std::string rcpt = Format(o.rcptFormat, o.firstUser + (i + 1) % o.users);
            // Latencies are gathered per client and merged once at the end, so the lock is taken
            // once per client, not once per session.
            std::vector<double> mine;
            for (int s = 0;; ++s) {
                // With a duration the check comes before each session, so a session started just
                // before stopAt runs to its end and the run can exceed the duration.
                if (o.duration > 0 ? Clock::now() >= stopAt : s >= o.sessions) break;
                Clock::time_point t0 = Clock::now();
                SessionResult r;
                if (o.mode == "pop3") {
                    r = Pop3Session(o, user);
                } else if (o.mode == "imap") {
                    r = ImapSession(o, user);
                } else {
                    auto wire = [&](int k) {
                        // The Message-ID joins client, session, message index and process id, so
                        // each message in the run gets a distinct one.
                        return WireForm("Message-ID: <" + std::to_string(i) + "." + std::to_string(s) + "." +
                                        std::to_string(k) + "." + std::to_string(getpid()) + "@loadgen.test>\r\n" +
                                        message);
                    };
                    r = SubmitSession(o, user, rcpt, wire, o.mode == "lmtp", stopAt);
                }
                // Covers connect through the QUIT reply, or up to the failure; only successful
                // sessions go into the percentiles.
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                ++sessions;
                messages += r.messages;
                bytes += r.bytes;
                if (r.ok) {
                    mine.push_back(ms);
                } else {
                    ++failed;
                    std::lock_guard<std::mutex> g(lock);
                    // Only the first ten error texts are kept for printing; failed counts every
                    // failure.
                    if (errors.size() < 10) errors.push_back(user + ": " + r.error);
                }
            }
            std::lock_guard<std::mutex> g(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& t : threads) t.join();
    // Measured from before the threads start until all have been joined.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    for (const std::string& e : errors) std::fprintf(stderr, "quill_loadgen: %s\n", e.c_str());
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "RESULT mode=%s clients=%d sessions=%ld errors=%ld messages=%ld bytes=%lld "
        "seconds=%.3f msgs_per_s=%.1f p50_ms=%.2f p99_ms=%.2f\n",
        o.mode.c_str(), o.clients, sessions.load(), failed.load(), messages.load(), bytes.load(), seconds,
        seconds > 0 ? (double)messages.load() / seconds : 0.0, Percentile(latencies, 50), Percentile(latencies, 99));
    return failed.load() == 0 ? 0 : 1;
}
