/*
 * Checks outgoing connections made by the service's Connect and by CClientLink::Open: direct ones,
 * and ones through HTTP CONNECT and SOCKS5 proxies. Each test starts a ScriptedPeer on loopback
 * whose callback plays the target or the proxy, records what the client sent and answers with
 * scripted bytes. The test then compares Connect's result, 1 or 0, or Open's named code, with the
 * recorded bytes. The fixture marks the service running and installs line limits before each test,
 * and TearDown undoes both and closes the spare socket.
 */
#include "net_support.h"

#include "net/client_link.h"
#include "line_limits.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

using nettest::ReadBytes;
using nettest::ScriptedPeer;
using nettest::SendAll;

namespace {

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_service.SetRunning(1);
        SetServiceLimitsForTest(WithLineLimits(2, 2000, 2000));
        // A spare socket for tests that connect once and never read from it; TearDown closes it.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    void TearDown() override {
        ::close(m_socket);
        m_service.SetRunning(0);
        ResetServiceLimits();
    }
    CStoppableOwner m_service;
    int m_socket = -1;
};

// Reads what the client sends up to and including the blank line of an HTTP request.
std::string ReadRequestHead(int fd) {
    std::string head;
    // Reading one byte at a time stops exactly at the blank line. An empty read means the peer
    // closed, and the loop ends with what has arrived.
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string byte = ReadBytes(fd, 1);
        if (byte.empty()) break;
        head += byte;
    }
    return head;
}

TEST_F(ConnectTest, DirectToADottedAddressAndToAName) {
    // A literal address and a name that needs resolving must both reach the scripted target. The
    // greeting comes back through ReadLine with its CRLF kept.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        ScriptedPeer target([](int fd) { SendAll(fd, "+OK target\r\n"); });
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(m_service.Connect(fd, host, target.Port(), nullptr), 1);
        CConnStream stream(fd, true);
        char line[64];
        EXPECT_EQ(m_service.ReadLine(stream, line, sizeof line), 1);
        EXPECT_STREQ(line, "+OK target\r\n");
    }
    // A disabled proxy record is ignored.
    ScriptedPeer target([](int fd) { SendAll(fd, "x"); });
    ProxySettings off;
    off.host = "127.0.0.1";
    // Port 1 would fail if it were used, so success shows the connection went straight to the
    // target.
    off.port = 1;
    EXPECT_EQ(m_service.Connect(m_socket, "127.0.0.1", target.Port(), &off), 1);
}

TEST_F(ConnectTest, ClientLinkConnectsWithASocketThatChildrenDoNotInherit) {
    ScriptedPeer target([](int fd) { SendAll(fd, "+OK target\r\n"); });
    CClientLink link(m_service.GetStopFlag());
    ASSERT_EQ(link.Open("127.0.0.1", target.Port(), false), CClientLink::kOpened);
    // The link's own socket has to carry FD_CLOEXEC so that child processes do not inherit it.
    EXPECT_TRUE(fcntl(link.Stream().Fd(), F_GETFD) & FD_CLOEXEC);
    std::string line;
    // A deadline of time_point::max means the read waits without limit.
    EXPECT_EQ(link.ReadWholeLine(line, 64, std::chrono::steady_clock::time_point::max()), LineStatus::Line);
    EXPECT_EQ(line, "+OK target\r\n");
    // A .invalid name never resolves, which gives kNoAddress. A free loopback port refuses, which
    // gives kConnectFailed.
    EXPECT_EQ(link.Open("no-such-host.invalid", 1, false), CClientLink::kNoAddress);
    EXPECT_EQ(link.Open("127.0.0.1", nettest::FreePort(), false), CClientLink::kConnectFailed);
}

TEST_F(ConnectTest, RefusedOrUnresolvableTargetFails) {
    EXPECT_EQ(m_service.Connect(m_socket, "127.0.0.1", nettest::FreePort(), nullptr), 0);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An empty host name also makes Connect return 0.
    EXPECT_EQ(m_service.Connect(fd, "", 110, nullptr), 0);
    ::close(fd);
}

TEST_F(ConnectTest, PortsOutsideTheTcpRangeAreRefusedNotCut) {
    // A listener on P: P + 65536 cut to 16 bits would reach it, directly or as the proxy's port.
    int port = 0;
    // ListenLoopback fills port with the listener's port. The poll at the end shows whether any
    // bad value reached it.
    const int listener = nettest::ListenLoopback(port);
    ASSERT_GE(listener, 0);
    CClientLink link(m_service.GetStopFlag());
    ProxySettings proxy;
    proxy.enabled = 1;
    // With direct set, the proxy port alone decides where the socket goes, so each bad value is
    // also tried there.
    proxy.direct = 1;
    proxy.host = "127.0.0.1";
    // With the listener on 40000, port + 65536 is 105536, whose low 16 bits are 40000 again.
    // Values 0, -1 and 65536 also lie outside 1 to 65535.
    for (int bad : {0, -1, 65536, port + 65536}) {
        SCOPED_TRACE(bad);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(m_service.Connect(fd, "127.0.0.1", bad, nullptr), 0);
        ::close(fd);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        proxy.port = bad;
        EXPECT_EQ(m_service.Connect(fd, "127.0.0.1", 25, &proxy), 0);
        ::close(fd);
        // Open has to refuse the bad port with kBadPort whichever value its third argument has.
        EXPECT_EQ(link.Open("127.0.0.1", bad, false), CClientLink::kBadPort);
        EXPECT_EQ(link.Open("127.0.0.1", bad, true), CClientLink::kBadPort);
    }
    pollfd p{listener, POLLIN, 0};
    // Nothing may arrive within 200 ms; a connection here would mean some port was wrapped to 16
    // bits.
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "a connection reached the listener";
    ::close(listener);
}

// One CONNECT scenario: the request head the proxy should see, the bytes it answers with, and
// Connect's expected result.
struct HttpCase {
    const char* name;
    int authenticate;
    std::string expectedRequest;
    std::string reply;
    int result;
};

TEST_F(ConnectTest, HttpConnectTunnel) {
    // The request line always says HTTP/1.0 and names the target host and port. A lower-case 1.1
    // status line is accepted, while a 407 reply and a reply cut before its blank line both fail.
    const std::vector<HttpCase> cases = {
        {"plain 1.0", 0, "CONNECT pop.example.test:995 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\nVia: x\r\n\r\n+OK target first", 1},
        {"basic auth 1.1", 1,
         "CONNECT pop.example.test:995 HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n",
         "http/1.1 200 OK\r\n\r\n+OK target first", 1},
        {"407", 0, "CONNECT pop.example.test:995 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", 0},
        {"closed before the blank line", 0, "CONNECT pop.example.test:995 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nX: y\r\n", 0},
    };
    for (const HttpCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        ScriptedPeer proxy([&](int fd) {
            request = ReadRequestHead(fd);
            SendAll(fd, c.reply);
        });
        ProxySettings settings;
        settings.enabled = 1;
        settings.host = "127.0.0.1";
        settings.port = proxy.Port();
        // https selects the same CONNECT handshake as HTTP, and the type is matched without regard
        // to case.
        settings.type = c.authenticate ? "https" : "HTTP";
        settings.authenticate = c.authenticate;
        settings.user = "user";
        settings.password = "secret";
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(m_service.Connect(fd, "pop.example.test", 995, &settings), c.result);
        if (c.result == 1) {
            // The target's first bytes follow the blank line in the same send. Reading them here
            // shows that Connect stopped at the end of the proxy's header and left them in the
            // socket.
            EXPECT_EQ(ReadBytes(fd, 16), "+OK target first");  // nothing over-read
        }
        ::close(fd);
        EXPECT_EQ(request, c.expectedRequest);
    }
}

struct SocksCase {
    const char* name;
    int authenticate;
    std::string greeting;     // expected from the client
    std::string method;       // the proxy's method reply
    std::string credentials;  // expected user/password message ("" when none is expected)
    std::string authReply;
    std::string connectReply;  // the proxy's reply to the connect request
    int result;
};

TEST_F(ConnectTest, Socks5Handshake) {
    using namespace std::string_literals;
    const std::string request = "\x05\x01\x00\x03\x10pop.example.test\x00\x6e"s;
    const std::string ipv4Reply = "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x00"s;
    const std::vector<SocksCase> cases = {
        {"no auth, ipv4 reply", 0, "\x05\x01\x00"s, "\x05\x00"s, "", "", ipv4Reply, 1},
        {"no auth, domain reply", 0, "\x05\x01\x00"s, "\x05\x00"s, "", "", "\x05\x00\x00\x03\x09localhost\x04\x00"s, 1},
        {"no auth, ipv6 reply", 0, "\x05\x01\x00"s, "\x05\x00"s, "", "",
         "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x04\x00"s, 1},
        {"auth accepted", 1, "\x05\x02\x00\x02"s, "\x05\x02"s, "\x01\x04user\x06secret"s, "\x01\x00"s, ipv4Reply, 1},
        {"auth offered, none chosen", 1, "\x05\x02\x00\x02"s, "\x05\x00"s, "", "", ipv4Reply, 1},
        {"auth refused", 1, "\x05\x02\x00\x02"s, "\x05\x02"s, "\x01\x04user\x06secret"s, "\x01\x01"s, "", 0},
        {"no acceptable method", 1, "\x05\x02\x00\x02"s, "\x05\xff"s, "", "", "", 0},
        {"method 02 without auth offered", 0, "\x05\x01\x00"s, "\x05\x02"s, "", "", "", 0},
        {"request refused", 0, "\x05\x01\x00"s, "\x05\x00"s, "", "", "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s, 0},
        {"unknown address type", 0, "\x05\x01\x00"s, "\x05\x00"s, "", "", "\x05\x00\x00\x07\x00\x00"s, 0},
    };
    for (const SocksCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string greeting, credentials, connect;
        bool requested = false;
        // At each step the peer reads exactly as many bytes as the client should send, so an extra
        // or missing byte shows up as a mismatch in greeting, credentials or connect.
        ScriptedPeer proxy([&](int fd) {
            greeting = ReadBytes(fd, c.greeting.size());
            SendAll(fd, c.method);
            if (!c.credentials.empty()) {
                credentials = ReadBytes(fd, c.credentials.size());
                SendAll(fd, c.authReply);
                // A failed authentication reply ends the exchange before any connect request.
                if (c.authReply[1] != 0) return;
            }
            // A chosen method other than no authentication also ends it, unless credentials were
            // expected.
            if (c.method[1] != 0 && c.credentials.empty()) return;
            connect = ReadBytes(fd, request.size());
            requested = true;
            // The +OK that follows the reply shows whether Connect read the whole variable-length
            // reply and no more.
            SendAll(fd, c.connectReply + "+OK");
            // This keeps the connection open for up to 500 ms so the client can still read the
            // +OK.
            ReadBytes(fd, 1, 500);
        });
        ProxySettings settings;
        settings.enabled = 1;
        settings.host = "127.0.0.1";
        settings.port = proxy.Port();
        settings.type = "socks5";
        settings.authenticate = c.authenticate;
        settings.user = "user";
        settings.password = "secret";
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(m_service.Connect(fd, "pop.example.test", 110, &settings), c.result);
        if (c.result == 1) {
            EXPECT_EQ(ReadBytes(fd, 3), "+OK");  // the reply was read to its end
        }
        ::close(fd);
        EXPECT_EQ(greeting, c.greeting);
        EXPECT_EQ(credentials, c.credentials);
        // The connect request is compared only when the peer got as far as reading it.
        if (requested) {
            EXPECT_EQ(connect, request);
        }
    }
}

TEST_F(ConnectTest, Socks5RefusesFieldsLongerThan255Bytes) {
    // In turn, the host, the user and the password are 256 bytes long. Connect has to fail without
    // sending a single byte, and the peer's 300 ms read confirms that.
    const std::string longText(256, 'h');
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        std::string seen;
        ScriptedPeer proxy([&](int fd) { seen = ReadBytes(fd, 1, 300); });
        ProxySettings settings;
        settings.enabled = 1;
        settings.host = "127.0.0.1";
        settings.port = proxy.Port();
        settings.type = "SOCKS5";
        // Authentication is switched on only when the long field is the user or the password.
        settings.authenticate = which > 0;
        settings.user = which == 1 ? longText : "user";
        settings.password = which == 2 ? longText : "secret";
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(m_service.Connect(fd, which == 0 ? longText : "pop.example.test", 110, &settings), 0);
        ::close(fd);
        EXPECT_EQ(seen, "");  // refused before anything was sent
    }
}

TEST_F(ConnectTest, DirectFieldAndUnknownType) {
    ProxySettings settings;
    settings.enabled = 1;
    settings.host = "127.0.0.1";
    settings.type = "FTP";
    {
        ScriptedPeer proxy([](int fd) { ReadBytes(fd, 1, 300); });
        settings.port = proxy.Port();
        // With direct set, the socket goes to the proxy's address with no handshake, so even the
        // unknown FTP type succeeds. With direct cleared, FTP is no known proxy type and Connect
        // returns 0.
        settings.direct = 1;
        EXPECT_EQ(m_service.Connect(m_socket, "pop.example.test", 110, &settings), 1);
    }
    ScriptedPeer proxy([](int fd) { ReadBytes(fd, 1, 300); });
    settings.port = proxy.Port();
    settings.direct = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(m_service.Connect(fd, "pop.example.test", 110, &settings), 0);
    ::close(fd);
}

}  // namespace
