#pragma once
// A time zone (TZ) for the life of the object; the one before comes back when it goes.
// Header-only, so that test programs that link no support library can use it too.

#include <stdlib.h>
#include <time.h>

#include <string>

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};
