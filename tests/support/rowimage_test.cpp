// Row images: seeded property test against compare_values, bounds, round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/longbuf.h"
#include "support/numeric.h"
#include "support/rowimage.h"
#include "support/value.h"

namespace {

// Checks row images, the flat byte form value_to_dm writes from a VALUE, against the values they
// came from. compare_dm must order two images as compare_values orders the values, and dm_to_value
// must give the value back. The broad test draws random values for a table of SQL types, writes
// them into guarded fields, then compares pairs and reads them back. The later tests pin down cut
// and refused data, embedded NULs, empty text, NULL numerics, long values and payload sizes.
struct TypeCase {
    const char* name;
    int sql_type;
    int64_t length;  // column size given to get_dm_length
};

// Values, their text and the long buffers are allocated in pool and go with it in TearDown, so no
// test frees them one by one. The image of a long value refers to its buffer, so it must not be
// used after the pool is released.
class RowImage : public ::testing::Test {
protected:
    void SetUp() override { pool = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(pool); }

    // A random value of the value type that holds sql_type, sometimes NULL,
    // often an edge value, with character data up to length bytes.
    VALUE* random_value(std::mt19937_64& rng, const TypeCase& t) {
        VALUE* v = NewValue(pool, 0);
        int vt = sql_to_value_type(t.sql_type);
        if (t.sql_type == SQL_BIT) vt = VT_BIT;
        std::uniform_int_distribution<int> pick(0, 9);
        if (pick(rng) == 0) {
            set_value_to_null(v, vt);
            return v;
        }
        // Three in ten of the non-NULL values are edge values, about 27 in 100 overall. The bit,
        // character, binary and long cases ignore the flag and shape their data themselves.
        bool edge = pick(rng) < 3;
        switch (vt) {
            case VT_INTEGER: {
                static const int32_t edges[] = {0, -1, 1, INT32_MIN, INT32_MAX};
                set_value_to_int(v, edge ? edges[rng() % 5] : static_cast<int32_t>(rng() % 2001) - 1000);
                break;
            }
            case VT_BIT: set_value_to_bit(v, static_cast<int>(rng() % 2)); break;
            case VT_BIGINT: {
                // 4294967296 is 2 to the 32nd: cut to 32 bits it would equal 0, so a comparison
                // that narrows its operands shows up.
                static const int64_t edges[] = {0, -1, INT64_MIN, INT64_MAX, 4294967296LL};
                set_value_to_bigint(v, edge ? edges[rng() % 5] : static_cast<int64_t>(rng()));
                break;
            }
            case VT_DOUBLE: {
                // NAN has to compare equal to its own copy, because the round trip expects
                // compare_values to give 0 for it.
                static const double edges[] = {0.0, -0.0, 1.5, -1e300, 1e-300, INFINITY, -INFINITY, NAN};
                // A whole number from -100000 to 100000 times a power of two from -10 to 9, exact
                // in a double: a draw of 100003 with exponent -10 gives 3/1024.
                set_value_to_double(v, edge ? edges[rng() % 8] : std::ldexp(static_cast<double>(rng() % 200001) - 100000, static_cast<int>(rng() % 20) - 10));
                break;
            }
            case VT_NUMERIC: {
                v->type = VT_NUMERIC;
                // The fraction has no leading zeros, so a draw of 5 gives .5, not .005. With a
                // scale from 0 to 4 below, the text can have more fraction digits than the scale,
                // and values of different scales meet in the comparisons.
                std::string text = (rng() % 2 ? "-" : "") + std::to_string(rng() % 100000000) + "." +
                                   std::to_string(rng() % 1000);
                string_to_numeric(edge ? "99999999999999999999999999999999999999" : text.c_str(), &v->data.num, 38,
                                  edge ? 0 : static_cast<int>(rng() % 5));
                break;
            }
            case VT_CHAR: {
                // Short alphabets make equal prefixes and equal values likely;
                // U+0000 is a character like any other (also at the end).
                std::string s(rng() % (t.length + 1), 'a');
                // The index stops at 4, the written NUL. 0xE9 is negative where char is signed, so
                // comparing signed bytes would put it before 'a' instead of after 'z'.
                for (char& c : s) c = "ab\xe9z\0"[rng() % 5];
                set_value_to_text(v, s.data(), static_cast<int64_t>(s.size()), pool);
                break;
            }
            case VT_BINARY: {
                std::string s(rng() % (t.length + 1), '\0');
                for (char& c : s) c = static_cast<char>("\x00\x01\xff"[rng() % 3]);
                set_value_to_binary(v, s.data(), static_cast<int64_t>(s.size()), pool);
                break;
            }
            case VT_DATE:
                v->type = VT_DATE;
                // Days stop at 28, which February has in a common year too, so no draw gives an
                // invalid date.
                v->data.date = {static_cast<SQLSMALLINT>(1 + rng() % 9999), static_cast<SQLUSMALLINT>(1 + rng() % 12),
                                static_cast<SQLUSMALLINT>(1 + rng() % 28)};
                if (edge) v->data.date.year = 2000;
                break;
            case VT_TIME:
                v->type = VT_TIME;
                v->data.time = {static_cast<SQLUSMALLINT>(rng() % 24), static_cast<SQLUSMALLINT>(rng() % 60),
                                static_cast<SQLUSMALLINT>(rng() % 60)};
                if (edge) v->data.time.hour = 0;
                break;
            case VT_TIMESTAMP:
                v->type = VT_TIMESTAMP;
                // An edge timestamp fixes the year and the fraction, so the fields between them
                // decide the order among edge values.
                v->data.ts = {static_cast<SQLSMALLINT>(edge ? 2000 : 1 + rng() % 9999),
                              static_cast<SQLUSMALLINT>(1 + rng() % 12),
                              static_cast<SQLUSMALLINT>(1 + rng() % 28),
                              static_cast<SQLUSMALLINT>(rng() % 24),
                              static_cast<SQLUSMALLINT>(rng() % 60),
                              static_cast<SQLUSMALLINT>(rng() % 60),
                              static_cast<SQLUINTEGER>(edge ? 0 : rng() % 1000000000)};
                break;
            case VT_INTERVAL_YM:
            case VT_INTERVAL_DS: {
                v->type = vt;
                // An ODBC interval code is the SQL type less 100: SQL_INTERVAL_DAY_TO_SECOND is
                // 110 and becomes 10. It is set before normalise_interval, whose other arguments
                // carry just the total and the fraction.
                v->data.iv.interval_type = static_cast<SQLINTERVAL>(t.sql_type - 100);
                v->lead_precision = 9;
                int64_t total = static_cast<int64_t>(rng() % 2000001) - 1000000;
                normalise_interval(v, edge ? 0 : total, has_fraction(t.sql_type) ? static_cast<uint32_t>(rng() % 3) * 250000000u : 0);
                break;
            }
            case VT_LONG_CHAR:
            case VT_LONG_BINARY: {
                v->type = vt;
                v->longbuf = allocate_long_buffer(pool, 0, 0, nullptr, t.sql_type);
                // ASSERT_NE needs a function that returns void, so the failure is recorded here
                // and the null checks below keep the helper from using the buffer.
                EXPECT_NE(v->longbuf, nullptr);
                // Sometimes longer than a transfer chunk, so content compares go past it.
                std::string s(rng() % 3 == 0 ? 1500 + rng() % 3 : rng() % 4, 'a');
                for (char& c : s) c = "ab\0"[rng() % 2 == 0 && rng() % 50 == 0 ? 1 + rng() % 2 : 0];
                if (v->longbuf) append_to_long_buffer(v->longbuf, s.data(), static_cast<int64_t>(s.size()));
                // This NULL is a mark on the buffer, put there after data went in, while the VALUE
                // itself is not marked. Both comparisons must still agree on it.
                if (v->longbuf && pick(rng) == 1) set_long_buffer_null(v->longbuf);
                break;
            }
            default:
                ADD_FAILURE() << "no generator for " << t.name;
        }
        return v;
    }

    static bool has_fraction(int sql_type) {
        return sql_type == SQL_INTERVAL_SECOND || sql_type == SQL_INTERVAL_DAY_TO_SECOND ||
               sql_type == SQL_INTERVAL_HOUR_TO_SECOND || sql_type == SQL_INTERVAL_MINUTE_TO_SECOND;
    }

    MEM_HANDLE pool = nullptr;
};

// The comparisons are held to their sign, not to a magnitude: 7 and 1 both become 1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(RowImage, CompareDmAgreesWithCompareValuesForEveryType) {
    // DATE2 and TIMESTAMP2 use the older ODBC 2 codes. The rows share one generator, so a new row
    // shifts the draws of those after it.
    const TypeCase types[] = {
        {"CHAR", SQL_CHAR, 12}, {"VARCHAR", SQL_VARCHAR, 40}, {"WVARCHAR", SQL_WVARCHAR, 10},
        {"BINARY", SQL_BINARY, 8}, {"VARBINARY", SQL_VARBINARY, 3}, {"NUMERIC", SQL_NUMERIC, 38},
        {"DECIMAL", SQL_DECIMAL, 10}, {"INTEGER", SQL_INTEGER, 0}, {"SMALLINT", SQL_SMALLINT, 0},
        {"TINYINT", SQL_TINYINT, 0}, {"BIT", SQL_BIT, 0}, {"BIGINT", SQL_BIGINT, 0}, {"REAL", SQL_REAL, 0},
        {"FLOAT", SQL_FLOAT, 0}, {"DOUBLE", SQL_DOUBLE, 0}, {"DATE", SQL_TYPE_DATE, 0}, {"DATE2", SQL_DATE, 0},
        {"TIME", SQL_TYPE_TIME, 0}, {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 0}, {"TIMESTAMP2", SQL_TIMESTAMP, 0},
        {"YEAR", SQL_INTERVAL_YEAR, 0}, {"MONTH", SQL_INTERVAL_MONTH, 0}, {"YEAR TO MONTH", SQL_INTERVAL_YEAR_TO_MONTH, 0},
        {"DAY", SQL_INTERVAL_DAY, 0}, {"HOUR", SQL_INTERVAL_HOUR, 0}, {"MINUTE", SQL_INTERVAL_MINUTE, 0},
        {"SECOND", SQL_INTERVAL_SECOND, 0}, {"DAY TO HOUR", SQL_INTERVAL_DAY_TO_HOUR, 0},
        {"DAY TO MINUTE", SQL_INTERVAL_DAY_TO_MINUTE, 0}, {"DAY TO SECOND", SQL_INTERVAL_DAY_TO_SECOND, 0},
        {"HOUR TO MINUTE", SQL_INTERVAL_HOUR_TO_MINUTE, 0}, {"HOUR TO SECOND", SQL_INTERVAL_HOUR_TO_SECOND, 0},
        {"MINUTE TO SECOND", SQL_INTERVAL_MINUTE_TO_SECOND, 0},
        {"LONG VARCHAR", SQL_LONGVARCHAR, 2147483647}, {"LONG VARBINARY", SQL_LONGVARBINARY, 2147483647},
    };
    // The fixed seed repeats a run, but the C++ standard leaves the algorithm of
    // uniform_int_distribution to the library, so another library may draw other values.
    std::mt19937_64 rng(20240611);
    for (const TypeCase& t : types) {
        SCOPED_TRACE(t.name);
        const int64_t field = get_dm_length(t.sql_type, t.length) + DM_HEADER_SIZE;
        const int count = 60;
        std::vector<VALUE*> values;
        // Each field sits between guard bytes that must survive.
        std::vector<unsigned char> images(static_cast<size_t>(count * (field + 8)), 0xA5);
        // Four guard bytes lie on either side, which makes the stride field + 8. With a 33-byte
        // field, image 2 starts at 2 * 41 + 4 = 86 and its guards are bytes 82 to 85 and 119 to
        // 122. Image 1 starts at 45, so the code cannot count on aligned images.
        auto at = [&](int i) { return images.data() + i * (field + 8) + 4; };
        for (int i = 0; i < count; ++i) {
            values.push_back(random_value(rng, t));
            ASSERT_EQ(value_to_dm(at(i), values.back(), field), 0) << "value " << i << " must fit its field";
        }
        // The checks wait until the images of this type are all written, so a write that strays
        // into a neighbouring field is seen too.
        for (int i = 0; i < count; ++i) {
            const unsigned char* p = at(i);
            for (int g = 1; g <= 4; ++g) {
                ASSERT_EQ(p[-g], 0xA5) << "wrote before field " << i;
                ASSERT_EQ(p[field + g - 1], 0xA5) << "wrote past field " << i;
            }
            // Pairs are taken in both directions and with i == j, so the two comparisons must also
            // agree on swapped sides and on a value against itself.
            for (int j = 0; j < count; ++j)
                ASSERT_EQ(sign(compare_dm(at(i), at(j))), sign(compare_values(values[i], values[j])))
                    << "values " << i << " and " << j;
            // Read back: the same value, the same length.
            VALUE* back = NewValue(pool, 0);
            ASSERT_EQ(dm_to_value(at(i), back, pool), 0);
            EXPECT_EQ(compare_values(back, values[i]), 0) << "round trip of value " << i;
            EXPECT_EQ(value_is_null(back), value_is_null(values[i]));
            if (!value_is_null(values[i])) {
                // compare_values can give 0 across value types, since long and short text compare
                // by content, so the type needs a check of its own.
                EXPECT_EQ(back->type, values[i]->type);
                EXPECT_EQ(get_type_from_dm(at(i)), values[i]->type);
                if (values[i]->type == VT_CHAR || values[i]->type == VT_BINARY) {
                    EXPECT_EQ(get_length_from_dm(at(i)), values[i]->length);
                }
            }
        }
    }
}

TEST_F(RowImage, LongDataIsCutToTheField) {
    VALUE* v = NewValue(pool, 0);
    std::string text(300, 'x');
    set_value_to_text(v, text.c_str(), 300, pool);
    const int64_t field = get_dm_length(SQL_VARCHAR, 20) + DM_HEADER_SIZE;  // 33 bytes
    std::vector<unsigned char> image(static_cast<size_t>(field + 16), 0xEE);
    EXPECT_EQ(value_to_dm(image.data(), v, field), 1) << "cut data is reported";
    for (size_t i = static_cast<size_t>(field); i < image.size(); ++i) ASSERT_EQ(image[i], 0xEE) << i;
    VALUE* back = NewValue(pool, 0);
    ASSERT_EQ(dm_to_value(image.data(), back, pool), 0);
    // Text fills the whole payload and no byte goes to a terminator, so dm_to_value has to supply
    // the NUL that the next line reads up to.
    EXPECT_EQ(back->length, field - DM_HEADER_SIZE);
    EXPECT_EQ(std::string(back->data.s), std::string(static_cast<size_t>(field - DM_HEADER_SIZE), 'x'));
    // A fixed-size value that cannot fit is refused, and nothing past the
    // size is touched.
    VALUE* n = NewValue(pool, 0);
    set_value_to_bigint(n, 5);
    std::fill(image.begin(), image.end(), 0xEE);
    // A BIGINT payload takes 8 bytes and gets 4 here; the next call lacks room even for the
    // header. Cut text is still a prefix, but half a number would be a different value, hence -1
    // and not 1.
    EXPECT_EQ(value_to_dm(image.data(), n, DM_HEADER_SIZE + 4), -1);
    EXPECT_EQ(value_to_dm(image.data(), n, DM_HEADER_SIZE - 1), -1);
    for (unsigned char b : image) ASSERT_EQ(b, 0xEE) << "a refused value writes nothing";
}

// A text in a value block larger than itself (a link's read buffer) is its
// text up to the NUL: it fits a field of the text's size, uncut.
TEST_F(RowImage, ATextInALargerBlockIsItsOwnLength) {
    // Built by hand so that length is 4096, the size of the block, while the text and its NUL take
    // five bytes. A writer that took length at its word would find more than the field holds and
    // return 1.
    VALUE* v = NewValue(pool, 4096);
    v->type = VT_CHAR;
    v->indicator = 0;
    std::memcpy(v->data.s, "Acme", 5);
    v->length = 4096;
    const int64_t field = get_dm_length(SQL_VARCHAR, 20) + DM_HEADER_SIZE;
    std::vector<unsigned char> image(static_cast<size_t>(field), 0);
    EXPECT_EQ(value_to_dm(image.data(), v, field), 0) << "nothing is cut";
    VALUE* back = NewValue(pool, 0);
    ASSERT_EQ(dm_to_value(image.data(), back, pool), 0);
    EXPECT_EQ(back->length, 4);
    EXPECT_STREQ(back->data.s, "Acme");
    // The room such a value asks for, when kept by itself, is its text's:
    // rows kept for a semi-join or a derived table take the size of their
    // values, not of their read buffers.
    EXPECT_EQ(value_dm_room(v), DM_HEADER_SIZE + 2 + 4);
    // The buffer has exactly the size asked for, so value_dm_room must not answer less than
    // value_to_dm needs: the write would then not return 0.
    std::vector<unsigned char> tight(static_cast<size_t>(value_dm_room(v)), 0);
    EXPECT_EQ(value_to_dm(tight.data(), v, value_dm_room(v)), 0) << "nothing is cut";
    VALUE* again = NewValue(pool, 0);
    ASSERT_EQ(dm_to_value(tight.data(), again, pool), 0);
    EXPECT_STREQ(again->data.s, "Acme");
}

// A text holding U+0000 is all of its length: images of texts that differ
// only at or after a NUL differ, order as compare_values orders the texts
// (against a long text too) and read back whole, NULs at the end included.
TEST_F(RowImage, TextsHoldingNulCompareAndReadBackWhole) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of a literal; made from a plain char pointer, the strings
    // would end at their first NUL. A digit from 0 to 7 right after \0 would join the escape.
    const std::string texts[] = {""s, "\0"s, "\0\0"s, "a"s, "a\0"s, "a\0\0"s, "a\0b"s, "a\0c"s, "a\0b\0"s, "ab"s, "\0a"s};
    const int64_t field = get_dm_length(SQL_VARCHAR, 8) + DM_HEADER_SIZE;
    const size_t count = std::size(texts);
    std::vector<VALUE*> values;
    std::vector<std::vector<unsigned char>> images;
    for (const std::string& t : texts) {
        VALUE* v = NewValue(pool, 0);
        ASSERT_EQ(set_value_to_exact_text(v, t.data(), static_cast<int64_t>(t.size()), pool), VALUE_OK);
        values.push_back(v);
        images.emplace_back(static_cast<size_t>(field), 0);
        ASSERT_EQ(value_to_dm(images.back().data(), v, field), 0);
        EXPECT_EQ(get_length_from_dm(images.back().data()), static_cast<int64_t>(t.size()));
    }
    // The same texts as long values: a field of another type compares
    // through compare_values.
    std::vector<std::vector<unsigned char>> long_images;
    for (const std::string& t : texts) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_LONG_CHAR;
        v->longbuf = allocate_long_buffer(pool, 0, 0, nullptr, SQL_LONGVARCHAR);
        ASSERT_NE(v->longbuf, nullptr);
        // A buffer that nothing was appended to stands for the empty text and must compare equal
        // to the short one.
        if (!t.empty()) {
            ASSERT_EQ(append_to_long_buffer(v->longbuf, t.data(), static_cast<int64_t>(t.size())), 0);
        }
        long_images.emplace_back(static_cast<size_t>(DM_HEADER_SIZE), 0);
        ASSERT_EQ(value_to_dm(long_images.back().data(), v, DM_HEADER_SIZE), 0);
    }
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < count; ++j) {
            SCOPED_TRACE(testing::PrintToString(texts[i]) + " against " + testing::PrintToString(texts[j]));
            // std::string compares bytes as unsigned and puts a prefix first, which gives an order
            // independent of the code under test: "a" < "a\0" < "a\0b" < "a\0b\0" < "a\0c" < "ab".
            const int want = sign(texts[i].compare(texts[j]));
            EXPECT_EQ(sign(compare_values(values[i], values[j])), want);
            EXPECT_EQ(sign(compare_dm(images[i].data(), images[j].data())), want);
            EXPECT_EQ(sign(compare_dm(images[i].data(), long_images[j].data())), want);
            EXPECT_EQ(sign(compare_dm(long_images[i].data(), images[j].data())), want);
        }
        VALUE* back = NewValue(pool, 0);
        ASSERT_EQ(dm_to_value(images[i].data(), back, pool), 0);
        EXPECT_EQ(value_text_length(back), static_cast<int64_t>(texts[i].size())) << testing::PrintToString(texts[i]);
        EXPECT_EQ(std::string(back->data.s, static_cast<size_t>(value_text_length(back))), texts[i]);
        EXPECT_EQ(compare_values(back, values[i]), 0);
        // Written again from the value read back: the same image.
        std::vector<unsigned char> again(static_cast<size_t>(field), 0);
        ASSERT_EQ(value_to_dm(again.data(), back, field), 0);
        EXPECT_EQ(compare_dm(again.data(), images[i].data()), 0);
        EXPECT_EQ(get_length_from_dm(again.data()), static_cast<int64_t>(texts[i].size()));
    }
    // A text cut to its field keeps the NULs before the cut.
    VALUE* cut = NewValue(pool, 0);
    // These are 42 characters, of which the 4-byte payload below keeps x, NUL, y and y.
    const std::string long_text = "x\0"s + std::string(40, 'y');
    ASSERT_EQ(set_value_to_exact_text(cut, long_text.data(), static_cast<int64_t>(long_text.size()), pool), VALUE_OK);
    std::vector<unsigned char> small(static_cast<size_t>(DM_HEADER_SIZE + 4), 0);
    EXPECT_EQ(value_to_dm(small.data(), cut, DM_HEADER_SIZE + 4), 1);
    VALUE* back = NewValue(pool, 0);
    ASSERT_EQ(dm_to_value(small.data(), back, pool), 0);
    EXPECT_EQ(std::string(back->data.s, static_cast<size_t>(value_text_length(back))), "x\0yy"s);
}

TEST_F(RowImage, EmptyTextIsNotNull) {
    VALUE* v = NewValue(pool, 0);
    set_value_to_text(v, "", 0, pool);
    unsigned char image[64];
    ASSERT_EQ(value_to_dm(image, v, sizeof image), 0);
    VALUE* back = NewValue(pool, 8);
    // The target starts with old text, so a reader that takes length 0 to mean nothing to do would
    // leave it behind. The length -1 takes the text up to its NUL.
    set_value_to_text(back, "old", -1, pool);
    ASSERT_EQ(dm_to_value(image, back, pool), 0);
    EXPECT_FALSE(value_is_null(back));
    EXPECT_EQ(back->length, 0);
    EXPECT_STREQ(back->data.s, "");
    VALUE* null_text = NewValue(pool, 0);
    set_value_to_null(null_text, VT_CHAR);
    unsigned char other[64];
    ASSERT_EQ(value_to_dm(other, null_text, sizeof other), 0);
    EXPECT_LT(compare_dm(other, image), 0) << "NULL orders before the empty text";
}

// A column's value read back from an image is the value the column's next
// row is read into, at its precision and scale: a NULL keeps them as a value
// does (a NULL decimal read back as scale 0 made every later row whole).
TEST_F(RowImage, ANullKeepsItsPrecisionAndScale) {
    for (bool null : {true, false}) {
        SCOPED_TRACE(null ? "NULL" : "value");
        VALUE* v = NewValue(pool, 0);
        v->type = VT_NUMERIC;
        // string_to_numeric is handed data.num alone, so the precision and scale of the VALUE are
        // set separately.
        ASSERT_EQ(string_to_numeric("-1.5", &v->data.num, 19, 8), VALUE_OK);
        v->precision = 19;
        v->scale = 8;
        // An indicator of -1 makes the value NULL and leaves its type, precision and scale in
        // place.
        if (null) v->indicator = -1;
        unsigned char image[64];
        ASSERT_EQ(value_to_dm(image, v, sizeof image), 0);
        VALUE* back = NewValue(pool, 0);
        ASSERT_EQ(dm_to_value(image, back, pool), 0);
        EXPECT_EQ(value_is_null(back), null);
        EXPECT_EQ(back->type, VT_NUMERIC);
        EXPECT_EQ(back->precision, 19);
        EXPECT_EQ(back->scale, 8);
    }
}

TEST_F(RowImage, LongValuesByReference) {
    LONGBUF* lb = allocate_long_buffer(pool, 0, 0, nullptr, -1);
    ASSERT_NE(lb, nullptr);
    ASSERT_EQ(append_to_long_buffer(lb, "long text", 9), 0);
    VALUE* v = NewValue(pool, 0);
    v->type = VT_LONG_CHAR;
    v->longbuf = lb;
    EXPECT_EQ(get_dm_length(SQL_LONGVARCHAR, 2147483647), 0);
    unsigned char image[DM_HEADER_SIZE];
    ASSERT_EQ(value_to_dm(image, v, sizeof image), 0);
    VALUE* back = NewValue(pool, 0);
    ASSERT_EQ(dm_to_value(image, back, pool), 0);
    EXPECT_EQ(back->type, VT_LONG_CHAR);
    // The pointer is the same, not a copy, so the buffer must outlive the image and the values
    // read from it.
    EXPECT_EQ(back->longbuf, lb);
    EXPECT_EQ(compare_dm(image, image), 0);
    VALUE* text = NewValue(pool, 0);
    set_value_to_text(text, "long text", -1, pool);
    EXPECT_EQ(compare_values(v, text), 0) << "long and short text compare by content";
}

TEST_F(RowImage, PayloadSizes) {
    // CHAR takes one byte more than its length and WCHAR three per character plus one: 3 * 10 + 1
    // = 31. Sizes are capped at 2147483647, where WVARCHAR 2000000000 would come to 6000000001. A
    // negative length counts as 0, and the unknown type 9999 gives 0, as the long types do.
    struct Case { int type; int64_t length; int64_t size; } cases[] = {
        {SQL_CHAR, 10, 11}, {SQL_VARBINARY, 0, 1}, {SQL_WCHAR, 10, 31}, {SQL_NUMERIC, 5, 19},
        {SQL_INTEGER, 0, 4}, {SQL_BIT, 0, 4}, {SQL_BIGINT, 0, 8}, {SQL_DOUBLE, 0, 8}, {SQL_TYPE_DATE, 0, 6},
        {SQL_TIME, 0, 6}, {SQL_TYPE_TIMESTAMP, 0, 16}, {SQL_INTERVAL_DAY_TO_SECOND, 0, 28},
        {SQL_LONGVARBINARY, 100, 0}, {SQL_VARCHAR, 2147483647, 2147483647}, {SQL_WVARCHAR, 2000000000, 2147483647},
        {SQL_CHAR, -5, 1}, {9999, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(get_dm_length(c.type, c.length), c.size) << c.type << "/" << c.length;
}

}  // namespace
