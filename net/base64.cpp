#include "net/service_basic.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character; 0 for anything outside the alphabet.
unsigned Value(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

}  // namespace

int CServiceBasic::DecodeBase64(char* text) {
    if (!text) return 0;
    int consumed = 0;
    char* in = text;
    char* out = text;
    while (*in) {
        if (*in == '\r' || *in == '\n') {
            ++in;
            ++consumed;
            continue;
        }
        // A short last group: the missing characters count as 0 (never read past the NUL).
        char c[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4 && *in; ++i) c[i] = *in++;
        consumed += 4;
        unsigned v1 = Value(c[0]), v2 = Value(c[1]), v3 = Value(c[2]), v4 = Value(c[3]);
        *out++ = static_cast<char>((v1 << 2) | (v2 >> 4));
        if (c[2] == '=') continue;
        *out++ = static_cast<char>(((v2 & 15) << 4) | (v3 >> 2));
        if (c[3] == '=') continue;
        *out++ = static_cast<char>(((v3 & 3) << 6) | v4);
    }
    *out = '\0';
    return consumed;
}

void CServiceBasic::EncodeBase64(const void* bytes, unsigned length, char* output, unsigned size) {
    if (!output || size == 0) return;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    unsigned at = 0;  // characters written
    unsigned i = 0;
    // Each group of four characters is written only when it and the NUL fit.
    for (; i + 3 <= length; i += 3) {
        if (at + 5 > size) {
            output[at] = '\0';
            return;
        }
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        output[at++] = kAlphabet[(v >> 18) & 63];
        output[at++] = kAlphabet[(v >> 12) & 63];
        output[at++] = kAlphabet[(v >> 6) & 63];
        output[at++] = kAlphabet[v & 63];
    }
    unsigned rest = length - i;
    if (rest > 0 && at + 5 <= size) {
        unsigned v = in[i] << 16;
        if (rest == 2) v |= in[i + 1] << 8;
        output[at++] = kAlphabet[(v >> 18) & 63];
        output[at++] = kAlphabet[(v >> 12) & 63];
        output[at++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        output[at++] = '=';
    }
    output[at] = '\0';
}
