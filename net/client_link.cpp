#include "net/client_link.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "net/service_basic.h"
#include "net/ssl_client.h"

int CClientLink::Open(const std::string& host, int port, bool tls) {
    Close();
    if (!IsTcpPort(port)) return kBadPort;
    in_addr address{};
    if (!ResolveIPv4(host, address)) return kNoAddress;
    if (tls) {
        // The certificate check and SNI need the name, not the address it resolved to.
        PrepareClientSocket();
        return SslConnect(m_stream, host, port, m_stop) == 1 ? kOpened : kConnectFailed;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kConnectFailed;
    m_stream.Attach(fd, true);
    m_stream.SetStopFlag(m_stop);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof text);
    if (!ConnectDirect(fd, text, port, m_stop)) {
        Close();
        return kConnectFailed;
    }
    return kOpened;
}

int CClientLink::Send(const char* text) { return m_stream.Send(text, std::strlen(text)); }

int CClientLink::ReadWholeLine(std::string& line, size_t maxLength, std::chrono::steady_clock::time_point until) {
    // A piece that does not end its line is a line longer than maxLength.
    if (m_stream.ReadPiece(line, maxLength, until) != LineStatus::Line) return 0;
    const size_t n = line.size();
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') return 1;
    line.clear();
    return 0;
}
