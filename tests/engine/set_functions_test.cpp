/*
 * Checks the SQL aggregate functions by building set-function nodes by hand and evaluating them
 * row by row through eval(). The fixture's make() links a node, its aggregate record and one
 * column reference; run() then feeds rows by swapping the column's stored value while the
 * statement's accumulate flag is 1, and reads the group's result once the flag is back to 0. That
 * flag belongs to the statement, not to one aggregate, so a value left behind would affect the
 * next evaluation. init_set_value must prepare the record before the first row, and again wherever
 * a new group starts.
 */
#include <climits>

#include "engine/set_functions.h"
#include "eval_fixture.h"

namespace evaltest {
namespace {

class SetFunctions : public EvalTest {
public:
    // The node and the record point at each other; arg is kept apart so that a test can change the
    // current row without looking inside the node.
    struct Aggregate {
        SET_FUNCTION_NODE* node;
        AGGREGATE_RECORD* record;
        COLUMN_REF* arg;
    };
    Aggregate make(int function, bool distinct, int arg_sql_type) {
        Aggregate a;
        a.arg = node_as<COLUMN_REF>(column(0, 0));
        a.node = make_node<SET_FUNCTION_NODE>(NODE_SET_FUNCTION, pool);
        a.node->function = function;
        a.node->distinct = distinct;
        // The column goes into exactly one of the two argument fields, and COUNT(*) gets neither.
        // a.arg is set in every case, so run() can store rows in it even when the node does not
        // refer to it.
        if (function != SF_COUNT_STAR) {
            if (distinct)
                a.node->distinct_arg = a.arg;
            else
                a.node->arg = reinterpret_cast<NODE*>(a.arg);
        }
        // This is the declared type and need not match the values fed in: SumsAreExact passes
        // v_int values under SQL_TINYINT.
        a.node->arg_sql_type = arg_sql_type;
        a.record = make_node<AGGREGATE_RECORD>(VK_AGGREGATE, pool);
        a.record->function = reinterpret_cast<NODE*>(a.node);
        a.node->aggregate = a.record;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(0, init_set_value(a.record, pool));
        return a;
    }
    // Accumulates the rows, then gives the group's result (none after an error).
    VALUE* run(Aggregate& a, const std::vector<VALUE*>& rows) {
        stmt->execution->accumulate = 1;
        for (VALUE* row : rows) {
            a.arg->stored_value = row;
            VALUE* v = eval(reinterpret_cast<NODE*>(a.node));
            // A null pointer means that evaluation failed; an SQL NULL is a real VALUE for which
            // value_is_null holds. The flag is cleared on this path too, since SumsAreExact goes
            // on to other sums after an overflow.
            if (!v) {
                stmt->execution->accumulate = 0;
                return nullptr;
            }
            // The running value is given up after each row, so the group's result has to come from
            // the last eval() below.
            release_value(pool, v);
        }
        stmt->execution->accumulate = 0;
        return eval(reinterpret_cast<NODE*>(a.node));
    }
};

// The rows 1, NULL, 2, 2 tell the functions apart: COUNT skips the NULL and gives 3, COUNT(*)
// gives 4, and DISTINCT leaves 1 and 2, which takes SUM from 5 to 3 and COUNT to 2.
TEST_F(SetFunctions, AllEightWithAndWithoutDistinctOverNulls) {
    struct C {
        const char* name;
        int function;
        bool distinct;
        const char* want;  // nullptr: NULL
        // The result's type, not the argument's: over INTEGER, MAX stays an INTEGER while SUM
        // widens to BIGINT and AVG becomes a DOUBLE.
        int type;
    };
    const C cases[] = {
        {"COUNT", SF_COUNT, false, "3", VT_INTEGER},
        {"COUNT DISTINCT", SF_COUNT, true, "2", VT_INTEGER},
        {"COUNT(*)", SF_COUNT_STAR, false, "4", VT_INTEGER},
        {"MAX", SF_MAX, false, "2", VT_INTEGER},
        {"MAX DISTINCT", SF_MAX, true, "2", VT_INTEGER},
        {"MIN", SF_MIN, false, "1", VT_INTEGER},
        {"SUM", SF_SUM, false, "5", VT_BIGINT},
        {"SUM DISTINCT", SF_SUM, true, "3", VT_BIGINT},
        {"AVG DISTINCT", SF_AVG, true, "1.5", VT_DOUBLE},
        {"FIRST", SF_FIRST, false, "1", VT_INTEGER},
        {"LAST", SF_LAST, false, "2", VT_INTEGER},
        {"LAST DISTINCT", SF_LAST, true, "2", VT_INTEGER},
    };
    for (const C& c : cases) {
        Aggregate a = make(c.function, c.distinct, SQL_INTEGER);
        VALUE* v = run(a, {v_int(1), v_null(VT_INTEGER), v_int(2), v_int(2)});
        ASSERT_NE(nullptr, v) << c.name << ": " << diag().message;
        EXPECT_FALSE(value_is_null(v)) << c.name;
        EXPECT_EQ(c.type, v->type) << c.name;
        EXPECT_EQ(c.want, text_of(v)) << c.name;
    }
    // 5 over 3 non-NULL rows has no finite decimal text, so this case is compared as a double
    // outside the table.
    Aggregate avg = make(SF_AVG, false, SQL_INTEGER);
    VALUE* v = run(avg, {v_int(1), v_null(VT_INTEGER), v_int(2), v_int(2)});
    ASSERT_NE(nullptr, v);
    EXPECT_DOUBLE_EQ(5.0 / 3.0, v->data.d);
}

TEST_F(SetFunctions, OverNoRows) {
    const int functions[] = {SF_COUNT, SF_COUNT_STAR, SF_MAX, SF_MIN, SF_SUM, SF_AVG, SF_FIRST, SF_LAST};
    for (int f : functions) {
        for (bool distinct : {false, true}) {
            if (f == SF_COUNT_STAR && distinct) continue;
            Aggregate a = make(f, distinct, SQL_INTEGER);
            // With no rows the loop in run() does nothing, and the result comes straight from the
            // state init_set_value left.
            VALUE* v = run(a, {});
            ASSERT_NE(nullptr, v) << f;
            if (f == SF_COUNT || f == SF_COUNT_STAR) {
                EXPECT_FALSE(value_is_null(v)) << f;
                EXPECT_EQ("0", text_of(v)) << f;
            } else {
                EXPECT_TRUE(value_is_null(v)) << f;
            }
            // Only NULL arguments: the same as no rows.
            Aggregate b = make(f, distinct, SQL_INTEGER);
            VALUE* w = run(b, {v_null(VT_INTEGER), v_null(VT_INTEGER)});
            ASSERT_NE(nullptr, w);
            // COUNT(*) counts rows whatever the argument holds, so two NULLs give 2, where COUNT
            // gives 0.
            if (f == SF_COUNT_STAR)
                EXPECT_EQ("2", text_of(w));
            else if (f == SF_COUNT)
                EXPECT_EQ("0", text_of(w));
            else
                EXPECT_TRUE(value_is_null(w)) << f;
        }
    }
}

TEST_F(SetFunctions, SumsAreExact) {
    // Integers add up exactly in 64 bits, and SUM over the integer types is
    // a BIGINT: a total past INTEGER's range is the total, never an error or
    // a wrapped value.
    struct Case {
        int type;
        std::vector<int32_t> values;
        // The LL constants keep the expected totals themselves from overflowing int: 2LL *
        // INT32_MAX + 2 is 4294967296, which would wrap to 0 in 32 bits. In the first case only
        // the partial sum, 4294967294, leaves INTEGER's range; the total is 2147483642.
        int64_t total;
    } cases[] = {
        {SQL_INTEGER, {INT32_MAX, INT32_MAX, -INT32_MAX, -5}, INT32_MAX - 5LL},
        {SQL_INTEGER, {INT32_MAX, INT32_MAX, 2}, 2LL * INT32_MAX + 2},
        {SQL_SMALLINT, {INT32_MIN, -1}, INT32_MIN - 1LL},
        {SQL_TINYINT, {100, 100, 100}, 300},
    };
    for (const Case& c : cases) {
        Aggregate a = make(SF_SUM, false, c.type);
        std::vector<VALUE*> args;
        for (int32_t i : c.values) args.push_back(v_int(i));
        VALUE* v = run(a, args);
        ASSERT_NE(nullptr, v) << c.total << ": " << diag().message;
        EXPECT_EQ(VT_BIGINT, v->type) << c.total;
        EXPECT_EQ(c.total, v->data.big);
    }
    VALUE* v = nullptr;
    // BIGINT sums are 64-bit integers, not doubles.
    Aggregate b = make(SF_SUM, false, SQL_BIGINT);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; summing in doubles would give
    // 9007199254740992 instead of the 9007199254740994 expected here.
    v = run(b, {v_bigint(9007199254740993LL), v_bigint(1)});
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(VT_BIGINT, v->type);
    EXPECT_EQ(9007199254740994LL, v->data.big);
    Aggregate c = make(SF_SUM, false, SQL_BIGINT);
    // Past 64 bits there is no wider type to move to, so the sum fails with a diagnostic and run()
    // gives no value.
    EXPECT_EQ(nullptr, run(c, {v_bigint(INT64_MAX), v_bigint(1)}));
    EXPECT_EQ("22003", diag().sqlstate);
    clear_diags();
    Aggregate d = make(SF_SUM, false, SQL_NUMERIC);
    // The sum keeps the arguments' scale of 2, so the text is 0.60 and not 0.6.
    v = run(d, {v_numeric("0.10", 10, 2), v_numeric("0.20", 10, 2), v_numeric("0.30", 10, 2)});
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(VT_NUMERIC, v->type);
    EXPECT_EQ("0.60", text_of(v));
    Aggregate e = make(SF_SUM, false, SQL_DOUBLE);
    v = run(e, {v_double(0.5), v_double(0.25)});
    EXPECT_EQ("0.75", text_of(v));
}

TEST_F(SetFunctions, OtherTypesAndDistinctEquality) {
    Aggregate a = make(SF_MAX, false, SQL_VARCHAR);
    // The largest text is neither first nor last, so a MAX that merely kept one end of the input
    // would fail; the dates below are arranged the same way for MIN.
    VALUE* v = run(a, {v_text("pear"), v_text("apple"), v_text("zucchini"), v_text("fig")});
    EXPECT_EQ("zucchini", text_of(v));
    Aggregate b = make(SF_MIN, false, SQL_TYPE_DATE);
    v = run(b, {v_date(2021, 5, 1), v_date(2020, 1, 2), v_date(2022, 1, 1)});
    EXPECT_EQ("2020-01-02", text_of(v));
    // DISTINCT uses the engine's equality: 1 and 1.0 are one value.
    Aggregate c = make(SF_COUNT, true, SQL_DOUBLE);
    v = run(c, {v_int(1), v_double(1.0), v_double(2.5)});
    EXPECT_EQ("2", text_of(v));
    // Texts that differ only in a trailing blank are different values.
    Aggregate d = make(SF_COUNT, true, SQL_VARCHAR);
    v = run(d, {v_text("a"), v_text("a "), v_text("a")});
    EXPECT_EQ("2", text_of(v));
    Aggregate e = make(SF_AVG, false, SQL_INTERVAL_HOUR);
    // (1 + 4) / 2 is 2.5 hours, so the result needs a minute field that the HOUR arguments do not
    // use: 2 hours and 30 minutes.
    v = run(e, {v_interval(SQL_CODE_HOUR, {1}), v_interval(SQL_CODE_HOUR, {4})});
    ASSERT_NE(nullptr, v) << diag().message;
    EXPECT_EQ(VT_INTERVAL_DS, v->type);
    EXPECT_EQ(2u, v->data.iv.intval.day_second.hour);
    EXPECT_EQ(30u, v->data.iv.intval.day_second.minute);
}

TEST_F(SetFunctions, AccumulateModeHandsBackRunningValuesAndRestarts) {
    Aggregate a = make(SF_AVG, false, SQL_INTEGER);
    stmt->execution->accumulate = 1;
    a.arg->stored_value = v_int(1);
    EXPECT_EQ("1", text_of(eval(reinterpret_cast<NODE*>(a.node))));
    a.arg->stored_value = v_int(2);
    EXPECT_EQ("1.5", text_of(eval(reinterpret_cast<NODE*>(a.node))));
    stmt->execution->accumulate = 0;
    // The column still holds 2. Adding it again would give 5/3, so an unchanged 1.5 shows that
    // reading the result accumulates nothing.
    EXPECT_EQ("1.5", text_of(eval(reinterpret_cast<NODE*>(a.node))));
    // A group break starts afresh.
    ASSERT_EQ(0, init_set_value(a.record, pool));
    EXPECT_TRUE(value_is_null(eval(reinterpret_cast<NODE*>(a.node))));
    // COUNT(*) does not count while the empty-aggregate switch is on.
    Aggregate c = make(SF_COUNT_STAR, false, 0);
    stmt->execution->empty_aggregate = 1;
    // One row is fed in, so without the switch the count would be 1.
    VALUE* v = run(c, {v_int(1)});
    stmt->execution->empty_aggregate = 0;
    EXPECT_EQ("0", text_of(v));
    clear_set_value(a.record, pool);
    // Clearing leaves no VALUE at all, unlike init_set_value, after which eval() still returned an
    // SQL NULL.
    EXPECT_EQ(nullptr, a.record->value);
}

}  // namespace
}  // namespace evaltest
