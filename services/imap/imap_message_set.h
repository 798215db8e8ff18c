#pragma once
// Message sets of the selected mailbox: sequence numbers (1..n in UID order) or, in the UID
// form of a command, UIDs (the message files' numbers).

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/imap/imap_mailbox_view.h"
#include "services/imap/service_imap.h"

struct ImapSelectedMessage {
    uint32_t sequence = 0;
    const ImapMessageFile* file = nullptr;
};

// The messages of the view that the set names, in ascending order, each once; "*" is the highest
// sequence number (or UID). Messages whose file has gone since the view last saw them are left
// out, and set gone when given. False when the set is malformed.
bool SelectMessages(const ImapMailboxView& view, const std::vector<ImapMessageFile>& files,
                    std::string_view set, bool uid, std::vector<ImapSelectedMessage>& out,
                    bool* gone = nullptr);

// The file of a UID in a listing sorted by number; null when there is none.
const ImapMessageFile* FindMessageFile(const std::vector<ImapMessageFile>& files, int32_t uid);
