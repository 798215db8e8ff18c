#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>

std::string CharsetToUtf8(const std::string& charset, const std::string& bytes) {
    // A language suffix ("utf-8*en", RFC 2231) is not part of the charset name.
    std::string name = charset.substr(0, charset.find('*'));
    if (name.empty() || bytes.empty()) return bytes;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
    std::string out;
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char chunk[1024];
    while (inLeft > 0) {
        char* o = chunk;
        size_t oLeft = sizeof chunk;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(chunk, o - chunk);
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // An invalid or incomplete sequence: keep that byte as it is and go on.
        out += *in++;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state.
    char* o = chunk;
    size_t oLeft = sizeof chunk;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(chunk, o - chunk);
    iconv_close(cd);
    return out;
}
