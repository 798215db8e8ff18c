/*
 * Implements the transfer-encoding coders: a base that copies bytes, 7bit line folding,
 * quoted-printable, base64, and uuencode decoding. SetInput fixes the input and the direction.
 * GetOutputLength and GetOutput then dispatch to the virtual length and coding methods for that
 * direction. Each coder writes into the caller's buffer, stops once size bytes are used and
 * returns the count, so a short buffer gives cut output rather than an error. Length bounds are
 * computed in 64 bits and capped to INT_MAX.
 */
#include "mime/mime_code.h"

#include <climits>
#include <cstring>

#include "mime/mime_chars.h"
#include "platform/base64.h"

namespace {

const char kHex[] = "0123456789ABCDEF";
// Value of a hex digit of either case, -1 otherwise.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int Min(int a, int b) { return a < b ? a : b; }

// A length bound computed in 64 bits, capped to what an int holds.
int Cap(long long n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// Inserts text at pos of a buffer holding used bytes, moving the rest right; false when it does not fit.
bool InsertAt(char* buffer, int size, int& used, int pos, const char* text, int len) {
    // Requires pos <= used. The whole tail is checked before anything moves, so on false the
    // buffer is unchanged; e.g. size 10, used 9, len 2 fails.
    if (used + len > size) return false;
    std::memmove(buffer + pos + len, buffer + pos, used - pos);
    std::memcpy(buffer + pos, text, len);
    used += len;
    return true;
}

}  // namespace

// ---- copy coder

void CMimeCodeBase::SetInput(const char* data, int length, bool encode) {
    m_input = data;
    // A null pointer or non-positive length counts as empty input, so every coder then writes 0
    // bytes.
    m_inputLength = (data && length > 0) ? length : 0;
    m_encode = encode ? 1 : 0;
}

int CMimeCodeBase::GetOutputLength() const { return m_encode ? GetEncodeLength() : GetDecodeLength(); }

int CMimeCodeBase::GetOutput(char* buffer, int size) {
    // A null or empty buffer is rejected before any coder runs, so coders reached from here always
    // get at least one byte of room.
    if (!buffer || size <= 0) return 0;
    return m_encode ? Encode(buffer, size) : Decode(buffer, size);
}

int CMimeCodeBase::GetEncodeLength() const { return m_inputLength; }

int CMimeCodeBase::GetDecodeLength() const { return m_inputLength; }

int CMimeCodeBase::Encode(char* buffer, int size) {
    int n = Min(size, m_inputLength);
    if (n > 0) std::memcpy(buffer, m_input, n);
    return n > 0 ? n : 0;
}

// Decoding here is the same copy. Naming the base version keeps a subclass's Encode override out
// of it.
int CMimeCodeBase::Decode(char* buffer, int size) { return CMimeCodeBase::Encode(buffer, size); }

// ---- 7bit folding

int CMimeCode7bit::GetEncodeLength() const {
    long long n = m_inputLength;
    // Allows 4 extra bytes per 76 input bytes plus 4; e.g. 200 bytes bound 200 + 2*4 + 4 = 212.
    return Cap(n + (n / 76) * 4 + 4);
}

int CMimeCode7bit::Encode(char* buffer, int size) {
    // lineStart is the output offset where the current line begins; space is the offset of the
    // last blank usable as a break, -1 when none.
    int used = 0, lineStart = 0, space = -1;
    for (int i = 0; i < m_inputLength; ++i) {
        unsigned char c = m_input[i];
        // Existing line ends are copied and restart the line, so only overlong lines get folded.
        if (c == '\r' || c == '\n') {
            if (used >= size) break;
            buffer[used++] = c;
            lineStart = used;
            space = -1;
            continue;
        }
        // Once a line holds 76 bytes, CR LF goes in before its last blank, moving the blank and
        // what follows to a new line. A line with no such blank stays long.
        if (used - lineStart >= 76 && space > lineStart) {
            if (!InsertAt(buffer, size, used, space, "\r\n", 2)) break;
            // The new line starts at the blank, which the insert moved 2 bytes right.
            lineStart = space + 2;
            space = -1;
        }
        if (used >= size) break;
        // A blank at the start of a line is not recorded, so a fold never leaves an empty line.
        if (MimeIsSpace(c) && used > lineStart) space = used;
        buffer[used++] = c;
    }
    return used;
}

// ---- quoted-printable

int CMimeCodeQP::GetEncodeLength() const {
    long long a = 0;
    // Assumes 3 bytes per non-alphanumeric byte and 6 extra per 74; e.g. 100 bytes with 10 such
    // give a = 120 and bound 126.
    for (int i = 0; i < m_inputLength; ++i) a += MimeIsAlnum(m_input[i]) ? 1 : 3;
    return Cap(a + (a / 74) * 6);
}

int CMimeCodeQP::Encode(char* buffer, int size) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_input);
    const int n = m_inputLength;
    int used = 0, lineStart = 0, blank = -1;
    for (int i = 0; i < n; ++i) {
        unsigned char c = in[i];
        bool literal;
        if (c == ' ' || c == '\t') {
            // A blank at the end of input or before CR is escaped, e.g. a space as =20.
            literal = !(i + 1 == n || in[i + 1] == '\r');
        } else if (c == '\r' || c == '\n') {
            if (used >= size) break;
            buffer[used++] = c;
            lineStart = used;
            blank = -1;
            continue;
        } else if (c == '.') {
            // Only a dot standing alone between CR LF pairs is escaped.
            literal = !(i >= 2 && in[i - 2] == '\r' && in[i - 1] == '\n' && i + 2 < n && in[i + 1] == '\r' &&
                        in[i + 2] == '\n');
        } else {
            // Other bytes stay literal only if printable ASCII other than '='; e.g. byte 0xE9
            // becomes =E9.
            literal = c >= '!' && c <= '~' && c != '=';
        }
        const int cost = literal ? 1 : 3;
        // Soft breaks keep every line within 76 characters including the "=".
        bool full = false;
        // Soft breaks go in until the next piece fits in 75 bytes, leaving room for a later '='.
        // With a recorded blank the break follows it; otherwise it goes at the current end.
        while (used - lineStart + cost > 75) {
            if (blank > lineStart && blank < used) {
                if (!InsertAt(buffer, size, used, blank + 1, "=\r\n", 3)) {
                    full = true;
                    break;
                }
                // Three bytes went in at blank + 1, so the new line begins at blank + 4.
                lineStart = blank + 4;
                blank = -1;
            } else {
                if (!InsertAt(buffer, size, used, used, "=\r\n", 3)) {
                    full = true;
                    break;
                }
                lineStart = used;
                blank = -1;
            }
        }
        // A piece is written whole or not at all, so output never ends inside an =XX triple.
        if (full || used + cost > size) break;
        if (literal) {
            if ((c == ' ' || c == '\t') && used > lineStart) blank = used;
            buffer[used++] = c;
        } else {
            buffer[used++] = '=';
            buffer[used++] = kHex[c >> 4];
            buffer[used++] = kHex[c & 15];
        }
    }
    return used;
}

int MimeQPDecode(const char* data, int length, char* buffer, int size) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    int used = 0, i = 0;
    while (i < length && used < size) {
        unsigned char c = in[i];
        if (c != '=') {
            buffer[used++] = c;
            ++i;
            continue;
        }
        if (length - i < 3) break;  // an "=" with fewer than two bytes after it
        unsigned char a = in[i + 1], b = in[i + 2];
        // The first digit is checked with MimeIsHexDigit and the second with HexValue; e.g. "=3D"
        // gives 3*16+13 = 61.
        if (MimeIsHexDigit(a) && HexValue(b) >= 0) {
            buffer[used++] = static_cast<char>(HexValue(a) * 16 + HexValue(b));
            i += 3;
        } else if (a == '\r' && b == '\n') {
            i += 3;  // soft line break
        } else {
            // The next round handles b, so "=xy" yields "xy".
            buffer[used++] = a;  // the "=" is dropped
            i += 2;
        }
    }
    return used;
}

int CMimeCodeQP::Decode(char* buffer, int size) { return MimeQPDecode(m_input, m_inputLength, buffer, size); }

// ---- base64

int CMimeCodeBase64::GetEncodeLength() const {
    // Four characters per started group of three. When breaking lines, add a CR LF per 76 plus a
    // last one; e.g. 100 bytes give 136 + 2 + 2 = 140.
    long long a = ((m_inputLength + 2LL) / 3) * 4;
    return Cap(m_addLineBreak ? a + (a / 76) * 2 + 2 : a);
}

// Three bytes per four characters plus 2 spare; e.g. 10 characters bound 9.
int CMimeCodeBase64::GetDecodeLength() const { return Cap((m_inputLength * 3LL) / 4 + 2); }

int CMimeCodeBase64::Encode(char* buffer, int size) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_input);
    int used = 0, line = 0;
    auto put = [&](char c) {
        if (used >= size) return false;
        buffer[used++] = c;
        return true;
    };
    auto breakLine = [&]() {
        if (used + 2 > size) return false;
        buffer[used++] = '\r';
        buffer[used++] = '\n';
        line = 0;
        return true;
    };
    for (int i = 0; i < m_inputLength; i += 3) {
        char quad[4];
        // The group gets the count of bytes left from i, so it can tell how short the last group
        // is.
        Base64EncodeGroup(in + i, m_inputLength - i, quad);
        for (char q : quad) {
            // CR LF comes before a 77th character, so lines hold at most 76. If the break or the
            // character does not fit, the output so far is returned.
            if (m_addLineBreak && line == 76 && !breakLine()) return used;
            if (!put(q)) return used;
            ++line;
        }
    }
    // A last partial line gets a CR LF only if it fits.
    if (m_addLineBreak && line > 0) breakLine();
    return used;
}

int CMimeCodeBase64::Decode(char* buffer, int size) { return Base64Decode(m_input, m_inputLength, buffer, size); }

// ---- uuencode

int CMimeCodeUUEncode::Decode(char* buffer, int size) {
    static const char kEnd[] = "\r\n`\r\nend\r\n";
    const int endLen = sizeof kEnd - 1;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_input);
    const int n = m_inputLength;
    if (n <= 0 || size <= 0) return 0;
    int used = 0, i = 0, count = 0;
    while (i < n && used < size) {
        // The terminator is checked only where a group of four characters starts.
        if (n - i >= endLen && std::memcmp(in + i, kEnd, endLen) == 0) break;
        int values[4] = {0, 0, 0, 0};
        int k = 0;
        // The first byte above 32 after a line end is the line's length character and sets count;
        // the following ones are data values.
        while (k < 4 && i < n) {
            int c = in[i++];
            if (c == '`') c = 32;
            // CR and the byte after it end a line and reset count, so the next length character is
            // read.
            if (c == '\r') {
                if (i < n) ++i;  // the LF after it
                count = 0;
                continue;
            }
            if (c <= 32 && count <= 0) continue;
            if (count == 0) count = c - 32;
            else values[k++] = c - 32;
        }
        if (k == 0) break;
        // Four 6-bit values pack into three bytes, cut to 8 bits; e.g. 19, 22, 5, 20 give 77, 97,
        // 84.
        unsigned char bytes[3] = {static_cast<unsigned char>(values[0] * 4 + values[1] / 16),
                                  static_cast<unsigned char>(values[1] * 16 + values[2] / 4),
                                  static_cast<unsigned char>(values[2] * 64 + values[3])};
        // count is the bytes still owed by the line, so its last group keeps 1 to 3; e.g. length 5
        // keeps 3, then 2.
        int keep = count < 0 ? 0 : Min(count, 3);
        for (int b = 0; b < keep && used < size; ++b) buffer[used++] = static_cast<char>(bytes[b]);
        count -= 3;
    }
    return used;
}
