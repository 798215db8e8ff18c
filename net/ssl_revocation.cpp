/*
 * Fetches certificate revocation lists over plain HTTP and checks a verified chain against them.
 * CheckChainRevocation pairs each certificate with the next one as its issuer. CheckOne walks that
 * certificate's http distribution points, HttpGet fetches each URL over a non-blocking socket from
 * ConnectTo, and ParseCrl reads DER or PEM. Every wait goes through WaitFor, which polls in
 * PollStepMs steps so that the shared deadline and the stop callback end it within about a second.
 */
#include "net/ssl_revocation.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Largest CRL body accepted: 32 << 20 is 33554432 bytes.
constexpr size_t kMaxCrlBytes = 32u << 20;

// Waits for the events in steps of at most 1 second; 1 ready, 0 deadline or stop.
int WaitFor(int fd, short events, SslClock::time_point deadline, const std::function<bool()>& stopped) {
    // The stop and the deadline are checked before each poll, so a deadline already passed returns
    // 0 without polling; EINTR only repeats the step.
    for (;;) {
        if ((stopped && stopped()) || SslClock::now() >= deadline) return 0;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, PollStepMs(deadline));
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return 0;
    }
}

bool SplitUrl(const std::string& url, std::string& host, std::string& port, std::string& path) {
    const std::string scheme = "http://";
    if (url.size() <= scheme.size() || strncasecmp(url.c_str(), scheme.c_str(), scheme.size()) != 0) return false;
    std::string rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    port = "80";
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            port = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (host.empty() || port.empty() || authority.find('@') != std::string::npos) return false;
    for (char c : path + host + port)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    return true;
}

// Tries each address of the lookup in turn until one connects; a failed or timed-out attempt is
// closed and the next one tried. Returns the descriptor, still non-blocking, or -1.
int ConnectTo(const std::string& host, const std::string& port, SslClock::time_point deadline,
              const std::function<bool()>& stopped) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int r = connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline, stopped)) {
            int error = 0;
            socklen_t len = sizeof error;
            r = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0 ? 0 : -1;
        }
        if (r != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

// DER is tried first and, when it does not parse, the same bytes are read as PEM; the error queue
// is then cleared so that failed attempts leave nothing for later TLS calls.
X509_CRL* ParseCrl(const std::string& body) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, long(body.size()));
    if (!crl) {
        BIO* bio = BIO_new_mem_buf(body.data(), int(body.size()));
        crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    ERR_clear_error();
    return crl;
}

// X509_V_ERR_CERT_REVOKED, X509_V_OK when not listed, -1 when no usable CRL was found.
int CheckOne(X509* cert, X509* issuer, SslClock::time_point deadline, const std::function<bool()>& stopped) {
    auto* points =
        static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    int verdict = -1;
    // Stops at the first CRL that yields a verdict; only full-name distribution points (type 0)
    // with URI names are used.
    for (int i = 0; points && verdict < 0 && i < sk_DIST_POINT_num(points); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points, i);
        if (!point->distpoint || point->distpoint->type != 0) continue;
        GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; verdict < 0 && j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI) continue;
            ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), size_t(ASN1_STRING_length(uri)));
            std::string body;
            if (!HttpGet(url, body, kMaxCrlBytes, deadline, stopped)) continue;
            X509_CRL* crl = ParseCrl(body);
            if (!crl) continue;
            // A CRL whose issuer is not the next certificate's subject, or whose signature fails,
            // is dropped and the next URL tried.
            if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) == 0 &&
                X509_CRL_verify(crl, X509_get0_pubkey(issuer)) == 1) {
                X509_REVOKED* entry = nullptr;
                verdict = X509_CRL_get0_by_cert(crl, &entry, cert) == 1 ? X509_V_ERR_CERT_REVOKED : X509_V_OK;
            }
            X509_CRL_free(crl);
        }
    }
    sk_DIST_POINT_pop_free(points, DIST_POINT_free);
    ERR_clear_error();
    return verdict;
}

}  // namespace

// Example: 2500 ms left gives 1000, 300 ms gives 300, and a deadline already passed gives 0.
int PollStepMs(SslClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SslClock::now());
    return int(std::clamp<long long>(left.count(), 0, 1000));
}

int HttpGet(const std::string& url, std::string& body, size_t maxBytes, SslClock::time_point deadline,
            const std::function<bool()>& stopped) {
    body.clear();
    std::string host, port, path;
    if (!SplitUrl(url, host, port, path)) return 0;
    int fd = ConnectTo(host, port, deadline, stopped);
    if (fd < 0) return 0;
    // An IPv6 literal contains colons and is put back into brackets for the Host header.
    bool v6 = host.find(':') != std::string::npos;
    std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: " + (v6 ? "[" + host + "]" : host) + "\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline, stopped)) break;
        } else {
            break;
        }
    }
    std::string answer;
    bool complete = false;
    char chunk[16384];
    // Reading stops once the answer exceeds maxBytes plus 64 KiB of room for the header; complete
    // then stays false and the fetch fails.
    while (sent == request.size() && answer.size() <= maxBytes + 65536) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            answer.append(chunk, size_t(n));
        } else if (n == 0) {
            // HTTP/1.0 with Connection: close ends the body when the server closes, so only a
            // clean end of stream marks the answer complete.
            complete = true;
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!WaitFor(fd, POLLIN, deadline, stopped)) break;
        } else {
            break;
        }
    }
    close(fd);
    size_t headerEnd = answer.find("\r\n\r\n");
    if (!complete || headerEnd == std::string::npos) return 0;
    // "HTTP/1.x 200 ..."
    if (answer.compare(0, 5, "HTTP/") != 0) return 0;
    size_t space = answer.find(' ');
    // The status must be the token after the first space and lie within the header, as in
    // "HTTP/1.1 200 OK"; any other code, redirects included, fails.
    if (space == std::string::npos || space > headerEnd || answer.compare(space + 1, 3, "200") != 0) return 0;
    body = answer.substr(headerEnd + 4);
    if (body.size() > maxBytes) {
        body.clear();
        return 0;
    }
    return 1;
}

int CheckChainRevocation(STACK_OF(X509) * chain, SslClock::time_point deadline, const std::function<bool()>& stopped) {
    // Each certificate except the last is checked with its successor as issuer, so the root itself
    // is never looked up. Only a revoked verdict fails the chain; -1 (no CRL to be had) passes
    // like X509_V_OK.
    for (int i = 0; chain && i + 1 < sk_X509_num(chain); ++i)
        if (CheckOne(sk_X509_value(chain, i), sk_X509_value(chain, i + 1), deadline, stopped) ==
            X509_V_ERR_CERT_REVOKED)
            return X509_V_ERR_CERT_REVOKED;
    return X509_V_OK;
}
