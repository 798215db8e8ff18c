#include "net_support.h"
#include "platform/service_limits.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Jobs that run until the test opens their gate; the gate number travels in the peer address.
class GatedService : public CServiceBasic {
public:
    explicit GatedService(int gates = JobThreadPool::kMaxSlots + 1) : m_open(gates, false) {}
    int RunJob(SessionJob* job) override {
        unsigned gate = job->peer.sin_addr.s_addr;
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_started;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_all || m_open[gate]; });
        ++m_finished;
        m_changed.notify_all();
        return 1;
    }
    std::string GetStatusText() override { return "GATED"; }
    void Open(unsigned gate) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open[gate] = true;
        m_changed.notify_all();
    }
    void OpenAll() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_all = true;
        m_changed.notify_all();
    }
    bool WaitStarted(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_started >= count; });
    }
    bool WaitFinished(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_finished >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_open;
    bool m_all = false;
    int m_started = 0;
    int m_finished = 0;
};

// Sessions that greet, answer every line ("USER" by beginning to log in, "LOGIN" by logging in)
// and end when the connection closes.
class LoginService : public CServiceBasic {
public:
    ~LoginService() override { Stop(); }
    int RunJob(SessionJob* job) override {
        CConnStream stream(job->socket, false);
        stream.SetStopFlag(GetStopFlag());
        SendText(stream, "+OK hello\r\n");
        char line[64];
        while (ReadLine(stream, line, sizeof line)) {
            if (std::string(line) == "USER\r\n") MarkJobLoggingIn();
            if (std::string(line) == "LOGIN\r\n") MarkJobLoggedIn();
            SendText(stream, "+OK\r\n");
        }
        return 1;
    }
    std::string GetStatusText() override { return "LOGIN"; }
};

SessionJob MakeJob(CServiceBasic* owner, unsigned tag, int socket = -1) {
    SessionJob job;
    job.owner = owner;
    job.socket = socket;
    job.peer.sin_family = AF_INET;
    job.peer.sin_addr.s_addr = tag;
    return job;
}

class JobPoolTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_service.OpenAll();
        m_pool->Stop();
        FailThreadCreationForTest(0);
        ResetServiceLimits();
    }
    // A full pool may drop a guest that has held its slot this long without logging in.
    static void SetLoginGrace(int ms) {
        ServiceLimits limits = CurrentServiceLimits();
        limits.loginGraceMs = ms;
        SetServiceLimitsForTest(limits);
    }
    // The same for a guest that has begun to log in.
    static void SetLoggingInGrace(int ms) {
        ServiceLimits limits = CurrentServiceLimits();
        limits.loggingInGraceMs = ms;
        SetServiceLimitsForTest(limits);
    }
    std::unique_ptr<JobThreadPool> m_pool = std::make_unique<JobThreadPool>();
    GatedService m_service;
};

TEST_F(JobPoolTest, GrowsByTenAndReusesTheLowestSlotWithItsSocketClosed) {
    ASSERT_EQ(m_pool->Start(), 1);
    EXPECT_EQ(m_pool->WorkerCount(), 10);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, 0, pair[0])), 0);
    for (unsigned i = 1; i < 10; ++i) EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, i)), static_cast<int>(i));
    ASSERT_TRUE(m_service.WaitStarted(10));
    EXPECT_EQ(m_pool->WorkerCount(), 10);
    // The 11th job grows the pool to 20 workers and lands in slot 10.
    EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, 10)), 10);
    EXPECT_EQ(m_pool->WorkerCount(), 20);
    ASSERT_TRUE(m_service.WaitStarted(11));
    EXPECT_EQ(m_pool->CountBusyJobs(&m_service), 11);

    // The job of slot 0 ends: the pool closes its socket and the slot is taken again first.
    m_service.Open(0);
    EXPECT_EQ(nettest::ReadBytes(pair[1], 1, 3000), "");  // end of stream: closed by the pool
    ASSERT_TRUE(nettest::WaitFor([&] { return m_pool->CountBusyJobs(nullptr) == 10; }));
    EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, 11)), 0);
    ::close(pair[1]);
}

TEST_F(JobPoolTest, GrowsTo1503AtMostThenSubmitWaitsForAFreeSlot) {
    ASSERT_EQ(m_pool->Start(), 1);
    for (unsigned i = 0; i < 1500; ++i) ASSERT_EQ(m_pool->Submit(MakeJob(&m_service, i)), static_cast<int>(i));
    EXPECT_EQ(m_pool->WorkerCount(), 1500);
    EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, 1500)), 1500);
    EXPECT_EQ(m_pool->WorkerCount(), 1503);  // three more, not ten
    EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, 1501)), 1501);
    EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, 1502)), 1502);
    ASSERT_TRUE(m_service.WaitStarted(1503));

    std::atomic<int> slot{-2};
    std::thread blocked([&] { slot = m_pool->Submit(MakeJob(&m_service, 1503)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(slot, -2);  // still waiting
    m_service.Open(700);
    blocked.join();
    EXPECT_EQ(slot, 700);
    EXPECT_EQ(m_pool->WorkerCount(), 1503);
    ASSERT_TRUE(m_service.WaitStarted(1504));
}

TEST_F(JobPoolTest, CountsBusyJobsPerService) {
    GatedService other;
    ASSERT_EQ(m_pool->Start(), 1);
    m_pool->Submit(MakeJob(&m_service, 0));
    m_pool->Submit(MakeJob(&m_service, 1));
    m_pool->Submit(MakeJob(&other, 2));
    ASSERT_TRUE(m_service.WaitStarted(2));
    ASSERT_TRUE(other.WaitStarted(1));
    EXPECT_EQ(m_pool->CountBusyJobs(&m_service), 2);
    EXPECT_EQ(m_pool->CountBusyJobs(&other), 1);
    EXPECT_EQ(m_pool->CountBusyJobs(nullptr), 3);
    other.OpenAll();
    ASSERT_TRUE(other.WaitFinished(1));
    EXPECT_TRUE(nettest::WaitFor([&] { return m_pool->CountBusyJobs(nullptr) == 2; }));
}

TEST_F(JobPoolTest, CancelByPeerShutsTheConnectionAndFreesTheSlot) {
    CStoppable<nettest::EchoService> echo;
    ASSERT_EQ(m_pool->Start(), 1);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SessionJob job = MakeJob(&echo, 0x0100007f, pair[0]);
    job.peer.sin_port = htons(40000);
    ASSERT_EQ(m_pool->Submit(job), 0);
    ASSERT_EQ(nettest::ReadReply(pair[1]), "+OK hello\r\n");

    SessionJob stranger = job;
    stranger.peer.sin_port = htons(40001);
    m_pool->CancelByPeer(&stranger);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_pool->CountBusyJobs(&echo), 1);  // nothing changed
    nettest::SendAll(pair[1], "still here\r\n");
    EXPECT_EQ(nettest::ReadReply(pair[1]), "still here\r\n");

    m_pool->CancelByPeer(&job);
    ASSERT_TRUE(nettest::WaitFor([&] { return echo.m_ended == 1; }));
    EXPECT_TRUE(nettest::WaitFor([&] { return m_pool->CountBusyJobs(nullptr) == 0; }));
    EXPECT_EQ(nettest::ReadBytes(pair[1], 1, 2000), "");
    // The slot is free again once its worker has given it back, a moment after the job ended:
    // the lowest free slot is taken first, so a later job lands in it.
    int slot = -1;
    for (int tries = 0; tries < 200 && slot != 0; ++tries) {
        slot = m_pool->Submit(MakeJob(&m_service, 1));
        if (slot != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(slot, 0);
    ::close(pair[1]);
    echo.SetRunning(0);
}

TEST_F(JobPoolTest, WorkerThatCannotBeCreatedGetsNoJob) {
    FailThreadCreationForTest(1);
    EXPECT_EQ(m_pool->Start(), 0);  // not even the first worker
    EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, 0)), -1);

    ASSERT_EQ(m_pool->Start(), 1);
    for (unsigned i = 0; i < 10; ++i) m_pool->Submit(MakeJob(&m_service, i));
    ASSERT_TRUE(m_service.WaitStarted(10));
    // The first growth fails at its first worker; the job waits and lands in a served slot.
    FailThreadCreationForTest(1);
    EXPECT_EQ(m_pool->Submit(MakeJob(&m_service, 10)), 10);
    EXPECT_EQ(m_pool->WorkerCount(), 20);
    EXPECT_TRUE(m_service.WaitStarted(11));
}

TEST_F(JobPoolTest, StopWaitsForRunningJobsAndRefusesNewOnes) {
    CStoppable<nettest::EchoService> echo;
    ASSERT_EQ(m_pool->Start(), 1);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(m_pool->Submit(MakeJob(&echo, 0, pair[0])), 0);
    ASSERT_EQ(nettest::ReadReply(pair[1]), "+OK hello\r\n");
    echo.SetRunning(0);  // the service stops first, then the pool
    EXPECT_EQ(m_pool->Stop(), 1);
    EXPECT_EQ(echo.m_ended, 1);
    EXPECT_EQ(nettest::ReadBytes(pair[1], 1, 2000), "");
    EXPECT_EQ(m_pool->Submit(MakeJob(&echo, 1)), -1);
    EXPECT_EQ(m_pool->CountBusyJobs(nullptr), 0);
    EXPECT_EQ(m_pool->Stop(), 1);
    ::close(pair[1]);
}

// A client's end of a connection served by the pool (the pool owns the other end).
struct Client {
    int fd = -1;
    int served = -1;
    ~Client() {
        if (fd != -1) ::close(fd);
    }
    bool Closed() const { return nettest::ReadBytes(fd, 1, 3000).empty(); }
    bool Answers(const std::string& line) {
        nettest::SendAll(fd, line);
        return nettest::ReadReply(fd) == "+OK\r\n";
    }
};

// Connects a client from that peer address to the service through the pool; waits at most
// waitMs for a slot.
void Connect(JobThreadPool& pool, CServiceBasic& service, Client& client, int waitMs = 5000, unsigned address = 0) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    client.fd = pair[1];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    client.served =
        pool.Submit(MakeJob(&service, address, pair[0]), [&] { return std::chrono::steady_clock::now() > deadline; });
    if (client.served == -1) {
        ::close(pair[0]);
        return;
    }
    ASSERT_EQ(nettest::ReadReply(client.fd), "+OK hello\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // each client its own arrival time
}

TEST_F(JobPoolTest, AFullPoolDropsTheConnectionThatWaitedLongestWithoutLoggingIn) {
    CStoppable<LoginService> service;
    SetLoginGrace(0);
    m_pool->SetSlotLimitForTest(4);
    ASSERT_EQ(m_pool->Start(), 1);
    EXPECT_EQ(m_pool->WorkerCount(), 4);
    ASSERT_EQ(m_pool->Submit(MakeJob(&m_service, 0)), 0);  // a job without a connection
    Client member, older, newer, first, second;
    Connect(*m_pool, service, member);
    ASSERT_TRUE(member.Answers("LOGIN\r\n"));
    Connect(*m_pool, service, older);
    Connect(*m_pool, service, newer);
    ASSERT_EQ(m_pool->WorkerCount(), 4);

    // Each newcomer takes the slot of the guest that has waited longest.
    Connect(*m_pool, service, first);
    EXPECT_EQ(first.served, older.served);
    EXPECT_TRUE(older.Closed());
    Connect(*m_pool, service, second);
    EXPECT_EQ(second.served, newer.served);
    EXPECT_TRUE(newer.Closed());

    // With every connection logged in, a newcomer waits: nothing is dropped for it.
    ASSERT_TRUE(first.Answers("LOGIN\r\n"));
    ASSERT_TRUE(second.Answers("LOGIN\r\n"));
    Client late;
    Connect(*m_pool, service, late, 1500);
    EXPECT_EQ(late.served, -1);
    for (Client* kept : {&member, &first, &second}) EXPECT_TRUE(kept->Answers("NOOP\r\n"));
    EXPECT_EQ(m_service.WaitStarted(1), true);
    EXPECT_EQ(m_pool->CountBusyJobs(&m_service), 1);  // the job without a connection runs on

    service.SetRunning(0);  // the sessions end before the service goes
    EXPECT_TRUE(nettest::WaitFor([&] { return m_pool->CountBusyJobs(&service) == 0; }));
}

TEST_F(JobPoolTest, AFullPoolTakesASilentGuestFirstAndOneThatBeganToLogInOnlyAfterItsLongerGrace) {
    CStoppable<LoginService> service;
    SetLoginGrace(0);
    SetLoggingInGrace(600000);
    m_pool->SetSlotLimitForTest(3);
    ASSERT_EQ(m_pool->Start(), 1);
    Client slowLink, member, silent;
    Connect(*m_pool, service, slowLink);
    ASSERT_TRUE(slowLink.Answers("USER\r\n"));  // the oldest guest, on its way to logging in
    Connect(*m_pool, service, member);
    ASSERT_TRUE(member.Answers("LOGIN\r\n"));
    Connect(*m_pool, service, silent);

    // The silent guest goes, though the one logging in has held its slot longer.
    Client first;
    Connect(*m_pool, service, first);
    EXPECT_EQ(first.served, silent.served);
    EXPECT_TRUE(silent.Closed());
    ASSERT_TRUE(first.Answers("USER\r\n"));

    // Only guests that log in, within their grace: a newcomer waits.
    Client waiting;
    Connect(*m_pool, service, waiting, 1500);
    EXPECT_EQ(waiting.served, -1);
    EXPECT_TRUE(slowLink.Answers("NOOP\r\n"));

    // Once their grace has passed, the one that came first goes.
    SetLoggingInGrace(0);
    Client late;
    Connect(*m_pool, service, late);
    EXPECT_EQ(late.served, slowLink.served);
    EXPECT_TRUE(slowLink.Closed());
    for (Client* kept : {&member, &first}) EXPECT_TRUE(kept->Answers("NOOP\r\n"));

    service.SetRunning(0);
    EXPECT_TRUE(nettest::WaitFor([&] { return m_pool->CountBusyJobs(&service) == 0; }));
}

TEST_F(JobPoolTest, AFullPoolTakesOnlyTheGuestsOfTheAddressThatHoldsTheMost) {
    CStoppable<LoginService> service;
    SetLoginGrace(300);
    m_pool->SetSlotLimitForTest(4);
    ASSERT_EQ(m_pool->Start(), 1);
    // The oldest guest comes from address 1 and is past its grace first; three from address 2.
    Client lone, flood[3];
    Connect(*m_pool, service, lone, 5000, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (Client& guest : flood) Connect(*m_pool, service, guest, 5000, 2);

    // A newcomer from address 1 waits for the oldest guest of address 2 to have had its grace.
    Client newcomer;
    Connect(*m_pool, service, newcomer, 5000, 1);
    EXPECT_EQ(newcomer.served, flood[0].served);
    EXPECT_TRUE(flood[0].Closed());
    EXPECT_TRUE(lone.Answers("NOOP\r\n"));

    service.SetRunning(0);
    EXPECT_TRUE(nettest::WaitFor([&] { return m_pool->CountBusyJobs(&service) == 0; }));
}

TEST_F(JobPoolTest, AGuestKeepsItsSlotForItsTimeToLogInThenEachNewcomerTakesOne) {
    constexpr int kSlots = 20;
    CStoppable<LoginService> service;
    SetLoginGrace(1500);
    m_pool->SetSlotLimitForTest(kSlots);
    ASSERT_EQ(m_pool->Start(), 1);
    auto start = std::chrono::steady_clock::now();
    Client guests[kSlots];
    for (Client& guest : guests) Connect(*m_pool, service, guest);

    // Newcomers that wait together each wait for a guest's time to pass, and then all get in
    // at once: the pool makes room for every one of them, not at some pace of its own (one a
    // second would keep the last of them out for 19 s more).
    Client newcomers[kSlots - 1];
    std::chrono::steady_clock::time_point servedAt[kSlots - 1];
    std::vector<std::thread> waiting;
    for (int i = 0; i < kSlots - 1; ++i)
        waiting.emplace_back([&, i] {
            Connect(*m_pool, service, newcomers[i], 8000);
            servedAt[i] = std::chrono::steady_clock::now();
        });
    for (std::thread& t : waiting) t.join();
    for (int i = 0; i < kSlots - 1; ++i) {
        ASSERT_NE(newcomers[i].served, -1) << "newcomer " << i;
        EXPECT_GE(servedAt[i] - start, std::chrono::milliseconds(1500)) << "newcomer " << i;
    }
    // The oldest guests made room; the youngest still holds its slot.
    for (int i = 0; i < kSlots - 1; ++i) EXPECT_TRUE(guests[i].Closed()) << "guest " << i;
    EXPECT_TRUE(guests[kSlots - 1].Answers("NOOP\r\n"));

    service.SetRunning(0);
    EXPECT_TRUE(nettest::WaitFor([&] { return m_pool->CountBusyJobs(&service) == 0; }));
}

}  // namespace
