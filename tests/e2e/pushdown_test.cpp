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
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::row_texts;
using e2e::Session;

class Pushdown : public tvtest::FakeSugarTest {
protected:
    static std::string connection(const std::string& extra = "") {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";UID=" + tvtest::FakeSugar::user() +
               ";PWD=" + tvtest::FakeSugar::password() + ";" + extra;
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
                const std::vector<std::string> want = row_texts(local, sql);
                ASSERT_FALSE(!want.empty() && want[0].rfind("error: ", 0) == 0) << want[0];
                EXPECT_EQ(row_texts(pushed, sql), want);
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
        const std::vector<std::string> want = row_texts(local, sql);
        ASSERT_FALSE(want.empty());
        ASSERT_NE(want[0].rfind("error: ", 0), 0u) << want[0];
        EXPECT_EQ(row_texts(pushed, sql), want);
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
    const std::vector<std::string> read = row_texts(local, "SELECT ratio FROM tvx_Specimens WHERE ratio IS NOT NULL");
    ASSERT_GE(read.size(), 10u);
    size_t differ_from_stored = 0;
    for (size_t i = 0; i < read.size(); i += read.size() / 10) {
        for (const char* op : {"=", ">=", "<=", ">", "<", "<>"}) {
            const std::string sql = "SELECT id FROM tvx_Specimens WHERE ratio " + std::string(op) + " " + read[i];
            SCOPED_TRACE(sql);
            const std::vector<std::string> want = row_texts(local, sql);
            EXPECT_EQ(row_texts(pushed, sql), want);
            if (std::string(op) == "=") differ_from_stored += want.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(differ_from_stored, 0u);
}

// The audit table is read one record's history at a time (module and
// parent id, both given by "=" conditions that all hold). Alternatives
// joined by OR name no one record: they are refused, not read as if all
// held (which returned one record's rows for "module = 'Accounts' OR
// parent_id = ..."), and no history is asked for. An OR of whole pairs, an
// IN list of parent ids and further conditions beside the pair give the
// rows the server holds.
TEST_F(Pushdown, AuditConditionsGiveTheRowsTheServerHolds) {
    const tvtest::Rows parents = tvtest::sqlite_rows(
        sugar().database_path(), "SELECT parent_id FROM audit WHERE module = 'Accounts' GROUP BY parent_id "
                                 "HAVING COUNT(*) > 1 ORDER BY parent_id LIMIT 2");
    ASSERT_EQ(2u, parents.size());
    const std::string a = parents[0][0], b = parents[1][0];
    const tvtest::Rows fields = tvtest::sqlite_rows(
        sugar().database_path(), "SELECT field_name FROM audit WHERE module = 'Accounts' AND parent_id = '" + a +
                                     "' ORDER BY id LIMIT 1");
    ASSERT_EQ(1u, fields.size());
    const std::string field = fields[0][0];
    // The rows the server holds, as row_texts() gives them.
    auto held = [](const std::string& where) {
        std::vector<std::string> out;
        for (const auto& r : tvtest::sqlite_rows(sugar().database_path(),
                                                 "SELECT id, module, parent_id, field_name FROM audit WHERE " + where))
            out.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3]);
        std::sort(out.begin(), out.end());
        return out;
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string select = "SELECT id, module, parent_id, field_name FROM audit WHERE ";
    const std::string pair_a = "module = 'Accounts' AND parent_id = '" + a + "'";
    const std::string pair_b = "module = 'Accounts' AND parent_id = '" + b + "'";
    const std::pair<std::string, std::string> cases[] = {
        {pair_a, pair_a},
        {"(" + pair_a + ") OR (" + pair_b + ")", "(" + pair_a + ") OR (" + pair_b + ")"},
        {"module = 'Accounts' AND parent_id IN ('" + a + "', '" + b + "')",
         "module = 'Accounts' AND parent_id IN ('" + a + "', '" + b + "')"},
        {pair_a + " AND (field_name = '" + field + "' OR field_name = 'no such field')",
         pair_a + " AND field_name = '" + field + "'"},
    };
    for (const auto& [where, oracle] : cases) {
        SCOPED_TRACE(where);
        const std::vector<std::string> want = held(oracle);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(row_texts(s, select + where), want);
    }
    for (const std::string& where : {"module = 'Accounts' OR parent_id = '" + a + "'",
                                     "parent_id = '" + a + "' OR parent_id = '" + b + "'",
                                     std::string("module = 'Accounts' OR module = 'Leads'")}) {
        SCOPED_TRACE(where);
        sugar().clear_log();
        const std::vector<std::string> got = row_texts(s, select + where);
        ASSERT_EQ(1u, got.size());
        EXPECT_NE(std::string::npos, got[0].find("HY000 (0) Module field is not specified: the audit table is read "
                                                 "for one record"))
            << got[0];
        for (const auto& r : sugar().requests())
            EXPECT_EQ(std::string::npos, r.path.find("/audit")) << "no history is asked for: " << r.target;
    }
}

}  // namespace
