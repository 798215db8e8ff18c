#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "loopback_peer.h"
#include "stoppable_owner.h"
#include "net/service_basic.h"
#include "net/ssl_socket.h"

// The test CA made once per test program by tests/peers/testca.py in a temporary folder, with
// SSL_CERT_FILE pointing at its CA so that OpenSSL trusts it.
struct TestCa {
    std::string dir;    // testca.py's output folder
    std::string login;  // CN of the client certificate
    int crlPort = 0;    // port of the revoked certificate's CRL distribution point
    std::string Cert(const std::string& name) const { return dir + "/" + name + ".pem"; }
    std::string Key(const std::string& name) const { return dir + "/" + name + ".key"; }
    // A folder holding only that certificate (as NAME.pem with NAME.key beside it).
    std::string Folder(const std::string& name) const;
};
const TestCa& TheTestCa();

// A fresh temporary folder (removed at exit of the test program).
std::string MakeTempDir(const char* tag);
// Points XDG_CONFIG_HOME at a fresh folder; with a certificate name, its certificate and key
// are placed in <folder>/quillmere/certs/<login>.pem.
void UseClientCert(const char* name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// Shortens the time limits for the test and restores them after it.
struct ShortLimits {
    ShortLimits(int ioSeconds, int tlsLineMs) {
        ServiceLimits limits = CurrentServiceLimits();
        limits.ioTimeoutSeconds = ioSeconds;
        limits.lineIdleMs = 60000;
        limits.tlsLineIdleMs = tlsLineMs;
        limits.replyWaitMs = 5000;
        SetServiceLimitsForTest(limits);
    }
    ~ShortLimits() { ResetServiceLimits(); }
};

// A TLS server on 127.0.0.1 made of the server side of CSslSocket: it accepts `accepts`
// connections one after the other and runs the handler on each secure one, then closes it.
class TlsPeer {
public:
    using Handler = std::function<void(CSslSocket&)>;
    TlsPeer(const std::string& certName, int clientAuth, Handler handler, int accepts = 1, int timeLimitMs = 3000);
    ~TlsPeer();
    int Port() const { return m_port; }
    // Waits for the accept loop to end; results of each Accept and the peer certificates seen.
    void Join();
    std::atomic<int> acceptResults[4]{};
    std::atomic<uint32_t> acceptErrors[4]{};
    std::string peerNames[4];
    bool peerHadCert[4] = {};

private:
    CSslSocket m_listener;
    CStoppableOwner m_service;
    std::thread m_thread;
    int m_port = 0;
};

// A plain TCP listener on 127.0.0.1 that accepts one connection (within 10 s) and then runs the
// handler with the accepted descriptor (closed afterwards).
class TcpPeer : public CLoopbackPeer {
public:
    explicit TcpPeer(Script handler) : CLoopbackPeer(std::move(handler), 1, 10000) {}
};

// Serves the test CA's CRL over HTTP on its distribution point's port while it lives.
class CrlServer {
public:
    CrlServer();
    int Requests() const { return m_requests.load(); }

private:
    void Answer(int fd);
    std::string m_crl;
    std::atomic<int> m_requests{0};
    CLoopbackPeer m_peer;  // last: its thread ends before the rest goes
};
