// Complete-then-rename writes, copies and moves that never replace a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/file_ops.h"
#include "temp_folder.h"

namespace {

// Each test gets its own fixture object, and so its own CTempFolder. SetUp stops the test if no
// folder path could be had.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = m_temp.Path();
        ASSERT_FALSE(m_dir.empty());
    }
    // The names are sorted so that the checks do not depend on the order in which FindFiles lists
    // files.
    std::vector<std::string> Names(const std::string& folder, const std::string& pattern = "*") {
        std::vector<FindFileData> found;
        FindFiles(folder, pattern, found);
        std::vector<std::string> names;
        for (const FindFileData& f : found) {
            names.push_back(f.cFileName);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    CTempFolder m_temp{"quill-files"};
    std::string m_dir;
};

using FileOps = TempFolder;

TEST_F(FileOps, AtomicWritesReplaceOnlyWhenAskedAndLeaveNoTemporaryFile) {
    std::string path = m_dir + "/config.ini";
    // With false as the third argument, an existing file is never replaced. The next call
    // therefore fails and the content stays "one", while the default call at the next step does
    // replace it.
    ASSERT_TRUE(WriteFileAtomic(path, "one", false));
    EXPECT_FALSE(WriteFileAtomic(path, "two", false));
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, "one");
    ASSERT_TRUE(WriteFileAtomic(path, "three"));
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, "three");
    // A write into a folder that does not exist fails instead of creating the folder.
    EXPECT_FALSE(WriteFileAtomic(m_dir + "/missing/x", "y"));
    // Only config.ini is listed after all three writes, so none of them left a temporary file
    // behind.
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"config.ini"});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A mask of 077 covers the group and other permission bits, and none of them may be set.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(FileOps, WriterShowsTheFileOnlyAfterCommit) {
    std::string path = m_dir + "/5.eml";
    {
        // The writer lives only in this scope, so it is destroyed without Commit.
        CAtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(writer.Write("Subject: a\r\n"));
        EXPECT_FALSE(PathExists(path));
        EXPECT_EQ(Names(m_dir, "*.eml"), std::vector<std::string>{});  // the temporary name is hidden
    }
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{});  // abandoned: nothing stays
    CAtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Write("body\r\n"));
    ASSERT_TRUE(writer.Commit());
    CAtomicFileWriter second;
    ASSERT_TRUE(second.Open(path));
    ASSERT_TRUE(second.Write("other"));
    EXPECT_FALSE(second.Commit());  // never replaces a stored message
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, "body\r\n");
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"5.eml"});
}

TEST_F(FileOps, CopiesKeepTheModificationTimeAndMovesNeverReplace) {
    std::string from = m_dir + "/1.eml";
    std::ofstream(from) << "message";
    // The trailing 500 makes the comparison fail if the low-order part of the time is lost during
    // the copy.
    const int64_t when = 1234567890LL * 1000000000LL + 500;
    ASSERT_TRUE(SetModificationTime(from, when));
    ASSERT_TRUE(CopyFileKeepTime(from, m_dir + "/2+S.eml"));
    std::vector<FindFileData> found;
    FindFiles(m_dir, "2+s.EML", found);  // the search ignores case
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ftLastWriteTime, when);
    // 7 is the length of "message".
    EXPECT_EQ(found[0].nFileSize, 7u);
    // A copy fails when the target already exists or when the source is missing.
    EXPECT_FALSE(CopyFileKeepTime(from, m_dir + "/2+S.eml"));
    EXPECT_FALSE(CopyFileKeepTime(m_dir + "/none.eml", m_dir + "/3.eml"));

    // The failed move leaves from in place, which lets the next move succeed.
    EXPECT_FALSE(MoveNoReplace(from, m_dir + "/2+S.eml"));
    EXPECT_TRUE(MoveNoReplace(from, m_dir + "/1+S.eml"));
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"1+S.eml", "2+S.eml"}));
    EXPECT_TRUE(DeleteFileAt(m_dir + "/1+S.eml"));
    // Deleting a file that is already gone still reports true.
    EXPECT_TRUE(DeleteFileAt(m_dir + "/1+S.eml"));
}

}  // namespace
