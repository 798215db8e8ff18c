/*
 * Finds a client certificate and its private key in a folder by the subject's common name, and
 * owns the OpenSSL objects it finds. FindCertificateByCommonName lists the candidate files, sorts
 * them and hands each to ReadCandidate. ReadCandidate reads the first certificate, checks its
 * common name, collects the rest of the file as the chain, and looks for a matching key in the
 * same file or in a sibling .key file. The first success moves its objects into a
 * CertificateWithKey, which frees them on Reset or destruction and lends them to an SSL object
 * through UseIn. Helpers also give the user's login name and the two certificate folder paths.
 */
#include "net/client_cert.h"

#include "platform/user_config.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// The members start null from their initializers, so the assignment's Reset frees nothing and the
// swaps leave other empty.
CertificateWithKey::CertificateWithKey(CertificateWithKey&& other) noexcept { *this = std::move(other); }

// Frees what this object held first, then swaps, so other ends with null pointers and an empty
// path and its destructor frees nothing.
CertificateWithKey& CertificateWithKey::operator=(CertificateWithKey&& other) noexcept {
    if (this != &other) {
        Reset();
        std::swap(cert, other.cert);
        std::swap(key, other.key);
        std::swap(chain, other.chain);
        path.swap(other.path);
    }
    return *this;
}

CertificateWithKey::~CertificateWithKey() { Reset(); }

void CertificateWithKey::Reset() {
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    cert = nullptr;
    key = nullptr;
    chain = nullptr;
    path.clear();
}

// The SSL calls take their own references (add1 for the chain), so this object keeps ownership.
// Returns 0 at the first failing step; the steps before it have already been applied to ssl.
int CertificateWithKey::UseIn(SSL* ssl) const {
    if (!Found() || SSL_use_certificate(ssl, cert) != 1 || SSL_use_PrivateKey(ssl, key) != 1) return 0;
    for (int i = 0; chain && i < sk_X509_num(chain); ++i)
        if (SSL_add1_chain_cert(ssl, sk_X509_value(chain, i)) != 1) return 0;
    return 1;
}

std::string LoginName() {
    // sysconf returns -1 when there is no fixed limit; a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no password entry, which also
    // yields "".
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_name) return pw.pw_name;
    return {};
}

std::string UserCertFolder() { return UserConfigHome() + "/quillmere/certs/"; }

std::string MachineCertFolder() { return "/etc/quillmere/certs/"; }

namespace {

// Refuses every pass phrase, so that an encrypted key is passed over instead of prompting.
int NoPassword(char*, int, int, void*) { return 0; }

// Checks every common-name entry, not just the first, and compares the UTF-8 bytes exactly, so
// case and length must both match; an entry that fails to convert counts as no match.
bool HasCommonName(X509* cert, const std::string& name) {
    X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, value);
        bool same = length >= 0 && size_t(length) == name.size() && memcmp(utf8, name.data(), name.size()) == 0;
        OPENSSL_free(utf8);
        if (same) return true;
    }
    return false;
}

EVP_PKEY* ReadKey(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassword, nullptr);
    BIO_free(bio);
    return key;
}

// Requires at least one character before the tail, so a file named only ".pem" is not a candidate.
bool EndsWith(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// Reads one candidate file; fills found when its first certificate has the common name.
bool ReadCandidate(const std::string& path, const std::string& stem, const std::string& name,
                   CertificateWithKey& found) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr);
    if (!cert || !HasCommonName(cert, name)) {
        X509_free(cert);
        BIO_free(bio);
        return false;
    }
    STACK_OF(X509)* chain = sk_X509_new_null();
    while (X509* extra = PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr)) sk_X509_push(chain, extra);
    BIO_free(bio);
    ERR_clear_error();
    // The key is looked for in the certificate file first, then in the stem's .key file: for
    // "relay.crt", in "relay.crt" and then "relay.key".
    EVP_PKEY* key = ReadKey(path);
    if (!key) key = ReadKey(stem + ".key");
    ERR_clear_error();
    // On any failure, the objects read so far are freed and found is left untouched.
    if (!key || X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        X509_free(cert);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
        return false;
    }
    found.Reset();
    found.cert = cert;
    found.key = key;
    found.chain = chain;
    found.path = path;
    return true;
}

}  // namespace

CertificateWithKey FindCertificateByCommonName(const std::string& folder, const std::string& commonName) {
    CertificateWithKey found;
    if (folder.empty() || commonName.empty()) return found;
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string n = entry->d_name;
            if (EndsWith(n, ".pem") || EndsWith(n, ".crt") || EndsWith(n, ".cer")) names.push_back(n);
        }
        closedir(dir);
    }
    // readdir returns names in no set order; sorting makes "first by file name" hold.
    std::sort(names.begin(), names.end());
    std::string base = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& n : names) {
        std::string path = base + n;
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file is read, while directories and
        // other kinds of entry are skipped.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Each accepted extension is four characters long with its dot, so dropping four
        // characters leaves the stem.
        if (ReadCandidate(path, base + n.substr(0, n.size() - 4), commonName, found)) break;
    }
    ERR_clear_error();
    return found;
}
