/*
 * Converts IMAP mailbox names in modified UTF-7 to UTF-8 folder names and back, passing through
 * UTF-16 code units in both directions. Decoding reads base64 runs into 16-bit units and turns
 * them into UTF-8, with "?" for anything malformed. Encoding reads UTF-8 code points, keeps
 * printable ASCII as it is, and packs every other run into units and base64. The file also checks
 * folder names before they become paths, applies the draft rule, and matches LIST patterns with a
 * rolling dynamic-programming row.
 */
#include "services/imap/imap_mailbox_names.h"

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "store/message_flags.h"

namespace {

// The index of each character is its 6-bit value, and Base64Value inverts this, giving -1 for
// anything outside the alphabet.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Writes 1 to 4 bytes according to the size of the code point; for example, 0xE9 becomes 0xC3
// 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 code units -> UTF-8; an unpaired surrogate becomes "?".
std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one combines into one code point: D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += '?';
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// Reads one code point at pos and advances pos; a byte that does not start a well-formed
// sequence is consumed alone and reads as "?".
uint32_t NextCodePoint(const std::string& s, size_t& pos) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    int len = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
        ++pos;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        ++pos;
        return '?';
    }
    // A sequence cut short by the end of the string consumes only its lead byte, so the bytes
    // after it are read again on their own.
    if (pos + len > s.size()) {
        ++pos;
        return '?';
    }
    for (int k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[pos + k]);
        if ((d & 0xC0) != 0x80) {
            ++pos;
            return '?';
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, values above 0x10FFFF and encoded surrogates, so that every code
    // point returned can be encoded again.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return '?';
    }
    pos += len;
    return cp;
}

// The modified base64 run between "&" and "-" -> UTF-8. A character outside the alphabet
// spoils the unit being built, which becomes "?".
std::string DecodeRun(const std::string& run) {
    std::vector<uint16_t> units;
    uint32_t bits = 0;
    int count = 0;
    for (char c : run) {
        int v = Base64Value(c);
        if (v < 0) {
            units.push_back('?');
            bits = 0;
            count = 0;
            continue;
        }
        // Bits gather six at a time until 16 are ready to form a unit; for example, three
        // characters give 18 bits, which is one unit plus 2 leftover bits, and leftovers that
        // remain at the end are dropped as padding.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 16) {
            count -= 16;
            units.push_back(static_cast<uint16_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    return Utf16ToUtf8(units);
}

std::string EncodeRun(const std::vector<uint16_t>& units) {
    std::string out = "&";
    uint32_t bits = 0;
    int count = 0;
    for (uint16_t u : units) {
        bits = (bits << 16) | u;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += kBase64[(bits >> count) & 0x3F];
        }
        // Only the bits not yet written are kept, so the accumulator never shifts beyond 32 bits.
        bits &= (1u << count) - 1;
    }
    if (count > 0) out += kBase64[(bits << (6 - count)) & 0x3F];
    out += '-';
    return out;
}

bool IsPrintableAscii(uint32_t cp) { return cp >= 0x20 && cp <= 0x7E; }

}  // namespace

std::string MailboxNameToFolderName(const std::string& name) {
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        if (name[i] != '&') {
            out += name[i++];
            continue;
        }
        size_t j = i + 1;
        while (j < name.size() && name[j] != '-' && name[j] != '&') ++j;
        // With no closing "-" before the next "&" or the end, the "&" is copied literally and
        // scanning resumes at the next character.
        if (j >= name.size() || name[j] == '&') {
            out += '&';
            ++i;
        } else if (j == i + 1) {
            out += '&';
            i = j + 1;
        } else {
            out += DecodeRun(name.substr(i + 1, j - i - 1));
            i = j + 1;
        }
    }
    return out;
}

std::string FolderNameToMailboxName(const std::string& folder) {
    std::string out;
    size_t pos = 0;
    while (pos < folder.size()) {
        size_t start = pos;
        uint32_t cp = NextCodePoint(folder, pos);
        if (cp == '&') {
            out += "&-";
            continue;
        }
        if (IsPrintableAscii(cp)) {
            out += static_cast<char>(cp);
            continue;
        }
        // A run of everything that is not printable ASCII, "&" included.
        std::vector<uint16_t> units;
        pos = start;
        while (pos < folder.size()) {
            size_t before = pos;
            cp = NextCodePoint(folder, pos);
            if (IsPrintableAscii(cp) && cp != '&') {
                pos = before;
                break;
            }
            if (cp >= 0x10000) {
                units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                units.push_back(static_cast<uint16_t>(cp));
            }
        }
        out += EncodeRun(units);
    }
    return out;
}

int IsUsableFolderName(const std::string& name) {
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Backslash is refused together with the C0 controls and DEL.
        if (c < 0x20 || c == 0x7F || c == '\\') return 0;
        // C1 control characters, U+0080 to U+009F.
        if (c == 0xC2 && i + 1 < name.size()) {
            unsigned char d = static_cast<unsigned char>(name[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return 0;
        }
    }
    // Components such as "." or ".." are refused, while empty components caused by a doubled "/"
    // are allowed.
    for (const std::string& level : Split(name, '/'))
        if (!level.empty() && level.find_first_not_of('.') == std::string::npos) return 0;
    return 1;
}

int IsDraftMessage(const std::string& mailboxFolderName, const std::string& title) {
    // The folder checks are plain substring searches, so "MyDrafts" counts as a draft folder but
    // "drafts" does not.
    return TitleHasMarker(title, MarkerDraft) || mailboxFolderName.find("Draft") != std::string::npos ||
           mailboxFolderName.find("草稿") != std::string::npos;
}

int MatchMailboxPattern(const std::string& name, const std::string& pattern) {
    // can[j]: the first i characters of the name (for the current i) match pattern[0..j).
    const size_t n = name.size(), m = pattern.size();
    // Only two rows are kept, and they are swapped after each character of the name.
    std::vector<char> can(m + 1, 0), next(m + 1, 0);
    can[0] = 1;
    // The empty name matches a pattern prefix only when that prefix consists entirely of
    // wildcards.
    for (size_t j = 1; j <= m; ++j) can[j] = can[j - 1] && (pattern[j - 1] == '*' || pattern[j - 1] == '%');
    for (size_t i = 1; i <= n; ++i) {
        char c = name[i - 1];
        // An empty pattern never matches a non-empty part of the name.
        next[0] = 0;
        for (size_t j = 1; j <= m; ++j) {
            char p = pattern[j - 1];
            // For name "a/b", "*" matches, but "%" stops at "/" because can[1] && c != '/' is
            // false there.
            if (p == '*') next[j] = next[j - 1] || can[j];
            else if (p == '%') next[j] = next[j - 1] || (can[j] && c != '/');
            else next[j] = can[j - 1] && LowerAscii(p) == LowerAscii(c);
        }
        can.swap(next);
    }
    return can[m] ? 1 : 0;
}
