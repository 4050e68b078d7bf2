// Literal constructors: strings, bits, binaries, numbers, dates and the checked
// interval literals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sexpr.h"
#include "sql/literals.h"

namespace {

// GoogleTest builds a new fixture for each test, so each one gets its own pool. The tests do not
// free single values; the destructor releases the pool after the test body has finished with its
// pointers.
class Literals : public ::testing::Test {
protected:
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    ~Literals() override { tv_mem_release_handle(pool); }
};

// The text arrives with its quotes, and only the outer pair is removed. A quote inside is kept as
// it stands, so 'it's' gives four characters. A single quote has no closing partner and yields no
// value, unlike the empty string, which is a value of length 0.
TEST_F(Literals, CharacterStrings) {
    VALUE* empty = MakeLiteral(LIT_STRING, "''", pool);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->type, VT_CHAR);
    EXPECT_EQ(empty->length, 0);
    EXPECT_STREQ(empty->data.s, "");
    VALUE* s = MakeLiteral(LIT_STRING, "'it's'", pool);
    EXPECT_STREQ(s->data.s, "it's");
    EXPECT_EQ(s->length, 4);
    EXPECT_EQ(MakeLiteral(LIT_STRING, "'", pool), nullptr);
}

TEST_F(Literals, BitsAndBinaries) {
    struct {
        const char* text;
        // The first digit decides the bit and later digits do not change it: B'10' gives 1, and
        // b'01' '11' gives 0. With no digit at all there is nothing to take, so B'' yields no
        // value.
        int bit;
    } bits[] = {{"B'0'", 0}, {"B'1'", 1}, {"B'10'", 1}, {"b'01' '11'", 0}};
    for (auto& c : bits) {
        VALUE* v = MakeLiteral(LIT_BIT, c.text, pool);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(v->type, VT_BIT);
        EXPECT_EQ(v->data.i, c.bit) << c.text;
    }
    EXPECT_EQ(MakeLiteral(LIT_BIT, "B''", pool), nullptr);

    struct {
        const char* text;
        // An odd number of hex digits is filled with a zero at the front, so ABC becomes the two
        // bytes 0A BC.
        std::string bytes;
        // The declared length is half the number of digits written, rounded down: ABC has three
        // digits and gives 1 although two bytes are stored, while 0aBc has four and gives 2.
        int declared;
    } bins[] = {{"X'ABC'", std::string("\x0A\xBC", 2), 1},
                {"0x41", "A", 1},
                {"x'0aBc'", std::string("\x0A\xBC", 2), 2},
                {"X''", "", 0},
                {"X'12' '3456'", std::string("\x12\x34\x56", 3), 3}};
    for (auto& c : bins) {
        VALUE* v = MakeLiteral(LIT_HEX, c.text, pool);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(v->type, VT_BINARY);
        // The bytes are compared through pointer and length, because binary data may contain a
        // zero byte and need not end in one.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(v->data.b), static_cast<size_t>(v->length)), c.bytes) << c.text;
        EXPECT_EQ(v->declared_length, c.declared) << c.text;
    }
}

// Up to six digits make an integer; the seventh turns the value into an exact numeric whose
// precision is the digit count and whose scale is 0. An exponent leads to a double instead.
TEST_F(Literals, SixDigitRule) {
    VALUE* six = MakeInteger("123456", pool);
    EXPECT_EQ(six->type, VT_INTEGER);
    EXPECT_EQ(six->data.i, 123456);
    VALUE* seven = MakeInteger("1234567", pool);
    EXPECT_EQ(seven->type, VT_NUMERIC);
    EXPECT_EQ(seven->precision, 7);
    EXPECT_EQ(seven->scale, 0);
    EXPECT_EQ(MakeFloat("1.5E3", pool)->data.d, 1500.0);
    // Leading zeros do not switch to octal, which would give 34 here.
    EXPECT_EQ(ConvertToInteger("0042"), 42);
}

// A number with a point is exact whatever its size: its scale the digits
// after the point, its precision its significant digits.
TEST_F(Literals, NumbersWithAPointAreExact) {
    const std::string digits38(38, '9');
    struct Case {
        std::string whole, fraction;
        // For "007" and "50" the precision is 3, one digit from the 7 and two from the fraction,
        // with scale 2. The zero at the end of the fraction counts, but those at the front of the
        // whole part do not.
        int precision, scale;
        std::string text;
    } cases[] = {
        {"0", "25", 2, 2, "0.25"},
        {"123456", "5", 7, 1, "123456.5"},
        {"1234567", "5", 8, 1, "1234567.5"},
        {"0", "1234567", 7, 7, "0.1234567"},
        {"5", "", 1, 0, "5"},           // "5."
        {"0", "0", 1, 1, "0.0"},
        {"007", "50", 3, 2, "7.50"},    // leading zeros are no digits of it
        {"4503599627370495", "50", 18, 2, "4503599627370495.50"},
        {digits38, "", 38, 0, digits38},
        {"0", digits38, 38, 38, "0." + digits38},
        // Fraction zeros past 38 digits are given up: the value stays.
        {digits38, "000", 38, 0, digits38},
        {"1", std::string(37, '0') + "00", 38, 37, "1." + std::string(37, '0')},
    };
    // The longest expected text is "0." followed by 38 digits, 40 characters in all, so the buffer
    // leaves ample room.
    auto text = [](const VALUE* v) {
        char buf[128];
        value_as_text(v, buf, sizeof buf);
        return std::string(buf);
    };
    for (const Case& c : cases) {
        VALUE* v = MakeNumeric(c.whole.c_str(), c.fraction.c_str(), pool);
        ASSERT_NE(v, nullptr) << c.whole << "." << c.fraction;
        EXPECT_EQ(v->type, VT_NUMERIC) << c.whole << "." << c.fraction;
        EXPECT_EQ(v->precision, c.precision) << c.whole << "." << c.fraction;
        EXPECT_EQ(v->scale, c.scale) << c.whole << "." << c.fraction;
        // Comparing the text as well as precision and scale shows that the digits survived. In the
        // last row, 1 followed by 39 fraction zeros has 40 digits, so two zeros go and the scale
        // becomes 37.
        EXPECT_EQ(text(v), c.text) << c.whole << "." << c.fraction;
    }
    // More significant digits than an exact numeric holds: no value, and a
    // precision past 38 that the validator refuses (never a double).
    for (const auto& [whole, fraction] : {std::pair<std::string, std::string>{digits38 + "9", ""},
                                          {"1", digits38},
                                          {std::string(45, '9'), "5"}}) {
        VALUE* v = MakeNumeric(whole.c_str(), fraction.c_str(), pool);
        // The refusal travels in the precision and not in a null pointer, so a caller that tests
        // for null alone would miss it. These digits, unlike zeros at the end of a fraction,
        // cannot be dropped without changing the value.
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, VT_NUMERIC) << whole << "." << fraction;
        EXPECT_GT(v->precision, 38) << whole << "." << fraction;
    }
    std::string big(45, '9');
    VALUE* huge = MakeInteger(big.c_str(), pool);
    EXPECT_EQ(huge->type, VT_NUMERIC);
    EXPECT_GT(huge->precision, 38);
}

TEST_F(Literals, DatesTimesAndMarkers) {
    // The constructor checks the shape of a date and not its ranges, so month 13 is stored as
    // written and a later step has to judge it.
    VALUE* d = MakeLiteral(LIT_DATE, "'2001-13-45'", pool);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, VT_DATE);
    EXPECT_EQ(d->data.date.month, 13);
    // Each literal must be complete: a date needs three parts, a time needs its seconds, and a
    // timestamp needs both halves with blanks between them. This is stricter than
    // parse_timestamp_value, which accepts a lone date and a T separator.
    EXPECT_EQ(MakeLiteral(LIT_DATE, "'2001-02'", pool), nullptr);
    EXPECT_EQ(MakeLiteral(LIT_TIME, "'10:20'", pool), nullptr);
    EXPECT_EQ(MakeLiteral(LIT_TIMESTAMP, "'2001-01-01'", pool), nullptr);
    EXPECT_EQ(MakeLiteral(LIT_TIMESTAMP, "'2001-01-01T10:00:00'", pool), nullptr);
    VALUE* ts = MakeLiteral(LIT_TIMESTAMP, "'2001-01-02   03:04:05.678'", pool);
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->data.ts.hour, 3);
    EXPECT_EQ(ts->data.ts.second, 5);
    EXPECT_EQ(ts->data.ts.fraction, 678000000u);
    // The precision records how many fraction digits were written, here three, while the fraction
    // itself is scaled to nanoseconds.
    EXPECT_EQ(ts->precision, 3);
    // Whole seconds, a fraction of one digit, digits past the ninth dropped.
    const struct {
        const char* text;
        uint32_t fraction;
        // This can exceed the nine digits that are stored: .0123456789 has precision 10, but its
        // fraction is 012345678, that is 12345678 nanoseconds. Likewise .000 keeps precision 3
        // with a fraction of 0.
        int32_t precision;
    } fractions[] = {{"'2001-01-02 03:04:05'", 0, 0},
                     {"'2001-01-02 03:04:05.5'", 500000000, 1},
                     {"'2001-01-02 03:04:05.000'", 0, 3},
                     {"'2001-01-02 03:04:05.0123456789'", 12345678, 10}};
    for (const auto& c : fractions) {
        VALUE* v = MakeLiteral(LIT_TIMESTAMP, c.text, pool);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(v->data.ts.second, 5) << c.text;
        EXPECT_EQ(v->data.ts.fraction, c.fraction) << c.text;
        EXPECT_EQ(v->precision, c.precision) << c.text;
    }

    // A date between hash signs is stored as a timestamp, so its time fields must read as midnight
    // when no time is written.
    VALUE* hash = MakeLiteral(LIT_HASH_DATE, "#2001/02/03#", pool);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->data.ts.year, 2001);
    EXPECT_EQ(hash->data.ts.day, 3);
    EXPECT_EQ(hash->data.ts.hour, 0);
    // The order is set without a handle or pool, so it outlives this literal. It is put back
    // before the ASSERT, which could otherwise leave the test early with the order changed for
    // later ones. Under DMY, 03/02/2001 is day 3 of month 2.
    SetHashTimeOrder("DMY");
    VALUE* dmy = MakeLiteral(LIT_HASH_DATE, "#03/02/2001 10:20:30#", pool);
    SetHashTimeOrder("YMD");
    ASSERT_NE(dmy, nullptr);
    EXPECT_EQ(dmy->data.ts.year, 2001);
    EXPECT_EQ(dmy->data.ts.month, 2);
    EXPECT_EQ(dmy->data.ts.day, 3);
    EXPECT_EQ(dmy->data.ts.minute, 20);
    EXPECT_EQ(MakeLiteral(LIT_HASH_DATE, "#2001/02/03 10#", pool), nullptr);

    // These markers have no text, so null is passed and only the kind and precision matter. A kind
    // that is not such a marker gives a value of type VT_NONE here, not a null pointer.
    EXPECT_EQ(MakeLiteralWithPrec(LIT_CURRENT_TIMESTAMP, nullptr, 3, pool)->type, VT_CURRENT_TIMESTAMP);
    EXPECT_EQ(MakeLiteralWithPrec(LIT_CURRENT_TIME, nullptr, 3, pool)->precision, 3);
    EXPECT_EQ(MakeLiteralWithPrec(LIT_DATE, nullptr, 3, pool)->type, VT_NONE);
    EXPECT_EQ(MakeLiteral(LIT_BOOLEAN, "1", pool)->data.i, 1);
    EXPECT_EQ(MakeLiteral(LIT_BOOLEAN, nullptr, pool)->data.i, 0);
    // An unknown kind yields no value, whereas a boolean with null text is accepted and means 0.
    EXPECT_EQ(MakeLiteral(99, "x", pool), nullptr);
    EXPECT_EQ(MakeDynamic(7, pool)->number, 7);
    EXPECT_EQ(MakeNull(pool)->type, VT_NULL);
}

// Interval literals through the parser: accepted ones with their fields,
// rejected ones with the parser's message.
TEST(IntervalLiterals, CheckedConstruction) {
    struct Case {
        const char* literal;
        // The number after IV is the interval code, followed by a minus sign for a negative value.
        // Year and month forms read years-months, the others days_hours:minutes:seconds.fraction.
        // The pair in brackets, leading and fraction precision, appears in the rows where it
        // differs from 2 and 6.
        const char* value;  // S-expression of the VALUE, or nullptr when refused
    } cases[] = {
        {"INTERVAL '1-2' YEAR TO MONTH", "IV7:1-2"},
        {"INTERVAL '5' YEAR TO MONTH", "IV7:5-0"},
        {"INTERVAL '1-12' YEAR TO MONTH", nullptr},
        {"INTERVAL '1-2' YEAR", nullptr},
        {"INTERVAL '1 2' DAY TO HOUR", "IV8:1_2:0:0.0"},
        {"INTERVAL '1 24' DAY TO HOUR", nullptr},
        {"INTERVAL '0 25' DAY TO HOUR", "IV8:0_25:0:0.0"},
        {"INTERVAL '1 2' HOUR TO MINUTE", nullptr},
        {"INTERVAL '100' DAY", nullptr},
        {"INTERVAL '100' DAY(3)", "IV3:100_0:0:0.0(3,6)"},
        {"INTERVAL '99' DAY", "IV3:99_0:0:0.0"},
        {"INTERVAL '12.5' SECOND", "IV6:0_0:0:12.500000000"},
        {"INTERVAL '12.123456' SECOND", "IV6:0_0:0:12.123456000"},
        {"INTERVAL '12.1234567' SECOND", nullptr},
        {"INTERVAL '12.1234567' SECOND(2, 7)", "IV6:0_0:0:12.123456700(2,7)"},
        {"INTERVAL '1:2:3' HOUR TO MINUTE", nullptr},
        {"INTERVAL '1.5' HOUR TO MINUTE", nullptr},
        {"INTERVAL '1:2' HOUR TO MINUTE", "IV11:0_1:2:0.0"},
        {"INTERVAL '1:60' HOUR TO MINUTE", nullptr},
        {"INTERVAL '1:2:3.5' HOUR TO SECOND", "IV12:0_1:2:3.500000000"},
        {"INTERVAL '0:60' MINUTE TO SECOND", "IV13:0_0:0:60.0"},
        {"INTERVAL '1:60' MINUTE TO SECOND", nullptr},
        {"INTERVAL '1 2:3:4' DAY TO SECOND", "IV10:1_2:3:4.0"},
        {"INTERVAL '1 2:3' DAY TO MINUTE", "IV9:1_2:3:0.0"},
        {"INTERVAL '1 2:3' DAY TO HOUR", nullptr},
        {"INTERVAL '-7' MONTH", "IV2-:0-7"},
        {"INTERVAL -'7' MONTH", "IV2-:0-7"},
        {"INTERVAL -'-7' MONTH", "IV2:0-7"},
        {"INTERVAL '99999999999' DAY(12)", nullptr},
        {"INTERVAL '1 ' DAY", nullptr},
        {"INTERVAL 'x' DAY", nullptr},
        {"INTERVAL '' DAY", nullptr},
        {"INTERVAL '1' MONTH TO YEAR", nullptr},
        {"{interval '3' HOUR}", "IV4:0_3:0:0.0"},
    };
    // An upper limit on a later field applies once the leading field is not zero: '0 25' DAY TO
    // HOUR passes, '1 24' does not. Signs inside and outside the quotes multiply, so -'-7' is
    // positive.
    for (const Case& c : cases) {
        sqltest::Parsed p(std::string("SELECT ") + c.literal + " FROM t");
        if (!c.value) {
            EXPECT_EQ(p.result, -1) << c.literal;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The token named after "near" is left open because it depends on where the
            // parser stood.
            EXPECT_EQ(p.error().rfind("Invalid INTERVAL literal near", 0), 0u) << c.literal << ": " << p.error();
            continue;
        }
        ASSERT_EQ(p.result, 0) << c.literal << ": " << p.error();
        EXPECT_EQ(p.tree(), std::string("(select (items ") + c.value + ") (from T))") << c.literal;
    }
}

}  // namespace
