// The SMTP session: greeting, the command table and its dispatcher, login, sender and recipient
// checks.

#include "services/smtp/service_smtp.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

#include "data/data_basic.h"
#include "data/data_local_account.h"
#include "net/job_pool.h"
#include "platform/service_limits.h"
#include "services/command_keyword.h"
#include "platform/text.h"
#include "services/smtp/smtp_trace.h"

CServiceSMTP theServiceSMTP;

namespace {

const size_t kFieldLength = 254;      // longest HELO name, sender and login text
const size_t kMaxRecipients = 100;    // RFC 5321 4.5.3.1.8: the least a server must take
const size_t kArgumentLength = 1023;  // the longest command argument, before it is trimmed

// One answer of the AUTH LOGIN exchange, cut to size - 1 bytes. A line over the command line
// limit is read to its end and gives an empty answer, so no part of it is taken for a command.
void ReadAuthAnswer(CConnStream& stream, char* buffer, size_t size) {
    std::string line;
    buffer[0] = '\0';
    if (stream.ReadLine(line, CServiceSMTP::kCommandLineLimit) == LineStatus::Line)
        std::snprintf(buffer, size, "%s", line.c_str());
}

std::string Reply(const char* format, const std::string& text) {
    std::string out;
    out.resize(std::char_traits<char>::length(format) + text.size() + 1);
    int n = std::snprintf(out.data(), out.size(), format, text.c_str());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Splits the argument of MAIL FROM or RCPT TO into the path and the parameters behind it
// (RFC 5321 3.3): the path runs to the ">" that ends the argument or stands before a blank, or
// without brackets to the first blank.
std::string SplitPath(const std::string& argument, std::string& parameters) {
    size_t end = std::string::npos;
    if (!argument.empty() && argument[0] == '<') {
        for (size_t at = argument.find('>'); at != std::string::npos; at = argument.find('>', at + 1))
            if (at + 1 == argument.size() || std::isspace(static_cast<unsigned char>(argument[at + 1]))) {
                end = at + 1;
                break;
            }
    } else {
        end = argument.find_first_of(" \t");
    }
    parameters = end == std::string::npos ? std::string() : TrimSpace(argument.substr(end));
    return argument.substr(0, end);
}

// No extension with parameters is offered: any parameter is refused, and the session goes on.
std::string RefuseParameters(const char* command) {
    return std::string("555 ") + command + " parameters not recognized or not implemented\r\n";
}

// Takes the recipient of a RCPT TO into the transaction when it can be delivered or relayed;
// the reply for the client.
std::string AddRecipient(SmtpTransaction& tx, const std::string& text) {
    std::string parameters;
    const std::string argument = SplitPath(text, parameters);
    if (!parameters.empty()) return RefuseParameters("RCPT TO");
    std::string recipient = StripAngleBrackets(argument);
    switch (theDataLocalAccount.GetAccountState(argument)) {
    case AccountStateNoAddress: return Reply("550 bad email address (%s) in <rcpt to>\r\n", recipient);
    case AccountStateDisabled: return Reply("550 email address (%s) in <rcpt to> is disabled\r\n", recipient);
    case AccountStateEnabled: break;
    default: {
        // An outside address: only when the sender's external account can relay it.
        ExternalAccountInfo account;
        std::string reason;
        if (!CServiceSMTP::FindRelayAccount(tx.mailFrom, account, reason))
            return Reply("550 email address (%s) in <rcpt to> cannot be relayed: ", recipient) + reason + "\r\n";
        break;
    }
    }
    // One copy per recipient, however often it is named.
    for (const std::string& known : tx.recipients)
        if (strcasecmp(known.c_str(), recipient.c_str()) == 0) return "250 OK\r\n";
    if (tx.recipients.size() >= kMaxRecipients) return "452 4.5.3 too many recipients\r\n";
    tx.recipients.push_back(recipient);
    return "250 OK\r\n";
}

}  // namespace

CServiceSMTP::~CServiceSMTP() { Stop(); }

std::string CServiceSMTP::GetStatusText() { return FormatStatusText("SMTP"); }

CommandResult CServiceSMTP::HandleHelo(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command) {
    session.heloName = command.argument.substr(0, kFieldLength);
    SendText(stream, "250 OK\r\n");
    return CommandResult::Next;
}

CommandResult CServiceSMTP::HandleEhlo(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command) {
    session.heloName = command.argument.substr(0, kFieldLength);
    SendText(stream, ("250-" + SmtpHostName() + " hello" + (session.heloName.empty() ? "" : " " + session.heloName) +
                      "\r\n250-AUTH=LOGIN\r\n250 AUTH LOGIN\r\n")
                         .c_str());
    return CommandResult::Next;
}

CommandResult CServiceSMTP::HandleAuthLogin(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command) {
    MarkJobLoggingIn();
    // Both keywords are ten characters; a blank behind one starts an initial response
    // (RFC 4954), which is the user name.
    const std::string& line = command.line;
    const bool hasInitial = line.size() > 10 && (line[10] == ' ' || line[10] == '\t');
    const std::string initialResponse = hasInitial ? command.argument : std::string();
    char buffer[255];
    if (initialResponse.empty()) {
        SendText(stream, "334 VXNlcm5hbWU6\r\n");
        ReadAuthAnswer(stream, buffer, sizeof buffer);
    } else {
        std::snprintf(buffer, sizeof buffer, "%s", initialResponse.c_str());
    }
    DecodeBase64(buffer);
    const std::string user = std::string(buffer).substr(0, kFieldLength);

    SendText(stream, "334 UGFzc3dvcmQ6\r\n");
    ReadAuthAnswer(stream, buffer, sizeof buffer);
    DecodeBase64(buffer);
    const std::string password = std::string(buffer).substr(0, kFieldLength);  // never kept

    // An open transaction belongs to the login that opened it, and so does the earlier login:
    // whatever the outcome, both end here, so a refused login leaves the session as one that has
    // not logged in.
    session.ResetTransaction();
    session.authenticated = false;
    session.authUser.clear();
    const LoginOutcome login =
        session.login.Run(*this, stream, user, password, {"235 OK\r\n", "535 authentication failed\r\n"}, [&] {
            session.authenticated = true;
            session.authUser = user;
            return true;
        });
    return login == LoginOutcome::Ended ? CommandResult::Close : CommandResult::Next;
}

CommandResult CServiceSMTP::HandleMailFrom(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command) {
    session.ResetTransaction();
    // Before a login every sender gets the same answer: nothing tells an outsider which
    // addresses are local accounts.
    if (!session.authenticated) {
        SendText(stream, "550 this server requires ESMTP authentication\r\n");
        return CommandResult::Close;
    }
    std::string parameters;
    const std::string argument = SplitPath(command.argument, parameters);
    if (!parameters.empty()) {
        SendText(stream, RefuseParameters("MAIL FROM").c_str());
        return CommandResult::Next;
    }
    switch (theDataLocalAccount.GetAccountState(argument)) {
    case AccountStateNoAddress:
        SendText(stream, Reply("550 bad email address (%s) in <mail from>\r\n", argument).c_str());
        return CommandResult::Close;
    case AccountStateDisabled:
        SendText(stream, Reply("550 local account (%s) in <mail from> is disabled\r\n", argument).c_str());
        return CommandResult::Close;
    case AccountStateEnabled: break;
    default:
        SendText(stream, Reply("550 email address (%s) is not local account\r\n", argument).c_str());
        return CommandResult::Close;
    }
    std::string sender = argument;
    while (!sender.empty() && (sender.front() == '\r' || sender.front() == '\n')) sender.erase(0, 1);
    while (!sender.empty() && (sender.back() == '\r' || sender.back() == '\n')) sender.pop_back();
    session.tx.mailFrom = LowerAscii(StripAngleBrackets(sender)).substr(0, kFieldLength);
    if (strcasecmp(session.authUser.c_str(), session.tx.mailFrom.c_str()) != 0) {
        SendText(stream, Reply("550 sender <%s> is not the logged-in account\r\n", session.tx.mailFrom).c_str());
        session.tx.mailFrom.clear();
        return CommandResult::Close;
    }
    SendText(stream, "250 OK\r\n");
    return CommandResult::Next;
}

CommandResult CServiceSMTP::HandleRcptTo(CConnStream& stream, SmtpSession& session, const SmtpCommandLine& command) {
    // A refused recipient is answered and the transaction goes on with the others (RFC 5321).
    SendText(stream, AddRecipient(session.tx, command.argument).c_str());
    return CommandResult::Next;
}

CommandResult CServiceSMTP::HandleDataCommand(CConnStream& stream, SmtpSession& session, const SmtpCommandLine&) {
    SendText(stream, "354 OK\r\n");
    if (!RunDataStep(stream, session)) return CommandResult::Close;
    session.ResetTransaction();
    return CommandResult::Next;
}

CommandResult CServiceSMTP::HandleRset(CConnStream& stream, SmtpSession& session, const SmtpCommandLine&) {
    SendText(stream, "250 OK\r\n");
    session.ResetTransaction();
    return CommandResult::Next;
}

CommandResult CServiceSMTP::HandleNoop(CConnStream& stream, SmtpSession&, const SmtpCommandLine&) {
    SendText(stream, "250 OK\r\n");
    return CommandResult::Next;
}

CommandResult CServiceSMTP::HandleQuit(CConnStream& stream, SmtpSession&, const SmtpCommandLine&) {
    SendText(stream, "221 OK\r\n");
    return CommandResult::Quit;
}

namespace {

using Row = SmtpCommandRow;
const SmtpCommandRow kCommands[] = {
    {"HELO", &CServiceSMTP::HandleHelo, Row::Any, "helo"},
    {"MAIL FROM:", &CServiceSMTP::HandleMailFrom, Row::Greeted, "mail from"},
    {"RCPT TO:", &CServiceSMTP::HandleRcptTo, Row::HasSender, "rcpt to"},
    {"DATA", &CServiceSMTP::HandleDataCommand, Row::HasRecipients, "data"},
    {"RSET", &CServiceSMTP::HandleRset, Row::Greeted, "rset"},
    {"NOOP", &CServiceSMTP::HandleNoop, Row::Greeted, "noop"},
    {"QUIT", &CServiceSMTP::HandleQuit, Row::Any, "quit"},
    {"EHLO", &CServiceSMTP::HandleEhlo, Row::Any, "ehlo"},
    {"AUTH LOGIN", &CServiceSMTP::HandleAuthLogin, Row::Greeted, "auth login"},
    {"AUTH=LOGIN", &CServiceSMTP::HandleAuthLogin, Row::Greeted, "auth login"},
};

// The row whose keyword begins the line, in any letter case, with the command's argument; null
// for an unknown command.
const SmtpCommandRow* FindCommand(const std::string& line, SmtpCommandLine& command) {
    command.line = line;
    command.argument.clear();
    const SmtpCommandRow* row = FindKeywordRow(kCommands, line);
    if (!row) return nullptr;
    const size_t length = std::char_traits<char>::length(row->keyword);
    if (line.size() > length) command.argument = TrimSpace(line.substr(length, kArgumentLength));
    return row;
}

bool InState(const SmtpSession& session, SmtpCommandRow::State state) {
    switch (state) {
    case Row::Greeted: return !session.heloName.empty();
    case Row::HasSender: return !session.tx.mailFrom.empty();
    case Row::HasRecipients: return !session.tx.recipients.empty();
    default: return true;
    }
}

}  // namespace

CommandResult CServiceSMTP::Dispatch(CConnStream& stream, SmtpSession& session, const std::string& line) {
    SmtpCommandLine command;
    const SmtpCommandRow* row = FindCommand(line, command);
    if (!row) {
        SendText(stream, "501 bad command\r\n");
        return CommandResult::Close;
    }
    if (!InState(session, row->state)) {
        SendText(stream, (std::string("503 <") + row->name + "> out of order\r\n").c_str());
        return CommandResult::Close;
    }
    return (this->*row->handler)(stream, session, command);
}

int CServiceSMTP::RunJob(SessionJob* job) {
    return RunSessionOnSocket(job->socket, *this, [this](CConnStream& stream) {
        SendText(stream, "220 smtp ready\r\n");
        SmtpSession session;
        const CommandWait wait{[&] { return session.authenticated; }, SmtpSessionIdleMs,
                               "421 smtp idle too long, closing connection\r\n"};
        return RunCommandLoop(*this, stream, wait,
                              LimitedCommandReader(*this, stream, kCommandLineLimit, "500 line too long\r\n"),
                              [&](const std::string& line) { return Dispatch(stream, session, line); });
    });
}
