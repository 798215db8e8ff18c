#pragma once
// The IMAP server: one session per accepted connection, IMAP4rev1 over the message store. A
// mailbox is a folder of the user's account folder, a message is a file, its UID is the number
// in the file name, its sequence number its place in UID order, and its flags are the markers in
// the file name. Every command lists the selected folder afresh.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <vector>

#include "net/conn_stream.h"
#include "net/job_pool.h"
#include "net/service_basic.h"
#include "services/imap/imap_parse.h"
#include "services/imap/imap_selected_mailbox.h"
#include "services/login_step.h"

// The state of one session. Nothing else survives from one command to the next.
struct ImapSession {
    SessionJob* job = nullptr;       // the pool's job of the connection
    CConnStream* stream = nullptr;   // the connection: commands in, replies out
    std::string user;                // the address of the last successful LOGIN as typed; empty until then
    CImapSelectedMailbox mailbox;    // the selected mailbox, when one is selected
    CLoginStep login{"IMAP", true};  // the session's LOGINs; each asks for collection
    bool LoggedIn() const { return !user.empty(); }
};

class CServiceIMAP : public CServiceBasic {
public:
    // The longest command line (text without its CR LF) that is read as a command: long enough
    // for the message sets that clients send. A longer line is answered "TAG BAD line too long"
    // (with "*" when no tag can be read at its start) and skipped whole.
    static constexpr size_t kCommandLineLimit = 65536;

    CServiceIMAP() = default;
    ~CServiceIMAP() override = default;

    // One whole session: the greeting, then command after command until the client goes away,
    // a command ends the session or the service stops. 1 when the service was found stopped
    // before the next read, 0 otherwise.
    int RunJob(SessionJob* job) override;
    std::string GetStatusText() override;

    // Parses and runs one command line (as the reader returned it, line end included).
    // 1 to go on, 0 to end the session.
    int HandleCommand(ImapSession& session, const std::string& line);

    // A command handler: sends its own replies, the tagged one included; 1 to go on, 0 to end
    // the session. command.cmd is the command word in capitals ("UID FETCH" for the UID form,
    // which also sets command.uid).
    using Handler = int (CServiceIMAP::*)(ImapSession&, const ImapCommandLine&);

    // Whether FETCH answers the items that the view and the folder index hold (UID, FLAGS,
    // RFC822.SIZE) from them alone (the default); off, every message goes through the general
    // FETCH writer, which the tests compare it with.
    void SetFetchFromIndex(bool on) { m_fetchFromIndex = on; }

    // --- helpers for every handler (services/imap/service_imap.cpp) ---
    // Queues a reply text on the session's connection (it goes out before the next read waits,
    // or once 64 KiB are queued), after the session's pending untagged responses; the result is
    // not needed by callers.
    int Send(const ImapSession& session, const std::string& text);
    // TAG BAD CMD arguments invalid: a malformed command, or arguments left over after its own.
    int SendBad(const ImapSession& session, const ImapCommandLine& command);
    // Sends "+ Ready for literal data\r\n", the request to go on with a literal.
    int SendContinuation(const ImapSession& session);
    // Reads exactly count bytes from the connection. 1 when they came, 0 otherwise.
    int ReceiveExact(const ImapSession& session, char* buffer, size_t count);
    // Reads one line with its line end. Line with a line; TooLong when it was longer than
    // kCommandLineLimit (read to its end and answered "BAD line too long", tagged with the tag
    // at its start when `tagged` and one can be read there, else with "*"); else how the
    // connection ended (closed, idle, the service stopped). `tagged`: the line begins a
    // command (not the rest of a line after a literal).
    LineStatus ReadCommandLine(const ImapSession& session, std::string& line, bool tagged = false);
    // An argument reader over text whose literals are fetched from the session's connection
    // (continuation request, exact byte count, rest of the command line).
    CImapArgReader ArgReader(const ImapSession& session, const std::string& text);
    // Reads a command's arguments, all of them astrings, into `out`. True when exactly these were
    // there; otherwise `result` is what the handler returns: 0 when the connection was lost, 1
    // after the BAD reply.
    bool ReadAstringArguments(ImapSession& session, const ImapCommandLine& command,
                              std::initializer_list<std::string*> out, int& result);
    // The account folder of the session's user ("<mail root>/<user>", resolved without regard
    // to letter case); empty when the user cannot name a folder.
    std::string AccountFolder(const ImapSession& session);
    // The folder of a mailbox name of the client's (modified UTF-7) below the account folder,
    // resolved without regard to letter case (it need not exist). Empty when the
    // name is not usable or names the account folder itself ("", "/"), so no path outside a
    // mailbox of the account is ever built.
    std::string MailboxFolder(const ImapSession& session, const std::string& mailboxName);

    // --- services/imap/service_imap.cpp: session commands ---
    int HandleCapability(ImapSession& session, const ImapCommandLine& command);
    int HandleNoop(ImapSession& session, const ImapCommandLine& command);
    int HandleCheck(ImapSession& session, const ImapCommandLine& command);
    int HandleLogin(ImapSession& session, const ImapCommandLine& command);
    int HandleClose(ImapSession& session, const ImapCommandLine& command);
    int HandleExpunge(ImapSession& session, const ImapCommandLine& command);
    int HandleLogout(ImapSession& session, const ImapCommandLine& command);
    int HandleUid(ImapSession& session, const ImapCommandLine& command);

    // --- services/imap/imap_search_command.cpp: SEARCH and UID SEARCH ---
    int HandleSearch(ImapSession& session, const ImapCommandLine& command);

    // --- services/imap/imap_mailbox_commands.cpp: mailbox commands ---
    int HandleSelect(ImapSession& session, const ImapCommandLine& command);
    int HandleExamine(ImapSession& session, const ImapCommandLine& command);
    int HandleList(ImapSession& session, const ImapCommandLine& command);
    int HandleLsub(ImapSession& session, const ImapCommandLine& command);
    // SUBSCRIBE and UNSUBSCRIBE.
    int HandleSubscribe(ImapSession& session, const ImapCommandLine& command);
    // The untagged lines of LIST (or LSUB) for a reference and a pattern in folder form.
    int ListFolders(const ImapSession& session, const std::string& reference, const std::string& pattern, bool lsub);
    int HandleStatus(ImapSession& session, const ImapCommandLine& command);
    int HandleCreate(ImapSession& session, const ImapCommandLine& command);
    int HandleDelete(ImapSession& session, const ImapCommandLine& command);
    int HandleRename(ImapSession& session, const ImapCommandLine& command);

    // --- services/imap/imap_fetch.cpp: FETCH and UID FETCH ---
    // 0 ends the session at once (a message file that cannot be read).
    int HandleFetch(ImapSession& session, const ImapCommandLine& command);

    // --- services/imap/imap_message_commands.cpp: STORE, COPY, APPEND ---
    int HandleStore(ImapSession& session, const ImapCommandLine& command);
    int HandleCopy(ImapSession& session, const ImapCommandLine& command);
    int HandleAppend(ImapSession& session, const ImapCommandLine& command);

private:
    std::atomic<bool> m_fetchFromIndex{true};

    int Dispatch(ImapSession& session, const ImapCommandLine& command);
    // Opens a mailbox for SELECT (readOnly false) and EXAMINE.
    int OpenMailbox(ImapSession& session, const ImapCommandLine& command, bool readOnly);
    int ListCommand(ImapSession& session, const ImapCommandLine& command, bool lsub);
    // Deletes the files of the selected folder whose title carries "+D" (case-sensitive), of
    // the UIDs in only when it is given, once the account's counter is on disk (none when it
    // cannot be). False when the deletions are not all on disk; the store tells the operator why.
    bool PurgeDeleted(const ImapSession& session, const std::unordered_set<int32_t>* only = nullptr);
};

// One row of the command table: the command word in capitals, its handler, what the session
// must be in, and whether it takes the UID form. A command that names sequence numbers holds back
// EXPUNGE responses (the client's numbers must not shift under it) unless it runs in UID form.
struct ImapCommandRow {
    enum State { Any, LoggedIn, Selected };
    const char* name;
    CServiceIMAP::Handler handler;
    State state;
    bool uidForm;
    bool namesSequences;
};
// The row of a command word (compared in capitals); null for an unknown word.
const ImapCommandRow* FindImapCommand(const std::string& word);

extern CServiceIMAP theServiceIMAP;
