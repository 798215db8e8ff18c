// The single-copy channel: show, close, a stale socket, and two copies claiming the folder at once.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "console/instance_channel.h"
#include "temp_folder.h"

namespace {

// Counts the shows and closes it is asked for. The counters are atomic because Serve calls the
// handler on the serving thread while the test thread reads them. OnClose returns the answer fixed
// at construction: true ends Serve and false keeps it serving.
class CountingHandler : public ChannelHandler {
public:
    explicit CountingHandler(bool closeAnswer) : m_closeAnswer(closeAnswer) {}
    bool OnShow() override {
        ++shows;
        return true;
    }
    bool OnClose() override {
        ++closes;
        return m_closeAnswer;
    }
    std::atomic<int> shows{0};
    std::atomic<int> closes{0};

private:
    bool m_closeAnswer;
};

class InstanceChannelTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder. "run" becomes XDG_RUNTIME_DIR and "home" is the
    // folder the copies claim. The last test shows the /tmp fallback used when the variable is
    // unset.
    void SetUp() override {
        m_temp = std::make_unique<CTempFolder>("quill-channel");
        // An empty path means the temporary folder could not be made, and the assertion ends SetUp
        // and the test at once.
        ASSERT_FALSE(m_temp->Path().empty());
        m_root = m_temp->Path();
        std::filesystem::create_directories(m_root + "/run");
        std::filesystem::create_directories(m_root + "/home");
        setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
        m_folder = m_root + "/home";
        // Serve reads SIGTERM and SIGINT from a signal descriptor: they stay blocked here.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        // Threads started later inherit this mask. So the process-wide SIGTERM sent by kill in the
        // second test finds no thread to run its default action, and it stays pending until Serve
        // reads it.
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    }
    void TearDown() override {
        // Unset so the variable does not outlive the test.
        unsetenv("XDG_RUNTIME_DIR");
        m_temp.reset();
    }
    std::unique_ptr<CTempFolder> m_temp;
    std::string m_root;
    std::string m_folder;
};

}  // namespace

TEST_F(InstanceChannelTest, ShowAndCloseReachTheRunningCopy) {
    EXPECT_FALSE(InstanceChannel::CopyRunning(m_folder));
    // With no owner yet, SendCommand returns false.
    EXPECT_FALSE(InstanceChannel::SendCommand(m_folder, "show", 200));  // nobody runs
    InstanceChannel owner;
    ASSERT_EQ(owner.ClaimFolder(m_folder), InstanceChannel::Claim::Owner);
    EXPECT_TRUE(InstanceChannel::CopyRunning(m_folder));
    // The same folder reached through another spelling of its path is the same copy.
    InstanceChannel second;
    // A second InstanceChannel in the same process counts as another copy: it gets Running, not
    // Owner.
    EXPECT_EQ(second.ClaimFolder(m_root + "/run/../home/"), InstanceChannel::Claim::Running);

    CountingHandler handler(false);
    // ended starts true, so the later EXPECT_FALSE shows that Serve itself returned false after
    // Quit.
    bool ended = true;
    std::thread serving([&] { ended = owner.Serve(handler); });
    EXPECT_TRUE(InstanceChannel::SendCommand(m_folder, "show", 2000));
    EXPECT_TRUE(InstanceChannel::SendCommand(m_folder, "show", 2000));
    // Read right after the sends, the count of 2 relies on SendCommand returning only once the
    // owner has handled the command.
    EXPECT_EQ(handler.shows, 2);
    // "close" answered No: the copy runs on and still answers.
    EXPECT_TRUE(InstanceChannel::SendCommand(m_folder, "close", 2000));
    EXPECT_EQ(handler.closes, 1);
    // An unknown command is refused, and the copy keeps serving, as the next show proves.
    EXPECT_FALSE(InstanceChannel::SendCommand(m_folder, "bogus", 500));
    EXPECT_TRUE(InstanceChannel::SendCommand(m_folder, "show", 2000));
    owner.Quit();
    serving.join();
    // Quit ends Serve with false, unlike a close answered yes.
    EXPECT_FALSE(ended);
    // Three shows in all: two before the refused close and one after.
    EXPECT_EQ(handler.shows, 3);
}

TEST_F(InstanceChannelTest, CloseAnsweredYesEndsServingAndSignalsStopIt) {
    {
        InstanceChannel owner;
        ASSERT_EQ(owner.ClaimFolder(m_folder), InstanceChannel::Claim::Owner);
        CountingHandler handler(true);
        // ended starts false, so a true can only come from Serve.
        bool ended = false;
        std::thread serving([&] { ended = owner.Serve(handler); });
        // The handler answers yes, so Serve returns true and the thread ends; the block's end then
        // destroys owner.
        EXPECT_TRUE(InstanceChannel::SendCommand(m_folder, "close", 2000));
        serving.join();
        EXPECT_TRUE(ended);
    }
    // The owner has gone: its socket and lock are free for the next start.
    EXPECT_FALSE(std::filesystem::exists(InstanceChannel::SocketPath(m_folder)));
    InstanceChannel next;
    ASSERT_EQ(next.ClaimFolder(m_folder), InstanceChannel::Claim::Owner);
    CountingHandler handler(false);
    // Serve writes here the number of the signal that stopped it.
    int signal = 0;
    std::thread serving([&] { next.Serve(handler, &signal); });
    // The signal goes to the whole process. Every thread blocks it, so it waits for Serve's signal
    // descriptor.
    kill(getpid(), SIGTERM);
    serving.join();
    EXPECT_EQ(signal, SIGTERM);
}

TEST_F(InstanceChannelTest, StaleSocketIsTakenOver) {
    // A socket file left by a copy that crashed: bound once, nobody listens (connect refused).
    std::string path = InstanceChannel::SocketPath(m_folder);
    ASSERT_FALSE(path.empty());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was value-initialised, so copying at most size - 1 bytes leaves the path
    // terminated even if it were cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file. Closing the socket without listen leaves the file with nobody
    // accepting on it.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(InstanceChannel::SendCommand(m_folder, "show", 200));

    InstanceChannel owner;
    // The stale file is not taken for a running copy: the claim still yields Owner, and the send
    // below reaches the new owner.
    ASSERT_EQ(owner.ClaimFolder(m_folder), InstanceChannel::Claim::Owner);
    CountingHandler handler(false);
    std::thread serving([&] { owner.Serve(handler); });
    EXPECT_TRUE(InstanceChannel::SendCommand(m_folder, "show", 2000));
    owner.Quit();
    serving.join();
    EXPECT_EQ(handler.shows, 1);
}

TEST_F(InstanceChannelTest, CopiesClaimingTogetherGetOneOwner) {
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<InstanceChannel>> channels;
        for (int i = 0; i < 4; ++i) channels.push_back(std::make_unique<InstanceChannel>());
        std::atomic<int> owners{0}, running{0};
        // Each thread spins on go, so the four claims start as close together as possible. Each
        // round's channels are destroyed at the end of the loop body, freeing the folder for the
        // next round.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (auto& channel : channels)
            threads.emplace_back([&, c = channel.get()] {
                while (!go) std::this_thread::yield();
                InstanceChannel::Claim claim = c->ClaimFolder(m_folder);
                if (claim == InstanceChannel::Claim::Owner) ++owners;
                if (claim == InstanceChannel::Claim::Running) ++running;
            });
        go = true;
        for (auto& t : threads) t.join();
        // Exactly one Owner and three Running: no claim may end with a third outcome. The
        // assertion stops at the first bad round.
        ASSERT_EQ(owners, 1) << "round " << round;
        ASSERT_EQ(running, 3) << "round " << round;
    }
}

TEST_F(InstanceChannelTest, PrivateFolderUnderTmpWithoutRuntimeDir) {
    // Without XDG_RUNTIME_DIR the path falls back to a per-user folder under /tmp named by uid.
    // rfind at position 0 is a prefix test.
    unsetenv("XDG_RUNTIME_DIR");
    std::string path = InstanceChannel::SocketPath(m_folder);
    std::string expected = "/tmp/quillmere-" + std::to_string(getuid()) + "/quillmere-";
    EXPECT_EQ(path.rfind(expected, 0), 0u) << path;
    struct stat st {};
    // The folder exists after SocketPath alone, and its mode must be 0700, owner only.
    ASSERT_EQ(stat(("/tmp/quillmere-" + std::to_string(getuid())).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
