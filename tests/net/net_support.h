#pragma once
// Loopback helpers of the network tests: a service whose sessions greet and echo, scripted peers
// and small socket utilities.

#include "net/conn_stream.h"
#include "net/job_pool.h"
#include "net/service_basic.h"

#include "loopback.h"
#include "loopback_peer.h"
#include "stoppable_owner.h"
#include "wait_for.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace nettest {

// A server whose session greets, then echoes every line until "QUIT" or the end.
class EchoService : public CServiceBasic {
public:
    ~EchoService() override { Stop(); }
    int RunJob(SessionJob* job) override {
        ++m_sessions;
        CConnStream stream(job->socket, false);
        stream.SetStopFlag(GetStopFlag());
        SendText(stream, "+OK hello\r\n");
        char line[1024];
        while (ReadLine(stream, line, sizeof line)) {
            if (std::string(line) == "QUIT\r\n") break;
            SendText(stream, line);
        }
        ++m_ended;
        return 1;
    }
    std::string GetStatusText() override { return FormatStatusText("TEST"); }
    int Port() const { return m_port; }
    int ListenerFd() const { return m_socket.load(); }
    std::atomic<int> m_sessions{0};
    std::atomic<int> m_ended{0};
};

using ::ConnectLoopback;
using ::FreePort;
using ::ListenLoopback;
using ::WaitFor;

// Reads until "\n" or the end (waiting at most ms); what came.
inline std::string ReadReply(int fd, int ms = 3000) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c;
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n <= 0) break;
        text += c;
        if (c == '\n') break;
    }
    return text;
}

// Reads exactly n bytes (or less at the end or after ms).
inline std::string ReadBytes(int fd, size_t n, int ms = 3000) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (text.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        size_t want = n - text.size() < sizeof buffer ? n - text.size() : sizeof buffer;
        ssize_t got = ::recv(fd, buffer, want, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

inline void SendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// A peer on 127.0.0.1 that accepts one connection and runs a script on it.
using ScriptedPeer = ::CLoopbackPeer;

}  // namespace nettest
