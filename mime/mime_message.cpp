#include "mime/mime_message.h"

#include <ctime>
#include <string>

#include "platform/date_names.h"

namespace {

// "Tue, 5 Mar 2024 09:07:03 +0800" for a calendar time; empty when it cannot be broken down.
std::string DateText(time_t t) {
    struct tm local, utc;
    if (!localtime_r(&t, &local) || !gmtime_r(&t, &utc)) return std::string();
    int days = local.tm_mday - utc.tm_mday;
    if (days > 1) days = -1;  // across a month boundary
    else if (days < -1) days = 1;
    int offset = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    return MailDateText(local, offset, DayDigits::OneOrTwo);
}

}  // namespace

void CMimeMessage::SetDate() {
    std::string text = DateText(std::time(nullptr));
    if (!text.empty()) SetFieldValue("Date", text);
}

void CMimeMessage::SetDate(int year, int month, int day, int hour, int minute, int second) {
    struct tm given = {};
    given.tm_year = year - 1900;
    given.tm_mon = month - 1;
    given.tm_mday = day;
    given.tm_hour = hour;
    given.tm_min = minute;
    given.tm_sec = second;
    given.tm_isdst = -1;  // the platform decides daylight saving time
    time_t t = std::mktime(&given);
    if (t < 0) return;
    std::string text = DateText(t);
    if (!text.empty()) SetFieldValue("Date", text);
}
