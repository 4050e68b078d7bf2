// GROUP BY, HAVING and DISTINCT through the grouped and sorted row functions,
// fed by the stand-in nested loop, against SQLite on the same rows.
#include "engine/grouping.h"
#include "engine/sort.h"
#include "engine/query_fixture.h"
#include "support/connattr.h"

namespace qtest {
namespace {

// The rows cover the cases grouping can get wrong: keys repeat out of order, a NULL stands in each
// column, and (1, x, 2.5) occurs twice. By a there are four groups: 1 and 2 with three rows each,
// 3 with two, NULL with one.
void load_sales() {
    auto& tables = memlink::state.tables;
    tables.clear();
    tables["sales"] = memlink::Table{
        .columns = {{"a", SQL_INTEGER, 0}, {"b", SQL_VARCHAR, 20}, {"c", SQL_DOUBLE, 0}},
        .rows = {
            {int64_t{1}, std::string("x"), 2.5},
            {int64_t{2}, std::string("y"), 1.0},
            {int64_t{1}, std::string("y"), 4.0},
            {int64_t{3}, std::string("x"), Cell{}},
            {int64_t{2}, std::string("y"), 7.5},
            {Cell{}, std::string("z"), 3.0},
            {int64_t{1}, std::string("x"), 2.5},
            {int64_t{3}, Cell{}, 10.0},
            {int64_t{2}, std::string("x"), -1.0},
        }};
}

class Grouping : public QueryTest {
protected:
    void SetUp() override {
        load_sales();
        QueryTest::SetUp();
    }
    // Runs the grouped path in the order it depends on: the sort is prepared, filled from the
    // nested loop through next_row, and only then read group by group. A fill result of 0 or 1
    // counts as success; a failed fill gives -1.
    Rows grouped(const std::string& sql) {
        prepare(sql);
        EXEC* exec = begin_exec();
        EXPECT_EQ(0, prepare_group_sort(exec, stmt())) << diagnostic();
        EXPECT_NE(nullptr, exec->group_sort);
        int filled = fill_group_sort_from(stmt(), exec, next_row);
        EXPECT_TRUE(filled == 0 || filled == 1) << diagnostic();
        return drain(fetch_grouped_row, exec);
    }
};

TEST_F(Grouping, GroupsAgreeWithSQLite) {
    const char* queries[] = {
        "SELECT a, COUNT(*), SUM(c) FROM sales GROUP BY a",
        "SELECT b, MAX(a), MIN(c), AVG(c), COUNT(c) FROM sales GROUP BY b",
        "SELECT a, b, COUNT(*) FROM sales GROUP BY a, b",
        "SELECT a, COUNT(*) FROM sales GROUP BY a HAVING COUNT(*) > 1",
        "SELECT a, SUM(c) FROM sales GROUP BY a HAVING SUM(c) > 5 AND COUNT(*) >= 1",
        "SELECT a, COUNT(DISTINCT b) FROM sales GROUP BY a",
        "SELECT b, SUM(a) + 1, MAX(c) - MIN(c) FROM sales GROUP BY b",
        "SELECT a, COUNT(*) FROM sales WHERE c > 0 GROUP BY a",
        "SELECT b, COUNT(*) FROM sales GROUP BY b HAVING MAX(a) = 3",
    };
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        // None of these queries has an ORDER BY, so rows are compared without regard to order. As
        // an example, HAVING MAX(a) = 3 keeps b = x with four rows and b = NULL with one.
        EXPECT_TRUE(same_rows(grouped(sql), oracle(sql), false));
        // Each query gets a new fixture. Ending on SetUp leaves one in place for the TearDown that
        // the framework runs after the test.
        TearDown();
        SetUp();
    }
}

TEST_F(Grouping, GroupsComeInKeyOrderAndTheNextCallAfterTheLastReportsNoRows) {
    Rows rows = grouped("SELECT a, b, COUNT(*) FROM sales GROUP BY a, b");
    // Consecutive groups that differ only in the second key stay apart.
    Rows expected = oracle("SELECT a, b, COUNT(*) FROM sales GROUP BY a, b ORDER BY a, b");
    // Order counts here. The seven groups start with (NULL, z), since SQLite sorts NULL first, so
    // the group sort must do the same.
    EXPECT_TRUE(same_rows(rows, expected, true));
    EXPECT_EQ(SQL_NO_DATA, fetch_grouped_row(stmt(), exec_));
}

TEST_F(Grouping, GroupByOverNoRowsGivesNoRows) {
    // Only the rows go; the table keeps its columns, so the query still prepares. An aggregate
    // without GROUP BY would give one row even here.
    memlink::state.tables["sales"].rows.clear();
    EXPECT_TRUE(grouped("SELECT a, COUNT(*) FROM sales GROUP BY a").empty());
    EXPECT_TRUE(oracle("SELECT a, COUNT(*) FROM sales GROUP BY a").empty());
}

TEST_F(Grouping, HavingThatRejectsEveryGroupGivesNoRows) {
    // The largest group has three rows, so the fetch has to pass over every group and still end
    // normally.
    EXPECT_TRUE(grouped("SELECT a FROM sales GROUP BY a HAVING COUNT(*) > 100").empty());
}

// The divisor is 0 for any group, yet filling succeeds, because HAVING needs the finished counts
// and is evaluated at the fetch. The error is SQLSTATE 22012, division by zero.
TEST_F(Grouping, ABadHavingConditionFailsTheRow) {
    prepare("SELECT a FROM sales GROUP BY a HAVING 1 / (COUNT(*) - COUNT(*)) > 0");
    EXEC* exec = begin_exec();
    ASSERT_EQ(0, prepare_group_sort(exec, stmt()));
    ASSERT_EQ(0, fill_group_sort_from(stmt(), exec, next_row));
    EXPECT_EQ(-1, fetch_grouped_row(stmt(), exec));
    EXPECT_NE(std::string::npos, diagnostic().find("22012")) << diagnostic();
}

TEST_F(Grouping, AQueryWithoutGroupByHasNoGroupSort) {
    prepare("SELECT a, c FROM sales");
    EXEC* exec = begin_exec();
    EXPECT_EQ(0, prepare_group_sort(exec, stmt()));
    // Having nothing to group is a success, told apart by the null group_sort rather than by the
    // return value.
    EXPECT_EQ(nullptr, exec->group_sort);
    EXPECT_EQ(0, exec->captured_columns);
}

TEST_F(Grouping, SortFailuresCarryTheSortsText) {
    // A sort that must spill into a directory that does not exist.
    set_attribute_value(as_dbc(dbc_)->attributes, "work_dir_path", "/nonexistent/tvcrm");
    // The budget is small enough that the nine rows force a spill, which then meets the missing
    // directory.
    sort_set_budget(64);
    prepare("SELECT a, COUNT(*) FROM sales GROUP BY a");
    EXEC* exec = begin_exec();
    ASSERT_EQ(0, prepare_group_sort(exec, stmt())) << diagnostic();
    int r = fill_group_sort_from(stmt(), exec, next_row);
    // The budget was set without naming a statement, so it is dropped as soon as the fill is over.
    sort_forget_budget();
    EXPECT_EQ(-1, r);
    std::string d = diagnostic();
    EXPECT_EQ(0u, d.find("HY000 General error: ")) << d;
    EXPECT_GT(d.size(), std::string("HY000 General error: ").size()) << "the sort's own text follows";
}

// ---- DISTINCT -------------------------------------------------------------------------

class Distinct : public Grouping {
protected:
    // Stacks the distinct sort on either source. With grouped input the group sort is filled
    // first, and fetch_grouped_row then supplies the distinct sort; inner_row_function must be set
    // before fill_distinct_sort pulls rows through it.
    Rows distinct(const std::string& sql, bool grouped_input) {
        prepare(sql);
        EXEC* exec = begin_exec();
        EXPECT_EQ(0, prepare_group_sort(exec, stmt()));
        if (grouped_input) {
            EXPECT_GE(fill_group_sort_from(stmt(), exec, next_row), 0) << diagnostic();
            exec->inner_row_function = fetch_grouped_row;
        } else {
            exec->inner_row_function = plain_row;
        }
        EXPECT_EQ(0, begin_distinct_sort(query(), stmt())) << diagnostic();
        EXPECT_GE(fill_distinct_sort(stmt(), exec), 0) << diagnostic();
        return drain(fetch_sorted_row, exec);
    }
};

TEST_F(Distinct, DistinctRowsAgreeWithSQLite) {
    struct {
        const char* sql;
        bool grouped;
    } cases[] = {
        {"SELECT DISTINCT b FROM sales", false},
        {"SELECT DISTINCT a, b FROM sales", false},
        {"SELECT DISTINCT c FROM sales WHERE a = 1", false},
        {"SELECT DISTINCT COUNT(*) FROM sales GROUP BY a", true},
    };
    // In the grouped case the counts 3, 3, 2 and 1 come down to three rows, so duplicates are
    // removed after grouping.
    for (auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Rows ours = distinct(c.sql, c.grouped);
        EXPECT_TRUE(same_rows(ours, oracle(c.sql), false));
        TearDown();
        SetUp();
    }
}

TEST_F(Distinct, EqualRowsAreDeliveredOnceAndTheQueryIsNoLongerKeyed) {
    memlink::state.tables["sales"].rows = {{int64_t{5}, std::string("q"), 1.0}, {int64_t{5}, std::string("q"), 1.0}};
    Rows rows = distinct("SELECT DISTINCT a, b, c FROM sales", false);
    EXPECT_EQ("[5, q, 1] ", show(rows));
    // A delivered row may stand for several table rows, as here for two, so no single key
    // identifies it.
    EXPECT_EQ(0, query()->keyset_capable);
}

TEST_F(Distinct, FillingDeliversNothingToBoundColumns) {
    // No a in the table is -7, so any early delivery would show. Three rows have a = 2, and they
    // reach the column as one.
    SQLINTEGER bound = -7;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt_, 1, SQL_C_SLONG, &bound, 0, &indicator));
    prepare("SELECT DISTINCT a FROM sales WHERE a = 2");
    EXEC* exec = begin_exec();
    exec->inner_row_function = plain_row;
    ASSERT_EQ(0, begin_distinct_sort(query(), stmt()));
    ASSERT_EQ(0, fill_distinct_sort(stmt(), exec));
    EXPECT_EQ(-7, bound) << "no row is delivered while the sort fills";
    ASSERT_EQ(0, fetch_sorted_row(stmt(), exec));
    EXPECT_EQ(2, bound);
}

}  // namespace
}  // namespace qtest
