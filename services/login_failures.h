#pragma once
// What a refused login costs a client of the POP3, SMTP and IMAP servers: a pause before the
// refusal is answered, the end of the connection after its third refusal, and one line for the
// operator with the peer and the cause.

#include <string>

class CServiceBasic;

// Refused logins a connection may make; the last of them is answered and the connection ends.
constexpr int kMaxFailedLogins = 3;

// The refused logins of one connection.
class CLoginFailures {
public:
    // Call after a refused login and before its reply: writes the operator's line, then waits
    // the delay (cut short when the service stops). True when the connection must end after the
    // reply, because this was its last permitted refusal. `cause` is what the operator reads;
    // without one, the account's state gives it.
    bool Refused(const CServiceBasic& service, int socket, const char* protocol, const std::string& user,
                 const char* cause = nullptr);

private:
    int m_count = 0;
};
