// SEARCH and UID SEARCH over the selected mailbox: "* SEARCH" with the sequence numbers (or the
// UIDs) of the matching messages, in ascending order.

#include "services/imap/imap_mailbox_names.h"
#include "services/imap/imap_message_set.h"
#include "services/imap/imap_search.h"
#include "services/imap/service_imap.h"

// A connection lost inside a literal ends the session with no reply.
int CServiceIMAP::HandleSearch(ImapSession& session, const ImapCommandLine& command) {
    CImapArgReader args = ArgReader(session, command.args);
    ImapSearchKey program;
    int parsed = ParseImapSearch(args, program);
    if (parsed == kImapSearchLost) return 0;
    if (parsed == kImapSearchBadCharset) {
        Send(session, command.tag + " NO [BADCHARSET (US-ASCII UTF-8)] " + command.cmd + " failed\r\n");
        return 1;
    }
    if (parsed != kImapSearchOk) return SendBad(session, command), 1;

    const ImapMailboxView& view = session.mailbox.View();
    // Decided once for the folder, with an empty message name, and given to every message as its
    // draft state.
    const bool draftFolder = IsDraftMessage(view.folderName, "") == 1;
    std::string out = "* SEARCH";
    for (uint32_t i = 0; i < view.Count(); ++i) {
        const IndexedMessage* f = FindMessageFile(session.mailbox.Files(), view.uids[i]);
        if (!f) continue;  // gone since the view saw it
        CImapSearchMessage message(view.folder, f->name, std::string(f->Title()), f->number, i + 1,
                                   f->ModifiedSeconds(), view.recent.count(f->number) > 0, draftFolder);
        // The view's count and highest UID serve as the highest sequence number and highest UID.
        if (message.Matches(program, view.Count(), view.HighestUid()))
            out += " " + std::to_string(command.uid ? static_cast<uint32_t>(f->number) : i + 1);
    }
    Send(session, out + "\r\n" + command.tag + " OK " + command.cmd + " completed\r\n");
    return 1;
}
