#pragma once
// The English day and month abbreviations of mail and IMAP dates, whatever the locale.

#include <string_view>

#include "platform/text.h"

// "Jan" for month 0 (struct tm's tm_mon) to "Dec" for 11.
inline const char* MonthAbbreviation(int month) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return kMonths[month];
}

// "Sun" for day 0 (struct tm's tm_wday) to "Sat" for 6.
inline const char* DayAbbreviation(int weekday) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return kDays[weekday];
}

// 1 to 12 for "Jan" to "Dec" in any letter case; 0 for anything else.
inline int MonthOfAbbreviation(std::string_view name) {
    for (int month = 0; month < 12; ++month)
        if (name.size() == 3 && StartsWithNoCase(name, MonthAbbreviation(month))) return month + 1;
    return 0;
}
