// The date-time of mail headers: the zone offset, the day of the month in either width, and the
// moment shown at the offset of local time in force now.

#include <gtest/gtest.h>

#include <ctime>

#include "platform/date_names.h"
#include "scoped_time_zone.h"

namespace {

// The broken-down UTC time of a calendar date, its day of the week filled in.
struct tm Broken(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const time_t moment = timegm(&t);
    gmtime_r(&moment, &t);
    return t;
}

}  // namespace

TEST(MailDateText, DayWidthAndZoneOffset) {
    struct Case {
        struct tm shown;
        long offsetMinutes;
        const char* twoDigits;
        const char* oneOrTwo;
    } cases[] = {
        {Broken(2026, 12, 1, 9, 5, 7), 0, "Tue, 01 Dec 2026 09:05:07 +0000", "Tue, 1 Dec 2026 09:05:07 +0000"},
        {Broken(2026, 12, 31, 23, 59, 59), 330, "Thu, 31 Dec 2026 23:59:59 +0530", "Thu, 31 Dec 2026 23:59:59 +0530"},
        {Broken(2027, 1, 1, 0, 0, 0), -480, "Fri, 01 Jan 2027 00:00:00 -0800", "Fri, 1 Jan 2027 00:00:00 -0800"},
        {Broken(2024, 2, 29, 12, 0, 0), -30, "Thu, 29 Feb 2024 12:00:00 -0030", "Thu, 29 Feb 2024 12:00:00 -0030"},
        {Broken(2026, 3, 9, 7, 0, 0), 765, "Mon, 09 Mar 2026 07:00:00 +1245", "Mon, 9 Mar 2026 07:00:00 +1245"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MailDateText(c.shown, c.offsetMinutes, DayDigits::Two), c.twoDigits);
        EXPECT_EQ(MailDateText(c.shown, c.offsetMinutes, DayDigits::OneOrTwo), c.oneOrTwo);
    }
}

// The offset moves the day, the month and the year with it, and the day of the week.
TEST(MailDateText, ShownTimeCrossesTheYearAtTheOffset) {
    const time_t lastEvening = 1798747200;  // Thu, 31 Dec 2026 20:00:00 UTC
    {
        ScopedTimeZone zone("IST-5:30");
        EXPECT_EQ(MailDateText(lastEvening, lastEvening), "Fri, 01 Jan 2027 01:30:00 +0530");
    }
    ScopedTimeZone zone("PST+8");
    EXPECT_EQ(MailDateText(lastEvening + 8 * 3600, lastEvening), "Thu, 31 Dec 2026 20:00:00 -0800");
}

TEST(MailDateText, ShowsTheFileTimeWithTheCurrentOffset) {
    const time_t t = 1781519400;  // Mon, 15 Jun 2026 10:30:00 UTC
    struct Case {
        const char* tz;
        const char* expected;
    } cases[] = {
        {"UTC0", "Mon, 15 Jun 2026 10:30:00 +0000"},
        {"IST-5:30", "Mon, 15 Jun 2026 16:00:00 +0530"},
        {"NST+3:30", "Mon, 15 Jun 2026 07:00:00 -0330"},
        {"XST-8", "Mon, 15 Jun 2026 18:30:00 +0800"},
        {"EST+5", "Mon, 15 Jun 2026 05:30:00 -0500"},
        {"MOO+0:30", "Mon, 15 Jun 2026 10:00:00 -0030"},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.tz);
        EXPECT_EQ(MailDateText(t, t), c.expected) << c.tz;
    }
}


TEST(MailDateText, OffsetIsTheOneInForceAtTheTimeOfTheFetch) {
    // Central Europe: +0100 in winter, +0200 in summer.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t winterFile = 1765794600;  // 15 Dec 2025 10:30:00 UTC
    const time_t summerNow = 1781519400;   // 15 Jun 2026 10:30:00 UTC
    EXPECT_EQ(MailDateText(winterFile, summerNow), "Mon, 15 Dec 2025 12:30:00 +0200");
    EXPECT_EQ(MailDateText(summerNow, winterFile), "Mon, 15 Jun 2026 11:30:00 +0100");
}
