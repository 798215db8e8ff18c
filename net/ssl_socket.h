#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "net/client_cert.h"
#include "net/stop_flag.h"

// Own error codes of CSslSocket (kind kSslErrorOwn).
enum : uint32_t {
    kSslErrorNoMemory = 14,            // a buffer or an OpenSSL object could not be allocated
    kSslErrorClosedInHandshake = 240,  // the peer closed the connection during a handshake
    kSslErrorNoCertName = 1317,        // a server credential was asked for with an empty name
};

// Where the code in m_error comes from.
enum class SslErrorKind {
    None,
    Own,          // one of the codes above
    System,       // an errno value (ETIMEDOUT: a time limit passed; ECANCELED: the owner stopped)
    Tls,          // an OpenSSL error code (ERR_get_error)
    Certificate,  // a certificate verdict (X509_V_ERR_*: expired, untrusted, wrong name, revoked)
};

// Receive flag: look at the bytes without removing them.
constexpr int kSslPeek = MSG_PEEK;

// A TCP socket that speaks TLS (OpenSSL) from the first byte after the TCP connect, as client or
// as server. Every wait polls in steps of at most 1 second, gives up at the call's time limit
// and when the owning service stops. One instance serves one connection on one thread.
//
// Client: construct, Create, Connect (or ConnectAddress), Send / Receive, Close. Lines are read
// through a CConnStream over the socket (net/conn_stream.h).
// Server: construct, Create(certificate name), Bind, Listen; per client Accept into a fresh
// socket; Send / Receive on it; Close (which sends the close notify).
class CSslSocket {
public:
    CSslSocket();
    // Frees the TLS state; closes the socket when Close was not called.
    virtual ~CSslSocket();
    CSslSocket(const CSslSocket&) = delete;
    CSslSocket& operator=(const CSslSocket&) = delete;

    // Server side: accepts one connection into newSocket (constructed, not created) and runs the
    // server handshake within the time limit. 1 = connected and secure, 0 = failed (no
    // connection, no credential, failed handshake, client certificate missing or refused).
    virtual int Accept(CSslSocket& newSocket, sockaddr_in* address, socklen_t* length);
    // Sends the close notify when secure, then closes the socket; the result of close (-1 when
    // there was no socket).
    virtual int Close();
    // Raw (during a handshake or shutdown): one send of the bytes. Secure: the data goes out in
    // records of at most 16384 bytes; the bytes sent, -1 on a socket error or time-out.
    // Otherwise 0.
    virtual int Send(const void* data, int length, int flags);
    // Raw: one recv. Secure: pending decrypted bytes first (without touching the socket);
    // else at least one record's plain text and whatever further records have already arrived.
    // With kSslPeek the bytes stay pending. 0 on close, error, time-out or stop.
    virtual int Receive(void* buffer, int size, int flags);

    // Makes the IPv4 stream socket. certName: the subject common name of the certificate to
    // present (empty: the login name); machineStore: 1 = the machine certificate folder,
    // 0 = the user's; protocols: 0 = OpenSSL's defaults, else a mask of kTls* bits.
    int Create(const std::string& certName = {}, int machineStore = 0, uint32_t protocols = 0);
    // Connects to a dotted address or a name (first IPv4 address) and runs the handshake; the
    // server's certificate is checked against that host name or address. 1 connected and
    // secure, 0 failed with the cause in GetError.
    int Connect(const std::string& host, int port);
    // Connects to an IPv4 address; the server's certificate is checked against that address.
    int ConnectAddress(const sockaddr_in* address, socklen_t length);

    // 1 readable (decrypted or buffered TLS bytes count at once), 0 nothing within the time,
    // -1 error. Returns 0 early when the owner stops.
    int WaitReadable(int seconds);
    int WaitReadableMs(int milliseconds);

    // Server side. Binds to a dotted IPv4 address (empty: all) and port with SO_REUSEADDR.
    int Bind(const std::string& address, int port);
    // Takes the server's certificate (whose common name is the certificate name) and listens.
    // 0 listening; -1 when the credential or listen failed (cause in GetError).
    int Listen(int backlog, int clientAuth);
    // The port the socket is bound to (0 when none).
    int LocalPort() const;
    // Finds the server certificate whose common name is name and prepares the server side with
    // it; 1, or 0 (error kSslErrorNoCertName for an empty name, ENOENT when none is found).
    int AcquireServerCredentials(const std::string& name);

    void SetError(uint32_t code, SslErrorKind kind = SslErrorKind::Own);
    uint32_t GetError() const { return m_error; }
    SslErrorKind GetErrorKind() const { return m_errorKind; }
    std::string GetErrorText() const;

    // The flag whose stop ends every wait (by default none).
    void SetStopFlag(StopFlag stop) { m_stop = stop; }
    // Limit for the TCP connect, each handshake and each Send (0: IoTimeoutSeconds(), or 60 s
    // when that is not positive).
    void SetTimeLimitMs(int milliseconds) { m_timeLimitMs = milliseconds; }
    // Folder searched for the certificate instead of the user's or the machine's.
    void SetCertFolder(const std::string& folder) { m_certFolder = folder; }

    // Whether Connect got as far as the TCP connection: a failure after it lies in the handshake.
    bool TcpConnected() const { return m_tcpConnected; }
    int GetSocket() const { return m_socket; }
    int IsSecure() const { return m_secure; }
    uint32_t PendingCount() const { return uint32_t(m_pending.size()); }
    // Whether the peer presented a certificate, and its subject common name.
    bool PeerHasCertificate() const;
    std::string PeerCommonName() const;

    enum : uint32_t { kTls10 = 1, kTls11 = 2, kTls12 = 4, kTls13 = 8 };

private:
    using Deadline = std::chrono::steady_clock::time_point;
    friend struct SslSocketAccess;

    bool Stopped() const;
    Deadline LimitFromNow() const;
    int ApplyProtocols(SSL_CTX* ctx) const;
    std::string CertFolder() const;
    int ConnectTcp(const sockaddr_in& address, Deadline deadline);
    int ClientHandshake(const std::string& host, bool hostIsAddress, Deadline deadline);
    int NewSession();
    int ServerHandshake(Deadline deadline);
    // Runs an SSL call until it completes, waiting for the socket as OpenSSL asks; the call's
    // result (> 0); 0 for the peer's close notify; -1 with the error recorded.
    template <class Op>
    int Drive(Op op, Deadline deadline, bool handshake);
    int WaitSocket(short events, Deadline deadline);
    int ReceiveUntil(void* buffer, int size, int flags, Deadline deadline);
    void RecordSslError(int sslError, bool handshake);
    void Shutdown();
    static int VerifyCallback(int preverifyOk, X509_STORE_CTX* store);

    int m_socket = -1;
    std::string m_pending;      // decrypted bytes not yet returned
    int m_server = 0;           // 1 on a server socket
    std::string m_certName;     // common name of the certificate to present
    int m_machineStore = 0;     // 1: the machine certificate folder
    uint32_t m_protocols = 0;   // 0: OpenSSL's defaults
    CertificateWithKey m_cert;  // the certificate presented (when one was found)
    uint32_t m_error = 0;
    SslErrorKind m_errorKind = SslErrorKind::None;
    int m_clientAuth = 0;  // server: 1 = require a client certificate
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_secure = 0;  // 1 after a successful handshake
    bool m_tcpConnected = false;
    int m_raw = 0;          // 1 while OpenSSL reads or writes the socket itself
    bool m_sawEof = false;  // a raw read saw the peer close
    StopFlag m_stop;
    int m_timeLimitMs = 0;
    std::string m_certFolder;
    Deadline m_verifyDeadline{};  // limit of the revocation look-up inside a handshake
};
