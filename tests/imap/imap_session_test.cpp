// The IMAP session over loopback, with the exact bytes of every reply.

#include <unistd.h>

#include <filesystem>

#include "data/data_local_account.h"
#include "imap_session_support.h"
#include "services/service_imap.h"

namespace {

using Lines = std::vector<std::string>;

TEST_F(ImapSessionTest, GreetingAndLoginGate) {
    auto c = Connect();
    EXPECT_EQ(c->Command("a1 SELECT INBOX"), Lines{"a1 NO SELECT failed\r\n"});
    EXPECT_EQ(c->Command("a2 subscribe x"), Lines{"a2 NO SUBSCRIBE failed\r\n"});
    EXPECT_EQ(c->Command("a3 CAPABILITY"),
              (Lines{"* CAPABILITY IMAP4 IMAP4rev1 AUTH=KERBEROS_V4\r\n", "a3 OK CAPABILITY completed\r\n"}));
    c->Send(" CAPABILITY\r\n");  // empty tag
    EXPECT_EQ(c->Line(), "* CAPABILITY IMAP4 IMAP4rev1 AUTH=KERBEROS_V4\r\n");
    EXPECT_EQ(c->Line(), " OK CAPABILITY completed\r\n");
    EXPECT_EQ(c->Command("a4 noop"), Lines{"a4 OK NOOP completed\r\n"});
    EXPECT_EQ(c->Command("a5 LOGOUT"), Lines{"a5 OK LOGOUT completed\r\n"});
    // LOGOUT leaves the connection open.
    EXPECT_EQ(c->Command("a6 NOOP"), Lines{"a6 OK NOOP completed\r\n"});
}

TEST_F(ImapSessionTest, LogoutBeforeLoginPurgesNothing) {
    // Before a login there is no folder of the user's: a file marked deleted in the working
    // folder of the process stays.
    std::string here = m_home + "/cwd";
    WriteFile(here + "/7+D.eml");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(here.c_str()), 0);
    auto c = Connect();
    EXPECT_EQ(c->Command("a LOGOUT"), Lines{"a OK LOGOUT completed\r\n"});
    EXPECT_EQ(c->Command("b CLOSE"), Lines{"b NO CLOSE failed\r\n"});
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(Exists(here + "/7+D.eml"));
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
        WriteFile(Account() + "/3+D.eml");
        auto c = Connect();
        for (size_t i = 0; i < form.sends.size(); ++i) {
            c->Send(form.sends[i]);
            if (i + 1 < form.sends.size()) EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
        }
        std::string reply = c->Line();
        if (std::string(form.name) == "escaped quoted") {
            // "\c" is no escape: the password is se\cret, which is wrong.
            EXPECT_EQ(reply, "t NO LOGIN failed\r\n");
            continue;
        }
        EXPECT_EQ(reply, "t OK LOGIN completed\r\n");
        EXPECT_EQ(c->Command("u CLOSE"), Lines{"u OK CLOSE completed\r\n"});
        EXPECT_FALSE(Exists(Account() + "/3+D.eml"));
    }
}

TEST_F(ImapSessionTest, QuotedPasswordWithBlankAndQuote) {
    LocalAccountInfo carol;
    carol.EmailAddress = "carol@quill.test";
    carol.LoginPassword = "a \"b\" \\c";
    ASSERT_TRUE(theDataLocalAccount.AddAccount(carol));
    auto c = Connect();
    EXPECT_EQ(c->Command("t LOGIN carol@quill.test \"a \\\"b\\\" \\\\c\""), Lines{"t OK LOGIN completed\r\n"});
}

TEST_F(ImapSessionTest, RefusedLinesCloseWithoutReply) {
    const char* lines[] = {
        "t LOGIN alice@quill.test\r\n",
        "t LOGIN\r\n",
        "t LOGIN \"alice@quill.test secret\r\n",
        "NOOP\r\n",
        "\r\n",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        auto c = Connect();
        c->Send(line);
        EXPECT_TRUE(c->ClosedSilently());
    }
}

TEST_F(ImapSessionTest, RefusedLoginsAreAnsweredNoAndTheThirdCloses) {
    LocalAccountInfo off;
    ASSERT_TRUE(theDataLocalAccount.GetAccount("bob@quill.test", off));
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

TEST_F(ImapSessionTest, LiteralTooLargeIsRefusedWithoutContinuation) {
    auto c = Connect();
    c->Send("t LOGIN {100000}\r\n");
    EXPECT_TRUE(c->ClosedSilently());
    auto d = Connect("alice");
    EXPECT_EQ(d->Command("s SELECT {100000}"), Lines{"s NO SELECT failed\r\n"});
}

TEST_F(ImapSessionTest, PurgeKeepsDrafts) {
    for (const char* cmd : {"CLOSE", "EXPUNGE", "LOGOUT"}) {
        SCOPED_TRACE(cmd);
        std::string inbox = Account() + "/Inbox";
        for (const char* n : {"7+D.eml", "9+S+D.eml", "8+d.eml"}) WriteFile(inbox + "/" + n);
        auto c = Connect("alice");
        EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
        Lines expected = {std::string("x OK ") + cmd + " completed\r\n"};
        if (std::string(cmd) == "EXPUNGE") expected.insert(expected.begin(), {"* 7 EXPUNGE\r\n", "* 9 EXPUNGE\r\n"});
        EXPECT_EQ(c->Command(std::string("x ") + cmd), expected);
        EXPECT_EQ(Names(inbox), Lines{"8+d.eml"});
        std::filesystem::remove(inbox + "/8+d.eml");
    }
}

TEST_F(ImapSessionTest, UidAndFixedReplies) {
    WriteFile(Account() + "/Inbox/4+D.eml");
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("s select \"INBOX\"").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    EXPECT_EQ(c->Command("a UID expunge 4"), Lines{"a OK expunge completed\r\n"});
    EXPECT_TRUE(Exists(Account() + "/Inbox/4+D.eml"));
    // FETCH is UID FETCH; UID sub-commands in any case reach STORE and COPY.
    EXPECT_EQ(c->Command("a2 FETCH 4 (FLAGS)").back(), "a2 OK UID FETCH completed\r\n");
    EXPECT_EQ(c->Command("a3 uid store 4 +FLAGS (\\Seen)").back(), "a3 OK STORE completed\r\n");
    EXPECT_EQ(Names(Account() + "/Inbox"), Lines{"4+D+S.eml"});
    EXPECT_EQ(c->Command("a4 UID COPY 4 Sents").back(), "a4 OK COPY completed\r\n");
    EXPECT_EQ(Names(Account() + "/Sents").size(), 1u);
    EXPECT_EQ(c->Command("b UID SEARCH ALL"), Lines{"b OK UID SEARCH completed\r\n"});
    EXPECT_EQ(c->Command("c SEARCH ALL"), Lines{"c OK SEARCH completed\r\n"});
    EXPECT_EQ(c->Command("d SUBSCRIBE Inbox"), Lines{"d OK SUBSCRIBE completed\r\n"});
    EXPECT_EQ(c->Command("e UNSUBSCRIBE Inbox"), Lines{"e OK UNSUBSCRIBE completed\r\n"});
    EXPECT_EQ(c->Command("f CHECK"), Lines{"f OK CHECK completed\r\n"});
    EXPECT_EQ(c->Command("g EXAMINE Sents"), Lines{"g OK EXAMINE completed\r\n"});
    EXPECT_EQ(c->Command("h STATUS \"INBOX\" (MESSAGES UNSEEN)"),
              (Lines{"* STATUS /INBOX ()\r\n", "h OK STATUS completed\r\n"}));
    EXPECT_EQ(c->Command("i STATUS \"My Box\" (MESSAGES)"),
              (Lines{"* STATUS \"/My Box\" ()\r\n", "i OK STATUS completed\r\n"}));
    EXPECT_EQ(c->Command("j uid status Sents (UIDNEXT)"),
              (Lines{"* STATUS /Sents ()\r\n", "j OK status completed\r\n"}));
    EXPECT_EQ(c->Command("k AUTHENTICATE PLAIN"), Lines{"k OK AUTHENTICATE completed\r\n"});
    // EXAMINE selected nothing: EXPUNGE still works in the Inbox.
    EXPECT_EQ(c->Command("l EXPUNGE"), (Lines{"* 4 EXPUNGE\r\n", "l OK EXPUNGE completed\r\n"}));
    EXPECT_EQ(Names(Account() + "/Inbox"), Lines{});
    c->Send("m UID\r\n");
    EXPECT_TRUE(c->ClosedSilently());
}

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
    for (int n = 1001; line.size() < 10000 - 7; n += 2) line += "," + std::to_string(n);
    line += " (UID)";
    EXPECT_EQ(c->Command(line), (Lines{"* 7 FETCH (UID 7 )\r\n", "a OK UID FETCH completed\r\n"}));
    // Over the limit: one untagged BAD, nothing of the line runs, and the session goes on.
    c->Send("b NOOP " + std::string(CServiceIMAP::kCommandLineLimit, 'x') + "c NOOP\r\n");
    EXPECT_EQ(c->Line(), "* BAD line too long\r\n");
    EXPECT_EQ(c->Command("d NOOP"), Lines{"d OK NOOP completed\r\n"});
}

TEST_F(ImapSessionTest, Select) {
    std::string inbox = Account() + "/Inbox";
    for (const char* n : {"3.eml", "4+S+A.eml", "10+D.eml"}) WriteFile(inbox + "/" + n);
    WriteFile(inbox + "/notes.txt");
    std::filesystem::create_directories(inbox + "/sub.eml");  // a folder does not count
    auto c = Connect("alice");
    const Lines three = {
        "* 3 EXISTS\r\n",
        "* 3 RECENT\r\n",
        "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n",
        "* OK [UNSEEN 3] Message 0 is first unseen\r\n",
        "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n",
        "* OK [UIDVALIDITY 1] UIDs valid\r\n",
        "s OK [READ-WRITE] SELECT completed\r\n",
    };
    EXPECT_EQ(c->Command("s SELECT Inbox"), three);
    EXPECT_EQ(c->Command("s SELECT \"INBOX\""), three);
    c->Send("s SELECT {5}\r\n");
    EXPECT_EQ(c->Line(), "+ Ready for literal data\r\n");
    c->Send("inbox\r\n");
    Lines rest;
    for (size_t i = 0; i < three.size(); ++i) rest.push_back(c->Line());
    EXPECT_EQ(rest, three);
    Lines none = three;
    for (int i : {0, 1}) none[i].replace(2, 1, "0");
    none[3] = "* OK [UNSEEN 0] Message 0 is first unseen\r\n";
    EXPECT_EQ(c->Command("s SELECT Nowhere"), none);
    // The missing mailbox is now selected: a purge there finds nothing and Inbox stays.
    EXPECT_EQ(c->Command("x EXPUNGE"), Lines{"x OK EXPUNGE completed\r\n"});
    EXPECT_TRUE(Exists(inbox + "/10+D.eml"));
    EXPECT_FALSE(Exists(Account() + "/Nowhere"));
}

const Lines kTree = {
    "* LIST (\\Marked) \"/\" Archive\r\n",       "* LIST (\\Marked) \"/\" Archive/Inbox\r\n",
    "* LIST (\\Marked) \"/\" Archive/Sents\r\n", "* LIST (\\Marked) \"/\" Inbox\r\n",
    "* LIST (\\Marked) \"/\" Outbox\r\n",        "* LIST (\\Marked) \"/\" Sents\r\n",
};

Lines WithTagged(Lines lines, const std::string& tagged) {
    lines.push_back(tagged);
    return lines;
}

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
    EXPECT_EQ(c->Command("n LIST \"\" \"\""), Lines{"n OK LIST completed\r\n"});
    EXPECT_EQ(c->Command("o LIST \"\" %"),
              (Lines{kTree[0], kTree[3], kTree[4], kTree[5], "o OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("p LIST \"\" INBOX"), (Lines{kTree[3], "p OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("q LIST Archive/ %"), (Lines{kTree[1], kTree[2], "q OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("r LIST \"\" *box"), (Lines{kTree[1], kTree[3], kTree[4], "r OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("s LIST \"\" Nothing*"), Lines{"s OK LIST completed\r\n"});
}

TEST_F(ImapSessionTest, ListNamesOutsideAtoms) {
    for (const char* f : {"My Box", "R&D", "草稿", "a\"q", "Work/2024"})
        std::filesystem::create_directories(Account() + "/" + f);
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("l LIST \"\" *"),
              (Lines{"* LIST (\\Marked) \"/\" \"a\\\"q\"\r\n", kTree[0], kTree[1], kTree[2], kTree[3],
                     "* LIST (\\Marked) \"/\" \"My Box\"\r\n", kTree[4], "* LIST (\\Marked) \"/\" R&-D\r\n",
                     kTree[5], "* LIST (\\Marked) \"/\" Work\r\n", "* LIST (\\Marked) \"/\" Work/2024\r\n",
                     "* LIST (\\Marked) \"/\" &g0l6Pw-\r\n", "l OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("m LIST \"\" &g0l6Pw-"), (Lines{"* LIST (\\Marked) \"/\" &g0l6Pw-\r\n", "m OK LIST completed\r\n"}));
    EXPECT_EQ(c->Command("n SELECT \"My Box\"").back(), "n OK [READ-WRITE] SELECT completed\r\n");
}

TEST_F(ImapSessionTest, CreateDeleteRename) {
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("a CREATE Work"), Lines{"a OK CREATE completed\r\n"});
    EXPECT_EQ(c->Command("b CREATE Work/2024"), Lines{"b OK CREATE completed\r\n"});
    EXPECT_EQ(c->Command("c CREATE Work"), Lines{"c NO CREATE failed\r\n"});
    EXPECT_EQ(c->Command("c CREATE work"), Lines{"c NO CREATE failed\r\n"});
    EXPECT_EQ(c->Command("d CREATE Missing/Child"), Lines{"d NO CREATE failed\r\n"});
    EXPECT_EQ(c->Command("e CREATE &g0l6Pw-"), Lines{"e OK CREATE completed\r\n"});
    EXPECT_TRUE(std::filesystem::is_directory(Account() + "/Work/2024"));
    EXPECT_TRUE(std::filesystem::is_directory(Account() + "/草稿"));

    WriteFile(Account() + "/Work/5.eml");
    EXPECT_EQ(c->Command("f DELETE Work/2024"), Lines{"f OK DELETE completed\r\n"});
    EXPECT_EQ(c->Command("g DELETE Work"), Lines{"g NO DELETE failed\r\n"});
    EXPECT_EQ(c->Command("h DELETE Nowhere"), Lines{"h NO DELETE failed\r\n"});
    EXPECT_TRUE(Exists(Account() + "/Work/5.eml"));

    EXPECT_EQ(c->Command("i RENAME \"Work\" \"Play\""), Lines{"i OK RENAME completed\r\n"});
    EXPECT_TRUE(Exists(Account() + "/Play/5.eml"));
    EXPECT_FALSE(Exists(Account() + "/Work"));
    EXPECT_EQ(c->Command("j RENAME Play Sents"), Lines{"j NO RENAME failed\r\n"});    // exists
    EXPECT_EQ(c->Command("k RENAME Nowhere X"), Lines{"k NO RENAME failed\r\n"});
    EXPECT_EQ(c->Command("l RENAME Play No/Parent"), Lines{"l NO RENAME failed\r\n"});
    EXPECT_EQ(c->Command("m RENAME Play Play/Inside"), Lines{"m NO RENAME failed\r\n"});
    EXPECT_EQ(c->Command("n RENAME Play Archive/Play"), Lines{"n OK RENAME completed\r\n"});
    EXPECT_TRUE(Exists(Account() + "/Archive/Play/5.eml"));

    // The account's standard folders stay where they are.
    for (const char* name : {"Inbox", "INBOX", "outbox", "Sents", "Archive", "Archive/Inbox", "archive/sents/"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(c->Command(std::string("o DELETE \"") + name + "\""), Lines{"o NO DELETE failed\r\n"});
        EXPECT_EQ(c->Command(std::string("p RENAME \"") + name + "\" Other"), Lines{"p NO RENAME failed\r\n"});
    }
    for (const char* f : {"Inbox", "Outbox", "Sents", "Archive/Inbox", "Archive/Sents"})
        EXPECT_TRUE(std::filesystem::is_directory(Account() + "/" + f)) << f;

    c->Send("q RENAME Play\r\n");
    EXPECT_TRUE(c->ClosedSilently());
}

TEST_F(ImapSessionTest, NamesNeverLeaveTheAccountFolder) {
    // Sentinels: bob's mailbox and a folder beside the mail root.
    WriteFile(Account("bob@quill.test") + "/Inbox/1.eml");
    WriteFile(Account("bob@quill.test") + "/Inbox/2+D.eml");
    std::filesystem::create_directories(m_home + "/outside/empty");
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
    const char* names[] = {
        "../bob@quill.test/Inbox", "\"..\"",     "Inbox/../..",      "&AC4ALg-/bob@quill.test/Inbox",
        "\"..\\\\..\\\\outside\"",   "..\\x",     "&AFw-",            "\"a\\tb\"",
        "../../outside/empty",     "&AC4-&AC4-",  "./../bob@quill.test",
    };
    WriteFile(Account() + "/Inbox/1.eml");
    auto c = Connect("alice");
    EXPECT_EQ(c->Command("s SELECT Inbox").back(), "s OK [READ-WRITE] SELECT completed\r\n");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string n = name;
        EXPECT_EQ(c->Command("a SELECT " + n), Lines{"a NO SELECT failed\r\n"});
        EXPECT_EQ(c->Command("b CREATE " + n + "/new"), Lines{"b NO CREATE failed\r\n"});
        EXPECT_EQ(c->Command("c DELETE " + n), Lines{"c NO DELETE failed\r\n"});
        EXPECT_EQ(c->Command("d RENAME " + n + " Stolen"), Lines{"d NO RENAME failed\r\n"});
        EXPECT_EQ(c->Command("e RENAME Sents/../Outbox " + n), Lines{"e NO RENAME failed\r\n"});
        EXPECT_EQ(c->Command("f LIST " + n + " *"), Lines{"f NO LIST failed\r\n"});
        EXPECT_EQ(c->Command("g LSUB \"\" " + n + "/*"), Lines{"g NO LSUB failed\r\n"});
        // A refused SELECT keeps the current folder: the purge stays in alice's account.
        EXPECT_EQ(c->Command("h EXPUNGE"), Lines{"h OK EXPUNGE completed\r\n"});
        EXPECT_EQ(c->Command("i COPY 1:* " + n), Lines{"i NO COPY failed\r\n"});
        EXPECT_EQ(c->Command("j APPEND " + n + " (\\Seen) {3}"), Lines{"j NO APPEND failed\r\n"});
    }
    EXPECT_EQ(c->Command("i RENAME Inbox ../stolen"), Lines{"i NO RENAME failed\r\n"});
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
