// Grouping, DISTINCT, UNION, outer joins and sub-queries through the unixODBC
// driver manager against the fake SugarCRM server, compared with the same
// query on the server's own SQLite data (deleted records left out there).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/typed_reading.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using tvtest::Rows;

// Sends SQL through a driver DSN and judges it in two ways: one test compares whole results with
// SQLite's answer over the server's database file, the other reads a row or two of each query and
// then closes it in three different ways. Both tests open their own session on the DSN crm_shapes,
// which the suite set-up writes to an ini file in a shared temporary directory. That set-up
// therefore has to run before a session is opened, and the directory has to last until the last
// test has ended.
class QueryShapes : public tvtest::FakeSugarTest {
protected:
    // The base set-up comes first because sugar() is asked for the ini section right after it.
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar().odbc_section("crm_shapes"));
    }
    // Undoes the set-up in reverse order, and clears the pointer so that a later set-up starts
    // from null.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }

    static tvtest::TempDir* dir_;
};
tvtest::TempDir* QueryShapes::dir_ = nullptr;

// One question in two spellings: driver goes through ODBC with the module names, sqlite goes
// straight to the server's tables and has to filter deleted records itself.
struct Case {
    const char* driver;
    const char* sqlite;
};

// The live rows of the server's tables as SQLite sees them.
#define LIVE_ACCOUNTS "(SELECT * FROM accounts WHERE deleted = 0)"
// Filtering inside a derived table matters for the LEFT JOIN: an account whose contacts are all
// deleted still gives one row with a null last_name, where a WHERE on the joined rows would lose
// it.
#define LIVE_CONTACTS "(SELECT * FROM contacts WHERE deleted = 0)"

const Case cases[] = {
    {"SELECT account_id, COUNT(*) FROM Contacts GROUP BY account_id",
     "SELECT account_id, COUNT(*) FROM " LIVE_CONTACTS " GROUP BY account_id"},
    {"SELECT account_id, COUNT(*) FROM Contacts GROUP BY account_id HAVING COUNT(*) > 1",
     "SELECT account_id, COUNT(*) FROM " LIVE_CONTACTS " GROUP BY account_id HAVING COUNT(*) > 1"},
    {"SELECT DISTINCT account_id FROM Contacts", "SELECT DISTINCT account_id FROM " LIVE_CONTACTS},
    {"SELECT a.name, c.last_name FROM Accounts a LEFT JOIN Contacts c ON c.account_id = a.id",
     "SELECT a.name, c.last_name FROM " LIVE_ACCOUNTS " a LEFT JOIN " LIVE_CONTACTS " c ON c.account_id = a.id"},
    {"SELECT id FROM Accounts WHERE id IN (SELECT account_id FROM Contacts)",
     "SELECT id FROM " LIVE_ACCOUNTS " WHERE id IN (SELECT account_id FROM " LIVE_CONTACTS ")"},
    {"SELECT a.id FROM Accounts a WHERE NOT EXISTS (SELECT * FROM Contacts c WHERE c.account_id = a.id)",
     "SELECT a.id FROM " LIVE_ACCOUNTS " a WHERE NOT EXISTS (SELECT * FROM " LIVE_CONTACTS
     " c WHERE c.account_id = a.id)"},
    {"SELECT name FROM Accounts WHERE headcount_c > 100 UNION SELECT last_name FROM Contacts",
     "SELECT name FROM " LIVE_ACCOUNTS " WHERE headcount_c > 100 UNION SELECT last_name FROM " LIVE_CONTACTS},
};

TEST_F(QueryShapes, GroupedJoinedAndNestedQueriesGiveTheServersOwnRows) {
    e2e::Session s("DSN=crm_shapes");
    ASSERT_TRUE(s.connected);
    for (const Case& c : cases) {
        // Each value read by its described type and as text: the two must agree.
        Rows got;
        std::string error;
        EXPECT_TRUE(tvtest::query_rows(s.stmt, c.driver, &got, &error)) << c.driver << "\n" << error;
        Rows expected = tvtest::sqlite_rows(sugar().database_path(), c.sqlite);
        // None of the queries has an ORDER BY, so SQL fixes no order for the rows on either side.
        EXPECT_TRUE(tvtest::same_rows(got, expected, false)) << c.driver;
    }
}

}  // namespace

namespace {

// Each shape is prepared once and executed three times, so a close that left something behind can
// also show up as a failure of the next execution.
TEST_F(QueryShapes, ClosingAfterTheFirstRowReleasesEverything) {
    // Each shape keeps scans, sorts, kept rows or work files open while its
    // first row is delivered: every way of closing early must release them
    // (the suite runs under a leak checker in CI).
    const char* shapes[] = {
        "SELECT id FROM Accounts a WHERE EXISTS (SELECT id FROM Contacts c WHERE c.account_id = a.id)",
        "SELECT id FROM Accounts a WHERE NOT EXISTS (SELECT id FROM Contacts c WHERE c.account_id = a.id)",
        "SELECT id FROM Accounts WHERE id IN (SELECT account_id FROM Contacts)",
        "SELECT id FROM Accounts a WHERE id IN (SELECT account_id FROM Contacts c WHERE c.account_id = a.id)",
        "SELECT id FROM Accounts WHERE headcount_c > ANY (SELECT headcount_c FROM Accounts)",
        "SELECT id FROM Accounts WHERE id <> ALL (SELECT account_id FROM Contacts WHERE account_id IS NOT NULL)",
        "SELECT id FROM Accounts a WHERE 0 < (SELECT COUNT(*) FROM Contacts c WHERE c.account_id = a.id)",
        "SELECT x.id FROM (SELECT id, name FROM Accounts) x",
        "SELECT id FROM Accounts UNION SELECT id FROM Contacts",
        "SELECT id FROM Accounts UNION ALL SELECT id FROM Contacts",
        "SELECT a.id, c.id FROM Accounts a, Contacts c WHERE c.account_id = a.id",
        "SELECT a.id, c.id FROM Accounts a, Contacts c WHERE c.account_id > a.id",
        "SELECT a.id, c.id FROM Accounts a INNER JOIN Contacts c ON c.account_id = a.id",
        "SELECT a.id, c.id FROM Accounts a LEFT OUTER JOIN Contacts c ON c.account_id = a.id",
        "SELECT a.id, c.id FROM Accounts a FULL OUTER JOIN Contacts c ON c.account_id = a.id",
        "SELECT id FROM (SELECT id, name FROM Accounts) x NATURAL JOIN (SELECT id, name FROM Accounts) y",
        "SELECT id, name FROM Accounts ORDER BY name",
        "SELECT industry, COUNT(*) FROM Accounts GROUP BY industry",
        "SELECT DISTINCT industry FROM Accounts",
    };
    e2e::Session s("DSN=crm_shapes");
    ASSERT_TRUE(s.connected);
    // Executes the prepared statement and reads one row. SQL_NO_DATA does not count as success, so
    // a shape that finds no row fails here; sql serves only the failure message.
    auto first_row = [&s](const char* sql) {
        SQLRETURN rc = SQLExecute(s.stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
        rc = SQLFetch(s.stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << s.stmt_text();
    };
    for (const char* sql : shapes) {
        SCOPED_TRACE(sql);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(s.stmt, (SQLCHAR*)sql, SQL_NTS))) << s.stmt_text();
        first_row(sql);
        // SQLCloseCursor reports an error when no cursor is open, so this also shows that the
        // cursor outlived its first row; SQLFreeStmt with SQL_CLOSE below would accept either
        // state.
        EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt)) << s.stmt_text();
        first_row(sql);
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_CLOSE)) << s.stmt_text();
        first_row(sql);
        // A cursor still open refuses a new execution and keeps its rows.
        EXPECT_EQ(SQL_ERROR, SQLExecute(s.stmt));
        EXPECT_EQ("24000", s.first_state());
        // A second row is read here, so each shape needs at least two rows in the server's data.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s.stmt));
        // The handle is gone, so the session must not keep its value; the next shape is prepared
        // on the new one.
        s.stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &s.stmt));
    }
}

}  // namespace
