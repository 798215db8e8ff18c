// Clients that trickle their bytes: a command line must be whole within the idle limit counted
// from its first byte, and the whole DATA of a message within the DATA limit.

#include <chrono>
#include <string>
#include <thread>

#include "net/service_basic.h"
#include "services_support.h"

namespace {

using Clock = std::chrono::steady_clock;

class SlowClientTest : public ServicesTest {
protected:
    void TearDown() override {
        ServiceLimits limits = CurrentServiceLimits();
        limits.dataTransferMs = ServiceLimits().dataTransferMs;  // the production limit
        SetServiceLimitsForTest(limits);
        ServicesTest::TearDown();
    }
};

// Sends the bytes one at a time, every `everyMs`, until the server closes the connection;
// the seconds from the first byte to the close, or -1 when every byte went out and the
// connection stayed open. `heard` gets what the server said meanwhile.
double DripUntilClosed(CLineClient& c, const std::string& bytes, int everyMs, std::string& heard) {
    const auto start = Clock::now();
    for (char byte : bytes) {
        c.Send(std::string(1, byte));
        if (c.ClosedWithin(everyMs)) return std::chrono::duration<double>(Clock::now() - start).count();
    }
    heard = c.Line();
    return -1;
}

TEST_F(SlowClientTest, ACommandLineMustBeWholeWithinTheIdleLimitFromItsFirstByte) {
    // The line idle limit is 2 s here: a line whose bytes come 0.6 s apart never completes.
    for (bool smtp : {false, true}) {
        SCOPED_TRACE(smtp ? "SMTP" : "POP3");
        auto c = smtp ? Smtp() : Pop3();  // greeted
        std::string heard;
        double closedAfter = DripUntilClosed(*c, smtp ? "HELO dripping\r\n" : "NOOP dripping\r\n", 600, heard);
        EXPECT_GT(closedAfter, 1.5) << heard;
        EXPECT_LT(closedAfter, 4.0) << heard;
    }
    // A line that comes whole in time is served as ever.
    auto c = Pop3();
    EXPECT_EQ(c->Ask("NOOP"), "+OK Noop\r\n");
}

TEST_F(SlowClientTest, DataMustBeWholeWithinTheDataLimit) {
    ServiceLimits limits = CurrentServiceLimits();
    limits.dataTransferMs = 1500;
    SetServiceLimitsForTest(limits);
    auto c = SmtpLoggedIn("alice@quill.test", "apw");
    EXPECT_EQ(c->Ask("MAIL FROM:<alice@quill.test>"), "250 OK\r\n");
    EXPECT_EQ(c->Ask("RCPT TO:<bob@quill.test>"), "250 OK\r\n");
    EXPECT_EQ(c->Ask("DATA"), "354 OK\r\n");
    // Every line comes whole and well within the idle limit, but the message never ends.
    const auto start = Clock::now();
    bool closed = false;
    for (int i = 0; i < 20 && !closed; ++i) {
        c->Send("line " + std::to_string(i) + "\r\n");
        closed = c->ClosedWithin(300);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4500));
    EXPECT_TRUE(Names("bob@quill.test", "inbox").empty());
}

}  // namespace
