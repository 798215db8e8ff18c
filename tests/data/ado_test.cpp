// The access wrapper on a real SQLite file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/ado.h"
#include "data/data_basic.h"
#include "platform/file_ops.h"
#include "temp_folder.h"

namespace {

// Each test gets a fresh database file in its own temporary folder, holding table T (Name
// Varchar(5) primary key, Num long, Note memo), and one recordset that the helpers and tests
// share. Members are destroyed in reverse order, so m_temp, declared first, removes the folder
// only after m_ado is gone.
class AdoTest : public ::testing::Test {
protected:
    // The file must be made by CreateAccessDatabase before Open, because Open never creates a
    // missing .mdb. The Create Table text uses Jet types, which the connection translates (see
    // JetStatementsTranslate).
    void SetUp() override {
        m_dir = m_temp.Path();
        ASSERT_FALSE(m_dir.empty());
        m_path = m_dir + "/t.mdb";
        ASSERT_TRUE(CreateAccessDatabase(m_path));
        ASSERT_TRUE(m_ado.Open(m_path));
        ASSERT_TRUE(m_ado.Execute("Create Table T(Name Varchar(5), Num long, Note memo, Primary Key(Name))"));
        m_rs = m_ado.NewRecordset();
    }
    // The recordset was made by m_ado, so it is handed back to m_ado before that connection
    // closes.
    void TearDown() override {
        m_ado.DeleteRecordset(m_rs);
        m_ado.Close();
    }

    // Num is never set here, so every row added this way has NULL in Num. The result is false when
    // Update rejects the row, for example on a duplicate key or a name over five characters.
    bool Add(const std::string& name, const std::string& note) {
        if (!m_rs->Open("select * from T", 0) || !m_rs->AddNew()) {
            return false;
        }
        bool ok = m_rs->SetFieldText("name", name) && m_rs->SetFieldText("note", note) && m_rs->Update();
        m_rs->Close();
        return ok;
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. The where text is appended after the table name, so an empty string counts
    // every row.
    int Count(const std::string& where) {
        EXPECT_TRUE(m_rs->Open("select * from T " + where, 0));
        int n = m_rs->GetRecordCount();
        m_rs->Close();
        return n;
    }

    CTempFolder m_temp{"quill-ado"};
    std::string m_dir, m_path;
    CADO m_ado;
    // Made by m_ado in SetUp and reused by every open in a test, so each Open must be paired with
    // a Close.
    CADO::CADORecordset* m_rs = nullptr;
};

TEST_F(AdoTest, WritersNeedAddNewOrEditAndUpdateWithNothingPendingSucceeds) {
    ASSERT_TRUE(m_rs->Open("select * from T", 0));
    // Opening an empty table leaves the recordset at EOF, with no current row.
    EXPECT_TRUE(m_rs->IsEOF());
    // Setters fail unless AddNew or Edit has begun a change; Update with no pending change still
    // returns true and writes nothing.
    EXPECT_FALSE(m_rs->SetFieldText("Name", "a"));
    EXPECT_FALSE(m_rs->SetFieldLong("Num", 1));
    EXPECT_TRUE(m_rs->Update());
    m_rs->Close();
    EXPECT_EQ(Count(""), 0);
}

TEST_F(AdoTest, EmptyTextIsStoredAsNullAndNullReadsEmptyOrZero) {
    // An empty note is written as NULL, and Num was never set, so the count with both "is null"
    // conditions is 1.
    ASSERT_TRUE(Add("abc", ""));
    EXPECT_EQ(Count("where note is null and num is null"), 1);
    ASSERT_TRUE(m_rs->Open("select * from T where name='abc'", 0));
    std::string note = "unchanged";
    int32_t num = 7;
    // Field names match whatever their case ("NOTE", "num"). A NULL cell is a successful read that
    // overwrites the preset value with "" or 0.
    EXPECT_TRUE(m_rs->GetFieldText("NOTE", note));
    EXPECT_TRUE(m_rs->GetFieldLong("num", num));
    EXPECT_EQ(note, "");
    EXPECT_EQ(num, 0);
    std::string missing = "kept";
    // An unknown column returns false and leaves the output variable as it was.
    EXPECT_FALSE(m_rs->GetFieldText("NoSuchColumn", missing));
    EXPECT_EQ(missing, "kept");
    m_rs->Close();
}

TEST_F(AdoTest, KeysAndComparisonsIgnoreCaseAndDuplicatesFail) {
    ASSERT_TRUE(Add("abc", "first"));
    EXPECT_FALSE(Add("ABC", "second"));  // primary key ignores case
    // The rejected Update left no pending change, because Add's Close ran after the failure.
    EXPECT_EQ(m_rs->EditMode(), 0);
    EXPECT_EQ(Count(""), 1);
    // Name and Note are NOCASE text, so 'ABC' finds "abc" and 'FIRST' finds "first".
    EXPECT_EQ(Count("where name='ABC'"), 1);
    EXPECT_EQ(Count("where note='FIRST'"), 1);
    ASSERT_TRUE(Add("B", "x"));
    ASSERT_TRUE(Add("c", "x"));
    // Ordering also ignores case, giving "abc B c"; byte order would have put "B" first.
    ASSERT_TRUE(m_rs->Open("select * from T order by name", 0));
    std::string order;
    for (; !m_rs->IsEOF(); m_rs->MoveNext()) {
        std::string name;
        m_rs->GetFieldText("name", name);
        order += name + " ";
    }
    m_rs->Close();
    EXPECT_EQ(order, "abc B c ");
    // The error text from the rejected duplicate insert, including its query, is still there after
    // the later successful opens and closes.
    EXPECT_NE(m_rs->LastErrorText().find("Query = select * from T\nCADORecordset Error\n\tCode = "), std::string::npos);
}

TEST_F(AdoTest, OverLongTextFailsUpdateAndRowValuesStayData) {
    EXPECT_FALSE(Add("abcdef", "x"));  // Varchar(5)
    EXPECT_EQ(Count(""), 0);
    // The note is written through SetFieldText, so its quote and semicolons are stored as plain
    // text; the table still exists, and the note reads back unchanged.
    const std::string hostile = "x'); drop table T; --";
    ASSERT_TRUE(Add("q'x", hostile));
    // SqlQuoted turns the name containing a quote into a literal that the query can use.
    ASSERT_TRUE(m_rs->Open("select * from T where name=" + SqlQuoted("q'x"), 0));
    std::string note;
    m_rs->GetFieldText("note", note);
    EXPECT_EQ(note, hostile);
    m_rs->Close();
}

TEST_F(AdoTest, EditChangesTheCurrentRowAndCloseCancelsAPendingChange) {
    ASSERT_TRUE(Add("a", "old"));
    ASSERT_TRUE(Add("b", "other"));
    // 'A' matches the row "a" because comparisons ignore case; Edit then changes that current row.
    ASSERT_TRUE(m_rs->Open("select * from T where name='A'", 0));
    m_rs->Edit();
    EXPECT_TRUE(m_rs->SetFieldText("note", "new"));
    EXPECT_TRUE(m_rs->SetFieldLong("num", -5));
    EXPECT_TRUE(m_rs->Update());
    m_rs->Close();
    // Only the edited row changed, and row "b" still has its own note.
    EXPECT_EQ(Count("where note='new' and num=-5"), 1);
    EXPECT_EQ(Count("where note='other'"), 1);

    ASSERT_TRUE(m_rs->Open("select * from T where name='a'", 0));
    m_rs->Edit();
    // A change begun with Edit and then Close with no Update is dropped, so 'dropped' is never
    // stored.
    m_rs->SetFieldText("note", "dropped");
    m_rs->Close();
    EXPECT_EQ(Count("where note='dropped'"), 0);
}

TEST_F(AdoTest, ExecuteTranslatesDeletionsAndSucceedsWithoutMatch) {
    ASSERT_TRUE(Add("a", "x"));
    // The Jet form "delete * from" is rewritten to SQLite's "delete from". A delete that matches
    // nothing still counts as success.
    EXPECT_TRUE(m_ado.Execute("delete * from T where name='zzz'"));
    EXPECT_EQ(Count(""), 1);
    EXPECT_TRUE(m_ado.Execute("delete * from T where name='A'"));
    EXPECT_EQ(Count(""), 0);
    // An unknown table fails, and the connection's error text names the connection string built
    // from the file path.
    EXPECT_FALSE(m_ado.Execute("delete * from NoSuchTable"));
    EXPECT_NE(m_ado.Database()->LastErrorText().find("Connection String = Data Source=" + m_path +
                                                     "\nCADODataBase Error\n\tCode = 00000001"),
              std::string::npos);
}

TEST_F(AdoTest, ValueKindsReadAsText) {
    // The literals give one column each of real, integer, text and blob type.
    ASSERT_TRUE(m_rs->Open("select 1.5 as r, 42 as i, 'text' as t, x'00' as b", 0));
    std::string r = "x", i, t, b = "x";
    EXPECT_TRUE(m_rs->GetFieldText("r", r));
    EXPECT_TRUE(m_rs->GetFieldText("i", i));
    EXPECT_TRUE(m_rs->GetFieldText("t", t));
    // A blob cell cannot be read as text, so the read fails.
    EXPECT_FALSE(m_rs->GetFieldText("b", b));
    // The real cell reads as success but with empty text, unlike the integer, which reads as its
    // digits.
    EXPECT_EQ(r, "");
    EXPECT_EQ(i, "42");
    EXPECT_EQ(t, "text");
    EXPECT_FALSE(m_rs->AddNew());  // no table behind this result
    m_rs->Close();
}

TEST_F(AdoTest, OpenFailsOnUnopenedConnectionAndUnknownOption) {
    // A CADO that was never opened still hands out recordsets, but their Open fails and they
    // report EOF.
    CADO closed;
    CADO::CADORecordset* rs = closed.NewRecordset();
    EXPECT_FALSE(rs->Open("select * from T", 0));
    EXPECT_TRUE(rs->IsEOF());
    closed.DeleteRecordset(rs);
    // 0 is the only option the other tests pass; 4 is refused, and the recordset stays closed.
    EXPECT_FALSE(m_rs->Open("select * from T", 4));
    EXPECT_FALSE(m_rs->IsOpen());
}

TEST_F(AdoTest, OpenChoosesTheConnectionByPath) {
    // The extension is compared without regard to case, so ".MDB" is accepted like ".mdb".
    std::string upper = m_dir + "/U.MDB";
    ASSERT_TRUE(CreateAccessDatabase(upper));
    CADO a;
    EXPECT_TRUE(a.Open(upper));
    std::ofstream(m_dir + "/notes.txt") << "x";
    CADO b;
    // A text file is refused, and so is a name with no extension that does not exist.
    EXPECT_FALSE(b.Open(m_dir + "/notes.txt"));
    EXPECT_FALSE(b.Open(m_dir + "/missing"));
    EXPECT_FALSE(b.Open(m_dir + "/missing.mdb"));  // a database file is only made by CreateAccessDatabase
    EXPECT_FALSE(PathExists(m_dir + "/missing.mdb"));
    // A folder path opens in folder mode.
    EXPECT_TRUE(b.Open(m_dir));
    EXPECT_TRUE(b.Database()->IsFolder());
}

// GetFileExtension returns, lower-cased, everything from the last dot in the whole path, even when
// that dot is in a folder name ("/a.b/log" gives ".b/log"). With no dot it returns "", and with a
// trailing dot it returns ".".
TEST(DataHelpers, TextHelpers) {
    struct Case {
        const char* path;
        const char* extension;
    } cases[] = {
        {"/a/db.mdb", ".mdb"}, {"/a/DB.MDB", ".mdb"}, {"/a.b/log", ".b/log"}, {"/a/log", ""}, {"x.", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileExtension(c.path), c.extension) << c.path;
    }
    // Every single quote is doubled, so the existing pair '' becomes four.
    EXPECT_EQ(EscapeSqlText("o'neil''s"), "o''neil''''s");
    EXPECT_EQ(EscapeSqlText("plain"), "plain");
    // Leading '<' and trailing '>' characters are removed, so "<a>b" loses only its first
    // character.
    EXPECT_EQ(StripAngleBrackets("<<a@b>>"), "a@b");
    EXPECT_EQ(StripAngleBrackets("<<>>"), "");
    EXPECT_EQ(StripAngleBrackets("<a>b"), "a>b");
    // The script is split at line breaks; empty lines are dropped and the leading tab is kept.
    EXPECT_EQ(SplitScript("one\r\n\r\n\ttwo three\r\n\n"), (std::vector<std::string>{"one", "\ttwo three"}));
    EXPECT_EQ(SplitScript("\r\n"), std::vector<std::string>{});
}

// Only the "*" directly after "delete" is removed, and the same text inside a string literal
// stays. Varchar(n) becomes NOCASE TEXT with a length CHECK, with NOT NULL added for the
// primary-key column. Long becomes INTEGER, memo becomes NOCASE TEXT, and "varchar (9)" with a
// space is handled too. The Insert passes through unchanged.
TEST(DataHelpers, JetStatementsTranslate) {
    struct Case {
        const char* jet;
        const char* sqlite;
    } cases[] = {
        {"delete * from localaccount where emailaddress='a * from b'",
         "delete from localaccount where emailaddress='a * from b'"},
        {"Create Table T(\t\t Name Varchar(255), \t N long,\t V memo, Primary Key(Name))",
         "Create Table T(\t\t Name TEXT COLLATE NOCASE CHECK(length(Name)<=255) NOT NULL, \t N INTEGER,\t "
         "V TEXT COLLATE NOCASE, Primary Key(Name))"},
        {"Create Table P(uid Varchar(9), Ext varchar (9))",
         "Create Table P(uid TEXT COLLATE NOCASE CHECK(length(uid)<=9), Ext TEXT COLLATE NOCASE "
         "CHECK(length(Ext)<=9))"},
        {"Insert into Config values('PortSMTP', '25')", "Insert into Config values('PortSMTP', '25')"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranslateJetStatement(c.jet), c.sqlite);
    }
    // SelectedTable takes the table after the outer query's "from", skipping a "from" inside a
    // string literal or a subquery and unquoting a double-quoted name. It returns "" for
    // "distinct" and when there is no from clause.
    EXPECT_EQ(SelectedTable("select * from LocalAccount where a='from x'"), "LocalAccount");
    EXPECT_EQ(SelectedTable("select (select 1 from y) as a from \"x y\""), "x y");
    EXPECT_EQ(SelectedTable("select distinct a from t"), "");
    EXPECT_EQ(SelectedTable("select 1"), "");
}

// FileExists is true for a folder and for a wildcard pattern, which matches without regard to
// case. GetFileLength with a pattern gives the size of the match: 3 bytes for "abc".
TEST(DataHelpers, FileExistsFindsFoldersAndWildcards) {
    CTempFolder temp("quill-fe");
    std::string dir = temp.Path();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/7+S.eml") << "abc";
    EXPECT_TRUE(FileExists(dir));
    EXPECT_TRUE(FileExists(dir + "/*.EML"));
    EXPECT_FALSE(FileExists(dir + "/*.txt"));
    EXPECT_EQ(GetFileLength(dir + "/7*"), 3u);
}

}  // namespace
