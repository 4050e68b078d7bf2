// VALUE: a literal or computed value (node kind 154), and the operations the
// whole driver shares on it.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "support/pool.h"

enum { NODE_VALUE = 154 };

// Value types.
enum ValueType : int32_t {
    VT_NONE = 0,
    VT_INTEGER = 1,
    VT_DOUBLE = 2,
    VT_CHAR = 3,
    VT_BIT = 4,
    VT_BINARY = 5,
    VT_DATE = 7,
    VT_TIME = 8,
    VT_TIMESTAMP = 9,
    VT_NUMERIC = 10,
    VT_NULL = 11,
    VT_BIGINT = 12,
    VT_INTERVAL_YM = 13,
    VT_INTERVAL_DS = 14,
    VT_CURRENT_DATE = 15,
    VT_USER = 16,
    VT_CURRENT_TIME = 17,
    VT_CURRENT_TIMESTAMP = 18,
    VT_LONG_CHAR = 29,
    VT_LONG_BINARY = 30,
    VT_IDENTITY = 32,
};

struct LONGBUF;

// Date {year, month, day}, time {hour, minute, second}, timestamp (fraction in
// nanoseconds), exact numeric and interval use the ODBC structures, so that
// they can be handed to applications as they are.
union VALUE_DATA {
    int32_t i;              // VT_INTEGER, VT_BIT (0 or 1), truth values
    double d;               // VT_DOUBLE
    char* s;                // VT_CHAR: NUL-terminated text
    unsigned char* b;       // VT_BINARY
    SQL_DATE_STRUCT date;   // VT_DATE
    SQL_TIME_STRUCT time;   // VT_TIME
    SQL_TIMESTAMP_STRUCT ts;  // VT_TIMESTAMP
    SQL_NUMERIC_STRUCT num;   // VT_NUMERIC (sign 1 positive, 0 negative)
    int64_t big;              // VT_BIGINT
    SQL_INTERVAL_STRUCT iv;   // VT_INTERVAL_YM, VT_INTERVAL_DS
    unsigned char raw[32];
};
static_assert(sizeof(VALUE_DATA) == 32, "inline data area is 32 bytes");

struct VALUE {
    int32_t kind;           // NODE_VALUE
    int32_t type;           // ValueType
    int64_t length;         // bytes of character and binary data
    int64_t declared_length;
    int32_t precision;
    int32_t scale;
    int32_t lead_precision;   // interval leading precision
    int32_t frac_precision;   // interval fractional seconds precision
    int32_t indicator;        // -1 when NULL (1 for the value of an absent expression)
    LONGBUF* longbuf;         // VT_LONG_CHAR, VT_LONG_BINARY
    MEM_HANDLE pool;          // the pool the value (and its data) belongs to
    int32_t deferred;         // owned by the evaluator and descriptors
    int32_t flags;
    void* owner;              // owned by the evaluator and descriptors
    VALUE_DATA data;
    // Fields below are kept by the support library and the conversions.
    int64_t read_offset;      // how much of a character or binary value earlier reads delivered
    int64_t capacity;         // bytes of block
    void* block;              // data block the value owns (from its pool), none when it owns none;
                              // character and binary data point into it
    int64_t text_bytes;       // VT_CHAR text that holds NUL bytes: its length in bytes; 0 when the
                              // text ends at its first NUL (see value_text_length)
};

inline bool value_is_null(const VALUE* v) { return !v || v->indicator != 0 || v->type == VT_NULL; }

// Results of the value operations that can fail. The caller posts the
// diagnostic (value_status_sqlstate / value_status_message give the texts).
enum ValueStatus {
    VALUE_OK = 0,
    VALUE_OVERFLOW = 1,           // 22003 "Numeric value out of range"
    VALUE_DIVISION_BY_ZERO = 2,   // 22012
    VALUE_DATETIME_OVERFLOW = 3,  // 22008 "Datetime field overflow"
    VALUE_INTERVAL_OVERFLOW = 4,  // 22015 "Interval field overflow"
    VALUE_BAD_TEXT = 5,           // 22018 "Invalid character value for cast specification"
    VALUE_TYPE_MISMATCH = 6,      // HY000: the operation does not apply to these value types
    VALUE_NO_MEMORY = 7,          // HY001 "Memory allocation error"
    VALUE_TRUNCATED = 8,          // 01004 (a warning: the result was written, shortened)
};
const char* value_status_sqlstate(int status);
const char* value_status_message(int status);

// Truth values are 0 FALSE, 1 TRUE, 2 UNKNOWN; operator codes are those of the
// parse tree's operator nodes (1 "+", 2 "-", 4 "*", 5 "/", 6 unary minus,
// 7 "<", 8 ">", 9 ">=", 10 "<=", 11 "=", 12 "<>"; sql/nodes.h names them).

// ---- Making, copying and releasing ----------------------------------------

// A zero-filled VALUE (kind 154, indicator 0, type VT_NONE) from pool, with a
// zero-filled data block of data_length bytes (and one more for a NUL) at
// data.s, owned by the value, when data_length > 0. None on failure.
VALUE* NewValue(MEM_HANDLE pool, int64_t data_length);
// Frees the value and the data it owns. pool may be none (the value's own).
void release_value(MEM_HANDLE pool, VALUE* value);
// An independent copy in pool: character and binary data are copied; a long
// value's LONGBUF is shared (it lives in its own pool). None on failure.
VALUE* duplicate_value(MEM_HANDLE pool, const VALUE* value);
// The same copy as a plain value: the evaluator's and descriptors' own fields
// (deferred, owner, flags) and the read offset start cleared.
VALUE* duplicate_value_ex(MEM_HANDLE pool, const VALUE* value);
// Makes target a copy of source (data copied into a block of target's, from
// pool or target's own pool). VALUE_OK or VALUE_NO_MEMORY.
int copy_value(VALUE* target, const VALUE* source, MEM_HANDLE pool);
// Ensures target owns at least size bytes at data.s (contents kept). VALUE_OK
// or VALUE_NO_MEMORY. pool none means the value's own.
int reserve_value_data(VALUE* value, int64_t size, MEM_HANDLE pool);

// Setters: each makes the value non-NULL of the given type.
void set_value_to_int(VALUE* value, int32_t i);
void set_value_to_bigint(VALUE* value, int64_t i);
void set_value_to_double(VALUE* value, double d);
void set_value_to_bit(VALUE* value, int bit);
// Character (VT_CHAR, NUL-terminated) or binary text copied into the value's
// own block. length -1 means NUL-terminated; a text given with its length
// keeps every byte, NUL bytes among them. VALUE_OK or VALUE_NO_MEMORY.
int set_value_to_text(VALUE* value, const char* text, int64_t length, MEM_HANDLE pool);
// The same for a text made whole by the engine (a function's or an
// operator's result): every one of its length bytes is text, NUL bytes at its
// end included (CHAR(0) is one character).
int set_value_to_exact_text(VALUE* value, const char* text, int64_t length, MEM_HANDLE pool);
int set_value_to_binary(VALUE* value, const void* bytes, int64_t length, MEM_HANDLE pool);
// A NULL of the given value type.
void set_value_to_null(VALUE* value, int32_t type);

// ---- Reading -----------------------------------------------------------------

// As a 32-bit integer: integers, bits, bigints and exact numerics (toward
// zero), doubles (toward zero; saturated at the 32-bit limits, NaN 0),
// character text read as a base-10 number; 0 for NULL and other types.
int32_t get_int_from_value(const VALUE* value);
// As a 64-bit integer, the same rules with 64-bit limits.
int64_t get_bigint_from_value(const VALUE* value);
// As a double: every numeric type; character text by strtod; 0.0 otherwise.
double get_double_from_value(const VALUE* value);
// The bytes of character text: all of a text that holds NUL bytes
// (text_bytes), else up to its first NUL, at most length.
int64_t value_text_length(const VALUE* value);
// The value type that holds a column of the ODBC SQL type (1 integer, 2
// double, 3 character, 4 bit, 5 binary, 7-9 date, time, timestamp, 10 exact
// numeric, 12 bigint, 13 and 14 intervals, 29 and 30 long character and
// binary); 0 for an unknown type.
int sql_to_value_type(int sql_type);

// ---- Comparing ------------------------------------------------------------

// Total order: 0 when equal, below or above 0. NULL orders first and equals
// NULL. Numbers compare by value across integer, bit, bigint, double and
// exact numeric; character text byte-wise (unsigned) up to its length;
// binary byte-wise then shorter first; dates and timestamps by instant (a date
// is its midnight); times; intervals by their totals. Values of unrelated
// kinds order by kind.
int compare_values(const VALUE* a, const VALUE* b);

// Truth values are integer VALUEs 0 or 1; UNKNOWN is a NULL integer holding 2.
void set_trivalue_in_value(VALUE* value, int truth);
// FALSE, TRUE or UNKNOWN: a NULL value, and an integer or bit holding 2, is
// UNKNOWN; another non-zero number TRUE, zero FALSE; other types UNKNOWN.
int get_trivalue_from_value(const VALUE* value);

// ---- Arithmetic -----------------------------------------------------------
// Each writes a new result into result (a VALUE the caller made, e.g. with
// NewValue) and returns a ValueStatus; on failure result is left unchanged
// and the caller posts the diagnostic (overflow 22003, division by zero
// 22012). A NULL operand gives a NULL result of the result's type (UNKNOWN for
// comparisons).

// Exact-numeric arithmetic (1 add, 2 subtract, 4 multiply, 5 divide) or
// comparison (7 .. 12, a truth result). The other operand may be an
// integer, bit, bigint, double or numeric character text.
int numeric_operation(const VALUE* left, const VALUE* right, VALUE* result, int op);
// 64-bit arithmetic or comparison; a double operand makes the arithmetic run
// in doubles, the result converted back to 64 bits with a range check.
int bigint_operation(const VALUE* left, const VALUE* right, VALUE* result, int op);
// 32-bit integer (or bit) arithmetic and comparison without wrap-around.
int integer_operation(const VALUE* left, const VALUE* right, VALUE* result, int op);
// 1 add, 2 subtract: interval +/- interval (same class), date, time or
// timestamp +/- interval (left is the datetime), integer or bigint + interval
// (the number counts units of the interval's leading field); 6 negate: -left
// (right none).
int interval_operation(const VALUE* left, const VALUE* right, VALUE* result, int op);

// ---- Intervals ------------------------------------------------------------

// True for the year-month interval codes (1 YEAR, 2 MONTH, 7 YEAR TO MONTH).
bool interval_code_is_year_month(int code);
// Total of an interval in its base unit: months (year-month) or seconds
// (day-time), negative when the interval's sign is set; fraction (may be none)
// receives the nanoseconds of the magnitude.
int64_t get_base_value(const VALUE* interval, uint32_t* fraction);
// Sets the fields of interval (its type and interval code kept) from a signed
// total in the base unit: the smallest field takes the remainder, the leading
// field the rest without limit; units finer than the code's smallest field
// are dropped. VALUE_INTERVAL_OVERFLOW when the leading field exceeds 32 bits.
int normalise_interval(VALUE* interval, int64_t total, uint32_t fraction);
// Orders two intervals by total (year-month before day-time).
int interval_compare(const VALUE* a, const VALUE* b);
inline int compare_interval(const VALUE* a, const VALUE* b) { return interval_compare(a, b); }
// Makes target an interval copy of source (type, precisions, data, NULL flag).
void set_value_to_interval(VALUE* target, const VALUE* source);
// Text of an interval. mode 0: "[-]fields" as ODBC converts it to character
// data ("1-02", "3 04:05:06.5"); mode 1: a literal the SQL parser reads back
// ("INTERVAL -'1-02' YEAR(2) TO MONTH"). Writes at most size bytes with a
// NUL; returns the full length.
int64_t interval_as_text(const VALUE* interval, char* buffer, size_t size, int mode);

// ---- Text forms -------------------------------------------------------------

// The shortest text that reads back as exactly the same double (at most 17
// significant digits: 0.1 + 0.2 is "0.30000000000000004"); the text's length.
int double_as_text(double d, char* buffer, size_t size);

// Text of any value as the engine concatenates and prints it: integers and
// bigints in decimal, doubles in their shortest exact text, exact numerics
// with their scale, bits 0/1, binary as upper-case hex, dates
// "YYYY-MM-DD", times "HH:MM:SS", timestamps "YYYY-MM-DD HH:MM:SS[.fffffffff]",
// intervals as interval_as_text mode 0, long values their first size-1 bytes;
// NULL gives "". Writes at most size bytes with a NUL; returns the full length
// (of the stored part for long values).
int64_t value_as_text(const VALUE* value, char* buffer, size_t size);

#include "support/datetime.h"
#include "support/numeric.h"
