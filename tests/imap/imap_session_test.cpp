// The IMAP session over loopback, with the exact bytes of every reply.

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "data/data_local_account.h"
#include "services/imap/imap_mailbox_view.h"
#include "imap_session_support.h"
#include "services/imap/service_imap.h"
#include "store/mailbox_state.h"

namespace {

using Lines = std::vector<std::string>;

// Before login, mailbox commands get NO while CAPABILITY and NOOP work, and command names match in
// any letter case ("subscribe", "noop").
TEST_F(ImapSessionTest, GreetingAndLoginGate) {
    auto c = Connect();
    EXPECT_EQ(c->Command("a1 SELECT INBOX"), Lines{"a1 NO SELECT failed\r\n"});
    EXPECT_EQ(c->Command("a2 subscribe x"), Lines{"a2 NO SUBSCRIBE failed\r\n"});
    EXPECT_EQ(c->Command("a3 CAPABILITY"),
              (Lines{"* CAPABILITY IMAP4 IMAP4rev1 UIDPLUS\r\n", "a3 OK CAPABILITY completed\r\n"}));
    // The line starts with a blank, so its tag is empty and the tagged reply begins with that
    // empty tag followed by the blank.
    c->Send(" CAPABILITY\r\n");  // empty tag
    EXPECT_EQ(c->Line(), "* CAPABILITY IMAP4 IMAP4rev1 UIDPLUS\r\n");
    EXPECT_EQ(c->Line(), " OK CAPABILITY completed\r\n");
    EXPECT_EQ(c->Command("a4 noop"), Lines{"a4 OK NOOP completed\r\n"});
    EXPECT_EQ(c->Command("a5 FETCH 1 (FLAGS)"), Lines{"a5 NO FETCH failed\r\n"});
    EXPECT_EQ(c->Command("a6 FROB"), Lines{"a6 BAD FROB unknown command\r\n"});
    // LOGOUT says goodbye before its OK and then closes the connection.
    EXPECT_EQ(c->Command("a7 LOGOUT"), (Lines{"* BYE QMIMAP logging out\r\n", "a7 OK LOGOUT completed\r\n"}));
    EXPECT_TRUE(c->ClosedSilently());
}

// File names carry the UID before the first "+" and flag letters after it; "7+D.eml" is UID 7 with
// the Deleted flag.
TEST_F(ImapSessionTest, LogoutPurgesNothing) {
    // Messages marked deleted stay until the client asks for CLOSE or EXPUNGE.
    WriteFile(Account() + "/Inbox/7+D.eml");
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    EXPECT_EQ(c->Command("a LOGOUT"), (Lines{"* BYE QMIMAP logging out\r\n", "a OK LOGOUT completed\r\n"}));
    EXPECT_TRUE(c->ClosedSilently());
    EXPECT_TRUE(Exists(Account() + "/Inbox/7+D.eml"));
}

TEST_F(ImapSessionTest, LoginFormsGiveTheSameSession) {
    struct {
        const char* name;
        std::vector<std::string> sends;  // pieces; a "+" continuation is awaited between them
    } forms[] = {
        {"plain", {"t LOGIN alice@quill.test secret\r\n"}},
        {"quoted", {"t LOGIN \"alice@quill.test\" \"secret\"\r\n"}},
        {"lower case, other address case", {"t login Alice@Quill.Test \"secret\"\r\n"}},
        {"literals", {"t LOGIN {16}\r\n", "alice@quill.test {6}\r\n", "secret\r\n"}},
        {"escaped quoted", {"t LOGIN \"alice@quill.test\" \"se\\cret\"\r\n"}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // Written again on every pass because the previous pass's CLOSE removed it.
        WriteFile(Account() + "/Inbox/3+D.eml");
        auto c = Connect();
        for (size_t i = 0; i < form.sends.size(); ++i) {
            c->Send(form.sends[i]);
            if (i + 1 < form.sends.size()) {
                EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
            }
        }
        std::string reply = c->Line();
        if (std::string(form.name) == "escaped quoted") {
            // "\c" is no escape: the password is se\cret, which is wrong.
            EXPECT_EQ(reply, "t NO LOGIN failed\r\n");
            // This is the last form, so the 3+D.eml left behind here is not checked by a later
            // pass.
            continue;
        }
        EXPECT_EQ(reply, "t OK LOGIN completed\r\n");
        EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
        EXPECT_EQ(c->Command("u CLOSE"), Lines{"u OK CLOSE completed\r\n"});
        EXPECT_FALSE(Exists(Account() + "/Inbox/3+D.eml"));
    }
}

// The stored password a "b" \c is sent with \" and \\, the escapes the reader undoes.
TEST_F(ImapSessionTest, QuotedPasswordWithBlankAndQuote) {
    LocalAccountInfo carol;
    carol.EmailAddress = "carol@quill.test";
    carol.LoginPassword = "a \"b\" \\c";
    ASSERT_TRUE(theDataLocalAccount.AddAccount(carol));
    auto c = Connect();
    EXPECT_EQ(c->Command("t LOGIN carol@quill.test \"a \\\"b\\\" \\\\c\""), Lines{"t OK LOGIN completed\r\n"});
}

// Before login, a LOGIN with missing or unterminated arguments, a line with no tag and an empty
// line are each answered by closing the connection without a single reply byte.
TEST_F(ImapSessionTest, RefusedLinesCloseWithoutReply) {
    const char* lines[] = {
        "t LOGIN alice@quill.test\r\n", "t LOGIN\r\n", "t LOGIN \"alice@quill.test secret\r\n", "NOOP\r\n", "\r\n",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        auto c = Connect();
        c->Send(line);
        EXPECT_TRUE(c->ClosedSilently());
    }
}

// Refusals are counted per connection, and NOOP between them does not reset the count. On c, the
// disabled bob account is the third refusal and the connection closes; on d, a right login after
// two refusals still succeeds.
TEST_F(ImapSessionTest, RefusedLoginsAreAnsweredNoAndTheThirdCloses) {
    LocalAccountInfo off;
    ASSERT_TRUE(theDataLocalAccount.GetAccount("bob@quill.test", off));
    // Disabled, bob's correct password is refused exactly like a wrong one.
    off.Enabled = 0;
    ASSERT_TRUE(theDataLocalAccount.UpdateAccount("bob@quill.test", off));
    // A wrong password, an unknown and a disabled account are refused alike.
    auto c = Connect();
    EXPECT_EQ(c->Command("a LOGIN alice@quill.test wrong"), Lines{"a NO LOGIN failed\r\n"});
    EXPECT_EQ(c->Command("b LOGIN nobody@quill.test secret"), Lines{"b NO LOGIN failed\r\n"});
    EXPECT_EQ(c->Command("n NOOP"), Lines{"n OK NOOP completed\r\n"});
    EXPECT_EQ(c->Command("c LOGIN bob@quill.test hunter2"), Lines{"c NO LOGIN failed\r\n"});
    EXPECT_TRUE(c->ClosedSilently());
    // Two refusals leave the connection usable for the right login.
    auto d = Connect();
    EXPECT_EQ(d->Command("a LOGIN alice@quill.test wrong"), Lines{"a NO LOGIN failed\r\n"});
    EXPECT_EQ(d->Command("b LOGIN alice@quill.test wrong"), Lines{"b NO LOGIN failed\r\n"});
    EXPECT_EQ(d->Command("c LOGIN alice@quill.test secret"), Lines{"c OK LOGIN completed\r\n"});
    EXPECT_EQ(d->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
}

// A 100000-byte literal is refused before any "+" continuation. Before login this closes the
// connection; after login it is a BAD and the session goes on.
TEST_F(ImapSessionTest, LiteralTooLargeIsRefusedWithoutContinuation) {
    auto c = Connect();
    c->Send("t LOGIN {100000}\r\n");
    EXPECT_TRUE(c->ClosedSilently());
    auto d = Connect("alice");
    EXPECT_EQ(d->Command("s SELECT {100000}"), Lines{"s BAD SELECT arguments invalid\r\n"});
}

// Each pass starts with UIDs 7, 8 and 9. The two files with "D" are purged by CLOSE (silently) and
// by EXPUNGE (with untagged replies), while 8+d.eml stays.
TEST_F(ImapSessionTest, PurgeKeepsDrafts) {
    for (const char* cmd : {"CLOSE", "EXPUNGE"}) {
        SCOPED_TRACE(cmd);
        std::string inbox = Account() + "/Inbox";
        for (const char* n : {"7+D.eml", "9+S+D.eml", "8+d.eml"}) WriteFile(inbox + "/" + n);
        auto c = Connect("alice");
        EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
        Lines expected = {std::string("x OK ") + cmd + " completed\r\n"};
        // 7, 8 and 9 are 1, 2 and 3; once 7 is gone, 9 is 2.
        if (std::string(cmd) == "EXPUNGE") expected.insert(expected.begin(), {"* 1 EXPUNGE\r\n", "* 2 EXPUNGE\r\n"});
        EXPECT_EQ(c->Command(std::string("x ") + cmd), expected);
        EXPECT_EQ(Names(inbox), Lines{"8+d.eml"});
        // Removed so the next pass starts again from an empty Inbox.
        std::filesystem::remove(inbox + "/8+d.eml");
    }
}

// The Inbox holds one message, UID 4, flagged Deleted, so message number 1 is UID 4 throughout.
TEST_F(ImapSessionTest, UidFormsFixedRepliesAndBadArguments) {
    WriteFile(Account() + "/Inbox/4+D.eml");
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("s select \"INBOX\"").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    // Each case sends one line and expects exactly these replies. The COPYUID code names Sents'
    // UIDVALIDITY, the source UID 4 and the UID 5 the copy received. 1:4294967295 spans the full
    // 32-bit UID range. Every BAD case has a missing, malformed or extra argument, and its command
    // must not run at all.
    const struct {
        std::string line;
        Lines reply;
    } cases[] = {
        // UID EXPUNGE removes only deleted messages among the UIDs it names.
        {"a UID expunge 9", {"a OK UID EXPUNGE completed\r\n"}},
        {"a UID EXPUNGE", {"a BAD UID EXPUNGE arguments invalid\r\n"}},
        {"b FETCH 1 (FLAGS)", {"* 1 FETCH (FLAGS (\\Deleted \\Recent))\r\n", "b OK FETCH completed\r\n"}},
        {"c uid fetch 4 (FLAGS)", {"* 1 FETCH (UID 4 FLAGS (\\Deleted \\Recent))\r\n", "c OK UID FETCH completed\r\n"}},
        {"d uid store 4 +FLAGS (\\Seen)",
         {"* 1 FETCH (UID 4 FLAGS (\\Deleted \\Seen \\Recent))\r\n", "d OK UID STORE completed\r\n"}},
        {"e UID COPY 4 Sents",
         {"e OK [COPYUID " + std::to_string(MailboxUidValidity(Account() + "/Sents")) +
          " 4 5] UID COPY completed\r\n"}},
        {"f UID SEARCH ALL", {"* SEARCH 4\r\n", "f OK UID SEARCH completed\r\n"}},
        {"f UID FETCH 1:4294967295 (UID)", {"* 1 FETCH (UID 4)\r\n", "f OK UID FETCH completed\r\n"}},
        {"f UID SEARCH UID 1:4294967295", {"* SEARCH 4\r\n", "f OK UID SEARCH completed\r\n"}},
        {"g SEARCH ALL", {"* SEARCH 1\r\n", "g OK SEARCH completed\r\n"}},
        {"h SUBSCRIBE Inbox", {"h OK SUBSCRIBE completed\r\n"}},
        {"i UNSUBSCRIBE Inbox", {"i NO UNSUBSCRIBE failed: the mailbox stays subscribed\r\n"}},
        {"j CHECK", {"j OK CHECK completed\r\n"}},
        {"k AUTHENTICATE PLAIN", {"k BAD AUTHENTICATE unknown command\r\n"}},
        {"l COPY 1 Nowhere", {"l NO [TRYCREATE] COPY failed\r\n"}},
        // Arguments left over after a command's own: nothing is done.
        {"m CREATE Work Stuff", {"m BAD CREATE arguments invalid\r\n"}},
        {"n NOOP now", {"n BAD NOOP arguments invalid\r\n"}},
        {"o DELETE Sents Outbox", {"o BAD DELETE arguments invalid\r\n"}},
        {"p RENAME Sents", {"p BAD RENAME arguments invalid\r\n"}},
        {"q RENAME Sents Outbox Inbox", {"q BAD RENAME arguments invalid\r\n"}},
        {"r SELECT Inbox Sents", {"r BAD SELECT arguments invalid\r\n"}},
        {"s STATUS Inbox (MESSAGES) x", {"s BAD STATUS arguments invalid\r\n"}},
        {"t STATUS Inbox (FOO)", {"t BAD STATUS arguments invalid\r\n"}},
        {"u STORE 1 +FLAGS", {"u BAD STORE arguments invalid\r\n"}},
        {"v STORE 1 PLUSFLAGS (\\Seen)", {"v BAD STORE arguments invalid\r\n"}},
        {"w FETCH 1:x (FLAGS)", {"w BAD FETCH arguments invalid\r\n"}},
        {"x FETCH 1", {"x BAD FETCH arguments invalid\r\n"}},
        {"y COPY 1 Sents Outbox", {"y BAD COPY arguments invalid\r\n"}},
        {"z UID", {"z BAD UID arguments invalid\r\n"}},
    };
    // Cases run in order on one session; the STORE case changes what the later FETCH-free checks
    // see on disk.
    for (const auto& c2 : cases) EXPECT_EQ(c->Command(c2.line), c2.reply) << c2.line;
    // Flags live in the file name: +FLAGS (\Seen) renamed 4+D.eml to 4+D+S.eml, while "UID expunge
    // 9" removed nothing because UID 9 does not exist.
    EXPECT_EQ(Names(Account() + "/Inbox"), Lines{"4+D+S.eml"});
    // One file is the UID COPY; the refused COPY to "Sents Outbox" added nothing.
    EXPECT_EQ(Names(Account() + "/Sents").size(), 1u);
    // Neither the refused "CREATE Work Stuff" nor "DELETE Sents Outbox" acted on any folder.
    EXPECT_FALSE(Exists(Account() + "/Work"));
    EXPECT_TRUE(std::filesystem::is_directory(Account() + "/Outbox"));
    // The message is still flagged Deleted, so a plain EXPUNGE now removes it.
    EXPECT_EQ(c->Command("z EXPUNGE"), (Lines{"* 1 EXPUNGE\r\n", "z OK EXPUNGE completed\r\n"}));
    EXPECT_EQ(Names(Account() + "/Inbox"), Lines{});
}

// A CR ends the line at once, and the LF that arrives in the next send is taken as the rest of
// that line end, not as an empty line. An empty line would close the connection, as
// RefusedLinesCloseWithoutReply shows. A bare LF also ends "b NOOP".
TEST_F(ImapSessionTest, LineEndSplitAfterItsCrIsOneLineEnd) {
    auto c = Connect();
    c->Send("a NOOP\r");
    EXPECT_EQ(c->Line(), "a OK NOOP completed\r\n");
    c->Send("\nb NOOP\n");
    EXPECT_EQ(c->Line(), "b OK NOOP completed\r\n");
}

TEST_F(ImapSessionTest, LongLineIsOneCommandAndAnOverLimitLineIsRefusedWhole) {
    WriteFile(Account() + "/Inbox/7.eml");
    auto c = Connect("alice");
    c->Command("s SELECT Inbox");
    // A client's long UID set: 10,000 bytes on one line, served as one command.
    std::string line = "a UID FETCH 7";
    // Appends ",1001", ",1003" and so on until the line reaches 9993 bytes, so with " (UID)" it is
    // about 10000 bytes. Only UID 7 exists, so a single FETCH comes back.
    for (int n = 1001; line.size() < 10000 - 7; n += 2) line += "," + std::to_string(n);
    line += " (UID)";
    EXPECT_EQ(c->Command(line), (Lines{"* 1 FETCH (UID 7)\r\n", "a OK UID FETCH completed\r\n"}));
    // Over the limit: one BAD with the line's tag when one can be read at its start, nothing of
    // the line runs, and the session goes on.
    const size_t limit = CServiceIMAP::kCommandLineLimit;
    // The tag is echoed only when the line starts with a valid tag followed by a blank within the
    // limit; otherwise the reply uses "*".
    const struct {
        std::string line;
        const char* reply;
    } overLong[] = {
        {"b NOOP " + std::string(limit, 'x') + "c NOOP", "b BAD line too long\r\n"},
        {"b2 NOOP " + std::string(200000, 'x'), "b2 BAD line too long\r\n"},
        {"b3 " + std::string(limit - 2, 'x') + "\r", "b3 BAD line too long\r\n"},  // one byte over
        {"b4 NOOP " + std::string(3 * limit, ' ') + "\n", "b4 BAD line too long\r\n"},
        {std::string(limit + 10, 'x') + " NOOP", "* BAD line too long\r\n"},  // no blank within the limit
        {" NOOP " + std::string(limit, 'x'), "* BAD line too long\r\n"},      // empty tag
        {"+b NOOP " + std::string(limit, 'x'), "* BAD line too long\r\n"},    // not a tag
        {"b{5} NOOP " + std::string(limit, 'x'), "* BAD line too long\r\n"},
    };
    for (const auto& c2 : overLong) {
        SCOPED_TRACE(c2.line.substr(0, 12));
        // Adds CRLF unless the line already ends in CR or LF.
        c->Send(c2.line + (c2.line.back() == '\r' || c2.line.back() == '\n' ? "" : "\r\n"));
        EXPECT_EQ(c->Line(), c2.reply);
        // The NOOP's reply list must be exactly its own tagged line. A reply to the "c NOOP"
        // buried in the first case would show up here, so this proves nothing of the long line ran
        // and the session is still in step.
        EXPECT_EQ(c->Command("d NOOP"), Lines{"d OK NOOP completed\r\n"});
    }
    // A line at the limit is still a command.
    EXPECT_EQ(c->Command("e NOOP " + std::string(limit - 7, 'x')), Lines{"e BAD NOOP arguments invalid\r\n"});
}

TEST_F(ImapSessionTest, SelectAndExamine) {
    std::string inbox = Account() + "/Inbox";
    // UIDs 3, 4 and 10 give 3 EXISTS and UIDNEXT 11 (highest UID 10 plus 1). The first message
    // without S is 4.eml, number 2, hence UNSEEN 2. notes.txt and the sub.eml folder are not
    // messages.
    for (const char* n : {"3+S.eml", "4.eml", "10+D.eml"}) WriteFile(inbox + "/" + n);
    WriteFile(inbox + "/notes.txt");
    std::filesystem::create_directories(inbox + "/sub.eml");  // a folder does not count
    const std::string validity = std::to_string(MailboxUidValidity(inbox));
    auto c = Connect("alice");
    Lines three = {
        "* 3 EXISTS\r\n",
        "* 3 RECENT\r\n",
        "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n",
        "* OK [UNSEEN 2] Message 2 is first unseen\r\n",
        "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)] Limited\r\n",
        "* OK [UIDVALIDITY " + validity + "] UIDs valid\r\n",
        "* OK [UIDNEXT 11] Predicted next UID\r\n",
        "s OK [READ-WRITE] SELECT completed\r\n",
    };
    // Messages are recent to the first session that selects them.
    EXPECT_EQ(c->Command("s SELECT Inbox"), three);
    // This session has been told about the three: they are no longer recent to anyone.
    three[1] = "* 0 RECENT\r\n";
    EXPECT_EQ(c->Command("s SELECT \"INBOX\""), three);
    // A literal mailbox name in lower case selects the same Inbox.
    c->Send("s SELECT {5}\r\n");
    EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
    c->Send("inbox\r\n");
    Lines rest;
    for (size_t i = 0; i < three.size(); ++i) rest.push_back(c->Line());
    EXPECT_EQ(rest, three);

    Lines examined = three;
    // EXAMINE differs only in the empty PERMANENTFLAGS and the READ-ONLY tagged reply.
    examined[4] = "* OK [PERMANENTFLAGS ()] Limited\r\n";
    examined[7] = "e OK [READ-ONLY] EXAMINE completed\r\n";
    EXPECT_EQ(c->Command("e EXAMINE Inbox"), examined);
    // Nothing changes in an examined mailbox.
    EXPECT_EQ(c->Command("f STORE 2 +FLAGS (\\Seen)"), Lines{"f NO STORE failed: the mailbox is read-only\r\n"});
    // 4.eml is still unflagged at the end, so fetching BODY[] in a read-only mailbox set no flag.
    EXPECT_EQ(c->Command("g FETCH 2 (BODY[])").back(), "g OK FETCH completed\r\n");
    EXPECT_EQ(c->Command("h EXPUNGE"), Lines{"h NO EXPUNGE failed: the mailbox is read-only\r\n"});
    // CLOSE of an examined mailbox succeeds without purging 10+D.eml.
    EXPECT_EQ(c->Command("i CLOSE"), Lines{"i OK CLOSE completed\r\n"});
    EXPECT_EQ(Names(inbox), (Lines{"10+D.eml", "3+S.eml", "4.eml", "notes.txt", "sub.eml"}));

    // A mailbox that does not exist cannot be selected, and leaves nothing selected.
    EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    // The failed SELECT drops the Inbox selection, so the following EXPUNGE has nothing selected
    // and 10+D.eml survives.
    EXPECT_EQ(c->Command("s SELECT Nowhere"), Lines{"s NO SELECT failed\r\n"});
    EXPECT_EQ(c->Command("x EXPUNGE"), Lines{"x NO EXPUNGE failed\r\n"});
    EXPECT_TRUE(Exists(inbox + "/10+D.eml"));
    EXPECT_FALSE(Exists(Account() + "/Nowhere"));

    // The archive keeps no flag changes and expunges nothing: it offers no flags and is selected
    // read-only, so a client deletes nothing there; what it holds stays as stored.
    for (const std::string archive : {"Archive/Inbox", "Archive/Sents"}) {
        // Each archive folder is selected read-only with no permanent flags, so 5+D.eml survives
        // STORE, EXPUNGE and CLOSE with its name unchanged.
        SCOPED_TRACE(archive);
        WriteFile(Account() + "/" + archive + "/5+D.eml");
        Lines selected = c->Command("a SELECT " + archive);
        EXPECT_NE(std::find(selected.begin(), selected.end(), "* OK [PERMANENTFLAGS ()] Limited\r\n"), selected.end());
        EXPECT_EQ(selected.back(), "a OK [READ-ONLY] SELECT completed\r\n");
        EXPECT_EQ(c->Command("b UID STORE 5 +FLAGS (\\Seen)"),
                  Lines{"b NO UID STORE failed: the mailbox is read-only\r\n"});
        EXPECT_EQ(c->Command("c FETCH 1 (BODY[])").back(), "c OK FETCH completed\r\n");
        EXPECT_EQ(c->Command("d EXPUNGE"), Lines{"d NO EXPUNGE failed: the mailbox is read-only\r\n"});
        EXPECT_EQ(c->Command("e CLOSE"), Lines{"e OK CLOSE completed\r\n"});
        EXPECT_EQ(Names(Account() + "/" + archive), Lines{"5+D.eml"});
    }
    // Copies into the archive are made as before.
    EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    // rfind with position 0 is a prefix test on the tagged reply.
    EXPECT_EQ(c->Command("f UID COPY 4 Archive/Inbox").back().rfind("f OK [COPYUID ", 0), 0u);
    // The two files are 5+D.eml from the loop and the new copy of UID 4.
    EXPECT_EQ(Names(Account() + "/Archive/Inbox").size(), 2u);
}

TEST_F(ImapSessionTest, StatusCountsTheMailbox) {
    std::string work = Account() + "/Work";
    for (const char* n : {"3+S.eml", "4.eml", "9+D.eml"}) WriteFile(work + "/" + n);
    // Taken before any session touches the folder, for comparison with what STATUS reports.
    const std::string validity = std::to_string(MailboxUidValidity(work));
    auto c = Connect("alice");
    // The items come back in the order asked. UIDNEXT 10 follows from the highest UID 9, UNSEEN 2
    // counts 4.eml and 9+D.eml, and all three messages are still recent.
    EXPECT_EQ(c->Command("a STATUS Work (UIDNEXT MESSAGES UNSEEN UIDVALIDITY RECENT)"),
              (Lines{"* STATUS Work (UIDNEXT 10 MESSAGES 3 UNSEEN 2 UIDVALIDITY " + validity + " RECENT 3)\r\n",
                     "a OK STATUS completed\r\n"}));
    EXPECT_EQ(c->Command("b STATUS \"Nowhere\" (MESSAGES)"), Lines{"b NO STATUS failed\r\n"});
    // The mailbox name is echoed as the client wrote it, so "work" comes back in lower case.
    EXPECT_EQ(c->Command("c SELECT Work").back(), "c OK [READ-WRITE] SELECT completed\r\n");
    // The selecting session took the recent messages.
    EXPECT_EQ(c->Command("d STATUS work (RECENT MESSAGES)"),
              (Lines{"* STATUS work (RECENT 0 MESSAGES 3)\r\n", "d OK STATUS completed\r\n"}));
}

// Two sessions select the same Inbox; one expunges message 2 (UID 3) and a new UID 7 then appears
// on disk.
TEST_F(ImapSessionTest, OtherSessionsChangesReachTheSelectedMailbox) {
    std::string inbox = Account() + "/Inbox";
    for (const char* n : {"1.eml", "3.eml", "5.eml"}) WriteFile(inbox + "/" + n);
    auto c = Connect("alice");
    auto other = Connect("alice");
    EXPECT_EQ(c->Command("s SELECT Inbox")[0], "* 3 EXISTS\r\n");
    EXPECT_EQ(other->Command("s SELECT Inbox")[0], "* 3 EXISTS\r\n");
    EXPECT_EQ(other->Command("t STORE 2 +FLAGS.SILENT (\\Deleted)"), Lines{"t OK STORE completed\r\n"});
    EXPECT_EQ(other->Command("u EXPUNGE"), (Lines{"* 2 EXPUNGE\r\n", "u OK EXPUNGE completed\r\n"}));
    WriteFile(inbox + "/7.eml");
    // No EXPUNGE while FETCH runs: the client's numbers stay as they were. The first session to
    // select holds all four as recent.
    EXPECT_EQ(c->Command("a FETCH 3 (UID)"),
              (Lines{"* 4 EXISTS\r\n", "* 4 RECENT\r\n", "* 3 FETCH (UID 5)\r\n", "a OK FETCH completed\r\n"}));
    EXPECT_EQ(c->Command("b NOOP"), (Lines{"* 2 EXPUNGE\r\n", "b OK NOOP completed\r\n"}));
    EXPECT_EQ(c->Command("c FETCH 1:* (UID)"), (Lines{"* 1 FETCH (UID 1)\r\n", "* 2 FETCH (UID 5)\r\n",
                                                      "* 3 FETCH (UID 7)\r\n", "c OK FETCH completed\r\n"}));
}

// The LIST of a new account: the five standard folders plus their parent Archive, in this order,
// all \Marked with "/" as delimiter. The inbox is named INBOX.
const Lines kTree = {
    "* LIST (\\Marked) \"/\" Archive\r\n",       "* LIST (\\Marked) \"/\" Archive/Inbox\r\n",
    "* LIST (\\Marked) \"/\" Archive/Sents\r\n", "* LIST (\\Marked) \"/\" INBOX\r\n",
    "* LIST (\\Marked) \"/\" Outbox\r\n",        "* LIST (\\Marked) \"/\" Sents\r\n",
};

Lines WithTagged(Lines lines, const std::string& tagged) {
    lines.push_back(tagged);
    return lines;
}

// LSUB lists the same names except the Archive parent; "LIST" at offset 2, 4 bytes long, becomes
// "LSUB".
Lines AsLsub(Lines lines) {
    Lines out;
    for (std::string l : lines) {
        if (l == "* LIST (\\Marked) \"/\" Archive\r\n") continue;
        out.push_back(l.replace(2, 4, "LSUB"));
    }
    return out;
}

TEST_F(ImapSessionTest, ListAndLsubOfANewAccount) {
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("l LIST \"\" \"*\""), WithTagged(kTree, "l OK LIST completed\r\n"));
    EXPECT_EQ(c->Command("l list \"\" *"), WithTagged(kTree, "l OK LIST completed\r\n"));
    EXPECT_EQ(c->Command("m LSUB \"\" \"*\""), WithTagged(AsLsub(kTree), "m OK LSUB completed\r\n"));
    // An empty pattern returns only the delimiter line, with \Noselect and an empty name.
    EXPECT_EQ(c->Command("n LIST \"\" \"\""), (Lines{"* LIST (\\Noselect) \"/\" \"\"\r\n", "n OK LIST completed\r\n"}));
    // "%" does not cross "/", so only the four top-level names come back.
    EXPECT_EQ(c->Command("o LIST \"\" %"), (Lines{kTree[0], kTree[3], kTree[4], kTree[5], "o OK LIST completed\r\n"}));
    // The inbox is INBOX in any letter case; its folder keeps its name.
    EXPECT_EQ(c->Command("p LIST \"\" INBOX"), (Lines{kTree[3], "p OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("p LIST \"\" inbox"), (Lines{kTree[3], "p OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("p LSUB \"\" Inbox"), (Lines{AsLsub({kTree[3]})[0], "p OK LSUB completed\r\n"}));
    // The reference "Archive/" is put before the pattern, so "%" lists the two children only.
    EXPECT_EQ(c->Command("q LIST Archive/ %"), (Lines{kTree[1], kTree[2], "q OK LIST completed\r\n"}));
    // "*box" matches Archive/Inbox, the inbox and Outbox, but not Sents or Archive.
    EXPECT_EQ(c->Command("r LIST \"\" *box"), (Lines{kTree[1], kTree[3], kTree[4], "r OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("s LIST \"\" Nothing*"), Lines{"s OK LIST completed\r\n"});
}

TEST_F(ImapSessionTest, ListNamesOutsideAtoms) {
    for (const char* f : {"My Box", "R&D", "草稿", "a\"q", "Work/2024"})
        std::filesystem::create_directories(Account() + "/" + f);
    auto c = Connect("alice");
    // Names are ordered by decoded folder name, ignoring letter case, with the UTF-8 name last.
    // Names that are not atoms are quoted, "&" is written "&-", and 草稿 is listed in its encoded
    // form.
    EXPECT_EQ(c->Command("l LIST \"\" *"),
              (Lines{"* LIST (\\Marked) \"/\" \"a\\\"q\"\r\n", kTree[0], kTree[1], kTree[2], kTree[3],
                     "* LIST (\\Marked) \"/\" \"My Box\"\r\n", kTree[4], "* LIST (\\Marked) \"/\" R&-D\r\n", kTree[5],
                     "* LIST (\\Marked) \"/\" Work\r\n", "* LIST (\\Marked) \"/\" Work/2024\r\n",
                     "* LIST (\\Marked) \"/\" &g0l6Pw-\r\n", "l OK LIST completed\r\n"}));
    // A pattern in encoded form matches the encoded name.
    EXPECT_EQ(c->Command("m LIST \"\" &g0l6Pw-"),
              (Lines{"* LIST (\\Marked) \"/\" &g0l6Pw-\r\n", "m OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("n SELECT \"My Box\"").back(), "n OK [READ-WRITE] SELECT completed\r\n");
}

TEST_F(ImapSessionTest, CreateDeleteRename) {
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("a CREATE Work"), Lines{"a OK CREATE completed\r\n"});
    EXPECT_EQ(c->Command("b CREATE Work/2024"), Lines{"b OK CREATE completed\r\n"});
    // A name differing only in letter case clashes with the existing Work, and a missing parent is
    // never created on the way.
    EXPECT_EQ(c->Command("c CREATE Work"), Lines{"c NO CREATE failed\r\n"});
    EXPECT_EQ(c->Command("c CREATE work"), Lines{"c NO CREATE failed\r\n"});
    EXPECT_EQ(c->Command("d CREATE Missing/Child"), Lines{"d NO CREATE failed\r\n"});
    // The encoded name is decoded before the folder is made, so the folder on disk is 草稿.
    EXPECT_EQ(c->Command("e CREATE &g0l6Pw-"), Lines{"e OK CREATE completed\r\n"});
    EXPECT_TRUE(std::filesystem::is_directory(Account() + "/Work/2024"));
    EXPECT_TRUE(std::filesystem::is_directory(Account() + "/草稿"));

    // Only an empty mailbox is deleted; the answer says what is in the way.
    EXPECT_EQ(c->Command("f DELETE Work"),
              Lines{"f NO [HASCHILDREN] DELETE failed: the mailbox has child mailboxes\r\n"});
    // With the child gone, the remaining message now blocks the DELETE, and the message is left in
    // place.
    WriteFile(Account() + "/Work/5.eml");
    EXPECT_EQ(c->Command("f DELETE Work/2024"), Lines{"f OK DELETE completed\r\n"});
    EXPECT_EQ(c->Command("g DELETE Work"), Lines{"g NO DELETE failed: the mailbox still holds messages\r\n"});
    EXPECT_EQ(c->Command("h DELETE Nowhere"), Lines{"h NO DELETE failed\r\n"});
    EXPECT_TRUE(Exists(Account() + "/Work/5.eml"));

    EXPECT_EQ(c->Command("i RENAME \"Work\" \"Play\""), Lines{"i OK RENAME completed\r\n"});
    EXPECT_TRUE(Exists(Account() + "/Play/5.eml"));
    EXPECT_FALSE(Exists(Account() + "/Work"));
    // The target Sents already exists.
    EXPECT_EQ(c->Command("j RENAME Play Sents"), Lines{"j NO RENAME failed\r\n"});  // exists
    EXPECT_EQ(c->Command("k RENAME Nowhere X"), Lines{"k NO RENAME failed\r\n"});
    EXPECT_EQ(c->Command("l RENAME Play No/Parent"), Lines{"l NO RENAME failed\r\n"});
    // A mailbox cannot be moved below itself, while moving it under an existing folder such as
    // Archive is allowed.
    EXPECT_EQ(c->Command("m RENAME Play Play/Inside"), Lines{"m NO RENAME failed\r\n"});
    EXPECT_EQ(c->Command("n RENAME Play Archive/Play"), Lines{"n OK RENAME completed\r\n"});
    EXPECT_TRUE(Exists(Account() + "/Archive/Play/5.eml"));

    // The account's standard folders stay where they are.
    for (const char* name : {"Inbox", "INBOX", "outbox", "Sents", "Archive", "Archive/Inbox", "archive/sents/"}) {
        // Each standard folder is refused in any letter case and with a trailing "/", for both
        // DELETE and RENAME.
        SCOPED_TRACE(name);
        EXPECT_EQ(c->Command(std::string("o DELETE \"") + name + "\""), Lines{"o NO DELETE failed\r\n"});
        EXPECT_EQ(c->Command(std::string("p RENAME \"") + name + "\" Other"), Lines{"p NO RENAME failed\r\n"});
    }
    for (const char* f : {"Inbox", "Outbox", "Sents", "Archive/Inbox", "Archive/Sents"})
        EXPECT_TRUE(std::filesystem::is_directory(Account() + "/" + f)) << f;
}

TEST_F(ImapSessionTest, NamesNeverLeaveTheAccountFolder) {
    // Sentinels: bob's mailbox and a folder beside the mail root.
    WriteFile(Account("bob@quill.test") + "/Inbox/1.eml");
    WriteFile(Account("bob@quill.test") + "/Inbox/2+D.eml");
    std::filesystem::create_directories(m_home + "/outside/empty");
    // Every path under m_home outside alice's account, so any file or folder created, moved or
    // removed elsewhere changes the snapshot.
    auto snapshot = [&] {
        Lines all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_home)) {
            std::string p = e.path().string();
            if (p.find("/alice@quill.test") == std::string::npos) all.push_back(p);
        }
        std::sort(all.begin(), all.end());
        return all;
    };
    Lines before = snapshot();
    // Each name tries to climb out through "..", a backslash, an encoded "." run or a control
    // character. "&AC4ALg-" decodes to "..", as the mailbox name tests show.
    const char* names[] = {
        "../bob@quill.test/Inbox",
        "\"..\"",
        "Inbox/../..",
        "&AC4ALg-/bob@quill.test/Inbox",
        "\"..\\\\..\\\\outside\"",
        "..\\x",
        "&AFw-",
        "\"a\\tb\"",
        "../../outside/empty",
        "&AC4-&AC4-",
        "./../bob@quill.test",
    };
    WriteFile(Account() + "/Inbox/1.eml");
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string n = name;
        // A quoted name followed by "/new" is no name at all: refused as malformed.
        Lines created = c->Command("b CREATE " + n + "/new");
        // Depending on the name, the appended "/new" either yields a name that is refused or a
        // line that does not parse; both leave the disk alone.
        EXPECT_TRUE(created == Lines{"b NO CREATE failed\r\n"} ||
                    created == Lines{"b BAD CREATE arguments invalid\r\n"});
        EXPECT_EQ(c->Command("c DELETE " + n), Lines{"c NO DELETE failed\r\n"});
        EXPECT_EQ(c->Command("d RENAME " + n + " Stolen"), Lines{"d NO RENAME failed\r\n"});
        // A traversal in the source name is refused too, even though it would resolve back inside
        // the account.
        EXPECT_EQ(c->Command("e RENAME Sents/../Outbox " + n), Lines{"e NO RENAME failed\r\n"});
        EXPECT_EQ(c->Command("f LIST " + n + " *"), Lines{"f NO LIST failed\r\n"});
        Lines listed = c->Command("g LSUB \"\" " + n + "/*");
        EXPECT_TRUE(listed == Lines{"g NO LSUB failed\r\n"} || listed == Lines{"g BAD LSUB arguments invalid\r\n"});
        EXPECT_EQ(c->Command("i COPY 1:* " + n), Lines{"i NO COPY failed\r\n"});
        // Only a NO comes back, so the APPEND is refused before any continuation for its 3-byte
        // literal.
        EXPECT_EQ(c->Command("j APPEND " + n + " (\\Seen) {3}"), Lines{"j NO APPEND failed\r\n"});
        // A refused SELECT leaves nothing selected: no purge reaches any folder.
        EXPECT_EQ(c->Command("a SELECT " + n), Lines{"a NO SELECT failed\r\n"});
        // This proves the refused SELECT above left nothing selected. The Inbox is then selected
        // again for the next name.
        EXPECT_EQ(c->Command("h EXPUNGE"), Lines{"h NO EXPUNGE failed\r\n"});
        EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    }
    EXPECT_EQ(c->Command("i RENAME Inbox ../stolen"), Lines{"i NO RENAME failed\r\n"});
    // Nothing outside alice's account changed during the whole loop.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ImapSessionTest, TheAccountFolderItselfIsNoMailbox) {
    // "" and "/" would name the account folder, where config.ini lives and no client looks.
    WriteFile(Account() + "/Inbox/1.eml");
    std::filesystem::create_directories(Account() + "/Work");
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    auto tree = [&] {
        Lines all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Account())) all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    const Lines before = tree();
    // Each name would address the account folder itself; every command that takes a mailbox
    // refuses it.
    for (const char* name : {"\"\"", "\"/\"", "/", "//", "&AC8-"}) {
        SCOPED_TRACE(name);
        const std::string n = name;
        EXPECT_EQ(c->Command("j APPEND " + n + " (\\Seen) {3}"), Lines{"j NO APPEND failed\r\n"});
        EXPECT_EQ(c->Command("i COPY 1:* " + n), Lines{"i NO COPY failed\r\n"});
        EXPECT_EQ(c->Command("b CREATE " + n), Lines{"b NO CREATE failed\r\n"});
        EXPECT_EQ(c->Command("c DELETE " + n), Lines{"c NO DELETE failed\r\n"});
        EXPECT_EQ(c->Command("d RENAME " + n + " Moved"), Lines{"d NO RENAME failed\r\n"});
        EXPECT_EQ(c->Command("e RENAME Work " + n), Lines{"e NO RENAME failed\r\n"});
        EXPECT_EQ(c->Command("f STATUS " + n + " (MESSAGES)"), Lines{"f NO STATUS failed\r\n"});
        EXPECT_EQ(c->Command("g EXAMINE " + n), Lines{"g NO EXAMINE failed\r\n"});
        EXPECT_EQ(c->Command("a SELECT " + n), Lines{"a NO SELECT failed\r\n"});
        EXPECT_EQ(c->Command("h EXPUNGE"), Lines{"h NO EXPUNGE failed\r\n"});
        EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    }
    // No command in the loop changed anything inside the account.
    EXPECT_EQ(tree(), before);
    // The empty reference of LIST still means the top of the account.
    EXPECT_EQ(c->Command("l LIST \"\" Work"), (Lines{"* LIST (\\Marked) \"/\" Work\r\n", "l OK LIST completed\r\n"}));
}

}  // namespace
