#pragma once
// Character classes and the table of main media types shared by the MIME library.
// Every class test is false for bytes of 128 and above.

#include <string>
#include <string_view>

enum MimeCharClass : unsigned char {
    MIME_CONTROL = 0x01,
    MIME_SPACE = 0x02,
    MIME_ALNUM = 0x04,
    MIME_PUNCT = 0x08,
    MIME_SPECIAL = 0x10,
    MIME_HEXDIGIT = 0x20,
};

// Class bits of one byte (0 for bytes of 128 and above).
unsigned char MimeCharClassOf(unsigned char c);

inline bool MimeIsControl(unsigned char c) { return (MimeCharClassOf(c) & MIME_CONTROL) != 0; }
inline bool MimeIsSpace(unsigned char c) { return (MimeCharClassOf(c) & MIME_SPACE) != 0; }
inline bool MimeIsAlnum(unsigned char c) { return (MimeCharClassOf(c) & MIME_ALNUM) != 0; }
inline bool MimeIsPunct(unsigned char c) { return (MimeCharClassOf(c) & MIME_PUNCT) != 0; }
inline bool MimeIsSpecial(unsigned char c) { return (MimeCharClassOf(c) & MIME_SPECIAL) != 0; }
inline bool MimeIsHexDigit(unsigned char c) { return (MimeCharClassOf(c) & MIME_HEXDIGIT) != 0; }
// A token byte: 128 and above, or above 32 and not special.
inline bool MimeIsToken(unsigned char c) { return c >= 128 || (c > 32 && !MimeIsSpecial(c)); }
// A word delimiter: a space or a special byte.
inline bool MimeIsDelimiter(unsigned char c) { return MimeIsSpace(c) || MimeIsSpecial(c); }

// Main media types, in table order.
enum MimeMediaType {
    MEDIA_TEXT = 0,
    MEDIA_IMAGE = 1,
    MEDIA_AUDIO = 2,
    MEDIA_VIDEO = 3,
    MEDIA_APPLICATION = 4,
    MEDIA_MULTIPART = 5,
    MEDIA_MESSAGE = 6,
    MEDIA_UUENCODE = 7,
    MEDIA_UNKNOWN = 8,
};

// Name of a table entry ("text" ... "uuencode"); "" for MEDIA_UNKNOWN or out of range.
const char* MimeMediaTypeName(int index);

// Index of the first table entry that is a prefix of the value, without case; MEDIA_UNKNOWN when none.
int MimeMediaTypeOf(const char* value);

// Case-insensitive equality and prefix tests over ASCII letters.
bool MimeEqualNoCase(const char* a, const char* b);
bool MimeStartsNoCase(const char* text, const char* prefix);

// Position of needle in data[from, length), or -1; never reads outside that range.
int MimeFind(const char* data, int length, int from, std::string_view needle);
