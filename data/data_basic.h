#pragma once
// The base of the six data objects (one connection, one lock, the read connections of the hot
// look-ups and the program folder each), the guards under which every table operation runs,
// database creation and the small file helpers.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "data/ado.h"
#include "data/read_connections.h"

class CLockedRecordset;
class CReadRecordset;

class CDataBasic {
public:
    CDataBasic();
    virtual ~CDataBasic();
    CDataBasic(const CDataBasic&) = delete;
    CDataBasic& operator=(const CDataBasic&) = delete;

    // Creates the object's table, file or folder when missing and opens its connection.
    virtual bool Open() = 0;

    // Opens `path` (creating the database file and the table from `script` when they are
    // missing). An empty table name or script skips the creation steps.
    bool OpenOrCreate(const std::string& path, const std::string& table, const std::string& script);

    // The folder that holds db.mdb, log/ and mail/ (no trailing "/").
    std::string GetProgramFolder() const;
    // Closes the connection and makes `folder` the program folder; Open must run again. Used by
    // tests and tools that work in another program folder than the one read at construction.
    void UseProgramFolder(const std::string& folder);

    bool IsConnectionOpen() const { return m_ado.IsOpen(); }
    // The database's description of its last error on this object's connection; empty when none.
    std::string LastErrorText() const;
    // The full path of db.mdb in the program folder.
    std::string DatabasePath() const;
    // The last failure on this object's connection came from another connection's lock (the
    // database was busy or locked): a passing condition, worth trying again.
    bool LastFailureWasLock() const;

protected:
    friend class CLockedRecordset;
    friend class CReadRecordset;

    CADO m_ado;
    CADO::CADORecordset* m_pRecordset = nullptr;  // set by the guard for one operation
    std::mutex m_lock;

private:
    CReadConnections m_reads{m_ado, m_lock};  // renewed whenever m_ado is opened again or moves
    mutable std::mutex m_folderLock;
    std::string m_programFolder;
};

// Holds the object's lock and its current recordset for one operation.
class CLockedRecordset {
public:
    explicit CLockedRecordset(CDataBasic& data);
    ~CLockedRecordset();
    CLockedRecordset(const CLockedRecordset&) = delete;
    CLockedRecordset& operator=(const CLockedRecordset&) = delete;

    // The current recordset (NULL when the connection has no database object).
    CADO::CADORecordset* Recordset() const { return m_data.m_pRecordset; }

private:
    CDataBasic& m_data;
};

// One read-only query on one of the object's read connections, lent to it for the guard's
// lifetime: it takes no lock of the object, so look-ups from many sessions do not queue behind
// each other or behind a write, and each query sees every change committed before it, by this
// process or another. The connections are few (about one per core, opened as needed and kept
// with their prepared statements while in use; one unused for ReadConnectionIdleMs() is
// closed), whatever the number of sessions; a query that finds them all lent waits for one.
// Only for SELECTs whose rows are not changed; never nested.
class CReadRecordset {
public:
    explicit CReadRecordset(CDataBasic& data);
    ~CReadRecordset();
    CReadRecordset(const CReadRecordset&) = delete;
    CReadRecordset& operator=(const CReadRecordset&) = delete;

    // The recordset (NULL when the object's database is not open or cannot be opened again).
    CADO::CADORecordset* Recordset() { return m_recordset.get(); }

private:
    CDataBasic& m_data;
    CReadConnections::Connection m_connection;
    std::unique_ptr<CADO::CADORecordset> m_recordset;
};

// Creates an empty database file (mode 0600); TRUE also when the file exists. Only for ".mdb".
bool CreateAccessDatabase(const std::string& path);
// What looking for a table found: the table, no such table, or nothing because the file could
// not be read (another connection's lock, or any other error).
enum class TableLookup { Present, Missing, Locked, Failed };
// `cause`, when given, gets the database's words for a failed look-up.
TableLookup LookUpTable(const std::string& table, const std::string& path, std::string* cause = nullptr);
// TRUE when the database file holds a table of that name (compared without regard to case).
bool AccessTableExists(const std::string& table, const std::string& path);
// TRUE when another connection's lock keeps this process from reading the existing database
// file for waitMs; FALSE when it reads, when the file is missing and on any other error.
bool DatabaseLocked(const std::string& path, int waitMs);
// Nothing to do in SQLite: a nullable text column takes the empty text. TRUE when the file opens.
bool EnableAllowZeroLength(const std::string& path);

// TRUE when at least one file or folder matches `path`; the last component may hold "*" and "?".
bool FileExists(const std::string& path);
// Size of the first file that matches `path`, 0 when none does.
uint64_t GetFileLength(const std::string& path);
// Doubles every single quote.
std::string EscapeSqlText(const std::string& text);
// EscapeSqlText of the text between single quotes, ready to stand in a statement.
std::string SqlQuoted(const std::string& text);
// The address without every leading "<" and every trailing ">".
std::string StripAngleBrackets(const std::string& address);

// Splits a table script into statements: every maximal run of characters other than CR and LF.
std::vector<std::string> SplitScript(const std::string& script);
