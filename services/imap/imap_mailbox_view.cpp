#include "services/imap/imap_mailbox_view.h"

#include <algorithm>
#include <iterator>

#include "platform/mail_folders.h"
#include "platform/text.h"
#include "services/imap/imap_fetch_items.h"
#include "services/imap/imap_mailbox_names.h"
#include "store/folder_index.h"
#include "store/current_message_file.h"
#include "store/data_mail.h"
#include "store/mailbox_state.h"
#include "store/message_flags.h"

bool MailboxTakesChanges(const std::string& folderName) {
    return LowerAscii(folderName.substr(0, folderName.find('/'))) != kFolderArchive;
}

void ImapMailboxView::NoteFlags(int32_t uid, std::string_view title) {
    NoteFlagBits(SequenceOf(uid), FlagBitsOf(title));
}

std::string ImapMailboxView::ToldMarkers(int32_t uid) const {
    uint32_t sequence = SequenceOf(uid);
    if (sequence == 0 || flags.size() != uids.size()) return std::string();
    return MarkersOfFlagBits(flags[sequence - 1]);
}

std::string ImapMailboxView::FlagList(int32_t uid, std::string_view title) const {
    return ImapFlagList(title, IsDraftMessage(folderName, "") == 1, recent.count(uid) > 0);
}

uint32_t ImapMailboxView::SequenceOf(int32_t uid) const {
    auto it = std::lower_bound(uids.begin(), uids.end(), uid);
    if (it == uids.end() || *it != uid) return 0;
    return static_cast<uint32_t>(it - uids.begin()) + 1;
}

void SyncMailboxView(ImapMailboxView& view, const std::vector<IndexedMessage>& files, bool expunges, std::string& out) {
    // One file per number: of two names (a rename seen half-way), the one the file has now.
    std::vector<const IndexedMessage*> present;
    present.reserve(files.size());
    for (const IndexedMessage& f : files) {
        if (f.number <= 0) continue;
        if (present.empty() || present.back()->number != f.number) present.push_back(&f);
        else if (CurrentNameAmong(view.folder, {present.back()->name, f.name}) == 1) present.back() = &f;
    }
    if (view.flags.size() != view.uids.size()) view.flags.Edit().assign(view.uids.size(), 0);

    // Each EXPUNGE names the sequence number as it is at the moment it is sent, which is the
    // position the message has among those kept so far; a message that stays is told its flags
    // when they changed. The kept ones move down in one pass; a view shared with others is
    // copied only when something in it changes.
    const size_t count = view.uids.size();
    size_t kept = 0;
    auto p = present.begin();
    for (size_t i = 0; i < count; ++i) {
        const int32_t uid = view.uids[i];
        while (p != present.end() && (*p)->number < uid) ++p;
        const bool listed = p != present.end() && (*p)->number == uid;
        if (!listed && expunges) {
            out += "* ";
            out += std::to_string(kept + 1);
            out += " EXPUNGE\r\n";
            view.recent.erase(uid);
            continue;
        }
        const uint8_t told = view.flags[i];
        const uint8_t bits = listed ? FlagBitsOf((*p)->Title()) : told;
        if (bits != told)
            out += "* " + std::to_string(kept + 1) + " FETCH (FLAGS (" + view.FlagList(uid, (*p)->Title()) + "))\r\n";
        if (kept != i || bits != told) {
            view.uids.Edit()[kept] = uid;
            view.flags.Edit()[kept] = bits;
        }
        ++kept;
    }
    if (kept != count) {
        view.uids.Edit().resize(kept);
        view.flags.Edit().resize(kept);
    }

    std::vector<int32_t> arrived;
    std::vector<uint8_t> arrivedFlags;
    const int32_t highest = view.HighestUid();
    for (auto a = std::upper_bound(present.begin(), present.end(), highest,
                                   [](int32_t n, const IndexedMessage*f) { return n < f->number; });
         a != present.end(); ++a) {
        arrived.push_back((*a)->number);
        arrivedFlags.push_back(FlagBitsOf((*a)->Title()));
    }
    if (arrived.empty()) return;
    ClaimRecent(view.folder, arrived, !view.readOnly, view.recent);
    std::vector<int32_t>& uids = view.uids.Edit();
    std::vector<uint8_t>& flags = view.flags.Edit();
    uids.insert(uids.end(), arrived.begin(), arrived.end());
    flags.insert(flags.end(), arrivedFlags.begin(), arrivedFlags.end());
    out += "* " + std::to_string(view.uids.size()) + " EXISTS\r\n";
    out += "* " + std::to_string(view.recent.size()) + " RECENT\r\n";
}
