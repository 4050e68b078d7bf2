// Changes of several rows that stop part-way, through the unixODBC driver
// manager against the fake SugarCRM server. The server keeps no
// transaction: the rows changed before the failure stay changed, and the
// statement fails all the same, its first diagnostic the failure, its second
// (01000) the count and the keys of the rows changed before it (the first
// ten and how many more) and that no later row was changed; the count stays
// in SQL_DIAG_ROW_COUNT. In an array of parameter sets the set that stopped
// is SQL_PARAM_ERROR and the call succeeds with information, as ODBC has it;
// pyodbc's view of both (tests/e2e/pyodbc_partial_changes.py). Each change is
// checked against the records the server stores afterwards.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

class PartialChanges : public tvtest::FakeSugarTest {
protected:
    static tvtest::TempDir* ini_;

    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_partial"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string connection() { return "DSN=crm_partial"; }
    static SQLRETURN exec(Session& s, const std::string& sql) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    // The change requests of a method since the log was cleared, by the
    // record each names (the last segment of its path).
    static std::vector<std::string> records_sent(const std::string& method) {
        std::vector<std::string> out;
        for (auto& r : sugar().requests())
            if (r.method == method && r.path.find("oauth2") == std::string::npos)
                out.push_back(r.path.substr(r.path.rfind('/') + 1));
        return out;
    }
    static SQLLEN diagnosed_rows(Session& s) {
        SQLLEN n = -2;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 0, SQL_DIAG_ROW_COUNT, &n, 0, nullptr));
        return n;
    }
    static void make_accounts(Session& s, const std::string& prefix, int from, int to, const std::string& values) {
        for (int i = from; i <= to; ++i) {
            char id[64];
            std::snprintf(id, sizeof id, "%s-%02d", prefix.c_str(), i);
            ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, headcount_c, description) VALUES ('" +
                                               std::string(id) + "', " + values + ")"))
                << s.stmt_text();
        }
    }
    static std::string joined(const std::vector<std::string>& ids) {
        std::string out;
        for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + id;
        return out;
    }
};
tvtest::TempDir* PartialChanges::ini_ = nullptr;

// A change that stops on a later row: refused by the server after twelve
// rows (the first ten named, two more counted), a SET value that cannot be
// worked out for the last row, a source row whose value does not fit its
// column. The server's query gives the most recently changed records first,
// so the record made a second before the others is the last row.
TEST_F(PartialChanges, AChangeThatStopsOnALaterRowFailsAndNamesTheRowsChangedBefore) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string db = sugar().database_path();
    ASSERT_NO_FATAL_FAILURE(make_accounts(s, "e2e-many", 1, 13, "'Many', 1, 'ok'"));
    ASSERT_NO_FATAL_FAILURE(make_accounts(s, "e2e-late", 1, 1, "'Late', 3, 'far too long for a ticker'"));
    sleep(1);
    ASSERT_NO_FATAL_FAILURE(make_accounts(s, "e2e-late", 2, 4, "'Late', 1, 'ok'"));
    struct Case {
        const char* name;
        const char* sql;
        const char* fault;  // none: the statement fails in the driver
        const char* state;  // the first diagnostic's
        int changed;
        const char* done;
        const char* stopped;  // where it stopped (%s: the record refused)
    } cases[] = {
        {"refused", "UPDATE Accounts SET industry = 'Mining' WHERE name = 'Many'",
         R"({"mode":"status","status":500,"message":"disk full","method":"PUT"})", "HY000", 12, "changed",
         "the change of the record '%s' failed"},
        {"division by zero", "UPDATE Accounts SET headcount_c = 12 / (headcount_c - 3) WHERE name = 'Late'", nullptr,
         "22012", 3, "changed", "reading or working out the new values of row 4 of the 4 rows to change failed"},
        {"too long", "INSERT INTO Accounts (name, ticker_symbol) SELECT 'Copy', description FROM Accounts "
                     "WHERE name = 'Late'",
         nullptr, "22001", 3, "inserted", "the insert of source row 4 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tvtest::StoredRecords before = tvtest::stored_records(db, "accounts");
        if (c.fault) {
            sugar().add_fault(R"({"mode":"slow","delay":0,"times":12,"method":"PUT"})");
            sugar().add_fault(c.fault);
        }
        sugar().clear_log();
        EXPECT_EQ(SQL_ERROR, exec(s, c.sql));
        const auto d = s.stmt_diagnostics();
        ASSERT_EQ(2u, d.size()) << e2e::describe(d);
        EXPECT_EQ(c.state, d[0].sqlstate) << d[0].message;
        EXPECT_EQ(c.changed, diagnosed_rows(s));
        const std::vector<std::string> changed =
            tvtest::changed_records(before, tvtest::stored_records(db, "accounts"));
        ASSERT_EQ(static_cast<size_t>(c.changed), changed.size());
        // The rows in the order they were changed: the records of the
        // requests sent, or the new records (whose order the test cannot
        // know).
        std::vector<std::string> order = std::string(c.done) == "inserted" ? changed : records_sent("PUT");
        std::string refused;
        if (c.fault) {
            ASSERT_EQ(13u, order.size());
            refused = order.back();
            order.pop_back();
        }
        ASSERT_EQ(changed.size(), order.size());
        EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), changed.begin()));
        std::string named = joined(std::vector<std::string>(order.begin(), order.begin() + std::min<size_t>(10, order.size())));
        if (order.size() > 10) named += " and " + std::to_string(order.size() - 10) + " more";
        char stopped[200];
        std::snprintf(stopped, sizeof stopped, c.stopped, refused.c_str());
        const std::string expected = std::to_string(c.changed) + " rows were " + c.done + " before " + stopped +
                                     " and stay " + c.done + ": " + named + "; no later row was " + c.done;
        EXPECT_EQ("01000", d[1].sqlstate);
        if (std::string(c.done) == "inserted") {
            // The new records in any order.
            EXPECT_EQ(expected.size(), d[1].message.size()) << d[1].message;
            EXPECT_EQ(0u, d[1].message.find(std::to_string(c.changed) + " rows were inserted before " + stopped))
                << d[1].message;
            for (const std::string& id : changed) EXPECT_NE(std::string::npos, d[1].message.find(id)) << d[1].message;
        } else {
            EXPECT_EQ(expected, d[1].message);
        }
        sugar().clear_faults();
    }
    // What the server holds: twelve accounts of the first case changed, the
    // third account made last (the first row) and the two before it.
    EXPECT_EQ("12", tvtest::sqlite_rows(db, "SELECT COUNT(*) FROM accounts WHERE name = 'Many' AND industry = "
                                            "'Mining'")[0][0]);
    EXPECT_EQ((tvtest::Rows{{"e2e-late-01", "3"}, {"e2e-late-02", "-6"}, {"e2e-late-03", "-6"},
                            {"e2e-late-04", "-6"}}),
              tvtest::sqlite_rows(db, "SELECT id, headcount_c FROM accounts WHERE name = 'Late' ORDER BY id"));
    EXPECT_EQ((tvtest::Rows{{"ok"}, {"ok"}, {"ok"}}),
              tvtest::sqlite_rows(db, "SELECT ticker_symbol FROM accounts WHERE name = 'Copy' AND deleted = 0"));
}

// In an array of parameter sets, a set whose change stops part-way is
// SQL_PARAM_ERROR, its rows changed before the failure counted with the
// other sets' and named; the other sets run, and the call answers
// SQL_SUCCESS_WITH_INFO as ODBC has it for an array.
TEST_F(PartialChanges, ASetThatStopsPartWayIsAnErrorOfItsOwnAndTheOtherSetsRun) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string db = sugar().database_path();
    ASSERT_NO_FATAL_FAILURE(make_accounts(s, "e2e-arr-a", 1, 1, "'ArrA', 1, 'ok'"));
    ASSERT_NO_FATAL_FAILURE(make_accounts(s, "e2e-arr-b", 1, 3, "'ArrB', 1, 'ok'"));
    ASSERT_NO_FATAL_FAILURE(make_accounts(s, "e2e-arr-c", 1, 1, "'ArrC', 1, 'ok'"));
    const tvtest::StoredRecords before = tvtest::stored_records(db, "accounts");

    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"UPDATE Accounts SET industry = ? WHERE name = ?", SQL_NTS));
    char industries[3][8] = {"Set1", "Set2", "Set3"};
    char names[3][8] = {"ArrA", "ArrB", "ArrC"};
    SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLULEN processed = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, industries,
                                            sizeof industries[0], lengths));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, names,
                                            sizeof names[0], lengths));
    // The first set's PUT and the second set's first go through; its second
    // is refused.
    sugar().add_fault(R"({"mode":"slow","delay":0,"times":2,"method":"PUT"})");
    sugar().add_fault(R"({"mode":"status","status":500,"message":"disk full","method":"PUT"})");
    sugar().clear_log();
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecute(s.stmt));
    EXPECT_EQ(SQL_PARAM_SUCCESS, status[0]);
    EXPECT_EQ(SQL_PARAM_ERROR, status[1]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, status[2]);
    EXPECT_EQ(3u, processed);
    const auto d = s.stmt_diagnostics();
    SQLLEN rows = -2;
    EXPECT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &rows));
    EXPECT_EQ(3, rows) << "one row of each set";
    const std::vector<std::string> puts = records_sent("PUT");
    ASSERT_EQ(4u, puts.size()) << "the second set stopped at its refused row";
    ASSERT_EQ(2u, d.size()) << e2e::describe(d);
    EXPECT_NE(std::string::npos, d[0].message.find("disk full")) << d[0].message;
    EXPECT_EQ("01000", d[1].sqlstate);
    EXPECT_EQ("1 row was changed before the change of the record '" + puts[2] + "' failed and stays changed: " +
                  puts[1] + "; no later row was changed",
              d[1].message);
    std::vector<std::string> expected = {"e2e-arr-a-01", puts[1], "e2e-arr-c-01"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, tvtest::changed_records(before, tvtest::stored_records(db, "accounts")));
    EXPECT_EQ((tvtest::Rows{{"Set1"}, {"Set2"}, {"Set3"}}),
              tvtest::sqlite_rows(db, "SELECT industry FROM accounts WHERE name LIKE 'Arr%' AND industry LIKE 'Set%' "
                                      "ORDER BY industry"));
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
}

// pyodbc raises for a change that stops part-way; its fast_executemany
// raises nothing for a refused set and gives no row count.
TEST_F(PartialChanges, PyodbcRaisesForAChangeThatStopsPartWay) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    const std::string script = tvtest::source_dir() + "/tests/e2e/pyodbc_partial_changes.py";
    std::string output;
    FILE* pipe = popen(("/usr/bin/python3 " + script + " 'DSN=crm_partial' '" + sugar().database_path() + "' " +
                        std::to_string(sugar().control_port()) + " 2>&1")
                           .c_str(),
                       "r");
    ASSERT_NE(nullptr, pipe);
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe)) << output;
    EXPECT_NE(std::string::npos, output.find("pyodbc partial changes ok")) << output;
}

}  // namespace
