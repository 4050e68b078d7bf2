// Values as SugarCRM sends them, through the unixODBC driver manager against
// the fake SugarCRM server, compared with the server's own SQLite data: an
// empty decimal or currency field ("") is NULL whatever it is read as; the
// first record of an unsorted reply (the most recently modified) may hold
// NULLs, and a join over it keeps the rows of the records after it; SUM over
// the integer types is a BIGINT.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

class SugarValues : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar().odbc_section("crm_sugar_values"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string oracle(const std::string& sql) {
        auto rows = tvtest::sqlite_rows(sugar().database_path(), sql);
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "<no single value>";
    }
    static tvtest::TempDir* dir_;
};
tvtest::TempDir* SugarValues::dir_ = nullptr;

// The first record the server sends is its most recently modified one.
const char* const kFirstAccount =
    "SELECT id FROM accounts WHERE deleted = 0 ORDER BY date_modified DESC, id DESC LIMIT 1";

// An empty credit limit reads as NULL as text, double, numeric and integer,
// where it read as 0.
TEST_F(SugarValues, AnEmptyDecimalIsNullAsEveryType) {
    e2e::Session s("DSN=crm_sugar_values");
    ASSERT_TRUE(s.connected);
    std::string first = oracle(kFirstAccount);
    ASSERT_EQ("<NULL>", oracle("SELECT credit_limit_c FROM accounts WHERE id = '" + first + "'"))
        << "the first record must have an empty credit limit";
    const SQLSMALLINT types[] = {SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_NUMERIC, SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_WCHAR};
    for (SQLSMALLINT type : types) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id, credit_limit_c FROM Accounts", SQL_NTS)))
            << s.stmt_text();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
        char id[64] = "";
        SQLLEN length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &length)));
        EXPECT_EQ(first, id) << "unsorted replies come most recently modified first";
        alignas(16) char buffer[64] = "";
        length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 2, type, buffer, sizeof buffer, &length))) << s.stmt_text();
        EXPECT_EQ(SQL_NULL_DATA, length) << "C type " << type;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
    // Counted the same as the server's data counts them.
    struct Case {
        const char* driver;
        const char* sqlite;
    } cases[] = {
        {"SELECT COUNT(*) FROM Accounts WHERE credit_limit_c IS NULL",
         "SELECT COUNT(*) FROM accounts WHERE deleted = 0 AND credit_limit_c IS NULL"},
        {"SELECT COUNT(credit_limit_c) FROM Accounts", "SELECT COUNT(credit_limit_c) FROM accounts WHERE deleted = 0"},
        {"SELECT COUNT(*) FROM Opportunities WHERE base_rate IS NULL OR amount_usdollar IS NULL",
         "SELECT COUNT(*) FROM opportunities WHERE deleted = 0 AND (base_rate IS NULL OR amount_usdollar IS NULL)"},
        // (Within the range where SQLite's doubles tell the decimals apart.)
        {"SELECT COUNT(*) FROM Accounts a, Opportunities o WHERE a.credit_limit_c = o.base_rate AND "
         "a.credit_limit_c BETWEEN -1000 AND 1",
         "SELECT COUNT(*) FROM accounts a, opportunities o WHERE a.deleted = 0 AND o.deleted = 0 AND "
         "CAST(a.credit_limit_c AS REAL) = CAST(o.base_rate AS REAL) AND CAST(a.credit_limit_c AS REAL) "
         "BETWEEN -1000 AND 1"},
    };
    for (const Case& c : cases) {
        std::string want = oracle(c.sqlite);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)c.driver, SQL_NTS))) << c.driver << s.stmt_text();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt)));
        char got[64] = "";
        SQLLEN length = 0;
        SQLGetData(s.stmt, 1, SQL_C_CHAR, got, sizeof got, &length);
        EXPECT_EQ(want, got) << c.driver;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// SUM over INTEGER, SMALLINT and TINYINT is described as BIGINT and gives
// the whole total, past INTEGER's range too.
TEST_F(SugarValues, SumOverIntegersIsABigint) {
    e2e::Session s("DSN=crm_sugar_values");
    ASSERT_TRUE(s.connected);
    ASSERT_GT(std::stoll(oracle("SELECT SUM(headcount_c) FROM accounts WHERE deleted = 0")), INT32_MAX)
        << "the sample data must add up past INTEGER's range";
    struct Case {
        const char* driver;
        const char* sqlite;
    } cases[] = {
        {"SELECT SUM(headcount_c) FROM Accounts", "SELECT SUM(headcount_c) FROM accounts WHERE deleted = 0"},
        {"SELECT SUM(headcount_c) FROM Accounts WHERE verified_c = 1",
         "SELECT SUM(headcount_c) FROM accounts WHERE deleted = 0 AND verified_c = 1"},
        {"SELECT SUM(a.headcount_c) FROM Accounts a, Contacts c WHERE c.account_id = a.id",
         "SELECT SUM(a.headcount_c) FROM accounts a, contacts c WHERE a.deleted = 0 AND c.deleted = 0 AND "
         "c.account_id = a.id"},
        {"SELECT SUM(shelf) FROM tvx_Specimens", "SELECT SUM(shelf) FROM tvx_specimens WHERE deleted = 0"},
        {"SELECT SUM(grade) FROM tvx_Specimens", "SELECT SUM(grade) FROM tvx_specimens WHERE deleted = 0"},
    };
    for (const Case& c : cases) {
        std::string want = oracle(c.sqlite);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)c.driver, SQL_NTS))) << c.driver << s.stmt_text();
        SQLSMALLINT type = 0;
        SQLDescribeCol(s.stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
        EXPECT_EQ(SQL_BIGINT, type) << c.driver;
        SQLBIGINT total = 0;
        SQLLEN length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(s.stmt, 1, SQL_C_SBIGINT, &total, 0, &length)));
        SQLRETURN rc = SQLFetch(s.stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << c.driver << ": " << s.stmt_text();
        EXPECT_EQ(want, std::to_string(total)) << c.driver;
        SQLFreeStmt(s.stmt, SQL_UNBIND);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// A join whose first outer record holds NULL in the compared column goes on
// with the records after it: the count is the server data's.
TEST_F(SugarValues, AJoinGoesOnPastANullInTheFirstRecord) {
    e2e::Session s("DSN=crm_sugar_values");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ("<NULL>", oracle("SELECT birthdate FROM contacts WHERE deleted = 0 "
                               "ORDER BY date_modified DESC, id DESC LIMIT 1"));
    ASSERT_EQ("<NULL>", oracle("SELECT founded_c FROM accounts WHERE id = (" + std::string(kFirstAccount) + ")"));
    const char* const live =
        " FROM contacts c, accounts a WHERE c.deleted = 0 AND a.deleted = 0 AND c.account_id = a.id AND ";
    struct Case {
        const char* condition;
    } cases[] = {
        {"c.birthdate < a.founded_c"},
        {"c.birthdate > a.founded_c"},
        {"c.birthdate <= a.founded_c"},
        {"a.founded_c >= c.birthdate"},
        {"c.birthdate <> a.founded_c"},
        {"(c.birthdate < a.founded_c OR c.birthdate > a.founded_c)"},
    };
    for (const Case& c : cases) {
        std::string want = oracle(std::string("SELECT COUNT(*)") + live + c.condition);
        ASSERT_NE("0", want) << c.condition;
        std::string sql = std::string("SELECT COUNT(*) FROM Contacts c, Accounts a WHERE c.account_id = a.id AND ") +
                          c.condition;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << s.stmt_text();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt)));
        char got[64] = "";
        SQLLEN length = 0;
        SQLGetData(s.stmt, 1, SQL_C_CHAR, got, sizeof got, &length);
        EXPECT_EQ(want, got) << sql;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

}  // namespace
