#pragma once
// A whole message: a body with the Date setters.

#include "mime/mime_body.h"

class CMimeMessage : public CMimeBody {
public:
    CMimeMessage() = default;
    ~CMimeMessage() override = default;

    // Sets "Date" to the current local time.
    void SetDate();
    // Sets "Date" to a given local time; an invalid time sets nothing.
    void SetDate(int year, int month, int day, int hour, int minute, int second);
};
