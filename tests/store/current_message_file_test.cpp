// A message's file found by its number while another session renames it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/current_message_file.h"
#include "store/local_copies.h"
#include "store/mail_folder_changes.h"
#include "store/message_rename.h"
#include "temp_folder.h"

namespace {

class CurrentMessageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path would leave m_folder as "/" and point every helper below at the root
        // folder, so the test stops here instead.
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path() + "/";
    }
    void Put(const std::string& name) { m_temp.Write(name, "Subject: x\r\n\r\nbody\r\n"); }
    void Rename(const std::string& from, const std::string& to) {
        // Stands in for another session renaming a message file; a failed rename (nonzero result)
        // fails the test on the spot.
        ASSERT_EQ(std::rename((m_folder + from).c_str(), (m_folder + to).c_str()), 0);
    }
    bool Exists(const std::string& name) { return std::filesystem::exists(m_folder + name); }

    CTempFolder m_temp{"quill-current"};
    std::string m_folder;
};

TEST_F(CurrentMessageFileTest, AStepFollowsTheFileRenamedBetweenLookUps) {
    Put("7.eml");
    ListIndexedFolder(m_folder);
    std::vector<std::string> tried;
    std::string name = "7.eml";
    // Another session renames the file after each look-up, twice: the third name holds.
    const std::vector<std::string> renames = {"7+S.eml", "7+S+F.eml"};
    // On the first two calls the step renames the file it was given to the next name in `renames`
    // and reports failure; from the third call on it reports whether the file exists. Trace:
    // "7.eml" becomes "7+S.eml" (false), "7+S.eml" becomes "7+S+F.eml" (false), and "7+S+F.eml"
    // exists (true).
    auto step = [&](const std::string& at) {
        tried.push_back(at);
        if (tried.size() > renames.size()) return Exists(at);
        Rename(at, renames[tried.size() - 1]);
        return false;
    };
    // FollowMessageFile writes back into `name` the name at which the step succeeded.
    EXPECT_EQ(FollowMessageFile(m_folder, 7, name, step), MessageFileStep::Done);
    EXPECT_EQ(tried, (std::vector<std::string>{"7.eml", "7+S.eml", "7+S+F.eml"}));
    EXPECT_EQ(name, "7+S+F.eml");
}

TEST_F(CurrentMessageFileTest, GoneAndFailedAreTold) {
    Put("3+D.eml");
    Put("4.eml");
    ListIndexedFolder(m_folder);
    // Removed after the listing, so the listing still names "3+D.eml" although the file is gone.
    std::filesystem::remove(m_folder + "3+D.eml");
    std::string name = "3+D.eml";
    int steps = 0;
    // The comma operator counts the call and then returns Exists. A single step shows that a gone
    // file is reported without retrying, and `name` stays as it was.
    EXPECT_EQ(FollowMessageFile(m_folder, 3, name, [&](const std::string& at) { return ++steps, Exists(at); }),
              MessageFileStep::Gone);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(name, "3+D.eml");
    EXPECT_FALSE(FindCurrentMessageName(m_folder, 3, name));

    // A step that fails on a file that stays is tried kMessageFileAttempts times.
    name = "4.eml";
    steps = 0;
    // The step always fails while "4.eml" stays in place, so every attempt is used up and the
    // result is Failed.
    EXPECT_EQ(FollowMessageFile(m_folder, 4, name, [&](const std::string&) { return ++steps, false; }),
              MessageFileStep::Failed);
    EXPECT_EQ(steps, kMessageFileAttempts);
    EXPECT_EQ(name, "4.eml");
}

TEST_F(CurrentMessageFileTest, OfSeveralListedNamesTheOneThatExistsNow) {
    // A listing that shows a number under two names, as one taken half-way through a rename.
    Put("5.eml");
    Put("5+S.eml");
    Put("6+F.eml");
    const IndexedFolder listing = ListIndexedFolder(m_folder);
    ASSERT_EQ(IndexedMessagesOf(listing, 5).size(), 2u);
    // The listing was taken while both names existed, so it now holds a name that is gone.
    std::filesystem::remove(m_folder + "5.eml");

    IndexedMessage found;
    ASSERT_TRUE(FindCurrentMessage(m_folder, listing, 5, found));
    EXPECT_EQ(found.name, "5+S.eml");
    ASSERT_TRUE(FindCurrentMessage(m_folder, listing, 6, found));
    EXPECT_EQ(found.name, "6+F.eml");
    EXPECT_FALSE(FindCurrentMessage(m_folder, listing, 8, found));

    // The index of the first name that exists now: with "5.eml" removed, that is 1 in this order
    // and 0 in the reverse one.
    EXPECT_EQ(CurrentNameAmong(m_folder, {"5.eml", "5+S.eml"}), 1u);
    EXPECT_EQ(CurrentNameAmong(m_folder, {"5+S.eml", "5.eml"}), 0u);
    // When none exists (both gone since), the first.
    EXPECT_EQ(CurrentNameAmong(m_folder, {"5.eml", "5+D.eml"}), 0u);
}

// The store takes a folder in either spelling, with or without its trailing "/".
TEST_F(CurrentMessageFileTest, EitherSpellingOfTheFolderReachesItsFiles) {
    const std::string bare = m_temp.Path();
    Put("5.eml");
    Put("5+S.eml");
    // The folder spelled with no trailing slash, one slash and two slashes.
    for (const std::string& folder : {bare, bare + "/", bare + "//"}) {
        EXPECT_EQ(CurrentNameAmong(folder, {"5+F.eml", "5+S.eml"}), 1u) << folder;
        std::string name = "5+S.eml";
        CMarkerRenames renames(folder);
        ASSERT_TRUE(renames.Rename(name, "+S+F")) << folder;
        EXPECT_TRUE(Exists("5+S+F.eml")) << folder;
        // Putting the "+S" marker back restores "5+S.eml", so the next spelling starts from the
        // same files.
        ASSERT_TRUE(renames.Rename(name, "+S")) << folder;
        EXPECT_TRUE(renames.Sync()) << folder;
        // rfind at position 0 tests for a prefix: the hidden path lies directly under the folder
        // with a single "/", whatever spelling was passed.
        EXPECT_EQ(HiddenPathIn(folder).rfind(bare + "/.", 0), 0u) << folder;
        // Sub is created, renamed and deleted within each pass, so no pass leaves a folder behind
        // for the next one.
        const std::string sub = bare + "/Sub", moved = bare + "/Moved";
        EXPECT_TRUE(CreateMailFolder(sub + "/")) << folder;
        EXPECT_TRUE(RenameMailFolder(sub + "/", moved + "/")) << folder;
        EXPECT_TRUE(DeleteMailFolder(moved + "/")) << folder;
        EXPECT_FALSE(std::filesystem::exists(moved)) << folder;
    }
}

}  // namespace
