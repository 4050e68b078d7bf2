// What a typed client reads through the unixODBC driver manager: each result
// column is described with a type that holds every value delivered, so
// reading it by the described C type (as pyodbc and report tools do) and as
// text gives the same value (util/typed_reading.h); statements whose values
// cannot exist are refused at prepare time; parameters are described in every
// UNION member and compared with the value the application bound.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/typed_reading.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

class DescribedTypes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (sugar_ || !start_error_.empty()) return;
        try {
            tvtest::FakeSugarOptions options;
            options.rows = 60;
            sugar_ = new tvtest::FakeSugar(options);
        } catch (const std::exception& e) {
            start_error_ = e.what();
            return;
        }
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar_->odbc_section("crm_described"));
        session_ = new e2e::Session("DSN=crm_described");
    }
    static void TearDownTestSuite() {
        delete session_;
        delete dir_;
        delete sugar_;
        session_ = nullptr;
        dir_ = nullptr;
        sugar_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(sugar_, nullptr) << "the fake SugarCRM server did not start: " << start_error_;
        ASSERT_TRUE(session_->connected);
    }
    void TearDown() override {
        SQLFreeStmt(session_->stmt, SQL_UNBIND);
        SQLFreeStmt(session_->stmt, SQL_RESET_PARAMS);
        SQLFreeStmt(session_->stmt, SQL_CLOSE);
    }

    // Runs sql and reads every row twice; the first column's description,
    // its text in every row and the first disagreement ("" when none).
    struct Read {
        tvtest::ColumnDescription first;
        std::vector<std::string> texts;
        std::string problem;
    };
    static Read read_all(const std::string& sql) {
        Read out;
        SQLHSTMT stmt = session_->stmt;
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            out.problem = "execute: " + session_->stmt_text();
            return out;
        }
        std::vector<tvtest::ColumnDescription> described = tvtest::describe_columns(stmt);
        if (!described.empty()) out.first = described[0];
        std::vector<std::vector<std::string>> rows;
        tvtest::read_rows_twice(stmt, &rows, &out.problem);
        if (!out.problem.empty()) out.problem += " " + session_->stmt_text();
        for (const auto& row : rows)
            if (!row.empty()) out.texts.push_back(row[0]);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }

    static tvtest::FakeSugar* sugar_;
    static tvtest::TempDir* dir_;
    static e2e::Session* session_;
    static std::string start_error_;
};
tvtest::FakeSugar* DescribedTypes::sugar_ = nullptr;
tvtest::TempDir* DescribedTypes::dir_ = nullptr;
e2e::Session* DescribedTypes::session_ = nullptr;
std::string DescribedTypes::start_error_;

// Texts are described as wide texts; the class is what is checked.
SQLSMALLINT narrow(SQLSMALLINT type) {
    switch (type) {
        case SQL_WCHAR: return SQL_CHAR;
        case SQL_WVARCHAR: return SQL_VARCHAR;
        case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
        default: return type;
    }
}

// Each statement's first column: its described type, and (where given) the
// text of its first row; the typed and the text reading of every row agree.
TEST_F(DescribedTypes, EveryValueFitsItsDescription) {
    struct Case {
        const char* sql;
        SQLSMALLINT type;
        const char* first_text;  // nullptr: not checked
    } cases[] = {
        // CASE: the common type of all results, in either order; a number
        // with a point is exact, one with an exponent approximate.
        {"SELECT CASE WHEN 1=0 THEN 1 ELSE 2.5 END", SQL_NUMERIC, "2.5"},
        {"SELECT CASE WHEN 1=1 THEN 2.5 ELSE 1 END", SQL_NUMERIC, "2.5"},
        {"SELECT CASE WHEN 1=0 THEN 1 ELSE 2.5E0 END", SQL_DOUBLE, "2.5"},
        {"SELECT CASE WHEN 1=1 THEN 2.5E0 ELSE 0.25 END", SQL_DOUBLE, "2.5"},
        {"SELECT CASE WHEN 1=0 THEN 1 ELSE CAST(2.5 AS NUMERIC(3,1)) END", SQL_NUMERIC, "2.5"},
        {"SELECT CASE WHEN 1=1 THEN CAST(2.5 AS NUMERIC(3,1)) ELSE 1 END", SQL_NUMERIC, "2.5"},
        {"SELECT CASE WHEN 1=1 THEN {d '2001-02-03'} ELSE {ts '2001-01-01 10:11:12'} END", SQL_TYPE_TIMESTAMP,
         "2001-02-03 00:00:00"},
        {"SELECT CASE WHEN 1=0 THEN {d '2001-02-03'} ELSE {ts '2001-01-01 10:11:12'} END", SQL_TYPE_TIMESTAMP,
         "2001-01-01 10:11:12"},
        {"SELECT CASE WHEN headcount_c < 0 THEN headcount_c ELSE credit_limit_c END FROM Accounts "
         "WHERE credit_limit_c BETWEEN -1000000 AND 1000000",
         SQL_NUMERIC, nullptr},
        {"SELECT CASE WHEN 1=1 THEN 'a' ELSE name END FROM Accounts", SQL_VARCHAR, "a"},
        // COALESCE and IFNULL: the common type of all arguments.
        {"SELECT COALESCE(headcount_c, 0.5) FROM Accounts", SQL_NUMERIC, nullptr},
        {"SELECT COALESCE(headcount_c, 5E-1) FROM Accounts", SQL_DOUBLE, nullptr},
        {"SELECT COALESCE(headcount_c, CAST(0.5 AS NUMERIC(2,1))) FROM Accounts", SQL_NUMERIC, nullptr},
        {"SELECT COALESCE(CAST(NULL AS INTEGER), 0.5)", SQL_NUMERIC, "0.5"},
        {"SELECT {fn IFNULL(CAST(NULL AS INTEGER), 0.5)}", SQL_NUMERIC, "0.5"},
        {"SELECT {fn IFNULL(CAST(NULL AS INTEGER), 5E-1)}", SQL_DOUBLE, "0.5"},
        {"SELECT {fn IFNULL(CAST(NULL AS DATE), {ts '2001-01-01 10:11:12'})}", SQL_TYPE_TIMESTAMP,
         "2001-01-01 10:11:12"},
        // Date arithmetic with a fraction of a day, and intervals times numbers.
        {"SELECT {ts '2001-01-02 12:00:00'} - 1.5", SQL_TYPE_TIMESTAMP, "2001-01-01 00:00:00"},
        {"SELECT {ts '2001-01-02 12:00:00'} - CAST(1.5 AS DOUBLE)", SQL_TYPE_TIMESTAMP, "2001-01-01 00:00:00"},
        {"SELECT date_entered - 1.5 FROM Accounts", SQL_TYPE_TIMESTAMP, nullptr},
        {"SELECT INTERVAL '2' DAY * 1.5", SQL_INTERVAL_DAY, nullptr},
        // A date moved by whole days stays a date (a time moved by seconds a
        // time), in a cast to text too; moved by a fraction, or with the
        // number first, it is a timestamp.
        {"SELECT {d '2000-02-28'} + 1", SQL_TYPE_DATE, "2000-02-29"},
        {"SELECT CAST({d '2000-02-29'} + 1 AS VARCHAR(30))", SQL_VARCHAR, "2000-03-01"},
        {"SELECT {d '2000-03-01'} - CAST(1 AS BIGINT)", SQL_TYPE_DATE, "2000-02-29"},
        {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, {d '2000-02-29'})}", SQL_TYPE_DATE, "2000-03-01"},
        {"SELECT CAST({fn TIMESTAMPADD(SQL_TSI_MONTH, 1, {d '2000-01-31'})} AS VARCHAR(30))", SQL_VARCHAR,
         "2000-02-29"},
        {"SELECT {t '23:00:00'} + 7200", SQL_TYPE_TIME, "01:00:00"},
        {"SELECT CAST({fn TIMESTAMPADD(SQL_TSI_HOUR, 2, {t '23:00:00'})} AS VARCHAR(30))", SQL_VARCHAR, "01:00:00"},
        {"SELECT 1 + {d '2000-02-28'}", SQL_TYPE_TIMESTAMP, "2000-02-29 00:00:00"},
        {"SELECT {d '2000-02-28'} + 1.5", SQL_TYPE_TIMESTAMP, "2000-02-29 12:00:00"},
        {"SELECT founded_c + 1 FROM Accounts WHERE founded_c < {d '9000-01-01'}", SQL_TYPE_DATE, nullptr},
        // ABS keeps a whole or exact number's type; of a double it is a double.
        {"SELECT {fn ABS(-7)}", SQL_INTEGER, "7"},
        {"SELECT {fn ABS(headcount_c)} FROM Accounts WHERE headcount_c > -2147483648", SQL_INTEGER, nullptr},
        {"SELECT {fn ABS(market_cap_c)} FROM Accounts WHERE market_cap_c > -9223372036854775807", SQL_BIGINT, nullptr},
        {"SELECT {fn ABS(credit_limit_c)} FROM Accounts", SQL_NUMERIC, nullptr},
        {"SELECT {fn ABS(score_c)} FROM Accounts", SQL_DOUBLE, nullptr},
        {"SELECT {fn ABS(-2.5)}", SQL_NUMERIC, "2.5"},
        {"SELECT {fn ABS(-2.5E0)}", SQL_DOUBLE, "2.5"},
        // UNION: the common type over all members, whichever is wider.
        {"SELECT 2.5 FROM Accounts UNION SELECT 1 FROM Accounts", SQL_NUMERIC, nullptr},
        {"SELECT 2.5E0 FROM Accounts UNION SELECT 1 FROM Accounts", SQL_DOUBLE, nullptr},
        {"SELECT date_entered FROM Accounts UNION ALL SELECT founded_c FROM Accounts", SQL_TYPE_TIMESTAMP, nullptr},
        {"SELECT credit_limit_c FROM Accounts UNION SELECT headcount_c FROM Accounts", SQL_NUMERIC, nullptr},
        {"SELECT name FROM Accounts UNION SELECT 'abc' FROM Users", SQL_VARCHAR, nullptr},
        {"SELECT 'abc' FROM Users UNION ALL SELECT description FROM Accounts", SQL_LONGVARCHAR, nullptr},
        // Integer columns carry their digits into exact arithmetic.
        {"SELECT CAST(headcount_c AS NUMERIC(10,2)) * headcount_c FROM Accounts "
         "WHERE headcount_c BETWEEN -99999999 AND 99999999", SQL_NUMERIC, nullptr},
        {"SELECT CAST(headcount_c AS NUMERIC(10,2)) + market_cap_c FROM Accounts "
         "WHERE market_cap_c BETWEEN -1000000000000 AND 1000000000000 AND headcount_c BETWEEN -99999999 AND 99999999",
         SQL_NUMERIC, nullptr},
        // Concatenation is a text whatever its operands.
        {"SELECT 5 || 'abc'", SQL_VARCHAR, "5abc"},
        {"SELECT 'abc' || 5", SQL_VARCHAR, "abc5"},
        {"SELECT -0.25 || 'x'", SQL_VARCHAR, "-0.25x"},
        {"SELECT 'x' || CAST(-0.5 AS NUMERIC(1,1))", SQL_VARCHAR, "x-0.5"},
        {"SELECT headcount_c || 'x' FROM Accounts WHERE headcount_c = 7", SQL_VARCHAR, nullptr},
        // A double becomes the shortest text that reads back as itself.
        {"SELECT CAST(0.1 + CAST(0.2 AS DOUBLE) AS VARCHAR(40))", SQL_VARCHAR, "0.30000000000000004"},
        {"SELECT CAST(CAST(0.1 AS DOUBLE) AS VARCHAR(40)) || ''", SQL_VARCHAR, "0.1"},
        // The connection's catalog.
        {"SELECT {fn DATABASE()}", SQL_VARCHAR, "SUGAR"},
        // A text field longer than the usual 256 characters (a contact's full
        // name joins a salutation and two names: "len" 510) is described so.
        {"SELECT full_name FROM Contacts", SQL_VARCHAR, nullptr},
        {"SELECT name FROM Contacts", SQL_VARCHAR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Read r = read_all(c.sql);
        EXPECT_EQ(r.problem, "");
        EXPECT_EQ(narrow(r.first.type), c.type);
        if (c.first_text) {
            ASSERT_FALSE(r.texts.empty());
            EXPECT_EQ(r.texts[0], c.first_text);
        }
    }
}

// A number written with a point is an exact numeric of its own digits: its
// precision its significant digits, its scale the digits after the point.
// Arithmetic, CASE, COALESCE, ABS, ROUND and TRUNCATE of exact numbers stay
// exact (a quotient with at least six decimals); an exponent, or a double
// among the operands, makes a DOUBLE. Each value is read by its described
// type and as text alike, and an exact one's text fits its display size and
// octet length (-0.25 is five characters).
TEST_F(DescribedTypes, NumbersWithAPointAreExact) {
    struct Case {
        const char* sql;
        SQLSMALLINT type;
        SQLULEN size;            // 0: not checked
        SQLSMALLINT digits;
        const char* first_text;  // nullptr: not checked
    } cases[] = {
        {"SELECT 0.25", SQL_NUMERIC, 2, 2, "0.25"},
        {"SELECT -0.25", SQL_NUMERIC, 2, 2, "-0.25"},
        {"SELECT CAST(-0.5 AS NUMERIC(1,1))", SQL_NUMERIC, 1, 1, "-0.5"},
        {"SELECT -0.12345678901234567890123456789012345678", SQL_NUMERIC, 38, 38,
         "-0.12345678901234567890123456789012345678"},
        {"SELECT 5.", SQL_NUMERIC, 1, 0, "5"},
        {"SELECT 1234567.5", SQL_NUMERIC, 8, 1, "1234567.5"},
        {"SELECT 0.1 + 0.2", SQL_NUMERIC, 2, 1, "0.3"},
        {"SELECT 4503599627370495.50 + 0.25", SQL_NUMERIC, 19, 2, "4503599627370495.75"},
        {"SELECT 4503599626463264.5 + 0.25", SQL_NUMERIC, 19, 2, "4503599626463264.75"},
        {"SELECT 0.25 / 2", SQL_NUMERIC, 6, 6, "0.125000"},
        {"SELECT 2 / 3.0", SQL_NUMERIC, 17, 6, "0.666667"},
        {"SELECT 12345678901234567890123456789012345678", SQL_NUMERIC, 38, 0,
         "12345678901234567890123456789012345678"},
        {"SELECT 0.12345678901234567890123456789012345678", SQL_NUMERIC, 38, 38,
         "0.12345678901234567890123456789012345678"},
        {"SELECT CAST(0.25 AS NUMERIC(5,3))", SQL_NUMERIC, 5, 3, "0.250"},
        {"SELECT {fn ABS(-0.25)}", SQL_NUMERIC, 2, 2, "0.25"},
        {"SELECT {fn ROUND(2.675, 2)}", SQL_NUMERIC, 4, 2, "2.68"},
        {"SELECT {fn TRUNCATE(-2.675, 2)}", SQL_NUMERIC, 3, 2, "-2.67"},
        {"SELECT CASE WHEN 1=1 THEN 0.5 ELSE 10 END", SQL_NUMERIC, 11, 1, "0.5"},
        {"SELECT COALESCE(CAST(NULL AS NUMERIC(3,1)), 0.25)", SQL_NUMERIC, 4, 2, "0.25"},
        {"SELECT MAX(0.5) FROM Accounts", SQL_NUMERIC, 1, 1, "0.5"},
        // A total has room past its terms' digits.
        {"SELECT SUM(0.5) FROM Accounts", SQL_NUMERIC, 38, 1, "30.0"},
        {"SELECT AVG(0.5) FROM Accounts", SQL_DOUBLE, 0, 0, "0.5"},
        {"SELECT 1e3", SQL_DOUBLE, 0, 0, "1000"},
        {"SELECT 0.25 * 2E0", SQL_DOUBLE, 0, 0, "0.5"},
        {"SELECT 0.1 + CAST(0.2 AS DOUBLE)", SQL_DOUBLE, 0, 0, "0.30000000000000004"},
        {"SELECT {fn ROUND(2.5E0, 0)}", SQL_DOUBLE, 0, 0, "3"},
        {"SELECT {fn SQRT(0.25)}", SQL_DOUBLE, 0, 0, "0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Read r = read_all(c.sql);
        EXPECT_EQ(r.problem, "");
        EXPECT_EQ(r.first.type, c.type);
        if (c.size) {
            EXPECT_EQ(r.first.size, c.size);
            EXPECT_EQ(r.first.digits, c.digits);
        }
        if (c.first_text) {
            ASSERT_FALSE(r.texts.empty());
            EXPECT_EQ(r.texts[0], c.first_text);
        }
        if (c.type == SQL_NUMERIC) {
            for (const std::string& text : r.texts) {
                EXPECT_LE(static_cast<SQLLEN>(text.size()), r.first.display) << text << ": display size";
                EXPECT_LE(static_cast<SQLLEN>(text.size()), r.first.octet_length) << text << ": octet length";
            }
        }
    }
}

// A timestamp literal keeps the fraction of a second it is written with: it
// is described with as many digits (milliseconds at most), read the same as
// a timestamp structure and as text, compared and subtracted with it.
TEST_F(DescribedTypes, TimestampLiteralsKeepTheirFraction) {
    struct Case {
        const char* sql;
        const char* text;        // read as SQL_C_CHAR
        SQLUINTEGER fraction;    // read as SQL_C_TYPE_TIMESTAMP (billionths)
        SQLULEN size;            // SQLDescribeCol's column size
        SQLSMALLINT digits;      // and decimal digits
    } cases[] = {
        {"SELECT {ts '2020-01-01 10:11:12.345'}", "2020-01-01 10:11:12.345", 345000000, 23, 3},
        {"SELECT TIMESTAMP '2020-01-01 10:11:12.5'", "2020-01-01 10:11:12.5", 500000000, 21, 1},
        {"SELECT {ts '2020-01-01 10:11:12.050'}", "2020-01-01 10:11:12.05", 50000000, 23, 3},
        {"SELECT {ts '2020-01-01 10:11:12'}", "2020-01-01 10:11:12", 0, 19, 0},
        {"SELECT CAST({ts '2020-01-01 10:11:12.345'} AS TIMESTAMP(3))", "2020-01-01 10:11:12.345", 345000000, 23, 3},
        {"SELECT CASE WHEN 1=1 THEN {ts '1999-12-31 23:59:59.999'} ELSE {d '2000-01-01'} END",
         "1999-12-31 23:59:59.999", 999000000, 23, 3},
        {"SELECT {ts '2020-01-01 10:11:12.345'} + 1", "2020-01-02 10:11:12.345", 345000000, 0, -1},
    };
    SQLHSTMT stmt = session_->stmt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS)) << session_->stmt_text();
        SQLSMALLINT type = 0, digits = -1, nullable = 0, name_length = 0;
        SQLULEN size = 0;
        SQLCHAR name[64];
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, name, sizeof name, &name_length, &type, &size, &digits, &nullable));
        EXPECT_EQ(SQL_TYPE_TIMESTAMP, type);
        if (c.size) {
            EXPECT_EQ(c.size, size);
            EXPECT_EQ(c.digits, digits);
        }
        // Read as text and as a timestamp structure (the statement run again).
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << session_->stmt_text();
        char text[64] = {};
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length)) << session_->stmt_text();
        EXPECT_STREQ(c.text, text);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS)) << session_->stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << session_->stmt_text();
        SQL_TIMESTAMP_STRUCT ts{};
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &length))
            << session_->stmt_text();
        EXPECT_EQ(c.fraction, ts.fraction);
        EXPECT_EQ(std::atoi(c.text + 17), ts.second);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Compared and subtracted with their fraction.
    const std::pair<const char*, const char*> values[] = {
        {"SELECT CASE WHEN {ts '2020-01-01 10:11:12.5'} > {ts '2020-01-01 10:11:12'} THEN 'later' ELSE 'not' END",
         "later"},
        {"SELECT CASE WHEN {ts '2020-01-01 10:11:12.5'} = {ts '2020-01-01 10:11:12'} THEN 'equal' ELSE 'not' END",
         "not"},
        {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2020-01-01 00:00:00'}, {ts '2020-01-01 00:00:01.5'})}",
         "1500000000"},
    };
    for (const auto& [sql, want] : values) {
        SCOPED_TRACE(sql);
        Read r = read_all(sql);
        EXPECT_EQ(r.problem, "");
        ASSERT_EQ(r.texts.size(), 1u);
        EXPECT_EQ(r.texts[0], want);
    }
    // A module's timestamps have whole seconds: one with a fraction equals none.
    Read first = read_all("SELECT {fn CONVERT(date_entered, SQL_VARCHAR)} FROM Accounts WHERE date_entered IS NOT NULL");
    ASSERT_EQ(first.problem, "");
    ASSERT_FALSE(first.texts.empty());
    const std::string when = first.texts[0].substr(0, 19);
    Read whole = read_all("SELECT COUNT(*) FROM Accounts WHERE date_entered = {ts '" + when + "'}");
    Read fractional = read_all("SELECT COUNT(*) FROM Accounts WHERE date_entered = {ts '" + when + ".5'}");
    Read after = read_all("SELECT COUNT(*) FROM Accounts WHERE date_entered > {ts '" + when + ".5'} AND "
                          "date_entered <= {ts '" + when + "'}");
    ASSERT_EQ(whole.texts.size(), 1u);
    EXPECT_NE(whole.texts[0], "0") << when;
    EXPECT_EQ(fractional.texts, std::vector<std::string>{"0"}) << when;
    EXPECT_EQ(after.texts, std::vector<std::string>{"0"}) << when;
}

// A UNION's columns are named by its first member.
TEST_F(DescribedTypes, UnionColumnsAreNamedByTheFirstMember) {
    struct Case {
        const char* sql;
        const char* name;
    } cases[] = {
        {"SELECT name FROM Accounts UNION SELECT last_name FROM Contacts", "name"},
        {"SELECT last_name FROM Contacts UNION ALL SELECT name FROM Accounts", "last_name"},
        {"SELECT name AS n FROM Accounts UNION SELECT user_name AS u FROM Users", "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Read r = read_all(c.sql);
        EXPECT_EQ(r.problem, "");
        EXPECT_EQ(r.first.name, c.name);
    }
}

// Statements whose values cannot exist are refused when prepared.
TEST_F(DescribedTypes, ImpossibleStatementsAreRefusedAtPrepare) {
    struct Case {
        const char* sql;
        const char* sqlstate;
    } cases[] = {
        {"SELECT SUM(COUNT(*)) FROM Accounts", "42000"},
        {"SELECT MAX(AVG(headcount_c)) FROM Accounts GROUP BY industry", "42000"},
        {"SELECT {d '2001-02-30'}", "22008"},
        {"SELECT {d '2001-13-01'}", "22008"},
        {"SELECT {t '25:00:00'}", "22008"},
        {"SELECT {ts '2001-02-29 00:00:00'}", "22008"},
        {"SELECT 1e400", "22003"},
        {"SELECT id FROM Accounts WHERE headcount_c < 1e400", "22003"},
        {"SELECT 1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000",
         "22003"},
        // An exact number of more than 38 digits cannot be held exactly: it
        // is refused, never read as the nearest double.
        {"SELECT 123456789012345678901234567890123456789", "22003"},
        {"SELECT 0.123456789012345678901234567890123456789", "22003"},
        {"SELECT id FROM Accounts WHERE credit_limit_c = 1234567890123456789012345678901234567.89", "22003"},
        {"INSERT INTO Accounts (name, name) VALUES ('a', 'b')", "42000"},
        // Set functions without GROUP BY make one row: a column outside them
        // has no single value there.
        {"SELECT score_c, SUM(credit_limit_c) FROM Accounts", "42000"},
        {"SELECT MAX(headcount_c) + headcount_c FROM Accounts", "42000"},
        {"SELECT COUNT(*), {fn UCASE(name)} FROM Accounts WHERE headcount_c > 0", "42000"},
        {"SELECT (SELECT MAX(c.last_name) FROM Contacts c), a.name, COUNT(*) FROM Accounts a", "42000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        SQLHSTMT stmt = session_->stmt;
        EXPECT_EQ(SQL_ERROR, SQLPrepare(stmt, (SQLCHAR*)c.sql, SQL_NTS));
        EXPECT_EQ(session_->first_state(), c.sqlstate) << session_->stmt_text();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// Forms that are sound are accepted.
TEST_F(DescribedTypes, SoundFormsAreAccepted) {
    const char* const cases[] = {
        "SELECT industry, COUNT(*) FROM Accounts GROUP BY industry ORDER BY COUNT(*)",
        "SELECT industry, COUNT(*) FROM Accounts GROUP BY industry ORDER BY COUNT(*) DESC, industry",
        "SELECT 1.7976931348623157e308",
        // 38 digits, and zeros past them at the end of a fraction, are held.
        "SELECT 12345678901234567890123456789012345678",
        "SELECT 1.0000000000000000000000000000000000000000000",
        // Set functions with constants, and a sub-query's set function over
        // the rows an outer column picks.
        "SELECT COUNT(*), 1, {fn UCASE('a')}, MAX(name) || 'x' FROM Accounts",
        "SELECT a.name FROM Accounts a WHERE a.headcount_c >= (SELECT MIN(b.headcount_c) FROM Accounts b "
        "WHERE b.industry = a.industry)",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        Read r = read_all(sql);
        EXPECT_EQ(r.problem, "");
        EXPECT_FALSE(r.texts.empty());
    }
}

// Every UNION member's parameters are described; a text parameter's size is
// its column's length in characters.
TEST_F(DescribedTypes, ParametersOfEveryUnionMemberAreDescribed) {
    SQLHSTMT stmt = session_->stmt;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt,
                                      (SQLCHAR*)"SELECT name FROM Accounts WHERE name = ? UNION "
                                                "SELECT last_name FROM Contacts WHERE last_name = ? UNION ALL "
                                                "SELECT user_name FROM Users WHERE status = ? AND date_entered > ?",
                                      SQL_NTS))
        << session_->stmt_text();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumParams(stmt, &count));
    ASSERT_EQ(4, count);
    const SQLSMALLINT types[] = {SQL_WVARCHAR, SQL_WVARCHAR, SQL_WVARCHAR, SQL_TYPE_TIMESTAMP};
    for (SQLUSMALLINT i = 1; i <= 4; ++i) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(stmt, i, &type, &size, &digits, &nullable)) << session_->stmt_text();
        EXPECT_EQ(types[i - 1], type) << i;
        if (type == SQL_WVARCHAR) {
            EXPECT_GE(size, 1u) << i;
            EXPECT_LE(size, 256u) << i;  // characters, not bytes
        }
    }
}

// A bound parameter is compared with the value the application bound, in
// its own type: 18852.5 equals no integer, 2^40 is simply greater than every
// INTEGER.
TEST_F(DescribedTypes, ParametersKeepTheBoundType) {
    struct Case {
        const char* sql;
        SQLSMALLINT c_type;
        SQLSMALLINT sql_type;
        SQLULEN size;
        SQLSMALLINT digits;
        std::string text;
        const char* reference;  // the same condition with the value written out
    } cases[] = {
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c = ?", SQL_C_CHAR, SQL_NUMERIC, 6, 1, "18852.5",
         "SELECT COUNT(*) FROM Accounts WHERE headcount_c = 18852.5"},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c < ?", SQL_C_CHAR, SQL_NUMERIC, 6, 1, "500.5",
         "SELECT COUNT(*) FROM Accounts WHERE headcount_c < 500.5"},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c = ?", SQL_C_CHAR, SQL_BIGINT, 19, 0, "1099511627776",
         "SELECT COUNT(*) FROM Accounts WHERE headcount_c = 1099511627776"},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c < ?", SQL_C_CHAR, SQL_BIGINT, 19, 0, "1099511627776",
         "SELECT COUNT(*) FROM Accounts WHERE headcount_c < 1099511627776"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Read want = read_all(c.reference);
        ASSERT_EQ(want.problem, "");
        ASSERT_EQ(want.texts.size(), 1u);
        SQLHSTMT stmt = session_->stmt;
        std::vector<char> value(c.text.begin(), c.text.end());
        value.push_back('\0');
        SQLLEN indicator = SQL_NTS;
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, c.size, c.digits,
                                                value.data(), static_cast<SQLLEN>(value.size()), &indicator));
        Read got = read_all(c.sql);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(got.problem, "");
        EXPECT_EQ(got.texts, want.texts);
    }
}

// A foreign key names its table and column in any case.
TEST_F(DescribedTypes, ReferencesMatchNamesWithoutRegardToCase) {
    SQLHSTMT stmt = session_->stmt;
    const char* const cases[] = {
        "CREATE TABLE tvx_refs_a (id VARCHAR(36) PRIMARY KEY, account_id VARCHAR(36) REFERENCES Accounts (id))",
        "CREATE TABLE tvx_refs_b (id VARCHAR(36) PRIMARY KEY, account_id VARCHAR(36) REFERENCES accounts (ID))",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS))) << session_->stmt_text();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// The statements above as pyodbc reads them, by the described types: each
// value is the value the text form shows (numbers compared by value).
TEST_F(DescribedTypes, PyodbcReadsWhatTheTextFormShows) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    const std::vector<std::string> statements = {
        "SELECT CASE WHEN 1=0 THEN 1 ELSE 2.5 END",
        "SELECT id, CASE WHEN headcount_c < 0 THEN headcount_c ELSE credit_limit_c END FROM Accounts "
        "WHERE credit_limit_c BETWEEN -1000000 AND 1000000",
        "SELECT CASE WHEN 1=1 THEN {d '2001-02-03'} ELSE {ts '2001-01-01 10:11:12'} END",
        "SELECT {ts '2020-01-01 10:11:12.345'}, TIMESTAMP '2020-01-01 10:11:12.5'",
        "SELECT id, COALESCE(headcount_c, 0.5) FROM Accounts",
        "SELECT id, {fn IFNULL(founded_c, date_entered)} FROM Accounts",
        "SELECT id, date_entered - 1.5 FROM Accounts",
        "SELECT date_entered FROM Accounts UNION SELECT founded_c FROM Accounts",
        "SELECT credit_limit_c FROM Accounts UNION SELECT headcount_c FROM Accounts",
        "SELECT 2.5 FROM Accounts UNION SELECT 1 FROM Accounts",
        "SELECT name FROM Accounts UNION SELECT 'abc' FROM Users",
        "SELECT industry FROM Accounts UNION ALL SELECT description FROM Accounts",
        "SELECT id, CAST(headcount_c AS NUMERIC(10,2)) * headcount_c FROM Accounts "
        "WHERE headcount_c BETWEEN -99999999 AND 99999999",
        "SELECT 5 || 'abc'",
        "SELECT id, headcount_c || 'x' FROM Accounts",
        "SELECT CAST(0.1 + CAST(0.2 AS DOUBLE) AS VARCHAR(40))",
        "SELECT industry, COUNT(*) FROM Accounts GROUP BY industry ORDER BY COUNT(*), industry",
        "SELECT {fn DATABASE()}",
    };
    std::string listed;
    for (const std::string& sql : statements) listed += sql + "\n";
    dir_->write("described.sql", listed);
    std::string command = "/usr/bin/python3 " + tvtest::source_dir() + "/tests/e2e/pyodbc_described.py " +
                          "'DSN=crm_described' '" + dir_->file("described.sql") + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ASSERT_EQ(0, pclose(pipe)) << output;
    ASSERT_NE(output.find("pyodbc described done"), std::string::npos) << output;
    // pyodbc's rows of each statement.
    std::map<std::string, std::vector<std::string>> typed;
    std::istringstream lines(output);
    std::string line, current;
    while (std::getline(lines, line)) {
        if (line.rfind("@ ", 0) == 0) current = line.substr(2);
        else if (!current.empty() && line != "pyodbc described done") typed[current].push_back(line);
    }
    // The same values as numbers when both read as numbers.
    auto same = [](const std::string& a, const std::string& b) {
        if (a == b) return true;
        char *ea = nullptr, *eb = nullptr;
        double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
        if (ea && *ea == '\0' && eb && *eb == '\0' && !a.empty() && !b.empty()) return x == y;
        return tvtest::trimmed_fraction(a) == tvtest::trimmed_fraction(b);
    };
    for (const std::string& sql : statements) {
        SCOPED_TRACE(sql);
        // The text form, read through the driver manager.
        SQLHSTMT stmt = session_->stmt;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << session_->stmt_text();
        std::vector<std::vector<std::string>> rows;
        std::string problem;
        tvtest::read_rows_twice(stmt, &rows, &problem);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(problem, "");
        for (auto& row : rows)
            for (std::string& value : row) {
                std::string plain;
                for (char ch : value) {
                    if (ch == '\\') plain += "\\\\";
                    else if (ch == '\n') plain += "\\n";
                    else if (ch == '\r') plain += "\\r";
                    else if (ch == '|') plain += "\\|";
                    else plain += ch;
                }
                value = plain;
            }
        const std::vector<std::string>& got = typed[sql];
        ASSERT_EQ(got.size(), rows.size()) << (got.empty() ? "" : got[0]);
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<std::string> values;
            std::string rest = got[r];
            for (size_t at; (at = rest.find(" | ")) != std::string::npos; rest = rest.substr(at + 3))
                values.push_back(rest.substr(0, at));
            values.push_back(rest);
            ASSERT_EQ(values.size(), rows[r].size()) << got[r];
            for (size_t c = 0; c < values.size(); ++c)
                EXPECT_TRUE(same(values[c], rows[r][c])) << "row " << r << ": pyodbc " << values[c] << ", text "
                                                         << rows[r][c];
        }
    }
}

}  // namespace
