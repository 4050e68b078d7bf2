// Changes refused before anything is sent, through the unixODBC driver
// manager against the fake SugarCRM server: text that is not wholly a number
// for a number or flag column, text longer than its column, and columns the
// table does not have. Each refusal is checked at the server: no change
// request arrived and the module's stored records are as they were.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// Sends statements, bound parameters and cursor updates that the driver has to refuse, and checks
// the SQLSTATE, the server's request log and the stored accounts after each. The suite set-up
// stores two accounts, e2e-ref-1 and e2e-ref-0, which the tests share, so a test that changes a
// value another one relies on puts it back. For SQL text, expect_refused does the whole check; the
// SQLSetPos and SQLBulkOperations tests repeat its steps by hand: snapshot, clear the log, call,
// compare. Many tests also write an acceptable neighbour of the refused value, which shows that
// the refusal is not too broad.
class RefusedChanges : public tvtest::FakeSugarTest {
protected:
    // The accounts are inserted through the driver itself, so the DSN has to be written before the
    // session opens, and a failed insert is reported here.
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_refused"));
        Session s("DSN=crm_refused");
        ASSERT_TRUE(s.connected);
        // The tests rely on these values: 12 and 1 are read back after the refusals, and the name
        // is extended by an expression.
        ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, headcount_c, verified_c, score_c) VALUES "
                                       "('e2e-ref-1', 'Refusals', 12, 1, 0.5)"))
            << s.stmt_text();
        // A headcount of 0 is what a text without leading digits would turn into, so this account
        // is the one a wrong condition would hit.
        ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, headcount_c) VALUES ('e2e-ref-0', 'Zero', 0)"))
            << s.stmt_text();
    }
    // The ini directory goes before the base tear-down, the reverse of the set-up; the null
    // pointer marks it as released.
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }

    // Runs the text on the session's one statement handle, so a cursor left open by an earlier
    // query has to be closed first. Parameters already bound on the handle are used for its
    // markers.
    static SQLRETURN exec(Session& s, const std::string& sql) {
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    // Every stored account, all fields, as the server's database holds them.
    static tvtest::Rows accounts() {
        // Sorted by id, so that two snapshots can be compared with == row by row. There is no
        // filter on deleted, so a record that is merely marked as deleted shows up as a change
        // too.
        return tvtest::sqlite_rows(sugar().database_path(), "SELECT * FROM accounts ORDER BY id");
    }
    // The stored accounts but e2e-ref-1 and those a test adds and deletes.
    static tvtest::Rows other_accounts() {
        // The pattern covers the ids e2e-ref-dt1, e2e-ref-dtp1 and e2e-ref-dts alike, so records
        // that remain in the table after a delete do not disturb the comparison.
        return tvtest::sqlite_rows(sugar().database_path(),
                                   "SELECT * FROM accounts WHERE id <> 'e2e-ref-1' AND id NOT LIKE 'e2e-ref-dt%' "
                                   "ORDER BY id");
    }
    // Reads one field past the driver, straight from the database file. Field and id are pasted
    // into the SQL as they are, so they must be plain names without quotes.
    static std::string stored(const std::string& field, const std::string& id) {
        auto rows = tvtest::sqlite_rows(sugar().database_path(),
                                        "SELECT \"" + field + "\" FROM accounts WHERE id = '" + id + "'");
        // No match and several matches both give the marker text, which differs from the values
        // the tests expect, so a missing record fails the comparison instead of reading rows[0] of
        // an empty result.
        return rows.size() == 1 ? rows[0][0] : "<no record>";
    }
    // The requests that change records (not reads, not logins).
    static size_t change_requests() {
        // Counts over the whole request log, so the number means something only after clear_log()
        // was called just before the step under test.
        size_t n = 0;
        for (auto& r : sugar().requests())
            if (r.method != "GET" && r.path.find("oauth2") == std::string::npos) ++n;
        return n;
    }

    // Runs a statement that must be refused with sqlstate and message (whole,
    // or its beginning when not whole_message) and checks that the server got
    // no change and holds what it held.
    static void expect_refused(Session& s, const std::string& sql, const std::string& sqlstate,
                               const std::string& message, bool whole_message = true) {
        SCOPED_TRACE(sql);
        // The snapshot and the emptied log have to come before the statement, since both checks at
        // the end are measured against this moment.
        const tvtest::Rows before = accounts();
        sugar().clear_log();
        SQLRETURN rc = exec(s, sql);
        // A change that was wrongly accepted also gets here. It has no result set, so SQLFetch
        // fails with a cursor error and the SQLSTATE comparison below still reports it.
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            // A query is refused when its rows are read.
            while ((rc = SQLFetch(s.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
                // The cell's text is not looked at. A longer value would only be cut with
                // SQL_SUCCESS_WITH_INFO, which lets the loop go on.
                char cell[64];
                SQLLEN ind = 0;
                rc = SQLGetData(s.stmt, 1, SQL_C_CHAR, cell, sizeof cell, &ind);
                // Leaves with rc still holding the error; going round again would overwrite it
                // with the result of the next fetch.
                if (rc == SQL_ERROR) break;
            }
        }
        // A query that delivers all its rows ends the loop with SQL_NO_DATA and fails here.
        EXPECT_EQ(SQL_ERROR, rc);
        // Diagnostics belong to the last call on the handle, so they are copied before SQLFreeStmt
        // below replaces them.
        auto d = s.stmt_diagnostics();
        // ASSERT returns from this helper only; the calling test carries on with its next
        // statement.
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(sqlstate, d[0].sqlstate) << s.stmt_text();
        // In the partial form, rfind with position 0 can match only at the start, so it yields 0
        // exactly when the message begins with the given text.
        if (whole_message)
            EXPECT_EQ(message, d[0].message) << s.stmt_text();
        else
            EXPECT_EQ(0u, d[0].message.rfind(message, 0)) << s.stmt_text();
        // Closes a query's cursor so that the handle can run the next statement. SQL_CLOSE keeps
        // bound parameters, which lets a test bind once and call this helper several times.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(0u, change_requests()) << "nothing reaches the server";
        EXPECT_TRUE(before == accounts()) << "the stored records changed";
    }

    // Owned by the suite: created in the set-up and deleted in the tear-down. It is static because
    // the set-up runs without a test object.
    static tvtest::TempDir* ini_;
};

tvtest::TempDir* RefusedChanges::ini_ = nullptr;

// The message expected with SQLSTATE 22018, compared as a whole.
const char* const kNotANumber = "Invalid character value for cast specification";

// Text read by its leading digits would write 0 for 'abc', 12 for '12abc' and
// false for 'maybe', and a condition such as headcount_c = 'abc' would find
// every account whose headcount is 0.
TEST_F(RefusedChanges, TextThatIsNotWhollyANumberIsRefusedBeforeSending) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    // The texts reach the number in different ways: as a literal, as the result of an expression
    // ('a' || 'bc' gives 'abc', LTRIM of ' 4 2' gives '4 2' with a blank inside), through CAST,
    // from a SELECT, and in a condition. The empty text and 'true' are on the list as well, so
    // neither may pass as 0 or 1. '1e' has an exponent sign without digits.
    const char* const statements[] = {
        "UPDATE Accounts SET headcount_c = 'abc' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET headcount_c = '12abc' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET headcount_c = '' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET verified_c = 'maybe' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET verified_c = 'true' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET score_c = '1.5x' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET credit_limit_c = 'lots' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET market_cap_c = '7 billion' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET headcount_c = 'a' || 'bc' WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET headcount_c = {fn LTRIM(' 4 2')} WHERE id = 'e2e-ref-1'",
        "UPDATE Accounts SET headcount_c = CAST('abc' AS INTEGER) WHERE id = 'e2e-ref-1'",
        "INSERT INTO Accounts (id, name, headcount_c) VALUES ('e2e-ref-new', 'New', '12abc')",
        "INSERT INTO Accounts (id, name, verified_c) VALUES ('e2e-ref-new', 'New', 'yes')",
        "INSERT INTO Accounts (id, name, score_c) SELECT 'e2e-ref-new', name, name FROM Accounts WHERE id = "
        "'e2e-ref-1'",
        "DELETE FROM Accounts WHERE headcount_c = 'abc'",
        "UPDATE Accounts SET name = 'Found' WHERE headcount_c < '12abc'",
        "SELECT id FROM Accounts WHERE headcount_c = 'abc'",
        "SELECT CAST('abc' AS INTEGER) FROM Accounts WHERE id = 'e2e-ref-1'",
        "SELECT CAST('1e' AS DOUBLE) FROM Accounts WHERE id = 'e2e-ref-1'",
    };
    for (const char* sql : statements) expect_refused(s, sql, "22018", kNotANumber);
    // A leading-digit reading of '12abc' would store 12 as well, so this value alone cannot show
    // that case; the empty request log checked in expect_refused does.
    EXPECT_EQ("12", stored("headcount_c", "e2e-ref-1"));
    EXPECT_EQ("1", stored("verified_c", "e2e-ref-1"));
    // Had the DELETE read 'abc' as 0, this account would be the one to go.
    EXPECT_EQ("0", stored("headcount_c", "e2e-ref-0")) << "the account a leading-digit reading matched";
}

// One binding serves three statements. ODBC reads the buffer when a statement is executed, so new
// contents of text take effect without binding again.
TEST_F(RefusedChanges, ParametersBoundAsTextAreReadTheSameWay) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    char text[32] = "12abc";
    // With SQL_NTS the length is found from the terminator at each execution, so the shorter text
    // written later needs no new length.
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, sizeof text, &length));
    expect_refused(s, "UPDATE Accounts SET headcount_c = ? WHERE id = 'e2e-ref-1'", "22018", kNotANumber);
    // Here the marker is an operand: appending an empty text leaves '12abc', now as the result of
    // an expression instead of a plain parameter.
    expect_refused(s, "INSERT INTO Accounts (id, headcount_c) VALUES ('e2e-ref-new', ? || '')", "22018",
                   kNotANumber);
    // A number with blanks around it is a number.
    std::snprintf(text, sizeof text, "%s", " 42 ");
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET headcount_c = ? WHERE id = 'e2e-ref-0'")) << s.stmt_text();
    EXPECT_EQ("42", stored("headcount_c", "e2e-ref-0"));
    // text and length are local to this test, so the binding is dropped before they go out of
    // scope.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
    // Back to 0, for two reasons: the test of refused literals expects 0 in this account, and the
    // next test expects e2e-ref-2 to be the only e2e-ref account with a headcount of 42.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET headcount_c = 0 WHERE id = 'e2e-ref-0'")) << s.stmt_text();
}

// The counterpart of the refusals: the same column types take quoted text when all of it is a
// number, with blanks around it, a sign, a fraction or an exponent.
TEST_F(RefusedChanges, TextThatIsWhollyANumberIsWrittenAsThatNumber) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, headcount_c, verified_c, score_c, credit_limit_c) "
                                   "VALUES ('e2e-ref-2', 'Numbers', ' 42 ', '0', '2.5e1', '-1.25')"))
        << s.stmt_text();
    EXPECT_EQ("42", stored("headcount_c", "e2e-ref-2"));
    EXPECT_EQ("0", stored("verified_c", "e2e-ref-2"));
    // 2.5e1 is 2.5 times 10, so 25; the database gives a floating value back with its decimal
    // point.
    EXPECT_EQ("25.0", stored("score_c", "e2e-ref-2"));
    // The amount is read back with eight decimals, so the comparison has to carry the added zeros.
    EXPECT_EQ("-1.25000000", stored("credit_limit_c", "e2e-ref-2"));
    // A condition that compares a number column with a text that is a number.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT id FROM Accounts WHERE headcount_c = ' 42 ' AND id LIKE 'e2e-ref-%'"))
        << s.stmt_text();
    char id[64] = "";
    SQLLEN ind = 0;
    // Of the accounts in the id range, e2e-ref-1 has a headcount of 12 and e2e-ref-0 has 0, so
    // only the new one can match.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &ind));
    EXPECT_STREQ("e2e-ref-2", id);
    // The end after one row shows that the condition did not match other accounts too.
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.stmt));
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    // The blanks are allowed for a flag column as well. The flag was 0 before, so the 1 read back
    // must come from this update.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET verified_c = ' 1 ' WHERE id = 'e2e-ref-2'")) << s.stmt_text();
    EXPECT_EQ("1", stored("verified_c", "e2e-ref-2"));
}

// The column size SQLColumns gives a column.
SQLLEN column_size(Session& s, const char* table, const char* column) {
    // Stays -1 unless a row and its size are both read, so a column that is not found cannot pass
    // for a real size.
    SQLLEN size = -1;
    // SQLColumns takes these names as search patterns, in which an underscore matches any
    // character. Only the first row is read, so the name given must match a single column.
    if (!SQL_SUCCEEDED(SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)table, SQL_NTS, (SQLCHAR*)column,
                                  SQL_NTS)))
        return -1;
    SQLINTEGER value = 0;
    SQLLEN ind = 0;
    // Result column 7 of SQLColumns is COLUMN_SIZE.
    if (SQLFetch(s.stmt) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(s.stmt, 7, SQL_C_SLONG, &value, 0, &ind)))
        size = value;
    // The caller goes on using the same handle, so the catalogue cursor must not stay open.
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    return size;
}

// Repeats a whole piece because a character such as \xc3\xa9 takes two bytes in UTF-8, which the
// std::string(count, char) constructor cannot repeat. With times 0 the result is empty.
std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A text longer than its column would be cut or refused by the server; it
// is refused before sending, its length counted in characters. The column
// is described VARCHAR(256); the server keeps 150 characters of an account's
// name (its field's "len") and cuts a longer one, so 151 are refused too.
TEST_F(RefusedChanges, TextLongerThanItsColumnIsRefusedBeforeSending) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    // Makes sure of the described size first: the lengths below are chosen so that 151 lies above
    // what is kept but within 256, while 300 exceeds both.
    ASSERT_EQ(256, column_size(s, "Accounts", "name"));
    const size_t kept = 150;
    const char* const truncated = "String data, right truncated";
    const std::string over_described(300, 'n'), over_kept(kept + 1, 'n');
    // The third text has 151 characters in 302 bytes, one character too many.
    for (const std::string& text : {over_described, over_kept, repeat("\xc3\xa9", kept + 1)}) {
        expect_refused(s, "UPDATE Accounts SET name = '" + text + "' WHERE id = 'e2e-ref-1'", "22001", truncated);
        expect_refused(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-ref-new', '" + text + "')", "22001",
                       truncated);
    }
    // The added literal has 150 characters and would fit alone. Only the result is too long: with
    // the name 'Refusals' it is 8 + 150 = 158 characters, so the length has to be checked on the
    // computed value.
    expect_refused(s, "UPDATE Accounts SET name = name || '" + std::string(kept, 'x') + "' WHERE id = 'e2e-ref-1'",
                   "22001", truncated);
    // As many two-byte characters as the field keeps are written whole.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = '" + repeat("\xc3\xa9", kept) + "' WHERE id = 'e2e-ref-1'"))
        << s.stmt_text();
    // These 150 characters take 300 bytes, more than either limit if bytes were counted, and still
    // have to arrive uncut.
    EXPECT_EQ(repeat("\xc3\xa9", kept), stored("name", "e2e-ref-1"));

    // Parameters: as text, and as a long text (the type clients give long
    // strings).
    for (const std::string& text : {over_described, over_kept}) {
        // A copy, because SQLBindParameter wants a writable pointer and the loop variable is
        // const. The copy lives for one pass only, so both statements run inside the loop and the
        // next pass binds again.
        std::string value = text;
        SQLLEN length = static_cast<SQLLEN>(value.size());
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, value.size(), 0,
                                                value.data(), length, &length));
        expect_refused(s, "UPDATE Accounts SET name = ? WHERE id = 'e2e-ref-1'", "22001", truncated);
        expect_refused(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-ref-new', ?)", "22001", truncated);
    }
    for (size_t characters : {size_t{300}, kept + 1}) {
        std::vector<SQLWCHAR> wide(characters, 0x00e9);
        // The length of a wide parameter is given in bytes, while the column size in the call
        // below is given in characters.
        SQLLEN wide_length = static_cast<SQLLEN>(wide.size() * sizeof(SQLWCHAR));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, wide.size(),
                                                0, wide.data(), wide_length, &wide_length));
        expect_refused(s, "UPDATE Accounts SET name = ? WHERE id = 'e2e-ref-1'", "22001", truncated);
    }
    // A different character from the one written above, so that the value read back cannot be left
    // over from that update.
    std::vector<SQLWCHAR> wide(kept, 0x00e8);
    SQLLEN wide_length = static_cast<SQLLEN>(wide.size() * sizeof(SQLWCHAR));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, wide.size(), 0,
                                            wide.data(), wide_length, &wide_length));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = ? WHERE id = 'e2e-ref-1'")) << s.stmt_text();
    EXPECT_EQ(repeat("\xc3\xa8", kept), stored("name", "e2e-ref-1"));
    // The bound buffer is a local vector, and the statement after this one has no marker, so the
    // binding is no longer wanted.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
    // Gives the shared account its original name back.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'Refusals' WHERE id = 'e2e-ref-1'")) << s.stmt_text();
}

// The same limit for a value taken from a bound column buffer. No SQL text carries the value here,
// so expect_refused cannot be used and its steps are written out.
TEST_F(RefusedChanges, SetPosRefusesTextLongerThanItsColumn) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    // Cursor type and concurrency have to be set before the query is executed. The default
    // concurrency in ODBC is read-only, which would rule out an update through SQLSetPos.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT id, name FROM Accounts WHERE id = 'e2e-ref-1' FOR UPDATE OF name"))
        << s.stmt_text();
    char id[64] = "", name[400] = "";
    SQLLEN id_ind = 0, name_ind = 0;
    // The buffers bound here are filled by SQLFetch and later read back by SQLSetPos as the new
    // values, so they must stay in scope until then.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
    // 299 characters and the terminator, which fits the buffer of 400 but exceeds both the
    // described 256 and the 150 the server keeps.
    std::memset(name, 's', 299);
    name[299] = '\0';
    // The fetch left the length of the old name here, which would describe only the first part of
    // the new text.
    name_ind = SQL_NTS;
    // Leaves the id out of the update, so the name is the only value that can cause the refusal.
    id_ind = SQL_COLUMN_IGNORE;
    const tvtest::Rows before = accounts();
    sugar().clear_log();
    // Row 1 is the only row of the rowset, the one just fetched.
    EXPECT_EQ(SQL_ERROR, SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("22001", s.first_state()) << s.stmt_text();
    EXPECT_EQ(0u, change_requests());
    EXPECT_TRUE(before == accounts());
}

// The server keeps a module's datetimes to the second and drops a fraction
// written to it; the column is described so (TIMESTAMP with 19 characters and
// no digits of a second), and a value with a fraction of a second is refused
// with 22008 before anything is sent, as literal and as parameter alike. A
// zero fraction is no fraction. Compared values keep their fraction.
TEST_F(RefusedChanges, TimestampsWithAFractionOfASecondAreRefusedBeforeSending) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    // What is described.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT last_audit_c FROM Accounts WHERE id = 'e2e-ref-1'")) << s.stmt_text();
    // digits starts at -1 so that the 0 expected below has to come from the driver.
    SQLSMALLINT type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable));
    EXPECT_EQ(SQL_TYPE_TIMESTAMP, type);
    // 19 is the length of '2020-01-01 10:11:12': 10 for the date, 1 for the blank and 8 for the
    // time.
    EXPECT_EQ(19u, size);
    EXPECT_EQ(0, digits);
    // column_size runs SQLColumns on this same handle, so the query's cursor has to be closed
    // first.
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    EXPECT_EQ(19, column_size(s, "Accounts", "last_audit_c"));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS,
                                         (SQLCHAR*)"last_audit_c", SQL_NTS)));
    SQLSMALLINT decimal_digits = -1;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt));
    // Result column 9 of SQLColumns is DECIMAL_DIGITS. The indicator is checked as well, because
    // NULL would say that digits do not apply, which is not the same as none.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 9, SQL_C_SSHORT, &decimal_digits, 0, &ind));
    EXPECT_NE(SQL_NULL_DATA, ind) << "DECIMAL_DIGITS is not NULL";
    EXPECT_EQ(0, decimal_digits);
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // Literals.
    const std::string kept = "Datetime field overflow: column 'last_audit_c' keeps whole seconds";
    // The fraction arrives as an escape, a typed literal, a cast that keeps three digits, a
    // computed value and plain text. SQL_TSI_FRAC_SECOND counts billionths of a second, so adding
    // 1000 gives 10:11:12.000001, far smaller than the others.
    for (const char* value : {"{ts '2020-01-01 10:11:12.345'}", "TIMESTAMP '2020-01-01 10:11:12.5'",
                              "CAST({ts '2020-01-01 10:11:12.345'} AS TIMESTAMP(3))",
                              "{fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 1000, {ts '2020-01-01 10:11:12'})}",
                              "'2020-01-01 10:11:12.5'"}) {
        expect_refused(s, std::string("UPDATE Accounts SET last_audit_c = ") + value + " WHERE id = 'e2e-ref-1'",
                       "22008", kept);
        expect_refused(s, std::string("INSERT INTO Accounts (id, name, last_audit_c) VALUES ('e2e-ref-new', 'New', ") +
                              value + ")",
                       "22008", kept);
    }
    // Parameters: a timestamp structure and a text.
    SQL_TIMESTAMP_STRUCT ts{2020, 1, 1, 10, 11, 12, 500000000};
    SQLLEN ts_length = sizeof ts;
    // Size 23 with 3 digits describes a timestamp with milliseconds: 19 characters, the point and
    // three digits.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23,
                                            3, &ts, sizeof ts, &ts_length));
    expect_refused(s, "UPDATE Accounts SET last_audit_c = ? WHERE id = 'e2e-ref-1'", "22008", kept);
    expect_refused(s, "INSERT INTO Accounts (id, name, last_audit_c) VALUES ('e2e-ref-new', 'New', ?)", "22008", kept);
    // The binding points at ts, so this takes effect at the next execution. The value is finer
    // than the three digits the binding declares and must still be refused, not rounded away.
    ts.fraction = 1000;  // a microsecond
    expect_refused(s, "UPDATE Accounts SET last_audit_c = ? WHERE id = 'e2e-ref-1'", "22008", kept);
    char text[32] = "2020-01-01 10:11:12.5";
    SQLLEN text_length = SQL_NTS;
    // Binding parameter 1 again replaces the timestamp binding, so the next statement reads the
    // text.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, text,
                                            sizeof text, &text_length));
    expect_refused(s, "UPDATE Accounts SET last_audit_c = ? WHERE id = 'e2e-ref-1'", "22008", kept);
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));

    // Whole seconds are written; a zero fraction is none.
    ASSERT_EQ(SQL_SUCCESS,
              exec(s, "UPDATE Accounts SET last_audit_c = {ts '2020-01-01 10:11:12.000'} WHERE id = 'e2e-ref-1'"))
        << s.stmt_text();
    EXPECT_EQ("2020-01-01 10:11:12", stored("last_audit_c", "e2e-ref-1"));
    ts.fraction = 0;
    // One second later than the value stored above, so that the read-back shows the parameter was
    // written.
    ts.second = 13;
    // Bound this time as the column is described, with 19 characters and no digits of a second.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19,
                                            0, &ts, sizeof ts, &ts_length));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET last_audit_c = ? WHERE id = 'e2e-ref-1'")) << s.stmt_text();
    EXPECT_EQ("2020-01-01 10:11:13", stored("last_audit_c", "e2e-ref-1"));
    // A compared value keeps its fraction: 10:11:13.5 is not 10:11:13.
    ts.fraction = 500000000;
    // The stored 10:11:13 is less than 10:11:13.5, so a row is found; with the fraction dropped,
    // 10:11:13 would not be less than itself.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT id FROM Accounts WHERE last_audit_c < ? AND id = 'e2e-ref-1'"))
        << s.stmt_text();
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    // The opposite check with the same binding, which closing the cursor has left in place: with
    // the fraction dropped the two would be equal and a row would come back.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT id FROM Accounts WHERE last_audit_c = ? AND id = 'e2e-ref-1'"))
        << s.stmt_text();
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.stmt));
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
}

// Takes the rule for fractions to a bound timestamp buffer, then updates through the same cursor
// with the fraction cleared, so the refused call must leave the cursor usable on its row.
TEST_F(RefusedChanges, SetPosRefusesATimestampWithAFractionOfASecond) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT id, last_audit_c FROM Accounts WHERE id = 'e2e-ref-1' FOR UPDATE"))
        << s.stmt_text();
    char id[64] = "";
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN id_ind = 0, ts_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ts_ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
    // Assigned in place, since the column is bound to this very object. 250000000 billionths are a
    // quarter of a second.
    ts = SQL_TIMESTAMP_STRUCT{2021, 3, 4, 5, 6, 7, 250000000};
    // The fetch may have set the indicator to SQL_NULL_DATA, as the set-up stores no last_audit_c;
    // without this line the update could send a null instead of the timestamp.
    ts_ind = sizeof ts;
    const tvtest::Rows before = accounts();
    sugar().clear_log();
    EXPECT_EQ(SQL_ERROR, SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("22008", s.first_state()) << s.stmt_text();
    EXPECT_EQ(0u, change_requests());
    EXPECT_TRUE(before == accounts());
    // Whole seconds are written.
    ts.fraction = 0;
    // Only the fraction has changed since the refusal, so success here ties the refusal to it.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << s.stmt_text();
    EXPECT_EQ("2021-03-04 05:06:07", stored("last_audit_c", "e2e-ref-1"));
}

// A column bound through two result columns (SELECT id, name, name) takes one
// value: two different values are refused and nothing is sent, whichever
// buffer the application changed; the same value in both (bound as narrow
// and wide text) is written, and a buffer marked SQL_COLUMN_IGNORE gives none.
TEST_F(RefusedChanges, SetPosRefusesTwoValuesForOneColumn) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    // As in the other SQLSetPos tests, both attributes come before the query so that its cursor
    // can be updated.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT id, name, name FROM Accounts WHERE id = 'e2e-ref-1' FOR UPDATE"))
        << s.stmt_text();
    char id[64] = "", name[64] = "";
    SQLWCHAR wide[64] = {};
    SQLLEN id_ind = 0, name_ind = 0, wide_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 3, SQL_C_WCHAR, wide, sizeof wide, &wide_ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
    // The name as it is before a change. In the pairs below it stands for the buffer the
    // application left alone.
    const std::string held = stored("name", "e2e-ref-1");
    ASSERT_EQ(held, name);
    // Fills both name buffers and their indicators as an application would. The wide copy takes
    // one byte per character, so the texts have to be ASCII, and right must fit into w with its
    // terminator.
    auto put = [](char* narrow, SQLLEN* narrow_ind, SQLWCHAR* w, SQLLEN* w_ind, const char* left, const char* right) {
        std::snprintf(narrow, 64, "%s", left);
        *narrow_ind = SQL_NTS;
        size_t n = 0;
        // The cast to unsigned char keeps a byte above 127 from being widened to a negative value.
        for (; right[n]; ++n) w[n] = static_cast<unsigned char>(right[n]);
        w[n] = 0;
        *w_ind = static_cast<SQLLEN>(n * sizeof(SQLWCHAR));
    };
    // The message counts result columns from 1; column 1 is the id.
    const char* const message =
        "General error: column 'name' of Accounts is bound through two result columns holding different values "
        "(columns 2 and 3)";
    // Different values: both changed, or only one of them.
    const std::pair<std::string, std::string> conflicting[] = {
        {"Left", "Right"}, {"Left", held}, {held, "Right"}, {"Same ", "Same"}};
    for (const auto& [left, right] : conflicting) {
        SCOPED_TRACE(left + " / " + right);
        // Both buffers are written on each pass, so a pair does not depend on what the one before
        // it left behind.
        put(name, &name_ind, wide, &wide_ind, left.c_str(), right.c_str());
        const tvtest::Rows before = accounts();
        sugar().clear_log();
        EXPECT_EQ(SQL_ERROR, SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        auto d = s.stmt_diagnostics();
        ASSERT_FALSE(d.empty());
        EXPECT_EQ("HY000", d[0].sqlstate);
        EXPECT_EQ(message, d[0].message);
        EXPECT_EQ(0u, change_requests()) << "nothing reaches the server";
        EXPECT_TRUE(before == accounts()) << "the stored records changed";
    }
    // The same value in both is written.
    put(name, &name_ind, wide, &wide_ind, "Both", "Both");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << s.stmt_text();
    EXPECT_EQ("Both", stored("name", "e2e-ref-1"));
    // One of them ignored: the other is the value.
    put(name, &name_ind, wide, &wide_ind, "Other", "Only");
    // This has to follow put(), which sets the indicator to SQL_NTS. The narrow buffer still holds
    // 'Other', so 'Only' in the database shows that it was not used.
    name_ind = SQL_COLUMN_IGNORE;
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << s.stmt_text();
    EXPECT_EQ("Only", stored("name", "e2e-ref-1"));
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    // SQL_CLOSE keeps column bindings, so they are dropped separately before the handle runs the
    // next statement.
    SQLFreeStmt(s.stmt, SQL_UNBIND);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'Refusals' WHERE id = 'e2e-ref-1'")) << s.stmt_text();
}

// A timestamp written into a DATE or a TIME field follows ODBC's rules for
// a timestamp converted to a date or a time, however it is written (literal,
// expression, text, another column, parameter): a DATE field takes it only
// when its time of day (fraction included) is zero; a TIME field takes its
// time and ignores its date, but not a fraction of a second. Anything else
// is 22008 before sending. A refused value is checked at the server: no
// change arrived and the stored records are as they were.
const char* const kOverflow = "Datetime field overflow";
// The beginning of the message expected with 07006, for a date given to a time field or a time
// given to a date field.
const char* const kRestricted = "restricted data type attribute violation";

TEST_F(RefusedChanges, TimestampsIntoDateAndTimeFieldsLoseNothing) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    // Sets a known start. last_audit_c needs a time of day other than midnight, because it also
    // serves as a source: refused for the date field, and 10:11:12 for the time field.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET founded_c = {d '1999-01-01'}, opening_time_c = {t '01:02:03'}, "
                                   "last_audit_c = {ts '2020-01-01 10:11:12'} WHERE id = 'e2e-ref-1'"))
        << s.stmt_text();
    // One value for one field. A null stored means that the value must be refused; otherwise it is
    // the text the server holds afterwards.
    struct Case {
        const char* field;
        const char* value;          // SQL text of the value written
        const char* stored;         // what the server holds after it; none: refused with state
        const char* state = "22008";
    };
    // Numbers the added records, so that each accepted insert gets an id of its own.
    int inserted = 0;
    // The accepted values for a field mostly differ from case to case, and the results follow from
    // the SQL: three days added to 2001-02-03 give 2001-02-06, while one second added to its
    // midnight gives 00:00:01, which a date field may not lose.
    const Case cases[] = {
        {"founded_c", "{ts '2001-02-03 10:11:12'}", nullptr},
        {"founded_c", "TIMESTAMP '2001-02-03 00:00:00.5'", nullptr},
        {"founded_c", "'2001-02-03 10:11:12'", nullptr},
        {"founded_c", "{fn TIMESTAMPADD(SQL_TSI_SECOND, 1, {ts '2001-02-03 00:00:00'})}", nullptr},
        {"founded_c", "last_audit_c", nullptr},
        {"founded_c", "{ts '2001-02-04 00:00:00'}", "2001-02-04"},
        {"founded_c", "'2001-02-05 00:00:00'", "2001-02-05"},
        {"founded_c", "{fn TIMESTAMPADD(SQL_TSI_DAY, 3, {ts '2001-02-03 00:00:00.000'})}", "2001-02-06"},
        {"founded_c", "{d '2001-02-07'}", "2001-02-07"},
        {"founded_c", "'2001-02-08'", "2001-02-08"},
        {"opening_time_c", "{ts '2001-02-03 10:11:12.5'}", nullptr},
        {"opening_time_c", "'2001-02-03 10:11:12.25'", nullptr},
        {"opening_time_c", "{fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 1000, {ts '2001-02-03 10:11:12'})}", nullptr},
        {"opening_time_c", "{ts '2001-02-03 10:11:13'}", "10:11:13"},
        {"opening_time_c", "'2001-02-03 10:11:14'", "10:11:14"},
        {"opening_time_c", "{ts '1970-01-01 10:11:15.000'}", "10:11:15"},
        {"opening_time_c", "{t '10:11:16'}", "10:11:16"},
        {"opening_time_c", "last_audit_c", "10:11:12"},
        // A time is no date, and a date no time.
        {"founded_c", "{t '10:11:12'}", nullptr, "07006"},
        {"founded_c", "CURRENT_TIME", nullptr, "07006"},
        {"founded_c", "{fn CURTIME()}", nullptr, "07006"},
        {"opening_time_c", "{d '2001-02-03'}", nullptr, "07006"},
        {"opening_time_c", "CURRENT_DATE", nullptr, "07006"},
        {"opening_time_c", "{fn CURDATE()}", nullptr, "07006"},
    };
    for (const Case& c : cases) {
        const std::string field = c.field, value = c.value;
        SCOPED_TRACE(field + " = " + value);
        const std::string update = "UPDATE Accounts SET " + field + " = " + value + " WHERE id = 'e2e-ref-1'";
        // Reads the value from a row of the table, which is the one form of INSERT here in which
        // last_audit_c can be used as a value.
        const std::string insert_select = "INSERT INTO Accounts (id, name, " + field + ") SELECT 'e2e-ref-dt', name, " +
                                          value + " FROM Accounts WHERE id = 'e2e-ref-1'";
        std::vector<std::string> inserts{insert_select};
        // A column is no value of INSERT ... VALUES.
        if (value != "last_audit_c")
            inserts.push_back("INSERT INTO Accounts (id, name, " + field + ") VALUES ('e2e-ref-dt', 'New', " + value +
                              ")");
        if (!c.stored) {
            // Two states, two messages: 22008 goes with the overflow text, and 07006 with the
            // restricted one.
            const char* message = std::string(c.state) == "22008" ? kOverflow : kRestricted;
            expect_refused(s, update, c.state, message, false);
            for (const std::string& insert : inserts) expect_refused(s, insert, c.state, message, false);
            continue;
        }
        // Neither value is expected by a case, so an update that changed nothing cannot pass for a
        // correct one.
        const std::string other = field == "founded_c" ? "{d '1999-01-01'}" : "{t '01:02:03'}";
        ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET " + field + " = " + other + " WHERE id = 'e2e-ref-1'"))
            << s.stmt_text();
        const tvtest::Rows before = other_accounts();
        ASSERT_EQ(SQL_SUCCESS, exec(s, update)) << s.stmt_text();
        EXPECT_EQ(c.stored, stored(field, "e2e-ref-1"));
        // Taken by value, since the id inside the text is replaced below.
        for (std::string insert : inserts) {
            SCOPED_TRACE(insert);
            const std::string id = "e2e-ref-dt" + std::to_string(++inserted);
            // 10 is the length of 'e2e-ref-dt'. The first match is the id to be inserted, so the
            // first pass turns it into 'e2e-ref-dt1'; the source id 'e2e-ref-1' later in the text
            // is left as it is.
            insert.replace(insert.find("e2e-ref-dt"), 10, id);
            ASSERT_EQ(SQL_SUCCESS, exec(s, insert)) << s.stmt_text();
            EXPECT_EQ(c.stored, stored(field, id));
            ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE id = '" + id + "'")) << s.stmt_text();
        }
        // The updated account and the added ones are left out on purpose, so this compares the
        // records that neither statement should touch.
        EXPECT_TRUE(before == other_accounts()) << "other stored records changed";
    }

    // The statement's time: never midnight at both ends of the check, so its
    // time of day is not zero; a TIME field takes it.
    auto midnight = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // True during the first two seconds of the local day, 00:00:00 and 00:00:01.
        return local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec <= 1;
    };
    if (!midnight()) {
        expect_refused(s, "UPDATE Accounts SET founded_c = CURRENT_TIMESTAMP WHERE id = 'e2e-ref-1'", "22008",
                       kOverflow, false);
        expect_refused(s, "UPDATE Accounts SET founded_c = {fn NOW()} WHERE id = 'e2e-ref-1'", "22008", kOverflow,
                       false);
    }
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET opening_time_c = CURRENT_TIMESTAMP WHERE id = 'e2e-ref-1'"))
        << s.stmt_text();
    const std::string now = stored("opening_time_c", "e2e-ref-1");
    EXPECT_EQ(8u, now.size()) << now;
    EXPECT_NE("01:02:03", now);

    // A positioned UPDATE.
    SQLHSTMT cursor = SQL_NULL_HSTMT;
    // A positioned update needs two statements on one connection: this one keeps the cursor open
    // while s.stmt changes its current row.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
    // The name is set before the query runs, so that WHERE CURRENT OF can refer to it.
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor, (SQLCHAR*)"dates", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cursor, (SQLCHAR*)"SELECT id FROM Accounts WHERE id = 'e2e-ref-1' FOR UPDATE "
                                                           "OF founded_c", SQL_NTS));
    // The cursor has no current row until it has been fetched from.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(cursor)));
    // The refusal must not move the cursor, because the accepted update that follows relies on the
    // same current row.
    expect_refused(s, "UPDATE Accounts SET founded_c = {ts '2001-02-03 10:11:12'} WHERE CURRENT OF dates", "22008",
                   kOverflow, false);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET founded_c = {ts '2001-02-09 00:00:00'} WHERE CURRENT OF dates"))
        << s.stmt_text();
    EXPECT_EQ("2001-02-09", stored("founded_c", "e2e-ref-1"));
    // Frees the cursor along with its handle; the comparisons below run on s.stmt.
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);

    // A comparison is no write: a date equals the timestamp at its midnight
    // and is before a later time of that day.
    const std::pair<std::string, std::string> comparisons[] = {
        {"founded_c = {ts '2001-02-09 00:00:00'}", "1"},
        {"founded_c = {ts '2001-02-09 10:11:12'}", "0"},
        {"founded_c < {ts '2001-02-09 10:11:12'}", "1"},
        {"founded_c = '2001-02-09'", "1"},
    };
    for (const auto& [condition, count] : comparisons) {
        // COUNT(*) gives one row even when nothing matches, so a condition that is false reads as
        // '0' and not as a missing row. The dates rest on the 2001-02-09 that the positioned
        // update stored.
        ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT COUNT(*) FROM Accounts WHERE id = 'e2e-ref-1' AND " + condition))
            << condition << "\n" << s.stmt_text();
        char text[16] = "";
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &ind));
        EXPECT_EQ(count, std::string(text)) << condition;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// Copies the bytes of a plain ODBC structure, so that date, time and timestamp values can sit in
// the same table of cases. It suits only types that can be copied byte by byte.
template <typename T>
std::vector<unsigned char> raw(const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    return std::vector<unsigned char>(bytes, bytes + sizeof value);
}

// Adds the terminator because text cases are bound with SQL_NTS.
std::vector<unsigned char> text_bytes(const std::string& text) {
    std::vector<unsigned char> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// The same rules for parameters, whichever datetime C type and SQL type the
// application binds.
TEST_F(RefusedChanges, DatetimeParametersIntoDateAndTimeFieldsLoseNothing) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    // c_type describes the bytes in data, and sql_type is what the application claims for the
    // parameter; the two may differ. As above, a null stored means refused.
    struct Case {
        const char* name;
        SQLSMALLINT c_type;
        SQLSMALLINT sql_type;
        std::vector<unsigned char> data;
        const char* field;
        const char* stored;  // none: refused with state
        const char* state = "22008";
    };
    using TS = SQL_TIMESTAMP_STRUCT;
    int inserted = 0;
    // The same moments come back under different type pairs, because the outcome has to follow the
    // value and the field, not the SQL type: a timestamp with a time is refused for founded_c even
    // when bound as SQL_TYPE_DATE. The ODBC 2 type codes are tried beside the newer ones.
    const Case cases[] = {
        {"timestamp with a time as TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, raw(TS{2001, 2, 3, 10, 11, 12, 0}),
         "founded_c", nullptr},
        {"timestamp with a time as DATE", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, raw(TS{2001, 2, 3, 10, 11, 12, 0}),
         "founded_c", nullptr},
        {"timestamp with a fraction as TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
         raw(TS{2001, 2, 3, 0, 0, 0, 1000}), "founded_c", nullptr},
        {"ODBC 2 timestamp with a time", SQL_C_TIMESTAMP, SQL_TIMESTAMP, raw(TS{2001, 2, 3, 0, 1, 0, 0}), "founded_c",
         nullptr},
        {"text with a time as VARCHAR", SQL_C_CHAR, SQL_VARCHAR, text_bytes("2001-02-03 10:11:12"), "founded_c",
         nullptr},
        {"text with a time as TIMESTAMP", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, text_bytes("2001-02-03 10:11:12"),
         "founded_c", nullptr},
        {"text with a time as DATE", SQL_C_CHAR, SQL_TYPE_DATE, text_bytes("2001-02-03 10:11:12"), "founded_c",
         nullptr},
        {"midnight as TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, raw(TS{2001, 2, 4, 0, 0, 0, 0}),
         "founded_c", "2001-02-04"},
        {"midnight as DATE", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, raw(TS{2001, 2, 5, 0, 0, 0, 0}), "founded_c",
         "2001-02-05"},
        {"midnight as text", SQL_C_CHAR, SQL_VARCHAR, text_bytes("2001-02-06 00:00:00"), "founded_c", "2001-02-06"},
        {"date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, raw(SQL_DATE_STRUCT{2001, 2, 7}), "founded_c", "2001-02-07"},
        {"ODBC 2 date as TIMESTAMP", SQL_C_DATE, SQL_TIMESTAMP, raw(SQL_DATE_STRUCT{2001, 2, 8}), "founded_c",
         "2001-02-08"},
        {"timestamp with a fraction as TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
         raw(TS{2001, 2, 3, 10, 11, 12, 500000000}), "opening_time_c", nullptr},
        {"timestamp with a fraction as TIME", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME,
         raw(TS{2001, 2, 3, 10, 11, 12, 500000000}), "opening_time_c", nullptr},
        {"text with a fraction as VARCHAR", SQL_C_CHAR, SQL_VARCHAR, text_bytes("2001-02-03 10:11:12.5"),
         "opening_time_c", nullptr},
        {"timestamp as TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, raw(TS{2001, 2, 3, 10, 11, 13, 0}),
         "opening_time_c", "10:11:13"},
        {"timestamp as TIME", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, raw(TS{2001, 2, 3, 10, 11, 14, 0}),
         "opening_time_c", "10:11:14"},
        {"ODBC 2 timestamp as TIME", SQL_C_TIMESTAMP, SQL_TIME, raw(TS{2001, 2, 3, 10, 11, 15, 0}), "opening_time_c",
         "10:11:15"},
        {"text as VARCHAR", SQL_C_CHAR, SQL_VARCHAR, text_bytes("2001-02-03 10:11:16"), "opening_time_c", "10:11:16"},
        {"time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, raw(SQL_TIME_STRUCT{10, 11, 17}), "opening_time_c", "10:11:17"},
        {"ODBC 2 time as TIMESTAMP", SQL_C_TIME, SQL_TIMESTAMP, raw(SQL_TIME_STRUCT{10, 11, 18}), "opening_time_c",
         "10:11:18"},
        {"time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, raw(SQL_TIME_STRUCT{10, 11, 12}), "founded_c", nullptr, "07006"},
        {"date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, raw(SQL_DATE_STRUCT{2001, 2, 3}), "opening_time_c", nullptr,
         "07006"},
    };
    for (const Case& c : cases) {
        const std::string field = c.field;
        SCOPED_TRACE(std::string(c.name) + " into " + field);
        // A writable copy, since the cases are const and SQLBindParameter takes a plain pointer.
        std::vector<unsigned char> data = c.data;
        // Text is measured by its terminator, the structures by their size in bytes.
        SQLLEN length = c.c_type == SQL_C_CHAR ? SQL_NTS : static_cast<SQLLEN>(data.size());
        // The sizes are character counts: 10 for '2001-02-03', 8 for '10:11:12' and 29 for a
        // timestamp with nine digits of a second, 19 + 1 + 9. The 40 leaves room for the texts.
        const SQLULEN size = c.sql_type == SQL_VARCHAR ? 40 : c.sql_type == SQL_TYPE_DATE || c.sql_type == SQL_DATE ? 10
                             : c.sql_type == SQL_TYPE_TIME || c.sql_type == SQL_TIME                               ? 8
                                                                                                                  : 29;
        // Size 29 occurs only for timestamps, so it decides the digits too.
        const SQLSMALLINT digits = size == 29 ? 9 : 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, size, digits,
                                                data.data(), static_cast<SQLLEN>(data.size()), &length));
        const std::string update = "UPDATE Accounts SET " + field + " = ? WHERE id = 'e2e-ref-1'";
        const std::string insert = "INSERT INTO Accounts (id, name, " + field + ") VALUES ('e2e-ref-dt', 'New', ?)";
        if (!c.stored) {
            const char* message = std::string(c.state) == "22008" ? kOverflow : kRestricted;
            expect_refused(s, update, c.state, message, false);
            expect_refused(s, insert, c.state, message, false);
        } else {
            const std::string other = field == "founded_c" ? "{d '1999-01-01'}" : "{t '01:02:03'}";
            // This text has no marker, so the parameter bound above plays no part; it is used
            // again by the update that follows.
            ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET " + field + " = " + other + " WHERE id = 'e2e-ref-1'"))
                << s.stmt_text();
            const tvtest::Rows before = other_accounts();
            ASSERT_EQ(SQL_SUCCESS, exec(s, update)) << s.stmt_text();
            EXPECT_EQ(c.stored, stored(field, "e2e-ref-1"));
            // The longer prefix still begins with e2e-ref-dt, so other_accounts() leaves these
            // records out.
            const std::string id = "e2e-ref-dtp" + std::to_string(++inserted);
            ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, " + field + ") VALUES ('" + id +
                                               "', 'New', ?)"))
                << s.stmt_text();
            EXPECT_EQ(c.stored, stored(field, id));
            ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE id = '" + id + "'")) << s.stmt_text();
            EXPECT_TRUE(before == other_accounts()) << "other stored records changed";
        }
        // data and length end with this pass, so the binding must not outlive it.
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
    }
}

// SQLSetPos and SQLBulkOperations send bound timestamps by the same rules.
TEST_F(RefusedChanges, SetPosAndBulkAddRefuseTheTimeOfADateField) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
    ASSERT_EQ(SQL_SUCCESS,
              exec(s, "SELECT id, founded_c, opening_time_c FROM Accounts WHERE id = 'e2e-ref-1' FOR UPDATE"))
        << s.stmt_text();
    char id[64] = "";
    // Both fields are bound as full timestamps, although one column is a date and the other a
    // time; that gives each a part which the field cannot hold.
    SQL_TIMESTAMP_STRUCT date{}, time{};
    SQLLEN id_ind = 0, date_ind = 0, time_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, SQL_C_TYPE_TIMESTAMP, &date, sizeof date, &date_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 3, SQL_C_TYPE_TIMESTAMP, &time, sizeof time, &time_ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
    // date and time are the two buffer contents, and taken says whether both operations must
    // accept them.
    struct Case {
        const char* name;
        SQL_TIMESTAMP_STRUCT date, time;
        bool taken;
    };
    // In each refused case just one of the two values breaks a rule, so the refusal can be traced
    // to it. A fraction of 5 is five billionths of a second. In the accepted case the time carries
    // another date, 1990-05-06, which has to be ignored.
    const Case cases[] = {
        {"a time in the date", {2001, 2, 3, 10, 11, 12, 0}, {2001, 2, 3, 10, 11, 12, 0}, false},
        {"a fraction in the date", {2001, 2, 3, 0, 0, 0, 5}, {2001, 2, 3, 10, 11, 12, 0}, false},
        {"a fraction in the time", {2001, 2, 3, 0, 0, 0, 0}, {2001, 2, 3, 10, 11, 12, 250000000}, false},
        {"midnight and a whole second", {2001, 2, 3, 0, 0, 0, 0}, {1990, 5, 6, 10, 11, 12, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        date = c.date;
        time = c.time;
        // Both buffers have the same type, so one size serves for both indicators.
        date_ind = time_ind = sizeof date;
        id_ind = SQL_NTS;
        // Each case runs as an update of the fetched row and then as a new record from the same
        // buffers. Only the last case is accepted, so the id e2e-ref-dts is still free when it is
        // added.
        for (const bool add : {false, true}) {
            SCOPED_TRACE(add ? "SQLBulkOperations(SQL_ADD)" : "SQLSetPos(SQL_UPDATE)");
            // For the update the id stays that of the row itself, so sending it changes nothing.
            std::snprintf(id, sizeof id, "%s", add ? "e2e-ref-dts" : "e2e-ref-1");
            const tvtest::Rows before = accounts();
            sugar().clear_log();
            const SQLRETURN rc =
                add ? SQLBulkOperations(s.stmt, SQL_ADD) : SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            const std::string record = add ? "e2e-ref-dts" : "e2e-ref-1";
            if (!c.taken) {
                EXPECT_EQ(SQL_ERROR, rc);
                auto d = s.stmt_diagnostics();
                ASSERT_FALSE(d.empty());
                EXPECT_EQ("22008", d[0].sqlstate) << s.stmt_text();
                EXPECT_EQ(0u, change_requests()) << "nothing reaches the server";
                EXPECT_TRUE(before == accounts()) << "the stored records changed";
                continue;
            }
            ASSERT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
            EXPECT_EQ("2001-02-03", stored("founded_c", record));
            EXPECT_EQ("10:11:12", stored("opening_time_c", record));
        }
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    SQLFreeStmt(s.stmt, SQL_UNBIND);
    // Removes the record that the accepted SQL_ADD created, once the cursor is closed and the
    // handle can run a statement again.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE id = 'e2e-ref-dts'")) << s.stmt_text();
}

// An unknown column is named as a query names it, in INSERT and UPDATE alike.
TEST_F(RefusedChanges, UnknownColumnsAreNamedAsInAQuery) {
    Session s("DSN=crm_refused");
    ASSERT_TRUE(s.connected);
    // The query comes first to establish the wording that the changes are then held to. It is run
    // with exec because a query is not a change to be checked at the server.
    EXPECT_EQ(SQL_ERROR, exec(s, "SELECT nosuch FROM Accounts"));
    // An ASSERT, since the next line reads the first diagnostic record and needs one to be there.
    ASSERT_EQ("42S22", s.first_state());
    EXPECT_EQ("Column 'NOSUCH' not found in specified tables", s.stmt_diagnostics()[0].message);
    const char* const message = "Column 'NOSUCH' not found in specified tables";
    expect_refused(s, "UPDATE Accounts SET nosuch = 1 WHERE id = 'e2e-ref-1'", "42S22", message);
    // Here the unknown name is on the value side of the assignment, while the column being set
    // exists.
    expect_refused(s, "UPDATE Accounts SET name = nosuch WHERE id = 'e2e-ref-1'", "42S22", message);
    expect_refused(s, "INSERT INTO Accounts (id, nosuch) VALUES ('e2e-ref-new', 1)", "42S22", message);
    // A quoted identifier keeps its case, so the message must show nosuch as written, where the
    // unquoted name appears in capitals.
    expect_refused(s, "UPDATE Accounts SET \"nosuch\" = 1 WHERE id = 'e2e-ref-1'", "42S22",
                   "Column 'nosuch' not found in specified tables");
}

}  // namespace
