/*
 * Buffers one connection's traffic over a plain socket or a TLS session, and cuts incoming bytes
 * into lines, pieces or exact counts. Reads consume the unread range of m_in. When that range runs
 * short, Reserve makes room and FillBuffer waits for one more read, through FillPlain (poll and
 * recv) or FillTls (the CSslSocket). Writes queue in m_out and leave through Flush and SendNow;
 * NextLine and ReadExact flush that queue once before their first wait. m_lateLf carries a pending
 * LF skip from one read call to the next.
 */
#include "net/conn_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "net/client_cert.h"
#include "net/service_basic.h"
#include "net/ssl_socket.h"
#include "platform/service_limits.h"

namespace {

constexpr size_t kReadChunk = 16384;    // room made for each read from the connection
constexpr size_t kExactChunk = 262144;  // room made for each read of a long exact count
constexpr size_t kFlushAt = 65536;      // queued output that goes out without waiting for Flush
constexpr size_t kDirectWrite = 16384;  // a block this long is sent without being copied
// The longest single poll, so stop flags and deadlines are looked at again at least once a second.
constexpr int kPollStepMs = 1000;
// A deadline that never comes, kept well below LLONG_MAX so subtracting the current time from it
// stays in range.
constexpr long long kNoLimit = LLONG_MAX / 4;

long long MsOf(std::chrono::steady_clock::time_point moment) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(moment.time_since_epoch()).count();
}

long long NowMs() { return MsOf(std::chrono::steady_clock::now()); }

// The next wait is the time left, at most kPollStepMs, or 0 once passed: 2500 ms left gives 1000,
// 300 left gives 300.
int StepMs(long long deadline) {
    long long left = deadline - NowMs();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, kPollStepMs));
}

// The deadline of an I/O wait that started now: IoTimeoutSeconds(), or none when it is not positive.
long long IoDeadline() {
    int seconds = IoTimeoutSeconds();
    // The multiply is done in long long, so a large seconds value can't overflow int; 30 gives now
    // + 30000.
    return seconds >= 1 ? NowMs() + seconds * 1000LL : kNoLimit;
}

}  // namespace

// Polls for room in steps and sends without blocking until every byte is out; a length of 0
// returns 1 at once.
int SendOnSocket(int fd, const char* data, size_t length, StopFlag stop) {
    constexpr size_t kPiece = 4096;  // each piece has the whole time limit
    size_t sent = 0;
    size_t pieceEnd = std::min(length, kPiece);
    long long deadline = IoDeadline();
    while (sent < length) {
        if (stop.Stopped()) return 0;
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, kPollStepMs);
        if (n < 0 && errno != EINTR) return 0;
        if (n > 0) {
            if (p.revents & (POLLERR | POLLNVAL | POLLHUP)) return 0;
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            ssize_t w = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                sent += static_cast<size_t>(w);
                // Each 4096-byte boundary crossed renews the limit: with 10000 bytes, a send of
                // 5000 moves pieceEnd from 4096 to 8192 and restarts the deadline.
                if (sent >= pieceEnd) {
                    while (pieceEnd <= sent && pieceEnd < length) pieceEnd = std::min(length, pieceEnd + kPiece);
                    deadline = IoDeadline();
                }
                continue;
            }
            // EAGAIN and EINTR fall through to the deadline check and another poll.
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
        }
        if (NowMs() > deadline) return 0;
    }
    return 1;
}

int CopyPiece(LineStatus status, const std::string& piece, char* buffer, int size) {
    // The piece needs one more byte for its NUL: with size 10, a 10-byte piece is refused and the
    // buffer emptied.
    if (status != LineStatus::Line || piece.size() >= static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, piece.data(), piece.size());
    buffer[piece.size()] = '\0';
    return 1;
}

CConnStream::CConnStream() = default;

CConnStream::CConnStream(int fd, bool owns) : m_fd(fd), m_ownsFd(owns) {}

// m_tls is declared before m_ownedTls, so tls.get() is taken before the move empties tls.
CConnStream::CConnStream(std::unique_ptr<CSslSocket> tls) : m_tls(tls.get()), m_ownedTls(std::move(tls)) {}

// m_ownedTls stays empty, so Close neither closes nor frees the borrowed session.
CConnStream::CConnStream(CSslSocket& borrowed) : m_tls(&borrowed) {}

CConnStream::~CConnStream() { Close(); }

void CConnStream::Attach(int fd, bool owns) {
    Close();
    m_fd = fd;
    m_ownsFd = owns;
    // Close leaves m_writeFailed as it was, so a new connection clears it here.
    m_writeFailed = false;
}

int CConnStream::ConnectTls(const std::string& host, int port, int limitMs) {
    Close();
    m_writeFailed = false;
    m_ownedTls = std::make_unique<CSslSocket>();
    m_tls = m_ownedTls.get();
    // Stop flag and time limit are set before Connect so they cover connect and handshake; only a
    // result of exactly 1 counts.
    if (!m_tls->Create(LoginName(), 0, 0)) return 0;
    m_tls->SetStopFlag(m_stop);
    m_tls->SetTimeLimitMs(limitMs);
    return m_tls->Connect(host, port) == 1 ? 1 : 0;
}

void CConnStream::SetStopFlag(StopFlag stop) {
    m_stop = stop;
    // A borrowed TLS session keeps whatever stop flag its owner gave it.
    if (m_ownedTls) m_ownedTls->SetStopFlag(stop);
}

int CConnStream::Fd() const { return m_tls ? m_tls->GetSocket() : m_fd; }

std::string CConnStream::ErrorText() const { return m_tls ? m_tls->GetErrorText() : std::string(); }

bool CConnStream::Stopped() const { return m_stop.Stopped(); }

int CConnStream::IdleMs() const {
    if (m_idleMs > 0) return m_idleMs;
    return m_tls ? TlsLineIdleMs() : LineIdleMs();
}

void CConnStream::Close() {
    // Only an owned TLS session is closed; a plain socket is closed only when the stream owns it.
    if (m_ownedTls) {
        m_ownedTls->Close();
        m_ownedTls.reset();
    } else if (!m_tls && m_ownsFd && m_fd >= 0) {
        ::close(m_fd);
    }
    m_tls = nullptr;
    m_fd = -1;
    m_ownsFd = false;
    // Buffered input, a pending LF skip and queued output are dropped; m_in keeps its memory.
    m_begin = m_end = 0;
    m_lateLf = false;
    m_out.clear();
}

// Frees room bytes behind m_end by moving unread bytes to the front, then by growing to the larger
// of double capacity and what is needed. With capacity 16384, unread 10000..16000 and room 16384,
// moving leaves 10384 free, so it grows to 32768.
void CConnStream::Reserve(size_t room) {
    if (m_begin == m_end) m_begin = m_end = 0;
    if (m_capacity - m_end >= room) return;
    if (m_begin > 0) {
        std::memmove(m_in.get(), m_in.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
        if (m_capacity - m_end >= room) return;
    }
    size_t capacity = std::max(m_capacity * 2, m_end + room);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (m_end > 0) std::memcpy(grown.get(), m_in.get(), m_end);
    m_in = std::move(grown);
    m_capacity = capacity;
}

CConnStream::Fill CConnStream::FillBuffer(long long deadline) {
    if (Fd() < 0) return Fill::Closed;
    return m_tls ? FillTls(deadline) : FillPlain(deadline);
}

// Returns after one successful recv; the caller must have made room with Reserve.
CConnStream::Fill CConnStream::FillPlain(long long deadline) {
    for (;;) {
        if (Stopped()) return Fill::Stopped;
        int step = StepMs(deadline);
        if (step <= 0) return Fill::Idle;
        pollfd p{m_fd, POLLIN, 0};
        int r = ::poll(&p, 1, step);
        if (r < 0 && errno != EINTR) return Fill::Closed;
        // A timed-out step or an EINTR goes round again, rechecking stop and deadline.
        if (r <= 0) continue;
        char* at = m_in.get() + m_end;
        size_t room = m_capacity - m_end;
        ssize_t n;
        if (m_noReadAhead) {
            // Only the bytes up to the first line end leave the socket.
            n = ::recv(m_fd, at, room, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                const char* end = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(n)));
                if (!end) end = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(n)));
                size_t take = end ? static_cast<size_t>(end - at) + 1 : static_cast<size_t>(n);
                n = ::recv(m_fd, at, take, MSG_DONTWAIT);
            }
        } else {
            n = ::recv(m_fd, at, room, MSG_DONTWAIT);
        }
        if (n > 0) {
            m_end += static_cast<size_t>(n);
            return Fill::Data;
        }
        if (n == 0) return Fill::Closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fill::Closed;
    }
}

CConnStream::Fill CConnStream::FillTls(long long deadline) {
    for (;;) {
        // The error set here is what ErrorText reports for a stopped or timed-out read.
        if (Stopped()) {
            m_tls->SetError(ECANCELED, SslErrorKind::System);
            return Fill::Stopped;
        }
        int step = StepMs(deadline);
        if (step <= 0) {
            m_tls->SetError(ETIMEDOUT, SslErrorKind::System);
            return Fill::Idle;
        }
        if (m_tls->WaitReadableMs(step) == 0) continue;
        int room = static_cast<int>(std::min<size_t>(m_capacity - m_end, INT_MAX));
        int n = m_tls->Receive(m_in.get() + m_end, room, 0);
        if (n > 0) {
            m_end += static_cast<size_t>(n);
            return Fill::Data;
        }
        // A Receive that gave nothing counts as Closed unless the stop flag explains it.
        return Stopped() ? Fill::Stopped : Fill::Closed;
    }
}

LineStatus CConnStream::ReadLine(std::string& line, size_t maxLength) {
    return NextLine(line, maxLength, Cut::Lines, kNoLimit);
}

LineStatus CConnStream::ReadPiece(std::string& piece, size_t room) {
    return NextLine(piece, room, Cut::Pieces, kNoLimit);
}

LineStatus CConnStream::ReadPiece(std::string& piece, size_t room, std::chrono::steady_clock::time_point until) {
    return NextLine(piece, room, Cut::Pieces, MsOf(until));
}

LineStatus CConnStream::ReadRawPiece(std::string& piece, size_t room, std::chrono::steady_clock::time_point until) {
    return NextLine(piece, room, Cut::RawPieces, MsOf(until));
}

// Each pass skips a pending LF and searches only unscanned bytes for a line end. It then returns a
// line or piece, discards over-long data, or flushes once and waits for another read.
LineStatus CConnStream::NextLine(std::string& out, size_t limit, Cut cut, long long untilMs) {
    const bool pieces = cut != Cut::Lines;
    const bool raw = cut == Cut::RawPieces;  // lines end at a LF only and keep their ends
    out.clear();
    const int idle = IdleMs();
    // The earlier of the idle limit from now and the caller's end time; it moves once more when
    // the line's first byte is here.
    long long deadline = std::min(NowMs() + idle, untilMs);
    bool started = false;   // the line's first byte is here: its time counts from then
    bool dropping = false;  // the line is over the limit: its bytes are read and dropped
    bool flushed = false;
    size_t scanned = 0;  // unread bytes known to hold no line end
    for (;;) {
        if (m_lateLf && m_end > m_begin) {
            if (m_in[m_begin] == '\n') ++m_begin;
            m_lateLf = false;
        }
        const size_t available = m_end - m_begin;
        if (available > 0 && !started) {
            started = true;
            deadline = std::min(NowMs() + idle, untilMs);
        }
        char* begin = m_in.get() + m_begin;
        char* end = nullptr;
        // After 100 bytes without a line end and a read of 50 more, memchr looks only at the last
        // 50.
        if (available > scanned) {
            end = static_cast<char*>(std::memchr(begin + scanned, '\n', available - scanned));
            // A CR is sought only when the new bytes hold no LF, so in "a\rb\n" the LF ends the
            // line.
            if (!end && !raw) end = static_cast<char*>(std::memchr(begin + scanned, '\r', available - scanned));
        }
        if (end && raw) {
            // With limit 4, "abcdef\n" comes as "abcd", then "ef\n".
            const size_t length = std::min(static_cast<size_t>(end - begin) + 1, limit);
            out.assign(begin, length);
            m_begin += length;
            return LineStatus::Line;
        }
        if (end) {
            const bool atCr = *end == '\r';
            size_t length = static_cast<size_t>(end - begin);
            if (!atCr && length > 0 && begin[length - 1] == '\r') --length;
            // With limit 5, "abcdefgh\n" gives "abcde", and the next call returns "fgh\r\n".
            if (pieces && !dropping && length > limit) {
                out.assign(begin, limit);
                m_begin += limit;
                return LineStatus::Line;
            }
            m_begin += static_cast<size_t>(end - begin) + 1;
            // The LF that may follow this CR hasn't arrived; the next read call skips it if it is
            // the next byte.
            if (atCr && m_begin == m_end) m_lateLf = true;
            // An over-long line, or one already being dropped, is consumed through its end before
            // TooLong.
            if (dropping || length > limit) return LineStatus::TooLong;
            out.reserve(length + 2);
            out.assign(begin, length);
            out += "\r\n";
            return LineStatus::Line;
        }
        scanned = available;
        // Pieces hand out limit bytes at a time, while ReadLine discards everything until the line
        // ends. scanned restarts at 0 because the buffer was emptied.
        if (available > limit) {
            if (pieces) {
                out.assign(begin, limit);
                m_begin += limit;
                return LineStatus::Line;
            }
            dropping = true;
            m_begin = m_end;
            scanned = 0;
        }
        if (Stopped()) return LineStatus::Stopped;
        // A request written just before this read reaches the peer before the stream waits for its
        // answer.
        if (!flushed) {
            flushed = true;
            if (!m_out.empty() && !Flush()) return LineStatus::Closed;
        }
        Reserve(kReadChunk);
        switch (FillBuffer(deadline)) {
        case Fill::Data: break;
        case Fill::Idle: return LineStatus::Idle;
        case Fill::Closed: return LineStatus::Closed;
        case Fill::Stopped: return LineStatus::Stopped;
        }
    }
}

void CConnStream::AcknowledgeNow() {
    int on = 1;
    if (Fd() >= 0) ::setsockopt(Fd(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Each copy renews the deadline, so the limit applies to a stall rather than the whole transfer.
int CConnStream::ReadExact(void* buffer, size_t count) {
    char* out = static_cast<char*>(buffer);
    bool flushed = false;
    long long deadline = IoDeadline();
    while (count > 0) {
        // A LF behind a CR-ended line belongs to that line, not to the counted data.
        if (m_lateLf && m_end > m_begin) {
            if (m_in[m_begin] == '\n') ++m_begin;
            m_lateLf = false;
        }
        size_t take = std::min(count, m_end - m_begin);
        if (take > 0) {
            std::memcpy(out, m_in.get() + m_begin, take);
            m_begin += take;
            out += take;
            count -= take;
            deadline = IoDeadline();
            continue;
        }
        if (Stopped()) return 0;
        if (!flushed) {
            flushed = true;
            if (!m_out.empty() && !Flush()) return 0;
        }
        AcknowledgeNow();
        // Room is held between 16 KiB and 256 KiB: 100 bytes reserve 16384, one million reserve
        // 262144 and take several reads.
        Reserve(std::min(std::max(count, kReadChunk), kExactChunk));
        if (FillBuffer(deadline) != Fill::Data) return 0;
    }
    if (Stopped()) return 0;
    if (m_begin == m_end) AcknowledgeNow();
    return 1;
}

int CConnStream::WaitReadable(int milliseconds) {
    if (m_end > m_begin) return 1;
    if (Fd() < 0) return -1;
    if (!m_out.empty() && !Flush()) return -1;
    const long long deadline = NowMs() + std::max(milliseconds, 0);
    for (;;) {
        if (Stopped()) return 0;
        int step = StepMs(deadline);
        int r;
        if (m_tls) {
            r = m_tls->WaitReadableMs(step);
        } else {
            pollfd p{m_fd, POLLIN | POLLPRI, 0};
            r = ::poll(&p, 1, step);
            // revents without POLLIN or POLLPRI, such as a hang-up alone, gives -1.
            if (r < 0) r = errno == EINTR ? 0 : -1;
            else if (r > 0) r = (p.revents & (POLLIN | POLLPRI)) ? 1 : -1;
        }
        if (r != 0) return r;
        // 2500 ms waits 1000, 1000, 500, then polls once more without waiting.
        if (step <= 0) return 0;
    }
}

int CConnStream::Write(const void* data, size_t length) {
    if (m_writeFailed) return 0;
    if (length == 0) return 1;
    const char* bytes = static_cast<const char*>(data);
    if (length >= kDirectWrite) {
        // A long block goes out as it is, behind what is queued.
        if (!Flush()) return 0;
        if (!SendNow(bytes, length)) {
            m_writeFailed = true;
            return 0;
        }
        return 1;
    }
    m_out.append(bytes, length);
    return m_out.size() >= kFlushAt ? Flush() : 1;
}

int CConnStream::Flush() {
    if (m_writeFailed) return 0;
    if (m_out.empty()) return 1;
    int ok = SendNow(m_out.data(), m_out.size());
    // The queue is emptied even when the send failed; the failure refuses every later Write and
    // Flush.
    m_out.clear();
    if (!ok) m_writeFailed = true;
    return ok;
}

int CConnStream::SendNow(const char* data, size_t length) {
    if (Fd() < 0) return 0;
    if (!m_tls) return SendOnSocket(m_fd, data, length, m_stop);
    // Send takes an int length, so TLS data goes in 1 MiB blocks; a short send of any block fails
    // the call.
    constexpr size_t kTlsBlock = 1 << 20;
    while (length > 0) {
        int piece = static_cast<int>(std::min(length, kTlsBlock));
        if (m_tls->Send(data, piece, 0) != piece) return 0;
        data += piece;
        length -= static_cast<size_t>(piece);
    }
    return 1;
}
