#include <cstring>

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
    EXPECT_EQ(12, cast(v_text("12abc"), SQL_INTEGER)->data.i);
    EXPECT_EQ(0.0, cast(v_text("abc"), SQL_DOUBLE)->data.d);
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
    EXPECT_EQ("0.00", text_of(cast(v_text("not a number"), SQL_NUMERIC, 0, 10, 2)));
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
