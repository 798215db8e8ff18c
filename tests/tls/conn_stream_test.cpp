// The connection stream over plain and TLS connections alike: line ends split across reads and
// records, a late LF, NUL in a line, the line limit, pieces, raw lines, exact reads, idle, close
// and stop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/conn_stream.h"
#include "net/ssl_client.h"
#include "tls_support.h"

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// What the peer writes, or what the stream under test reads and must give.
struct Op {
    // A case is a list of these, played in order on one stream: Write and Close act on the peer's
    // end, Stop clears the owner's running flag, and the rest read from the stream and check what
    // it gives.
    enum Kind { Write, Close, Line, Piece, Raw, Exact, Stop } kind;
    std::string bytes;  // Write: sent; Line, Piece, Raw, Exact: expected
    LineStatus status = LineStatus::Line;
    size_t limit = 64;  // Line: the limit; Piece, Raw: the room; Exact: unused
};

// Short builders keep each case to one line; for an L with a status other than Line, only the
// status is checked, not the bytes.
Op W(std::string b) { return {Op::Write, std::move(b)}; }
Op L(std::string expect, LineStatus s = LineStatus::Line, size_t limit = 64) {
    return {Op::Line, std::move(expect), s, limit};
}
Op P(std::string expect, size_t room) { return {Op::Piece, std::move(expect), LineStatus::Line, room}; }
Op R(std::string expect, size_t room = 64) { return {Op::Raw, std::move(expect), LineStatus::Line, room}; }
Op X(std::string expect) { return {Op::Exact, std::move(expect)}; }

struct Case {
    const char* name;
    std::vector<Op> ops;
};

// Each W is a separate send followed by a pause, so "US" then "ER a\r" arrive as two reads and
// must still give one "USER a\r\n". ReadLine ends every line with CR LF whatever end it came with,
// and the limit counts the bytes before the end: with a limit of 8, "12345678" passes but
// "123456789" is TooLong, and the rest of that line is dropped up to its end.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"crlf, lf and cr alone", {W("A\r\nB\nC\r"), L("A\r\n"), L("B\r\n"), L("C\r\n")}},
        {"line end split over reads", {W("US"), W("ER a\r"), L("USER a\r\n"), W("\nNEXT\r\n"), L("NEXT\r\n")}},
        {"late lf then an empty line", {W("A\r"), L("A\r\n"), W("\n\r\n"), L("\r\n")}},
        {"cr then another line", {W("A\r"), L("A\r\n"), W("B\r\n"), L("B\r\n")}},
        {"lf is looked for before cr", {W("a\rb\r\n"), L("a\rb\r\n")}},
        {"nul is data", {W("AB\0CD\r\nE\r\n"s), L("AB\0CD\r\n"s), L("E\r\n")}},
        {"a line at the limit", {W("12345678\r\n"), L("12345678\r\n", LineStatus::Line, 8)}},
        {"a line over the limit is dropped whole",
         {W("123456789\r\nnext\r\n"), L("", LineStatus::TooLong, 8), L("next\r\n", LineStatus::Line, 8)}},
        {"an over-limit line across reads",
         {W("1234"), W("56789abc"), W("def\r"), L("", LineStatus::TooLong, 8), W("\nok\r\n"), L("ok\r\n")}},
        {"pieces of a long line", {W("abcdefgh\r\n"), P("abcde", 5), P("fgh\r\n", 5)}},
        {"raw lines keep their ends and their bytes",
         {W("A\r\nB\nC\rD\r\n\0E\r\n"s), R("A\r\n"), R("B\n"), R("C\rD\r\n"), R("\0E\r\n"s)}},
        {"raw pieces of a long line", {W("abcdefg\r\nnext\r\n"), R("abcdefg\r", 8), R("\n", 8), R("next\r\n", 8)}},
        {"raw line behind a late lf", {W("A\r"), L("A\r\n"), W("\nB\n"), R("B\n")}},
        {"exact bytes behind a line", {W("{3}\r\nxyzrest\r\n"), L("{3}\r\n"), X("xyz"), L("rest\r\n")}},
        {"exact bytes across reads", {W("12"), W("345"), X("12345"), W("\r\n"), L("\r\n")}},
        {"idle, then the line completes", {W("NOOP"), L("", LineStatus::Idle), W("\r\n"), L("NOOP\r\n")}},
        {"peer closes mid-line", {W("PART"), {Op::Close, ""}, L("", LineStatus::Closed)}},
        {"owner's stop", {{Op::Stop, ""}}},
    };
    return cases;
}

// The peer's end: a socket pair's other descriptor, or a TLS server fed through a queue.
class Peer {
public:
    // Plain: one end of a socket pair becomes the stream and the test writes to the other end.
    // TLS: a server on a system-picked port, fed through the queue.
    Peer(bool tls, CStoppableOwner& owner) : m_tls(tls) {
        if (!tls) {
            int fds[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            m_fd = fds[1];
            stream.Attach(fds[0], true);
            stream.SetStopFlag(owner.GetStopFlag());
            return;
        }
        // The handler blocks until an item is queued; each string goes out in one Send, so each
        // Write becomes its own TLS record, and nullopt ends the handler.
        m_server.emplace("server", 0, [this](CSslSocket& s) {
            for (;;) {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [&] { return !m_queue.empty(); });
                std::optional<std::string> item = m_queue.front();
                m_queue.pop_front();
                lock.unlock();
                if (!item) return;                           // the handler's end closes the connection
                s.Send(item->data(), int(item->size()), 0);  // one record each
            }
        });
        // Success shows as 1; on failure the stream's error text is printed.
        EXPECT_EQ(SslConnect(stream, "127.0.0.1", m_server->Port(), owner.GetStopFlag()), 1) << stream.ErrorText();
    }
    ~Peer() {
        if (m_fd >= 0) ::close(m_fd);
        if (m_server) {
            // Without this nullopt the handler would wait on the queue forever, and Join would
            // never return.
            Push(std::nullopt);
            m_server->Join();
        }
    }
    void Write(const std::string& bytes) {
        if (m_tls) Push(bytes);
        else ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // The 60 ms pause lets these bytes arrive on their own before the next write, so cases
        // such as a line end split over reads really split.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // arrives on its own
    }
    void Close() {
        if (m_tls) Push(std::nullopt);
        else ::close(m_fd);
        // The plain descriptor is marked closed, so the destructor does not close it a second
        // time.
        m_fd = -1;
    }

    CConnStream stream;

private:
    void Push(std::optional<std::string> item) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(std::move(item));
        m_wake.notify_one();
    }
    bool m_tls;
    int m_fd = -1;
    std::optional<TlsPeer> m_server;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::optional<std::string>> m_queue;
};

class ConnStreamTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The test CA is built before any peer needs it.
        TheTestCa();
        UseClientCert(nullptr);
    }
};

TEST_P(ConnStreamTest, LineRulesLimitsAndEnds) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own owner and peer, so bytes left pending by one case cannot reach
        // the next; an idle limit of 400 ms makes "NOOP" without an end give Idle.
        CStoppableOwner owner;
        Peer peer(GetParam(), owner);
        peer.stream.SetIdleMs(400);
        for (const Op& op : c.ops) {
            std::string got;
            switch (op.kind) {
            case Op::Write: peer.Write(op.bytes); break;
            case Op::Close: peer.Close(); break;
            case Op::Stop: {
                // The stop comes 100 ms into a read whose idle limit is 60 s; a return within 1500
                // ms with Stopped shows that the stop flag, not the idle limit, ended the read.
                std::thread stopper([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    owner.SetRunning(0);
                });
                peer.stream.SetIdleMs(60000);
                auto start = Clock::now();
                EXPECT_EQ(peer.stream.ReadLine(got, 64), LineStatus::Stopped);
                EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
                stopper.join();
                owner.SetRunning(1);
                break;
            }
            case Op::Line:
                EXPECT_EQ(peer.stream.ReadLine(got, op.limit), op.status);
                if (op.status == LineStatus::Line) {
                    EXPECT_EQ(got, op.bytes);
                }
                break;
            case Op::Piece:
                EXPECT_EQ(peer.stream.ReadPiece(got, op.limit), LineStatus::Line);
                EXPECT_EQ(got, op.bytes);
                break;
            case Op::Raw:
                // The 5 s deadline only bounds a read that hangs; each raw read gives at most
                // `room` bytes, e.g. room 8 splits "abcdefg\r\n" into "abcdefg\r" and "\n".
                EXPECT_EQ(peer.stream.ReadRawPiece(got, op.limit, Clock::now() + std::chrono::seconds(5)),
                          LineStatus::Line);
                EXPECT_EQ(got, op.bytes);
                break;
            case Op::Exact:
                // The buffer is filled with '?', so any byte that ReadExact did not write shows in
                // the comparison.
                got.assign(op.bytes.size(), '?');
                EXPECT_EQ(peer.stream.ReadExact(got.data(), got.size()), 1);
                EXPECT_EQ(got, op.bytes);
                break;
            }
        }
    }
}

// The parameter false runs the cases over the socket pair and true over TLS, named "Plain" and
// "Tls".
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnStreamTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
