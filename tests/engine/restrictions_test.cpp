// What the links are sent: the restrictions of every scan start as the
// in-memory link logs them ("table: a > 5 AND b < 'x'", alternatives joined
// by OR, "(all)" for none), and the conditions that must never be sent.
#include <ctime>

#include "engine/executor.h"
#include "select_fixture.h"

namespace selecttest {
namespace {

using memlink::Cell;

class Restrictions : public Select {
protected:
    void SetUp() override {
        Select::SetUp();
        table("t", {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR, 8}, {"c", SQL_DOUBLE}, {"d", SQL_TYPE_DATE},
                    {"e", SQL_INTEGER}},
              {{Cell("1"), Cell("abc"), Cell("1.5"), Cell("2020-01-01"), Cell("1")},
               {Cell("6"), Cell("ABCx"), Cell("2"), Cell("2020-01-02"), Cell("7")},
               {Cell("7"), Cell(), Cell("3"), Cell(), Cell("7")}});
        table("u", {{"a", SQL_INTEGER}, {"y", SQL_VARCHAR, 8}}, {{Cell("1"), Cell("p")}, {Cell("6"), Cell("q")}});
    }

    // The scan starts of one query, after its rows were read.
    std::vector<std::string> starts_of(const std::string& text) {
        memlink::state.starts.clear();
        Rows r = rows(text);
        if (!r.empty() && r[0].rfind("ERROR", 0) == 0) ADD_FAILURE() << text << ": " << r[0];
        return memlink::state.starts;
    }
    using Log = std::vector<std::string>;
};

TEST_F(Restrictions, ComparisonsAreSentSubjectFirst) {
    struct {
        const char* query;
        Log sent;
    } cases[] = {
        {"SELECT a FROM t WHERE a > 5", {"t: a > 5"}},
        {"SELECT a FROM t WHERE 5 < a", {"t: a > 5"}},
        {"SELECT a FROM t WHERE 5 >= a", {"t: a <= 5"}},
        {"SELECT a FROM t WHERE a = 1 AND b = 'abc'", {"t: a = 1 AND b = 'abc'"}},
        {"SELECT a FROM t WHERE a BETWEEN 2 AND 6", {"t: a >= 2 AND a <= 6"}},
        {"SELECT a FROM t WHERE d = {d '2020-01-02'}", {"t: d = {d 2020-01-02}"}},
        {"SELECT a FROM t WHERE a = 3.0", {"t: a = 3"}},
        {"SELECT a FROM t", {"t: (all)"}},
    };
    for (auto& c : cases) EXPECT_EQ(c.sent, starts_of(c.query)) << c.query;
}

TEST_F(Restrictions, EqualityComesFirstThenComparisonsThenPredicates) {
    memlink::state.info[DAL_INFO_RESTRICTIONS] = 4;  // IS NULL is taken
    EXPECT_EQ(Log{"t: a = 1 AND b = 'abc' AND c > 1 AND b IS NOT NULL"},
              starts_of("SELECT a FROM t WHERE b IS NOT NULL AND c > 1 AND b = 'abc' AND a = 1"));
}

TEST_F(Restrictions, LikeIsSentAsARangeThatKeepsEveryMatchWhateverItsCase) {
    EXPECT_EQ(Log{"t: b >= 'ABC' AND b < 'abd'"}, starts_of("SELECT a FROM t WHERE b LIKE 'abc%'"));
    EXPECT_EQ((Rows{"1", "6"}), rows("SELECT a FROM t WHERE b LIKE 'abc%'")) << "ABCx matches: LIKE ignores case";
    EXPECT_EQ(Log{"t: b >= '12' AND b < '13'"}, starts_of("SELECT a FROM t WHERE b LIKE '12_'"));
    EXPECT_EQ(Log{"t: (all)"}, starts_of("SELECT a FROM t WHERE b LIKE '%abc'")) << "no literal prefix";
    EXPECT_EQ(Log{"t: (all)"}, starts_of("SELECT a FROM t WHERE b NOT LIKE 'abc%'"));
    EXPECT_EQ(Log{"t: (all)"}, starts_of("SELECT a FROM t WHERE b LIKE 'abcdefghij%'")) << "longer than the column";
    memlink::state.info[DAL_INFO_RESTRICTIONS] = 2;  // LIKE is taken as it stands
    EXPECT_EQ(Log{"t: b LIKE"}, starts_of("SELECT a FROM t WHERE b LIKE 'abc%'"));
    EXPECT_EQ(Log{"t: b LIKE"}, starts_of("SELECT a FROM t WHERE b NOT LIKE 'abc%'"));
}

TEST_F(Restrictions, PredicatesGoOnlyToLinksThatTakeThem) {
    EXPECT_EQ(Log{"t: (all)"}, starts_of("SELECT a FROM t WHERE b IS NULL"));
    EXPECT_EQ(Log{"t: (all)"}, starts_of("SELECT a FROM t WHERE a = e"));
    // The parser writes an IN list as comparisons joined by OR: one scan per value.
    EXPECT_EQ((Log{"t: b = 'abc'", "t: b = 'x'"}), starts_of("SELECT a FROM t WHERE b IN ('abc', 'x')"));
    memlink::state.info[DAL_INFO_RESTRICTIONS] = 5;
    EXPECT_EQ(Log{"t: b IS NULL"}, starts_of("SELECT a FROM t WHERE b IS NULL"));
    EXPECT_EQ(Log{"t: b IS NOT NULL"}, starts_of("SELECT a FROM t WHERE b IS NOT NULL"));
    EXPECT_EQ(Log{"t: a = e"}, starts_of("SELECT a FROM t WHERE a = e"));
    EXPECT_EQ(Log{"t: (all)"}, starts_of("SELECT a FROM t WHERE a = c")) << "an integer and a double column";
}

TEST_F(Restrictions, NothingUnsafeIsEverSent) {
    memlink::state.info[DAL_INFO_RESTRICTIONS] = 7;
    const char* unsafe[] = {
        "SELECT a FROM t WHERE a < 2.5",                        // not an integer
        "SELECT a FROM t WHERE a = 3000000000",                 // outside the column's range
        "SELECT a FROM t WHERE b = 'longer than eight'",        // longer than the column
        "SELECT a FROM t WHERE b = 5",                          // a number for a text column
        "SELECT a FROM t WHERE c = 2",                          // "=" on doubles compares six decimals here
        "SELECT a FROM t WHERE a = e + 1",                      // the value names the table's own column
        "SELECT a FROM t WHERE COALESCE(a, 0) = 1",
        "SELECT a FROM t WHERE CASE WHEN a = 1 THEN 1 ELSE 0 END = 1",
        "SELECT a FROM t WHERE ABS(a) = 1",
    };
    for (const char* q : unsafe) {
        Log log = starts_of(q);
        EXPECT_EQ(Log{"t: (all)"}, log) << q;
        EXPECT_EQ(oracle(q), rows(q)) << q;
    }
    // A time of day against a DATE column (which compares date parts here).
    EXPECT_EQ(Log{"t: (all)"}, starts_of("SELECT a FROM t WHERE d = {ts '2020-01-02 10:00:00'}"));
    EXPECT_EQ(Log{"t: d = {d 2020-01-02}"}, starts_of("SELECT a FROM t WHERE d = {ts '2020-01-02 00:00:00'}"));
    // The parser turns NOT round into the opposite comparisons, which are sent.
    EXPECT_EQ(Log{"t: a <> 1"}, starts_of("SELECT a FROM t WHERE NOT (a = 1)"));
    EXPECT_EQ(Log{"t: a <> 1 AND a <> 6"}, starts_of("SELECT a FROM t WHERE NOT (a = 1 OR a = 6)"));
    // Under OR nothing is sent unless the link takes alternatives.
    EXPECT_EQ((Log{"t: a = 1", "t: b = 'abc'"}), starts_of("SELECT a FROM t WHERE a = 1 OR b = 'abc'"))
        << "one scan per disjunct, each with its own restriction";
}

TEST_F(Restrictions, AlternativesGoToALinkThatTakesThemOnlyAllTogether) {
    memlink::state.info[DAL_INFO_WHOLE_WHERE] = 1;
    EXPECT_EQ(Log{"t: a = 1 OR b = 'ABCx'"}, starts_of("SELECT a FROM t WHERE a = 1 OR b = 'ABCx'"));
    EXPECT_EQ(Log{"t: a = 1 OR a > 6 OR c < 2"}, starts_of("SELECT a FROM t WHERE a = 1 OR a > 6 OR c < 2"));
    // An alternative that cannot be sent (an AND, an IS NULL or LIKE the link
    // does not take, an inexact value): no alternatives at all.
    EXPECT_EQ((Log{"t: a = 1", "t: b <> 'abc' AND c <= 1"}),
              starts_of("SELECT a FROM t WHERE a = 1 OR NOT (b = 'abc' OR c > 1)"));
    EXPECT_EQ((Log{"t: a = 1", "t: b = 'abc' AND c > 1"}),
              starts_of("SELECT a FROM t WHERE a = 1 OR (b = 'abc' AND c > 1)"));
    EXPECT_EQ((Log{"t: a = 1", "t: (all)"}), starts_of("SELECT a FROM t WHERE a = 1 OR b IS NULL"));
    EXPECT_EQ(Log{"t: (all)"}, starts_of("SELECT a FROM t WHERE a = 1 OR a = 2.5"));
    for (const char* q : {"SELECT a FROM t WHERE a = 1 OR a = 2.5", "SELECT a FROM t WHERE a = 1 OR b = 'ABCx'"})
        EXPECT_EQ(oracle(q), rows(q)) << q;
}

TEST_F(Restrictions, AJoinRestrictsTheInnerTableByEachOuterRow) {
    // Without statistics the FROM order stays: the first table is the inner loop.
    Log log = starts_of("SELECT t.a, u.y FROM t, u WHERE t.a = u.a");
    EXPECT_EQ((Log{"u: (all)", "t: a = 1", "t: a = 6"}), log);
    log = starts_of("SELECT t.a, u.y FROM t, u WHERE t.a = u.a AND u.y = 'q'");
    EXPECT_EQ((Log{"u: y = 'q'", "t: a = 6"}), log);
}

TEST_F(Restrictions, AConditionThatCanNeverHoldReadsNothing) {
    memlink::state.fetches = 0;
    EXPECT_EQ(Log{}, starts_of("SELECT a FROM t WHERE 1 = 0"));
    EXPECT_EQ(0, memlink::state.fetches);
    EXPECT_EQ((Log{"t: a = 1"}), starts_of("SELECT a FROM t WHERE 1 = 0 OR a = 1"));
}

TEST_F(Restrictions, ScansAreGivenTheStatementsRemainingTime) {
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0));
    rows("SELECT a FROM t WHERE a > 0");
    ASSERT_EQ(1u, memlink::state.timeouts.size());
    EXPECT_GE(memlink::state.timeouts[0], 29);
    EXPECT_LE(memlink::state.timeouts[0], 30);
    STMT* s = statement();
    s->deadline = static_cast<int64_t>(time(nullptr)) - 10;
    EXPECT_EQ(1, statement_time_left(s)) << "a passed deadline is 1 second, never 0 (no time-out)";
    s->deadline = 0;
    EXPECT_EQ(0, statement_time_left(s));
}

}  // namespace
}  // namespace selecttest
