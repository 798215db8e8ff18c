#pragma once
// The database access wrapper over SQLite 3. A data object owns one CADO (one connection); each of
// its operations makes one CADORecordset, opens one statement, walks or changes the rows by column
// name, and deletes it. Errors are caught here and kept as text; nothing is thrown.
//
// A recordset is a snapshot: the SELECT is stepped to its end before Open returns. Rows change
// through AddNew/Edit, the field writers and Update, which run an INSERT or an
// UPDATE ... WHERE rowid=? with bound values; row values never become statement text.
// Statements in the Jet dialect are translated: Varchar(n) -> TEXT COLLATE NOCASE with a length
// check, memo -> TEXT COLLATE NOCASE, long -> INTEGER, "delete * from" -> "delete from".
// A connection may be used from any thread, one thread at a time (the data object's lock).

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Decimal texts of numbers (base 10, leading minus for negatives, no leading zeros). Offered:
// nothing calls them yet.
std::string IntToText(int value);
std::string LongToText(int32_t value);
std::string ULongToText(uint32_t value);

// Translates one statement from the Jet dialect of the table scripts to SQLite's.
std::string TranslateJetStatement(const std::string& statement);
// The table that a plain "select ... from <table> ..." reads; empty for any other query.
std::string SelectedTable(const std::string& query);

class CADO {
public:
    class CADORecordset;

    // One connection: an SQLite database file ("Data Source=<path>"), or a folder of text files
    // ("Dbq=<path>"), which the activity log reads and writes with its own CSV code.
    class CADODatabase {
    public:
        CADODatabase();
        virtual ~CADODatabase();
        CADODatabase(const CADODatabase&) = delete;
        CADODatabase& operator=(const CADODatabase&) = delete;

        bool Open(const std::string& connection, const std::string& user, const std::string& password);
        bool Execute(const std::string& statement);
        bool IsOpen() const;
        void Close();
        // Records an error: the SQLite result code and its description.
        void DumpComError(int code, const std::string& description);

        // A statement of `sql` ready to run: one kept from an earlier Keep, else a new one (null,
        // with the error recorded in `rc`, when it cannot be prepared).
        sqlite3_stmt* Take(const std::string& sql, int& rc);
        // Keeps a statement that has run to its end for the next Take of the same text. The
        // connection keeps a few; it must not be used by two threads at once.
        void Keep(const std::string& sql, sqlite3_stmt* statement);

        bool IsFolder() const { return m_folder; }  // offered: only tests ask
        sqlite3* Handle() const { return m_db; }
        const std::string& ConnectionString() const { return m_connection; }
        uint32_t LastErrorCode() const { return m_lastErrorCode; }
        const std::string& LastErrorText() const { return m_lastError; }
        const std::string& LastErrorDescription() const { return m_lastDescription; }

    private:
        uint32_t m_lastErrorCode = 0;
        std::string m_connection;
        std::string m_lastError;
        std::string m_lastDescription;
        sqlite3* m_db = nullptr;
        bool m_folder = false;
        std::vector<std::pair<std::string, sqlite3_stmt*>> m_kept;
    };

    class CADORecordset {
    public:
        explicit CADORecordset(CADODatabase* database);
        virtual ~CADORecordset();
        CADORecordset(const CADORecordset&) = delete;
        CADORecordset& operator=(const CADORecordset&) = delete;

        // option 0 or 1: a snapshot of the query; any other option answers FALSE.
        bool Open(const std::string& query, int option = 0);
        // A snapshot of a query whose "?" stand for `values`, bound as texts. Its statement is
        // kept by the connection and used again by the next query of the same text.
        bool Open(const std::string& query, const std::vector<std::string>& values);
        bool IsEOF() const;
        void MoveNext();
        bool IsOpen() const;
        void Close();
        bool AddNew();
        void Edit();
        bool Update();
        bool GetFieldText(const std::string& column, std::string& value);
        bool GetFieldLong(const std::string& column, int32_t& value);
        bool SetFieldText(const std::string& column, const std::string& value);
        bool SetFieldLong(const std::string& column, int32_t value);
        // Offered: nothing calls the two by index yet, and only tests GetRecordCount and EditMode.
        bool GetFieldTextByIndex(int column, std::string& value);
        bool SetFieldTextByIndex(int column, const std::string& value);
        int32_t GetRecordCount() const;
        void DumpComError(int code, const std::string& description);

        int EditMode() const { return m_editMode; }
        uint32_t LastErrorCode() const { return m_lastErrorCode; }
        const std::string& LastErrorText() const { return m_lastError; }

        // One value of a row: NULL, integer, real, text or blob (SQLite's storage classes).
        struct Value {
            int type = 5;  // SQLITE_NULL
            int64_t integer = 0;
            double real = 0;
            std::string text;
        };

        // Writes one value into the current row's edit buffer; FALSE when nothing is pending.
        bool PutFieldValue(const std::string& column, const Value& value);
        bool PutFieldValueByIndex(int column, const Value& value);

    private:
        bool Run(const std::string& query, const std::vector<std::string>* values);
        static Value ColumnValue(sqlite3_stmt* stmt, int i);
        static int BindValue(sqlite3_stmt* stmt, int index, const Value& value);
        int ColumnIndex(const std::string& column) const;
        const Value* CurrentValue(int index) const;
        void CancelUpdate();
        bool GetText(int index, std::string& value);

        CADODatabase* m_database;
        int32_t m_editMode = 0;
        uint32_t m_lastErrorCode = 0;
        std::string m_lastError;
        std::string m_query;
        bool m_open = false;
        std::string m_table;  // the table the query reads (for Update)
        std::vector<std::string> m_columns;
        std::vector<int64_t> m_rowids;  // rowid of each snapshot row
        std::vector<std::vector<Value>> m_rows;
        size_t m_current = 0;
        std::vector<Value> m_buffer;  // edit buffer of the pending change
        std::vector<bool> m_changed;  // columns written since AddNew or Edit
    };

    CADO();
    virtual ~CADO();
    CADO(const CADO&) = delete;
    CADO& operator=(const CADO&) = delete;

    // An SQLite file when the extension is ".mdb" (in any case), a folder of text files when the
    // path is an existing folder; FALSE when nothing exists at the path.
    bool Open(const std::string& path, const std::string& user = "", const std::string& password = "");
    CADORecordset* NewRecordset();
    void DeleteRecordset(CADORecordset* recordset);
    bool Execute(const std::string& statement);
    bool IsOpen() const;
    void Close();
    CADODatabase* Database() const { return m_database; }

private:
    CADODatabase* m_database;
};
