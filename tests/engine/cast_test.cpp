#include <cstring>
#include <string>

#include "engine/cast.h"
#include "eval_fixture.h"

namespace evaltest {
namespace {

class Casts : public EvalTest {
public:
    VALUE* cast(VALUE* source, int sql_type, int length = 0, int precision = 15, int scale = 0) {
        CAST_TARGET target{sql_type, length, precision, scale, 0, 0};
        ctx.status = 0;
        try {
            return eval_cast_to(&target, &ctx, source);
        } catch (const EngineError&) {
            return nullptr;
        }
    }
};

TEST_F(Casts, CharacterTargets) {
    VALUE* v = cast(v_text("12"), SQL_CHAR, 5);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(5, v->length);
    EXPECT_EQ(0, std::memcmp(v->data.s, "12   ", 6));  // blank-padded, then the terminator
    v = cast(v_text("12"), SQL_VARCHAR, 5);
    EXPECT_EQ(2, v->length);  // VARCHAR is never padded
    EXPECT_STREQ("12", v->data.s);
    // The length counts characters: 'é' and '😀' take two and four bytes.
    v = cast(v_text("\xc3\xa9\xf0\x9f\x98\x80"), SQL_CHAR, 4);
    EXPECT_EQ(8, v->length);
    EXPECT_STREQ("\xc3\xa9\xf0\x9f\x98\x80  ", v->data.s);
    v = cast(v_int(123456), SQL_CHAR, 2);
    EXPECT_EQ(6, v->length);
    EXPECT_STREQ("123456", v->data.s);
    std::string big(10000, 'x');
    v = cast(v_text(big), SQL_VARCHAR, 0);
    EXPECT_EQ(10000, v->length);  // long texts are not cut
    v = cast(v_date(2020, 3, 4), SQL_VARCHAR);
    EXPECT_STREQ("2020-03-04", v->data.s);
}

TEST_F(Casts, NumberTargets) {
    EXPECT_EQ(12, cast(v_text(" 12 "), SQL_INTEGER)->data.i);
    EXPECT_EQ(12, cast(v_text("12.9"), SQL_INTEGER)->data.i);  // toward zero
    EXPECT_EQ(70000, cast(v_int(70000), SQL_SMALLINT)->data.i);  // no narrowing
    EXPECT_EQ(-3, cast(v_double(-3.9), SQL_INTEGER)->data.i);
    EXPECT_EQ(3000000000LL, cast(v_double(3e9), SQL_BIGINT)->data.big);  // 64-bit, not 32
    EXPECT_EQ(-12345678901LL, cast(v_text("-12345678901"), SQL_BIGINT)->data.big);
    EXPECT_EQ(12345678901LL, cast(v_numeric("12345678901.9", 20, 1), SQL_BIGINT)->data.big);
    EXPECT_EQ(1, cast(v_text("7"), SQL_BIT)->data.i);
    EXPECT_EQ(0, cast(v_double(0.0), SQL_BIT)->data.i);
    VALUE* n = cast(v_double(2.5), SQL_NUMERIC, 0, 10, 2);
    EXPECT_EQ(VT_NUMERIC, n->type);
    EXPECT_EQ("2.50", text_of(n));
    EXPECT_EQ("-1.25", text_of(cast(v_text(" -1.245 "), SQL_NUMERIC, 0, 10, 2)));
}

// Text becomes a number only when it is wholly one (blanks around it
// allowed): read by its leading digits, 'abc' would be 0 and '12abc' 12,
// and an UPDATE would write those.
TEST_F(Casts, TextThatIsNotWhollyANumberIsRefused) {
    const char* const not_numbers[] = {"abc", "12abc", "", "   ", "1 2", "maybe", "true", "0x1A", "1e", "--1",
                                       "1.2.3", "inf", "nan", "12\t;", "+"};
    const int targets[] = {SQL_INTEGER, SQL_SMALLINT, SQL_TINYINT, SQL_BIGINT, SQL_DOUBLE, SQL_REAL,
                           SQL_NUMERIC, SQL_DECIMAL, SQL_BIT};
    for (const char* text : not_numbers) {
        for (int target : targets) {
            SCOPED_TRACE(std::string("'") + text + "' to " + std::to_string(target));
            SetupErrorHeader(stmt->diag, 0);
            EXPECT_EQ(nullptr, cast(v_text(text), target, 0, 10, 2));
            ASSERT_EQ(1, diag_count());
            EXPECT_EQ("22018", diag().sqlstate);
            EXPECT_EQ("Invalid character value for cast specification", diag().message);
        }
    }
    // Nor is a long text whose number is followed by more.
    SetupErrorHeader(stmt->diag, 0);
    EXPECT_EQ(nullptr, cast(v_long(std::string(200, '1') + "x"), SQL_DOUBLE));
    EXPECT_EQ("22018", diag().sqlstate);
}

TEST_F(Casts, TextThatIsANumberConverts) {
    struct Case {
        const char* text;
        int target;
        const char* expected;  // the result's text
    } cases[] = {
        {"42", SQL_INTEGER, "42"},          {"  -7  ", SQL_INTEGER, "-7"},     {"+3", SQL_SMALLINT, "3"},
        {"1e3", SQL_INTEGER, "1000"},       {"-0.5", SQL_INTEGER, "0"},        {".5", SQL_DOUBLE, "0.5"},
        {"2.5e-1", SQL_DOUBLE, "0.25"},     {" 1E2 ", SQL_REAL, "1e+02"},        {"12.", SQL_BIGINT, "12"},
        {"-9223372036854775808", SQL_BIGINT, "-9223372036854775808"},        {"0", SQL_BIT, "0"},
        {" 1 ", SQL_BIT, "1"},              {"0.0", SQL_BIT, "0"},             {"2", SQL_BIT, "1"},
        {"12.345", SQL_NUMERIC, "12.35"},   {"1e-2", SQL_DECIMAL, "0.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' to " + std::to_string(c.target));
        VALUE* v = cast(v_text(c.text), c.target, 0, 10, 2);
        ASSERT_NE(nullptr, v) << diag().message;
        EXPECT_EQ(c.expected, text_of(v));
    }
    // A long text converts the same way.
    VALUE* v = cast(v_long(" 17 "), SQL_INTEGER);
    ASSERT_NE(nullptr, v) << diag().message;
    EXPECT_EQ(17, v->data.i);
    // Numbers past the target's range are 22003, as from other sources.
    const Case too_large[] = {{"3000000000", SQL_INTEGER, ""}, {"1e19", SQL_BIGINT, ""}, {"1e400", SQL_DOUBLE, ""},
                              {"123456789", SQL_NUMERIC, ""}};
    for (const Case& c : too_large) {
        SCOPED_TRACE(c.text);
        SetupErrorHeader(stmt->diag, 0);
        EXPECT_EQ(nullptr, cast(v_text(c.text), c.target, 0, 5, 2));
        EXPECT_EQ("22003", diag().sqlstate);
    }
    EXPECT_EQ(0, cast(v_text("0"), SQL_DOUBLE)->indicator);
}

TEST_F(Casts, BinaryTargets) {
    VALUE* v = cast(v_int(5), SQL_VARBINARY, 2);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(4, v->length);
    v = cast(v_int(5), SQL_BINARY, 8);
    EXPECT_EQ(8, v->length);
    EXPECT_EQ(5, v->data.b[0]);
    EXPECT_EQ(0, v->data.b[7]);
    v = cast(v_text("ab"), SQL_BINARY, 4);
    EXPECT_EQ(2, v->length);
    v = cast(v_bigint(-2), SQL_VARBINARY);
    int64_t back;
    std::memcpy(&back, v->data.b, 8);
    EXPECT_EQ(-2, back);
}

TEST_F(Casts, DatetimeTargets) {
    VALUE* v = cast(v_text("2020-02-29"), SQL_TYPE_DATE);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ("2020-02-29", text_of(v));
    v = cast(v_text("{ts '2020-01-02 03:04:05'}"), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ("2020-01-02 03:04:05", text_of(v));
    v = cast(v_timestamp(2020, 1, 2, 3, 4, 5), SQL_TYPE_DATE);
    EXPECT_EQ("2020-01-02", text_of(v));
    v = cast(v_date(2020, 1, 2), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ("2020-01-02 00:00:00", text_of(v));
    v = cast(v_time(10, 0, 0), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(current_year(), v->data.ts.year);
    EXPECT_EQ(10, v->data.ts.hour);
}

TEST_F(Casts, IntervalTargetsAndSources) {
    VALUE* v = cast(v_int(-5), SQL_INTERVAL_DAY);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(VT_INTERVAL_DS, v->type);
    EXPECT_EQ(SQL_TRUE, v->data.iv.interval_sign);
    EXPECT_EQ(5u, v->data.iv.intval.day_second.day);
    v = cast(v_double(2.5), SQL_INTERVAL_DAY);
    EXPECT_EQ(0u, v->data.iv.intval.day_second.day);
    v = cast(v_null(), SQL_INTERVAL_HOUR_TO_SECOND);
    EXPECT_TRUE(value_is_null(v));
    EXPECT_EQ(VT_INTERVAL_DS, v->type);
    EXPECT_EQ(SQL_IS_HOUR_TO_SECOND, v->data.iv.interval_type);
    EXPECT_EQ("1", text_of(cast(v_interval(SQL_CODE_DAY, {1}), SQL_NUMERIC, 0, 5, 0)));
    EXPECT_EQ(0, cast(v_interval(SQL_CODE_DAY_TO_HOUR, {1, 2}), SQL_INTEGER)->data.i);
    // Numbers from intervals keep their sign.
    EXPECT_EQ(-3, cast(v_interval(SQL_CODE_HOUR, {3}, true), SQL_INTEGER)->data.i);
    EXPECT_EQ(-3.0, cast(v_interval(SQL_CODE_HOUR, {3}, true), SQL_DOUBLE)->data.d);
    v = cast(v_interval(SQL_CODE_DAY, {2}), SQL_INTERVAL_HOUR);
    EXPECT_EQ(48u, v->data.iv.intval.day_second.hour);
    v = cast(v_text("7"), SQL_INTERVAL_MINUTE);
    ASSERT_NE(nullptr, v) << diag().message;
    EXPECT_EQ(7u, v->data.iv.intval.day_second.minute);
    EXPECT_EQ(0, diag_count());
}

TEST_F(Casts, NullsTakeTheTargetType) {
    struct C {
        int sql_type;
        int value_type;
    };
    const C cases[] = {{SQL_CHAR, VT_CHAR},          {SQL_DECIMAL, VT_NUMERIC},
                       {SQL_TINYINT, VT_INTEGER},     {SQL_REAL, VT_DOUBLE},
                       {SQL_TYPE_TIME, VT_TIME},      {SQL_BIT, VT_BIT},
                       {SQL_BIGINT, VT_BIGINT},       {SQL_VARBINARY, VT_BINARY},
                       {SQL_LONGVARCHAR, VT_LONG_CHAR}, {SQL_INTERVAL_YEAR_TO_MONTH, VT_INTERVAL_YM},
                       {SQL_GUID, VT_NULL}};
    for (const C& c : cases) {
        VALUE* v = cast(v_null(), c.sql_type);
        ASSERT_NE(nullptr, v);
        EXPECT_TRUE(value_is_null(v)) << c.sql_type;
        EXPECT_EQ(c.value_type, v->type) << c.sql_type;
    }
}

}  // namespace
}  // namespace evaltest
