// FETCH, STORE, COPY and APPEND over loopback against the running IMAP server, with the exact
// bytes of the replies.

#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "answered_steps.h"
#include "idle_pool.h"
#include "imap_session_support.h"
#include "services/imap/imap_fetch_items.h"
#include "services/imap/imap_mailbox_view.h"
#include "services/imap/service_imap.h"
#include "store/current_message_file.h"
#include "store/mailbox_state.h"
#include "store/message_file.h"

namespace {

const time_t kFileTime = 1781519400;  // Mon, 15 Jun 2026 10:30:00 UTC

class ImapMessagesTest : public ImapSessionTest {
protected:
    void SetUp() override {
        ImapSessionTest::SetUp();
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
        ImapSessionTest::TearDown();
    }

    std::string Inbox() const { return Account() + "/Inbox"; }
    void Message(const std::string& folder, const std::string& name, const std::string& bytes) {
        std::string path = folder + "/" + name;
        WriteFile(path, bytes);
        utimbuf times{kFileTime, kFileTime};
        utime(path.c_str(), &times);
    }
    std::string Read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void SetCounter(int value) {
        WriteFile(Account() + "/config.ini", "[UserInfo]\r\nMaxID=" + std::to_string(value) + "\r\n");
    }
    // A logged-in client with the mailbox selected. Another session has selected it before, so
    // the messages already there are not recent to this one (their FLAGS show no \Recent).
    std::unique_ptr<CImapTestClient> Selected(const std::string& mailbox = "INBOX") {
        Connect("alice")->Command("S0 SELECT " + mailbox);
        auto client = Connect("alice");
        EXPECT_EQ(client->Command("S1 SELECT " + mailbox).back(), "S1 OK [READ-WRITE] SELECT completed\r\n");
        return client;
    }
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) all += l;
        return all;
    }
};

const char kPlain[] = "From: Ann <ann@x.test>\r\nTo: bob@y.test\r\nSubject: Hi\r\n\r\n..x\r\nline\r\n";
const char kPlainShown[] = "From: Ann <ann@x.test>\r\nTo: bob@y.test\r\nSubject: Hi\r\n\r\n.x\r\nline\r\n";

}  // namespace

TEST_F(ImapMessagesTest, ItemsInTheOrderAskedWithTheUidFirstForUidFetch) {
    Message(Inbox(), "3.eml", kPlain);
    Message(Inbox(), "4+S+A.eml", kPlain);
    auto c = Selected();
    // Files 3 and 4 are messages 1 and 2; the UID form answers with the UID whether asked or not.
    const std::vector<std::string> expected = {"* 1 FETCH (UID 3 FLAGS ())\r\n",
                                               "* 2 FETCH (UID 4 FLAGS (\\Answered \\Seen))\r\n",
                                               "a OK UID FETCH completed\r\n"};
    EXPECT_EQ(c->Command("a UID FETCH 1:* (UID FLAGS)"), expected);
    EXPECT_EQ(c->Command("a UID FETCH 3:* (FLAGS)"), expected);
    EXPECT_EQ(
        c->Command("b FETCH 1:* (FLAGS UID)"),
        (std::vector<std::string>{"* 1 FETCH (FLAGS () UID 3)\r\n", "* 2 FETCH (FLAGS (\\Answered \\Seen) UID 4)\r\n",
                                  "b OK FETCH completed\r\n"}));
    EXPECT_EQ(
        c->Command("b UID FETCH 4 (FLAGS UID)"),
        (std::vector<std::string>{"* 2 FETCH (UID 4 FLAGS (\\Answered \\Seen))\r\n", "b OK UID FETCH completed\r\n"}));
    EXPECT_EQ(c->Command("b FETCH * (FLAGS)"),
              (std::vector<std::string>{"* 2 FETCH (FLAGS (\\Answered \\Seen))\r\n", "b OK FETCH completed\r\n"}));
    EXPECT_EQ(c->Command("b FETCH 9 (FLAGS)"), std::vector<std::string>{"b OK FETCH completed\r\n"});
    EXPECT_EQ(c->Command("c FETCH 1 (INTERNALDATE RFC822.SIZE)"),
              (std::vector<std::string>{"* 1 FETCH (INTERNALDATE \"15-Jun-2026 10:30:00 +0000\" RFC822.SIZE 65)\r\n",
                                        "c OK FETCH completed\r\n"}));
}

TEST_F(ImapMessagesTest, WholeMessageIsUndoubledAndMarksSeenUnlessPeeked) {
    Message(Inbox(), "3.eml", kPlain);
    Message(Inbox(), "4+S+A.eml", kPlain);
    auto c = Selected();
    const std::string literal = "{65}\r\n" + std::string(kPlainShown);
    EXPECT_EQ(Joined(c->Command("a FETCH 1 (BODY.PEEK[] RFC822.SIZE)")),
              "* 1 FETCH (BODY[] " + literal + " RFC822.SIZE 65)\r\na OK FETCH completed\r\n");
    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"3.eml", "4+S+A.eml"}));
    // Marking a message seen tells its new flags; the one seen already has none to tell.
    EXPECT_EQ(Joined(c->Command("b FETCH 1:2 (BODY[])")), "* 1 FETCH (BODY[] " + literal +
                                                              " FLAGS (\\Seen))\r\n* 2 FETCH (BODY[] " + literal +
                                                              ")\r\nb OK FETCH completed\r\n");
    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"3+S.eml", "4+S+A.eml"}));

    Message(Inbox(), "5.eml", kPlain);
    EXPECT_EQ(Joined(c->Command("d UID FETCH 5 (UID RFC822.PEEK)")),
              "* 3 EXISTS\r\n* 1 RECENT\r\n* 3 FETCH (UID 5 RFC822 " + literal + ")\r\nd OK UID FETCH completed\r\n");
    EXPECT_TRUE(Exists(Inbox() + "/5.eml"));
    EXPECT_EQ(Joined(c->Command("e UID FETCH 5 (UID RFC822)")),
              "* 3 FETCH (UID 5 RFC822 " + literal + " FLAGS (\\Seen \\Recent))\r\ne OK UID FETCH completed\r\n");
    EXPECT_TRUE(Exists(Inbox() + "/5+S.eml"));
}

TEST_F(ImapMessagesTest, HeaderTextAndPartsInRfcForm) {
    Message(Inbox(), "3.eml", kPlain);
    auto c = Selected();
    const std::string header = "From: Ann <ann@x.test>\r\nTo: bob@y.test\r\nSubject: Hi\r\n";
    // Every header item ends with the empty line that ends the header: header and text together
    // are the whole message.
    EXPECT_EQ(Joined(c->Command("a FETCH 1 (BODY.PEEK[TEXT] RFC822.HEADER BODY.PEEK[1])")),
              "* 1 FETCH (BODY[TEXT] {10}\r\n.x\r\nline\r\n RFC822.HEADER {55}\r\n" + header +
                  "\r\n BODY[1] {10}\r\n.x\r\nline\r\n)\r\na OK FETCH completed\r\n");
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"3.eml"});
    EXPECT_EQ(Joined(c->Command("b FETCH 1 (BODY.PEEK[HEADER])")),
              "* 1 FETCH (BODY[HEADER] {55}\r\n" + header + "\r\n)\r\nb OK FETCH completed\r\n");
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"3.eml"});
    EXPECT_EQ(Joined(c->Command("b FETCH 1 (BODY[HEADER])")),
              "* 1 FETCH (BODY[HEADER] {55}\r\n" + header + "\r\n FLAGS (\\Seen))\r\nb OK FETCH completed\r\n");
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"3+S.eml"});
}

TEST_F(ImapMessagesTest, HeaderFieldRequests) {
    Message(Inbox(), "3.eml",
            "From: Ann <ann@x.test>\r\nReceived: a\r\n b\r\nTo: bob@y.test\r\nSubject: Hi\r\n"
            "X-Priority: 1\r\n\r\nbody\r\n");
    auto c = Selected();
    // The field lists a desktop client asks for are answered like any other: the fields the
    // message has, in its order, then the empty line.
    EXPECT_EQ(Joined(c->Command("a UID FETCH 3 (UID BODY.PEEK[HEADER.FIELDS (References X-Ref X-Priority "
                                "X-MSMail-Priority X-MSOESRec Newsgroups)])")),
              "* 1 FETCH (UID 3 BODY[HEADER.FIELDS (References X-Ref X-Priority X-MSMail-Priority X-MSOESRec "
              "Newsgroups)] {17}\r\nX-Priority: 1\r\n\r\n)\r\na OK UID FETCH completed\r\n");
    const std::string summary = "From: Ann <ann@x.test>\r\nTo: bob@y.test\r\nSubject: Hi\r\nX-Priority: 1\r\n\r\n";
    EXPECT_EQ(Joined(c->Command("b UID FETCH 3 (BODY.PEEK[HEADER.FIELDS (Date To Cc From Subject "
                                "X-Priority Importance Priority Content-Type)])")),
              "* 1 FETCH (UID 3 BODY[HEADER.FIELDS (Date To Cc From Subject X-Priority Importance "
              "Priority Content-Type)] {" +
                  std::to_string(summary.size()) + "}\r\n" + summary + ")\r\nb OK UID FETCH completed\r\n");
    EXPECT_EQ(Joined(c->Command("c FETCH 1 (BODY.PEEK[HEADER.FIELDS (SUBJECT received)])")),
              "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT received)] {32}\r\nReceived: a\r\n b\r\n"
              "Subject: Hi\r\n\r\n)\r\nc OK FETCH completed\r\n");
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"3.eml"});
}

TEST_F(ImapMessagesTest, EnvelopeBodyStructureAndDraftFolder) {
    Message(Account() + "/Drafts", "5.eml", "From: Ann <ann@x.test>\r\nSubject: Hi\r\n\r\nx\r\n");
    auto c = Selected("Drafts");
    EXPECT_EQ(Joined(c->Command("a FETCH 1 (FLAGS ENVELOPE BODYSTRUCTURE)")),
              "* 1 FETCH (FLAGS (\\Draft) ENVELOPE (NIL \"Hi\" ((\"Ann\" NIL \"ann\" \"x.test\")) ((\"Ann\" NIL "
              "\"ann\" \"x.test\")) "
              "((\"Ann\" NIL \"ann\" \"x.test\")) NIL NIL NIL NIL NIL) BODYSTRUCTURE (\"TEXT\" \"PLAIN\" "
              "(\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3 1 NIL NIL NIL))\r\na OK FETCH completed\r\n");
}

TEST_F(ImapMessagesTest, FetchWithoutItemsIsRefused) {
    auto c = Selected();
    EXPECT_EQ(c->Command("a FETCH 1:*"), std::vector<std::string>{"a BAD FETCH arguments invalid\r\n"});
    EXPECT_EQ(c->Command("b NOOP").back(), "b OK NOOP completed\r\n");
}

TEST_F(ImapMessagesTest, StoreRenamesAndReportsFlags) {
    for (const char* name : {"5.eml", "6+S.eml", "7+A+S.eml", "8.eml"}) Message(Inbox(), name, kPlain);
    auto c = Selected();
    // Files 5 to 8 are messages 1 to 4.
    struct Case {
        std::string command;
        std::vector<std::string> replies;
    } cases[] = {
        {"a STORE 1 +FLAGS (\\Seen)", {"* 1 FETCH (FLAGS (\\Seen))\r\n", "a OK STORE completed\r\n"}},
        {"b STORE 1 +FLAGS (\\Seen)", {"* 1 FETCH (FLAGS (\\Seen))\r\n", "b OK STORE completed\r\n"}},
        {"c STORE 1:2 +FLAGS.SILENT (\\Deleted)", {"c OK STORE completed\r\n"}},
        {"d STORE 3 -FLAGS (\\Seen)", {"* 3 FETCH (FLAGS (\\Answered))\r\n", "d OK STORE completed\r\n"}},
        {"e UID STORE 8 FLAGS (\\Flagged \\Draft)",
         {"* 4 FETCH (UID 8 FLAGS (\\Flagged \\Draft))\r\n", "e OK UID STORE completed\r\n"}},
        {"f STORE 4 FLAGS (\\Seen)", {"* 4 FETCH (FLAGS (\\Seen))\r\n", "f OK STORE completed\r\n"}},
        {"g STORE 99 +FLAGS (\\Seen)", {"g OK STORE completed\r\n"}},
        {"h STORE", {"h BAD STORE arguments invalid\r\n"}},
        {"i STORE 1 +FLAGS", {"i BAD STORE arguments invalid\r\n"}},
    };
    for (const Case& k : cases) EXPECT_EQ(c->Command(k.command), k.replies) << k.command;
    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"5+S+D.eml", "6+S+D.eml", "7+A.eml", "8+S.eml"}));
    EXPECT_EQ(c->Command("j NOOP").back(), "j OK NOOP completed\r\n");
}

TEST_F(ImapMessagesTest, StoreReportsTheFlagsReallyKept) {
    // The archive keeps its copies as stored: it is read-only, and STORE there says so.
    Message(Account() + "/Archive/Inbox", "3+S.eml", kPlain);
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("S1 SELECT Archive/Inbox").back(), "S1 OK [READ-ONLY] SELECT completed\r\n");
    EXPECT_EQ(c->Command("a STORE 1 +FLAGS (\\Deleted)"),
              std::vector<std::string>{"a NO STORE failed: the mailbox is read-only\r\n"});
    EXPECT_EQ(Names(Account() + "/Archive/Inbox"), std::vector<std::string>{"3+S.eml"});

    // A rename that fails (here a folder already holds the new name) leaves the old flags.
    Message(Inbox(), "4.eml", kPlain);
    std::filesystem::create_directories(Inbox() + "/4+F.eml");
    auto d = Selected();
    EXPECT_EQ(d->Command("b UID STORE 4 +FLAGS (\\Flagged)"),
              (std::vector<std::string>{"* 1 FETCH (UID 4 FLAGS ())\r\n", "b OK UID STORE completed\r\n"}));
    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"4+F.eml", "4.eml"}));
}

TEST_F(ImapMessagesTest, CopyTakesNewNumbersAndKeepsMarkers) {
    Message(Inbox(), "6.eml", kPlain);
    Message(Inbox(), "7+S+F.eml", kPlain);
    SetCounter(10);
    auto c = Selected();
    EXPECT_EQ(c->Command("C1 CREATE Work").back(), "C1 OK CREATE completed\r\n");
    // The reply names the UIDs of the originals and of their copies.
    const std::string work = std::to_string(MailboxUidValidity(Account() + "/Work"));
    EXPECT_EQ(c->Command("a COPY 1:2 Work"),
              std::vector<std::string>{"a OK [COPYUID " + work + " 6,7 11,12] COPY completed\r\n"});
    EXPECT_EQ(Names(Account() + "/Work"), (std::vector<std::string>{"11.eml", "12+S+F.eml"}));
    EXPECT_EQ(Read(Account() + "/Work/11.eml"), kPlain);
    EXPECT_EQ(c->Command("b UID COPY 7 \"Work\""),
              std::vector<std::string>{"b OK [COPYUID " + work + " 7 13] UID COPY completed\r\n"});
    EXPECT_TRUE(Exists(Account() + "/Work/13+S+F.eml"));
    // A destination that does not exist: nothing was copied, and the client hears so.
    EXPECT_EQ(c->Command("d COPY 1 Missing"), std::vector<std::string>{"d NO [TRYCREATE] COPY failed\r\n"});
    EXPECT_EQ(c->Command("e COPY 1 ../bob@quill.test/Inbox"), std::vector<std::string>{"e NO COPY failed\r\n"});
    EXPECT_EQ(c->Command("f COPY 99 Work"), std::vector<std::string>{"f OK COPY completed\r\n"});
    EXPECT_EQ(Names(Account("bob@quill.test") + "/Inbox"), std::vector<std::string>{});
    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"6.eml", "7+S+F.eml"}));
    EXPECT_EQ(c->Command("g COPY 1"), std::vector<std::string>{"g BAD COPY arguments invalid\r\n"});
}

// Runs `act` once, on the server's thread, just before a command first reads or renames the
// message file `name`: where another session's change between the listing and the read lands.
class MessageFileStepAction {
public:
    MessageFileStepAction(std::string name, std::function<void()> act) {
        s_name = std::move(name);
        s_act = std::move(act);
        s_done = false;
        SetMessageFileStepHook([](const std::string&, const std::string& at) {
            if (at == s_name && !s_done.exchange(true)) s_act();
        });
    }
    ~MessageFileStepAction() { SetMessageFileStepHook(nullptr); }
    bool Done() const { return s_done; }

private:
    static inline std::string s_name;
    static inline std::function<void()> s_act;
    static inline std::atomic<bool> s_done{false};
};

TEST_F(ImapMessagesTest, CopyFollowsAFileThatAnotherSessionMarksMeanwhile) {
    for (const char* name : {"6.eml", "7.eml", "8+F.eml"}) Message(Inbox(), name, kPlain);
    SetCounter(10);
    auto c = Selected();
    auto other = Selected();
    EXPECT_EQ(c->Command("C1 CREATE Work").back(), "C1 OK CREATE completed\r\n");
    MessageFileStepAction store("7.eml", [&] { other->Command("s STORE 2 +FLAGS (\\Seen)"); });
    const std::string work = std::to_string(MailboxUidValidity(Account() + "/Work"));
    EXPECT_EQ(c->Command("a COPY 1:3 Work"),
              std::vector<std::string>{"a OK [COPYUID " + work + " 6,7,8 11,12,13] COPY completed\r\n"});
    EXPECT_TRUE(store.Done());
    // The copy carries the flags the message has now.
    EXPECT_EQ(Names(Account() + "/Work"), (std::vector<std::string>{"11.eml", "12+S.eml", "13+F.eml"}));
    EXPECT_EQ(Read(Account() + "/Work/12+S.eml"), kPlain);
}

TEST_F(ImapMessagesTest, ExpungeTakesTheMarksAndNamesThatMessagesHaveNow) {
    for (const char* name : {"6+D.eml", "7+D.eml", "8.eml", "9+D.eml"}) Message(Inbox(), name, kPlain);
    SetCounter(10);
    auto c = Selected();
    auto other = Selected();
    // Since c listed the folder: 6 renamed by another flag, 7's mark taken away, 8 marked.
    EXPECT_EQ(other->Command("s1 STORE 1 +FLAGS (\\Flagged)").back(), "s1 OK STORE completed\r\n");
    EXPECT_EQ(other->Command("s2 STORE 2 -FLAGS (\\Deleted)").back(), "s2 OK STORE completed\r\n");
    EXPECT_EQ(other->Command("s3 STORE 3 +FLAGS (\\Deleted)").back(), "s3 OK STORE completed\r\n");
    EXPECT_EQ(c->Command("a UID EXPUNGE 6:8").back(), "a OK UID EXPUNGE completed\r\n");
    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"7.eml", "9+D.eml"}));
}

// EXPUNGE and CLOSE answer once their deletions and the folder's fsync are on disk.
TEST_F(ImapMessagesTest, ExpungeAndCloseAnswerOnceTheirDeletionsAreOnDisk) {
    for (const std::string command : {"EXPUNGE", "CLOSE"}) {
        SCOPED_TRACE(command);
        for (const char* name : {"6+D.eml", "7.eml", "8+S+D.eml"}) Message(Inbox(), name, kPlain);
        auto c = Selected();
        CAnsweredSteps steps(c->Fd());
        EXPECT_EQ(c->Command("a " + command).back(), "a OK " + command + " completed\r\n");
        EXPECT_EQ(steps.Steps(), (std::vector<std::string>{"messages deleted", "folders synced"}));
        EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"7.eml"}));
    }
}

// A number was handed out whose counter cannot be made durable (the counter file is a dangling
// link): the store deletes nothing, so EXPUNGE answers NO and tells no expunge; CLOSE, which has
// no NO, still answers OK. The operator is told each time.
TEST_F(ImapMessagesTest, ExpungeSaysNoWhenTheDeletionsCannotBeMadeDurable) {
    for (const char* name : {"6+D.eml", "7.eml", "8+S+D.eml"}) Message(Inbox(), name, kPlain);
    ASSERT_GT(theDataMail.NextMessageNumber("alice@quill.test"), 0);
    const std::string counter = Account() + "/config.ini";
    std::filesystem::remove(counter);
    std::filesystem::create_symlink(Account() + "/missing/config.ini", counter);
    const std::vector<std::string> all = Names(Inbox());
    const std::pair<const char*, const char*> commands[] = {
        {"a EXPUNGE", "a NO EXPUNGE failed\r\n"},
        {"b UID EXPUNGE 1:*", "b NO UID EXPUNGE failed\r\n"},
        {"c CLOSE", "c OK CLOSE completed\r\n"},
    };
    auto c = Selected();
    for (const auto& [command, answer] : commands) {
        SCOPED_TRACE(command);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c->Command(command), std::vector<std::string>{answer});
        EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be written to disk"), std::string::npos);
        EXPECT_EQ(Names(Inbox()), all);
    }
}

// The flag changes of one command, in every form that makes them, share one fsync of the folder,
// and the command answers only after it, with every new name in place.
TEST_F(ImapMessagesTest, FlagChangesOfACommandShareOneFolderFsyncBeforeTheAnswer) {
    const int count = 300;
    for (int i = 1; i <= count; ++i) Message(Inbox(), std::to_string(i) + ".eml", kPlain);
    auto c = Selected();
    struct Case {
        std::string command;
        std::string marker;  // carried by every file afterwards, or by none when it starts with "-"
    } cases[] = {
        {"a STORE 1:* +FLAGS (\\Flagged)", "+F"},
        {"b STORE 1:* -FLAGS (\\Flagged)", "-+F"},
        {"c STORE 1:* +FLAGS.SILENT (\\Deleted \\Answered)", "+D"},
        {"d UID STORE 1:* FLAGS.SILENT (\\Draft)", "-+D"},
        {"e FETCH 1:* (BODY[])", "+S"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        const uint64_t next = NextFolderSync(Inbox());
        CAnsweredSteps steps(c->Fd());
        const std::vector<std::string> replies = c->Command(k.command);
        EXPECT_EQ(replies.back().substr(0, 5), k.command.substr(0, 2) + "OK ");
        EXPECT_EQ(steps.Steps(), (std::vector<std::string>{"flags renamed", "folders synced"}));
        EXPECT_EQ(NextFolderSync(Inbox()), next + 1);
        const bool carried = k.marker[0] != '-';
        const std::string marker = carried ? k.marker : k.marker.substr(1);
        const std::vector<std::string> names = Names(Inbox());
        ASSERT_EQ(names.size(), static_cast<size_t>(count));
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [&](const std::string& n) { return TitleHasMarker(MessageTitle(n), marker); }),
                  carried ? count : 0);
    }
    // Nothing to change: no fsync at all.
    const uint64_t next = NextFolderSync(Inbox());
    EXPECT_EQ(c->Command("f STORE 1:* +FLAGS.SILENT (\\Seen)").back(), "f OK STORE completed\r\n");
    EXPECT_EQ(NextFolderSync(Inbox()), next);
}

// When the folder's fsync after the renames fails, STORE and FETCH answer NO: the untagged
// answers tell the names the files have, and the operator is told.
TEST_F(ImapMessagesTest, FlagChangesSayNoWhenTheFolderFsyncFails) {
    for (const char* name : {"6.eml", "7+S.eml", "8.eml"}) Message(Inbox(), name, kPlain);
    auto c = Selected();
    // The folder is away while its fsync runs: the fsync cannot open it.
    static std::string s_inbox;
    s_inbox = Inbox();
    SetDeliveryStepHook([](const char* step) {
        if (std::string(step) == "flags renamed") std::filesystem::rename(s_inbox, s_inbox + ".away");
    });
    const std::string literal = "{65}\r\n" + std::string(kPlainShown);
    const std::pair<std::string, std::string> cases[] = {
        {"a STORE 1:2 +FLAGS (\\Flagged)",
         "* 1 FETCH (FLAGS (\\Flagged))\r\n* 2 FETCH (FLAGS (\\Flagged \\Seen))\r\na NO STORE failed\r\n"},
        {"b UID STORE 8 +FLAGS.SILENT (\\Deleted)", "b NO UID STORE failed\r\n"},
        {"c FETCH 1 (BODY[])", "* 1 FETCH (BODY[] " + literal + " FLAGS (\\Flagged \\Seen))\r\nc NO FETCH failed\r\n"},
    };
    for (const auto& [command, answer] : cases) {
        SCOPED_TRACE(command);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Joined(c->Command(command)), answer);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be written to disk"), std::string::npos);
        std::filesystem::rename(Inbox() + ".away", Inbox());
    }
    SetDeliveryStepHook(nullptr);
    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"6+F+S.eml", "7+S+F.eml", "8+D.eml"}));
    // The next fsync serves again.
    EXPECT_EQ(c->Command("d STORE 3 -FLAGS (\\Deleted)").back(), "d OK STORE completed\r\n");
}

TEST_F(ImapMessagesTest, ACopyThatFailsLeavesTheTargetAsItWas) {
    const std::string work = Account() + "/Work";
    // Each happens as the second of three messages is about to be copied, the first copy made.
    struct Case {
        const char* label;
        bool expunge;  // another session deletes the message; else a file appears in the target
                       // under the number its copy is to take
    } cases[] = {{"a message expunged meanwhile", true}, {"a copy that cannot take its name", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::filesystem::remove_all(Inbox());
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(Inbox());
        std::filesystem::create_directories(work);
        for (const char* name : {"6.eml", "7.eml", "8.eml"}) Message(Inbox(), name, kPlain);
        Message(work, "3+S.eml", kPlain);
        std::vector<std::string> expected = Names(work);
        auto c = Selected();
        MessageFileStepAction meanwhile("7.eml", [&] {
            if (k.expunge) {
                std::filesystem::remove(Inbox() + "/7.eml");
                return;
            }
            int32_t highest = 0;
            for (const std::string& name : Names(work)) highest = std::max(highest, MessageNumberOf(name));
            expected.push_back(std::to_string(highest + 1) + ".eml");
            Message(work, expected.back(), kPlain);
        });
        EXPECT_EQ(c->Command("a COPY 1:3 Work"), std::vector<std::string>{"a NO COPY failed\r\n"});
        EXPECT_TRUE(meanwhile.Done());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(work), expected);
    }
}

TEST_F(ImapMessagesTest, SearchReadsAFileThatAnotherSessionMarksMeanwhile) {
    const char kNeedle[] = "From: Ann <ann@x.test>\r\nSubject: Hay\r\n\r\nthe needle is here\r\n";
    for (const char* name : {"3.eml", "4.eml", "5+F.eml"}) Message(Inbox(), name, kNeedle);
    Message(Inbox(), "6.eml", kPlain);
    auto c = Selected();
    auto other = Selected();
    const std::pair<const char*, const char*> searches[] = {
        {"a SEARCH BODY needle", "* SEARCH 1 2 3\r\n"}, {"b SEARCH NOT BODY needle", "* SEARCH 4\r\n"},
        {"c SEARCH TEXT needle", "* SEARCH 1 2 3\r\n"}, {"d SEARCH HEADER Subject hay", "* SEARCH 1 2 3\r\n"},
        {"e SEARCH NOT SUBJECT hay", "* SEARCH 4\r\n"}, {"f SEARCH 2 LARGER 50", "* SEARCH 2\r\n"},
    };
    for (const auto& [command, found] : searches) {
        SCOPED_TRACE(command);
        // The other session toggles \Seen on message 2 once this search has listed the mailbox.
        const std::string name = Exists(Inbox() + "/4.eml") ? "4.eml" : "4+S.eml";
        MessageFileStepAction toggle(name, [&] {
            other->Command(std::string("s STORE 2 ") + (name == "4.eml" ? "+" : "-") + "FLAGS (\\Seen)");
        });
        const std::vector<std::string> reply = c->Command(command);
        EXPECT_TRUE(toggle.Done());
        ASSERT_FALSE(reply.empty());
        EXPECT_NE(std::find(reply.begin(), reply.end(), found), reply.end()) << Joined(reply);
        EXPECT_EQ(reply.back(), std::string(command, 1) + " OK SEARCH completed\r\n");
    }
}

TEST_F(ImapMessagesTest, AppendStoresTheWireFormWithItsFlags) {
    SetCounter(20);
    auto c = Selected();  // the appended message goes where the command says, whatever is selected
    EXPECT_EQ(c->Command("C1 CREATE Work").back(), "C1 OK CREATE completed\r\n");
    const std::string literal = "Subject: up\r\n\r\n.x\r\nbare lf\nlast";
    c->Send("a APPEND \"Work\" (\\Seen) \"15-Jun-2026 10:30:00 +0000\" {" + std::to_string(literal.size()) + "}\r\n");
    EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
    c->Send(literal + "\r\n");
    const std::string work = std::to_string(MailboxUidValidity(Account() + "/Work"));
    EXPECT_EQ(c->Line(), "a OK [APPENDUID " + work + " 21] APPEND completed\r\n");
    EXPECT_EQ(c->Command("b NOOP").back(), "b OK NOOP completed\r\n");
    ASSERT_EQ(Names(Account() + "/Work"), std::vector<std::string>{"21+S.eml"});
    // Nothing is added: no Message-Id, no line end after the last line.
    EXPECT_EQ(Read(Account() + "/Work/21+S.eml"), "Subject: up\r\n\r\n..x\r\nbare lf\r\nlast");

    // Read back through FETCH: the message as appended, the dot single again, with the date given.
    EXPECT_EQ(c->Command("S2 SELECT Work").back(), "S2 OK [READ-WRITE] SELECT completed\r\n");
    std::string fetched = Joined(c->Command("d FETCH 1 (BODY.PEEK[TEXT] INTERNALDATE)"));
    EXPECT_NE(fetched.find("BODY[TEXT] {17}\r\n.x\r\nbare lf\r\nlast INTERNALDATE \""), std::string::npos) << fetched;
    time_t shown = 0;
    size_t at = fetched.find("INTERNALDATE \"");
    ASSERT_NE(at, std::string::npos) << fetched;
    ASSERT_TRUE(ParseImapDateTime(fetched.substr(at + 14, 26), shown)) << fetched;
    EXPECT_EQ(shown, 1781519400) << fetched;  // 15 Jun 2026 10:30:00 UTC

    // The flags given are the flags kept; a message with a Message-Id of its own is kept as sent.
    EXPECT_EQ(c->Command("S3 SELECT INBOX").back(), "S3 OK [READ-WRITE] SELECT completed\r\n");
    const std::string own = "Message-ID: <own@x.test>\r\nSubject: mine\r\n\r\nbody\r\n";
    struct {
        std::string options;
        std::string name;
        int uid;
    } cases[] = {{"", "22.eml", 22}, {" (\\Flagged \\Answered)", "23+F+A.eml", 23}, {" ()", "24.eml", 24}};
    for (const auto& k : cases) {
        c->Send("e APPEND Work" + k.options + " {" + std::to_string(own.size()) + "}\r\n");
        EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
        c->Send(own + "\r\n");
        EXPECT_EQ(c->Line(), "e OK [APPENDUID " + work + " " + std::to_string(k.uid) + "] APPEND completed\r\n");
        EXPECT_EQ(Read(Account() + "/Work/" + k.name), own) << k.name;
    }
}

TEST_F(ImapMessagesTest, AppendRefusalsAndAMissingFolder) {
    SetCounter(30);
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("a APPEND ../bob@quill.test/Inbox {3}"), std::vector<std::string>{"a NO APPEND failed\r\n"});
    EXPECT_EQ(c->Command("b APPEND INBOX (\\Seen)"), std::vector<std::string>{"b BAD APPEND arguments invalid\r\n"});
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{});
    // A mailbox without a folder: the client may create it and try again.
    EXPECT_EQ(c->Command("c APPEND Nowhere {3}"), std::vector<std::string>{"c NO [TRYCREATE] APPEND failed\r\n"});
    c->Send("e APPEND INBOX (\\Seen) {3}\r\n");
    EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
    c->Send("abc\r\n");
    EXPECT_EQ(c->Line(),
              "e OK [APPENDUID " + std::to_string(MailboxUidValidity(Inbox())) + " 31] APPEND completed\r\n");
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"31+S.eml"});
}

TEST_F(ImapMessagesTest, AppendCutOffLeavesNoFile) {
    SetCounter(40);
    auto c = Connect("alice");
    c->Send("a APPEND INBOX {100}\r\n");
    EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
    c->Send("Subject: half\r\n");
    c.reset();  // the client goes away in the middle of the literal
    EXPECT_TRUE(WaitForIdlePool(&theServiceIMAP));
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{});
}

// Requests whose answers must say what the server holds and did: each step is the pieces a
// client sends (a continuation request is awaited between them) and the replies that follow.
TEST_F(ImapMessagesTest, AnswersTellWhatIsThere) {
    Message(Inbox(), "3.eml",
            "Date: Mon, 01 Jan 2024 10:00:00 +0100\r\nFrom: Ann <ann@x.test>\r\nTo: bob@group.test\r\n"
            "References: <r1@outside.test>\r\nSubject: Hi\r\nX-Priority: 1\r\n\r\nbody\r\n");
    Message(Inbox(), "4.eml", "Message-Id: <m4@x.test>\r\n\r\nbody\r\n");
    std::filesystem::create_directories(Account() + "/Projects");
    auto c = Selected();
    const std::string refs =
        "BODY[HEADER.FIELDS (References X-Ref X-Priority X-MSMail-Priority X-MSOESRec Newsgroups)]";
    const std::string summary =
        "BODY[HEADER.FIELDS (Date To Cc From Subject X-Priority Importance Priority Content-Type)]";
    const std::string peekRefs = "BODY.PEEK" + refs.substr(4), peekSummary = "BODY.PEEK" + summary.substr(4);
    const std::string refsOf3 = "References: <r1@outside.test>\r\nX-Priority: 1\r\n\r\n";
    const std::string summaryOf3 =
        "Date: Mon, 01 Jan 2024 10:00:00 +0100\r\nFrom: Ann <ann@x.test>\r\nTo: bob@group.test\r\n"
        "Subject: Hi\r\nX-Priority: 1\r\n\r\n";
    auto literal = [](const std::string& data) { return "{" + std::to_string(data.size()) + "}\r\n" + data; };
    const struct {
        std::vector<std::string> sends;
        std::vector<std::string> replies;
    } steps[] = {
        // The header-field lists of a desktop client: the fields the message has, in its order.
        {{"a FETCH 1:2 (" + peekRefs + ")\r\n"},
         {"* 1 FETCH (" + refs + " " + literal(refsOf3) + ")\r\n", "* 2 FETCH (" + refs + " {2}\r\n\r\n)\r\n",
          "a OK FETCH completed\r\n"}},
        {{"b FETCH 1:2 (" + peekSummary + ")\r\n"},
         {"* 1 FETCH (" + summary + " " + literal(summaryOf3) + ")\r\n", "* 2 FETCH (" + summary + " {2}\r\n\r\n)\r\n",
          "b OK FETCH completed\r\n"}},
        // The subscriptions are fixed: a mailbox that stays subscribed is not said to be
        // unsubscribed, and the archive folder, not subscribed, stays so and is not said to be
        // subscribed.
        {{"c UNSUBSCRIBE Projects\r\n"}, {"c NO UNSUBSCRIBE failed: the mailbox stays subscribed\r\n"}},
        {{"d LSUB \"\" Projects\r\n"}, {"* LSUB (\\Marked) \"/\" Projects\r\n", "d OK LSUB completed\r\n"}},
        {{"e UNSUBSCRIBE Archive\r\n"}, {"e OK UNSUBSCRIBE completed\r\n"}},
        {{"f UNSUBSCRIBE Nowhere\r\n"}, {"f OK UNSUBSCRIBE completed\r\n"}},
        {{"f SUBSCRIBE Archive\r\n"}, {"f NO SUBSCRIBE failed: the mailbox stays unsubscribed\r\n"}},
        {{"f SUBSCRIBE Projects\r\n"}, {"f OK SUBSCRIBE completed\r\n"}},
        // "%" lists the unsubscribed parent of subscribed mailboxes, flagged \Noselect.
        {{"g LSUB \"\" %\r\n"},
         {"* LSUB (\\Noselect) \"/\" Archive\r\n", "* LSUB (\\Marked) \"/\" INBOX\r\n",
          "* LSUB (\\Marked) \"/\" Outbox\r\n", "* LSUB (\\Marked) \"/\" Projects\r\n",
          "* LSUB (\\Marked) \"/\" Sents\r\n", "g OK LSUB completed\r\n"}},
        {{"h LSUB \"\" Archive/%\r\n"},
         {"* LSUB (\\Marked) \"/\" Archive/Inbox\r\n", "* LSUB (\\Marked) \"/\" Archive/Sents\r\n",
          "h OK LSUB completed\r\n"}},
        {{"i LSUB \"\" Arch*\r\n"},
         {"* LSUB (\\Marked) \"/\" Archive/Inbox\r\n", "* LSUB (\\Marked) \"/\" Archive/Sents\r\n",
          "i OK LSUB completed\r\n"}},
        // The command ends with its literal: text after it is refused and nothing is stored; the
        // next line is a command again.
        {{"j APPEND INBOX {3}\r\n", "abc k NOOP\r\n"}, {"j BAD APPEND arguments invalid\r\n"}},
        {{"l NOOP\r\n"}, {"l OK NOOP completed\r\n"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sends.front());
        for (size_t i = 0; i < step.sends.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
            }
            c->Send(step.sends[i]);
        }
        // The replies arrive line by line; a literal's lines are joined to the line it is in.
        std::string expected, got;
        for (const std::string& r : step.replies) expected += r;
        while (got.size() < expected.size()) {
            std::string line = c->Line();
            if (line.empty()) break;
            got += line;
        }
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"3.eml", "4.eml"}));
}
