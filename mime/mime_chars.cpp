/*
 * Builds a class-bit table for the 128 ASCII bytes once, at static initialization, and answers
 * class lookups, media-type names and indexes, ASCII case-insensitive comparisons and bounded
 * searches from it.
 */
#include "mime/mime_chars.h"

#include <cstring>

#include "platform/text.h"

namespace {

struct CharTable {
    unsigned char bits[128];
    CharTable() {
        for (int c = 0; c < 128; ++c) {
            unsigned char b = 0;
            if (c < 32 || c == 127) b |= MIME_CONTROL;
            if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') b |= MIME_SPACE;
            bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (alnum) b |= MIME_ALNUM;
            // Punctuation is every visible byte that is not alphanumeric; space and DEL are left
            // out.
            if (c > 32 && c < 127 && !alnum) b |= MIME_PUNCT;
            // The c != 0 test is needed because strchr would match the terminator for 0.
            if (c != 0 && std::strchr("\"(),.:;<=>@[\\]", c)) b |= MIME_SPECIAL;
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) b |= MIME_HEXDIGIT;
            bits[c] = b;
        }
    }
};

const CharTable theCharTable;

const char* const kMediaTypes[] = {"text",        "image",     "audio",   "video",
                                   "application", "multipart", "message", "uuencode"};

}  // namespace

unsigned char MimeCharClassOf(unsigned char c) { return c < 128 ? theCharTable.bits[c] : 0; }

const char* MimeMediaTypeName(int index) { return (index >= 0 && index < MEDIA_UNKNOWN) ? kMediaTypes[index] : ""; }

// Null counts as text. Matching is by prefix in table order, so "text/plain" gives MEDIA_TEXT.
int MimeMediaTypeOf(const char* value) {
    if (!value) return MEDIA_TEXT;
    for (int i = 0; i < MEDIA_UNKNOWN; ++i)
        if (MimeStartsNoCase(value, kMediaTypes[i])) return i;
    return MEDIA_UNKNOWN;
}

bool MimeEqualNoCase(const char* a, const char* b) {
    // Two nulls are equal; a single null equals nothing.
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    return *a == *b;
}

bool MimeStartsNoCase(const char* text, const char* prefix) {
    if (!text || !prefix) return false;
    for (; *prefix; ++text, ++prefix)
        if (!*text || LowerAscii(*text) != LowerAscii(*prefix)) return false;
    return true;
}

int MimeFind(const char* data, int length, int from, std::string_view needle) {
    // A negative from counts as 0, and from >= length, which includes empty data, finds nothing.
    // Positions are counted from data, so searching "ab" in "xxab" from 1 gives 2.
    if (from < 0) from = 0;
    if (!data || from >= length) return -1;
    size_t p = std::string_view(data + from, length - from).find(needle);
    return p == std::string_view::npos ? -1 : from + static_cast<int>(p);
}
