// The static SQL type catalogue.
#include "frame/typeinfo.h"

#include <cstring>

namespace {

// Every row: nullable 1, fixed precision-scale 0, auto-unique 0, updatable 2
// (SQL_ATTR_READWRITE_UNKNOWN). Field order as in TYPEINFO.
const TYPEINFO kCatalogue[] = {
    {-10, 0, 0, 2147483647, 0, "'", "'", "SQL_WLONGVARCHAR", "LONG NVARCHAR", 1, 0, 2147483647, 0, 0, 0, -10, 1, 1, -1, 2, 2147483647, 2147483647, ""},
    {-9, 0, 0, 255, 0, "'", "'", "SQL_NVARCHAR", "NATIONAL CHARACTER VARYING", 1, 0, 255, 0, 0, 0, -9, 3, 1, -1, 2, 255, 255, "length"},
    {-8, 0, 0, 255, 0, "'", "'", "SQL_WCHAR", "NATIONAL CHARACTER", 1, 0, 255, 0, 0, 0, -8, 3, 1, -1, 2, 255, 255, "length"},
    {-7, 0, 0, 1, 0, "B'", "'", "SQL_BIT", "BIT", 1, 10, 1, 1, 0, 0, -7, 3, 0, 1, 2, 1, 1, ""},
    {-6, 0, 0, 4, 0, "", "", "SQL_TINYINT", "TINYINT", 1, 10, 1, 4, 0, 0, -6, 3, 0, 0, 2, 3, 3, ""},
    {-5, 0, 0, 20, 0, "", "", "SQL_BIGINT", "BIGINT", 1, 10, 20, 20, 0, 0, -5, 3, 0, 0, 2, 19, 19, ""},
    {-4, 0, 0, 2147483647, 0, "'", "'", "SQL_LONGVARBINARY", "LONG VARBINARY", 1, 0, 2147483647, 0, 0, 0, -4, 0, 0, -1, 2, 2147483647, 2147483647, ""},
    {-3, 0, 0, 255, 0, "0x", "", "SQL_VARBINARY", "VARBINARY", 1, 0, 255, 0, 0, 0, -3, 0, 0, -1, 2, 255, 255, "length"},
    // BINARY has no sign: its unsigned attribute is -1 (NULL) like every other
    // non-numeric type.
    {-2, 0, 0, 255, 0, "0x", "", "SQL_BINARY", "BINARY", 1, 0, 255, 0, 0, 0, -2, 0, 0, -1, 2, 255, 255, "length"},
    {-1, 0, 0, 2147483647, 0, "'", "'", "SQL_LONGVARCHAR", "LONG VARCHAR", 1, 0, 2147483647, 0, 0, 0, -1, 1, 1, -1, 2, 2147483647, 2147483647, ""},
    {1, 0, 0, 255, 0, "'", "'", "SQL_CHAR", "CHARACTER", 1, 0, 255, 0, 0, 0, 1, 3, 1, -1, 2, 255, 255, "length"},
    {2, 0, 0, 22, 0, "", "", "SQL_NUMERIC", "NUMERIC", 1, 10, 19, 16, 0, 0, 2, 3, 0, 0, 2, 22, 22, "precision,scale"},
    {3, 0, 0, 22, 0, "", "", "SQL_DECIMAL", "DECIMAL", 1, 10, 8, 15, 0, 0, 3, 3, 0, 0, 2, 22, 22, "precision,scale"},
    {4, 0, 0, 11, 0, "", "", "SQL_INTEGER", "INTEGER", 1, 10, 4, 10, 0, 0, 4, 3, 0, 0, 2, 10, 10, ""},
    {5, 0, 0, 6, 0, "", "", "SQL_SMALLINT", "SMALLINT", 1, 10, 2, 6, 0, 0, 5, 3, 0, 0, 2, 5, 5, ""},
    {6, 0, 0, 22, 0, "", "", "SQL_FLOAT", "FLOAT", 1, 2, 8, 15, 0, 0, 6, 3, 0, 0, 2, 15, 53, ""},
    {7, 0, 0, 13, 0, "", "", "SQL_REAL", "REAL", 1, 2, 4, 7, 0, 0, 6, 3, 0, 0, 2, 7, 24, ""},
    {8, 0, 0, 22, 0, "", "", "SQL_DOUBLE", "DOUBLE PRECISION", 1, 2, 8, 15, 0, 0, 8, 3, 0, 0, 2, 15, 53, ""},
    {9, 1, 0, 10, 0, "{d'", "'}", "SQL_DATE", "DATE", 1, 0, 6, 0, 0, 0, 9, 3, 0, -1, 2, 10, 10, ""},
    {10, 2, 0, 8, 0, "{t'", "'}", "SQL_TIME", "TIME", 1, 0, 6, 0, 0, 0, 9, 3, 0, -1, 2, 8, 8, ""},
    {11, 3, 0, 19, 0, "{ts'", "'}", "SQL_TIMESTAMP", "TIMESTAMP", 1, 0, 16, 0, 0, 0, 9, 3, 0, -1, 2, 19, 19, ""},
    {12, 0, 0, 255, 0, "'", "'", "SQL_VARCHAR", "CHARACTER VARYING", 1, 0, 255, 0, 0, 0, 12, 3, 1, -1, 2, 255, 255, "length"},
    {91, 1, 0, 10, 0, "{d'", "'}", "SQL_DATE", "DATE", 1, 0, 6, 0, 0, 0, 9, 3, 0, -1, 2, 10, 10, ""},
    {92, 2, 0, 8, 0, "{t'", "'}", "SQL_TIME", "TIME", 1, 0, 6, 0, 0, 0, 9, 3, 0, -1, 2, 8, 8, ""},
    {93, 3, 0, 19, 0, "{ts'", "'}", "SQL_TIMESTAMP", "TIMESTAMP", 1, 0, 16, 0, 0, 0, 9, 3, 0, -1, 2, 19, 19, ""},
    {101, 1, 2, 2, 0, "{INTERVAL", "YEAR}", "SQL_INTERVAL_YEAR", "INTERVAL YEAR", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 2, 2, "precision"},
    {102, 2, 2, 2, 0, "{INTERVAL", "MONTH}", "SQL_INTERVAL_MONTH", "INTERVAL MONTH", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 2, 2, "precision"},
    {103, 3, 2, 2, 0, "{INTERVAL", "DAY}", "SQL_INTERVAL_DAY", "INTERVAL DAY", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 2, 2, "precision"},
    {104, 4, 2, 2, 0, "{INTERVAL", "HOUR}", "SQL_INTERVAL_HOUR", "INTERVAL HOUR", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 2, 2, "precision"},
    {105, 5, 2, 2, 0, "{INTERVAL", "MINUTE}", "SQL_INTERVAL_MINUTE", "INTERVAL MINUTE", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 2, 2, "precision"},
    {106, 6, 2, 9, 0, "{INTERVAL", "SECOND}", "SQL_INTERVAL_SECOND", "INTERVAL SECOND", 1, 0, 28, 0, 6, 0, 10, 3, 0, 0, 2, 9, 9, "precision,scale"},
    {107, 7, 2, 5, 0, "{INTERVAL", "YEAR TO MONTH}", "SQL_INTERVAL_YEAR_TO_MONTH", "INTERVAL YEAR TO MONTH", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 5, 5, "precision"},
    {108, 8, 2, 5, 0, "{INTERVAL", "DAY TO HOUR}", "SQL_INTERVAL_DAY_TO_HOUR", "INTERVAL DAY TO HOUR", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 5, 5, "precision"},
    {109, 9, 2, 8, 0, "{INTERVAL", "DAY TO MINUTE}", "SQL_INTERVAL_DAY_TO_MINUTE", "INTERVAL DAY TO MINUTE", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 8, 8, "precision"},
    {110, 10, 2, 18, 0, "{INTERVAL", "DAY TO SECOND}", "SQL_INTERVAL_DAY_TO_SECOND", "INTERVAL DAY TO SECOND", 1, 0, 28, 0, 6, 0, 10, 3, 0, 0, 2, 18, 18, "precision,scale"},
    {111, 11, 2, 5, 0, "{INTERVAL", "HOUR TO MINUTE}", "SQL_INTERVAL_HOUR_TO_MINUTE", "INTERVAL HOUR TO MINUTE", 1, 0, 28, 0, 0, 0, 10, 3, 0, 0, 2, 5, 5, "precision"},
    {112, 12, 2, 16, 0, "{INTERVAL", "HOUR TO SECOND}", "SQL_INTERVAL_HOUR_TO_SECOND", "INTERVAL HOUR TO SECOND", 1, 0, 28, 0, 6, 0, 10, 3, 0, 0, 2, 16, 16, "precision,scale"},
    {113, 13, 2, 12, 0, "{INTERVAL", "MINUTE TO SECOND}", "SQL_INTERVAL_MINUTE_TO_SECOND", "INTERVAL MINUTE TO SECOND", 1, 0, 28, 0, 6, 0, 10, 3, 0, 0, 2, 12, 12, "precision,scale"},
};

constexpr int kRows = static_cast<int>(sizeof kCatalogue / sizeof kCatalogue[0]);

}  // namespace

int get_extended_type_info(TYPEINFO* destination, int sql_type) {
    for (const TYPEINFO& row : kCatalogue) {
        if (row.sql_type == sql_type) {
            if (destination) std::memcpy(destination, &row, sizeof row);
            return 0;
        }
    }
    return -1;
}

int typeinfo_row_count() { return kRows; }

const TYPEINFO* typeinfo_row(int index) {
    return index >= 0 && index < kRows ? &kCatalogue[index] : nullptr;
}

namespace {
constexpr int64_t kMaxLength = 2147483647;
int64_t clamp_length(int64_t v) { return v < 0 ? 0 : (v > kMaxLength ? kMaxLength : v); }
}  // namespace

int32_t length_sum(int64_t a, int64_t b) {
    // Both are clamped first, so the sum cannot overflow 64 bits.
    return static_cast<int32_t>(clamp_length(clamp_length(a) + clamp_length(b)));
}

int32_t length_product(int64_t a, int64_t b) {
    a = clamp_length(a);
    b = clamp_length(b);
    // Each factor is below 2^31, so the product fits 64 bits.
    return static_cast<int32_t>(clamp_length(a * b));
}
