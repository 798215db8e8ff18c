// Refused logins of the POP3 and SMTP servers: each costs the pause before its reply, the
// connection stays usable until the third refusal, which is answered and closes it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "services_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Protocol {
    const char* name;
    std::function<std::unique_ptr<CLineClient>(ServicesTest&)> connect;
    // Sends one login attempt and returns its final reply line.
    std::function<std::string(CLineClient&, const std::string& user, const std::string& password)> login;
    std::string refused, accepted;
    std::string probe, probeReply;  // a command that works before a login
};

class LoginFailuresTest : public ServicesTest {
public:
    std::unique_ptr<CLineClient> Pop3Client() { return Pop3(); }
    std::unique_ptr<CLineClient> SmtpClient() {
        auto c = Smtp();
        c->Ask("HELO me");
        return c;
    }
};

const Protocol kProtocols[] = {
    {"POP3", [](ServicesTest& t) { return static_cast<LoginFailuresTest&>(t).Pop3Client(); },
     [](CLineClient& c, const std::string& user, const std::string& password) {
         c.Ask("USER " + user);
         return c.Ask("PASS " + password);
     },
     "-ERR authentication failed\r\n", "+OK \r\n", "NOOP", "+OK Noop\r\n"},
    {"SMTP", [](ServicesTest& t) { return static_cast<LoginFailuresTest&>(t).SmtpClient(); },
     [](CLineClient& c, const std::string& user, const std::string& password) {
         c.Ask("AUTH LOGIN " + Base64(user));
         return c.Ask(Base64(password));
     },
     "535 authentication failed\r\n", "235 OK\r\n", "NOOP", "250 OK\r\n"},
};

TEST_F(LoginFailuresTest, EachRefusalIsPausedAndTheThirdCloses) {
    for (const Protocol& p : kProtocols) {
        SCOPED_TRACE(p.name);
        // A wrong password, an unknown account and a disabled one are refused alike.
        auto c = p.connect(*this);
        const std::pair<const char*, const char*> attempts[] = {
            {"bob@quill.test", "wrong"}, {"nobody@quill.test", "bpw"}, {"carol@quill.test", "cpw"}};
        for (int i = 0; i < 3; ++i) {
            auto started = Clock::now();
            EXPECT_EQ(p.login(*c, attempts[i].first, attempts[i].second), p.refused) << i;
            EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(kTestLoginDelayMs)) << i;
            if (i < 2) {
                EXPECT_EQ(c->Ask(p.probe), p.probeReply) << i;
            }
        }
        EXPECT_TRUE(c->Closed());

        // After two refusals the right password still logs in on the same connection.
        auto d = p.connect(*this);
        EXPECT_EQ(p.login(*d, "bob@quill.test", "wrong"), p.refused);
        EXPECT_EQ(p.login(*d, "bob@quill.test", "BPW"), p.refused);
        EXPECT_EQ(p.login(*d, "bob@quill.test", "bpw"), p.accepted);
    }
}

TEST_F(LoginFailuresTest, RefusedSmtpLoginUndoesTheEarlierOne) {
    auto c = SmtpLoggedIn("alice@quill.test", "apw");
    c->Ask("AUTH LOGIN " + Base64("bob@quill.test"));
    EXPECT_EQ(c->Ask(Base64("wrong")), "535 authentication failed\r\n");
    // Neither the refused user nor the earlier one may send now.
    EXPECT_EQ(c->Ask("MAIL FROM:<bob@quill.test>"), "550 this server requires ESMTP authentication\r\n");
    auto d = SmtpLoggedIn("alice@quill.test", "apw");
    d->Ask("AUTH LOGIN " + Base64("bob@quill.test"));
    EXPECT_EQ(d->Ask(Base64("wrong")), "535 authentication failed\r\n");
    EXPECT_EQ(d->Ask("MAIL FROM:<alice@quill.test>"), "550 this server requires ESMTP authentication\r\n");
}

}  // namespace
