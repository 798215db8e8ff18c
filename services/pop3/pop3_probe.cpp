// The POP3 probe of the external-account dialog: the greeting, USER and PASS at the provider's
// POP3 server with the values typed in the dialog; no QUIT, no mail read, nothing kept.

#include <strings.h>

#include <chrono>
#include <string>

#include "net/client_link.h"
#include "platform/operator_log.h"
#include "services/pop3/service_pop3.h"

namespace {

constexpr int kLineSize = 1024;  // the command buffer

// How the probe ended, by the number it reports (and, over plain TCP, shows): the step that
// failed and whether its answer did not come or said no.
enum class Pop3ProbeCode : int {
    Ok = 1,
    NoAddress = -1,        // the server's name has no address
    NoConnection = -2,     // the TCP connection failed
    NoGreeting = -3,       // no greeting within the reply wait
    GreetingRefused = -4,  // the greeting is no "+OK"
    NoUserAnswer = -5,     // USER could not be sent or was not answered
    UserRefused = -6,      // USER was refused, or the name does not fit a command
    NoPassAnswer = -7,     // PASS could not be sent or was not answered
    PassRefused = -8,      // PASS was refused, or the password does not fit a command
    TlsFailed = -3,        // over TLS: any failure after the name lookup, shown nowhere
};

// "<verb><text>\r\n"; false when it does not fit the command buffer or the text holds a line
// break, which would end the command early and start another.
bool MakeCommand(const char* verb, const std::string& text, std::string& line) {
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    line = verb + text + "\r\n";
    return line.size() < static_cast<size_t>(kLineSize);
}

// One reply: readable within the reply wait (else `noReply`) and a line whose first three
// characters are "+OK" in any letter case (else `notOk`). The line is read whole, so that no
// rest of it is taken for the next reply; one that does not end within the reply wait or within
// the client's reply bound fails the step. A command is sent first unless it is empty.
Pop3ProbeCode Answer(CClientLink& link, const std::string& command, Pop3ProbeCode noReply, Pop3ProbeCode notOk) {
    if (!command.empty() && !link.Send(command)) return noReply;
    if (link.WaitReadable(ReplyWaitMs()) != 1) return noReply;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyWaitMs());
    std::string line;
    if (link.ReadWholeLine(line, CClientLink::kMaxReplyBytes, until) != LineStatus::Line) return notOk;
    return strncasecmp(line.c_str(), "+OK", 3) == 0 ? Pop3ProbeCode::Ok : notOk;
}

// The dialog keeps its codes; the operator reads why the connection could not be made.
void ReportConnectFailure(const Pop3TestParams& params, const CClientLink& link) {
    ReportToOperator("POP3 account test of " + params.Pop3ServerAddress + ":" + std::to_string(params.Pop3Port) +
                     " failed: cannot connect: " + link.OpenFailure());
}

Pop3ProbeCode ProbeAccount(const Pop3TestParams& params) {
    CProbeProgress* progress = params.ProgressWindow;
    auto advance = [progress] {
        if (progress) progress->Step();
    };
    in_addr address{};
    if (!ResolveIPv4(params.Pop3ServerAddress, address)) return Pop3ProbeCode::NoAddress;
    advance();

    // A login name or password that does not fit the command buffer is never sent: the step
    // fails as if the server had refused it.
    std::string user, pass;
    const bool userFits = MakeCommand("USER ", params.LoginUsername, user);
    const bool passFits = MakeCommand("PASS ", params.LoginPassword, pass);
    // The probes run on the console's thread whether or not a server runs (its port may be
    // taken), so their waits end only by their own time limits, never by a server's stop.
    CClientLink link;
    using C = Pop3ProbeCode;
    C code = C::Ok;
    if (params.Pop3Ssl) {
        // Over TLS every failure after the name lookup is the same, and nothing is shown.
        advance();  // the TLS socket is made
        const bool connected = link.Open(params.Pop3ServerAddress, params.Pop3Port, true) == CClientLink::kOpened;
        if (!connected) ReportConnectFailure(params, link);
        advance();
        if (!connected || Answer(link, "", C::TlsFailed, C::TlsFailed) != C::Ok) code = C::TlsFailed;
        if (code == C::Ok) advance();
        if (code == C::Ok && (!userFits || Answer(link, user, C::TlsFailed, C::TlsFailed) != C::Ok))
            code = C::TlsFailed;
        if (code == C::Ok) advance();
        if (code == C::Ok && (!passFits || Answer(link, pass, C::TlsFailed, C::TlsFailed) != C::Ok))
            code = C::TlsFailed;
        if (code == C::Ok) advance();
        link.Close();
        return code;
    }

    if (link.Open(params.Pop3ServerAddress, params.Pop3Port, false) != CClientLink::kOpened) {
        ReportConnectFailure(params, link);
        code = C::NoConnection;
    } else {
        advance();
        code = Answer(link, "", C::NoGreeting, C::GreetingRefused);
        if (code == C::Ok) advance();
        if (code == C::Ok) code = userFits ? Answer(link, user, C::NoUserAnswer, C::UserRefused) : C::UserRefused;
        if (code == C::Ok) advance();
        if (code == C::Ok) code = passFits ? Answer(link, pass, C::NoPassAnswer, C::PassRefused) : C::PassRefused;
        if (code == C::Ok) advance();
    }
    link.Close();
    if (code != C::Ok && progress) progress->ShowCode(static_cast<int>(code));
    return code;
}

}  // namespace

int CServicePOP3::TestAccount(Pop3TestParams params) { return static_cast<int>(ProbeAccount(params)); }
