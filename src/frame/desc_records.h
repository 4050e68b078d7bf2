// Descriptor records (DESCREC) and a descriptor's record array: growing,
// shrinking, trimming and emptying it, and naming a record.
//
// A DESC (frame/handles.h) holds COUNT+1 records in its record pool, record 0
// first (the bookmark record); records 1..COUNT describe columns or
// parameters. The array may be larger than COUNT+1 (records_allocated): the
// spare records are kept zero-filled.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "frame/handles.h"

struct NODE;

enum { DESC_TEXT_SIZE = 64 };

// One descriptor record. Text pointers (names) point into the descriptor's
// record pool; the fixed text fields are NUL-terminated.
struct DESCREC {
    int32_t type;                         // SQL_DESC_TYPE (verbose: 9 datetime, 10 interval)
    int32_t auto_unique;                  // SQL_DESC_AUTO_UNIQUE_VALUE
    char* base_column_name;               // SQL_DESC_BASE_COLUMN_NAME
    char* base_table_name;                // SQL_DESC_BASE_TABLE_NAME
    int32_t case_sensitive;               // SQL_DESC_CASE_SENSITIVE
    char* catalog_name;                   // SQL_DESC_CATALOG_NAME
    int16_t concise_type;                 // SQL_DESC_CONCISE_TYPE
    SQLPOINTER data_ptr;                  // SQL_DESC_DATA_PTR
    int16_t datetime_interval_code;       // SQL_DESC_DATETIME_INTERVAL_CODE
    int32_t datetime_interval_precision;  // SQL_DESC_DATETIME_INTERVAL_PRECISION
    int32_t display_size;                 // SQL_DESC_DISPLAY_SIZE
    int16_t fixed_prec_scale;             // SQL_DESC_FIXED_PREC_SCALE
    SQLLEN* indicator_ptr;                // SQL_DESC_INDICATOR_PTR
    char* label;                          // SQL_DESC_LABEL
    SQLLEN length;                        // SQL_DESC_LENGTH (whole: an SQLULEN column size)
    char literal_prefix[DESC_TEXT_SIZE];  // SQL_DESC_LITERAL_PREFIX
    char literal_suffix[DESC_TEXT_SIZE];  // SQL_DESC_LITERAL_SUFFIX
    char local_type_name[DESC_TEXT_SIZE]; // SQL_DESC_LOCAL_TYPE_NAME
    char* name;                           // SQL_DESC_NAME
    int16_t nullable;                     // SQL_DESC_NULLABLE
    int32_t num_prec_radix;               // SQL_DESC_NUM_PREC_RADIX
    SQLLEN octet_length;                  // SQL_DESC_OCTET_LENGTH (whole: a buffer length)
    SQLLEN* octet_length_ptr;             // SQL_DESC_OCTET_LENGTH_PTR
    int16_t parameter_type;               // SQL_DESC_PARAMETER_TYPE
    int16_t precision;                    // SQL_DESC_PRECISION
    int16_t scale;                        // SQL_DESC_SCALE
    char* schema_name;                    // SQL_DESC_SCHEMA_NAME
    int16_t searchable;                   // SQL_DESC_SEARCHABLE
    char* table_name;                     // SQL_DESC_TABLE_NAME
    char type_name[DESC_TEXT_SIZE];       // SQL_DESC_TYPE_NAME
    int16_t unnamed;                      // SQL_DESC_UNNAMED
    int16_t unsigned_attribute;           // SQL_DESC_UNSIGNED
    int16_t updatable;                    // SQL_DESC_UPDATABLE
    // Row descriptors: the column's value of the current row, and how it is
    // computed when it is read lazily.
    VALUE* value;
    int32_t used;                         // 1: the value must be read with each row
    int32_t deferred;                     // 1 while the value is still to be computed
    NODE* deferred_expr;                  // the expression that computes it
    STMT* stmt;                           // statement and pool used to compute and hold it
    MEM_HANDLE value_pool;
    int32_t outer_join_null;              // outer-join NULL switch (on/off)
    int32_t outer_join_pending;           // the switch is still to be applied
};

// ---- The record array ---------------------------------------------------------
// Allocation failures post HY001 "Memory allocation error" on diag (the
// connection's diagnostics when diag is none) and leave the array, COUNT and
// every binding as they were.

// Makes records 0..n exist (0..n+1 with the bookmark flag). 0 or -1.
int expand_desc(DESC* desc, int n, int bookmark, DIAG_HEADER* diag = nullptr);
// Application descriptors only: records past n (n+1 with the flag) are
// zero-filled and COUNT becomes n (n+1).
void contract_desc(DESC* desc, int n, int bookmark);
// Creates record 0 alone (COUNT 0) when the array does not exist yet. 0 or -1.
int create_bookmark_field(DESC* desc, DIAG_HEADER* diag = nullptr);
// Drops trailing records that are bound to nothing (no data, indicator or
// octet-length pointer); COUNT never goes below 0.
void trim_desc(DESC* desc);
// A fresh empty record pool (child of the descriptor's pool): COUNT 0, no
// array. 0, or -1 with HY001 on the connection.
int create_pd(DESC* desc);
// Releases the current value of every record, then the record pool.
void release_pd(DESC* desc);
// Empties the descriptor's records (values released, fresh pool, COUNT 0).
// 0 or -1 (HY001 on diag).
int empty_desc(DESC* desc, DIAG_HEADER* diag = nullptr);

// Record n of the descriptor, none when it does not exist (n above COUNT).
inline DESCREC* desc_record(DESC* desc, int n) {
    if (!desc || !desc->records || n < 0 || n > desc->count) return nullptr;
    return &desc->records[n];
}
inline bool is_implementation_desc(const DESC* desc) {
    return desc->desc_kind == DESC_IRD || desc->desc_kind == DESC_IPD;
}
inline bool is_application_desc(const DESC* desc) {
    return desc->desc_kind == DESC_ARD || desc->desc_kind == DESC_APD;
}
