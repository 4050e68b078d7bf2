// Conversions of values into application buffers: a table of value type x
// SQL_C type cases with range, truncation and NULL checks, then pieces.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stmt/convert.h"
#include "support/diag.h"
#include "support/longbuf.h"
#include "support/value.h"

namespace {

// Supplies the tests with values of each type, a diagnostic header and one call into
// convert_value. A test builds a value with one of the *_value helpers, passes it through run() to
// a C buffer, then checks the return code, the buffer, the reported length and state(). Everything
// is allocated from one memory pool made in SetUp, so nothing a helper returns may be used after
// TearDown. ctx is shared by all calls of a test: a maximum length, column type, precision or
// scale set on it stays in force for the calls that follow.
class Convert : public ::testing::Test {
public:
    // The pool has to come first because the header is allocated from it. ctx only points at diag
    // and pieces. Googletest builds a new fixture object for each test, so settings left on ctx by
    // one test don't reach the next.
    void SetUp() override {
        pool = tv_mem_alloc_handle(nullptr);
        diag = CreateErrorHeader(pool, nullptr);
        ctx.diag = diag;
        ctx.pieces = &pieces;
    }
    // No helper or test frees a value by itself; giving back the pool is the whole cleanup.
    void TearDown() override { tv_mem_release_handle(pool); }

    // The result has no type until the caller sets one. The typed helpers do so at once, while
    // UnsupportedConversionsAreRefused uses the bare value as it is.
    VALUE* make() { return NewValue(pool, 0); }
    VALUE* int_value(int32_t i) {
        VALUE* v = make();
        set_value_to_int(v, i);
        return v;
    }
    VALUE* big_value(int64_t i) {
        VALUE* v = make();
        set_value_to_bigint(v, i);
        return v;
    }
    VALUE* double_value(double d) {
        VALUE* v = make();
        set_value_to_double(v, d);
        return v;
    }
    VALUE* text_value(const std::string& t) {
        VALUE* v = make();
        set_value_to_text(v, t.data(), static_cast<int64_t>(t.size()), pool);
        return v;
    }
    VALUE* binary_value(const std::string& b) {
        VALUE* v = make();
        set_value_to_binary(v, b.data(), static_cast<int64_t>(b.size()), pool);
        return v;
    }
    // The type is set by hand because string_to_numeric fills only the numeric member. Precision
    // and scale belong to the value, so "-0.50" with scale 2 keeps its trailing zero when it is
    // later written as text.
    VALUE* numeric_value(const char* text, int precision, int scale) {
        VALUE* v = make();
        v->type = VT_NUMERIC;
        EXPECT_EQ(string_to_numeric(text, &v->data.num, precision, scale), VALUE_OK);
        return v;
    }
    // The fields are narrowed and stored without any calendar check, and TextFormsMatchPrintf
    // depends on that: it passes months such as 0, 100 and 65535.
    VALUE* date_value(int y, int m, int d) {
        VALUE* v = make();
        v->type = VT_DATE;
        v->data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
        return v;
    }
    VALUE* timestamp_value(SQL_TIMESTAMP_STRUCT ts) {
        VALUE* v = make();
        v->type = VT_TIMESTAMP;
        v->data.ts = ts;
        return v;
    }
    // The numbers are positional: year and month for VT_INTERVAL_YM, otherwise day, hour, minute,
    // second and fraction. They are unsigned magnitudes with the sign kept apart, so
    // (SQL_IS_MINUTE, true, 0, 0, 90) is minus 90 minutes. For a year-month interval c, d and e
    // are ignored.
    VALUE* interval_value(int type, int code, bool negative, uint32_t a, uint32_t b = 0, uint32_t c = 0,
                          uint32_t d = 0, uint32_t e = 0) {
        VALUE* v = make();
        v->type = type;
        // The code is one of the SQL_IS_ values, which say which fields count, and not an
        // SQL_C_INTERVAL_ type; those are what the tests pass as the target.
        v->data.iv.interval_type = static_cast<SQLINTERVAL>(code);
        v->data.iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
        if (type == VT_INTERVAL_YM) {
            v->data.iv.intval.year_month = {a, b};
        } else {
            v->data.iv.intval.day_second = {a, b, c, d, e};
        }
        return v;
    }
    // Puts the bytes in a long buffer instead of in the value itself, so that a test can run the
    // same data through both kinds of storage. The value type and the type given to
    // allocate_long_buffer are picked by the same flag and have to agree.
    VALUE* long_value(const std::string& bytes, bool binary) {
        VALUE* v = make();
        v->type = binary ? VT_LONG_BINARY : VT_LONG_CHAR;
        v->longbuf = allocate_long_buffer(pool, 0, 0, nullptr, binary ? -4 : -1);
        // The ASSERT_ macros return from a void function and can't be used in a helper that
        // returns a value, hence EXPECT_ here and in numeric_value.
        EXPECT_NE(v->longbuf, nullptr);
        EXPECT_EQ(append_to_long_buffer(v->longbuf, bytes.data(), static_cast<int64_t>(bytes.size())), 0);
        return v;
    }

    // The SQLSTATE of the last record, "" when none.
    std::string state() {
        // Records are numbered from 1, so the count is also the number of the last record.
        int n = DiagRecordCount(diag);
        DiagRecordView r;
        if (n == 0 || !DiagGetRecord(diag, n, &r)) return "";
        return r.sqlstate;
    }
    // The header is reset before each conversion, so state() speaks of this call alone; without
    // that, an earlier 01004 would still be there when a test expects "". The same pointer serves
    // as length and as indicator. first = 1 starts the value from its beginning, and 0 asks for
    // the piece after the last one delivered.
    int run(VALUE* v, int c_type, void* data, SQLLEN size, SQLLEN* length, int first = 1) {
        SetupErrorHeader(diag, 0);
        return convert_value(ctx, v, c_type, data, size, length, length, first);
    }

    MEM_HANDLE pool = nullptr;
    DIAG_HEADER* diag = nullptr;
    CONVERT_CONTEXT ctx;
    // ctx.pieces points here, so this object has to live as long as ctx is used; being a member of
    // the same fixture ensures it.
    WIDE_PIECES pieces;
};

// ---- Integer targets ---------------------------------------------------------------

struct IntCase {
    const char* name;
    // A function instead of a ready value, so that the value is built when its row runs, from the
    // pool of the running test.
    std::function<VALUE*(Convert*)> value;
    int c_type;
    // 0 is a plain success, 1 a success with a warning record and -1 an error.
    int rc;            // expected result
    const char* sqlstate;
    int64_t expected;  // the value read back (signed) when rc >= 0
};

// Reads only as many bytes as the C type has and widens them by its signedness. The rest of the
// buffer may still hold the 0xEE fill, so a wider read would give a wrong number. The byte FF is
// 255 as SQL_C_UTINYINT but -1 as SQL_C_STINYINT. memcpy is used because a byte array need not be
// aligned for the wider types.
int64_t read_int(const unsigned char* buf, int c_type) {
    switch (c_type) {
        case SQL_C_STINYINT: case SQL_C_TINYINT: return static_cast<int8_t>(buf[0]);
        case SQL_C_UTINYINT: return buf[0];
        case SQL_C_SSHORT: case SQL_C_SHORT: { int16_t x; std::memcpy(&x, buf, 2); return x; }
        case SQL_C_USHORT: { uint16_t x; std::memcpy(&x, buf, 2); return x; }
        case SQL_C_SLONG: case SQL_C_LONG: { int32_t x; std::memcpy(&x, buf, 4); return x; }
        case SQL_C_ULONG: { uint32_t x; std::memcpy(&x, buf, 4); return x; }
        // Serves both 64-bit types. An unsigned value above INT64_MAX would come back negative, so
        // such values can't be put in the table; UnsignedBigintReachesTwoToThe64 reads its result
        // into a uint64_t.
        default: { int64_t x; std::memcpy(&x, buf, 8); return x; }
    }
}

// Each out-of-range row holds a value that plain narrowing would turn into a believable number:
// 4294967296 + 5 would become 5 in 32 bits, 300 would become 44 in a byte, and -1 would become the
// largest unsigned value. All of them must give 22003. A lost fraction is only a warning, 01S07,
// and cuts towards zero: -3.75 gives -3, not -4.
TEST_F(Convert, IntegerTargetsNeverWrap) {
    // The double rows sit on the edges of the 64-bit range. 2^63 is one above INT64_MAX, yet
    // INT64_MAX itself rounds to 2^63 as a double, so a test for "greater than the maximum" would
    // let it in. -2^63 is exact and fits. NaN compares false with every bound and needs a check of
    // its own. Intervals convert only with a single field: 90 minutes gives 90, HOUR TO MINUTE
    // gives 07006.
    const std::vector<IntCase> cases = {
        {"int fits short", [](Convert* c) { return c->int_value(-32768); }, SQL_C_SSHORT, 0, "", -32768},
        {"int below short", [](Convert* c) { return c->int_value(-32769); }, SQL_C_SSHORT, -1, "22003", 0},
        {"negative into ulong", [](Convert* c) { return c->int_value(-1); }, SQL_C_ULONG, -1, "22003", 0},
        {"negative into ubigint", [](Convert* c) { return c->int_value(-1); }, SQL_C_UBIGINT, -1, "22003", 0},
        {"255 into utinyint", [](Convert* c) { return c->int_value(255); }, SQL_C_UTINYINT, 0, "", 255},
        {"256 into utinyint", [](Convert* c) { return c->int_value(256); }, SQL_C_UTINYINT, -1, "22003", 0},
        {"text 300 into tinyint", [](Convert* c) { return c->text_value("300"); }, SQL_C_TINYINT, -1, "22003", 0},
        {"text 300 into utinyint", [](Convert* c) { return c->text_value("300"); }, SQL_C_UTINYINT, -1, "22003", 0},
        {"text 200 into utinyint", [](Convert* c) { return c->text_value("200"); }, SQL_C_UTINYINT, 0, "", 200},
        {"text beyond 32 bits", [](Convert* c) { return c->text_value("4294967296"); }, SQL_C_SLONG, -1, "22003", 0},
        {"text with blanks", [](Convert* c) { return c->text_value("  -42"); }, SQL_C_SLONG, 0, "", -42},
        {"text not a number", [](Convert* c) { return c->text_value("abc"); }, SQL_C_SLONG, -1, "22018", 0},
        {"text with fraction", [](Convert* c) { return c->text_value("7.9"); }, SQL_C_SLONG, 1, "01S07", 7},
        {"double 3.75", [](Convert* c) { return c->double_value(3.75); }, SQL_C_SLONG, 1, "01S07", 3},
        {"double -3.75", [](Convert* c) { return c->double_value(-3.75); }, SQL_C_SLONG, 1, "01S07", -3},
        {"double 1e10", [](Convert* c) { return c->double_value(1e10); }, SQL_C_SLONG, -1, "22003", 0},
        {"double 2^63", [](Convert* c) { return c->double_value(9223372036854775808.0); }, SQL_C_SBIGINT, -1,
         "22003", 0},
        {"double -2^63", [](Convert* c) { return c->double_value(-9223372036854775808.0); }, SQL_C_SBIGINT, 0, "",
         INT64_MIN},
        {"double NaN", [](Convert* c) { return c->double_value(std::nan("")); }, SQL_C_SBIGINT, -1, "22003", 0},
        {"bigint into slong", [](Convert* c) { return c->big_value(4294967296LL + 5); }, SQL_C_SLONG, -1, "22003",
         0},
        {"bigint into ulong", [](Convert* c) { return c->big_value(4294967295LL); }, SQL_C_ULONG, 0, "",
         4294967295LL},
        {"bigint min", [](Convert* c) { return c->big_value(INT64_MIN); }, SQL_C_SBIGINT, 0, "", INT64_MIN},
        {"numeric beyond int", [](Convert* c) { return c->numeric_value("3000000000", 10, 0); }, SQL_C_SLONG, -1,
         "22003", 0},
        {"numeric with scale", [](Convert* c) { return c->numeric_value("-12.50", 5, 2); }, SQL_C_SSHORT, 1,
         "01S07", -12},
        {"interval minute", [](Convert* c) { return c->interval_value(VT_INTERVAL_DS, SQL_IS_MINUTE, true, 0, 0, 90); },
         SQL_C_SLONG, 0, "", -90},
        {"negative interval unsigned",
         [](Convert* c) { return c->interval_value(VT_INTERVAL_DS, SQL_IS_MINUTE, true, 0, 0, 90); }, SQL_C_ULONG, -1,
         "22003", 0},
        {"interval second fraction",
         [](Convert* c) { return c->interval_value(VT_INTERVAL_DS, SQL_IS_SECOND, false, 0, 0, 0, 5, 250000000); },
         SQL_C_SLONG, 1, "01S07", 5},
        {"multi-field interval",
         [](Convert* c) { return c->interval_value(VT_INTERVAL_DS, SQL_IS_HOUR_TO_MINUTE, false, 0, 1, 30); },
         SQL_C_SLONG, -1, "07006", 0},
        {"date", [](Convert* c) { return c->date_value(2024, 1, 2); }, SQL_C_SLONG, -1, "07006", 0},
        {"binary", [](Convert* c) { return c->binary_value("ab"); }, SQL_C_SLONG, -1, "07006", 0},
    };
    for (const IntCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Eight bytes hold the widest integer target.
        unsigned char buf[8];
        std::memset(buf, 0xEE, sizeof buf);
        // -77 is a value no conversion reports, so finding it afterwards shows that the length was
        // not written.
        SQLLEN length = -77;
        // The size is 0 because these targets have a fixed width given by their C type; the same
        // holds for the other fixed-size targets below.
        int rc = run(k.value(this), k.c_type, buf, 0, &length);
        EXPECT_EQ(rc, k.rc);
        EXPECT_EQ(state(), k.sqlstate);
        // Includes rc 1: a conversion that warns about a lost fraction still delivers the whole
        // part.
        if (rc >= 0) {
            EXPECT_EQ(read_int(buf, k.c_type), k.expected);
        } else {
            EXPECT_EQ(length, -77) << "nothing is written on an error";
            EXPECT_EQ(buf[0], 0xEE);
        }
    }
}

// 18446744073709551615 is 2^64 - 1. It doesn't fit a signed 64-bit integer, and a double would
// round it up to 2^64, so the text has to be read as an unsigned integer to give the exact result.
// The next number up is refused.
TEST_F(Convert, UnsignedBigintReachesTwoToThe64) {
    unsigned char buf[8];
    SQLLEN length = 0;
    ASSERT_EQ(run(text_value("18446744073709551615"), SQL_C_UBIGINT, buf, 0, &length), 0);
    uint64_t u;
    std::memcpy(&u, buf, 8);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(run(text_value("18446744073709551616"), SQL_C_UBIGINT, buf, 0, &length), -1);
    EXPECT_EQ(state(), "22003");
    // 9223372036854775808 is 2^63, one more than the signed type can hold.
    EXPECT_EQ(run(text_value("9223372036854775808"), SQL_C_SBIGINT, buf, 0, &length), -1);
}

// ---- Floating, bit and numeric targets -------------------------------------------

TEST_F(Convert, FloatingBitAndNumericTargets) {
    float f = 0;
    double d = 0;
    SQLLEN length = 0;
    // The largest float is about 3.4e38, so 1e39 has to be an error and not an infinity.
    EXPECT_EQ(run(double_value(1e39), SQL_C_FLOAT, &f, 0, &length), -1);
    EXPECT_EQ(state(), "22003");
    EXPECT_EQ(run(double_value(0.5), SQL_C_FLOAT, &f, 0, &length), 0) << "0.5 narrows exactly";
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(length, 4);
    // The double nearest to 0.1 has more significant bits than a float keeps. Narrowing changes
    // the value, and that is reported as 01S07 just like a lost fraction.
    EXPECT_EQ(run(double_value(0.1), SQL_C_FLOAT, &f, 0, &length), 1);
    EXPECT_EQ(state(), "01S07");
    EXPECT_EQ(run(text_value("2.5e3"), SQL_C_DOUBLE, &d, 0, &length), 0);
    EXPECT_EQ(d, 2500.0);
    EXPECT_EQ(length, 8);
    // 1e999 is beyond the largest double, about 1.8e308; an infinity made while reading the text
    // must not be handed out as a value.
    EXPECT_EQ(run(text_value("1e999"), SQL_C_DOUBLE, &d, 0, &length), -1);
    EXPECT_EQ(state(), "22003");
    EXPECT_EQ(run(numeric_value("-12.25", 6, 2), SQL_C_DOUBLE, &d, 0, &length), 0);
    EXPECT_EQ(d, -12.25);
    EXPECT_EQ(run(date_value(2020, 1, 1), SQL_C_DOUBLE, &d, 0, &length), -1);
    EXPECT_EQ(state(), "07006");

    // Starts as neither 0 nor 1, so that a 0 found below must have been written.
    unsigned char bit = 9;
    // For a bit the fraction is dropped with a warning as long as the value stays below 2: 0.5
    // gives 0 and 1.5 gives 1. From 2.0 on it is out of range.
    EXPECT_EQ(run(double_value(0.5), SQL_C_BIT, &bit, 0, &length), 1);
    EXPECT_EQ(state(), "01S07");
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(run(double_value(1.5), SQL_C_BIT, &bit, 0, &length), 1);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(run(double_value(2.0), SQL_C_BIT, &bit, 0, &length), -1);
    EXPECT_EQ(state(), "22003");
    EXPECT_EQ(run(int_value(2), SQL_C_BIT, &bit, 0, &length), -1);
    EXPECT_EQ(run(int_value(-1), SQL_C_BIT, &bit, 0, &length), -1);
    EXPECT_EQ(run(text_value("1"), SQL_C_BIT, &bit, 0, &length), 0);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(length, 1);
    // 256 is 0x100 and its low byte is 0, so a range check made after narrowing to a byte would
    // accept it.
    EXPECT_EQ(run(numeric_value("256", 3, 0), SQL_C_BIT, &bit, 0, &length), -1) << "no low-byte wrap";

    SQL_NUMERIC_STRUCT num{};
    // The numeric target takes its precision and scale from ctx, and both stay set for the calls
    // below until they are changed.
    ctx.precision = 10;
    ctx.scale = 2;
    // At scale 2, 123.456 becomes 123.46 and is stored as the integer 12346. Unlike the integer
    // targets, rounding to the scale returns 0 and no warning.
    EXPECT_EQ(run(text_value("123.456"), SQL_C_NUMERIC, &num, 0, &length), 0);
    // The size of SQL_NUMERIC_STRUCT: one byte each for precision, scale and sign, then 16 for the
    // digits.
    EXPECT_EQ(length, 19);
    EXPECT_EQ(num.scale, 2);
    EXPECT_EQ(num.sign, 1);
    // val holds the integer with its low byte first: 12346 is 0x303A, so val[0] is 0x3A and val[1]
    // is 0x30.
    EXPECT_EQ(num.val[0] | (num.val[1] << 8), 12346) << "rounded to the column's scale";
    EXPECT_EQ(run(big_value(-5), SQL_C_NUMERIC, &num, 0, &length), 0);
    // In this structure 1 means positive and 0 negative, the reverse of interval_sign, where
    // SQL_TRUE marks a negative value.
    EXPECT_EQ(num.sign, 0);
    EXPECT_EQ(run(text_value("x1"), SQL_C_NUMERIC, &num, 0, &length), -1);
    EXPECT_EQ(state(), "22018");
    // Five digits can't fit a precision of 3, which makes 12345 a range error.
    ctx.precision = 3;
    ctx.scale = 0;
    EXPECT_EQ(run(int_value(12345), SQL_C_NUMERIC, &num, 0, &length), -1);
    EXPECT_EQ(state(), "22003");
}

// ---- NULL, unsupported types, the default type -----------------------------------

TEST_F(Convert, NullNeedsAnIndicator) {
    VALUE* v = make();
    set_value_to_null(v, VT_INTEGER);
    int32_t i = 5;
    SQLLEN ind = 0;
    // For NULL only the indicator is written, and the application's variable keeps its 5. A
    // continuing call then gets SQL_NO_DATA, as it would after the last piece of any other value.
    EXPECT_EQ(convert_value(ctx, v, SQL_C_SLONG, &i, 0, &ind, &ind, 1), 0);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(convert_value(ctx, v, SQL_C_SLONG, &i, 0, &ind, &ind, 0), SQL_NO_DATA) << "reported once";
    // These calls go to convert_value directly and not through run(), so the header has to be
    // cleared by hand before state() is read.
    SetupErrorHeader(diag, 0);
    // With no indicator there is nowhere to report the NULL, and leaving the old 5 in place
    // unannounced would mislead the application; the call fails with 22002.
    EXPECT_EQ(convert_value(ctx, v, SQL_C_SLONG, &i, 0, nullptr, nullptr, 1), -1);
    EXPECT_EQ(state(), "22002");
    // A NULL long value is NULL too.
    VALUE* lv = long_value("", false);
    // Here the NULL mark is set on the long buffer while the value's type stays VT_LONG_CHAR, so
    // looking at the type alone would miss it.
    set_long_buffer_null(lv->longbuf);
    char buf[8];
    EXPECT_EQ(convert_value(ctx, lv, SQL_C_CHAR, buf, 8, &ind, &ind, 1), 0);
    EXPECT_EQ(ind, SQL_NULL_DATA);
}

TEST_F(Convert, UnsupportedConversionsAreRefused) {
    char buf[64];
    SQLLEN length = 0;
    VALUE* none = make();  // a value of no type is not silently zero
    // 1234 is not a C type at all. It must give the same 07006 as a known target, both for the
    // typeless value here and for a good integer below.
    for (int c_type : {SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_CHAR, SQL_C_TYPE_DATE, SQL_C_BINARY, 1234}) {
        SCOPED_TRACE(c_type);
        EXPECT_EQ(run(none, c_type, buf, sizeof buf, &length), -1);
        EXPECT_EQ(state(), "07006");
    }
    EXPECT_EQ(run(int_value(1), 1234, buf, sizeof buf, &length), -1);
    EXPECT_EQ(state(), "07006");
}

// SQL_C_DEFAULT is resolved from ctx.column_type, not from the type of the value: the bigint below
// comes out as a string because the column is SQL_BIGINT.
TEST_F(Convert, DefaultTypeFollowsTheColumn) {
    char buf[32];
    SQLLEN length = 0;
    ctx.column_type = SQL_BIGINT;  // BIGINT, NUMERIC and DECIMAL come as text
    EXPECT_EQ(run(big_value(-9000000000LL), SQL_C_DEFAULT, buf, sizeof buf, &length), 0);
    EXPECT_STREQ(buf, "-9000000000");
    ctx.column_type = SQL_INTEGER;
    int32_t i = 0;
    EXPECT_EQ(run(int_value(77), SQL_C_DEFAULT, &i, 0, &length), 0);
    EXPECT_EQ(i, 77);
    ctx.column_type = SQL_TYPE_DATE;
    SQL_DATE_STRUCT d{};
    EXPECT_EQ(run(date_value(2021, 3, 4), SQL_C_DEFAULT, &d, 0, &length), 0);
    EXPECT_EQ(d.day, 4);
}

// ---- Character targets ---------------------------------------------------------------

TEST_F(Convert, CharacterPiecesOfATwelveCharacterText) {
    VALUE* v = text_value("abcdefghijkl");
    char buf[5];
    SQLLEN length = 0;
    // Five bytes hold four characters and the NUL. The length reported is what was left before
    // this piece, so it runs 12, 8, 4. The last piece fits exactly and returns 0 without a
    // warning; only the call after it gives SQL_NO_DATA.
    EXPECT_EQ(run(v, SQL_C_CHAR, buf, 5, &length, 1), 1);
    EXPECT_EQ(state(), "01004");
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(length, 12);
    EXPECT_EQ(run(v, SQL_C_CHAR, buf, 5, &length, 0), 1);
    EXPECT_STREQ(buf, "efgh");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(run(v, SQL_C_CHAR, buf, 5, &length, 0), 0);
    EXPECT_STREQ(buf, "ijkl");
    EXPECT_EQ(length, 4);
    EXPECT_EQ(run(v, SQL_C_CHAR, buf, 5, &length, 0), SQL_NO_DATA);
    // The first-call flag starts again.
    EXPECT_EQ(run(v, SQL_C_CHAR, buf, 5, &length, 1), 1);
    EXPECT_STREQ(buf, "abcd");
    // No room: cut, nothing delivered, the next piece starts where it was.
    EXPECT_EQ(run(v, SQL_C_CHAR, buf, 0, &length, 0), 1);
    EXPECT_EQ(state(), "01004");
    // The restart above delivered "abcd" again, which leaves 8 of the 12 characters.
    EXPECT_EQ(length, 8);
    // A length enquiry (no buffer) is answered without a warning.
    EXPECT_EQ(run(v, SQL_C_CHAR, nullptr, 0, &length, 0), 0);
    EXPECT_EQ(state(), "");
    EXPECT_EQ(length, 8);
    // Getting "efgh" shows that neither the call without room nor the length enquiry moved the
    // reading position.
    EXPECT_EQ(run(v, SQL_C_CHAR, buf, 5, &length, 0), 1);
    EXPECT_STREQ(buf, "efgh");
}

TEST_F(Convert, TextFormsOfValues) {
    struct TextCase {
        const char* name;
        std::function<VALUE*(Convert*)> value;
        const char* text;
    };
    // The rows fix details of layout: a numeric keeps the zeros of its scale, a year is padded to
    // four digits, months in an interval to two, and a timestamp shows its fraction without
    // trailing zeros, or no point at all when it is zero.
    const std::vector<TextCase> cases = {
        {"empty", [](Convert* c) { return c->text_value(""); }, ""},
        {"integer", [](Convert* c) { return c->int_value(-17); }, "-17"},
        {"bigint", [](Convert* c) { return c->big_value(INT64_MIN); }, "-9223372036854775808"},
        {"double exact", [](Convert* c) { return c->double_value(3.75); }, "3.75"},
        {"double small", [](Convert* c) { return c->double_value(1e-7); }, "1e-07"},
        {"numeric", [](Convert* c) { return c->numeric_value("-0.50", 3, 2); }, "-0.50"},
        {"binary as hex", [](Convert* c) { return c->binary_value(std::string("\x01\xAB\xFF", 3)); }, "01ABFF"},
        {"date", [](Convert* c) { return c->date_value(987, 6, 5); }, "0987-06-05"},
        {"timestamp", [](Convert* c) { return c->timestamp_value({2024, 2, 29, 23, 59, 58, 0}); },
         "2024-02-29 23:59:58"},
        {"timestamp fraction", [](Convert* c) { return c->timestamp_value({2024, 2, 29, 1, 2, 3, 500000000}); },
         "2024-02-29 01:02:03.5"},
        {"interval", [](Convert* c) { return c->interval_value(VT_INTERVAL_YM, SQL_IS_YEAR_TO_MONTH, true, 1, 2); },
         "-1-02"},
    };
    for (const TextCase& k : cases) {
        SCOPED_TRACE(k.name);
        char buf[64];
        SQLLEN length = -9;
        EXPECT_EQ(run(k.value(this), SQL_C_CHAR, buf, sizeof buf, &length), 0);
        EXPECT_STREQ(buf, k.text);
        // The reported length leaves out the terminating NUL.
        EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(k.text)));
    }
    // 1e-7 reads back exactly as the double it came from.
    char buf[64];
    SQLLEN length = 0;
    run(double_value(1e-7), SQL_C_CHAR, buf, sizeof buf, &length);
    // Compared with == on purpose: the text must have enough digits to lead back to the same
    // double, not just one close to it.
    EXPECT_EQ(std::strtod(buf, nullptr), 1e-7);
}

// Numbers, dates, times and timestamps are written as printf's formats
// would write them, for every extreme of their fields.
TEST_F(Convert, TextFormsMatchPrintf) {
    // Converts with room to spare and also checks the length, so each comparison below tests both.
    auto text_of = [&](VALUE* v) {
        char buf[128];
        SQLLEN length = -9;
        EXPECT_EQ(run(v, SQL_C_CHAR, buf, sizeof buf, &length), 0);
        EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(buf)));
        return std::string(buf);
    };
    // The arguments go on to snprintf as C varargs, so each must have the type its format asks
    // for; that is why the callers write 31u for %02u and cast to long long for %lld.
    auto printed = [](const char* format, auto... args) {
        char buf[128];
        std::snprintf(buf, sizeof buf, format, args...);
        return std::string(buf);
    };
    // INT32_MIN has no positive counterpart in 32 bits, so code that negates first and then writes
    // digits would overflow on it. INT64_MIN does the same for the next loop.
    for (int32_t i : {INT32_MIN, -100, -1, 0, 7, 10, INT32_MAX}) EXPECT_EQ(printed("%d", i), text_of(int_value(i)));
    for (int64_t i : {INT64_MIN, int64_t{-10}, int64_t{0}, INT64_MAX})
        EXPECT_EQ(printed("%lld", static_cast<long long>(i)), text_of(big_value(i)));
    // The ends are the limits of SQLSMALLINT. In %04d the sign counts towards the width, so -5 is
    // written "-005" and not "-0005".
    const int years[] = {-32768, -5, 0, 5, 987, 2024, 32767};
    // %02u sets a least width and cuts nothing: 100 and 65535 appear with all their digits. Values
    // outside the calendar are written as they stand.
    const unsigned fields[] = {0, 1, 9, 10, 12, 99, 100, 65535};
    for (int y : years)
        for (unsigned f : fields) {
            EXPECT_EQ(printed("%04d-%02u-%02u", y, f, 31u), text_of(date_value(y, static_cast<int>(f), 31)));
            VALUE* t = make();
            t->type = VT_TIME;
            // The minute differs from the other two fields, so a swap of neighbouring fields would
            // show for every f, as none of them is 7.
            t->data.time = {static_cast<SQLUSMALLINT>(f), 7, static_cast<SQLUSMALLINT>(f)};
            EXPECT_EQ(printed("%02u:%02u:%02u", f, 7u, f), text_of(t));
        }
    // The last two exceed the nine digits a fraction can have, and are taken modulo 1000000000:
    // 4294967295 is written as .294967295.
    const SQLUINTEGER fractions[] = {0, 1, 10, 500000000, 123456789, 999999999, 1000000000, 4294967295u};
    for (int y : years)
        for (SQLUINTEGER fraction : fractions) {
            SQL_TIMESTAMP_STRUCT ts = {static_cast<SQLSMALLINT>(y), 2, 29, 23, 100, 5, fraction};
            std::string expected = printed("%04d-%02u-%02u %02u:%02u:%02u", y, 2u, 29u, 23u, 100u, 5u);
            // Tested before the modulo. A fraction of 1000000000 is not zero and so gets a point,
            // and its nine zeros are trimmed to ".0" because the loop below keeps one digit.
            // 500000000 ends as ".5".
            if (fraction) {
                std::string frac = printed(".%09u", static_cast<unsigned>(fraction % 1000000000u));
                while (frac.size() > 2 && frac.back() == '0') frac.pop_back();
                expected += frac;
            }
            EXPECT_EQ(expected, text_of(timestamp_value(ts))) << y << " " << fraction;
        }
}

TEST_F(Convert, BinaryAsHexInPiecesNeverOverruns) {
    std::string bytes;
    // The bytes A0 to A9 are negative where char is signed, so making hex digits from them without
    // going through an unsigned type would give wrong digits.
    for (int i = 0; i < 10; ++i) bytes.push_back(static_cast<char>(0xA0 + i));
    for (bool is_long : {false, true}) {
        SCOPED_TRACE(is_long ? "long" : "short");
        VALUE* v = is_long ? long_value(bytes, true) : binary_value(bytes);
        std::string all;
        char buf[8];  // (8 - 1) / 2 = 3 bytes per piece
        SQLLEN length = 0;
        int first = 1, rc;
        std::vector<SQLLEN> lengths;
        // Seven of the eight bytes are offered: six hex digits, or three source bytes, and the
        // NUL. Ten bytes therefore arrive as 3, 3, 3 and 1.
        while ((rc = run(v, SQL_C_CHAR, buf, 7, &length, first)) != SQL_NO_DATA) {
            ASSERT_GE(rc, 0);
            // This also holds for the short last piece: "A9" ends at buf[2], and buf[6] still has
            // the NUL of the piece before.
            ASSERT_EQ(buf[6], '\0') << "the NUL stays inside the 7 bytes given";
            all += buf;
            lengths.push_back(length);
            first = 0;
            // Four pieces are expected; the limit ends the loop if the reading position should
            // stop advancing.
            ASSERT_LT(lengths.size(), 10u);
        }
        EXPECT_EQ(all, "A0A1A2A3A4A5A6A7A8A9");
        // The length counts hex digits still to come, two for each byte: 20, then 6 fewer after
        // each full piece.
        EXPECT_EQ(lengths, (std::vector<SQLLEN>{20, 14, 8, 2}));
    }
}

TEST_F(Convert, MaximumLengthCutsCharacterAndBinaryData) {
    // A cut made by the maximum length is not a truncation: the value is treated as if it were
    // only four long, so the calls return 0 and report a length of 4.
    ctx.max_length = 4;
    char buf[16];
    SQLLEN length = 0;
    EXPECT_EQ(run(text_value("abcdefgh"), SQL_C_CHAR, buf, sizeof buf, &length), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(length, 4);
    EXPECT_EQ(run(binary_value("abcdefgh"), SQL_C_BINARY, buf, sizeof buf, &length), 0);
    EXPECT_EQ(length, 4);
}

// ---- Wide-character targets ------------------------------------------------------------

std::u16string wide(const SQLWCHAR* w, size_t units) { return std::u16string(w, w + units); }

TEST_F(Convert, MaximumLengthKeepsWholeCharacters) {
    // "é🚀x": bytes C3 A9 | F0 9F 9A 80 | 78.
    const std::string text = "\xC3\xA9\xF0\x9F\x9A\x80x";
    // The maximum counts UTF-8 bytes of the stored text, for the wide target too. With 3 or 5 the
    // limit falls inside the four-byte character, which is then left out whole; with 1 not even
    // the first character fits and the result is an empty string.
    struct Case {
        SQLLEN max;
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {1, "", u""},
        {2, "\xC3\xA9", u"\u00e9"},
        {3, "\xC3\xA9", u"\u00e9"},
        {5, "\xC3\xA9", u"\u00e9"},
        {6, "\xC3\xA9\xF0\x9F\x9A\x80", u"\u00e9\U0001F680"},
        {7, text, u"\u00e9\U0001F680x"},
    };
    for (const Case& c : cases) {
        for (bool is_long : {false, true}) {
            SCOPED_TRACE("max " + std::to_string(c.max) + (is_long ? " long" : " short"));
            ctx.max_length = c.max;
            char narrow[32];
            SQLLEN length = -7;
            // Each target gets a value of its own, so the wide conversion can't be affected by
            // what the narrow one has already read.
            ASSERT_EQ(run(is_long ? long_value(text, false) : text_value(text), SQL_C_CHAR, narrow, sizeof narrow,
                          &length),
                      0);
            EXPECT_EQ(std::string(narrow), c.narrow);
            EXPECT_EQ(length, static_cast<SQLLEN>(c.narrow.size()));
            SQLWCHAR buf[16];
            length = -7;
            ASSERT_EQ(run(is_long ? long_value(text, false) : text_value(text), SQL_C_WCHAR, buf, sizeof buf, &length),
                      0);
            // Two bytes for each UTF-16 unit, and the four-byte character takes two units: a
            // maximum of 6 gives three units and a length of 6.
            EXPECT_EQ(length, static_cast<SQLLEN>(2 * c.wide.size()));
            // One unit more than the text is compared, so the terminator is checked along with it.
            EXPECT_EQ(wide(buf, c.wide.size() + 1), c.wide + u'\0');
        }
    }
}

TEST_F(Convert, WideTextReassemblesFromSmallPieces) {
    // 1-, 2-, 3- and 4-byte characters.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xF0\x9F\x8E\x89\xE4\xB8\xAD";
    const std::u16string expected = u"a\u00e9\u20ac\U0001F600z\U0001F389\u4e2d";
    for (bool is_long : {false, true}) {
        // A size of 4 bytes holds one unit and the NUL, so each surrogate pair has to be split
        // over two calls. 64 takes the whole text at once.
        for (SQLLEN size : {4, 6, 8, 64}) {
            SCOPED_TRACE(std::string(is_long ? "long " : "short ") + std::to_string(size));
            VALUE* v = is_long ? long_value(text, false) : text_value(text);
            std::u16string all;
            SQLWCHAR buf[32];
            SQLLEN length = 0;
            int first = 1, rc, calls = 0;
            // The text is nine units long, so this starts at 18 bytes and falls by what each piece
            // delivered, terminator not included.
            SQLLEN remaining = static_cast<SQLLEN>(expected.size() * 2);
            while ((rc = run(v, SQL_C_WCHAR, buf, size, &length, first)) != SQL_NO_DATA) {
                ASSERT_GE(rc, 0);
                ASSERT_EQ(length, remaining) << "octet length counts what remains";
                size_t units = 0;
                while (buf[units]) ++units;
                ASSERT_LE(static_cast<SQLLEN>((units + 1) * 2), size);
                all += wide(buf, units);
                remaining -= static_cast<SQLLEN>(units * 2);
                first = 0;
                ASSERT_LT(++calls, 40);
                // 0 marks the last piece, so the loop need not ask again for SQL_NO_DATA.
                if (rc == 0) break;
            }
            EXPECT_EQ(all, expected);
        }
    }
}

// A truncated piece fills the whole buffer, even when that splits a surrogate
// pair: applications (pyodbc) take a piece ending with 01004 as a full buffer.
TEST_F(Convert, TruncatedWidePiecesFillTheBuffer) {
    // The literal is broken before "bc" because b and c are hex digits and would otherwise be read
    // as part of the \x80 escape.
    const std::string text = "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80" "bc\xF0\x9F\x8E\x89";
    const std::u16string expected = u"a\U0001F600\U0001F600bc\U0001F389";
    for (bool is_long : {false, true}) {
        // These sizes hold 2, 3 and 4 units besides the NUL. With 6 bytes the first piece is "a"
        // and the first half of a pair, and the second piece begins with the other half.
        for (SQLLEN size : {6, 8, 10}) {
            SCOPED_TRACE(std::string(is_long ? "long " : "short ") + std::to_string(size));
            VALUE* v = is_long ? long_value(text, false) : text_value(text);
            std::u16string all;
            SQLWCHAR buf[8];
            SQLLEN length = 0;
            int first = 1, rc, calls = 0;
            while ((rc = run(v, SQL_C_WCHAR, buf, size, &length, first)) != SQL_NO_DATA) {
                ASSERT_GE(rc, 0);
                size_t units = 0;
                while (buf[units]) ++units;
                // Only a piece that returns 1 must be full; the last one may be shorter.
                if (rc == 1) {
                    EXPECT_EQ(static_cast<SQLLEN>((units + 1) * 2), size) << "piece " << calls;
                }
                all += wide(buf, units);
                first = 0;
                ASSERT_LT(++calls, 20);
                if (rc == 0) break;
            }
            EXPECT_EQ(all, expected);
        }
    }
}

TEST_F(Convert, WideTargetsOfOtherValues) {
    SQLWCHAR buf[16];
    SQLLEN length = 0;
    EXPECT_EQ(run(binary_value("\x12\x34"), SQL_C_WCHAR, buf, sizeof buf, &length), 0);
    // Binary data becomes hex digits here as well: two bytes give four digits, which are eight
    // bytes of UTF-16.
    EXPECT_EQ(wide(buf, 4), u"1234");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(run(int_value(-5), SQL_C_WCHAR, buf, sizeof buf, &length), 0);
    EXPECT_EQ(wide(buf, 2), u"-5");
    EXPECT_EQ(buf[2], 0);
    // A length enquiry writes nothing and warns of nothing.
    EXPECT_EQ(run(text_value("hello"), SQL_C_WCHAR, nullptr, 0, &length), 0);
    // The length is in bytes, two for each of the five characters.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(state(), "");
}

// ---- Binary targets ---------------------------------------------------------------------

TEST_F(Convert, BinaryTargetsWarnOnlyWhenCut) {
    char buf[4];
    SQLLEN length = 0;
    // Binary data has no terminator, so all four bytes of the buffer are usable, where a character
    // target would deliver three.
    EXPECT_EQ(run(binary_value("wxyz"), SQL_C_BINARY, buf, 4, &length), 0) << "an exact fit is no truncation";
    EXPECT_EQ(state(), "");
    EXPECT_EQ(std::string(buf, 4), "wxyz");
    VALUE* v = binary_value("abcdefghij");
    EXPECT_EQ(run(v, SQL_C_BINARY, buf, 4, &length, 1), 1);
    EXPECT_EQ(state(), "01004");
    // The whole length before this piece. The next call finds 6 bytes left and the last one 2.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(run(v, SQL_C_BINARY, buf, 4, &length, 0), 1);
    EXPECT_EQ(std::string(buf, 4), "efgh");
    EXPECT_EQ(run(v, SQL_C_BINARY, buf, 4, &length, 0), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(run(v, SQL_C_BINARY, buf, 4, &length, 0), SQL_NO_DATA);
    int32_t i = 0;
    // A number goes to a binary target as its bytes in memory. The four bytes all differ, so a
    // changed order would show in the comparison.
    EXPECT_EQ(run(int_value(0x01020304), SQL_C_BINARY, &i, 4, &length), 0);
    EXPECT_EQ(i, 0x01020304);
    EXPECT_EQ(length, 4);
}

// ---- Datetime targets -------------------------------------------------------------------

TEST_F(Convert, DatetimeTargets) {
    SQL_TIMESTAMP_STRUCT ts{};
    SQL_DATE_STRUCT d{};
    SQL_TIME_STRUCT t{};
    SQLLEN length = 0;
    EXPECT_EQ(run(text_value("2024-05-06T07:08:09.5"), SQL_C_TYPE_TIMESTAMP, &ts, 0, &length), 0);
    EXPECT_EQ(ts.year, 2024);
    EXPECT_EQ(ts.second, 9);
    // The fraction is in billionths of a second, so .5 is 500000000.
    EXPECT_EQ(ts.fraction, 500000000u);
    EXPECT_EQ(length, 16);
    // An offset after the time is accepted but not applied: the hour stays 7.
    EXPECT_EQ(run(text_value("2024-05-06 07:08:09+02:00"), SQL_C_TYPE_TIMESTAMP, &ts, 0, &length), 0);
    EXPECT_EQ(ts.hour, 7);
    // 2023 is not a leap year. Text in the right form that names no real date gives 22008, not the
    // 22018 used for text that is no number.
    EXPECT_EQ(run(text_value("2023-02-29"), SQL_C_TYPE_DATE, &d, 0, &length), -1);
    EXPECT_EQ(state(), "22008");
    EXPECT_EQ(run(text_value("2024-13-01"), SQL_C_TYPE_TIMESTAMP, &ts, 0, &length), -1);
    EXPECT_EQ(run(text_value("24:00:00"), SQL_C_TYPE_TIME, &t, 0, &length), -1);
    EXPECT_EQ(run(text_value("23:59:59"), SQL_C_TYPE_TIME, &t, 0, &length), 0);
    EXPECT_EQ(length, 6);
    // The hour of 3 has no place in a date. The date is still delivered, with 01S07 to say that
    // something was dropped.
    EXPECT_EQ(run(timestamp_value({2020, 1, 2, 3, 0, 0, 0}), SQL_C_TYPE_DATE, &d, 0, &length), 1);
    EXPECT_EQ(state(), "01S07");
    EXPECT_EQ(d.day, 2);
    // The fraction of 6 billionths can't be kept, because a time structure ends at seconds.
    EXPECT_EQ(run(timestamp_value({2020, 1, 2, 3, 4, 5, 6}), SQL_C_TYPE_TIME, &t, 0, &length), 1);
    EXPECT_EQ(t.second, 5);
    // A date has no time of day, so the timestamp is set to midnight.
    EXPECT_EQ(run(date_value(2020, 1, 2), SQL_C_TYPE_TIMESTAMP, &ts, 0, &length), 0);
    EXPECT_EQ(ts.hour, 0);
    EXPECT_EQ(ts.day, 2);
    EXPECT_EQ(run(int_value(1), SQL_C_TYPE_DATE, &d, 0, &length), -1);
    EXPECT_EQ(state(), "07006");
}

// ---- Interval targets -------------------------------------------------------------------

TEST_F(Convert, IntervalTargets) {
    SQL_INTERVAL_STRUCT iv{};
    SQLLEN length = 0;
    VALUE* ninety = interval_value(VT_INTERVAL_DS, SQL_IS_MINUTE, false, 0, 0, 90);
    // The fill lets the check of hour below show that a refused conversion has left the structure
    // alone.
    std::memset(&iv, 0xEE, sizeof iv);
    // 90 minutes is 1 hour 30. Losing a whole field is an error here, although its SQLSTATE 01004
    // belongs to the warning class; a lost fraction of a second, as with `even` below, only warns.
    EXPECT_EQ(run(ninety, SQL_C_INTERVAL_HOUR, &iv, 0, &length), -1) << "30 minutes would be lost";
    EXPECT_EQ(state(), "01004");
    EXPECT_EQ(iv.intval.day_second.hour, 0xEEEEEEEEu);
    EXPECT_EQ(run(ninety, SQL_C_INTERVAL_HOUR_TO_MINUTE, &iv, 0, &length), 0);
    EXPECT_EQ(iv.interval_type, SQL_IS_HOUR_TO_MINUTE);
    EXPECT_EQ(iv.intval.day_second.hour, 1u);
    EXPECT_EQ(iv.intval.day_second.minute, 30u);
    EXPECT_EQ(length, 28);
    // SECOND keeps its fraction, in millionths (the default seconds
    // precision of the application's record).
    VALUE* secs = interval_value(VT_INTERVAL_DS, SQL_IS_DAY_TO_SECOND, true, 1, 0, 0, 2, 250000000);
    // The value is 1 day and 2.25 seconds: 86400 + 2 = 86402 seconds, and 250000000 billionths
    // become 250000 millionths. The sign covers the whole interval.
    EXPECT_EQ(run(secs, SQL_C_INTERVAL_SECOND, &iv, 0, &length), 0);
    EXPECT_EQ(iv.intval.day_second.second, 86402u);
    EXPECT_EQ(iv.intval.day_second.fraction, 250000u);
    EXPECT_EQ(iv.interval_sign, SQL_TRUE);
    // 86402 seconds is 1440 minutes and 2 seconds, and the 2 seconds would be lost.
    EXPECT_EQ(run(secs, SQL_C_INTERVAL_MINUTE, &iv, 0, &length), -1);
    VALUE* even = interval_value(VT_INTERVAL_DS, SQL_IS_SECOND, false, 0, 0, 0, 120, 5);
    EXPECT_EQ(run(even, SQL_C_INTERVAL_MINUTE, &iv, 0, &length), 1) << "a dropped fraction";
    EXPECT_EQ(state(), "01S07");
    EXPECT_EQ(iv.intval.day_second.minute, 2u);
    // Year-month values.
    VALUE* ym = interval_value(VT_INTERVAL_YM, SQL_IS_YEAR_TO_MONTH, false, 2, 3);
    // 2 years and 3 months are 2 * 12 + 3 = 27 months. Going to years would lose the 3 months and
    // fails.
    EXPECT_EQ(run(ym, SQL_C_INTERVAL_MONTH, &iv, 0, &length), 0);
    EXPECT_EQ(iv.intval.year_month.month, 27u);
    EXPECT_EQ(run(ym, SQL_C_INTERVAL_YEAR, &iv, 0, &length), -1);
    EXPECT_EQ(state(), "01004");
    // Months have no fixed number of days, so year-month and day-time intervals don't convert into
    // each other.
    EXPECT_EQ(run(ym, SQL_C_INTERVAL_DAY, &iv, 0, &length), -1);
    EXPECT_EQ(state(), "07006");
    // Text and numbers.
    EXPECT_EQ(run(text_value(" -3 04:05:06.5"), SQL_C_INTERVAL_DAY_TO_SECOND, &iv, 0, &length), 0);
    EXPECT_EQ(iv.interval_sign, SQL_TRUE);
    EXPECT_EQ(iv.intval.day_second.day, 3u);
    EXPECT_EQ(iv.intval.day_second.second, 6u);
    EXPECT_EQ(iv.intval.day_second.fraction, 500000u);
    // After a year the month may only run from 0 to 11.
    EXPECT_EQ(run(text_value("1-12"), SQL_C_INTERVAL_YEAR_TO_MONTH, &iv, 0, &length), -1);
    EXPECT_EQ(state(), "22015");
    // The fields of an interval are unsigned, so -7 is split into a magnitude of 7 and the sign
    // flag.
    EXPECT_EQ(run(int_value(-7), SQL_C_INTERVAL_DAY, &iv, 0, &length), 0);
    EXPECT_EQ(iv.intval.day_second.day, 7u);
    EXPECT_EQ(iv.interval_sign, SQL_TRUE);
    // 2^33 doesn't fit the 32-bit day field, and taking its low bits would give 0. The state is
    // 22015, the interval overflow, not the 22003 of the integer targets.
    EXPECT_EQ(run(big_value(1LL << 33), SQL_C_INTERVAL_DAY, &iv, 0, &length), -1);
    EXPECT_EQ(state(), "22015");
    // An integer can fill only a single-field interval, since nothing says how to spread 7 over
    // days and hours.
    EXPECT_EQ(run(int_value(7), SQL_C_INTERVAL_DAY_TO_HOUR, &iv, 0, &length), -1);
    EXPECT_EQ(run(double_value(1), SQL_C_INTERVAL_DAY, &iv, 0, &length), -1);
    EXPECT_EQ(state(), "07006");
}

TEST_F(Convert, BufferSizes) {
    // Character columns get one byte more than their size for the NUL, while fixed-size types
    // ignore the size given. A decimal takes the 19 bytes of SQL_NUMERIC_STRUCT whatever its
    // precision, and a long column gives 0.
    EXPECT_EQ(get_length(SQL_VARCHAR, 40), 41);
    EXPECT_EQ(get_length(SQL_DECIMAL, 10), 19);
    EXPECT_EQ(get_length(SQL_TINYINT, 0), 4);
    EXPECT_EQ(get_length(SQL_BIGINT, 0), 8);
    EXPECT_EQ(get_length(SQL_TYPE_TIME, 0), 6);
    EXPECT_EQ(get_length(SQL_TYPE_TIMESTAMP, 0), 16);
    EXPECT_EQ(get_length(SQL_INTERVAL_DAY_TO_SECOND, 0), 28);
    EXPECT_EQ(get_length(SQL_LONGVARCHAR, 100), 0);
    // For a fixed-size C type the size the caller names is replaced by the type's own; for
    // SQL_C_CHAR the caller's 100 is kept.
    EXPECT_EQ(get_buffer_length(100, SQL_C_SSHORT, nullptr), 2);
    EXPECT_EQ(get_buffer_length(100, SQL_C_CHAR, nullptr), 100);
    EXPECT_EQ(get_buffer_length(100, SQL_C_TYPE_TIMESTAMP, nullptr), 16);
}

}  // namespace

namespace {

TEST_F(Convert, TenMegabyteLongValueInFourKilobytePieces) {
    std::string text(10 * 1024 * 1024, 'x');
    // The letters break up the run of x, so that a lost, repeated or swapped piece changes the
    // text. 997 shares no factor with the 4095 characters of a piece, which puts the marks at ever
    // different places within the pieces.
    for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
    VALUE* v = long_value(text, false);
    std::string all;
    all.reserve(text.size());
    std::vector<char> piece(4096);
    SQLLEN length = 0;
    int first = 1, rc, calls = 0;
    while ((rc = run(v, SQL_C_CHAR, piece.data(), 4096, &length, first)) != SQL_NO_DATA) {
        ASSERT_GE(rc, 0);
        ASSERT_EQ(length, static_cast<SQLLEN>(text.size() - all.size()));
        all.append(piece.data());
        first = 0;
        ++calls;
    }
    EXPECT_EQ(all, text);
    // The division rounded up: 10485760 characters at 4095 a piece are 2560 full pieces and one of
    // 2560 characters, so 2561 calls deliver data. The final SQL_NO_DATA isn't counted.
    EXPECT_EQ(calls, static_cast<int>((text.size() + 4094) / 4095));
    // The same as UTF-16: the remaining length is counted once, not per piece.
    std::u16string wide_all;
    std::vector<SQLWCHAR> wpiece(2048);
    // Starts the same value again from its beginning, now as another C type. The 4096 bytes are
    // 2048 units, of which 2047 carry text.
    first = 1;
    while ((rc = run(v, SQL_C_WCHAR, wpiece.data(), 4096, &length, first)) != SQL_NO_DATA) {
        ASSERT_GE(rc, 0);
        ASSERT_EQ(length, static_cast<SQLLEN>((text.size() - wide_all.size()) * 2));
        for (size_t i = 0; wpiece[i]; ++i) wide_all += static_cast<char16_t>(wpiece[i]);
        first = 0;
    }
    // Has to stop the test on a mismatch: std::equal is given no end for the second range and
    // would read past a shorter wide_all.
    ASSERT_EQ(wide_all.size(), text.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), wide_all.begin()));
}

}  // namespace

namespace {

// Every value type against every SQL_C type: refused with 07006 exactly
// where the conversion does not exist, never a silent zero, never a crash.
TEST_F(Convert, EveryValueTypeAgainstEveryCType) {
    struct Target {
        const char* name;
        int c_type;
    };
    const std::vector<Target> targets = {
        {"CHAR", SQL_C_CHAR}, {"WCHAR", SQL_C_WCHAR}, {"NUMERIC", SQL_C_NUMERIC}, {"SLONG", SQL_C_SLONG},
        {"ULONG", SQL_C_ULONG}, {"SSHORT", SQL_C_SSHORT}, {"USHORT", SQL_C_USHORT}, {"STINYINT", SQL_C_STINYINT},
        {"UTINYINT", SQL_C_UTINYINT}, {"SBIGINT", SQL_C_SBIGINT}, {"UBIGINT", SQL_C_UBIGINT}, {"FLOAT", SQL_C_FLOAT},
        {"DOUBLE", SQL_C_DOUBLE}, {"BIT", SQL_C_BIT}, {"BINARY", SQL_C_BINARY}, {"DATE", SQL_C_TYPE_DATE},
        {"TIME", SQL_C_TYPE_TIME}, {"TIMESTAMP", SQL_C_TYPE_TIMESTAMP}, {"INTERVAL DAY", SQL_C_INTERVAL_DAY},
        {"INTERVAL YEAR TO MONTH", SQL_C_INTERVAL_YEAR_TO_MONTH},
    };
    struct Source {
        const char* name;
        std::function<VALUE*(Convert*)> make;
        const char* refused;  // the targets (by name, ',' separated) that give 07006
    };
    // Built once and shared by all targets of its row, which works because run() starts each
    // conversion at the beginning of the value.
    VALUE* t = make();
    t->type = VT_TIME;
    t->data.time = {12, 30, 0};
    // The sources are mostly 1 or a plain date, small enough for any numeric target, so that a
    // refusal comes from the pair of types and not from the range.
    const std::vector<Source> sources = {
        {"integer", [](Convert* c) { return c->int_value(1); }, "DATE,TIME,TIMESTAMP"},
        {"bigint", [](Convert* c) { return c->big_value(1); }, "DATE,TIME,TIMESTAMP"},
        {"bit",
         [](Convert* c) {
             VALUE* v = c->make();
             set_value_to_bit(v, 1);
             return v;
         },
         "DATE,TIME,TIMESTAMP,INTERVAL DAY,INTERVAL YEAR TO MONTH"},
        {"double", [](Convert* c) { return c->double_value(1); },
         "DATE,TIME,TIMESTAMP,INTERVAL DAY,INTERVAL YEAR TO MONTH"},
        {"numeric", [](Convert* c) { return c->numeric_value("1", 5, 0); },
         "DATE,TIME,TIMESTAMP,INTERVAL DAY,INTERVAL YEAR TO MONTH"},
        {"character", [](Convert* c) { return c->text_value("1"); }, ""},
        {"long character", [](Convert* c) { return c->long_value("1", false); }, ""},
        {"binary", [](Convert* c) { return c->binary_value("\x01"); },
         "NUMERIC,SLONG,ULONG,SSHORT,USHORT,STINYINT,UTINYINT,SBIGINT,UBIGINT,FLOAT,DOUBLE,BIT,DATE,TIME,"
         "TIMESTAMP,INTERVAL DAY,INTERVAL YEAR TO MONTH"},
        {"long binary", [](Convert* c) { return c->long_value("\x01", true); },
         "NUMERIC,SLONG,ULONG,SSHORT,USHORT,STINYINT,UTINYINT,SBIGINT,UBIGINT,FLOAT,DOUBLE,BIT,DATE,TIME,"
         "TIMESTAMP,INTERVAL DAY,INTERVAL YEAR TO MONTH"},
        {"date", [](Convert* c) { return c->date_value(2020, 1, 1); },
         "NUMERIC,SLONG,ULONG,SSHORT,USHORT,STINYINT,UTINYINT,SBIGINT,UBIGINT,FLOAT,DOUBLE,BIT,TIME,"
         "INTERVAL DAY,INTERVAL YEAR TO MONTH"},
        {"time", [t](Convert*) { return t; },
         "NUMERIC,SLONG,ULONG,SSHORT,USHORT,STINYINT,UTINYINT,SBIGINT,UBIGINT,FLOAT,DOUBLE,BIT,DATE,"
         "INTERVAL DAY,INTERVAL YEAR TO MONTH"},
        {"timestamp", [](Convert* c) { return c->timestamp_value({2020, 1, 1, 0, 0, 0, 0}); },
         "NUMERIC,SLONG,ULONG,SSHORT,USHORT,STINYINT,UTINYINT,SBIGINT,UBIGINT,FLOAT,DOUBLE,BIT,"
         "INTERVAL DAY,INTERVAL YEAR TO MONTH"},
        {"year-month interval",
         [](Convert* c) { return c->interval_value(VT_INTERVAL_YM, SQL_IS_YEAR_TO_MONTH, false, 1, 0); },
         "NUMERIC,SLONG,ULONG,SSHORT,USHORT,STINYINT,UTINYINT,SBIGINT,UBIGINT,FLOAT,DOUBLE,BIT,DATE,TIME,"
         "TIMESTAMP,INTERVAL DAY"},
        {"day-time interval", [](Convert* c) { return c->interval_value(VT_INTERVAL_DS, SQL_IS_DAY, false, 2); },
         "FLOAT,DOUBLE,BIT,DATE,TIME,TIMESTAMP,INTERVAL YEAR TO MONTH"},
    };
    for (const Source& source : sources) {
        // Commas are put around both the list and the name searched for, so that TIME is not found
        // inside TIMESTAMP. An empty list becomes ",,", which matches no target.
        const std::string refused = std::string(",") + source.refused + ",";
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(source.name) + " -> " + target.name);
            // Structures and 64-bit numbers are written into this array, so it is aligned for
            // them; 64 bytes exceed the largest target.
            alignas(16) unsigned char buf[64];
            std::memset(buf, 0xEE, sizeof buf);
            SQLLEN length = -77;
            int rc = run(source.make(this), target.c_type, buf, sizeof buf, &length);
            if (refused.find(std::string(",") + target.name + ",") != std::string::npos) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(state(), "07006");
                EXPECT_EQ(length, -77);
            } else {
                // An existing conversion may still fail on the data, since "1" is character data
                // but no date. Only 07006 is ruled out here, and buffer and length are checked
                // when the call succeeds.
                EXPECT_NE(state(), "07006");
                if (rc >= 0) {
                    EXPECT_GE(length, 0) << "a length is always reported";
                    EXPECT_NE(buf[0], 0xEE) << "the data was written";
                }
            }
        }
    }
}

}  // namespace
