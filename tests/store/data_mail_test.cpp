// Mailbox folders, message numbering and inbox listings in a temporary program folder.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "program_folder.h"
#include "platform/file_ops.h"
#include "store/data_mail.h"
#include "store/folder_index.h"
#include "store/mail_folder_changes.h"

namespace {

class MailStore : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        ASSERT_TRUE(theDataMail.Open());
        MakeAccountFolders("Alice@X.com");
    }
    void Put(const std::string& relative, int64_t mtimeSeconds = 0) {
        std::ofstream(Mail(relative)) << "Subject: x\r\n\r\nbody\r\n";
        if (mtimeSeconds) {
            ASSERT_TRUE(SetModificationTime(Mail(relative), mtimeSeconds * 1000000000LL));
        }
    }
};

TEST_F(MailStore, FirstNumberIsOneAndTheCounterIsSharedAcrossSpellings) {
    EXPECT_EQ(theDataMail.NextMessageNumber("Alice@X.com"), 1);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(Mail("Alice@X.com/config.ini"), text));
    EXPECT_EQ(text, "[UserInfo]\r\nMaxID=1\r\n");
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 2);
    EXPECT_EQ(theDataMail.FolderPath("alice@x.com", "inbox"), Mail("Alice@X.com/Inbox"));
    EXPECT_EQ(theDataMail.FolderPath("ALICE@x.com", "archive\\inbox"), Mail("Alice@X.com/Archive/Inbox"));
    EXPECT_FALSE(std::filesystem::exists(Mail("alice@x.com")));
}

TEST_F(MailStore, UnsafeNamesReachNoPath) {
    for (const char* bad : {"", "..", "a/b", "x\\y"}) {
        EXPECT_EQ(theDataMail.FolderPath(bad, "inbox"), "") << bad;
        EXPECT_EQ(theDataMail.NextMessageNumber(bad), 0) << bad;
    }
    EXPECT_EQ(theDataMail.FolderPath("alice@x.com", "inbox/../../x"), "");
    EXPECT_EQ(theDataMail.FilePath("alice@x.com", "inbox", "../config.ini"), "");
}

TEST_F(MailStore, ManyThreadsGetUniqueNumbers) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::mutex lock;
    std::vector<int32_t> all;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int32_t previous = 0;
            for (int i = 0; i < kEach; ++i) {
                int32_t n = theDataMail.NextMessageNumber(t % 2 ? "alice@x.com" : "Alice@X.com");
                EXPECT_GT(n, previous);  // rising for every caller
                previous = n;
                std::lock_guard<std::mutex> guard(lock);
                all.push_back(n);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kThreads * kEach));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], int32_t(i + 1));
    }
}

TEST_F(MailStore, LostOrBrokenCounterResumesAboveStoredMessages) {
    Put("Alice@X.com/Archive/Inbox/41+S.eml");
    Put("Alice@X.com/Inbox/7+S+D.eml");
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 42);
    // A number handed out stays used even when its file was never written.
    std::ofstream(Mail("Alice@X.com/config.ini")) << "[UserInfo]\r\nMaxID=abc\r\n";
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 43);
    std::ofstream(Mail("Alice@X.com/config.ini")) << "[userinfo]\r\nmaxid=100\r\n";
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 101);
}

TEST_F(MailStore, NewMessageTakesTheNextNumberAsItIsPlaced) {
    ASSERT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 1);
    ASSERT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 2);
    // A message placed at once: `place` runs with the path while the number is the newest; a
    // failed placement gives no path and keeps the number used.
    std::string placedAt;
    NewMessageFile in =
        theDataMail.NewMessageInPath("alice@x.com", Mail("Alice@X.com/Inbox/"), "+F+S", [&](const std::string& path) {
            placedAt = path;
            return ReadMessageCounter(Mail("Alice@X.com")) == 3;
        });
    EXPECT_EQ(in.path, Mail("Alice@X.com/Inbox/3+F+S.eml"));
    EXPECT_EQ(placedAt, in.path);
    NewMessageFile refused = theDataMail.NewMessageInPath("alice@x.com", Mail("Alice@X.com/Inbox/"), "",
                                                          [](const std::string&) { return false; });
    EXPECT_EQ(refused.number, 4);
    EXPECT_TRUE(refused.path.empty());
    EXPECT_EQ(ReadMessageCounter(Mail("Alice@X.com")), 4);
    EXPECT_EQ(ReadMessageCounter(Mail("Alice@X.com/")), 4);
    // No number, no path.
    EXPECT_TRUE(
        theDataMail
            .NewMessageInPath("nobody@x.com", Mail("nobody@x.com/Inbox/"), "", [](const std::string&) { return true; })
            .path.empty());
    EXPECT_EQ(ReadMessageCounter(Mail("nobody@x.com")), 0);
}

TEST_F(MailStore, APlacementIsShownOnlyAfterAnFsyncOfItsFolderThatBeganAfterIt) {
    const std::string inbox = Mail("Alice@X.com/Inbox");
    auto place = [&](CFolderSyncs& syncs) {
        Put("Alice@X.com/Inbox/.staged");
        return theDataMail.NewMessageInPath(
            "alice@x.com", inbox + "/", "",
            [&](const std::string& path) { return MoveNoReplace(inbox + "/.staged", path, syncs); }, &syncs);
    };
    ListIndexedFolder(inbox);
    uint64_t next = NextFolderSync(inbox);
    EXPECT_EQ(ListIndexedFolder(inbox)->size(), 0u);
    EXPECT_EQ(NextFolderSync(inbox), next);  // nothing placed: a listing runs no fsync

    // Placed, its fsync left to the caller: a listing that shows it runs the fsync itself, and
    // the caller's Flush is then served by it.
    CFolderSyncs syncs;
    ASSERT_EQ(place(syncs).number, 1);
    EXPECT_EQ(NextFolderSync(inbox), next);
    IndexedFolder listing = ListIndexedFolder(inbox);
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ(listing->front().name, "1.eml");
    EXPECT_EQ(NextFolderSync(inbox), ++next);
    EXPECT_TRUE(syncs.Flush());
    EXPECT_EQ(NextFolderSync(inbox), next);

    // The same for the last number, which UIDNEXT is made of.
    ASSERT_EQ(place(syncs).number, 2);
    EXPECT_EQ(theDataMail.LastMessageNumber("alice@x.com"), 2);
    EXPECT_EQ(NextFolderSync(inbox), ++next);
    EXPECT_TRUE(syncs.Flush());
    EXPECT_EQ(NextFolderSync(inbox), next);

    // Without `syncs` the placement returns durable.
    NewMessageFile own = theDataMail.NewMessageInPath("alice@x.com", inbox + "/", "+S", [&](const std::string& path) {
        Put("Alice@X.com/Inbox/3+S.eml");
        return path == inbox + "/3+S.eml";
    });
    EXPECT_EQ(own.path, inbox + "/3+S.eml");
    EXPECT_EQ(NextFolderSync(inbox), ++next);
    EXPECT_EQ(ListIndexedFolder(inbox)->size(), 3u);
    EXPECT_EQ(NextFolderSync(inbox), next);
}

TEST_F(MailStore, PlacementsIntoOneFolderAreListedWithoutGaps) {
    // Writers place into one folder, sharing their fsyncs, while a reader lists it: every listing
    // shows the numbers 1 to its highest, each placed before the next number was handed out.
    const std::string inbox = Mail("Alice@X.com/Inbox");
    constexpr int kThreads = 6;
    constexpr int kEach = 20;
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string staged = inbox + "/.w" + std::to_string(t);
                std::ofstream(staged) << "Subject: x\r\n\r\nbody\r\n";
                CFolderSyncs syncs;
                NewMessageFile file = theDataMail.NewMessageInPath(
                    "alice@x.com", inbox + "/", "",
                    [&](const std::string& path) { return MoveNoReplace(staged, path, syncs); }, &syncs);
                EXPECT_FALSE(file.path.empty());
                EXPECT_TRUE(syncs.Flush());
            }
            ++finished;
        });
    }
    size_t seen = 0;
    bool last = false;
    while (!last) {
        last = finished == kThreads;
        IndexedFolder listing = ListIndexedFolder(inbox);
        for (size_t i = 0; i < listing->size(); ++i) EXPECT_EQ((*listing)[i].number, static_cast<int32_t>(i + 1));
        seen = listing->size();
    }
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(seen, static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(theDataMail.LastMessageNumber("alice@x.com"), kThreads * kEach);
}

TEST_F(MailStore, FolderChangesKeepMessagesAndExistingFolders) {
    const std::string account = Mail("Alice@X.com");
    EXPECT_TRUE(CreateMailFolder(account + "/Work"));
    EXPECT_FALSE(CreateMailFolder(account + "/Work"));          // exists already
    EXPECT_FALSE(CreateMailFolder(account + "/Missing/Work"));  // no parent
    Put("Alice@X.com/Work/1.eml");
    EXPECT_FALSE(DeleteMailFolder(account + "/Work"));                      // holds a message
    EXPECT_FALSE(RenameMailFolder(account + "/Work", account + "/Sents"));  // never over an entry
    EXPECT_FALSE(RenameMailFolder(account + "/Work", account + "/Missing/Work"));
    EXPECT_FALSE(RenameMailFolder(account + "/Gone", account + "/Play"));
    EXPECT_TRUE(RenameMailFolder(account + "/Work", account + "/Archive/Work"));
    EXPECT_TRUE(PathExists(account + "/Archive/Work/1.eml"));
    EXPECT_TRUE(CreateMailFolder(account + "/Empty"));
    EXPECT_TRUE(DeleteMailFolder(account + "/Empty"));
    EXPECT_FALSE(PathExists(account + "/Empty"));
}

// The counter is kept between numbers, and not written again to check that it can be; a file
// that another writer changed since, in place at the same length at once, is read again.
TEST_F(MailStore, CounterChangedByAnotherWriterIsReadAgain) {
    ASSERT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 1);
    const std::string counter = Mail("Alice@X.com/config.ini");
    for (int32_t stored : {5, 9}) {
        ASSERT_TRUE(theDataMail.CanNumber("alice@x.com"));
        std::fstream(counter, std::ios::in | std::ios::out | std::ios::binary)
                .seekp(std::string("[UserInfo]\r\nMaxID=").size())
            << stored;
        EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), stored + 1);
    }
    std::filesystem::remove(counter);
    std::filesystem::create_directory(counter);
    EXPECT_FALSE(theDataMail.CanNumber("alice@x.com"));
}

TEST_F(MailStore, NoNumberWhenTheCounterCannotBeWrittenOrRunsOut) {
    EXPECT_EQ(theDataMail.NextMessageNumber("nobody@x.com"), 0);  // no account folder
    std::ofstream(Mail("Alice@X.com/config.ini")) << "[UserInfo]\r\nMaxID=2147483647\r\n";
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 0);
    std::filesystem::remove(Mail("Alice@X.com/config.ini"));
    std::filesystem::create_directory(Mail("Alice@X.com/config.ini"));  // cannot be replaced
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 0);
    std::vector<FindFileData> left;
    FindFiles(Mail("Alice@X.com"), ".*", left);
    EXPECT_TRUE(left.empty());  // no temporary file stays behind
}

std::vector<std::string> g_steps;
void RecordStep(const char* step) { g_steps.push_back(step); }

// A deletion may take away the file of the highest number: the counter that holds it goes to
// disk first, and without a durable counter nothing is deleted.
TEST_F(MailStore, CounterIsOnDiskBeforeAMessageIsDeleted) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(theDataMail.NextMessageNumber("alice@x.com"), i + 1);
        Put("Alice@X.com/Inbox/" + MessageFileName(i + 1));
        paths.push_back(Mail("Alice@X.com/Inbox/" + MessageFileName(i + 1)));
    }
    SetDeliveryStepHook(RecordStep);
    g_steps.clear();
    EXPECT_TRUE(theDataMail.DeleteMessageFiles("alice@x.com", {paths[3]}));
    EXPECT_EQ(g_steps, (std::vector<std::string>{"counter synced", "messages deleted", "folders synced"}));
    EXPECT_FALSE(PathExists(paths[3]));
    EXPECT_EQ(ReadMessageCounter(Mail("Alice@X.com")), 4);

    // The counter file cannot be opened for its fsync (a dangling link): the files stay.
    ASSERT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 5);
    std::filesystem::remove(Mail("Alice@X.com/config.ini"));
    std::filesystem::create_symlink(Mail("missing/config.ini"), Mail("Alice@X.com/config.ini"));
    g_steps.clear();
    EXPECT_FALSE(theDataMail.DeleteMessageFiles("alice@x.com", {paths[2]}));
    EXPECT_TRUE(g_steps.empty());
    EXPECT_TRUE(PathExists(paths[2]));
    SetDeliveryStepHook(nullptr);
}

// The account's folder and its counter are put back from an older copy (counter 10) after a
// session was told of numbers up to 19, by the counter or by the UIDs of a listing: the next
// number goes on above them.
TEST_F(MailStore, RestoredOlderFolderContinuesAboveWhatSessionsWereTold) {
    struct Case {
        const char* told;
        std::string account;
        std::string address;
        int64_t counterBefore;
    };
    for (const Case& c : {Case{"by the counter", "Alice@X.com", "alice@x.com", 19},
                          Case{"by the listing's UIDs", "Bob@X.com", "bob@x.com", 10}}) {
        SCOPED_TRACE(c.told);
        const std::string& account = c.account;
        const std::string& address = c.address;
        MakeAccountFolders(account);
        for (int n = 1; n <= 19; ++n) Put(account + "/Inbox/" + MessageFileName(n));
        std::ofstream(Mail(account + "/config.ini")) << "[UserInfo]\r\nMaxID=" << c.counterBefore << "\r\n";
        const int64_t last = theDataMail.LastMessageNumber(address);
        ASSERT_EQ(last, c.counterBefore);
        ASSERT_EQ(theDataMail.UidNext(address, last, 19), 20);

        for (int n = 11; n <= 19; ++n) std::filesystem::remove(Mail(account + "/Inbox/" + MessageFileName(n)));
        std::filesystem::remove(Mail(account + "/config.ini"));
        std::ofstream(Mail(account + "/config.ini")) << "[UserInfo]\r\nMaxID=10\r\n";
        EXPECT_EQ(theDataMail.NextMessageNumber(address), 20);
        EXPECT_EQ(theDataMail.LastMessageNumber(address), 20);
    }
}

// A counter that grows by a digit, or whose file holds more than the number, is written whole.
TEST_F(MailStore, CounterOfAnotherLengthIsWrittenWhole) {
    std::ofstream(Mail("Alice@X.com/config.ini")) << "[UserInfo]\r\nMaxID=8\r\n";
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 9);
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 10);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(Mail("Alice@X.com/config.ini"), text));
    EXPECT_EQ(text, "[UserInfo]\r\nMaxID=10\r\n");
    std::ofstream(Mail("Alice@X.com/config.ini")) << "[UserInfo]\r\nMaxID=00000020\r\n";
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 21);
    ASSERT_TRUE(ReadWholeFile(Mail("Alice@X.com/config.ini"), text));
    EXPECT_EQ(text, "[UserInfo]\r\nMaxID=21\r\n");
}

TEST_F(MailStore, InboxListsByModificationTimeAndAppendsToTheList) {
    Put("Alice@X.com/Inbox/4.eml", 1000);
    Put("Alice@X.com/Inbox/3+S.eml", 2000);
    Put("Alice@X.com/Inbox/10+d.eml", 1500);
    Put("Alice@X.com/Inbox/notes.txt", 10);
    std::filesystem::create_directory(Mail("Alice@X.com/Inbox/9.eml"));
    std::vector<FindFileData> list(1);
    list[0].cFileName = "earlier";
    list[0].ftLastWriteTime = 1700LL * 1000000000LL;
    ASSERT_EQ(theDataMail.ListInbox("alice@x.com", list), 4);
    std::vector<std::string> names;
    for (const FindFileData& f : list) {
        names.push_back(f.cFileName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"4.eml", "10+d.eml", "earlier", "3+S.eml"}));
    EXPECT_EQ(list[0].nFileSize, 20u);

    std::filesystem::remove_all(Mail("Alice@X.com/Inbox"));
    std::vector<FindFileData> none;
    EXPECT_EQ(theDataMail.ListInbox("alice@x.com", none), 0);
}

TEST_F(MailStore, DeleteInboxFilesRemovesTheNamedFilesOnly) {
    Put("Alice@X.com/Inbox/1.eml");
    Put("Alice@X.com/Inbox/2.eml");
    std::vector<FindFileData> marked(3);
    marked[0].cFileName = "1.eml";
    marked[1].cFileName = "gone.eml";
    marked[2].cFileName = "../config.ini";
    std::ofstream(Mail("Alice@X.com/config.ini")) << "[UserInfo]\r\nMaxID=2\r\n";
    EXPECT_EQ(theDataMail.DeleteInboxFiles("alice@x.com", marked), 1);
    EXPECT_FALSE(std::filesystem::exists(Mail("Alice@X.com/Inbox/1.eml")));
    EXPECT_TRUE(std::filesystem::exists(Mail("Alice@X.com/Inbox/2.eml")));
    EXPECT_TRUE(std::filesystem::exists(Mail("Alice@X.com/config.ini")));
    // A deleted number is never handed out again.
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), 3);
}

}  // namespace
