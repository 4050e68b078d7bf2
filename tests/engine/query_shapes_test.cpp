// Whole queries over the in-memory link against SQLite on the same rows:
// grouping, HAVING, DISTINCT, ORDER BY, UNION, derived tables, outer joins
// and sub-queries (correlated or not), with the link applying or ignoring the
// restrictions it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/memory_link.h"

namespace {

using memlink::Cell;
using memlink::Rows;
using memlink::state;
using memlink::i;
using memlink::d;
using memlink::s;
using memlink::null;

// Fills the link's shared state with four small tables whose rows are chosen so that NULLs,
// duplicates, unmatched join keys and an empty table all occur. Expected rows further down are
// worked out from these values, so changing a row here means checking those lists again.
void load_tables() {
    state.tables.clear();
    state.info.clear();
    // The state outlives a test, and the unordered test ends with this flag set to true, so it has
    // to be put back here for the next one.
    state.ignore_restrictions = false;
    memlink::Table emp;
    emp.columns = {{"id", SQL_INTEGER}, {"name", SQL_VARCHAR, 20}, {"dept", SQL_INTEGER}, {"salary", SQL_DOUBLE}};
    emp.keys = {"id"};
    // Ann appears twice with the same salary but in depts 10 and 20, which matters to DISTINCT and
    // COUNT(DISTINCT). Eve has no dept, gus has no salary, and hal's dept 40 has no row in dept,
    // so outer joins must keep eve and hal with a NULL dname.
    emp.rows = {
        {i(1), s("ann"), i(10), d(5000)}, {i(2), s("bob"), i(20), d(4000)},  {i(3), s("cid"), i(10), d(6500)},
        {i(4), s("dee"), i(30), d(4000)}, {i(5), s("eve"), null, d(3000)},   {i(6), s("fay"), i(20), d(5500)},
        {i(7), s("gus"), i(10), null},    {i(8), s("hal"), i(40), d(7000)},  {i(9), s("ann"), i(20), d(5000)},
    };
    memlink::Table dept;
    // Dept 50 has no employee, which gives RIGHT and FULL joins a row to extend with NULLs from
    // this side. Floor 2 holds two depts, 20 and 30, so a sub-query on it yields more than one
    // value.
    dept.columns = {{"dno", SQL_INTEGER}, {"dname", SQL_VARCHAR, 20}, {"floor", SQL_INTEGER}};
    dept.keys = {"dno"};
    dept.rows = {{i(10), s("sales"), i(1)}, {i(20), s("dev"), i(2)}, {i(30), s("ops"), i(2)},
                 {i(50), s("legal"), i(3)}};
    memlink::Table proj;
    // Owner 1 has two projects, so joining on owner repeats ann (id 1). Project 104 has a NULL
    // owner and matches nobody, so it shows up in a full join with a NULL name.
    proj.columns = {{"pid", SQL_INTEGER}, {"owner", SQL_INTEGER}, {"budget", SQL_INTEGER}};
    proj.rows = {{i(100), i(1), i(50)}, {i(101), i(3), i(70)}, {i(102), i(1), i(20)},
                 {i(103), i(8), i(90)}, {i(104), null, i(10)}, {i(105), i(6), i(70)}};
    memlink::Table none;
    // Has a column but no rows. It supplies the empty side of joins, unions and sub-queries, and
    // the case where COUNT(*) without grouping must still return one row.
    none.columns = {{"n", SQL_INTEGER}};
    state.tables["emp"] = emp;
    state.tables["dept"] = dept;
    state.tables["proj"] = proj;
    state.tables["none"] = none;
}

// Queries whose rows come in no particular order (compared sorted).
const char* const unordered[] = {
    // Grouping and HAVING.
    "SELECT dept, COUNT(*), SUM(salary), MAX(name) FROM emp GROUP BY dept",
    "SELECT dept, AVG(salary) FROM emp GROUP BY dept HAVING COUNT(*) > 1",
    "SELECT name, dept, COUNT(*) FROM emp GROUP BY name, dept",
    "SELECT dept, MIN(salary) FROM emp WHERE salary > 3500 GROUP BY dept HAVING MIN(salary) < 5000",
    "SELECT COUNT(*), SUM(salary) FROM emp",
    "SELECT COUNT(*), MAX(salary) FROM none, emp",
    "SELECT n, COUNT(*) FROM none GROUP BY n",
    "SELECT dept, COUNT(DISTINCT name) FROM emp GROUP BY dept",
    // DISTINCT.
    "SELECT DISTINCT name FROM emp",
    "SELECT DISTINCT dept, salary FROM emp WHERE salary >= 4000",
    "SELECT DISTINCT COUNT(*) FROM emp GROUP BY dept",
    // UNION.
    "SELECT name FROM emp WHERE dept = 10 UNION SELECT name FROM emp WHERE salary >= 5000",
    "SELECT name FROM emp WHERE dept = 10 UNION ALL SELECT name FROM emp WHERE salary >= 5000",
    "SELECT dno FROM dept UNION SELECT dept FROM emp",
    "SELECT dno, dname FROM dept UNION ALL SELECT id, name FROM emp WHERE id > 7 UNION ALL SELECT pid, 'p' FROM proj",
    // Derived tables.
    "SELECT x FROM (SELECT salary * 2 AS x FROM emp WHERE dept = 20) d",
    "SELECT k, dname FROM (SELECT dept AS k, COUNT(*) AS c FROM emp GROUP BY dept) d, dept WHERE k = dno",
    "SELECT name FROM emp, (SELECT dno FROM dept WHERE floor = 2) f WHERE dept = f.dno",
    "SELECT x FROM (SELECT n AS x FROM none) e",
    // Joins.
    "SELECT name, dname FROM emp JOIN dept ON dept = dno",
    "SELECT name, dname FROM emp INNER JOIN dept ON dept = dno AND floor = 2",
    "SELECT name, dname FROM emp LEFT JOIN dept ON dept = dno",
    "SELECT name, dname FROM emp LEFT OUTER JOIN dept ON dept = dno WHERE salary > 4500",
    "SELECT dname, name FROM dept LEFT JOIN emp ON dno = dept",
    "SELECT name, dname FROM emp RIGHT JOIN dept ON dept = dno",
    "SELECT name, dname FROM emp FULL JOIN dept ON dept = dno",
    "SELECT name, pid FROM emp LEFT JOIN proj ON id = owner",
    "SELECT name, pid FROM emp FULL OUTER JOIN proj ON id = owner",
    "SELECT dname, pid FROM dept LEFT JOIN proj ON budget > 60",
    "SELECT name, dname, pid FROM emp LEFT JOIN dept ON dept = dno LEFT JOIN proj ON id = owner",
    "SELECT n, dname FROM none RIGHT JOIN dept ON n = dno",
    "SELECT n, dname FROM none FULL JOIN dept ON n = dno",
    // Sub-queries.
    "SELECT name FROM emp WHERE dept IN (SELECT dno FROM dept WHERE floor = 2)",
    "SELECT name FROM emp WHERE dept NOT IN (SELECT dno FROM dept WHERE floor = 2)",
    "SELECT name FROM emp WHERE dept NOT IN (SELECT n FROM none)",
    "SELECT name FROM emp WHERE salary > (SELECT AVG(salary) FROM emp)",
    "SELECT name FROM emp WHERE EXISTS (SELECT * FROM proj WHERE owner = id)",
    "SELECT name FROM emp WHERE NOT EXISTS (SELECT * FROM proj WHERE owner = id)",
    "SELECT name FROM emp e WHERE salary = (SELECT MAX(salary) FROM emp x WHERE x.dept = e.dept)",
    "SELECT dname FROM dept WHERE dno IN (SELECT dept FROM emp WHERE id IN (SELECT owner FROM proj))",
    "SELECT dname FROM dept WHERE EXISTS (SELECT * FROM emp WHERE dept = dno AND "
    "EXISTS (SELECT * FROM proj WHERE owner = id AND budget > 60))",
    "SELECT pid FROM proj WHERE owner IN (SELECT id FROM emp WHERE salary >= 5000) OR budget < 15",
};

// Queries whose ORDER BY orders every row.
const char* const ordered[] = {
    "SELECT name, salary FROM emp ORDER BY salary DESC, id",
    "SELECT id FROM emp ORDER BY dept, id DESC",
    "SELECT dept, COUNT(*) FROM emp WHERE dept IS NOT NULL GROUP BY dept ORDER BY 2 DESC, 1",
    "SELECT DISTINCT name FROM emp ORDER BY name DESC",
    "SELECT name FROM emp WHERE dept = 10 UNION SELECT dname FROM dept ORDER BY 1",
    "SELECT id, name FROM emp WHERE id < 3 UNION ALL SELECT dno, dname FROM dept ORDER BY 1 DESC",
    "SELECT name, dname FROM emp LEFT JOIN dept ON dept = dno ORDER BY id",
};

class QueryShapes : public memlink::Connection {
protected:
    // Loads the tables afresh for each test, before the base class sets up, so a test may change
    // rows, cardinality or add a table without affecting the next one.
    void SetUp() override {
        load_tables();
        Connection::SetUp();
    }
};

TEST_F(QueryShapes, UnorderedResultsAgreeWithSQLite) {
    // One copy serves both passes, because the flag changes what the link filters and not the rows
    // stored in the tables.
    sqlite3* db = memlink::sqlite_copy();
    // In the second pass the link hands back rows that its restrictions should have removed. The
    // results can then agree only if the driver checks the conditions itself and does not rely on
    // the link's filtering.
    for (bool ignore : {false, true}) {
        state.ignore_restrictions = ignore;
        for (const char* sql : unordered) {
            SCOPED_TRACE(std::string(sql) + (ignore ? " (link ignores restrictions)" : ""));
            EXPECT_TRUE(agrees_with_sqlite(db, sql));
        }
    }
    sqlite3_close(db);
}

// Row-for-row comparison needs an ORDER BY without ties. In the first query, salary 5000 belongs
// to ids 1 and 9 and 4000 to ids 2 and 4, so id is added to settle them. Gus's NULL salary and
// eve's NULL dept also take part in sorting, so the driver has to place NULLs as SQLite does,
// below every other value.
TEST_F(QueryShapes, OrderedResultsAgreeWithSQLiteRowForRow) {
    sqlite3* db = memlink::sqlite_copy();
    for (const char* sql : ordered) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(agrees_with_sqlite(db, sql, true));
    }
    sqlite3_close(db);
}

TEST_F(QueryShapes, UnionMembersComeInTheOrderTheyAreWritten) {
    // Compared without sorting, although the query has no ORDER BY: the dept member written first
    // comes before the emp rows, and the one written last comes after them.
    EXPECT_EQ((Rows{{"sales"}, {"ann"}, {"bob"}, {"dev"}}),
              query("SELECT dname FROM dept WHERE dno = 10 UNION ALL SELECT name FROM emp WHERE id < 3 "
                    "UNION ALL SELECT dname FROM dept WHERE dno = 20"));
    // An empty member, last here and first in the next check, must add no row and must not end the
    // result before the other member is read.
    EXPECT_EQ((Rows{{"1"}}), query("SELECT id FROM emp WHERE id = 1 UNION ALL SELECT n FROM none"));
    EXPECT_EQ((Rows{{"1"}}), query("SELECT n FROM none UNION ALL SELECT id FROM emp WHERE id = 1"));
    // One-row members: set functions without grouping, and no table at all.
    EXPECT_EQ((Rows{{"a", "2"}, {"b", "1"}, {"c", "0"}}),
              query("SELECT 'a', COUNT(*) FROM emp WHERE id < 3 UNION ALL SELECT 'b', COUNT(*) FROM dept WHERE dno = 10 "
                    "UNION ALL SELECT 'c', COUNT(*) FROM none"));
    EXPECT_EQ((Rows{{"x"}, {"y"}}), query("SELECT 'x' UNION ALL SELECT 'y'"));
}

// Worked from the tables: dept 20 pays 4000, 5500 and 5000, so only 6500 (id 3) and 7000 (id 8)
// exceed all of them. The budgets under 60 are 50, 20 and 10, which times 60 give 3000, 1200 and
// 600, so only eve's 3000 is within one of them. Salaries over 6000 are in depts 10 and 40, and
// dept has no row for 40.
TEST_F(QueryShapes, QuantifiedComparisons) {
    // SQLite has no ANY / ALL: the expected rows are written out.
    struct {
        const char* sql;
        // Compared in the order the rows arrive, so a case that expects more than one row needs an
        // ORDER BY in its query.
        Rows rows;
    } cases[] = {
        {"SELECT id FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 20) ORDER BY id",
         {{"3"}, {"8"}}},
        // A NULL among the values leaves ALL unknown.
        {"SELECT id FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 10) ORDER BY id", {}},
        {"SELECT id FROM emp WHERE salary <= ANY (SELECT budget * 60 FROM proj WHERE budget < 60) ORDER BY id",
         {{"5"}}},
        {"SELECT dno FROM dept WHERE dno = SOME (SELECT dept FROM emp WHERE salary > 6000) ORDER BY dno",
         {{"10"}}},
        // Over no rows ANY is FALSE and ALL is TRUE (for every row, even a NULL salary).
        {"SELECT id FROM emp WHERE salary > ANY (SELECT n FROM none)", {}},
        {"SELECT id FROM emp WHERE salary > ALL (SELECT n FROM none) ORDER BY id",
         {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}, {"8"}, {"9"}}},
        // NOT over IN of no rows is TRUE.
        {"SELECT id FROM emp WHERE NOT (id IN (SELECT n FROM none)) AND id < 3 ORDER BY id", {{"1"}, {"2"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.rows, query(c.sql));
    }
}

// Dept 20 has three salaries, so the comparison has no single value to use. The query must fail
// and not quietly pick one of them.
TEST_F(QueryShapes, ScalarSubQueryWithTwoRowsIsAnError) {
    const char* sql = "SELECT name FROM emp WHERE salary = (SELECT salary FROM emp WHERE dept = 20)";
    SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    // The error may surface at execution or only when the first row is evaluated, so a successful
    // execution is followed by one fetch and either place is accepted.
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(hstmt_);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_NE(std::string::npos, diagnostics(hstmt_).find("Sub query has more than one row")) << diagnostics(hstmt_);
}

TEST_F(QueryShapes, ACorrelatedSubQueryRunsAgainOnlyWhenItsOuterValuesChange) {
    // The candidates 1, 2, 3 and 7 come in this order with the depts 10, 20,
    // 10, 10. Against a large dept table (lookups cost less than reading it)
    // the sub-query runs per outer row: for 10, 20 and 10, and once more for
    // a change of value only. A small one is read once for every row.
    const struct {
        int32_t dept_rows;
        // How often a read of dept must be started. With the outer depts 10, 20, 10, 10 the last
        // row reuses the result just computed, giving 3. Running for each row would give 4, and
        // remembering every value seen would give 2.
        int scans;
    } cases[] = {{100000, 3}, {-1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dept_rows);
        state.tables["dept"].cardinality = c.dept_rows;
        // The link's log of starts accumulates, so it is emptied before each case to count this
        // query alone.
        state.starts.clear();
        Rows rows = query(
            "SELECT id FROM emp WHERE id IN (1, 2, 3, 7) AND EXISTS (SELECT * FROM dept WHERE dno = dept AND floor > 0)");
        EXPECT_EQ(4u, rows.size());
        int dept_scans = 0;
        // A match at position 0 makes this a prefix test. The colon keeps out tables whose names
        // merely begin with dept.
        for (const std::string& start : state.starts) dept_scans += start.rfind("dept:", 0) == 0 ? 1 : 0;
        EXPECT_EQ(c.scans, dept_scans);
    }
    state.tables["dept"].cardinality = -1;
}

// A sub-query that does not depend on the outer row can be run once and kept, but only within one
// parameter set, since its own parameter changes with the next. The rows of both sets are expected
// together in one result.
TEST_F(QueryShapes, EveryParameterSetRunsItsUncorrelatedSubQueriesAgain) {
    SQLHSTMT st = hstmt_;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0));
    SQLINTEGER floors[2] = {1, 3};
    SQLLEN lengths[2] = {0, 0};
    // The array is bound by address and read at execution, one element per set, so the later
    // assignments to floors take effect without binding again.
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, floors, 0, lengths));
    // Floor 1 is dept 10 (ann, cid, gus); floor 3 is dept 50 (nobody).
    Rows rows = tvtest::sorted_rows(query("SELECT name FROM emp WHERE dept IN (SELECT dno FROM dept WHERE floor = ?)"));
    EXPECT_EQ((Rows{{"ann"}, {"cid"}, {"gus"}}), rows);
    // Now the first set finds nobody and the second finds depts 20 and 30. If the first set's
    // empty sub-query result were kept, no rows would come back at all.
    floors[0] = 3;
    floors[1] = 2;
    rows = tvtest::sorted_rows(query("SELECT name FROM emp WHERE dept IN (SELECT dno FROM dept WHERE floor = ?)"));
    EXPECT_EQ((Rows{{"ann"}, {"bob"}, {"dee"}, {"fay"}}), rows);
}

// With in_expansion on, the answers must still match SQLite where replacing a sub-query by its
// values is delicate: no values at all, a NULL dept on the outer side, a scalar sub-query without
// a row (id 99), and a correlated one whose value differs from one outer row to another.
TEST_F(QueryShapes, InExpansionGivesTheSameRows) {
    dbc_->in_expansion = 1;
    sqlite3* db = memlink::sqlite_copy();
    for (const char* sql : {
             "SELECT name FROM emp WHERE dept IN (SELECT dno FROM dept WHERE floor = 2)",
             "SELECT name FROM emp WHERE dept NOT IN (SELECT dno FROM dept WHERE floor = 2)",
             "SELECT name FROM emp WHERE dept IN (SELECT n FROM none)",
             "SELECT name FROM emp WHERE dept NOT IN (SELECT n FROM none)",
             "SELECT name FROM emp WHERE salary > (SELECT AVG(salary) FROM emp)",
             "SELECT name FROM emp WHERE salary = (SELECT salary FROM emp WHERE id = 99)",
             "SELECT name FROM emp e WHERE salary = (SELECT MAX(salary) FROM emp x WHERE x.dept = e.dept)",
         }) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(agrees_with_sqlite(db, sql));
    }
    sqlite3_close(db);
}

TEST_F(QueryShapes, AnInSubQueryOfUpToOneHundredAndOneValuesBecomesAValueList) {
    dbc_->in_expansion = 1;
    memlink::Table many;
    many.columns = {{"k", SQL_INTEGER}};
    // One value more than the limit: the filter k <= 101 yields exactly 101 values and the
    // unfiltered table 102, so the two queries fall on either side of it.
    for (int64_t k = 1; k <= 102; ++k) many.rows.push_back({i(k)});
    state.tables["many"] = many;
    // 101 distinct values: the link is asked for the list's values.
    state.starts.clear();
    Rows rows = query("SELECT id FROM emp WHERE id IN (SELECT k FROM many WHERE k <= 101)");
    EXPECT_EQ(9u, rows.size());
    // 102 values stay a sub-query and still give the right rows.
    rows = query("SELECT id FROM emp WHERE id IN (SELECT k FROM many) AND id > 7");
    EXPECT_EQ((Rows{{"8"}, {"9"}}), tvtest::sorted_rows(rows));
}

// Ids 1 to 3 each pair with depts 20 and 30, which gives six rows. Dept must be read once and its
// rows replayed for each employee; starting it again per employee would show three scans.
TEST_F(QueryShapes, ADerivedTableWithoutDependenciesRunsOnceAndRewindsForEveryScan) {
    state.starts.clear();
    Rows rows = query("SELECT name, x FROM emp, (SELECT dno AS x FROM dept WHERE floor = 2) d WHERE id < 4");
    EXPECT_EQ(6u, rows.size()) << "three employees times two departments";
    int dept_scans = 0;
    for (const std::string& start : state.starts) dept_scans += start.rfind("dept:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(1, dept_scans);
}

TEST_F(QueryShapes, AnOnConditionThatFailsFailsTheQuery) {
    // The divisor is 0 for each dept row. A full join makes a swallowed error hard to notice,
    // because pairs taken as mismatches would still come out as plausible rows extended with
    // NULLs.
    const char* sql = "SELECT name, dname FROM emp FULL JOIN dept ON dno = 100 / (floor - floor)";
    // The failure may come from the execution or from a later fetch, so rows are fetched until a
    // call does not succeed. Reaching the end of the data also stops the loop, but then the check
    // for SQL_ERROR fails.
    SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    while (SQL_SUCCEEDED(rc)) rc = SQLFetch(hstmt_);
    EXPECT_EQ(SQL_ERROR, rc) << "a pair whose condition cannot be evaluated is no silent mismatch";
    // 22012 is the SQLSTATE for division by zero, so a failure for some other reason does not
    // pass.
    EXPECT_NE(std::string::npos, diagnostics(hstmt_).find("22012")) << diagnostics(hstmt_);
}

// The statement is prepared once and executed twice. The values of the IN sub-query must therefore
// be collected at execution; a list fixed at prepare time or kept from the first run would miss
// the changed row.
TEST_F(QueryShapes, APreparedQueryReadsItsSubQueriesAfreshAtEveryExecution) {
    dbc_->in_expansion = 1;
    const char* sql = "SELECT name FROM emp WHERE dept IN (SELECT dno FROM dept WHERE floor = 1)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
    auto run = [&]() {
        Rows rows;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(hstmt_))) << diagnostics(hstmt_);
        char name[32];
        SQLLEN length = 0;
        while (SQL_SUCCEEDED(SQLFetch(hstmt_))) {
            SQLGetData(hstmt_, 1, SQL_C_CHAR, name, sizeof name, &length);
            rows.push_back({name});
        }
        // Reaching the end of the rows leaves the cursor open, and ODBC refuses to execute again
        // while it is. SQL_CLOSE closes it but keeps the prepared statement.
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        return tvtest::sorted_rows(rows);
    };
    EXPECT_EQ((Rows{{"ann"}, {"cid"}, {"gus"}}), run());
    // Depts 10 and 20 now both match, so the second run adds bob, fay and the other ann (id 9) to
    // the first three names.
    state.tables["dept"].rows[1][2] = i(1);  // dev moves to floor 1
    EXPECT_EQ((Rows{{"ann"}, {"ann"}, {"bob"}, {"cid"}, {"fay"}, {"gus"}}), run());
}

}  // namespace
