// FETCH: one untagged response per message of the set, built from the message file alone, with
// its items in the order the client named them (the UID first in every answer to UID FETCH).
// Fetching with a non-peek BODY[ item, RFC822 or RFC822.TEXT marks the messages seen once every
// response is out.

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/imap_string.h"
#include "platform/text.h"
#include "services/imap/imap_fetch_items.h"
#include "services/imap/imap_fetch_response.h"
#include "services/imap/imap_mailbox_names.h"
#include "services/imap/imap_message_set.h"
#include "services/imap/service_imap.h"
#include "store/imap_views.h"
#include "store/message_flags.h"

namespace {

// "<set> <items>" or "<set> (<items>)": the set and the items, the UID first for UID FETCH.
// False when either is missing or an item is not known.
bool ParseFetchArguments(const ImapCommandLine& command, std::string& set, ImapFetchItems& items) {
    const std::string& arguments = command.args;
    size_t blank = arguments.find(' ');
    if (blank == std::string::npos) return false;
    set = TrimSpace(arguments.substr(0, blank));
    std::string itemText = TrimSpace(arguments.substr(blank));
    size_t first = itemText.find_first_not_of('(');
    itemText = first == std::string::npos ? std::string() : itemText.substr(first);
    while (!itemText.empty() && itemText.back() == ')') itemText.pop_back();
    items = ParseFetchItems(itemText);
    if (!items.valid) return false;
    // Every answer to the UID form carries the UID, first: a client tells by it which message
    // the data that follows belongs to.
    if (command.uid) {
        std::vector<ImapFetchItem> list{ImapFetchItem()};
        for (ImapFetchItem& item : items.list)
            if (item.kind != ImapFetchItem::Uid) list.push_back(std::move(item));
        items.list = std::move(list);
    }
    return true;
}

}  // namespace

int CServiceIMAP::HandleFetch(ImapSession& session, const ImapCommandLine& command) {
    std::string set;
    ImapFetchItems items;
    if (!ParseFetchArguments(command, set, items)) return SendBad(session, command), 1;
    const ImapMailboxView& view = session.view;
    const std::string& folder = view.folder;
    std::vector<ImapSelectedMessage> selected;
    if (!SelectMessages(view, session.files, set, command.uid, selected))
        return SendBad(session, command), 1;
    const bool draftFolder = IsDraftMessage(view.folderName, "") == 1;
    const time_t now = time(nullptr);

    // Buffers of the worker thread, kept from one FETCH to the next.
    static thread_local std::string t_out;
    static thread_local CImapMessageStream t_file;
    struct Release {
        ~Release() {
            t_file.Close();
            if (t_out.capacity() > 4 * CFetchResponseWriter::kFlushAt) std::string().swap(t_out);
        }
    } release;
    std::string& out = t_out;
    out.clear();
    CFetchResponseWriter writer(*this, *session.stream, out, t_file, items, folder, draftFolder, now);

    std::vector<std::string> toMark;
    for (const ImapSelectedMessage& message : selected) {
        // A file that cannot be read ends the session.
        if (!writer.Write(message)) return 0;
        if (items.marksSeen && !view.readOnly) toMark.push_back(message.file->title);
        if (out.size() >= CFetchResponseWriter::kFlushAt && !writer.Flush()) return 0;
    }
    // Without messages to mark seen, the tagged reply leaves with the last responses.
    if (toMark.empty()) out += command.tag + " OK " + command.cmd + " completed\r\n";
    if (!writer.Flush()) return 0;
    if (toMark.empty()) return 1;
    for (const std::string& title : toMark) {
        if (TitleHasMarker(title, MarkerSeen)) continue;
        MoveNoReplace(folder + title + ".eml", folder + title + MarkerSeen + ".eml");
    }
    Send(session, command.tag + " OK " + command.cmd + " completed\r\n");
    return 1;
}
