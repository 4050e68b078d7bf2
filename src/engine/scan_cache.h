// The rows of a base table that its nested loop scans again and again (the
// inner table of a join written in WHERE, of a non-equality join or of a
// cross join), kept decoded after one read. A table looked up by key (its
// link given "column = value of the outer row") is looked up while there
// are few outer rows; once the lookups have cost about what one read of
// the whole table costs, the table is read once without the join's
// restrictions and its rows are found by key in an index (join_index.h).
// Rows go to a private work file past work_mem_size.
//
// The join's conditions are evaluated on every row delivered (the EXECLET's
// whole restriction), so the kept rows may be a superset of the matching
// ones and never lose one.
#pragma once
#include "engine/executor.h"
#include "support/diag.h"

struct SCAN_CACHE;

// Called at each scan start of a base table: starts the scan from the kept
// rows (read once now when it is time to) and answers true with *rc its
// result, or answers false when the scan goes to the link as before.
bool start_cached_scan(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec,
                       DAL_RESULT* rc);
// Whether the cursor's scan delivers kept rows.
bool scan_is_cached(const TABLE_CURSOR* cursor);
// The next kept row of the current scan into the query's column values; a
// failure is posted into diag.
DAL_RESULT fetch_cached_row(TABLE_CURSOR* cursor, DIAG_HEADER* diag, EXEC* exec);
// Drops the kept rows and the count of scan starts.
void release_scan_cache(TABLE_CURSOR* cursor);
// The kept rows went to a work file (tests).
bool scan_cache_spilled(const TABLE_CURSOR* cursor);

// Starts a base table's scan on its link (what start_table_scan does for
// one), with the restrictions given.
DAL_RESULT start_link_scan(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec);
