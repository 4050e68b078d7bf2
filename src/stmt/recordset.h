// RECORDSET: sits between a statement and the row function of its current
// execution record (a query or a catalog result). It fills the application's
// rowset, counts the rows delivered, and for scrollable cursors keeps what is
// needed to come back to a row: in static mode an image of every used result
// column per row, in keyset mode the keys of each table's row, from which the
// row is read again through the multiplexor.
//
// Also here: the delivery of a row's values to the application (the IRD's
// deferred values and their conversion into the ARD's bound buffers).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "frame/handles.h"
#include "stmt/execute.h"
#include "stmt/record_store.h"

struct DAL_ITERATOR;
struct DAL_COLUMN_VALUE;
struct QUERY_SPEC;
struct DEFERRED_SOURCE;
struct EXEC;

enum RecordSetMode : int32_t { RS_FORWARD = 0, RS_STATIC = 1, RS_KEYSET = 2 };

// One key of a keyset: a table of the query and a key position (a column
// index, or the row-identifier codes -1 and -2).
struct RS_KEY {
    int32_t table;
    int32_t position;
};

struct RECORDSET {
    int32_t mode;                  // RecordSetMode
    MEM_HANDLE pool;               // the pool it was made from
    DESC* ird;                     // the IRD in use at creation
    STMT* stmt;
    RS_FILE* row_store;            // static: row images; keyset: key images; none forward-only
    RS_FILE* value_store;          // value images (concurrency by values); none here
    int32_t image_length;          // the whole record buffer
    int32_t store_length;          // one record of row_store
    int64_t rows_held;             // rows taken from the row function so far
    int64_t current_row;           // row last fetched or restored (from 1), 0 before any
    int64_t position;              // first row of the current rowset; 0 before the start
    int32_t key_image_offset;      // where the key image starts in record_buffer, -1 without keys
    unsigned char* record_buffer;  // row image, then key image
    int32_t* column_offsets;       // per IRD record (0..count): offset of its slot, -1 when not used
    ROW_FUNCTION saved_row_function;
    RS_KEY* key_columns;
    int32_t key_count;
    int32_t* key_offsets;          // per key: offset of its slot in record_buffer
    int32_t lock_request;          // 0 none, 1 lock, 2 unlock (the multiplexor's re-read mode)
    int32_t value_image_length;
    int32_t no_store;              // 1: rows are not stored (RSReset_no_append)
    DAL_ITERATOR** table_iterators;  // keyset: one per table
    int32_t table_count;
    // Not part of the observable layout.
    int32_t column_count;          // IRD records laid out (column_offsets has one more)
    int32_t* column_lengths;       // per IRD record: its slot size
    int32_t* key_lengths;          // per key: its slot size
    int32_t* table_deferred;       // keyset: per table, the link reads columns on demand
    DEFERRED_SOURCE* sources;      // keyset: per table, where deferred values come from
    int32_t after_end;             // the cursor stands after the last row
    int32_t end_known;             // every row has been taken from the row function
    int64_t delivering;            // row number (from 1) of the row being delivered (bookmarks)
    int32_t skip_delivery;         // rows taken on the way to another are not converted
    struct LONG_STORE* longs;      // static mode: copies of long values
    int64_t rowset_span;           // rowset size of the fetch that made the current rowset
    int64_t rowset_rows;           // rows that fetch returned (0 without a current rowset)
};

// ---- Life cycle ---------------------------------------------------------------------

// Mode 0 forward-only, 1 static, 2 keyset; key 1 builds the key image. None
// after a posted diagnostic.
RECORDSET* RSCreate(STMT* stmt, MEM_HANDLE pool, int mode, DESC* ird, int key);
void RSRelease(RECORDSET* recordset);
// Back to no rows held (a sub-query run again).
void RSReset(RECORDSET* recordset);
void RSReset_no_append(RECORDSET* recordset);
int64_t RSRowCount(RECORDSET* recordset);
// Takes every row not yet taken, without delivering any or moving the
// cursor: 0, 1 or -1.
int RSTakeAll(RECORDSET* recordset);
// Makes held row n (from 1) of a keyset the current row for a change by
// putting its keys back into the query's values, without reading the row
// again: 0, 1 when the record set keeps no keys, -1 after a diagnostic.
int RSRestoreKeys(RECORDSET* recordset, int64_t n);
// Replaces the row function the record set takes rows from; the previous one.
ROW_FUNCTION RSSubclassFetcher(RECORDSET* recordset, ROW_FUNCTION function);
// With SQL_CONCUR_LOCK: reads every row once to lock (unlock) them. 0 or a
// fetch result.
int RSLockAll(RECORDSET* recordset);
int RSUnlockAll(RECORDSET* recordset);
// switch -1 (non-zero): the current row becomes all NULL (an outer join's
// unmatched side); 0 restores it.
void RSNull(RECORDSET* recordset, int on);

// ---- Rowset functions (the execution record's row function) ------------------------

int rs_fetch_forward(STMT* stmt, int orientation, SQLLEN offset, NODE* record);
int rs_fetch_static(STMT* stmt, int orientation, SQLLEN offset, NODE* record);
int rs_fetch_keyset(STMT* stmt, int orientation, SQLLEN offset, NODE* record);
// Makes row n (from 1) current: 0, 1, 100 or -1; *status gets its row status.
int rs_fetch_row(RECORDSET* recordset, int64_t n, SQLUSMALLINT* status);

// ---- Delivery of a row ----------------------------------------------------------------

// Attaches the query's select items to the IRD as deferred values (read on
// first use). 0.
int populate_ird_from_row(STMT* stmt, QUERY_SPEC* query, EXEC* exec);
// The IRD record's current value, computed now when it was deferred; none
// after an evaluation error (diagnostic posted).
VALUE* extract_deferred(DESCREC* record);
// Converts every bound column of the current row into the ARD's buffers at the
// statement's current rowset row: 0, 1, or the first failing result.
int copy_ird_to_ard(STMT* stmt);

// ---- Positioned operations --------------------------------------------------------------

// Deletes (updates with the column values) the current row's row of one table
// of the query, found by its keys: 0, 100 without a current row, -1 after a
// diagnostic. rows (may be none) receives the rows the link changed.
int RSDeleteRecord(RECORDSET* recordset, int table, int64_t* rows);
int RSUpdateRecord(RECORDSET* recordset, int table, int count, DAL_COLUMN_VALUE* values, int64_t* rows);
// The key values of the current row's row of one table, as text joined by
// ", " (each cut at 255 bytes); empty without a current row or keys.
std::string RSCurrentKeyText(RECORDSET* recordset, int table);
// Makes row n (from 1) current again for a change without touching the bound
// buffers (the keys and values of that row come back into the query): 0, or
// -1 with HY109 when there is no such row.
int RSPositionRow(RECORDSET* recordset, int64_t n);
// Before SQLGetData: makes the row the IRD holds the rowset's current row
// (the first after a fetch, or the one SQL_POSITION chose). 0, or -1 after a
// diagnostic (HYC00 for a forward-only block cursor, which cannot go back).
int RSGetDataRow(RECORDSET* recordset);
// The body of SQLSetPos: row number (0: the whole rowset), operation and lock
// type. 0, 1 or -1.
int set_pos(STMT* stmt, SQLSETPOSIROW row, int operation, int lock);
