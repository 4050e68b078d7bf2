// What the executor hands the links: the restrictions each scan starts with
// (as the in-memory link logs them), the time-outs, the OR mode, and what is
// never pushed because the link would judge it differently from the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/memory_link.h"

namespace {

using memlink::Cell;
using memlink::state;
using memlink::i;
using memlink::s;

class Restrictions : public memlink::Connection {
protected:
    void SetUp() override {
        state.tables.clear();
        state.info.clear();
        state.ignore_restrictions = false;
        memlink::Table t;
        t.columns = {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR, 10}, {"c", SQL_DOUBLE}, {"n", SQL_INTEGER},
                     {"d", SQL_TYPE_DATE}};
        for (int k = 1; k <= 20; ++k)
            t.rows.push_back({i(k), s(k % 2 ? "abc" : "xyz"), Cell(k * 0.5), i(k % 3), s("2020-01-02")});
        state.tables["t"] = t;
        memlink::Table u;
        u.columns = {{"k", SQL_INTEGER}, {"v", SQL_VARCHAR, 10}};
        for (int k = 1; k <= 5; ++k) u.rows.push_back({i(k), s("v")});
        state.tables["u"] = u;
        memlink::Connection::SetUp();
    }
    // The scans started by one query, with the rows it delivered.
    std::vector<std::string> starts_of(const std::string& sql, size_t* rows = nullptr) {
        state.starts.clear();
        memlink::Rows r = query(sql);
        if (rows) *rows = r.size();
        return state.starts;
    }
};

TEST_F(Restrictions, ComparisonsArePushedSubjectFirst) {
    struct Case {
        const char* sql;
        std::vector<std::string> starts;
        size_t rows;
    } cases[] = {
        {"SELECT a FROM t", {"t: -"}, 20},
        {"SELECT a FROM t WHERE a > 5", {"t: a > 5"}, 15},
        {"SELECT a FROM t WHERE 5 < a", {"t: a > 5"}, 15},
        {"SELECT a FROM t WHERE 5 >= a", {"t: a <= 5"}, 5},
        {"SELECT a FROM t WHERE a = 3 AND b = 'abc'", {"t: a = 3 AND b = 'abc'"}, 1},
        {"SELECT a FROM t WHERE b = 'abc' AND a = 3", {"t: a = 3 AND b = 'abc'"}, 1},
        // LIKE ignores case: the range runs from the prefix in capitals to the
        // prefix in small letters raised by one, so that no match is left out.
        {"SELECT a FROM t WHERE b LIKE 'abc%'", {"t: b >= 'ABC' AND b < 'abd'"}, 10},
        {"SELECT a FROM t WHERE b LIKE '%bc'", {"t: -"}, 10},
        {"SELECT a FROM t WHERE b NOT LIKE 'abc%'", {"t: -"}, 10},
        // An IN list is written as comparisons joined by OR: one scan per value.
        {"SELECT a FROM t WHERE a IN (1, 2)", {"t: a = 1", "t: a = 2"}, 2},
        {"SELECT a FROM t WHERE b IS NULL", {"t: -"}, 0},
        {"SELECT a FROM t WHERE a = n", {"t: -"}, 2},
    };
    for (const Case& c : cases) {
        size_t rows = 0;
        EXPECT_EQ(c.starts, starts_of(c.sql, &rows)) << c.sql;
        EXPECT_EQ(c.rows, rows) << c.sql;
    }
}

TEST_F(Restrictions, ALinkThatTakesMoreIsGivenMore) {
    state.info[DAL_INFO_RESTRICTIONS] = 1 | 2 | 4;
    EXPECT_EQ(std::vector<std::string>{"t: b LIKE"}, starts_of("SELECT a FROM t WHERE b LIKE 'abc%'"));
    EXPECT_EQ(std::vector<std::string>{"t: b IS NULL"}, starts_of("SELECT a FROM t WHERE b IS NULL"));
    EXPECT_EQ(std::vector<std::string>{"t: b IS NOT NULL"}, starts_of("SELECT a FROM t WHERE b IS NOT NULL"));
    EXPECT_EQ(std::vector<std::string>{"t: a = n"}, starts_of("SELECT a FROM t WHERE a = n"));
}

// Nothing below an OR, CASE, COALESCE, NULLIF, NOT or a function argument
// is pushed; nor a value that names the restricted table's own column, nor a
// value that does not convert exactly to the column's type.
TEST_F(Restrictions, UnsafeConditionsAreNeverPushed) {
    const char* queries[] = {
        "SELECT a FROM t WHERE COALESCE(a, 0) = 3",
        "SELECT a FROM t WHERE CASE WHEN a = 3 THEN 1 ELSE 0 END = 1",
        "SELECT a FROM t WHERE NULLIF(a, 3) IS NULL",
        "SELECT a FROM t WHERE ABS(a) = 3",
        "SELECT a FROM t WHERE a > n + 1",
        "SELECT a FROM t WHERE a < 2.5",
        "SELECT a FROM t WHERE a = 2.5",
        "SELECT a FROM t WHERE b = 'abcdefghijklmnop'",
        "SELECT a FROM t WHERE d < {ts '2020-01-02 00:00:01'}",
    };
    for (const char* sql : queries) {
        std::vector<std::string> starts = starts_of(sql);
        ASSERT_EQ(1u, starts.size()) << sql;
        EXPECT_EQ("t: -", starts[0]) << sql;
    }
    // NOT over comparisons is written as the opposite comparisons, which are pushed.
    EXPECT_EQ(std::vector<std::string>{"t: a <> 3"}, starts_of("SELECT a FROM t WHERE NOT (a = 3)"));
    EXPECT_EQ(std::vector<std::string>{"t: n = 1 AND a <> 1 AND a <> 4"},
              starts_of("SELECT a FROM t WHERE n = 1 AND NOT (a = 1 OR a = 4)"));
    // Under an OR inside a conjunct only the conjunct outside is pushed: ORs
    // whose spreading would make more than 64 disjuncts stay one condition.
    size_t rows = 0;
    std::vector<std::string> starts = starts_of(
        "SELECT a FROM t WHERE n = 1 AND (a = 1 OR a = 2 OR a = 3 OR a = 4 OR a = 5 OR a = 6 OR a = 7 OR a = 8 "
        "OR a = 9) AND (b = 'abc' OR b = 'b' OR b = 'c' OR b = 'd' OR b = 'e' OR b = 'f' OR b = 'g' OR b = 'h')",
        &rows);
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("t: n = 1", starts[0]);
    EXPECT_EQ(2u, rows) << "a = 1 and a = 7 have n = 1 and b 'abc'";
}

// A value is pushed only in the column's own type and only when the link's
// comparison then means what the engine's does.
TEST_F(Restrictions, ValuesArePushedOnlyWhenTheyConvertExactly) {
    state.info[DAL_INFO_RESTRICTIONS] = 1 | 2 | 4;
    struct Case {
        const char* sql;
        const char* start;
    } cases[] = {
        {"SELECT a FROM t WHERE a = 3.0", "t: a = 3"},
        {"SELECT a FROM t WHERE a = 3000000000", "t: -"},           // outside the column's range
        {"SELECT a FROM t WHERE a < 0 AND b = 5", "t: a < 0"},      // a number for a text column
        {"SELECT a FROM t WHERE c = 2", "t: -"},                    // "=" on doubles compares six decimals
        {"SELECT a FROM t WHERE c < 2", "t: c < 2"},
        {"SELECT a FROM t WHERE d = {ts '2020-01-02 00:00:00'}", "t: d = 2020-01-02"},
        {"SELECT a FROM t WHERE d = {ts '2020-01-02 10:00:00'}", "t: -"},  // a time of day for a DATE
        {"SELECT a FROM t WHERE a = c", "t: -"},                    // an integer and a double column
        {"SELECT a FROM t WHERE b LIKE 'abcdefghijk%'", "t: b LIKE"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::vector<std::string>{c.start}, starts_of(c.sql)) << c.sql;
    state.info.clear();
    EXPECT_EQ(std::vector<std::string>{"t: -"}, starts_of("SELECT a FROM t WHERE b LIKE 'abcdefghijk%'"))
        << "a prefix longer than the column";
}

// A LIKE prefix of accented, CJK or emoji characters: the range's bounds are
// well-formed UTF-8, the upper one the prefix (ASCII letters in small
// letters) with its last character raised to the next code point; a prefix
// the column's length in characters can hold is pushed even when its bytes
// are more; the rows are the engine's.
TEST_F(Restrictions, LikePrefixesOfMultiByteCharacters) {
    memlink::Table w;
    w.columns = {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR, 6}};
    const char* names[] = {"Caf\xc3\xa9", "CAF\xc3\xa9", "Caf\xc3\x89", "Caf\xc3\xbf", "Caf\xc4\x80",
                           "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"};
    int k = 0;
    for (const char* name : names) w.rows.push_back({i(++k), s(name)});
    state.tables["w"] = w;
    struct Case {
        const char* sql;
        const char* start;
        size_t rows;
    } cases[] = {
        {"SELECT a FROM w WHERE b LIKE 'caf\xc3\xa9%'", "w: b >= 'CAF\xc3\xa9' AND b < 'caf\xc3\xaa'", 2},
        {"SELECT a FROM w WHERE b LIKE 'Caf\xc3\xbf'", "w: b >= 'CAF\xc3\xbf' AND b < 'caf\xc4\x80'", 1},
        {"SELECT a FROM w WHERE b LIKE 'caf_'", "w: b >= 'CAF' AND b < 'cag'", 5},
        {"SELECT a FROM w WHERE b LIKE '\xe4\xb8\xad_'", "w: b >= '\xe4\xb8\xad' AND b < '\xe4\xb8\xae'", 1},
        // Three characters of twelve bytes in a column of six characters.
        {"SELECT a FROM w WHERE b LIKE '\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80%'",
         "w: b >= '\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80' AND b < "
         "'\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x81'",
         1},
        // A prefix that is not UTF-8 is not sent.
        {"SELECT a FROM w WHERE b LIKE 'Caf\xc3%'", "w: -", 0},
    };
    for (const Case& c : cases) {
        size_t rows = 0;
        EXPECT_EQ(std::vector<std::string>{c.start}, starts_of(c.sql, &rows)) << c.sql;
        EXPECT_EQ(c.rows, rows) << c.sql;
    }
}

TEST_F(Restrictions, EqualityComesFirstThenComparisonsThenPredicates) {
    state.info[DAL_INFO_RESTRICTIONS] = 4;
    EXPECT_EQ(std::vector<std::string>{"t: a = 1 AND b = 'abc' AND c > 1 AND b IS NOT NULL"},
              starts_of("SELECT a FROM t WHERE b IS NOT NULL AND c > 1 AND b = 'abc' AND a = 1"));
}

TEST_F(Restrictions, AlternativesGoToALinkThatTakesTheWholeCondition) {
    state.info[DAL_INFO_WHOLE_WHERE] = 1;
    size_t rows = 0;
    EXPECT_EQ(std::vector<std::string>{"t: a = 1 OR b = 'xyz'"},
              starts_of("SELECT a FROM t WHERE a = 1 OR b = 'xyz'", &rows));
    EXPECT_EQ(11u, rows);
    // An alternative that is not a restriction: nothing is sent, the engine filters.
    EXPECT_EQ(std::vector<std::string>{"t: -"}, starts_of("SELECT a FROM t WHERE a = 1 OR a + 1 = 5", &rows));
    EXPECT_EQ(2u, rows);
    EXPECT_EQ(std::vector<std::string>{"t: -"}, starts_of("SELECT a FROM t WHERE a = 1 OR a < 2.5", &rows));
    EXPECT_EQ(2u, rows);
    // Nor when the link does not take one of them (IS NULL here).
    EXPECT_EQ(std::vector<std::string>{"t: -"}, starts_of("SELECT a FROM t WHERE a = 1 OR b IS NULL", &rows));
    EXPECT_EQ(1u, rows);
    // With an AND the condition is split into disjuncts instead.
    std::vector<std::string> split = starts_of("SELECT a FROM t WHERE a = 1 OR (a = 2 AND n = 2)", &rows);
    EXPECT_EQ((std::vector<std::string>{"t: a = 1", "t: a = 2 AND n = 2"}), split);
    EXPECT_EQ(2u, rows);
}

TEST_F(Restrictions, DisjunctsRunOneAfterTheOtherAndARowComesOnce) {
    size_t rows = 0;
    EXPECT_EQ((std::vector<std::string>{"t: a = 3", "t: b = 'abc'"}),
              starts_of("SELECT a FROM t WHERE a = 3 OR b = 'abc'", &rows));
    EXPECT_EQ(10u, rows) << "row 3 satisfies both disjuncts and is delivered once";
}

TEST_F(Restrictions, JoinedTablesAreRestrictedByTheOuterRow) {
    std::vector<std::string> starts = starts_of("SELECT t.a, u.k FROM t, u WHERE t.a = u.k AND u.k > 3");
    // u (FROM item 1) is the outer loop unless statistics say otherwise; t is
    // started once per row of u with that row's key.
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ("u: k > 3", starts[0]);
    ASSERT_EQ(3u, starts.size());
    EXPECT_EQ("t: a = 4", starts[1]);
    EXPECT_EQ("t: a = 5", starts[2]);
}

TEST_F(Restrictions, AWhereThatCanNeverHoldFetchesNothing) {
    size_t rows = 1;
    state.fetches = 0;
    starts_of("SELECT a FROM t WHERE 1 = 0", &rows);
    EXPECT_EQ(0u, rows);
    EXPECT_EQ(0, state.fetches);
}

TEST_F(Restrictions, TheStatementsTimeOutReachesTheLink) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0)));
    query("SELECT a FROM t WHERE a > 1");
    ASSERT_FALSE(state.timeouts.empty());
    EXPECT_GE(state.timeouts[0], 1);
    EXPECT_LE(state.timeouts[0], 30);
}

TEST_F(Restrictions, TopAndMaxRowsLimitTheRows) {
    EXPECT_EQ(5u, query("SELECT TOP 5 a FROM t").size());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0)));
    EXPECT_EQ(3u, query("SELECT TOP 5 a FROM t").size());
    EXPECT_EQ(3u, query("SELECT a FROM t").size());
}

TEST_F(Restrictions, AQueryWithoutTablesHasOneRow) {
    memlink::Rows rows = query("SELECT 1 + 1, 'x'");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"2", "x"}), rows[0]);
}

TEST_F(Restrictions, ClosingTheCursorClosesEveryIterator) {
    SQLCHAR sql[] = "SELECT t.a FROM t, u WHERE t.a = u.k";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(hstmt_, sql, SQL_NTS))) << diagnostics(hstmt_);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(hstmt_)));
    EXPECT_GT(state.open_iterators, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(hstmt_, SQL_CLOSE)));
    EXPECT_EQ(0, state.open_iterators);
}

}  // namespace
