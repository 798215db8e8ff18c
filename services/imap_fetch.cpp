// FETCH: one untagged response per message of the set, built from the message file alone, with
// its items in the order the client named them (the UID first in every answer to UID FETCH).
// Fetching with a non-peek BODY[ item, RFC822 or RFC822.TEXT marks the messages seen once every
// response is out.

#include <algorithm>
#include <ctime>
#include <map>

#include "platform/file_ops.h"
#include "platform/imap_string.h"
#include "services/imap_fetch_items.h"
#include "services/imap_mailbox_names.h"
#include "services/imap_message_set.h"
#include "services/service_imap.h"
#include "platform/text.h"
#include "store/data_mail.h"
#include "store/folder_index.h"
#include "store/imap_views.h"

namespace {

// Outgoing data is gathered up to this many bytes (64 KiB) before a send, and a buffer grown past
// four times this is freed when the FETCH ends.
const size_t kFlushAt = 64 * 1024;

std::string Literal(const std::string& name, const std::string& data) {
    return name + " " + ImapLiteralPrefix(data.size()) + data;
}

}  // namespace

int CServiceIMAP::HandleFetch(ImapSession& session, const ImapCommandLine& command) {
    const std::string& arguments = command.args;
    size_t blank = arguments.find(' ');
    if (blank == std::string::npos) return SendBad(session, command), 1;
    std::string set = TrimSpace(arguments.substr(0, blank));
    std::string itemText = TrimSpace(arguments.substr(blank));
    // Every leading '(' and trailing ')' is stripped, so "(FLAGS UID)" becomes "FLAGS UID"; an
    // item list ending in "(A)])" keeps its inner parentheses because stripping stops at ']'.
    size_t first = itemText.find_first_not_of('(');
    itemText = first == std::string::npos ? std::string() : itemText.substr(first);
    while (!itemText.empty() && itemText.back() == ')') itemText.pop_back();
    ImapFetchItems items = ParseFetchItems(itemText);
    if (!items.valid) return SendBad(session, command), 1;
    // Every answer to the UID form carries the UID, first: a client tells by it which message
    // the data that follows belongs to.
    if (command.uid) {
        // The leading item is followed by the client's items minus any UID item, so the UID is
        // answered once, first.
        std::vector<ImapFetchItem> list{ImapFetchItem()};
        for (ImapFetchItem& item : items.list)
            if (item.kind != ImapFetchItem::Uid) list.push_back(std::move(item));
        items.list = std::move(list);
    }
    using Item = ImapFetchItem;
    // These decide per message whether header lines, an open stream or the whole text are read;
    // items that use none of them cause no read.
    const bool needsHeader = items.NeedsHeader(), needsStream = items.NeedsFile(),
               needsText = items.NeedsText();
    // The date text is made only for the items that show it.
    const bool needsDate = std::any_of(items.list.begin(), items.list.end(), [](const Item& item) {
        return item.kind == Item::InternalDate || item.kind == Item::Envelope || item.kind == Item::FixedSummary;
    });

    const ImapMailboxView& view = session.view;
    const std::string& folder = view.folder;
    std::vector<ImapSelectedMessage> selected;
    if (!SelectMessages(view, session.files, set, command.uid, selected))
        return SendBad(session, command), 1;
    const bool draftFolder = IsDraftMessage(view.folderName, "") == 1;
    // One clock reading serves every message, so all date texts of this FETCH carry the same UTC
    // offset.
    const time_t now = time(nullptr);

    // Buffers of the worker thread, kept from one FETCH to the next.
    static thread_local std::string t_out;
    static thread_local CImapMessageStream t_file;
    // Runs on every return: the stream is closed, and a buffer grown beyond 256 KiB is dropped so
    // the thread does not keep that memory.
    struct Release {
        ~Release() {
            t_file.Close();
            if (t_out.capacity() > 4 * kFlushAt) std::string().swap(t_out);
        }
    } release;
    std::string& out = t_out;
    out.clear();
    CImapMessageStream& file = t_file;
    bool sendOk = true;
    // Sends and empties the buffer; after one failed send, sendOk stays false, later calls send
    // nothing and return false, and callers end the session.
    auto flush = [&]() {
        if (sendOk && !out.empty())
            sendOk = SendBuffer(*session.stream, out.data(), static_cast<unsigned>(out.size())) == 1;
        out.clear();
        return sendOk;
    };
    // Sends what was built and ends the session: a file that cannot be read ends it.
    auto fail = [&]() {
        flush();
        return 0;
    };
    auto stream = [&](CImapMessageStream::Section section, const std::string& name,
                      int64_t offset, int64_t count) {
        // The literal's length comes from RangeSize before any byte is read, so the prefix can go
        // ahead of the streamed data; calls pass 0 and -1 when no partial range was asked.
        out += name + " " + ImapLiteralPrefix(file.RangeSize(section, offset, count));
        bool ok = file.Send(section, [&](const char* data, size_t size) {
            // Small chunks are gathered and flushed once the buffer reaches 64 KiB; a chunk of 64
            // KiB or more goes out directly after the buffer is flushed, keeping the bytes in
            // order without copying the chunk.
            if (size < kFlushAt) {
                out.append(data, size);
                return out.size() < kFlushAt || flush();
            }
            return flush() && (sendOk = SendBuffer(*session.stream, data,
                                                   static_cast<unsigned>(size)) == 1);
        }, offset, count);
        out += " ";
        return ok && sendOk;
    };
    // A literal of the piece of data that the item asks for.
    auto literal = [&](const Item& item, const std::string& data) {
        // A partial start past the data is clamped to its end, giving an empty literal: with 10
        // bytes and <20.5>, start becomes 10; substr also shortens a count that runs past the end.
        size_t start = item.partial ? std::min(data.size(), static_cast<size_t>(item.start)) : 0;
        size_t count = item.partial ? static_cast<size_t>(item.count) : std::string::npos;
        out += Literal(item.AnswerName(), data.substr(start, count)) + " ";
    };

    // Titles to mark seen; the renames wait until every response has been sent.
    std::vector<std::string> toMark;
    for (const ImapSelectedMessage& message : selected) {
        const ImapMessageFile& f = *message.file;
        const std::string path = folder + f.name;
        std::vector<std::string> header;
        // A read is made only when some item needs it, and a failed read ends the session only at
        // an item that uses it.
        bool headerOk = needsHeader && ReadImapHeaderLines(path, header);
        const std::string date = needsDate ? ImapDateText(f.modified, now) : std::string();
        // The previous message's stream is closed even when this message needs none.
        file.Close();
        bool fileOk = needsStream && file.Open(path);
        std::string text;  // the whole message, read for the parts of it
        bool textOk = needsText && ReadImapMessage(path, text);

        out += "* " + std::to_string(message.sequence) + " FETCH (";
        for (const Item& item : items.list) {
            switch (item.kind) {
                case Item::Uid:
                    out += "UID " + std::to_string(f.number) + " ";
                    break;
                case Item::Flags:
                    out += "FLAGS (" + ImapFlagList(f.title, draftFolder) + ") ";
                    break;
                case Item::InternalDate:
                    out += "INTERNALDATE " + ImapQuoted(date) + " ";
                    break;
                case Item::Size: {
                    // Without the text at hand, the size the store's index has measured once.
                    int64_t size = fileOk ? file.Size(CImapMessageStream::Whole)
                                          : IndexedImapSize(folder, f.name);
                    // A negative size from either source falls back to the size in the file
                    // listing.
                    out += "RFC822.SIZE " + std::to_string(size < 0 ? f.size : size) + " ";
                    break;
                }
                case Item::Envelope:
                    if (!headerOk) return fail();
                    out += "ENVELOPE " + ImapEnvelope(header, date) + " ";
                    break;
                case Item::Body:
                case Item::BodyStructure:
                    out += item.AnswerName() + " " +
                           theDataMail.GetBodyStructure(path, item.kind == Item::BodyStructure) + " ";
                    break;
                case Item::FixedReferences:
                    // The two-byte literal is one CRLF: this fixed request is always answered with
                    // an empty header block.
                    out += std::string(kFixedReferencesName) + " {2}\r\n\r\n ";
                    break;
                case Item::FixedSummary: {
                    std::map<std::string, std::string> map;
                    // Without a readable header the map stays empty, so the summary holds the date
                    // line and eight empty lines.
                    if (headerOk) BuildHeaderMap(header, map);
                    out += Literal(kFixedSummaryName, FixedSummaryLines(map, date)) + " ";
                    break;
                }
                case Item::Rfc822:
                    if (!fileOk || !stream(CImapMessageStream::Whole, "RFC822", 0, -1)) return fail();
                    break;
                case Item::Rfc822Text:
                    if (!fileOk || !stream(CImapMessageStream::Text, "RFC822.TEXT", 0, -1)) return fail();
                    break;
                case Item::Rfc822Header:
                    if (!headerOk) return fail();
                    out += Literal("RFC822.HEADER", HeaderText(header, true)) + " ";
                    break;
                case Item::Section: {
                    const ImapSection& section = item.section;
                    if (!section.part.empty()) {
                        if (!textOk) return fail();
                        // A numbered part is cut from the whole message text held in memory.
                        literal(item, ImapSectionText(text, section));
                    } else if (section.kind == ImapSection::Whole || section.kind == ImapSection::Text) {
                        auto which = section.kind == ImapSection::Whole ? CImapMessageStream::Whole
                                                                        : CImapMessageStream::Text;
                        // BODY[] and BODY[TEXT] are streamed from the file with the partial range
                        // passed on, rather than read whole.
                        if (!fileOk || !stream(which, item.AnswerName(), item.partial ? item.start : 0,
                                               item.partial ? item.count : -1))
                            return fail();
                    } else {
                        if (!headerOk) return fail();
                        literal(item, section.kind == ImapSection::Header
                                          ? HeaderText(header, true)
                                          : SelectHeaderFields(header, section.fields,
                                                               section.kind == ImapSection::HeaderFieldsNot));
                    }
                    break;
                }
            }
        }
        if (out.back() == ' ') out.pop_back();  // the blank after the last item
        out += ")\r\n";
        // A read-only view reports the data but never marks messages seen.
        if (items.marksSeen && !view.readOnly) toMark.push_back(f.title);
        // Responses leave message by message once the buffer holds 64 KiB; a failed send ends the
        // session.
        if (out.size() >= kFlushAt && !flush()) return 0;
    }
    // Without messages to mark seen, the tagged reply leaves with the last responses.
    if (toMark.empty()) out += command.tag + " OK " + command.cmd + " completed\r\n";
    if (!flush()) return 0;
    if (toMark.empty()) return 1;
    for (const std::string& title : toMark) {
        // Titles that already hold the seen marker are skipped, so no name gains it twice.
        if (TitleHasMarker(title, MarkerSeen)) continue;
        // Marking seen renames the .eml file to its title plus the marker, never replacing an
        // existing file of that name.
        MoveNoReplace(folder + title + ".eml", folder + title + MarkerSeen + ".eml");
    }
    Send(session, command.tag + " OK " + command.cmd + " completed\r\n");
    return 1;
}
