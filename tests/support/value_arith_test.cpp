// Arithmetic on VALUEs: 32-bit, 64-bit, exact numeric and interval operations.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "support/value.h"

namespace {

class Arith : public ::testing::Test {
protected:
    void SetUp() override { pool = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(pool); }

    VALUE* make() { return NewValue(pool, 0); }
    VALUE* i32(int32_t i) { VALUE* v = make(); set_value_to_int(v, i); return v; }
    VALUE* i64(int64_t i) { VALUE* v = make(); set_value_to_bigint(v, i); return v; }
    VALUE* dbl(double d) { VALUE* v = make(); set_value_to_double(v, d); return v; }
    VALUE* text(const char* t) { VALUE* v = make(); set_value_to_text(v, t, -1, pool); return v; }
    VALUE* num(const char* t) {
        VALUE* v = make();
        v->type = VT_NUMERIC;
        EXPECT_EQ(text_to_numeric_exact(t, &v->data.num), VALUE_OK) << t;
        return v;
    }
    VALUE* null_of(int32_t type) { VALUE* v = make(); set_value_to_null(v, type); return v; }
    VALUE* ym(int code, bool negative, uint32_t years, uint32_t months) {
        VALUE* v = make();
        v->type = VT_INTERVAL_YM;
        v->data.iv.interval_type = static_cast<SQLINTERVAL>(code);
        v->data.iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
        v->data.iv.intval.year_month.year = years;
        v->data.iv.intval.year_month.month = months;
        return v;
    }
    VALUE* ds(int code, bool negative, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t f = 0) {
        VALUE* v = make();
        v->type = VT_INTERVAL_DS;
        v->data.iv.interval_type = static_cast<SQLINTERVAL>(code);
        v->data.iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
        auto& x = v->data.iv.intval.day_second;
        x.day = d;
        x.hour = h;
        x.minute = mi;
        x.second = s;
        x.fraction = f;
        return v;
    }
    std::string str(const VALUE* v) {
        char buffer[256];
        value_as_text(v, buffer, sizeof buffer);
        return buffer;
    }

    MEM_HANDLE pool = nullptr;
};

TEST_F(Arith, BigintEdges) {
    struct Case { int64_t a, b; int op; int status; int64_t out; } cases[] = {
        {INT64_MAX, 1, 1, VALUE_OVERFLOW, 0},
        {INT64_MAX - 1, 1, 1, VALUE_OK, INT64_MAX},
        {INT64_MIN, 1, 2, VALUE_OVERFLOW, 0},
        {INT64_MIN, -1, 2, VALUE_OK, INT64_MIN + 1},
        {0, INT64_MIN, 2, VALUE_OVERFLOW, 0},
        {INT64_MIN, -1, 4, VALUE_OVERFLOW, 0},
        {4294967296LL, 4294967296LL, 4, VALUE_OVERFLOW, 0},
        {3037000499LL, 3037000499LL, 4, VALUE_OK, 9223372030926249001LL},
        {INT64_MIN, -1, 5, VALUE_OVERFLOW, 0},
        {INT64_MIN, 1, 5, VALUE_OK, INT64_MIN},
        {7, 0, 5, VALUE_DIVISION_BY_ZERO, 0},
        {-7, 2, 5, VALUE_OK, -3},
        {7, -2, 5, VALUE_OK, -3},
    };
    for (const Case& c : cases) {
        VALUE* r = make();
        int rc = bigint_operation(i64(c.a), i64(c.b), r, c.op);
        EXPECT_EQ(rc, c.status) << c.a << " op" << c.op << " " << c.b;
        if (rc == VALUE_OK) {
            EXPECT_EQ(r->type, VT_BIGINT);
            EXPECT_EQ(r->data.big, c.out) << c.a << " op" << c.op << " " << c.b;
        } else {
            EXPECT_EQ(r->type, VT_NONE) << "a failed operation leaves the result alone";
        }
    }
}

TEST_F(Arith, BigintWithOtherOperands) {
    VALUE* r = make();
    ASSERT_EQ(bigint_operation(i64(3), dbl(1.5), r, 4), VALUE_OK);
    EXPECT_EQ(r->data.big, 4);  // 4.5 toward zero
    EXPECT_EQ(bigint_operation(i64(INT64_MAX), dbl(2.0), r, 4), VALUE_OVERFLOW);
    EXPECT_EQ(bigint_operation(i64(1), dbl(NAN), r, 1), VALUE_OVERFLOW);
    EXPECT_EQ(bigint_operation(i64(1), dbl(0.0), r, 5), VALUE_DIVISION_BY_ZERO);
    ASSERT_EQ(bigint_operation(i64(10), i32(-3), r, 2), VALUE_OK);
    EXPECT_EQ(r->data.big, 13);
    ASSERT_EQ(bigint_operation(i64(10), text("32"), r, 1), VALUE_OK);
    EXPECT_EQ(r->data.big, 42);
    EXPECT_EQ(bigint_operation(i64(10), text("x"), r, 1), VALUE_BAD_TEXT);
    ASSERT_EQ(bigint_operation(i64(INT64_MAX), num("0.5"), r, 1), VALUE_OK);
    EXPECT_EQ(r->data.big, INT64_MAX);
    EXPECT_EQ(bigint_operation(i64(INT64_MAX), num("1"), r, 1), VALUE_OVERFLOW);
    // Comparisons are exact even where doubles would round.
    ASSERT_EQ(bigint_operation(i64(9007199254740993LL), dbl(9007199254740992.0), r, 8), VALUE_OK);
    EXPECT_EQ(get_trivalue_from_value(r), 1);
    ASSERT_EQ(bigint_operation(i64(1), null_of(VT_BIGINT), r, 11), VALUE_OK);
    EXPECT_EQ(get_trivalue_from_value(r), 2);
    ASSERT_EQ(bigint_operation(null_of(VT_BIGINT), i64(1), r, 1), VALUE_OK);
    EXPECT_TRUE(value_is_null(r));
    EXPECT_EQ(r->type, VT_BIGINT);
}

TEST_F(Arith, IntegerNeverWraps) {
    struct Case { int32_t a, b; int op; int status; int32_t out; } cases[] = {
        {INT32_MAX, 1, 1, VALUE_OVERFLOW, 0},   {INT32_MIN, 1, 2, VALUE_OVERFLOW, 0},
        {65536, 65536, 4, VALUE_OVERFLOW, 0},   {INT32_MIN, -1, 5, VALUE_OVERFLOW, 0},
        {7, 0, 5, VALUE_DIVISION_BY_ZERO, 0},   {-7, 2, 5, VALUE_OK, -3},
        {7, 2, 5, VALUE_OK, 3},                 {-46341, 46341, 4, VALUE_OVERFLOW, 0},
        {46340, -46340, 4, VALUE_OK, -2147395600},
    };
    for (const Case& c : cases) {
        VALUE* r = make();
        int rc = integer_operation(i32(c.a), i32(c.b), r, c.op);
        EXPECT_EQ(rc, c.status) << c.a << " op" << c.op << " " << c.b;
        if (rc == VALUE_OK) {
            EXPECT_EQ(r->data.i, c.out);
        }
    }
    VALUE* r = make();
    ASSERT_EQ(integer_operation(i32(1), i32(2), r, 7), VALUE_OK);
    EXPECT_EQ(get_trivalue_from_value(r), 1);
}

TEST_F(Arith, NumericMixedOperands) {
    struct Case { VALUE* a; VALUE* b; int op; int status; const char* out; };
    Case cases[] = {
        {num("10.25"), i32(3), 1, VALUE_OK, "13.25"},
        {i64(INT64_MAX), num("1"), 1, VALUE_OK, "9223372036854775808"},
        {num("1.5"), dbl(0.25), 4, VALUE_OK, "0.375"},
        {num("2"), text(" 0.5 "), 2, VALUE_OK, "1.5"},
        {num("2"), text("abc"), 2, VALUE_BAD_TEXT, nullptr},
        {num("1"), num("0.00"), 5, VALUE_DIVISION_BY_ZERO, nullptr},
        {num("99999999999999999999999999999999999999"), i32(10), 4, VALUE_OVERFLOW, nullptr},
        {num("1"), dbl(INFINITY), 1, VALUE_OVERFLOW, nullptr},
    };
    for (const Case& c : cases) {
        VALUE* r = make();
        int rc = numeric_operation(c.a, c.b, r, c.op);
        EXPECT_EQ(rc, c.status) << str(c.a) << " op" << c.op << " " << str(c.b);
        if (c.out && rc == VALUE_OK) {
            EXPECT_EQ(r->type, VT_NUMERIC);
            EXPECT_EQ(str(r), c.out);
            EXPECT_EQ(r->scale, r->data.num.scale);
        }
    }
    // Comparisons: truth values, NULL gives UNKNOWN.
    struct Cmp { VALUE* a; VALUE* b; int op; int truth; };
    Cmp cmps[] = {
        {num("1.50"), num("1.5"), 11, 1}, {num("1.50"), num("1.5"), 12, 0}, {num("2"), i32(10), 7, 1},
        {num("-2"), i64(-10), 8, 1},      {num("0.1"), dbl(0.1), 11, 1},    {num("1"), null_of(VT_NUMERIC), 10, 2},
    };
    for (const Cmp& c : cmps) {
        VALUE* r = make();
        ASSERT_EQ(numeric_operation(c.a, c.b, r, c.op), VALUE_OK);
        EXPECT_EQ(get_trivalue_from_value(r), c.truth) << str(c.a) << " op" << c.op << " " << str(c.b);
    }
    VALUE* r = make();
    ASSERT_EQ(numeric_operation(null_of(VT_NUMERIC), num("1"), r, 1), VALUE_OK);
    EXPECT_TRUE(value_is_null(r));
    EXPECT_EQ(r->type, VT_NUMERIC);
}

TEST_F(Arith, IntervalSumsAndNegation) {
    VALUE* r = make();
    // YEAR TO MONTH 1-10 + MONTH 5 = 2-03.
    ASSERT_EQ(interval_operation(ym(7, false, 1, 10), ym(2, false, 0, 5), r, 1), VALUE_OK);
    EXPECT_EQ(str(r), "2-03");
    // MONTH 5 - YEAR 1 = -7 months, as YEAR TO MONTH.
    ASSERT_EQ(interval_operation(ym(2, false, 0, 5), ym(1, false, 1, 0), r, 2), VALUE_OK);
    EXPECT_EQ(r->data.iv.interval_type, 7);
    EXPECT_EQ(str(r), "-0-07");
    // YEAR + YEAR stays YEAR.
    ASSERT_EQ(interval_operation(ym(1, false, 3, 0), ym(1, true, 5, 0), r, 1), VALUE_OK);
    EXPECT_EQ(r->data.iv.interval_type, 1);
    EXPECT_EQ(str(r), "-2");
    // Day-time sums carry through the fields and the fraction.
    ASSERT_EQ(interval_operation(ds(10, false, 1, 23, 59, 59, 600000000), ds(6, false, 0, 0, 0, 0, 500000000), r, 1),
              VALUE_OK);
    EXPECT_EQ(str(r), "2 00:00:00.1");
    ASSERT_EQ(interval_operation(ds(6, false, 0, 0, 0, 1), ds(6, false, 0, 0, 0, 1, 500000000), r, 2), VALUE_OK);
    EXPECT_EQ(r->data.iv.interval_type, 13);
    EXPECT_EQ(str(r), "-0:00.5");
    // Families do not mix.
    EXPECT_EQ(interval_operation(ym(1, false, 1, 0), ds(3, false, 1, 0, 0, 0), r, 1), VALUE_TYPE_MISMATCH);
    // Negation, and a zero stays positive.
    ASSERT_EQ(interval_operation(ds(3, false, 4, 0, 0, 0), nullptr, r, 6), VALUE_OK);
    EXPECT_EQ(str(r), "-4");
    ASSERT_EQ(interval_operation(ds(3, false, 0, 0, 0, 0), nullptr, r, 6), VALUE_OK);
    EXPECT_EQ(r->data.iv.interval_sign, SQL_FALSE);
    // Overflow of the leading field.
    EXPECT_EQ(interval_operation(ds(3, false, 4000000000u, 0, 0, 0), ds(3, false, 4000000000u, 0, 0, 0), r, 1),
              VALUE_INTERVAL_OVERFLOW);
    // NULL: the interval's type.
    VALUE* n = ds(3, false, 1, 0, 0, 0);
    n->indicator = -1;
    ASSERT_EQ(interval_operation(ds(3, false, 1, 0, 0, 0), n, r, 1), VALUE_OK);
    EXPECT_TRUE(value_is_null(r));
    EXPECT_EQ(r->type, VT_INTERVAL_DS);
}

TEST_F(Arith, DatetimePlusInterval) {
    VALUE* r = make();
    VALUE* d = make();
    d->type = VT_DATE;
    d->data.date = {2020, 1, 31};
    ASSERT_EQ(interval_operation(d, ym(2, false, 0, 1), r, 1), VALUE_OK);
    EXPECT_EQ(r->type, VT_DATE);
    EXPECT_EQ(str(r), "2020-02-29");
    ASSERT_EQ(interval_operation(d, ds(4, false, 0, 25, 0, 0), r, 2), VALUE_OK);
    EXPECT_EQ(str(r), "2020-01-29");  // 31 Jan 00:00 - 25 h = 29 Jan 23:00, date part
    VALUE* t = make();
    t->type = VT_TIMESTAMP;
    t->data.ts = {2020, 12, 31, 23, 0, 0, 0};
    ASSERT_EQ(interval_operation(t, ds(12, false, 0, 1, 0, 1, 5), r, 1), VALUE_OK);
    EXPECT_EQ(str(r), "2021-01-01 00:00:01.000000005");
    ASSERT_EQ(interval_operation(ym(1, false, 1, 0), t, r, 1), VALUE_OK);  // interval + datetime
    EXPECT_EQ(str(r), "2021-12-31 23:00:00");
    EXPECT_EQ(interval_operation(ym(1, false, 1, 0), t, r, 2), VALUE_TYPE_MISMATCH);
    t->data.ts = {9999, 6, 1, 0, 0, 0, 0};
    EXPECT_EQ(interval_operation(t, ym(1, false, 1, 0), r, 1), VALUE_DATETIME_OVERFLOW);
    VALUE* tm = make();
    tm->type = VT_TIME;
    tm->data.time = {23, 30, 0};
    ASSERT_EQ(interval_operation(tm, ds(5, false, 0, 0, 45, 0), r, 1), VALUE_OK);
    EXPECT_EQ(r->type, VT_TIME);
    EXPECT_EQ(str(r), "00:15:00");
    // A number counts units of the leading field.
    ASSERT_EQ(interval_operation(i32(2), ds(3, false, 1, 0, 0, 0), r, 1), VALUE_OK);
    EXPECT_EQ(str(r), "3");
    ASSERT_EQ(interval_operation(i32(1), ym(7, false, 0, 6), r, 2), VALUE_OK);
    EXPECT_EQ(str(r), "0-06");
}

}  // namespace
