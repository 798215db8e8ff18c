// The collector's jobs: the master that gives every enabled external account its own job, and
// the account jobs that collect their account, then wait for the period or a login's request.
// Waits sleep on m_wake rather than polling, so that waiting jobs cost nothing; a request and the
// stop wake them at once.

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "data/data_local_account.h"
#include "net/job_pool.h"
#include "platform/resource_strings.h"
#include "services/service_pop3_remote.h"

namespace {

constexpr int kProductionScanMs = 5000;
constexpr int kProductionWaitMs = 300000;
constexpr auto kStep = std::chrono::milliseconds(10);  // pause before each reload

std::atomic<int> g_scanMs{kProductionScanMs};
std::atomic<int> g_waitMs{kProductionWaitMs};

using Clock = std::chrono::steady_clock;

}  // namespace

int CollectorScanMs() { return g_scanMs.load(); }
int CollectorWaitMs() { return g_waitMs.load(); }

void SetCollectorPeriodsForTest(int scanMs, int waitMs) {
    g_scanMs = scanMs;
    g_waitMs = waitMs;
}

void ResetCollectorPeriods() { SetCollectorPeriodsForTest(kProductionScanMs, kProductionWaitMs); }

int CServicePop3Remote::RunJob(SessionJob* job) {
    try {
        if (EntryCount() == 0) return RunMasterJob();
        return RunAccountJob(job->peer.sin_addr.s_addr);
    } catch (...) {
        return 0;
    }
}

std::string CServicePop3Remote::GetStatusText() {
    char text[512];
    std::snprintf(text, sizeof text, "POP3Remote %s.", LoadResourceString(kStrStartupOk).c_str());
    return text;
}

int CServicePop3Remote::Stop() {
    int result = CServiceBasic::Stop();
    // Taking the lock orders the cleared flag before every waiter's next look at it.
    { std::lock_guard<std::mutex> guard(m_lock); }
    m_wake.notify_all();
    return result;
}

int CServicePop3Remote::RunMasterJob() {
    while (m_running) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            const auto until = Clock::now() + std::chrono::milliseconds(CollectorScanMs());
            m_wake.wait_until(lock, until, [this] { return !m_running; });
        }
        if (!m_running) break;

        std::vector<ExternalAccountInfo> accounts;
        theDataExternalAccount.GetAllAccounts(accounts);
        for (const ExternalAccountInfo& account : accounts) {
            if (!m_running) break;
            if (account.Enabled == 0) continue;
            size_t index;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (FindEntryLocked(account.EmailAddress) >= 0) continue;
                m_entries.push_back(CollectorEntry{account, 0});
                index = m_entries.size() - 1;
            }
            SessionJob job;
            job.owner = this;
            job.peer.sin_family = AF_INET;
            job.peer.sin_addr.s_addr = static_cast<in_addr_t>(index);
            theJobPool.Submit(job);  // a stopped pool refuses it; the entry then has no job
        }
    }
    return 1;
}

int CServicePop3Remote::RunAccountJob(size_t index) {
    ExternalAccountInfo account;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (index >= m_entries.size()) return 0;
        account = m_entries[index].account;
    }
    // Waits up to `milliseconds` for the stop or, with `takeRequest`, for a collect-now request
    // of the entry, which it clears in the same locked step, so that one made later is kept for
    // the next wait. Then the reloaded record goes back into the entry.
    auto wait = [&](int milliseconds, bool takeRequest) {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        m_wake.wait_until(lock, until, [&] { return !m_running || (takeRequest && m_entries[index].collectNow); });
        if (takeRequest) m_entries[index].collectNow = 0;
        m_entries[index].account = account;
    };
    while (m_running) {
        std::this_thread::sleep_for(kStep);
        ExternalAccountInfo fresh;
        if (!theDataExternalAccount.GetAccount(account.EmailAddress, fresh)) return 0;
        account = fresh;
        if (account.Enabled == 0) {
            wait(CollectorScanMs(), false);  // read again as often as the master scans
            continue;
        }
        std::vector<LocalAccountInfo> bound;
        if (theDataLocalAccount.GetEnabledByExternalAddress(account.EmailAddress, bound) > 0)
            CollectAccount(account);
        wait(CollectorWaitMs(), true);
    }
    return 1;
}
