/*
 * Carries the session's connection handling. FindGateway chains the three discovery steps, and
 * ConnectTcp, SendAndReceive and CloseTcp run each TCP exchange on tcpSocket. Time limits nest:
 * WithinDeadline cuts each connect limit to m_deadline, and SendAndReceive cuts its idle waits to
 * the exchange limit or m_deadline, whichever ends first. Allowed checks every destination against
 * loopbackOnly.
 */
#include "upnp/upnp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "upnp/upnp_requests.h"

UpnpSession::UpnpSession(const UpnpConfig& config) : m_config(config) {}

// Either socket may still be open after a failed step, so both are closed here.
UpnpSession::~UpnpSession() {
    CloseTcp();
    if (udpSocket >= 0) close(udpSocket);
}

// Sets the count used by Discover's receive loop and ConnectTcp's connect loop; it always returns
// true.
bool UpnpSession::Init(int32_t count) {
    attempts = count;
    return true;
}

// Short-circuits, so lastError holds the text of the first step that failed.
bool UpnpSession::FindGateway() { return Discover() && FetchDescription() && ParseDescription(); }

bool UpnpSession::Allowed(uint32_t networkAddress) const {
    return !m_config.loopbackOnly || (ntohl(networkAddress) >> 24) == 127;
}

bool UpnpSession::SplitUrlOrFail(const std::string& url, std::string& host, uint16_t& port, std::string& path) {
    if (SplitUrl(url, host, port, path)) return true;
    lastError = "Fail to parseURl: " + url + "\n";
    return false;
}

int UpnpSession::WithinDeadline(int limitMs) const {
    if (m_deadline == std::chrono::steady_clock::time_point::max()) return limitMs;
    // Rounded up, so that 0 means the deadline has passed.
    long long left =
        std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    // Example: 1200.4 ms left under a 5000 ms limit rounds up to 1201, and 1201 is returned.
    return left < limitMs ? static_cast<int>(left) : limitMs;
}

void UpnpSession::CloseTcp() {
    if (tcpSocket >= 0) close(tcpSocket);
    tcpSocket = -1;
}

namespace {

// Waits for `events` on `fd` up to `timeoutMs`; true when they came. False never comes before
// the time has passed (the time left is rounded up).
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    // The end is fixed once, so a poll interrupted by a signal resumes with only the time that is
    // left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int r = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r > 0) return true;
        // A timeout, or any error other than EINTR, ends the wait with false.
        if (r == 0 || errno != EINTR) return false;
    }
}

// A non-blocking connect that gives up after `timeoutMs`.
int ConnectWithin(const sockaddr_in& address, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // An immediate success returns the socket; any error other than EINPROGRESS closes it.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno == EINPROGRESS && WaitFor(fd, POLLOUT, timeoutMs)) {
        int error = 0;
        socklen_t length = sizeof error;
        // Writability alone does not show the connect worked; SO_ERROR holds its outcome.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
    }
    close(fd);
    return -1;
}

}  // namespace

bool UpnpSession::ConnectTcp(const std::string& host, uint16_t port) {
    // Any earlier connection is dropped first, so a session holds at most one TCP socket.
    CloseTcp();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::string failure = "Fail to connect to " + host + ":" + std::to_string(port) + " (using TCP)\n";
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        lastError = failure;
        return false;
    }
    if (!Allowed(address.sin_addr.s_addr)) {
        lastError =
            "Refused to connect to " + host + ":" + std::to_string(port) + ": only loopback addresses are allowed\n";
        return false;
    }
    // Each attempt gets its own connect limit, cut to what is left before m_deadline; once that
    // has passed, each attempt waits 0 ms.
    for (int32_t i = 0; i < attempts && tcpSocket < 0; ++i)
        tcpSocket = ConnectWithin(address, WithinDeadline(m_config.connectTimeoutMs));
    if (tcpSocket >= 0) return true;
    lastError = failure;
    return false;
}

bool UpnpSession::SendAndReceive(const std::string& request, std::string& reply) {
    reply.clear();
    // The exchange ends at its own limit or at the call's deadline, whichever comes first.
    const auto deadline =
        std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.exchangeTimeoutMs), m_deadline);
    // Waits for `events` up to the idle limit, cut short by the exchange's own limit (or the
    // call's): 1 ready, 0 the idle limit passed, -1 the exchange's limit passed.
    auto wait = [&](short events) {
        long long left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return -1;
        // Example: with an idle limit of 5000 and 3000 ms left, the wait lasts 3000 ms. Silence
        // then fails the exchange rather than counting as a finished reply.
        bool cut = left < m_config.idleTimeoutMs;
        if (WaitFor(tcpSocket, events, cut ? static_cast<int>(left) : m_config.idleTimeoutMs)) return 1;
        return cut ? -1 : 0;
    };
    auto outlasted = [&] {
        lastError = "The gateway's reply did not end within " + std::to_string(m_config.exchangeTimeoutMs) + " ms\n";
        return false;
    };
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(tcpSocket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;  // the reply read below shows what the gateway made of it
        } else {
            int ready = wait(POLLOUT);
            if (ready < 0) return outlasted();
            // If the socket stays unwritable past the idle limit, sending stops and reading
            // begins.
            if (ready == 0) break;
        }
    }
    // Every recv reads into this one reused 102400-byte buffer.
    static constexpr size_t kChunk = 102400;
    std::string chunk(kChunk, '\0');
    for (;;) {
        int ready = wait(POLLIN);
        if (ready < 0) return outlasted();
        if (ready == 0) return true;
        ssize_t n = recv(tcpSocket, chunk.data(), kChunk, MSG_DONTWAIT);
        // The gateway closing the connection completes the reply; other recv errors also end it
        // and keep what already arrived.
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return true;
        }
        size_t length = static_cast<size_t>(n);
        // Each chunk is kept only up to its first zero byte.
        for (size_t i = 0; i < length; ++i) {
            if (chunk[i] == '\0') {
                length = i;
                break;
            }
        }
        reply.append(chunk.data(), length);
        // The cap is checked after each append, so the reply can pass it by up to one chunk before
        // the exchange fails.
        if (reply.size() > m_config.replyCapBytes) {
            lastError = "The gateway's reply is longer than " + std::to_string(m_config.replyCapBytes) + " bytes\n";
            return false;
        }
    }
}
