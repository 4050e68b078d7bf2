// Conversion of result values into application buffers (the ODBC SQL_C_
// types): every bound column and every SQLGetData call goes through
// extract_data, which writes the data, the octet length and the NULL
// indicator and posts the conversion's diagnostics on the statement.
//
// Results: 0 success, 1 success with a warning posted (01004, 01S07), 100 no
// more data (a value read to its end by earlier pieces), -1 error posted and
// nothing written.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "stmt/interval_fraction.h"
#include "support/diag.h"
#include "support/value.h"

struct STMT;
struct DESCREC;

// Where a conversion posts and what it needs to know of the column.
struct CONVERT_CONTEXT {
    DIAG_HEADER* diag = nullptr;
    int64_t max_length = 0;   // SQL_ATTR_MAX_LENGTH: character and binary data cut there (0: none)
    int column_type = 0;      // the column's concise SQL type (SQL_C_DEFAULT and numeric targets)
    int precision = 0;        // the column's precision and scale (SQL_C_NUMERIC targets)
    int scale = 0;
    // The application record's interval seconds precision: the unit of the
    // fraction an interval target with seconds receives.
    int seconds_precision = DEFAULT_SECONDS_PRECISION;
    int row = 0;              // SQL_DIAG_ROW_NUMBER and SQL_DIAG_COLUMN_NUMBER of posted records
    int column = 0;
    // Remembers how many UTF-16 units remain of a value read as wide text in
    // pieces, so that each piece does not count the whole rest again. May be
    // none.
    struct WIDE_PIECES* pieces = nullptr;
};

struct WIDE_PIECES {
    const VALUE* value = nullptr;  // the value the count belongs to
    int64_t offset = -1;           // its read offset when the count was taken
    int64_t units = 0;             // UTF-16 units from that offset to the end
    // A buffer with room for one unit got the first half of a surrogate pair;
    // the second half opens the next piece.
    uint16_t pending_low = 0;
};

// What SQLGetData keeps between calls on one statement: the column read last
// (from 1, the bookmark 0; -1 none) and whether it was delivered whole, and
// the wide-text count of the value being read in pieces. Every fetch forgets
// it.
struct GETDATA_STATE {
    int32_t column = -1;
    int32_t done = 0;
    int32_t no_row = 0;  // the latest fetch left no current row
    WIDE_PIECES pieces;
};
// The statement's state, made in its pool on first use; none when out of
// memory.
GETDATA_STATE* stmt_getdata_state(STMT* stmt);
// Forgets which column SQLGetData read last (every fetch calls it).
void stmt_forget_getdata(STMT* stmt);

// Converts one value. first_call resets the value's read offset (the start of
// a new SQLGetData sequence or a bound column). indicator and octet_length may
// be the same pointer, and either may be none.
int convert_value(const CONVERT_CONTEXT& ctx, VALUE* value, int c_type, SQLPOINTER data, SQLLEN buffer_length,
                  SQLLEN* indicator, SQLLEN* octet_length, int first_call);

// Column `column` (0: the bookmark) of the statement's current row into an
// application buffer. seconds_precision is the application record's
// SQL_DESC_PRECISION for an interval target (DEFAULT_SECONDS_PRECISION where
// none applies).
int extract_data(STMT* stmt, int column, int c_type, int seconds_precision, SQLPOINTER data, SQLLEN buffer_length,
                 SQLLEN* indicator, SQLLEN* octet_length, int first_call);

// A value as character data (the conversion CAST uses as well).
int extract_string(STMT* stmt, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* octet_length, VALUE* value);
int extract_string_ctx(const CONVERT_CONTEXT& ctx, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* octet_length,
                       VALUE* value);

// Buffer size a value of an SQL type needs: character and binary types their
// column size + 1, NUMERIC/DECIMAL 19, the 32-bit integer types 4, FLOAT,
// REAL, DOUBLE and BIGINT 8, dates and times 6, timestamps 16, intervals 28,
// anything else 0.
int64_t get_length(int sql_type, int64_t column_size);
// The same from a descriptor record's concise type and octet length.
int64_t get_length_from_field(const DESCREC* record);

// Size of one element of a column-wise bound array: the size of the C type
// for fixed-length types, the octet length for character and binary types
// (the parameter layer's get_buffer_length). SQL_C_DEFAULT takes the type of
// the implementation record (when given).
int64_t get_buffer_length(int64_t octet_length, int c_type, const DESCREC* ird);

// The C type SQL_C_DEFAULT stands for with a column of the SQL type.
int default_c_type(int sql_type);
