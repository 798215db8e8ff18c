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
    bool Open() override;
    // Appends one row to today's file; TRUE only when the whole row was written.
    bool WriteLog(const std::string& logsource, const std::string& logdest, const std::string& logcmd);
    // The rows of today's file, in file order.
    int32_t ReadTodayLog(std::vector<LogEntry>& list);
    // The full path of today's file.
    std::string TodayFilePath();
    // Replaces the clock (tests); an empty function restores time().
    void SetClock(std::function<std::time_t()> clock);

private:
    std::time_t Now();
    std::string FilePathFor(std::time_t when) const;
    bool EnsureFile(const std::string& path);

    std::function<std::time_t()> m_clock;
};

extern CDataLog theDataLog;

// One CSV row with every field quoted, ending in CR LF.
std::string FormatCsvRow(const std::vector<std::string>& fields);
// Parses CSV text (RFC 4180; CR LF or LF line ends) into rows of fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);
