#pragma once
// The SMTP server through which local users submit mail: AUTH LOGIN as a local account, then
// messages for local accounts and outside addresses. Outside recipients are relayed at once,
// while the client waits, through the SMTP server of the sender's external account.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/data_external_account.h"
#include "net/conn_stream.h"
#include "net/service_basic.h"
#include "services/account_probe.h"
#include "services/login_step.h"
#include "services/session_frame.h"
#include "services/smtp/smtp_client_dialogue.h"

// One mail transaction: from MAIL FROM to the end of its DATA step or RSET.
struct SmtpTransaction {
    std::string mailFrom;                 // the accepted sender, lower case; non-empty: open
    std::vector<std::string> recipients;  // accepted recipients as the client wrote them
};

// What one session knows about its client, and its current transaction.
struct SmtpSession {
    std::string heloName;             // the last HELO/EHLO argument; non-empty: greeted
    std::string authUser;             // the user name of the last successful AUTH LOGIN, decoded
    bool authenticated = false;       // true after a successful AUTH LOGIN
    CLoginStep login{"SMTP", false};  // the session's AUTH LOGINs
    SmtpTransaction tx;

    // Ends the transaction; the greeting and the login stay.
    void ResetTransaction() { tx = SmtpTransaction(); }
};

// One command line: the text behind the keyword, cut to 1023 characters and trimmed of white
// space, and the line as read (with its CR LF).
struct SmtpCommandLine {
    std::string argument;
    std::string line;
};

// The one failure of a DATA transaction, set where it happens (the first one stands): it picks
// both the client's reply and the operator's line.
struct SmtpTxFailure {
    enum Kind {
        None,
        NoOutbox,  // no outbox file can be made for the logged-in user
        Store,     // the message could not be stored
        Relay,     // the relay failed before the provider answered the end of the data
        Refused,   // the provider answered the end of the data with a refusal
        Copies,    // the message was taken, but its copies could not be put in place
    };
    Kind kind = None;
    int storeError = 0;                                 // Store: the errno
    std::string copies;                                 // Copies: what failed
    SmtpClientFailure relay = SmtpClientFailure::None;  // Relay: how the dialogue failed
    SmtpStepFault fault;                                // Relay: what failed it

    explicit operator bool() const { return kind != None; }
};

// What became of a message that the DATA step received.
struct SmtpDataResult {
    bool ended = false;  // the client's data came to its end, so the client waits for a reply
    SmtpTxFailure failure;
    std::string providerReply;  // the provider's answer to the end of the data, when it gave one
    std::string oddQuitAnswer;  // its answer to QUIT when that was neither 221 nor 421, on one line
};

class CProviderRelay;

class CServiceSMTP : public CServiceBasic {
public:
    // The longest command line (text without its CR LF) that is read as a command; RFC 5321
    // allows 510 octets. A longer line is answered "500 line too long" and skipped whole.
    static constexpr size_t kCommandLineLimit = 2048;

    ~CServiceSMTP() override;

    // One whole session: 1 when it ended by QUIT, the client's silence or close or the stop of
    // the service; 0 when it ended by an error reply or a message that was not taken.
    int RunJob(SessionJob* job) override;
    // "SMTP <startup OK: port> <port>." or "SMTP <startup failed>: <reason>".
    std::string GetStatusText() override;

    // A command handler: sends its own replies and says how the session goes on.
    using Handler = CommandResult (CServiceSMTP::*)(CConnStream& stream, SmtpSession& session,
                                                    const SmtpCommandLine& command);

    // The commands of the table (services/smtp/service_smtp.cpp).
    CommandResult HandleHelo(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);
    CommandResult HandleEhlo(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);
    CommandResult HandleAuthLogin(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);
    CommandResult HandleMailFrom(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);
    CommandResult HandleRcptTo(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);
    CommandResult HandleDataCommand(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);
    CommandResult HandleRset(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);
    CommandResult HandleNoop(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);
    CommandResult HandleQuit(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command);

    // The SMTP probe of the external-account dialog: the relay's dialogue up to RCPT TO with
    // the test recipient. 1, or -4 to -7 (services/smtp/smtp_probe.cpp).
    int TestAccount(SmtpTestParams params);

    // Whether mail of the local account `sender` can be relayed to outside addresses: it is bound
    // to an external account that relays (ExternalAccountRelays). 1 with the external account
    // filled in, else 0 with the reason for the client.
    static int FindRelayAccount(const std::string& sender, ExternalAccountInfo& account, std::string& reason);

private:
    // Runs one command line through the command table: an unknown command or one out of order
    // ends the session.
    CommandResult Dispatch(CConnStream& stream, SmtpSession& session, const std::string& line);

    // The DATA step after "354 OK" (services/smtp/smtp_data.cpp): receives, stores, relays and
    // delivers the message and sends the reply that ends the exchange. 1 when the session goes
    // on (the message was taken, or refused with a reply), 0 when it must end.
    int RunDataStep(CConnStream& stream, const SmtpSession& session);
    // Receives the client's data into the outbox file `path` and, with a relay, passes it on to
    // the provider. Once the file is complete, `prepareCopies` stages the local copies; only when
    // it succeeds does the provider get the end of the data. After a failure the provider is cut
    // off and the file dropped, and the rest of the data is read to its end and dropped. Sends
    // the client nothing.
    SmtpDataResult ReceiveMessage(CConnStream& stream, const SmtpSession& session, CProviderRelay* relay,
                                  const std::string& path, const std::function<bool()>& prepareCopies);
};

// A row of the command table: the keyword that begins the line (any letter case), its handler,
// the state the session must be in, checked before the handler runs, and the command's name in
// the "503 <name> out of order" reply that ends a session out of order.
struct SmtpCommandRow {
    enum State { Any, Greeted, HasSender, HasRecipients };
    const char* keyword;
    CServiceSMTP::Handler handler;
    State state;
    const char* name;
};

extern CServiceSMTP theServiceSMTP;

// The header line "<name>: <display name> <<address>>\r\n" of a relayed copy: the display name
// in double quotes, or as an RFC 2047 encoded word (UTF-8, B) when it holds non-ASCII or control
// characters, a double quote or a backslash.
std::string FormatRelayAddressLine(const char* fieldName, const std::string& displayName, const std::string& address);
