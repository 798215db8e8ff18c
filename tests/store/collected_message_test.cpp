// A collected message left half done by a crash, finished from its hidden file: only a recorded
// id puts the local accounts' copies in place, a copy that is there already is not made again, a
// number that went to another message meanwhile is replaced by a new one, a later try makes only
// the copies that were missing, start-up does it all before it removes what a crash left, and
// without the id table nothing is touched.
#include <filesystem>
#include <set>

#include "program_folder.h"
#include "platform/file_ops.h"
#include "store/collected_message.h"
#include "store/data_mail.h"
#include "store/data_startup.h"
#include "store/staged_delivery.h"

namespace {

const char* const kExternal = "team@provider.test";
const char* const kLocal = "alice@x.test";
const char* const kUid = "uid 'one'";
const std::string kBody = "Subject: collected\r\n\r\nbody\r\n";

class CollectedMessage : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        ASSERT_TRUE(theDataMail.Open());
        MakeAccountFolders(kExternal);
        LocalAccountInfo account;
        account.EmailAddress = kLocal;
        account.LoginPassword = "pw";
        ASSERT_TRUE(theDataLocalAccount.AddAccount(account));
    }

    // A message downloaded, filed in the external account and planned for the local account, as
    // a collection leaves it just before the id is recorded.
    void Plan() {
        CCollectedMessage message(kExternal, kUid);
        ASSERT_TRUE(WriteFileAtomic(message.FilePath(), kBody));
        ASSERT_TRUE(message.FileExternalCopies());
        MailInfo info;
        info.TargetAddress = kLocal;
        ASSERT_TRUE(message.StageFor(info));
        ASSERT_TRUE(message.WritePlan());
    }

    // The contents of the visible message files of one folder.
    std::multiset<std::string> Contents(const std::string& address, const std::string& folder) {
        std::multiset<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(theDataMail.FolderPath(address, folder))) {
            std::string name = entry.path().filename().string();
            std::string text;
            if (name[0] != '.' && ReadWholeFile(entry.path().string(), text)) out.insert(text);
        }
        return out;
    }

    int Hidden(const std::string& address, const std::string& folder) {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(theDataMail.FolderPath(address, folder)))
            n += entry.path().filename().string()[0] == '.';
        return n;
    }

    std::string Inbox() { return theDataMail.FolderPath(kExternal, "inbox"); }
};

TEST_F(CollectedMessage, OnlyARecordedIdPutsTheLocalCopiesInPlaceAndOnlyOnce) {
    Plan();
    const std::multiset<std::string> one{kBody};
    // Not recorded: the external account has its copies, the local account nothing yet.
    EXPECT_EQ(FinishCollectedMessages(Inbox()), 0);
    EXPECT_EQ(Contents(kExternal, "inbox"), one);
    EXPECT_EQ(Contents(kExternal, "archive/inbox"), one);
    EXPECT_TRUE(Contents(kLocal, "inbox").empty());

    ASSERT_TRUE(theDataPop3Uidl.AddUidl(kExternal, kUid));
    EXPECT_EQ(FinishCollectedMessages(Inbox()), 1);
    for (const char* folder : {"inbox", "archive/inbox"}) {
        EXPECT_EQ(Contents(kLocal, folder), one) << folder;
        EXPECT_EQ(Contents(kExternal, folder), one) << folder;
        EXPECT_EQ(Hidden(kLocal, folder), 0) << folder;
    }
    EXPECT_EQ(Hidden(kExternal, "inbox"), 0);  // file and plan are gone
    EXPECT_EQ(FinishCollectedMessages(Inbox()), 0);
}

TEST_F(CollectedMessage, ANumberTakenByAnotherMessageMeanwhileIsReplaced) {
    Plan();
    ASSERT_TRUE(theDataPop3Uidl.AddUidl(kExternal, kUid));
    // The counter was lost and the planned inbox number went to another message; the staged
    // copies are gone as after a start.
    for (const char* folder : {"inbox", "archive/inbox"})
        for (const auto& entry : std::filesystem::directory_iterator(theDataMail.FolderPath(kLocal, folder)))
            std::filesystem::remove(entry.path());
    const std::string other = "Subject: other\r\n\r\nx\r\n";
    ASSERT_TRUE(WriteFileAtomic(theDataMail.FilePath(kLocal, "inbox", MessageFileName(1)), other));

    EXPECT_EQ(FinishCollectedMessages(Inbox()), 1);
    EXPECT_EQ(Contents(kLocal, "inbox"), (std::multiset<std::string>{kBody, other}));
    EXPECT_EQ(Contents(kLocal, "archive/inbox"), std::multiset<std::string>{kBody});
}

TEST_F(CollectedMessage, ALaterTryMakesOnlyTheCopiesThatWereMissing) {
    Plan();
    ASSERT_TRUE(theDataPop3Uidl.AddUidl(kExternal, kUid));
    // The archive folder cannot take its copy: a file stands where it should be.
    const std::string archive = theDataMail.FolderPath(kLocal, "archive/inbox");
    std::filesystem::remove_all(archive);
    ASSERT_TRUE(WriteFileAtomic(archive, "not a folder"));
    EXPECT_EQ(FinishCollectedMessages(Inbox()), 0);
    ASSERT_EQ(Contents(kLocal, "inbox"), std::multiset<std::string>{kBody});

    // The inbox copy is read and deleted before the archive folder is mended.
    for (const auto& entry : std::filesystem::directory_iterator(theDataMail.FolderPath(kLocal, "inbox")))
        std::filesystem::remove(entry.path());
    std::filesystem::remove(archive);
    std::filesystem::create_directory(archive);
    EXPECT_EQ(FinishCollectedMessages(Inbox()), 1);
    EXPECT_TRUE(Contents(kLocal, "inbox").empty());
    EXPECT_EQ(Contents(kLocal, "archive/inbox"), std::multiset<std::string>{kBody});
}

TEST_F(CollectedMessage, StartUpFinishesRecordedMessagesAndRemovesAnUnansweredOutboxCopy) {
    ExternalAccountInfo external;
    external.EmailAddress = kExternal;
    ASSERT_TRUE(theDataExternalAccount.AddAccount(external));
    Plan();
    ASSERT_TRUE(theDataPop3Uidl.AddUidl(kExternal, kUid));
    const std::string outbox = HiddenPathIn(theDataMail.FolderPath(kLocal, "outbox", true), "outbox");
    ASSERT_TRUE(WriteFileAtomic(outbox, kBody));

    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenAllDataObjects(), DataOpening::Opened);
    testing::internal::GetCapturedStderr();
    for (const char* folder : {"inbox", "archive/inbox"}) {
        EXPECT_EQ(Contents(kLocal, folder), std::multiset<std::string>{kBody}) << folder;
        EXPECT_EQ(Hidden(kLocal, folder), 0) << folder;
    }
    EXPECT_EQ(Hidden(kLocal, "outbox"), 0);
    EXPECT_EQ(Hidden(kExternal, "inbox"), 0);
}

TEST_F(CollectedMessage, WithoutTheIdTableNothingIsTouched) {
    Plan();
    ASSERT_TRUE(theDataPop3Uidl.AddUidl(kExternal, kUid));
    theDataPop3Uidl.UseProgramFolder(m_home);  // closes the connection
    EXPECT_EQ(FinishCollectedMessages(Inbox()), 0);
    EXPECT_TRUE(Contents(kLocal, "inbox").empty());
    ASSERT_TRUE(theDataPop3Uidl.Open());
    EXPECT_EQ(FinishCollectedMessages(Inbox()), 1);
    EXPECT_EQ(Contents(kLocal, "inbox"), std::multiset<std::string>{kBody});
}

}  // namespace
