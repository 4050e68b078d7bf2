// Row images: the self-contained form in which sorts and record sets keep
// values. A field is a 12-byte header (value type, NULL flag, precisions,
// payload length) followed by the payload; callers reserve
// get_dm_length (SQL type, length) + DM_HEADER_SIZE bytes per field.
// Character and binary data longer than the field allows is cut to fit; a
// long value is kept by reference to its LONGBUF (the spool file is not
// copied).
#pragma once
#include <cstdint>

#include "support/pool.h"

struct VALUE;

enum { DM_HEADER_SIZE = 12 };

// Payload size for a column of an ODBC SQL type and length (column size or
// octet length): character and binary length + 1 (wide characters 3 bytes
// each), NUMERIC and DECIMAL 19, INTEGER, SMALLINT, TINYINT and BIT 4, BIGINT
// and the approximate types 8, dates and times 6, timestamps 16, intervals
// 28, long types and unknown types 0. Saturates at 2147483647.
int64_t get_dm_length(int sql_type, int64_t length);
// Writes value into the field at address, at most size bytes (header
// included). 0 written whole; 1 character or binary data was cut to fit (the
// caller may report 01004); -1 when even the fixed part does not fit (nothing
// useful is written).
int value_to_dm(void* address, const VALUE* value, int64_t size);
// The field size (header included) that holds value whole: its text or
// bytes and their terminator, a generous fixed room for any other type.
int64_t value_dm_room(const VALUE* value);
// Reads a field back into value: type, NULL flag, length, precisions and data.
// Character and binary data go into the value's own block, enlarged from pool
// (none: the value's pool) when needed. 0, or -1 when no memory could be had.
int dm_to_value(const void* address, VALUE* value, MEM_HANDLE pool = nullptr);
// Orders two fields exactly as compare_values orders the values they hold.
int compare_dm(const void* a, const void* b);
// The data length a field holds (character and binary bytes; the fixed size
// of other types; 0 for NULL).
int64_t get_length_from_dm(const void* address);
// The value type a field holds.
int get_type_from_dm(const void* address);
