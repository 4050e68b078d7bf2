// Exact numerics: text in and out, conversions, arithmetic edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support/numeric.h"
#include "support/value.h"

namespace {

// Checks exact numerics mostly through decimal text: num() parses an operand, the function under
// test works on it, and text() prints the result for comparison. Comparing text rather than
// doubles keeps all 38 digits and also shows the scale, since "1.5" and "1.50" differ. Most tests
// walk a table of cases, and a null expected text means that only the status is checked. The last
// test skips parsing and fills the structure with raw bytes, to reach values that text could not
// produce. No state is shared, so the tests can run in any order.
std::string text(const SQL_NUMERIC_STRUCT& n) {
    char buffer[128];
    numeric_to_string(&n, buffer, sizeof buffer, nullptr);
    return buffer;
}

// A negative scale selects the exact parse, where the text decides the scale and p is not used;
// otherwise the number is fitted to p digits with s of them after the point. A failed parse is
// reported with the text but doesn't stop the test, because a fatal assertion can't be used in a
// function that returns a value.
SQL_NUMERIC_STRUCT num(const char* t, int p = 38, int s = -1) {
    SQL_NUMERIC_STRUCT n;
    int rc = s < 0 ? text_to_numeric_exact(t, &n) : string_to_numeric(t, &n, p, s);
    EXPECT_EQ(rc, VALUE_OK) << t;
    return n;
}

// The conversions take a pointer, so the parsed number needs a name. These wrappers supply it and
// let a check read as text in, value out.
int32_t via_int(const char* t) { SQL_NUMERIC_STRUCT n = num(t); return numeric_to_int(&n); }
int64_t via_bigint(const char* t) { SQL_NUMERIC_STRUCT n = num(t); return numeric_to_bigint(&n); }
double via_double(const char* t) { SQL_NUMERIC_STRUCT n = num(t); return numeric_to_double(&n); }
int via_is_zero(const char* t) { SQL_NUMERIC_STRUCT n = num(t); return numeric_is_zero(&n); }
std::string via_string(const SQL_NUMERIC_STRUCT& n) { return text(n); }

TEST(Numeric, TextToNumericRoundsAndChecksPrecision) {
    // Whole digits that don't fit are an overflow, while fraction digits that don't fit are
    // rounded away with VALUE_OK: 1e80 fails but 1e-80 becomes 0.00000. The precision is checked
    // after rounding, so 999.995 fits five digits only until it is rounded.
    struct Case { const char* in; int p, s; int status; const char* out; } cases[] = {
        {"123.45", 10, 2, VALUE_OK, "123.45"},
        {"  -123.45  ", 10, 2, VALUE_OK, "-123.45"},
        {"+7", 5, 0, VALUE_OK, "7"},
        {"1.005", 10, 2, VALUE_OK, "1.01"},       // half away from zero
        {"-1.005", 10, 2, VALUE_OK, "-1.01"},
        {"1.004", 10, 2, VALUE_OK, "1.00"},
        {".5", 3, 1, VALUE_OK, "0.5"},
        {"5.", 3, 0, VALUE_OK, "5"},
        {"1.5e3", 10, 1, VALUE_OK, "1500.0"},
        {"2E-3", 10, 4, VALUE_OK, "0.0020"},
        {"-0.0001", 5, 2, VALUE_OK, "0.00"},      // rounds to zero: no "-0"
        {"99999", 5, 0, VALUE_OK, "99999"},
        {"100000", 5, 0, VALUE_OVERFLOW, nullptr},
        {"999.995", 5, 2, VALUE_OVERFLOW, nullptr},  // rounds up to 1000.00
        {"12345678901234567890123456789012345678", 38, 0, VALUE_OK, "12345678901234567890123456789012345678"},
        {"123456789012345678901234567890123456789", 38, 0, VALUE_OVERFLOW, nullptr},
        {"1e80", 38, 0, VALUE_OVERFLOW, nullptr},
        {"1e-80", 38, 5, VALUE_OK, "0.00000"},
        {"", 10, 0, VALUE_BAD_TEXT, nullptr},
        {"abc", 10, 0, VALUE_BAD_TEXT, nullptr},
        {"1.2.3", 10, 0, VALUE_BAD_TEXT, nullptr},
        {"12abc", 10, 0, VALUE_BAD_TEXT, nullptr},
        {"-", 10, 0, VALUE_BAD_TEXT, nullptr},
        {"1e", 10, 0, VALUE_BAD_TEXT, nullptr},
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT n;
        EXPECT_EQ(string_to_numeric(c.in, &n, c.p, c.s), c.status) << '"' << c.in << '"';
        // After a failure the number is not looked at; only the status counts.
        if (c.out) {
            EXPECT_EQ(text(n), c.out) << '"' << c.in << '"';
            // Scale and precision are the ones asked for, not those of the digits written: "+7" at
            // 5, 0 keeps precision 5.
            EXPECT_EQ(n.scale, c.s) << c.in;
            EXPECT_EQ(n.precision, c.p) << c.in;
        }
    }
}

TEST(Numeric, StructureLayoutIsOdbcs) {
    SQL_NUMERIC_STRUCT n = num("-258", 10, 0);
    // The sign is 0 for a negative number and 1 otherwise, while val holds the magnitude alone. So
    // -258 and 258 have the same bytes.
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(n.val[0], 2);  // 258 = 0x0102, little-endian
    EXPECT_EQ(n.val[1], 1);
    // The upper bytes belong to the magnitude too, so anything left in them would change the
    // value.
    for (int i = 2; i < 16; ++i) EXPECT_EQ(n.val[i], 0);
    EXPECT_EQ(num("258", 10, 0).sign, 1);
}

TEST(Numeric, ToStringCutsLikeOdbc) {
    SQL_NUMERIC_STRUCT n = num("-1234.5", 10, 1);
    // Exactly large enough: seven characters and the NUL. This is the tightest buffer that counts
    // as uncut.
    char buffer[8];
    int64_t full = 0;
    EXPECT_EQ(numeric_to_string(&n, buffer, sizeof buffer, &full), 0);
    EXPECT_STREQ(buffer, "-1234.5");
    EXPECT_EQ(full, 7);
    char small[4] = {'x', 'x', 'x', 'x'};
    // The size passed is one less than the array, so two characters and a NUL are written and the
    // fourth byte shows that nothing went past the given size. A return of 1 means cut, and the
    // full length is still reported, without the NUL.
    EXPECT_EQ(numeric_to_string(&n, small, 3, &full), 1);
    EXPECT_STREQ(small, "-1");
    EXPECT_EQ(small[3], 'x');
    EXPECT_EQ(full, 7);
    // With no buffer and size 0 the call only measures, so a caller can learn the length first.
    EXPECT_EQ(numeric_to_string(&n, nullptr, 0, &full), 1);
    EXPECT_EQ(full, 7);
}

TEST(Numeric, ConversionsSaturateAndTruncate) {
    // The fraction is dropped toward zero: -12.9 gives -12, not -13.
    EXPECT_EQ(via_int("-12.9"), -12);
    EXPECT_EQ(via_int("2147483647"), 2147483647);
    // One above the largest int32 stays at the limit instead of wrapping to a negative number.
    EXPECT_EQ(via_int("2147483648"), 2147483647);
    EXPECT_EQ(via_int("-2147483648"), INT32_MIN);
    EXPECT_EQ(via_int("-99999999999"), INT32_MIN);
    EXPECT_EQ(via_bigint("-9223372036854775808"), INT64_MIN);
    // The fraction goes without rounding. Rounding up would pass the limit, although saturation
    // would hide that here.
    EXPECT_EQ(via_bigint("9223372036854775807.9"), INT64_MAX);
    EXPECT_EQ(via_bigint("1e30"), INT64_MAX);
    EXPECT_DOUBLE_EQ(via_double("-0.125"), -0.125);

    SQL_NUMERIC_STRUCT n;
    // The smallest int32 has no positive counterpart in 32 bits, so its magnitude can't be taken
    // by a plain negation. INT64_MIN below is the same case for 64 bits.
    EXPECT_EQ(int_to_numeric(INT32_MIN, &n, 10, 0), VALUE_OK);
    EXPECT_EQ(text(n), "-2147483648");
    // Five digits into a precision of four: an integer is never shortened to fit.
    EXPECT_EQ(int_to_numeric(12345, &n, 4, 0), VALUE_OVERFLOW);
    EXPECT_EQ(int_to_numeric(12, &n, 4, 3), VALUE_OVERFLOW);  // 12.000 needs 5 digits
    EXPECT_EQ(int_to_numeric(12, &n, 5, 3), VALUE_OK);
    EXPECT_EQ(text(n), "12.000");
    EXPECT_EQ(bigint_to_numeric(INT64_MIN, &n, 19, 0), VALUE_OK);
    EXPECT_EQ(text(n), "-9223372036854775808");
    EXPECT_EQ(double_to_numeric(0.1, &n, 10, 3), VALUE_OK);
    EXPECT_EQ(text(n), "0.100");
    EXPECT_EQ(double_to_numeric(2.675, &n, 10, 2), VALUE_OK);
    EXPECT_EQ(text(n), "2.68");  // the decimal text 2.675, not the binary 2.67499..
    // Neither a NaN nor an infinity has a decimal value, so both report overflow.
    EXPECT_EQ(double_to_numeric(NAN, &n, 10, 2), VALUE_OVERFLOW);
    EXPECT_EQ(double_to_numeric(INFINITY, &n, 10, 2), VALUE_OVERFLOW);
    EXPECT_EQ(double_to_numeric(1e40, &n, 38, 0), VALUE_OVERFLOW);
    // The exact form picks the scale itself: 1.5e-7 needs eight fraction digits.
    EXPECT_EQ(double_to_numeric_exact(1.5e-7, &n), VALUE_OK);
    EXPECT_EQ(text(n), "0.00000015");
}

TEST(Numeric, ExactTextKeepsTheScaleItNeeds) {
    // Zeros at the end of a fraction are dropped, so 1.50 has scale 1 and 0.000 has scale 0. Zeros
    // before the point are part of the value and stay: 1e3 becomes 1000 with scale 0, not a
    // negative scale.
    struct Case { const char* in; const char* out; int scale; } cases[] = {
        {"1.50", "1.5", 1}, {"100", "100", 0}, {"1e3", "1000", 0}, {"-0.001", "-0.001", 3},
        {"0", "0", 0}, {"0.000", "0", 0},
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT n = num(c.in);
        EXPECT_EQ(text(n), c.out) << c.in;
        EXPECT_EQ(n.scale, c.scale) << c.in;
    }
}

// The whole digits of a text's value, however many digits it is written
// with: leading zeros and an exponent counted, a fraction not.
TEST(Numeric, WholeDigitsOfAText) {
    // Counts can go past the 38 digits a number holds, as 40 for 1e39, so a caller can tell how
    // far a text is out of range. The exponent moves the point first: 12345e-3 is 12.345 and has
    // 2. A value below one has 0, and malformed text gives -1, which can't be mistaken for a
    // count.
    struct Case { const char* in; int64_t digits; } cases[] = {
        {"123.45", 3}, {" -0012.0 ", 2}, {"0.5", 0}, {"0", 0}, {"-0.000", 0}, {"1e39", 40},
        {"1.5e1", 2}, {"12345e-3", 2}, {"1e-999", 0}, {"99999999999999999999999999999999999999999.5", 41},
        {"abc", -1}, {"", -1}, {"1e", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(text_whole_digits(c.in), c.digits) << c.in;
}

TEST(Numeric, ArithmeticEdges) {
    // The rows show the operation codes: 1 adds, 2 subtracts, 4 multiplies and 5 divides. A sum
    // keeps the larger scale, so 1.25 + -1.25 is 0.00, and a product adds the scales. The
    // quotients here have six decimals, rounded half away from zero: 2 / 3 is 0.666667.
    struct Case { const char* a; const char* b; int op; int status; const char* out; } cases[] = {
        {"1.5", "2.25", 1, VALUE_OK, "3.75"},
        {"1.5", "2.25", 2, VALUE_OK, "-0.75"},
        {"-1.5", "-2.25", 2, VALUE_OK, "0.75"},
        {"1.25", "-1.25", 1, VALUE_OK, "0.00"},
        {"1.5", "2.25", 4, VALUE_OK, "3.375"},
        {"-0.5", "0.5", 4, VALUE_OK, "-0.25"},
        {"10", "4", 5, VALUE_OK, "2.500000"},
        {"1", "3", 5, VALUE_OK, "0.333333"},
        {"2", "3", 5, VALUE_OK, "0.666667"},
        {"-2", "3", 5, VALUE_OK, "-0.666667"},
        {"1.00", "0.3", 5, VALUE_OK, "3.333333"},
        {"5", "0", 5, VALUE_DIVISION_BY_ZERO, nullptr},
        {"5", "0.000", 5, VALUE_DIVISION_BY_ZERO, nullptr},
        // 38 nines + 1 needs a 39th digit: overflow, never a wrap.
        {"99999999999999999999999999999999999999", "1", 1, VALUE_OVERFLOW, nullptr},
        {"-99999999999999999999999999999999999999", "1", 2, VALUE_OVERFLOW, nullptr},
        {"99999999999999999999999999999999999999", "-1", 1, VALUE_OK, "99999999999999999999999999999999999998"},
        {"10000000000000000000", "10000000000000000000", 4, VALUE_OVERFLOW, nullptr},
        {"1000000000000000000", "10000000000000000000", 4, VALUE_OK, "10000000000000000000000000000000000000"},
        // A result wider than 38 digits gives up fraction digits, rounding once.
        {"1234567890123456789012345678901234567.8", "10", 4, VALUE_OK, "12345678901234567890123456789012345678"},
        {"0.00000000000000000001", "0.00000000000000000001", 4, VALUE_OK,
         "0.00000000000000000000000000000000000000"},
        {"1", "0.00000000000000000000000000000000000001", 5, VALUE_OVERFLOW, nullptr},
    };
    for (const Case& c : cases) {
        // Operands are parsed exactly, so "1.00" enters with scale 0 and the expected scales
        // follow from that, not from the zeros written.
        SQL_NUMERIC_STRUCT a = num(c.a), b = num(c.b), r;
        int rc = numeric_arith(&a, &b, c.op, &r);
        EXPECT_EQ(rc, c.status) << c.a << " op" << c.op << " " << c.b;
        // The result is read only after success; a wrong status has already been reported above.
        if (c.out && rc == VALUE_OK) {
            EXPECT_EQ(text(r), c.out) << c.a << " op" << c.op << " " << c.b;
        }
    }
}

// Rounding (half away from zero) and cutting (toward zero) at a number of
// decimals, or of tens before the point; the scale kept is the smaller of the
// number's and the places.
TEST(Numeric, RoundAndTruncateAtPlaces) {
    // The largest magnitude of 38 digits, where a single carry decides between success and
    // overflow.
    const std::string nines(38, '9');
    // Negative places clear digits before the point: 1250 at -2 gives 1300. The places can be as
    // extreme as the smallest int, whose negation doesn't fit an int, and must still give 0.
    // 0.999... at 37 places carries into a whole digit and just fits 38, while 38 nines rounded at
    // -1 need one more digit and overflow; cutting them does not.
    struct Case { std::string in; int places; bool truncate; int status; const char* out; } cases[] = {
        {"2.675", 2, false, VALUE_OK, "2.68"},
        {"2.675", 2, true, VALUE_OK, "2.67"},
        {"-2.675", 2, false, VALUE_OK, "-2.68"},
        {"-2.675", 2, true, VALUE_OK, "-2.67"},
        {"-2.5", 0, false, VALUE_OK, "-3"},
        {"2.4", 0, false, VALUE_OK, "2"},
        {"-0.4", 0, false, VALUE_OK, "0"},        // no "-0"
        {"1.25", 5, false, VALUE_OK, "1.25"},     // finer places keep the scale
        {"1234.5678", -2, false, VALUE_OK, "1200"},
        {"1250", -2, false, VALUE_OK, "1300"},
        {"-1299", -2, true, VALUE_OK, "-1200"},
        {"99.95", 1, false, VALUE_OK, "100.0"},   // a carry adds a digit
        {"4503599627370495.75", 1, false, VALUE_OK, "4503599627370495.8"},
        {"12345", -400, false, VALUE_OK, "0"},
        {"1.5", -2147483647 - 1, true, VALUE_OK, "0"},
        {"0." + nines, 37, false, VALUE_OK, "1.0000000000000000000000000000000000000"},
        {nines, -1, true, VALUE_OK, "99999999999999999999999999999999999990"},
        {nines, -1, false, VALUE_OVERFLOW, nullptr},  // 10^38: a 39th digit
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT n = num(c.in.c_str()), r;
        int rc = numeric_round(&n, c.places, c.truncate, &r);
        EXPECT_EQ(rc, c.status) << c.in << " at " << c.places << (c.truncate ? " cut" : " rounded");
        if (c.out && rc == VALUE_OK) {
            EXPECT_EQ(text(r), c.out) << c.in << " at " << c.places;
        }
    }
}

TEST(Numeric, CompareAcrossScalesAndSigns) {
    // Numbers of different scale compare by value, so 1.50 equals 1.5. In the last row, bringing
    // the 38 nines to the scale of the other number would take a 39th digit, so the comparison has
    // to cope with more than a number can store.
    struct Case { const char* a; const char* b; int order; } cases[] = {
        {"1.50", "1.5", 0}, {"-0.0", "0", 0}, {"2", "10", -1}, {"-2", "-10", 1},
        {"0.001", "0.0009", 1}, {"-1", "1", -1},
        {"99999999999999999999999999999999999999", "9999999999999999999999999999999999999.9", 1},
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT a = num(c.a), b = num(c.b);
        int got = numeric_compare(&a, &b);
        // Only the sign of the result is used, so the test doesn't depend on its size.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
        // Swapping the operands must turn the order round, and leave equal numbers equal.
        got = numeric_compare(&b, &a);
        EXPECT_EQ((got > 0) - (got < 0), -c.order) << c.b << " vs " << c.a;
    }
    EXPECT_TRUE(via_is_zero("0.000"));
    SQL_NUMERIC_STRUCT z = num("0");
    numeric_negate(&z);
    // Zero stays positive when negated, so there is no second form of zero.
    EXPECT_EQ(z.sign, 1);
    SQL_NUMERIC_STRUCT r;
    SQL_NUMERIC_STRUCT n = num("1.25");
    // 1.25 at one decimal is a tie and goes away from zero to 1.3.
    EXPECT_EQ(numeric_rescale(&n, 5, 1, &r), VALUE_OK);
    EXPECT_EQ(text(r), "1.3");
    // Keeping both decimals of 1.25 takes three digits, one more than the precision of two.
    EXPECT_EQ(numeric_rescale(&n, 2, 2, &r), VALUE_OVERFLOW);
}

TEST(Numeric, ApplicationStructuresWithOddScalesAreSafe) {
    // Any bytes an application hands in: the widest magnitude, scales far
    // outside 0..38.
    SQL_NUMERIC_STRUCT wide;
    // Sets all sixteen magnitude bytes to 0xff, which is 2^128 - 1 or about 3.4e38. The sign byte
    // is overwritten as well and is therefore set again.
    std::memset(&wide, 0xff, sizeof wide);
    wide.sign = 1;
    SQL_NUMERIC_STRUCT one = num("1");
    // The scale is a signed byte; 127 and -128 are its limits, and 39 is the first value above the
    // normal range.
    for (int scale : {127, 60, 39, 0, -5, -128}) {
        wide.scale = static_cast<SQLSCHAR>(scale);
        char buffer[512];
        int64_t full = 0;
        numeric_to_string(&wide, buffer, sizeof buffer, &full);
        EXPECT_GT(full, 0) << scale;
        // At scale 39 the value is about 0.34 and so less than one. For scales above 38 a result
        // of -1 is therefore accepted; for the others the wide number must be the greater.
        EXPECT_GT(numeric_compare(&wide, &one), scale > 38 ? -2 : 0) << scale;
        SQL_NUMERIC_STRUCT r;
        for (int op : {1, 2, 4, 5}) numeric_arith(&wide, &wide, op, &r);  // no crash, no wrap
        // 2^128 - 1 has 39 digits: as an integer it is out of range.
        EXPECT_EQ(numeric_arith(&wide, &one, 4, &r) == VALUE_OK, scale > 0) << scale;
    }
    wide.scale = 100;
    // 3.4e38 x 10^-100 rounds to zero at 38 fraction digits.
    EXPECT_EQ(via_string(wide), "0." + std::string(38, '0'));
}

}  // namespace
