// The POP3 probe of the external-account dialog: the greeting, USER and PASS at the provider's
// POP3 server with the values typed in the dialog; no QUIT, no mail read, nothing kept.

#include <strings.h>

#include <chrono>
#include <string>

#include "net/client_link.h"
#include "services/probe_owner.h"
#include "services/service_pop3.h"

namespace {

constexpr int kLineSize = 1024;  // the command buffer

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
int Answer(CClientLink& link, const std::string& command, int noReply, int notOk) {
    if (!command.empty() && !link.Send(command)) return noReply;
    if (link.WaitReadable(ReplyWaitMs()) != 1) return noReply;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyWaitMs());
    std::string line;
    if (!link.ReadWholeLine(line, CClientLink::kMaxReplyBytes, until)) return notOk;
    return strncasecmp(line.c_str(), "+OK", 3) == 0 ? 1 : notOk;
}

}  // namespace

int CServicePOP3::TestAccount(Pop3TestParams params) {
    CProbeProgress* progress = params.ProgressWindow;
    auto advance = [progress] {
        if (progress) progress->Step();
    };
    in_addr address{};
    if (!ResolveIPv4(params.Pop3ServerAddress, address)) return -1;
    advance();

    // A login name or password that does not fit the command buffer is never sent: the step
    // fails as if the server had refused it.
    std::string user, pass;
    const bool userFits = MakeCommand("USER ", params.LoginUsername, user);
    const bool passFits = MakeCommand("PASS ", params.LoginPassword, pass);
    CProbeOwner owner;
    CClientLink link(owner);
    int code = 1;
    if (params.Pop3Ssl) {
        // Over TLS every failure after the name lookup is -3, and nothing is shown.
        advance();  // the TLS socket is made
        const bool connected = link.Open(params.Pop3ServerAddress, params.Pop3Port, true) == CClientLink::kOpened;
        advance();
        if (!connected || Answer(link, "", -3, -3) != 1) code = -3;
        if (code == 1) advance();
        if (code == 1 && (!userFits || Answer(link, user, -3, -3) != 1)) code = -3;
        if (code == 1) advance();
        if (code == 1 && (!passFits || Answer(link, pass, -3, -3) != 1)) code = -3;
        if (code == 1) advance();
        link.Close();
        return code;
    }

    if (link.Open(params.Pop3ServerAddress, params.Pop3Port, false) != CClientLink::kOpened) {
        code = -2;
    } else {
        advance();
        code = Answer(link, "", -3, -4);
        if (code == 1) advance();
        if (code == 1) code = userFits ? Answer(link, user, -5, -6) : -6;
        if (code == 1) advance();
        if (code == 1) code = passFits ? Answer(link, pass, -7, -8) : -8;
        if (code == 1) advance();
    }
    link.Close();
    if (code != 1 && progress) progress->ShowCode(code);
    return code;
}
