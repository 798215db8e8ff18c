/*
 * Keeps the list of collected external accounts and lets a local user's login flag its bound
 * account for immediate collection. m_lock guards each access to the list, and RunJob does no
 * work.
 */
#include "services/service_pop3_remote.h"

#include <strings.h>

#include "data/data_local_account.h"

CServicePop3Remote theServicePop3Remote;

CServicePop3Remote::~CServicePop3Remote() { Stop(); }

int CServicePop3Remote::RunJob(SessionJob*) { return 0; }

std::string CServicePop3Remote::GetStatusText() { return "POP3 collector"; }

// Matches entries by case-insensitive address and flags only the first matching entry.
void CServicePop3Remote::RequestCollectNow(const std::string& address) {
    LocalAccountInfo local;
    if (!theDataLocalAccount.GetAccount(address, local)) return;
    ExternalAccountInfo external;
    if (!theDataExternalAccount.GetAccount(local.ExternalEmailAddress, external)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    for (CollectorEntry& entry : m_entries) {
        if (strcasecmp(entry.account.EmailAddress.c_str(), external.EmailAddress.c_str()) == 0) {
            entry.collectNow = 1;
            return;
        }
    }
}

size_t CServicePop3Remote::AddEntry(const ExternalAccountInfo& account) {
    std::lock_guard<std::mutex> guard(m_lock);
    // New entries start with collectNow at 0.
    m_entries.push_back(CollectorEntry{account, 0});
    return m_entries.size() - 1;
}

CollectorEntry CServicePop3Remote::EntryAt(size_t index) {
    std::lock_guard<std::mutex> guard(m_lock);
    // An index past the end gives a default-constructed entry.
    return index < m_entries.size() ? m_entries[index] : CollectorEntry{};
}

size_t CServicePop3Remote::EntryCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}
