#include "services/smtp/smtp_client_dialogue.h"

#include <strings.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "net/client_link.h"
#include "net/service_basic.h"
#include "platform/text.h"

namespace {

const char* const kHeloName = "velmora-server";
constexpr int kMaxReplyLines = 100;  // more lines in one reply: the server is unusable

std::string Base64Line(const std::string& text) {
    char encoded[1024];
    CServiceBasic::EncodeBase64(text.data(), static_cast<unsigned>(text.size()), encoded, sizeof encoded);
    return std::string(encoded) + "\r\n";
}

}  // namespace

SmtpClientFailure OpenSmtpProvider(CClientLink& link, const std::string& host, int port, int ssl) {
    int r = link.Open(host, port, ssl != 0);
    if (r == CClientLink::kOpened) return SmtpClientFailure::None;
    return r == CClientLink::kNoAddress || ssl ? SmtpClientFailure::Unreachable : SmtpClientFailure::NoConnection;
}

bool SmtpAddressesFit(const std::string& sender, const std::vector<std::string>& recipients) {
    auto fits = [](const std::string& address) { return address.find_first_of("\r\n") == std::string::npos; };
    if (!fits(sender)) return false;
    for (const std::string& recipient : recipients)
        if (!fits(recipient)) return false;
    return true;
}

int ReadSmtpReply(CClientLink& link, std::string& all, std::string& last) {
    all.clear();
    last.clear();
    // The whole reply, every line read whole, must come within the idle limit from its first
    // byte and within the bounds of lines and bytes.
    if (link.WaitReadable(link.IdleMs()) != 1) return 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(link.IdleMs());
    std::string line;
    for (int lines = 0; lines < kMaxReplyLines && all.size() < CClientLink::kMaxReplyBytes; ++lines) {
        if (!link.ReadWholeLine(line, CClientLink::kMaxReplyBytes - all.size(), until)) return 0;
        all += line;
        if (line.size() < 4 || line[3] != '-') {
            last = line;
            return 1;
        }
    }
    return 0;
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

SmtpClientFailure SmtpStep(CClientLink& link, const std::string& command, bool wait, const char* expected,
                           SmtpClientFailure failure, std::string* lastLine) {
    if (lastLine) lastLine->clear();
    if (!command.empty() && !link.Send(command)) return failure;
    if (wait && link.WaitReadable(ReplyWaitMs()) != 1) return failure;
    std::string all, last;
    if (!ReadSmtpReply(link, all, last)) return failure;
    if (lastLine) *lastLine = last;
    if (!StartsWithNoCase(last.c_str(), expected)) return failure;
    return SmtpClientFailure::None;
}

SmtpClientFailure RunSmtpEnvelope(CClientLink& link, const SmtpClientAccount& account,
                                  const std::vector<std::string>& recipients, const std::function<void()>& afterStep,
                                  std::string* refusal) {
    using F = SmtpClientFailure;
    std::string reply;
    auto step = [&](const std::string& command, bool wait, const char* expected, F failure,
                    std::string* lastLine = nullptr) {
        F r = SmtpStep(link, command, wait, expected, failure, &reply);
        if (lastLine) *lastLine = reply;
        if (r == F::None && afterStep) afterStep();
        if (r != F::None && refusal) *refusal = reply;
        return r;
    };
    if (refusal) refusal->clear();
    if (link.WaitReadable(ReplyWaitMs()) != 1) return F::NoConnection;
    F r = step("", false, "220 ", F::Login);
    if (r != F::None) return r;
    if (account.auth) {
        std::string prompt;
        if ((r = step(std::string("EHLO ") + kHeloName + "\r\n", true, "250 ", F::Login)) != F::None) return r;
        if ((r = step("AUTH LOGIN\r\n", true, "334 ", F::Login, &prompt)) != F::None) return r;
        // The mechanism asks for the user name, then the password; only a prompt that says
        // otherwise gets the password first.
        char decoded[1024];
        std::snprintf(decoded, sizeof decoded, "%s", prompt.size() > 4 ? prompt.c_str() + 4 : "");
        CServiceBasic::DecodeBase64(decoded);
        bool passwordFirst = StartsWithNoCase(decoded, "password");
        const std::string& first = passwordFirst ? account.password : account.user;
        const std::string& second = passwordFirst ? account.user : account.password;
        if ((r = step(Base64Line(first), true, "334 ", F::Login)) != F::None) return r;
        if ((r = step(Base64Line(second), true, "235 ", F::Login)) != F::None) return r;
    } else {
        if ((r = step(std::string("HELO ") + kHeloName + "\r\n", false, "250 ", F::Login)) != F::None) return r;
    }
    if ((r = step("MAIL FROM: <" + account.sender + ">\r\n", true, "250 ", F::Envelope)) != F::None) return r;
    for (const std::string& recipient : recipients)
        if ((r = step("RCPT TO: <" + recipient + ">\r\n", true, "250 ", F::Envelope)) != F::None) return r;
    return F::None;
}
