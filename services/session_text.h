#pragma once
// Small text helpers of the POP3 and SMTP command parsers.

#include <cctype>
#include <string>

// The text without white space (blank, TAB, CR, LF, VT, FF) at both ends.
inline std::string TrimSpace(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// The text with ASCII capitals in small letters; other bytes unchanged.
inline std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}
