#pragma once
// The English day and month abbreviations of mail and IMAP dates, whatever the locale, and the
// date-time of mail headers (RFC 5322 3.3) built from them.

#include <ctime>
#include <string>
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

// "+0530", "-0800", "+0000": an offset of minutes east of UTC as the zone of a date.
std::string ZoneOffsetText(long offsetMinutes);

// How a mail date writes the day of the month: "05" or "5".
enum class DayDigits { Two, OneOrTwo };

// "Wed, 16 Dec 2026 14:20:00 +0000": the date-time of a mail header (the Date field, a Received
// line) of a time broken down as it is shown at offsetMinutes east of UTC.
std::string MailDateText(const struct tm& shown, long offsetMinutes, DayDigits day);

// The moment broken down at the offset of local time from UTC in force at `now` (daylight saving
// included), and that offset in minutes east of UTC: every date of one answer gets the same zone.
struct tm ShownLocalTime(time_t moment, time_t now, long& offsetMinutes);

// MailDateText of the moment as ShownLocalTime shows it, the day in two digits.
std::string MailDateText(time_t moment, time_t now);
