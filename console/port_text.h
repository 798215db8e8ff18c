#pragma once
// A port typed or stored as text: the number ParseDecimal reads from it is a port when it lies
// from 1 to 65535 (every listener and every connection needs a real one).

#include <string>

#include "net/service_basic.h"
#include "platform/text.h"

inline bool IsPortText(const std::string& text) { return IsTcpPort(ParseDecimal(text)); }

// A port text of a form that is no port: the control it was typed in and the message that
// names that field.
struct PortFault {
    int control;
    int message;
};
