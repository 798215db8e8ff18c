#include "services/imap/imap_fetch_index.h"

#include <algorithm>
#include <cstdint>

#include "services/imap/imap_fetch_response.h"
#include "services/imap/imap_mailbox_names.h"
#include "services/imap/imap_mailbox_view.h"
#include "services/imap/imap_message_file.h"

namespace {

void AppendNumber(std::string& out, uint64_t value) {
    char digits[20];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(p, static_cast<size_t>(end - p));
}

}  // namespace

bool AnsweredFromIndex(const ImapFetchItems& items) {
    return !items.marksSeen && std::all_of(items.list.begin(), items.list.end(), [](const ImapFetchItem& item) {
        return item.kind == ImapFetchItem::Uid || item.kind == ImapFetchItem::Flags ||
               item.kind == ImapFetchItem::Size;
    });
}

bool WriteFetchFromIndex(CFetchResponseWriter& writer, std::string& out, const ImapFetchItems& items,
                         ImapMailboxView& view, const std::vector<ImapMessageFile>& files,
                         const IndexedFolder& listing, const std::vector<ImapSelectedMessage>& selected,
                         bool& gone) {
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
    const bool toldKept = view.flags.size() == view.uids.size();

    for (size_t i = 0; i < selected.size(); ++i) {
        const ImapSelectedMessage& message = selected[i];
        if (!sizes.empty() && sizes[i] < 0) {
            const CFetchResponseWriter::Result result = writer.Write(message, false);
            if (result == CFetchResponseWriter::Failed) return false;
            if (result == CFetchResponseWriter::Gone) gone = true;
            if (result == CFetchResponseWriter::Written && writer.ToldFlags())
                view.NoteFlags(message.file->number, writer.Title());
        } else {
            const int32_t uid = message.file->number;
            const uint8_t bits = FlagBitsOf(message.file->title);
            out += "* ";
            AppendNumber(out, message.sequence);
            out += " FETCH (";
            for (const ImapFetchItem& item : items.list) {
                if (item.kind == ImapFetchItem::Uid) {
                    out += "UID ";
                    AppendNumber(out, static_cast<uint32_t>(uid));
                    out += ' ';
                } else if (item.kind == ImapFetchItem::Flags) {
                    const bool recent = !view.recent.empty() && view.recent.count(uid) > 0;
                    std::string& text = flagItems[recent][bits % kCombinations];
                    if (text.empty()) text = "FLAGS (" + ImapFlagListOfBits(bits, draftFolder, recent) + ") ";
                    out += text;
                } else {
                    out += "RFC822.SIZE ";
                    AppendNumber(out, static_cast<uint64_t>(sizes[i]));
                    out += ' ';
                }
            }
            if (out.back() == ' ') out.pop_back();  // the blank after the last item
            out += ")\r\n";
            if (hasFlags && toldKept) view.flags[message.sequence - 1] = bits;
        }
        if (out.size() >= CFetchResponseWriter::kFlushAt && !writer.Flush()) return false;
    }
    return true;
}
