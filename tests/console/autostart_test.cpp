// The autostart entry in a temporary XDG_CONFIG_HOME: quoting of the Exec line, write, read,
// rewrite and delete.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "console/autostart.h"
#include "platform/file_ops.h"
#include "temp_folder.h"

namespace {

// Each test gets its own temporary folder, and XDG_CONFIG_HOME points at a "config" subfolder that
// does not exist yet. TearDown restores the variable to what it was before SetUp.
class AutostartTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp, so no test ever runs with XDG_CONFIG_HOME pointing at an
    // empty path.
    void SetUp() override {
        m_temp = std::make_unique<CTempFolder>("quill-autostart");
        ASSERT_FALSE(m_temp->Path().empty());
        m_folder = m_temp->Path();
        // The old value is recorded apart from the flag so that TearDown can tell "was unset" from
        // "was set to empty". It unsets the variable in the first case.
        if (const char* old = getenv("XDG_CONFIG_HOME")) m_saved = old, m_hadSaved = true;
        // A configuration folder that does not exist yet: the write makes it.
        setenv("XDG_CONFIG_HOME", (m_folder + "/config").c_str(), 1);
    }
    void TearDown() override {
        // The variable is restored before the folder goes, so nothing after TearDown sees
        // XDG_CONFIG_HOME naming a deleted folder.
        if (m_hadSaved) setenv("XDG_CONFIG_HOME", m_saved.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        m_temp.reset();
    }
    // The result of ReadWholeFile is not checked. Callers see only the text it left in data, which
    // starts empty.
    std::string Entry() {
        std::string data;
        ReadWholeFile(AutostartPath(), data);
        return data;
    }
    // This bypasses WriteAutostart so that any bytes, malformed ones included, can be put at the
    // entry's path. The unnamed ofstream flushes and closes at the end of the statement, before
    // the entry is read.
    void WriteRaw(const std::string& data) {
        std::filesystem::create_directories(m_folder + "/config/autostart");
        std::ofstream(AutostartPath()) << data;
    }

    std::unique_ptr<CTempFolder> m_temp;
    std::string m_folder, m_saved;
    bool m_hadSaved = false;
};

TEST(AutostartQuoting, ExecValueFollowsTheDesktopEntryRules) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/quillmere", R"("/usr/bin/quillmere" -mini)"},
        {"/home/a b/quillmere", R"("/home/a b/quillmere" -mini)"},
        {"/opt/q\"x/quillmere", R"("/opt/q\\"x/quillmere" -mini)"},
        {"/opt/$HOME/`q`", R"("/opt/\\$HOME/\\`q\\`" -mini)"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash" -mini)"},
        {"/opt/100%/q", R"("/opt/100%%/q" -mini)"},
        {"/opt/new\nline", R"("/opt/new\nline" -mini)"},
        {"/opt/邮件/quillmere", R"("/opt/邮件/quillmere" -mini)"},
    };
    // The path is streamed after the check, so a failure names the case that broke.
    for (const Case& c : cases) EXPECT_EQ(AutostartExecValue(c.path), c.exec) << c.path;
}

// With a program folder of its own the entry starts the program through env, the folder quoted by
// the same rules as the path.
TEST(AutostartQuoting, HomeFolderGoesThroughEnv) {
    // The folder goes through the same escaping as the program path: " $ ` become \\-escaped and %
    // becomes %%. Non-ASCII text passes unchanged.
    struct Case {
        const char* home;
        const char* exec;
    } cases[] = {
        {"/srv/quill", R"(env QUILLMERE_HOME="/srv/quill" "/usr/bin/quillmere" -mini)"},
        {"/srv/a b", R"(env QUILLMERE_HOME="/srv/a b" "/usr/bin/quillmere" -mini)"},
        {"/srv/$q\"`%", R"(env QUILLMERE_HOME="/srv/\\$q\\"\\`%%" "/usr/bin/quillmere" -mini)"},
        {"/srv/邮件", R"(env QUILLMERE_HOME="/srv/邮件" "/usr/bin/quillmere" -mini)"},
    };
    for (const Case& c : cases) EXPECT_EQ(AutostartExecValue("/usr/bin/quillmere", c.home), c.exec) << c.home;
}

// The fixture restores only XDG_CONFIG_HOME, so this test saves and restores QUILLMERE_HOME
// itself. The value is copied into a string because a later setenv can invalidate the pointer
// getenv returned.
TEST_F(AutostartTest, EntryCarriesTheProgramFolderWhenOneIsSet) {
    const char* saved = getenv("QUILLMERE_HOME");
    const std::string savedHome = saved ? saved : "";
    struct Case {
        // Unset and empty give the same plain Exec. The trailing slash of "/srv/quill/" is
        // dropped, and a relative folder is made absolute against the current folder.
        const char* home;  // null: unset
        std::string exec;
    } cases[] = {
        {nullptr, R"("/opt/q" -mini)"},
        {"", R"("/opt/q" -mini)"},
        {"/srv/quill/", R"(env QUILLMERE_HOME="/srv/quill" "/opt/q" -mini)"},
        // Relative to the working folder, which the start at logon does not share.
        {"rel/home",
         "env QUILLMERE_HOME=\"" + std::filesystem::current_path().string() + "/rel/home\" \"/opt/q\" -mini"},
    };
    // Each case rewrites the entry and reads its Exec back, so the result reflects only the
    // variable as that case left it.
    for (const Case& c : cases) {
        if (c.home) setenv("QUILLMERE_HOME", c.home, 1);
        else unsetenv("QUILLMERE_HOME");
        ASSERT_TRUE(WriteAutostart("/opt/q"));
        EXPECT_EQ(ReadAutostartExec(), c.exec) << (c.home ? c.home : "(unset)");
    }
    if (saved) setenv("QUILLMERE_HOME", savedHome.c_str(), 1);
    else unsetenv("QUILLMERE_HOME");
}

// The first check relies on SetUp having pointed XDG_CONFIG_HOME into the temporary folder.
TEST_F(AutostartTest, PathFollowsXdgConfigHomeOrHome) {
    EXPECT_EQ(AutostartPath(), m_folder + "/config/autostart/quillmere.desktop");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    // With HOME unset there is no expected path to compare, so the fallback check is skipped.
    if (!home.empty()) {
        EXPECT_EQ(AutostartPath(), home + "/.config/autostart/quillmere.desktop");
    }
}

// The temporary configuration folder starts without an entry, so autostart is off.
TEST_F(AutostartTest, WriteRewriteAndDelete) {
    EXPECT_FALSE(IsAutostartOn());
    EXPECT_TRUE(DeleteAutostart());  // nothing there: still a success

    ASSERT_TRUE(WriteAutostart("/opt/old place/quillmere"));
    EXPECT_TRUE(IsAutostartOn());
    EXPECT_EQ(ReadAutostartExec(), R"("/opt/old place/quillmere" -mini)");
    std::string entry = Entry();
    // rfind with position 0 matches only at the start, so the entry must begin with its group
    // header.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;

    ASSERT_TRUE(WriteAutostart("/opt/new/quillmere"));  // replaced whole
    EXPECT_EQ(ReadAutostartExec(), R"("/opt/new/quillmere" -mini)");
    EXPECT_EQ(Entry().find("old place"), std::string::npos);
    // Only the entry is left in the folder: the temporary file was renamed.
    int files = 0;
    // The comma expression with (void)e counts the entries without an unused-variable warning.
    for (auto& e : std::filesystem::directory_iterator(m_folder + "/config/autostart")) ++files, (void)e;
    EXPECT_EQ(files, 1);

    ASSERT_TRUE(DeleteAutostart());
    EXPECT_FALSE(PathExists(AutostartPath()));
    EXPECT_FALSE(IsAutostartOn());
}

// Autostart counts as on only when an Exec key spelled exactly so, in the [Desktop Entry] group,
// has a non-blank value. CRLF line ends, spaces around "=", a comment before the group and a
// missing final newline are all still accepted.
TEST_F(AutostartTest, OnOnlyWithANonEmptyExecInTheEntryGroup) {
    struct Case {
        const char* file;
        bool on;
    } cases[] = {
        {"[Desktop Entry]\nExec=\n", false},
        {"[Desktop Entry]\nExec=   \n", false},
        {"[Desktop Entry]\nName=Quillmere\n", false},
        {"", false},
        {"[Other]\nExec=/bin/true\n", false},
        {"[Desktop Entry]\nExecX=/bin/true\n", false},
        {"[Desktop Entry]\r\nExec = \"/q\" -mini\r\n", true},
        {"# note\n[Desktop Entry]\nExec=/q -mini", true},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so only the current text decides the result.
        WriteRaw(c.file);
        EXPECT_EQ(IsAutostartOn(), c.on) << c.file;
    }
}

TEST_F(AutostartTest, WriteFailsWhenTheFolderCannotBeMade) {
    // The configuration "folder" is a file: nothing can be made below it.
    std::ofstream(m_folder + "/config") << "x";
    // The write reports failure by returning false. The test expects no exception.
    EXPECT_FALSE(WriteAutostart("/q"));
    // A failed write leaves no entry behind.
    EXPECT_FALSE(IsAutostartOn());
}

}  // namespace
