#pragma once
// The collector of external mailboxes: one entry per external account that was given a
// collection job, each with the flag by which a local user's login asks for that account to be
// collected at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data/data_external_account.h"
#include "net/service_basic.h"

struct CollectorEntry {
    // Whether a pool job serves the entry: none, one submitted and not yet begun, one running.
    enum class Job : int32_t { None, Asked, Running };

    ExternalAccountInfo account;  // the account as it was when the entry was made
    int32_t collectNow = 0;       // 1: the account's job ends its wait and collects at once
    Job job = Job::None;
    uint32_t generation = 0;    // the run of the service (see m_generation) the job belongs to
    bool noServerTold = false;  // the operator was told that the account has no POP3 server
};

class CServicePop3Remote : public CServiceBasic {
public:
    CServicePop3Remote() = default;
    ~CServicePop3Remote() override;

    // The first job of a run of the service becomes its master; every later one serves the first
    // entry that asked for a job. 1 when the service stopped; 0 when an account job's account row
    // could not be read (the master then gives the entry a new job once the row is there).
    int RunJob(SessionJob* job) override;
    std::string GetStatusText() override;
    // Clears the running flag, ends the run (its jobs end, and a later Start makes a new master
    // that gives every entry a job again) and wakes the waiting jobs.
    int Stop() override;

    // One POP3 session with the account's provider (plain or TLS as Pop3Ssl says): every message
    // whose id is not yet recorded for the account is downloaded into its inbox, handed to the
    // bound local accounts its To and Cc display names choose (all of them when none matches),
    // archived, recorded, and deleted at the provider; a message that reached nobody stays at the
    // provider and its file waits for the next collection. Recorded ids still listed by the
    // provider are deleted again, unless another listed message carries the same id; messages
    // that share an id are each downloaded and told apart by their content. A record goes once a
    // QUIT's +OK confirmed the deletion. A message without an id that POP3 allows stays at the
    // provider, and a message count that the provider's answers contradict ends the session
    // with QUIT. The number of messages downloaded.
    int CollectAccount(ExternalAccountInfo account);
    // Records a collected message's id for the external account.
    bool RememberUidl(const std::string& externalAddress, const std::string& uid);
    // Notes whether the provider of the external account `address` gave no message ids at its
    // last listing; true when the operator is to be told: the first such listing after one that
    // gave ids (or the first of all), so that it is said once while it lasts.
    bool NoteWithoutIds(const std::string& address, bool withoutIds);

    // Checks the IPv4 addresses in square brackets of `lines` (the last of two or more left out,
    // private ones skipped) against the DNS blocklist zones: 1 and "<address> <zone>: <text>"
    // for the first listing, else 0 and "OK"; 0 and the text unchanged without a resolver.
    // Offered: the collector does not call it yet; only tests do (services/collector/dns_blocklist.h).
    static int CheckBlocklists(const std::vector<std::string>& lines, std::string& resultText);

    // Asks for the collection of the external account that the local account `address` is
    // bound to; nothing happens when it is bound to none or that account has no entry yet.
    void RequestCollectNow(const std::string& address);

    size_t EntryCount();
    // The index of the first entry whose address equals `address` ignoring case; -1 when there is
    // none. The caller holds m_lock.
    long FindEntryLocked(const std::string& address) const;

    // Entries are only appended, never removed or reordered: an index names an entry for the
    // life of the object. Every access takes m_lock.
    std::vector<CollectorEntry> m_entries;
    std::mutex m_lock;
    // Wakes the waiting jobs (with m_lock): a collect-now request or the stop.
    std::condition_variable m_wake;

private:
    int RunMasterJob(uint32_t generation);
    int RunAccountJob(size_t index, uint32_t generation);
    // The service runs and its run is still `generation`.
    bool RunIsCurrent(uint32_t generation) const { return m_running && m_generation == generation; }
    // Asks the pool for a job for entry `index` (marked Asked by the caller); a refusal takes the
    // mark back from an entry that still waits, so the next scan asks again.
    void SubmitEntryJob(size_t index, uint32_t generation);

    // Each Stop begins a new run; jobs of an earlier run end. Changed under m_lock.
    std::atomic<uint32_t> m_generation{0};
    // The run whose master job has begun (-1: none yet). Under m_lock.
    int64_t m_masterGeneration = -1;
    // The external accounts whose provider gave no message ids at their last listing, in lower
    // case. Under m_lock.
    std::set<std::string> m_withoutIds;
};

extern CServicePop3Remote theServicePop3Remote;

// The handler of a login's collect-now request that the program sets at start-up
// (SetCollectNowHandler): theServicePop3Remote.RequestCollectNow.
void CollectNowAtLogin(const std::string& address);
