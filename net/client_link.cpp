/*
 * Opens the link in a fixed order: close any earlier connection, check the port, resolve the host
 * to IPv4, then either let the connection stream connect and run the TLS handshake, or connect a
 * plain socket here. Each failure records a reason for the operator, closes what was opened and
 * returns a code of zero or below. ReadWholeLine turns the stream's bounded piece reads into whole
 * CR LF lines and reports TooLong for a piece that stops before its line end.
 */
#include "net/client_link.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/service_basic.h"
#include "net/ssl_client.h"
#include "net/ssl_socket.h"

int CClientLink::Open(const std::string& host, int port, bool tls) {
    Close();
    // Cleared up front, so a success leaves OpenFailure empty.
    m_openFailure.clear();
    const std::string peer = host + ":" + std::to_string(port);
    if (!IsTcpPort(port)) {
        m_openFailure = "the port " + std::to_string(port) + " is outside 1-65535";
        return kBadPort;
    }
    in_addr address{};
    // The host is resolved before plain and TLS part ways, so a name without an IPv4 address fails
    // with kNoAddress in both modes, even though the TLS path connects by name.
    if (!ResolveIPv4(host, address)) {
        m_openFailure = "the name " + host + " cannot be resolved";
        return kNoAddress;
    }
    // Maps the usual connect errors to short phrases and any other error to its strerror text; it
    // also closes the stream, so a kConnectFailed return leaves nothing open.
    auto connectFailed = [&](int error) {
        m_openFailure = "the connection to " + peer +
                        (error == ECONNREFUSED ? std::string(" was refused")
                         : error == ETIMEDOUT  ? std::string(" timed out")
                         : error == ECANCELED  ? std::string(" was given up: the service stops")
                                               : " failed: " + std::string(std::strerror(error)));
        Close();
        return kConnectFailed;
    };
    if (tls) {
        // The certificate check and SNI need the name, not the address it resolved to.
        PrepareClientSocket();
        m_stream.SetStopFlag(m_stop);
        if (m_stream.ConnectTls(host, port, m_connectLimitMs) == 1) return kOpened;
        const CSslSocket* socket = m_stream.Tls();
        const std::string cause = m_stream.ErrorText();
        // Without a socket, or without a TCP connection, this is a connect failure: it uses the
        // socket's system error when one was recorded, else EIO, shown with EIO's strerror text.
        if (!socket || !socket->TcpConnected())
            return connectFailed(socket && socket->GetErrorKind() == SslErrorKind::System ? int(socket->GetError())
                                                                                          : EIO);
        // Once TCP is up, a certificate error is told apart from any other handshake error, so the
        // operator sees which of the two failed.
        if (socket->GetErrorKind() == SslErrorKind::Certificate) {
            m_openFailure = "the server's certificate was refused: " + cause + " (checked against " + host + ")";
            Close();
            return kCertificateRefused;
        }
        m_openFailure = "the TLS handshake with " + peer + " failed: " + cause;
        Close();
        return kTlsFailed;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return connectFailed(errno);
    m_stream.Attach(fd, true);
    m_stream.SetStopFlag(m_stop);
    char text[INET_ADDRSTRLEN] = {0};
    // ConnectDirect takes the address as text, so the resolved address is written back in dotted
    // form; INET_ADDRSTRLEN fits the longest IPv4 form with its NUL.
    inet_ntop(AF_INET, &address, text, sizeof text);
    // errno is read as the argument, before connectFailed calls Close, which could change it.
    if (!ConnectDirect(fd, text, port, m_stop, m_connectLimitMs)) return connectFailed(errno);
    return kOpened;
}

int CClientLink::Send(const char* text) { return m_stream.Send(text, std::strlen(text)); }

LineStatus CClientLink::ReadWholeLine(std::string& line, size_t maxLength,
                                      std::chrono::steady_clock::time_point until) {
    // A piece that does not end its line is a line longer than maxLength.
    const LineStatus status = m_stream.ReadPiece(line, maxLength, until);
    if (status != LineStatus::Line) return status;
    // A piece shorter than two bytes or ending any other way, such as in a LF alone, counts as too
    // long and is discarded.
    const size_t n = line.size();
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') return LineStatus::Line;
    line.clear();
    return LineStatus::TooLong;
}
