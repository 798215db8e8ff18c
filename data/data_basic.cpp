/*
 * Keeps the shared base of the data objects: one connection (m_ado) guarded by m_lock, a set of
 * read connections (m_reads), and the program folder under its own m_folderLock. OpenOrCreate
 * makes db.mdb, checks its schema on a short-lived raw SQLite connection, runs the table script
 * only when the table is missing, then opens m_ado. CLockedRecordset holds m_lock for one
 * operation and fills m_pRecordset with a fresh recordset. CReadRecordset borrows a read
 * connection without that lock. Lock order is m_lock first, then m_folderLock; GetProgramFolder
 * takes only the inner one, so DatabasePath also works while m_lock is held.
 */
#include "data/data_basic.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_ops.h"
#include "platform/program_folder.h"
#include "platform/service_limits.h"
#include "platform/text.h"

// The folder is read once here; only UseProgramFolder changes it later.
CDataBasic::CDataBasic() : m_programFolder(ProgramFolder()) {}

CDataBasic::~CDataBasic() = default;

std::string CDataBasic::GetProgramFolder() const {
    std::lock_guard<std::mutex> guard(m_folderLock);
    return m_programFolder;
}

void CDataBasic::UseProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_lock);
    // m_ado is closed and the read connections renewed before the folder changes, so no connection
    // keeps using the old folder's db.mdb.
    m_ado.Close();
    m_reads.Renew();
    std::lock_guard<std::mutex> guard(m_folderLock);
    m_programFolder = folder;
    // Trailing slashes are dropped but a lone "/" is kept: "/srv/mail//" becomes "/srv/mail", and
    // "/" stays "/".
    while (m_programFolder.size() > 1 && m_programFolder.back() == '/') {
        m_programFolder.pop_back();
    }
}

std::string CDataBasic::LastErrorText() const {
    const CADO::CADODatabase* database = m_ado.Database();
    if (!database) return "";
    const std::string& description = database->LastErrorDescription();
    // The description is preferred; the error text is the fallback when the description is empty.
    return description.empty() ? database->LastErrorText() : description;
}

std::string CDataBasic::DatabasePath() const { return GetProgramFolder() + "/db.mdb"; }

bool CDataBasic::LastFailureWasLock() const {
    const CADO::CADODatabase* database = m_ado.Database();
    if (!database) return false;
    // Extended result codes carry the primary code in the low byte: SQLITE_BUSY_SNAPSHOT (517) &
    // 0xff gives 5, SQLITE_BUSY.
    int primary = static_cast<int>(database->LastErrorCode() & 0xff);
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool CDataBasic::OpenOrCreate(const std::string& path, const std::string& table, const std::string& script) {
    std::lock_guard<std::mutex> lock(m_lock);
    // m_ado is about to be opened again, so the read connections are renewed first.
    m_reads.Renew();
    CADO::CADODatabase* database = m_ado.Database();
    // Creation steps apply only to ".mdb" paths; any other path goes straight to m_ado.Open.
    if (GetFileExtension(path) == ".mdb") {
        if (!FileExists(path) && !CreateAccessDatabase(path)) {
            if (database) database->DumpComError(SQLITE_CANTOPEN, "the database file cannot be made");
            return false;
        }
        // The script runs only when the file was read and lacks the table: a file that could not
        // be read (locked, or failing) keeps whatever it holds.
        std::string cause;
        // An empty table name counts as Present, so the script is skipped and the path is just
        // opened.
        TableLookup lookup = table.empty() ? TableLookup::Present : LookUpTable(table, path, &cause);
        if (lookup == TableLookup::Locked || lookup == TableLookup::Failed) {
            m_ado.Close();
            if (database) database->DumpComError(lookup == TableLookup::Locked ? SQLITE_BUSY : SQLITE_ERROR, cause);
            return false;
        }
        // The file was read and lacks the table. The script runs on m_ado itself, and any
        // statement that fails closes the connection and ends the call.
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
            // Its result is ignored; the connection is already open.
            EnableAllowZeroLength(path);
            return true;
        }
    }
    return m_ado.Open(path);
}

CLockedRecordset::CLockedRecordset(CDataBasic& data) : m_data(data) {
    // The lock is taken before the recordset is made, so m_pRecordset only changes while the lock
    // is held.
    m_data.m_lock.lock();
    m_data.m_pRecordset = m_data.m_ado.NewRecordset();
}

CLockedRecordset::~CLockedRecordset() {
    // The recordset is deleted and cleared before the unlock, so the next holder never sees this
    // operation's pointer.
    m_data.m_ado.DeleteRecordset(m_data.m_pRecordset);
    m_data.m_pRecordset = nullptr;
    m_data.m_lock.unlock();
}

// Take may wait until another guard gives a connection back.
CReadRecordset::CReadRecordset(CDataBasic& data) : m_data(data), m_connection(data.m_reads.Take()) {
    if (m_connection.database) {
        m_recordset = std::make_unique<CADO::CADORecordset>(m_connection.database.get());
    }
}

CReadRecordset::~CReadRecordset() {
    // The recordset is dropped before its connection goes back, because it works on that
    // connection's database.
    m_recordset.reset();
    if (m_connection.database) m_data.m_reads.GiveBack(std::move(m_connection));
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
        // Another process may make the file between the check and this open. O_EXCL then fails
        // with EEXIST, which still counts as success.
        return errno == EEXIST;
    }
    close(fd);
    return true;
}

namespace {

sqlite3* OpenExisting(const std::string& path, int busyMs = DatabaseBusyMs()) {
    sqlite3* db = nullptr;
    // The file is opened without SQLITE_OPEN_CREATE, so a missing file fails here instead of being
    // made. sqlite3_open_v2 can hand back a handle even when it fails, which is why it is closed.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    // A locked file is retried for up to busyMs before the step reports SQLITE_BUSY.
    sqlite3_busy_timeout(db, busyMs);
    return db;
}

bool IsLockCode(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Looks the table up in the file's schema; the step's result code, SQLITE_ROW when found.
int StepTableQuery(sqlite3* db, const std::string& table, std::string* cause = nullptr) {
    sqlite3_stmt* stmt = nullptr;
    // The name is bound rather than pasted into the SQL, and "collate nocase" makes "CONFIG" match
    // a table named config.
    int rc = sqlite3_prepare_v2(db, "select 1 from sqlite_master where type='table' and name=? collate nocase", -1,
                                &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    // Only a real error sets `cause`; SQLITE_ROW and SQLITE_DONE are answers, not failures.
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
    // Any code other than a row or done, lock or not, leaves the file's contents unknown.
    return IsLockCode(rc) ? TableLookup::Locked : TableLookup::Failed;
}

bool AccessTableExists(const std::string& table, const std::string& path) {
    return LookUpTable(table, path) == TableLookup::Present;
}

bool DatabaseLocked(const std::string& path, int waitMs) {
    if (!FileExists(path)) return false;
    sqlite3* db = OpenExisting(path, waitMs);
    if (!db) return false;
    // Only the lock outcome matters here: an absent config table gives SQLITE_DONE, which counts
    // as not locked.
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
        // Folders are skipped. A missing file and an empty one both give 0.
        if (!entry.isDirectory) {
            return entry.nFileSize;
        }
    }
    return 0;
}

std::string EscapeSqlText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped += c;
        // "O'Brien" becomes "O''Brien".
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
    // "<<a@b>>" gives "a@b". "<>" gives empty, because the last non-">" (index 0) lies before the
    // first non-"<" (index 1). "<<<" gives empty because begin is npos.
    return end == std::string::npos || end < begin ? std::string() : address.substr(begin, end - begin + 1);
}

// The script's trailing "\r\n" yields no empty statement, because empty runs are dropped.
std::vector<std::string> SplitScript(const std::string& script) { return SplitNonEmpty(script, "\r\n"); }
