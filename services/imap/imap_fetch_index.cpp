#include "services/imap/imap_fetch_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "services/imap/imap_fetch_response.h"
#include "services/imap/imap_mailbox_names.h"
#include "services/imap/imap_mailbox_view.h"
#include "store/folder_index.h"
#include "store/message_flags.h"

namespace {

// Every combination of the flags has its own FLAGS text, made when first needed.
constexpr size_t kCombinations = size_t{1} << std::size(kMessageFlags);
static_assert(std::size(kMessageFlags) <= 8, "the flags of a title are the bits of a uint8_t (FlagBitsOf)");

// The longest FLAGS item: every flag and \Recent, with the blanks between them.
constexpr size_t FlagsItemRoom() {
    size_t room = sizeof("FLAGS (\\Recent) ") - 1;
    for (const MessageFlag* flag : kMessageFlags) room += std::char_traits<char>::length(flag->name) + 1;
    return room;
}
constexpr size_t kFlagsItemRoom = FlagsItemRoom();

// The room an item takes in an answer line; 0 for an item that the index does not answer.
size_t IndexItemRoom(ImapFetchItem::Kind kind) {
    switch (kind) {
    case ImapFetchItem::Uid: return kUidItemRoom;
    case ImapFetchItem::Flags: return kFlagsItemRoom;
    case ImapFetchItem::Size: return kSizeItemRoom;
    default: return 0;
    }
}

}  // namespace

bool AnsweredFromIndex(const ImapFetchItems& items) {
    return !items.marksSeen && std::all_of(items.list.begin(), items.list.end(),
                                           [](const ImapFetchItem& item) { return IndexItemRoom(item.kind) > 0; });
}

bool WriteFetchFromIndex(CFetchResponseWriter& writer, std::string& out, const ImapFetchItems& items,
                         CImapSelectedMailbox& mailbox, const std::vector<ImapSelectedMessage>& selected, bool& gone) {
    const ImapMailboxView& view = mailbox.View();
    const IndexedFolder& listing = mailbox.Listing();
    const auto has = [&items](ImapFetchItem::Kind kind) {
        return std::any_of(items.list.begin(), items.list.end(),
                           [kind](const ImapFetchItem& item) { return item.kind == kind; });
    };
    const bool hasFlags = has(ImapFetchItem::Flags);

    // The sizes of the selected entries of the mailbox's listing, in one look.
    std::vector<int64_t> sizes;
    if (has(ImapFetchItem::Size)) {
        std::vector<const IndexedMessage*> entries;
        entries.reserve(selected.size());
        for (const ImapSelectedMessage& message : selected) entries.push_back(message.file);
        KnownImapSizes(view.folder, listing, entries, sizes);
    }

    // "FLAGS (...) " for each of the flag combinations, with and without \Recent.
    const bool draftFolder = IsDraftMessage(view.folderName, "") == 1;
    std::string flagItems[2][kCombinations];

    // Each answer is built in a line with room for its longest form, then appended at once.
    std::vector<ImapFetchItem::Kind> kinds;
    size_t room = sizeof("* 4294967295 FETCH ()\r\n") - 1;
    for (const ImapFetchItem& item : items.list) {
        kinds.push_back(item.kind);
        room += IndexItemRoom(item.kind);
    }
    std::string line(room, '\0');

    for (size_t i = 0; i < selected.size(); ++i) {
        const ImapSelectedMessage& message = selected[i];
        if (!sizes.empty() && sizes[i] < 0) {
            if (!writer.Answer(message, false, gone)) return false;
            continue;
        }
        const int32_t uid = message.file->number;
        const uint8_t bits = FlagBitsOf(message.file->name);  // ".eml" holds no marker
        const std::string* flagsText = nullptr;
        if (hasFlags) {
            const bool recent = !view.recent.empty() && view.recent.count(uid) > 0;
            std::string& text = flagItems[recent][bits];
            if (text.empty()) text = FlagsItem(ImapFlagListOfBits(bits, draftFolder, recent));
            flagsText = &text;
            // The room holds every flag; a longer text would go through the writer.
            if (text.size() > kFlagsItemRoom) {
                if (!writer.Answer(message, false, gone)) return false;
                continue;
            }
        }
        char* p = std::to_chars(PutText(line.data(), "* "), line.data() + line.size(), message.sequence).ptr;
        p = PutText(p, " FETCH (");
        for (const ImapFetchItem::Kind kind : kinds) {
            switch (kind) {
            case ImapFetchItem::Uid: p = PutUidItem(p, static_cast<uint32_t>(uid)); break;
            case ImapFetchItem::Flags:
                std::memcpy(p, flagsText->data(), flagsText->size());
                p += flagsText->size();
                break;
            case ImapFetchItem::Size: p = PutSizeItem(p, static_cast<uint64_t>(sizes[i])); break;
            default: break;  // not answered here (AnsweredFromIndex)
            }
        }
        if (p[-1] == ' ') --p;  // the blank after the last item
        p = PutText(p, ")\r\n");
        out.append(line.data(), static_cast<size_t>(p - line.data()));
        if (hasFlags) mailbox.NoteFlags(message.sequence, bits);
        if (!writer.FlushWhenFull()) return false;
    }
    return true;
}
