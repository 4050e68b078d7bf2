// The legality rule of CAST: which SQL type may be cast to which.
#include "sql/cast_legality.h"

#include <sql.h>
#include <sqlext.h>

namespace {

bool is_character_or_binary(int t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_BINARY ||
           t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}
bool is_character(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool is_binary(int t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
// NUMERIC, DECIMAL, INTEGER, SMALLINT, FLOAT, REAL, DOUBLE.
bool is_plain_numeric(int t) { return t >= SQL_NUMERIC && t <= SQL_DOUBLE; }
// The ODBC codes of TINYINT (-6) and BIGINT (-5) are negative, outside the range 2 to 8 tested
// above, so each needs its own test.
bool is_number(int t) { return is_plain_numeric(t) || t == SQL_TINYINT || t == SQL_BIGINT; }
// Both the ODBC 2 code (9) and the ODBC 3 code (91) count as a date.
bool is_date(int t) { return t == SQL_DATE || t == SQL_TYPE_DATE; }
bool is_time(int t) { return t == SQL_TIME || t == SQL_TYPE_TIME; }
bool is_timestamp(int t) { return t == SQL_TIMESTAMP || t == SQL_TYPE_TIMESTAMP; }
// The single fields have codes 101 to 106; YEAR TO MONTH, at 107, starts the multi-field ones.
bool is_single_field_interval(int t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_SECOND; }

}  // namespace

int can_cast_types(int source, int target) {
    // Returns before target is looked at, so even an unknown target code gives 1.
    if (is_character_or_binary(source)) return 1;
    bool text_or_bytes = is_character(target) || is_binary(target);
    if (is_number(source))
        return text_or_bytes || is_number(target) || target == SQL_BIT || is_single_field_interval(target);
    if (source == SQL_BIT) return text_or_bytes || is_number(target) || target == SQL_BIT;
    if (is_date(source)) return text_or_bytes || is_date(target) || is_timestamp(target);
    if (is_time(source)) return text_or_bytes || is_time(target) || is_timestamp(target);
    // One way only: DATE to TIMESTAMP gives 1, TIMESTAMP to DATE 0.
    if (is_timestamp(source)) return text_or_bytes || is_timestamp(target);
    // Interval sources end here, refused even for their own type.
    return 0;
}
