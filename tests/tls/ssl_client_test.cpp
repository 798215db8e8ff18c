// The client side over real loopback connections: certificate checks, client certificate,
// line reading over record boundaries, pending bytes, time limits, stop and close.
#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "net/ssl_client.h"
#include "tls_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time on the monotonic clock as fractional seconds, so the timing bounds below are not
// disturbed by changes to the wall clock.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class SslClientTest : public ::testing::Test {
protected:
    // TheTestCa runs first so the CA files exist and SSL_CERT_FILE names its root before any
    // handshake. UseClientCert(nullptr) then gives each test a fresh, empty config folder, so a
    // client certificate installed by an earlier test is never offered.
    void SetUp() override {
        TheTestCa();
        UseClientCert(nullptr);
    }
};

// A peer that reads and never answers, until the client goes away.
void DrainUntilClosed(int fd) {
    char buf[4096];
    // recv gives 0 when the client closes and -1 on error; either one ends the loop, so this
    // returns only once the client has gone or failed.
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

// One line of the client's, read on the server's socket through a stream.
std::string ReadLineOn(CSslSocket& s) {
    CConnStream lines(s);
    std::string line;
    // The limit of 1 << 20 (1048576) bytes is well above the 70002-byte line of the large-send
    // test.
    lines.ReadLine(line, 1 << 20);
    return line;
}

// Because this is a fatal assertion inside a void helper, a short send ends only this helper, not
// the calling test or handler.
void SendText(CSslSocket& s, const char* text) { ASSERT_EQ(s.Send(text, int(strlen(text)), 0), int(strlen(text))); }

TEST_F(SslClientTest, LinesBothWaysByNameAndAddress) {
    // Connecting once by address and once by name checks that the "server" certificate passes both
    // the IP address check and the host name check.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        std::string received;
        // The handler runs on the peer's thread; received is read only after peer.Join, once that
        // thread has written it.
        TlsPeer peer("server", 0, [&](CSslSocket& s) {
            SendText(s, "+OK ready\r\n");
            received = ReadLineOn(s);
            // "second" ends in a bare LF, and the client is expected to hand it out as
            // "second\r\n". After the handler returns, TlsPeer closes the connection, which is
            // what ends the client's last read.
            SendText(s, "first\r\nsecond\n");
        });
        std::optional<CConnStream> storage;
        CConnStream& c = ConstructSslSocket(storage);
        ASSERT_EQ(PrepareClientSocket(), 1);
        ASSERT_EQ(SslConnect(c, host, peer.Port()), 1) << c.ErrorText();
        char line[256];
        // The greeting is sent unprompted, so the socket becomes readable well within the 5-second
        // wait.
        EXPECT_EQ(SslWaitReadable(c, 5), 1);
        ASSERT_EQ(SslReadLine(c, line, sizeof line), 1);
        EXPECT_STREQ(line, "+OK ready\r\n");
        EXPECT_GT(SslSendLine(c, "USER a\r\n"), 0);
        ASSERT_EQ(SslReadLine(c, line, sizeof line), 1);
        EXPECT_STREQ(line, "first\r\n");
        ASSERT_EQ(SslReadLine(c, line, sizeof line), 1);
        EXPECT_STREQ(line, "second\r\n");
        // The peer's close notify ends the next read cleanly (no error recorded).
        EXPECT_EQ(SslReadLine(c, line, sizeof line), 0);
        EXPECT_EQ(c.Tls()->GetErrorKind(), SslErrorKind::None) << c.ErrorText();
        // SslClose reports 1 and leaves the descriptor at -1 even though the peer has already
        // closed its side.
        EXPECT_EQ(SslClose(c), 1);
        EXPECT_EQ(c.Fd(), -1);
        DestroySslSocket(storage);
        peer.Join();
        EXPECT_EQ(received, "USER a\r\n");
    }
}

struct BadCert {
    const char* cert;
    const char* host;
    // The X509_V_ERR code the client must report through GetError for this certificate reached by
    // this host text.
    long verdict;
};

TEST_F(SslClientTest, BadServerCertificatesAreRefusedWithTheirCause) {
    // The CRL server stays up for every case so the "revoked" certificate can be checked against
    // the CA's list; the final Requests check shows the list was actually fetched.
    CrlServer crl;
    const BadCert cases[] = {
        {"expired", "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
        {"othername", "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
        {"othername", "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
        {"selfsigned", "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"revoked", "127.0.0.1", X509_V_ERR_CERT_REVOKED},
    };
    for (const BadCert& bad : cases) {
        SCOPED_TRACE(std::string(bad.cert) + " " + bad.host);
        bool handled = false;
        // handled must stay false: the server-side Accept fails once the client aborts the
        // handshake, and TlsPeer runs the handler only after a successful Accept.
        TlsPeer peer(bad.cert, 0, [&](CSslSocket&) { handled = true; });
        CConnStream c;
        EXPECT_EQ(SslConnect(c, bad.host, peer.Port()), 0);
        EXPECT_EQ(c.Tls()->GetErrorKind(), SslErrorKind::Certificate) << c.ErrorText();
        EXPECT_EQ(long(c.Tls()->GetError()), bad.verdict) << c.ErrorText();
        EXPECT_EQ(c.Tls()->IsSecure(), 0);
        EXPECT_EQ(SslClose(c), 1);
        peer.Join();
        EXPECT_FALSE(handled);
        EXPECT_EQ(peer.acceptResults[0], 0);
    }
    EXPECT_GE(crl.Requests(), 1);
}

// With no CrlServer, fetching the revocation list fails, and the test expects the connection to go
// ahead anyway and deliver the peer's line.
TEST_F(SslClientTest, RevocationPassesWhenNoCrlCanBeHad) {
    // Nothing listens on the distribution point's port.
    TlsPeer peer("revoked", 0, [](CSslSocket& s) { s.Send("hi\r\n", 4, 0); });
    CConnStream c;
    ASSERT_EQ(SslConnect(c, "127.0.0.1", peer.Port()), 1) << c.ErrorText();
    char line[64];
    EXPECT_EQ(SslReadLine(c, line, sizeof line), 1);
    SslClose(c);
}

TEST_F(SslClientTest, ConnectAddressChecksTheAddressItConnectsTo) {
    for (const char* cert : {"server", "othername"}) {
        SCOPED_TRACE(cert);
        TlsPeer peer(cert, 0, nullptr);
        CSslSocket c;
        ASSERT_EQ(c.Create(), 1);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(peer.Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int ok = c.ConnectAddress(&a, sizeof a);
        if (std::string(cert) == "server") {
            EXPECT_EQ(ok, 1) << c.GetErrorText();
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(long(c.GetError()), X509_V_ERR_IP_ADDRESS_MISMATCH) << c.GetErrorText();
        }
        c.Close();
    }
}

TEST_F(SslClientTest, ClientCertificateIsPresentedOnlyWhenItsNameIsTheLogin) {
    struct Case {
        const char* installed;  // certificate placed in the folder as <login>.pem
        bool presented;
    } cases[] = {{"client", true},
                 {nullptr, false},
                 {"otherclient", false},   // another common name: not presented
                 {"expiredclient", true},  // presented, and refused by the server
                 {"selfsignedclient", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.installed ? k.installed : "none");
        // UseClientCert always writes the file as <login>.pem and only its content differs, so
        // "otherclient" sits under the login's file name while carrying another common name.
        UseClientCert(k.installed);
        // clientAuth 1 makes the peer demand a client certificate, so the cases that present none
        // fail on the server side.
        TlsPeer peer("server", 1, [](CSslSocket& s) { SendText(s, "+OK\r\n"); });
        CConnStream c;
        int connected = SslConnect(c, "127.0.0.1", peer.Port());
        char line[64] = {};
        // When there is no connection no read is attempted, and gotLine stays 0.
        int gotLine = connected ? SslReadLine(c, line, sizeof line) : 0;
        // Joining first makes the peer's per-accept arrays final before they are checked.
        peer.Join();
        // For certificates that are presented but invalid, the server's Accept fails with the
        // verify code, and no line reaches the client whether or not SslConnect itself reported
        // success.
        if (k.presented && std::string(k.installed) != "client") {
            EXPECT_EQ(peer.acceptResults[0], 0);
            EXPECT_EQ(peer.acceptErrors[0],
                      uint32_t(std::string(k.installed) == "expiredclient" ? X509_V_ERR_CERT_HAS_EXPIRED
                                                                           : X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT));
            EXPECT_EQ(gotLine, 0);
        } else if (k.presented) {
            EXPECT_EQ(connected, 1) << c.ErrorText();
            EXPECT_EQ(gotLine, 1);
            EXPECT_EQ(peer.acceptResults[0], 1);
            EXPECT_TRUE(peer.peerHadCert[0]);
            // The server sees the client certificate's common name, which is the login name that
            // TheTestCa read from that same certificate.
            EXPECT_EQ(peer.peerNames[0], TheTestCa().login);
        } else {
            // The server refuses the connection; the client made it without a certificate.
            EXPECT_EQ(peer.acceptResults[0], 0);
            EXPECT_FALSE(peer.peerHadCert[0]);
            EXPECT_EQ(gotLine, 0);
        }
        SslClose(c);
    }
}

TEST_F(SslClientTest, PeekKeepsBytesAndLargeRecordsWaitInPending) {
    std::string big(100, 'x');
    // The peer waits for a line after each send, so the 100-byte text goes out only after the
    // client has taken the first six bytes.
    TlsPeer peer("server", 0, [&](CSslSocket& s) {
        SendText(s, "abcdef");
        ReadLineOn(s);
        SendText(s, big.c_str());
        ReadLineOn(s);
    });
    CConnStream c;
    ASSERT_EQ(SslConnect(c, "127.0.0.1", peer.Port()), 1) << c.ErrorText();
    char buf[128] = {};
    // kSslPeek copies without consuming: two peeks of 3 bytes both see "abc", and the following
    // full read still gets all 6.
    ASSERT_EQ(c.Tls()->Receive(buf, 3, kSslPeek), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    ASSERT_EQ(c.Tls()->Receive(buf, 3, kSslPeek), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    ASSERT_EQ(c.Tls()->Receive(buf, sizeof buf, 0), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(c.Tls()->PendingCount(), 0u);
    // This line releases the peer to send the 100-byte text.
    SslSendLine(c, "ok\r\n");

    // Reading 40 of the 100 decrypted bytes leaves 100 - 40 = 60 held by the client, not by the
    // socket.
    ASSERT_EQ(c.Tls()->Receive(buf, 40, 0), 40);
    EXPECT_EQ(c.Tls()->PendingCount(), 60u);
    // Pending bytes make the socket readable at once, with nothing on the wire.
    auto start = Clock::now();
    // The 0.5-second bound is far below the 5-second wait, so a result of 1 cannot come from
    // waiting out the limit.
    EXPECT_EQ(SslWaitReadable(c, 5), 1);
    EXPECT_LT(SecondsSince(start), 0.5);
    ASSERT_EQ(c.Tls()->Receive(buf, sizeof buf, 0), 60);
    EXPECT_EQ(c.Tls()->PendingCount(), 0u);
    // This lets the peer's last ReadLineOn return, so its handler ends.
    SslSendLine(c, "ok\r\n");
    SslClose(c);
}

TEST_F(SslClientTest, LineEndsAcrossRecordsAndLongLines) {
    // Each Send is one record; the peer pauses so that each arrives on its own.
    TlsPeer peer("server", 0, [](CSslSocket& s) {
        // The CR ending "one\r" and the LF starting the next record must form a single line end. A
        // bare LF, a bare CR ("three\r" before "four") and CRLF all come out as CRLF.
        for (const char* piece :
             {"one\r", "\ntwo\n", "three\r", "four\r\n", "\r\n", "abcdefg\r\n", "par", "tial\r\n"}) {
            SendText(s, piece);
            usleep(50000);
        }
    });
    CConnStream c;
    ASSERT_EQ(SslConnect(c, "127.0.0.1", peer.Port()), 1) << c.ErrorText();
    char line[64];
    for (const char* expected : {"one\r\n", "two\r\n", "three\r\n", "four\r\n", "\r\n"}) {
        ASSERT_EQ(SslReadLine(c, line, sizeof line), 1);
        EXPECT_STREQ(line, expected);
    }
    // size 8 leaves room for 5 bytes: the line comes in pieces.
    ASSERT_EQ(SslReadLine(c, line, 8), 1);
    EXPECT_STREQ(line, "abcde");
    // The rest of the same line follows on the next call, with its line end kept.
    ASSERT_EQ(SslReadLine(c, line, 8), 1);
    EXPECT_STREQ(line, "fg\r\n");
    ASSERT_EQ(SslReadLine(c, line, 3), 1);  // no room: an empty text at once
    EXPECT_STREQ(line, "");
    // A size of 2 is refused with 0. The following read still gets the whole "partial" line, so
    // neither short call lost any bytes.
    EXPECT_EQ(SslReadLine(c, line, 2), 0);
    ASSERT_EQ(SslReadLine(c, line, sizeof line), 1);  // a line split over two records
    EXPECT_STREQ(line, "partial\r\n");
    SslClose(c);
}

TEST_F(SslClientTest, SilentPeersAreTimedOut) {
    // This sets an I/O limit of 1 second and a TLS line limit of 300 ms; the destructor restores
    // the normal limits when the test ends.
    ShortLimits limits(1, 300);
    {  // accepts TCP and never speaks TLS
        TcpPeer silent(DrainUntilClosed);
        CConnStream c;
        auto start = Clock::now();
        // The handshake waits on a peer that never answers. The 2-second bound shows the 1-second
        // I/O limit ended it, reported as a system error with ETIMEDOUT.
        EXPECT_EQ(SslConnect(c, "127.0.0.1", silent.Port()), 0);
        EXPECT_LT(SecondsSince(start), 2.0);
        EXPECT_EQ(c.Tls()->GetErrorKind(), SslErrorKind::System);
        EXPECT_EQ(c.Tls()->GetError(), uint32_t(ETIMEDOUT));
        SslClose(c);
    }
    {  // handshake done, then silence: the line read gives up after the TLS line limit
        // The peer only reads, so nothing reaches the client after the handshake; the loop ends
        // once the client closes.
        TlsPeer peer("server", 0, [](CSslSocket& s) {
            char b[16];
            while (s.Receive(b, sizeof b, 0) > 0) {
            }
        });
        CConnStream c;
        ASSERT_EQ(SslConnect(c, "127.0.0.1", peer.Port()), 1) << c.ErrorText();
        // One second with nothing to read makes the wait give 0.
        EXPECT_EQ(SslWaitReadable(c, 1), 0);
        char line[64];
        auto start = Clock::now();
        // The read must fail with ETIMEDOUT in under 1.4 seconds.
        EXPECT_EQ(SslReadLine(c, line, sizeof line), 0);
        EXPECT_LT(SecondsSince(start), 1.4);
        EXPECT_EQ(c.Tls()->GetError(), uint32_t(ETIMEDOUT));
        SslClose(c);
    }
}

TEST_F(SslClientTest, TheOwnersStopEndsEveryWait) {
    // The time limits stay long: only the stop can end these waits quickly.
    for (bool inHandshake : {true, false}) {
        SCOPED_TRACE(inHandshake ? "handshake" : "line read");
        std::optional<TcpPeer> silentTcp;
        std::optional<TlsPeer> silentTls;
        // The owner's stop flag is handed to SslConnect. The test expects that same flag to end
        // both a handshake wait and a later line read on that connection.
        CStoppableOwner service;
        CConnStream c;
        if (inHandshake) {
            silentTcp.emplace(DrainUntilClosed);
        } else {
            silentTls.emplace("server", 0, [](CSslSocket& s) {
                char b[16];
                while (s.Receive(b, sizeof b, 0) > 0) {
                }
            });
            // In the line-read case the connection is made before the stopper starts, so only
            // SslReadLine is exposed to the stop.
            ASSERT_EQ(SslConnect(c, "127.0.0.1", silentTls->Port(), service.GetStopFlag()), 1);
        }
        // Clears the owner's running state after 200 ms, while the wait below is still blocked.
        std::thread stopper([&] {
            usleep(200000);
            service.SetRunning(0);
        });
        auto start = Clock::now();
        char line[64];
        if (inHandshake) {
            EXPECT_EQ(SslConnect(c, "127.0.0.1", silentTcp->Port(), service.GetStopFlag()), 0);
        } else {
            EXPECT_EQ(SslReadLine(c, line, sizeof line), 0);
        }
        EXPECT_LT(SecondsSince(start), 1.5);
        // A stop is reported as ECANCELED, which is distinct from the ETIMEDOUT given when a time
        // limit runs out.
        EXPECT_EQ(c.Tls()->GetError(), uint32_t(ECANCELED));
        stopper.join();
        SslClose(c);
    }
}

TEST_F(SslClientTest, APeerThatTakesNoDataEndsTheSend) {
    ShortLimits limits(1, 300);
    std::atomic<bool> done{false};
    // The handler never reads, so once the socket buffers are full the client's send cannot make
    // progress.
    TlsPeer peer("server", 0, [&](CSslSocket&) {
        while (!done) usleep(10000);
    });
    CConnStream c;
    ASSERT_EQ(SslConnect(c, "127.0.0.1", peer.Port()), 1) << c.ErrorText();
    // 32 << 20 = 33554432 bytes. The send must fail with -1 and ETIMEDOUT once the 1-second I/O
    // limit passes without progress.
    std::string block(32 << 20, 'z');
    auto start = Clock::now();
    EXPECT_EQ(c.Tls()->Send(block.data(), int(block.size()), 0), -1);
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_EQ(c.Tls()->GetError(), uint32_t(ETIMEDOUT));
    // Releases the handler so the peer thread can end when TlsPeer is destroyed.
    done = true;
    SslClose(c);
}

TEST_F(SslClientTest, PeerClosingInTheHandshakeGives240) {
    TcpPeer closer([](int fd) {
        char buf[4096];
        // The handler returns after a single read and TcpPeer closes the descriptor, so the client
        // sees the connection end in mid-handshake.
        recv(fd, buf, sizeof buf, 0);  // the ClientHello, then close
    });
    CConnStream c;
    EXPECT_EQ(SslConnect(c, "127.0.0.1", closer.Port()), 0);
    EXPECT_EQ(c.Tls()->GetErrorKind(), SslErrorKind::Own);
    EXPECT_EQ(c.Tls()->GetError(), uint32_t(kSslErrorClosedInHandshake));
    // The descriptor number is kept so that, after Close, fcntl can show it no longer refers to an
    // open file; F_GETFD gives -1 on a closed descriptor.
    int fd = c.Fd();
    EXPECT_EQ(c.Tls()->Close(), 0);  // a failed handshake still closes the socket
    EXPECT_EQ(c.Fd(), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(SslClientTest, NothingMovesBeforeAConnection) {
    CSslSocket c;
    char buf[8];
    // Without Create there is no socket, and Send, Receive and Connect all give 0.
    EXPECT_EQ(c.Send("x", 1, 0), 0);
    EXPECT_EQ(c.Receive(buf, sizeof buf, 0), 0);
    EXPECT_EQ(c.Connect("127.0.0.1", 1), 0);  // not created
    CConnStream stream;
    // The .invalid top-level name is reserved and never resolves, so SslConnect fails before any
    // connection exists; SslClose still reports 1.
    EXPECT_EQ(SslConnect(stream, "no-such-host.invalid", 995), 0);
    EXPECT_EQ(SslClose(stream), 1);
}

TEST_F(SslClientTest, LargeSendsGoOutInSeveralRecords) {
    // 70000 bytes plus CRLF make 70002 in all, more than the 16384-byte plaintext limit of one TLS
    // record, so the send has to span several records.
    std::string big(70000, 'q');
    big += "\r\n";
    size_t got = 0;
    TlsPeer peer("server", 0, [&](CSslSocket& s) { got = ReadLineOn(s).size(); });
    CConnStream c;
    ASSERT_EQ(SslConnect(c, "127.0.0.1", peer.Port()), 1) << c.ErrorText();
    // SslSendLine returns the whole byte count, and the peer's single line read gets all 70002
    // bytes.
    EXPECT_EQ(SslSendLine(c, big.c_str()), int(big.size()));
    peer.Join();
    EXPECT_EQ(got, big.size());
    SslClose(c);
}

}  // namespace
