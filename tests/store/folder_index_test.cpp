// The shared folder index: every change made behind its back is seen at the next listing.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "program_folder.h"
#include "platform/file_ops.h"
#include "store/data_mail.h"
#include "store/folder_index.h"

namespace {

using Names = std::vector<std::string>;

// Each test starts from an empty "folder" under the fixture's home. Put writes message files
// straight to disk, past the index, and Listed returns the names ListIndexedFolder reports.
class FolderIndexTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        m_folder = m_home + "/folder";
        std::filesystem::create_directory(m_folder);
    }
    void Put(const std::string& name, const std::string& content = "Subject: x\r\n\r\nbody\r\n") {
        std::ofstream(m_folder + "/" + name, std::ios::binary) << content;
    }
    Names Listed() {
        Names names;
        // Names come back in message-number order, so "12.eml" comes after "7+S.eml" even though
        // it sorts first as text.
        for (const IndexedMessage& m : *ListIndexedFolder(m_folder)) names.push_back(m.name);
        return names;
    }
    std::string m_folder;
};

// Each change is made on disk without going through the index. It must show at the very next
// listing and still show at a second listing.
TEST_F(FolderIndexTest, ChangesBehindItsBackAreSeenAtTheNextListing) {
    struct Change {
        const char* label;
        void (*make)(const std::string& folder);
        Names expected;
    } changes[] = {
        {"a file added",
         [](const std::string& f) { std::ofstream(f + "/12.eml") << "x"; },
         {"3.eml", "7+S.eml", "12.eml"}},
        {"a file removed", [](const std::string& f) { std::filesystem::remove(f + "/3.eml"); }, {"7+S.eml", "12.eml"}},
        {"renamed to new flags",
         [](const std::string& f) { rename((f + "/7+S.eml").c_str(), (f + "/7+S+D.eml").c_str()); },
         {"7+S+D.eml", "12.eml"}},
        {"added, folder time set back within its second",
         [](const std::string& f) {
             // The folder's access and modification times are put back to their values from before
             // the file was added. The listing cannot find the change from the folder's time
             // alone, yet the new file must still appear.
             struct stat before;
             stat(f.c_str(), &before);
             std::ofstream(f + "/13+d.eml") << "x";
             timespec times[2] = {before.st_atim, before.st_mtim};
             utimensat(AT_FDCWD, f.c_str(), times, 0);
         },
         {"7+S+D.eml", "12.eml", "13+d.eml"}},
        {"files that are no messages",
         [](const std::string& f) {
             // A name without the message extension, a dot-prefixed temporary name and a directory
             // named like a message are all left out of the listing.
             std::ofstream(f + "/notes.txt") << "x";
             std::ofstream(f + "/.14.eml.tmp-abc") << "x";
             std::filesystem::create_directory(f + "/15.eml");
         },
         {"7+S+D.eml", "12.eml", "13+d.eml"}},
    };
    Put("7+S.eml");
    Put("3.eml");
    ASSERT_EQ(Listed(), (Names{"3.eml", "7+S.eml"}));
    for (const Change& change : changes) {
        // A listing taken when the folder's times lie a clock tick behind is trusted from then on.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Listed();
        change.make(m_folder);
        EXPECT_EQ(Listed(), change.expected) << change.label;
        EXPECT_EQ(Listed(), change.expected) << change.label << ", listed again";
    }
    // Sizes and times are those of the files; a folder that is gone lists as empty.
    IndexedFolder listing = ListIndexedFolder(m_folder);
    // IndexedMessagesOf picks the entries with a given number. 12.eml was written with the single
    // byte "x", so its size is 1. No file has number 4, so that list is empty.
    EXPECT_EQ(IndexedMessagesOf(listing, 12).at(0).size, 1u);
    EXPECT_TRUE(IndexedMessagesOf(listing, 4).empty());
    std::filesystem::remove_all(m_folder);
    EXPECT_EQ(Listed(), Names{});
    std::filesystem::create_directory(m_folder);
    Put("1.eml");
    EXPECT_EQ(Listed(), Names{"1.eml"});
}

TEST_F(FolderIndexTest, ImapSizeUndoesDoubledDotsAndFollowsTheFileAcrossARename) {
    // Bytes: a 12-byte Subject line, a 2-byte empty line, 7 bytes for "..one", 3 for ".", and 7
    // for "plain". That makes 31 on disk.
    Put("5.eml", "Subject: d\r\n\r\n..one\r\n.\r\nplain\r\n");  // 31 bytes, two lines start with "."
    IndexedMessage m = IndexedMessagesOf(ListIndexedFolder(m_folder), 5).at(0);
    EXPECT_EQ(m.size, 31u);
    // Each of the two lines that start with a dot loses one byte in the IMAP size: 31 - 2 = 29.
    EXPECT_EQ(IndexedImapSize(m_folder, m), 29);
    ASSERT_EQ(rename((m_folder + "/5.eml").c_str(), (m_folder + "/5+S.eml").c_str()), 0);
    IndexedMessage renamed = IndexedMessagesOf(ListIndexedFolder(m_folder), 5).at(0);
    EXPECT_EQ(renamed.name, "5+S.eml");
    // The size is still 29 after the rename, so it does not depend on the file's name.
    EXPECT_EQ(IndexedImapSize(m_folder, renamed), 29);
    std::filesystem::remove(m_folder + "/5+S.eml");
    // When the file is gone, an entry that still describes it gives -1.
    EXPECT_EQ(IndexedImapSize(m_folder, IndexedMessage{"5+S.eml", 5, 31, 0, 999999}), -1);
}

// Sessions list one folder while another one adds, renames and deletes in it: the writer sees each
// of its own changes at its next listing, and the readers end on the final state.
TEST_F(FolderIndexTest, ConcurrentSessionsOnOneFolder) {
    // Four readers keep listing the folder for the whole run. Meanwhile the writer creates,
    // renames and deletes files, and after each step checks that its next listing shows that step.
    constexpr int kMessages = 300;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done) ListIndexedFolder(m_folder);
        });
    }
    auto namesOf = [&](int32_t n) {
        Names names;
        for (const IndexedMessage& m : IndexedMessagesOf(ListIndexedFolder(m_folder), n)) names.push_back(m.name);
        return names;
    };
    // Every message is written, every third is renamed to "+S", and every fifth is deleted under
    // whatever name it has by then. Number 15, for example, is created, renamed to "15+S.eml" and
    // then deleted.
    for (int n = 1; n <= kMessages; ++n) {
        ASSERT_TRUE(WriteFileAtomic(m_folder + "/" + MessageFileName(n), "x", false, false));
        ASSERT_EQ(namesOf(n), Names{MessageFileName(n)});
        if (n % 3 == 0) {
            CFolderSyncs unsynced;
            ASSERT_TRUE(MoveNoReplace(m_folder + "/" + MessageFileName(n), m_folder + "/" + MessageFileName(n, "+S"),
                                      unsynced));
            ASSERT_EQ(namesOf(n), Names{MessageFileName(n, "+S")});
        }
        if (n % 5 == 0) {
            ASSERT_TRUE(DeleteFileAt(m_folder + "/" + MessageFileName(n, n % 3 == 0 ? "+S" : "")));
            ASSERT_EQ(namesOf(n), Names{});
        }
    }
    done = true;
    for (std::thread& t : readers) t.join();
    IndexedFolder last = ListIndexedFolder(m_folder);
    // 300 messages minus the 60 multiples of 5 leaves 240 entries.
    EXPECT_EQ(last->size(), size_t(kMessages - kMessages / 5));
    for (const IndexedMessage& m : *last) {
        EXPECT_NE(m.number % 5, 0);
        EXPECT_EQ(m.name, MessageFileName(m.number, m.number % 3 == 0 ? "+S" : ""));
    }
}

}  // namespace
