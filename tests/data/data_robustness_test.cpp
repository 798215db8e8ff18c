// What the data layer does against guessing, crashes and failures at start-up.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/service_limits.h"
#include "program_folder.h"
#include "store/data_mail.h"
#include "store/data_startup.h"

namespace {

using DataRobustness = DataFolderTest;

LocalAccountInfo Account(const std::string& address, const std::string& password, int enabled = 1) {
    LocalAccountInfo a;
    a.EmailAddress = address;
    a.LoginPassword = password;
    a.Enabled = enabled;
    return a;
}

// The shortest time of CheckLogin for each login, in microseconds, over rounds that take the
// logins in turn, so that a busy machine slows them alike.
std::vector<double> FastestChecks(const std::vector<std::pair<std::string, std::string>>& logins) {
    std::vector<double> best(logins.size(), 1e12);
    for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < logins.size(); ++i) {
            auto started = std::chrono::steady_clock::now();
            EXPECT_FALSE(theDataLocalAccount.CheckLogin(logins[i].first, logins[i].second));
            auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started);
            best[i] = std::min(best[i], took.count());
        }
    }
    return best;
}

TEST_F(DataRobustness, UnknownAndDisabledLoginsCostAHashLikeAWrongPassword) {
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Account("alice@x.com", "right")));
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Account("off@x.com", "right", 0)));
    std::vector<double> t =
        FastestChecks({{"alice@x.com", "wrong"}, {"nobody@x.com", "wrong"}, {"off@x.com", "right"}});
    // Without a hash of their own the last two answer a thousand times faster; the margin is
    // wide because the machine may be busy.
    EXPECT_GT(t[1], t[0] * 0.05);
    EXPECT_GT(t[2], t[0] * 0.05);
}

// What `run` writes to standard error.
std::string StandardErrorOf(const std::function<void()>& run, const std::string& scratch) {
    fflush(stderr);
    int saved = dup(2);
    int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
    run();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(scratch);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST_F(DataRobustness, StartUpMakesTheLogAndMailTreesPrivateAndRemovesLeftTemporaries) {
    PointAll(m_home);
    const std::string box = m_home + "/mail/a@x.com/Inbox";
    std::filesystem::create_directories(box);
    for (const char* folder : {"/log", "/mail", "/mail/a@x.com", "/mail/a@x.com/Inbox"})
        chmod((m_home + folder).c_str(), 0755);
    // Left by a crash: a message being written, a staged copy, a counter being replaced.
    const char* left[] = {".5.eml.tmp-Ab12Cd", ".7+S.eml.tmp-staged", "../.config.ini.tmp-x1Y2z3"};
    const char* kept[] = {"5.eml", ".hidden", "notes.tmp-1", "../config.ini"};
    for (const char* name : left) Touch(box + "/" + name);
    for (const char* name : kept) Touch(box + "/" + name);

    std::string err =
        StandardErrorOf([] { EXPECT_EQ(OpenAllDataObjects(), DataOpening::Opened); }, m_home + "/err.txt");
    for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(box + "/" + name)) << name;
    for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(box + "/" + name)) << name;
    for (const char* folder : {"/log", "/mail", "/mail/a@x.com", "/mail/a@x.com/Inbox"})
        EXPECT_EQ(ModeOf(m_home + folder), 0700) << folder;
    EXPECT_NE(err.find("removed 3 temporary file(s)"), std::string::npos) << err;

    // Folders made later are private too.
    MakeAccountFolders("b@x.com");
    EXPECT_EQ(ModeOf(m_home + "/mail/b@x.com/Archive/Sents"), 0700);
}

TEST_F(DataRobustness, DataObjectsThatCannotOpenAreReportedOnStandardError) {
    PointAll(m_home);
    std::filesystem::remove(m_home + "/db.mdb");
    std::filesystem::create_directory(m_home + "/db.mdb");  // no database can be made there
    std::string err =
        StandardErrorOf([] { EXPECT_EQ(OpenAllDataObjects(), DataOpening::Failed); }, m_home + "/err.txt");
    for (const char* what :
         {"the settings", "the collected message ids", "the external accounts", "the local accounts"})
        EXPECT_NE(err.find(std::string("cannot open ") + what + " (" + m_home + "/db.mdb)"), std::string::npos)
            << what << "\n"
            << err;
    EXPECT_EQ(err.find("cannot open the activity log"), std::string::npos) << err;
    std::filesystem::remove(m_home + "/db.mdb");
}

TEST_F(DataRobustness, AFileLockedByAnotherConnectionIsNotTakenForANewOne) {
    ASSERT_TRUE(theDataSystem.SetParam("PortPOP3", "2110"));
    const std::string path = theDataSystem.DatabasePath();
    PointAll(m_home);
    EXPECT_FALSE(DatabaseLocked(path, 100));
    // Another connection that keeps everyone else from reading the file.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    for (const char* sql : {"pragma journal_mode", "pragma locking_mode=exclusive", "begin exclusive",
                            "select count(*) from sqlite_master"})
        ASSERT_EQ(sqlite3_exec(holder, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    EXPECT_TRUE(DatabaseLocked(path, 100));

    ServiceLimits limits = CurrentServiceLimits();
    limits.databaseBusyMs = 300;
    SetServiceLimitsForTest(limits);
    EXPECT_FALSE(theDataSystem.Open());  // waits out the busy time, then gives up
    ResetServiceLimits();
    EXPECT_TRUE(theDataSystem.LastFailureWasLock()) << theDataSystem.LastErrorText();
    EXPECT_FALSE(theDataSystem.IsConnectionOpen());

    sqlite3_close(holder);
    EXPECT_FALSE(DatabaseLocked(path, 100));
    ASSERT_TRUE(theDataSystem.Open());
    std::string value;
    EXPECT_TRUE(theDataSystem.ReadParam("PortPOP3", value));
    EXPECT_EQ(value, "2110");
    EXPECT_TRUE(theDataSystem.ReadParam("NoSuchSetting", value));
    EXPECT_EQ(value, "");
}

// Shows the wait slowly, as a window built on a loaded machine does, and notes when it was shown.
class CSlowWaitView : public LockWaitView {
public:
    void Waiting(const std::string&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        shown = std::chrono::steady_clock::now();
    }
    void Pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void Ended() override { ended = true; }

    std::chrono::steady_clock::time_point shown;
    bool ended = false;
};

TEST_F(DataRobustness, TheWaitForALockedFileLastsItsLimitFromTheShownWaitOn) {
    const std::string path = theDataSystem.DatabasePath();
    PointAll(m_home);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    for (const char* sql : {"pragma journal_mode", "pragma locking_mode=exclusive", "begin exclusive",
                            "select count(*) from sqlite_master"})
        ASSERT_EQ(sqlite3_exec(holder, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;

    // The view takes longer to show the wait than the whole limit: the limit still counts from
    // the shown wait on.
    ServiceLimits limits = CurrentServiceLimits();
    limits.databaseLockMs = 600;
    SetServiceLimitsForTest(limits);
    CSlowWaitView view;
    testing::internal::CaptureStderr();
    const DataOpening opened = OpenAllDataObjects(&view);
    const auto gaveUp = std::chrono::steady_clock::now();
    const std::string err = testing::internal::GetCapturedStderr();
    ResetServiceLimits();
    sqlite3_close(holder);

    EXPECT_EQ(opened, DataOpening::Locked);
    EXPECT_TRUE(view.ended);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gaveUp - view.shown).count(), 600) << err;
    EXPECT_NE(err.find("stayed locked by another process"), std::string::npos) << err;
}

}  // namespace
