// The execution life cycle of a statement: loading the statements of a
// prepared text one after the other, starting the current one, releasing its
// execution, and the single door (fetch_positioned) through which every fetch
// reaches the rows.
//
// The current execution record of a statement (current_exec_of, kept in the
// engine's EXECUTION) is the record whose row function produces the result
// rows: a QUERY_SPEC (400) whose row_function field holds a ROW_FUNCTION, or
// a CATALOG_EXEC (404).
// A record set (RSCreate) replaces that function by its rowset function and
// keeps the replaced one.
//
// The part of the life cycle that the engine calls back for its own
// sub-statements (initialise_exec, load_first_sub_exec, release_exec_private,
// fetch_positioned, ROW_FUNCTION) is declared in stmt/engine_seam.h, which
// this header includes.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "engine/sort.h"
#include "frame/handles.h"
#include "stmt/engine_seam.h"

struct DAL_ITERATOR;
struct SORT_HANDLE;
struct QUERY_SPEC;
struct RECORDSET;
struct NODE;
struct VALIDATED_LIST;

// The execution record of a catalog result (kind 404), made in the
// statement's pool and installed as the statement's current execution.
enum { EXEC_CATALOG = 404 };
struct CATALOG_EXEC {
    int32_t kind;               // 404
    DAL_ITERATOR* iterator;
    ROW_FUNCTION row_function;
    SORT_HANDLE* sort;          // none without ordering columns
    void* sort_record;          // from the statement pool
    int32_t sort_record_length;
    // Result columns whose value must equal a text exactly (a quoted
    // identifier argument); texts from the statement pool.
    int32_t exact_count;
    int32_t exact_columns[6];
    const char* exact_texts[6];
};

// The row function of an execution record: the QUERY_SPEC's row_function or
// the CATALOG_EXEC's; none for anything else.
ROW_FUNCTION exec_row_function(NODE* record);
void set_exec_row_function(NODE* record, ROW_FUNCTION function);

// ---- Life cycle -----------------------------------------------------------------

// Makes the first statement of the validated list current and builds its
// IRD and IPD: 0, 1, or -1 after a diagnostic.
int load_first_exec(STMT* stmt);
// Keeps the text's validated statements in the statement's execution record
// and loads the first of them as load_first_exec does.
int load_validated(STMT* stmt, VALIDATED_LIST* validated);
// Makes the next statement current: 100 when none is left, 0, 1, or -1.
int load_next_exec(STMT* stmt);
// Finds the first parameter that waits for data at execution. 0 (with
// *waiting the parameter number, or 0 for none) or -1.
int check_for_data_at_exec(STMT* stmt, int* waiting);
// Releases the current execution (release_exec_private, which the engine
// uses on sub-statements, keeps the parameter values and the catalog record).
void release_exec(STMT* stmt);
// True when the current statement produces a result set.
bool stmt_has_cursor(const STMT* stmt);

// The record set a query gets from its keyset capability and the cursor
// attributes: record-set mode (0 forward-only, 1 static, 2 keyset), key
// argument, the cursor type the statement then reports, and whether every
// row is locked at once.
struct CURSOR_CHOICE {
    int mode;
    int key;
    int32_t cursor_type;
    bool lock_all;
};
CURSOR_CHOICE choose_cursor(int keyset_capable, int scrollable, int32_t cursor_type);
// The cursor an application's query gets for the cursor type it asked for:
// forward-only, static (keeping the rows of the execution) or keyset-driven
// (a dynamic cursor is given as keyset-driven, or static without keys).
CURSOR_CHOICE choose_application_cursor(int keyset_capable, int32_t cursor_type);

// Drops the statement's parse: frees the parse, releases the statement pool,
// forgets the validated list and empties the IRD.
void drop_parse(STMT* stmt);

// ---- What the life cycle calls in the statement layer -------------------------------
// (the engine's runners and select execution: engine/runners.h, engine/executor.h;
// initialise_exec, load_first_sub_exec, fetch_positioned and the record set
// calls the engine uses: stmt/engine_seam.h)

int execute_param_array(STMT* stmt, int run);
void RSRelease(RECORDSET* recordset);
int RSLockAll(RECORDSET* recordset);
// Replaces the row function the record set reads its rows from; returns the
// replaced one (a sorted catalog result switches to its sort reader).
ROW_FUNCTION RSSubclassFetcher(RECORDSET* recordset, ROW_FUNCTION function);
