#pragma once
// One connection's bytes: its socket, its TLS session when the connection is secured, a read
// buffer and a write buffer. Every server session, the relay and the collector read and write
// through it, plain and TLS alike.
//
// Line ends: CR LF, LF alone or CR alone end a line; a LF is looked for before a CR, so a CR
// inside a line that a LF ends is data; a CR that is the last byte received ends the line there
// and a LF that arrives behind it later is swallowed. ReadRawPiece gives lines as they came: only
// a LF ends them and every CR is data. A NUL byte is data like any other.
//
// Time limits: a line must be complete within the idle limit, counted from the start of the call
// while nothing has come and from the line's first byte once it has; every wait polls in steps
// of at most 1 second and gives up once the owning service stops.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "net/stop_flag.h"

class CSslSocket;

// How a line read ended.
enum class LineStatus {
    Line,     // a line (or, for ReadPiece, a piece) is in the output
    Idle,     // the time limit passed first
    Closed,   // the peer closed the connection, or it failed
    TooLong,  // the line was longer than the limit; all of it has been read and dropped
    Stopped,  // the owning service stopped
};

class CConnStream {
public:
    CConnStream();
    // A connected socket; with owns, Close and the destructor close it.
    explicit CConnStream(int fd, bool owns = true);
    // A secured connection; the stream takes over the TLS session and its socket.
    explicit CConnStream(std::unique_ptr<CSslSocket> tls);
    // A secured connection that stays the caller's (the stream reads and writes through it).
    explicit CConnStream(CSslSocket& borrowed);
    ~CConnStream();  // Close
    CConnStream(const CConnStream&) = delete;
    CConnStream& operator=(const CConnStream&) = delete;

    // Closes what the stream holds and takes a connected socket, as the constructor does.
    void Attach(int fd, bool owns);

    // Client side, TLS from the first byte: makes the TLS socket, connects to host (a name or a
    // dotted address, which the server's certificate must name) and port and runs the handshake
    // with the certificate whose common name is the login name, when there is one, the connect
    // and the handshake each within `limitMs` (0: the TLS socket's own limit). 1 secure, 0 failed
    // (the cause in ErrorText).
    int ConnectTls(const std::string& host, int port, int limitMs = 0);

    // The flag whose stop ends every wait (by default none).
    void SetStopFlag(StopFlag stop);
    // The idle limit of line reads in ms; 0 (the default): LineIdleMs(), or TlsLineIdleMs() for a
    // TLS stream, read at each call.
    void SetIdleMs(int milliseconds) { m_idleMs = milliseconds; }
    // Plain streams only: takes from the socket no byte behind the end of each line, for a
    // handshake after which the socket goes to another reader (a proxy's reply).
    void SetNoReadAhead(bool on) { m_noReadAhead = on; }

    // The next line, ended by exactly one "\r\n" whatever its terminator was. A line whose text
    // (without its end) is longer than maxLength is read to its end and dropped: TooLong.
    LineStatus ReadLine(std::string& line, size_t maxLength);
    // The next line as ReadLine gives it, or, when its text is longer than room, its next room
    // bytes without line end (the rest comes with the following calls).
    LineStatus ReadPiece(std::string& piece, size_t room);
    // ReadPiece whose piece must also be here by `until`, however long the idle limit is.
    LineStatus ReadPiece(std::string& piece, size_t room, std::chrono::steady_clock::time_point until);
    // The next line exactly as it came: only a LF ends it, and it keeps its end (CR LF or a LF
    // alone); a CR elsewhere is data. A line longer than room comes as pieces of room bytes, the
    // last one ending the line (a piece may end with the CR of a CR LF whose LF comes next).
    // Complete by `until` and within the idle limit. For message data, which must arrive byte for
    // byte whatever it holds.
    LineStatus ReadRawPiece(std::string& piece, size_t room, std::chrono::steady_clock::time_point until);
    // Exactly count bytes; 1 when they came, 0 on close, stop, or IoTimeoutSeconds() without
    // progress. What came is acknowledged at once (AcknowledgeNow) before each wait for more and
    // when the count is complete with nothing behind it: a peer that holds back its next small
    // write until its last one is acknowledged (the Nagle algorithm, such as a literal's line end
    // written on its own) then sends it without waiting for a delayed acknowledgement.
    int ReadExact(void* buffer, size_t count);
    // Sends the acknowledgement of the bytes received now, not after the system's delay.
    void AcknowledgeNow();
    // 1 readable within the milliseconds (at once when bytes are buffered), 0 not (or stopped),
    // -1 error.
    int WaitReadable(int milliseconds);

    // Queues bytes; they go out once 64 KiB are queued, at Flush, and before any read waits.
    // 1, or 0 once sending has failed.
    int Write(const void* data, size_t length);
    int Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Sends what is queued; 1 when all of it went out, 0 on failure, time-out or stop.
    int Flush();
    // Write and Flush.
    int Send(const void* data, size_t length) { return Write(data, length) && Flush(); }
    int Send(const std::string& text) { return Send(text.data(), text.size()); }

    // Close notify (TLS), then the socket is closed when it is the stream's. Queued bytes that
    // were not flushed are dropped.
    void Close();

    int Fd() const;
    bool IsOpen() const { return Fd() >= 0; }
    bool IsTls() const { return m_tls != nullptr; }
    CSslSocket* Tls() const { return m_tls; }
    // The cause of the last TLS failure (empty for plain streams).
    std::string ErrorText() const;
    // The idle limit of line reads now, in ms.
    int IdleMs() const;

private:
    enum class Fill { Data, Idle, Closed, Stopped };
    // How NextLine gives lines: whole (ReadLine), in pieces (ReadPiece), or in pieces exactly as
    // they came (ReadRawPiece).
    enum class Cut { Lines, Pieces, RawPieces };
    LineStatus NextLine(std::string& out, size_t limit, Cut cut, long long untilMs);
    Fill FillBuffer(long long deadlineMs);
    Fill FillPlain(long long deadlineMs);
    Fill FillTls(long long deadlineMs);
    bool Stopped() const;
    void Reserve(size_t room);
    int SendNow(const char* data, size_t length);

    int m_fd = -1;
    bool m_ownsFd = false;
    CSslSocket* m_tls = nullptr;
    std::unique_ptr<CSslSocket> m_ownedTls;
    StopFlag m_stop;
    int m_idleMs = 0;
    bool m_noReadAhead = false;

    std::unique_ptr<char[]> m_in;  // read buffer: bytes [m_begin, m_end) are unread
    size_t m_capacity = 0, m_begin = 0, m_end = 0;
    bool m_lateLf = false;  // the last line ended at a CR that was the last byte received
    std::string m_out;      // queued output
    bool m_writeFailed = false;
};

// Sends every byte on a socket, waiting in steps of 1 second; each 4096 bytes have
// IoTimeoutSeconds() to go out, and the stop flag ends the call. 1 when all went out, else 0.
int SendOnSocket(int fd, const char* data, size_t length, StopFlag stop);

// Copies a piece that CConnStream::ReadPiece gave into a caller's buffer of size bytes with a NUL
// behind it: 1 for LineStatus::Line, else 0 with an empty text.
int CopyPiece(LineStatus status, const std::string& piece, char* buffer, int size);
