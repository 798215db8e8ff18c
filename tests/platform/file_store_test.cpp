// Mail paths that ignore letter case, complete-then-rename writes and the INI counter file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/file_ops.h"
#include "platform/ini_file.h"
#include "platform/mail_path.h"
#include "temp_folder.h"

namespace {

// This is the same per-test folder fixture. Names returns a sorted listing that the tests compare
// against.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = m_temp.Path();
        ASSERT_FALSE(m_dir.empty());
    }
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

TEST(MailPath, SafeFolderComponents) {
    // Apostrophes, spaces, leading dots followed by other characters, and bytes outside ASCII are
    // all accepted.
    for (const char* ok : {"alice@x.com", "O'Neil@x.com", "Inbox", "a b", "...x", "\xe5\xbc\xa0@x.com"}) {
        EXPECT_TRUE(IsSafeFolderComponent(ok)) << ok;
    }
    // The NUL case is built with an explicit length of 3 so that the embedded NUL stays in the
    // string; the tab and DEL cases cover control bytes.
    for (const std::string& bad :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
          std::string("a\tb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsSafeFolderComponent(bad)) << bad;
    }
    // Both slash kinds split the text, and the empty pieces from leading, doubled or trailing
    // separators are dropped.
    EXPECT_EQ(SplitFolderText("archive\\inbox"), (std::vector<std::string>{"archive", "inbox"}));
    EXPECT_EQ(SplitFolderText("/Archive//Sents/"), (std::vector<std::string>{"Archive", "Sents"}));
}

using MailPathFolders = TempFolder;

TEST_F(MailPathFolders, ComponentsResolveWithoutRegardToCase) {
    std::string root = m_dir + "/mail";
    // With create set, missing folders are made in the given spelling. The lower-case call then
    // finds those folders and returns their stored spelling.
    EXPECT_EQ(ResolveMailFolder(root, {"Alice@X.com", "Archive", "Inbox"}, true), root + "/Alice@X.com/Archive/Inbox");
    EXPECT_EQ(ResolveMailFolder(root, {"alice@x.com", "archive", "inbox"}, true), root + "/Alice@X.com/Archive/Inbox");
    // One entry at the top shows that the lower-case call made no second folder.
    EXPECT_EQ(Names(root), std::vector<std::string>{"Alice@X.com"});
    // Without create a missing part keeps the given spelling and nothing is made.
    EXPECT_EQ(ResolveMailFolder(root, {"ALICE@X.COM", "outbox"}), root + "/Alice@X.com/outbox");
    EXPECT_FALSE(PathExists(root + "/Alice@X.com/outbox"));
    // An exact spelling wins over another one.
    MakeFolder(root + "/alice@x.com");
    // Once both spellings exist, the exact one is returned.
    EXPECT_EQ(ResolveMailFolder(root, {"alice@x.com"}), root + "/alice@x.com");
    EXPECT_EQ(ResolveMailFile(root, {"ALICE@x.com", "ARCHIVE", "INBOX"}, "7+S.eml"),
              root + "/Alice@X.com/Archive/Inbox/7+S.eml");
    // A ".." component gives an empty path even with create set, and so does a file name that
    // contains a slash.
    EXPECT_EQ(ResolveMailFolder(root, {"a", ".."}, true), "");
    EXPECT_EQ(ResolveMailFile(root, {"a"}, "x/y.eml"), "");
}

using FileOps = TempFolder;

// The last argument false forbids replacing the file, so the second write fails and "one" stays in
// it.
TEST_F(FileOps, AtomicWritesReplaceOnlyWhenAskedAndLeaveNoTemporaryFile) {
    std::string path = m_dir + "/config.ini";
    ASSERT_TRUE(WriteFileAtomic(path, "one", false));
    EXPECT_FALSE(WriteFileAtomic(path, "two", false));
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, "one");
    ASSERT_TRUE(WriteFileAtomic(path, "three"));
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, "three");
    EXPECT_FALSE(WriteFileAtomic(m_dir + "/missing/x", "y"));
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"config.ini"});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // None of the group or other permission bits may be set on the written file.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(FileOps, WriterShowsTheFileOnlyAfterCommit) {
    std::string path = m_dir + "/5.eml";
    {
        // The writer goes out of scope without Commit, which must leave nothing in the folder.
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
    // If the low-order 500 is dropped during the copy, the time comparison fails.
    const int64_t when = 1234567890LL * 1000000000LL + 500;
    ASSERT_TRUE(SetModificationTime(from, when));
    ASSERT_TRUE(CopyFileKeepTime(from, m_dir + "/2+S.eml"));
    std::vector<FindFileData> found;
    FindFiles(m_dir, "2+s.EML", found);  // the search ignores case
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ftLastWriteTime, when);
    EXPECT_EQ(found[0].nFileSize, 7u);
    EXPECT_FALSE(CopyFileKeepTime(from, m_dir + "/2+S.eml"));
    EXPECT_FALSE(CopyFileKeepTime(m_dir + "/none.eml", m_dir + "/3.eml"));

    // The failed move leaves 1.eml in place, so the move that follows can succeed.
    EXPECT_FALSE(MoveNoReplace(from, m_dir + "/2+S.eml"));
    EXPECT_TRUE(MoveNoReplace(from, m_dir + "/1+S.eml"));
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"1+S.eml", "2+S.eml"}));
    EXPECT_TRUE(DeleteFileAt(m_dir + "/1+S.eml"));
    EXPECT_TRUE(DeleteFileAt(m_dir + "/1+S.eml"));
}

using IniFile = TempFolder;

// Loading a file that does not exist fails.
TEST_F(IniFile, NamesIgnoreCaseAndSaveRoundTrips) {
    std::string path = m_dir + "/config.ini";
    CIniFile ini;
    EXPECT_FALSE(ini.Load(path));
    // The file holds a comment line, a section in lower case, a key in upper case with spaces
    // around the '=' and after the value, and a value that itself contains '='.
    std::ofstream(path) << "; counter\n[userinfo]\nMAXID = 41 \n[Other]\nKey=a=b\n";
    ASSERT_TRUE(ini.Load(path));
    long long value = 0;
    // Section and key lookups ignore case, the value is trimmed to 41, and the line is split only
    // at its first '='.
    EXPECT_TRUE(ini.GetInt("UserInfo", "MaxID", value));
    EXPECT_EQ(value, 41);
    EXPECT_EQ(ini.GetString("other", "key"), "a=b");
    ini.SetString("UserInfo", "MaxID", "42");
    ini.SetString("New", "K", "v");
    ASSERT_TRUE(ini.Save(path));
    CIniFile again;
    ASSERT_TRUE(again.Load(path));
    // Save keeps the stored spelling of sections and keys, drops the comment line, writes no
    // spaces around '=', ends lines with CRLF and adds the new section at the end.
    EXPECT_EQ(again.Text(), "[userinfo]\r\nMAXID=42\r\n[Other]\r\nKey=a=b\r\n[New]\r\nK=v\r\n");
    // GetInt fails on empty text, on trailing non-digits, on text with no digits and on a 20-digit
    // number too large for long long.
    for (const char* bad : {"", "12x", "x", "99999999999999999999"}) {
        CIniFile broken;
        broken.SetString("UserInfo", "MaxID", bad);
        EXPECT_FALSE(broken.GetInt("UserInfo", "MaxID", value)) << bad;
    }
}

}  // namespace
