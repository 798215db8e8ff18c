#pragma once
// The client's side of the SMTP dialogue with a provider, shared by the relay and the account
// probe: its reply rule (a reply's lines run while the fourth character is "-", and its last
// line is judged by its first four characters, ignoring case), its waits (each reply within
// RelayReplyMs(), the whole dialogue up to the "354" within RelayDialogueMs() from the connect),
// its login order, and the words that tell what failed it. The relay's wait behind the client's
// end of the data is its own (CProviderRelay::Finish).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class CClientLink;

// How a dialogue with a provider's SMTP server failed; None when it did not.
enum class SmtpClientFailure {
    None,
    BadAccount,    // the relay's account as stored cannot be used (SmtpStepFault::account)
    LineBreak,     // the sender or a recipient holds CR or LF
    Unreachable,   // the server's name has no address
    NoConnection,  // the TCP connection failed, or no greeting came within the reply wait
    TlsFailed,     // over TLS: the connection, the handshake or the server's certificate failed
    Login,         // the greeting, EHLO, AUTH LOGIN, a login answer or HELO failed
    Envelope,      // MAIL FROM, a RCPT TO or DATA was refused or not answered
    Transfer,      // the message did not reach the provider whole, or its end was not answered
    EarlyAnswer,   // the provider answered before it had the end of the data
    NoReply,       // the provider's answer to the end of the data is no SMTP reply
    OutOfStep,     // the answer to QUIT is a completion reply other than 221, or more came behind it
    NoAccount,     // the relay's external account is gone, disabled or has no SMTP server
};

// How a step's reply failed to come as one that the step can judge by its code.
enum class SmtpReplyFault {
    None,      // it came, or the step did not get that far
    Unsent,    // the command could not be sent: the connection had closed or failed
    Silent,    // nothing of the reply came within the wait
    Unended,   // the reply began but did not end within the wait
    Closed,    // the connection closed or failed before the reply ended
    Overlong,  // a line of it did not end within the bounds, or it ran past 100 lines or 64 KiB
    NotSmtp,   // it came whole, but its lines are no SMTP reply lines
};

// The longer wait that cut a reply's wait short.
enum class SmtpDeadline {
    None,
    Dialogue,   // the dialogue up to the "354" (RelayDialogueMs)
    EndOfData,  // the relay's time from the client's end of the data to its reply (RelayEndOfDataMs)
};

// What failed a dialogue, for the texts that the client and the operator get.
struct SmtpStepFault {
    std::string account;  // what of the relay's account cannot be used (ExternalAccountFault)
    std::string connect;  // why the connection could not be made (CClientLink::OpenFailure)
    std::string step;     // the step that failed: "the greeting", "EHLO", ..., "RCPT TO <address>"
    std::string refused;  // what a refused MAIL FROM, RCPT TO or DATA refused: "the recipient <a>"
    std::string reply;    // the reply that failed the step on one line (JoinedReply); empty: none
    SmtpReplyFault replyFault = SmtpReplyFault::None;
    int waitedMs = 0;                            // the wait that ran out (Silent, Unended)
    SmtpDeadline deadline = SmtpDeadline::None;  // what cut that wait short
};

using SmtpClock = std::chrono::steady_clock;

// The deadline of a dialogue that starts now: RelayDialogueMs() from now.
SmtpClock::time_point SmtpDialogueDeadline();
// What is left before the deadline in ms; 0 once it has passed.
int SmtpWaitLeftMs(SmtpClock::time_point deadline);
// The wait for one reply: RelayReplyMs(), or what is left before the deadline when that is less.
int SmtpReplyWaitMs(SmtpClock::time_point deadline);

// Connects to the provider's SMTP server, plain or TLS from the first byte, the connect and the
// handshake each within RelayReplyMs(): None; Unreachable when the name has no address;
// NoConnection when the TCP connection failed; TlsFailed when TLS cannot be made. `fault.connect`
// gets the cause.
SmtpClientFailure OpenSmtpProvider(CClientLink& link, const std::string& host, int port, int ssl, SmtpStepFault& fault);

// Whether the sender and the recipients can go into SMTP commands: none holds CR or LF, which
// would end the command early and start another.
bool SmtpAddressesFit(const std::string& sender, const std::vector<std::string>& recipients);

enum class SmtpReplyRead {
    Replied,
    Silent,    // nothing came within the wait
    TimedOut,  // a reply began but did not end within the wait
    Closed,    // the connection closed or failed (or the service stopped) before the reply ended
    Overlong,  // a line did not end within the bounds, or the reply ran past 100 lines or 64 KiB
};
// Reads one reply, whole within `waitMs` from now: `all` gets every line, `last` the last one,
// each whole with its CR LF.
SmtpReplyRead ReadSmtpReply(CClientLink& link, int waitMs, std::string& all, std::string& last);
// Notes in `fault` how a read that waited `waitMs` failed (`read` is not Replied).
void NoteFailedRead(SmtpStepFault& fault, SmtpReplyRead read, int waitMs);

// Whether every line of `all` (each with its CR LF) begins with a reply code: three digits, the
// first 2 to 5, then a blank, "-" or the line's end.
bool IsSmtpReply(const std::string& all);

// A reply on one line without its CR LF: the code, then the text of every line in order, each
// after a blank ("550-No.\r\n550 Policy.\r\n" gives "550 No. Policy."). Text that is no SMTP
// reply gives its first line.
std::string JoinedReply(const std::string& all);

// One step: sends the command (unless empty), reads the reply within RelayReplyMs() and by the
// deadline, and judges its last line by `expected`. None, or `failure` on any failure, with
// `fault` telling the step, the reply, or how the reply failed to come.
SmtpClientFailure SmtpStep(CClientLink& link, SmtpClock::time_point deadline, const std::string& step,
                           const std::string& command, const char* expected, SmtpClientFailure failure,
                           SmtpStepFault& fault);

// The login and the envelope.
struct SmtpClientAccount {
    std::string sender;  // MAIL FROM
    int auth = 1;        // 1: EHLO and AUTH LOGIN; 0: HELO without login
    std::string user;
    std::string password;
};

// From the greeting to the last accepted recipient, by the deadline: the greeting, EHLO, AUTH
// LOGIN and the two login answers (user name first unless the decoded challenge asks for the
// password) or HELO, MAIL FROM and one RCPT TO per recipient. `afterStep` runs after every step
// that succeeded. None, NoConnection (no greeting), Login or Envelope, with `fault` filled.
SmtpClientFailure RunSmtpEnvelope(CClientLink& link, SmtpClock::time_point deadline, const SmtpClientAccount& account,
                                  const std::vector<std::string>& recipients, const std::function<void()>& afterStep,
                                  SmtpStepFault& fault);

// Whether the provider refused the step: it answered with an SMTP reply of a 4xx or 5xx code.
bool SmtpStepRefused(const SmtpStepFault& fault);

// Why a dialogue failed, in words: the connection's cause; the step whose reply did not come in
// time, did not come before the connection closed, or came too long or as no SMTP reply; the
// refusal with what it refused and the provider's reply; a reply of another code than the step
// expects; or the failure's own words.
std::string SmtpFailureCause(SmtpClientFailure failure, const SmtpStepFault& fault);
