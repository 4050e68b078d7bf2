// Conditions pushed to the server against the driver's own evaluation,
// through the unixODBC driver manager against the fake SugarCRM server: the
// same query run with its conditions in the server's filter and with
// filter_local=1 (no filter, every condition evaluated by the driver) gives
// the same rows. SugarCRM compares a decimal or currency field with a filter
// value read as a double, so a pushed condition must never be stricter at
// the server than it is in SQL.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

class Pushdown : public tvtest::FakeSugarTest {
protected:
    static std::string connection(const std::string& extra = "") {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";UID=" + tvtest::FakeSugar::user() +
               ";PWD=" + tvtest::FakeSugar::password() + ";" + extra;
    }
    // Every row of a query as "a|b|...", sorted; an error's diagnostics instead.
    static std::vector<std::string> rows(Session& s, const std::string& sql) {
        std::vector<std::string> out;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        if (!SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) return {"error: " + s.stmt_text()};
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s.stmt, &columns);
        while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
            std::string row;
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                char text[512];
                SQLLEN length = 0;
                SQLGetData(s.stmt, c, SQL_C_CHAR, text, sizeof text, &length);
                row += (c > 1 ? "|" : "") + std::string(length == SQL_NULL_DATA ? "<null>" : text);
            }
            out.push_back(row);
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The data hold 99999999999.990005, which a double cannot tell from
// 99999999999.99: a server comparing with the double of 99999999999.99 as
// sent would keep it out of "> 99999999999.99" and "<> 99999999999.99" and
// would not find it for "= 99999999999.990005". Every comparison, on every
// decimal and currency column, keeps the rows the driver's own evaluation
// keeps.
TEST_F(Pushdown, DecimalComparisonsAtTheServerKeepEveryRowThatQualifies) {
    const char* const columns[][2] = {
        {"Opportunities", "amount"}, {"Opportunities", "worst_case"}, {"Opportunities", "best_case"},
        {"Accounts", "credit_limit_c"}, {"Cases", "hours_to_first_response"},
    };
    const char* const values[] = {"99999999999.99", "99999999999.990005", "99999999999.99000500", "0.10000000",
                                  "-0.00000001", "1", "-1.50000000", "12345678901234567890.12345678",
                                  "3.14159265358979323846"};
    const char* const operators[] = {"=", "<>", "<", "<=", ">", ">="};
    Session pushed(connection());
    Session local(connection("filter_local=1"));
    ASSERT_TRUE(pushed.connected && local.connected);
    size_t edge_rows = 0;
    for (const auto& column : columns) {
        for (const char* value : values) {
            for (const char* op : operators) {
                const std::string sql = std::string("SELECT id, ") + column[1] + " FROM " + column[0] + " WHERE " +
                                        column[1] + " " + op + " " + value;
                SCOPED_TRACE(sql);
                const std::vector<std::string> want = rows(local, sql);
                ASSERT_FALSE(!want.empty() && want[0].rfind("error: ", 0) == 0) << want[0];
                EXPECT_EQ(rows(pushed, sql), want);
                for (const std::string& r : want) edge_rows += r.find("|99999999999.990005") != std::string::npos;
            }
        }
    }
    EXPECT_GT(edge_rows, 0u) << "the data must hold the value a double cannot tell from 99999999999.99";
}

// The same with the condition among others, in a join, under OR and as
// BETWEEN and IN: the decimal one is the one that could lose rows.
TEST_F(Pushdown, DecimalComparisonsBesideOtherConditions) {
    const char* const queries[] = {
        "SELECT a.id FROM Accounts a WHERE a.credit_limit_c > 99999999999.99 AND a.headcount_c >= 0",
        "SELECT a.id FROM Accounts a WHERE a.credit_limit_c <> 99999999999.99 AND a.name IS NOT NULL",
        "SELECT a.id, c.id FROM Accounts a LEFT JOIN Contacts c ON c.account_id = a.id "
        "WHERE a.credit_limit_c >= 99999999999.99",
        "SELECT COUNT(*) FROM Accounts WHERE credit_limit_c = 99999999999.990005 OR headcount_c = 7",
        "SELECT COUNT(*) FROM Accounts WHERE credit_limit_c BETWEEN 99999999999.99 AND 99999999999.99001",
        "SELECT COUNT(*) FROM Accounts WHERE credit_limit_c IN (99999999999.99, 99999999999.990005, 0.1)",
    };
    Session pushed(connection());
    Session local(connection("filter_local=1"));
    ASSERT_TRUE(pushed.connected && local.connected);
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        const std::vector<std::string> want = rows(local, sql);
        ASSERT_FALSE(want.empty());
        ASSERT_NE(want[0].rfind("error: ", 0), 0u) << want[0];
        EXPECT_EQ(rows(pushed, sql), want);
    }
}

// A field the server holds with more decimals than the driver reads it at
// (ratio: twelve) is compared here rounded to eight: a value read as v lies
// inside "= v", ">= v" and "<= v" however the server's own digits fall. Each
// bound is one of the values as read.
TEST_F(Pushdown, FieldsHeldWithMoreDecimalsCompareAsTheyAreRead) {
    Session pushed(connection());
    Session local(connection("filter_local=1"));
    ASSERT_TRUE(pushed.connected && local.connected);
    const std::vector<std::string> read = rows(local, "SELECT ratio FROM tvx_Specimens WHERE ratio IS NOT NULL");
    ASSERT_GE(read.size(), 10u);
    size_t differ_from_stored = 0;
    for (size_t i = 0; i < read.size(); i += read.size() / 10) {
        for (const char* op : {"=", ">=", "<=", ">", "<", "<>"}) {
            const std::string sql = "SELECT id FROM tvx_Specimens WHERE ratio " + std::string(op) + " " + read[i];
            SCOPED_TRACE(sql);
            const std::vector<std::string> want = rows(local, sql);
            EXPECT_EQ(rows(pushed, sql), want);
            if (std::string(op) == "=") differ_from_stored += want.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(differ_from_stored, 0u);
}

}  // namespace
