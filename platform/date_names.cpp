/*
 * Writes mail-header dates. The two-argument MailDateText breaks the moment down with
 * ShownLocalTime and prints it with the offset that ShownLocalTime returns.
 */
#include "platform/date_names.h"

#include <cstdio>

std::string ZoneOffsetText(long offsetMinutes) {
    const long minutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[48];
    // Example: -330 gives "-0530"; the sign comes from the input, the digits from its magnitude.
    std::snprintf(text, sizeof text, "%c%02ld%02ld", offsetMinutes < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string MailDateText(const struct tm& shown, long offsetMinutes, DayDigits day) {
    const int dayWidth = day == DayDigits::Two ? 2 : 1;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %0*d %s %04d %02d:%02d:%02d ", DayAbbreviation(shown.tm_wday), dayWidth,
                  shown.tm_mday, MonthAbbreviation(shown.tm_mon), shown.tm_year + 1900, shown.tm_hour, shown.tm_min,
                  shown.tm_sec);
    return text + ZoneOffsetText(offsetMinutes);
}

struct tm ShownLocalTime(time_t moment, time_t now, long& offsetMinutes) {
    struct tm local {};
    localtime_r(&now, &local);
    long offset = local.tm_gmtoff;  // seconds east of UTC, daylight saving included
    // Adding the offset and breaking down as UTC yields the fields at that offset. The offset is
    // the one in force at now, even when the moment falls under another daylight-saving rule.
    time_t shown = moment + offset;
    struct tm t {};
    gmtime_r(&shown, &t);
    offsetMinutes = offset / 60;
    return t;
}

std::string MailDateText(time_t moment, time_t now) {
    long offset = 0;
    const struct tm shown = ShownLocalTime(moment, now, offset);
    return MailDateText(shown, offset, DayDigits::Two);
}
