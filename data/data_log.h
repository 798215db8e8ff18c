#pragma once
// The daily activity log: log/<yyyymmdd>v2.csv in the program folder, header line
// "logtime,logsource,logdest,logcmd", one CSV row per entry (RFC 4180 quoting, CR LF line ends).

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "data/data_basic.h"

struct LogEntry {
    std::string logtime;
    std::string logsource;
    std::string logdest;
    std::string logcmd;
};

class CDataLog : public CDataBasic {
public:
    ~CDataLog() override;
    bool Open() override;
    // Appends one row to today's file; TRUE only when the whole row was written.
    bool WriteLog(const std::string& logsource, const std::string& logdest, const std::string& logcmd);
    // The rows of today's file, in file order.
    int32_t ReadTodayLog(std::vector<LogEntry>& list);
    // Replaces the clock (tests); an empty function restores time().
    void SetClock(std::function<std::time_t()> clock);

private:
    std::time_t Now();
    std::string FilePathFor(std::time_t when) const;
    std::string DayFilePath(const std::string& day) const;  // day as yyyymmdd
    bool EnsureFile(const std::string& path);
    // The descriptor rows are appended through, opened again when the day's file changes or was
    // removed; -1 when it cannot be opened.
    int AppendHandle(const std::string& path);
    void CloseAppendHandle();

    std::function<std::time_t()> m_clock;
    // The last second a row was stamped with, and its file name part and time of day: the local
    // time is worked out once a second, not once a row.
    std::time_t m_stampSecond = -1;
    std::string m_stampDay;
    std::string m_stampTime;
    int m_appendFd = -1;
    std::string m_appendPath;
};

extern CDataLog theDataLog;

// One CSV row with every field quoted, ending in CR LF.
std::string FormatCsvRow(const std::vector<std::string>& fields);
// Parses CSV text (RFC 4180; CR LF or LF line ends) into rows of fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);
