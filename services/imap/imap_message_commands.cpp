// STORE (flags are markers in the file name, so a flag change is a rename), COPY (into another
// mailbox of the account, under a new number) and APPEND (a new message from the client, stored
// in the wire form that POP3 hands out).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/date_names.h"
#include "platform/file_ops.h"
#include "platform/mail_path.h"
#include "services/imap/imap_fetch_items.h"
#include "services/imap/imap_message_commands.h"
#include "services/imap/imap_mailbox_names.h"
#include "services/imap/imap_message_set.h"
#include "services/imap/service_imap.h"
#include "platform/text.h"
#include "store/current_message_file.h"
#include "store/data_mail.h"
#include "store/mailbox_state.h"
#include "store/message_rename.h"
#include "store/wire_form.h"

namespace {

// The flags in the order a STORE appends their markers.
const MessageFlag* const kStoreOrder[] = {&kFlagDeleted, &kFlagFlagged, &kFlagSeen, &kFlagAnswered, &kFlagDraft};

// True when the flag list ("(\Seen \Deleted)" or flags without parentheses) names the flag,
// in any letter case.
bool NamesFlag(const std::string& flagText, const MessageFlag& flag) {
    for (const std::string& word : Split(flagText, ' ')) {
        size_t b = word.find_first_not_of('('), e = word.find_last_not_of(')');
        if (b == std::string::npos) continue;
        const std::string name = word.substr(b, e - b + 1);
        if (name.size() == std::strlen(flag.name) && StartsWithNoCase(name, flag.name)) return true;
    }
    return false;
}

}  // namespace

std::string StoreFlagsOnMarkers(const std::string& markers, const std::string& operation, const std::string& flagText) {
    std::string out = markers;
    bool add = !operation.empty() && operation[0] == '+';
    bool replace = StartsWithNoCase(operation, "FLAGS");
    for (const MessageFlag* flag : kStoreOrder) {
        bool named = NamesFlag(flagText, *flag);
        if (add || (replace && named)) {
            if (named) AddMarker(out, *flag);
        } else if (named || replace) {
            RemoveMarker(out, *flag);
        }
    }
    return out;
}

int AnnouncedLiteralSize(const std::string& rest, int64_t& size) {
    std::string text = rest;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.size() < 3 || text.back() != '}') return 0;
    size_t open = text.rfind('{');
    if (open == std::string::npos || open + 2 > text.size() - 1) return 0;
    int64_t n = 0;
    for (size_t i = open + 1; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        n = n * 10 + (text[i] - '0');
        if (n > kMaxAppendLiteral) return 0;
    }
    size = n;
    return 1;
}

namespace {

// "FLAGS", "+FLAGS" or "-FLAGS", each with or without ".SILENT".
bool IsStoreOperation(const std::string& operation, bool& silent) {
    std::string word = UpperAscii(operation);
    silent = word.size() > 7 && word.compare(word.size() - 7, 7, ".SILENT") == 0;
    if (silent) word.resize(word.size() - 7);
    return word == "FLAGS" || word == "+FLAGS" || word == "-FLAGS";
}

// A flag list "(\Seen \Deleted)", or flags without parentheses ("\Seen \Deleted").
bool IsFlagList(const std::string& text) {
    if (text.empty()) return false;
    if (text.front() != '(') return text.find_first_of("()") == std::string::npos;
    return text.back() == ')' && text.find_first_of("()", 1) == text.size() - 1;
}

// The markers of the flags of an APPEND's flag list, in the order a STORE appends them.
std::string MarkersOfFlags(const std::string& flagList) { return StoreFlagsOnMarkers("", "+FLAGS", flagList); }

}  // namespace

namespace {

// Changes the flags of a message file and returns the title it carries afterwards: the old one
// when the file has gone. A file that another session renamed since the listing is found under
// its new name, and the change applies to the flags it has now.
std::string StoreFlagsOn(const ImapMailboxView& view, const IndexedMessage& f, const std::string& operation,
                         const std::string& flagText, CMarkerRenames& renames) {
    std::string name = f.name;
    FollowMessageFile(view.folder, f.number, name, [&](std::string& current) {
        const std::string markers = FlagMarkers(current);
        const std::string changed = StoreFlagsOnMarkers(markers, operation, flagText);
        return changed == markers || renames.Rename(current, changed);
    });
    return std::string(MessageTitle(name));
}

}  // namespace

int CServiceIMAP::HandleStore(ImapSession& session, const ImapCommandLine& command) {
    const std::string& args = command.args;
    size_t blank = args.find(' ');
    size_t blank2 = blank == std::string::npos ? blank : args.find(' ', blank + 1);
    bool silent = false;
    if (blank2 == std::string::npos) return SendBad(session, command), 1;
    const std::string set = args.substr(0, blank);
    const std::string operation = args.substr(blank + 1, blank2 - blank - 1);
    const std::string flagText = TrimSpace(args.substr(blank2 + 1));
    CImapSelectedMailbox& mailbox = session.mailbox;
    const ImapMailboxView& view = mailbox.View();
    std::vector<ImapSelectedMessage> selected;
    if (!IsStoreOperation(operation, silent) || !IsFlagList(flagText) || !mailbox.Messages(set, command.uid, selected))
        return SendBad(session, command), 1;
    if (mailbox.ReadOnly()) {
        Send(session, command.tag + " NO " + command.cmd + " failed: the mailbox is read-only\r\n");
        return 1;
    }
    std::string out;
    CMarkerRenames renames(view.folder);  // the folder is fsync'ed once, after the last rename
    for (const ImapSelectedMessage& message : selected) {
        const IndexedMessage& f = *message.file;
        const std::string title = StoreFlagsOn(view, f, operation, flagText, renames);
        if (silent) {
            // The client knows the change it asked for, not what other sessions changed
            // meanwhile: that is told at the next sync.
            mailbox.NoteFlags(message.sequence,
                              FlagBitsOf(StoreFlagsOnMarkers(view.ToldMarkers(f.number), operation, flagText)));
            continue;
        }
        mailbox.NoteFlags(message.sequence, FlagBitsOf(title));
        out += "* " + std::to_string(message.sequence) + " FETCH (";
        if (command.uid) out += "UID " + std::to_string(f.number) + " ";
        out += "FLAGS (" + view.FlagList(f.number, title) + "))\r\n";
    }
    // The files carry their new names either way, and the untagged answers tell them; an OK means
    // that the names are on disk.
    const bool synced = renames.Sync();
    Send(session,
         out + command.tag + (synced ? " OK " : " NO ") + command.cmd + (synced ? " completed\r\n" : " failed\r\n"));
    return 1;
}

int CServiceIMAP::HandleCopy(ImapSession& session, const ImapCommandLine& command) {
    const std::string failed = command.tag + " NO " + command.cmd + " failed\r\n";
    size_t blank = command.args.find(' ');
    if (blank == std::string::npos) return SendBad(session, command), 1;
    std::string set = command.args.substr(0, blank);

    CImapArgReader reader = ArgReader(session, command.args.substr(blank + 1));
    std::string mailbox;
    int parsed = reader.ReadAstring(mailbox);
    if (parsed == kImapParseLost) return 0;
    std::vector<ImapSelectedMessage> selected;
    if (parsed != kImapParseOk || !reader.AtEnd() || !session.mailbox.Messages(set, command.uid, selected))
        return SendBad(session, command), 1;
    std::string target = MailboxFolder(session, mailbox);
    if (target.empty()) return Send(session, failed), 1;
    if (!IsDirectory(target)) {
        Send(session, command.tag + " NO [TRYCREATE] " + command.cmd + " failed\r\n");
        return 1;
    }

    bool allCopied = true;
    std::string from, to;           // the UIDs copied and those of the copies, for COPYUID
    std::vector<std::string> made;  // the paths of the copies
    CFolderSyncs syncs;             // the target is fsync'ed once, after the last copy
    for (const ImapSelectedMessage& message : selected) {
        const IndexedMessage& f = *message.file;
        // The copy is written first and takes its number as it appears, so the messages of a
        // folder appear in the order of their numbers. A file that another session renamed since
        // the listing is copied under its new name, with the flags it has now.
        CAtomicFileWriter writer;
        std::string name = f.name;
        const MessageFileStep read =
            FollowMessageFile(session.mailbox.Folder(), f.number, name, [&](std::string& current) {
                return CopyInto(MailFilePath(session.mailbox.Folder(), current), MailFilePath(target, current), writer);
            });
        if (read != MessageFileStep::Done) {
            allCopied = false;
            break;
        }
        const NewMessageFile copy = theDataMail.NewMessageInPath(
            session.user, target, FlagMarkers(name),
            [&](const std::string& path) { return writer.CommitAs(path, syncs); }, &syncs);
        if (copy.number <= 0 || copy.path.empty()) {
            allCopied = false;
            break;
        }
        made.push_back(copy.path);
        from += (from.empty() ? "" : ",") + std::to_string(f.number);
        to += (to.empty() ? "" : ",") + std::to_string(copy.number);
    }
    if (!syncs.Flush()) allCopied = false;
    // A COPY that fails leaves the target as it was: a client that tries again would double
    // every message copied before the failure.
    if (!allCopied) theDataMail.DeleteMessageFiles(session.user, made);
    // Copies into the selected mailbox are announced before the tagged reply.
    if (target == session.mailbox.Folder()) session.mailbox.Sync(command.uid);
    // A client moves messages as COPY, STORE \Deleted, EXPUNGE: an OK must mean every copy exists.
    uint32_t validity = MailboxUidValidity(target);
    std::string code = from.empty() || !validity
                           ? std::string()
                           : "[COPYUID " + std::to_string(validity) + " " + from + " " + to + "] ";
    Send(session, allCopied ? command.tag + " OK " + code + command.cmd + " completed\r\n" : failed);
    return 1;
}

int CServiceIMAP::HandleAppend(ImapSession& session, const ImapCommandLine& command) {
    const std::string failed = command.tag + " NO APPEND failed\r\n";
    CImapArgReader reader = ArgReader(session, command.args);
    std::string mailbox;
    int parsed = reader.ReadAstring(mailbox);
    if (parsed == kImapParseLost) return 0;
    std::string rest = reader.Rest();
    int64_t size = 0;
    if (parsed != kImapParseOk || !AnnouncedLiteralSize(rest, size)) return SendBad(session, command), 1;
    // The flag list and the date-time, when they come before the literal.
    std::string markers;
    time_t internalDate = 0;
    std::string options = TrimSpace(rest);
    if (!options.empty() && options.front() == '(') {
        size_t close = options.find(')');
        if (close == std::string::npos) return SendBad(session, command), 1;
        markers = MarkersOfFlags(options.substr(0, close + 1));
        options = TrimSpace(options.substr(close + 1));
    }
    if (!options.empty() && options.front() == '"') {
        size_t close = options.find('"', 1);
        if (close == std::string::npos || !ParseImapDateTime(options.substr(1, close - 1), internalDate))
            return SendBad(session, command), 1;
    }
    std::string folder = MailboxFolder(session, mailbox);
    if (folder.empty()) return Send(session, failed), 1;
    if (!IsDirectory(folder)) {
        Send(session, command.tag + " NO [TRYCREATE] APPEND failed\r\n");
        return 1;
    }

    // The message is written first and takes its number as it appears in the folder, so the
    // messages of a folder appear in the order of their numbers.
    CAtomicFileWriter file;
    if (!file.Open(MailFilePath(folder, "append.eml"))) return Send(session, failed), 1;
    SendContinuation(session);

    // The message is kept as sent; only its leading dots are doubled, as in every message file.
    // The date the client gave is its INTERNALDATE: the file's time.
    if (internalDate) file.SetModificationTime(static_cast<int64_t>(internalDate) * 1000000000);
    std::string out;
    CAppendWireWriter wire;
    std::vector<char> buf(64 * 1024);
    while (size > 0) {
        size_t n = static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(buf.size())));
        if (!ReceiveExact(session, buf.data(), n)) return 0;  // the writer drops the partial file
        wire.Feed(buf.data(), n, out);
        size -= static_cast<int64_t>(n);
        if (!file.Write(out)) return 0;
        out.clear();
    }
    std::string restOfLine;
    bool lineOk = ReadCommandLine(session, restOfLine) == LineStatus::Line;
    if (!lineOk) return 0;
    // The command ends with its literal: text after it is refused, and nothing is stored.
    if (restOfLine.find_first_not_of("\r\n") != std::string::npos) return SendBad(session, command), 1;
    CFolderSyncs syncs;
    const NewMessageFile appended = theDataMail.NewMessageInPath(
        session.user, folder, markers, [&](const std::string& path) { return file.CommitAs(path, syncs); }, &syncs);
    const int32_t number = appended.number;
    if (number <= 0 || appended.path.empty()) return Send(session, failed), 1;
    if (!syncs.Flush()) {
        // Not durable: a client that tries again would otherwise find the message twice.
        theDataMail.DeleteMessageFiles(session.user, {appended.path});
        return Send(session, failed), 1;
    }
    // A message appended to the selected mailbox is announced before the tagged reply.
    if (session.mailbox.Selected() && folder == session.mailbox.Folder()) session.mailbox.Sync(true);
    uint32_t validity = MailboxUidValidity(folder);
    Send(session, command.tag + " OK [APPENDUID " + std::to_string(validity) + " " + std::to_string(number) +
                      "] APPEND completed\r\n");
    return 1;
}
