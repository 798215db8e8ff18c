#pragma once
// A service that runs without a listener, for the tests whose streams, connections, TLS listeners
// or sessions need an owner that has not stopped: it runs from construction until the test clears
// it with SetRunning(0) or it goes.

#include <string>

#include "net/service_basic.h"

template <class Service>
class CStoppable : public Service {
public:
    CStoppable() { this->m_running = 1; }
    ~CStoppable() override { this->m_running = 0; }
    void SetRunning(int running) { this->m_running = running; }
};

// A service that runs no sessions.
class CNoSessionService : public CServiceBasic {
public:
    int RunJob(SessionJob*) override { return 0; }
    std::string GetStatusText() override { return {}; }
};

// An owner whose stop flag is all a test needs.
using CStoppableOwner = CStoppable<CNoSessionService>;
