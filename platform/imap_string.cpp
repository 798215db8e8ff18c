/*
 * Turns strings into IMAP's three forms. ImapQuoteIfNeeded keeps a non-empty atom as it stands and
 * quotes anything else. ImapQuoted quotes unless a byte cannot sit inside quotes, and in that case
 * sends a literal announced by ImapLiteralPrefix.
 */
#include "platform/imap_string.h"

namespace {

// The value between double quotes, with \ and " escaped.
std::string QuotedString(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string ImapLiteralPrefix(size_t size) { return "{" + std::to_string(size) + "}\r\n"; }

std::string ImapQuoted(std::string_view value) {
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == 0 || c >= 0x80) return ImapLiteralPrefix(value.size()) + std::string(value);
    return QuotedString(value);
}

std::string ImapQuoteIfNeeded(const std::string& text) {
    bool atom = !text.empty();
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '{' || c == '%' || c == '*' || c == '"' ||
            c == '\\') {
            atom = false;
            break;
        }
    }
    return atom ? text : QuotedString(text);
}
