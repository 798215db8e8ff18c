// Mail paths: the spellings of a folder, safe components and folders that ignore letter case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/mail_path.h"
#include "temp_folder.h"

namespace {

// A folder is given with or without its trailing "/": both spellings name one folder, and a file
// in it has one path.
TEST(MailPath, EitherSpellingOfAFolderNamesOneFolder) {
    struct Case {
        const char* folder;
        const char* normal;
        const char* file;
    };
    const Case cases[] = {
        {"x", "x", "x/7.eml"},
        {"x/", "x", "x/7.eml"},
        {"x//", "x", "x/7.eml"},
        {"/", "/", "/7.eml"},
        {"//", "/", "/7.eml"},
        {"/mail/a.b@x.com", "/mail/a.b@x.com", "/mail/a.b@x.com/7.eml"},
        {"/mail/a.b@x.com/", "/mail/a.b@x.com", "/mail/a.b@x.com/7.eml"},
        {"/mail/.x/", "/mail/.x", "/mail/.x/7.eml"},
        {"", "", ""},  // an unresolved folder names no file
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalFolderPath(c.folder), c.normal) << c.folder;
        EXPECT_EQ(MailFilePath(c.folder, "7.eml"), c.file) << c.folder;
    }
}

TEST(MailPath, SafeFolderComponents) {
    for (const char* ok : {"alice@x.com", "O'Neil@x.com", "Inbox", "a b", "...x", "\xe5\xbc\xa0@x.com"}) {
        EXPECT_TRUE(IsSafeFolderComponent(ok)) << ok;
    }
    for (const std::string& bad :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
          std::string("a\tb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsSafeFolderComponent(bad)) << bad;
    }
    EXPECT_EQ(SplitFolderText("archive\\inbox"), (std::vector<std::string>{"archive", "inbox"}));
    EXPECT_EQ(SplitFolderText("/Archive//Sents/"), (std::vector<std::string>{"Archive", "Sents"}));
}

TEST(MailPath, ComponentsResolveWithoutRegardToCase) {
    CTempFolder temp("quill-paths");
    ASSERT_FALSE(temp.Path().empty());
    std::string root = temp.Path() + "/mail";
    EXPECT_EQ(ResolveMailFolder(root, {"Alice@X.com", "Archive", "Inbox"}, true), root + "/Alice@X.com/Archive/Inbox");
    EXPECT_EQ(ResolveMailFolder(root, {"alice@x.com", "archive", "inbox"}, true), root + "/Alice@X.com/Archive/Inbox");
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(root)) made.push_back(entry.path().filename());
    EXPECT_EQ(made, std::vector<std::string>{"Alice@X.com"});
    // Without create a missing part keeps the given spelling and nothing is made.
    EXPECT_EQ(ResolveMailFolder(root, {"ALICE@X.COM", "outbox"}), root + "/Alice@X.com/outbox");
    EXPECT_FALSE(PathExists(root + "/Alice@X.com/outbox"));
    // An exact spelling wins over another one.
    MakeFolder(root + "/alice@x.com");
    EXPECT_EQ(ResolveMailFolder(root, {"alice@x.com"}), root + "/alice@x.com");
    EXPECT_EQ(ResolveMailFile(root, {"ALICE@x.com", "ARCHIVE", "INBOX"}, "7+S.eml"),
              root + "/Alice@X.com/Archive/Inbox/7+S.eml");
    EXPECT_EQ(ResolveMailFolder(root, {"a", ".."}, true), "");
    EXPECT_EQ(ResolveMailFile(root, {"a"}, "x/y.eml"), "");
}

}  // namespace
