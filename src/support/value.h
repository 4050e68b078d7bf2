// VALUE: a literal or computed value (node kind 154), and the operations the
// whole driver shares on it.
#pragma once
#include <sql.h>
#include <sqlext.h>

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
};

inline bool value_is_null(const VALUE* v) { return !v || v->indicator != 0 || v->type == VT_NULL; }
