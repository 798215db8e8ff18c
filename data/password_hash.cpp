// Local account passwords are kept as crypt(3) hashes made with the system's preferred method.
#include <crypt.h>

#include <memory>
#include <string>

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
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    if (!result || result[0] == '*') {
        return false;
    }
    return ConstantTimeEqual(result, hash);
}
