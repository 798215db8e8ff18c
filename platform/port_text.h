#pragma once
// TCP ports, and ports typed or stored as text: the one reading of a port that the settings, the
// external accounts and the forms share.

#include <string>

#include "platform/text.h"

// Whether a number can be a TCP port to connect to (1 to 65535). Every outbound connection
// refuses any other, whatever the settings hold, rather than cut it to 16 bits.
inline bool IsTcpPort(int port) { return port >= 1 && port <= 65535; }

// A port typed or stored as text: the text is a port when it is a number from 1 to 65535
// (every listener and every connection needs a real one), blanks before it allowed as the C
// library's conversion skips them. Anything behind the digits ("25.9", "25x", "25 7") makes it
// no port, so that no text is taken for a port it does not name.
inline bool IsPortText(const std::string& text) {
    const size_t digits = text.find_first_not_of(" \t\n\v\f\r");
    if (digits == std::string::npos || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
    return IsTcpPort(ParseDecimal(text));
}
