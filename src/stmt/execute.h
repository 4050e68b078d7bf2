// The execution life cycle of a statement: loading the statements of a
// prepared text one after the other, starting the current one, releasing its
// execution, and the single door (fetch_positioned) through which every fetch
// reaches the rows.
//
// The current execution record of a statement (STMT::current_exec) is the
// record whose row function produces the result rows: a QUERY_SPEC (400)
// whose row_function field holds a ROW_FUNCTION, or a CATALOG_EXEC (404).
// A record set (RSCreate) replaces that function by its rowset function and
// keeps the replaced one.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "engine/sort.h"
#include "frame/handles.h"

struct DAL_ITERATOR;
struct SORT_HANDLE;
struct QUERY_SPEC;
struct RECORDSET;
struct NODE;

// One step of a result: orientation (SQL_FETCH_NEXT, ...), offset, and the
// execution record the function belongs to. 0 row, 1 row with information,
// 100 no more rows, -1 error (diagnostic posted on the statement).
using ROW_FUNCTION = int (*)(STMT* stmt, int orientation, SQLLEN offset, NODE* record);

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
};

// The row function of an execution record: the QUERY_SPEC's row_function or
// the CATALOG_EXEC's; none for anything else.
ROW_FUNCTION exec_row_function(NODE* record);
void set_exec_row_function(NODE* record, ROW_FUNCTION function);

// ---- Life cycle -----------------------------------------------------------------

// Makes the first statement of the validated list current and builds its
// IRD and IPD: 0, 1, or -1 after a diagnostic.
int load_first_exec(STMT* stmt);
// The same for a sub-statement made by the engine: its query becomes current
// and its IRD is built.
int load_first_sub_exec(STMT* stmt, QUERY_SPEC* query);
// Makes the next statement current: 100 when none is left, 0, 1, or -1.
int load_next_exec(STMT* stmt);
// Finds the first parameter that waits for data at execution. 0 (with
// *waiting the parameter number, or 0 for none) or -1.
int check_for_data_at_exec(STMT* stmt, int* waiting);
// Starts executing the current statement: the runner's result (0, 1, 100)
// or -1.
int initialise_exec(STMT* stmt);
// Releases the current execution. The private form keeps the parameter
// values and the catalog record (the engine uses it on sub-statements).
void release_exec(STMT* stmt);
void release_exec_private(STMT* stmt);
// Calls the current execution record's row function: 0, 1, 100, -1.
int fetch_positioned(STMT* stmt, int orientation, SQLLEN offset);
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

// Drops the statement's parse: frees the parse, releases the statement pool,
// forgets the validated list and empties the IRD.
void drop_parse(STMT* stmt);

// ---- What the life cycle calls in the engine and the result layer ------------
// (defined by their owners in engine/ and stmt/)

int initialise_select_exec(STMT* stmt);
void release_exec_select(QUERY_SPEC* query, STMT* stmt);
void release_select_statement(QUERY_SPEC* query, STMT* stmt);
int global_opt(STMT* stmt, NODE* validated, NODE** result);
int copy_apd_to_ipd(STMT* stmt);
int execute_param_array(STMT* stmt, int run);
RECORDSET* RSCreate(STMT* stmt, MEM_HANDLE pool, int mode, DESC* ird, int key);
void RSRelease(RECORDSET* recordset);
int RSLockAll(RECORDSET* recordset);
// Replaces the row function the record set reads its rows from; returns the
// replaced one (a sorted catalog result switches to its sort reader).
ROW_FUNCTION RSSubclassFetcher(RECORDSET* recordset, ROW_FUNCTION function);
// Delivers the current row's IRD values to the application's bound columns:
// 0, 1, or the first conversion failure.
int copy_ird_to_ard(STMT* stmt);


int run_create_table(STMT* stmt);
int run_drop_table(STMT* stmt);
int run_drop_index(STMT* stmt);
int run_create_index(STMT* stmt);
int run_grant(STMT* stmt);
int run_revoke(STMT* stmt);
int run_alter_drop(STMT* stmt);
int run_alter_add(STMT* stmt);
int run_create_view(STMT* stmt);
int run_drop_view(STMT* stmt);
int run_commit(STMT* stmt);
int run_rollback(STMT* stmt);
int run_createuser(STMT* stmt);
int run_dropuser(STMT* stmt);
int run_insert(STMT* stmt);
int run_delete(STMT* stmt);
int run_update(STMT* stmt);
int run_delete_pos(STMT* stmt);
int run_update_pos(STMT* stmt);
int run_procedure(STMT* stmt, int* has_result_set);
