// TYPEINFO: the description of one SQL type, and the static catalogue of the
// 38 SQL types the driver knows. Column, parameter and expression descriptions
// start from a catalogue row.
#pragma once
#include <cstdint>

struct TYPEINFO {
    int32_t sql_type;            // concise type (12, 93, 101, ...)
    int32_t datetime_code;       // SQL_DESC_DATETIME_INTERVAL_CODE
    int32_t interval_precision;  // SQL_DESC_DATETIME_INTERVAL_PRECISION (leading precision)
    int32_t display_size;
    int32_t fixed_prec_scale;
    char literal_prefix[64];
    char literal_suffix[64];
    char constant_name[64];      // "SQL_VARCHAR": SQL_DESC_LOCAL_TYPE_NAME
    char type_name[64];          // "CHARACTER VARYING": SQL_DESC_TYPE_NAME
    int32_t nullable;
    int32_t radix;               // numeric precision radix
    int32_t length;              // also the octet length
    int32_t precision;
    int32_t scale;
    int32_t auto_unique;
    int32_t verbose_type;        // SQL_DESC_TYPE: 9 datetime, 10 interval, else the type
    int32_t searchable;          // 0 none, 1 LIKE only, 3 all
    int32_t case_sensitive;
    int32_t unsigned_attribute;
    int32_t updatable;
    int32_t column_size;
    int32_t binary_precision;    // bits for the approximate types, else the column size
    char create_params[216];     // "length", "precision", "precision,scale" or ""
};

// Copies the catalogue row of sql_type into destination: 0, or -1 for a type
// the catalogue lacks (destination untouched).
int get_extended_type_info(TYPEINFO* destination, int sql_type);
// The catalogue rows in order (for type listings): count and row i (none past
// the end).
int typeinfo_row_count();
const TYPEINFO* typeinfo_row(int index);

// Arithmetic on lengths and display sizes: negative inputs count as 0 and
// results saturate at 2147483647.
int32_t length_sum(int64_t a, int64_t b);
int32_t length_product(int64_t a, int64_t b);
