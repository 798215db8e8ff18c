#include <cstring>

#include "net/service_basic.h"
#include "platform/base64.h"

int CServiceBasic::DecodeBase64(char* text) {
    if (!text) return 0;
    // The input characters: every CR and LF, and the others in groups of four (a short last
    // group counts whole).
    int lineEnds = 0, others = 0;
    for (const char* p = text; *p; ++p) (*p == '\r' || *p == '\n' ? lineEnds : others) += 1;
    const int length = lineEnds + others;
    text[Base64Decode(text, length, text, length)] = '\0';
    return lineEnds + (others + 3) / 4 * 4;
}

void CServiceBasic::EncodeBase64(const void* bytes, unsigned length, char* output, unsigned size) {
    if (!output || size == 0) return;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    unsigned at = 0;  // characters written
    // Each group of four characters is written only when it and the NUL fit.
    for (unsigned i = 0; i < length && at + 5 <= size; i += 3, at += 4)
        Base64EncodeGroup(in + i, static_cast<int>(length - i < 3 ? length - i : 3), output + at);
    output[at] = '\0';
}
