// The SQL type catalogue and the saturating length arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "frame/typeinfo.h"

namespace {

// Compares the catalogue of SQL types, field by field, with a table written out here, and checks
// the arithmetic used for lengths. Lookup by type copies a row into the caller's TYPEINFO and
// returns 0; an unknown type returns -1 and writes nothing. Rows can also be reached by position.
// The expected table must have as many rows as the catalogue, so a type added there needs a row
// here too. Sums and products of lengths stop at 2147483647 and treat negative operands as 0.
struct ExpectedRow {
    int type;
    const char* constant_name;
    const char* type_name;
    // These differ even for simple numbers. SQL_INTEGER is displayed in 11 characters, a sign and
    // 10 digits, but has a length of 4 bytes and a precision of 10.
    int display, length, precision, scale, radix;
    const char* prefix;
    const char* suffix;
    const char* create_params;
    int searchable, case_sensitive, unsigned_attribute;
    // For dates, times and intervals the type splits into a general type and a code: 93 becomes 9
    // with code 3, 110 becomes 10 with code 10. The lead is 2 for intervals and 0 for the other
    // rows.
    int verbose, code, lead;
    // The two are equal except for the floating-point types, where the first counts decimal digits
    // and the second bits: 15 and 53 for SQL_DOUBLE, 7 and 24 for SQL_REAL.
    int column_size, binary_precision;
};

TEST(TypeCatalogue, EveryRow) {
    // Dates and times appear twice, under the ODBC 2 numbers 9 to 11 and the ODBC 3 numbers 91 to
    // 93. Apart from the number the rows are the same, so a change to one must be made to its
    // twin.
    const ExpectedRow rows[] = {
        {-10, "SQL_WLONGVARCHAR", "LONG NVARCHAR", 2147483647, 2147483647, 0, 0, 0, "'", "'", "", 1, 1, -1, -10, 0, 0, 2147483647, 2147483647},
        {-9, "SQL_NVARCHAR", "NATIONAL CHARACTER VARYING", 255, 255, 0, 0, 0, "'", "'", "length", 3, 1, -1, -9, 0, 0, 255, 255},
        {-8, "SQL_WCHAR", "NATIONAL CHARACTER", 255, 255, 0, 0, 0, "'", "'", "length", 3, 1, -1, -8, 0, 0, 255, 255},
        {-7, "SQL_BIT", "BIT", 1, 1, 1, 0, 10, "B'", "'", "", 3, 0, 1, -7, 0, 0, 1, 1},
        {-6, "SQL_TINYINT", "TINYINT", 4, 1, 4, 0, 10, "", "", "", 3, 0, 0, -6, 0, 0, 3, 3},
        {-5, "SQL_BIGINT", "BIGINT", 20, 20, 20, 0, 10, "", "", "", 3, 0, 0, -5, 0, 0, 19, 19},
        {-4, "SQL_LONGVARBINARY", "LONG VARBINARY", 2147483647, 2147483647, 0, 0, 0, "'", "'", "", 0, 0, -1, -4, 0, 0, 2147483647, 2147483647},
        {-3, "SQL_VARBINARY", "VARBINARY", 255, 255, 0, 0, 0, "0x", "", "length", 0, 0, -1, -3, 0, 0, 255, 255},
        {-2, "SQL_BINARY", "BINARY", 255, 255, 0, 0, 0, "0x", "", "length", 0, 0, -1, -2, 0, 0, 255, 255},
        {-1, "SQL_LONGVARCHAR", "LONG VARCHAR", 2147483647, 2147483647, 0, 0, 0, "'", "'", "", 1, 1, -1, -1, 0, 0, 2147483647, 2147483647},
        {1, "SQL_CHAR", "CHARACTER", 255, 255, 0, 0, 0, "'", "'", "length", 3, 1, -1, 1, 0, 0, 255, 255},
        {2, "SQL_NUMERIC", "NUMERIC", 22, 19, 16, 0, 10, "", "", "precision,scale", 3, 0, 0, 2, 0, 0, 22, 22},
        {3, "SQL_DECIMAL", "DECIMAL", 22, 8, 15, 0, 10, "", "", "precision,scale", 3, 0, 0, 3, 0, 0, 22, 22},
        {4, "SQL_INTEGER", "INTEGER", 11, 4, 10, 0, 10, "", "", "", 3, 0, 0, 4, 0, 0, 10, 10},
        {5, "SQL_SMALLINT", "SMALLINT", 6, 2, 6, 0, 10, "", "", "", 3, 0, 0, 5, 0, 0, 5, 5},
        {6, "SQL_FLOAT", "FLOAT", 22, 8, 15, 0, 2, "", "", "", 3, 0, 0, 6, 0, 0, 15, 53},
        {7, "SQL_REAL", "REAL", 13, 4, 7, 0, 2, "", "", "", 3, 0, 0, 6, 0, 0, 7, 24},
        {8, "SQL_DOUBLE", "DOUBLE PRECISION", 22, 8, 15, 0, 2, "", "", "", 3, 0, 0, 8, 0, 0, 15, 53},
        {9, "SQL_DATE", "DATE", 10, 6, 0, 0, 0, "{d'", "'}", "", 3, 0, -1, 9, 1, 0, 10, 10},
        {10, "SQL_TIME", "TIME", 8, 6, 0, 0, 0, "{t'", "'}", "", 3, 0, -1, 9, 2, 0, 8, 8},
        {11, "SQL_TIMESTAMP", "TIMESTAMP", 19, 16, 0, 0, 0, "{ts'", "'}", "", 3, 0, -1, 9, 3, 0, 19, 19},
        {12, "SQL_VARCHAR", "CHARACTER VARYING", 255, 255, 0, 0, 0, "'", "'", "length", 3, 1, -1, 12, 0, 0, 255, 255},
        {91, "SQL_DATE", "DATE", 10, 6, 0, 0, 0, "{d'", "'}", "", 3, 0, -1, 9, 1, 0, 10, 10},
        {92, "SQL_TIME", "TIME", 8, 6, 0, 0, 0, "{t'", "'}", "", 3, 0, -1, 9, 2, 0, 8, 8},
        {93, "SQL_TIMESTAMP", "TIMESTAMP", 19, 16, 0, 0, 0, "{ts'", "'}", "", 3, 0, -1, 9, 3, 0, 19, 19},
        {101, "SQL_INTERVAL_YEAR", "INTERVAL YEAR", 2, 28, 0, 0, 0, "{INTERVAL", "YEAR}", "precision", 3, 0, 0, 10, 1, 2, 2, 2},
        {102, "SQL_INTERVAL_MONTH", "INTERVAL MONTH", 2, 28, 0, 0, 0, "{INTERVAL", "MONTH}", "precision", 3, 0, 0, 10, 2, 2, 2, 2},
        {103, "SQL_INTERVAL_DAY", "INTERVAL DAY", 2, 28, 0, 0, 0, "{INTERVAL", "DAY}", "precision", 3, 0, 0, 10, 3, 2, 2, 2},
        {104, "SQL_INTERVAL_HOUR", "INTERVAL HOUR", 2, 28, 0, 0, 0, "{INTERVAL", "HOUR}", "precision", 3, 0, 0, 10, 4, 2, 2, 2},
        {105, "SQL_INTERVAL_MINUTE", "INTERVAL MINUTE", 2, 28, 0, 0, 0, "{INTERVAL", "MINUTE}", "precision", 3, 0, 0, 10, 5, 2, 2, 2},
        {106, "SQL_INTERVAL_SECOND", "INTERVAL SECOND", 9, 28, 0, 6, 0, "{INTERVAL", "SECOND}", "precision,scale", 3, 0, 0, 10, 6, 2, 9, 9},
        {107, "SQL_INTERVAL_YEAR_TO_MONTH", "INTERVAL YEAR TO MONTH", 5, 28, 0, 0, 0, "{INTERVAL", "YEAR TO MONTH}", "precision", 3, 0, 0, 10, 7, 2, 5, 5},
        {108, "SQL_INTERVAL_DAY_TO_HOUR", "INTERVAL DAY TO HOUR", 5, 28, 0, 0, 0, "{INTERVAL", "DAY TO HOUR}", "precision", 3, 0, 0, 10, 8, 2, 5, 5},
        {109, "SQL_INTERVAL_DAY_TO_MINUTE", "INTERVAL DAY TO MINUTE", 8, 28, 0, 0, 0, "{INTERVAL", "DAY TO MINUTE}", "precision", 3, 0, 0, 10, 9, 2, 8, 8},
        {110, "SQL_INTERVAL_DAY_TO_SECOND", "INTERVAL DAY TO SECOND", 18, 28, 0, 6, 0, "{INTERVAL", "DAY TO SECOND}", "precision,scale", 3, 0, 0, 10, 10, 2, 18, 18},
        {111, "SQL_INTERVAL_HOUR_TO_MINUTE", "INTERVAL HOUR TO MINUTE", 5, 28, 0, 0, 0, "{INTERVAL", "HOUR TO MINUTE}", "precision", 3, 0, 0, 10, 11, 2, 5, 5},
        {112, "SQL_INTERVAL_HOUR_TO_SECOND", "INTERVAL HOUR TO SECOND", 16, 28, 0, 6, 0, "{INTERVAL", "HOUR TO SECOND}", "precision,scale", 3, 0, 0, 10, 12, 2, 16, 16},
        {113, "SQL_INTERVAL_MINUTE_TO_SECOND", "INTERVAL MINUTE TO SECOND", 12, 28, 0, 6, 0, "{INTERVAL", "MINUTE TO SECOND}", "precision,scale", 3, 0, 0, 10, 13, 2, 12, 12},
    };
    ASSERT_EQ(typeinfo_row_count(), 38);
    std::set<int> seen;
    for (const ExpectedRow& e : rows) {
        // The number is added because the name alone is ambiguous: both 9 and 91 are called
        // SQL_DATE.
        SCOPED_TRACE(e.constant_name + std::string(" ") + std::to_string(e.type));
        TYPEINFO t;
        // Fills the structure with a pattern that no expected value matches, so a field the lookup
        // forgets to set fails its check instead of passing as a lucky zero.
        std::memset(&t, 0x5a, sizeof t);
        ASSERT_EQ(get_extended_type_info(&t, e.type), 0);
        seen.insert(e.type);
        EXPECT_EQ(t.sql_type, e.type);
        EXPECT_STREQ(t.constant_name, e.constant_name);
        EXPECT_STREQ(t.type_name, e.type_name);
        EXPECT_EQ(t.display_size, e.display);
        EXPECT_EQ(t.length, e.length);
        EXPECT_EQ(t.precision, e.precision);
        EXPECT_EQ(t.scale, e.scale);
        EXPECT_EQ(t.radix, e.radix);
        EXPECT_STREQ(t.literal_prefix, e.prefix);
        EXPECT_STREQ(t.literal_suffix, e.suffix);
        EXPECT_STREQ(t.create_params, e.create_params);
        EXPECT_EQ(t.searchable, e.searchable);
        EXPECT_EQ(t.case_sensitive, e.case_sensitive);
        EXPECT_EQ(t.unsigned_attribute, e.unsigned_attribute);
        EXPECT_EQ(t.verbose_type, e.verbose);
        EXPECT_EQ(t.datetime_code, e.code);
        EXPECT_EQ(t.interval_precision, e.lead);
        EXPECT_EQ(t.column_size, e.column_size);
        EXPECT_EQ(t.binary_precision, e.binary_precision);
        // These four are the same for all types, so they are checked as constants and have no
        // column in the table.
        EXPECT_EQ(t.nullable, 1);
        EXPECT_EQ(t.auto_unique, 0);
        EXPECT_EQ(t.updatable, 2);
        EXPECT_EQ(t.fixed_prec_scale, 0);
    }
    // Guards the table itself: a row pasted twice would still pass its own checks, but would leave
    // fewer than 38 different types.
    EXPECT_EQ(seen.size(), 38u);
}

TEST(TypeCatalogue, UnknownTypeLeavesTheDestination) {
    TYPEINFO t;
    std::memset(&t, 0x5a, sizeof t);
    TYPEINFO before = t;
    // Chosen around the edges of the known ranges: 0 lies between -1 and 1, 13 follows 12, 90 and
    // 94 enclose the dates, 100 and 114 the intervals, and -11 lies below the lowest type.
    for (int type : {0, 13, 90, 94, 100, 114, -11, -25, 9999}) {
        EXPECT_EQ(get_extended_type_info(&t, type), -1) << type;
        // Compares the whole structure, so a lookup that fills in some fields before it fails is
        // caught as well.
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << type;
    }
    // The argument is a position from 0 to 37, not a type: -1 is a valid type but not a valid
    // position.
    EXPECT_EQ(typeinfo_row(-1), nullptr);
    EXPECT_EQ(typeinfo_row(38), nullptr);
    ASSERT_NE(typeinfo_row(0), nullptr);
}

TEST(TypeCatalogue, VarcharRow) {
    TYPEINFO t{};
    ASSERT_EQ(get_extended_type_info(&t, 12), 0);
    EXPECT_STREQ(t.constant_name, "SQL_VARCHAR");
    EXPECT_STREQ(t.type_name, "CHARACTER VARYING");
    EXPECT_EQ(t.length, 255);
}

// Lengths in the catalogue can be 2147483647 already, so adding to them in 32 bits would wrap
// round to a negative length.
TEST(TypeCatalogue, LengthArithmeticSaturates) {
    // Negative operands become 0 before the calculation, not after it: -2147483647 times itself
    // gives 0, although the true product is positive. With two INT64_MAX operands even a 64-bit
    // sum would overflow, so limiting only the result would come too late.
    struct Case { int64_t a, b; int32_t sum, product; } cases[] = {
        {3, 4, 7, 12},
        {0, 2147483647, 2147483647, 0},
        {2147483647, 2147483647, 2147483647, 2147483647},
        {2147483647, 1, 2147483647, 2147483647},
        {-5, 10, 10, 0},
        {-2147483647, -2147483647, 0, 0},
        {65536, 65536, 131072, 2147483647},
        {INT64_MAX, INT64_MAX, 2147483647, 2147483647},
        {INT64_MIN, 3, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(length_sum(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(length_product(c.a, c.b), c.product) << c.a << " * " << c.b;
    }
}

}  // namespace
