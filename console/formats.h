#pragma once

#include <cstdint>
#include <string>

// A short size text in K or M ("0 K", "0.1 K", "12.5 K", "100 K", "1.0 M", "250 M"), always with
// a "." as the decimal point, whatever the process locale.
std::string FormatByteSize(int64_t bytes);
// The number grouped in the user's locale (LC_NUMERIC of the environment): "1,234,567" in en_US,
// plain digits in the C locale.
std::string FormatLocaleNumber(uint64_t number);
// Decimal digits grouped from the right: grouping holds the group sizes as bytes (the last one
// repeats; 0 or CHAR_MAX ends grouping), as the locale's GROUPING item gives them.
std::string GroupDigits(const std::string& digits, const std::string& separator, const std::string& grouping);
