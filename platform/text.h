#pragma once
// The small text helpers of every parser: ASCII letter case and white space. Bytes outside ASCII
// are left as they are (text is UTF-8 throughout).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// An ASCII capital as its small letter; every other byte unchanged.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text begins with prefix, ASCII letters compared without regard to case.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
    return true;
}

// The text without white space (blank, TAB, CR, LF, VT, FF) at both ends.
inline std::string TrimSpace(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    size_t b = text.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return std::string(text.substr(b, text.find_last_not_of(kSpace) - b + 1));
}

// The text with ASCII capitals in small letters; other bytes unchanged.
inline std::string LowerAscii(std::string text) {
    for (char& c : text) c = LowerAscii(c);
    return text;
}

// The text with ASCII small letters in capitals; other bytes unchanged.
inline std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The pieces of text between the separators, empty ones included: n separators give n + 1
// pieces (the empty text gives one empty piece).
inline std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1)
        pieces.emplace_back(text.substr(start, end - start));
    pieces.emplace_back(text.substr(start));
    return pieces;
}

// The maximal runs of text without any of the separators: empty pieces are dropped.
inline std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
    }
    return pieces;
}

// A decimal number as the C library reads it: optional blanks and sign, then leading digits;
// 0 without digits. Values beyond 32 bits are clamped.
inline int32_t ParseDecimal(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}
