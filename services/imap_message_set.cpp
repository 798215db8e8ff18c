/*
 * Picks the messages of a mailbox view that an IMAP set names. The set is parsed into ranges, and
 * each position is tested by its sequence number, or by its UID for UID commands. A hit yields its
 * sequence number and the file carrying that UID, and hits without a file are dropped.
 */
#include "services/imap_message_set.h"

#include <algorithm>

const ImapMessageFile* FindMessageFile(const std::vector<ImapMessageFile>& files, int32_t uid) {
    // Binary search, so files must be sorted by ascending number.
    auto it = std::lower_bound(files.begin(), files.end(), uid,
                               [](const ImapMessageFile& f, int32_t n) { return f.number < n; });
    return it != files.end() && it->number == uid ? &*it : nullptr;
}

bool SelectMessages(const ImapMailboxView& view, const std::vector<ImapMessageFile>& files,
                    std::string_view set, bool uid, std::vector<ImapSelectedMessage>& out) {
    out.clear();
    std::vector<ImapSetRange> ranges;
    if (!ParseImapSet(set, ranges)) return false;
    // "*" stands for the highest UID in UID mode, else for the message count.
    const uint32_t star = uid ? static_cast<uint32_t>(view.HighestUid()) : view.Count();
    for (uint32_t i = 0; i < view.Count(); ++i) {
        int32_t number = view.uids[i];
        uint32_t key = uid ? static_cast<uint32_t>(number) : i + 1;
        if (!ImapSetContains(ranges, key, star)) continue;
        if (const ImapMessageFile* f = FindMessageFile(files, number)) out.push_back({i + 1, f});
    }
    return true;
}
