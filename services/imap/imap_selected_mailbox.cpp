#include "services/imap/imap_selected_mailbox.h"

void CImapSelectedMailbox::Select(const std::string& folder, const std::string& folderName, bool readOnly) {
    Deselect();
    m_view.folder = folder;
    m_view.folderName = folderName;
    m_view.readOnly = readOnly || !MailboxTakesChanges(folderName);
    m_view.selected = true;
    m_listing = ListIndexedFolder(folder);
    ListMessageFiles(m_listing, m_files);
    std::string untold;
    SyncMailboxView(m_view, m_files, false, untold);
    m_listingExpunges = true;  // a new view holds no expunges back
}

void CImapSelectedMailbox::Sync(bool expunges) {
    IndexedFolder listing = ListIndexedFolder(m_view.folder);
    if (listing == m_listing && !m_files.empty() && (m_listingExpunges || !expunges)) return;
    m_files.clear();
    ListMessageFiles(listing, m_files);
    SyncMailboxView(m_view, m_files, expunges, m_pending);
    m_listing = listing;
    m_listingExpunges = expunges;
}

void CImapSelectedMailbox::Deselect() {
    m_view.Clear();
    m_files.clear();
    m_listing = IndexedFolder();
    m_listingExpunges = false;
    m_pending.clear();
}

std::string CImapSelectedMailbox::TakePending() const {
    std::string out;
    out.swap(m_pending);
    return out;
}
