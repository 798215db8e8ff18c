#include "services/smtp/smtp_client_dialogue.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "net/client_link.h"
#include "net/service_basic.h"
#include "platform/service_limits.h"
#include "platform/text.h"

namespace {

const char* const kHeloName = "velmora-server";
constexpr int kMaxReplyLines = 100;  // more lines in one reply: the server is unusable

std::string Base64Line(const std::string& text) {
    char encoded[1024];
    CServiceBasic::EncodeBase64(text.data(), static_cast<unsigned>(text.size()), encoded, sizeof encoded);
    return std::string(encoded) + "\r\n";
}

// "30 s", "1.5 s".
std::string SecondsText(int ms) {
    char text[32];
    if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%d s", ms / 1000);
    else std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// A line's text without its line end, with any other CR or LF in it made a blank.
std::string OneLine(const std::string& line) {
    std::string text = line.substr(
        0, line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0 ? line.size() - 2 : line.size());
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

SmtpClock::time_point SmtpDialogueDeadline() { return SmtpClock::now() + std::chrono::milliseconds(RelayDialogueMs()); }

int SmtpReplyWaitMs(SmtpClock::time_point deadline) {
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SmtpClock::now()).count();
    return static_cast<int>(std::max(0LL, std::min<long long>(RelayReplyMs(), left)));
}

SmtpClientFailure OpenSmtpProvider(CClientLink& link, const std::string& host, int port, int ssl,
                                   SmtpStepFault& fault) {
    link.SetConnectLimitMs(RelayReplyMs());
    const int r = link.Open(host, port, ssl != 0);
    // The reads of a reply end by the step's own wait, which may be longer than a line's idle
    // limit (the end of the data waits the full plain idle limit, also over TLS).
    link.Stream().SetIdleMs(std::max(RelayReplyMs(), LineIdleMs()));
    if (r == CClientLink::kOpened) return SmtpClientFailure::None;
    fault.connect = link.OpenFailure();
    if (r == CClientLink::kNoAddress) return SmtpClientFailure::Unreachable;
    return ssl ? SmtpClientFailure::TlsFailed : SmtpClientFailure::NoConnection;
}

bool SmtpAddressesFit(const std::string& sender, const std::vector<std::string>& recipients) {
    auto fits = [](const std::string& address) { return address.find_first_of("\r\n") == std::string::npos; };
    if (!fits(sender)) return false;
    for (const std::string& recipient : recipients)
        if (!fits(recipient)) return false;
    return true;
}

SmtpReplyRead ReadSmtpReply(CClientLink& link, int waitMs, std::string& all, std::string& last) {
    all.clear();
    last.clear();
    // The whole reply, every line read whole, must come within the wait and within the bounds of
    // lines and bytes.
    const auto until = SmtpClock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    if (waitMs <= 0 || link.WaitReadable(waitMs) != 1) return SmtpReplyRead::Silent;
    std::string line;
    for (int lines = 0; lines < kMaxReplyLines && all.size() < CClientLink::kMaxReplyBytes; ++lines) {
        if (!link.ReadWholeLine(line, CClientLink::kMaxReplyBytes - all.size(), until))
            return SmtpClock::now() >= until ? SmtpReplyRead::TimedOut : SmtpReplyRead::Failed;
        all += line;
        if (line.size() < 4 || line[3] != '-') {
            last = line;
            return SmtpReplyRead::Replied;
        }
    }
    return SmtpReplyRead::Failed;
}

bool IsSmtpReply(const std::string& all) {
    size_t start = 0;
    do {
        const char* l = all.c_str() + start;
        if (!(l[0] >= '2' && l[0] <= '5' && isdigit(static_cast<unsigned char>(l[1])) &&
              isdigit(static_cast<unsigned char>(l[2])) &&
              (l[3] == ' ' || l[3] == '-' || l[3] == '\r' || l[3] == '\n')))
            return false;
        start = all.find('\n', start);
        if (start != std::string::npos) ++start;
    } while (start < all.size());
    return true;
}

std::string JoinedReply(const std::string& all) {
    if (all.empty()) return std::string();
    if (!IsSmtpReply(all)) return OneLine(all.substr(0, all.find('\n')));
    std::string joined, code;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        end = end == std::string::npos ? all.size() : end + 1;
        const std::string line = OneLine(all.substr(start, end - start));
        code = line.substr(0, 3);
        const std::string text = line.size() > 4 ? line.substr(4) : std::string();
        if (!text.empty()) joined += (joined.empty() ? "" : " ") + text;
        start = end;
    }
    return joined.empty() ? code : code + " " + joined;
}

SmtpClientFailure SmtpStep(CClientLink& link, SmtpClock::time_point deadline, const std::string& step,
                           const std::string& command, const char* expected, SmtpClientFailure failure,
                           SmtpStepFault& fault) {
    fault.step = step;
    fault.reply.clear();
    if (!command.empty() && !link.Send(command)) return failure;
    const int wait = SmtpReplyWaitMs(deadline);
    std::string all, last;
    const SmtpReplyRead read = ReadSmtpReply(link, wait, all, last);
    if (read == SmtpReplyRead::Silent || read == SmtpReplyRead::TimedOut) {
        fault.waitedMs = wait;
        fault.silent = read == SmtpReplyRead::Silent;
        fault.deadline = wait < RelayReplyMs();
        return failure;
    }
    if (read == SmtpReplyRead::Failed) return failure;
    fault.reply = JoinedReply(all);
    if (!StartsWithNoCase(last.c_str(), expected)) return failure;
    return SmtpClientFailure::None;
}

SmtpClientFailure RunSmtpEnvelope(CClientLink& link, SmtpClock::time_point deadline, const SmtpClientAccount& account,
                                  const std::vector<std::string>& recipients, const std::function<void()>& afterStep,
                                  SmtpStepFault& fault) {
    using F = SmtpClientFailure;
    auto step = [&](const std::string& name, const std::string& command, const char* expected, F failure) {
        F r = SmtpStep(link, deadline, name, command, expected, failure, fault);
        if (r == F::None && afterStep) afterStep();
        return r;
    };
    F r = step("the greeting", "", "220 ", F::Login);
    // A greeting of which nothing comes is a connection that does not work.
    if (r != F::None) return fault.silent ? F::NoConnection : r;
    if (account.auth) {
        if ((r = step("EHLO", std::string("EHLO ") + kHeloName + "\r\n", "250 ", F::Login)) != F::None) return r;
        if ((r = step("AUTH LOGIN", "AUTH LOGIN\r\n", "334 ", F::Login)) != F::None) return r;
        // The mechanism asks for the user name, then the password; only a prompt that says
        // otherwise gets the password first. The prompt is the text of the reply's last line.
        const std::string prompt = fault.reply.size() > 4 ? fault.reply.substr(fault.reply.rfind(' ') + 1) : "";
        char decoded[1024];
        std::snprintf(decoded, sizeof decoded, "%s", prompt.c_str());
        CServiceBasic::DecodeBase64(decoded);
        bool passwordFirst = StartsWithNoCase(decoded, "password");
        const std::string& first = passwordFirst ? account.password : account.user;
        const std::string& second = passwordFirst ? account.user : account.password;
        const char* firstName = passwordFirst ? "the password" : "the login name";
        const char* secondName = passwordFirst ? "the login name" : "the password";
        if ((r = step(firstName, Base64Line(first), "334 ", F::Login)) != F::None) return r;
        if ((r = step(secondName, Base64Line(second), "235 ", F::Login)) != F::None) return r;
    } else {
        if ((r = step("HELO", std::string("HELO ") + kHeloName + "\r\n", "250 ", F::Login)) != F::None) return r;
    }
    fault.refused = "the sender <" + account.sender + ">";
    if ((r = step("MAIL FROM", "MAIL FROM: <" + account.sender + ">\r\n", "250 ", F::Envelope)) != F::None) return r;
    for (const std::string& recipient : recipients) {
        fault.refused = "the recipient <" + recipient + ">";
        r = step("RCPT TO <" + recipient + ">", "RCPT TO: <" + recipient + ">\r\n", "250 ", F::Envelope);
        if (r != F::None) return r;
    }
    fault.refused.clear();
    return F::None;
}

std::string SmtpFailureCause(SmtpClientFailure failure, const SmtpStepFault& fault) {
    using F = SmtpClientFailure;
    if (!fault.connect.empty()) return "cannot connect to the provider: " + fault.connect;
    if (fault.waitedMs > 0) {
        const bool greeting = fault.step == "the greeting";
        std::string cause = fault.silent
                                ? (greeting ? "the provider sent no greeting within "
                                            : "the provider did not answer " + fault.step + " within ")
                                : (greeting ? "the provider's greeting did not end within "
                                            : "the provider's answer to " + fault.step + " did not end within ");
        cause += SecondsText(fault.waitedMs);
        if (fault.deadline) cause += " (the " + SecondsText(RelayDialogueMs()) + " for the whole dialogue ran out)";
        return cause;
    }
    std::string cause;
    switch (failure) {
    case F::BadPort: return "the SMTP port of the external account is outside 1-65535";
    case F::LineBreak: return "the sender or a recipient address holds a line break";
    case F::Unreachable: cause = "the provider's name cannot be resolved"; break;
    case F::NoConnection: cause = "cannot connect to the provider"; break;
    case F::TlsFailed: cause = "TLS cannot be set up with the provider"; break;
    case F::Login: cause = "the provider refused the greeting or the login"; break;
    case F::Envelope:
        cause = !fault.reply.empty() && !fault.refused.empty() ? "the provider refused " + fault.refused
                                                               : "the provider refused the sender or a recipient";
        break;
    case F::Transfer: cause = "the message did not reach the provider whole"; break;
    case F::EarlyAnswer: cause = "the provider answered before the end of the data"; break;
    case F::NoReply: cause = "the provider's answer to the end of the data is no SMTP reply"; break;
    case F::OutOfStep:
        cause =
            "the provider's replies were out of step, so its answer to the end of the data cannot be "
            "trusted; QUIT was answered";
        break;
    case F::NoAccount: return "the external account is gone, disabled or has no SMTP server";
    case F::None: break;
    }
    return fault.reply.empty() ? cause : cause + ": " + fault.reply;
}
