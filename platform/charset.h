#pragma once
// Conversion of text in a named charset to UTF-8 (iconv).

#include <string>

// Converts bytes in the given charset to UTF-8. Bytes that cannot be converted are kept as they
// are; an empty or unknown charset gives the bytes unchanged.
std::string CharsetToUtf8(const std::string& charset, const std::string& bytes);
