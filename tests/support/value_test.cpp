// VALUE records: lifetime, copies, readings, ordering and text forms.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "support/value.h"

namespace {

class Values : public ::testing::Test {
protected:
    void SetUp() override { pool = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(pool); }
    VALUE* make() { return NewValue(pool, 0); }
    VALUE* i32(int32_t i) { VALUE* v = make(); set_value_to_int(v, i); return v; }
    VALUE* i64(int64_t i) { VALUE* v = make(); set_value_to_bigint(v, i); return v; }
    VALUE* dbl(double d) { VALUE* v = make(); set_value_to_double(v, d); return v; }
    VALUE* text(const char* t, int64_t n = -1) { VALUE* v = make(); set_value_to_text(v, t, n, pool); return v; }
    VALUE* bin(const char* t, int64_t n) { VALUE* v = make(); set_value_to_binary(v, t, n, pool); return v; }
    VALUE* num(const char* t) {
        VALUE* v = make();
        v->type = VT_NUMERIC;
        text_to_numeric_exact(t, &v->data.num);
        return v;
    }
    VALUE* date(int y, int m, int d) {
        VALUE* v = make();
        v->type = VT_DATE;
        v->data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
        return v;
    }
    VALUE* stamp(int y, int m, int d, int h) {
        VALUE* v = make();
        v->type = VT_TIMESTAMP;
        v->data.ts = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d),
                      static_cast<SQLUSMALLINT>(h), 0, 0, 0};
        return v;
    }
    VALUE* null_of(int32_t type) { VALUE* v = make(); set_value_to_null(v, type); return v; }
    std::string str(const VALUE* v) {
        char buffer[256];
        value_as_text(v, buffer, sizeof buffer);
        return buffer;
    }
    MEM_HANDLE pool = nullptr;
};

TEST_F(Values, MakeCopyRelease) {
    size_t before = tv_mem_pool_bytes(pool);
    VALUE* v = NewValue(pool, 10);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, NODE_VALUE);
    EXPECT_EQ(v->indicator, 0);
    ASSERT_NE(v->data.s, nullptr);
    // The whole asked length plus a NUL are usable.
    std::memcpy(v->data.s, "0123456789", 11);
    v->type = VT_CHAR;
    v->length = 10;
    VALUE* copy = duplicate_value(pool, v);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->data.s, v->data.s);
    v->data.s[0] = 'X';
    EXPECT_STREQ(copy->data.s, "0123456789");
    v->deferred = 1;
    v->read_offset = 4;
    VALUE* plain = duplicate_value_ex(pool, v);
    EXPECT_EQ(plain->deferred, 0);
    EXPECT_EQ(plain->read_offset, 0);
    EXPECT_STREQ(plain->data.s, "X123456789");
    release_value(pool, v);
    release_value(pool, copy);
    release_value(pool, plain);
    release_value(pool, nullptr);
    EXPECT_EQ(tv_mem_pool_bytes(pool), before) << "values and their data go back to the pool";
    EXPECT_EQ(NewValue(pool, -1), nullptr);
    EXPECT_EQ(NewValue(nullptr, 5), nullptr);
}

TEST_F(Values, SettersOwnTheirData) {
    VALUE* v = text("hello");
    // Setting a value from its own data must not read freed memory (ASan).
    ASSERT_EQ(set_value_to_text(v, v->data.s + 1, 3, pool), VALUE_OK);
    EXPECT_STREQ(v->data.s, "ell");
    std::string big(5000, 'q');
    ASSERT_EQ(set_value_to_text(v, big.c_str(), -1, pool), VALUE_OK);
    EXPECT_EQ(v->length, 5000);
    set_value_to_int(v, 7);  // a number over an owned block: release still frees the block
    EXPECT_EQ(get_int_from_value(v), 7);
    VALUE* target = text("abc");
    ASSERT_EQ(copy_value(target, bin("\x01\x00\x02", 3), pool), VALUE_OK);
    EXPECT_EQ(target->type, VT_BINARY);
    EXPECT_EQ(target->length, 3);
    EXPECT_EQ(target->data.b[2], 2);
    ASSERT_EQ(copy_value(target, target, pool), VALUE_OK);
    release_value(pool, v);
    release_value(pool, target);
}

TEST_F(Values, ReadingsSaturate) {
    EXPECT_EQ(get_int_from_value(dbl(3e9)), INT32_MAX);
    EXPECT_EQ(get_int_from_value(dbl(-3e9)), INT32_MIN);
    EXPECT_EQ(get_int_from_value(dbl(-2.9)), -2);
    EXPECT_EQ(get_int_from_value(dbl(NAN)), 0);
    EXPECT_EQ(get_int_from_value(i64(INT64_MAX)), INT32_MAX);
    EXPECT_EQ(get_int_from_value(text("  42abc")), 42);
    EXPECT_EQ(get_int_from_value(text("99999999999")), INT32_MAX);
    EXPECT_EQ(get_int_from_value(num("-7.9")), -7);
    EXPECT_EQ(get_int_from_value(null_of(VT_INTEGER)), 0);
    EXPECT_EQ(get_bigint_from_value(dbl(1e300)), INT64_MAX);
    EXPECT_EQ(get_bigint_from_value(text("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(get_bigint_from_value(num("123456789012")), 123456789012LL);
    EXPECT_DOUBLE_EQ(get_double_from_value(text("2.5e2")), 250.0);
    EXPECT_DOUBLE_EQ(get_double_from_value(num("-0.25")), -0.25);
    EXPECT_DOUBLE_EQ(get_double_from_value(i64(-5)), -5.0);
    // A text given with its length keeps every byte, NUL bytes among them
    // (at its end too: 'a' || CHAR(0) is two characters long).
    EXPECT_EQ(value_text_length(text("ab\0cd", 5)), 5);
    EXPECT_EQ(value_text_length(text("ab\0\0\0", 5)), 5);
    EXPECT_EQ(value_text_length(text("\0b", 2)), 2);
}

// A text the engine made whole keeps NUL bytes at its end as characters
// (CHAR(0) is one), through copies and comparisons.
TEST_F(Values, ExactTextKeepsTrailingNulBytes) {
    VALUE* nul = make();
    ASSERT_EQ(VALUE_OK, set_value_to_exact_text(nul, "\0", 1, pool));
    EXPECT_EQ(value_text_length(nul), 1);
    VALUE* a_nul = make();
    ASSERT_EQ(VALUE_OK, set_value_to_exact_text(a_nul, "a\0\0", 3, pool));
    EXPECT_EQ(value_text_length(a_nul), 3);
    VALUE* copy = duplicate_value(pool, a_nul);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(value_text_length(copy), 3);
    EXPECT_EQ(std::string(copy->data.s, 3), std::string("a\0\0", 3));
    EXPECT_GT(compare_values(a_nul, text("a")), 0);
    EXPECT_GT(compare_values(nul, text("")), 0);
    EXPECT_EQ(compare_values(copy, a_nul), 0);
    VALUE* plain = make();
    ASSERT_EQ(VALUE_OK, set_value_to_exact_text(plain, "ab", 2, pool));
    EXPECT_EQ(value_text_length(plain), 2);
    EXPECT_EQ(plain->text_bytes, 0) << "a text without NUL bytes needs no byte count";
}

TEST_F(Values, SqlTypesToValueTypes) {
    struct Case { int sql, vt; } cases[] = {
        {SQL_CHAR, VT_CHAR}, {SQL_VARCHAR, VT_CHAR}, {SQL_WVARCHAR, VT_CHAR}, {SQL_LONGVARCHAR, VT_LONG_CHAR},
        {SQL_NUMERIC, VT_NUMERIC}, {SQL_DECIMAL, VT_NUMERIC}, {SQL_INTEGER, VT_INTEGER}, {SQL_BIT, VT_INTEGER},
        {SQL_TINYINT, VT_INTEGER}, {SQL_REAL, VT_DOUBLE}, {SQL_BIGINT, VT_BIGINT}, {SQL_VARBINARY, VT_BINARY},
        {SQL_LONGVARBINARY, VT_LONG_BINARY}, {SQL_DATE, VT_DATE}, {SQL_TYPE_TIME, VT_TIME},
        {SQL_TIMESTAMP, VT_TIMESTAMP}, {SQL_INTERVAL_YEAR_TO_MONTH, VT_INTERVAL_YM},
        {SQL_INTERVAL_MONTH, VT_INTERVAL_YM}, {SQL_INTERVAL_DAY, VT_INTERVAL_DS},
        {SQL_INTERVAL_MINUTE_TO_SECOND, VT_INTERVAL_DS}, {0, VT_NONE}, {SQL_GUID, VT_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(sql_to_value_type(c.sql), c.vt) << c.sql;
}

TEST_F(Values, TotalOrder) {
    struct Case { VALUE* a; VALUE* b; int order; };
    Case cases[] = {
        {null_of(VT_INTEGER), null_of(VT_CHAR), 0},
        {null_of(VT_INTEGER), i32(INT32_MIN), -1},
        {i32(1), dbl(1.0), 0},
        {i32(2), dbl(1.5), 1},
        {i64(9007199254740993LL), dbl(9007199254740992.0), 1},
        {i64(INT64_MAX), num("9223372036854775808"), -1},
        {num("1.50"), i32(1), 1},
        {num("0.1"), num("0.10"), 0},
        {dbl(NAN), dbl(INFINITY), 1},
        {dbl(NAN), dbl(NAN), 0},
        {dbl(-0.0), dbl(0.0), 0},
        {text("abc"), text("abd"), -1},
        {text("ab"), text("abc"), -1},
        {text("\xc3\xa9"), text("z"), 1},  // bytes compare unsigned
        {text("12\0\0\0", 5), text("12"), 1},  // its NUL bytes are part of it
        {text("12\0a", 4), text("12"), 1},
        {text("12\0a", 4), text("12\0b", 4), -1},
        {text("10"), i32(9), 1},  // text that is a number compares as one
        {text("x"), i32(9), 1},   // otherwise numbers order first
        {bin("\x00\x01", 2), bin("\x00", 1), 1},
        {bin("\x00\x01", 2), bin("\x00\x02", 2), -1},
        {date(2020, 1, 1), stamp(2020, 1, 1, 0), 0},
        {date(2020, 1, 1), stamp(2020, 1, 1, 1), -1},
        {stamp(2021, 1, 1, 0), date(2020, 12, 31), 1},
    };
    for (const Case& c : cases) {
        int got = compare_values(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << str(c.a) << " vs " << str(c.b);
        got = compare_values(c.b, c.a);
        EXPECT_EQ((got > 0) - (got < 0), -c.order) << str(c.b) << " vs " << str(c.a);
    }
}

TEST_F(Values, TruthValues) {
    VALUE* v = make();
    for (int t : {0, 1, 2}) {
        set_trivalue_in_value(v, t);
        EXPECT_EQ(get_trivalue_from_value(v), t);
    }
    set_trivalue_in_value(v, 2);
    EXPECT_TRUE(value_is_null(v));
    EXPECT_EQ(get_trivalue_from_value(null_of(VT_BIT)), 2);
    EXPECT_EQ(get_trivalue_from_value(i32(5)), 1);
    EXPECT_EQ(get_trivalue_from_value(dbl(0.0)), 0);
    EXPECT_EQ(get_trivalue_from_value(nullptr), 2);
}

TEST_F(Values, TextForms) {
    VALUE* iv = make();
    iv->type = VT_INTERVAL_DS;
    iv->data.iv.interval_type = SQL_IS_DAY_TO_SECOND;
    iv->data.iv.interval_sign = SQL_TRUE;
    iv->data.iv.intval.day_second = {3, 4, 5, 6, 500000000};
    VALUE* ym = make();
    ym->type = VT_INTERVAL_YM;
    ym->data.iv.interval_type = SQL_IS_YEAR_TO_MONTH;
    ym->data.iv.intval.year_month = {123, 2};
    ym->lead_precision = 2;
    VALUE* sec = make();
    sec->type = VT_INTERVAL_DS;
    sec->data.iv.interval_type = SQL_IS_SECOND;
    sec->data.iv.intval.day_second = {0, 0, 0, 12, 1234567};
    struct Case { VALUE* v; const char* text; } cases[] = {
        {i32(-12), "-12"},
        {i64(INT64_MIN), "-9223372036854775808"},
        {dbl(1.5), "1.5"},
        {dbl(0.1 + 0.2), "0.30000000000000004"},  // the shortest text that reads back
        {dbl(0.1), "0.1"},
        {dbl(1e300), "1e+300"},
        {num("-0.050"), "-0.05"},
        {text("it's"), "it's"},
        {bin("\x01\xab", 2), "01AB"},
        {date(7, 3, 9), "0007-03-09"},
        {stamp(2001, 2, 3, 4), "2001-02-03 04:00:00"},
        {iv, "-3 04:05:06.5"},
        {ym, "123-02"},
        {sec, "12.001234567"},
        {null_of(VT_CHAR), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(str(c.v), c.text);
    char lit[128];
    interval_as_text(iv, lit, sizeof lit, 1);
    EXPECT_STREQ(lit, "INTERVAL -'3 04:05:06.5' DAY(2) TO SECOND(6)");
    interval_as_text(ym, lit, sizeof lit, 1);
    EXPECT_STREQ(lit, "INTERVAL '123-02' YEAR(3) TO MONTH");  // precision widened to the digits
    interval_as_text(sec, lit, sizeof lit, 1);
    EXPECT_STREQ(lit, "INTERVAL '12.001234567' SECOND(2,9)");
    // Bounded writes report the full length.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(value_as_text(text("abcdef"), small, 3), 6);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(small[3], 'x');
    EXPECT_EQ(interval_as_text(iv, small, 3, 0), 13);
    EXPECT_STREQ(small, "-3");
    EXPECT_EQ(value_as_text(bin("\x01\x02\x03", 3), small, 4), 6);
    EXPECT_STREQ(small, "01");
}

TEST_F(Values, IntervalTotals) {
    VALUE* v = make();
    v->type = VT_INTERVAL_DS;
    v->data.iv.interval_type = SQL_IS_HOUR_TO_SECOND;
    v->data.iv.interval_sign = SQL_TRUE;
    v->data.iv.intval.day_second = {0, 26, 0, 5, 7};
    uint32_t fraction = 0;
    EXPECT_EQ(get_base_value(v, &fraction), -(26 * 3600 + 5));
    EXPECT_EQ(fraction, 7u);
    // Re-splitting into another code: DAY TO HOUR keeps whole hours.
    v->data.iv.interval_type = SQL_IS_DAY_TO_HOUR;
    ASSERT_EQ(normalise_interval(v, 26 * 3600 + 5, 7), VALUE_OK);
    EXPECT_EQ(v->data.iv.intval.day_second.day, 1u);
    EXPECT_EQ(v->data.iv.intval.day_second.hour, 2u);
    EXPECT_EQ(v->data.iv.intval.day_second.second, 0u);
    EXPECT_EQ(v->data.iv.interval_sign, SQL_FALSE);
    v->data.iv.interval_type = SQL_IS_MONTH;
    ASSERT_EQ(normalise_interval(v, -14, 0), VALUE_OK);
    EXPECT_EQ(v->type, VT_INTERVAL_YM);
    EXPECT_EQ(v->data.iv.intval.year_month.month, 14u);
    EXPECT_EQ(v->data.iv.interval_sign, SQL_TRUE);
    v->data.iv.interval_type = SQL_IS_SECOND;
    EXPECT_EQ(normalise_interval(v, 5000000000LL, 0), VALUE_INTERVAL_OVERFLOW);
    VALUE* a = make();
    set_value_to_interval(a, v);
    EXPECT_EQ(interval_compare(a, v), 0);
    VALUE* ym = make();
    ym->type = VT_INTERVAL_YM;
    ym->data.iv.interval_type = SQL_IS_YEAR;
    ym->data.iv.intval.year_month.year = 1000;
    EXPECT_LT(interval_compare(ym, v), 0) << "year-month intervals order before day-time ones";
}

}  // namespace
