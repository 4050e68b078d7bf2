// Select execution: the execution record (EXEC) of a query specification,
// its EXECLETs (one per disjunct of the WHERE condition), their nested loops
// over one TABLE_CURSOR per FROM item, the restrictions handed to the links,
// the row functions the statement calls, and the hand-over of a whole query
// to a link.
//
// Row functions answer 0 (a row), 1 (a row with a warning), 100 (no more
// rows) or -1 (a diagnostic was posted). The table-level operations answer
// DAL_RESULT codes.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "dal/dal.h"
#include "engine/evaluator.h"
#include "engine/execution.h"
#include "sql/validated.h"
#include "support/list.h"
#include "support/pool.h"

struct STMT;
struct EXEC;
class KeptRows;
struct SORT_HANDLE;

// The row function of an EXEC: fetch_plain_row, fetch_grouped_row or
// fetch_sorted_row.
using EXEC_ROW_FUNCTION = int (*)(STMT* stmt, EXEC* exec);

// The restrictions of one table of an EXECLET: the list being built by the
// optimiser, their count and the array handed to the link.
struct RESTRICTION_LIST {
    LIST* list;             // RESTRICTION*
    int32_t count;
    RESTRICTION** array;    // [count], in weight order
};

// One FROM item of an EXECLET's nested loop.
struct TABLE_CURSOR {
    TABLE_SLOT* table;
    DAL_ITERATOR* iterator;  // base tables; none after it is closed
    int32_t fetched;         // 1 after a fetch until the row's columns are read
    int16_t fetch_first;     // derived or joined source: the next fetch asks for the first row
    int16_t row_pending;     // derived source: the scan start produced the first row
    uint32_t need_outer;     // joined source
    uint32_t matched;        // joined source
    int32_t exhausted;       // the source reported no more rows since its scan started
    // The executor's own.
    int32_t slot;            // FROM index
    DEFERRED_SOURCE source;  // where this table's deferred values are read from
    int32_t* used_columns;   // base tables: the indexes of the columns the query reads, listed at
    int32_t used_count;      // each scan's start (none: every column is looked at)
    struct SCAN_CACHE* cache;  // base tables scanned again and again: their kept rows
    // Derived source read again and again: its rows by the key equalities
    // with the tables outside it (derived_keyed 1; -1 none; 0 not looked for).
    struct JOIN_KEYS* derived_keys;
    int32_t derived_keyed;
};

// One disjunct of the WHERE condition run as a nested loop.
struct EXECLET {
    TABLE_CURSOR* cursors;                     // [table count], FROM order
    TABLE_CURSOR** ordered;                    // [table count], join order: 0 innermost
    NODE* restriction;                         // the disjunct (or the whole condition), or none
    RESTRICTION_LIST* restrictions;            // [table count], FROM order
    RESTRICTION_LIST** ordered_restrictions;   // [table count], join order
    int32_t dead_end;                          // 1: the restriction can never be TRUE
};

enum { EXEC_KIND = 405 };

// The execution record of one query specification (node kind 405).
struct EXEC {
    int32_t kind;               // 405
    int32_t execlet_count;
    int32_t current;            // the EXECLET being run
    int32_t table_count;
    MEM_HANDLE pool;            // everything of this execution
    EXECLET* execlets;
    EXEC_ROW_FUNCTION row_function;
    // Grouping (none without GROUP BY).
    SORT_HANDLE* group_sort;
    int32_t* group_offsets;
    TYPEINFO* group_types;      // [GROUP BY items]: the type each key is kept as
    int32_t group_record_length;
    int32_t group_key_length;
    NODE** captured;
    int32_t* captured_lengths;
    int32_t* captured_types;
    int32_t captured_arguments;
    int32_t captured_columns;
    unsigned char* captured_long;  // [captured columns and arguments]: 1 for a long value, kept in group_longs
    struct LONGBUF** captured_buffers;  // [the same]: where a long argument's kept value is put back
    KeptRows* group_longs;         // the long values of the group records; null without long columns
    int32_t group_kept_offset;     // the record's number of its kept long values
    // The executor's own.
    EXEC_ROW_FUNCTION inner_row_function;  // the function a DISTINCT sort is filled from
    QUERY_SPEC* query;                     // the query this is the execution of
    NODE* condition;                       // its WHERE condition as rewritten for this execution
    // UNION, on the member written last (the one the statement starts with):
    // 1 while the members written before it run first, 2 once its own rows
    // are delivered.
    int32_t union_state;
};

// ---- Starting, running and releasing a query --------------------------------------

// Starts the statement's current query (current_validated_of): 0 or 1, or -1
// after a diagnostic. The query becomes the statement's current execution
// record with its row function set, and the statement's row limit is set.
int initialise_select_exec(STMT* stmt);
// Builds the EXEC of a query and starts its first EXECLET; 0, 1 or -1 (the
// EXEC freed again).
int build_select_exec(STMT* stmt, QUERY_SPEC* query);
// Opens (first time) or restarts the iterators of one EXECLET and positions
// its cursors: 0, 1 or -1.
int restart_execlet(EXEC* exec, int index, STMT* stmt);
DAL_RESULT start_table_scan(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec);
DAL_RESULT fetch_table_row(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXECLET* execlet,
                           EXEC* exec);
int advance_nested_loop(TABLE_CURSOR** ordered, int last, RESTRICTION_LIST** restrictions, STMT* stmt,
                        EXECLET* execlet, EXEC* exec);
// The next accepted row across EXECLETs and parameter sets: 0, 1, 100, -1.
int fetch_joined_row(STMT* stmt, EXEC* exec);
// Evaluates the EXECLET's restriction: *truth 1 when TRUE; 0, or -1 after an
// evaluation error.
int test_execlet_restriction(int* truth, EXECLET* execlet, STMT* stmt, EXEC* exec);
// The row function without grouping.
int fetch_plain_row(STMT* stmt, EXEC* exec);
// Re-runs a query's existing EXEC from its first row: 0, 1 or -1.
int restart_single_exec(STMT* stmt, QUERY_SPEC* query, EXEC* exec);
// Releases everything an execution of the query holds (iterators closed).
void release_exec_select(QUERY_SPEC* query, STMT* stmt);
// Releases the executions of every member of the UNION the query belongs to
// (the query alone when it is no UNION): a statement closed before its last
// row still holds the members built ahead of the one running.
void release_select_statement(QUERY_SPEC* query, STMT* stmt);
// Closes and clears every iterator of an EXECLET.
void close_execlet_iterators(EXECLET* execlet);

// The query's row function as the statement calls it (execute.h's
// ROW_FUNCTION): the next row of the query's execution.
int fetch_select_row(STMT* stmt, int orientation, SQLLEN offset, NODE* record);

// ---- Hand-over of a whole query to a link ------------------------------------------

// Offers the query to its link: 0 when the link took it (the query is started),
// 2 when there was no offer or the link refused (run the own plan).
int handover_query(STMT* stmt, QUERY_SPEC* query);
// The row function of a handed-over query.
int fetch_relational(STMT* stmt);
// Closes the hand-over iterator and releases the hand-over pool.
void release_handover(QUERY_SPEC* query);

// ---- Shared helpers ---------------------------------------------------------------

// Seconds a link may take for the statement's next step: the time left until
// its deadline (monotonic_ms; 0 none), at least 1 once it has passed; 0
// without a deadline.
int32_t statement_time_left(int64_t deadline);
// A zero-filled VALUE typed for a column of the SQL type (length and precision
// from the description), in pool: character and binary types with a buffer,
// long types with a LONGBUF; none for an unknown type or after a failure.
VALUE* make_column_value(MEM_HANDLE pool, const TYPEINFO* type, int table, int column, STMT* stmt);
// Reads column `column` (from 1) of the iterator's current row into value by
// its value type; link result (0, 1) or 3.
DAL_RESULT read_column_value(DAL_ITERATOR* it, int column, VALUE* value, TABLE_SLOT* slot);

