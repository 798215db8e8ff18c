// The collector's jobs over loopback: which accounts are collected and when, collect-now
// requests (directly and by a POP3 login), and the stop. Each provider here counts the
// connections it gets (one per collection) and refuses the session at its greeting.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/job_pool.h"
#include "net/service_basic.h"
#include "platform/resource_strings.h"
#include "services/collect_now.h"
#include "services/imap/service_imap.h"
#include "services/pop3/service_pop3.h"
#include "services/collector/service_pop3_remote.h"
#include "loopback_peer.h"
#include "program_folder.h"
#include "wait_for.h"
#include "tests/net/net_support.h"
#include "line_limits.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts its connections. Each gets, after `greetingDelay`, "-ERR busy" and the close; with
// `silent` it gets nothing and stays open until the collector leaves.
class CCountingProvider {
public:
    explicit CCountingProvider(std::chrono::milliseconds greetingDelay = 0ms, bool silent = false)
        : m_delay(greetingDelay), m_silent(silent), m_peer([this](int fd) { Serve(fd); }, 0) {}
    int Port() const { return m_peer.Port(); }
    int Count() const { return m_count.load(); }
    // True once the count reaches `count` within `limit`.
    bool WaitFor(int count, std::chrono::milliseconds limit) const {
        return ::WaitFor([&] { return Count() >= count; }, static_cast<int>(limit.count()), 5);
    }
    // True when the count is still `count` after `span`; false as soon as it goes past.
    bool StaysAt(int count, std::chrono::milliseconds span) const {
        return !WaitFor(count + 1, span) && Count() == count;
    }
    // True when the session under way has ended (the collector closed it).
    bool Idle() const { return m_open.load() == 0; }

private:
    void Serve(int fd) {
        ++m_count;
        ++m_open;
        if (m_silent) {
            char c;
            while (!m_peer.Stopping()) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 20) > 0 && ::recv(fd, &c, 1, 0) <= 0) break;
            }
        } else {
            std::this_thread::sleep_for(m_delay);
            ::send(fd, "-ERR busy\r\n", 11, MSG_NOSIGNAL);
        }
        --m_open;  // the peer closes the connection next
    }

    std::chrono::milliseconds m_delay;
    bool m_silent;
    std::atomic<int> m_count{0};
    std::atomic<int> m_open{0};
    CLoopbackPeer m_peer;  // last: its thread ends before the rest goes
};

// One program folder and the pool for the whole program; short collector periods.
class CollectorEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_folder = std::make_unique<CTempFolder>("quill-collector");
        ASSERT_FALSE(m_folder->Path().empty());
        PointDataObjects(m_folder->Path());
        OpenDataObjects(true);
        ServiceLimits limits = WithLineLimits(3, 2000, 2000);
        limits.collectorScanMs = 100;
        limits.collectorWaitMs = 60000;
        SetServiceLimitsForTest(limits);
        theJobPool.Start();
    }
    void TearDown() override {
        theServiceIMAP.Stop();
        theServicePOP3.Stop();
        theServicePop3Remote.Stop();
        theJobPool.Stop();
        ResetServiceLimits();
        PointDataObjects(m_folder->Path());
        m_folder.reset();
    }

private:
    std::unique_ptr<CTempFolder> m_folder;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CollectorEnvironment);

void AddExternal(const std::string& address, int port, int enabled = 1) {
    ExternalAccountInfo account;
    account.EmailAddress = address;
    account.Enabled = enabled;
    account.LoginUsername = "user";
    account.LoginPassword = "pass";
    account.Pop3ServerAddress = "127.0.0.1";
    account.Pop3Port = port;
    ASSERT_TRUE(theDataExternalAccount.AddAccount(account));
}

void SetExternalEnabled(const std::string& address, int enabled) {
    ExternalAccountInfo account;
    ASSERT_TRUE(theDataExternalAccount.GetAccount(address, account));
    account.Enabled = enabled;
    ASSERT_TRUE(theDataExternalAccount.UpdateAccount(address, account));
}

void AddLocal(const std::string& address, const std::string& external, int enabled = 1) {
    ASSERT_TRUE(AddLocalAccount(address, "pw", address.substr(0, address.find('@')), external, enabled));
}

// Removes every account, so that each test sees only its own.
void ClearAccounts() {
    std::vector<ExternalAccountInfo> externals;
    theDataExternalAccount.GetAllAccounts(externals);
    for (const ExternalAccountInfo& a : externals) theDataExternalAccount.DeleteAccount(a.EmailAddress);
    std::vector<LocalAccountInfo> locals;
    theDataLocalAccount.GetAllAccounts(locals);
    for (const LocalAccountInfo& a : locals) theDataLocalAccount.DeleteAccount(a.EmailAddress);
}

// Tests add the local account before the external one: its job may look for bound accounts
// as soon as the external account exists.

// A collector of its own for each test, stopped (its jobs ended) at the end.
class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearAccounts();
        ASSERT_EQ(m_collector.Start(0), 1);
    }
    void TearDown() override {
        StopAndWait();
        ServiceLimits limits = CurrentServiceLimits();
        limits.collectorScanMs = 100;
        limits.collectorWaitMs = 60000;
        SetServiceLimitsForTest(limits);
    }

    // Stops the collector; the time until its last job has ended.
    std::chrono::milliseconds StopAndWait() {
        auto start = Clock::now();
        m_collector.Stop();
        ::WaitFor([&] { return theJobPool.CountBusyJobs(&m_collector) == 0; }, 5000, 1);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    bool WaitForJobs(int count, std::chrono::milliseconds limit) {
        return ::WaitFor([&] { return theJobPool.CountBusyJobs(&m_collector) == count; },
                         static_cast<int>(limit.count()), 5);
    }
    // True when the collector still has `count` entries after `span`; false as soon as it has more.
    bool EntriesStayAt(size_t count, std::chrono::milliseconds span) {
        return !::WaitFor([&] { return m_collector.EntryCount() > count; }, static_cast<int>(span.count()), 5) &&
               m_collector.EntryCount() == count;
    }
    // True once the job of the external account `address` has taken its collect-now request.
    bool WaitForRequestTaken(const std::string& address, std::chrono::milliseconds limit) {
        return ::WaitFor(
            [&] {
                std::lock_guard<std::mutex> guard(m_collector.m_lock);
                const long index = m_collector.FindEntryLocked(address);
                return index >= 0 && m_collector.m_entries[static_cast<size_t>(index)].collectNow == 0;
            },
            static_cast<int>(limit.count()), 5);
    }

    CServicePop3Remote m_collector;
};

TEST_F(CollectorTest, CollectsOnceThenWaitsUntilALoginAsks) {
    CCountingProvider provider;
    AddLocal("first-user@quill.test", "first@provider.test");
    AddExternal("first@provider.test", provider.Port());

    ASSERT_TRUE(provider.WaitFor(1, 2000ms));
    EXPECT_TRUE(provider.StaysAt(1, 300ms));  // waiting for the period (60 s here)
    EXPECT_EQ(m_collector.EntryCount(), 1u);

    m_collector.RequestCollectNow("FIRST-USER@quill.test");
    EXPECT_TRUE(provider.WaitFor(2, 500ms));
    EXPECT_TRUE(provider.StaysAt(2, 200ms));
    // "POP3Remote startup OK: port." in English, whatever the state.
    EXPECT_EQ(m_collector.GetStatusText(), "POP3Remote " + LoadResourceString(kStrStartupOk) + ".");
}

TEST_F(CollectorTest, OnlyEnabledAccountsWithAnEnabledBoundLocalAccountAreCollected) {
    CCountingProvider disabled, unbound;
    AddLocal("disabled-user@quill.test", "disabled@provider.test");
    AddExternal("disabled@provider.test", disabled.Port(), 0);
    AddLocal("unbound-off@quill.test", "unbound@provider.test", 0);  // bound, but disabled
    AddExternal("unbound@provider.test", unbound.Port());

    // The enabled account gets its entry and job; the disabled one none.
    ASSERT_TRUE(WaitForJobs(2, 2000ms));  // master + one account job
    EXPECT_TRUE(EntriesStayAt(1, 300ms));
    m_collector.RequestCollectNow("unbound-off@quill.test");
    EXPECT_TRUE(WaitForRequestTaken("unbound@provider.test", 2000ms));
    EXPECT_TRUE(unbound.StaysAt(0, 300ms));
    EXPECT_EQ(disabled.Count(), 0);

    SetExternalEnabled("disabled@provider.test", 1);
    ASSERT_TRUE(disabled.WaitFor(1, 2000ms));
    EXPECT_EQ(m_collector.EntryCount(), 2u);

    // Disabled again: its job stays, and a login makes it collect nothing.
    SetExternalEnabled("disabled@provider.test", 0);
    m_collector.RequestCollectNow("disabled-user@quill.test");
    EXPECT_TRUE(WaitForRequestTaken("disabled@provider.test", 2000ms));
    EXPECT_TRUE(disabled.StaysAt(1, 300ms));
    EXPECT_EQ(theJobPool.CountBusyJobs(&m_collector), 3);
    SetExternalEnabled("disabled@provider.test", 1);
    EXPECT_TRUE(disabled.WaitFor(2, 1000ms));
}

TEST_F(CollectorTest, ALoginDuringACollectionCollectsAgainRightAfterIt) {
    CCountingProvider provider(400ms);
    AddLocal("slow-user@quill.test", "slow@provider.test");
    AddExternal("slow@provider.test", provider.Port());
    ASSERT_TRUE(provider.WaitFor(1, 2000ms));
    m_collector.RequestCollectNow("slow-user@quill.test");  // while the greeting is delayed
    EXPECT_TRUE(provider.WaitFor(2, 1500ms));
    EXPECT_TRUE(provider.StaysAt(2, 600ms));
}

TEST_F(CollectorTest, AJobWhoseAccountIsGoneEnds) {
    ServiceLimits limits = CurrentServiceLimits();
    limits.collectorScanMs = 100;
    limits.collectorWaitMs = 200;  // the row is read again after each wait
    SetServiceLimitsForTest(limits);
    CCountingProvider provider;
    AddLocal("gone-user@quill.test", "gone@provider.test");
    AddExternal("gone@provider.test", provider.Port());
    ASSERT_TRUE(provider.WaitFor(2, 2000ms));
    ASSERT_TRUE(WaitForJobs(2, 1000ms));
    ASSERT_TRUE(theDataExternalAccount.DeleteAccount("gone@provider.test"));
    EXPECT_TRUE(WaitForJobs(1, 1000ms));  // the master alone
    int count = provider.Count();
    EXPECT_TRUE(provider.StaysAt(count, 400ms));
}

TEST_F(CollectorTest, AnAccountDeletedAndAddedAgainIsCollectedAgain) {
    ServiceLimits limits = CurrentServiceLimits();
    limits.collectorScanMs = 100;
    limits.collectorWaitMs = 200;
    SetServiceLimitsForTest(limits);
    CCountingProvider provider;
    AddLocal("again-user@quill.test", "again@provider.test");
    AddExternal("again@provider.test", provider.Port());
    ASSERT_TRUE(provider.WaitFor(1, 2000ms));
    ASSERT_TRUE(theDataExternalAccount.DeleteAccount("again@provider.test"));
    ASSERT_TRUE(WaitForJobs(1, 1000ms));  // its job ended with the row
    int count = provider.Count();
    AddExternal("again@provider.test", provider.Port());
    EXPECT_TRUE(provider.WaitFor(count + 1, 2000ms));
    EXPECT_EQ(m_collector.EntryCount(), 1u);  // the same entry, with a new job
    EXPECT_TRUE(WaitForJobs(2, 1000ms));
}

TEST_F(CollectorTest, AStoppedAndStartedCollectorHasItsMasterAgain) {
    CCountingProvider first, second;
    AddLocal("restart-one@quill.test", "one@provider.test");
    AddExternal("one@provider.test", first.Port());
    ASSERT_TRUE(first.WaitFor(1, 2000ms));
    StopAndWait();
    ASSERT_EQ(theJobPool.CountBusyJobs(&m_collector), 0);

    ASSERT_EQ(m_collector.Start(0), 1);
    // The known account gets a job again, and a new account is found by the new master.
    EXPECT_TRUE(first.WaitFor(2, 2000ms));
    AddLocal("restart-two@quill.test", "two@provider.test");
    AddExternal("two@provider.test", second.Port());
    EXPECT_TRUE(second.WaitFor(1, 2000ms));
    EXPECT_TRUE(WaitForJobs(3, 1000ms));  // one master and one job per account
}

TEST_F(CollectorTest, StopEndsTheMasterAndEveryJobWithinASecond) {
    CCountingProvider waiting, silent(0ms, true);
    AddLocal("waiting-user@quill.test", "waiting@provider.test");
    AddExternal("waiting@provider.test", waiting.Port());
    AddLocal("silent-user@quill.test", "silent@provider.test");
    AddExternal("silent@provider.test", silent.Port());
    ASSERT_TRUE(waiting.WaitFor(1, 2000ms));
    ASSERT_TRUE(silent.WaitFor(1, 2000ms));  // its collection waits for a greeting
    ASSERT_TRUE(WaitForJobs(3, 1000ms));

    EXPECT_LT(StopAndWait(), 1500ms);
    EXPECT_EQ(theJobPool.CountBusyJobs(&m_collector), 0);
    WaitFor([&] { return silent.Idle(); }, 1000, 5);
    EXPECT_TRUE(silent.Idle());  // the collector closed its connection
}

// A login to the POP3 or the IMAP server asks for the collection of the bound account.
TEST(CollectorLogin, APop3OrImapLoginMakesTheBoundAccountCollectAtOnce) {
    ClearAccounts();
    CCountingProvider provider;
    AddLocal("login-user@quill.test", "login@provider.test");
    AddExternal("login@provider.test", provider.Port());
    ASSERT_EQ(theServicePop3Remote.Start(0), 1);
    SetCollectNowHandler(CollectNowAtLogin);  // as the program does at start-up
    CServiceBasic* const servers[] = {&theServicePOP3, &theServiceIMAP};
    for (CServiceBasic* server : servers) {
        for (int i = 0; i < 20 && !server->IsRunning(); ++i) server->Start(nettest::FreePort());
        ASSERT_TRUE(server->IsRunning());
    }
    ASSERT_TRUE(provider.WaitFor(1, 2000ms));

    struct Login {
        CServiceBasic* server;
        std::vector<std::string> lines;  // the last one must be answered with OK
    };
    const Login logins[] = {
        {&theServicePOP3, {"USER login-user@quill.test\r\n", "PASS pw\r\n"}},
        {&theServiceIMAP, {"a1 LOGIN login-user@quill.test pw\r\n"}},
    };
    int expected = 1;
    for (const Login& login : logins) {
        SCOPED_TRACE(login.lines.back());
        int fd = nettest::ConnectLoopback(login.server->ListeningPort());
        ASSERT_GE(fd, 0);
        std::string reply = nettest::ReadReply(fd);  // the greeting
        for (const std::string& line : login.lines) {
            nettest::SendAll(fd, line);
            reply = nettest::ReadReply(fd);
        }
        EXPECT_NE(reply.find("OK"), std::string::npos) << reply;
        EXPECT_TRUE(provider.WaitFor(++expected, 500ms));
        ::close(fd);
    }
}

}  // namespace
