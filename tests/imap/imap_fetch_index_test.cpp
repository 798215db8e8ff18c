// The flag sync answered from the folder index and the session's view gives the same bytes as
// the general FETCH writer that reads every message.

#include <algorithm>
#include <string>
#include <vector>

#include "imap_session_support.h"
#include "services/imap/service_imap.h"

namespace {

using Lines = std::vector<std::string>;

struct FetchFromIndexOff {
    ~FetchFromIndexOff() { theServiceIMAP.SetFetchFromIndex(true); }
};

class ImapFetchIndexTest : public ImapSessionTest {
protected:
    // What one client is told over a flag sync of its Inbox and Drafts: every combination of the
    // five flags, messages recent to it and to another session, sizes that differ from the file's
    // (doubled leading dots), a message renamed and one expunged by another session, a message
    // arriving meanwhile, and the set forms that clients send.
    Lines Transcript(const std::string& user) {
        const std::string inbox = Account(user + "@quill.test") + "/Inbox/";
        const char* markers[] = {"+A", "+F", "+D", "+S", "+d"};
        for (int n = 1; n <= 32; ++n) {
            std::string name = std::to_string(n);
            for (int bit = 0; bit < 5; ++bit)
                if ((n - 1) & (1 << bit)) name += markers[bit];
            WriteFile(inbox + name + ".eml", "Subject: " + std::to_string(n) + "\r\n\r\n" +
                                                 (n % 3 == 0 ? "..a dot\r\n" : "") + std::string(n * 7, 'x') + "\r\n");
        }
        auto other = Connect(user);
        EXPECT_EQ(other->Command("a SELECT Inbox").back(), "a OK [READ-WRITE] SELECT completed\r\n");
        WriteFile(inbox + "33.eml");
        WriteFile(inbox + "34+S.eml", "Subject: y\r\n\r\n..\r\n");
        auto c = Connect(user);
        EXPECT_EQ(c->Command("b SELECT Inbox").back(), "b OK [READ-WRITE] SELECT completed\r\n");

        Lines out;
        auto run = [&out, &c](const std::string& line) {
            for (const std::string& reply : c->Command(line)) out.push_back(reply);
        };
        run("c FETCH 1:* (FLAGS)");
        run("d UID FETCH 1:* (UID FLAGS RFC822.SIZE)");  // measures the sizes
        run("e UID FETCH 1:* (UID FLAGS RFC822.SIZE)");  // finds them in the index
        EXPECT_EQ(other->Command("f STORE 5 +FLAGS (\\Seen \\Flagged)").back(), "f OK STORE completed\r\n");
        run("g FETCH 2:5 (FLAGS RFC822.SIZE)");
        run("h FETCH * (UID FLAGS)");
        run("i UID FETCH * (RFC822.SIZE FLAGS)");
        run("j uid fetch 3:7,30:* (rfc822.size)");
        EXPECT_EQ(other->Command("k STORE 9 +FLAGS.SILENT (\\Deleted)").back(), "k OK STORE completed\r\n");
        EXPECT_EQ(other->Command("l EXPUNGE").back(), "l OK EXPUNGE completed\r\n");
        WriteFile(inbox + "35+F.eml");
        run("m FETCH 1:* (UID FLAGS RFC822.SIZE)");
        run("n NOOP");
        run("o FETCH 8:10 (FLAGS UID FLAGS)");

        EXPECT_EQ(c->Command("p CREATE Drafts").back(), "p OK CREATE completed\r\n");
        const std::string drafts = Account(user + "@quill.test") + "/Drafts/";
        WriteFile(drafts + "1.eml");
        WriteFile(drafts + "2+S+d.eml");
        EXPECT_EQ(c->Command("q SELECT Drafts").back(), "q OK [READ-WRITE] SELECT completed\r\n");
        run("r FETCH 1:* (FLAGS RFC822.SIZE)");
        run("s UID FETCH 1:* (UID FLAGS RFC822.SIZE)");
        return out;
    }
};

TEST_F(ImapFetchIndexTest, FlagSyncFromTheIndexMatchesTheGeneralWriter) {
    const Lines fromIndex = Transcript("alice");
    FetchFromIndexOff restore;
    theServiceIMAP.SetFetchFromIndex(false);
    const Lines general = Transcript("bob");
    EXPECT_EQ(fromIndex, general);

    // A few lines of it as they stand: the flags of a message renamed by another session, a
    // message recent to this session, the size with its dots undone, the expunged one left out.
    auto has = [&general](const std::string& line) {
        return std::find(general.begin(), general.end(), line) != general.end();
    };
    EXPECT_TRUE(has("* 5 FETCH (FLAGS (\\Flagged \\Deleted \\Seen))\r\n"));
    EXPECT_TRUE(has("* 34 FETCH (UID 34 FLAGS (\\Seen \\Recent) RFC822.SIZE 17)\r\n"));
    EXPECT_TRUE(has("* 3 FETCH (UID 3 RFC822.SIZE 45)\r\n"));
    EXPECT_TRUE(has("m NO FETCH failed: some of the messages no longer exist\r\n"));
    EXPECT_TRUE(has("* 2 FETCH (UID 2 FLAGS (\\Seen \\Draft \\Recent) RFC822.SIZE 20)\r\n"));
}

}  // namespace
