#include "net_support.h"

#include "platform/resource_strings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using nettest::ConnectLoopback;
using nettest::EchoService;
using nettest::ReadReply;

namespace {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LANGUAGE", "en", 1);
        ASSERT_EQ(theJobPool.Start(), 1);
    }
    void TearDown() override {
        m_service.Stop();
        theJobPool.Stop();
    }

    // A greeting and one echoed line from the service on that port.
    static bool Serves(int port) {
        int fd = ConnectLoopback(port);
        if (fd < 0) return false;
        bool ok = ReadReply(fd) == "+OK hello\r\n";
        nettest::SendAll(fd, "ping\r\n");
        ok = ok && ReadReply(fd) == "ping\r\n";
        ::close(fd);
        return ok;
    }

    EchoService m_service;
};

// A child process (Python) that listens on 127.0.0.1:port until it is killed.
class PortHolder {
public:
    explicit PortHolder(int port, const char* host = "127.0.0.1", const char* family = "AF_INET") {
        int ready[2];
        if (pipe(ready) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(ready[1], 1);
            // SO_REUSEADDR: an earlier test's connections on the port may linger in TIME_WAIT.
            std::string code = std::string("import socket,sys\ns=socket.socket(socket.") + family +
                               ")\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\ns.bind(('" + host + "'," +
                               std::to_string(port) +
                               "))\ns.listen(1)\nprint('ready',flush=True)\nimport time\ntime.sleep(60)\n";
            execl("/usr/bin/python3", "python3", "-c", code.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(ready[1]);
        char buffer[16] = {};
        ssize_t n = ::read(ready[0], buffer, sizeof buffer - 1);
        m_ready = n > 0 && std::string(buffer).rfind("ready", 0) == 0;
        ::close(ready[0]);
    }
    ~PortHolder() { Kill(); }
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    pid_t Pid() const { return m_pid; }
    bool Ready() const { return m_ready; }
    std::string ExePath() const {
        char path[4096];
        std::string link = "/proc/" + std::to_string(m_pid) + "/exe";
        ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        return n > 0 ? std::string(path, n) : std::string();
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

TEST_F(ServiceTest, StartServesAndReportsThePort) {
    int port = nettest::FreePort();
    ASSERT_EQ(m_service.Start(port), 1);
    EXPECT_TRUE(Serves(port));
    EXPECT_EQ(m_service.GetStatusText(), "TEST startup OK: port " + std::to_string(port) + ".");
    // A second Start keeps the service as it is, whatever the port.
    EXPECT_EQ(m_service.Start(nettest::FreePort()), 1);
    EXPECT_EQ(m_service.Port(), port);
    EXPECT_TRUE(Serves(port));
}

TEST_F(ServiceTest, RestartMovesToAnotherPortAndKeepsTheSamePort) {
    int first = nettest::FreePort();
    ASSERT_EQ(m_service.Start(first), 1);
    int second = nettest::FreePort();
    ASSERT_EQ(m_service.Restart(second), 1);
    EXPECT_TRUE(Serves(second));
    EXPECT_EQ(ConnectLoopback(first), -1);
    EXPECT_EQ(m_service.GetStatusText(), "TEST startup OK: port " + std::to_string(second) + ".");
    // The same port with a live listener: nothing changes.
    EXPECT_EQ(m_service.Restart(second), 1);
    EXPECT_TRUE(Serves(second));
    // Port 0: a port the system chooses, reported as 0; still a listener, not port-less.
    ASSERT_EQ(m_service.Restart(0), 1);
    EXPECT_NE(m_service.ListeningPort(), 0);
    EXPECT_TRUE(Serves(m_service.ListeningPort()));
    EXPECT_EQ(m_service.GetStatusText(), "TEST startup OK: port 0.");
}

TEST_F(ServiceTest, StopEndsASessionBlockedInReadLine) {
    int port = nettest::FreePort();
    ASSERT_EQ(m_service.Start(port), 1);
    int client = ConnectLoopback(port);
    ASSERT_EQ(ReadReply(client), "+OK hello\r\n");
    ASSERT_EQ(theJobPool.CountBusyJobs(&m_service), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_service.Stop(), 1);
    EXPECT_TRUE(nettest::WaitFor([&] { return m_service.m_ended == 1; }, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // The pool closed the session's socket after RunJob.
    EXPECT_EQ(ReadReply(client, 2000), "");
    EXPECT_EQ(theJobPool.CountBusyJobs(nullptr), 0);
    EXPECT_EQ(ConnectLoopback(port), -1);
    EXPECT_EQ(m_service.Stop(), 1);  // a second Stop returns at once
    ::close(client);
}

TEST_F(ServiceTest, PortHeldByAnotherProcessIsNamedAndRestartBindsOnceFreed) {
    int port = nettest::FreePort();
    PortHolder holder(port);
    ASSERT_TRUE(holder.Ready());
    EXPECT_EQ(m_service.Start(port), 0);
    EXPECT_EQ(m_service.GetStatusText(), "TEST startup failed: " + holder.ExePath() + "[PID " +
                                             std::to_string(holder.Pid()) + "] is using port " + std::to_string(port) +
                                             ".");
    EXPECT_FALSE(m_service.IsRunning());
    // The same port again: still held, still refused.
    EXPECT_EQ(m_service.Restart(port), 0);
    holder.Kill();
    EXPECT_EQ(m_service.Restart(port), 1);
    EXPECT_TRUE(Serves(port));
    EXPECT_EQ(m_service.GetStatusText(), "TEST startup OK: port " + std::to_string(port) + ".");
}

TEST_F(ServiceTest, FailedRestartOfARunningServiceCanRebindTheOldPort) {
    int port = nettest::FreePort();
    ASSERT_EQ(m_service.Start(port), 1);
    int taken = nettest::FreePort();
    PortHolder holder(taken);
    ASSERT_TRUE(holder.Ready());
    EXPECT_EQ(m_service.Restart(taken), 0);
    EXPECT_TRUE(m_service.IsRunning());
    EXPECT_EQ(ConnectLoopback(port), -1);  // the listener is gone
    // The old port number again: the listener is not alive, so it binds anew.
    EXPECT_EQ(m_service.Restart(port), 1);
    EXPECT_TRUE(Serves(port));
}

TEST_F(ServiceTest, BindWithoutPrivilegeSaysSo) {
    std::ifstream start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int unprivilegedStart = 1024;
    start >> unprivilegedStart;
    if (unprivilegedStart <= 1) GTEST_SKIP() << "every port may be bound without privilege here";
    int port = unprivilegedStart - 1;
    // The bind runs in a child that gave up its privileges, so it fails for that reason only.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t child = fork();
    if (child == 0) {
        if (getuid() == 0 && setuid(65534) != 0) _exit(2);
        EchoService service;
        std::string text = std::to_string(service.Start(port));
        text += "|" + service.GetStatusText();
        if (::write(result[1], text.data(), text.size()) < 0) _exit(3);
        _exit(0);
    }
    ::close(result[1]);
    std::string text;
    char piece[256];
    for (ssize_t n; (n = ::read(result[0], piece, sizeof piece)) > 0;) text.append(piece, n);
    ::close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "0|TEST startup failed: has no privilege to use port " + std::to_string(port) + ".");
}

TEST_F(ServiceTest, ListenerThatCannotBeCreatedFailsTheStart) {
    int port = nettest::FreePort();
    FailThreadCreationForTest(1);
    EXPECT_EQ(m_service.Start(port), 0);
    EXPECT_FALSE(m_service.IsRunning());
    EXPECT_EQ(m_service.GetStatusText(), "TEST startup failed: cannot create the listener thread");
    EXPECT_EQ(ConnectLoopback(port), -1);  // the socket was closed
    EXPECT_EQ(m_service.Start(port), 1);
    EXPECT_TRUE(Serves(port));
}

TEST_F(ServiceTest, AcceptSurvivesRunningOutOfDescriptors) {
    int port = nettest::FreePort();
    ASSERT_EQ(m_service.Start(port), 1);
    // The client's socket exists before the descriptor limit drops to the lowest free descriptor;
    // its connect needs no new descriptor, but the listener's accept does and fails with EMFILE.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    int lowest = fcntl(0, F_DUPFD_CLOEXEC, 0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::string early = ReadReply(client, 400);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_EQ(early, "");  // not accepted while no descriptor was free
    // The listener retried and serves the waiting client, and the next ones.
    EXPECT_EQ(ReadReply(client), "+OK hello\r\n");
    ::close(client);
    EXPECT_TRUE(Serves(port));
}

TEST_F(ServiceTest, WithoutThePoolConnectionsAreClosedWithoutGreeting) {
    theJobPool.Stop();
    int port = nettest::FreePort();
    ASSERT_EQ(m_service.Start(port), 1);
    int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(ReadReply(client, 3000), "");
    EXPECT_EQ(m_service.m_sessions, 0);
    ::close(client);
}

// A port-less service runs one job on the pool.
class PortlessService : public CServiceBasic {
public:
    ~PortlessService() override { Stop(); }
    int RunJob(SessionJob* job) override {
        m_socketSeen = job->socket;
        while (m_running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_done = 1;
        return 1;
    }
    std::string GetStatusText() override { return "POP3Remote"; }
    std::atomic<int> m_socketSeen{-2};
    std::atomic<int> m_done{0};
};

TEST_F(ServiceTest, PortlessServiceRunsOneJobUntilStopped) {
    PortlessService service;
    ASSERT_EQ(service.Start(0), 1);
    ASSERT_TRUE(nettest::WaitFor([&] { return service.m_socketSeen == -1; }));
    EXPECT_EQ(theJobPool.CountBusyJobs(&service), 1);
    EXPECT_EQ(theJobPool.CountBusyJobs(&m_service), 0);
    EXPECT_EQ(service.ListeningPort(), 0);
    service.Stop();
    EXPECT_TRUE(nettest::WaitFor([&] { return service.m_done == 1; }));
    theJobPool.Stop();
    // On a stopped pool the start fails, but the service counts as running.
    EXPECT_EQ(service.Start(0), 0);
    EXPECT_TRUE(service.IsRunning());
    service.Stop();
}

// Jobs of another service that hold their slots until released.
class HoldingService : public CServiceBasic {
public:
    int RunJob(SessionJob*) override {
        while (m_hold) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 1;
    }
    std::string GetStatusText() override { return "HOLD"; }
    std::atomic<bool> m_hold{true};
};

TEST_F(ServiceTest, StopEndsAListenerWaitingForAFullPool) {
    static HoldingService holder;  // outlives the pool's jobs, whatever the test's outcome
    holder.m_hold = true;
    struct Release {
        ~Release() { holder.m_hold = false; }
    } release;
    for (int i = 0; i < JobThreadPool::kMaxSlots; ++i) {
        SessionJob job;
        job.owner = &holder;
        ASSERT_GE(theJobPool.Submit(job), 0);
    }
    int port = nettest::FreePort();
    ASSERT_EQ(m_service.Start(port), 1);
    int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listener waits for a slot
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_service.Stop(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(ReadReply(client, 2000), "");  // closed without a greeting
    EXPECT_EQ(m_service.m_sessions, 0);
    ::close(client);
}

TEST_F(ServiceTest, ListenBacklogIsTheSystemMaximum) {
    ASSERT_EQ(m_service.Start(nettest::FreePort()), 1);
    int limit = SOMAXCONN;
    std::ifstream("/proc/sys/net/core/somaxconn") >> limit;
    tcp_info info{};
    socklen_t length = sizeof info;
    ASSERT_EQ(getsockopt(m_service.ListenerFd(), IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    // A listening socket reports its backlog in tcpi_sacked.
    EXPECT_EQ(static_cast<int>(info.tcpi_sacked), std::min(limit, SOMAXCONN));
}

TEST(ResourceStringsTest, LanguageChoiceAndTexts) {
    const std::pair<const char*, Language> locales[] = {
        {"zh_CN.UTF-8", Language::Chinese}, {"zh_SG", Language::Chinese}, {"zh_Hans", Language::Chinese},
        {"zh", Language::Chinese},          {"zh:en", Language::Chinese}, {"zh_TW.UTF-8", Language::English},
        {"en_US.UTF-8", Language::English}, {"C", Language::English},     {"zhx", Language::English},
    };
    for (const auto& [value, language] : locales) EXPECT_EQ(LanguageFromLocale(value), language) << value;

    // The first set variable decides; an empty one does not count.
    setenv("LANGUAGE", "", 1);
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(ResourceLanguage(), Language::Chinese);
    EXPECT_EQ(LoadResourceString(152), "启动成功：端口");
    setenv("LANGUAGE", "en_GB:zh_CN", 1);
    EXPECT_EQ(ResourceLanguage(), Language::English);
    EXPECT_EQ(LoadResourceString(152), "startup OK: port");

    EXPECT_EQ(LoadResourceString(151, Language::Chinese), "正在使用端口");
    EXPECT_EQ(LoadResourceString(153, Language::Chinese), "启动失败");
    EXPECT_EQ(LoadResourceString(151, Language::English), "is using port");
    EXPECT_EQ(LoadResourceString(153, Language::English), "startup failed");
    EXPECT_EQ(LoadResourceString(kStrNoPortPrivilege, Language::Chinese), "没有权限使用端口");
    EXPECT_EQ(LoadResourceString(4, Language::English), "");
}

}  // namespace
