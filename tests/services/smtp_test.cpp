// The SMTP server over loopback: the session's replies, the DATA step, and the relay to a
// scripted provider.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/data_local_account.h"
#include "services/smtp/service_smtp.h"
#include "services/smtp/smtp_relay.h"
#include "services/smtp/smtp_trace.h"
#include "idle_pool.h"
#include "services_support.h"

namespace {

// A sentinel for Step::expect: instead of reading a reply line, Run checks that the server has
// closed the connection, and ends the script there.
const std::string kClosed = "<closed>";

// One exchange of a scripted session: an optional command line and the single reply line that must
// follow it.
struct Step {
    std::string send;    // a line (CR LF added); empty: only read the next reply line
    std::string expect;  // the exact reply line, or kClosed
};

// A fixture on top of ServicesTest. Run plays exact reply scripts, each on its own connection.
// Submit drives one full logged-in transaction and hands back only the reply to the end of data.
class SmtpTest : public ServicesTest {
protected:
    // Opens a fresh connection for each call and walks the steps in order. A mismatch is only an
    // EXPECT failure, so later steps still run. A kClosed step checks the connection and returns,
    // so nothing listed after it is ever sent.
    void Run(const std::string& label, const std::vector<Step>& steps) {
        auto c = Smtp();
        for (const Step& s : steps) {
            // An empty send is used to read the further lines of a multi-line reply, such as the
            // EHLO capability lines.
            if (!s.send.empty()) c->Send(s.send + "\r\n");
            if (s.expect == kClosed) {
                EXPECT_TRUE(c->Closed()) << label << ": " << s.send;
                return;
            }
            // The sent line is cut to 60 characters in the failure text, so cases like the
            // line-at-the-limit HELO do not flood the output.
            EXPECT_EQ(c->Line(), s.expect) << label << ": " << s.send.substr(0, 60);
        }
    }

    // Logs in as alice, gives the sender and recipients, sends DATA and the message lines (each
    // with CR LF, then the end line); returns the reply to the end of data.
    std::string Submit(const std::vector<std::string>& recipients, const std::string& body,
                       const std::string& user = "alice@quill.test", const std::string& password = "apw") {
        // MAIL FROM is expected to succeed at once on this connection, so it must come back
        // already past HELO and AUTH as the given user.
        auto c = SmtpLoggedIn(user, password);
        EXPECT_EQ(c->Ask("MAIL FROM:<" + user + ">"), "250 OK\r\n");
        for (const std::string& r : recipients) EXPECT_EQ(c->Ask("RCPT TO:<" + r + ">"), "250 OK\r\n") << r;
        EXPECT_EQ(c->Ask("DATA"), "354 OK\r\n");
        // The body must be empty or end in CR LF for ".\r\n" to form the end line. An empty body
        // sends only the end line and gives an empty message.
        c->Send(body + ".\r\n");
        // The reply is read before any other check, so the caller sees the exact end-of-data
        // reply, for example "250 OK\r\n", "250 queued\r\n" or a relayed refusal.
        std::string reply = c->Line();
        // QUIT is only tried when a reply line actually came back; an empty reply ends the session
        // here without it.
        if (!reply.empty()) {
            EXPECT_EQ(c->Ask("QUIT"), "221 OK\r\n");
        }
        return reply;
    }
};

// The message without the trace lines in front of it, which must name `returnPath`; "<no trace>"
// when they are missing.
std::string Untraced(const std::string& stored, const std::string& returnPath = "alice@quill.test") {
    // The stored file must open with a Return-Path naming returnPath, directly followed by the
    // Received line.
    const std::string head = "Return-Path: <" + returnPath + ">\r\nReceived: from ";
    // Finds the folded second line of the trace, which names this server's host name and ESMTPA.
    const size_t by = stored.find("\r\n\tby " + SmtpHostName() + " with ESMTPA; ");
    // Either part missing gives "<no trace>", so a test that compares the result with the sent
    // body fails visibly instead of matching a shifted string.
    if (stored.compare(0, head.size(), head) != 0 || by == std::string::npos) return "<no trace>";
    // Searching from by + 2 skips the CR LF that opens the folded line, so the search lands on the
    // CR LF that ends it. For "Return-Path: <a>\r\nReceived: from x\r\n\tby H with ESMTPA;
    // d\r\nSubject: s" the result is "Subject: s".
    return stored.substr(stored.find("\r\n", by + 2) + 2);
}

// AUTH LOGIN credentials are sent base64-encoded, one per line, so alice's address and password
// are kept ready in that form.
const std::string kUser = Base64("alice@quill.test");
const std::string kPass = Base64("apw");

// Every reply is compared byte for byte, CR LF included. Each Run starts a new session, so a
// closed session in one case cannot affect the next.
TEST_F(SmtpTest, SessionReplyTable) {
    // HELO is accepted without a name. A 503 for a command out of order ends the session, which
    // the following NOOP finds closed.
    Run("HELO without a name", {{"HELO", "250 OK\r\n"},
                                {"MAIL FROM:<alice@quill.test>", "503 <mail from> out of order\r\n"},
                                {"NOOP", kClosed}});
    // A lowercase ehlo is accepted and answered on three lines, read one at a time. Only LOGIN is
    // offered, so AUTH PLAIN gets 501 and the session closes.
    Run("AUTH PLAIN", {{"ehlo me", "250-" + SmtpHostName() + " hello me\r\n"},
                       {"", "250-AUTH=LOGIN\r\n"},
                       {"", "250 AUTH LOGIN\r\n"},
                       {"AUTH PLAIN AGFiAGM=", "501 bad command\r\n"},
                       {"NOOP", kClosed}});
    // AUTH before any HELO is out of order, so it gets 503 and the session closes.
    Run("AUTH before HELO", {{"AUTH LOGIN", "503 <auth login> out of order\r\n"}, {"NOOP", kClosed}});
    // The username may ride on the AUTH LOGIN line, which skips the first challenge. The command
    // and the sender address match without regard to case, and a space after the colon is allowed.
    // Doubled angle brackets and a repeated recipient are both taken. RSET drops MAIL FROM, so a
    // later RCPT is out of order.
    Run("initial response", {{"HELO me", "250 OK\r\n"},
                             {"AUTH LOGIN " + kUser, "334 UGFzc3dvcmQ6\r\n"},
                             {kPass, "235 OK\r\n"},
                             {"mail from: <ALICE@Quill.Test>", "250 OK\r\n"},
                             {"RCPT TO:<<bob@quill.test>>", "250 OK\r\n"},
                             {"RCPT TO:<bob@quill.test>", "250 OK\r\n"},
                             {"RSET", "250 OK\r\n"},
                             {"RCPT TO:<bob@quill.test>", "503 <rcpt to> out of order\r\n"}});
    // "AUTH=LOGIN" is taken as a form of the AUTH LOGIN command. After QUIT the server closes the
    // connection.
    Run("AUTH=LOGIN", {{"HELO me", "250 OK\r\n"},
                       {"AUTH=LOGIN", "334 VXNlcm5hbWU6\r\n"},
                       {kUser, "334 UGFzc3dvcmQ6\r\n"},
                       {kPass, "235 OK\r\n"},
                       {"QUIT", "221 OK\r\n"},
                       {"NOOP", kClosed}});
    // The password is compared with case, so the upper-case one fails. A failed login gets 535
    // but, unlike a 503, leaves the session open.
    Run("wrong password", {{"HELO me", "250 OK\r\n"},
                           {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                           {kUser, "334 UGFzc3dvcmQ6\r\n"},
                           {Base64("APW"), "535 authentication failed\r\n"},
                           {"NOOP", "250 OK\r\n"}});
    // A failed second login leaves the session not logged in and without its transaction: a
    // recipient given before it is gone, and no recipient is taken after it.
    const std::vector<Step> failedSecondLogin = {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                                                 {Base64("bob@quill.test"), "334 UGFzc3dvcmQ6\r\n"},
                                                 {Base64("wrong"), "535 authentication failed\r\n"}};
    // Runs the same failed re-login twice: once with only MAIL FROM given, once with a recipient
    // as well. Each version then probes whichever part of the transaction would come next.
    for (bool rcptFirst : {false, true}) {
        std::vector<Step> steps = {{"HELO me", "250 OK\r\n"},
                                   {"AUTH LOGIN " + kUser, "334 UGFzc3dvcmQ6\r\n"},
                                   {kPass, "235 OK\r\n"},
                                   {"MAIL FROM:<alice@quill.test>", "250 OK\r\n"}};
        if (rcptFirst) steps.push_back({"RCPT TO:<bob@quill.test>", "250 OK\r\n"});
        steps.insert(steps.end(), failedSecondLogin.begin(), failedSecondLogin.end());
        // With a recipient given, a 503 to DATA shows the recipient list is gone. Without one, a
        // 503 to RCPT shows MAIL FROM is gone.
        steps.push_back(rcptFirst ? Step{"DATA", "503 <data> out of order\r\n"}
                                  : Step{"RCPT TO:<bob@quill.test>", "503 <rcpt to> out of order\r\n"});
        steps.push_back({"NOOP", kClosed});
        Run(rcptFirst ? "failed second login, then DATA" : "failed second login, then RCPT", steps);
    }
    // A disabled account gets the same 535 as a wrong password, so the reply does not tell the two
    // cases apart.
    Run("disabled account", {{"HELO me", "250 OK\r\n"},
                             {"AUTH LOGIN " + Base64("carol@quill.test"), "334 UGFzc3dvcmQ6\r\n"},
                             {Base64("cpw"), "535 authentication failed\r\n"}});
    // Without a login, MAIL FROM is refused with 550 rather than 503, and the script ends there.
    Run("MAIL FROM without login",
        {{"HELO me", "250 OK\r\n"},
         {"MAIL FROM:<alice@quill.test>", "550 this server requires ESMTP authentication\r\n"}});
    // The sender is compared with the login without regard to case. The reply shows the address in
    // lower case.
    Run("MAIL FROM as another account",
        {{"HELO me", "250 OK\r\n"},
         {"AUTH LOGIN " + kUser, "334 UGFzc3dvcmQ6\r\n"},
         {kPass, "235 OK\r\n"},
         {"MAIL FROM:<Bob@quill.test>", "550 sender <bob@quill.test> is not the logged-in account\r\n"}});
    const std::string login[] = {"AUTH LOGIN " + kUser, kPass};
    // An empty reverse path is refused as a bad address even for a logged-in user.
    Run("empty reverse path", {{"HELO me", "250 OK\r\n"},
                               {login[0], "334 UGFzc3dvcmQ6\r\n"},
                               {login[1], "235 OK\r\n"},
                               {"MAIL FROM:<>", "550 bad email address (<>) in <mail from>\r\n"}});
    // No extension takes parameters: each one is refused and the session goes on.
    const std::string refusedMail = "555 MAIL FROM parameters not recognized or not implemented\r\n";
    // Parameters after the path are refused with 555 whether a space, a tab or no angle brackets
    // come before them. No MAIL FROM is taken, so RCPT afterwards is out of order.
    const std::string refusedRcpt = "555 RCPT TO parameters not recognized or not implemented\r\n";
    Run("MAIL FROM and RCPT TO with parameters", {{"HELO me", "250 OK\r\n"},
                                                  {login[0], "334 UGFzc3dvcmQ6\r\n"},
                                                  {login[1], "235 OK\r\n"},
                                                  {"MAIL FROM: <alice@quill.test> SIZE=10", refusedMail},
                                                  {"MAIL FROM:<alice@quill.test> BODY=8BITMIME SMTPUTF8", refusedMail},
                                                  {"MAIL FROM:alice@quill.test\tSIZE=1", refusedMail},
                                                  {"RCPT TO:<bob@quill.test>", "503 <rcpt to> out of order\r\n"}});
    // Trailing blanks after the path are not parameters. A refused RCPT keeps the transaction, and
    // DATA followed by a lone end line stores an empty message with 250.
    Run("RCPT TO with parameters", {{"HELO me", "250 OK\r\n"},
                                    {login[0], "334 UGFzc3dvcmQ6\r\n"},
                                    {login[1], "235 OK\r\n"},
                                    {"MAIL FROM:<alice@quill.test>   ", "250 OK\r\n"},
                                    {"RCPT TO:<bob@quill.test> NOTIFY=NEVER", refusedRcpt},
                                    {"RCPT TO:<<bob@quill.test>>", "250 OK\r\n"},
                                    {"DATA", "354 OK\r\n"},
                                    {".", "250 OK\r\n"}});
    // Carol differs from the login and is disabled, yet the reply names the disabled account. The
    // disabled check therefore comes before the check against the logged-in account.
    Run("disabled sender",
        {{"HELO me", "250 OK\r\n"},
         {login[0], "334 UGFzc3dvcmQ6\r\n"},
         {login[1], "235 OK\r\n"},
         {"MAIL FROM:<carol@quill.test>", "550 local account (<carol@quill.test>) in <mail from> is disabled\r\n"}});
    // Before login every sender form gets the same 550, including an empty path and one with
    // parameters. The login check comes before any parsing of the address.
    for (const char* sender : {"<carol@quill.test>", "<nobody@quill.test>", "<>", "<alice@quill.test> SIZE=1"})
        Run(std::string("before login: ") + sender,
            {{"HELO me", "250 OK\r\n"},
             {std::string("MAIL FROM:") + sender, "550 this server requires ESMTP authentication\r\n"}});
    Run("RCPT before MAIL",
        {{"HELO me", "250 OK\r\n"}, {"RCPT TO:<bob@quill.test>", "503 <rcpt to> out of order\r\n"}});
    // A refused recipient does not end the transaction: the next RCPT is still accepted.
    Run("disabled recipient",
        {{"HELO me", "250 OK\r\n"},
         {"AUTH LOGIN " + kUser, "334 UGFzc3dvcmQ6\r\n"},
         {kPass, "235 OK\r\n"},
         {"MAIL FROM:<alice@quill.test>", "250 OK\r\n"},
         {"RCPT TO:<carol@quill.test>", "550 email address (carol@quill.test) in <rcpt to> is disabled\r\n"},
         {"RCPT TO:<bob@quill.test>", "250 OK\r\n"}});
    // An empty forward path is a bad address with 550, and the session goes on.
    Run("empty recipient", {{"HELO me", "250 OK\r\n"},
                            {"AUTH LOGIN " + kUser, "334 UGFzc3dvcmQ6\r\n"},
                            {kPass, "235 OK\r\n"},
                            {"MAIL FROM:<alice@quill.test>", "250 OK\r\n"},
                            {"RCPT TO:<>", "550 bad email address () in <rcpt to>\r\n"},
                            {"NOOP", "250 OK\r\n"}});
    // DATA with no MAIL FROM and no recipient is out of order.
    Run("DATA without recipients", {{"HELO me", "250 OK\r\n"}, {"DATA", "503 <data> out of order\r\n"}});
    Run("NOOP before HELO", {{"NOOP", "503 <noop> out of order\r\n"}});
    Run("RSET before HELO", {{"RSET", "503 <rset> out of order\r\n"}});
    Run("QUIT at once", {{"QUIT", "221 OK\r\n"}});
    // An unknown command gets 501 and the session closes.
    Run("unknown command", {{"VRFY bob", "501 bad command\r\n"}, {"NOOP", kClosed}});
    // "HELO " is 5 characters, so the whole line is exactly kCommandLineLimit characters before CR
    // LF. For example, with a limit of 512 that is 5 + 507 = 512, and it is accepted.
    Run("line at the limit", {{"HELO " + std::string(CServiceSMTP::kCommandLineLimit - 5, 'h'), "250 OK\r\n"}});
    // This line is kCommandLineLimit + 5 characters long. It gets 500, yet the session survives,
    // and the next NOOP is answered normally.
    Run("over-long line", {{"HELO me", "250 OK\r\n"},
                           {"NOOP " + std::string(CServiceSMTP::kCommandLineLimit, 'x'), "500 line too long\r\n"},
                           {"NOOP", "250 OK\r\n"}});
}

// Each failure case names its reason in the 550, and none of them ends the session.
TEST_F(SmtpTest, OutsideRecipientNeedsAnAccountThatRelays) {
    // Logs in as the given user, gives that user as sender and asks for a remote recipient. The
    // relay reason `why` is expected verbatim at the end of the 550, and the NOOP shows the
    // session still open.
    auto refused = [&](const std::string& user, const std::string& password, const std::string& why) {
        Run(why, {{"HELO me", "250 OK\r\n"},
                  {"AUTH LOGIN " + Base64(user), "334 UGFzc3dvcmQ6\r\n"},
                  {Base64(password), "235 OK\r\n"},
                  {"MAIL FROM:<" + user + ">", "250 OK\r\n"},
                  {"RCPT TO:<out@remote.test>",
                   "550 email address (out@remote.test) in <rcpt to> cannot be relayed: " + why + "\r\n"},
                  {"NOOP", "250 OK\r\n"}});
    };
    refused("dave@quill.test", "dpw", "no external account is bound to the sender");
    // Per the following expected reply, this provider setting leaves the bound external account
    // disabled.
    SetProvider(2525, 1, "127.0.0.1", 0);
    refused("alice@quill.test", "apw", "the external account (ext@provider.test) is disabled");
    // An empty server host makes the bound account count as having no SMTP server.
    SetProvider(2525, 1, "");
    refused("alice@quill.test", "apw", "the external account (ext@provider.test) has no SMTP server");
    // The binding still names the account after it is deleted, so the reply becomes "does not
    // exist".
    ASSERT_TRUE(theDataExternalAccount.DeleteAccount("ext@provider.test"));
    refused("alice@quill.test", "apw", "the external account (ext@provider.test) does not exist");
    // None of the refused recipients led to a message, so nothing was queued or filed as sent.
    EXPECT_TRUE(Names("alice@quill.test", "outbox").empty());
    EXPECT_TRUE(Names("alice@quill.test", "sents").empty());
}

TEST_F(SmtpTest, LocalDeliveryKeepsTheBytesAndNumbers) {
    // The body carries a line starting with "..", which the store and Untraced must keep byte for
    // byte: stored copies are not un-stuffed.
    const std::string body = "From: Alice <alice@quill.test>\r\nTo: bob@quill.test\r\n\r\n..dot\r\nlast\r\n";
    // Alice appears as a recipient in mixed case, so she gets her own inbox copy besides her sent
    // copies.
    EXPECT_EQ(Submit({"bob@quill.test", "Alice@Quill.Test"}, body), "250 OK\r\n");
    // Bob's inbox copy takes number 1; his archive copy takes the next number, so his next message
    // is file 3.
    EXPECT_EQ(Names("bob@quill.test", "inbox"), (std::vector<std::string>{"1.eml"}));
    EXPECT_EQ(Untraced(ReadFile(Folder("bob@quill.test", "inbox") + "/1.eml")), body);
    // alice: outbox/sent number 1, her own copy 2 and 3, the sent archive 4.
    EXPECT_EQ(Names("alice@quill.test", "inbox"), (std::vector<std::string>{"2.eml"}));
    EXPECT_EQ(Names("alice@quill.test", "archive/inbox"), (std::vector<std::string>{"3+S.eml"}));
    EXPECT_EQ(Names("alice@quill.test", "sents"), (std::vector<std::string>{"1+S.eml"}));
    EXPECT_EQ(Names("alice@quill.test", "archive/sents"), (std::vector<std::string>{"4+S.eml"}));
    EXPECT_EQ(Untraced(ReadFile(Folder("alice@quill.test", "sents") + "/1+S.eml")), body);
    // A purely local delivery leaves no outbox file behind, and logs no row marked "|send".
    EXPECT_TRUE(Names("alice@quill.test", "outbox").empty());
    for (const std::string& row : LogRows()) EXPECT_EQ(row.find("|send"), std::string::npos) << row;

    // An end line at once stores an empty message.
    EXPECT_EQ(Submit({"bob@quill.test"}, ""), "250 OK\r\n");
    // The second delivery to bob is two numbers on from the first, and holds nothing after its
    // trace.
    EXPECT_EQ(Untraced(ReadFile(Folder("bob@quill.test", "inbox") + "/3.eml")), "");
}

TEST_F(SmtpTest, LongLinesComeInPiecesWithoutEndingTheData) {
    // The room of a data read is 1019 bytes: the dot lands at the start of the second piece.
    const std::string longLine = std::string(1019, 'a') + ".\r\n";
    // The 3000 'b's span several reads and check that continuation pieces are joined unchanged.
    const std::string body = "Subject: long\r\n\r\n" + longLine + std::string(3000, 'b') + "\r\nend\r\n";
    EXPECT_EQ(Submit({"bob@quill.test"}, body), "250 OK\r\n");
    EXPECT_EQ(Untraced(ReadFile(Folder("bob@quill.test", "inbox") + "/1.eml")), body);
}

TEST_F(SmtpTest, VanishedClientLeavesNothingAndOthersAreServed) {
    {
        // Partial data without an end line is sent, and the block's end drops the connection in
        // mid-DATA.
        auto c = SmtpLoggedIn("alice@quill.test", "apw");
        EXPECT_EQ(c->Ask("MAIL FROM:<alice@quill.test>"), "250 OK\r\n");
        EXPECT_EQ(c->Ask("RCPT TO:<bob@quill.test>"), "250 OK\r\n");
        EXPECT_EQ(c->Ask("DATA"), "354 OK\r\n");
        c->Send("Subject: half\r\n\r\nthe first half");
        // The pause lets the server read the half message before the client goes away.
        usleep(100000);
    }
    // The folder checks below only hold once the server's pool reports idle again.
    EXPECT_TRUE(WaitForIdlePool(&theServiceSMTP));
    EXPECT_TRUE(Names("bob@quill.test", "inbox").empty());
    EXPECT_TRUE(Names("alice@quill.test", "sents").empty());
    EXPECT_TRUE(Names("alice@quill.test", "outbox").empty());
    // The outbox is listed directly with an error code. A missing folder then yields no entries
    // instead of throwing, and any leftover file is reported by path.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Folder("alice@quill.test", "outbox"), ec))
        ADD_FAILURE() << "left in the outbox: " << e.path();
    // A later client is served normally, and bob's inbox ends with just this message.
    EXPECT_EQ(Submit({"bob@quill.test"}, "Subject: next\r\n\r\nx\r\n"), "250 OK\r\n");
    EXPECT_EQ(Names("bob@quill.test", "inbox").size(), 1u);
}

// A provider that logs in with AUTH LOGIN; its challenge to AUTH LOGIN is `prompt`.
CScriptedProvider::Script AuthScript(const std::string& prompt, std::vector<std::string>* order = nullptr) {
    // Lambda copies share one counter through the shared pointer. It moves from 0 to 1 on AUTH
    // LOGIN, then through 2 and 3 as the two credential lines arrive.
    auto step = std::make_shared<int>(0);
    return [prompt, step, order](const std::string& line) -> std::string {
        // The EHLO reply lists SIZE and AUTH LOGIN on a multi-line reply.
        if (line.rfind("EHLO", 0) == 0) return "250-provider\r\n250-SIZE 1000\r\n250 AUTH LOGIN\r\n";
        if (line == "AUTH LOGIN") {
            *step = 1;
            return "334 " + prompt + "\r\n";
        }
        // The first line after AUTH LOGIN is recorded in order and answered with the second
        // challenge, whatever the prompt was.
        if (*step == 1) {
            *step = 2;
            if (order) order->push_back(line);
            return "334 UGFzc3dvcmQ6\r\n";
        }
        // The second credential line is recorded and accepted. From then on the counter stays at 3
        // and the branches below answer.
        if (*step == 2) {
            *step = 3;
            if (order) order->push_back(line);
            return "235 ok\r\n";
        }
        // Any other command gets 500, which the relay would see as a refusal.
        if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0 || line.rfind("HELO", 0) == 0) return "250 ok\r\n";
        if (line == "DATA") return "354 go\r\n";
        if (line == "QUIT") return "221 bye\r\n";
        return "500 what\r\n";
    };
}

TEST_F(SmtpTest, RelayRewritesFromAndKeepsTheStoredFile) {
    // The greeting comes on two lines, and the relay has to read both before going on.
    CScriptedProvider provider("220-provider\r\n220 ready\r\n", AuthScript(Base64("Username:")));
    SetProvider(provider.Port());
    // The header holds an upper-case FROM, a From-Address field that only starts like From, and a
    // lower-case reply-to with a folded continuation. The body also has a "From:" line and a
    // stuffed dot line.
    const std::string body =
        "FROM: Alice <alice@quill.test>\r\nFrom-Address: kept\r\nreply-to: someone\r\n\tcontinued\r\n"
        "To: out@remote.test\r\n\r\nFrom: body line\r\n..dot\r\n";
    // "250 queued" answers a message with remote recipients. The local recipient is delivered here
    // and not sent to the provider.
    EXPECT_EQ(Submit({"out@remote.test", "bob@quill.test", "other@remote.test"}, body), "250 queued\r\n");

    // Only the two remote recipients reach the provider, in their given order. The envelope sender
    // becomes the external account's address, and the login uses its credentials.
    EXPECT_EQ(provider.Commands(),
              (std::vector<std::string>{"EHLO velmora-server", "AUTH LOGIN", Base64("extuser"), Base64("extpw"),
                                        "MAIL FROM: <ext@provider.test>", "RCPT TO: <out@remote.test>",
                                        "RCPT TO: <other@remote.test>", "DATA", "QUIT"}));
    // The folded lines of a rewritten field are dropped with it.
    EXPECT_EQ(Untraced(provider.Data(), "ext@provider.test"),
              "From: \"Alice\" <ext@provider.test>\r\nFrom-Address: kept\r\n"
              "Reply-to: \"Alice\" <ext@provider.test>\r\n"
              "To: out@remote.test\r\n\r\nFrom: body line\r\n..dot\r\n");
    // The stored copies keep the body as the client sent it; only the relayed copy is rewritten.
    EXPECT_EQ(Untraced(ReadFile(Folder("alice@quill.test", "sents") + "/1+S.eml")), body);
    EXPECT_EQ(Untraced(ReadFile(Folder("bob@quill.test", "inbox") + "/1.eml")), body);
    std::vector<std::string> rows = LogRows();
    // Each recipient, local or remote, gets exactly one send row in the log.
    for (const char* r : {"alice@quill.test|out@remote.test|send", "alice@quill.test|bob@quill.test|send",
                          "alice@quill.test|other@remote.test|send"})
        EXPECT_EQ(std::count(rows.begin(), rows.end(), r), 1) << r;
}

// The prompt decides which credential goes first: a prompt that reads as a password request, in
// any case, gets the password first. The others, including an empty prompt, get the username
// first.
TEST_F(SmtpTest, RelayLoginOrderFollowsThePrompt) {
    struct {
        std::string prompt;
        bool passwordFirst;
    } cases[] = {{Base64("Username:"), false},
                 {Base64("User Name"), false},
                 {"", false},
                 {Base64("Password:"), true},
                 {Base64("PASSWORD"), true}};
    for (const auto& c : cases) {
        std::vector<std::string> order;
        {
            // The provider lives only within the block, so its port is released before the next
            // case starts. `order` collects the two credential lines as they arrive.
            CScriptedProvider provider("220 ready\r\n", AuthScript(c.prompt, &order));
            SetProvider(provider.Port());
            EXPECT_EQ(Submit({"out@remote.test"}, "Subject: x\r\n\r\ny\r\n"), "250 queued\r\n") << c.prompt;
        }
        std::vector<std::string> expected{Base64("extuser"), Base64("extpw")};
        // For password-first prompts, the expected order is simply the reverse.
        if (c.passwordFirst) std::swap(expected[0], expected[1]);
        EXPECT_EQ(order, expected) << c.prompt;
    }
}

// Each trick puts a lone dot on a line closed or opened by a bare CR or LF. The smuggled text
// behind it ends with the only real CR LF . CR LF.
TEST_F(SmtpTest, DataEndsOnlyAtCrLfDotCrLf) {
    // A "." line that a bare LF or CR opens or ends is content: what follows it stays in the one
    // message, for bob alone, and the smuggled envelope is never read as commands.
    const std::string smuggled =
        "MAIL FROM:<alice@quill.test>\r\nRCPT TO:<dave@quill.test>\r\nDATA\r\n"
        "Subject: smuggled\r\n\r\nsecond\r\n.\r\n";
    // Bare line ends are stored as CR LF, and the dot line is stored doubled. The smuggled
    // commands become plain body text of the one message.
    const std::string stored =
        "Subject: a\r\n\r\nfirst\r\n..\r\nMAIL FROM:<alice@quill.test>\r\n"
        "RCPT TO:<dave@quill.test>\r\nDATA\r\nSubject: smuggled\r\n\r\nsecond\r\n";
    const char* tricks[] = {"\n.\n", "\r\n.\n", "\n.\r\n", "\r.\r", "\r\n.\r", "\r.\r\n"};
    int n = 0;
    for (const char* trick : tricks) {
        auto c = SmtpLoggedIn("alice@quill.test", "apw");
        EXPECT_EQ(c->Ask("MAIL FROM:<alice@quill.test>"), "250 OK\r\n");
        EXPECT_EQ(c->Ask("RCPT TO:<bob@quill.test>"), "250 OK\r\n");
        EXPECT_EQ(c->Ask("DATA"), "354 OK\r\n");
        c->Send("Subject: a\r\n\r\nfirst" + std::string(trick) + smuggled);
        EXPECT_EQ(c->Line(), "250 OK\r\n") << trick;
        EXPECT_EQ(c->Ask("QUIT"), "221 OK\r\n") << trick;
        ++n;
        const std::vector<std::string> inbox = Names("bob@quill.test", "inbox");
        ASSERT_EQ(inbox.size(), static_cast<size_t>(n)) << trick;
        // Bob's nth message is file 2n-1, because each delivery to him also uses a number for the
        // archive copy.
        EXPECT_EQ(Untraced(ReadFile(Folder("bob@quill.test", "inbox") + "/" + std::to_string(2 * n - 1) + ".eml")),
                  stored)
            << trick;
    }
    // The smuggled recipient received nothing.
    EXPECT_TRUE(Names("dave@quill.test", "inbox").empty());
}

// Each case is one message. Its parts arrive as separate packets, and its stored bytes are checked
// after the trace.
TEST_F(SmtpTest, DataLinesThatArriveInPieces) {
    // The CR LF of the end line, and of the line before it, may come in two packets; a bare CR at
    // the end of a piece of a long line is a line end of its own.
    struct {
        const char* label;
        std::vector<std::string> parts;  // sent with a pause between them
        std::string stored;
    } cases[] = {
        {"end line split", {"Subject: s\r\n\r\nbody\r\n.\r", "\n"}, "Subject: s\r\n\r\nbody\r\n"},
        {"line before it split", {"Subject: s\r\n\r\nbody\r", "\n.\r\n"}, "Subject: s\r\n\r\nbody\r\n"},
        {"bare CR at a piece's end",
         {std::string(1018, 'a') + "\r.x\r\n.\r\n"},
         std::string(1018, 'a') + "\r\n..x\r\n"},
        {"bare LF lines stored as CR LF lines", {"a\nb\n\r\n.\r\n"}, "a\r\nb\r\n\r\n"},
    };
    int n = 0;
    for (const auto& k : cases) {
        auto c = SmtpLoggedIn("alice@quill.test", "apw");
        EXPECT_EQ(c->Ask("MAIL FROM:<alice@quill.test>"), "250 OK\r\n");
        EXPECT_EQ(c->Ask("RCPT TO:<bob@quill.test>"), "250 OK\r\n");
        EXPECT_EQ(c->Ask("DATA"), "354 OK\r\n");
        for (const std::string& part : k.parts) {
            c->Send(part);
            // The pause makes each part arrive in its own packet, so the split really falls
            // between two reads.
            usleep(100000);
        }
        EXPECT_EQ(c->Line(), "250 OK\r\n") << k.label;
        ++n;
        EXPECT_EQ(Untraced(ReadFile(Folder("bob@quill.test", "inbox") + "/" + std::to_string(2 * n - 1) + ".eml")),
                  k.stored)
            << k.label;
    }
}

// The lengths put the line end just after, across or past the edge of a 1019-byte read. Each
// length is tried with a CR LF, a bare LF and a bare CR end.
TEST_F(SmtpTest, DataLineEndsAtTheEdgeOfAReadPiece) {
    // Long lines are read in pieces: a CR LF whose CR closes one piece stays one line end, and a
    // bare CR there still opens a line whose dot is doubled.
    int n = 0;
    for (size_t length : {1019, 1020, 1021, 2041}) {
        for (const std::string end : {"\r\n", "\n", "\r"}) {
            const std::string line(length, 'a');
            auto c = SmtpLoggedIn("alice@quill.test", "apw");
            EXPECT_EQ(c->Ask("MAIL FROM:<alice@quill.test>"), "250 OK\r\n");
            EXPECT_EQ(c->Ask("RCPT TO:<bob@quill.test>"), "250 OK\r\n");
            EXPECT_EQ(c->Ask("DATA"), "354 OK\r\n");
            c->Send(line + end + ".x\r\n.\r\n");
            EXPECT_EQ(c->Line(), "250 OK\r\n");
            ++n;
            // Every line end is stored as CR LF. After a real CR LF, ".x" is kept as sent. After a
            // bare LF or CR, the dot of ".x" is doubled, as on a new line.
            EXPECT_EQ(Untraced(ReadFile(Folder("bob@quill.test", "inbox") + "/" + std::to_string(2 * n - 1) + ".eml")),
                      line + "\r\n" + (end == "\r\n" ? ".x" : "..x") + "\r\n")
                << length << " " << end.size();
        }
    }
}

// Each case shows how a provider failure maps to the client's reply. A code without a blank is not
// taken as a reply, and the failure gets 451. A 554 greeting is passed on as 554, while a 421 to
// HELO becomes 451.
TEST_F(SmtpTest, RelayFailuresAreAnsweredAndTheSessionGoesOn) {
    struct {
        const char* label;
        std::string greeting;
        std::string ehloReply;
        std::string reply;
    } cases[] = {
        {"code without a blank", "220\r\n", "250 ok\r\n",
         "451 relay failed: the provider's greeting is not the expected reply: 220\r\n"},
        {"greeting refused", "554 go away\r\n", "250 ok\r\n",
         "554 relay failed: the provider refused the greeting or the login: 554 go away\r\n"},
        {"HELO refused for now", "220 ready\r\n", "421 busy\r\n",
         "451 relay failed: the provider refused the greeting or the login: 421 busy\r\n"},
    };
    for (const auto& c : cases) {
        std::string ehlo = c.ehloReply;
        // The scripted provider gives the same reply to every command, so the first command after
        // the greeting decides the outcome.
        CScriptedProvider provider(c.greeting, [ehlo](const std::string&) { return ehlo; });
        SetProvider(provider.Port(), 0);
        auto client = SmtpLoggedIn("alice@quill.test", "apw");
        EXPECT_EQ(client->Ask("MAIL FROM:<alice@quill.test>"), "250 OK\r\n");
        EXPECT_EQ(client->Ask("RCPT TO:<out@remote.test>"), "250 OK\r\n");
        EXPECT_EQ(client->Ask("RCPT TO:<bob@quill.test>"), "250 OK\r\n");
        EXPECT_EQ(client->Ask("DATA"), "354 OK\r\n");
        // The 200000-byte body makes the server read all the data before it answers with the
        // relay's failure.
        client->Send("Subject: x\r\n\r\n" + std::string(200000, 'y') + "\r\n.\r\n");
        EXPECT_EQ(client->Line(), c.reply) << c.label;
        // The session continues after the failure, but the transaction is cleared, so RCPT is out
        // of order.
        EXPECT_EQ(client->Ask("NOOP"), "250 OK\r\n") << c.label;
        EXPECT_EQ(client->Ask("RCPT TO:<bob@quill.test>"), "503 <rcpt to> out of order\r\n") << c.label;
        // Even the local copy for bob is not stored when the relay fails.
        EXPECT_TRUE(Names("alice@quill.test", "sents").empty()) << c.label;
        EXPECT_TRUE(Names("alice@quill.test", "outbox").empty()) << c.label;
        EXPECT_TRUE(Names("bob@quill.test", "inbox").empty()) << c.label;
    }
    // Nothing listens: the connect fails.
    SetProvider(1, 0);
    auto client = SmtpLoggedIn("alice@quill.test", "apw");
    EXPECT_EQ(client->Ask("MAIL FROM:<alice@quill.test>"), "250 OK\r\n");
    EXPECT_EQ(client->Ask("RCPT TO:<out@remote.test>"), "250 OK\r\n");
    EXPECT_EQ(client->Ask("DATA"), "354 OK\r\n");
    EXPECT_EQ(client->Ask("Subject: x\r\n\r\ny\r\n."),
              "451 relay failed: cannot connect to the provider: the connection to 127.0.0.1:1 was refused\r\n");
    EXPECT_EQ(client->Ask("QUIT"), "221 OK\r\n");
}

// The provider accepts every command but refuses at the end of data. Its reply is passed on to the
// client unchanged.
TEST_F(SmtpTest, ProviderRefusalAtTheEndIsPassedOnAndKeepsNothing) {
    auto script = [](const std::string& line) -> std::string {
        if (line.rfind("HELO", 0) == 0) return "250 ok\r\n";
        if (line == "DATA") return "354 go\r\n";
        if (line == "QUIT") return "221 bye\r\n";
        return "250 ok\r\n";
    };
    // The third argument is the provider's reply to the end of data.
    CScriptedProvider provider("220 ready\r\n", script, "554 5.7.1 rejected as spam\r\n");
    SetProvider(provider.Port(), 0);
    EXPECT_EQ(Submit({"out@remote.test", "bob@quill.test"}, "Subject: x\r\n\r\ny\r\n"),
              "554 5.7.1 rejected as spam\r\n");
    // With this provider setting, the relay greets with HELO rather than EHLO, as the first
    // recorded command shows.
    EXPECT_EQ(provider.Commands().front(), "HELO velmora-server");
    // Nothing is kept of a refused message, so the client's next try stores each copy once.
    for (const char* folder : {"inbox", "archive/inbox"}) EXPECT_TRUE(Names("bob@quill.test", folder).empty());
    for (const char* folder : {"outbox", "sents", "archive/sents"})
        EXPECT_TRUE(Names("alice@quill.test", folder).empty()) << folder;
    for (const std::string& row : LogRows()) EXPECT_EQ(row.find("|send"), std::string::npos) << row;
}

// Plain ASCII names, the empty one included, are quoted. Names with non-ASCII bytes, a quote or a
// backslash become UTF-8 base64 encoded words.
TEST(RelayHeader, DisplayNameForms) {
    struct {
        std::string name;
        std::string line;
    } cases[] = {
        {"Alice Smith", "From: \"Alice Smith\" <a@x.test>\r\n"},
        {"", "From: \"\" <a@x.test>\r\n"},
        {"\xE5\xBC\xA0\xE4\xB8\x89", "From: =?UTF-8?B?" + Base64("\xE5\xBC\xA0\xE4\xB8\x89") + "?= <a@x.test>\r\n"},
        {"Al \"Bo\"", "From: =?UTF-8?B?" + Base64("Al \"Bo\"") + "?= <a@x.test>\r\n"},
        {"back\\slash", "From: =?UTF-8?B?" + Base64("back\\slash") + "?= <a@x.test>\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatRelayAddressLine("From", c.name, "a@x.test"), c.line) << c.name;

    // A long name is split into words of whole characters, one per folded line.
    std::string longName;
    // Thirty 3-byte characters make a 90-byte name. It is split into two 45-byte words of 15 whole
    // characters, and the second goes on a folded line.
    for (int i = 0; i < 30; ++i) longName += "\xE5\xBC\xA0";
    std::string line = FormatRelayAddressLine("Reply-to", longName, "a@x.test");
    EXPECT_EQ(line, "Reply-to: =?UTF-8?B?" + Base64(longName.substr(0, 45)) + "?=\r\n =?UTF-8?B?" +
                        Base64(longName.substr(45)) + "?= <a@x.test>\r\n");
}

// The rewriter sees the data in pieces: a line longer than one read comes as a piece that starts
// it and pieces that continue it (lineStart false).
TEST(RelayHeader, RewriterDropsEveryPieceOfARewrittenField) {
    const std::string from = "From: \"Al\" <ext@x.test>\r\n";
    const std::string tail = std::string(1200, 'y') + " <al@quill.test>\r\n";
    struct Piece {
        std::string text;
        bool lineStart;
    };
    struct {
        const char* what;
        std::vector<Piece> pieces;
        std::string relayed;
    } cases[] = {
        {"a long From line", {{"From: Al", true}, {tail, false}, {"To: b\r\n", true}}, from + "To: b\r\n"},
        {"a long kept line", {{"Subject: s", true}, {tail, false}}, "Subject: s" + tail},
        {"a fold after a rewritten field",
         {{"reply-to: al@quill.test\r\n", true}, {"\t<al@quill.test>\r\n", true}, {"X: 1\r\n", true}},
         "Reply-to: \"Al\" <ext@x.test>\r\nX: 1\r\n"},
        {"a fold after a kept field", {{"X: 1\r\n", true}, {" 2\r\n", true}}, "X: 1\r\n 2\r\n"},
        {"the body",
         {{"\r\n", true}, {"From: al@quill.test\r\n", true}, {" x\r\n", true}},
         "\r\nFrom: al@quill.test\r\n x\r\n"},
    };
    for (const auto& c : cases) {
        // A new rewriter per case, because it carries state from piece to piece, such as whether
        // the header has ended and whether the current field is dropped.
        CRelayHeaderRewriter rewriter("Al", "ext@x.test");
        std::string out;
        // Pieces flagged false continue the previous line. They follow that line's fate: dropped
        // with a rewritten field, kept with a kept one.
        for (const Piece& p : c.pieces) rewriter.Rewrite(p.text, p.lineStart, out);
        EXPECT_EQ(out, c.relayed) << c.what;
    }
}

}  // namespace
