// Database creation, settings, accounts and collected ids on a real db.mdb.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/service_limits.h"
#include "program_folder.h"

namespace {

// Runs a query on the file through a connection of its own; one column of every row.
std::vector<std::string> Query(const std::string& db, const std::string& sql, int column = 0) {
    // Uses a connection of its own, so the results are what is stored in the file, not what a data
    // object holds. A NULL cell comes back as "<null>".
    sqlite3* handle = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    // Stepping also runs insert statements, which is how a test writes a row as another tool
    // would.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, column);
        out.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return out;
}

using DataObjects = DataFolderTest;

TEST_F(DataObjects, FirstStartCreatesPrivateDatabaseWithTablesAndThreeSettings) {
    std::string db = m_home + "/db.mdb";
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    // Only the permission bits are compared; 0600 means read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(theDataSystem.IsConnectionOpen());
    EXPECT_TRUE(theDataLocalAccount.IsConnectionOpen());
    EXPECT_TRUE(theDataExternalAccount.IsConnectionOpen());
    EXPECT_TRUE(theDataPop3Uidl.IsConnectionOpen());
    EXPECT_EQ(Query(db, "select name from sqlite_master where type='table' order by name"),
              (std::vector<std::string>{"Config", "ExternalAccount", "LocalAccount", "Pop3Uidl"}));
    EXPECT_EQ(Query(db, "select ParamName || '=' || ParamValue from Config order by ParamName"),
              (std::vector<std::string>{"PortIMAP=143", "PortPOP3=110", "PortSMTP=25"}));
    EXPECT_EQ(Query(db, "pragma journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_TRUE(std::filesystem::is_directory(m_home + "/log"));
}

TEST_F(DataObjects, LaterStartRunsNoScriptAndKeepsValues) {
    ASSERT_TRUE(theDataSystem.SetParam("PortSMTP", "007"));
    ASSERT_TRUE(theDataSystem.SetParam("it's", "v"));
    ASSERT_TRUE(Restart(m_home));
    // Parameter names match without regard to case, and the value "007" keeps its leading zeros,
    // so it is stored as text.
    EXPECT_EQ(theDataSystem.GetParam("portsmtp"), "007");
    EXPECT_EQ(theDataSystem.GetParam("IT'S"), "v");
    // 4 rows = the three default ports (PortSMTP was overwritten, not added) plus "it's".
    EXPECT_EQ(Query(m_home + "/db.mdb", "select count(*) from Config"), std::vector<std::string>{"4"});
}

TEST_F(DataObjects, SettingsReadEmptyWhenMissingAndReportFailedWrites) {
    EXPECT_EQ(theDataSystem.GetParam("Unknown"), "");
    // An empty value is accepted and reads back as "".
    ASSERT_TRUE(theDataSystem.SetParam("Empty", ""));
    EXPECT_EQ(theDataSystem.GetParam("empty"), "");
    // 256 characters exceed the length CHECK on the name column, so the write fails.
    EXPECT_FALSE(theDataSystem.SetParam(std::string(256, 'n'), "x"));  // longer than the column
    EXPECT_FALSE(theDataSystem.SetParam("", "x"));                     // a key is never NULL
    EXPECT_EQ(theDataSystem.GetMailRoot(), m_home + "/mail");
}

TEST_F(DataObjects, ClosedDatabaseGivesFailureValues) {
    // PointAll points the data objects at a folder that does not exist, so Open fails.
    PointAll(m_home + "/nonexistent");
    EXPECT_FALSE(theDataSystem.Open());
    // With no open database each call gives its failure value: "", false, AccountStateUnknown, or
    // 0 with a cleared list.
    EXPECT_EQ(theDataSystem.GetParam("PortSMTP"), "");
    EXPECT_FALSE(theDataSystem.SetParam("PortSMTP", "1"));
    EXPECT_FALSE(theDataLocalAccount.CheckLogin("a@x.com", "pw"));
    EXPECT_EQ(theDataLocalAccount.GetAccountState("a@x.com"), AccountStateUnknown);
    EXPECT_FALSE(theDataPop3Uidl.HasUidl("e@x.com", "1"));
    std::vector<ExternalAccountInfo> list(1);
    EXPECT_EQ(theDataExternalAccount.GetAllAccounts(list), 0);
    EXPECT_TRUE(list.empty());
}

// Builds a local account whose user name is "User " plus the address, with the given password and
// enabled flag.
LocalAccountInfo Local(const std::string& address, const std::string& password, int32_t enabled = 1) {
    return LocalAccount(address, password, "User " + address, "", enabled);
}

TEST_F(DataObjects, LocalAccountCycleWithQuoteInAddress) {
    const std::string address = "o'neil@x.com";
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local(address, "Secret1")));
    // Adding a local account creates its mail folders, including Archive/Sents.
    EXPECT_TRUE(std::filesystem::is_directory(Mail(address + "/Archive/Sents")));

    LocalAccountInfo read;
    // The look-up ignores case but returns the address as stored.
    ASSERT_TRUE(theDataLocalAccount.GetAccount("O'NEIL@X.COM", read));
    EXPECT_EQ(read.EmailAddress, address);
    EXPECT_EQ(read.UserName, "User " + address);
    EXPECT_NE(read.LoginPassword, "Secret1");
    // The password is stored as a hash starting with "$", and a direct query finds no row
    // containing the plain text.
    EXPECT_EQ(read.LoginPassword.rfind("$", 0), 0u);  // a crypt(3) hash
    EXPECT_EQ(Query(m_home + "/db.mdb", "select count(*) from LocalAccount where LoginPassword like '%Secret1%'"),
              std::vector<std::string>{"0"});
    EXPECT_TRUE(theDataLocalAccount.CheckLogin(address, "Secret1"));

    // Passing the stored hash back keeps the password; another text sets a new one.
    read.UserName = "Renamed";
    // read.LoginPassword still holds the stored hash here, so the login password is unchanged.
    ASSERT_TRUE(theDataLocalAccount.UpdateAccount(address, read));
    EXPECT_TRUE(theDataLocalAccount.CheckLogin(address, "Secret1"));
    read.LoginPassword = "Other2";
    ASSERT_TRUE(theDataLocalAccount.UpdateAccount(address, read));
    EXPECT_FALSE(theDataLocalAccount.CheckLogin(address, "Secret1"));
    EXPECT_TRUE(theDataLocalAccount.CheckLogin(address, "Other2"));

    // Delete removes only the row; deleting an unknown address also returns true.
    EXPECT_TRUE(theDataLocalAccount.DeleteAccount(address));
    EXPECT_FALSE(theDataLocalAccount.GetAccount(address, read));
    EXPECT_TRUE(std::filesystem::is_directory(Mail(address + "/Inbox")));  // folders stay
    EXPECT_TRUE(theDataLocalAccount.DeleteAccount("nobody@x.com"));
}

TEST_F(DataObjects, LoginChecks) {
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("Alice@X.com", "PassWord")));
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("off@x.com", "PassWord", 0)));
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("empty@x.com", "")));
    struct Case {
        const char* address;
        const char* password;
        bool ok;
    } cases[] = {
        {"Alice@X.com", "PassWord", true},   {"alice@x.com", "PassWord", true},    {"Alice@X.com", "password", false},
        {"Alice@X.com", "", false},          {"off@x.com", "PassWord", false},     {"empty@x.com", "", false},
        {"nobody@x.com", "PassWord", false}, {"<Alice@X.com>", "PassWord", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(theDataLocalAccount.CheckLogin(c.address, c.password), c.ok) << c.address << " / " << c.password;
    }
}

TEST_F(DataObjects, AccountStates) {
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("on@x.com", "p")));
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("off@x.com", "p", 0)));
    struct Case {
        const char* address;
        AccountState state;
    } cases[] = {
        {"on@x.com", AccountStateEnabled},     {"<<ON@X.COM>>", AccountStateEnabled},
        {"<off@x.com>", AccountStateDisabled}, {"nobody@x.com", AccountStateUnknown},
        {"<<>>", AccountStateNoAddress},       {"", AccountStateNoAddress},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(theDataLocalAccount.GetAccountState(c.address), c.state) << c.address;
    }
}

// Another program (here Python's sqlite3) changes the table while the look-ups of this thread
// keep their connection open: every look-up sees the change at once, from this thread and a new one.
TEST_F(DataObjects, AccountLookUpsSeeChangesOfAnotherProcessAtOnce) {
    // The child runs python3 with the database path, the statement and the address bound to its
    // "?". If exec fails, _exit(127) stops the child from returning into the test. The parent
    // requires exit status 0, so a failed statement stops the test.
    auto otherProcess = [this](const std::string& statement) {
        const std::string db = m_home + "/db.mdb";
        const char* script =
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "c.execute(sys.argv[2], (sys.argv[3],))\n"
            "c.commit()\n";
        pid_t pid = fork();
        if (pid == 0) {
            execlp("python3", "python3", "-c", script, db.c_str(), statement.c_str(), "late@x.com",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    // Runs the look-up on a new thread and joins it before returning, so capturing result by
    // reference is sound.
    auto onAnotherThread = [](auto lookUp) {
        decltype(lookUp()) result{};
        std::thread([&] { result = lookUp(); }).join();
        return result;
    };
    auto state = [] { return theDataLocalAccount.GetAccountState("late@x.com"); };
    EXPECT_EQ(state(), AccountStateUnknown);
    EXPECT_EQ(onAnotherThread(state), AccountStateUnknown);

    otherProcess("insert into LocalAccount (EmailAddress, Enabled) values (?, 1)");
    // The other process has committed, and the look-up sees the new row at once, although this
    // thread's connection stayed open.
    EXPECT_EQ(state(), AccountStateEnabled);
    EXPECT_EQ(onAnotherThread(state), AccountStateEnabled);
    LocalAccountInfo account;
    EXPECT_TRUE(theDataLocalAccount.GetAccount("late@x.com", account));

    otherProcess("update LocalAccount set Enabled = 0 where EmailAddress = ?");
    EXPECT_EQ(state(), AccountStateDisabled);

    otherProcess("delete from LocalAccount where EmailAddress = ?");
    EXPECT_EQ(state(), AccountStateUnknown);
    EXPECT_FALSE(theDataLocalAccount.GetAccount("late@x.com", account));
}

// Descriptors of this process open on the database file or its write-ahead log.
// The descriptors of this process open on that file.
int Descriptors(const std::string& path) {
    // Targets are compared as exact strings, so the path must be canonical (see the callers). A
    // link that cannot be read yields an empty path, which never matches.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == path) ++count;
    }
    return count;
}

// Adds the descriptors held on the database and on its "-wal" log file.
int DatabaseDescriptors(const std::string& db) { return Descriptors(db) + Descriptors(db + "-wal"); }

// Many long-lived threads look accounts up at once: each gets the right answer, and the read
// connections stay a few for the data object, not one per thread.
TEST_F(DataObjects, ManyThreadsShareAFewReadConnections) {
    // Canonical, because the /proc targets are resolved paths.
    const std::string db = std::filesystem::canonical(m_home + "/db.mdb").string();
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("on@x.com", "p", 1)));
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("off@x.com", "p", 0)));
    // The baseline includes the connections the data objects already hold.
    const int before = DatabaseDescriptors(db);
    constexpr int kThreads = 48;
    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
    bool release = false;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // 50 rounds of three look-ups each per thread.
            for (int i = 0; i < 50; ++i) {
                if (theDataLocalAccount.GetAccountState("on@x.com") != AccountStateEnabled) ++wrong;
                if (theDataLocalAccount.GetAccountState("off@x.com") != AccountStateDisabled) ++wrong;
                LocalAccountInfo account;
                if (!theDataLocalAccount.GetAccount("on@x.com", account)) ++wrong;
            }
            std::unique_lock<std::mutex> guard(lock);
            ++done;
            changed.notify_all();
            // The predicate covers spurious wake-ups and the case where release is already true
            // before waiting.
            changed.wait(guard, [&] { return release; });  // alive, as a pool's worker stays
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        // Waits until every thread has finished its look-ups while all 48 are still alive, so the
        // count reflects live threads.
        changed.wait(guard, [&] { return done == kThreads; });
    }
    const int during = DatabaseDescriptors(db);
    {
        std::lock_guard<std::mutex> guard(lock);
        // release is set under the lock so that no waiting thread misses it between its check and
        // its wait.
        release = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each read connection holds the file and its log open.
    EXPECT_LE(during - before, 2 * ReadConnectionLimit());
    // Keeps the bound meaningful: with one connection per thread it would be exceeded.
    EXPECT_LT(ReadConnectionLimit(), kThreads);
}

// A read connection unused for the idle limit is closed; one in steady use stays open meanwhile,
// and a look-up after the closing opens one again. A closed connection's log descriptor goes at
// once; SQLite keeps the descriptor of the database file itself while another connection of the
// process holds the file (here the data objects' own), and hands it to the next connection.
TEST_F(DataObjects, UnusedReadConnectionsCloseAndOneInSteadyUseStays) {
    // Sets a 1000 ms idle limit; the destructor restores the limits even when an ASSERT leaves the
    // test early.
    struct Limits {
        Limits() {
            ServiceLimits limits = CurrentServiceLimits();
            limits.readConnectionIdleMs = 1000;
            SetServiceLimitsForTest(limits);
        }
        ~Limits() { ResetServiceLimits(); }
    } limits;
    ASSERT_TRUE(Restart(m_home));  // no read connection open, none under the production limit
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("on@x.com", "p", 1)));
    const std::string db = std::filesystem::canonical(m_home + "/db.mdb").string();
    auto logs = [&] { return Descriptors(db + "-wal"); };
    // Descriptor counts before any read connection is lent.
    const int logsBefore = logs(), filesBefore = Descriptors(db);
    {
        // Two recordsets lent at once force two connections, and both are returned when the block
        // ends.
        CReadRecordset first(theDataLocalAccount), second(theDataLocalAccount);  // two lent at once
        ASSERT_NE(first.Recordset(), nullptr);
        ASSERT_NE(second.Recordset(), nullptr);
    }
    // Each connection holds its own descriptor on the -wal file, giving +2.
    ASSERT_EQ(logs(), logsBefore + 2);

    // Look-ups every 10 ms for 2.5 idle limits: they keep one connection, the other one closes.
    bool alwaysOpen = true;
    // About 250 look-ups 10 ms apart keep one connection busy, well under the 1000 ms idle limit,
    // while the other stays unused long enough to close.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(theDataLocalAccount.GetAccountState("on@x.com"), AccountStateEnabled);
        if (logs() == logsBefore) alwaysOpen = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(alwaysOpen);
    EXPECT_EQ(logs(), logsBefore + 1);

    // No look-up: the last one closes too (waited for up to 10 s).
    for (int i = 0; i < 200 && logs() != logsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(logs(), logsBefore);
    // The database file's descriptor may be kept for reuse, so this is a bound rather than an
    // equality.
    EXPECT_LE(Descriptors(db), filesBefore + 2);
    EXPECT_EQ(theDataLocalAccount.GetAccountState("on@x.com"), AccountStateEnabled);
    // The look-up after the closing opens one connection again: one -wal descriptor.
    EXPECT_EQ(logs(), logsBefore + 1);
    EXPECT_LE(Descriptors(db), filesBefore + 2);  // a kept descriptor is used again
}

TEST_F(DataObjects, LocalAccountAddsAreRefusedForDuplicatesAndUnsafeNames) {
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("a@x.com", "p")));
    // Duplicates are found without regard to case, and the refused add leaves the first account's
    // password working.
    EXPECT_FALSE(theDataLocalAccount.AddAccount(Local("A@X.COM", "q")));
    std::vector<LocalAccountInfo> all;
    EXPECT_EQ(theDataLocalAccount.GetAllAccounts(all), 1);
    EXPECT_TRUE(theDataLocalAccount.CheckLogin("a@x.com", "p"));

    // The bad names are empty, dot names, a path climb, a slash, a backslash and a newline. Each
    // is refused for an add, for a rename through update, and for an external add.
    for (const char* bad : {"", ".", "..", "../etc", "a/b@x.com", "a\\b@x.com", "a\nb@x.com"}) {
        EXPECT_FALSE(theDataLocalAccount.AddAccount(Local(bad, "p"))) << bad;
        EXPECT_FALSE(theDataLocalAccount.UpdateAccount("a@x.com", Local(bad, "p"))) << bad;
        ExternalAccountInfo external;
        external.EmailAddress = bad;
        EXPECT_FALSE(theDataExternalAccount.AddAccount(external)) << bad;
    }
    EXPECT_EQ(theDataLocalAccount.GetAllAccounts(all), 1);
    // No folder was made outside the mail root, nor for the part before a slash.
    EXPECT_FALSE(std::filesystem::exists(m_home + "/etc"));
    EXPECT_FALSE(std::filesystem::exists(Mail("a")));
}

TEST_F(DataObjects, LocalAccountListsAndBindings) {
    ASSERT_TRUE(AddLocalAccount("b@x.com", "p", "User b@x.com", "ext@provider.test"));
    ASSERT_TRUE(AddLocalAccount("c@x.com", "p", "User c@x.com", "ext@provider.test", 0));
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Local("A@x.com", "p")));

    std::vector<LocalAccountInfo> list;
    ASSERT_EQ(theDataLocalAccount.GetEnabledByExternalAddress("EXT@provider.test", list), 1);
    EXPECT_EQ(list[0].EmailAddress, "b@x.com");
    EXPECT_EQ(theDataLocalAccount.GetEnabledByExternalAddress("", list), 0);

    // Listing recreates a missing Inbox folder.
    std::filesystem::remove_all(Mail("b@x.com/Inbox"));
    ASSERT_EQ(theDataLocalAccount.GetAllAccounts(list), 3);
    EXPECT_EQ(list[0].EmailAddress, "A@x.com");
    EXPECT_EQ(list[1].EmailAddress, "b@x.com");
    EXPECT_EQ(list[2].Enabled, 0);
    EXPECT_TRUE(std::filesystem::is_directory(Mail("b@x.com/Inbox")));

    // A renamed account keeps its messages in the folder of the old name; a taken name fails.
    std::ofstream(Mail("b@x.com/Inbox/1.eml")) << "x";
    LocalAccountInfo renamed = list[1];
    renamed.EmailAddress = "new@x.com";
    EXPECT_FALSE(theDataLocalAccount.UpdateAccount("b@x.com", Local("a@x.com", "p")));
    ASSERT_TRUE(theDataLocalAccount.UpdateAccount("b@x.com", renamed));
    // The messages stay in the folder of the old name.
    EXPECT_TRUE(std::filesystem::exists(Mail("b@x.com/Inbox/1.eml")));
    EXPECT_TRUE(theDataLocalAccount.CheckLogin("new@x.com", "p"));
    // Updating an account that does not exist fails.
    EXPECT_FALSE(theDataLocalAccount.UpdateAccount("gone@x.com", renamed));
}

TEST_F(DataObjects, ExternalAccounts) {
    ExternalAccountInfo fresh;
    // Defaults of a new ExternalAccountInfo.
    EXPECT_EQ(fresh.Enabled, 1);
    EXPECT_EQ(fresh.Pop3Port, 110);
    EXPECT_EQ(fresh.Pop3Ssl, 0);
    EXPECT_EQ(fresh.SmtpPort, 25);
    EXPECT_EQ(fresh.SmtpSsl, 0);
    EXPECT_EQ(fresh.SmtpAuth, 1);

    ExternalAccountInfo a = ExternalAccount("it's@provider.test", "user", "pw", "127.0.0.1", "127.0.0.1");
    a.Pop3Port = 1110;
    a.Pop3Ssl = 1;
    a.SmtpPort = 1025;
    a.SmtpAuth = 0;
    ASSERT_TRUE(theDataExternalAccount.AddAccount(a));
    // Adding the same address again is refused.
    EXPECT_FALSE(theDataExternalAccount.AddAccount(a));
    EXPECT_TRUE(std::filesystem::is_directory(Mail(a.EmailAddress + "/Archive/Inbox")));

    ExternalAccountInfo read;
    ASSERT_TRUE(theDataExternalAccount.GetAccount("IT'S@PROVIDER.TEST", read));
    EXPECT_EQ(read.LoginPassword, "pw");  // sent to the provider, so kept as given
    EXPECT_EQ(read.Pop3Port, 1110);
    EXPECT_EQ(read.Pop3Ssl, 1);
    EXPECT_EQ(read.SmtpPort, 1025);
    EXPECT_EQ(read.SmtpSsl, 0);
    EXPECT_EQ(read.SmtpAuth, 0);
    // AccountExists strips angle brackets; "<>" strips to nothing and is false.
    EXPECT_TRUE(theDataExternalAccount.AccountExists("<it's@provider.test>"));
    EXPECT_FALSE(theDataExternalAccount.AccountExists("<>"));

    read.EmailAddress = "moved@provider.test";
    ASSERT_TRUE(theDataExternalAccount.UpdateAccount(a.EmailAddress, read));
    // After the rename the old address is gone, but its folder remains.
    EXPECT_FALSE(theDataExternalAccount.GetAccount(a.EmailAddress, read));
    EXPECT_TRUE(std::filesystem::is_directory(Mail(a.EmailAddress)));
    EXPECT_TRUE(theDataExternalAccount.DeleteAccount("moved@provider.test"));
    // Deleting an unknown address returns true.
    EXPECT_TRUE(theDataExternalAccount.DeleteAccount("unknown@provider.test"));
    std::vector<ExternalAccountInfo> list;
    EXPECT_EQ(theDataExternalAccount.GetAllAccounts(list), 0);
}

TEST_F(DataObjects, ExternalAccountNullIntegersReadAsZeroAndListingMakesFolders) {
    // A row written by another tool with only its address.
    Query(m_home + "/db.mdb", "insert into ExternalAccount(EmailAddress) values('bare@provider.test')");
    std::vector<ExternalAccountInfo> list;
    ASSERT_EQ(theDataExternalAccount.GetAllAccounts(list), 1);
    // NULL integers read as 0, so Enabled is 0 here, not the struct default of 1; NULL text reads
    // "".
    EXPECT_EQ(list[0].Enabled, 0);
    EXPECT_EQ(list[0].Pop3Port, 0);
    EXPECT_EQ(list[0].SmtpAuth, 0);
    EXPECT_EQ(list[0].LoginUsername, "");
    // Listing an account creates its mail folders.
    EXPECT_TRUE(std::filesystem::is_directory(Mail("bare@provider.test/Outbox")));
}

TEST_F(DataObjects, CollectedIdsBelongToTheirAccountAndCompareExactly) {
    EXPECT_TRUE(theDataPop3Uidl.AddUidl("a@provider.test", "Id'1"));
    EXPECT_FALSE(theDataPop3Uidl.AddUidl("a@provider.test", "Id'1"));
    // The address ignores case but the id compares exactly, so "id'1" is a different id that can
    // be added alongside.
    EXPECT_TRUE(theDataPop3Uidl.HasUidl("A@PROVIDER.TEST", "Id'1"));
    EXPECT_FALSE(theDataPop3Uidl.HasUidl("a@provider.test", "id'1"));
    EXPECT_FALSE(theDataPop3Uidl.HasUidl("b@provider.test", "Id'1"));
    EXPECT_TRUE(theDataPop3Uidl.AddUidl("b@provider.test", "Id'1"));
    EXPECT_TRUE(theDataPop3Uidl.AddUidl("a@provider.test", "id'1"));
    // An empty id is refused and never found.
    EXPECT_FALSE(theDataPop3Uidl.AddUidl("a@provider.test", ""));
    EXPECT_FALSE(theDataPop3Uidl.HasUidl("a@provider.test", ""));
    // 3 rows: (a, Id'1), (b, Id'1) and (a, id'1).
    EXPECT_EQ(Query(m_home + "/db.mdb", "select count(*) from Pop3Uidl"), std::vector<std::string>{"3"});
    // The look-up is served by the index.
    std::vector<std::string> plan = Query(m_home + "/db.mdb",
                                          "explain query plan select * from pop3uidl where externaladdress='a' and "
                                          "uid='x' collate binary",
                                          3);
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan[0].find("INDEX Pop3UidlAccount (ExternalAddress=? AND uid=?)"), std::string::npos) << plan[0];
}

}  // namespace
