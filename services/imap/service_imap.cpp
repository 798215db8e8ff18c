// The IMAP session: the loop, the command table and its dispatcher, the commands with fixed
// replies, LOGIN, CLOSE, EXPUNGE and LOGOUT.

#include "platform/mail_path.h"
#include "services/imap/service_imap.h"
#include "services/session_frame.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "net/job_pool.h"
#include "platform/file_ops.h"
#include "platform/service_limits.h"
#include "platform/text.h"
#include "services/imap/imap_mailbox_names.h"
#include "services/imap/imap_message_set.h"
#include "store/current_message_file.h"
#include "store/data_mail.h"
#include "store/folder_index.h"
#include "store/message_file.h"

CServiceIMAP theServiceIMAP;

// --- helpers -------------------------------------------------------------------------------

int CServiceIMAP::Send(const ImapSession& session, const std::string& text) {
    if (!session.mailbox.HasPending()) return session.stream->Write(text);
    return session.stream->Write(session.mailbox.TakePending() + text);
}

int CServiceIMAP::SendContinuation(const ImapSession& session) {
    // Ahead of the pending untagged responses: a client waiting for it takes nothing else.
    return session.stream->Write("+ Ready for literal data\r\n");
}

int CServiceIMAP::ReceiveExact(const ImapSession& session, char* buffer, size_t count) {
    return session.stream->ReadExact(buffer, count);
}

namespace {

// The tag that begins an over-long command line, when one can be read there: a run of tag
// characters (RFC 3501: printable, none of "(){%*+\"\\") followed by a blank. Else "*".
std::string TagOfOverLongLine(const std::string& head) {
    size_t blank = head.find(' ');
    if (blank == 0 || blank == std::string::npos) return "*";
    for (size_t i = 0; i < blank; ++i) {
        unsigned char c = static_cast<unsigned char>(head[i]);
        if (c <= 0x20 || c >= 0x7F || std::strchr("(){%*+\"\\", c)) return "*";
    }
    return head.substr(0, blank);
}

}  // namespace

LineStatus CServiceIMAP::ReadCommandLine(const ImapSession& session, std::string& line, bool tagged) {
    // The first kCommandLineLimit bytes are kept, so that an over-long line's tag can be answered.
    const LineStatus head = session.stream->ReadPiece(line, kCommandLineLimit);
    if (head != LineStatus::Line) return head;
    if (!line.empty() && line.back() == '\n') return LineStatus::Line;  // a whole line; a piece has no line end
    std::string tail;
    LineStatus rest = session.stream->ReadLine(tail, 0);  // the rest, read to its end and dropped
    if (rest != LineStatus::Line && rest != LineStatus::TooLong) return rest;
    Send(session, (tagged ? TagOfOverLongLine(line) : std::string("*")) + " BAD line too long\r\n");
    line.clear();
    return LineStatus::TooLong;
}

CImapArgReader CServiceIMAP::ArgReader(const ImapSession& session, const std::string& text) {
    const ImapSession* s = &session;
    return CImapArgReader(text, [this, s](size_t count, std::string& data, std::string& rest) {
        SendContinuation(*s);
        data.assign(count, '\0');
        if (count > 0 && !ReceiveExact(*s, data.data(), count)) return 0;
        if (ReadCommandLine(*s, rest) != LineStatus::Line) return 0;
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
        return 1;
    });
}

bool CServiceIMAP::ReadAstringArguments(ImapSession& session, const ImapCommandLine& command,
                                        std::initializer_list<std::string*> out, int& result) {
    CImapArgReader args = ArgReader(session, command.args);
    int parsed = kImapParseOk;
    for (std::string* value : out) {
        if (parsed == kImapParseOk) parsed = args.ReadAstring(*value);
    }
    if (parsed == kImapParseLost) return result = 0, false;
    if (parsed != kImapParseOk || !args.AtEnd()) return SendBad(session, command), result = 1, false;
    return true;
}

std::string CServiceIMAP::AccountFolder(const ImapSession& session) {
    if (session.user.empty()) return "";
    return theDataMail.FolderPath(session.user, "");
}

std::string CServiceIMAP::MailboxFolder(const ImapSession& session, const std::string& mailboxName) {
    if (session.user.empty()) return "";
    std::string folder = MailboxNameToFolderName(mailboxName);
    // A name without a component ("", "/") would be the account folder itself: no mailbox.
    if (!IsUsableFolderName(folder) || folder.find_first_not_of('/') == std::string::npos) return "";
    return theDataMail.FolderPath(session.user, folder);
}

int CServiceIMAP::SendBad(const ImapSession& session, const ImapCommandLine& command) {
    return Send(session, command.tag + " BAD " + command.cmd + " arguments invalid\r\n");
}

// --- session -------------------------------------------------------------------------------

int CServiceIMAP::RunJob(SessionJob* job) {
    return RunSessionOnSocket(job->socket, *this, [this, job](CConnStream& stream) {
        ImapSession session;
        session.job = job;
        session.stream = &stream;
        Send(session, "* OK QMIMAP\r\n");
        // An over-long line is answered by the reader, tagged where it can be.
        auto read = [&](std::string& line) { return ReadCommandLine(session, line, true); };
        const CommandWait wait{[&] { return session.LoggedIn(); }, ImapSessionIdleMs,
                               "* BYE QMIMAP autologout, idle too long\r\n"};
        // Input that ends (closed, silent too long, the service stopping) ends the session as a
        // failure.
        return RunCommandLoop(
            *this, stream, wait, read,
            [&](const std::string& line) {
                return HandleCommand(session, line) ? CommandResult::Next : CommandResult::Close;
            },
            CommandResult::Close);
    });
}

std::string CServiceIMAP::GetStatusText() { return FormatStatusText("IMAP"); }

namespace {

using Row = ImapCommandRow;
const ImapCommandRow kCommands[] = {
    {"CAPABILITY", &CServiceIMAP::HandleCapability, Row::Any, false, false},
    {"NOOP", &CServiceIMAP::HandleNoop, Row::Any, false, false},
    {"LOGOUT", &CServiceIMAP::HandleLogout, Row::Any, false, false},
    {"LOGIN", &CServiceIMAP::HandleLogin, Row::Any, false, false},
    {"SELECT", &CServiceIMAP::HandleSelect, Row::LoggedIn, false, false},
    {"EXAMINE", &CServiceIMAP::HandleExamine, Row::LoggedIn, false, false},
    {"CREATE", &CServiceIMAP::HandleCreate, Row::LoggedIn, false, false},
    {"DELETE", &CServiceIMAP::HandleDelete, Row::LoggedIn, false, false},
    {"RENAME", &CServiceIMAP::HandleRename, Row::LoggedIn, false, false},
    {"SUBSCRIBE", &CServiceIMAP::HandleSubscribe, Row::LoggedIn, false, false},
    {"UNSUBSCRIBE", &CServiceIMAP::HandleSubscribe, Row::LoggedIn, false, false},
    {"LIST", &CServiceIMAP::HandleList, Row::LoggedIn, false, false},
    {"LSUB", &CServiceIMAP::HandleLsub, Row::LoggedIn, false, false},
    {"STATUS", &CServiceIMAP::HandleStatus, Row::LoggedIn, false, false},
    {"APPEND", &CServiceIMAP::HandleAppend, Row::LoggedIn, false, false},
    {"CHECK", &CServiceIMAP::HandleCheck, Row::Selected, false, false},
    {"CLOSE", &CServiceIMAP::HandleClose, Row::Selected, false, false},
    {"EXPUNGE", &CServiceIMAP::HandleExpunge, Row::Selected, true, false},
    {"SEARCH", &CServiceIMAP::HandleSearch, Row::Selected, true, true},
    {"FETCH", &CServiceIMAP::HandleFetch, Row::Selected, true, true},
    {"STORE", &CServiceIMAP::HandleStore, Row::Selected, true, true},
    {"COPY", &CServiceIMAP::HandleCopy, Row::Selected, true, true},
    {"UID", &CServiceIMAP::HandleUid, Row::Selected, false, false},
};

}  // namespace

const ImapCommandRow* FindImapCommand(const std::string& word) {
    for (const ImapCommandRow& row : kCommands)
        if (word == row.name) return &row;
    return nullptr;
}

int CServiceIMAP::HandleCommand(ImapSession& session, const std::string& line) {
    ImapCommandLine command;
    if (!SplitImapCommandLine(line, command)) return 0;
    return Dispatch(session, command);
}

int CServiceIMAP::Dispatch(ImapSession& session, const ImapCommandLine& command) {
    const ImapCommandRow* row = FindImapCommand(command.cmd);
    if (!row) {
        Send(session, command.tag + " BAD " + command.cmd + " unknown command\r\n");
        return 1;
    }
    if ((row->state != Row::Any && !session.LoggedIn()) ||
        (row->state == Row::Selected && !session.mailbox.Selected())) {
        Send(session, command.tag + " NO " + command.cmd + " failed\r\n");
        return 1;
    }
    if (session.mailbox.Selected()) session.mailbox.Sync(!row->namesSequences);
    return (this->*row->handler)(session, command);
}

int CServiceIMAP::HandleUid(ImapSession& session, const ImapCommandLine& command) {
    ImapCommandLine sub;
    sub.tag = command.tag;
    size_t blank = command.args.find(' ');
    std::string word = UpperAscii(command.args.substr(0, blank));
    sub.cmd = word.empty() ? "UID" : "UID " + word;
    sub.args = blank == std::string::npos ? std::string() : command.args.substr(blank + 1);
    sub.uid = true;
    const ImapCommandRow* row = FindImapCommand(word);
    if (!row || !row->uidForm) return SendBad(session, sub), 1;
    return (this->*row->handler)(session, sub);
}

// --- commands with fixed replies -------------------------------------------------------------

int CServiceIMAP::HandleCapability(ImapSession& session, const ImapCommandLine& command) {
    if (!command.args.empty()) return SendBad(session, command), 1;
    Send(session, "* CAPABILITY IMAP4 IMAP4rev1 UIDPLUS\r\n");
    Send(session, command.tag + " OK CAPABILITY completed\r\n");
    return 1;
}

int CServiceIMAP::HandleNoop(ImapSession& session, const ImapCommandLine& command) {
    if (!command.args.empty()) return SendBad(session, command), 1;
    Send(session, command.tag + " OK NOOP completed\r\n");
    return 1;
}

int CServiceIMAP::HandleCheck(ImapSession& session, const ImapCommandLine& command) {
    if (!command.args.empty()) return SendBad(session, command), 1;
    Send(session, command.tag + " OK CHECK completed\r\n");
    return 1;
}

// --- LOGIN -----------------------------------------------------------------------------------

int CServiceIMAP::HandleLogin(ImapSession& session, const ImapCommandLine& command) {
    MarkJobLoggingIn();
    CImapArgReader args = ArgReader(session, command.args);
    std::string user, password;
    // A missing or malformed argument ends the session without a reply. One that holds a NUL
    // byte, in whatever form, goes to the check like any other, which refuses it.
    auto read = [&](std::string& value) {
        const int parsed = args.ReadAstring(value);
        return parsed == kImapParseOk || parsed == kImapParseNul;
    };
    if (!read(user) || !read(password)) return 0;
    if (!args.AtEnd()) return SendBad(session, command), 1;
    // Refused with a tagged NO (RFC 3501), also an account whose address names no mail folder.
    const LoginReplies replies{command.tag + " OK LOGIN completed\r\n", command.tag + " NO LOGIN failed\r\n"};
    const LoginOutcome login = session.login.Run(
        *this, *session.stream, user, password, replies, [&] { return !theDataMail.FolderPath(user, "").empty(); },
        [&](const std::string& text) { Send(session, text); });
    if (login == LoginOutcome::Accepted) {
        // After the reply, which carries what was left to tell of the mailbox selected before.
        session.user = user;
        session.mailbox.Deselect();
    }
    return login == LoginOutcome::Ended ? 0 : 1;
}

// --- CLOSE, EXPUNGE, LOGOUT ------------------------------------------------------------------

// Removes the session's messages that are marked deleted now, under the names they have now:
// another session may have renamed one since this one listed the folder, or taken its mark away.
bool CServiceIMAP::PurgeDeleted(const ImapSession& session, const std::unordered_set<int32_t>* only) {
    const std::string& folder = session.mailbox.Folder();
    const IndexedFolder listing = ListIndexedFolder(folder);
    std::vector<std::string> paths;
    // Both listings ascend by number: the current entries are found by one walk.
    size_t at = 0;
    const IndexedMessage* previous = nullptr;
    for (const IndexedMessage& f : session.mailbox.Files()) {
        if (previous && previous->number == f.number) continue;  // one number listed under two names
        previous = &f;
        if (only && !only->count(f.number)) continue;
        const std::span<const IndexedMessage> entries = IndexedEntriesOf(*listing, f.number, at);
        at = static_cast<size_t>(entries.data() - listing->data()) + entries.size();
        if (entries.empty()) continue;
        const IndexedMessage& now = CurrentEntryOf(folder, entries);
        if (TitleHasMarker(MessageTitle(now.name), MarkerDeleted))  // "+d" is a draft
            paths.push_back(MailFilePath(folder, now.name));
    }
    return theDataMail.DeleteMessageFiles(session.user, paths);
}

int CServiceIMAP::HandleClose(ImapSession& session, const ImapCommandLine& command) {
    if (!command.args.empty()) return SendBad(session, command), 1;
    // An examined mailbox stays as it is. CLOSE has no NO: deletions that cannot be made durable
    // are told to the operator only.
    if (!session.mailbox.ReadOnly()) PurgeDeleted(session);
    session.mailbox.Deselect();  // CLOSE tells no expunges
    Send(session, command.tag + " OK CLOSE completed\r\n");
    return 1;
}

// EXPUNGE, and UID EXPUNGE, which removes only the deleted messages among the UIDs it names.
int CServiceIMAP::HandleExpunge(ImapSession& session, const ImapCommandLine& command) {
    std::vector<ImapSelectedMessage> selected;
    if (command.uid ? !session.mailbox.Messages(command.args, true, selected) : !command.args.empty())
        return SendBad(session, command), 1;
    if (session.mailbox.ReadOnly()) {
        Send(session, command.tag + " NO " + command.cmd + " failed: the mailbox is read-only\r\n");
        return 1;
    }
    std::unordered_set<int32_t> only;
    for (const ImapSelectedMessage& m : selected) only.insert(m.file->number);
    const bool done = PurgeDeleted(session, command.uid ? &only : nullptr);
    // The untagged EXPUNGEs name only the messages whose files are gone.
    session.mailbox.Sync(true);
    Send(session,
         command.tag + (done ? " OK " + command.cmd + " completed\r\n" : " NO " + command.cmd + " failed\r\n"));
    return 1;
}

// Messages marked deleted stay until CLOSE or EXPUNGE; the connection closes after the reply.
int CServiceIMAP::HandleLogout(ImapSession& session, const ImapCommandLine& command) {
    if (!command.args.empty()) return SendBad(session, command), 1;
    Send(session, "* BYE QMIMAP logging out\r\n");
    Send(session, command.tag + " OK LOGOUT completed\r\n");
    return 0;
}
