#pragma once
// The client's side of the SMTP dialogue with a provider, shared by the relay and the account
// probe: its reply rule (a reply's lines run while the fourth character is "-", and its last
// line is judged by its first four characters, ignoring case), its 5-second waits for a reply,
// and its login order.

#include <functional>
#include <string>
#include <vector>

class CClientLink;

// How a dialogue with a provider's SMTP server failed; None when it did not.
enum class SmtpClientFailure {
    None,
    BadPort,       // the account's SMTP port lies outside 1-65535
    LineBreak,     // the sender or a recipient holds CR or LF
    Unreachable,   // the server's name has no address, or TLS cannot be set up
    NoConnection,  // the TCP connection failed, or no greeting came within the reply wait
    Login,         // the greeting, EHLO, AUTH LOGIN, a login answer or HELO failed
    Envelope,      // MAIL FROM, a RCPT TO or DATA was refused or not answered
    Transfer,      // the message did not reach the provider whole
    EarlyAnswer,   // the provider answered before it had the end of the data
    NoReply,       // the provider's answer to the end of the data is no SMTP reply
    NoAccount,     // the relay's external account is gone, disabled or has no SMTP server
};

// Connects to the provider's SMTP server, plain or TLS from the first byte: None; Unreachable
// when the name has no address or TLS cannot be made; NoConnection when the TCP connection
// failed.
SmtpClientFailure OpenSmtpProvider(CClientLink& link, const std::string& host, int port, int ssl);

// Whether the sender and the recipients can go into SMTP commands: none holds CR or LF, which
// would end the command early and start another.
bool SmtpAddressesFit(const std::string& sender, const std::vector<std::string>& recipients);

// Reads one reply: `all` gets every line, `last` the last one, each whole with its CR LF. 0 when
// a read failed, a line did not end, or the reply ran past 100 lines, 64 KiB or the idle limit
// counted from its first byte.
int ReadSmtpReply(CClientLink& link, std::string& all, std::string& last);

// Whether every line of `all` (each with its CR LF) begins with a reply code: three digits, the
// first 2 to 5, then a blank, "-" or the line's end.
bool IsSmtpReply(const std::string& all);

// One step: sends the command (unless empty), waits for the reply when asked, reads it and
// judges its last line by `expected`. None, or `failure` on any failure. `lastLine` gets the
// reply's last line, also when it failed the step (empty when no reply was read).
SmtpClientFailure SmtpStep(CClientLink& link, const std::string& command, bool wait, const char* expected,
                           SmtpClientFailure failure, std::string* lastLine = nullptr);

// The login and the envelope.
struct SmtpClientAccount {
    std::string sender;  // MAIL FROM
    int auth = 1;        // 1: EHLO and AUTH LOGIN; 0: HELO without login
    std::string user;
    std::string password;
};

// From the greeting to the last accepted recipient: the greeting (within the reply wait), EHLO,
// AUTH LOGIN and the two login answers (user name first unless the decoded challenge asks for
// the password) or HELO, MAIL FROM and one RCPT TO per recipient. `afterStep` runs after every
// step that succeeded. None, NoConnection, Login or Envelope; `refusal` gets the last line of
// the reply that failed a step (empty when none came).
SmtpClientFailure RunSmtpEnvelope(CClientLink& link, const SmtpClientAccount& account,
                                  const std::vector<std::string>& recipients,
                                  const std::function<void()>& afterStep = {}, std::string* refusal = nullptr);
