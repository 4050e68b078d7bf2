// ORDER BY through the statement's sort, fed by the stand-in nested loop,
// against SQLite on the same rows; long columns read again by key.
#include "engine/grouping.h"
#include "engine/query_fixture.h"
#include "stmt/execute.h"

namespace qtest {
namespace {

// Ages 34 and 27 and scores 9.0 and 6.0 occur twice, so a sort on one of these columns needs a
// second key to be complete. Names rise with the ids, so ascending name order is also the stored
// order; the descending queries prove that rows really move.
void load_people() {
    auto& tables = memlink::state.tables;
    tables.clear();
    tables["people"] = memlink::Table{
        .columns = {{"id", SQL_INTEGER, 0}, {"name", SQL_VARCHAR, 20}, {"age", SQL_INTEGER, 0}, {"score", SQL_DOUBLE, 0}},
        .rows =
            {
                {int64_t{1}, std::string("Ann"), int64_t{34}, 7.5},
                {int64_t{2}, std::string("Bob"), int64_t{27}, 9.0},
                {int64_t{3}, std::string("Cid"), int64_t{34}, 6.0},
                {int64_t{4}, std::string("Dee"), int64_t{51}, 9.0},
                {int64_t{5}, std::string("Eve"), int64_t{27}, 8.25},
                {int64_t{6}, std::string("Fay"), int64_t{40}, 6.0},
            },
        .keys = {"id"}};
}

class Ordering : public QueryTest {
protected:
    // The base SetUp does not fill any table, so the rows are loaded here. Tests that call SetUp
    // again in their body get the six original rows back.
    void SetUp() override {
        load_people();
        QueryTest::SetUp();
    }
    // Runs one statement without SQLExecute: begin_exec builds the execution, sort_for_order_by
    // consumes the row source, and fetch_select_row then delivers from the sort. Results 0 and 1
    // both count as a delivered row; another code adds a failure and returns the rows gathered so
    // far.
    Rows ordered(const std::string& sql) {
        prepare(sql);
        EXEC* exec = begin_exec();
        // The row source has to be in place before the sort starts, because the sort fills itself
        // from it.
        exec->row_function = plain_row;
        EXPECT_EQ(0, sort_for_order_by(query(), stmt())) << diagnostic();
        Rows rows;
        // The bound turns a fetch that never reports SQL_NO_DATA into a wrong row count instead of
        // a hang.
        for (int n = 0; n < 1000; ++n) {
            int r = fetch_select_row(stmt(), SQL_FETCH_NEXT, 0, current_exec_of(stmt()));
            if (r == SQL_NO_DATA) break;
            if (r != 0 && r != 1) {
                ADD_FAILURE() << diagnostic();
                break;
            }
            rows.push_back(ird_row());
        }
        return rows;
    }
};

TEST_F(Ordering, RowsComeInTheOrderSQLiteGives) {
    // Every ORDER BY here orders the rows completely.
    const char* queries[] = {
        "SELECT name, age FROM people ORDER BY age, name",
        "SELECT name, age FROM people ORDER BY 2 DESC, age + 1, name DESC",
        "SELECT id, score FROM people ORDER BY score DESC, id",
        "SELECT name FROM people WHERE age > 30 ORDER BY id DESC",
        "SELECT name, score * 2 FROM people ORDER BY 2, 1",
    };
    // In the second query the ordinal 2 means age and age + 1 cannot split equal ages, so name
    // DESC decides: Dee, Fay, Cid, Ann, Eve, Bob.
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(same_rows(ordered(sql), oracle(sql), true));
        // Each statement needs its own handle and execution. The closing SetUp also leaves
        // something for the fixture's final TearDown to release.
        TearDown();
        SetUp();
    }
}

TEST_F(Ordering, TheQueryReadsItsRowsFromTheSortAndIsNotKeyed) {
    Rows rows = ordered("SELECT name FROM people ORDER BY name DESC");
    EXPECT_EQ(6u, rows.size());
    EXPECT_EQ(0, query()->keyset_capable) << "sorted rows cannot be read again by key";
    // After the sort is filled the query's row function is the sorted fetch, no longer the scan
    // that fed it.
    EXPECT_EQ(reinterpret_cast<void*>(static_cast<ROW_FUNCTION>(fetch_select_row)), query()->row_function);
    // Fetching past the end is repeatable: the loop in ordered has already seen SQL_NO_DATA once.
    EXPECT_EQ(SQL_NO_DATA, fetch_select_row(stmt(), SQL_FETCH_NEXT, 0, current_exec_of(stmt())));
}

TEST_F(Ordering, ARowFailingWhileTheSortFillsEndsTheSort) {
    // Ann gives 10 / 7 and is accepted; Bob, aged 27, divides by zero. The failure therefore comes
    // when the sort already holds a row.
    prepare("SELECT name FROM people ORDER BY 10 / (age - 27)");
    EXEC* exec = begin_exec();
    exec->row_function = plain_row;
    EXPECT_EQ(-1, sort_for_order_by(query(), stmt()));
    EXPECT_EQ(nullptr, stmt()->execution->sort);
    EXPECT_NE(std::string::npos, diagnostic().find("22012")) << diagnostic();
}

// A column's length counts characters: a name of 20 two-byte characters
// fills 40 bytes and comes out of the sort whole.
TEST_F(Ordering, MultiByteTextsAtTheColumnsFullLengthAreSortedWhole) {
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += "\xC3\x84";  // U+00C4, twenty times
    memlink::state.tables["people"].rows.push_back({int64_t{7}, wide, int64_t{60}, 1.0});
    Rows rows = ordered("SELECT name, id FROM people ORDER BY name DESC");
    ASSERT_EQ(7u, rows.size());
    // The name starts with byte 0xC3, above every ASCII letter, so descending order puts it before
    // Fay.
    EXPECT_EQ((Row{wide, "7"}), rows[0]);
}

// ---- Long columns -------------------------------------------------------------------

class LongOrdering : public Ordering {
protected:
    // Calls QueryTest::SetUp directly, since Ordering::SetUp would run load_people, which clears
    // the tables and with them docs. The bodies cover a value longer than one read piece, a short
    // one and a NULL.
    void SetUp() override {
        auto& tables = memlink::state.tables;
        tables.clear();
        tables["docs"] = memlink::Table{
            .columns = {{"id", SQL_INTEGER, 0}, {"title", SQL_VARCHAR, 20}, {"body", SQL_LONGVARCHAR, 0}},
            .rows =
                {
                    {int64_t{1}, std::string("beta"), std::string(3000, 'b')},
                    {int64_t{2}, std::string("alpha"), std::string("short text")},
                    {int64_t{3}, std::string("gamma"), Cell{}},
                },
            .keys = {"id"}};
        QueryTest::SetUp();
    }
};

TEST_F(LongOrdering, LongValuesAreReadAgainByKeyForEachSortedRow) {
    Rows rows = ordered("SELECT title, body FROM docs ORDER BY title");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((Row{"alpha", "short text"}), rows[0]);
    EXPECT_EQ((Row{"beta", std::string(3000, 'b')}), rows[1]);
    EXPECT_EQ((Row{"gamma", "NULL"}), rows[2]);
    // One keyed read per delivered row, the row with the NULL body included. SetUp sets the
    // counter to zero.
    EXPECT_EQ(3, memlink::state.rows_fetched_by_key);
}

TEST_F(LongOrdering, ARowDeletedMeanwhileDeliversNullForItsLongColumns) {
    prepare("SELECT title, body FROM docs ORDER BY title DESC");
    EXEC* exec = begin_exec();
    exec->row_function = plain_row;
    ASSERT_EQ(0, sort_for_order_by(query(), stmt())) << diagnostic();
    // The row goes after the sort has taken its copy, so the title still arrives while the keyed
    // read for the body finds nothing. Descending titles put alpha last, at index 2.
    memlink::state.tables["docs"].rows.erase(memlink::state.tables["docs"].rows.begin() + 1);  // alpha is gone
    Rows rows;
    while (fetch_select_row(stmt(), SQL_FETCH_NEXT, 0, current_exec_of(stmt())) == 0) rows.push_back(ird_row());
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((Row{"alpha", "NULL"}), rows[2]);
}

TEST_F(LongOrdering, DistinctRowsReadTheirLongValuesAgainByKey) {
    // The key is selected beside the long column: without it DISTINCT over a
    // long column is refused when prepared.
    prepare("SELECT DISTINCT id, title, body FROM docs");
    EXEC* exec = begin_exec();
    // DISTINCT takes its input from inner_row_function, where the ORDER BY tests set row_function.
    exec->inner_row_function = plain_row;
    ASSERT_EQ(0, begin_distinct_sort(query(), stmt())) << diagnostic();
    ASSERT_EQ(0, fill_distinct_sort(stmt(), exec)) << diagnostic();
    Rows rows = drain(fetch_sorted_row, exec);
    // The order of distinct rows is not part of the expectation, so both sides are sorted before
    // they are compared.
    EXPECT_EQ(show(sorted_rows(
                  {{"2", "alpha", "short text"}, {"1", "beta", std::string(3000, 'b')}, {"3", "gamma", "NULL"}})),
              show(sorted_rows(rows)));
}

TEST_F(LongOrdering, ATableWithoutKeysCannotOrderLongColumns) {
    // Keys are removed before prepare, so the statement never sees them. Preparing still succeeds;
    // the refusal comes from the sort.
    memlink::state.tables["docs"].keys.clear();
    prepare("SELECT title, body FROM docs ORDER BY title");
    EXEC* exec = begin_exec();
    exec->row_function = plain_row;
    EXPECT_EQ(-1, sort_for_order_by(query(), stmt()));
    EXPECT_EQ("HY000 General error: Unable to ORDER a rowset with LONG types and no primary key information",
              diagnostic());
}

}  // namespace
}  // namespace qtest
