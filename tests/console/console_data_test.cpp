// The console's views and account deletes against a real database in a temporary program folder,
// and the desktop opener.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "program_folder.h"
#include "console/commands.h"
#include "console/console_ids.h"
#include "console/desktop_open.h"
#include "console/external_account_form.h"
#include "console/views.h"
#include "data/data_system.h"

class ConsoleViews : public DataFolderTest {};

// A row another tool wrote, with values the account cannot be used with: the list says what
// each holds and that it is no port or holds a NUL byte, and the account's form shows the stored
// text, which its OK refuses.
TEST_F(ConsoleViews, ExternalAccountValuesThatCannotBeUsedAreShownAsStoredAndNamed) {
    ExternalAccountInfo a;
    a.EmailAddress = "a@provider.test";
    a.LoginUsername = "bee";
    ASSERT_TRUE(theDataExternalAccount.AddAccount(a));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(theDataSystem.DatabasePath().c_str(), &db), SQLITE_OK);
    const char* sql =
        "update ExternalAccount set Pop3Port='48203abc', SmtpPort=99999999999, LoginUsername='b' || char(0) || 'ee'";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    ViewTable table;
    ASSERT_TRUE(LoadView(kViewExternal, table));
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][2], "b\\0ee (holds a NUL byte)");
    EXPECT_EQ(table.rows[0][4], "48203abc (not a port)");
    EXPECT_EQ(table.rows[0][7], "99999999999 (not a port)");

    CExternalAccountForm form;
    form.SetEditAddress("a@provider.test");
    ASSERT_TRUE(form.Load());
    EXPECT_EQ(form.fields.Pop3Port, "48203abc");
    EXPECT_EQ(form.fields.SmtpPort, "99999999999");
    EXPECT_EQ(form.Store(), StoreResult::BadPort);
}

TEST_F(ConsoleViews, ExternalAccountsShowPortsAndSwitchesNeverThePassword) {
    ViewTable table;
    ASSERT_TRUE(LoadView(kViewExternal, table));
    ASSERT_EQ(table.columns.size(), 10u);
    EXPECT_TRUE(table.rows.empty());  // an empty table: headings only
    EXPECT_EQ(table.columns[2].headingId, 171);
    EXPECT_EQ(table.columns[9].headingId, 125);
    EXPECT_EQ(table.columns[5].width, 80);

    ExternalAccountInfo b =
        ExternalAccount("b@provider.test", "bee", "hidden-secret", "pop.provider.test", "smtp.provider.test");
    b.Pop3Port = 995;
    b.Pop3Ssl = 1;
    b.SmtpPort = 465;
    b.SmtpSsl = 1;
    b.SmtpAuth = 0;
    b.Enabled = 0;
    ExternalAccountInfo a = b;
    a.EmailAddress = "A@provider.test";
    a.Enabled = 1;
    a.Pop3Ssl = 0;
    a.SmtpAuth = 1;
    ASSERT_TRUE(theDataExternalAccount.AddAccount(b));
    ASSERT_TRUE(theDataExternalAccount.AddAccount(a));

    ASSERT_TRUE(LoadView(kViewExternal, table));
    ASSERT_EQ(table.rows.size(), 2u);  // ordered by address, ignoring case
    EXPECT_EQ(table.rows[0], (std::vector<std::string>{"A@provider.test", "Yes", "bee", "pop.provider.test", "995",
                                                       "No", "smtp.provider.test", "465", "Yes", "Yes"}));
    EXPECT_EQ(table.rows[1], (std::vector<std::string>{"b@provider.test", "No", "bee", "pop.provider.test", "995",
                                                       "Yes", "smtp.provider.test", "465", "Yes", "No"}));
    for (const auto& row : table.rows)
        for (const std::string& cell : row) EXPECT_EQ(cell.find("hidden-secret"), std::string::npos);

    // Delete after Yes removes the selected row's account; the rebuilt view no longer has it.
    EXPECT_TRUE(DeleteViewAccount(kViewExternal, "a@PROVIDER.test"));
    ASSERT_TRUE(LoadView(kViewExternal, table));
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][0], "b@provider.test");
}

TEST_F(ConsoleViews, LocalAccountsAndTodaysLog) {
    ASSERT_TRUE(AddLocalAccount("alice@example.test", "pw", "Alice 李", "me@provider.test"));
    ViewTable table;
    ASSERT_TRUE(LoadView(kViewLocal, table));
    ASSERT_EQ(table.columns.size(), 4u);
    EXPECT_EQ(table.columns[3].width, 200);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0], (std::vector<std::string>{"alice@example.test", "Yes", "Alice 李", "me@provider.test"}));

    ASSERT_TRUE(theDataLog.WriteLog("system", "IMAP startup OK: port 143.", "start"));
    ASSERT_TRUE(theDataLog.WriteLog("alice@example.test", "bob@example.test", "send"));
    ASSERT_TRUE(LoadView(kViewLog, table));
    ASSERT_EQ(table.rows.size(), 2u);
    // Columns: time, source, command, destination.
    EXPECT_EQ(table.columns[2].headingId, 180);
    EXPECT_EQ(table.rows[0][1], "system");
    EXPECT_EQ(table.rows[0][2], "start");
    EXPECT_EQ(table.rows[0][3], "IMAP startup OK: port 143.");
    EXPECT_EQ(table.rows[1][2], "send");
    EXPECT_FALSE(table.rows[1][0].empty());

    EXPECT_TRUE(DeleteViewAccount(kViewLocal, "alice@example.test"));
    EXPECT_FALSE(DeleteViewAccount(kViewLog, "alice@example.test"));
    ASSERT_TRUE(LoadView(kViewLocal, table));
    EXPECT_TRUE(table.rows.empty());

    // The root and unknown ids fill nothing.
    table.rows = {{"kept"}};
    EXPECT_FALSE(LoadView(kViewRoot, table));
    EXPECT_FALSE(LoadView(kViewNone, table));
    EXPECT_EQ(table.rows.size(), 1u);
}

TEST_F(ConsoleViews, OpenerGetsTheHelpFileAndTheHomePageWithoutAShell) {
    // A stand-in opener that writes its arguments to a file.
    std::string record = m_home + "/opened.txt";
    std::string opener = m_home + "/opener.sh";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << record << "'\n";
    }
    chmod(opener.c_str(), 0700);
    SetDesktopOpenerForTest(opener);
    auto opened = [&] {
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(record);
            std::stringstream text;
            text << in.rdbuf();
            if (!text.str().empty() && text.str().back() == '|') return text.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string();
    };
    EXPECT_TRUE(HelpFilePath().ends_with("/quillmere.pdf"));
    ASSERT_TRUE(OpenWithDesktop(HelpFilePath()));
    EXPECT_EQ(opened(), HelpFilePath() + "|");
    unlink(record.c_str());

    EXPECT_EQ(HomePageAddress(), "https://quillmere.example/");
    ASSERT_TRUE(theDataSystem.SetParam("HomePage", "https://example.test/a b;$(touch x)"));
    ASSERT_TRUE(OpenWithDesktop(HomePageAddress()));
    // One argument, exactly as stored: no shell ever sees it.
    EXPECT_EQ(opened(), "https://example.test/a b;$(touch x)|");
    EXPECT_FALSE(std::filesystem::exists(m_home + "/x"));
    ReapDesktopOpeners();

    SetDesktopOpenerForTest(m_home + "/missing-opener");
    EXPECT_FALSE(OpenWithDesktop("anything"));
    SetDesktopOpenerForTest("");
}

namespace {

// The mask lines of a process's status ("SigBlk", "SigIgn"): its hexadecimal value.
unsigned long long StatusMask(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    return ~0ull;
}

// A child of this process that runs `program` (by its command name), 0 when none yet.
pid_t ChildRunning(const std::string& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == getpid() && command == program)
                return std::stoi(name);
    }
    return 0;
}

}  // namespace

// The program blocks SIGTERM and SIGINT and ignores SIGPIPE; what the opener starts must not
// inherit that, or it could neither be stopped nor notice a closed pipe.
TEST(DesktopOpener, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
    struct sigaction ignore = {}, savedPipe = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe), 0);

    SetDesktopOpenerForTest("sleep");
    const bool started = OpenWithDesktop("30");
    pid_t child = 0;
    for (int i = 0; started && i < 250 && !child; ++i) {
        child = ChildRunning("sleep");
        if (!child) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const unsigned long long childBlocked = child ? StatusMask(child, "SigBlk") : ~0ull;
    const unsigned long long childIgnored = child ? StatusMask(child, "SigIgn") : ~0ull;
    if (child) kill(child, SIGKILL);
    for (int i = 0; child && i < 250 && ChildRunning("sleep"); ++i) {
        ReapDesktopOpeners();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SetDesktopOpenerForTest("");
    sigaction(SIGPIPE, &savedPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    ASSERT_TRUE(started);
    ASSERT_NE(child, 0) << "the opener never ran";
    EXPECT_EQ(childBlocked, 0u);
    // The C library's own two signals above 31 are set by it alone; a program of its own sets
    // them again when it starts.
    const unsigned long long standard = (1ull << 31) - 1;
    EXPECT_EQ(childIgnored & standard, 0u);
}
