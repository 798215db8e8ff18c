// The IMAP mailbox commands: SELECT, EXAMINE, LIST, LSUB, STATUS, CREATE, DELETE and RENAME.
// Every name a client sends is decoded, checked with IsUsableFolderName and resolved below the
// session's account folder, so no command reaches a path outside it.

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_ops.h"
#include "platform/mail_path.h"
#include "services/imap_mailbox_names.h"
#include "services/service_imap.h"

namespace {

constexpr int kMaxListDepth = 64;

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The folders every account has; removing or moving one would make later deliveries and
// submissions fail. The empty name is the account folder itself.
bool IsStandardFolder(const std::string& folderName) {
    std::vector<std::string> parts = SplitFolderText(folderName);
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + LowerAscii(p);
    static const char* const kStandard[] = {"",        "inbox",         "outbox",       "sents",
                                            "archive", "archive/inbox", "archive/sents"};
    return std::find(std::begin(kStandard), std::end(kStandard), joined) != std::end(kStandard);
}

// The path without its trailing "/".
std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// TAG OK CMD completed, or TAG NO CMD failed.
std::string Outcome(const ImapCommandLine& command, bool ok) {
    return command.tag + (ok ? " OK " : " NO ") + command.cmd + (ok ? " completed\r\n" : " failed\r\n");
}

}  // namespace

// --- SELECT, EXAMINE -------------------------------------------------------------------------

int CServiceIMAP::HandleSelect(ImapSession& session, const ImapCommandLine& command) {
    CImapArgReader args = ArgReader(session, command.args);
    std::string name;
    int parsed = args.ReadAstring(name);
    if (parsed == kImapParseLost) return 0;
    std::string folder = parsed == kImapParseOk ? MailboxFolder(session, name) : "";
    if (folder.empty()) {
        Send(session, Outcome(command, false));
        return 1;
    }
    std::vector<ImapMessageFile> files;
    std::string n = std::to_string(ListMessageFiles(folder, files));
    Send(session, "* " + n + " EXISTS\r\n");
    Send(session, "* " + n + " RECENT\r\n");
    Send(session, "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n");
    Send(session, "* OK [UNSEEN " + n + "] Message 0 is first unseen\r\n");
    Send(session, "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n");
    Send(session, "* OK [UIDVALIDITY 1] UIDs valid\r\n");
    Send(session, command.tag + " OK [READ-WRITE] " + command.cmd + " completed\r\n");
    session.currentFolder = folder;
    return 1;
}

int CServiceIMAP::HandleExamine(ImapSession& session, const ImapCommandLine& command) {
    Send(session, command.tag + " OK EXAMINE completed\r\n");
    return 1;
}

// --- LIST, LSUB ------------------------------------------------------------------------------

int CServiceIMAP::HandleListCommand(ImapSession& session, const ImapCommandLine& command, bool lsub) {
    CImapArgReader args = ArgReader(session, command.args);
    std::string reference, pattern;
    int parsed = args.ReadAstring(reference);
    // Without a pattern the pattern is empty and nothing is listed.
    if (parsed == kImapParseOk && !args.AtEnd()) parsed = args.ReadAstring(pattern);
    if (parsed == kImapParseLost) return 0;
    std::string referenceFolder = MailboxNameToFolderName(reference);
    std::string patternFolder = MailboxNameToFolderName(pattern);
    if (parsed != kImapParseOk || !IsUsableFolderName(referenceFolder) ||
        !IsUsableFolderName(patternFolder)) {
        Send(session, Outcome(command, false));
        return 1;
    }
    if (lsub) {
        HandleLsub(session, referenceFolder, patternFolder);
        Send(session, command.tag + " OK LSUB completed\r\n");
    } else {
        HandleList(session, referenceFolder, patternFolder);
        Send(session, command.tag + " OK LIST completed\r\n");
    }
    return 1;
}

namespace {

// Walks the account's folder tree depth-first, each folder before its sub-folders, the folders
// of one level in the order of their names; sends a line for every folder whose name (joined
// with "/") matches reference + pattern.
struct CFolderLister {
    CServiceIMAP& service;
    const ImapSession& session;
    std::string match;  // reference + pattern, in folder form
    const char* start;  // "* LIST (\\Marked) \"/\" " or the LSUB form
    bool lsub;

    void Walk(const std::string& path, const std::string& folderName,
              const std::string& mailboxName, int depth) {
        if (depth > kMaxListDepth) return;
        std::vector<FindFileData> entries;
        FindFiles(path, "*", entries);
        std::sort(entries.begin(), entries.end(), [](const FindFileData& a, const FindFileData& b) {
            std::string la = LowerAscii(a.cFileName), lb = LowerAscii(b.cFileName);
            return la != lb ? la < lb : a.cFileName < b.cFileName;
        });
        for (const FindFileData& e : entries) {
            if (!e.isDirectory || e.cFileName == "." || e.cFileName == "..") continue;
            std::string folder = folderName.empty() ? e.cFileName : folderName + "/" + e.cFileName;
            std::string mailbox = (mailboxName.empty() ? "" : mailboxName + "/") +
                                  FolderNameToMailboxName(e.cFileName);
            // LSUB leaves out the archive folder itself but lists what lies below it.
            bool hidden = lsub && strncasecmp(e.cFileName.c_str(), "archive", 7) == 0;
            if (!hidden && MatchMailboxPattern(folder, match))
                service.Send(session, start + ImapQuoteIfNeeded(mailbox) + "\r\n");
            Walk(path + "/" + e.cFileName, folder, mailbox, depth + 1);
        }
    }
};

}  // namespace

int CServiceIMAP::HandleList(const ImapSession& session, const std::string& reference,
                             const std::string& pattern) {
    std::string account = AccountFolder(session);
    if (account.empty() || pattern.empty()) return 1;
    CFolderLister lister{*this, session, reference + pattern, "* LIST (\\Marked) \"/\" ", false};
    lister.Walk(WithoutSlash(account), "", "", 0);
    return 1;
}

int CServiceIMAP::HandleLsub(const ImapSession& session, const std::string& reference,
                             const std::string& pattern) {
    std::string account = AccountFolder(session);
    if (account.empty() || pattern.empty()) return 1;
    CFolderLister lister{*this, session, reference + pattern, "* LSUB (\\Marked) \"/\" ", true};
    lister.Walk(WithoutSlash(account), "", "", 0);
    return 1;
}

// --- STATUS ----------------------------------------------------------------------------------

int CServiceIMAP::HandleStatus(ImapSession& session, const ImapCommandLine& command) {
    CImapArgReader args = ArgReader(session, command.args);
    std::string name;
    int parsed = args.ReadAstring(name);
    if (parsed == kImapParseLost) return 0;
    if (parsed != kImapParseOk) name.clear();
    // Nothing is counted; the items asked for are not looked at.
    Send(session, "* STATUS " + ImapQuoteIfNeeded("/" + name) + " ()\r\n");
    Send(session, Outcome(command, true));
    return 1;
}

// --- CREATE, DELETE, RENAME ------------------------------------------------------------------

int CServiceIMAP::HandleCreate(ImapSession& session, const ImapCommandLine& command) {
    CImapArgReader args = ArgReader(session, command.args);
    std::string name;
    int parsed = args.ReadAstring(name);
    if (parsed == kImapParseLost) return 0;
    bool ok = false;
    if (parsed == kImapParseOk) {
        std::string folder = MailboxFolder(session, name);
        // One new folder below an existing one; an existing folder is a failure.
        if (!folder.empty() && folder != AccountFolder(session)) {
            std::string path = WithoutSlash(folder);
            ok = IsDirectory(ParentOf(path)) && mkdir(path.c_str(), 0777) == 0;
        }
    }
    Send(session, Outcome(command, ok));
    return 1;
}

int CServiceIMAP::HandleDelete(ImapSession& session, const ImapCommandLine& command) {
    CImapArgReader args = ArgReader(session, command.args);
    std::string name;
    int parsed = args.ReadAstring(name);
    if (parsed == kImapParseLost) return 0;
    bool ok = false;
    if (parsed == kImapParseOk && !IsStandardFolder(MailboxNameToFolderName(name))) {
        std::string folder = MailboxFolder(session, name);
        // Only an empty folder goes: a mailbox with messages or sub-folders stays.
        if (!folder.empty()) ok = rmdir(WithoutSlash(folder).c_str()) == 0;
    }
    Send(session, Outcome(command, ok));
    return 1;
}

int CServiceIMAP::HandleRename(ImapSession& session, const ImapCommandLine& command) {
    CImapArgReader args = ArgReader(session, command.args);
    std::string oldName, newName;
    if (args.AtEnd()) return 0;
    int parsed = args.ReadAstring(oldName);
    if (parsed == kImapParseOk) {
        if (args.AtEnd()) return 0;  // one name only: the session ends
        parsed = args.ReadAstring(newName);
    }
    if (parsed == kImapParseLost) return 0;
    bool ok = false;
    if (parsed == kImapParseOk && !IsStandardFolder(MailboxNameToFolderName(oldName))) {
        std::string from = MailboxFolder(session, oldName);
        std::string to = MailboxFolder(session, newName);
        if (!from.empty() && !to.empty()) {
            std::string toPath = WithoutSlash(to);
            // The folder moves with everything in it, below an existing parent, never over an
            // existing entry.
            ok = IsDirectory(WithoutSlash(from)) && IsDirectory(ParentOf(toPath)) &&
                 MoveNoReplace(WithoutSlash(from), toPath);
        }
    }
    Send(session, Outcome(command, ok));
    return 1;
}
