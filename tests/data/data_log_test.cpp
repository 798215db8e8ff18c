// The daily activity log and several data objects writing at once.
#include <atomic>
#include <filesystem>
#include <thread>

#include "program_folder.h"
#include "platform/file_ops.h"

namespace {

// Builds a time_t from local wall-clock fields. The month is stored 0-based and the year counts
// from 1900; tm_isdst = -1 lets mktime work out daylight saving itself, so the hour given is the
// hour logged.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class DataLog : public DataFolderTest {
protected:
    // The stored clock reads m_now on every call, and it is atomic because writers on other
    // threads may call the clock.
    void At(std::time_t when) {
        m_now = when;
        theDataLog.SetClock([this] { return m_now.load(); });
    }
    std::string FileText(const std::string& name) {
        std::string text;
        ReadWholeFile(m_home + "/log/" + name, text);
        return text;
    }
    std::atomic<std::time_t> m_now{0};
};

// The day file is named YYYYMMDD plus "v2.csv", so 14 Dec 2026 gives 20261214v2.csv. The header is
// written once, by the first write, and each row has quoted fields and ends in CRLF.
TEST_F(DataLog, FirstWriteMakesTheDayFileWithHeaderThenRowsAppend) {
    At(LocalTime(2026, 12, 14, 8, 5, 9));
    ASSERT_TRUE(theDataLog.WriteLog("system", "POP3 started", "start"));
    ASSERT_TRUE(theDataLog.WriteLog("a@x.com", "", "download"));
    EXPECT_EQ(FileText("20261214v2.csv"),
              "logtime,logsource,logdest,logcmd\r\n"
              "\"08:05:09\",\"system\",\"POP3 started\",\"start\"\r\n"
              "\"08:05:09\",\"a@x.com\",\"\",\"download\"\r\n");
    std::vector<LogEntry> rows;
    // ReadTodayLog returns the number of data rows, not counting the header.
    ASSERT_EQ(theDataLog.ReadTodayLog(rows), 2);
    EXPECT_EQ(rows[1].logtime, "08:05:09");
    EXPECT_EQ(rows[1].logsource, "a@x.com");
    EXPECT_EQ(rows[1].logdest, "");
    EXPECT_EQ(rows[1].logcmd, "download");
}

TEST_F(DataLog, HostileValuesRoundTripAndCannotForgeRows) {
    At(LocalTime(2026, 12, 14, 12, 0, 0));
    // Commas, quotes, a CRLF followed by text shaped like a whole row, a lone CR and a lone LF
    // must each come back as one field, so exactly 5 rows are read.
    const std::string values[] = {"a,b", "say \"hi\"", "line1\r\n\"12:00:00\",\"forged\",\"x\",\"y\"", "cr\ronly",
                                  "lf\n"};
    for (const std::string& v : values) {
        ASSERT_TRUE(theDataLog.WriteLog(v, v, v));
    }
    std::vector<LogEntry> rows;
    ASSERT_EQ(theDataLog.ReadTodayLog(rows), 5);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].logsource, values[i]);
        EXPECT_EQ(rows[i].logdest, values[i]);
        EXPECT_EQ(rows[i].logcmd, values[i]);
        EXPECT_EQ(rows[i].logtime, "12:00:00");
    }
}

TEST_F(DataLog, MidnightStartsANewFileAndAReadCreatesAnEmptyOne) {
    At(LocalTime(2026, 12, 14, 23, 59, 59));
    ASSERT_TRUE(theDataLog.WriteLog("old", "day", "receive"));
    // One second past midnight gives a new date and therefore a new file name.
    At(LocalTime(2026, 12, 15, 0, 0, 1));
    std::vector<LogEntry> rows(3);
    // The read clears the vector (preset to 3 rows), returns 0 and leaves a header-only file for
    // the new day.
    EXPECT_EQ(theDataLog.ReadTodayLog(rows), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(FileText("20261215v2.csv"), "logtime,logsource,logdest,logcmd\r\n");
    ASSERT_TRUE(theDataLog.WriteLog("new", "day", "receive"));
    ASSERT_EQ(theDataLog.ReadTodayLog(rows), 1);
    EXPECT_EQ(rows[0].logsource, "new");
    EXPECT_EQ(rows[0].logtime, "00:00:01");
}

TEST_F(DataLog, DayFileRemovedOrReplacedWhileRunningIsWrittenAfresh) {
    At(LocalTime(2026, 12, 14, 9, 0, 0));
    ASSERT_TRUE(theDataLog.WriteLog("before", "", "send"));
    const std::string path = m_home + "/log/20261214v2.csv";
    ASSERT_EQ(std::remove(path.c_str()), 0);
    // The next write after the file is removed creates it again with its header, so the "before"
    // row is gone.
    ASSERT_TRUE(theDataLog.WriteLog("after removal", "", "send"));
    EXPECT_EQ(FileText("20261214v2.csv"),
              "logtime,logsource,logdest,logcmd\r\n\"09:00:00\",\"after removal\",\"\",\"send\"\r\n");

    // A file put in its place (an operator's edited copy) gets the next rows.
    ASSERT_TRUE(WriteFileAtomic(path, "logtime,logsource,logdest,logcmd\r\n"));
    // The replacement file holds only a header, so a count of 1 shows that the write went into it.
    At(LocalTime(2026, 12, 14, 9, 0, 1));
    ASSERT_TRUE(theDataLog.WriteLog("after replacement", "", "send"));
    std::vector<LogEntry> rows;
    ASSERT_EQ(theDataLog.ReadTodayLog(rows), 1);
    EXPECT_EQ(rows[0].logsource, "after replacement");
    EXPECT_EQ(rows[0].logtime, "09:00:01");
}

TEST_F(DataLog, MissingFolderLosesTheRowAndSaysSo) {
    std::filesystem::remove_all(m_home + "/log");
    // A missing log folder is not recreated, and the write reports false.
    EXPECT_FALSE(theDataLog.WriteLog("a", "b", "c"));
    std::vector<LogEntry> rows(1);
    EXPECT_EQ(theDataLog.ReadTodayLog(rows), 0);
    // Unlike a read of a missing day file, which clears the vector, a failed read leaves it
    // untouched.
    EXPECT_EQ(rows.size(), 1u);  // left as it was
}

TEST_F(DataLog, SeveralDataObjectsWriteFromSeveralThreadsWithoutFailure) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread uses distinct names "t-i", so no insert clashes with another thread's.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                std::string n = std::to_string(t) + "-" + std::to_string(i);
                bool ok = theDataPop3Uidl.AddUidl("ext@provider.test", "uid" + n) &&
                          theDataSystem.SetParam("Key" + n, n) && theDataLog.WriteLog("t", n, "send") &&
                          theDataSystem.GetParam("key" + n) == n;
                ExternalAccountInfo ext;
                ext.EmailAddress = "ext" + n + "@provider.test";
                // The add is placed before "&& ok" so it still runs after an earlier failure in
                // this round.
                ok = theDataExternalAccount.AddAccount(ext) && ok;
                if (i == 0) {
                    LocalAccountInfo local;
                    local.EmailAddress = "user" + n + "@x.com";
                    ok = theDataLocalAccount.AddAccount(local) && ok;  // no password: no slow hash
                }
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::vector<LogEntry> rows;
    // 6 threads × 15 rounds give 90 log rows and 90 external accounts; local accounts are added
    // only in round 0, giving 6.
    EXPECT_EQ(theDataLog.ReadTodayLog(rows), kThreads * kRounds);
    std::vector<ExternalAccountInfo> ext;
    EXPECT_EQ(theDataExternalAccount.GetAllAccounts(ext), kThreads * kRounds);
    std::vector<LocalAccountInfo> local;
    EXPECT_EQ(theDataLocalAccount.GetAllAccounts(local), kThreads);
}

}  // namespace
