// Results through the unixODBC driver manager against the fake SugarCRM
// server: rows read with SQLFetch + SQLGetData (narrow and wide) and with
// bound columns compared field by field with the server's own database (read
// through Debian's SQLite ODBC driver), scrollable cursors, binding with
// offsets, pieces, a keyset row deleted at the server, pyodbc, and the demo.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

namespace {

using tvtest::FakeSugar;

const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// Until the engine and the SugarCRM link run queries, the driver says so;
// such tests are skipped rather than failed.
const char* const kNoQueries = "is not supported yet";

// Collects the diagnostic records of a handle, one "state message" line for each. Records count
// from 1 and the loop ends when SQLGetDiagRec has no more. Call it before the next ODBC call on
// the same handle, which would clear them.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::string text;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "", message[1024] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, message, sizeof message, &length))) break;
        text += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message) + "\n";
    }
    return text;
}

// One connection of the driver manager with one statement.
struct Connection : tvtest::OdbcEnv {
    // A failed connection is reported with EXPECT, as ASSERT returns from the function and cannot
    // be used in a constructor.
    explicit Connection(const std::string& text) {
        open();
        SQLRETURN rc = driver_connect(text);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_DBC, dbc);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }

    // Runs a statement; false when the engine cannot run queries yet.
    bool run(const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        std::string d = diagnostics(SQL_HANDLE_STMT, stmt);
        // Only a failure that carries the kNoQueries text gives false. Another failure is recorded
        // as a test failure and still gives true, so the caller goes on to its fetches.
        if (!SQL_SUCCEEDED(rc) && d.find(kNoQueries) != std::string::npos) return false;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << d;
        return true;
    }
    // Ends the cursor but keeps the statement and its column bindings, so that it can run again.
    void close() { SQLFreeStmt(stmt, SQL_CLOSE); }
};

// A column read whole with SQLGetData: "\x01NULL" for NULL.
const std::string kNull = "\x01NULL";

// Repeated SQLGetData calls on one column continue where the last one stopped.
// SQL_SUCCESS_WITH_INFO means more is to come, SQL_SUCCESS marks the last piece. A piece includes
// its terminator: with 5, at most four bytes of text arrive per call.
std::string get_text(SQLHSTMT stmt, int column, SQLLEN piece = 256) {
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;) {
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, buffer.data(), piece, &length);
        if (rc == SQL_NO_DATA) break;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, stmt);
        if (!SQL_SUCCEEDED(rc)) break;
        if (length == SQL_NULL_DATA) return kNull;
        // Appends up to the terminator rather than by length: for a truncated piece, length tells
        // what was left before the call, not what is in the buffer.
        out += buffer.data();
        if (rc == SQL_SUCCESS) break;
    }
    return out;
}

// Encodes each code point in one to four bytes. A surrogate left alone at the end of the text is
// written as three bytes like other units of its range.
std::string utf16_to_utf8(const std::u16string& w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t c = w[i];
        // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For example U+00E9 becomes C3 A9: the upper bits 3 go into the lead byte, the lower
            // six, 0x29, into the next.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The same as UTF-16 in small pieces, converted back to UTF-8.
std::string get_wide_text(SQLHSTMT stmt, int column, SQLLEN piece_bytes = 14) {
    // The pieces are joined as UTF-16 and converted only at the end, so a surrogate pair split
    // between two pieces comes together again.
    std::u16string out;
    // One unit more than the driver is told of: 14 bytes are 7 units, six characters and the
    // terminator, and the buffer has 8. The loop that copies a piece is bounded by this size as
    // well as by the terminator.
    std::vector<SQLWCHAR> buffer(static_cast<size_t>(piece_bytes / 2 + 1));
    // The limit keeps a driver that never reports the end of the column from hanging the test.
    for (int calls = 0; calls < 1000000; ++calls) {
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, buffer.data(), piece_bytes,
                                  &length);
        if (rc == SQL_NO_DATA) break;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, stmt);
        if (!SQL_SUCCEEDED(rc)) break;
        if (length == SQL_NULL_DATA) return kNull;
        for (size_t i = 0; i < buffer.size() && buffer[i]; ++i) out += static_cast<char16_t>(buffer[i]);
        if (rc == SQL_SUCCESS) break;
    }
    return utf16_to_utf8(out);
}

// Runs a shell command: its exit status, its output (both streams) in *output.
int run_command(const std::string& command, std::string* output) {
    // The pipe carries standard output only; error output arrives because the callers' commands
    // end in 2>&1.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, n);
    // This is the wait status, not the bare exit code: 0 still means success, but an exit with 1
    // shows as 256 on Linux. Callers should compare with 0 only.
    return pclose(pipe);
}

// Equal texts; otherwise a short account of where they part (long texts are
// not printed whole).
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    // When one text is the beginning of the other, the loop below stops at the shorter length, and
    // substr at exactly that position gives "". For "abc" against "abd" it reports byte 2.
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << " bytes; they part at byte " << at << ": got \"" << got.substr(at, 16)
                                         << "\", want \"" << want.substr(at, 16) << "\"";
}

using Row = std::vector<std::string>;
using Table = std::map<std::string, Row>;  // by id

// The tests index rows by this order: 0 is id, 1 name, 5 history_c and 6 headcount_c. Both the
// driver and the SQLite reference are queried with it, so a change here must be carried into those
// indexes and into the column count 7.
const char* const kColumns = "id, name, industry, billing_address_city, description, history_c, headcount_c";

// Every row of the query, keyed by its first column.
Table read_all(Connection& c, const std::string& sql, int columns, bool wide) {
    Table t;
    // An empty table is how the caller learns that queries are not supported.
    if (!c.run(sql)) return t;
    SQLRETURN rc;
    // rc outlives the loop so that the check after it can tell the end of the result from a failed
    // fetch.
    while ((rc = SQLFetch(c.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        Row row;
        // Columns are read from left to right, the order SQLGetData can be relied on to support.
        for (int i = 1; i <= columns; ++i) row.push_back(wide ? get_wide_text(c.stmt, i) : get_text(c.stmt, i));
        // A repeated id replaces the earlier row, so duplicates make the table smaller than the
        // number of rows fetched.
        t[row[0]] = row;
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diagnostics(SQL_HANDLE_STMT, c.stmt);
    c.close();
    return t;
}

class Results : public tvtest::FakeSugarTest {
protected:
    // The base class's function is hidden by this one and must be called by name, and first, since
    // sugar() is needed to write the odbc.ini section. The directory stays until the suite ends
    // because it is shared by the tests.
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar().odbc_section("crm_results"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    // The driver manager keeps what it read of odbc.ini: a name of its own.
    static std::string crm() { return "DSN=crm_results"; }
    // The server's rows as the SQLite ODBC driver reads them from its file.
    static Table reference(const std::string& where = "") {
        // Connects by the driver's path, without a data source name. Rows marked deleted stay in
        // the table, so the condition deleted = 0 is needed to get the live ones.
        Connection lite(std::string("DRIVER=") + kSqliteDriver + ";Database=" + sugar().database_path());
        return read_all(lite,
                        std::string("SELECT ") + kColumns + " FROM accounts WHERE deleted = 0" +
                            (where.empty() ? "" : " AND " + where),
                        7, false);
    }
    static tvtest::TempDir* dir_;
};
tvtest::TempDir* Results::dir_ = nullptr;

TEST_F(Results, SelectAllEqualsTheServersRecords) {
    Table expected = reference();
    // Pins the size of the sample data, so that an empty reference cannot make the comparison
    // pass.
    ASSERT_EQ(expected.size(), 100u);
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "SQL_C_WCHAR" : "SQL_C_CHAR");
        Connection c(crm());
        Table got = read_all(c, std::string("SELECT ") + kColumns + " FROM Accounts", 7, wide);
        if (got.empty()) GTEST_SKIP() << kNoQueries;
        // With equal sizes and every expected id found below, the two sets of ids are the same.
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [id, row] : expected) {
            auto it = got.find(id);
            // Has to stop the test here, as the loop that follows dereferences the iterator.
            ASSERT_NE(it, got.end()) << id;
            for (size_t i = 0; i < row.size(); ++i) EXPECT_TRUE(same_text(it->second[i], row[i])) << id << " column " << i + 1;
        }
    }
}

// Here SQLFetch itself fills the variables bound below, in place of a SQLGetData call per column;
// they must stay in scope while rows are fetched.
TEST_F(Results, BoundColumnsEqualTheServersRecords) {
    Table expected = reference();
    Connection c(crm());
    if (!c.run("SELECT id, name, headcount_c FROM Accounts")) GTEST_SKIP() << kNoQueries;
    char id[64], name[1024];
    SQLLEN id_len = 0, name_len = 0, count_ind = 0;
    int32_t headcount = 0;
    ASSERT_EQ(SQLBindCol(c.stmt, 1, SQL_C_CHAR, id, sizeof id, &id_len), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(c.stmt, 2, SQL_C_CHAR, name, sizeof name, &name_len), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(c.stmt, 3, SQL_C_SLONG, &headcount, 0, &count_ind), SQL_SUCCESS);
    size_t rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(c.stmt))) {
        ++rows;
        // at() throws for an id the reference does not have, which also fails the test.
        const Row& want = expected.at(id);
        // The indicator is looked at first: for NULL the driver sets only that, and the buffer may
        // still hold the previous row's value.
        EXPECT_TRUE(same_text(name_len == SQL_NULL_DATA ? kNull : std::string(name), want[1])) << id;
        // The reference holds text, so the number is turned into decimal text before it is
        // compared.
        EXPECT_EQ(count_ind == SQL_NULL_DATA ? kNull : std::to_string(headcount), want[6]) << id;
    }
    // The loop stops on an error as well as at the end; the count shows whether it got through all
    // the rows.
    EXPECT_EQ(rows, expected.size());
}

TEST_F(Results, StaticCursorScrollsOverTheResult) {
    Connection c(crm());
    // The cursor type must be set before the statement runs, as it cannot change while a cursor is
    // open.
    SQLSetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    SQLSetStmtAttr(c.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0);
    SQLUSMALLINT status[10];
    SQLULEN fetched = 0;
    SQLSetStmtAttr(c.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(c.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    if (!c.run("SELECT id FROM Accounts WHERE headcount_c IS NOT NULL ORDER BY id")) GTEST_SKIP() << kNoQueries;
    // Bound by column: row i of the rowset is written to ids[i], 64 bytes after the one before,
    // and its length to lengths[i].
    char ids[10][64];
    SQLLEN lengths[10];
    ASSERT_EQ(SQLBindCol(c.stmt, 1, SQL_C_CHAR, ids, 64, lengths), SQL_SUCCESS);
    std::vector<std::string> all;
    // The last rowset may be short, so fetched and not 10 tells how many entries are fresh: 25
    // rows would come as 10, 10 and 5.
    while (SQL_SUCCEEDED(SQLFetchScroll(c.stmt, SQL_FETCH_NEXT, 0)))
        for (SQLULEN i = 0; i < fetched; ++i) all.push_back(ids[i]);
    ASSERT_GE(all.size(), 25u);
    const SQLLEN n = static_cast<SQLLEN>(all.size());
    // Fetches the last full rowset, rows n - 9 to n, so the final row of the result is at its end.
    ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS);
    EXPECT_EQ(ids[fetched - 1], all.back());
    // Absolute positions count from 1, so row 7 is all[6].
    ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_ABSOLUTE, 7), SQL_SUCCESS);
    EXPECT_EQ(ids[0], all[6]);
    // Relative to the start of the current rowset, not its end: 7 + 3 = 10, which is all[9].
    ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_RELATIVE, 3), SQL_SUCCESS);
    EXPECT_EQ(ids[0], all[9]);
    // Back ten rows from row 10 would begin before the first row: the first
    // rowset, with 01S06.
    ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ids[0], all[0]);
    ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(ids[0], all[0]);
    // One row past the end gives no rowset at all.
    EXPECT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_ABSOLUTE, n + 1), SQL_NO_DATA);
}

TEST_F(Results, KeysetRowDeletedAtTheServer) {
    Connection c(crm());
    SQLSetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(c.stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    if (!c.run("SELECT id, name FROM Accounts")) GTEST_SKIP() << kNoQueries;
    SQLULEN type = 0;
    // A driver may replace the requested cursor type with another, so the test asks which one it
    // really got before it relies on keyset behaviour.
    SQLGetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
    ASSERT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
    // Fetching through to the end gives the order of the rows in the cursor, from which the row to
    // delete is chosen.
    std::vector<std::string> ids;
    while (SQL_SUCCEEDED(SQLFetch(c.stmt))) ids.push_back(get_text(c.stmt, 1));
    ASSERT_GE(ids.size(), 10u);
    // The fifth row goes away at the server after the keyset was built.
    const std::string gone = ids[4];
    {
        Connection lite(std::string("DRIVER=") + kSqliteDriver + ";Database=" + sugar().database_path());
        // Marks the row as deleted straight in the server's database file, without the driver
        // under test taking part.
        ASSERT_TRUE(lite.run("UPDATE accounts SET deleted = 1 WHERE id = '" + gone + "'"));
    }
    SQLUSMALLINT status[3];
    SQLULEN fetched = 0;
    SQLSetStmtAttr(c.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(c.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    // The row array size may change while the cursor is open and applies from the next fetch. The
    // first pass read one row at a time, as SQLGetData was used there.
    SQLSetStmtAttr(c.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    // Rows 4, 5 and 6 form the rowset, so the deleted fifth row falls in the middle, at status[1].
    SQLRETURN rc = SQLFetchScroll(c.stmt, SQL_FETCH_ABSOLUTE, 4);
    {
        Connection lite(std::string("DRIVER=") + kSqliteDriver + ";Database=" + sugar().database_path());
        // Puts the row back before rc is checked: a failed ASSERT leaves the test at once, and the
        // other tests share this database and count its rows.
        EXPECT_TRUE(lite.run("UPDATE accounts SET deleted = 0 WHERE id = '" + gone + "'"));
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, c.stmt);
    // The deleted row keeps its place in the rowset and is counted; only its status tells it
    // apart.
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
}

TEST_F(Results, TextsInPiecesReassemble) {
    Table expected = reference();
    Connection c(crm());
    if (!c.run("SELECT id, name, history_c FROM Accounts")) GTEST_SKIP() << kNoQueries;
    while (SQL_SUCCEEDED(SQLFetch(c.stmt))) {
        std::string id = get_text(c.stmt, 1);
        std::string name = get_wide_text(c.stmt, 2, 6);  // two characters at a time
        // Four bytes at a time with the terminator. The pieces are appended as bytes, so a UTF-8
        // character cut between two of them is whole again in the result.
        std::string history = get_text(c.stmt, 3, 5);
        EXPECT_TRUE(same_text(name, expected.at(id)[1])) << id;
        EXPECT_TRUE(same_text(history, expected.at(id)[5])) << id;
    }
}

TEST_F(Results, PyodbcFetchesTheFilteredRows) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    std::string script = tvtest::source_dir() + "/tests/e2e/pyodbc_check.py";
    // The single quotes keep the shell from splitting the connection string at its semicolons; the
    // values themselves must not contain a single quote.
    std::string command = "/usr/bin/python3 " + script + " '" + sugar().connection_string() + "' '" +
                          std::string(kSqliteDriver) + "' '" + sugar().database_path() + "' 2>&1";
    std::string output;
    int status = run_command(command, &output);
    // Looked for before the status, because a script that stops on this message would otherwise
    // count as a failure.
    if (output.find(kNoQueries) != std::string::npos) GTEST_SKIP() << kNoQueries;
    EXPECT_EQ(status, 0) << output;
    // The script must also have printed its closing words; an exit status of 0 alone is not
    // enough.
    EXPECT_NE(output.find("pyodbc ok"), std::string::npos) << output;
}

TEST_F(Results, TheDemoRuns) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "isql cannot load a driver built with AddressSanitizer";
#endif
    // The variable is set for this one command only and hands the demo the path of the driver to
    // test.
    std::string command = "TV_DEMO_DRIVER=" + tvtest::driver_path() + " bash " +
                          tvtest::source_dir() + "/scripts/demo.sh 2>&1";
    std::string output;
    int status = run_command(command, &output);
    if (output.find(kNoQueries) != std::string::npos) GTEST_SKIP() << kNoQueries;
    EXPECT_EQ(status, 0) << output;
    // The sample data (200 Accounts) has five banking accounts and six
    // contacts of telecommunications accounts.
    EXPECT_NE(output.find("5 rows fetched"), std::string::npos) << output;
    EXPECT_NE(output.find("6 rows fetched"), std::string::npos) << output;
}

}  // namespace
