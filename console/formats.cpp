/*
 * Turns byte counts and plain numbers into display texts. FixedPoint switches the calling thread
 * to a private C numeric locale for a single snprintf and then restores the thread's previous
 * locale. FormatByteSize chooses between K and M texts by size thresholds. FormatLocaleNumber
 * prints the plain digits and passes them, with the user's separator and grouping bytes, to
 * GroupDigits.
 */
#include "console/formats.h"

#include <langinfo.h>
#include <locale.h>

#include <cinttypes>
#include <cstdio>

namespace {

// "%.1f" or "%.0f" of value, written in the C locale so the decimal point is always ".".
std::string FixedPoint(double value, int decimals) {
    char text[64];
    // uselocale affects only the calling thread. When newlocale fails, the text is formatted in
    // whatever numeric locale the thread already has.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    locale_t previous = c ? uselocale(c) : static_cast<locale_t>(0);
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (c) {
        uselocale(previous);
        freelocale(c);
    }
    return text;
}

}  // namespace

std::string FormatByteSize(int64_t n) {
    std::string text = "0 K";
    if (n > 0) text = "0.1 K";
    // Each threshold that is passed replaces the text chosen before it. For example, 2048 passes
    // only 103 and gives "2.0 K", 200000 passes 102400 and gives "195 K", and 2000000 passes
    // 1048576 and gives "1.9 M".
    if (n > 103) text = FixedPoint(n / 1024.0, 1) + " K";
    if (n > 102400) text = FixedPoint(n / 1024.0, 0) + " K";
    if (n > 1048576) text = FixedPoint(n / 1048576.0, 1) + " M";
    if (n > 104857600) text = FixedPoint(n / 1048576.0, 0) + " M";
    return text;
}

std::string GroupDigits(const std::string& digits, const std::string& separator, const std::string& grouping) {
    if (separator.empty() || grouping.empty()) return digits;
    std::string out;
    size_t gi = 0;
    // A group size of 0, or 127 and above (CHAR_MAX included), stops inserting separators. After
    // the last byte the size stays in use, so with grouping "\3" the digits "1234567" become
    // "1,234,567".
    int group = static_cast<unsigned char>(grouping[0]);
    int count = 0;
    for (size_t i = digits.size(); i-- > 0;) {
        if (group > 0 && group < 127 && count == group) {
            out.insert(0, separator);
            count = 0;
            if (gi + 1 < grouping.size()) group = static_cast<unsigned char>(grouping[++gi]);
        }
        out.insert(out.begin(), digits[i]);
        ++count;
    }
    return out;
}

std::string FormatLocaleNumber(uint64_t number) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%" PRIu64, number);
    // The user's numeric conventions, read from the environment without touching the process locale.
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!user) return digits;
    std::string separator = nl_langinfo_l(THOUSEP, user);
    std::string grouping = nl_langinfo_l(GROUPING, user);
    freelocale(user);
    return GroupDigits(digits, separator, grouping);
}
