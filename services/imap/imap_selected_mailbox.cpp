/*
 * Select shares the listing's numbers and flags into the view; Sync relists the folder and has
 * SyncMailboxView queue the changes as text in m_pending, which TakePending hands out once.
 */
#include "services/imap/imap_selected_mailbox.h"

#include "store/mailbox_state.h"

void CImapSelectedMailbox::Select(const std::string& folder, const std::string& folderName, bool readOnly) {
    Deselect();
    m_view.folder = folder;
    m_view.folderName = folderName;
    m_view.readOnly = readOnly || !MailboxTakesChanges(folderName);
    m_view.selected = true;
    m_listing = ListIndexedFolder(folder);
    // The view starts as the listing's numbers, shared with every other view of the listing.
    const std::shared_ptr<const IndexedNumbers> numbers = IndexedNumbersOf(folder, m_listing);
    // Aliasing shared_ptrs: each points at one vector but keeps the whole IndexedNumbers alive.
    m_view.uids = SharedVector<int32_t>(std::shared_ptr<const std::vector<int32_t>>(numbers, &numbers->numbers));
    m_view.flags = SharedVector<uint8_t>(std::shared_ptr<const std::vector<uint8_t>>(numbers, &numbers->flags));
    ClaimRecent(folder, numbers->numbers, !m_view.readOnly, m_view.recent);
    m_firstUnseen = static_cast<uint32_t>(numbers->firstUnseen);
    m_listingExpunges = true;  // a new view holds no expunges back
}

void CImapSelectedMailbox::Sync(bool expunges) {
    IndexedFolder listing = ListIndexedFolder(m_view.folder);
    // Skipped only for the same non-empty listing, and for expunges only if the last sync reported
    // them: after Sync(false), Sync(true) compares again.
    if (listing == m_listing && !listing->empty() && (m_listingExpunges || !expunges)) return;
    SyncMailboxView(m_view, *listing, expunges, m_pending);
    m_listing = listing;
    m_listingExpunges = expunges;
}

void CImapSelectedMailbox::Deselect() {
    m_view.Clear();
    m_listing = IndexedFolder();
    m_listingExpunges = false;
    m_firstUnseen = 0;
    m_pending.clear();
}

std::string CImapSelectedMailbox::TakePending() const {
    std::string out;
    // Swapping empties the mutable m_pending, so a second call returns nothing.
    out.swap(m_pending);
    return out;
}
