// The server side: credentials, time-limited handshakes, and an independent peer
// (openssl s_server) for the client side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "net/ssl_client.h"
#include "tls_support.h"

// The process environment, passed to posix_spawnp so the openssl child inherits SSL_CERT_FILE and
// the other variables.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class SslServerTest : public ::testing::Test {
protected:
    // Same set-up as the client tests: the CA first, then an empty client-certificate folder.
    void SetUp() override {
        TheTestCa();
        UseClientCert(nullptr);
    }
};

TEST_F(SslServerTest, ASilentClientIsTimedOutAndTheNextOneIsServed) {
    std::string greeting;
    // Two accepts with a 500 ms handshake limit: the first meets the silent socket and the second
    // meets this test's client.
    TlsPeer peer(
        "server", 0, [&](CSslSocket& s) { s.Send("+OK\r\n", 5, 0); }, 2, 500);
    // A plain TCP connection that never sends a ClientHello. It is queued first, so the peer's
    // first Accept waits on it until the 500 ms limit runs out.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(peer.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    auto start = Clock::now();
    CConnStream c;
    ASSERT_EQ(SslConnect(c, "127.0.0.1", peer.Port()), 1) << c.ErrorText();
    char line[64];
    ASSERT_EQ(SslReadLine(c, line, sizeof line), 1);
    EXPECT_STREQ(line, "+OK\r\n");
    // Being served in under 2 seconds shows the silent client held up the next one only by about
    // the 500 ms limit.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.0);
    peer.Join();
    EXPECT_EQ(peer.acceptResults[0], 0);
    EXPECT_EQ(peer.acceptErrors[0], uint32_t(ETIMEDOUT));
    EXPECT_EQ(peer.acceptResults[1], 1);
    SslClose(c);
    close(silent);
}

TEST_F(SslServerTest, ServerCredentialsComeFromTheCertificateFolder) {
    CSslSocket direct;
    // An empty name is refused at once with kSslErrorNoCertName.
    EXPECT_EQ(direct.AcquireServerCredentials(""), 0);
    EXPECT_EQ(direct.GetError(), uint32_t(kSslErrorNoCertName));

    CSslSocket missing;  // no certificate with that name in the folder
    missing.SetCertFolder(TheTestCa().Folder("server"));
    ASSERT_EQ(missing.Create("mail.example.invalid"), 1);
    // Listen returns 0 on success and -1 on failure, while Create and Bind return 1 on success; a
    // missing certificate gives ENOENT.
    EXPECT_EQ(missing.Listen(5, 0), -1);
    EXPECT_EQ(missing.GetError(), uint32_t(ENOENT));
    missing.Close();

    CSslSocket byLogin;  // without a name the login name is looked for
    byLogin.SetCertFolder(TheTestCa().Folder("client"));
    ASSERT_EQ(byLogin.Create(), 1);
    ASSERT_EQ(byLogin.Bind("127.0.0.1", 0), 1);
    // The folder holds only the client certificate, whose common name is the login name, so the
    // lookup by login finds it.
    EXPECT_EQ(byLogin.Listen(5, 0), 0) << byLogin.GetErrorText();
    byLogin.Close();
}

// openssl s_server on a free loopback port, requiring a client certificate; its stdin is sent
// to the client, what the client sends appears on its stdout.
class OpensslServer {
public:
    OpensslServer() {
        // Binds a probe socket to port 0 to learn a free loopback port, then closes it so that
        // s_server can take that port.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        close(probe);
        int in[2], out[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child; the copies made onto 0, 1 and 2
        // lose that flag and stay open. If a pipe fails, pid stays -1 and the test stops at its
        // check.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        const TestCa& ca = TheTestCa();
        std::string accept = "127.0.0.1:" + std::to_string(port);
        std::string cert = ca.Cert("server"), key = ca.Key("server"), root = ca.Cert("ca");
        const char* argv[] = {"openssl",  "s_server",  "-accept", accept.c_str(), "-cert",   cert.c_str(),
                              "-key",     key.c_str(), "-CAfile", root.c_str(),   "-Verify", "1",
                              "-naccept", "1",         nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // stderr goes into the same pipe as stdout, so WaitFor also sees what s_server writes
        // there.
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        if (posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Closing the child's ends here leaves the parent with only the write end of stdin and the
        // read end of stdout.
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }
    ~OpensslServer() {
        // stdin is closed first. The child then gets up to 30 × 100 ms = 3 seconds to exit before
        // SIGTERM and a blocking wait.
        if (input >= 0) close(input);
        if (pid > 0) {
            int status = 0;
            for (int i = 0; i < 30 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
            }
        }
        if (output >= 0) close(output);
    }
    // Reads the server's output until it holds the text (or 5 s pass).
    bool WaitFor(const std::string& text) {
        auto end = Clock::now() + std::chrono::seconds(5);
        while (seen.find(text) == std::string::npos && Clock::now() < end) {
            pollfd p{output, POLLIN, 0};
            // Polls in 100 ms steps so the deadline is checked even when s_server writes nothing;
            // a read of 0 means the child closed its output.
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(output, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, size_t(n));
        }
        return seen.find(text) != std::string::npos;
    }
    void Say(const std::string& text) { ASSERT_EQ(write(input, text.data(), text.size()), ssize_t(text.size())); }

    pid_t pid = -1;
    int port = 0;
    int input = -1, output = -1;
    // Holds all output read so far and is kept across WaitFor calls, so a text read during an
    // earlier call still matches.
    std::string seen;
};

TEST_F(SslServerTest, IndependentPeerOpensslServer) {
    // s_server demands a client certificate, so the login's certificate is installed before
    // connecting.
    UseClientCert("client");
    OpensslServer server;
    ASSERT_GT(server.pid, 0);
    // Connecting only after "ACCEPT" has appeared avoids racing s_server's listen.
    ASSERT_TRUE(server.WaitFor("ACCEPT")) << server.seen;
    CConnStream c;
    ASSERT_EQ(SslConnect(c, "localhost", server.port), 1) << c.ErrorText();
    server.Say("+OK from s_server\n");
    char line[128];
    ASSERT_EQ(SslReadLine(c, line, sizeof line), 1);
    // s_server sends the text ending in a bare LF, and the client hands it out ending in CRLF.
    EXPECT_STREQ(line, "+OK from s_server\r\n");
    EXPECT_GT(SslSendLine(c, "ping over tls\r\n"), 0);
    EXPECT_TRUE(server.WaitFor("ping over tls")) << server.seen;
    EXPECT_EQ(SslClose(c), 1);
    // s_server reports the close notify it received.
    EXPECT_TRUE(server.WaitFor("DONE")) << server.seen;
}

}  // namespace
