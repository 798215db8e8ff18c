// The IMAP session: the loop, the command line split, the login requirement, the dispatcher
// and the commands with fixed replies, LOGIN and the purge of deleted messages.

#include "services/service_imap.h"
#include "services/session_socket.h"

#include <strings.h>

#include <algorithm>

#include "data/data_local_account.h"
#include "platform/file_ops.h"
#include "services/imap_mailbox_names.h"
#include "services/service_pop3_remote.h"
#include "store/data_mail.h"

// The one IMAP service object; the session code below runs as its methods.
CServiceIMAP theServiceIMAP;

namespace {

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The length test comes first, so a name shorter than four characters is never read before its
// start; "a.EML" matches and "eml" does not.
bool EndsWithEmlNoCase(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".eml") == 0;
}

}  // namespace

// Appends the folder's non-directory ".eml" entries that match `pattern` to `files` and returns
// how many it added, not the new total. Each entry's title is its name without the last four
// characters.
int ListMessageFiles(const std::string& folder, std::vector<ImapMessageFile>& files,
                     const std::string& pattern) {
    std::vector<FindFileData> found;
    FindFiles(folder, pattern, found);
    size_t before = files.size();
    for (const FindFileData& f : found) {
        if (f.isDirectory || !EndsWithEmlNoCase(f.cFileName)) continue;
        ImapMessageFile m;
        m.name = f.cFileName;
        m.title = f.cFileName.substr(0, f.cFileName.size() - 4);
        m.number = MessageNumberOf(f.cFileName);
        m.size = static_cast<int64_t>(f.nFileSize);
        m.modified = static_cast<time_t>(f.ftLastWriteTime / 1000000000);
        files.push_back(std::move(m));
    }
    // Only the appended part is sorted, so entries already in `files` keep their place. Sorting is
    // by file number, and names break ties: two files numbered 7, "7b.eml" and "7a.eml", come out
    // as 7a then 7b.
    std::sort(files.begin() + static_cast<std::ptrdiff_t>(before), files.end(),
              [](const ImapMessageFile& a, const ImapMessageFile& b) {
                  return a.number != b.number ? a.number < b.number : a.name < b.name;
              });
    return static_cast<int>(files.size() - before);
}

// --- helpers -------------------------------------------------------------------------------

int CServiceIMAP::Send(const ImapSession& session, const std::string& text) {
    // Gives back whatever the stream's Write returns; most callers here ignore it.
    return session.stream->Write(text);
}

int CServiceIMAP::SendContinuation(const ImapSession& session) {
    return Send(session, "+ Ready for literal data\r\n");
}

int CServiceIMAP::ReceiveExact(const ImapSession& session, char* buffer, size_t count) {
    return session.stream->ReadExact(buffer, count);
}

// Three outcomes: 1 for a line, -1 for a line over kCommandLineLimit (already answered with an
// untagged BAD, so the caller only skips it), and 0 for any other status, which the callers treat
// as the end of the session.
int CServiceIMAP::ReadCommandLine(const ImapSession& session, std::string& line) {
    switch (session.stream->ReadLine(line, kCommandLineLimit)) {
        case LineStatus::Line: return 1;
        case LineStatus::TooLong:
            Send(session, "* BAD line too long\r\n");
            return -1;
        default: return 0;
    }
}

// The callback serves a literal in the arguments. It sends the continuation, reads exactly `count`
// bytes, and then reads the rest of the command line that follows the literal, with trailing CR
// and LF removed. It holds a pointer to the session, so the reader must not be used after that
// session is gone.
CImapArgReader CServiceIMAP::ArgReader(const ImapSession& session, const std::string& text) {
    const ImapSession* s = &session;
    return CImapArgReader(text, [this, s](size_t count, std::string& data, std::string& rest) {
        SendContinuation(*s);
        data.assign(count, '\0');
        // A zero-length literal reads no bytes but still takes the rest of the line.
        if (count > 0 && !ReceiveExact(*s, data.data(), count)) return 0;
        if (ReadCommandLine(*s, rest) != 1) return 0;
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
        return 1;
    });
}

// "" when no user is set or the store gives no path; otherwise the path ends in "/", so file names
// can be appended directly.
std::string CServiceIMAP::AccountFolder(const ImapSession& session) {
    if (session.user.empty()) return "";
    std::string path = theDataMail.FolderPath(session.user, "");
    return path.empty() ? "" : path + "/";
}

// "" when no user is set, when the converted folder name fails IsUsableFolderName, or when the
// store has no path; callers test for the empty string.
std::string CServiceIMAP::MailboxFolder(const ImapSession& session, const std::string& mailboxName) {
    if (session.user.empty()) return "";
    std::string folder = MailboxNameToFolderName(mailboxName);
    if (!IsUsableFolderName(folder)) return "";
    std::string path = theDataMail.FolderPath(session.user, folder);
    return path.empty() ? "" : path + "/";
}

// --- session -------------------------------------------------------------------------------

int CServiceIMAP::RunJob(SessionJob* job) {
    // Each connection gets its own ImapSession on the stack, and the greeting goes out before the
    // first read.
    return RunSessionOnSocket(job->socket, *this, [this, job](CConnStream& stream) {
        try {
            ImapSession session;
            session.job = job;
            session.stream = &stream;
            Send(session, "* OK QMIMAP\r\n");
            std::string line;
            // m_running is tested only between lines. A stop takes effect after the current read
            // returns, and the session then ends with 1.
            while (m_running) {
                int read = ReadCommandLine(session, line);
                if (read < 0) continue;  // too long: answered, and the session goes on
                if (read == 0) return 0;
                if (!HandleCommand(session, line)) return 0;
            }
            return 1;
        } catch (...) {
            // An unexpected failure ends this session only; the pool closes the connection.
            return 0;
        }
    });
}

std::string CServiceIMAP::GetStatusText() { return FormatStatusText("IMAP"); }

// Returns 0 to end the session, and 0 also when the line cannot be split. Before a login only
// CAPABILITY, NOOP, LOGIN and LOGOUT get through; any other command gets a tagged NO and the
// session continues. These names are compared exactly as split, while HandleUid and DispatchLate
// compare without case.
int CServiceIMAP::HandleCommand(ImapSession& session, const std::string& line) {
    ImapCommandLine command;
    if (!SplitImapCommandLine(line, command)) return 0;
    const std::string& cmd = command.cmd;

    if (!session.LoggedIn() && cmd != "CAPABILITY" && cmd != "NOOP" && cmd != "LOGIN" &&
        cmd != "LOGOUT") {
        Send(session, command.tag + " NO " + cmd + " failed\r\n");
        return 1;
    }

    if (cmd == "CAPABILITY") return HandleCapability(session, command);
    if (cmd == "CLOSE") return HandleClose(session, command);
    if (cmd == "APPEND") return HandleAppend(session, command);
    if (cmd == "EXPUNGE") return HandleExpunge(session, command);
    if (cmd == "LOGOUT") return HandleLogout(session, command);
    if (cmd == "EXAMINE") return HandleExamine(session, command);
    if (cmd == "CHECK") return HandleCheck(session, command);
    if (cmd == "NOOP") return HandleNoop(session, command);
    if (cmd == "LOGIN") return HandleLogin(session, command);
    if (cmd == "LIST") return HandleListCommand(session, command, false);
    if (cmd == "LSUB") return HandleListCommand(session, command, true);
    if (cmd == "UNSUBSCRIBE") {
        Send(session, command.tag + " OK UNSUBSCRIBE completed\r\n");
        return 1;
    }
    if (cmd == "SELECT") return HandleSelect(session, command);
    if (cmd == "FETCH") {
        // A plain FETCH is a UID FETCH: message numbers and UIDs are the same file numbers.
        command.cmd = "UID";
        // For example, "a1 FETCH 3 BODY[]" becomes cmd "UID" with args "FETCH 3 BODY[]".
        command.args = "FETCH " + command.args;
    }
    if (command.cmd == "UID") return HandleUid(session, command);
    return DispatchLate(session, command);
}

// Arguments with no blank, such as a bare "UID FETCH", end the session. Subcommands other than
// FETCH and SEARCH are run through DispatchLate under their own name, so "UID COPY 4 Sent" runs
// COPY.
int CServiceIMAP::HandleUid(ImapSession& session, ImapCommandLine& command) {
    size_t blank = command.args.find(' ');
    if (blank == std::string::npos) return 0;
    std::string sub = command.args.substr(0, blank);
    std::string rest = command.args.substr(blank + 1);
    if (EqualsNoCase(sub, "FETCH")) {
        if (!HandleFetch(session, rest)) return 0;
        Send(session, command.tag + " OK UID FETCH completed\r\n");
        return 1;
    }
    if (EqualsNoCase(sub, "SEARCH")) {
        // HandleSearch sends nothing, so the reply is only the tagged OK.
        HandleSearch(session, rest);
        Send(session, command.tag + " OK UID SEARCH completed\r\n");
        return 1;
    }
    command.cmd = sub;
    command.args = rest;
    return DispatchLate(session, command);
}

// The result of STORE is not passed on, so the session always continues after it. Any command not
// named here gets a tagged "OK <cmd> completed".
int CServiceIMAP::DispatchLate(ImapSession& session, ImapCommandLine& command) {
    const std::string& cmd = command.cmd;
    if (EqualsNoCase(cmd, "STATUS")) return HandleStatus(session, command);
    if (EqualsNoCase(cmd, "CREATE")) return HandleCreate(session, command);
    if (EqualsNoCase(cmd, "DELETE")) return HandleDelete(session, command);
    if (EqualsNoCase(cmd, "RENAME")) return HandleRename(session, command);
    if (EqualsNoCase(cmd, "STORE")) {
        HandleStore(session, command);
        return 1;
    }
    if (EqualsNoCase(cmd, "COPY")) return HandleCopy(session, command);
    Send(session, command.tag + " OK " + cmd + " completed\r\n");
    return 1;
}

// --- commands with fixed replies -------------------------------------------------------------

int CServiceIMAP::HandleCapability(ImapSession& session, const ImapCommandLine& command) {
    // The capability line is fixed; it does not depend on the session's state.
    Send(session, "* CAPABILITY IMAP4 IMAP4rev1 AUTH=KERBEROS_V4\r\n");
    Send(session, command.tag + " OK CAPABILITY completed\r\n");
    return 1;
}

int CServiceIMAP::HandleNoop(ImapSession& session, const ImapCommandLine& command) {
    Send(session, command.tag + " OK NOOP completed\r\n");
    return 1;
}

int CServiceIMAP::HandleCheck(ImapSession& session, const ImapCommandLine& command) {
    Send(session, command.tag + " OK CHECK completed\r\n");
    return 1;
}

int CServiceIMAP::HandleSearch(const ImapSession&, const std::string&) { return 1; }

// --- LOGIN -----------------------------------------------------------------------------------

int CServiceIMAP::HandleLogin(ImapSession& session, const ImapCommandLine& command) {
    CImapArgReader args = ArgReader(session, command.args);
    std::string user, password;
    // A missing or malformed argument ends the session without a reply.
    if (args.ReadAstring(user) != kImapParseOk) return 0;
    if (args.ReadAstring(password) != kImapParseOk) return 0;
    if (!theDataLocalAccount.CheckLogin(user, password)) {
        // Refused after a pause with a tagged NO (RFC 3501); the third refusal ends the session.
        const bool last = session.loginFailures.Refused(*this, session.job->socket, "IMAP", user);
        Send(session, command.tag + " NO LOGIN failed\r\n");
        return last ? 0 : 1;
    }
    // An account the store has no folder for ends the session without a reply.
    std::string folder = theDataMail.FolderPath(user, "");
    if (folder.empty()) return 0;
    // The OK is sent before session.user is set. Collection for the user is requested on each
    // accepted login, and currentFolder keeps a trailing "/" because PurgeDeleted appends file
    // names to it directly.
    Send(session, command.tag + " OK LOGIN completed\r\n");
    session.user = user;
    theServicePop3Remote.RequestCollectNow(user);
    session.currentFolder = folder + "/";
    return 1;
}

// --- purge of deleted messages ---------------------------------------------------------------

void CServiceIMAP::PurgeDeleted(const ImapSession& session, bool expungeLines) {
    // Nothing is purged before a login: there is no folder of the user's yet.
    if (!session.LoggedIn() || session.currentFolder.empty()) return;
    // Files are taken in ascending number order, so any EXPUNGE lines come out in that order.
    std::vector<ImapMessageFile> files;
    ListMessageFiles(session.currentFolder, files);
    for (const ImapMessageFile& f : files) {
        if (f.title.find(MarkerDeleted) == std::string::npos) continue;  // "+d" is a draft
        // A file that cannot be deleted stays in place and gets no EXPUNGE line.
        if (!DeleteFileAt(session.currentFolder + f.name)) continue;
        // The number sent is the file number, which this server also uses as the message number.
        if (expungeLines) Send(session, "* " + std::to_string(f.number) + " EXPUNGE\r\n");
    }
}

int CServiceIMAP::HandleClose(ImapSession& session, const ImapCommandLine& command) {
    // CLOSE purges without untagged lines.
    PurgeDeleted(session, false);
    Send(session, command.tag + " OK CLOSE completed\r\n");
    return 1;
}

int CServiceIMAP::HandleLogout(ImapSession& session, const ImapCommandLine& command) {
    // LOGOUT purges silently and returns 1, so the loop reads on until the client closes the
    // connection.
    PurgeDeleted(session, false);
    Send(session, command.tag + " OK LOGOUT completed\r\n");
    return 1;
}

int CServiceIMAP::HandleExpunge(ImapSession& session, const ImapCommandLine& command) {
    // Only EXPUNGE reports each deleted file with an untagged "* <number> EXPUNGE" line.
    PurgeDeleted(session, true);
    Send(session, command.tag + " OK EXPUNGE completed\r\n");
    return 1;
}
