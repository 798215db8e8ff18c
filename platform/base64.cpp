/*
 * Base64 coding over one alphabet: encoding indexes kAlphabet by each 6-bit value, and decoding
 * maps each byte back through a 256-entry table built once at startup.
 */
#include "platform/base64.h"

#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, "=" included, stay -1, which makes Base64Decode stop.
struct ValueTable {
    signed char value[256];
    ValueTable() {
        std::memset(value, -1, sizeof value);
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};
const ValueTable theValueTable;

}  // namespace

void Base64EncodeGroup(const unsigned char* bytes, int count, char quad[4]) {
    // Example: "Ma" with count 2 gives v = 0x4D6100, whose sextets 19, 22 and 4 give "TWE=".
    unsigned v = bytes[0] << 16 | (count > 1 ? bytes[1] << 8 : 0) | (count > 2 ? bytes[2] : 0);
    quad[0] = kAlphabet[v >> 18 & 63];
    quad[1] = kAlphabet[v >> 12 & 63];
    quad[2] = count > 1 ? kAlphabet[v >> 6 & 63] : '=';
    quad[3] = count > 2 ? kAlphabet[v & 63] : '=';
}

int Base64Decode(const char* data, int length, char* buffer, int size) {
    int used = 0, count = 0;
    unsigned acc = 0;
    for (int i = 0; i < length && used < size; ++i) {
        unsigned char c = data[i];
        if (c == '\r' || c == '\n') continue;
        int v = theValueTable.value[c];
        if (v < 0) break;
        acc = acc << 6 | v;
        if (++count == 4) {
            char out[3] = {static_cast<char>(acc >> 16), static_cast<char>(acc >> 8), static_cast<char>(acc)};
            for (char o : out)
                if (used < size) buffer[used++] = o;
            count = 0;
            acc = 0;
        }
    }
    // A partial group gives the bytes its values complete.
    if (count >= 2 && used < size) buffer[used++] = static_cast<char>(acc >> (count == 2 ? 4 : 10));
    // Example: "TWE" leaves acc = 79236 after three values; acc >> 10 is 'M', and acc >> 2
    // truncates to 'a'. A lone leftover value yields no byte.
    if (count == 3 && used < size) buffer[used++] = static_cast<char>(acc >> 2);
    return used;
}
