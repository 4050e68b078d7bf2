// SELECT over the in-memory link against SQLite on the same rows: joins of
// two and three tables (empty tables among them) and WHERE conditions with
// AND, OR, NOT, LIKE, IN, BETWEEN and IS NULL give exactly SQLite's rows,
// whether the link applies the restrictions it is given or ignores them, and
// whatever it tells the optimiser about itself.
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

// Resets the whole shared link state, not just the tables, because it is global and outlives a
// test. Settings left by an earlier case would otherwise leak into the next one. Since it clears
// info and ignore_restrictions, a caller must choose its own settings afterwards.
void load_tables() {
    state.tables.clear();
    state.info.clear();
    state.ignore_restrictions = false;
    memlink::Table t1;
    t1.columns = {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR, 20}, {"c", SQL_DOUBLE}, {"big", SQL_BIGINT}};
    t1.keys = {"a"};
    // Column a holds 2 twice and one NULL, so a <> 2 keeps seven of the ten rows: both 2s fail and
    // the NULL compares as unknown. The empty text and the NULL in b must stay apart, as b = ''
    // finds only the row with a = 5. The value 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, so a comparison of big carried out in doubles would round it to ...992.
    t1.rows = {
        {i(1), s("abc"), d(1.5), i(1099511627776)},  {i(2), s("abd"), d(2.0), i(-5)},
        {i(3), s("ab"), d(2.5), null},                {i(4), s("ABC"), null, i(7)},
        {i(5), s(""), d(-1.0), i(0)},                 {i(6), null, d(6.0), i(6)},
        {i(7), s("abcx"), d(7.25), i(9007199254740993)}, {i(8), s("zzz"), d(0.1), i(8)},
        {null, s("nul"), d(3.0), i(3)},               {i(2), s("two"), d(2.0), i(2)},
    };
    memlink::Table t2;
    t2.columns = {{"a", SQL_INTEGER}, {"x", SQL_VARCHAR, 20}};
    // The two rows with key 2 meet the two in t1 and give four joined rows. With one each for 1, 4
    // and 7, t1.a = t2.a yields seven. Key 9 has no partner, and the NULL key joins nothing, not
    // even the NULL in t1.
    t2.rows = {{i(1), s("one")}, {i(2), s("two")}, {i(2), s("deux")}, {i(4), s("abc")},
               {i(9), s("nine")}, {null, s("none")}, {i(7), null}};
    memlink::Table t3;
    t3.columns = {{"k", SQL_INTEGER}, {"y", SQL_INTEGER}};
    // Key 2 is doubled here as well, so the three-table join gives 2 * 2 * 2 = 8 rows for it and
    // eleven in all. With t3.y > 0 five remain, since -1, 0 and NULL all fail the test.
    t3.rows = {{i(1), i(10)}, {i(2), i(-1)}, {i(2), i(20)}, {i(7), i(0)}, {i(4), null}};
    memlink::Table empty;
    // No rows are added, so a product with this table is empty wherever it stands in FROM.
    // COUNT(*) over it still gives one row holding 0, while GROUP BY e gives no row.
    empty.columns = {{"e", SQL_INTEGER}, {"f", SQL_VARCHAR, 10}};
    state.tables["t1"] = t1;
    state.tables["t2"] = t2;
    state.tables["t3"] = t3;
    state.tables["empty"] = empty;
}

// The queries, written the same for the driver and for SQLite.
const char* const queries[] = {
    "SELECT a, b FROM t1",
    "SELECT a, b FROM t1 WHERE a > 5",
    "SELECT a FROM t1 WHERE 5 < a",
    "SELECT a FROM t1 WHERE a >= 2 AND a <= 4",
    "SELECT a FROM t1 WHERE a <> 2",
    "SELECT a, b FROM t1 WHERE a = 1 OR b = 'zzz'",
    "SELECT a, b FROM t1 WHERE a = 2 OR b = 'two'",
    "SELECT a FROM t1 WHERE a = 1 AND (b = 'abc' OR c > 2)",
    "SELECT a FROM t1 WHERE (a < 3 OR a > 6) AND (b LIKE 'ab%' OR c = 6)",
    "SELECT a FROM t1 WHERE NOT (a = 1)",
    "SELECT a FROM t1 WHERE NOT (a = 1 OR b = 'abd')",
    "SELECT a, b FROM t1 WHERE b LIKE 'abc%'",
    "SELECT a, b FROM t1 WHERE b NOT LIKE 'abc%'",
    "SELECT a, b FROM t1 WHERE b LIKE '%c'",
    "SELECT a, b FROM t1 WHERE b LIKE 'a_c'",
    "SELECT a FROM t1 WHERE a IN (1, 2, 3)",
    "SELECT a FROM t1 WHERE a NOT IN (1, 2, 3)",
    "SELECT a FROM t1 WHERE b IN ('abc', 'zzz', 'none')",
    "SELECT a FROM t1 WHERE a BETWEEN 2 AND 5",
    "SELECT a FROM t1 WHERE a NOT BETWEEN 2 AND 5",
    "SELECT a, b FROM t1 WHERE b IS NULL",
    "SELECT a, b FROM t1 WHERE a IS NULL OR b IS NULL",
    "SELECT a FROM t1 WHERE b IS NOT NULL AND c IS NOT NULL",
    "SELECT a FROM t1 WHERE a < 2.5",
    "SELECT a FROM t1 WHERE a > 2.5",
    "SELECT a FROM t1 WHERE a = 2.0",
    "SELECT a FROM t1 WHERE c = a",
    "SELECT a FROM t1 WHERE c > a + 1",
    "SELECT a FROM t1 WHERE a + 1 = 3",
    "SELECT a FROM t1 WHERE COALESCE(b, 'x') = 'x'",
    "SELECT a FROM t1 WHERE CASE WHEN a > 3 THEN 1 ELSE 0 END = 1",
    "SELECT a FROM t1 WHERE NULLIF(a, 2) IS NULL",
    "SELECT a FROM t1 WHERE big > 1000000",
    "SELECT a FROM t1 WHERE big = 9007199254740993",
    "SELECT a FROM t1 WHERE c <= 0.1",
    "SELECT a FROM t1 WHERE b > 'ab' AND b < 'abd'",
    "SELECT a FROM t1 WHERE b = ''",
    "SELECT t1.a, t2.x FROM t1, t2 WHERE t1.a = t2.a",
    "SELECT t1.a, t2.x FROM t2, t1 WHERE t2.a = t1.a AND t1.c > 1",
    "SELECT t1.a, t2.x FROM t1, t2 WHERE t1.a = t2.a OR t1.b = t2.x",
    "SELECT t1.a, t2.a FROM t1, t2 WHERE t1.a < t2.a AND t2.x LIKE 'n%'",
    "SELECT t1.b, t2.x FROM t1, t2 WHERE t1.b = t2.x",
    "SELECT t1.a, t2.a FROM t1, t2",
    "SELECT t1.a, t2.x, t3.y FROM t1, t2, t3 WHERE t1.a = t2.a AND t2.a = t3.k",
    "SELECT t1.a, t2.x, t3.y FROM t1, t2, t3 WHERE t1.a = t2.a AND t2.a = t3.k AND t3.y > 0",
    "SELECT t1.a, t3.y FROM t1, t2, t3 WHERE t1.a = t3.k AND (t2.a = 9 OR t3.y IS NULL)",
    "SELECT t3.k, t1.b FROM t3, t1 WHERE t1.a IN (1, 7) AND t3.k = t1.a",
    "SELECT t1.a, empty.e FROM t1, empty",
    "SELECT t1.a FROM t1, empty WHERE t1.a = empty.e",
    "SELECT t1.a FROM empty, t1, t2 WHERE t1.a = t2.a",
    "SELECT t1.a FROM t1, t2, empty WHERE t1.a = t2.a OR empty.e = 1",
    "SELECT e FROM empty WHERE e > 1",
    "SELECT COUNT(*), SUM(a), MIN(b), MAX(c) FROM t1",
    "SELECT COUNT(*), SUM(a) FROM t1 WHERE a > 100",
    "SELECT COUNT(*), MAX(e) FROM empty",
    "SELECT COUNT(t2.x) FROM t1, t2 WHERE t1.a = t2.a",
    "SELECT a * 2, b || '!' FROM t1 WHERE a < 4",
    "SELECT e, COUNT(*) FROM empty GROUP BY e",
    "SELECT a, COUNT(*) FROM t1 WHERE a > 100 GROUP BY a",
    "SELECT a, COUNT(*), MAX(c) FROM t1 WHERE a <> 7 GROUP BY a",
    "SELECT t2.a, COUNT(*) FROM t1, t2 WHERE t1.a = t2.a GROUP BY t2.a HAVING COUNT(*) > 1",
    "SELECT DISTINCT a FROM t1 WHERE a < 5",
    "SELECT a, b FROM t1 WHERE a > 2 ORDER BY b DESC",
};

struct LinkSetting {
    // Becomes the last part of the test's name, so each must be distinct and made of letters,
    // digits and underscores only, as GoogleTest demands.
    const char* name;
    bool ignore;
    // The value is a variant because the link reports some items as integers and others as
    // doubles, such as the cost factor 2.0.
    std::map<int32_t, std::variant<int32_t, double>> info;
    bool indexes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LinkSetting. Without it a failure would print the parameter as raw bytes.
void PrintTo(const LinkSetting& setting, std::ostream* out) { *out << setting.name; }

class SelectAgainstSqlite : public memlink::Connection, public ::testing::WithParamInterface<LinkSetting> {
protected:
    void SetUp() override {
        // Has to come first: it clears the flag and the info that the next lines take from the
        // parameter.
        load_tables();
        state.ignore_restrictions = GetParam().ignore;
        state.info = GetParam().info;
        // The cardinalities equal the rows loaded above, 10, 7 and 5, so they must change along
        // with the data. The table named empty gets neither an index nor a cardinality under any
        // setting.
        if (GetParam().indexes) {
            state.tables["t1"].indexes = {{"t1_a", true, {"a"}, 10}, {"t1_b", false, {"b", "c"}, 5}};
            state.tables["t1"].cardinality = 10;
            state.tables["t2"].indexes = {{"t2_a", false, {"a"}, 4}};
            state.tables["t2"].cardinality = 7;
            state.tables["t3"].cardinality = 5;
        }
        // Connecting waits until the state is complete, so that anything the driver asks the link
        // while connecting is answered with this setting's values.
        memlink::Connection::SetUp();
        // Takes no argument and works from the shared state, so the tables must be loaded by now.
        // The fixture owns the handle and closes it in TearDown.
        db_ = memlink::sqlite_copy();
    }
    void TearDown() override {
        sqlite3_close(db_);
        memlink::Connection::TearDown();
    }
    // Stays null if SetUp stops early; sqlite3_close accepts null, so TearDown needs no test.
    sqlite3* db_ = nullptr;
};

// One connection serves the whole list, so every query also runs on whatever the ones before it
// left behind. EXPECT lets the loop go on after a mismatch, and the text streamed after it names
// the query that differed.
TEST_P(SelectAgainstSqlite, EveryQueryGivesSqlitesRows) {
    for (const char* sql : queries) {
        EXPECT_TRUE(agrees_with_sqlite(db_, sql)) << sql;
    }
}

// The pairs differ in who does the filtering. Where ignore is true the link returns rows that fail
// the condition, so the engine has to test them again even when the link claims to take the whole
// WHERE. The rows must not depend on the setting; at most the plan may.
const LinkSetting settings[] = {
    {"plain", false, {}, false},
    {"ignoring", true, {}, false},
    {"capable", false, {{DAL_INFO_RESTRICTIONS, 7}, {DAL_INFO_WHOLE_WHERE, 1}}, false},
    {"capable_ignoring", true, {{DAL_INFO_RESTRICTIONS, 7}, {DAL_INFO_WHOLE_WHERE, 1}}, false},
    {"deferred", false, {{DAL_INFO_DEFERRED, 1}, {DAL_INFO_WHOLE_WHERE, 1}}, false},
    {"indexed", false, {{DAL_INFO_COST_FACTOR, 2.0}, {DAL_INFO_PREFIX, 1}}, true},
    {"indexed_ignoring", true, {{DAL_INFO_DEFERRED, 1}}, true},
};

// The generator puts the setting's name in place of an index, giving for example
// Links/SelectAgainstSqlite.EveryQueryGivesSqlitesRows/plain, which a test filter can select.
INSTANTIATE_TEST_SUITE_P(Links, SelectAgainstSqlite, ::testing::ValuesIn(settings),
                         [](const ::testing::TestParamInfo<LinkSetting>& p) { return std::string(p.param.name); });

}  // namespace
