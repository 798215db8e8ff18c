/*
 * Keeps a daily CSV log under the program folder's log directory and reads it back. WriteLog reads
 * the clock once and turns it into a day and a time of day, cached per second. It then gets an
 * append descriptor for that day's file from AppendHandle and writes one quoted row through
 * WriteAll. ReadTodayLog reads the whole of today's file through ParseCsv. EnsureFile creates a
 * missing day's file with its header line, and both paths go through it before touching the file;
 * the stamp strings and the open descriptor carry over between WriteLog calls.
 */
#include "data/data_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_ops.h"

namespace {

// Written as the first line of each new day's file; ReadTodayLog skips the first parsed row
// because of it.
const char kHeaderLine[] = "logtime,logsource,logdest,logcmd\r\n";

std::string FormatLocal(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[32];
    // strftime returns 0 when the result would not fit the 32-byte buffer, which gives the empty
    // text; the 8-character formats used here fit.
    size_t n = strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

// Loops because write may take only part of the buffer; any error other than an interrupted call
// returns false.
bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero return counts as failure, so the loop cannot spin without progress.
        if (n <= 0) {
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Every field is quoted and embedded quotes are doubled, so commas and line breaks inside a field
// survive: the fields a"b and c give "a""b","c" then CR LF, and an empty vector gives just CR LF.
std::string FormatCsvRow(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            row += ',';
        }
        row += '"';
        for (char c : fields[i]) {
            row += c;
            if (c == '"') {
                row += '"';
            }
        }
        row += '"';
    }
    return row + "\r\n";
}

// A small state machine: quoted says whether the scanner is inside quotes, rowStarted whether the
// current line has produced any content or separator yet. Blank lines yield no row, while a line
// holding only "" yields one row with one empty field; a,"b""c" then CR LF gives the row a and
// b"c.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool rowStarted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes a doubled quote is one literal quote; a single one ends the
                // quoting, and text after it continues the same field.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            rowStarted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            rowStarted = true;
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one line end rather than two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            if (rowStarted || !field.empty()) {
                row.push_back(field);
                rows.push_back(row);
            }
            row.clear();
            field.clear();
            rowStarted = false;
        } else {
            field += c;
            rowStarted = true;
        }
    }
    // Text that ends without a line break still yields its last row.
    if (rowStarted || !field.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// The result of MakeFolder is not checked; OpenOrCreate gets the folder with empty table name and
// script.
bool CDataLog::Open() {
    std::string folder = GetProgramFolder() + "/log";
    MakeFolder(folder);
    return OpenOrCreate(folder, "", "");
}

void CDataLog::SetClock(std::function<std::time_t()> clock) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_clock = std::move(clock);
}

// Falls back to time() when no clock was set or an empty one was set.
std::time_t CDataLog::Now() { return m_clock ? m_clock() : std::time(nullptr); }

std::string CDataLog::DayFilePath(const std::string& day) const {
    return GetProgramFolder() + "/log/" + day + "v2.csv";
}

std::string CDataLog::FilePathFor(std::time_t when) const { return DayFilePath(FormatLocal(when, "%Y%m%d")); }

// With O_EXCL only one opener can create the file; one that loses gets EEXIST, which counts as
// success because the creator writes the header. A short header write or a failed close returns
// false.
bool CDataLog::EnsureFile(const std::string& path) {
    if (FileExists(path)) {
        return true;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST;
    }
    bool ok = write(fd, kHeaderLine, sizeof kHeaderLine - 1) == static_cast<ssize_t>(sizeof kHeaderLine - 1);
    return close(fd) == 0 && ok;
}

CDataLog::~CDataLog() { CloseAppendHandle(); }

void CDataLog::CloseAppendHandle() {
    if (m_appendFd >= 0) {
        close(m_appendFd);
    }
    m_appendFd = -1;
    m_appendPath.clear();
}

// The cached descriptor is reused only for the same path; a new day's path closes it and goes
// through EnsureFile again.
int CDataLog::AppendHandle(const std::string& path) {
    if (m_appendFd >= 0 && path == m_appendPath) {
        // A file removed behind our back gets a new one, header first, rather than rows that
        // nobody can read.
        struct stat st;
        if (fstat(m_appendFd, &st) == 0 && st.st_nlink > 0) {
            return m_appendFd;
        }
    }
    CloseAppendHandle();
    if (!EnsureFile(path)) {
        return -1;
    }
    // O_APPEND puts each write at the current end of the file, whatever other descriptors wrote
    // meanwhile.
    m_appendFd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_appendFd >= 0) {
        m_appendPath = path;
    }
    return m_appendFd;
}

bool CDataLog::WriteLog(const std::string& logsource, const std::string& logdest, const std::string& logcmd) {
    CLockedRecordset guard(*this);
    if (!m_ado.IsOpen()) {
        return false;
    }
    // One reading of the clock names the file and stamps the row, so both agree at midnight.
    std::time_t now = Now();
    // Rows written within the same second reuse m_stampDay and m_stampTime without converting the
    // time again.
    if (now != m_stampSecond) {
        m_stampDay = FormatLocal(now, "%Y%m%d");
        m_stampTime = FormatLocal(now, "%H:%M:%S");
        m_stampSecond = now;
    }
    int fd = AppendHandle(DayFilePath(m_stampDay));
    if (fd < 0) {
        return false;
    }
    // One write with O_APPEND: a row is never interleaved with another writer's.
    if (!WriteAll(fd, FormatCsvRow({m_stampTime, logsource, logdest, logcmd}))) {
        // Dropping the descriptor makes the next row reopen the file rather than reuse the one
        // that just failed.
        CloseAppendHandle();
        return false;
    }
    return true;
}

int32_t CDataLog::ReadTodayLog(std::vector<LogEntry>& list) {
    CLockedRecordset guard(*this);
    // EnsureFile creates today's file with its header if it is missing, so an absent day reads as
    // a file with no rows.
    std::string path = FilePathFor(Now());
    if (!EnsureFile(path) || !m_ado.IsOpen()) {
        // These early returns leave list as it was; it is cleared only once the file is about to
        // be read.
        return 0;
    }
    list.clear();
    std::string text;
    if (!ReadWholeFile(path, text)) {
        return 0;
    }
    std::vector<std::vector<std::string>> rows = ParseCsv(text);
    // Row 0 is the header; each later row is padded with empty fields or cut to exactly four, so
    // short or long rows still fill a LogEntry.
    for (size_t i = 1; i < rows.size(); ++i) {
        std::vector<std::string>& fields = rows[i];
        fields.resize(4);
        list.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return static_cast<int32_t>(list.size());
}
