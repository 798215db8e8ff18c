#pragma once
// The POP3 server (RFC 1939) through which local accounts read their inboxes.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/conn_stream.h"
#include "net/service_basic.h"
#include "services/account_probe.h"
#include "services/login_step.h"
#include "services/session_frame.h"
#include "store/folder_index.h"

struct Pop3Session;

class CServicePOP3 : public CServiceBasic {
public:
    // The longest command line (text without its CR LF) that is read as a command; RFC 2449
    // allows 255 octets. A longer line is answered "-ERR line too long" and skipped whole.
    static constexpr size_t kCommandLineLimit = 1024;

    // Command codes: the index of the command's row in the command table.
    enum Command : int {
        COMMAND_USER = 0,
        COMMAND_PASS,
        COMMAND_APOP,
        COMMAND_STAT,
        COMMAND_LIST,
        COMMAND_UIDL,
        COMMAND_RETR,
        COMMAND_TOP,
        COMMAND_DELE,
        COMMAND_QUIT,
        COMMAND_NOOP,
        COMMAND_RSET,
        COMMAND_UNKNOWN
    };

    ~CServicePOP3() override;

    // One whole connection: greeting, commands, and at QUIT the deletion of marked messages.
    int RunJob(SessionJob* job) override;
    // "POP3 <startup OK: port> <port>." or "POP3 <startup failed>: <reason>".
    std::string GetStatusText() override;

    // Finds the command of a line (as ReadLine returns it, with "\r\n") and its argument: the
    // rest after one blank behind the keyword, trimmed, at most size - 1 bytes. Always 1.
    static int ParseCommand(const std::string& line, int& command, std::string& argument, size_t size = 1024);
    // "<user>-<number of the file name>", lower-cased.
    static int MakeUidl(const std::string& user, const IndexedMessage& message, std::string& uidl);
    // The POP3 probe of the external-account dialog: greeting, USER and PASS at the provider.
    // 1, or the negative code of the step that failed (services/pop3/pop3_probe.cpp).
    int TestAccount(Pop3TestParams params);

    // One message of the maildrop: its entry in the listing of the login, the name its file was
    // last found under (the flag markers of the name may change since), its size as the client
    // receives it (measured when first needed, -1 before) and its deletion mark.
    struct Message {
        const IndexedMessage* listed = nullptr;
        std::string name;
        int64_t size = -1;
        bool deleted = false;
    };
    // The maildrop of a session: the inbox as listed at the login, oldest first, shared with the
    // store's index, and a Message for each message a command has looked at, so that a login
    // copies nothing per message.
    class Messages {
    public:
        void Assign(std::shared_ptr<const IndexedOrder> order);
        size_t size() const { return m_order ? m_order->entries.size() : 0; }
        // Message i (0-based, below size()).
        Message& operator[](size_t i);
        // Message i when a command has looked at it, else null.
        const Message* Touched(size_t i) const;
        // The listed entry of message i, as at the login.
        const IndexedMessage& Listed(size_t i) const { return *m_order->entries[i]; }
        // Every listed entry, in the maildrop's order (none before a login).
        const std::vector<const IndexedMessage*>& Entries() const { return m_order ? m_order->entries : kNone; }
        // The inbox's listing that the maildrop was sorted from: while it is still the current one,
        // every message is in the inbox under its listed name.
        IndexedFolder SortedFrom() const { return m_order ? m_order->listing : IndexedFolder(); }
        bool Deleted(size_t i) const;
        // Clears every deletion mark.
        void Undelete();
        // The messages marked deleted.
        std::vector<const Message*> DeletedMessages() const;

    private:
        static inline const std::vector<const IndexedMessage*> kNone;
        std::shared_ptr<const IndexedOrder> m_order;
        std::unordered_map<size_t, Message> m_touched;
    };
    // A command handler: gets the argument as ParseCommand finds it, sends its own replies and
    // says how the session goes on.
    using Handler = CommandResult (CServicePOP3::*)(CConnStream& stream, Pop3Session& session,
                                                    const std::string& argument);

    // The commands of the table. USER starts a new login. PASS checks the login of
    // session.user; when it is accepted, it lists the inbox into the session before the reply;
    // when refused (after the pause of the login step), the session is closed
    // once the failures reach their limit. The message commands answer "-ERR no this message"
    // for a number that names no message, or one marked deleted; LIST and UIDL with an empty
    // argument answer for the whole maildrop.
    CommandResult HandleUser(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandlePass(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleStat(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleList(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleUidl(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleRetr(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleTop(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleDele(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleQuit(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleNoop(CConnStream& stream, Pop3Session& session, const std::string& argument);
    CommandResult HandleRset(CConnStream& stream, Pop3Session& session, const std::string& argument);

private:
    // Runs one command line through the command table; an unknown command, or one that needs a
    // login before it, is answered and the session goes on.
    CommandResult Dispatch(CConnStream& stream, Pop3Session& session, const std::string& line);
    // Sends message n whole (RETR) or its header and first `lines` body lines (TOP). 0, with
    // nothing sent, when n names no message or its file is gone.
    int SendMessage(CConnStream& stream, int32_t n, Pop3Session& session);
    int SendTop(CConnStream& stream, int32_t n, int32_t lines, Pop3Session& session);
    // Opens message n for reading; its file is found again by number when IMAP has renamed it
    // since the listing. -1 when it is gone.
    static int OpenMessage(const std::string& inbox, Message& message);
    // The size of the message as the client receives it (the doubled leading dots of the stored
    // wire form undone), measured once; 0 when it is gone. `listing`: the inbox as listed now.
    static int64_t ClientSize(const std::string& inbox, const IndexedFolder& listing, Message& message);
    // Calls each(i, size) for every message not marked deleted, in order, with its ClientSize. While
    // the inbox is as listed at the login, the sizes measured before are read in one look.
    template <typename Each>
    static void ForEachClientSize(Pop3Session& session, Each&& each);
};

// What one session knows: the user it names, and from an accepted login its maildrop.
struct Pop3Session {
    std::string user;       // the USER argument, lower case
    bool loggedIn = false;  // from an accepted PASS to the next USER
    std::string inbox;      // the inbox folder of the account, set at the accepted login
    CServicePOP3::Messages messages;
    CLoginStep login{"POP3", true};  // the session's logins; each asks for collection
};

// A row of the command table: the keyword that begins the line (any letter case), its handler
// (null: known but not offered, answered as an unknown command) and the state the session must
// be in, checked before the handler runs.
struct Pop3CommandRow {
    enum State { Any, Transaction };  // Transaction: only after an accepted login
    const char* keyword;
    CServicePOP3::Handler handler;
    State state;
};

extern CServicePOP3 theServicePOP3;

// A message number argument: digits only, 1 or more; 0 for anything else (empty, a sign,
// other characters, too large).
int32_t ParseMessageNumber(const std::string& text);
