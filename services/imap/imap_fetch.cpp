// FETCH: one untagged response per message of the set, built from the message file alone, with
// its items in the order the client named them (the UID first in every answer to UID FETCH).
// Fetching with a non-peek BODY[ item, RFC822 or RFC822.TEXT marks each message seen as it is
// answered, and the answer tells the new flags.

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/imap_string.h"
#include "platform/text.h"
#include "services/imap/imap_fetch_index.h"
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
    CImapSelectedMailbox& mailbox = session.mailbox;
    std::vector<ImapSelectedMessage> selected;
    bool gone = false;  // a message of the set has been expunged by another session
    if (!mailbox.Messages(set, command.uid, selected, &gone)) return SendBad(session, command), 1;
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
    out.assign(mailbox.TakePending());  // the untagged responses of the sync go first
    CFetchResponseWriter writer(*this, *session.stream, out, t_file, items, mailbox, now);

    const bool markSeen = items.marksSeen && !mailbox.ReadOnly();
    if (m_fetchFromIndex && AnsweredFromIndex(items)) {
        if (!WriteFetchFromIndex(writer, out, items, mailbox, selected, gone)) return 0;
        selected.clear();
    }
    // A file that cannot be read ends the session; a message expunged meanwhile is left out.
    for (const ImapSelectedMessage& message : selected)
        if (!writer.Answer(message, markSeen, gone)) return 0;
    // An OK means that the \Seen marks it set are on disk.
    if (!writer.SyncMarkedSeen()) out += command.tag + " NO " + command.cmd + " failed\r\n";
    else if (gone) out += command.tag + " NO " + command.cmd + " failed: some of the messages no longer exist\r\n";
    else out += command.tag + " OK " + command.cmd + " completed\r\n";
    return writer.Flush() ? 1 : 0;
}
