#include "net_support.h"

#include "net/port_owner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// A Python child that holds a TCP or UDP port until it is killed. Its setup binds the socket
// (to port 0 where any port will do, so that the system picks a free one and nothing can take it
// first) and sets `port` to the port it holds, which the child reports.
pid_t HoldPort(const std::string& setup, int& port, std::string& exe) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ready[1], 1);
        std::string code = "import socket,time\n" + setup + "\nprint('ready',port,flush=True)\ntime.sleep(60)\n";
        execl("/usr/bin/python3", "python3", "-c", code.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(ready[1]);
    std::string line;  // "ready <port>\n", perhaps in several pieces
    char c;
    while (line.find('\n') == std::string::npos && ::read(ready[0], &c, 1) == 1) line += c;
    ::close(ready[0]);
    if (std::sscanf(line.c_str(), "ready %d", &port) != 1) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    char path[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    exe = n > 0 ? std::string(path, n) : std::string();
    return pid;
}

void Reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(PortOwnerTest, FindsTheProcessOfAListenerOrABoundSocket) {
    const struct {
        const char* name;
        const char* setup;
    } cases[] = {
        {"ipv4 listener", "s=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(1)\nport=s.getsockname()[1]"},
        {"ipv6 listener", "s=socket.socket(socket.AF_INET6)\ns.bind(('::1',0))\ns.listen(1)\nport=s.getsockname()[1]"},
        {"connection from that port",
         "l=socket.socket()\nl.bind(('127.0.0.1',0))\nl.listen(1)\nc=socket.socket()\n"
         "c.bind(('127.0.0.1',0))\nc.connect(l.getsockname())\na,_=l.accept()\nport=c.getsockname()[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        std::string exe;
        pid_t child = HoldPort(c.setup, port, exe);
        ASSERT_GT(child, 0);
        int32_t pid = 0;
        std::string path;
        EXPECT_EQ(FindPortOwner(port, pid, path), 1);
        EXPECT_EQ(pid, child);
        EXPECT_EQ(path, exe);
        Reap(child);
    }
}

TEST(PortOwnerTest, PortHeldByNobodyNamesSystem) {
    int port = nettest::FreePort();
    int32_t pid = 0;
    std::string path = "untouched";
    EXPECT_EQ(FindPortOwner(port, pid, path), 0);
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(path, "System");
}

TEST(PortOwnerTest, AUdpSocketDoesNotOwnATcpPort) {
    // A port of the tests' own range: no TCP socket of another process takes its number.
    int port = nettest::FreePort();
    std::string exe;
    pid_t child = HoldPort("port=" + std::to_string(port) +
                               "\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\ns.bind(('127.0.0.1',port))",
                           port, exe);
    ASSERT_GT(child, 0);
    int32_t pid = 0;
    std::string path;
    EXPECT_EQ(FindPortOwner(port, pid, path), 0);
    EXPECT_EQ(pid, 0);
    Reap(child);
}

TEST(PortOwnerTest, KillPortOwnerSendsSigterm) {
    int port = 0;
    std::string exe;
    pid_t child =
        HoldPort("s=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(1)\nport=s.getsockname()[1]", port, exe);
    ASSERT_GT(child, 0);
    EXPECT_EQ(KillPortOwner(child), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(KillPortOwner(0), 0);
}

}  // namespace
