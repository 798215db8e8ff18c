#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>

namespace {

// The ports below the system's range for local ports, as ports.py computes them.
void TestPortRange(int& low, int& high) {
    int first = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range >> first)) first = 32768;
    high = std::min(first - 1, 32000);
    low = std::max(1024, high - 11000);
}

// The lock file of `port` in the folder that ports.py uses; -1 when it cannot be opened.
int OpenPortLock(int port) {
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quill-test-ports";
    mkdir(folder.c_str(), 01777);
    return ::open((folder + "/" + std::to_string(port)).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
}

// A TCP socket with SO_REUSEADDR bound to `address` (host order) and `port`, which `a` gets;
// -1 when it cannot be bound.
int BoundSocket(uint32_t address, int port, sockaddr_in& a) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// Whether `port` can be bound on every address, as ports.py checks it.
bool Bindable(int port) {
    sockaddr_in a;
    int fd = BoundSocket(INADDR_ANY, port, a);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

}  // namespace

int ListenLoopback(int& port, int backlog) {
    sockaddr_in a;
    int fd = BoundSocket(INADDR_LOOPBACK, port, a);
    if (fd < 0) return -1;
    if (::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int FreePort() {
    static std::mutex lock;
    static std::set<int> held;  // the ports this process was given; their lock files stay open
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    int low = 0, high = 0;
    TestPortRange(low, high);
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 5000; ++attempt) {
        int port = pick(random);
        if (held.count(port)) continue;
        int fd = OpenPortLock(port);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && Bindable(port)) {
            held.insert(port);
            return port;
        }
        ::close(fd);
    }
    return 0;
}
