/*
 * Runs the client side of an SMTP dialogue with a provider: it opens the link, then steps through
 * the greeting, EHLO with AUTH LOGIN or HELO, MAIL FROM and one RCPT TO per recipient. Each step
 * sends a command and reads one reply. That read is bounded by the per-reply wait, by the deadline
 * from SmtpDialogueDeadline that is shared across the whole dialogue, and by limits on lines and
 * bytes. A failing step returns a SmtpClientFailure and fills a SmtpStepFault with the step, the
 * reply, the kind of fault and the wait. SmtpFailureCause then turns that pair into the text for
 * the operator.
 */
#include "services/smtp/smtp_client_dialogue.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "net/client_link.h"
#include "net/service_basic.h"
#include "platform/service_limits.h"
#include "platform/text.h"

namespace {

const char* const kHeloName = "velmora-server";
// Used both as the line bound in ReadSmtpReply and in the Overlong message.
constexpr int kMaxReplyLines = 100;  // more lines in one reply: the server is unusable

// The trailing CR LF makes the result a whole command line for the AUTH LOGIN answers.
std::string Base64Line(const std::string& text) {
    char encoded[1024];
    CServiceBasic::EncodeBase64(text.data(), static_cast<unsigned>(text.size()), encoded, sizeof encoded);
    return std::string(encoded) + "\r\n";
}

// "30 s", "1.5 s".
std::string SecondsText(int ms) {
    char text[32];
    // Whole seconds print without decimals; 1500 ms gives 1500 / 1000.0, printed as "1.5 s".
    if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%d s", ms / 1000);
    else std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// A line's text without its line end, with any other CR or LF in it made a blank.
std::string OneLine(const std::string& line) {
    // Only a trailing CR LF pair is cut; a lone trailing LF stays in and becomes a blank in the
    // replace below.
    std::string text = line.substr(
        0, line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0 ? line.size() - 2 : line.size());
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Matched by value against fault.step in AnswerTo and ReplyFaultCause.
const char* const kGreeting = "the greeting";  // the name of the first step

// "the provider's greeting", or "the provider's answer to <step>".
std::string AnswerTo(const std::string& step) {
    return step == kGreeting ? "the provider's greeting" : "the provider's answer to " + step;
}

// Why a step's reply did not come as one that the step could judge.
std::string ReplyFaultCause(const SmtpStepFault& fault) {
    const bool greeting = fault.step == kGreeting;
    std::string waited = SecondsText(fault.waitedMs);
    // The deadline field says which overall limit cut the wait short, so the message names that
    // limit beside the time waited.
    if (fault.deadline == SmtpDeadline::Dialogue)
        waited += " (the " + SecondsText(RelayDialogueMs()) + " for the whole dialogue ran out)";
    if (fault.deadline == SmtpDeadline::EndOfData)
        waited += " (the " + SecondsText(RelayEndOfDataMs()) + " from the client's end of the data ran out)";
    switch (fault.replyFault) {
    case SmtpReplyFault::Unsent: return "the connection to the provider failed when " + fault.step + " was sent";
    case SmtpReplyFault::Silent:
        return (greeting ? "the provider sent no greeting within "
                         : "the provider did not answer " + fault.step + " within ") +
               waited;
    case SmtpReplyFault::Unended: return AnswerTo(fault.step) + " did not end within " + waited;
    case SmtpReplyFault::Closed:
        return greeting ? "the provider closed the connection before it sent its greeting"
                        : "the provider closed the connection before it answered " + fault.step;
    case SmtpReplyFault::Overlong:
        return AnswerTo(fault.step) + " is longer than " + std::to_string(kMaxReplyLines) + " lines or " +
               std::to_string(CClientLink::kMaxReplyBytes / 1024) + " KiB";
    case SmtpReplyFault::NotSmtp: return AnswerTo(fault.step) + " is no SMTP reply: " + fault.reply;
    case SmtpReplyFault::None: break;
    }
    // SmtpReplyFault::None gives an empty cause.
    return std::string();
}

}  // namespace

SmtpClock::time_point SmtpDialogueDeadline() { return SmtpClock::now() + std::chrono::milliseconds(RelayDialogueMs()); }

int SmtpWaitLeftMs(SmtpClock::time_point deadline) {
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SmtpClock::now()).count();
    // The result is clamped to 0..INT_MAX; a deadline already past gives 0, which ReadSmtpReply
    // treats as Silent without waiting.
    return static_cast<int>(std::max(0LL, std::min<long long>(INT_MAX, left)));
}

// For example, with RelayReplyMs() of 30000 and 12000 ms left in the dialogue, the step waits
// 12000 ms.
int SmtpReplyWaitMs(SmtpClock::time_point deadline) { return std::min(RelayReplyMs(), SmtpWaitLeftMs(deadline)); }

SmtpClientFailure OpenSmtpProvider(CClientLink& link, const std::string& host, int port, int ssl,
                                   SmtpStepFault& fault) {
    link.SetConnectLimitMs(RelayReplyMs());
    const int r = link.Open(host, port, ssl != 0);
    // The reads of a reply end by the step's own wait, which may be longer than a line's idle
    // limit (the relay's wait behind the end of the data, also over TLS).
    link.Stream().SetIdleMs(std::max(RelayReplyMs(), RelayEndOfDataMs()));
    if (r == CClientLink::kOpened) return SmtpClientFailure::None;
    // Filled only on failure; SmtpFailureCause checks it before anything else.
    fault.connect = link.OpenFailure();
    if (r == CClientLink::kNoAddress) return SmtpClientFailure::Unreachable;
    // Any other failure on a TLS link counts as TlsFailed; without TLS it counts as NoConnection.
    return ssl ? SmtpClientFailure::TlsFailed : SmtpClientFailure::NoConnection;
}

bool SmtpAddressesFit(const std::string& sender, const std::vector<std::string>& recipients) {
    // A CR or LF inside an address would split the MAIL FROM or RCPT TO command line it is written
    // into.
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
    // Any result from WaitReadable other than 1 counts as silence.
    if (waitMs <= 0 || link.WaitReadable(waitMs) != 1) return SmtpReplyRead::Silent;
    std::string line;
    for (int lines = 0; lines < kMaxReplyLines && all.size() < CClientLink::kMaxReplyBytes; ++lines) {
        // Each line may use only the bytes still left of kMaxReplyBytes, so the whole reply stays
        // within that bound.
        const LineStatus status = link.ReadWholeLine(line, CClientLink::kMaxReplyBytes - all.size(), until);
        if (status != LineStatus::Line) {
            // Time is checked first, so a line cut off by the deadline reports TimedOut rather
            // than Overlong or Closed.
            if (SmtpClock::now() >= until) return SmtpReplyRead::TimedOut;
            return status == LineStatus::TooLong ? SmtpReplyRead::Overlong : SmtpReplyRead::Closed;
        }
        all += line;
        // A hyphen at index 3 continues the reply: "250-SIZE" reads on, while "250 OK" or a line
        // shorter than four characters ends it.
        if (line.size() < 4 || line[3] != '-') {
            last = line;
            return SmtpReplyRead::Replied;
        }
    }
    // Reached when kMaxReplyLines lines were all continuations, or when the byte budget was spent.
    return SmtpReplyRead::Overlong;
}

// Closed and Overlong return before waitedMs is set, because their messages carry no time; Silent
// and TimedOut record the wait.
void NoteFailedRead(SmtpStepFault& fault, SmtpReplyRead read, int waitMs) {
    switch (read) {
    case SmtpReplyRead::Replied: return;
    case SmtpReplyRead::Silent: fault.replyFault = SmtpReplyFault::Silent; break;
    case SmtpReplyRead::TimedOut: fault.replyFault = SmtpReplyFault::Unended; break;
    case SmtpReplyRead::Closed: fault.replyFault = SmtpReplyFault::Closed; return;
    case SmtpReplyRead::Overlong: fault.replyFault = SmtpReplyFault::Overlong; return;
    }
    fault.waitedMs = waitMs;
}

// Every line must start with a digit from 2 to 5, then two digits, then a blank, a hyphen or a
// line end. Because the next line starts after each '\n', a trailing '\n' puts start at all.size()
// and ends the loop.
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
    // Text that is not an SMTP reply is shown only up to its first line end.
    if (!IsSmtpReply(all)) {
        const size_t end = all.find('\n');
        return OneLine(all.substr(0, end == std::string::npos ? end : end + 1));
    }
    std::string joined, code;
    // The texts of all lines are joined with blanks, behind the code of the last line;
    // "250-a\r\n250 b\r\n" gives "250 a b".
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
    // Both fields are reset on every step, so the fault always describes the last step tried.
    fault.step = step;
    fault.reply.clear();
    // An empty command, as for the greeting, only reads.
    if (!command.empty() && !link.Send(command)) {
        fault.replyFault = SmtpReplyFault::Unsent;
        return failure;
    }
    const int wait = SmtpReplyWaitMs(deadline);
    std::string all, last;
    const SmtpReplyRead read = ReadSmtpReply(link, wait, all, last);
    if (read != SmtpReplyRead::Replied) {
        NoteFailedRead(fault, read, wait);
        // A wait shorter than the per-reply wait means the dialogue deadline cut it, so the cause
        // names that limit instead.
        if (wait < RelayReplyMs()) fault.deadline = SmtpDeadline::Dialogue;
        return failure;
    }
    // The reply is kept even when it is no SMTP reply, so the message can quote it.
    fault.reply = JoinedReply(all);
    if (!IsSmtpReply(all)) {
        fault.replyFault = SmtpReplyFault::NotSmtp;
        return failure;
    }
    // Only the last line is compared, for example with "250 ", so a multi-line reply is judged by
    // its final code.
    if (!StartsWithNoCase(last.c_str(), expected)) return failure;
    return SmtpClientFailure::None;
}

SmtpClientFailure RunSmtpEnvelope(CClientLink& link, SmtpClock::time_point deadline, const SmtpClientAccount& account,
                                  const std::vector<std::string>& recipients, const std::function<void()>& afterStep,
                                  SmtpStepFault& fault) {
    using F = SmtpClientFailure;
    auto step = [&](const std::string& name, const std::string& command, const char* expected, F failure) {
        F r = SmtpStep(link, deadline, name, command, expected, failure, fault);
        // afterStep runs only after a step that succeeded.
        if (r == F::None && afterStep) afterStep();
        return r;
    };
    F r = step(kGreeting, "", "220 ", F::Login);
    // A greeting of which nothing comes is a connection that does not work.
    if (r != F::None) return fault.replyFault == SmtpReplyFault::Silent ? F::NoConnection : r;
    if (account.auth) {
        if ((r = step("EHLO", std::string("EHLO ") + kHeloName + "\r\n", "250 ", F::Login)) != F::None) return r;
        if ((r = step("AUTH LOGIN", "AUTH LOGIN\r\n", "334 ", F::Login)) != F::None) return r;
        // The mechanism asks for the user name, then the password; only a prompt that says
        // otherwise gets the password first. The prompt is the text of the reply's last line.
        const std::string prompt = fault.reply.size() > 4 ? fault.reply.substr(fault.reply.rfind(' ') + 1) : "";
        char decoded[1024];
        std::snprintf(decoded, sizeof decoded, "%s", prompt.c_str());
        CServiceBasic::DecodeBase64(decoded);
        // The match is case-insensitive and made on the decoded prompt text.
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
    // Set before each envelope step, so a refusal names the address being refused; it is cleared
    // once every recipient is accepted.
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

// A refusal is a reply read without fault whose code starts with 4 or 5.
bool SmtpStepRefused(const SmtpStepFault& fault) {
    return fault.replyFault == SmtpReplyFault::None && !fault.reply.empty() &&
           (fault.reply[0] == '4' || fault.reply[0] == '5');
}

std::string SmtpFailureCause(SmtpClientFailure failure, const SmtpStepFault& fault) {
    using F = SmtpClientFailure;
    // Checked in order: connect text, then reply fault, then the failure kind.
    if (!fault.connect.empty()) return "cannot connect to the provider: " + fault.connect;
    if (fault.replyFault != SmtpReplyFault::None) return ReplyFaultCause(fault);
    std::string cause;
    switch (failure) {
    case F::BadAccount: return "the external account's " + fault.account;
    case F::LineBreak: return "the sender or a recipient address holds a line break";
    case F::Unreachable: cause = "the provider's name cannot be resolved"; break;
    case F::NoConnection: cause = "cannot connect to the provider"; break;
    case F::TlsFailed: cause = "TLS cannot be set up with the provider"; break;
    case F::Login:
    case F::Envelope:
        // A reply of a code that neither refuses nor is the one the step expects.
        if (!fault.reply.empty() && !SmtpStepRefused(fault))
            return AnswerTo(fault.step) + " is not the expected reply: " + fault.reply;
        if (failure == F::Login) cause = "the provider refused the greeting or the login";
        else if (!fault.reply.empty() && !fault.refused.empty()) cause = "the provider refused " + fault.refused;
        else cause = "the provider refused the sender or a recipient";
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
    // The provider's reply, when there is one, is appended to the cause.
    return fault.reply.empty() ? cause : cause + ": " + fault.reply;
}
