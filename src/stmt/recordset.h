// RECORDSET: sits between a statement and the row function of its current
// execution record (a query or a catalog result). It fills the application's
// rowset, counts the rows delivered, and for scrollable cursors keeps what is
// needed to come back to a row: in static mode an image of every used result
// column per row, in keyset mode the keys of each table's row, from which the
// row is read again through the multiplexor.
//
// The record set calls the engine makes (creating one over a sub-statement,
// the positioned changes, ...) and the delivery of a row's values to the
// application are declared in stmt/engine_seam.h, which this header includes.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "engine/record_store.h"
#include "frame/handles.h"
#include "stmt/execute.h"

struct DAL_ITERATOR;
struct DAL_COLUMN_VALUE;
struct QUERY_SPEC;
struct DEFERRED_SOURCE;
struct EXEC;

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

// ---- Life cycle (RSCreate, RSReset, ...: stmt/engine_seam.h) -------------------------

void RSRelease(RECORDSET* recordset);
void RSReset_no_append(RECORDSET* recordset);
// True when the record set keeps the keys of its rows (a keyset, or a static
// cursor over a result whose rows can be found again by key).
bool RSHasKeys(const RECORDSET* recordset);
// Replaces the row function the record set takes rows from; the previous one.
ROW_FUNCTION RSSubclassFetcher(RECORDSET* recordset, ROW_FUNCTION function);
// With SQL_CONCUR_LOCK: reads every row once to lock them (RSUnlockAll:
// unlock). 0 or a fetch result.
int RSLockAll(RECORDSET* recordset);

// ---- Rowset functions (the execution record's row function) ------------------------

int rs_fetch_forward(STMT* stmt, int orientation, SQLLEN offset, NODE* record);
int rs_fetch_static(STMT* stmt, int orientation, SQLLEN offset, NODE* record);
int rs_fetch_keyset(STMT* stmt, int orientation, SQLLEN offset, NODE* record);
// Makes row n (from 1) current: 0, 1, 100 or -1; *status gets its row status.
int rs_fetch_row(RECORDSET* recordset, int64_t n, SQLUSMALLINT* status);

// ---- Positioned operations --------------------------------------------------------------

// Before SQLGetData: makes the row the IRD holds the rowset's current row
// (the first after a fetch, or the one SQL_POSITION chose). 0, or -1 after a
// diagnostic (HYC00 for a forward-only block cursor, which cannot go back).
int RSGetDataRow(RECORDSET* recordset);
// The body of SQLSetPos: row number (0: the whole rowset), operation and lock
// type. 0, 1 or -1.
int set_pos(STMT* stmt, SQLSETPOSIROW row, int operation, int lock);
