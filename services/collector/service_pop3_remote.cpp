/*
 * Holds the collector's single instance and the locked helpers of its entry table. A login's
 * request resolves the local account to its bound external account and finds that account's entry
 * by address, ignoring case, under m_lock. It then raises the entry's flag and wakes every waiting
 * job. NoteWithoutIds keeps the lower-cased set of providers that gave no message ids.
 */
#include "services/collector/service_pop3_remote.h"

#include <strings.h>

#include "data/data_local_account.h"
#include "platform/text.h"

CServicePop3Remote theServicePop3Remote;

void CollectNowAtLogin(const std::string& address) { theServicePop3Remote.RequestCollectNow(address); }

CServicePop3Remote::~CServicePop3Remote() { Stop(); }

void CServicePop3Remote::RequestCollectNow(const std::string& address) {
    LocalAccountInfo local;
    if (!theDataLocalAccount.GetAccount(address, local)) return;
    ExternalAccountInfo external;
    if (!theDataExternalAccount.GetAccount(local.ExternalEmailAddress, external)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    long index = FindEntryLocked(external.EmailAddress);
    if (index >= 0) m_entries[static_cast<size_t>(index)].collectNow = 1;
    m_wake.notify_all();
}

long CServicePop3Remote::FindEntryLocked(const std::string& address) const {
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (strcasecmp(m_entries[i].account.EmailAddress.c_str(), address.c_str()) == 0) return static_cast<long>(i);
    return -1;
}

bool CServicePop3Remote::NoteWithoutIds(const std::string& address, bool withoutIds) {
    const std::string key = LowerAscii(address);
    std::lock_guard<std::mutex> guard(m_lock);
    // A listing with ids erases the address and never reports, so a later listing without ids is
    // reported once more.
    if (!withoutIds) return m_withoutIds.erase(key), false;
    return m_withoutIds.insert(key).second;
}

size_t CServicePop3Remote::EntryCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}
