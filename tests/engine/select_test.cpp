// Queries through the driver's entry points over the in-memory link give
// exactly SQLite's rows: one table, joins of two and three tables (empty
// ones too), WHERE with AND, OR, NOT, LIKE, IN, BETWEEN and IS NULL; whether
// the link filters by the restrictions it is sent, ignores them, takes OR-ed
// alternatives, or delivers values on demand.
#include "select_fixture.h"

namespace selecttest {
namespace {

using memlink::Cell;

// Cells of this link are optional texts, numbers included. The same text goes to the link and into
// SQLite's INSERT.
Cell n(int v) { return std::to_string(v); }
// Also used for doubles and dates, as in 1.5 or 2020-01-01: the column's type, not the helper,
// decides how the text is read.
Cell s(const char* v) { return std::string(v); }
// Holds no text, which table() writes as NULL; s("") would be an empty string instead.
const Cell null;

class Differential : public Select {
protected:
    void SetUp() override {
        Select::SetUp();
        // Key 3 appears twice and one key is NULL. Texts differ in case, so LIKE 'ab%' and LIKE
        // 'AB%' both match abc, ABCD, abd, Abx and the second abc under SQLite's default rules.
        // The text %odd_ has LIKE's wildcards as plain data. Only the rows with 6 and 8 satisfy a
        // = c, which compares an integer with a double.
        table("t1", {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR, 20}, {"c", SQL_DOUBLE}, {"d", SQL_TYPE_DATE}},
              {{n(1), s("abc"), s("1.5"), s("2020-01-01")},
               {n(2), s("ABCD"), s("2.5"), s("2020-01-02")},
               {n(3), s("abd"), null, s("2020-01-03")},
               {n(4), null, s("4.25"), null},
               {n(5), s("Abx"), s("-1"), s("2020-02-01")},
               {n(6), s("xyz"), s("6"), s("2021-01-01")},
               {null, s("abc"), s("7"), s("2020-01-01")},
               {n(8), s("%odd_"), s("8"), s("2019-12-31")},
               {n(3), s("zzz"), s("9.75"), s("2020-01-03")}});
        // The two 3s here and the two in t1 make four joined rows; with one each for 1 and 5 the
        // join on a gives six. Key 7 and the NULL match nothing.
        table("t2", {{"a", SQL_INTEGER}, {"x", SQL_VARCHAR, 10}},
              {{n(1), s("p")}, {n(3), s("q")}, {n(3), s("r")}, {n(7), s("p")}, {null, s("s")}, {n(5), null}});
        // The doubled p turns the single t1 row with key 1 into two in the three-table join.
        // Together with four rows for key 3 that makes six, or five once t3.y > 10 removes the 10.
        table("t3", {{"x", SQL_VARCHAR, 10}, {"y", SQL_INTEGER}},
              {{s("p"), n(10)}, {s("q"), n(20)}, {s("r"), n(30)}, {s("p"), n(40)}});
        table("none", {{"a", SQL_INTEGER}, {"z", SQL_VARCHAR, 10}}, {});
    }

    // Each case is the driver's text and SQLite's text (the same when no
    // second text is given).
    struct Case {
        const char* ours;
        // Needed where the driver's text uses an ODBC escape such as {d '2020-01-03'}, which
        // SQLite cannot parse.
        const char* theirs = nullptr;
    };

    // A driver failure comes back from rows() as an ERROR row, so it fails this comparison even
    // when SQLite returns no rows. The mode is part of the message because the same query runs
    // once under each.
    void expect_same_rows(const std::vector<Case>& cases, const std::string& mode) {
        for (const Case& c : cases) {
            Rows want = oracle(c.theirs ? c.theirs : c.ours);
            EXPECT_EQ(want, rows(c.ours)) << mode << ": " << c.ours;
        }
    }

    // Every link behaviour the engine must give the same rows under.
    void under_every_link(const std::vector<Case>& cases) {
        // Two of the modes return rows the restrictions should have removed, one of them while
        // claiming to take those restrictions. They show whether the engine checks the conditions
        // again itself.
        struct Mode {
            const char* name;
            std::map<int, int32_t> info;
            bool ignore;
        } modes[] = {
            {"link filters, no capabilities", {}, false},
            {"link ignores every restriction", {}, true},
            {"link takes column pairs and IS NULL", {{DAL_INFO_RESTRICTIONS, 5}}, false},
            {"link takes LIKE too, ignoring it", {{DAL_INFO_RESTRICTIONS, 7}}, true},
            {"link takes OR-ed alternatives", {{DAL_INFO_RESTRICTIONS, 5}, {DAL_INFO_WHOLE_WHERE, 1}}, false},
            {"link delivers values on demand", {{DAL_INFO_DEFERRED, 1}, {DAL_INFO_WHOLE_WHERE, 1}}, false},
        };
        // All modes run on the one connection opened in SetUp. Anything the engine remembered
        // about the link from connecting would therefore stay in force for later modes.
        for (const Mode& m : modes) {
            // Both settings are assigned on every pass, so no mode inherits from the one before.
            // The last one stays in place when the loop ends.
            memlink::state.info = m.info;
            memlink::state.ignore_restrictions = m.ignore;
            expect_same_rows(cases, m.name);
        }
    }
};

// NULLs decide many of these. NOT (a = 3) drops the row whose a is NULL, as the negation of
// unknown is still unknown. But d = '2020-01-01' OR a = 8 keeps that row, because its date alone
// makes the condition true. The query with 1 = 0 must give no rows at all.
TEST_F(Differential, OneTableWithEveryKindOfCondition) {
    under_every_link({
        {"SELECT a, b FROM t1"},
        {"SELECT a FROM t1 WHERE a > 3"},
        {"SELECT a FROM t1 WHERE 3 < a"},
        {"SELECT a FROM t1 WHERE a <> 3"},
        {"SELECT a, b FROM t1 WHERE a = 3 AND b = 'zzz'"},
        {"SELECT a, b FROM t1 WHERE a = 1 OR b = 'abd'"},
        {"SELECT a, b FROM t1 WHERE a = 1 OR b = 'abc' OR c > 7"},
        {"SELECT a FROM t1 WHERE NOT (a = 3)"},
        {"SELECT a FROM t1 WHERE NOT (a = 3 OR b = 'abc')"},
        {"SELECT a, b FROM t1 WHERE b LIKE 'ab%'"},
        {"SELECT a, b FROM t1 WHERE b LIKE 'AB%'"},
        {"SELECT a, b FROM t1 WHERE b NOT LIKE 'ab%'"},
        {"SELECT a, b FROM t1 WHERE b LIKE '%b%'"},
        {"SELECT a, b FROM t1 WHERE b LIKE 'a_c'"},
        {"SELECT a FROM t1 WHERE a IN (1, 3, 5)"},
        {"SELECT a FROM t1 WHERE a NOT IN (1, 3, 5)"},
        {"SELECT a FROM t1 WHERE a BETWEEN 2 AND 5"},
        {"SELECT a FROM t1 WHERE a NOT BETWEEN 2 AND 5"},
        {"SELECT a, b FROM t1 WHERE b IS NULL"},
        {"SELECT a, b FROM t1 WHERE b IS NOT NULL AND a IS NOT NULL"},
        {"SELECT a FROM t1 WHERE (a = 1 OR a = 2) AND b IS NOT NULL"},
        {"SELECT a FROM t1 WHERE (a < 3 OR a > 5) AND (b LIKE 'a%' OR c < 0)"},
        {"SELECT a, c FROM t1 WHERE c > 2.5"},
        {"SELECT a, c FROM t1 WHERE c >= 2.5 AND c < 7"},
        {"SELECT a FROM t1 WHERE a < 2.5"},
        {"SELECT a FROM t1 WHERE a = 3.0"},
        {"SELECT a FROM t1 WHERE a = c"},
        {"SELECT a FROM t1 WHERE a = a + 0"},
        {"SELECT a FROM t1 WHERE b = 'a text far longer than the column'"},
        {"SELECT a, d FROM t1 WHERE d >= {d '2020-01-03'}", "SELECT a, d FROM t1 WHERE d >= '2020-01-03'"},
        {"SELECT a, d FROM t1 WHERE d = {d '2020-01-01'} OR a = 8",
         "SELECT a, d FROM t1 WHERE d = '2020-01-01' OR a = 8"},
        {"SELECT a FROM t1 WHERE 1 = 0"},
        {"SELECT a FROM t1 WHERE 1 = 1 AND a > 5"},
        {"SELECT a + 1, b || '!' FROM t1 WHERE a >= 5"},
    });
}

// Several joins are written in both table orders or put the empty table first, in the middle or
// last, so a plan that starts from any of them is compared. The OR across two tables cannot be
// settled from one table alone, so it needs the joined row.
TEST_F(Differential, JoinsOfTwoAndThreeTables) {
    under_every_link({
        {"SELECT t1.a, t2.x FROM t1, t2 WHERE t1.a = t2.a"},
        {"SELECT t1.a, t2.x FROM t2, t1 WHERE t2.a = t1.a"},
        {"SELECT t1.a, t2.x FROM t1, t2 WHERE t1.a = t2.a AND t2.x = 'p'"},
        {"SELECT t1.a, t2.x FROM t1, t2 WHERE t1.a = t2.a AND (t2.x = 'q' OR t1.b LIKE 'a%')"},
        {"SELECT t1.a, t2.a FROM t1, t2 WHERE t1.a < t2.a"},
        {"SELECT t1.a, t2.x FROM t1, t2 WHERE t1.a = 1 OR t2.x = 'r'"},
        {"SELECT t1.a, t2.x, t3.y FROM t1, t2, t3 WHERE t1.a = t2.a AND t2.x = t3.x"},
        {"SELECT t1.a, t3.y FROM t1, t2, t3 WHERE t1.a = t2.a AND t2.x = t3.x AND t3.y > 10"},
        {"SELECT t2.x, t3.y FROM t2, t3 WHERE t2.x = t3.x OR t3.y = 30"},
        {"SELECT t2.x, t3.y FROM t2, t3"},
        {"SELECT t1.a, none.z FROM t1, none"},
        {"SELECT t1.a, none.z FROM none, t1 WHERE none.a = t1.a"},
        {"SELECT t1.a FROM t1, t2, none WHERE t1.a = t2.a"},
        {"SELECT t2.x FROM t2, none, t3 WHERE t2.x = t3.x"},
    });
}

// Without GROUP BY there is exactly one row even over no input: the query on none gives
// 0|NULL|NULL. With a = 1 OR b = 'abc' the count is 2, not 3, because the first row meets both
// alternatives and must count once. The last query has no table and gives the single row 3|x.
TEST_F(Differential, SetFunctionsWithoutGroupingAndRowsWithoutTables) {
    under_every_link({
        {"SELECT COUNT(*) FROM t1"},
        {"SELECT COUNT(*), MIN(a), MAX(a), SUM(a) FROM t1 WHERE b LIKE 'a%'"},
        {"SELECT COUNT(*), SUM(a), MAX(z) FROM none"},
        {"SELECT COUNT(*) FROM t1 WHERE a > 100"},
        {"SELECT COUNT(*) FROM t1, t2 WHERE t1.a = t2.a"},
        {"SELECT COUNT(*) FROM t1 WHERE a = 1 OR b = 'abc'"},
        {"SELECT 1 + 2, 'x'"},
    });
}

}  // namespace
}  // namespace selecttest
