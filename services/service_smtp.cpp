// The SMTP session: greeting, command parsing, login, sender and recipient checks.

#include "services/service_smtp.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

#include "data/data_basic.h"
#include "data/data_local_account.h"
#include "net/job_pool.h"
#include "services/session_socket.h"
#include "platform/text.h"
#include "services/smtp_trace.h"

CServiceSMTP theServiceSMTP;

namespace {

// ParseCommand matches these as case-insensitive prefixes in this order and uses the index as the
// command code. The colons make the argument start at the address. Both AUTH spellings are ten
// characters long, which RunSession relies on.
const char* const SmtpCommandKeywords[] = {"HELO", "MAIL FROM:", "RCPT TO:", "DATA",       "RSET",
                                           "NOOP", "QUIT",       "EHLO",     "AUTH LOGIN", "AUTH=LOGIN"};

const size_t kFieldLength = 254;  // longest HELO name, sender and login text
const size_t kMaxRecipients = 100;  // RFC 5321 4.5.3.1.8: the least a server must take


// One answer of the AUTH LOGIN exchange, cut to size - 1 bytes. A line over the command line
// limit is read to its end and gives an empty answer, so no part of it is taken for a command.
void ReadAuthAnswer(CConnStream& socket, char* buffer, size_t size) {
    // Any status other than Line, including a closed connection, leaves the answer empty.
    std::string line;
    buffer[0] = '\0';
    if (socket.ReadLine(line, CServiceSMTP::kCommandLineLimit) == LineStatus::Line)
        std::snprintf(buffer, size, "%s", line.c_str());
}

// Fills a format that holds one %s. The format's length already counts the two characters that %s
// replaces, so format length plus text length plus one always fits. Example: "550 x (%s)" with CR
// LF is 12 characters; with text a@b the buffer is 16 and the result is 13.
std::string Reply(const char* format, const std::string& text) {
    std::string out;
    out.resize(std::char_traits<char>::length(format) + text.size() + 1);
    int n = std::snprintf(out.data(), out.size(), format, text.c_str());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

}  // namespace

CServiceSMTP::~CServiceSMTP() { Stop(); }

std::string CServiceSMTP::GetStatusText() { return FormatStatusText("SMTP"); }

// Unlike POP3, everything after the keyword is the argument, with no space needed, cut to size - 1
// bytes and trimmed. Example: "MAIL FROM:<a@b>" gives <a@b>. Always returns 1.
int CServiceSMTP::ParseCommand(const std::string& line, int& command, std::string& argument, size_t size) {
    argument.clear();
    command = COMMAND_UNKNOWN;
    for (int code = 0; code < COMMAND_UNKNOWN; ++code) {
        const char* keyword = SmtpCommandKeywords[code];
        size_t length = std::char_traits<char>::length(keyword);
        if (line.size() >= length && strncasecmp(line.c_str(), keyword, length) == 0) {
            command = code;
            if (line.size() > length) argument = TrimSpace(line.substr(length, size > 0 ? size - 1 : 0));
            break;
        }
    }
    return 1;
}

// Each answer is cut to 254 bytes, decoded in place and capped at kFieldLength. Returns 0 only
// when Refused reports the last allowed failure, which ends the session; an earlier refusal
// returns 1.
int CServiceSMTP::HandleAuthLogin(CConnStream& socket, SmtpEnvelope& envelope, const std::string& initialResponse) {
    char buffer[255];
    // An initial response on the command line (RFC 4954) is the user name.
    if (initialResponse.empty()) {
        // Without an initial response the server prompts for the user name and reads it from the
        // next line.
        SendText(socket, "334 VXNlcm5hbWU6\r\n");
        ReadAuthAnswer(socket, buffer, sizeof buffer);
    } else {
        std::snprintf(buffer, sizeof buffer, "%s", initialResponse.c_str());
    }
    DecodeBase64(buffer);
    envelope.authUser = std::string(buffer).substr(0, kFieldLength);

    SendText(socket, "334 UGFzc3dvcmQ6\r\n");
    ReadAuthAnswer(socket, buffer, sizeof buffer);
    DecodeBase64(buffer);
    envelope.authPassword = std::string(buffer).substr(0, kFieldLength);

    if (theDataLocalAccount.CheckLogin(envelope.authUser, envelope.authPassword)) {
        envelope.authenticated = 1;
        MarkLoggedIn(socket);  // before the reply: the client may go on at once
        SendText(socket, "235 OK\r\n");
        return 1;
    }
    // A refused login also undoes an earlier one: the session may not send as the new user.
    envelope.authenticated = 0;
    // Refused receives the service name and the refused user before authUser is cleared.
    const bool last = envelope.loginFailures.Refused(*this, socket.Fd(), "SMTP", envelope.authUser);
    envelope.authUser.clear();
    envelope.authPassword.clear();
    SendText(socket, "535 authentication failed\r\n");
    return last ? 0 : 1;
}

// Resets the envelope first, so every MAIL starts a new transaction. Any refusal returns 0, and
// RunSession then ends the session. The checks run in order: HELO given, login done, account
// state, and sender equal to the login. Example: login a@x with "MAIL FROM:<A@X>" passes.
int CServiceSMTP::HandleMailFrom(CConnStream& socket, SmtpEnvelope& envelope, const std::string& argument) {
    envelope.Reset();
    if (envelope.heloName.empty()) {
        SendText(socket, "503 <mail from> out of order\r\n");
        return 0;
    }
    // Before a login every sender gets the same answer: nothing tells an outsider which
    // addresses are local accounts.
    if (!envelope.authenticated) {
        SendText(socket, "550 this server requires ESMTP authentication\r\n");
        return 0;
    }
    switch (theDataLocalAccount.GetAccountState(argument)) {
        case AccountStateNoAddress:
            SendText(socket, Reply("550 bad email address (%s) in <mail from>\r\n", argument).c_str());
            return 0;
        case AccountStateDisabled:
            SendText(socket, Reply("550 local account (%s) in <mail from> is disabled\r\n", argument).c_str());
            return 0;
        case AccountStateEnabled:
            break;
        default:
            SendText(socket, Reply("550 email address (%s) is not local account\r\n", argument).c_str());
            return 0;
    }
    // CR and LF are dropped at either end, then the angle brackets. The lowercased address is
    // compared with authUser, ignoring case.
    std::string sender = argument;
    while (!sender.empty() && (sender.front() == '\r' || sender.front() == '\n')) sender.erase(0, 1);
    while (!sender.empty() && (sender.back() == '\r' || sender.back() == '\n')) sender.pop_back();
    envelope.mailFrom = LowerAscii(StripAngleBrackets(sender)).substr(0, kFieldLength);
    if (strcasecmp(envelope.authUser.c_str(), envelope.mailFrom.c_str()) != 0) {
        SendText(socket, Reply("550 sender <%s> is not the logged-in account\r\n", envelope.mailFrom).c_str());
        envelope.mailFrom.clear();
        return 0;
    }
    SendText(socket, "250 OK\r\n");
    return 1;
}

// Returns SendText's result, which RunSession ignores. Enabled local addresses are accepted. An
// unknown address is accepted only when FindRelayAccount finds a relay account for the sender. A
// repeated recipient, compared ignoring case, gets 250 without a second entry, and the 101st
// distinct recipient gets 452.
int CServiceSMTP::HandleRcptTo(CConnStream& socket, SmtpEnvelope& envelope, const std::string& argument) {
    // A refused recipient is answered and the transaction goes on with the others (RFC 5321).
    std::string recipient = StripAngleBrackets(argument);
    switch (theDataLocalAccount.GetAccountState(argument)) {
        case AccountStateNoAddress:
            return SendText(socket, Reply("550 bad email address (%s) in <rcpt to>\r\n", recipient).c_str());
        case AccountStateDisabled:
            return SendText(socket, Reply("550 email address (%s) in <rcpt to> is disabled\r\n", recipient).c_str());
        case AccountStateEnabled:
            break;
        default: {
            // An outside address: only when the sender's external account can relay it.
            ExternalAccountInfo account;
            std::string reason;
            if (!FindRelayAccount(envelope.mailFrom, account, reason))
                return SendText(socket, (Reply("550 email address (%s) in <rcpt to> cannot be relayed: ", recipient) +
                                         reason + "\r\n")
                                            .c_str());
            break;
        }
    }
    // One copy per recipient, however often it is named.
    for (const std::string& known : envelope.recipients)
        if (strcasecmp(known.c_str(), recipient.c_str()) == 0) return SendText(socket, "250 OK\r\n");
    if (envelope.recipients.size() >= kMaxRecipients)
        return SendText(socket, "452 4.5.3 too many recipients\r\n");
    envelope.recipients.push_back(recipient);
    return SendText(socket, "250 OK\r\n");
}

int CServiceSMTP::RunJob(SessionJob* job) {
    return RunSessionOnSocket(job->socket, *this, [this](CConnStream& socket) { return RunSession(socket); });
}

// The envelope carries the HELO name, login, sender and recipients across commands. Unlike POP3,
// most order errors and unknown commands end the session with 0. Returns 1 on QUIT, a closed read,
// or an exception outside the command switch; returns 0 for an exception inside it.
int CServiceSMTP::RunSession(CConnStream& socket) {
    try {
        SendText(socket, "220 smtp ready\r\n");
        SmtpEnvelope envelope;
        // Reset at once, so the envelope starts in the same state as after each transaction.
        envelope.Reset();
        std::string text;
        while (m_running) {
            LineStatus status = socket.ReadLine(text, kCommandLineLimit);
            // The session goes on after a too-long line.
            if (status == LineStatus::TooLong) {
                SendText(socket, "500 line too long\r\n");
                continue;
            }
            if (status != LineStatus::Line) return 1;
            try {
                int command = COMMAND_UNKNOWN;
                std::string argument;
                ParseCommand(text, command, argument, 1024);
                switch (command) {
                    case COMMAND_HELO:
                        // The HELO name gates AUTH, MAIL, RSET and NOOP. An empty argument leaves
                        // the name empty, so those commands still refuse.
                        envelope.heloName = argument.substr(0, kFieldLength);
                        SendText(socket, "250 OK\r\n");
                        break;
                    case COMMAND_EHLO:
                        envelope.heloName = argument.substr(0, kFieldLength);
                        // Both AUTH spellings are offered, and ParseCommand knows both keywords.
                        SendText(socket, ("250-" + SmtpHostName() + " hello" +
                                          (envelope.heloName.empty() ? "" : " " + envelope.heloName) +
                                          "\r\n250-AUTH=LOGIN\r\n250 AUTH LOGIN\r\n")
                                             .c_str());
                        break;
                    case COMMAND_AUTH_LOGIN:
                    case COMMAND_AUTH_LOGIN_EQ: {
                        // AUTH before HELO or EHLO ends the session.
                        if (envelope.heloName.empty()) {
                            SendText(socket, "503 <auth login> out of order\r\n");
                            return 0;
                        }
                        // Both keywords are ten characters; a blank behind one starts an initial response.
                        bool hasInitial = text.size() > 10 && (text[10] == ' ' || text[10] == '\t');
                        // Only the last allowed failed login ends the session here.
                        if (!HandleAuthLogin(socket, envelope, hasInitial ? argument : std::string())) return 0;
                        break;
                    }
                    case COMMAND_MAIL_FROM:
                        if (!HandleMailFrom(socket, envelope, argument)) return 0;
                        break;
                    case COMMAND_RCPT_TO:
                        if (envelope.mailFrom.empty()) {
                            SendText(socket, "503 <rcpt to> out of order\r\n");
                            return 0;
                        }
                        HandleRcptTo(socket, envelope, argument);
                        break;
                    case COMMAND_DATA:
                        // DATA needs at least one accepted recipient. The envelope is reset after
                        // the message so the next one starts afresh.
                        if (envelope.recipients.empty()) {
                            SendText(socket, "503 <data> out of order\r\n");
                            return 0;
                        }
                        SendText(socket, "354 OK\r\n");
                        // HandleData receives the whole envelope; a 0 from it ends the session.
                        if (!HandleData(socket, &envelope)) return 0;
                        envelope.Reset();
                        break;
                    case COMMAND_RSET:
                        if (envelope.heloName.empty()) {
                            SendText(socket, "503 <rset> out of order\r\n");
                            return 0;
                        }
                        SendText(socket, "250 OK\r\n");
                        envelope.Reset();
                        break;
                    case COMMAND_NOOP:
                        if (envelope.heloName.empty()) {
                            SendText(socket, "503 <noop> out of order\r\n");
                            return 0;
                        }
                        SendText(socket, "250 OK\r\n");
                        break;
                    case COMMAND_QUIT:
                        SendText(socket, "221 OK\r\n");
                        return 1;
                    default:
                        SendText(socket, "501 bad command\r\n");
                        return 0;
                }
            } catch (...) {
                return 0;
            }
        }
    } catch (...) {
        return 1;
    }
    return 1;
}
