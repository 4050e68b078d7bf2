// Running a query over the in-memory link: TOP and SQL_ATTR_MAX_ROWS (never
// inherited by a sub-query), parameter arrays with their statuses and LIKE
// patterns compiled per set, set functions over values read on demand, long
// values in joins, joins past the exhaustive search, failures of the link
// (no iterator stays open), every statement shape closed after its first
// row (no iterator stays open either), fresh reads handed to every scan of an
// execution that asks for them, and the hand-over of a whole query to a link
// that offers Prepare.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/execution.h"
#include "engine/executor.h"
#include "sql/validated.h"
#include "support/datetime.h"
#include "util/memory_link.h"

namespace {

using memlink::Cell;
using memlink::Rows;
using memlink::state;
using memlink::i;
using memlink::s;

void load_tables() {
    state.tables.clear();
    state.info.clear();
    state.ignore_restrictions = false;
    memlink::Table t;
    t.columns = {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR, 10}};
    for (int k = 1; k <= 20; ++k) t.rows.push_back({i(k), s(k % 2 ? "abc" : "xyz")});
    state.tables["t"] = t;
    memlink::Table u;
    u.columns = {{"k", SQL_INTEGER}, {"v", SQL_VARCHAR, 10}};
    for (int k = 1; k <= 5; ++k) u.rows.push_back({i(k), s("v")});
    state.tables["u"] = u;
}

class Execution : public memlink::Connection {
protected:
    void SetUp() override {
        load_tables();
        memlink::Connection::SetUp();
    }
    Rows sorted_query(const std::string& sql) { return tvtest::sorted_rows(query(sql)); }
    SQLRETURN set_attr(SQLINTEGER attribute, SQLULEN value) {
        return SQLSetStmtAttr(hstmt_, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
};

TEST_F(Execution, TopAndMaxRowsLimitTheStatementOnly) {
    state.starts.clear();
    EXPECT_TRUE(query("SELECT TOP 0 a FROM t").empty());
    EXPECT_TRUE(state.starts.empty()) << "TOP 0 reads nothing";
    EXPECT_EQ(2u, query("SELECT TOP 2 a FROM t WHERE a > 3").size());
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_MAX_ROWS, 2)));
    EXPECT_EQ(1u, query("SELECT TOP 1 a FROM t").size());
    // The sub-query's rows are not limited by the statement's attribute:
    // 4 and 5 are its fourth and fifth rows.
    EXPECT_EQ((Rows{{"4"}, {"5"}}), sorted_query("SELECT a FROM t WHERE a IN (SELECT k FROM u) AND a > 3"));
    EXPECT_EQ((Rows{{"4"}, {"5"}}),
              sorted_query("SELECT a FROM t WHERE a > 3 AND EXISTS (SELECT k FROM u WHERE u.k = t.a)"));
    EXPECT_EQ((Rows{{"20"}}), query("SELECT COUNT(*) FROM t"));
}

TEST_F(Execution, ParameterSetsFormOneResultAndIgnoredSetsAreSkipped) {
    SQLINTEGER values[4] = {2, 5, 7, 9};
    SQLLEN lengths[4] = {0, 0, 0, 0};
    SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, lengths)));
    state.starts.clear();
    Rows rows = query("SELECT a, b FROM t WHERE a = ?");
    EXPECT_EQ((Rows{{"2", "xyz"}, {"7", "abc"}, {"9", "abc"}}), rows) << "set by set, in order";
    EXPECT_EQ((std::vector<std::string>{"t: a = 2", "t: a = 7", "t: a = 9"}), state.starts);
    EXPECT_EQ(SQL_PARAM_SUCCESS, status[0]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, status[2]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, status[3]);
    EXPECT_EQ(4u, processed);

    // The first set ignored: the result starts with the second.
    operations[0] = SQL_PARAM_IGNORE;
    operations[1] = SQL_PARAM_PROCEED;
    EXPECT_EQ((Rows{{"5", "abc"}, {"7", "abc"}, {"9", "abc"}}), query("SELECT a, b FROM t WHERE a = ?"));
    // Every set ignored: no rows.
    for (SQLUSMALLINT& op : operations) op = SQL_PARAM_IGNORE;
    EXPECT_TRUE(query("SELECT a, b FROM t WHERE a = ?").empty());
}

TEST_F(Execution, EachParameterSetCompilesItsOwnLikePattern) {
    char patterns[2][8] = {"ab%", "xy%"};
    SQLLEN lengths[2] = {SQL_NTS, SQL_NTS};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, patterns, 8, lengths)));
    state.starts.clear();
    Rows rows = query("SELECT a FROM t WHERE b LIKE ? AND a < 5");
    EXPECT_EQ((Rows{{"1"}, {"3"}, {"2"}, {"4"}}), rows);
    EXPECT_EQ((std::vector<std::string>{"t: a < 5 AND b >= 'AB' AND b < 'ac'", "t: a < 5 AND b >= 'XY' AND b < 'xz'"}),
              state.starts);
}

TEST_F(Execution, SetFunctionsReadEveryRowsColumnsWhateverTheLinkDefers) {
    for (bool deferred : {false, true}) {
        if (deferred) state.info[DAL_INFO_DEFERRED] = 1;
        // One EXECLET per disjunct: the iterators of the first are closed
        // before the second runs, so its values must have been read.
        Rows rows = query("SELECT MIN(b), MAX(b), COUNT(*), MAX(a) FROM t WHERE a = 3 OR a = 8");
        ASSERT_EQ(1u, rows.size()) << "deferred " << deferred;
        EXPECT_EQ((std::vector<std::string>{"abc", "xyz", "2", "8"}), rows[0]) << "deferred " << deferred;
        EXPECT_EQ((Rows{{"<NULL>", "0"}}), query("SELECT MAX(b), COUNT(*) FROM t WHERE a > 100"))
            << "over no rows: one row, the set functions of no value NULL";
        EXPECT_TRUE(query("SELECT b, COUNT(*) FROM t WHERE a > 100 GROUP BY b").empty())
            << "grouped over no rows: no group at all";
    }
}

TEST_F(Execution, LongValuesOfAJoinedRowReadFromTheirStart) {
    memlink::Table l;
    l.columns = {{"k", SQL_INTEGER}, {"txt", SQL_LONGVARCHAR}};
    for (int k = 1; k <= 3; ++k) l.rows.push_back({i(k), std::string(static_cast<size_t>(1500 * k), 'a' + k)});
    state.tables["l"] = l;
    for (bool deferred : {false, true}) {
        state.info.clear();
        if (deferred) state.info[DAL_INFO_DEFERRED] = 1;
        Rows rows = sorted_query("SELECT u.k, l.txt FROM u, l WHERE u.k = l.k");
        ASSERT_EQ(3u, rows.size());
        // Each value is read whole, from its first byte.
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(std::string(static_cast<size_t>(1500 * k), static_cast<char>('a' + k)),
                      rows[static_cast<size_t>(k - 1)][1])
                << "k " << k << " deferred " << deferred;
    }
}

TEST_F(Execution, JoinsPastTheExhaustiveSearchStillGiveEveryRow) {
    // Ten tables: the order is chosen greedily, and the rows are SQLite's.
    std::string from, where, select;
    for (int n = 0; n < 10; ++n) {
        memlink::Table x;
        x.columns = {{"k", SQL_INTEGER}, {"w", SQL_INTEGER}};
        for (int k = 1; k <= 3; ++k) x.rows.push_back({i(k), i(k * 10 + n)});
        std::string name("j");
        name.append(std::to_string(n));
        state.tables[name] = x;
        if (n) {
            from.append(", ");
            select.append(", ");
        }
        from.append(name);
        select.append(name).append(".w");
        if (n > 1) where.append(" AND ");
        if (n) where.append(name).append(".k = j0.k");
    }
    state.tables["j3"].indexes = {{"j3_k", true, {"k"}, 3}};
    state.tables["j3"].cardinality = 3;
    sqlite3* db = memlink::sqlite_copy();
    std::string sql = "SELECT " + select + " FROM " + from + " WHERE " + where + " AND j5.w > 20";
    Rows expected = memlink::sqlite_rows(db, sql);
    sqlite3_close(db);
    ASSERT_EQ(2u, expected.size());
    EXPECT_TRUE(tvtest::same_rows(query(sql), expected, false));
}

TEST_F(Execution, ALinkFailureEndsTheStatementAndLeavesNoIteratorOpen) {
    // Fetches until one fails; the diagnostics of the failure.
    auto failure_of = [this](const char* sql) {
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(hstmt_, (SQLCHAR*)sql, SQL_NTS);
        while (SQL_SUCCEEDED(rc)) rc = SQLFetch(hstmt_);
        EXPECT_EQ(SQL_ERROR, rc) << sql;
        std::string text = diagnostics(hstmt_);
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        EXPECT_EQ(0, state.open_iterators) << sql;
        return text;
    };
    // A column that cannot be read.
    state.fail_get_data_column = 2;
    EXPECT_NE(std::string::npos, failure_of("SELECT a, b FROM t WHERE a > 18").find("cannot read that column"));
    state.fail_get_data_column = 0;
    // The inner table of a join cannot be started for the second outer row.
    state.starts.clear();
    state.fail_start_after = 2;
    EXPECT_NE(std::string::npos, failure_of("SELECT t.a, u.k FROM t, u WHERE t.a = u.k").find("cannot start the query"));
    // A UNION member that cannot be started once the one written last was:
    // the member built ahead goes with the failed one.
    const struct {
        const char* sql;
        int fail_after;
    } unions[] = {
        {"SELECT a FROM t UNION ALL SELECT k FROM u", 1},
        {"SELECT a FROM t UNION SELECT k FROM u ORDER BY 1", 1},
        {"SELECT a FROM t UNION ALL SELECT k FROM u UNION ALL SELECT a FROM t WHERE a < 3", 2},
        {"SELECT a FROM t UNION ALL SELECT k FROM u UNION ALL SELECT a FROM t WHERE a < 3", 1},
    };
    for (const auto& c : unions) {
        state.starts.clear();
        state.fail_start_after = c.fail_after;
        EXPECT_NE(std::string::npos, failure_of(c.sql).find("cannot start the query")) << c.sql;
    }
    // Failing at once: the execution fails and is released whole.
    state.starts.clear();
    state.fail_start_after = 0;
    EXPECT_NE(std::string::npos, failure_of("SELECT a FROM t").find("cannot start the query"));
}

TEST_F(Execution, APreparedQueryRewritesItsConditionAfreshAtEveryExecution) {
    SQLCHAR sql[] = "SELECT a FROM t WHERE (a = 1 OR a = 2 OR a = 4) AND b = 'xyz'";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(hstmt_, sql, SQL_NTS))) << diagnostics(hstmt_);
    for (int run = 0; run < 3; ++run) {
        state.starts.clear();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(hstmt_))) << diagnostics(hstmt_);
        std::vector<std::string> got;
        while (SQL_SUCCEEDED(SQLFetch(hstmt_))) {
            char text[16] = "";
            SQLLEN length = 0;
            SQLGetData(hstmt_, 1, SQL_C_CHAR, text, sizeof text, &length);
            got.push_back(text);
        }
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        EXPECT_EQ((std::vector<std::string>{"2", "4"}), got) << "run " << run;
        EXPECT_EQ((std::vector<std::string>{"t: a = 1 AND b = 'xyz'", "t: a = 2 AND b = 'xyz'", "t: a = 4 AND b = 'xyz'"}),
                  state.starts)
            << "run " << run;
    }
}

TEST_F(Execution, AJoinKeyThatIsNullAsksTheLinkNothing) {
    memlink::Table n;
    n.columns = {{"k", SQL_INTEGER}};
    n.rows = {{i(1)}, {Cell{}}, {i(3)}};
    state.tables["n"] = n;
    state.starts.clear();
    // u is the inner loop: it is started for each row of n, except the one
    // whose key is NULL (no row of u can equal it).
    EXPECT_EQ((Rows{{"1"}, {"3"}}), sorted_query("SELECT u.k FROM u, n WHERE u.k = n.k"));
    EXPECT_EQ((std::vector<std::string>{"n: -", "u: k = 1", "u: k = 3"}), state.starts);
}

TEST_F(Execution, APredicateInsideAValueIsNeverPushed) {
    state.starts.clear();
    Rows rows = query("SELECT t.a FROM t, u WHERE t.a = IIF(u.v LIKE 'v%', 1, 2) AND u.k < 3");
    EXPECT_EQ((Rows{{"1"}, {"1"}}), rows);
    for (const std::string& start : state.starts) EXPECT_EQ(std::string::npos, start.find("t: a")) << start;
}

TEST_F(Execution, TheDeadlineGivesEveryScanAtLeastOneSecond) {
    STMT* stmt = as_stmt(hstmt_);
    stmt->deadline = monotonic_ms() - 10000;
    EXPECT_EQ(1, statement_time_left(stmt->deadline)) << "0 would mean no time-out at all";
    stmt->deadline = monotonic_ms() + 100000;
    EXPECT_GE(statement_time_left(stmt->deadline), 99);
    // Rounded up: a scan is never given less time than is left.
    stmt->deadline = monotonic_ms() + 1500;
    EXPECT_EQ(2, statement_time_left(stmt->deadline));
    stmt->deadline = 0;
    EXPECT_EQ(0, statement_time_left(stmt->deadline));
}

// An execution that must read the server as it is now (the rows a change
// walks) says so to the link for every scan it starts, its sub-queries' and
// derived tables' scans included; one that need not says nothing, and a scan
// reused by a later execution follows that execution.
TEST_F(Execution, FreshReadsReachEveryScanOfTheExecutionAndNoOther) {
    const std::string sql =
        "SELECT a FROM t WHERE a IN (SELECT k FROM u) AND EXISTS (SELECT k FROM u WHERE u.k = t.a) "
        "AND a IN (SELECT x.k FROM (SELECT k FROM u) x)";
    const Rows expected = {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}};
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
    auto run = [&]() {
        state.starts.clear();
        state.fresh_starts.clear();
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        EXPECT_EQ(SQL_SUCCESS, SQLExecute(hstmt_)) << diagnostics(hstmt_);
        Rows rows;
        std::string problem;
        SQLRETURN fetched = SQL_NO_DATA;
        tvtest::read_rows_twice(hstmt_, &rows, &problem, &fetched, false);
        EXPECT_EQ(expected, tvtest::sorted_rows(rows)) << problem;
        EXPECT_GE(starts_of("u"), 3) << "each sub-query scans u";
        EXPECT_GE(starts_of("t"), 1);
    };
    run();
    EXPECT_TRUE(state.fresh_starts.empty()) << "a query reads as the link sees fit";
    STMT* stmt = as_stmt(hstmt_);
    ASSERT_NE(nullptr, stmt->execution);
    stmt->execution->fresh_reads = 1;
    run();
    EXPECT_EQ(state.starts, state.fresh_starts) << "every scan, the sub-queries' too";
    stmt->execution->fresh_reads = 0;
    run();
    EXPECT_TRUE(state.fresh_starts.empty()) << "reused scans follow the execution";
}

// A link that offers Prepare: the whole query is handed to it.
class Handover : public Execution {
protected:
    void SetUp() override {
        load_tables();
        state.offers_prepare = true;
        state.takes_queries = true;
        memlink::Connection::SetUp();
    }
};

TEST_F(Handover, ALinkThatTakesTheQueryDeliversItsRows) {
    state.starts.clear();
    state.prepares = 0;
    Rows rows = query("SELECT a, b FROM t");
    EXPECT_EQ(1, state.prepares);
    EXPECT_TRUE(state.starts.empty()) << "no scan of the engine's own";
    ASSERT_EQ(20u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"1", "abc"}), rows[0]);
    EXPECT_EQ(0, state.open_iterators);
    // TOP applies to the link's rows as to the engine's, TOP 0 asks nothing.
    EXPECT_EQ(3u, query("SELECT TOP 3 a, b FROM t").size());
    state.prepares = 0;
    EXPECT_TRUE(query("SELECT TOP 0 a, b FROM t").empty());
    EXPECT_EQ(0, state.prepares);
}

TEST_F(Handover, AParameterArrayRunsOnTheOwnPlanForEverySet) {
    SQLINTEGER values[2] = {2, 5};
    SQLLEN lengths[2] = {0, 0};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, lengths)));
    state.prepares = 0;
    EXPECT_EQ((Rows{{"2"}, {"5"}}), query("SELECT a FROM t WHERE a = ?"));
    EXPECT_EQ(0, state.prepares);
}

TEST_F(Handover, ARefusalRunsTheOwnPlanAndLongColumnsAreNeverOffered) {
    state.takes_queries = false;
    state.prepares = 0;
    state.starts.clear();
    EXPECT_EQ(10u, query("SELECT a FROM t WHERE b = 'abc'").size());
    EXPECT_EQ(1, state.prepares);
    EXPECT_EQ((std::vector<std::string>{"t: b = 'abc'"}), state.starts);

    memlink::Table l;
    l.columns = {{"k", SQL_INTEGER}, {"txt", SQL_LONGVARCHAR}};
    l.rows = {{i(1), s("long")}};
    state.tables["l"] = l;
    state.takes_queries = true;
    state.prepares = 0;
    EXPECT_EQ((Rows{{"1", "long"}}), query("SELECT k, txt FROM l"));
    EXPECT_EQ(0, state.prepares);
    // A scrollable cursor is not offered either.
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE)));
    EXPECT_EQ(20u, query("SELECT a FROM t").size());
    EXPECT_EQ(0, state.prepares);
}

}  // namespace

TEST_F(Execution, ClosingAfterTheFirstRowReleasesEveryScanOfEveryShape) {
    const char* shapes[] = {
        "SELECT a FROM t WHERE EXISTS (SELECT k FROM u WHERE u.k = t.a)",
        "SELECT a FROM t WHERE NOT EXISTS (SELECT k FROM u WHERE u.k = t.a + 10)",
        "SELECT a FROM t WHERE a IN (SELECT k FROM u)",
        "SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE u.k = t.a)",
        "SELECT a FROM t WHERE a > ANY (SELECT k FROM u)",
        "SELECT a FROM t WHERE a >= ALL (SELECT k FROM u)",
        "SELECT a FROM t WHERE a < (SELECT MAX(k) FROM u)",
        "SELECT a FROM t WHERE 'v' = (SELECT v FROM u WHERE u.k = t.a)",
        "SELECT x.a FROM (SELECT a FROM t WHERE a > 2) x",
        "SELECT x.a, u.k FROM (SELECT a FROM t) x, u WHERE x.a = u.k",
        "SELECT a FROM t UNION ALL SELECT k FROM u",
        "SELECT a FROM t UNION SELECT k FROM u",
        "SELECT t.a, u.k FROM t, u WHERE t.a = u.k",
        "SELECT t.a, u.k FROM t, u WHERE t.a > u.k",
        "SELECT t.a, u.k FROM t, u",
        "SELECT t.a, u.k FROM t JOIN u ON t.a = u.k",
        "SELECT t.a, u.k FROM t LEFT JOIN u ON t.a = u.k",
        "SELECT t.a, u.k FROM t FULL JOIN u ON t.a = u.k",
        "SELECT a FROM t ORDER BY b, a",
        "SELECT b, COUNT(*) FROM t GROUP BY b",
        "SELECT DISTINCT b FROM t",
        "SELECT a FROM t WHERE a = 1 OR b = 'xyz'",
        "SELECT a FROM t UNION ALL SELECT k FROM u; SELECT t.a FROM t, u WHERE t.a = u.k",
    };
    // Reads the first row only; false after a diagnostic.
    auto first_row = [this](const char* sql) {
        SQLRETURN rc = SQLExecute(hstmt_);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << diagnostics(hstmt_);
        rc = SQLFetch(hstmt_);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << diagnostics(hstmt_);
        return SQL_SUCCEEDED(rc);
    };
    for (const char* sql : shapes) {
        SCOPED_TRACE(sql);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(hstmt_, (SQLCHAR*)sql, SQL_NTS))) << diagnostics(hstmt_);
        // Closed by each of the ways a cursor closes, then executed again.
        first_row(sql);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(hstmt_)));
        EXPECT_EQ(0, state.open_iterators) << "after SQLCloseCursor";
        first_row(sql);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(hstmt_, SQL_CLOSE)));
        EXPECT_EQ(0, state.open_iterators) << "after SQL_CLOSE";
        first_row(sql);
        EXPECT_TRUE(SQL_SUCCEEDED(_SQLFreeHandle(SQL_HANDLE_STMT, hstmt_)));
        hstmt_ = nullptr;
        EXPECT_EQ(0, state.open_iterators) << "after freeing the statement";
        ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt_));
    }
}
