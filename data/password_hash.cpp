// Local account passwords are kept as crypt(3) hashes made with the system's preferred method.
#include <crypt.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "data/data_local_account.h"

namespace {

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// Logins verified lately: the stored hash with a keyed digest (HMAC-SHA-256 under a key made at
// start) of the password that matched it. A client that logs in again with the same password is
// answered without running the slow hash again; a changed password has another stored hash.
class VerifiedLogins {
public:
    bool Contains(const std::string& hash, const std::string& password) {
        std::string digest;
        if (!Digest(password, digest)) return false;
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(hash);
        if (it == m_entries.end()) return false;
        if (Clock::now() - it->second.when > kLifetime) {
            m_entries.erase(it);
            return false;
        }
        return ConstantTimeEqual(it->second.digest, digest);
    }
    void Add(const std::string& hash, const std::string& password) {
        std::string digest;
        if (!Digest(password, digest)) return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_entries.size() >= kMaxEntries) m_entries.clear();
        m_entries[hash] = Entry{digest, Clock::now()};
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLifetime = std::chrono::minutes(30);
    static constexpr size_t kMaxEntries = 4096;
    struct Entry {
        std::string digest;
        Clock::time_point when;
    };

    bool Digest(const std::string& password, std::string& digest) {
        std::call_once(m_keyOnce, [this] { m_keyed = RAND_bytes(m_key, sizeof m_key) == 1; });
        if (!m_keyed) return false;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!HMAC(EVP_sha256(), m_key, sizeof m_key, reinterpret_cast<const unsigned char*>(password.data()),
                  password.size(), out, &length))
            return false;
        digest.assign(reinterpret_cast<const char*>(out), length);
        return true;
    }

    std::once_flag m_keyOnce;
    bool m_keyed = false;
    unsigned char m_key[32] = {};
    std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries;
};

VerifiedLogins theVerifiedLogins;

}  // namespace

std::string HashPassword(const std::string& password) {
    if (password.empty() || password.find('\0') != std::string::npos) {
        return "";
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt)) {
        return "";
    }
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), salt, data.get());
    if (!hash || hash[0] == '*') {
        return "";
    }
    return hash;
}

bool VerifyPassword(const std::string& password, const std::string& hash) {
    if (password.empty() || hash.empty() || password.find('\0') != std::string::npos) {
        return false;
    }
    if (theVerifiedLogins.Contains(hash, password)) {
        return true;
    }
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    if (!result || result[0] == '*') {
        return false;
    }
    if (!ConstantTimeEqual(result, hash)) {
        return false;
    }
    theVerifiedLogins.Add(hash, password);
    return true;
}

void VerifyPasswordOfNoAccount(const std::string& password) {
    // A hash made once with the same method as the stored ones, so the work is the same.
    static const std::string kNoAccountHash = HashPassword("no account has this password");
    if (password.empty() || kNoAccountHash.empty() || password.find('\0') != std::string::npos) return;
    auto data = std::make_unique<crypt_data>();
    crypt_r(password.c_str(), kNoAccountHash.c_str(), data.get());
}
