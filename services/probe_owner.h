#pragma once
// The owner of an account probe's connection. The probes run on the console's thread whether
// or not the POP3 or SMTP server is running (its port may be taken), so their waits end only by
// their own time limits, never by the stop of a server.

#include <string>

#include "net/service_basic.h"

class CProbeOwner : public CServiceBasic {
public:
    CProbeOwner() { m_running = 1; }
    int RunJob(SessionJob*) override { return 0; }
    std::string GetStatusText() override { return {}; }
};
