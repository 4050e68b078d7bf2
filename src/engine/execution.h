// A statement's execution as the engine keeps it.
//
// STMT is the ODBC handle: attributes, state, descriptors, diagnostics and
// the cursor the application sees. What one execution of the statement's
// text needs while it runs is the engine's, and lives in an EXECUTION apart
// from the handle: the validated statements of the text and the one loaded,
// the record being run (the execution tree of a query), the statement-level
// sort, the row limit in force, the select execution's
// switches, whether its scans read the server afresh and the execution it
// runs inside. The handle points at its record (STMT::execution), the record
// back at the handle. The engine finds the statement a child runs inside
// through parent; the handle's own link (STMT::runs_for) serves cancelling
// and diagnostics. The layers below the engine never read the record.
//
// A statement's record is made in the statement's own pool when its text is
// validated or it first runs (open_execution) and lasts as long as the
// statement; each execution sets its run fields again, the validated list
// stays until the text goes. A child statement (a sub-query, a derived table or a
// join side, the rows a change walks) gets its record from
// init_child_statement, in the child's pool, linked to the parent's record
// and sharing its validated list.
#pragma once
#include <cstdint>

#include "frame/handles.h"
#include "support/pool.h"

struct SORT_HANDLE;
struct VALIDATED_LIST;

struct EXECUTION {
    STMT* stmt;                     // the statement it runs for
    EXECUTION* parent;              // the execution it runs inside (a child's); none at the top
    // The text: its validated statements (in the statement pool, shared with
    // children), the next one to load and the one loaded.
    VALIDATED_LIST* validated;
    LISTPOS validated_next;
    NODE* current_validated;
    // What runs: a QUERY_SPEC (400) whose execution tree hangs from it, a
    // CATALOG_EXEC (404) or a procedure (432); none between executions.
    NODE* current_exec;
    // Limits and sorts.
    int32_t query_row_limit;        // rows the running query may return (TOP, SQL_ATTR_MAX_ROWS); 0 none
    SORT_HANDLE* sort;              // the statement-level sort (ORDER BY, a UNION's duplicates)
    // The select execution's switches.
    int32_t aggregate_row_pending;  // the one row of set functions without GROUP BY is still to come
    int32_t first_group_call;       // grouping has not started
    int32_t tableless_row;          // the one row of a query without tables was delivered
    int32_t empty_aggregate;        // set functions are read over no rows
    int32_t accumulate;             // a row's set-function arguments are being taken in
    // Reading.
    int32_t fresh_reads;            // 1: its table scans read the server as it is now, never replies a
                                    // link keeps (the rows a change walks, and their sub-queries)
};

// The statement's record, made zero-filled in its pool when it has none yet.
// None when there is no memory for it (nothing posted).
EXECUTION* open_execution(STMT* stmt);
// The record of a child statement made in pool: linked to the parent's
// record (none when the parent never ran) and taking its switches and its
// fresh reads. None when there is no memory for it (nothing posted).
EXECUTION* open_child_execution(STMT* child, const EXECUTION* parent, MEM_HANDLE pool);
// The statement's current execution record; none when it has none or never ran.
inline NODE* current_exec_of(const STMT* stmt) {
    return stmt && stmt->execution ? stmt->execution->current_exec : nullptr;
}
// The statement's validated statements; none when it has no text or no record.
inline VALIDATED_LIST* validated_of(const STMT* stmt) {
    return stmt && stmt->execution ? stmt->execution->validated : nullptr;
}
// The validated statement loaded; none when nothing is loaded.
inline NODE* current_validated_of(const STMT* stmt) {
    return stmt && stmt->execution ? stmt->execution->current_validated : nullptr;
}
// The next validated statement to load; none at the end of the list.
inline LISTPOS validated_next_of(const STMT* stmt) {
    return stmt && stmt->execution ? stmt->execution->validated_next : nullptr;
}
// The statement forgets its validated statements (its text is going).
inline void forget_validated(STMT* stmt) {
    if (!stmt->execution) return;
    stmt->execution->validated = nullptr;
    stmt->execution->validated_next = nullptr;
    stmt->execution->current_validated = nullptr;
}
// The statement has no current execution record any more.
inline void clear_current_exec(STMT* stmt) {
    if (stmt->execution) stmt->execution->current_exec = nullptr;
}

// Ends the statement-level sort of the record (none is ignored).
void release_execution_sort(EXECUTION* execution);
