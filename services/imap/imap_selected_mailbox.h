#pragma once
// The session's selected mailbox: the view the client has been told of it, the store's listing
// of the folder that it was last synced with (the folder as listed for the running command), and
// the untagged responses of that sync not yet sent. Commands change it only through its
// operations.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/imap/imap_mailbox_view.h"
#include "services/imap/imap_message_set.h"
#include "store/folder_index.h"

class CImapSelectedMailbox {
public:
    bool Selected() const { return m_view.selected; }
    bool ReadOnly() const { return m_view.readOnly; }
    const ImapMailboxView& View() const { return m_view; }
    const std::string& Folder() const { return m_view.folder; }
    // The store's listing of the folder that the view was last synced with, shared as it is; the
    // messages of a set point into it. Files() is its entries (none when nothing is selected).
    const IndexedFolder& Listing() const { return m_listing; }
    const std::vector<IndexedMessage>& Files() const { return m_listing ? *m_listing : kNoFiles; }

    // Leaves whatever was selected, with what was still to be told about it, and selects the
    // folder (a path ending in "/"; folderName below the account folder): lists it and takes its
    // messages into the view without telling them. Read-only also when the mailbox takes no
    // changes (MailboxTakesChanges).
    void Select(const std::string& folder, const std::string& folderName, bool readOnly);
    // The sequence number of the first message without \Seen when it was selected; 0 when none.
    uint32_t FirstUnseenAtSelect() const { return m_firstUnseen; }
    // Lists the folder and queues what changed since the view last looked (EXPUNGE only when
    // expunges, flag changes, EXISTS and RECENT). A folder that has not changed since the last
    // sync (the store hands out the same listing) is not compared again, unless expunges held
    // back then are due now.
    void Sync(bool expunges);
    // Nothing is selected any more, and nothing is left to tell.
    void Deselect();
    // The untagged responses the syncs queued, taken out: they go in front of the command's next
    // reply (never before the continuation request of a literal in its arguments), whichever
    // handler sends it.
    bool HasPending() const { return !m_pending.empty(); }
    std::string TakePending() const;
    // Records the flags (FlagBitsOf) that the client has just been told for a message.
    void NoteFlags(uint32_t sequence, uint8_t bits) { m_view.NoteFlagBits(sequence, bits); }
    // The messages of the view that a set names (SelectMessages).
    bool Messages(std::string_view set, bool uid, std::vector<ImapSelectedMessage>& out, bool* gone = nullptr) const {
        return SelectMessages(m_view, Files(), set, uid, out, gone);
    }

private:
    static inline const std::vector<IndexedMessage> kNoFiles;
    ImapMailboxView m_view;
    IndexedFolder m_listing;
    bool m_listingExpunges = false;  // whether the sync of m_listing also reported expunges
    uint32_t m_firstUnseen = 0;
    mutable std::string m_pending;
};
