/*
 * Tests how ProgramFolder and ProgramFilePath find the program's folder. When QUILLMERE_HOME is
 * set and not empty, it names the folder; otherwise the folder is the one holding the running
 * executable. The fixture saves the variable before each test and restores it afterwards.
 */
#include "platform/program_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class ProgramFolderTest : public ::testing::Test {
protected:
    // Recording whether the variable was set at all lets TearDown unset it again instead of
    // leaving it set to an empty value.
    void SetUp() override {
        const char* home = std::getenv("QUILLMERE_HOME");
        m_had = home != nullptr;
        if (home) m_saved = home;
    }
    void TearDown() override {
        if (m_had) setenv("QUILLMERE_HOME", m_saved.c_str(), 1);
        else unsetenv("QUILLMERE_HOME");
    }
    bool m_had = false;
    std::string m_saved;
};

TEST_F(ProgramFolderTest, HomeVariableNamesTheFolder) {
    setenv("QUILLMERE_HOME", "/tmp/quill-home/", 1);
    // The trailing slash is dropped from the folder, while a bare "/" is kept, so that the file
    // path becomes "/log" and not "//log".
    EXPECT_EQ(ProgramFolder(), "/tmp/quill-home");
    EXPECT_EQ(ProgramFilePath("db.mdb"), "/tmp/quill-home/db.mdb");
    setenv("QUILLMERE_HOME", "/", 1);
    EXPECT_EQ(ProgramFilePath("log"), "/log");
}

TEST_F(ProgramFolderTest, WithoutTheVariableItIsTheExecutablesFolder) {
    char exe[4096];
    // readlink does not add a terminating NUL, so exactly n bytes are taken. The one byte held
    // back leaves room to detect a path that was cut short.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string path(exe, static_cast<size_t>(n));
    std::string folder = path.substr(0, path.rfind('/'));
    // An unset variable and an empty one must both fall back to the executable's folder.
    for (bool empty : {false, true}) {
        if (empty) setenv("QUILLMERE_HOME", "", 1);
        else unsetenv("QUILLMERE_HOME");
        EXPECT_EQ(ProgramExecutablePath(), path);
        EXPECT_EQ(ProgramFolder(), folder);
        EXPECT_EQ(ProgramFilePath("mail"), folder + "/mail");
    }
}

}  // namespace
