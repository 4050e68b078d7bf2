// SELECT through the unixODBC driver manager against the fake SugarCRM
// server: filtered queries and joins of its modules give exactly the rows the
// same query gives on the server's own SQLite data. The server compares texts
// without regard to case, SQLite (like this driver) byte by byte: conditions
// the server would judge differently must be left to the engine.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/typed_reading.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using tvtest::Rows;

class Select : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar().odbc_section("crm_select"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }

    // The rows of a query through the driver, each value read by its
    // described type and as text (they must agree); false when the engine
    // does not run queries yet.
    static bool driver_rows(e2e::Session& s, const std::string& sql, Rows* out) {
        std::string error;
        const bool read = tvtest::query_rows(s.stmt, sql, out, &error);
        if (!read && error.find("not supported yet") != std::string::npos) return false;
        EXPECT_TRUE(read) << sql << "\n" << error;
        return true;
    }
    static tvtest::TempDir* dir_;
};
tvtest::TempDir* Select::dir_ = nullptr;

struct Case {
    const char* driver;   // through the driver
    const char* sqlite;   // the same on the server's database
};

const Case cases[] = {
    {"SELECT id, name FROM Accounts WHERE headcount_c > 100",
     "SELECT id, name FROM accounts WHERE deleted = 0 AND headcount_c > 100"},
    {"SELECT id FROM Accounts WHERE 100 >= headcount_c AND headcount_c <> 42",
     "SELECT id FROM accounts WHERE deleted = 0 AND 100 >= headcount_c AND headcount_c <> 42"},
    {"SELECT id, name FROM Accounts WHERE name < 'M'",
     "SELECT id, name FROM accounts WHERE deleted = 0 AND name < 'M'"},
    {"SELECT id FROM Accounts WHERE name = 'NULL' OR name = 'null'",
     "SELECT id FROM accounts WHERE deleted = 0 AND (name = 'NULL' OR name = 'null')"},
    {"SELECT id FROM Accounts WHERE name <> 'NULL'", "SELECT id FROM accounts WHERE deleted = 0 AND name <> 'NULL'"},
    {"SELECT id, name FROM Accounts WHERE name LIKE 'A%'",
     "SELECT id, name FROM accounts WHERE deleted = 0 AND name GLOB 'A*'"},
    {"SELECT id FROM Accounts WHERE headcount_c = 42 OR market_cap_c < 0",
     "SELECT id FROM accounts WHERE deleted = 0 AND (headcount_c = 42 OR market_cap_c < 0)"},
    {"SELECT id FROM Accounts WHERE market_cap_c > 4294967296",
     "SELECT id FROM accounts WHERE deleted = 0 AND market_cap_c > 4294967296"},
    {"SELECT id FROM Accounts WHERE score_c > 0.1", "SELECT id FROM accounts WHERE deleted = 0 AND score_c > 0.1"},
    {"SELECT id FROM Accounts WHERE verified_c = 1 AND headcount_c IS NOT NULL",
     "SELECT id FROM accounts WHERE deleted = 0 AND verified_c = 1 AND headcount_c IS NOT NULL"},
    {"SELECT id, founded_c FROM Accounts WHERE founded_c < {d '1950-01-01'}",
     "SELECT id, founded_c FROM accounts WHERE deleted = 0 AND founded_c < '1950-01-01'"},
    {"SELECT id FROM Accounts WHERE date_modified >= {ts '2023-06-01 00:00:00'}",
     "SELECT id FROM accounts WHERE deleted = 0 AND date_modified >= '2023-06-01 00:00:00'"},
    {"SELECT c.id, a.name FROM Contacts c, Accounts a WHERE c.account_id = a.id",
     "SELECT c.id, a.name FROM contacts c, accounts a WHERE c.deleted = 0 AND a.deleted = 0 AND "
     "c.account_id = a.id"},
    {"SELECT c.last_name, a.id FROM Accounts a, Contacts c WHERE a.id = c.account_id AND a.headcount_c > 0",
     "SELECT c.last_name, a.id FROM accounts a, contacts c WHERE c.deleted = 0 AND a.deleted = 0 AND "
     "a.id = c.account_id AND a.headcount_c > 0"},
};

TEST_F(Select, FilteredQueriesAndJoinsGiveTheServersOwnRows) {
    e2e::Session s("DSN=crm_select");
    ASSERT_TRUE(s.connected);
    for (const Case& c : cases) {
        Rows expected = tvtest::sqlite_rows(sugar().database_path(), c.sqlite);
        Rows got;
        if (!driver_rows(s, c.driver, &got)) GTEST_SKIP() << "the engine does not run queries yet";
        EXPECT_TRUE(tvtest::same_rows(got, expected, false)) << c.driver;
    }
}

TEST_F(Select, ARepeatedQueryIsAnsweredWithoutTheServer) {
    e2e::Session s("DSN=crm_select");
    ASSERT_TRUE(s.connected);
    Rows first, second;
    const char* sql = "SELECT id, name FROM Accounts WHERE headcount_c > 0";
    if (!driver_rows(s, sql, &first)) GTEST_SKIP() << "the engine does not run queries yet";
    sugar().clear_log();
    ASSERT_TRUE(driver_rows(s, sql, &second));
    EXPECT_EQ(tvtest::sorted_rows(first), tvtest::sorted_rows(second));
    EXPECT_TRUE(sugar().requests().empty());
}

// A value that cannot be computed (an integer past the 32-bit range) fails
// the statement with 22003 whether the rows are delivered as they come or
// sorted first (ORDER BY, DISTINCT, UNION): a sorted result must not carry a
// row whose value was never computed.
TEST_F(Select, AValueThatCannotBeComputedFailsSortedResultsToo) {
    e2e::Session s("DSN=crm_select");
    ASSERT_TRUE(s.connected);
    const char* const queries[] = {
        "SELECT headcount_c + 1 FROM Accounts WHERE headcount_c > 0",
        "SELECT headcount_c + 1 FROM Accounts WHERE headcount_c > 0 ORDER BY 1",
        "SELECT DISTINCT headcount_c + 1 FROM Accounts WHERE headcount_c > 0",
        "SELECT DISTINCT ABS(headcount_c) FROM Accounts",
        "SELECT headcount_c + 1 FROM Accounts WHERE headcount_c > 0 UNION SELECT 1 FROM Users",
        "SELECT id FROM Accounts WHERE headcount_c > 0 ORDER BY headcount_c + 1",
    };
    for (const char* sql : queries) {
        std::string failure;  // the first diagnostic of the first call that failed
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) failure = s.stmt_text();
        int rows = 0;
        while (failure.empty() && SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) {
            ++rows;
            char buffer[64];
            SQLLEN length = 0;
            if (!SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length)))
                failure = s.stmt_text();
        }
        if (failure.empty() && rc != SQL_NO_DATA) failure = s.stmt_text();
        EXPECT_EQ(failure.rfind("22003", 0), 0u) << sql << "\nafter " << rows << " rows: " << failure;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

}  // namespace

namespace {

struct OrderedLongCase {
    const char* driver;
    const char* sqlite;
};

// Long values of sorted rows are the ones read by the scan: each is
// delivered with its row, in order, without asking the server for the row
// again.
const OrderedLongCase ordered_long_cases[] = {
    {"SELECT id, description FROM Accounts ORDER BY name, id",
     "SELECT id, description FROM accounts WHERE deleted = 0 ORDER BY name, id"},
    {"SELECT description, id FROM Accounts WHERE headcount_c > 40000 ORDER BY headcount_c DESC, id",
     "SELECT description, id FROM accounts WHERE deleted = 0 AND headcount_c > 40000 ORDER BY headcount_c DESC, id"},
    {"SELECT DISTINCT id, description FROM Opportunities ORDER BY id DESC",
     "SELECT DISTINCT id, description FROM opportunities WHERE deleted = 0 ORDER BY id DESC"},
    {"SELECT id, description FROM Accounts WHERE headcount_c > 90000 UNION ALL "
     "SELECT id, description FROM Opportunities ORDER BY 1",
     "SELECT id, description FROM accounts WHERE deleted = 0 AND headcount_c > 90000 UNION ALL "
     "SELECT id, description FROM opportunities WHERE deleted = 0 ORDER BY 1"},
    {"SELECT c.id, a.description FROM Contacts c, Accounts a WHERE c.account_id = a.id ORDER BY c.id",
     "SELECT c.id, a.description FROM contacts c, accounts a WHERE c.deleted = 0 AND a.deleted = 0 AND "
     "c.account_id = a.id ORDER BY c.id"},
};

TEST_F(Select, SortedLongValuesAreTheScansOwnWithoutRereadingRows) {
    for (const OrderedLongCase& c : ordered_long_cases) {
        // A session of its own: nothing comes from an earlier query's replies.
        e2e::Session s("DSN=crm_select");
        ASSERT_TRUE(s.connected);
        Rows expected = tvtest::sqlite_rows(sugar().database_path(), c.sqlite);
        ASSERT_FALSE(expected.empty()) << c.sqlite;
        sugar().clear_log();
        Rows got;
        std::string error;
        EXPECT_TRUE(tvtest::query_rows(s.stmt, c.driver, &got, &error)) << c.driver << "\n" << error;
        EXPECT_TRUE(tvtest::same_rows(got, expected, true)) << c.driver;
        // Pages of the tables and counts: a few requests, none per row.
        size_t requests = 0;
        for (const auto& r : sugar().requests()) requests += r.method == "GET" ? 1 : 0;
        EXPECT_LT(requests, 12u) << c.driver << " for " << got.size() << " rows";
    }
}


// A table whose long columns a join selects is read once like any other:
// its long values are kept with its rows.
const Case joined_long_cases[] = {
    {"SELECT c.id, a.description FROM Contacts c, Accounts a WHERE c.account_id = a.id",
     "SELECT c.id, a.description FROM contacts c, accounts a WHERE c.deleted = 0 AND a.deleted = 0 AND "
     "c.account_id = a.id"},
    {"SELECT c.id, c.description, a.description FROM Contacts c, Accounts a WHERE c.account_id = a.id AND "
     "a.headcount_c > 20000",
     "SELECT c.id, c.description, a.description FROM contacts c, accounts a WHERE c.deleted = 0 AND "
     "a.deleted = 0 AND c.account_id = a.id AND a.headcount_c > 20000"},
    {"SELECT a.id, b.description FROM Accounts a, Accounts b WHERE a.headcount_c > 80000 AND "
     "b.headcount_c > a.headcount_c",
     "SELECT a.id, b.description FROM accounts a, accounts b WHERE a.deleted = 0 AND b.deleted = 0 AND "
     "a.headcount_c > 80000 AND b.headcount_c > a.headcount_c"},
    {"SELECT a.id, a.description FROM Accounts a WHERE EXISTS (SELECT 1 FROM Contacts c WHERE "
     "c.account_id = a.id AND c.description IS NOT NULL)",
     "SELECT a.id, a.description FROM accounts a WHERE a.deleted = 0 AND EXISTS (SELECT 1 FROM contacts c "
     "WHERE c.deleted = 0 AND c.account_id = a.id AND c.description IS NOT NULL)"},
};

TEST_F(Select, JoinedLongValuesAreKeptWithTheRowsReadOnce) {
    for (const Case& c : joined_long_cases) {
        e2e::Session s("DSN=crm_select");
        ASSERT_TRUE(s.connected);
        Rows expected = tvtest::sqlite_rows(sugar().database_path(), c.sqlite);
        ASSERT_FALSE(expected.empty()) << c.sqlite;
        sugar().clear_log();
        Rows got;
        ASSERT_TRUE(driver_rows(s, c.driver, &got));
        EXPECT_TRUE(tvtest::same_rows(got, expected, false)) << c.driver;
        size_t requests = 0;
        for (const auto& r : sugar().requests()) requests += r.method == "GET" ? 1 : 0;
        EXPECT_LT(requests, 12u) << c.driver << " for " << got.size() << " rows";
    }
}

// The rows of a join's inner table are kept whole while the join runs: a text
// whose value block is larger than the text is not taken for a longer text,
// so neither the inner rows' images nor the statement get a "String data,
// right truncated" warning for columns the application never asked for.
const Case inner_row_cases[] = {
    {"SELECT DISTINCT t1.name, CHAR_LENGTH(t1.name) FROM Users t0 JOIN Accounts t1 ON t1.assigned_user_id = t0.id",
     "SELECT DISTINCT t1.name, length(t1.name) FROM users t0 JOIN accounts t1 ON t1.assigned_user_id = t0.id "
     "WHERE t0.deleted = 0 AND t1.deleted = 0"},
    {"SELECT t1.id FROM Users t0 JOIN Accounts t1 ON t1.assigned_user_id = t0.id",
     "SELECT t1.id FROM users t0 JOIN accounts t1 ON t1.assigned_user_id = t0.id "
     "WHERE t0.deleted = 0 AND t1.deleted = 0"},
    {"SELECT t0.user_name, t1.id FROM Accounts t1 JOIN Users t0 ON t0.id = t1.assigned_user_id",
     "SELECT t0.user_name, t1.id FROM accounts t1 JOIN users t0 ON t0.id = t1.assigned_user_id "
     "WHERE t0.deleted = 0 AND t1.deleted = 0"},
};

TEST_F(Select, AJoinsInnerRowsAreKeptWholeWithoutWarnings) {
    e2e::Session s("DSN=crm_select");
    ASSERT_TRUE(s.connected);
    for (const Case& c : inner_row_cases) {
        Rows expected = tvtest::sqlite_rows(sugar().database_path(), c.sqlite);
        ASSERT_FALSE(expected.empty()) << c.sqlite;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)c.driver, SQL_NTS)) << c.driver << "\n"
                                                                                   << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        Rows got;
        ASSERT_TRUE(driver_rows(s, c.driver, &got));
        EXPECT_TRUE(tvtest::same_rows(got, expected, false)) << c.driver;
    }
}

// AVG over a decimal column is its exact total divided by the count: groups
// holding 20-digit values of both signs lost their small values' digits when
// the total was kept in a double (1033728 for 1033601.92).
TEST_F(Select, TheAverageOfDecimalsIsTheirExactTotalDividedByTheCount) {
    e2e::Session s("DSN=crm_select");
    ASSERT_TRUE(s.connected);
    const char* sql =
        "SELECT t1.grade, AVG(t0.amount), SUM(t0.amount), COUNT(t0.amount) FROM Opportunities t0 "
        "JOIN tvx_Specimens t1 ON t1.assigned_user_id = t0.assigned_user_id GROUP BY t1.grade";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS))) << s.stmt_text();
    int groups = 0;
    while (SQLFetch(s.stmt) == SQL_SUCCESS) {
        double average = 0;
        char total[80] = "";
        SQLINTEGER count = 0;
        SQLLEN a = 0, t = 0, c = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 2, SQL_C_DOUBLE, &average, 0, &a)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 3, SQL_C_CHAR, total, sizeof total, &t)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 4, SQL_C_SLONG, &count, 0, &c)));
        if (a == SQL_NULL_DATA || count == 0) continue;
        // The exact total's quotient, in long double (64 bits of mantissa).
        const long double want = std::strtold(total, nullptr) / count;
        EXPECT_NEAR(static_cast<long double>(average), want, 1e-9L * std::max(1.0L, std::fabs(want)))
            << "total " << total << " over " << count;
        ++groups;
    }
    EXPECT_GT(groups, 10);
    SQLFreeStmt(s.stmt, SQL_CLOSE);
}

}  // namespace
