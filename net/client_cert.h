#pragma once

#include <openssl/ssl.h>

#include <string>

// A certificate with its private key (and any further certificates of its chain) read from a
// certificate folder. Owns what it holds.
struct CertificateWithKey {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509) * chain = nullptr;  // the certificates behind the first one in its file
    std::string path;                  // the file the certificate came from

    CertificateWithKey() = default;
    CertificateWithKey(const CertificateWithKey&) = delete;
    CertificateWithKey& operator=(const CertificateWithKey&) = delete;
    CertificateWithKey(CertificateWithKey&& other) noexcept;
    CertificateWithKey& operator=(CertificateWithKey&& other) noexcept;
    ~CertificateWithKey();
    void Reset();
    bool Found() const { return cert && key; }
    // Hands certificate, key and chain to an SSL object; 1 or 0.
    int UseIn(SSL* ssl) const;
};

// The login name of the user running the program (empty when it cannot be found).
std::string LoginName();

// The user's certificate folder: $XDG_CONFIG_HOME/quillmere/certs/ (an absolute
// XDG_CONFIG_HOME only), else $HOME/.config/quillmere/certs/.
std::string UserCertFolder();
// The machine-wide certificate folder: /etc/quillmere/certs/.
std::string MachineCertFolder();

// The first certificate (by file name) in folder whose subject has a common name equal to
// commonName, over its whole length, together with its private key. A file "*.pem", "*.crt" or
// "*.cer" holds the certificate first and may hold the key (PEM); otherwise the key is the file
// with the same stem and ".key". Files that cannot be read, encrypted keys and keys that do not
// match their certificate are passed over. Nothing found: Found() is false.
CertificateWithKey FindCertificateByCommonName(const std::string& folder, const std::string& commonName);
