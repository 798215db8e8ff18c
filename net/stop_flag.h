#pragma once
// What ends the waits of a connection besides its time limits: the running flag of the service
// it belongs to, which the service's Stop clears. A default StopFlag never stops.

#include <atomic>

class StopFlag {
public:
    StopFlag() = default;
    explicit StopFlag(const std::atomic<int>& running) : m_running(&running) {}
    bool Stopped() const { return m_running && !m_running->load(); }

private:
    const std::atomic<int>* m_running = nullptr;
};
