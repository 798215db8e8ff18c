// The table of shared folder states: what is kept of a folder goes once the folder is gone and
// nobody uses it, so the table does not grow with every folder the process ever met.
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "program_folder.h"
#include "store/data_mail.h"
#include "store/folder_index.h"
#include "store/folder_state_private.h"
#include "store/mailbox_state.h"
#include "store/mail_folder_changes.h"

namespace {

class FolderStateTable : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        m_account = Mail("alice@x.com");
        std::filesystem::create_directories(m_account + "/Inbox");
    }
    // What an IMAP session does with a mailbox: lists it, learns its recent messages, and
    // measures a message.
    void Use(const std::string& folder) {
        IndexedFolder listing = ListIndexedFolder(folder);
        std::unordered_set<int32_t> recent;
        ClaimRecent(folder, {1}, true, recent);
        for (const IndexedMessage& m : *listing) IndexedImapSize(folder, m);
    }
    std::string m_account;
};

TEST_F(FolderStateTable, FoldersDeletedOrRenamedAwayLeaveNothingBehind) {
    Use(m_account + "/Inbox");
    const size_t before = FolderStateCount();
    for (int i = 0; i < 400; ++i) {
        const std::string folder = m_account + "/Box" + std::to_string(i);
        ASSERT_TRUE(CreateMailFolder(folder));
        Use(folder);
        if (i % 2) {
            ASSERT_TRUE(CreateMailFolder(folder + "/Sub"));
            Use(folder + "/Sub/");  // another spelling of the same folder
            ASSERT_TRUE(RenameMailFolder(folder, folder + "x"));
            Use(folder + "x/Sub");
            ASSERT_TRUE(DeleteMailFolder(folder + "x/Sub"));
            ASSERT_TRUE(DeleteMailFolder(folder + "x"));
        } else {
            ASSERT_TRUE(DeleteMailFolder(folder));
        }
    }
    EXPECT_EQ(FolderStateCount(), before);
}

TEST_F(FolderStateTable, AStateInUseOrWithMessagesStays) {
    const std::string work = m_account + "/Work";
    ASSERT_TRUE(CreateMailFolder(work));
    Use(work);
    const size_t with = FolderStateCount();
    {
        // Held (a session in the middle of a command on it): kept while held.
        const FolderStateHold held = FolderStateOf(work);
        std::unordered_set<int32_t> recent;
        ClaimRecent(work, {5}, true, recent);
        ASSERT_TRUE(DeleteMailFolder(work));
        EXPECT_EQ(FolderStateCount(), with);
        EXPECT_EQ(held->recentMark, 5);
    }
    DropGoneFolderStates(work);
    EXPECT_EQ(FolderStateCount(), with - 1);

    // A folder that still exists keeps its state; so does a folder that holds a message.
    ASSERT_TRUE(CreateMailFolder(work));
    NewMessageFile file = theDataMail.NewMessageInPath("alice@x.com", work + "/", "", [](const std::string& path) {
        return static_cast<bool>(std::ofstream(path) << "Subject: x\r\n\r\nbody\r\n");
    });
    ASSERT_FALSE(file.path.empty());
    Use(work);
    const size_t kept = FolderStateCount();
    DropGoneFolderStates(work);
    EXPECT_EQ(FolderStateCount(), kept);

    // The message and its folder gone, the state goes too; the account's counter still knows
    // the folder it placed into, and the last number is told without waiting for it.
    std::filesystem::remove(file.path);
    ASSERT_TRUE(DeleteMailFolder(work));
    EXPECT_EQ(FolderStateCount(), kept - 1);
    EXPECT_EQ(theDataMail.LastMessageNumber("alice@x.com"), file.number);
    EXPECT_EQ(theDataMail.NextMessageNumber("alice@x.com"), file.number + 1);
}

TEST_F(FolderStateTable, FoldersRemovedBehindItsBackAreDroppedAsTheTableGrows) {
    const size_t before = FolderStateCount();
    for (int i = 0; i < 600; ++i) {
        const std::string folder = m_account + "/Hand" + std::to_string(i);
        std::filesystem::create_directory(folder);
        Use(folder);
        std::filesystem::remove(folder);
    }
    // Twice what the last look kept, and a little more: never all of them.
    EXPECT_LT(FolderStateCount(), 2 * before + 64 + 2);
}

}  // namespace
