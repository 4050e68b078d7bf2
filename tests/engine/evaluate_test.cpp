#include <cmath>
#include <functional>

#include "eval_fixture.h"

namespace evaltest {
namespace {

struct ExprCase {
    const char* name;
    std::function<NODE*(EvalTest&)> build;
    int type;          // expected value type
    const char* text;  // expected text (value_as_text), ignored for NULL
    bool is_null;
};

class Expressions : public EvalTest {
public:
    void run(const std::vector<ExprCase>& cases) {
        for (const ExprCase& c : cases) {
            clear_diags();
            VALUE* v = eval(c.build(*this));
            ASSERT_NE(nullptr, v) << c.name << ": " << diag().sqlstate << " " << diag().message;
            EXPECT_EQ(c.type, v->type) << c.name;
            EXPECT_EQ(c.is_null, value_is_null(v)) << c.name;
            if (!c.is_null) {
                EXPECT_EQ(c.text, text_of(v)) << c.name;
            }
            EXPECT_EQ(0, diag_count()) << c.name;
        }
    }
};

TEST_F(Expressions, TruthTables) {
    const int t[3] = {TRUTH_FALSE, TRUTH_TRUE, TRUTH_UNKNOWN};
    const int and_table[3][3] = {{0, 0, 0}, {0, 1, 2}, {0, 2, 2}};
    const int or_table[3][3] = {{0, 1, 2}, {1, 1, 1}, {2, 1, 2}};
    for (int l = 0; l < 3; l++) {
        for (int r = 0; r < 3; r++) {
            EXPECT_EQ(and_table[l][r], truth_of(logic(OPC_AND, truth(t[l]), truth(t[r])))) << l << " AND " << r;
            EXPECT_EQ(or_table[l][r], truth_of(logic(OPC_OR, truth(t[l]), truth(t[r])))) << l << " OR " << r;
        }
        EXPECT_EQ(l == 0 ? 1 : l == 1 ? 0 : 2, truth_of(logic(OPC_NOT, nullptr, truth(t[l])))) << "NOT " << l;
    }
}

TEST_F(Expressions, AndStopsEarlyOnlyWhenAsked) {
    // The right side would fail (division by zero): with the early-stop flag
    // it is never evaluated after a left side that is not TRUE.
    auto failing = [&] { return op(OP_EQ, op(OP_DIV, lit(v_int(1)), lit(v_int(0))), lit(v_int(1))); };
    NODE* left_false = logic(OPC_AND, truth(TRUTH_FALSE), truth(TRUTH_TRUE));
    EXPECT_EQ(TRUTH_FALSE, truth_of(logic(OPC_AND, left_false, failing()), EVAL_AND_EARLY_STOP));
    EXPECT_EQ(0, diag_count());
    EXPECT_EQ(nullptr, eval(logic(OPC_AND, left_false, failing()), 0));
    EXPECT_EQ("22012", diag().sqlstate);
}

TEST_F(Expressions, Arithmetic) {
    run({
        {"7 / 2", [](EvalTest& t) { return t.op(OP_DIV, t.lit(t.v_int(7)), t.lit(t.v_int(2))); }, VT_INTEGER, "3", false},
        {"-7 / 2", [](EvalTest& t) { return t.op(OP_DIV, t.lit(t.v_int(-7)), t.lit(t.v_int(2))); }, VT_INTEGER, "-3", false},
        {"1 + NULL", [](EvalTest& t) { return t.op(OP_ADD, t.lit(t.v_int(1)), t.lit(t.v_null())); }, VT_INTEGER, "", true},
        {"2 * 3.5", [](EvalTest& t) { return t.op(OP_MUL, t.lit(t.v_int(2)), t.lit(t.v_double(3.5))); }, VT_DOUBLE, "7", false},
        {"7.0 / 2", [](EvalTest& t) { return t.op(OP_DIV, t.lit(t.v_double(7)), t.lit(t.v_int(2))); }, VT_DOUBLE, "3.5", false},
        {"numeric + integer",
         [](EvalTest& t) { return t.op(OP_ADD, t.lit(t.v_numeric("1.25", 10, 2)), t.lit(t.v_int(2))); }, VT_NUMERIC,
         "3.25", false},
        {"numeric / numeric",
         [](EvalTest& t) { return t.op(OP_DIV, t.lit(t.v_numeric("1", 10, 0)), t.lit(t.v_numeric("4", 10, 0))); },
         VT_NUMERIC, "0.250000", false},
        {"bigint * integer",
         [](EvalTest& t) { return t.op(OP_MUL, t.lit(t.v_bigint(4000000000LL)), t.lit(t.v_int(2))); }, VT_BIGINT,
         "8000000000", false},
        {"unary minus", [](EvalTest& t) { return t.op(OP_NEG, nullptr, t.lit(t.v_int(5))); }, VT_INTEGER, "-5", false},
        {"unary minus numeric", [](EvalTest& t) { return t.op(OP_NEG, nullptr, t.lit(t.v_numeric("2.5", 5, 1))); },
         VT_NUMERIC, "-2.5", false},
        {"unary minus NULL", [](EvalTest& t) { return t.op(OP_NEG, nullptr, t.lit(t.v_null(VT_INTEGER))); },
         VT_INTEGER, "", true},
    });
}

TEST_F(Expressions, ConcatenationAndDates) {
    run({
        {"'abc' || 5", [](EvalTest& t) { return t.op(OP_CONCAT, t.lit(t.v_text("abc")), t.lit(t.v_int(5))); }, VT_CHAR,
         "abc5", false},
        {"5 || 'abc'", [](EvalTest& t) { return t.op(OP_CONCAT, t.lit(t.v_int(5)), t.lit(t.v_text("abc"))); }, VT_CHAR,
         "5abc", false},
        {"'ab' + 'cd'", [](EvalTest& t) { return t.op(OP_ADD, t.lit(t.v_text("ab")), t.lit(t.v_text("cd"))); }, VT_CHAR,
         "abcd", false},
        {"'a' || NULL", [](EvalTest& t) { return t.op(OP_CONCAT, t.lit(t.v_text("a")), t.lit(t.v_null())); }, VT_CHAR,
         "", true},
        // A date moved by whole days stays the date it is typed as; with
        // the number first, or moved by a fraction, it is a timestamp.
        {"DATE + 1", [](EvalTest& t) { return t.op(OP_ADD, t.lit(t.v_date(2020, 1, 31)), t.lit(t.v_int(1))); },
         VT_DATE, "2020-02-01", false},
        {"DATE - 1", [](EvalTest& t) { return t.op(OP_SUB, t.lit(t.v_date(2020, 1, 31)), t.lit(t.v_int(1))); },
         VT_DATE, "2020-01-30", false},
        {"DATE - BIGINT", [](EvalTest& t) { return t.op(OP_SUB, t.lit(t.v_date(2020, 3, 1)), t.lit(t.v_bigint(1))); },
         VT_DATE, "2020-02-29", false},
        {"DATE + 1.5", [](EvalTest& t) { return t.op(OP_ADD, t.lit(t.v_date(2020, 1, 31)), t.lit(t.v_double(1.5))); },
         VT_TIMESTAMP, "2020-02-01 12:00:00", false},
        {"1 + DATE", [](EvalTest& t) { return t.op(OP_ADD, t.lit(t.v_int(1)), t.lit(t.v_date(2020, 12, 31))); },
         VT_TIMESTAMP, "2021-01-01 00:00:00", false},
        {"TIMESTAMP + 0.5", [](EvalTest& t) {
             return t.op(OP_ADD, t.lit(t.v_timestamp(2020, 1, 1, 0, 0, 0)), t.lit(t.v_double(0.5)));
         }, VT_TIMESTAMP, "2020-01-01 12:00:00", false},
        {"DATE + NULL", [](EvalTest& t) { return t.op(OP_ADD, t.lit(t.v_date(2020, 1, 1)), t.lit(t.v_null(VT_INTEGER))); },
         VT_DATE, "", true},
        {"DATE + 1 MONTH interval",
         [](EvalTest& t) { return t.op(OP_ADD, t.lit(t.v_date(2020, 1, 31)), t.lit(t.v_interval(SQL_CODE_MONTH, {1}))); },
         VT_DATE, "2020-02-29", false},
        {"DAY interval * 3",
         [](EvalTest& t) { return t.op(OP_MUL, t.lit(t.v_interval(SQL_CODE_DAY, {2})), t.lit(t.v_int(3))); },
         VT_INTERVAL_DS, "6", false},
    });
}

TEST_F(Expressions, ComparisonsAcrossTypes) {
    struct C {
        const char* name;
        std::function<NODE*(EvalTest&)> build;
        int want;
    };
    const C cases[] = {
        {"NULL = NULL", [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_null()), t.lit(t.v_null())); }, TRUTH_UNKNOWN},
        {"1 < NULL", [](EvalTest& t) { return t.op(OP_LT, t.lit(t.v_int(1)), t.lit(t.v_null())); }, TRUTH_UNKNOWN},
        {"1 = 1.0", [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_int(1)), t.lit(t.v_double(1.0))); }, TRUTH_TRUE},
        {"2 > 1.5", [](EvalTest& t) { return t.op(OP_GT, t.lit(t.v_int(2)), t.lit(t.v_double(1.5))); }, TRUTH_TRUE},
        {"1.0000001 = 1.0000002",
         [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_double(1.0000001)), t.lit(t.v_double(1.0000002))); },
         TRUTH_FALSE},
        {"1.0000001 <> 1.0000002",
         [](EvalTest& t) { return t.op(OP_NE, t.lit(t.v_double(1.0000001)), t.lit(t.v_double(1.0000002))); },
         TRUTH_TRUE},
        {"numeric = integer", [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_numeric("3.00", 5, 2)), t.lit(t.v_int(3))); },
         TRUTH_TRUE},
        {"bigint > integer", [](EvalTest& t) { return t.op(OP_GT, t.lit(t.v_bigint(1LL << 40)), t.lit(t.v_int(7))); },
         TRUTH_TRUE},
        // Text that is wholly a number compares as that number, exactly.
        {"integer = ' 12 '", [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_int(12)), t.lit(t.v_text(" 12 "))); },
         TRUTH_TRUE},
        {"integer < '12.5'", [](EvalTest& t) { return t.op(OP_LT, t.lit(t.v_int(12)), t.lit(t.v_text("12.5"))); },
         TRUTH_TRUE},
        {"'1e2' = double", [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_text("1e2")), t.lit(t.v_double(100))); },
         TRUTH_TRUE},
        {"bigint > '9007199254740992'",
         [](EvalTest& t) { return t.op(OP_GT, t.lit(t.v_bigint(9007199254740993LL)), t.lit(t.v_text("9007199254740992"))); },
         TRUTH_TRUE},
        {"numeric <> '3.001'",
         [](EvalTest& t) { return t.op(OP_NE, t.lit(t.v_numeric("3.00", 5, 2)), t.lit(t.v_text("3.001"))); },
         TRUTH_TRUE},
        {"'1e50' > bigint", [](EvalTest& t) { return t.op(OP_GT, t.lit(t.v_text("1e50")), t.lit(t.v_bigint(INT64_MAX))); },
         TRUTH_TRUE},
        {"'abc' < 'abd'", [](EvalTest& t) { return t.op(OP_LT, t.lit(t.v_text("abc")), t.lit(t.v_text("abd"))); },
         TRUTH_TRUE},
        {"date = '2020-01-02'",
         [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_date(2020, 1, 2)), t.lit(t.v_text("2020-01-02"))); }, TRUTH_TRUE},
        {"'10:00:00' < time", [](EvalTest& t) { return t.op(OP_LT, t.lit(t.v_text("10:00:00")), t.lit(t.v_time(11, 0, 0))); },
         TRUTH_TRUE},
        // A date stands for the midnight that begins it.
        {"date <> timestamp later that day",
         [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_date(2020, 1, 2)), t.lit(t.v_timestamp(2020, 1, 2, 10, 0, 0))); },
         TRUTH_FALSE},
        {"date = timestamp of its midnight",
         [](EvalTest& t) { return t.op(OP_EQ, t.lit(t.v_date(2020, 1, 2)), t.lit(t.v_timestamp(2020, 1, 2, 0, 0, 0))); },
         TRUTH_TRUE},
        {"date < timestamp later that day",
         [](EvalTest& t) { return t.op(OP_LT, t.lit(t.v_date(2020, 1, 2)), t.lit(t.v_timestamp(2020, 1, 2, 0, 0, 1))); },
         TRUTH_TRUE},
        {"timestamp > date of the same day",
         [](EvalTest& t) { return t.op(OP_GT, t.lit(t.v_timestamp(2020, 1, 2, 23, 0, 0)), t.lit(t.v_date(2020, 1, 2))); },
         TRUTH_TRUE},
        {"interval < interval",
         [](EvalTest& t) {
             return t.op(OP_LT, t.lit(t.v_interval(SQL_CODE_HOUR, {25})), t.lit(t.v_interval(SQL_CODE_DAY, {2})));
         },
         TRUTH_TRUE},
    };
    for (const C& c : cases) EXPECT_EQ(c.want, truth_of(c.build(*this))) << c.name;
    EXPECT_EQ(0, diag_count());
}

TEST_F(Expressions, DoubleEqualityAndInequalityNeverBothHold) {
    const double samples[] = {0.0, -0.0, 1.0, 1.0000001, 1.0000002, 1e300, NAN, 0.1 + 0.2, 0.3};
    for (double a : samples)
        for (double b : samples) {
            int eq = truth_of(op(OP_EQ, lit(v_double(a)), lit(v_double(b))));
            int ne = truth_of(op(OP_NE, lit(v_double(a)), lit(v_double(b))));
            EXPECT_NE(eq, ne) << a << " vs " << b;
        }
}

TEST_F(Expressions, ColumnsLiteralsAndParameters) {
    int slot = add_table({v_int(10), v_text("hello"), v_null(VT_DOUBLE)});
    VALUE* v = eval(op(OP_ADD, column(slot, 0), lit(v_int(5))));
    ASSERT_NE(nullptr, v);
    EXPECT_EQ("15", text_of(v));
    v = eval(column(slot, 1));
    EXPECT_EQ("hello", text_of(v));
    EXPECT_TRUE(value_is_null(eval(column(slot, 2))));

    // A value stored on the reference (a restored group row) wins.
    COLUMN_REF* ref = node_as<COLUMN_REF>(column(slot, 0));
    ref->stored_value = v_int(99);
    EXPECT_EQ("99", text_of(eval(reinterpret_cast<NODE*>(ref))));

    // Literals fixed at execution read the statement's start instant.
    VALUE* now = NewValue(pool, 0);
    now->type = VT_CURRENT_TIMESTAMP;
    VALUE* ts = eval(lit(now));
    ASSERT_NE(nullptr, ts);
    EXPECT_EQ(VT_TIMESTAMP, ts->type);
    VALUE* today = NewValue(pool, 0);
    today->type = VT_CURRENT_DATE;
    VALUE* d = eval(lit(today));
    EXPECT_EQ(ts->data.ts.year, d->data.date.year);
    EXPECT_EQ(ts->data.ts.day, d->data.date.day);

    bind_parameter(0, v_text("p0"));
    EXPECT_EQ("p0", text_of(eval(param(0))));
    EXPECT_EQ(nullptr, eval(param(1)));
    EXPECT_EQ("COUNT field incorrect", diag().message);
    EXPECT_EQ("07002", diag().sqlstate);
}

TEST_F(Expressions, SelectItemsAndAllNullSwitch) {
    SELECT_ITEM_NODE* item_node = make_node<SELECT_ITEM_NODE>(NODE_SELECT_ITEM, pool);
    item_node->expr = lit(v_int(42));
    SELECT_ITEM* item = make_node<SELECT_ITEM>(VK_SELECT_ITEM, pool);
    item->item = reinterpret_cast<NODE*>(item_node);
    EXPECT_EQ("42", text_of(eval(reinterpret_cast<NODE*>(item))));
    null_expr(item, 1);
    EXPECT_TRUE(value_is_null(eval(reinterpret_cast<NODE*>(item))));
    null_expr(item, 0);
    EXPECT_EQ("42", text_of(eval(reinterpret_cast<NODE*>(item))));
}

TEST_F(Expressions, OwningQueryItemRestoresTheStatement) {
    // A reference to an alias of an outer query evaluates that query's item
    // in the outer query's statement, and the context gets its own back.
    STMT* outer_stmt = make_statement();
    QUERY_SPEC* outer = make_node<QUERY_SPEC>(VK_QUERY_SPEC, pool);
    outer->owner = outer_stmt;
    outer_stmt->execution->current_exec = reinterpret_cast<NODE*>(outer);
    int saved_count = query->table_count;
    QUERY_SPEC* inner = query;
    query = outer;
    int slot = add_table({v_int(7)});
    query = inner;
    ASSERT_EQ(saved_count, inner->table_count);
    SELECT_ITEM_NODE* item_node = make_node<SELECT_ITEM_NODE>(NODE_SELECT_ITEM, pool);
    item_node->expr = op(OP_MUL, column(slot, 0), lit(v_int(3)));  // evaluated in the outer statement
    SELECT_ITEM* item = make_node<SELECT_ITEM>(VK_SELECT_ITEM, pool);
    item->item = reinterpret_cast<NODE*>(item_node);
    outer->item_count = 1;
    outer->items = static_cast<SELECT_ITEM**>(tv_mem_calloc(pool, sizeof(SELECT_ITEM*)));
    outer->items[0] = item;
    COLUMN_REF* ref = node_as<COLUMN_REF>(column(SLOT_SELECT_ALIAS, 1));
    ref->owner = outer;
    ref->select_item = item;
    VALUE* v = eval(reinterpret_cast<NODE*>(ref));
    ASSERT_NE(nullptr, v) << diag().message;
    EXPECT_EQ("21", text_of(v));
    EXPECT_EQ(stmt, ctx.statement);
}

TEST_F(Expressions, CaseNullifCoalesce) {
    auto when = [&](NODE* c, NODE* r) {
        WHEN_NODE* w = make_node<WHEN_NODE>(NODE_WHEN, pool);
        w->condition = c;
        w->result = r;
        return reinterpret_cast<NODE*>(w);
    };
    auto case_of = [&](NODE* operand, std::vector<NODE*> whens, NODE* otherwise, int type) {
        CASE_NODE* n = make_node<CASE_NODE>(NODE_CASE, pool);
        n->operand = operand;
        n->whens = reinterpret_cast<LIST_NODE*>(list(std::move(whens)));
        n->else_expr = otherwise;
        n->result_type = type;
        return reinterpret_cast<NODE*>(n);
    };
    // Searched CASE: the first TRUE wins, its value unconverted.
    VALUE* v = eval(case_of(nullptr, {when(truth(TRUTH_UNKNOWN), lit(v_int(1))), when(truth(TRUTH_TRUE), lit(v_int(2)))},
                            lit(v_int(3)), SQL_INTEGER));
    EXPECT_EQ("2", text_of(v));
    // No match and no ELSE: a NULL of the CASE's type.
    v = eval(case_of(nullptr, {when(truth(TRUTH_FALSE), lit(v_int(1)))}, nullptr, SQL_INTEGER));
    ASSERT_NE(nullptr, v);
    EXPECT_TRUE(value_is_null(v));
    EXPECT_EQ(VT_INTEGER, v->type);
    // Simple CASE compares with "=", the ELSE converted to the result type.
    v = eval(case_of(lit(v_int(2)), {when(lit(v_int(1)), lit(v_text("one"))), when(lit(v_int(2)), lit(v_text("two")))},
                     lit(v_text("many")), SQL_VARCHAR));
    EXPECT_EQ("two", text_of(v));
    v = eval(case_of(lit(v_int(5)), {when(lit(v_int(1)), lit(v_double(1.5)))}, lit(v_int(4)), SQL_DOUBLE));
    EXPECT_EQ(VT_DOUBLE, v->type);
    EXPECT_EQ("4", text_of(v));

    NULLIF_NODE* nullif = make_node<NULLIF_NODE>(NODE_NULLIF, pool);
    nullif->first = lit(v_int(1));
    nullif->second = lit(v_int(1));
    v = eval(reinterpret_cast<NODE*>(nullif));
    EXPECT_TRUE(value_is_null(v));
    EXPECT_EQ(VT_INTEGER, v->type);
    nullif->second = lit(v_int(2));
    EXPECT_EQ("1", text_of(eval(reinterpret_cast<NODE*>(nullif))));

    COALESCE_NODE* co = make_node<COALESCE_NODE>(NODE_COALESCE, pool);
    co->args = reinterpret_cast<LIST_NODE*>(list({lit(v_null()), lit(v_text("x")), lit(v_text("y"))}));
    EXPECT_EQ("x", text_of(eval(reinterpret_cast<NODE*>(co))));
    co->args = reinterpret_cast<LIST_NODE*>(list({lit(v_null()), lit(v_null(VT_INTEGER))}));
    v = eval(reinterpret_cast<NODE*>(co));
    EXPECT_TRUE(value_is_null(v));
    EXPECT_EQ(VT_INTEGER, v->type);  // the last item's value
}

// A visit function that records the column references it is handed.
void record_column(void* node, void* arg) { static_cast<std::vector<void*>*>(arg)->push_back(node); }

TEST_F(Expressions, VisitModeWalksWithoutComputing) {
    int slot = add_table({v_int(1), v_int(2)});
    NODE* a = column(slot, 0);
    NODE* b = column(slot, 1);
    COLUMN_REF* stored = node_as<COLUMN_REF>(column(slot, 0));
    stored->stored_value = v_int(5);
    // (a / 0) + b * stored: nothing is computed, so no division error.
    NODE* e = op(OP_ADD, op(OP_DIV, a, lit(v_int(0))), op(OP_MUL, b, reinterpret_cast<NODE*>(stored)));
    std::vector<void*> seen;
    ctx.status = 0;
    VALUE* v = evaluate_expr(e, &ctx, record_column, &seen, 0);
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ((std::vector<void*>{a, b}), seen);
    EXPECT_EQ(0, diag_count());
}

TEST_F(Expressions, EntryPointsCatchErrors) {
    NODE* bad = op(OP_DIV, lit(v_int(1)), lit(v_int(0)));
    EXPECT_EQ(nullptr, cb_eval_expression(bad, pool, stmt));
    EXPECT_EQ(1, diag_count());
    int truth_flag = 7;
    EXPECT_EQ(-1, check_expression(&truth_flag, op(OP_EQ, bad, lit(v_int(1))), pool, stmt));
    EXPECT_EQ(0, truth_flag);
    EXPECT_EQ(0, check_expression(&truth_flag, truth(TRUTH_TRUE), pool, stmt));
    EXPECT_EQ(1, truth_flag);
    EXPECT_EQ(0, check_expression(&truth_flag, truth(TRUTH_UNKNOWN), pool, stmt));
    EXPECT_EQ(0, truth_flag);
}

}  // namespace
}  // namespace evaltest

namespace evaltest {
namespace {

TEST_F(Expressions, RepeatedEvaluationKeepsNoMemory) {
    // Every intermediate value is released: evaluating the same conditions
    // row after row must not grow the pool.
    int slot = add_table({v_int(3), v_text("abcdef"), v_double(2.5), v_date(2020, 1, 1)});
    LIKE_NODE* like = make_node<LIKE_NODE>(NODE_LIKE, pool);
    like->expr = column(slot, 1);
    like->pattern = lit(v_text("ab%"));
    WHEN_NODE* when = make_node<WHEN_NODE>(NODE_WHEN, pool);
    when->condition = op(OP_GT, column(slot, 2), lit(v_int(1)));
    when->result = op(OP_CONCAT, column(slot, 1), lit(v_text("!")));
    CASE_NODE* case_node = make_node<CASE_NODE>(NODE_CASE, pool);
    case_node->whens = reinterpret_cast<LIST_NODE*>(list({reinterpret_cast<NODE*>(when)}));
    case_node->else_expr = lit(v_text("none"));
    case_node->result_type = SQL_VARCHAR;
    const std::vector<NODE*> nodes = {
        logic(OPC_AND, op(OP_GT, op(OP_ADD, op(OP_MUL, column(slot, 0), lit(v_int(2))), column(slot, 2)), lit(v_int(1))),
              reinterpret_cast<NODE*>(like)),
        reinterpret_cast<NODE*>(case_node),
        op(OP_EQ, op(OP_ADD, column(slot, 3), lit(v_int(1))), lit(v_date(2020, 1, 2))),
        op(OP_NEG, nullptr, op(OP_SUB, column(slot, 0), lit(v_double(0.5)))),
    };
    for (NODE* n : nodes) release_value(pool, eval(n));  // anything made once
    size_t before = tv_mem_pool_bytes(pool);
    for (int row = 0; row < 200; row++)
        for (NODE* n : nodes) {
            VALUE* v = eval(n);
            ASSERT_NE(nullptr, v) << diag().message;
            release_value(pool, v);
        }
    EXPECT_EQ(before, tv_mem_pool_bytes(pool));
}

}  // namespace
}  // namespace evaltest

namespace evaltest {
namespace {

TEST_F(Expressions, DerivedTableColumnsComeFromTheChildsResult) {
    // A column of a derived table: the owning query's result column
    // (column number + 1) in its own statement, completed when deferred.
    FakeSubquery* derived = subquery({});
    COLUMN_REF* ref = node_as<COLUMN_REF>(column(SLOT_DERIVED, 1));
    ref->owner = derived->spec;
    derived->child->ird->records[2].value = v_text("from the derived table");
    EXPECT_EQ("from the derived table", text_of(eval(reinterpret_cast<NODE*>(ref))));

    // A deferred column is computed from its expression on first use, once.
    DESCREC& record = derived->child->ird->records[2];
    record.stmt = derived->child;
    record.value_pool = pool;
    record.value = nullptr;
    record.deferred = 1;
    record.deferred_expr = op(OP_ADD, lit(v_int(8)), lit(v_int(9)));
    EXPECT_EQ("17", text_of(eval(reinterpret_cast<NODE*>(ref))));
    EXPECT_EQ(0, record.deferred);
    record.deferred_expr = lit(v_int(99));
    EXPECT_EQ("17", text_of(eval(reinterpret_cast<NODE*>(ref))));  // completed once

    // One whose expression fails cannot be read.
    record.deferred = 1;
    record.deferred_expr = op(OP_DIV, lit(v_int(1)), lit(v_int(0)));
    EXPECT_EQ(nullptr, eval(reinterpret_cast<NODE*>(ref)));
    EXPECT_EQ("Data Read Error", diag().message);
}

TEST_F(Expressions, ParameterBindings) {
    // Bound by an indicator alone, without a value yet: NULL.
    static SQLLEN indicator = SQL_NULL_DATA;
    stmt->apd->records[3].indicator_ptr = &indicator;
    VALUE* v = eval(param(2));
    ASSERT_NE(nullptr, v);
    EXPECT_TRUE(value_is_null(v));
    // Past the descriptor's records: not bound.
    EXPECT_EQ(nullptr, eval(param(20)));
    EXPECT_EQ("COUNT field incorrect", diag().message);
    EXPECT_EQ("07002", diag().sqlstate);
}

}  // namespace
}  // namespace evaltest
