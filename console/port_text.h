#pragma once
// A port typed or stored as text: the text is a port when it is a number from 1 to 65535
// (every listener and every connection needs a real one), blanks before it allowed as the C
// library's conversion skips them. Anything behind the digits ("25.9", "25x", "25 7") makes it
// no port, so that no text is taken for a port it does not name.

#include <string>

#include "net/service_basic.h"
#include "platform/text.h"

inline bool IsPortText(const std::string& text) {
    const size_t digits = text.find_first_not_of(" \t\n\v\f\r");
    if (digits == std::string::npos || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
    return IsTcpPort(ParseDecimal(text));
}

// A port text of a form that is no port: the control it was typed in and the message that
// names that field.
struct PortFault {
    int control;
    int message;
};
