// The status text of a service is read on other threads while Start and Restart change it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "net_support.h"
#include "platform/resource_strings.h"

namespace {

// Restart(takenPort) must fail on every pass because the descriptor from ListenLoopback stays open
// until close, which comes only after the reader is joined and the service is stopped.
TEST(ServiceStatus, StatusTextStaysWholeWhileTheServiceIsRestarted) {
    nettest::EchoService service;
    int takenPort = 0;
    int taken = nettest::ListenLoopback(takenPort);  // a port that no restart can have
    // A successful start is judged by its whole text, and a failed one by its fixed prefix and by
    // its end holding the taken port.
    const std::string ok = "TEST " + LoadResourceString(kStrStartupOk) + " 0.";
    const std::string failed = "TEST " + LoadResourceString(kStrStartupFailed) + ": ";
    const std::string failedEnd = " " + std::to_string(takenPort) + ".";

    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread reader([&] {
        while (!done) {
            std::string text = service.GetStatusText();
            std::string message = service.Message();
            // rfind(failed, 0) == 0 tests for the prefix, and the size check keeps compare's
            // offset from going below zero.
            bool whole = text == ok || (text.rfind(failed, 0) == 0 && text.size() > failedEnd.size() &&
                                        text.compare(text.size() - failedEnd.size(), failedEnd.size(), failedEnd) == 0);
            if (!whole) ++torn;
            if (!message.empty() &&
                message.compare(message.size() - failedEnd.size(), failedEnd.size(), failedEnd) != 0)
                ++torn;
            ++seen;
        }
    });
    // Each pass first fails on the taken port and then succeeds on port 0, so the text the reader
    // sees keeps changing between its two forms.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(service.Restart(takenPort), 0);
        EXPECT_EQ(service.Restart(0), 1);
    }
    done = true;
    reader.join();
    service.Stop();
    ::close(taken);
    EXPECT_EQ(torn.load(), 0);
    // Without at least one read, a count of zero torn texts would prove nothing.
    EXPECT_GT(seen.load(), 0);
}

}  // namespace
