/*
 * Runs the listening side of a service. It binds an IPv4 TCP port, accepts connections on its own
 * thread and hands each one to theJobPool as a job owned by this service, whose RunJob serves it
 * on a pool worker. Start either listens or, for port 0, submits one job with no connection. Stop
 * and Restart take the listener down through StopListener, and the atomic m_socket hands the
 * listening descriptor over so that it is closed once. A status message under m_statusLock records
 * why starting failed.
 */
#include "net/service_basic.h"

#include "net/job_pool.h"
#include "net/port_owner.h"
#include "platform/resource_strings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

// accept(2) errors that concern one connection or a passing shortage, not the listener.
bool IsTransientAcceptError(int error) {
    // Errors listed here keep the accept loop running; any other error ends it and closes the
    // listener.
    switch (error) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT: return true;
    default: return false;
    }
}

std::string Format(const char* format, const std::string& a, long b, const std::string& c, int d) {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, format, a.c_str(), b, c.c_str(), d);
    return buffer;
}

}  // namespace

const char* const g_localBindAddress = "0.0.0.0";

CServiceBasic::CServiceBasic() = default;

// Stop returns at once when the service is not running, so any listener thread still joinable is
// joined here.
CServiceBasic::~CServiceBasic() {
    Stop();
    if (m_thread.joinable()) m_thread.join();
}

void CServiceBasic::ListenerThreadProc(CServiceBasic* service) { service->AcceptLoop(); }

// On failure no listener runs, the socket is closed and the message says why; m_running and m_port
// stay as they were.
int CServiceBasic::BindAndListen(int port) {
    m_lacksPortPrivilege = false;
    if (port < 0 || port > 65535) {
        SetMessage(std::to_string(port) + " " + LoadResourceString(kStrNotAPort));
        return 0;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Listening starts here, before Start returns, so a client may connect at once.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EACCES) {
            m_lacksPortPrivilege = true;
            char buffer[512];
            std::snprintf(buffer, sizeof buffer, "%s %d.", LoadResourceString(kStrNoPortPrivilege).c_str(), port);
            SetMessage(buffer);
        } else {
            // When the port is taken, the owner is looked up for the message; with none found it
            // reads "System[PID 0] ...".
            int32_t pid = 0;
            std::string path = "System";
            FindPortOwner(port, pid, path);
            SetMessage(
                Format("%s[PID %ld] %s %d.", path, static_cast<long>(pid), LoadResourceString(kStrPortInUse), port));
        }
        return 0;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // The bound port is read back because Restart(0) lets the kernel pick one: m_boundPort then
    // holds it while m_port stays 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);

    // m_running is set before the thread starts so that its loop runs, and m_socket is set first
    // because AcceptLoop reads it only once; both are undone if the thread cannot be created.
    int wasRunning = m_running.exchange(1);
    m_listenerStop = false;
    m_listenerAlive = true;
    m_socket = fd;
    if (!LaunchThread(m_thread, [this] { ListenerThreadProc(this); })) {
        m_listenerAlive = false;
        m_socket = -1;
        ::close(fd);
        m_running = wasRunning;
        SetMessage(LoadResourceString(kStrListenerThreadFailed));
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        m_port = port;
        m_message.clear();
    }
    m_boundPort = ntohs(bound.sin_port);
    return 1;
}

void CServiceBasic::StopListener() {
    m_listenerStop = true;
    // Taking the descriptor with exchange makes the compare_exchange at the end of AcceptLoop
    // fail, so only this side closes it.
    int fd = m_socket.exchange(-1);
    // Shutting the socket down wakes the listener's wait; the descriptor is closed only after the
    // listener has ended, so it can never act on a reused descriptor.
    if (fd != -1) ::shutdown(fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    if (fd != -1) ::close(fd);
    m_listenerAlive = false;
    m_boundPort = 0;
}

int CServiceBasic::Start(int port) {
    if (m_running) return 1;
    // Port 0 means no listener: the service's RunJob runs once on a pool worker with no socket.
    // The result is 0 when the pool does not take the job.
    if (port == 0) {
        m_running = 1;
        SessionJob job;
        job.owner = this;
        return theJobPool.Submit(job) == -1 ? 0 : 1;
    }
    return BindAndListen(port);
}

int CServiceBasic::Restart(int port) {
    if (port == m_port && m_listenerAlive) return 1;
    StopListener();
    return BindAndListen(port);
}

int CServiceBasic::Stop() {
    if (!m_running) return 1;
    m_running = 0;
    StopListener();
    return 1;
}

void CServiceBasic::AcceptLoop() {
    const int listener = m_socket.load();
    while (m_running && !m_listenerStop) {
        int ready = PollReadable(listener);
        // A timeout polls again, so the stop flags are rechecked at least every second; any other
        // answer goes on to the check below.
        if (ready == 0) continue;
        if (m_listenerStop || !m_running) break;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0) {
            int error = errno;
            if (!IsTransientAcceptError(error)) break;
            // A shortage of descriptors or memory lasts a while: pause instead of spinning.
            if (error != EINTR && error != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        SessionJob job;
        job.socket = client;
        job.peer = peer;
        job.owner = this;
        // A stopping service gives up waiting for a slot of a full pool (the slots may all be
        // held by the sessions of services that stop later).
        if (theJobPool.Submit(job, [this] { return !m_running || m_listenerStop; }) == -1) ::close(client);
    }
    m_listenerAlive = false;
    // Accepting failed for good: close the listening socket unless a Stop or Restart took it.
    int expected = listener;
    // Succeeds only while m_socket still holds this listener. StopListener swaps in -1 first, so
    // exactly one side closes the descriptor.
    if (m_socket.compare_exchange_strong(expected, -1)) {
        ::close(listener);
        m_boundPort = 0;
    }
}

void CServiceBasic::SetMessage(std::string message) {
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_message = std::move(message);
}

std::string CServiceBasic::Message() const {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_message;
}

std::string CServiceBasic::FormatStatusText(const char* prefix) const {
    std::string message;
    int port;
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        message = m_message;
        port = m_port;
    }
    // Without a message, the text reports the port started on; otherwise it reports the failure
    // and its message. Text past 2047 bytes is cut.
    char buffer[2048];
    if (message.empty())
        std::snprintf(buffer, sizeof buffer, "%s %s %d.", prefix, LoadResourceString(kStrStartupOk).c_str(), port);
    else
        std::snprintf(buffer, sizeof buffer, "%s %s: %s", prefix, LoadResourceString(kStrStartupFailed).c_str(),
                      message.c_str());
    return buffer;
}

// Returns 1 when readable, 0 on timeout or an interrupted wait, and -1 on a poll error or when
// only hangup or error events came. A negative wait polls without waiting instead of waiting
// forever.
int CServiceBasic::WaitReadableMs(int socket, int milliseconds) {
    pollfd p{socket, POLLIN | POLLPRI, 0};
    int n = ::poll(&p, 1, milliseconds < 0 ? 0 : milliseconds);
    if (n == 0) return 0;
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (p.revents & (POLLIN | POLLPRI)) return 1;
    return -1;
}

int CServiceBasic::WaitReadable(int socket, int seconds) { return WaitReadableMs(socket, seconds * 1000); }

int CServiceBasic::PollReadable(int socket) { return WaitReadableMs(socket, 1000); }

// Never waits: 1 only when writable with no error or invalid-descriptor flag, 0 when not writable
// yet.
int CServiceBasic::WaitWritable(int socket) {
    pollfd p{socket, POLLOUT, 0};
    int n = ::poll(&p, 1, 0);
    if (n == 0) return 0;
    if (n < 0) return -1;
    if ((p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLNVAL))) return 1;
    return -1;
}
