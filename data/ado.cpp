/*
 * Implements the SQLite-backed database wrapper. CADO::Open turns a path into a connection string.
 * CADODatabase opens the file, or accepts a folder, and keeps up to eight prepared statements for
 * queries with bound values. CADORecordset steps a query to its end into in-memory rows, and a
 * plain single-table select is rewritten to also fetch each row's rowid. Update uses that rowid to
 * write a pending AddNew or Edit buffer back as an INSERT or an UPDATE. Failures are kept as
 * formatted text on the object that met them, so a recordset must be opened before fields are
 * read, and AddNew or Edit must come before the field writers and Update.
 */
#include "data/ado.h"

#include <sqlite3.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_ops.h"
#include "platform/service_limits.h"
#include "platform/text.h"

namespace {

// The alias under which a snapshot carries each row's rowid.
constexpr const char* kRowidColumn = "quill_rowid__";
// How many statements a connection keeps for queries with bound values.
constexpr size_t kKeptStatements = 8;

// Strips only leading blanks, tabs and line ends; an all-blank text gives an empty string. The
// rowid rewrite in Run cuts the first six characters of the stored query, so it must start exactly
// at "select".
std::string LeftTrim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin);
}

// Wraps a name in double quotes and doubles each inner quote, so a"b becomes "a""b" and SQLite
// reads it as one identifier.
std::string QuoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// Builds the multi-line error text both classes keep. The code is printed as eight hex digits,
// e.g. 5 gives 00000005, and its meaning is SQLite's own text for that result code.
std::string FormatError(const std::string& head, const char* title, uint32_t code, const std::string& description) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%08lx", static_cast<unsigned long>(code));
    return head + "\n" + title + "\n\tCode = " + buffer +
           "\n\tCode meaning = " + sqlite3_errstr(static_cast<int>(code)) +
           "\n\tSource = SQLite\n\tDescription = " + description + "\n";
}

}  // namespace

std::string IntToText(int value) { return std::to_string(value); }

std::string LongToText(int32_t value) { return std::to_string(value); }

std::string ULongToText(uint32_t value) { return std::to_string(value); }

// ---------------------------------------------------------------------------------------------
// CADODatabase

CADO::CADODatabase::CADODatabase() = default;

CADO::CADODatabase::~CADODatabase() { Close(); }

// The user and password are ignored. An empty connection leaves the one from the previous Open in
// place, and each prefix is matched without regard to case.
bool CADO::CADODatabase::Open(const std::string& connection, const std::string&, const std::string&) {
    Close();
    if (!connection.empty()) {
        m_connection = connection;
    }
    if (StartsWithNoCase(m_connection, "Data Source=")) {
        std::string path = m_connection.substr(strlen("Data Source="));
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE a missing file fails instead of becoming an empty database;
        // FULLMUTEX makes SQLite serialize use of the handle itself.
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            // Extended codes let the kept error tell a busy lock from a plain error. The busy
            // timeout makes a locked database wait for the time DatabaseBusyMs gives before
            // failing, and WAL lets readers go on while one writer works.
            sqlite3_extended_result_codes(db, 1);
            sqlite3_busy_timeout(db, DatabaseBusyMs());
            rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK) {
            // sqlite3_open_v2 may hand back a handle even on failure, so its message is preferred;
            // sqlite3_close_v2 does nothing on null, so closing covers both cases.
            DumpComError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close_v2(db);
            return false;
        }
        m_db = db;
        return true;
    }
    // A folder connection holds no SQLite handle: IsOpen is true through m_folder, but Execute and
    // every recordset report the connection as not open.
    if (StartsWithNoCase(m_connection, "Dbq=")) {
        if (!IsDirectory(m_connection.substr(strlen("Dbq=")))) {
            DumpComError(SQLITE_CANTOPEN, "the folder does not exist");
            return false;
        }
        m_folder = true;
        return true;
    }
    DumpComError(SQLITE_MISUSE, "no usable connection string");
    return false;
}

bool CADO::CADODatabase::Execute(const std::string& statement) {
    if (!m_db) {
        DumpComError(SQLITE_MISUSE, "the connection is not open");
        return false;
    }
    // sqlite3_exec runs each statement of the translated text in order and stops at the first
    // failure; earlier statements stay applied.
    std::string sql = TranslateJetStatement(statement);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message is allocated by SQLite and must be freed with sqlite3_free; the extended
        // code is recorded, not the primary rc.
        DumpComError(sqlite3_extended_errcode(m_db), message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool CADO::CADODatabase::IsOpen() const { return m_db != nullptr || m_folder; }

// Hands out a kept statement of exactly the same text, removing it from the list so no two callers
// share one; else prepares a new one. The caller owns it and returns it through Keep or finalizes
// it.
sqlite3_stmt* CADO::CADODatabase::Take(const std::string& sql, int& rc) {
    for (size_t i = 0; i < m_kept.size(); ++i) {
        if (m_kept[i].first == sql) {
            sqlite3_stmt* statement = m_kept[i].second;
            m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
            rc = SQLITE_OK;
            return statement;
        }
    }
    sqlite3_stmt* statement = nullptr;
    // With no handle the result is SQLITE_MISUSE and no statement.
    rc = m_db ? sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

void CADO::CADODatabase::Keep(const std::string& sql, sqlite3_stmt* statement) {
    // Reset, a statement holds no lock and no snapshot: the next run reads the database as it is.
    if (sqlite3_reset(statement) != SQLITE_OK || sqlite3_clear_bindings(statement) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return;
    }
    // Take removes entries and Keep appends at the back, so the front is always the oldest; once
    // eight are kept, the front one is finalized to make room.
    if (m_kept.size() >= kKeptStatements) {
        sqlite3_finalize(m_kept.front().second);  // the one used longest ago
        m_kept.erase(m_kept.begin());
    }
    m_kept.emplace_back(sql, statement);
}

// Kept statements are finalized before the handle closes; the folder flag is cleared too, so
// IsOpen turns false for either kind.
void CADO::CADODatabase::Close() {
    for (auto& kept : m_kept) {
        sqlite3_finalize(kept.second);
    }
    m_kept.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_folder = false;
}

// Keeps the code, the bare description and the full text apart; each new error replaces the
// previous one.
void CADO::CADODatabase::DumpComError(int code, const std::string& description) {
    m_lastErrorCode = static_cast<uint32_t>(code);
    m_lastDescription = description;
    m_lastError =
        FormatError("Connection String = " + m_connection, "CADODataBase Error", m_lastErrorCode, description);
}

// ---------------------------------------------------------------------------------------------
// CADORecordset

CADO::CADORecordset::CADORecordset(CADODatabase* database) : m_database(database) {}

CADO::CADORecordset::~CADORecordset() { Close(); }

void CADO::CADORecordset::DumpComError(int code, const std::string& description) {
    m_lastErrorCode = static_cast<uint32_t>(code);
    m_lastError = FormatError("Query = " + m_query, "CADORecordset Error", m_lastErrorCode, description);
}

// Options 0 and 1 open the same snapshot. For any other option the query is still stored, so the
// error text names it.
bool CADO::CADORecordset::Open(const std::string& query, int option) {
    Close();
    if (option != 0 && option != 1) {
        if (!query.empty()) {
            m_query = LeftTrim(query);
        }
        DumpComError(SQLITE_MISUSE, "unsupported open option");
        return false;
    }
    return Run(query, nullptr);
}

bool CADO::CADORecordset::Open(const std::string& query, const std::vector<std::string>& values) {
    Close();
    return Run(query, &values);
}

// The value of column i of the row the statement stands on, its bytes as stored.
CADO::CADORecordset::Value CADO::CADORecordset::ColumnValue(sqlite3_stmt* stmt, int i) {
    // A NULL column, or any type not handled below, keeps the default Value: type SQLITE_NULL with
    // empty text.
    Value v;
    v.type = sqlite3_column_type(stmt, i);
    switch (v.type) {
    case SQLITE_INTEGER: v.integer = sqlite3_column_int64(stmt, i); break;
    case SQLITE_FLOAT: v.real = sqlite3_column_double(stmt, i); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Text and blob bytes are copied with their exact length, so embedded zero bytes survive;
        // an empty value keeps its type but empty text.
        const void* data = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt, i))
                                                 : sqlite3_column_blob(stmt, i);
        int size = sqlite3_column_bytes(stmt, i);
        if (data && size > 0) {
            v.text.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        }
        break;
    }
    default: break;
    }
    return v;
}

// The trimmed query is stored only when one is given, so an empty query runs the last stored one
// again.
bool CADO::CADORecordset::Run(const std::string& query, const std::vector<std::string>* values) {
    if (!query.empty()) {
        m_query = LeftTrim(query);
    }
    sqlite3* db = m_database ? m_database->Handle() : nullptr;
    if (!db) {
        DumpComError(SQLITE_MISUSE, "the connection is not open");
        return false;
    }

    // A plain "select ... from <table>" also fetches each row's rowid, so that its rows can be changed.
    std::string table = SelectedTable(m_query);
    sqlite3_stmt* stmt = nullptr;
    bool withRowid = false;
    int rc = SQLITE_ERROR;
    // Statements with bound values are kept by the connection; the others are made each time.
    std::string sql;
    auto prepare = [&](const std::string& text) {
        sql = text;
        if (values) {
            stmt = m_database->Take(text, rc);
        } else {
            rc = sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr);
        }
        return rc == SQLITE_OK;
    };
    // Example: table Accounts and select Name from Accounts where Id=? become select
    // "Accounts".rowid AS quill_rowid__,  Name from Accounts where Id=?, with the rowid first so
    // it sits at column 0.
    if (!table.empty()) {
        withRowid = prepare("select " + QuoteIdentifier(table) + ".rowid AS " + kRowidColumn + ", " +
                            m_query.substr(strlen("select")));
    }
    // When the rowid form fails to prepare, the query runs as given and m_table stays empty, so
    // AddNew and Update refuse this recordset.
    if (!withRowid) {
        table.clear();  // read-only snapshot
        sqlite3_finalize(stmt);
        stmt = nullptr;
        prepare(m_query);
    }
    // Values bind as text to parameters 1, 2, ... in order, and SQLITE_TRANSIENT makes SQLite copy
    // them. Parameters left unbound read as NULL, since a kept statement had its bindings cleared.
    for (size_t i = 0; rc == SQLITE_OK && values && i < values->size(); ++i) {
        const std::string& value = (*values)[i];
        rc = sqlite3_bind_text(stmt, static_cast<int>(i + 1), value.data(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT);
    }
    // Only statements of queries with values go back to the connection's cache; the others are
    // finalized.
    auto release = [&]() {
        if (values && stmt) {
            m_database->Keep(sql, stmt);
        } else {
            sqlite3_finalize(stmt);
        }
    };
    // A statement that failed to prepare or bind is finalized, not kept.
    if (rc != SQLITE_OK) {
        DumpComError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return false;
    }
    int count = sqlite3_column_count(stmt);
    // When the rowid was added, names and values start at column 1 and the rowid goes to m_rowids
    // instead; read-only rows get rowid 0.
    int first = withRowid ? 1 : 0;
    m_columns.clear();
    for (int i = first; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        m_columns.push_back(name ? name : "");
    }
    m_rows.clear();
    m_rowids.clear();
    // The whole result is read now, and the cursor later walks only these copies. Changes others
    // make to the table are not seen until the next Open.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<Value> row(m_columns.size());
        for (int i = first; i < count; ++i) row[static_cast<size_t>(i - first)] = ColumnValue(stmt, i);
        m_rowids.push_back(withRowid ? sqlite3_column_int64(stmt, 0) : 0);
        m_rows.push_back(std::move(row));
    }
    // A failure partway through drops every row read so far and the open fails.
    if (rc != SQLITE_DONE) {
        DumpComError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        m_rows.clear();
        m_rowids.clear();
        return false;
    }
    // State is set only after success, so a failed Run leaves the recordset closed (both Opens
    // call Close first).
    release();
    m_table = table;
    m_current = 0;
    m_open = true;
    return true;
}

// A closed recordset reads as at its end, so a while (!IsEOF()) loop over it simply does nothing.
bool CADO::CADORecordset::IsEOF() const { return !m_open || m_current >= m_rows.size(); }

// Stepping past the end records a misuse error and leaves the cursor where it is.
void CADO::CADORecordset::MoveNext() {
    if (!m_open || m_current >= m_rows.size()) {
        DumpComError(SQLITE_MISUSE, "the cursor stands past the last row");
        return;
    }
    ++m_current;
}

bool CADO::CADORecordset::IsOpen() const { return m_open && m_database && m_database->IsOpen(); }

void CADO::CADORecordset::CancelUpdate() {
    m_editMode = 0;
    m_buffer.clear();
    m_changed.clear();
}

// Does nothing when already closed. m_query is kept, so later error texts and an Open with an
// empty query still use it.
void CADO::CADORecordset::Close() {
    if (!m_open) {
        return;
    }
    CancelUpdate();
    m_rows.clear();
    m_rowids.clear();
    m_columns.clear();
    m_table.clear();
    m_current = 0;
    m_open = false;
}

// Names are compared case-insensitively and the first match wins. When none matches, -1 is
// returned and the readers turn it into an error.
int CADO::CADORecordset::ColumnIndex(const std::string& column) const {
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (strcasecmp(m_columns[i].c_str(), column.c_str()) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// While an AddNew or Edit is pending the readers see the edit buffer, so a written field reads
// back before Update; otherwise they see the current snapshot row.
const CADO::CADORecordset::Value* CADO::CADORecordset::CurrentValue(int index) const {
    if (!m_open || index < 0 || static_cast<size_t>(index) >= m_columns.size()) {
        return nullptr;
    }
    if (m_editMode != 0) {
        return &m_buffer[static_cast<size_t>(index)];
    }
    if (m_current >= m_rows.size()) {
        return nullptr;
    }
    return &m_rows[m_current][static_cast<size_t>(index)];
}

// NULL and real values read as empty text and succeed; integer 42 reads as "42". A blob clears the
// value and answers false.
bool CADO::CADORecordset::GetText(int index, std::string& value) {
    const Value* v = CurrentValue(index);
    if (!v) {
        DumpComError(SQLITE_RANGE, "no such column, or no current row");
        return false;
    }
    switch (v->type) {
    case SQLITE_NULL:
    case SQLITE_FLOAT: value.clear(); return true;
    case SQLITE_INTEGER: value = std::to_string(v->integer); return true;
    case SQLITE_TEXT: value = v->text; return true;
    default: value.clear(); return false;
    }
}

bool CADO::CADORecordset::GetFieldText(const std::string& column, std::string& value) {
    return GetText(ColumnIndex(column), value);
}

bool CADO::CADORecordset::GetFieldTextByIndex(int column, std::string& value) { return GetText(column, value); }

// NULL and empty text read as 0, and reals are cut toward zero. Text must be a whole decimal
// number to the end: "17" gives 17, while "17a" fails as a mismatch.
bool CADO::CADORecordset::GetFieldLong(const std::string& column, int32_t& value) {
    const Value* v = CurrentValue(ColumnIndex(column));
    if (!v) {
        DumpComError(SQLITE_RANGE, "no such column, or no current row");
        return false;
    }
    switch (v->type) {
    case SQLITE_NULL: value = 0; return true;
    case SQLITE_INTEGER: value = static_cast<int32_t>(v->integer); return true;
    case SQLITE_FLOAT: value = static_cast<int32_t>(v->real); return true;
    case SQLITE_TEXT: {
        if (v->text.empty()) {
            value = 0;
            return true;
        }
        errno = 0;
        char* end = nullptr;
        long long parsed = strtoll(v->text.c_str(), &end, 10);
        if (errno == 0 && *end == '\0') {
            value = static_cast<int32_t>(parsed);
            return true;
        }
        break;
    }
    default: break;
    }
    DumpComError(SQLITE_MISMATCH, "the value is not a number");
    return false;
}

// Writes touch only the buffer and mark the column changed; nothing reaches the database before
// Update.
bool CADO::CADORecordset::PutFieldValueByIndex(int column, const Value& value) {
    if (m_editMode == 0) {
        DumpComError(SQLITE_MISUSE, "no AddNew or Edit is pending");
        return false;
    }
    if (column < 0 || static_cast<size_t>(column) >= m_columns.size()) {
        DumpComError(SQLITE_RANGE, "no such column");
        return false;
    }
    m_buffer[static_cast<size_t>(column)] = value;
    m_changed[static_cast<size_t>(column)] = true;
    return true;
}

bool CADO::CADORecordset::PutFieldValue(const std::string& column, const Value& value) {
    return PutFieldValueByIndex(m_editMode == 0 ? 0 : ColumnIndex(column), value);
}

// An empty text is stored as NULL, not as an empty string; it still reads back as empty.
bool CADO::CADORecordset::SetFieldText(const std::string& column, const std::string& value) {
    Value v;
    if (!value.empty()) {
        v.type = SQLITE_TEXT;
        v.text = value;
    }
    return PutFieldValue(column, v);
}

bool CADO::CADORecordset::SetFieldTextByIndex(int column, const std::string& value) {
    Value v;
    if (!value.empty()) {
        v.type = SQLITE_TEXT;
        v.text = value;
    }
    return PutFieldValueByIndex(column, v);
}

bool CADO::CADORecordset::SetFieldLong(const std::string& column, int32_t value) {
    Value v;
    v.type = SQLITE_INTEGER;
    v.integer = value;
    return PutFieldValue(column, v);
}

// Only a recordset from a plain single-table select can take rows, since Update needs m_table. The
// buffer starts all NULL, with no column marked changed.
bool CADO::CADORecordset::AddNew() {
    CancelUpdate();
    if (!m_open || m_table.empty() || !m_database || !m_database->Handle()) {
        DumpComError(SQLITE_MISUSE, "the recordset cannot take new rows");
        return false;
    }
    m_buffer.assign(m_columns.size(), Value());
    m_changed.assign(m_columns.size(), false);
    m_editMode = 1;
    return true;
}

// Copies the current row into the buffer. With no current row the buffer is all NULL, and the
// following Update fails with "no row to save".
void CADO::CADORecordset::Edit() {
    CancelUpdate();
    if (m_open && m_current < m_rows.size()) {
        m_buffer = m_rows[m_current];
    } else {
        m_buffer.assign(m_columns.size(), Value());
    }
    m_changed.assign(m_columns.size(), false);
    m_editMode = 2;
}

// Binds a value to parameter `index` of the statement, its bytes as they are.
int CADO::CADORecordset::BindValue(sqlite3_stmt* stmt, int index, const Value& v) {
    switch (v.type) {
    case SQLITE_INTEGER: return sqlite3_bind_int64(stmt, index, v.integer);
    case SQLITE_FLOAT: return sqlite3_bind_double(stmt, index, v.real);
    case SQLITE_TEXT:
        return sqlite3_bind_text(stmt, index, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
    case SQLITE_BLOB:
        return sqlite3_bind_blob(stmt, index, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
    default: return sqlite3_bind_null(stmt, index);
    }
}

// With nothing pending this succeeds and does nothing. Otherwise the pending change is dropped at
// the end, whether it succeeded or failed, so a failed save must be redone from AddNew or Edit.
bool CADO::CADORecordset::Update() {
    if (m_editMode == 0) {
        return true;
    }
    sqlite3* db = m_database ? m_database->Handle() : nullptr;
    bool adding = m_editMode == 1;
    if (!db || m_table.empty() || (!adding && m_current >= m_rows.size())) {
        DumpComError(SQLITE_MISUSE, "no row to save");
        CancelUpdate();
        return false;
    }
    std::vector<size_t> columns;
    for (size_t i = 0; i < m_changed.size(); ++i) {
        if (m_changed[i]) {
            columns.push_back(i);
        }
    }
    // An Edit that wrote no column needs no statement, while an AddNew with none still inserts a
    // row of default values.
    if (!adding && columns.empty()) {
        CancelUpdate();
        return true;
    }
    std::string sql;
    // Example: an AddNew that set Name and Port on Accounts prepares insert into "Accounts"
    // ("Name", "Port") values (?, ?). An Edit of the same two prepares update "Accounts" set
    // "Name"=?, "Port"=? where rowid=?.
    if (adding) {
        sql = "insert into " + QuoteIdentifier(m_table);
        if (columns.empty()) {
            sql += " default values";
        } else {
            std::string names;
            std::string marks;
            for (size_t i : columns) {
                names += (names.empty() ? "" : ", ") + QuoteIdentifier(m_columns[i]);
                marks += marks.empty() ? "?" : ", ?";
            }
            sql += " (" + names + ") values (" + marks + ")";
        }
    } else {
        std::string sets;
        for (size_t i : columns) {
            sets += (sets.empty() ? "" : ", ") + QuoteIdentifier(m_columns[i]) + "=?";
        }
        sql = "update " + QuoteIdentifier(m_table) + " set " + sets + " where rowid=?";
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    // Parameters are numbered from 1 in the order of the changed columns; for an update the rowid
    // takes the next number, 3 in the example above.
    int bind = 1;
    for (size_t i : columns) {
        if (rc != SQLITE_OK) {
            break;
        }
        rc = BindValue(stmt, bind, m_buffer[i]);
        ++bind;
    }
    if (rc == SQLITE_OK && !adding) {
        rc = sqlite3_bind_int64(stmt, bind, m_rowids[m_current]);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
    }
    // A finished INSERT or UPDATE steps to SQLITE_DONE; a prepare or bind failure also ends here
    // because rc is then not DONE.
    if (rc != SQLITE_DONE) {
        DumpComError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        CancelUpdate();
        return false;
    }
    sqlite3_finalize(stmt);
    // The snapshot is patched to match. A new row is appended with its new rowid and becomes
    // current, so it can be edited at once; an edited row replaces its copy.
    if (adding) {
        m_rows.push_back(m_buffer);
        m_rowids.push_back(sqlite3_last_insert_rowid(db));
        m_current = m_rows.size() - 1;
    } else {
        m_rows[m_current] = m_buffer;
    }
    CancelUpdate();
    return true;
}

// -1 for a closed recordset; otherwise the number of snapshot rows, counting those added through
// AddNew.
int32_t CADO::CADORecordset::GetRecordCount() const { return m_open ? static_cast<int32_t>(m_rows.size()) : -1; }

// ---------------------------------------------------------------------------------------------
// CADO

CADO::CADO() : m_database(new CADODatabase) {}

CADO::~CADO() { delete m_database; }

// A ".mdb" extension picks an SQLite file before any existence check, and a missing one then fails
// to open. An existing folder picks a folder connection. An existing path that is neither passes
// an empty connection, which keeps the previous connection string.
bool CADO::Open(const std::string& path, const std::string& user, const std::string& password) {
    if (!m_database) {
        return false;
    }
    std::string connection;
    if (GetFileExtension(path) == ".mdb") {
        connection = "Data Source=" + path;
    } else if (!PathExists(path)) {
        return false;
    } else if (IsDirectory(path)) {
        connection = "Dbq=" + path;
    }
    return m_database->Open(connection, user, password);
}

// Each recordset holds this connection's raw pointer and must not be used once this CADO, which
// deletes the connection, is destroyed.
CADO::CADORecordset* CADO::NewRecordset() { return m_database ? new CADORecordset(m_database) : nullptr; }

void CADO::DeleteRecordset(CADORecordset* recordset) { delete recordset; }

bool CADO::Execute(const std::string& statement) { return m_database && m_database->Execute(statement); }

bool CADO::IsOpen() const { return m_database && m_database->IsOpen(); }

void CADO::Close() {
    if (m_database) {
        m_database->Close();
    }
}
