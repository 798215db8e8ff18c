#pragma once
// What the forms tell of a typed port that is no port (IsPortText, platform/port_text.h).

#include "platform/port_text.h"

// A port text of a form that is no port: the control it was typed in and the message that
// names that field.
struct PortFault {
    int control;
    int message;
};
