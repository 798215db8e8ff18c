#pragma once
// One outbound connection of a protocol client (the relay to a provider's SMTP server, the
// collector to its POP3 server): plain or TLS from the first byte, as the account asks, read
// and written line by line through one connection stream. Its waits end when `stop` says so (a
// default StopFlag: only by their time limits).

#include <chrono>
#include <string>

#include "net/conn_stream.h"
#include "net/stop_flag.h"

class CClientLink {
public:
    explicit CClientLink(StopFlag stop = StopFlag()) : m_stop(stop) {}
    ~CClientLink() { Close(); }
    CClientLink(const CClientLink&) = delete;
    CClientLink& operator=(const CClientLink&) = delete;

    enum : int {
        kOpened = 1,
        kConnectFailed = 0,
        kNoAddress = -1,
        kBadPort = -2,
        kTlsFailed = -3,
        kCertificateRefused = -4,
    };
    // Connects to host (a name or a dotted IPv4 address) and port. With tls, the handshake runs
    // at once and the server's certificate must name host. kOpened, kBadPort when the port lies
    // outside 1-65535 (nothing is tried), kNoAddress when the name has no IPv4 address,
    // kConnectFailed when the TCP connection was refused, timed out or failed, kTlsFailed when
    // the handshake failed, kCertificateRefused when the server's certificate did not pass the
    // check. OpenFailure() then tells why.
    int Open(const std::string& host, int port, bool tls);
    // The time limit of the TCP connect and of the TLS handshake in ms (0, the default: the
    // connect time limit).
    void SetConnectLimitMs(int milliseconds) { m_connectLimitMs = milliseconds; }
    // Why the last Open failed, for the operator: "the name <host> cannot be resolved", "the
    // connection to <host>:<port> was refused" (or "timed out", or another cause), "the TLS
    // handshake with <host>:<port> failed: <cause>", "the server's certificate was refused:
    // <the verifier's reason> (checked against <host>)"; empty after a success.
    const std::string& OpenFailure() const { return m_openFailure; }
    bool IsTls() const { return m_stream.IsTls(); }

    // 1 readable within the milliseconds (at once when bytes wait), else 0.
    int WaitReadable(int milliseconds) { return m_stream.WaitReadable(milliseconds) == 1 ? 1 : 0; }
    // 1 when every byte went out.
    int Send(const std::string& data) { return m_stream.Send(data); }
    int Send(const char* text);
    // The most a client takes from a server as one reply; a server that sends more is unusable.
    static constexpr size_t kMaxReplyBytes = 64 * 1024;
    // One whole line with its CR LF, its text at most maxLength bytes, complete by `until` (and
    // within the idle limit): Line. Else Closed (also on failure), Stopped, Idle, or TooLong as
    // soon as maxLength bytes came without a line end (nothing more of it is read; the connection
    // is unusable).
    LineStatus ReadWholeLine(std::string& line, size_t maxLength, std::chrono::steady_clock::time_point until);
    // A line exactly as the server sent it, of known length whatever bytes it holds: only a LF
    // ends it and its end stays (CR LF or a LF alone), a CR elsewhere is data; a line longer than
    // room bytes comes in pieces of room bytes. Each piece by `until` and within the idle limit:
    // 1, else 0 on close, failure, stop or time-out.
    int ReadRawLine(std::string& piece, size_t room, std::chrono::steady_clock::time_point until) {
        return m_stream.ReadRawPiece(piece, room, until) == LineStatus::Line ? 1 : 0;
    }
    // The idle limit of this link's line reads, in ms.
    int IdleMs() const { return m_stream.IdleMs(); }

    // Close notify (TLS) and close; harmless when not open.
    void Close() { m_stream.Close(); }
    // The cause of a failed TLS connection.
    std::string ErrorText() const { return m_stream.ErrorText(); }
    CConnStream& Stream() { return m_stream; }

private:
    StopFlag m_stop;
    CConnStream m_stream;
    int m_connectLimitMs = 0;
    std::string m_openFailure;
};
