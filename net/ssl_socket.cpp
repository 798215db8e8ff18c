/*
 * Wraps a TCP socket in an OpenSSL session for client and server use. OpenSSL reaches the socket
 * through a custom BIO (SslSocketAccess) that calls the object's own Send and Receive while m_raw
 * is set, so every OpenSSL call is non-blocking and Drive supplies the waits through WaitSocket,
 * which polls up to the deadline and honours the stop flag. A client calls Create, then Connect or
 * ConnectAddress, which run ClientHandshake; a server calls Create, Bind, Listen and Accept, which
 * fills a second object and runs ServerHandshake on it. Failures are kept as a code with a kind
 * and rendered by GetErrorText.
 */
#include "net/ssl_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "net/service_basic.h"
#include "net/ssl_revocation.h"
#include "platform/service_limits.h"

namespace {

// The largest plaintext one TLS record carries; writes are cut to this size and reads use a buffer
// of it.
constexpr int kMaxRecordPlain = 16384;

// One ex-data slot, made once, links an SSL object back to its CSslSocket so the static
// VerifyCallback can find it.
int SslExIndex() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

// OpenSSL reads and writes the socket through the socket's own virtual Send and Receive (with
// m_raw set), always without blocking; the waits happen in CSslSocket::Drive.
struct SslSocketAccess {
    static CSslSocket* Owner(BIO* bio) { return static_cast<CSslSocket*>(BIO_get_data(bio)); }

    // Transient errors set the retry flag so SSL_get_error reports WANT_WRITE and Drive waits
    // instead of failing.
    static int Write(BIO* bio, const char* data, int length) {
        BIO_clear_retry_flags(bio);
        int n = Owner(bio)->Send(data, length, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
        return n;
    }

    // A zero read marks end of stream, which Control reports for BIO_CTRL_EOF and RecordSslError
    // uses to tell a closed peer from other failures.
    static int Read(BIO* bio, char* buffer, int size) {
        BIO_clear_retry_flags(bio);
        int n = Owner(bio)->Receive(buffer, size, MSG_DONTWAIT);
        if (n == 0) Owner(bio)->m_sawEof = true;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
        return n;
    }

    // Flush succeeds at once because writes go straight to the socket; every other command answers
    // 0.
    static long Control(BIO* bio, int command, long, void*) {
        if (command == BIO_CTRL_FLUSH) return 1;
        if (command == BIO_CTRL_EOF) return Owner(bio)->m_sawEof ? 1 : 0;
        return 0;
    }

    static BIO* NewBio(CSslSocket* owner) {
        // The method is built once and shared by every socket; each BIO carries its owner in its
        // data.
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quill socket");
            BIO_meth_set_write(m, Write);
            BIO_meth_set_read(m, Read);
            BIO_meth_set_ctrl(m, Control);
            return m;
        }();
        if (!method) return nullptr;
        BIO* bio = BIO_new(method);
        if (bio) {
            BIO_set_data(bio, owner);
            BIO_set_init(bio, 1);
        }
        return bio;
    }
};

CSslSocket::CSslSocket() = default;

// The session is freed before the context it came from.
CSslSocket::~CSslSocket() {
    if (m_socket >= 0) close(m_socket);
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
}

void CSslSocket::SetError(uint32_t code, SslErrorKind kind) {
    m_error = code;
    m_errorKind = kind;
}

// The text follows the kind: errno text for System, the verify string for Certificate, OpenSSL's
// error text for Tls, and fixed texts for the codes defined here.
std::string CSslSocket::GetErrorText() const {
    switch (m_errorKind) {
    case SslErrorKind::None: return {};
    case SslErrorKind::System: return strerror(int(m_error));
    case SslErrorKind::Certificate: return X509_verify_cert_error_string(long(m_error));
    case SslErrorKind::Tls: {
        char text[256];
        ERR_error_string_n(m_error, text, sizeof text);
        return text;
    }
    case SslErrorKind::Own:
        if (m_error == kSslErrorNoMemory) return "out of memory";
        if (m_error == kSslErrorClosedInHandshake) return "the peer closed the connection during the handshake";
        if (m_error == kSslErrorNoCertName) return "no certificate name for the server";
        return "error " + std::to_string(m_error);
    }
    return {};
}

bool CSslSocket::Stopped() const { return m_stop.Stopped(); }

// The socket's own limit wins when set; otherwise the I/O time-out in seconds, else 60 s. Example:
// limit 0 and time-out 30 give now + 30000 ms.
CSslSocket::Deadline CSslSocket::LimitFromNow() const {
    int ms = m_timeLimitMs > 0 ? m_timeLimitMs : IoTimeoutSeconds() > 0 ? IoTimeoutSeconds() * 1000 : 60000;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

std::string CSslSocket::CertFolder() const {
    if (!m_certFolder.empty()) return m_certFolder;
    return m_machineStore ? MachineCertFolder() : UserCertFolder();
}

// Bits 0 to 3 of m_protocols stand for TLS 1.0 to 1.3, and the lowest and highest set bits give
// the range: bits 1 and 3 allow TLS 1.1 through 1.3, 1.2 included. 0 keeps OpenSSL's defaults;
// bits set only above 3 give 0.
int CSslSocket::ApplyProtocols(SSL_CTX* ctx) const {
    if (m_protocols == 0) return 1;
    static const int versions[] = {TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION};
    int low = 0, high = 0;
    for (int i = 0; i < 4; ++i)
        if (m_protocols & (1u << i)) {
            if (!low) low = versions[i];
            high = versions[i];
        }
    if (!low) return 0;
    return SSL_CTX_set_min_proto_version(ctx, low) && SSL_CTX_set_max_proto_version(ctx, high);
}

// The socket is made only when none is held yet, so a second call just updates the name, store and
// protocols. An empty name falls back to the login name.
int CSslSocket::Create(const std::string& certName, int machineStore, uint32_t protocols) {
    if (m_socket < 0) {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            SetError(uint32_t(errno), SslErrorKind::System);
            return 0;
        }
    }
    m_certName = certName.empty() ? LoginName() : certName;
    m_machineStore = machineStore;
    m_protocols = protocols;
    return 1;
}

// The stop and the deadline are checked before each poll step, leaving ECANCELED or ETIMEDOUT as
// the stored error.
int CSslSocket::WaitSocket(short events, Deadline deadline) {
    for (;;) {
        if (Stopped()) {
            SetError(ECANCELED, SslErrorKind::System);
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            SetError(ETIMEDOUT, SslErrorKind::System);
            return 0;
        }
        pollfd p{m_socket, events, 0};
        int r = poll(&p, 1, PollStepMs(deadline));
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) {
            SetError(uint32_t(errno), SslErrorKind::System);
            return 0;
        }
    }
}

// Picks the most telling cause. During a handshake a failed certificate verdict comes first, then
// a peer close. After that come a system errno, a connection reset for a bare end of stream, and a
// memory shortage. Last comes the OpenSSL code, or the SSL error number when the queue is empty.
void CSslSocket::RecordSslError(int sslError, bool handshake) {
    long verdict = m_ssl ? SSL_get_verify_result(m_ssl) : X509_V_OK;
    unsigned long code = ERR_peek_error();
    if (handshake && verdict != X509_V_OK) {
        SetError(uint32_t(verdict), SslErrorKind::Certificate);
    } else if (handshake && m_sawEof) {
        SetError(kSslErrorClosedInHandshake);
    } else if (sslError == SSL_ERROR_SYSCALL && errno != 0) {
        SetError(uint32_t(errno), SslErrorKind::System);
    } else if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN || m_sawEof) {
        SetError(ECONNRESET, SslErrorKind::System);
    } else if (code != 0 && ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE) {
        SetError(kSslErrorNoMemory);
    } else {
        SetError(uint32_t(code ? code : (unsigned long)sslError), SslErrorKind::Tls);
    }
    ERR_clear_error();
}

// Runs one OpenSSL operation in raw mode until it makes progress; the error queue and errno are
// cleared first so the diagnosis sees only this attempt. Returns the positive result, 0 for a
// close notify after the handshake, or -1 with the error recorded.
template <class Op>
int CSslSocket::Drive(Op op, Deadline deadline, bool handshake) {
    for (;;) {
        ERR_clear_error();
        errno = 0;
        m_raw = 1;
        int r = op();
        m_raw = 0;
        if (r > 0) return r;
        int e = SSL_get_error(m_ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (!WaitSocket(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return -1;
            continue;
        }
        if (e == SSL_ERROR_ZERO_RETURN && !handshake) {  // the peer's close notify
            ERR_clear_error();
            return 0;
        }
        RecordSslError(e, handshake);
        return -1;
    }
}

// Keeps OpenSSL's own verdict and adds the revocation check of the whole chain only when the leaf
// (depth 0) is reached. The CRL fetch gets at most the reply wait or what is left of the handshake
// deadline, whichever ends first.
int CSslSocket::VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
    if (!preverifyOk) return 0;
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<CSslSocket*>(SSL_get_ex_data(ssl, SslExIndex())) : nullptr;
    if (!self) return 1;
    // A CRL that does not come within the reply limit counts as not to be had.
    auto deadline =
        std::min(self->m_verifyDeadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyWaitMs()));
    int verdict = CheckChainRevocation(X509_STORE_CTX_get0_chain(store), deadline, [self] { return self->Stopped(); });
    if (verdict != X509_V_OK) {
        X509_STORE_CTX_set_error(store, verdict);
        return 0;
    }
    return 1;
}

// Connects without blocking so the wait can honour the stop and the deadline, then restores the
// socket's old flags; the outcome is read from SO_ERROR.
int CSslSocket::ConnectTcp(const sockaddr_in& address, Deadline deadline) {
    int flags = fcntl(m_socket, F_GETFL);
    fcntl(m_socket, F_SETFL, flags | O_NONBLOCK);
    int r = connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (r != 0 && errno == EINPROGRESS) {
        if (WaitSocket(POLLOUT, deadline)) {
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error == 0) r = 0;
            else SetError(uint32_t(error), SslErrorKind::System);
        }
    } else if (r != 0) {
        SetError(uint32_t(errno), SslErrorKind::System);
    }
    fcntl(m_socket, F_SETFL, flags);
    return r == 0;
}

int CSslSocket::Connect(const std::string& host, int port) {
    m_secure = 0;
    if (m_socket < 0) {
        SetError(EBADF, SslErrorKind::System);
        return 0;
    }
    if (host.empty() || !IsTcpPort(port)) {
        SetError(EINVAL, SslErrorKind::System);
        return 0;
    }
    Deadline deadline = LimitFromNow();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // A dotted address is used as it stands; a name takes the first IPv4 answer of the lookup, and
    // a failed lookup is reported as EHOSTUNREACH.
    bool isAddress = inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
    if (!isAddress) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) {
            SetError(EHOSTUNREACH, SslErrorKind::System);
            return 0;
        }
        address.sin_addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
        freeaddrinfo(list);
    }
    if (!ConnectTcp(address, deadline)) return 0;
    m_tcpConnected = true;
    m_secure = ClientHandshake(host, isAddress, deadline);
    return m_secure;
}

int CSslSocket::ConnectAddress(const sockaddr_in* address, socklen_t length) {
    m_secure = 0;
    if (m_socket < 0) {
        SetError(EBADF, SslErrorKind::System);
        return 0;
    }
    if (!address || length < socklen_t(sizeof(sockaddr_in)) || address->sin_family != AF_INET) {
        SetError(EINVAL, SslErrorKind::System);
        return 0;
    }
    Deadline deadline = LimitFromNow();
    if (!ConnectTcp(*address, deadline)) return 0;
    m_tcpConnected = true;
    // The peer certificate is then matched against the dotted text of the address.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    m_secure = ClientHandshake(text, true, deadline);
    return m_secure;
}

int CSslSocket::ClientHandshake(const std::string& host, bool hostIsAddress, Deadline deadline) {
    if (m_ssl) {  // one instance serves one connection
        SetError(EISCONN, SslErrorKind::System);
        return 0;
    }
    // A fresh client context per connection; if the protocols cannot be applied it stays in m_ctx
    // for the destructor.
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) {
        SetError(kSslErrorNoMemory);
        return 0;
    }
    if (!ApplyProtocols(m_ctx)) {
        SetError(EINVAL, SslErrorKind::System);
        return 0;
    }
    SSL_CTX_set_default_verify_paths(m_ctx);  // honours SSL_CERT_FILE and SSL_CERT_DIR
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, VerifyCallback);
    if (!NewSession()) return 0;
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Wildcards must cover a whole label. An address must appear as an IP in the certificate; a
    // name is checked as a DNS name and also sent as SNI.
    int named = hostIsAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : SSL_set1_host(m_ssl, host.c_str()) && SSL_set_tlsext_host_name(m_ssl, host.c_str());
    if (!named) {
        RecordSslError(SSL_ERROR_SSL, false);
        return 0;
    }
    // The certificate whose common name is the login name, when there is one; without it the
    // connection goes ahead without a client certificate.
    m_cert = FindCertificateByCommonName(CertFolder(), m_certName);
    if (m_cert.Found() && !m_cert.UseIn(m_ssl)) {
        RecordSslError(SSL_ERROR_SSL, false);
        return 0;
    }
    // VerifyCallback reads this deadline to bound its CRL fetch.
    m_verifyDeadline = deadline;
    return Drive([this] { return SSL_connect(m_ssl); }, deadline, true) == 1;
}

int CSslSocket::Bind(const std::string& address, int port) {
    if (m_socket < 0) {
        SetError(EBADF, SslErrorKind::System);
        return 0;
    }
    int on = 1;
    // SO_REUSEADDR lets a port still in TIME_WAIT be bound again; an empty address binds every
    // interface.
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        SetError(EINVAL, SslErrorKind::System);
        return 0;
    }
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        SetError(uint32_t(errno), SslErrorKind::System);
        return 0;
    }
    return 1;
}

int CSslSocket::LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (m_socket < 0 || getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// Loads the named certificate, its key and its chain into a new server context, and m_ctx is
// replaced only when all of it succeeded. With client authentication on, a client without a
// certificate fails the handshake.
int CSslSocket::AcquireServerCredentials(const std::string& name) {
    if (name.empty()) {
        SetError(kSslErrorNoCertName);
        return 0;
    }
    m_cert = FindCertificateByCommonName(CertFolder(), name);
    if (!m_cert.Found()) {
        SetError(ENOENT, SslErrorKind::System);
        return 0;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        SetError(kSslErrorNoMemory);
        return 0;
    }
    bool ok = ApplyProtocols(ctx) && SSL_CTX_use_certificate(ctx, m_cert.cert) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, m_cert.key) == 1;
    for (int i = 0; ok && m_cert.chain && i < sk_X509_num(m_cert.chain); ++i)
        ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(m_cert.chain, i)) == 1;
    if (!ok) {
        RecordSslError(SSL_ERROR_SSL, false);
        SSL_CTX_free(ctx);
        return 0;
    }
    SSL_CTX_set_default_verify_paths(ctx);
    if (m_clientAuth) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyCallback);
    SSL_CTX_free(m_ctx);
    m_ctx = ctx;
    return 1;
}

// Returns 0 on success and -1 on failure, as listen does; credentials are loaded first when no
// context exists yet.
int CSslSocket::Listen(int backlog, int clientAuth) {
    m_clientAuth = clientAuth;
    m_server = 1;
    if (m_socket < 0) {
        SetError(EBADF, SslErrorKind::System);
        return -1;
    }
    if (!m_ctx && !AcquireServerCredentials(m_certName)) return -1;
    // The listening socket stays non-blocking, so accept4 after a poll does not hang when the
    // pending connection has gone.
    fcntl(m_socket, F_SETFL, fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    int r = listen(m_socket, backlog);
    if (r != 0) SetError(uint32_t(errno), SslErrorKind::System);
    return r;
}

// Waits in 1-second polls so a stop ends it, and EAGAIN, EINTR and ECONNABORTED just resume the
// wait. The new object takes over the descriptor, the settings and a reference to the shared
// context, then runs its own server handshake. The result is 1 only when that handshake succeeds.
int CSslSocket::Accept(CSslSocket& newSocket, sockaddr_in* address, socklen_t* length) {
    if (m_socket < 0 || !m_server || !m_ctx) {
        SetError(EINVAL, SslErrorKind::System);
        return 0;
    }
    int fd = -1;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    while (fd < 0) {
        if (Stopped()) {
            SetError(ECANCELED, SslErrorKind::System);
            return 0;
        }
        pollfd p{m_socket, POLLIN, 0};
        int r = poll(&p, 1, 1000);
        if (r < 0 && errno != EINTR) {
            SetError(uint32_t(errno), SslErrorKind::System);
            return 0;
        }
        if (r <= 0) continue;
        peerLength = sizeof peer;
        fd = accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            SetError(uint32_t(errno), SslErrorKind::System);
            return 0;
        }
    }
    if (address && length) {
        // Copies at most the caller's room, then reports the peer's full address length.
        memcpy(address, &peer, std::min<size_t>(*length, peerLength));
        *length = peerLength;
    }
    if (newSocket.m_socket >= 0) close(newSocket.m_socket);
    newSocket.m_socket = fd;
    newSocket.m_server = 1;
    newSocket.m_clientAuth = m_clientAuth;
    newSocket.m_certName = m_certName;
    newSocket.m_protocols = m_protocols;
    newSocket.m_machineStore = m_machineStore;
    newSocket.m_certFolder = m_certFolder;
    newSocket.m_stop = m_stop;
    newSocket.m_timeLimitMs = m_timeLimitMs;
    // The context is shared, and the up-ref gives the new object its own reference for its
    // destructor to release.
    SSL_CTX_up_ref(m_ctx);
    SSL_CTX_free(newSocket.m_ctx);
    newSocket.m_ctx = m_ctx;
    newSocket.m_secure = newSocket.ServerHandshake(newSocket.LimitFromNow());
    return newSocket.m_secure;
}

// Makes the TLS session of this socket over its own BIO; 0 (and the error) when memory is short.
int CSslSocket::NewSession() {
    m_ssl = SSL_new(m_ctx);
    BIO* bio = m_ssl ? SslSocketAccess::NewBio(this) : nullptr;
    if (!bio) {
        SetError(kSslErrorNoMemory);
        return 0;
    }
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_ex_data(m_ssl, SslExIndex(), this);
    return 1;
}

int CSslSocket::ServerHandshake(Deadline deadline) {
    if (m_ssl) {
        SetError(EISCONN, SslErrorKind::System);
        return 0;
    }
    if (!NewSession()) return 0;
    m_verifyDeadline = deadline;
    if (Drive([this] { return SSL_accept(m_ssl); }, deadline, true) != 1) return 0;
    // With client authentication on, a handshake that ended without a peer certificate still
    // fails.
    if (m_clientAuth && !SSL_get0_peer_certificate(m_ssl)) {
        SetError(X509_V_ERR_APPLICATION_VERIFICATION, SslErrorKind::Certificate);
        return 0;
    }
    return 1;
}

// In raw mode this is the BIO's path to the socket. Otherwise the data goes out in records of at
// most 16384 bytes under one deadline for the whole call, and any failed record returns -1.
int CSslSocket::Send(const void* data, int length, int flags) {
    if (m_raw) return int(send(m_socket, data, size_t(std::max(length, 0)), flags | MSG_NOSIGNAL));
    if (!m_secure || length <= 0) return 0;
    Deadline deadline = LimitFromNow();
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        int piece = std::min(kMaxRecordPlain, length - sent);
        int r = Drive([&] { return SSL_write(m_ssl, bytes + sent, piece); }, deadline, false);
        if (r <= 0) return -1;
        sent += r;
    }
    return sent;
}

int CSslSocket::Receive(void* buffer, int size, int flags) {
    if (m_raw) return int(recv(m_socket, buffer, size_t(std::max(size, 0)), flags));
    if (!m_secure) return 0;
    return ReceiveUntil(buffer, size, flags, LimitFromNow());
}

// Bytes kept from an earlier read or peek are served first. Otherwise the first SSL_read waits,
// later ones take only what has already arrived, and everything beyond size is kept in m_pending;
// a peek keeps all of it. Example: 20000 bytes read with size 4096 return 4096 and leave 15904
// pending.
int CSslSocket::ReceiveUntil(void* buffer, int size, int flags, Deadline deadline) {
    if (size <= 0 || !m_secure) return 0;
    bool peek = (flags & kSslPeek) != 0;
    if (!m_pending.empty()) {
        size_t n = std::min(m_pending.size(), size_t(size));
        memcpy(buffer, m_pending.data(), n);
        if (!peek) m_pending.erase(0, n);
        return int(n);
    }
    // The first read waits for a record; later ones take only what has arrived already.
    std::string out;
    char chunk[kMaxRecordPlain];
    for (;;) {
        int r;
        if (out.empty()) {
            r = Drive([&] { return SSL_read(m_ssl, chunk, sizeof chunk); }, deadline, false);
        } else {
            m_raw = 1;
            r = SSL_read(m_ssl, chunk, sizeof chunk);
            m_raw = 0;
            if (r <= 0) ERR_clear_error();
        }
        if (r <= 0) break;
        out.append(chunk, size_t(r));
    }
    if (out.empty()) return 0;
    size_t n = std::min(out.size(), size_t(size));
    memcpy(buffer, out.data(), n);
    m_pending = peek ? std::move(out) : out.substr(n);
    return int(n);
}

int CSslSocket::WaitReadable(int seconds) { return WaitReadableMs(seconds * 1000); }

// Bytes already held, in m_pending or inside OpenSSL, count as readable at once. An event without
// POLLIN gives -1, and before the handshake plain socket readability is enough.
int CSslSocket::WaitReadableMs(int milliseconds) {
    if (!m_pending.empty() || (m_ssl && SSL_has_pending(m_ssl))) return 1;
    if (m_socket < 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (Stopped()) return 0;
        pollfd p{m_socket, POLLIN, 0};
        int r = poll(&p, 1, PollStepMs(deadline));
        if (r > 0 && !(p.revents & POLLIN)) return -1;
        if (r > 0 && !m_secure) return 1;
        if (r > 0) {
            // Records that carry no application data (session tickets) do not count.
            char c;
            ERR_clear_error();
            m_raw = 1;
            int n = SSL_peek(m_ssl, &c, 1);
            m_raw = 0;
            if (n > 0) return 1;
            int e = SSL_get_error(m_ssl, n);
            ERR_clear_error();
            if (e != SSL_ERROR_WANT_READ) return 1;  // close or error: the read reports it
        }
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
    }
}

// Sends close notify within at most 1 second and does not wait for the peer's own close notify;
// any failure just ends the attempt.
void CSslSocket::Shutdown() {
    Deadline deadline = std::min(LimitFromNow(), std::chrono::steady_clock::now() + std::chrono::seconds(1));
    for (;;) {
        ERR_clear_error();
        m_raw = 1;
        int r = SSL_shutdown(m_ssl);
        m_raw = 0;
        if (r >= 0) break;
        int e = SSL_get_error(m_ssl, r);
        if ((e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) ||
            !WaitSocket(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
            break;
    }
    ERR_clear_error();
}

// Returns close's result, or -1 when no socket is held. The SSL object stays until destruction, so
// a later ClientHandshake on this object fails with EISCONN.
int CSslSocket::Close() {
    if (m_ssl && m_secure) Shutdown();
    m_secure = 0;
    m_pending.clear();
    if (m_socket < 0) return -1;
    int r = close(m_socket);
    m_socket = -1;
    return r;
}

bool CSslSocket::PeerHasCertificate() const { return m_ssl && SSL_get0_peer_certificate(m_ssl); }

// The first common name of the peer's subject, converted to UTF-8; empty without a certificate or
// a common name.
std::string CSslSocket::PeerCommonName() const {
    X509* cert = m_ssl ? SSL_get0_peer_certificate(m_ssl) : nullptr;
    if (!cert) return {};
    X509_NAME* subject = X509_get_subject_name(cert);
    int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (i < 0) return {};
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    std::string name = n > 0 ? std::string(reinterpret_cast<char*>(utf8), size_t(n)) : std::string();
    OPENSSL_free(utf8);
    return name;
}
