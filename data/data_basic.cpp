#include "data/data_basic.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/file_ops.h"
#include "platform/program_folder.h"
#include "platform/time_limits.h"

CDataBasic::CDataBasic() : m_programFolder(ProgramFolder()) {}

CDataBasic::~CDataBasic() {
    {
        std::lock_guard<std::mutex> lock(m_readLock);
        m_closerStop = true;
    }
    m_closerWake.notify_all();
    if (m_closer.joinable()) m_closer.join();
}

std::string CDataBasic::GetProgramFolder() const {
    std::lock_guard<std::mutex> guard(m_folderLock);
    return m_programFolder;
}

namespace {
std::atomic<uint64_t> g_nextGeneration{1};
}  // namespace

void CDataBasic::UseProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ado.Close();
    m_generation = g_nextGeneration++;
    DropIdleReadConnections();
    std::lock_guard<std::mutex> guard(m_folderLock);
    m_programFolder = folder;
    while (m_programFolder.size() > 1 && m_programFolder.back() == '/') {
        m_programFolder.pop_back();
    }
}

std::string CDataBasic::LastErrorText() const {
    const CADO::CADODatabase* database = m_ado.Database();
    if (!database) return "";
    const std::string& description = database->LastErrorDescription();
    return description.empty() ? database->LastErrorText() : description;
}

std::string CDataBasic::DatabasePath() const { return GetProgramFolder() + "/db.mdb"; }

bool CDataBasic::LastFailureWasLock() const {
    const CADO::CADODatabase* database = m_ado.Database();
    if (!database) return false;
    int primary = static_cast<int>(database->LastErrorCode() & 0xff);
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool CDataBasic::OpenOrCreate(const std::string& path, const std::string& table, const std::string& script) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_generation = g_nextGeneration++;
    DropIdleReadConnections();
    CADO::CADODatabase* database = m_ado.Database();
    if (GetFileExtension(path) == ".mdb") {
        if (!FileExists(path) && !CreateAccessDatabase(path)) {
            if (database) database->DumpComError(SQLITE_CANTOPEN, "the database file cannot be made");
            return false;
        }
        // The script runs only when the file was read and lacks the table: a file that could not
        // be read (locked, or failing) keeps whatever it holds.
        std::string cause;
        TableLookup lookup = table.empty() ? TableLookup::Present : LookUpTable(table, path, &cause);
        if (lookup == TableLookup::Locked || lookup == TableLookup::Failed) {
            m_ado.Close();
            if (database) database->DumpComError(lookup == TableLookup::Locked ? SQLITE_BUSY : SQLITE_ERROR, cause);
            return false;
        }
        if (lookup == TableLookup::Missing) {
            if (!m_ado.Open(path)) {
                return false;
            }
            for (const std::string& statement : SplitScript(script)) {
                if (!m_ado.Execute(statement)) {
                    m_ado.Close();
                    return false;
                }
            }
            EnableAllowZeroLength(path);
            return true;
        }
    }
    return m_ado.Open(path);
}

CLockedRecordset::CLockedRecordset(CDataBasic& data) : m_data(data) {
    m_data.m_lock.lock();
    m_data.m_pRecordset = m_data.m_ado.NewRecordset();
}

CLockedRecordset::~CLockedRecordset() {
    m_data.m_ado.DeleteRecordset(m_data.m_pRecordset);
    m_data.m_pRecordset = nullptr;
    m_data.m_lock.unlock();
}

int ReadConnectionLimit() {
    static const int limit = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    return limit;
}

CDataBasic::ReadConnection CDataBasic::TakeReadConnection() {
    {
        std::unique_lock<std::mutex> lock(m_readLock);
        for (;;) {
            const uint64_t generation = m_generation;
            while (!m_idleReads.empty() && m_idleReads.back().generation != generation) {
                m_idleReads.pop_back();  // opened before the connection was opened again
                --m_openReads;
            }
            if (!m_idleReads.empty()) {
                ReadConnection connection = std::move(m_idleReads.back());
                m_idleReads.pop_back();
                return connection;
            }
            if (m_openReads < ReadConnectionLimit()) break;
            m_readFreed.wait(lock);
        }
        ++m_openReads;
    }
    ReadConnection connection;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connection.generation = m_generation;
        const CADO::CADODatabase* main = m_ado.Database();
        if (main && main->Handle()) text = main->ConnectionString();  // else not open, or no SQLite file
    }
    auto database = std::make_unique<CADO::CADODatabase>();
    if (text.empty() || !database->Open(text, "", "")) {
        GiveBackReadConnection(ReadConnection{});  // its place is free again
        return ReadConnection{};
    }
    connection.database = std::move(database);
    return connection;
}

void CDataBasic::DropIdleReadConnections() {
    std::vector<ReadConnection> dropped;
    {
        std::lock_guard<std::mutex> lock(m_readLock);
        dropped.swap(m_idleReads);
        m_openReads -= static_cast<int>(dropped.size());
    }
    m_readFreed.notify_all();
}

void CDataBasic::GiveBackReadConnection(ReadConnection connection) {
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(m_readLock);
        if (connection.database && connection.generation == m_generation) {
            connection.givenBack = std::chrono::steady_clock::now();
            m_idleReads.push_back(std::move(connection));
            if (!m_closerRunning && !m_closerStop) {
                ended.swap(m_closer);  // a closer that found nothing idle and has ended
                try {
                    m_closer = std::thread(&CDataBasic::CloseUnusedReadConnections, this);
                    m_closerRunning = true;
                } catch (const std::system_error&) {
                    // no thread now: the next give-back tries again
                }
            }
        } else {
            --m_openReads;
        }
    }
    if (ended.joinable()) ended.join();
    m_readFreed.notify_one();
}

void CDataBasic::CloseUnusedReadConnections() {
    std::unique_lock<std::mutex> lock(m_readLock);
    while (!m_closerStop && !m_idleReads.empty()) {
        const auto limit = std::chrono::milliseconds(ReadConnectionIdleMs());
        const auto now = std::chrono::steady_clock::now();
        size_t unused = 0;
        while (unused < m_idleReads.size() && now - m_idleReads[unused].givenBack >= limit) ++unused;
        if (unused == 0) {
            m_closerWake.wait_until(lock, m_idleReads.front().givenBack + limit);
            continue;
        }
        std::vector<ReadConnection> closing(std::make_move_iterator(m_idleReads.begin()),
                                            std::make_move_iterator(m_idleReads.begin() + unused));
        m_idleReads.erase(m_idleReads.begin(), m_idleReads.begin() + unused);
        m_openReads -= static_cast<int>(unused);
        lock.unlock();
        closing.clear();  // the databases close outside the lock
        m_readFreed.notify_all();
        lock.lock();
    }
    m_closerRunning = false;
}

CReadRecordset::CReadRecordset(CDataBasic& data) : m_data(data), m_connection(data.TakeReadConnection()) {
    if (m_connection.database) {
        m_recordset = std::make_unique<CADO::CADORecordset>(m_connection.database.get());
    }
}

CReadRecordset::~CReadRecordset() {
    m_recordset.reset();
    if (m_connection.database) m_data.GiveBackReadConnection(std::move(m_connection));
}

bool CreateAccessDatabase(const std::string& path) {
    if (FileExists(path)) {
        return true;
    }
    if (GetFileExtension(path) != ".mdb") {
        return false;
    }
    // An empty file is an empty SQLite database; made here so that it gets mode 0600.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST;
    }
    close(fd);
    return true;
}

namespace {

sqlite3* OpenExisting(const std::string& path, int busyMs = DatabaseBusyMs()) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyMs);
    return db;
}

bool IsLockCode(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Looks the table up in the file's schema; the step's result code, SQLITE_ROW when found.
int StepTableQuery(sqlite3* db, const std::string& table, std::string* cause = nullptr) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "select 1 from sqlite_master where type='table' and name=? collate nocase", -1,
                                &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (cause && rc != SQLITE_ROW && rc != SQLITE_DONE) *cause = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return rc;
}

}  // namespace

TableLookup LookUpTable(const std::string& table, const std::string& path, std::string* cause) {
    sqlite3* db = OpenExisting(path);
    if (!db) {
        if (cause) *cause = "the file cannot be opened";
        return TableLookup::Failed;
    }
    int rc = StepTableQuery(db, table, cause);
    sqlite3_close_v2(db);
    if (rc == SQLITE_ROW) return TableLookup::Present;
    if (rc == SQLITE_DONE) return TableLookup::Missing;
    return IsLockCode(rc) ? TableLookup::Locked : TableLookup::Failed;
}

bool AccessTableExists(const std::string& table, const std::string& path) {
    return LookUpTable(table, path) == TableLookup::Present;
}

bool DatabaseLocked(const std::string& path, int waitMs) {
    if (!FileExists(path)) return false;
    sqlite3* db = OpenExisting(path, waitMs);
    if (!db) return false;
    int rc = StepTableQuery(db, "config");
    sqlite3_close_v2(db);
    return IsLockCode(rc);
}

bool EnableAllowZeroLength(const std::string& path) {
    sqlite3* db = OpenExisting(path);
    sqlite3_close_v2(db);
    return db != nullptr;
}

bool FileExists(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find_first_of("*?") == std::string::npos) {
        return PathExists(path);
    }
    std::vector<FindFileData> found;
    return FindFiles(slash == std::string::npos ? "." : path.substr(0, slash), name, found) > 0;
}

uint64_t GetFileLength(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<FindFileData> found;
    FindFiles(slash == std::string::npos ? "." : path.substr(0, slash), name, found);
    for (const FindFileData& entry : found) {
        if (!entry.isDirectory) {
            return entry.nFileSize;
        }
    }
    return 0;
}

std::string GetFileExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return "";
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

std::string EscapeSqlText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped += c;
        if (c == '\'') {
            escaped += '\'';
        }
    }
    return escaped;
}

std::string SqlQuoted(const std::string& text) { return "'" + EscapeSqlText(text) + "'"; }

std::string StripAngleBrackets(const std::string& address) {
    size_t begin = address.find_first_not_of('<');
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = address.find_last_not_of('>');
    return end == std::string::npos || end < begin ? std::string() : address.substr(begin, end - begin + 1);
}

std::vector<std::string> SplitScript(const std::string& script) {
    std::vector<std::string> statements;
    std::string current;
    for (char c : script) {
        if (c == '\r' || c == '\n') {
            if (!current.empty()) {
                statements.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        statements.push_back(current);
    }
    return statements;
}
