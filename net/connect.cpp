// Outbound connections: directly, or through an HTTP(S) CONNECT tunnel or a SOCKS5 proxy.
#include "net/service_basic.h"

#include "net/conn_stream.h"
#include "platform/service_limits.h"
#include "platform/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// SOCKS5 puts host, user and password each behind a one-byte length, so none may exceed 255 bytes.
constexpr size_t kSocksFieldMax = 255;

}  // namespace

// Takes the first IPv4 address of host; false for an empty host or a failed lookup.
bool ResolveIPv4(const std::string& host, in_addr& address) {
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

// Connects over IPv4 without blocking, waiting in steps; 1 on success, else 0 with errno holding
// the cause.
int ConnectTcpSocket(int socket, const std::string& host, int port, const StopFlag& stop, int limitMs) {
    if (!IsTcpPort(port)) return 0;
    in_addr address{};
    if (!ResolveIPv4(host, address)) return 0;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(static_cast<uint16_t>(port));

    // The connect waits in steps of a second, so the stop flag and the time limit hold; the
    // socket is handed back in the blocking mode it came in.
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
    // limitMs when positive, else IoTimeoutSeconds() in ms: 0 with 30 seconds gives 30000. A
    // result below 1 means no limit.
    const int limit = limitMs > 0 ? limitMs : IoTimeoutSeconds() * 1000;
    // ECANCELED stays the cause when the stop flag ends the wait.
    int ok = 0, error = ECANCELED;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        ok = 1;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        auto start = std::chrono::steady_clock::now();
        while (!stop.Stopped()) {
            pollfd p{socket, POLLOUT, 0};
            int n = ::poll(&p, 1, 1000);
            if (n < 0 && errno != EINTR) {
                error = errno;
                break;
            }
            if (n > 0) {
                socklen_t length = sizeof error;
                // SO_ERROR reports how the background connect ended; 0 means connected.
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                ok = error == 0;
                break;
            }
            auto waited = std::chrono::steady_clock::now() - start;
            if (limit >= 1 && waited > std::chrono::milliseconds(limit)) {
                error = ETIMEDOUT;
                break;
            }
        }
    } else {
        error = errno;
    }
    // Flags are restored before errno is set, so fcntl can't overwrite the cause the caller sees.
    fcntl(socket, F_SETFL, flags);
    if (!ok) errno = error;
    return ok;
}

int CServiceBasic::ConnectTcp(int socket, const std::string& host, int port) {
    return ConnectTcpSocket(socket, host, port, GetStopFlag());
}

int ConnectDirect(int socket, const std::string& host, int port, const StopFlag& stop, int limitMs) {
    if (std::strcmp(g_localBindAddress, "0.0.0.0") != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, g_localBindAddress, &local.sin_addr) == 1)
            ::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);  // failure ignored
    }
    return ConnectTcpSocket(socket, host, port, stop, limitMs);
}

// The proxy's type, compared without case, picks the handshake; proxy->direct returns the bare
// connection to the proxy, and an unknown type gives 0.
int CServiceBasic::Connect(int socket, const std::string& host, int port, const ProxySettings* proxy) {
    if (!proxy || !proxy->enabled) return ConnectDirect(socket, host, port, GetStopFlag());
    // ConnectTcp doesn't bind to the local address as ConnectDirect does.
    if (!ConnectTcp(socket, proxy->host, proxy->port)) return 0;
    if (proxy->direct) return 1;
    if (strcasecmp(proxy->type.c_str(), "HTTPS") == 0 || strcasecmp(proxy->type.c_str(), "HTTP") == 0)
        return ConnectHttpProxy(socket, host, port, *proxy);
    if (strcasecmp(proxy->type.c_str(), "SOCKS5") == 0) return ConnectSocks5(socket, host, port, *proxy);
    return 0;
}

// Returns 1 once a 200 status line and the headers behind it have been read.
int CServiceBasic::ConnectHttpProxy(int socket, const std::string& host, int port, const ProxySettings& proxy) {
    std::string request;
    char line[4096];
    if (proxy.authenticate) {
        std::string credentials = proxy.user + ":" + proxy.password;
        std::vector<char> encoded(4097);
        EncodeBase64(credentials.data(), static_cast<unsigned>(credentials.size()), encoded.data(),
                     static_cast<unsigned>(encoded.size()));
        request = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.0\r\nProxy-Authorization: Basic " +
                  encoded.data() + "\r\n\r\n";
    } else {
        request = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.0\r\n\r\n";
    }
    if (!SendBuffer(socket, request.data(), static_cast<unsigned>(request.size()))) return 0;
    // The proxy's reply is read line by line without taking a byte of the tunnel behind it.
    CConnStream reply(socket, false);
    reply.SetStopFlag(GetStopFlag());
    reply.SetNoReadAhead(true);
    if (ReadLine(reply, line, sizeof line) < 1) return 0;
    if (!StartsWithNoCase(line, "HTTP/1.0 200") && !StartsWithNoCase(line, "HTTP/1.1 200")) return 0;
    for (;;) {
        if (!m_running) return 0;
        if (ReadLine(reply, line, sizeof line) < 1) return 0;
        // A line that is "\r\n" alone ends the headers; m_running is checked before each header.
        if (std::strcmp(line, "\r\n") == 0) return 1;
    }
}

int CServiceBasic::ConnectSocks5(int socket, const std::string& host, int port, const ProxySettings& proxy) {
    const bool authenticate = proxy.authenticate != 0;
    if (host.empty() || host.size() > kSocksFieldMax) return 0;
    if (authenticate && (proxy.user.size() > kSocksFieldMax || proxy.password.size() > kSocksFieldMax)) return 0;
    unsigned char reply[262];
    int length = 2;

    // Version 5, the method count, then the methods: none (0) and user/password (2), or none
    // alone.
    const char withAuth[] = {5, 2, 0, 2};
    const char noAuth[] = {5, 1, 0};
    if (authenticate ? !SendBuffer(socket, withAuth, sizeof withAuth) : !SendBuffer(socket, noAuth, sizeof noAuth))
        return 0;
    if (!Receive(socket, reinterpret_cast<char*>(reply), &length, MSG_WAITALL)) return 0;
    if (reply[0] != 5) return 0;
    bool exchange = false;
    // With credentials the proxy may choose either offered method; without, it must choose 0.
    if (authenticate) {
        if (reply[1] == 2) exchange = true;
        else if (reply[1] != 0) return 0;
    } else if (reply[1] != 0) {
        return 0;
    }

    if (exchange) {
        std::string message;
        // The exchange's own version 1, then user and password each behind its length; a second
        // reply byte of 0 is success.
        message += '\x01';
        message += static_cast<char>(proxy.user.size());
        message += proxy.user;
        message += static_cast<char>(proxy.password.size());
        message += proxy.password;
        if (!SendBuffer(socket, message.data(), static_cast<unsigned>(message.size()))) return 0;
        length = 2;
        if (!Receive(socket, reinterpret_cast<char*>(reply), &length, MSG_WAITALL)) return 0;
        if (reply[1] != 0) return 0;
    }

    // Version 5, command CONNECT, reserved 0, address type 3 (a name), then the name's length, the
    // name and the port high byte first: 443 goes as 0x01 0xBB.
    std::string request("\x05\x01\x00\x03", 4);
    request += static_cast<char>(host.size());
    request += host;
    request += static_cast<char>((port >> 8) & 0xFF);
    request += static_cast<char>(port & 0xFF);
    if (!SendBuffer(socket, request.data(), static_cast<unsigned>(request.size()))) return 0;

    // The reply: version, status, reserved, address type, the bound address (by its type), port.
    length = 4;
    if (!Receive(socket, reinterpret_cast<char*>(reply), &length, MSG_WAITALL)) return 0;
    if (reply[0] != 5 || reply[1] != 0) return 0;
    int rest;
    // Type 1 is 4 address bytes, type 4 is 16, and type 3 has a length byte first; each is
    // followed by a 2-byte port.
    switch (reply[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3:
        length = 1;
        if (!Receive(socket, reinterpret_cast<char*>(reply + 4), &length, MSG_WAITALL)) return 0;
        // The length byte sits at reply[4] and the rest from reply+5: a 255-byte name plus port
        // ends exactly at 262.
        rest = reply[4] + 2;
        break;
    default: return 0;
    }
    length = rest;
    // The bound address and port are only read past, so the tunnel's data starts after them.
    return Receive(socket, reinterpret_cast<char*>(reply + 5), &length, MSG_WAITALL);
}
