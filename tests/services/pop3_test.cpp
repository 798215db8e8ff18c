// The POP3 server over loopback: replies, message data, deletion.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/data_local_account.h"
#include "platform/text.h"
#include "store/data_mail.h"
#include "services/pop3/service_pop3.h"
#include "answered_steps.h"
#include "idle_pool.h"
#include "services_support.h"

namespace {

// kM1 and kM2 end in CR LF, so RETR can send ".\r\n" right after them; for kM3 the expected
// replies show the server adding CR LF before the terminator.
const std::string kM1 = "Subject: one\r\n\r\nbody1\r\nline2\r\n";
const std::string kM2 = "Subject: two\r\nX: y\r\n\r\nb1\r\nb2\r\nb3\r\n";
const std::string kM3 = "Subject: three\r\n\r\nno end";  // no line end at the end
// A step that expects kClosed is met by the server closing the connection, not by a reply.
const std::string kClosed = "<closed>";
// The whole CAPA reply up to its "." line; it is the same before and after a login.
const std::string kCapa = "+OK capability list follows\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n";

std::string N(size_t n) { return std::to_string(n); }

// Bob's inbox: 5.eml (oldest), 7+S.eml, 9.eml (newest). Listing order is by age, not number.
class Pop3Test : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // The files are written in an order different from their age so that the numbering can
        // only come from the age argument: 30 makes 5.eml message 1, 20 makes 7+S.eml message 2,
        // and 0 makes 9.eml message 3, whose UIDLs end in -5, -7 and -9.
        PutInbox("bob@quill.test", "9.eml", kM3, 0);
        PutInbox("bob@quill.test", "5.eml", kM1, 30);
        PutInbox("bob@quill.test", "7+S.eml", kM2, 20);
    }

    struct Step {
        std::string send;    // a command line (CR LF added)
        std::string expect;  // the exact reply, a multi-line reply through its end, or kClosed
    };

    // Listings and message data: a positive reply to RETR, TOP, CAPA, or LIST and UIDL without a
    // number.
    static bool IsMulti(const Step& s) {
        // Only a positive reply can run over several lines; a "-ERR" to RETR is a single line.
        if (s.expect.rfind("+OK", 0) != 0) return false;
        std::string word = s.send.substr(0, s.send.find(' '));
        for (char& ch : word) ch = static_cast<char>(toupper(ch));
        bool bare = s.send.find(' ') == std::string::npos;
        // "capa" counts because the word is uppercased, and a LIST prefix also covers "LISTX". An
        // argument makes LIST and UIDL single-line, so "LIST 2" is one line, while "TOP 2" is
        // still multi-line.
        return word == "RETR" || word == "TOP" || word == "CAPA" ||
               ((word.rfind("LIST", 0) == 0 || word == "UIDL") && bare);
    }

    // Runs the steps on one connection; a step whose reply begins a listing or message data
    // reads through the terminating line.
    void Run(const std::string& label, const std::vector<Step>& steps) {
        // Every Run opens a new connection, so a login or marked deletions from an earlier Run
        // never carry over.
        auto c = Pop3();
        for (const Step& s : steps) {
            c->Send(s.send + "\r\n");
            // Once a close is expected, the steps after it are not sent.
            if (s.expect == kClosed) {
                EXPECT_TRUE(c->Closed()) << label << ": " << s.send;
                return;
            }
            EXPECT_EQ(IsMulti(s) ? c->Multi() : c->Line(), s.expect) << label << ": " << s.send;
        }
    }

    std::vector<std::string> Inbox() { return Names("bob@quill.test", "inbox"); }
};

TEST_F(Pop3Test, ReplyTable) {
    // STAT and LIST both report this stored total; the size of kM3 does not include the CR LF
    // added when it is sent.
    const size_t total = kM1.size() + kM2.size() + kM3.size();
    // A mixed-case USER name still logs in as bob.
    const std::string login[] = {"USER BoB@Quill.Test", "PASS bpw"};
    // Points to note: "TOP 2" with no count acts like "TOP 2 0" and sends only the headers and the
    // blank line; "TOP 3 5" asks for more lines than kM3 has and gets all of it; and RSET clears
    // the DELE while the session stays logged in.
    Run("a whole session", {{login[0], "+OK \r\n"},
                            {login[1], "+OK \r\n"},
                            {"stat", "+OK 3 " + N(total) + "\r\n"},
                            {"LIST", "+OK 3 " + N(total) + "\r\n1 " + N(kM1.size()) + "\r\n2 " + N(kM2.size()) +
                                         "\r\n3 " + N(kM3.size()) + "\r\n.\r\n"},
                            {"LIST 2", "+OK 2 " + N(kM2.size()) + "\r\n"},
                            {"LISTX", "+OK 3 " + N(total) + "\r\n1 " + N(kM1.size()) + "\r\n2 " + N(kM2.size()) +
                                          "\r\n3 " + N(kM3.size()) + "\r\n.\r\n"},
                            {"UIDL", "+OK \r\n1 bob@quill.test-5\r\n2 bob@quill.test-7\r\n3 bob@quill.test-9\r\n.\r\n"},
                            {"UIDL 3", "+OK 3 bob@quill.test-9\r\n"},
                            {"RETR 1", "+OK " + N(kM1.size()) + "\r\n" + kM1 + ".\r\n"},
                            {"RETR 3", "+OK " + N(kM3.size()) + "\r\n" + kM3 + "\r\n.\r\n"},
                            {"RETR 4", "-ERR no this message\r\n"},
                            {"RETR 0", "-ERR no this message\r\n"},
                            {"TOP 2 0", "+OK top ready\r\nSubject: two\r\nX: y\r\n\r\n.\r\n"},
                            {"TOP 2", "+OK top ready\r\nSubject: two\r\nX: y\r\n\r\n.\r\n"},
                            {"TOP 2 2", "+OK top ready\r\nSubject: two\r\nX: y\r\n\r\nb1\r\nb2\r\n.\r\n"},
                            {"TOP 3 5", "+OK top ready\r\n" + kM3 + "\r\n.\r\n"},
                            {"TOP 9 1", "-ERR no this message\r\n"},
                            {"DELE 1", "+OK \r\n"},
                            {"STAT", "+OK 2 " + N(total - kM1.size()) + "\r\n"},
                            {"NOOP", "+OK Noop\r\n"},
                            {"APOP bob x", "-ERR unknown command\r\n"},
                            {"XTND", "-ERR unknown command\r\n"},
                            {"capa", kCapa},
                            {"RSET", "+OK Rset\r\n"},
                            {"STAT", "+OK 3 " + N(total) + "\r\n"},  // still logged in after RSET
                            {"QUIT", "+OK quit bye\r\n"}});
    // A refused PASS leaves the connection open, as the NOOP after it shows.
    Run("PASS without USER", {{"PASS bpw", "-ERR authentication failed\r\n"}, {"NOOP", "+OK Noop\r\n"}});
    Run("wrong password", {{"USER bob@quill.test", "+OK \r\n"},
                           {"PASS BPW", "-ERR authentication failed\r\n"},
                           {"STAT", "-ERR not logged in\r\n"}});
    // The disabled account is refused with the same reply as a wrong password.
    Run("disabled account", {{"USER carol@quill.test", "+OK \r\n"}, {"PASS cpw", "-ERR authentication failed\r\n"}});
    const std::string notLoggedIn = "-ERR not logged in\r\n", noMessage = "-ERR no this message\r\n";
    Run("STAT before login", {{"NOOP", "+OK Noop\r\n"}, {"STAT", notLoggedIn}, {"CAPA", kCapa}});
    // A refused RETR between USER and PASS keeps the USER, so the PASS that follows still logs in.
    Run("RETR before login", {{"USER bob@quill.test", "+OK \r\n"}, {"RETR 1", notLoggedIn}, {"PASS bpw", "+OK \r\n"}});
    // LIST rejects trailing characters: "LIST 1x" is not treated as message 1, unlike ParseDecimal
    // below, which reads "12abc" as 12.
    Run("LIST beyond the last", {{login[0], "+OK \r\n"},
                                 {login[1], "+OK \r\n"},
                                 {"LIST 4", noMessage},
                                 {"LIST 0", noMessage},
                                 {"LIST 1x", noMessage},
                                 {"NOOP", "+OK Noop\r\n"}});
    Run("negative UIDL",
        {{login[0], "+OK \r\n"}, {login[1], "+OK \r\n"}, {"UIDL -1", noMessage}, {"NOOP", "+OK Noop\r\n"}});
    const std::string badCount = "-ERR bad line count\r\n";
    // The line count must be unsigned digits that fit in 32 bits, so signs, trailing text and
    // 2147483648 are refused. The count is checked before the message number: "TOP 9 -1" reports a
    // bad count even though there is no message 9, while "TOP -1 1" reports no message.
    Run("TOP with a bad line count",
        {{login[0], "+OK \r\n"},
         {login[1], "+OK \r\n"},
         {"TOP 2 -1", badCount},
         {"TOP 2 x", badCount},
         {"TOP 2 1x", badCount},
         {"TOP 2 +1", badCount},
         {"TOP 2 2147483648", badCount},
         {"TOP 2 99999999999", badCount},
         {"TOP 9 -1", badCount},
         {"TOP -1 1", noMessage},
         {"TOP 2 00", "+OK top ready\r\nSubject: two\r\nX: y\r\n\r\n.\r\n"},
         {"TOP 2 2147483647", "+OK top ready\r\nSubject: two\r\nX: y\r\n\r\nb1\r\nb2\r\nb3\r\n.\r\n"},
         {"NOOP", "+OK Noop\r\n"}});
    Run("DELE out of range", {{login[0], "+OK \r\n"},
                              {login[1], "+OK \r\n"},
                              {"DELE 0", noMessage},
                              {"DELE 4", noMessage},
                              {"NOOP", "+OK Noop\r\n"}});
    // A new USER after a login ends that login.
    Run("USER ends the login",
        {{login[0], "+OK \r\n"}, {login[1], "+OK \r\n"}, {"USER x", "+OK \r\n"}, {"STAT", notLoggedIn}});
    Run("QUIT before login", {{"QUIT", "+OK quit bye\r\n"}, {"NOOP", kClosed}});

    // No run deleted anything: the only DELE was cleared by RSET before QUIT.
    EXPECT_EQ(Inbox().size(), 3u);
    const std::vector<std::string> rows = LogRows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "bob@quill.test|1|download"), 1);
    // Each successful RETR writes one download row keyed by message number; the TOP of message 3
    // and the failed RETRs of 0 and 4 add none, so each count is exactly 1.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "bob@quill.test|3|download"), 1);
}

// Only QUIT puts marked deletions on disk. RSET, a closed connection and a second USER all drop
// the marks, and deleting the same message twice still answers.
TEST_F(Pop3Test, DeletionTable) {
    struct {
        const char* label;
        std::vector<std::string> commands;  // after the login
        bool quit;                          // ends with QUIT, else the client just closes
        std::vector<std::string> left;
    } cases[] = {
        {"DELE 1, QUIT", {"DELE 1"}, true, {"7+S.eml", "9.eml"}},
        {"twice and another", {"DELE 1", "DELE 1", "DELE 3"}, true, {"7+S.eml"}},
        {"DELE 1, RSET, QUIT", {"DELE 1", "RSET"}, true, {"5.eml", "7+S.eml", "9.eml"}},
        {"RSET keeps the login", {"DELE 1", "RSET", "DELE 2"}, true, {"5.eml", "9.eml"}},
        {"closed connection", {"DELE 1"}, false, {"5.eml", "7+S.eml", "9.eml"}},
        {"USER again, QUIT", {"DELE 1", "USER bob@quill.test"}, true, {"5.eml", "7+S.eml", "9.eml"}},
    };
    for (const auto& c : cases) {
        // The three files are put back before every case, so each case starts with the same
        // numbering.
        PutInbox("bob@quill.test", "9.eml", kM3, 0);
        PutInbox("bob@quill.test", "5.eml", kM1, 30);
        PutInbox("bob@quill.test", "7+S.eml", kM2, 20);
        auto client = Pop3();
        EXPECT_EQ(client->Ask("USER bob@quill.test"), "+OK \r\n");
        EXPECT_EQ(client->Ask("PASS bpw"), "+OK \r\n");
        // Replies are only checked to be non-empty; each outcome is judged from the files left
        // behind.
        for (const std::string& command : c.commands) EXPECT_NE(client->Ask(command), "") << c.label;
        if (c.quit) {
            EXPECT_EQ(client->Ask("QUIT"), "+OK quit bye\r\n") << c.label;
            EXPECT_TRUE(client->Closed()) << c.label;
        } else {
            client->Close();
            // If the files were checked before the pool went idle, the check could run while the
            // session was still alive; with no QUIT, all three files must remain.
            EXPECT_TRUE(WaitForIdlePool(&theServicePOP3)) << c.label;  // the session saw the close
        }
        EXPECT_EQ(Inbox(), c.left) << c.label;
    }
}

TEST_F(Pop3Test, QuitAnswersOnceItsDeletionsAreOnDisk) {
    auto c = Pop3();
    EXPECT_EQ(c->Ask("USER bob@quill.test"), "+OK \r\n");
    EXPECT_EQ(c->Ask("PASS bpw"), "+OK \r\n");
    EXPECT_EQ(c->Ask("DELE 1"), "+OK \r\n");
    EXPECT_EQ(c->Ask("DELE 3"), "+OK \r\n");
    // The recorder is attached just before QUIT, so it sees only the steps that QUIT triggers.
    CAnsweredSteps steps(c->Fd());
    EXPECT_EQ(c->Ask("QUIT"), "+OK quit bye\r\n");
    // Both deletions, then the fsync of the inbox, and only then the answer.
    EXPECT_EQ(steps.Steps(), (std::vector<std::string>{"messages deleted", "folders synced"}));
    // DELE 1 and DELE 3 removed 5.eml and 9.eml.
    EXPECT_EQ(Inbox(), (std::vector<std::string>{"7+S.eml"}));
}

TEST_F(Pop3Test, QuitSaysSoWhenTheMarkedMessagesCannotBeDeleted) {
    // A number was handed out whose counter write cannot be made durable (the counter file is a
    // dangling link): the store deletes nothing, and QUIT must not report success.
    ASSERT_GT(theDataMail.NextMessageNumber("bob@quill.test"), 0);
    const std::string counter = Folder("bob@quill.test", "") + "/config.ini";
    std::filesystem::remove(counter);
    std::filesystem::create_symlink(MailRoot() + "/missing/config.ini", counter);
    auto c = Pop3();
    EXPECT_EQ(c->Ask("USER bob@quill.test"), "+OK \r\n");
    EXPECT_EQ(c->Ask("PASS bpw"), "+OK \r\n");
    EXPECT_EQ(c->Ask("DELE 1"), "+OK \r\n");
    // The DELE was accepted, yet QUIT reports the failure and still closes the connection, and all
    // three files stay.
    EXPECT_EQ(c->Ask("QUIT"), "-ERR some deleted messages not removed\r\n");
    EXPECT_TRUE(c->Closed());
    EXPECT_EQ(Inbox(), (std::vector<std::string>{"5.eml", "7+S.eml", "9.eml"}));
}

TEST_F(Pop3Test, EmptyInboxAndNulBytes) {
    auto c = Pop3();
    EXPECT_EQ(c->Ask("USER dave@quill.test"), "+OK \r\n");
    EXPECT_EQ(c->Ask("PASS dpw"), "+OK \r\n");
    // Dave's inbox starts empty, so STAT gives "0 0" and LIST gives its header followed directly
    // by the terminator.
    EXPECT_EQ(c->Ask("STAT"), "+OK 0 0\r\n");
    c->Send("LIST\r\n");
    EXPECT_EQ(c->Multi(), "+OK 0 0\r\n.\r\n");
    c->Close();

    // The explicit length keeps the NUL byte, which a constructor taking a C string would stop at:
    // 12 + 2 + 5 bytes make 19, and RETR reports exactly 19 and sends the NUL unchanged.
    const std::string withNul("Subject: z\r\n\r\na\0b\r\n", 19);
    PutInbox("dave@quill.test", "1.eml", withNul);
    auto d = Pop3();
    EXPECT_EQ(d->Ask("USER dave@quill.test"), "+OK \r\n");
    EXPECT_EQ(d->Ask("PASS dpw"), "+OK \r\n");
    d->Send("RETR 1\r\n");
    EXPECT_EQ(d->Multi(), "+OK 19\r\n" + withNul + ".\r\n");
}

TEST_F(Pop3Test, BareLfLinesGoOutAsWireLines) {
    // A file whose lines a bare LF ends: the "." lines behind them must not end the answer, while
    // the lines that CR LF opens keep their stored (doubled) dots.
    const std::string stored = "Subject: lf\n\nfirst\n.\nMAIL FROM:<x@y>\r\n..kept\r\n.\n.lf dot\nlast\n";
    // Traced line by line: "first\n" becomes "first\r\n", ".\n" becomes "..\r\n", ".lf dot\n"
    // becomes "..lf dot\r\n", and "..kept\r\n" goes out exactly as stored.
    const std::string wire =
        "Subject: lf\r\n\r\nfirst\r\n..\r\nMAIL FROM:<x@y>\r\n..kept\r\n..\r\n..lf dot\r\nlast\r\n";
    PutInbox("dave@quill.test", "1.eml", stored);
    auto d = Pop3();
    EXPECT_EQ(d->Ask("USER dave@quill.test"), "+OK \r\n");
    EXPECT_EQ(d->Ask("PASS dpw"), "+OK \r\n");
    d->Send("RETR 1\r\n");
    const std::string retr = d->Multi();
    // Only the data after the status line is compared, so the size given in that line is not
    // checked here.
    EXPECT_EQ(retr.substr(retr.find("\r\n") + 2), wire + ".\r\n");
    d->Send("TOP 1 2\r\n");
    // The two body lines after the blank line are "first" and the dot line, which goes out doubled
    // just as it does in RETR.
    EXPECT_EQ(d->Multi(), "+OK top ready\r\nSubject: lf\r\n\r\nfirst\r\n..\r\n.\r\n");
    EXPECT_EQ(d->Ask("NOOP"), "+OK Noop\r\n");
}

TEST_F(Pop3Test, MessageDeletedByAnotherSession) {
    auto a = Pop3();
    auto b = Pop3();
    for (auto* c : {a.get(), b.get()}) {
        EXPECT_EQ(c->Ask("USER bob@quill.test"), "+OK \r\n");
        EXPECT_EQ(c->Ask("PASS bpw"), "+OK \r\n");
    }
    EXPECT_EQ(a->Ask("DELE 1"), "+OK \r\n");
    EXPECT_EQ(a->Ask("QUIT"), "+OK quit bye\r\n");
    EXPECT_TRUE(a->Closed());
    // After the other session has deleted message 1, RETR 1 gets a plain "no message" reply and
    // this session can still be used.
    EXPECT_EQ(b->Ask("RETR 1"), "-ERR no this message\r\n");
    EXPECT_EQ(b->Ask("NOOP"), "+OK Noop\r\n");
}

TEST_F(Pop3Test, RememberedLoginsFollowPasswordChanges) {
    auto login = [&](const std::string& password) {
        auto c = Pop3();
        EXPECT_EQ(c->Ask("USER bob@quill.test"), "+OK \r\n");
        return c->Ask("PASS " + password);
    };
    EXPECT_EQ(login("bpw"), "+OK \r\n");
    // Once a login is remembered, a password that differs only in case is still refused, and after
    // the account's password changes, the remembered old password no longer works.
    EXPECT_EQ(login("bpw"), "+OK \r\n");  // now answered from the remembered login
    EXPECT_EQ(login("bpW"), "-ERR authentication failed\r\n");
    LocalAccountInfo bob;
    ASSERT_TRUE(theDataLocalAccount.GetAccount("bob@quill.test", bob));
    bob.LoginPassword = "changed";
    ASSERT_TRUE(theDataLocalAccount.UpdateAccount("bob@quill.test", bob));
    EXPECT_EQ(login("bpw"), "-ERR authentication failed\r\n");
    EXPECT_EQ(login("changed"), "+OK \r\n");
}

// The command word ignores case, "LISTX" counts as LIST, and spaces around the argument are
// trimmed. The parser classes CAPA as unknown, yet the server answers it, as ReplyTable shows;
// blank and unknown lines still return 1.
TEST(Pop3Parse, Commands) {
    struct {
        const char* line;
        int command;
        const char* argument;
    } cases[] = {
        {"stat\r\n", CServicePOP3::COMMAND_STAT, ""},        {"LIST 2\r\n", CServicePOP3::COMMAND_LIST, "2"},
        {"LISTX\r\n", CServicePOP3::COMMAND_LIST, ""},       {"TOP  1 5 \r\n", CServicePOP3::COMMAND_TOP, "1 5"},
        {"user Bob\r\n", CServicePOP3::COMMAND_USER, "Bob"}, {"CAPA\r\n", CServicePOP3::COMMAND_UNKNOWN, ""},
        {"\r\n", CServicePOP3::COMMAND_UNKNOWN, ""},
    };
    for (const auto& c : cases) {
        int command = -1;
        // Each output starts with a value no case expects, so every case must really write both.
        std::string argument = "x";
        EXPECT_EQ(CServicePOP3::ParseCommand(c.line, command, argument), 1);
        EXPECT_EQ(command, c.command) << c.line;
        EXPECT_EQ(argument, c.argument) << c.line;
    }
    // ParseDecimal reads an optional minus and the leading digits, gives 0 when there are no
    // digits, and stops at INT32_MAX.
    EXPECT_EQ(ParseDecimal("12abc"), 12);
    EXPECT_EQ(ParseDecimal("-3"), -3);
    EXPECT_EQ(ParseDecimal("x"), 0);
    EXPECT_EQ(ParseDecimal("99999999999"), INT32_MAX);
}

}  // namespace
