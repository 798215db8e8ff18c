#include "services/imap/imap_selected_mailbox.h"

void CImapSelectedMailbox::Select(const std::string& folder, const std::string& folderName, bool readOnly) {
    Deselect();
    m_view.folder = folder;
    m_view.folderName = folderName;
    m_view.readOnly = readOnly || !MailboxTakesChanges(folderName);
    m_view.selected = true;
    m_listing = ListIndexedFolder(folder);
    std::string untold;
    SyncMailboxView(m_view, *m_listing, false, untold);
    m_listingExpunges = true;  // a new view holds no expunges back
}

void CImapSelectedMailbox::Sync(bool expunges) {
    IndexedFolder listing = ListIndexedFolder(m_view.folder);
    if (listing == m_listing && !listing->empty() && (m_listingExpunges || !expunges)) return;
    SyncMailboxView(m_view, *listing, expunges, m_pending);
    m_listing = listing;
    m_listingExpunges = expunges;
}

void CImapSelectedMailbox::Deselect() {
    m_view.Clear();
    m_listing = IndexedFolder();
    m_listingExpunges = false;
    m_pending.clear();
}

std::string CImapSelectedMailbox::TakePending() const {
    std::string out;
    out.swap(m_pending);
    return out;
}
