// The collector's jobs: the master that gives every enabled external account its own job, and
// the account jobs that collect their account, then wait for the period or a login's request.
// Waits sleep on m_wake rather than polling, so that waiting jobs cost nothing; a request and the
// stop wake them at once.
//
// Pool jobs carry no data of their own: a job learns what it is from the entries when it begins.
// The first job of a run of the service is its master; the master marks an entry Asked before
// it submits the entry's job, and every later job takes the first Asked entry. An entry whose job
// ended (its row could not be read, or the service stopped) is None again, and the master gives
// it a new job when it meets the enabled account once more.

#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "data/data_local_account.h"
#include "net/job_pool.h"
#include "platform/operator_log.h"
#include "platform/resource_strings.h"
#include "platform/service_limits.h"
#include "services/collector/service_pop3_remote.h"

namespace {

constexpr auto kStep = std::chrono::milliseconds(10);  // pause before each reload

using Clock = std::chrono::steady_clock;

}  // namespace

int CServicePop3Remote::RunJob(SessionJob*) {
    try {
        uint32_t generation;
        size_t index = 0;
        bool master = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_running) return 1;
            generation = m_generation;
            if (m_masterGeneration != static_cast<int64_t>(generation)) {
                m_masterGeneration = generation;
                master = true;
            } else {
                while (index < m_entries.size() && m_entries[index].job != CollectorEntry::Job::Asked) ++index;
                if (index == m_entries.size()) return 1;  // a job more than the entries asked for
                m_entries[index].job = CollectorEntry::Job::Running;
                m_entries[index].generation = generation;
            }
        }
        return master ? RunMasterJob(generation) : RunAccountJob(index, generation);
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
    {
        // Under the lock: every waiter sees the cleared flag and the new run at its next look.
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_generation;
    }
    m_wake.notify_all();
    return result;
}

void CServicePop3Remote::SubmitEntryJob(size_t index, uint32_t generation) {
    SessionJob job;
    job.owner = this;
    if (theJobPool.Submit(job) != -1) return;
    // Refused (the pool has stopped): one Asked entry too many now. Another job may have taken
    // this one already, so the mark comes back from whichever entry of this run still waits.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_entries[index].job != CollectorEntry::Job::Asked) {
        for (index = 0; index < m_entries.size(); ++index)
            if (m_entries[index].job == CollectorEntry::Job::Asked && m_entries[index].generation == generation) break;
        if (index == m_entries.size()) return;
    }
    m_entries[index].job = CollectorEntry::Job::None;
}

int CServicePop3Remote::RunMasterJob(uint32_t generation) {
    while (RunIsCurrent(generation)) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            const auto until = Clock::now() + std::chrono::milliseconds(CollectorScanMs());
            m_wake.wait_until(lock, until, [&] { return !RunIsCurrent(generation); });
        }
        if (!RunIsCurrent(generation)) break;

        std::vector<ExternalAccountInfo> accounts;
        theDataExternalAccount.GetAllAccounts(accounts);
        for (const ExternalAccountInfo& account : accounts) {
            if (!RunIsCurrent(generation)) break;
            if (account.Enabled == 0) continue;
            size_t index;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                long found = FindEntryLocked(account.EmailAddress);
                if (found < 0) {
                    m_entries.push_back(CollectorEntry{account, 0});
                    index = m_entries.size() - 1;
                } else {
                    // An entry without a job (its job ended, or was asked for in an earlier run
                    // and never began) gets a new one; a running job of an earlier run is left
                    // to end first.
                    index = static_cast<size_t>(found);
                    CollectorEntry& entry = m_entries[index];
                    bool idle = entry.job == CollectorEntry::Job::None ||
                                (entry.job == CollectorEntry::Job::Asked && entry.generation != generation);
                    if (!idle) continue;
                    entry.account = account;
                }
                m_entries[index].job = CollectorEntry::Job::Asked;
                m_entries[index].generation = generation;
            }
            SubmitEntryJob(index, generation);
        }
    }
    return 1;
}

int CServicePop3Remote::RunAccountJob(size_t index, uint32_t generation) {
    ExternalAccountInfo account;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        account = m_entries[index].account;
    }
    // However the job ends, its entry is free for a new job afterwards.
    struct Release {
        CServicePop3Remote& service;
        size_t index;
        uint32_t generation;
        ~Release() {
            std::lock_guard<std::mutex> guard(service.m_lock);
            CollectorEntry& entry = service.m_entries[index];
            if (entry.job == CollectorEntry::Job::Running && entry.generation == generation)
                entry.job = CollectorEntry::Job::None;
        }
    } release{*this, index, generation};
    // Waits up to `milliseconds` for the stop or, with `takeRequest`, for a collect-now request
    // of the entry, which it clears in the same locked step, so that one made later is kept for
    // the next wait. Then the reloaded record goes back into the entry.
    auto wait = [&](int milliseconds, bool takeRequest) {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        m_wake.wait_until(lock, until,
                          [&] { return !RunIsCurrent(generation) || (takeRequest && m_entries[index].collectNow); });
        if (takeRequest) m_entries[index].collectNow = 0;
        m_entries[index].account = account;
    };
    while (RunIsCurrent(generation)) {
        std::this_thread::sleep_for(kStep);
        ExternalAccountInfo fresh;
        if (!theDataExternalAccount.GetAccount(account.EmailAddress, fresh)) return 0;
        account = fresh;
        if (account.Enabled == 0) {
            wait(CollectorScanMs(), false);  // read again as often as the master scans
            continue;
        }
        // An account for the relay alone has no POP3 server: nothing to collect, said once, and
        // read again as often as the master scans, so that a server given later is collected.
        if (account.Pop3ServerAddress.empty()) {
            bool first;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                first = !std::exchange(m_entries[index].noServerTold, true);
            }
            if (first)
                ReportToOperator("collection of " + account.EmailAddress +
                                 ": the account has no POP3 server address and is not collected");
            wait(CollectorScanMs(), false);
            continue;
        }
        std::vector<LocalAccountInfo> bound;
        if (theDataLocalAccount.GetEnabledByExternalAddress(account.EmailAddress, bound) > 0) CollectAccount(account);
        wait(CollectorWaitMs(), true);
    }
    return 1;
}
