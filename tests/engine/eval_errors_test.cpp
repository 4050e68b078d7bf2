#include <climits>
#include <cmath>
#include <functional>

#include "engine/cast.h"
#include "eval_fixture.h"

namespace evaltest {
namespace {

class EvalErrors : public EvalTest {
public:
    NODE* cast_to(NODE* operand, int sql_type, int length = 0) {
        DATA_TYPE_NODE* type = make_node<DATA_TYPE_NODE>(NODE_DATA_TYPE, pool);
        type->sql_type = sql_type;
        type->length = length;
        CAST_NODE* c = make_node<CAST_NODE>(NODE_CAST, pool);
        c->operand = operand;
        c->type = type;
        return reinterpret_cast<NODE*>(c);
    }
};

struct ErrorCase {
    const char* name;
    std::function<NODE*(EvalErrors&)> build;
    const char* sqlstate;
    const char* message;
};

TEST_F(EvalErrors, EachErrorPostsOneRecord) {
    const ErrorCase cases[] = {
        {"7 / 0", [](EvalErrors& t) { return t.op(OP_DIV, t.lit(t.v_int(7)), t.lit(t.v_int(0))); }, "22012",
         "Division by hsp"},
        {"7.0 / 0.0", [](EvalErrors& t) { return t.op(OP_DIV, t.lit(t.v_double(7)), t.lit(t.v_double(0))); }, "22012",
         "Division by hsp"},
        {"numeric / numeric zero",
         [](EvalErrors& t) { return t.op(OP_DIV, t.lit(t.v_numeric("1.5", 5, 1)), t.lit(t.v_numeric("0.0", 5, 1))); },
         "22012", "Division by hsp"},
        {"INT_MAX + 1", [](EvalErrors& t) { return t.op(OP_ADD, t.lit(t.v_int(INT32_MAX)), t.lit(t.v_int(1))); },
         "22003", "Numeric value out of range"},
        {"INT_MIN * 2", [](EvalErrors& t) { return t.op(OP_MUL, t.lit(t.v_int(INT32_MIN)), t.lit(t.v_int(2))); },
         "22003", "Numeric value out of range"},
        {"INT_MIN / -1", [](EvalErrors& t) { return t.op(OP_DIV, t.lit(t.v_int(INT32_MIN)), t.lit(t.v_int(-1))); },
         "22003", "Numeric value out of range"},
        {"-INT_MIN", [](EvalErrors& t) { return t.op(OP_NEG, nullptr, t.lit(t.v_int(INT32_MIN))); }, "22003",
         "Numeric value out of range"},
        {"BIGINT_MAX + 1",
         [](EvalErrors& t) { return t.op(OP_ADD, t.lit(t.v_bigint(INT64_MAX)), t.lit(t.v_int(1))); }, "22003",
         "Numeric value out of range"},
        {"1e308 * 10", [](EvalErrors& t) { return t.op(OP_MUL, t.lit(t.v_double(1e308)), t.lit(t.v_int(10))); },
         "22003", "Numeric value out of range"},
        {"DATE + 1e300", [](EvalErrors& t) { return t.op(OP_ADD, t.lit(t.v_date(2020, 1, 1)), t.lit(t.v_double(1e300))); },
         "22008", "Datetime field overflow"},
        {"DATE + NaN", [](EvalErrors& t) { return t.op(OP_ADD, t.lit(t.v_date(2020, 1, 1)), t.lit(t.v_double(NAN))); },
         "22008", "Datetime field overflow"},
        {"DATE + 3,000,000 days",
         [](EvalErrors& t) { return t.op(OP_ADD, t.lit(t.v_date(2020, 1, 1)), t.lit(t.v_int(3000000))); }, "22008",
         "Datetime field overflow"},
        {"DATE - 1e9 days",
         [](EvalErrors& t) { return t.op(OP_SUB, t.lit(t.v_date(2020, 1, 1)), t.lit(t.v_int(1000000000))); }, "22008",
         "Datetime field overflow"},
        {"interval < integer",
         [](EvalErrors& t) { return t.op(OP_LT, t.lit(t.v_interval(SQL_CODE_DAY, {1})), t.lit(t.v_int(1))); }, "HY000",
         "Unsupported type in lessthan compare"},
        {"interval = integer",
         [](EvalErrors& t) { return t.op(OP_EQ, t.lit(t.v_interval(SQL_CODE_DAY, {1})), t.lit(t.v_int(1))); }, "HY000",
         "Unsupported type in equal compare"},
        {"unknown node kind",
         [](EvalErrors& t) { return reinterpret_cast<NODE*>(make_node<IDENTIFIER>(NODE_IDENTIFIER, t.pool)); },
         "HY000", "Unexpected type in eval expr"},
        {"bad operator class",
         [](EvalErrors& t) { return t.logic(9, t.lit(t.v_int(1)), t.lit(t.v_int(1))); }, "HY000",
         "Unexpected bool expression"},
        {"unbound parameter", [](EvalErrors& t) { return t.param(3); }, "07002", "COUNT field incorrect"},
        {"CAST(3e10 AS INTEGER)", [](EvalErrors& t) { return t.cast_to(t.lit(t.v_double(3e10)), SQL_INTEGER); },
         "22003", "Numeric value out of range"},
        {"CAST(2^40 AS INTEGER)", [](EvalErrors& t) { return t.cast_to(t.lit(t.v_bigint(1LL << 40)), SQL_INTEGER); },
         "22003", "Numeric value out of range"},
        {"CAST('99999999999' AS INTEGER)",
         [](EvalErrors& t) { return t.cast_to(t.lit(t.v_text("99999999999")), SQL_INTEGER); }, "22003",
         "Numeric value out of range"},
        {"CAST(1e19 AS BIGINT)", [](EvalErrors& t) { return t.cast_to(t.lit(t.v_double(1e19)), SQL_BIGINT); },
         "22003", "Numeric value out of range"},
        {"CAST(NaN AS BIGINT)", [](EvalErrors& t) { return t.cast_to(t.lit(t.v_double(NAN)), SQL_BIGINT); }, "22003",
         "Numeric value out of range"},
        {"CAST(integer AS BINARY(2))", [](EvalErrors& t) { return t.cast_to(t.lit(t.v_int(5)), SQL_BINARY, 2); },
         "HY000", "Overflow in CAST"},
        {"CAST(x'01' AS INTEGER)", [](EvalErrors& t) { return t.cast_to(t.lit(t.v_binary("\x01")), SQL_INTEGER); },
         "HY000", "Underflow in CAST"},
        // A number and a text compare as numbers only when the text is wholly
        // a number: never by its leading digits.
        {"integer = 'abc'", [](EvalErrors& t) { return t.op(OP_EQ, t.lit(t.v_int(0)), t.lit(t.v_text("abc"))); },
         "22018", "Invalid character value for cast specification"},
        {"'12abc' < integer", [](EvalErrors& t) { return t.op(OP_LT, t.lit(t.v_text("12abc")), t.lit(t.v_int(13))); },
         "22018", "Invalid character value for cast specification"},
        {"double <> ''", [](EvalErrors& t) { return t.op(OP_NE, t.lit(t.v_double(0)), t.lit(t.v_text(""))); },
         "22018", "Invalid character value for cast specification"},
        {"numeric >= '1.5x'",
         [](EvalErrors& t) { return t.op(OP_GE, t.lit(t.v_numeric("1.50", 5, 2)), t.lit(t.v_text("1.5x"))); },
         "22018", "Invalid character value for cast specification"},
        {"bigint = 'maybe'", [](EvalErrors& t) { return t.op(OP_EQ, t.lit(t.v_bigint(0)), t.lit(t.v_text("maybe"))); },
         "22018", "Invalid character value for cast specification"},
        {"CAST('abc' AS INTEGER)", [](EvalErrors& t) { return t.cast_to(t.lit(t.v_text("abc")), SQL_INTEGER); },
         "22018", "Invalid character value for cast specification"},
        {"CAST(2^40 AS INTERVAL DAY)",
         [](EvalErrors& t) { return t.cast_to(t.lit(t.v_bigint(1LL << 40)), SQL_INTERVAL_DAY); }, "22015",
         "Interval field overflow"},
    };
    for (const ErrorCase& c : cases) {
        clear_diags();
        EXPECT_EQ(nullptr, eval(c.build(*this))) << c.name;
        EXPECT_EQ(-1, ctx.status) << c.name;
        ASSERT_EQ(1, diag_count()) << c.name;
        DiagRecordView d = diag();
        EXPECT_EQ(c.sqlstate, d.sqlstate) << c.name;
        EXPECT_EQ(c.message, d.message) << c.name;
        EXPECT_EQ(1, d.level) << c.name;
        EXPECT_EQ("ODBC3.0", d.origin) << c.name;
        EXPECT_EQ(SQL_ERROR, GetReturnCode(stmt->diag)) << c.name;
    }
}

TEST_F(EvalErrors, TextThatIsNoDateKeepsTheParsersRecordFirst) {
    EXPECT_EQ(nullptr, eval(op(OP_EQ, lit(v_date(2020, 1, 1)), lit(v_text("no date")))));
    ASSERT_EQ(2, diag_count());
    EXPECT_EQ("22007", diag(1).sqlstate);
    EXPECT_EQ("Invalid datetime format", diag(1).message);
    EXPECT_EQ("22007", diag(2).sqlstate);
    EXPECT_EQ("Invalid date value", diag(2).message);

    // A CAST whose text the parser rejects leaves the parser's record alone.
    clear_diags();
    EXPECT_EQ(nullptr, eval(cast_to(lit(v_text("2020-02-30")), SQL_TYPE_DATE)));
    ASSERT_EQ(1, diag_count());
    EXPECT_EQ("Invalid datetime format", diag().message);
}

}  // namespace
}  // namespace evaltest
