// What SQLGetInfo says the driver can do, walked through the unixODBC driver
// manager against the fake SugarCRM server: every capability bit a bitmask
// answer claims has a statement here that uses it, and that statement runs.
// A claimed bit without such a statement fails the test, so a new claim
// comes with its proof.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// The helpers are static and take the Session they work on, so a test opens its own connection and
// passes it in. A failed expectation inside info32 counts against the running test but doesn't
// stop it, whereas run reports back through its return value and leaves the judgement to the
// caller.
class DriverInfo : public tvtest::FakeSugarTest {
protected:
    // DRIVER holds the path of the library instead of a registered driver name, so the driver
    // manager loads exactly that file. The base string ends in a semicolon, which lets extra add
    // further key=value pairs directly; with the default empty extra the string just ends there.
    static std::string connection(const std::string& extra = "") {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password() + ";" + extra;
    }
    static SQLUINTEGER info32(Session& s, SQLUSMALLINT type) {
        // Starts as a pattern that is not zero because zero is a meaningful answer: as a bitmask
        // it claims nothing, so a value left unwritten would let a capability walk pass without
        // running a statement.
        SQLUINTEGER value = 0xDEADBEEF;
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(s.dbc, type, &value, sizeof value, &length)) << type;
        // Four bytes is the size of a 32-bit answer. A type answered with a 16-bit integer would
        // fill half of value and leave the rest of the starting pattern, so info32 suits bitmask
        // and SQLUINTEGER types, not the SQLUSMALLINT ones.
        EXPECT_EQ(4, length) << type;
        // Returned even when an expectation above failed, since the ASSERT macros can't be used in
        // a function that returns a value. The caller then goes on with whatever value holds.
        return value;
    }
    // Runs sql, reads its first row and fetches the rest; "" when that
    // worked, else why not.
    static std::string run(Session& s, const std::string& sql) {
        // Closes the cursor an earlier statement may have left open, as happens when run returns
        // early on an error. Executing on a handle with an open cursor is refused as an invalid
        // cursor state; with no cursor open this call does nothing.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that touched no row, so it isn't
        // an error. The diagnostics are read before any other call on the handle, because the next
        // call would clear them.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return "SQLExecDirect: " + s.stmt_text();
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s.stmt, &columns);
        // A statement without a result set has zero columns, and fetching from it would be an
        // error, so it is finished once it has executed.
        if (columns > 0) {
            rc = SQLFetch(s.stmt);
            if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return "SQLFetch: " + s.stmt_text();
            // Here rc still holds the result of the fetch above and doesn't change in the loop: it
            // keeps the columns of an empty result from being read, as there is no current row.
            // Columns are numbered from 1.
            for (SQLUSMALLINT c = 1; rc != SQL_NO_DATA && c <= static_cast<SQLUSMALLINT>(columns); ++c) {
                // A value longer than 511 characters is cut and answered with
                // SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED accepts. The text itself isn't
                // compared; what counts is that the driver can evaluate and convert the column.
                char buffer[512];
                // Required for columns that may be NULL: without an indicator to set to
                // SQL_NULL_DATA, SQLGetData fails on a NULL value.
                SQLLEN indicator = 0;
                SQLRETURN g = SQLGetData(s.stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
                if (!SQL_SUCCEEDED(g)) return "SQLGetData: " + s.stmt_text();
            }
            // Goes on to the end so that an error raised by a later row is reported too. The loop
            // starts from the first fetch's result, so an empty result isn't fetched again.
            while (rc != SQL_NO_DATA) {
                rc = SQLFetch(s.stmt);
                if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return "SQLFetch: " + s.stmt_text();
            }
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return "";
    }
};

// One bit of an answer and its proof. The bit must be a single one: the walk tests it with & and
// then adds it whole to the exercised mask, so a value with two bits would count both as proven
// when one is claimed.
struct Capability {
    SQLUINTEGER bit;
    const char* sql;  // a statement that needs the capability
};

// One SQLGetInfo type with the statements for its bits. The type must be answered with a 32-bit
// mask, as info32 expects, and name serves the failure messages.
struct InfoWalk {
    const char* name;
    SQLUSMALLINT type;
    std::vector<Capability> capabilities;
};

// A macro, because it is joined to the string literals before it at compile time; the leading
// space separates FROM from the expression. The sub-query narrows Accounts to the row with the
// smallest id, so an expression is evaluated once instead of for every account.
#define FROM_ONE " FROM Accounts WHERE id = (SELECT MIN(id) FROM Accounts)"

// To prove a new claim, add its bit and a statement to the list of the matching type; a new
// bitmask type needs a new InfoWalk. Statements for bits the driver doesn't claim may stay, since
// the test passes over them. The table is built on the first call and shared by later ones.
const std::vector<InfoWalk>& walks() {
    // ODBC scalar functions are written in the {fn ...} escape, while the SQL-92 forms such as
    // POSITION, EXTRACT and CURRENT_DATE stand bare, so both ways through the parser are covered.
    // LOCATE has two bits, one for the form with a start position and one without. The interval
    // bits appear in two lists because adding and subtracting timestamps are separate answers: the
    // same SQL_FN_TSI_DAY is proven by TIMESTAMPADD in one and by TIMESTAMPDIFF in the other.
    static const std::vector<InfoWalk> w = {
        {"SQL_STRING_FUNCTIONS", SQL_STRING_FUNCTIONS,
         {{SQL_FN_STR_CONCAT, "SELECT {fn CONCAT(name, 'x')}" FROM_ONE},
          {SQL_FN_STR_INSERT, "SELECT {fn INSERT(name, 1, 2, 'ab')}" FROM_ONE},
          {SQL_FN_STR_LEFT, "SELECT {fn LEFT(name, 2)}" FROM_ONE},
          {SQL_FN_STR_LTRIM, "SELECT {fn LTRIM(name)}" FROM_ONE},
          {SQL_FN_STR_LENGTH, "SELECT {fn LENGTH(name)}" FROM_ONE},
          {SQL_FN_STR_LOCATE, "SELECT {fn LOCATE('a', name, 1)}" FROM_ONE},
          {SQL_FN_STR_LCASE, "SELECT {fn LCASE(name)}" FROM_ONE},
          {SQL_FN_STR_REPEAT, "SELECT {fn REPEAT('ab', 3)}" FROM_ONE},
          {SQL_FN_STR_REPLACE, "SELECT {fn REPLACE(name, 'a', 'b')}" FROM_ONE},
          {SQL_FN_STR_RIGHT, "SELECT {fn RIGHT(name, 2)}" FROM_ONE},
          {SQL_FN_STR_RTRIM, "SELECT {fn RTRIM(name)}" FROM_ONE},
          {SQL_FN_STR_SUBSTRING, "SELECT {fn SUBSTRING(name, 1, 2)}" FROM_ONE},
          {SQL_FN_STR_UCASE, "SELECT {fn UCASE(name)}" FROM_ONE},
          {SQL_FN_STR_ASCII, "SELECT {fn ASCII(name)}" FROM_ONE},
          {SQL_FN_STR_CHAR, "SELECT {fn CHAR(65)}" FROM_ONE},
          {SQL_FN_STR_DIFFERENCE, "SELECT {fn DIFFERENCE(name, 'Smith')}" FROM_ONE},
          {SQL_FN_STR_LOCATE_2, "SELECT {fn LOCATE('a', name)}" FROM_ONE},
          {SQL_FN_STR_SOUNDEX, "SELECT {fn SOUNDEX(name)}" FROM_ONE},
          {SQL_FN_STR_SPACE, "SELECT {fn SPACE(3)}" FROM_ONE},
          {SQL_FN_STR_BIT_LENGTH, "SELECT BIT_LENGTH(name)" FROM_ONE},
          {SQL_FN_STR_CHAR_LENGTH, "SELECT CHAR_LENGTH(name)" FROM_ONE},
          {SQL_FN_STR_CHARACTER_LENGTH, "SELECT CHARACTER_LENGTH(name)" FROM_ONE},
          {SQL_FN_STR_OCTET_LENGTH, "SELECT OCTET_LENGTH(name)" FROM_ONE},
          {SQL_FN_STR_POSITION, "SELECT POSITION('a' IN name)" FROM_ONE}}},
        {"SQL_NUMERIC_FUNCTIONS", SQL_NUMERIC_FUNCTIONS,
         {{SQL_FN_NUM_ABS, "SELECT {fn ABS(-2)}" FROM_ONE},
          {SQL_FN_NUM_ACOS, "SELECT {fn ACOS(0.5)}" FROM_ONE},
          {SQL_FN_NUM_ASIN, "SELECT {fn ASIN(0.5)}" FROM_ONE},
          {SQL_FN_NUM_ATAN, "SELECT {fn ATAN(0.5)}" FROM_ONE},
          {SQL_FN_NUM_ATAN2, "SELECT {fn ATAN2(0.5, 1.0)}" FROM_ONE},
          {SQL_FN_NUM_CEILING, "SELECT {fn CEILING(2.5)}" FROM_ONE},
          {SQL_FN_NUM_COS, "SELECT {fn COS(0.5)}" FROM_ONE},
          {SQL_FN_NUM_COT, "SELECT {fn COT(0.5)}" FROM_ONE},
          {SQL_FN_NUM_EXP, "SELECT {fn EXP(1)}" FROM_ONE},
          {SQL_FN_NUM_FLOOR, "SELECT {fn FLOOR(2.5)}" FROM_ONE},
          {SQL_FN_NUM_LOG, "SELECT {fn LOG(2.5)}" FROM_ONE},
          {SQL_FN_NUM_MOD, "SELECT {fn MOD(7, 3)}" FROM_ONE},
          {SQL_FN_NUM_SIGN, "SELECT {fn SIGN(-3)}" FROM_ONE},
          {SQL_FN_NUM_SIN, "SELECT {fn SIN(0.5)}" FROM_ONE},
          {SQL_FN_NUM_SQRT, "SELECT {fn SQRT(2)}" FROM_ONE},
          {SQL_FN_NUM_TAN, "SELECT {fn TAN(0.5)}" FROM_ONE},
          {SQL_FN_NUM_PI, "SELECT {fn PI()}" FROM_ONE},
          {SQL_FN_NUM_RAND, "SELECT {fn RAND()}" FROM_ONE},
          {SQL_FN_NUM_DEGREES, "SELECT {fn DEGREES(1)}" FROM_ONE},
          {SQL_FN_NUM_LOG10, "SELECT {fn LOG10(100)}" FROM_ONE},
          {SQL_FN_NUM_POWER, "SELECT {fn POWER(2, 10)}" FROM_ONE},
          {SQL_FN_NUM_RADIANS, "SELECT {fn RADIANS(90)}" FROM_ONE},
          {SQL_FN_NUM_ROUND, "SELECT {fn ROUND(2.567, 2)}" FROM_ONE},
          {SQL_FN_NUM_TRUNCATE, "SELECT {fn TRUNCATE(2.567, 2)}" FROM_ONE}}},
        {"SQL_TIMEDATE_FUNCTIONS", SQL_TIMEDATE_FUNCTIONS,
         {{SQL_FN_TD_NOW, "SELECT {fn NOW()}" FROM_ONE},
          {SQL_FN_TD_CURDATE, "SELECT {fn CURDATE()}" FROM_ONE},
          {SQL_FN_TD_DAYOFMONTH, "SELECT {fn DAYOFMONTH(founded_c)}" FROM_ONE},
          {SQL_FN_TD_DAYOFWEEK, "SELECT {fn DAYOFWEEK(founded_c)}" FROM_ONE},
          {SQL_FN_TD_DAYOFYEAR, "SELECT {fn DAYOFYEAR(founded_c)}" FROM_ONE},
          {SQL_FN_TD_MONTH, "SELECT {fn MONTH(founded_c)}" FROM_ONE},
          {SQL_FN_TD_QUARTER, "SELECT {fn QUARTER(founded_c)}" FROM_ONE},
          {SQL_FN_TD_WEEK, "SELECT {fn WEEK(founded_c)}" FROM_ONE},
          {SQL_FN_TD_YEAR, "SELECT {fn YEAR(founded_c)}" FROM_ONE},
          {SQL_FN_TD_CURTIME, "SELECT {fn CURTIME()}" FROM_ONE},
          {SQL_FN_TD_HOUR, "SELECT {fn HOUR({t '10:11:12'})}" FROM_ONE},
          {SQL_FN_TD_MINUTE, "SELECT {fn MINUTE({t '10:11:12'})}" FROM_ONE},
          {SQL_FN_TD_SECOND, "SELECT {fn SECOND({t '10:11:12'})}" FROM_ONE},
          {SQL_FN_TD_TIMESTAMPADD, "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TD_TIMESTAMPDIFF,
           "SELECT {fn TIMESTAMPDIFF(SQL_TSI_DAY, {ts '2020-01-01 00:00:00'}, {ts '2020-02-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TD_DAYNAME, "SELECT {fn DAYNAME(founded_c)}" FROM_ONE},
          {SQL_FN_TD_MONTHNAME, "SELECT {fn MONTHNAME(founded_c)}" FROM_ONE},
          {SQL_FN_TD_CURRENT_DATE, "SELECT CURRENT_DATE" FROM_ONE},
          {SQL_FN_TD_CURRENT_TIME, "SELECT CURRENT_TIME" FROM_ONE},
          {SQL_FN_TD_CURRENT_TIMESTAMP, "SELECT CURRENT_TIMESTAMP" FROM_ONE},
          {SQL_FN_TD_EXTRACT, "SELECT EXTRACT(YEAR FROM founded_c)" FROM_ONE}}},
        {"SQL_TIMEDATE_ADD_INTERVALS", SQL_TIMEDATE_ADD_INTERVALS,
         {{SQL_FN_TSI_FRAC_SECOND, "SELECT {fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TSI_SECOND, "SELECT {fn TIMESTAMPADD(SQL_TSI_SECOND, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TSI_MINUTE, "SELECT {fn TIMESTAMPADD(SQL_TSI_MINUTE, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TSI_HOUR, "SELECT {fn TIMESTAMPADD(SQL_TSI_HOUR, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TSI_DAY, "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TSI_WEEK, "SELECT {fn TIMESTAMPADD(SQL_TSI_WEEK, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TSI_MONTH, "SELECT {fn TIMESTAMPADD(SQL_TSI_MONTH, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TSI_QUARTER, "SELECT {fn TIMESTAMPADD(SQL_TSI_QUARTER, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE},
          {SQL_FN_TSI_YEAR, "SELECT {fn TIMESTAMPADD(SQL_TSI_YEAR, 5, {ts '2020-01-01 00:00:00'})}" FROM_ONE}}},
        {"SQL_TIMEDATE_DIFF_INTERVALS", SQL_TIMEDATE_DIFF_INTERVALS,
         {{SQL_FN_TSI_FRAC_SECOND, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2020-01-01 00:00:00'}, {ts '2020-01-01 00:00:01.5'})}" FROM_ONE},
          {SQL_FN_TSI_SECOND, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_SECOND, {ts '2020-01-01 00:00:00'}, {ts '2021-03-04 05:06:07'})}" FROM_ONE},
          {SQL_FN_TSI_MINUTE, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_MINUTE, {ts '2020-01-01 00:00:00'}, {ts '2021-03-04 05:06:07'})}" FROM_ONE},
          {SQL_FN_TSI_HOUR, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_HOUR, {ts '2020-01-01 00:00:00'}, {ts '2021-03-04 05:06:07'})}" FROM_ONE},
          {SQL_FN_TSI_DAY, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_DAY, {ts '2020-01-01 00:00:00'}, {ts '2021-03-04 05:06:07'})}" FROM_ONE},
          {SQL_FN_TSI_WEEK, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_WEEK, {ts '2020-01-01 00:00:00'}, {ts '2021-03-04 05:06:07'})}" FROM_ONE},
          {SQL_FN_TSI_MONTH, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_MONTH, {ts '2020-01-01 00:00:00'}, {ts '2021-03-04 05:06:07'})}" FROM_ONE},
          {SQL_FN_TSI_QUARTER, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_QUARTER, {ts '2020-01-01 00:00:00'}, {ts '2021-03-04 05:06:07'})}" FROM_ONE},
          {SQL_FN_TSI_YEAR, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_YEAR, {ts '2020-01-01 00:00:00'}, {ts '2021-03-04 05:06:07'})}" FROM_ONE}}},
        {"SQL_SYSTEM_FUNCTIONS", SQL_SYSTEM_FUNCTIONS,
         {{SQL_FN_SYS_USERNAME, "SELECT {fn USER()}" FROM_ONE},
          {SQL_FN_SYS_DBNAME, "SELECT {fn DATABASE()}" FROM_ONE},
          {SQL_FN_SYS_IFNULL, "SELECT {fn IFNULL(name, 'none')}" FROM_ONE}}},
        {"SQL_AGGREGATE_FUNCTIONS", SQL_AGGREGATE_FUNCTIONS,
         {{SQL_AF_AVG, "SELECT AVG(headcount_c) FROM Accounts"},
          {SQL_AF_COUNT, "SELECT COUNT(*) FROM Accounts"},
          {SQL_AF_MAX, "SELECT MAX(name) FROM Accounts"},
          {SQL_AF_MIN, "SELECT MIN(name) FROM Accounts"},
          {SQL_AF_SUM, "SELECT SUM(headcount_c) FROM Accounts"},
          {SQL_AF_DISTINCT, "SELECT COUNT(DISTINCT industry) FROM Accounts"},
          {SQL_AF_ALL, "SELECT COUNT(ALL industry) FROM Accounts"}}},
        {"SQL_SUBQUERIES", SQL_SUBQUERIES,
         {{SQL_SQ_COMPARISON, "SELECT id FROM Accounts WHERE headcount_c > (SELECT AVG(headcount_c) FROM Accounts)"},
          {SQL_SQ_EXISTS, "SELECT id FROM Accounts a WHERE EXISTS (SELECT id FROM Contacts c WHERE c.account_id = a.id)"},
          {SQL_SQ_IN, "SELECT id FROM Accounts WHERE id IN (SELECT account_id FROM Contacts)"},
          {SQL_SQ_QUANTIFIED, "SELECT id FROM Accounts WHERE headcount_c >= ALL (SELECT headcount_c FROM Accounts)"},
          {SQL_SQ_CORRELATED_SUBQUERIES,
           "SELECT id FROM Accounts a WHERE 0 < (SELECT COUNT(*) FROM Contacts c WHERE c.account_id = a.id)"}}},
        {"SQL_UNION", SQL_UNION,
         {{SQL_U_UNION, "SELECT id FROM Accounts UNION SELECT id FROM Contacts"},
          {SQL_U_UNION_ALL, "SELECT id FROM Accounts UNION ALL SELECT id FROM Contacts"}}},
        {"SQL_OJ_CAPABILITIES", SQL_OJ_CAPABILITIES,
         {{SQL_OJ_LEFT, "SELECT a.id, c.id FROM {oj Accounts a LEFT OUTER JOIN Contacts c ON c.account_id = a.id}"},
          {SQL_OJ_RIGHT, "SELECT a.id, c.id FROM {oj Accounts a RIGHT OUTER JOIN Contacts c ON c.account_id = a.id}"},
          {SQL_OJ_FULL, "SELECT a.id, c.id FROM {oj Accounts a FULL OUTER JOIN Contacts c ON c.account_id = a.id}"},
          {SQL_OJ_NESTED,
           "SELECT a.id, c.id, o.id FROM {oj Accounts a LEFT OUTER JOIN (Contacts c LEFT OUTER JOIN Opportunities o "
           "ON o.account_id = c.account_id) ON c.account_id = a.id}"},
          {SQL_OJ_NOT_ORDERED, "SELECT a.id, c.id FROM {oj Accounts a LEFT OUTER JOIN Contacts c ON a.id = c.account_id}"},
          {SQL_OJ_INNER,
           "SELECT a.id, c.id, o.id FROM {oj Accounts a LEFT OUTER JOIN Contacts c ON c.account_id = a.id} "
           "INNER JOIN Opportunities o ON o.account_id = a.id"},
          {SQL_OJ_ALL_COMPARISON_OPS,
           "SELECT a.id, c.id FROM {oj Accounts a LEFT OUTER JOIN Contacts c ON c.account_id > a.id}"}}},
        {"SQL_SQL92_RELATIONAL_JOIN_OPERATORS", SQL_SQL92_RELATIONAL_JOIN_OPERATORS,
         {{SQL_SRJO_CROSS_JOIN, "SELECT a.id, c.id FROM Accounts a CROSS JOIN Contacts c"},
          {SQL_SRJO_FULL_OUTER_JOIN, "SELECT a.id, c.id FROM Accounts a FULL OUTER JOIN Contacts c ON c.account_id = a.id"},
          {SQL_SRJO_INNER_JOIN, "SELECT a.id, c.id FROM Accounts a INNER JOIN Contacts c ON c.account_id = a.id"},
          {SQL_SRJO_LEFT_OUTER_JOIN, "SELECT a.id, c.id FROM Accounts a LEFT OUTER JOIN Contacts c ON c.account_id = a.id"},
          {SQL_SRJO_NATURAL_JOIN,
           "SELECT id FROM (SELECT id, name FROM Accounts) x NATURAL JOIN (SELECT id, name FROM Accounts) y"},
          {SQL_SRJO_RIGHT_OUTER_JOIN,
           "SELECT a.id, c.id FROM Accounts a RIGHT OUTER JOIN Contacts c ON c.account_id = a.id"}}},
        {"SQL_SQL92_VALUE_EXPRESSIONS", SQL_SQL92_VALUE_EXPRESSIONS,
         {{SQL_SVE_CASE, "SELECT CASE WHEN headcount_c > 10 THEN 'big' ELSE 'small' END" FROM_ONE},
          {SQL_SVE_CAST, "SELECT CAST(headcount_c AS VARCHAR(20))" FROM_ONE},
          {SQL_SVE_COALESCE, "SELECT COALESCE(name, 'none')" FROM_ONE},
          {SQL_SVE_NULLIF, "SELECT NULLIF(name, 'none')" FROM_ONE}}},
    };
    return w;
}

// Every bit of each answer is either exercised here or not claimed.
TEST_F(DriverInfo, EveryClaimedCapabilityIsExercisedAndWorks) {
    Session s(connection());
    // Without a connection each later call would fail for the same reason, so the test stops here.
    ASSERT_TRUE(s.connected);
    for (const InfoWalk& walk : walks()) {
        const SQLUINTEGER claimed = info32(s, walk.type);
        SQLUINTEGER exercised = 0;
        for (const Capability& c : walk.capabilities) {
            // An unclaimed bit is skipped even if its statement would work, so the driver is held
            // to what it says and not to the whole list.
            if (!(claimed & c.bit)) continue;
            // Marked before the statement runs, so a statement that fails is reported once, by
            // run, and not a second time as a bit without proof.
            exercised |= c.bit;
            EXPECT_EQ("", run(s, c.sql)) << walk.name << " bit " << c.bit << ": " << c.sql;
        }
        // Exercised bits are taken from the claimed ones, so a difference means a claimed bit that
        // is not in the list. With claimed 0x7 and entries for 0x1 and 0x2, exercised ends as 0x3
        // and the comparison fails over the missing 0x4.
        EXPECT_EQ(claimed, exercised) << walk.name << ": claimed bits without a statement here";
    }
}

// The answers about how statements run: asynchronous execution is switched
// on for a connection's statements; the longest statement claimed runs;
// SQLGetData reads any column in any order, bound ones included; the scroll
// options claimed are cursor types a statement keeps.
TEST_F(DriverInfo, ExecutionAnswersHold) {
    Session s(connection());
    ASSERT_TRUE(s.connected);

    // SQL_AM_CONNECTION says asynchronous execution is switched for a whole connection and not for
    // single statements, which is why the attribute is set on s.dbc below.
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_AM_CONNECTION), info32(s, SQL_ASYNC_MODE));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(s.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    // A fresh handle, allocated after the switch, because a statement takes the connection's
    // setting when it is allocated; whether one that already exists follows the change is left to
    // the driver.
    SQLHSTMT async_stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &async_stmt));
    // Zero is SQL_ASYNC_ENABLE_OFF, so a call that succeeds without writing the value fails the
    // comparison.
    SQLULEN on = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(async_stmt, SQL_ATTR_ASYNC_ENABLE, &on, 0, nullptr));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_ASYNC_ENABLE_ON), on);
    SQLRETURN rc;
    // ODBC polls an asynchronous call by repeating it on the same handle until it returns
    // something other than SQL_STILL_EXECUTING. The repeats ask for the state of the running
    // statement and don't start it again.
    while ((rc = SQLExecDirect(async_stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS)) == SQL_STILL_EXECUTING) {
    }
    EXPECT_EQ(SQL_SUCCESS, rc);
    SQLFreeHandle(SQL_HANDLE_STMT, async_stmt);
    // Switched off again because run and the direct calls below don't poll: they would take
    // SQL_STILL_EXECUTING for a failure.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(s.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_OFF, 0));

    const SQLUINTEGER max_statement = info32(s, SQL_MAX_STATEMENT_LEN);
    // The statement is brought to the claimed length in two parts: a real IN list up to about
    // 65,000 characters, then trailing blanks. Each step of the loop adds 5 characters, and the 7
    // in its condition leaves room for the closing parenthesis.
    std::string longest = "SELECT id FROM Accounts WHERE name NOT IN ('x'";
    // With no limit the target is 1,048,576. The opening text has 46 characters and grows by 5
    // until it reaches 64,996; the parenthesis makes that 64,997, and 983,579 blanks fill the
    // rest.
    const size_t target = max_statement == 0 ? (1u << 20) : max_statement;  // no limit: a megabyte runs
    while (longest.size() + 7 <= std::min<size_t>(target, 65000)) longest += ", 'x'";
    longest += ")";
    // The subtraction is unsigned, so the text must not be longer than target by now. The loop
    // ensures that for a target of at least 47, the length of the shortest list with its
    // parenthesis.
    longest.append(target - longest.size(), ' ');
    // The message gives the length, as the statement itself may be a megabyte long.
    EXPECT_EQ("", run(s, longest)) << longest.size() << " characters";

    const SQLUINTEGER getdata = info32(s, SQL_GETDATA_EXTENSIONS);
    // Compared for equality and not bit by bit, so a further extension, such as reading from block
    // cursors, fails here until it is claimed and proven.
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND), getdata);
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    char bound[64], text[64];
    SQLLEN bound_length = 0, length = 0;
    // Column 1 is bound so that SQLFetch fills bound, and the same column is then read once more
    // with SQLGetData.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, bound, sizeof bound, &bound_length));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id, name, industry FROM Accounts", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt));
    // The columns are read from last to first. A driver without SQL_GD_ANY_ORDER may refuse a
    // column numbered lower than one already read.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 3, SQL_C_CHAR, text, sizeof text, &length))) << s.stmt_text();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 2, SQL_C_CHAR, text, sizeof text, &length))) << s.stmt_text();
    // This read needs two of the claimed bits at once: column 1 comes after higher columns and is
    // also bound.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &length))) << s.stmt_text();
    // Both buffers hold 64 bytes, so a long id would be cut alike in each. Before the last read
    // text held the name column, so a read that left it untouched would normally show as a
    // difference.
    EXPECT_EQ(std::string(bound), std::string(text));
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    // SQL_CLOSE keeps column bindings. Without the unbind, the fetches that run makes on this
    // handle below would go on writing into bound.
    SQLFreeStmt(s.stmt, SQL_UNBIND);

    const SQLUINTEGER scroll = info32(s, SQL_SCROLL_OPTIONS);
    // The scroll options are bits while cursor types are consecutive numbers, so they need a
    // table: SQL_SO_DYNAMIC is 4 where SQL_CURSOR_DYNAMIC is 2. SQL_SO_MIXED has no entry, so
    // claiming it fails the final comparison.
    const std::map<SQLUINTEGER, SQLULEN> cursor_of = {{SQL_SO_FORWARD_ONLY, SQL_CURSOR_FORWARD_ONLY},
                                                      {SQL_SO_KEYSET_DRIVEN, SQL_CURSOR_KEYSET_DRIVEN},
                                                      {SQL_SO_DYNAMIC, SQL_CURSOR_DYNAMIC},
                                                      {SQL_SO_STATIC, SQL_CURSOR_STATIC}};
    SQLUINTEGER exercised = 0;
    for (const auto& [bit, cursor] : cursor_of) {
        if (!(scroll & bit)) continue;
        exercised |= bit;
        // A driver may replace a cursor type it lacks with another and answer
        // SQL_SUCCESS_WITH_INFO, so plain SQL_SUCCESS is required and the type is read back. The
        // type can be set here because run closes its cursor before returning an empty string.
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0)) << bit;
        // 99 is no cursor type. Starting from 0 would look like SQL_CURSOR_FORWARD_ONLY even if
        // nothing was written.
        SQLULEN kept = 99;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, &kept, 0, nullptr));
        EXPECT_EQ(cursor, kept) << bit;
        EXPECT_EQ("", run(s, "SELECT id FROM Accounts")) << bit;
    }
    // Fails when the driver claims a scroll option that cursor_of doesn't list.
    EXPECT_EQ(scroll, exercised);
}

// SQL_DRIVER_NAME is the name of the file the driver manager loaded the
// driver from: the build's own file here, and a copy under another name in a
// process of its own (pyodbc), where that copy is the driver loaded.
TEST_F(DriverInfo, DriverNameIsTheFileTheDriverIsLoadedFrom) {
    const std::string built = std::filesystem::path(tvtest::driver_path()).filename().string();
    // Pins the build's file name, so the renamed copy further down surely differs from it and an
    // answer fixed in the driver can't satisfy both halves.
    ASSERT_EQ("libtvcrm.so", built);
    {
        Session s(connection());
        ASSERT_TRUE(s.connected);
        char narrow[64] = "";
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(s.dbc, SQL_DRIVER_NAME, narrow, sizeof narrow, &length));
        EXPECT_EQ(built, std::string(narrow));
        // The length counts characters without the terminating null: 11 for libtvcrm.so.
        EXPECT_EQ(static_cast<SQLSMALLINT>(built.size()), length);
        SQLWCHAR wide[64] = {};
        // For the wide call both the buffer size and the returned length are in bytes, not
        // characters. Where SQLWCHAR has two bytes, the 11 characters come back as 22.
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfoW(s.dbc, SQL_DRIVER_NAME, wide, sizeof wide, &length));
        EXPECT_EQ(static_cast<SQLSMALLINT>(built.size() * sizeof(SQLWCHAR)), length);
        // The byte length is turned back into a character count, and each unit is narrowed by a
        // plain cast, which keeps the text intact because the expected name is ASCII.
        std::string back;
        for (SQLSMALLINT i = 0; i < length / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)); ++i)
            back += static_cast<char>(wide[i]);
        EXPECT_EQ(built, back);
    }
#ifdef __SANITIZE_ADDRESS__
    // GTEST_SKIP returns from the test, so in such a build the checks above still count and the
    // part with the renamed copy isn't run.
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    // Holds the copied driver and the script. It stays in scope past pclose, which waits for the
    // child process that uses both.
    tvtest::TempDir dir;
    const std::string copy = dir.file("libsugar_renamed.so");
    std::filesystem::copy_file(tvtest::driver_path(), copy);
    // The connection string arrives as an argument, so the script needs no quoting of its own.
    // With autocommit on, pyodbc doesn't switch the connection to manual commit, which would ask
    // the driver for transactions.
    const std::string script = "import pyodbc, sys\n"
                               "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                               "print('name=' + c.getinfo(pyodbc.SQL_DRIVER_NAME))\n";
    dir.write("name.py", script);
    // The single quotes keep the shell from ending the command at the semicolons of the connection
    // string, so none of its values may contain a single quote. Standard error is joined to the
    // output so that a Python traceback appears in the failure message.
    const std::string command = "/usr/bin/python3 " + dir.file("name.py") + " 'DRIVER=" + copy +
                                ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
                                ";pwd=" + tvtest::FakeSugar::password() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // popen returns null when the pipe or the process can't be created. A missing interpreter
    // shows later, as a non-zero status from pclose.
    ASSERT_NE(nullptr, pipe);
    // The output is read to its end before pclose, so the child can't block on a full pipe or lose
    // its reader while it is still printing.
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe)) << output;
    // The whole output must match, including the newline from print, so a warning on standard
    // error fails the test as well.
    EXPECT_EQ("name=libsugar_renamed.so\n", output);
}

}  // namespace
