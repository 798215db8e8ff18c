/*
 * Tests line reading, sending, receiving, relaying, Base64 coding and two text helpers, each over
 * a local socket pair. The fixture writes at one end of a Unix socket pair and reads the other end
 * through a CConnStream that shares the stop flag of m_service, so that SetRunning(0) can end a
 * blocked read. SetUp must run before any ReadLine: it marks the service running and installs
 * short line limits, which TearDown resets. Tests that change the limits go through
 * SetServiceLimitsForTest, so TearDown undoes them as well.
 */
#include "net_support.h"
#include "line_limits.h"
#include "base64_vectors.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

namespace {

class LineIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0);
        // ReadLine on a stopped service returns 0 at once, as the stop case below shows, so every
        // test starts with the service running.
        m_service.SetRunning(1);
        SetServiceLimitsForTest(WithLineLimits(1, 300, 300));
    }
    void TearDown() override {
        m_service.SetRunning(0);
        // A test may close the writing end itself and set it to -1, so only open ends are closed
        // here.
        if (m_fds[0] != -1) ::close(m_fds[0]);
        if (m_fds[1] != -1) ::close(m_fds[1]);
        // Some tests replace the limits, so restoring them keeps each test independent of the
        // others.
        ResetServiceLimits();
    }
    int Writer() const { return m_fds[1]; }
    // The stream over the reading end (made at the first use).
    CConnStream& Reader() {
        if (!m_reader) {
            m_reader = std::make_unique<CConnStream>(m_fds[0], false);
            // Without the shared stop flag, SetRunning(0) would not end a ReadLine that is waiting
            // on this stream.
            m_reader->SetStopFlag(m_service.GetStopFlag());
        }
        return *m_reader;
    }
    int ReaderFd() const { return m_fds[0]; }

    CStoppableOwner m_service;
    int m_fds[2] = {-1, -1};
    // One stream serves the whole test, so anything it holds between ReadLine calls carries over
    // to the next call.
    std::unique_ptr<CConnStream> m_reader;
};

// One step of a line case: bytes the peer writes now, then one ReadLine and what it gives.
struct LineStep {
    std::string written;
    // Return value expected from ReadLine: 1 when a line came, 0 when none did.
    int result;
    std::string text;
};

struct LineCase {
    const char* name;
    // Buffer size passed to ReadLine; with size 8 a line comes at most five characters at a time,
    // as "abcde" then "fgh\r\n".
    int size;
    std::vector<LineStep> steps;
};

TEST_F(LineIoTest, LineEndsSplitsAndOverlongLines) {
    using namespace std::string_literals;
    // Every line end, whether CR LF, a lone LF or a lone CR, comes out as CR LF. An LF arriving
    // right after a line that ended in CR is dropped. A CR in the middle of a segment that later
    // has an LF stays in the text.
    const std::vector<LineCase> cases = {
        {"crlf", 1024, {{"USER a\r\n", 1, "USER a\r\n"}}},
        {"lf alone", 1024, {{"USER a\n", 1, "USER a\r\n"}}},
        {"cr alone", 1024, {{"USER a\r", 1, "USER a\r\n"}}},
        {"late lf after cr is swallowed", 1024, {{"USER a\r", 1, "USER a\r\n"}, {"\nNOOP\r\n", 1, "NOOP\r\n"}}},
        {"late lf then an empty line", 1024, {{"A\r", 1, "A\r\n"}, {"\n\r\n", 1, "\r\n"}}},
        {"cr followed by another line", 1024, {{"A\r", 1, "A\r\n"}, {"B\r\n", 1, "B\r\n"}}},
        {"two lines in one segment", 1024, {{"A\r\nB\r\n", 1, "A\r\n"}, {"", 1, "B\r\n"}}},
        {"empty lines are kept", 1024, {{"A\r\n\r\n", 1, "A\r\n"}, {"", 1, "\r\n"}}},
        {"overlong line comes in pieces", 8, {{"abcdefgh\r\n", 1, "abcde"}, {"", 1, "fgh\r\n"}}},
        {"lf is found before cr", 1024, {{"a\rb\r\n", 1, "a\rb\r\n"}}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        // Each case has its own socket pair and stream, so bytes left over by one case cannot
        // reach the next.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        CConnStream reader(fds[0], false);
        reader.SetStopFlag(m_service.GetStopFlag());
        for (const LineStep& step : c.steps) {
            // An empty string sends nothing, so that step reads what an earlier segment left
            // behind.
            nettest::SendAll(fds[1], step.written);
            // Filling with 'x' makes any part of the buffer that ReadLine did not set show up in
            // the comparison.
            std::vector<char> buffer(c.size, 'x');
            EXPECT_EQ(m_service.ReadLine(reader, buffer.data(), c.size), step.result);
            EXPECT_EQ(std::string(buffer.data()), step.text);
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST_F(LineIoTest, LineArrivingInPiecesIsJoined) {
    // The line comes in three pieces 50 ms apart. ReadLine must join them into one line and keep
    // "NEXT" for the following call.
    std::thread writer([&] {
        nettest::SendAll(Writer(), "US");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        nettest::SendAll(Writer(), "ER a");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        nettest::SendAll(Writer(), "\r\nNEXT\r\n");
    });
    char buffer[64];
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "USER a\r\n");
    writer.join();
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "NEXT\r\n");
}

TEST_F(LineIoTest, IdleCloseStopAndTinyBuffers) {
    char buffer[64];
    // Partial text and then silence: nothing after the idle limit; the text stays for the line.
    nettest::SendAll(Writer(), "NOOP");
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Completing the line shows that "NOOP" was kept after the idle return.
    nettest::SendAll(Writer(), "\r\n");
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "NOOP\r\n");
    // Nothing at all: 0 after the idle limit.
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // A size of 3 leaves no room.
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, 3), 0);
    // A stopped service returns at once with what it holds.
    m_service.SetRunning(0);
    nettest::SendAll(Writer(), "X\r\n");
    // The line is already waiting but a stopped service gives 0; once running again, the same line
    // is returned.
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 0);
    m_service.SetRunning(1);
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "X\r\n");
    // The peer closes: 0.
    ::close(m_fds[1]);
    // Marked closed so that TearDown does not close it a second time.
    m_fds[1] = -1;
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 0);
}

TEST_F(LineIoTest, ReadLineEndsWhenTheServiceStops) {
    ServiceLimits limits = CurrentServiceLimits();
    limits.ioTimeoutSeconds = 1;
    // With a 60-second line idle limit, only the stop can end the read within the 3 seconds
    // checked below.
    limits.lineIdleMs = 60000;
    limits.tlsLineIdleMs = 5000;
    limits.replyWaitMs = 5000;
    SetServiceLimitsForTest(limits);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_service.SetRunning(0);
    });
    char buffer[64];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_service.ReadLine(Reader(), buffer, sizeof buffer), 0);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(LineIoTest, SendBufferDeliversEveryPiece) {
    // The lengths cover zero, one byte and sizes on and across 4096-byte steps.
    for (unsigned length : {0u, 1u, 4096u, 8192u, 10000u}) {
        SCOPED_TRACE(length);
        std::string data(length, '\0');
        // A repeating letter pattern makes lost or reordered pieces show up in the comparison.
        for (unsigned i = 0; i < length; ++i) data[i] = static_cast<char>('a' + i % 26);
        std::string got;
        // The reader drains the other end at the same time, so the send is not held up by a full
        // socket buffer.
        std::thread reader([&] { got = nettest::ReadBytes(ReaderFd(), length); });
        EXPECT_EQ(m_service.SendBuffer(Writer(), data.data(), length), 1);
        reader.join();
        EXPECT_EQ(got, data);
    }
    EXPECT_EQ(m_service.SendText(Writer(), "+OK\r\n"), 1);
    EXPECT_EQ(nettest::ReadBytes(ReaderFd(), 5), "+OK\r\n");
}

TEST_F(LineIoTest, SendGivesUpOnPeerThatTakesNothingAndOnStop) {
    int small = 4096;
    // With a small send buffer and nobody reading, the socket fills up and SendBuffer must give up
    // and return 0 within 4 seconds.
    setsockopt(Writer(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string block(4 * 1024 * 1024, 'z');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_service.SendBuffer(Writer(), block.data(), static_cast<unsigned>(block.size())), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    m_service.SetRunning(0);
    // After the stop, even a one-byte send fails at once.
    EXPECT_EQ(m_service.SendText(Writer(), "x"), 0);
}

TEST_F(LineIoTest, ReceiveOnceExactlyAndOnTimeout) {
    char buffer[16] = {};
    int length = sizeof buffer;
    nettest::SendAll(Writer(), "abc");
    // Flag 0 returns after one receive and sets length to the number of bytes that came, here 3.
    EXPECT_EQ(m_service.Receive(ReaderFd(), buffer, &length, 0), 1);
    EXPECT_EQ(length, 3);
    // Exact mode gathers bytes that come in pieces.
    std::thread writer([&] {
        nettest::SendAll(Writer(), "12");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        nettest::SendAll(Writer(), "345");
    });
    length = 5;
    // MSG_WAITALL keeps receiving until all 5 bytes came, across both writes.
    EXPECT_EQ(m_service.Receive(ReaderFd(), buffer, &length, MSG_WAITALL), 1);
    writer.join();
    EXPECT_EQ(std::string(buffer, 5), "12345");
    // Nothing comes: both modes give up after the time limit.
    length = 4;
    EXPECT_EQ(m_service.Receive(ReaderFd(), buffer, &length, 0), 0);
    length = 4;
    nettest::SendAll(Writer(), "12");
    // Only 2 of the 4 bytes wanted arrive, so the exact mode also gives up with 0.
    EXPECT_EQ(m_service.Receive(ReaderFd(), buffer, &length, MSG_WAITALL), 0);
}

TEST_F(LineIoTest, RelayCopiesBothWaysUntilCancelled) {
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    ServiceLimits limits = CurrentServiceLimits();
    limits.ioTimeoutSeconds = 0;  // no idle limit
    limits.lineIdleMs = 300;
    limits.tlsLineIdleMs = 300;
    limits.replyWaitMs = 300;
    SetServiceLimitsForTest(limits);
    // The relay runs while state is 2; storing 3 below cancels it.
    std::atomic<int32_t> state{2};
    int result = -1;
    // Bytes written at Writer() come out at other[1], and bytes written at other[1] come out at
    // Writer().
    std::thread relay([&] { result = m_service.RelaySockets(&state, ReaderFd(), other[0]); });
    nettest::SendAll(Writer(), "to the other side");
    EXPECT_EQ(nettest::ReadBytes(other[1], 17), "to the other side");
    nettest::SendAll(other[1], "and back");
    EXPECT_EQ(nettest::ReadBytes(Writer(), 8), "and back");
    state = 3;
    relay.join();
    EXPECT_EQ(result, 16);
    ::close(other[0]);
    ::close(other[1]);
}

TEST(Base64Test, EncodeVectorsAndShortGroups) {
    auto check = [](const std::string& plain, const std::string& encoded) {
        char out[64];
        CServiceBasic::EncodeBase64(plain.data(), static_cast<unsigned>(plain.size()), out, sizeof out);
        EXPECT_EQ(std::string(out), encoded) << plain;
    };
    for (auto [plain, encoded] : kRfc4648Base64Vectors) check(plain, encoded);
    const std::pair<std::string, std::string> shortGroups[] = {
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : shortGroups) check(plain, encoded);
}

TEST(Base64Test, EncodeNeverWritesPastTheBuffer) {
    // size -> text written for "foobar"; the rest of the 16-byte area must stay untouched.
    const std::pair<unsigned, std::string> cases[] = {
        {0, ""}, {1, ""}, {4, ""}, {5, "Zm9v"}, {8, "Zm9v"}, {9, "Zm9vYmFy"}, {16, "Zm9vYmFy"},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        char area[16];
        std::memset(area, '#', sizeof area);
        // The size counts the terminator, and only whole four-character groups are written. Size 5
        // fits "Zm9v" plus NUL, while the second group needs 9.
        CServiceBasic::EncodeBase64("foobar", 6, area, size);
        // With size 0 nothing is written, not even a NUL, so only the untouched check applies.
        if (size > 0) {
            EXPECT_EQ(std::string(area), expected);
        }
        for (unsigned i = size; i < sizeof area; ++i) EXPECT_EQ(area[i], '#') << i;
    }
    char area[8];
    CServiceBasic::EncodeBase64("abcd", 4, area, sizeof area);  // the short group does not fit
    EXPECT_STREQ(area, "YWJj");
}

// DecodeBase64 decodes in place and returns how many input characters it used. CR LF counts,
// giving 10 for "Zm9v\r\nYmFy". The output may hold NUL bytes, so the check compares by length and
// then looks for the closing NUL.
TEST(Base64Test, DecodeCountsConsumedCharacters) {
    const struct {
        const char* encoded;
        std::string decoded;
        int consumed;
    } cases[] = {
        {"dGVzdA==", "test", 8},
        {"Zm9v\r\nYmFy", "foobar", 10},
        {"Zm9vYg==", "foob", 8},
        {"Zm8=", "fo", 4},
        {"", "", 0},
        {"YQ", "a", 4},  // a short last group counts as four characters
        {"AGYbqRdrSWFxD4JjeI==", std::string("\0admin\0secret", 13), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        char buffer[64];
        std::strcpy(buffer, c.encoded);
        EXPECT_EQ(CServiceBasic::DecodeBase64(buffer), c.consumed);
        EXPECT_EQ(std::string(buffer, c.decoded.size()), c.decoded);
        EXPECT_EQ(buffer[c.decoded.size()], '\0');
    }
}

TEST(TextHelpersTest, FindSubstringAndWideToNarrow) {
    const char* text = "+OK 2 messages";
    // A match gives a pointer into the searched text at the match, here offset 4. No match gives
    // null.
    EXPECT_EQ(FindSubstring(text, "2 m"), text + 4);
    EXPECT_EQ(FindSubstring(text, "-ERR"), nullptr);
    char out[6];
    // On success the output buffer is returned. "toolong" needs 8 bytes, more than 6, so it gives
    // null, and so does a null output.
    EXPECT_EQ(WideToNarrow(out, "mail", sizeof out), out);
    EXPECT_STREQ(out, "mail");
    EXPECT_EQ(WideToNarrow(out, "toolong", sizeof out), nullptr);
    EXPECT_EQ(WideToNarrow(nullptr, "x", 4), nullptr);
}

}  // namespace
