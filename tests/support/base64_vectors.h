#pragma once
// The base64 test vectors of RFC 4648 (section 10): plain text and its encoding, for every
// coder built on platform/base64.h.

#include <utility>

inline constexpr std::pair<const char*, const char*> kRfc4648Base64Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};
