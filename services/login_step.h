#pragma once
// The login step of the POP3, SMTP and IMAP servers: the check of a local account's password and
// what follows it. Accepted, the session is readied and marked logged in before the reply, and
// the collector may be asked for the account's external mail after it. Refused, the reply
// follows the pause and the operator's line of a refused login, and the last permitted refusal
// of a connection ends it after its reply. Each server gives only its words.

#include <functional>
#include <string>

#include "services/login_failures.h"

class CConnStream;
class CServiceBasic;

// How a login step ended.
enum class LoginOutcome {
    Accepted,  // answered: the session is logged in
    Refused,   // answered: the client may try again
    Ended,     // the session must end: refused for the last time (answered)
};

// One server's words for a login: its two replies.
struct LoginReplies {
    std::string accepted;
    std::string refused;
};

// Sends a reply of the login step; without one, the service's SendText on the stream does.
using LoginReplySender = std::function<void(const std::string& text)>;

// The logins of one connection.
class CLoginStep {
public:
    // `protocol` names the server in the operator's line; `asksCollection`: an accepted login asks
    // the collector to fetch the account's external mail at once.
    CLoginStep(const char* protocol, bool asksCollection) : m_protocol(protocol), m_asksCollection(asksCollection) {}

    // Checks the login of `user` with `password` and answers it. Accepted, `ready` readies the
    // session before the reply; when it returns false, the login is refused after all.
    LoginOutcome Run(CServiceBasic& service, CConnStream& stream, const std::string& user, const std::string& password,
                     const LoginReplies& replies, const std::function<bool()>& ready,
                     const LoginReplySender& send = nullptr);

private:
    const char* m_protocol;
    bool m_asksCollection;
    CLoginFailures m_failures;
};
