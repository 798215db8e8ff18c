#pragma once
// The collector of external mailboxes: one entry per external account that was given a
// collection job, each with the flag by which a local user's login asks for that account to be
// collected at once.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "data/data_external_account.h"
#include "net/service_basic.h"

struct CollectorEntry {
    ExternalAccountInfo account;  // the account as it was when the entry was made
    int32_t collectNow = 0;       // 1: the account's job ends its wait and collects at once
};

class CServicePop3Remote : public CServiceBasic {
public:
    CServicePop3Remote() = default;
    ~CServicePop3Remote() override;

    int RunJob(SessionJob* job) override;
    std::string GetStatusText() override;

    // Asks for the collection of the external account that the local account `address` is
    // bound to; nothing happens when it is bound to none or that account has no entry yet.
    void RequestCollectNow(const std::string& address);

    // Appends an entry for the account (the master job's step); returns its index.
    size_t AddEntry(const ExternalAccountInfo& account);
    // A copy of the entry at `index` (taken under the lock).
    CollectorEntry EntryAt(size_t index);
    size_t EntryCount();

    // Entries are only appended, never removed or reordered: an index names an entry for the
    // life of the object. Every access takes m_lock.
    std::vector<CollectorEntry> m_entries;
    std::mutex m_lock;
};

extern CServicePop3Remote theServicePop3Remote;
