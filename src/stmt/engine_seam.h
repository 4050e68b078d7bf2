// The seam between the engine and the statement layer: the one header of
// stmt/ that the engine includes (scripts/check_layers.sh allows it by name
// and holds it to the engine's own include rule).
//
// Why there is one: the statement layer drives the engine (it starts a
// statement's execution and takes its rows through the row function of the
// execution record), but a query also runs statements of its own. A
// sub-query, a derived table, the inner side of a join and the rows that a
// searched UPDATE or DELETE walks each run on a child statement with the
// statement life cycle and a record set over it, and a query runs with the
// statement's current parameter set. Those are the statement layer's, so
// the engine calls back up for exactly what is declared here; everything
// else of stmt/ stays out of the engine's sight. The definitions are in
// stmt/execute.cpp (life cycle), stmt/recordset*.cpp and stmt/positioned.cpp
// (record sets) and stmt/param_data.cpp (parameters). The rows a query finds
// go up through no name of stmt/: the statement layer registers its row
// sink (engine/row_sink.h).
//
// The other direction needs no seam: the statement layer includes the
// engine's headers (engine/executor.h, engine/runners.h) like any layer above.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "frame/handles.h"

struct NODE;
struct QUERY_SPEC;
struct RECORDSET;
struct DAL_COLUMN_VALUE;

// One step of a result: orientation (SQL_FETCH_NEXT, ...), offset, and the
// execution record the function belongs to. 0 row, 1 row with information,
// 100 no more rows, -1 error (diagnostic posted on the statement).
using ROW_FUNCTION = int (*)(STMT* stmt, int orientation, SQLLEN offset, NODE* record);

// ---- Statement life cycle (stmt/execute.h) -----------------------------------------

// Makes a sub-statement's query current and builds its IRD.
int load_first_sub_exec(STMT* stmt, QUERY_SPEC* query);
// Starts executing the current statement: the runner's result (0, 1, 100)
// or -1.
int initialise_exec(STMT* stmt);
// Releases the current execution, keeping the parameter values and the
// catalog record (what a sub-statement needs between runs).
void release_exec_private(STMT* stmt);
// Calls the current execution record's row function: 0, 1, 100, -1.
int fetch_positioned(STMT* stmt, int orientation, SQLLEN offset);

// ---- Record sets (stmt/recordset.h) ------------------------------------------------

enum RecordSetMode : int32_t { RS_FORWARD = 0, RS_STATIC = 1, RS_KEYSET = 2 };

// Mode 0 forward-only, 1 static, 2 keyset; key 1 builds the key image. None
// after a posted diagnostic.
RECORDSET* RSCreate(STMT* stmt, MEM_HANDLE pool, int mode, DESC* ird, int key);
// Back to no rows held (a sub-query run again).
void RSReset(RECORDSET* recordset);
int64_t RSRowCount(RECORDSET* recordset);
// Takes every row not yet taken, without delivering any or moving the
// cursor: 0, 1 or -1.
int RSTakeAll(RECORDSET* recordset);
// Makes held row n (from 1) of a keyset the current row for a change by
// putting its keys back into the query's values, without reading the row
// again: 0, 1 when the record set keeps no keys, -1 after a diagnostic.
int RSRestoreKeys(RECORDSET* recordset, int64_t n);
// With SQL_CONCUR_LOCK: reads every row once to unlock them. 0 or a fetch
// result.
int RSUnlockAll(RECORDSET* recordset);
// switch -1 (non-zero): the current row becomes all NULL (an outer join's
// unmatched side); 0 restores it.
void RSNull(RECORDSET* recordset, int on);
// Deletes (updates with the column values) the current row's row of one table
// of the query, found by its keys: 0, 100 without a current row, -1 after a
// diagnostic, -2 after a change that went out and whose outcome is unknown
// (the server may have made it). rows (may be none) receives the rows the
// link changed.
int RSDeleteRecord(RECORDSET* recordset, int table, int64_t* rows);
int RSUpdateRecord(RECORDSET* recordset, int table, int count, DAL_COLUMN_VALUE* values, int64_t* rows);
// Reads the current row's row of one table of the query again by its keys,
// from the server as it holds it now, on an iterator of its own (*it) that
// the caller closes once done with what it reads from it: 0 with *it on the
// row, 100 when the server no longer has the row, -1 after a diagnostic.
// The record set's own values are left as they were.
int RSReadCurrentRow(RECORDSET* recordset, int table, DAL_ITERATOR** it);
// The key values of the current row's row of one table, as text joined by
// ", " (each cut at 255 bytes); empty without a current row or keys.
std::string RSCurrentKeyText(RECORDSET* recordset, int table);
// Makes row n (from 1) current again for a change without touching the bound
// buffers (the keys and values of that row come back into the query): 0, or
// -1 with HY109 when there is no such row.
int RSPositionRow(RECORDSET* recordset, int64_t n);
// True when the record set stands on a row of a current rowset (a
// positioned change has a row to change).
bool RSHasCurrentRow(const RECORDSET* recordset);
// The row number (from 1) of the current rowset's first row; 0 before the
// start.
int64_t RSRowsetStart(const RECORDSET* recordset);

// ---- Parameters ----------------------------------------------------------------------

// Converts the current parameter set's values, bound through the APD, into
// the IPD records' values: 0, or -1 after a diagnostic.
int copy_apd_to_ipd(STMT* stmt);
