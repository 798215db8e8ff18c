#pragma once
// Waiting in a test for something another thread or process makes true.

#include <chrono>
#include <functional>
#include <thread>

// Tests cond every stepMs for up to ms; whether it became true (tested once more at the end).
inline bool WaitFor(const std::function<bool()>& cond, int ms = 3000, int stepMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return cond();
}
