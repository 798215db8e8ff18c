// The IMAP mailbox commands: SELECT, EXAMINE, LIST, LSUB, SUBSCRIBE, UNSUBSCRIBE, STATUS, CREATE,
// DELETE and RENAME.
// Every name a client sends is decoded, checked with IsUsableFolderName and resolved below the
// session's account folder, so no command reaches a path outside it.

#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_ops.h"
#include "platform/imap_string.h"
#include "platform/mail_folders.h"
#include "platform/mail_path.h"
#include "services/imap/imap_mailbox_names.h"
#include "services/imap/imap_message_set.h"
#include "services/imap/service_imap.h"
#include "platform/text.h"
#include "store/data_mail.h"
#include "store/mailbox_state.h"
#include "store/mail_folder_changes.h"

namespace {

constexpr int kMaxListDepth = 64;

// One of the folders every account has; removing or moving one would make later deliveries and
// submissions fail.
bool IsStandardFolder(const std::string& folderName) {
    std::vector<std::string> parts = SplitFolderText(folderName);
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + LowerAscii(p);
    return std::find(std::begin(kStandardFolders), std::end(kStandardFolders), joined) != std::end(kStandardFolders);
}

// TAG OK CMD completed, or TAG NO CMD failed.
std::string Outcome(const ImapCommandLine& command, bool ok) {
    return command.tag + (ok ? " OK " : " NO ") + command.cmd + (ok ? " completed\r\n" : " failed\r\n");
}

}  // namespace

// --- SELECT, EXAMINE -------------------------------------------------------------------------

namespace {

// "(\Answered \Flagged ...)": every flag a message file name keeps.
std::string KeptFlags() {
    std::string out;
    for (const MessageFlag* flag : kMessageFlags) out += (out.empty() ? "(" : " ") + std::string(flag->name);
    return out + ")";
}

}  // namespace

int CServiceIMAP::OpenMailbox(ImapSession& session, const ImapCommandLine& command, bool readOnly) {
    std::string name;
    int result = 0;
    if (!ReadAstringArguments(session, command, {&name}, result)) return result;
    // Whatever the outcome, the mailbox selected before is left, and what was still to be told
    // about it is dropped.
    CImapSelectedMailbox& mailbox = session.mailbox;
    mailbox.Deselect();
    std::string folder = MailboxFolder(session, name);
    uint32_t validity = folder.empty() ? 0 : MailboxUidValidity(folder);
    if (validity == 0) {
        Send(session, Outcome(command, false));
        return 1;
    }
    // The counter is read before the listing: a message missing from it comes later, above it.
    const int64_t lastNumber = theDataMail.LastMessageNumber(session.user);
    mailbox.Select(folder, MailboxNameToFolderName(name), readOnly);
    const ImapMailboxView& view = mailbox.View();

    const uint32_t firstUnseen = mailbox.FirstUnseenAtSelect();
    std::string out = "* " + std::to_string(view.Count()) + " EXISTS\r\n";
    out += "* " + std::to_string(view.recent.size()) + " RECENT\r\n";
    out += "* FLAGS " + KeptFlags() + "\r\n";
    if (firstUnseen)
        out += "* OK [UNSEEN " + std::to_string(firstUnseen) + "] Message " + std::to_string(firstUnseen) +
               " is first unseen\r\n";
    out += std::string("* OK [PERMANENTFLAGS ") + (view.readOnly ? "()" : KeptFlags()) + "] Limited\r\n";
    out += "* OK [UIDVALIDITY " + std::to_string(validity) + "] UIDs valid\r\n";
    out += "* OK [UIDNEXT " + std::to_string(theDataMail.UidNext(session.user, lastNumber, view.HighestUid())) +
           "] Predicted next UID\r\n";
    out += command.tag + (view.readOnly ? " OK [READ-ONLY] " : " OK [READ-WRITE] ") + command.cmd + " completed\r\n";
    Send(session, out);
    return 1;
}

int CServiceIMAP::HandleSelect(ImapSession& session, const ImapCommandLine& command) {
    return OpenMailbox(session, command, false);
}

int CServiceIMAP::HandleExamine(ImapSession& session, const ImapCommandLine& command) {
    return OpenMailbox(session, command, true);
}

// --- LIST, LSUB ------------------------------------------------------------------------------

int CServiceIMAP::HandleList(ImapSession& session, const ImapCommandLine& command) {
    return ListCommand(session, command, false);
}

int CServiceIMAP::HandleLsub(ImapSession& session, const ImapCommandLine& command) {
    return ListCommand(session, command, true);
}

int CServiceIMAP::ListCommand(ImapSession& session, const ImapCommandLine& command, bool lsub) {
    std::string reference, pattern;
    int result = 0;
    if (!ReadAstringArguments(session, command, {&reference, &pattern}, result)) return result;
    std::string referenceFolder = MailboxNameToFolderName(reference);
    std::string patternFolder = MailboxNameToFolderName(pattern);
    if (!IsUsableFolderName(referenceFolder) || !IsUsableFolderName(patternFolder)) {
        Send(session, Outcome(command, false));
        return 1;
    }
    if (pattern.empty() && !lsub) {
        // The hierarchy delimiter and the root of the reference.
        Send(session, "* LIST (\\Noselect) \"/\" \"\"\r\n");
    } else if (!pattern.empty()) {
        ListFolders(session, referenceFolder, patternFolder, lsub);
    }
    Send(session, command.tag + (lsub ? " OK LSUB completed\r\n" : " OK LIST completed\r\n"));
    return 1;
}

namespace {

// Every folder is subscribed but those whose name begins with "archive": the archive folder
// itself, whose sub-folders are subscribed.
bool IsSubscribedFolder(const std::string& name) {
    return strncasecmp(name.c_str(), kFolderArchive, strlen(kFolderArchive)) != 0;
}

// Walks the account's folder tree depth-first, each folder before its sub-folders, the folders
// of one level in the order of their names; writes to out a line for every folder whose name
// (joined with "/") matches reference + pattern. LSUB also lists, flagged \Noselect, an
// unsubscribed folder that "%" matches when a subscribed folder below it would match with "%"
// read as "*" (RFC 3501 6.3.9).
struct CFolderLister {
    std::string match;  // reference + pattern, in folder form
    std::string wide;   // the same with every "%" read as "*"
    const char* start;  // "* LIST (\\Marked) \"/\" " or the LSUB form
    bool lsub;
    std::string out;

    // True when a subscribed folder at or below path matches the wide pattern.
    bool Walk(const std::string& path, const std::string& folderName, const std::string& mailboxName, int depth) {
        if (depth > kMaxListDepth) return false;
        std::vector<FindFileData> entries;
        FindFiles(path, "*", entries);
        std::sort(entries.begin(), entries.end(), [](const FindFileData& a, const FindFileData& b) {
            std::string la = LowerAscii(a.cFileName), lb = LowerAscii(b.cFileName);
            return la != lb ? la < lb : a.cFileName < b.cFileName;
        });
        bool anyWide = false;
        for (const FindFileData& e : entries) {
            if (!e.isDirectory || e.cFileName == "." || e.cFileName == "..") continue;
            std::string folder = folderName.empty() ? e.cFileName : folderName + "/" + e.cFileName;
            // The account's inbox goes by the name INBOX, whatever the spelling of its folder.
            std::string mailbox =
                folderName.empty() && strcasecmp(e.cFileName.c_str(), kFolderInbox) == 0
                    ? std::string("INBOX")
                    : (mailboxName.empty() ? "" : mailboxName + "/") + FolderNameToMailboxName(e.cFileName);
            const bool subscribed = !lsub || IsSubscribedFolder(e.cFileName);
            const bool matches = MatchMailboxPattern(folder, match) == 1;
            const size_t at = out.size();
            if (subscribed && matches) out += start + ImapQuoteIfNeeded(mailbox) + "\r\n";
            const bool below = Walk(MailFilePath(path, e.cFileName), folder, mailbox, depth + 1);
            if (!subscribed && matches && below && match != wide)
                out.insert(at, "* LSUB (\\Noselect) \"/\" " + ImapQuoteIfNeeded(mailbox) + "\r\n");
            anyWide = anyWide || below || (subscribed && MatchMailboxPattern(folder, wide) == 1);
        }
        return anyWide;
    }
};

}  // namespace

int CServiceIMAP::ListFolders(const ImapSession& session, const std::string& reference, const std::string& pattern,
                              bool lsub) {
    std::string account = AccountFolder(session);
    if (account.empty() || pattern.empty()) return 1;
    std::string wide = reference + pattern;
    std::replace(wide.begin(), wide.end(), '%', '*');
    CFolderLister lister{reference + pattern, wide, lsub ? "* LSUB (\\Marked) \"/\" " : "* LIST (\\Marked) \"/\" ",
                         lsub, std::string()};
    lister.Walk(account, "", "", 0);
    if (!lister.out.empty()) Send(session, lister.out);
    return 1;
}

// --- SUBSCRIBE, UNSUBSCRIBE ------------------------------------------------------------------

// The subscriptions are fixed (see IsSubscribedFolder): SUBSCRIBE of a mailbox that stays
// unsubscribed and UNSUBSCRIBE of one that stays subscribed are refused; the others change nothing
// and say so with OK, the mailbox already being as asked.
int CServiceIMAP::HandleSubscribe(ImapSession& session, const ImapCommandLine& command) {
    std::string name;
    int result = 0;
    if (!ReadAstringArguments(session, command, {&name}, result)) return result;
    const std::string folder = MailboxFolder(session, name);
    const bool subscribed = IsSubscribedFolder(folder.substr(folder.rfind('/') + 1));
    if (command.cmd == "SUBSCRIBE" && !folder.empty() && !subscribed) {
        Send(session, command.tag + " NO " + command.cmd + " failed: the mailbox stays unsubscribed\r\n");
        return 1;
    }
    if (command.cmd == "UNSUBSCRIBE" && !folder.empty() && IsDirectory(folder) && subscribed) {
        Send(session, command.tag + " NO " + command.cmd + " failed: the mailbox stays subscribed\r\n");
        return 1;
    }
    Send(session, Outcome(command, true));
    return 1;
}

// --- STATUS ----------------------------------------------------------------------------------

int CServiceIMAP::HandleStatus(ImapSession& session, const ImapCommandLine& command) {
    CImapArgReader args = ArgReader(session, command.args);
    std::string name;
    int parsed = args.ReadAstring(name);
    if (parsed == kImapParseLost) return 0;
    std::vector<std::string> items;
    bool wellFormed = parsed == kImapParseOk && args.Peek() == '(';
    if (wellFormed) {
        args.Skip();
        while (wellFormed && args.Peek() != ')') {
            std::string item;
            wellFormed = args.Peek() != -1 && args.ReadListAstring(item) == kImapParseOk;
            item = UpperAscii(item);
            wellFormed = wellFormed && (item == "MESSAGES" || item == "RECENT" || item == "UIDNEXT" ||
                                        item == "UIDVALIDITY" || item == "UNSEEN");
            items.push_back(item);
        }
        if (wellFormed) args.Skip();
    }
    if (!wellFormed || items.empty() || !args.AtEnd()) return SendBad(session, command), 1;

    std::string folder = MailboxFolder(session, name);
    uint32_t validity = folder.empty() ? 0 : MailboxUidValidity(folder);
    if (validity == 0) {
        Send(session, Outcome(command, false));
        return 1;
    }
    const int64_t lastNumber = theDataMail.LastMessageNumber(session.user);  // before the listing, as SELECT
    const std::shared_ptr<const IndexedNumbers> numbers = IndexedNumbersOf(folder, ListIndexedFolder(folder));
    const std::vector<int32_t>& uids = numbers->numbers;
    const size_t unseen = numbers->unseen;
    std::string values;
    for (const std::string& item : items) {
        uint64_t value = 0;
        if (item == "MESSAGES") value = uids.size();
        if (item == "RECENT") value = CountUnclaimedRecent(folder, uids);
        if (item == "UIDNEXT")
            value =
                static_cast<uint64_t>(theDataMail.UidNext(session.user, lastNumber, uids.empty() ? 0 : uids.back()));
        if (item == "UIDVALIDITY") value = validity;
        if (item == "UNSEEN") value = unseen;
        values += (values.empty() ? "" : " ") + item + " " + std::to_string(value);
    }
    Send(session, "* STATUS " + ImapQuoteIfNeeded(name) + " (" + values + ")\r\n");
    Send(session, Outcome(command, true));
    return 1;
}

// --- CREATE, DELETE, RENAME ------------------------------------------------------------------

int CServiceIMAP::HandleCreate(ImapSession& session, const ImapCommandLine& command) {
    std::string name;
    int result = 0;
    if (!ReadAstringArguments(session, command, {&name}, result)) return result;
    bool ok = false;
    {
        std::string folder = MailboxFolder(session, name);
        // One new folder below an existing one; an existing folder is a failure.
        if (!folder.empty() && folder != AccountFolder(session)) ok = CreateMailFolder(folder);
    }
    Send(session, Outcome(command, ok));
    return 1;
}

int CServiceIMAP::HandleDelete(ImapSession& session, const ImapCommandLine& command) {
    std::string name;
    int result = 0;
    if (!ReadAstringArguments(session, command, {&name}, result)) return result;
    bool ok = false;
    std::string refusal;
    if (!IsStandardFolder(MailboxNameToFolderName(name))) {
        const std::string folder = MailboxFolder(session, name);
        // Only an empty folder goes: a mailbox with sub-folders or messages stays, and the answer
        // says which.
        if (!folder.empty()) ok = DeleteMailFolder(folder);
        std::vector<FindFileData> entries;
        if (!ok && !folder.empty() && FindFiles(folder, "*", entries) > 0) {
            const bool parent = std::any_of(entries.begin(), entries.end(),
                                            [](const FindFileData& entry) { return entry.isDirectory; });
            refusal = parent ? command.tag + " NO [HASCHILDREN] " + command.cmd +
                                   " failed: the mailbox has child mailboxes\r\n"
                             : command.tag + " NO " + command.cmd + " failed: the mailbox still holds messages\r\n";
        }
    }
    Send(session, refusal.empty() ? Outcome(command, ok) : refusal);
    return 1;
}

int CServiceIMAP::HandleRename(ImapSession& session, const ImapCommandLine& command) {
    std::string oldName, newName;
    int result = 0;
    if (!ReadAstringArguments(session, command, {&oldName, &newName}, result)) return result;
    bool ok = false;
    if (!IsStandardFolder(MailboxNameToFolderName(oldName))) {
        std::string from = MailboxFolder(session, oldName);
        std::string to = MailboxFolder(session, newName);
        // The folder moves with everything in it, below an existing parent, never over an
        // existing entry.
        if (!from.empty() && !to.empty()) ok = RenameMailFolder(from, to);
    }
    Send(session, Outcome(command, ok));
    return 1;
}
