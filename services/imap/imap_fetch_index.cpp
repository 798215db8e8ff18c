#include "services/imap/imap_fetch_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "services/imap/imap_fetch_response.h"
#include "services/imap/imap_mailbox_names.h"
#include "services/imap/imap_mailbox_view.h"
#include "services/imap/imap_message_file.h"
#include "store/message_flags.h"

namespace {

// Writes the decimal digits of value at p; returns the end.
char* PutNumber(char* p, uint64_t value) {
    char digits[20];
    char* end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::memcpy(p, first, static_cast<size_t>(end - first));
    return p + (end - first);
}

template <size_t N>
char* Put(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

}  // namespace

bool AnsweredFromIndex(const ImapFetchItems& items) {
    return !items.marksSeen && std::all_of(items.list.begin(), items.list.end(), [](const ImapFetchItem& item) {
        return item.kind == ImapFetchItem::Uid || item.kind == ImapFetchItem::Flags || item.kind == ImapFetchItem::Size;
    });
}

bool WriteFetchFromIndex(CFetchResponseWriter& writer, std::string& out, const ImapFetchItems& items,
                         CImapSelectedMailbox& mailbox, const std::vector<ImapSelectedMessage>& selected, bool& gone) {
    const ImapMailboxView& view = mailbox.View();
    const std::vector<ImapMessageFile>& files = mailbox.Files();
    const IndexedFolder& listing = mailbox.Listing();
    const auto has = [&items](ImapFetchItem::Kind kind) {
        return std::any_of(items.list.begin(), items.list.end(),
                           [kind](const ImapFetchItem& item) { return item.kind == kind; });
    };
    const bool hasFlags = has(ImapFetchItem::Flags);

    // The sizes of the listing's entries that the files were copied from, in one look.
    std::vector<int64_t> sizes;
    if (has(ImapFetchItem::Size)) {
        std::vector<size_t> positions;
        positions.reserve(selected.size());
        for (const ImapSelectedMessage& message : selected) {
            const size_t at = static_cast<size_t>(message.file - files.data());
            const bool same = listing && at < listing->size() && (*listing)[at].name == message.file->name;
            positions.push_back(same ? at : SIZE_MAX);
        }
        KnownImapSizes(view.folder, listing, positions, sizes);
    }

    // "FLAGS (...) " for each of the flag combinations, with and without \Recent, made when first
    // needed.
    const bool draftFolder = IsDraftMessage(view.folderName, "") == 1;
    constexpr size_t kCombinations = 1u << 5;
    std::string flagItems[2][kCombinations];

    // Each answer is built in a line of room for the longest one (an item takes at most 64
    // bytes), then appended at once.
    std::vector<ImapFetchItem::Kind> kinds;
    for (const ImapFetchItem& item : items.list) kinds.push_back(item.kind);
    std::string line(32 + 64 * kinds.size(), '\0');

    for (size_t i = 0; i < selected.size(); ++i) {
        const ImapSelectedMessage& message = selected[i];
        if (!sizes.empty() && sizes[i] < 0) {
            const CFetchResponseWriter::Result result = writer.Write(message, false);
            if (result == CFetchResponseWriter::Failed) return false;
            if (result == CFetchResponseWriter::Gone) gone = true;
            if (result == CFetchResponseWriter::Written && writer.ToldFlags())
                mailbox.NoteFlags(message.sequence, FlagBitsOf(writer.Title()));
        } else {
            const int32_t uid = message.file->number;
            const uint8_t bits = FlagBitsOf(message.file->title);
            char* p = Put(line.data(), "* ");
            p = PutNumber(p, message.sequence);
            p = Put(p, " FETCH (");
            for (const ImapFetchItem::Kind kind : kinds) {
                if (kind == ImapFetchItem::Uid) {
                    p = Put(p, "UID ");
                    p = PutNumber(p, static_cast<uint32_t>(uid));
                    *p++ = ' ';
                } else if (kind == ImapFetchItem::Flags) {
                    const bool recent = !view.recent.empty() && view.recent.count(uid) > 0;
                    std::string& text = flagItems[recent][bits % kCombinations];
                    if (text.empty()) text = "FLAGS (" + ImapFlagListOfBits(bits, draftFolder, recent) + ") ";
                    std::memcpy(p, text.data(), text.size());
                    p += text.size();
                } else {
                    p = Put(p, "RFC822.SIZE ");
                    p = PutNumber(p, static_cast<uint64_t>(sizes[i]));
                    *p++ = ' ';
                }
            }
            if (p[-1] == ' ') --p;  // the blank after the last item
            p = Put(p, ")\r\n");
            out.append(line.data(), static_cast<size_t>(p - line.data()));
            if (hasFlags) mailbox.NoteFlags(message.sequence, bits);
        }
        if (out.size() >= CFetchResponseWriter::kFlushAt && !writer.Flush()) return false;
    }
    return true;
}
