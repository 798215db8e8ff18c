// The collector's jobs: the master that gives every enabled external account its own job, and
// the account jobs that collect their account, then wait for the period or a login's request.

#include <atomic>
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
constexpr auto kStep = std::chrono::milliseconds(10);

std::atomic<int> g_scanMs{kProductionScanMs};
std::atomic<int> g_waitMs{kProductionWaitMs};

using Clock = std::chrono::steady_clock;

bool Elapsed(Clock::time_point since, int milliseconds) {
    return Clock::now() - since >= std::chrono::milliseconds(milliseconds);
}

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

int CServicePop3Remote::RunMasterJob() {
    while (m_running) {
        const auto start = Clock::now();
        while (m_running && !Elapsed(start, CollectorScanMs())) std::this_thread::sleep_for(kStep);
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
    CollectorEntry copy;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (index >= m_entries.size()) return 0;
        copy = m_entries[index];
    }
    while (m_running) {
        std::this_thread::sleep_for(kStep);
        ExternalAccountInfo fresh;
        if (!theDataExternalAccount.GetAccount(copy.account.EmailAddress, fresh)) return 0;
        copy.account = fresh;
        if (copy.account.Enabled == 0) continue;

        std::vector<LocalAccountInfo> bound;
        if (theDataLocalAccount.GetEnabledByExternalAddress(copy.account.EmailAddress, bound) > 0)
            CollectAccount(copy.account);

        // Wait for the period or a login's request. The request is taken (cleared) in the same
        // locked step that sees it, so one that comes in later is kept for the next wait.
        const auto start = Clock::now();
        while (m_running && !Elapsed(start, CollectorWaitMs())) {
            std::this_thread::sleep_for(kStep);
            std::lock_guard<std::mutex> guard(m_lock);
            CollectorEntry& entry = m_entries[index];
            if (entry.collectNow) {
                entry.collectNow = 0;
                break;
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries[index].account = copy.account;
    }
    return 1;
}
