#pragma once
// Message sets: their grammar, and the messages of the selected mailbox they name, by sequence
// numbers (1..n in UID order) or, in the UID form of a command, by UIDs (the message files'
// numbers).

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/imap/imap_mailbox_view.h"
#include "store/folder_index.h"

// One range of a message set; "*" is kept as kImapSetStar until the set is resolved. Set numbers
// are never 0, so 0 can stand for it and every number up to 4294967295 is one.
struct ImapSetRange {
    uint32_t low = 0;
    uint32_t high = 0;
};
constexpr uint32_t kImapSetStar = 0;

// Parses a sequence set (RFC 3501: "1", "2:4", "*", "5:*", "1,3:5"). False when it is malformed.
bool ParseImapSet(std::string_view text, std::vector<ImapSetRange>& ranges);
// True when value lies in one of the ranges, with "*" standing for star (the highest number in
// use); a range is taken from its lower to its higher end, in whichever order it was written.
bool ImapSetContains(const std::vector<ImapSetRange>& ranges, uint32_t value, uint32_t star);

struct ImapSelectedMessage {
    uint32_t sequence = 0;
    const IndexedMessage* file = nullptr;
};

// The messages of the view that the set names, in ascending order, each once; "*" is the highest
// sequence number (or UID). Messages whose file has gone since the view last saw them are left
// out, and set gone when given. False when the set is malformed.
bool SelectMessages(const ImapMailboxView& view, const std::vector<IndexedMessage>& files, std::string_view set,
                    bool uid, std::vector<ImapSelectedMessage>& out, bool* gone = nullptr);

// The file of a UID in a listing sorted by number; null when there is none.
const IndexedMessage* FindMessageFile(const std::vector<IndexedMessage>& files, int32_t uid);
