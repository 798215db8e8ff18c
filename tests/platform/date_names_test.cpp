// The date-time of mail headers: the zone offset, the day of the month in either width, and the
// moment shown at the offset of local time in force now.

#include <gtest/gtest.h>

#include <ctime>

#include "platform/date_names.h"
#include "scoped_time_zone.h"

TEST(MailDateText, DayWidthAndZoneOffset) {
    struct Case {
        time_t shown;  // the time as shown, broken down as UTC
        long offsetMinutes;
        const char* twoDigits;
        const char* oneOrTwo;
    } cases[] = {
        {1796115907, 0, "Tue, 01 Dec 2026 09:05:07 +0000", "Tue, 1 Dec 2026 09:05:07 +0000"},
        {1798761599, 330, "Thu, 31 Dec 2026 23:59:59 +0530", "Thu, 31 Dec 2026 23:59:59 +0530"},
        {1798761600, -480, "Fri, 01 Jan 2027 00:00:00 -0800", "Fri, 1 Jan 2027 00:00:00 -0800"},
        {1709208000, -30, "Thu, 29 Feb 2024 12:00:00 -0030", "Thu, 29 Feb 2024 12:00:00 -0030"},
        {1773039600, 765, "Mon, 09 Mar 2026 07:00:00 +1245", "Mon, 9 Mar 2026 07:00:00 +1245"},
    };
    for (const Case& c : cases) {
        struct tm shown {};
        gmtime_r(&c.shown, &shown);
        EXPECT_EQ(MailDateText(shown, c.offsetMinutes, DayDigits::Two), c.twoDigits);
        EXPECT_EQ(MailDateText(shown, c.offsetMinutes, DayDigits::OneOrTwo), c.oneOrTwo);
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
        {"UTC0", "Mon, 15 Jun 2026 10:30:00 +0000"},     {"IST-5:30", "Mon, 15 Jun 2026 16:00:00 +0530"},
        {"NST+3:30", "Mon, 15 Jun 2026 07:00:00 -0330"}, {"XST-8", "Mon, 15 Jun 2026 18:30:00 +0800"},
        {"EST+5", "Mon, 15 Jun 2026 05:30:00 -0500"},    {"MOO+0:30", "Mon, 15 Jun 2026 10:00:00 -0030"},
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
