// Grouping, DISTINCT, ORDER BY and UNION: the row functions that sit on top
// of the nested-loop rows of the executor and sort them with the external
// merge sort.
//
// Three sorts can exist for one query: the group sort of its EXEC (GROUP
// BY), the query's DISTINCT sort and the statement's sort (ORDER BY, or a
// UNION without ALL). Grouped rows feed DISTINCT; DISTINCT rows and UNION
// members feed the statement's sort. Every sort is filled completely before
// the first row is delivered.
//
// The functions below that take (STMT*, EXEC*) work on the query that is the
// statement's current execution record (EXECUTION::current_exec, a QUERY_SPEC
// whose exec is the EXEC): the executor keeps it there while it builds and
// runs the EXEC, because the evaluator reads column values through it.
//
// What the select executor calls: prepare_group_sort at every build and
// re-run of an EXEC (after the accumulators were started); fill_group_sort,
// begin_distinct_sort and fill_distinct_sort to choose the EXEC's row
// function; end_group_sort and end_distinct_sort at a re-run, on release and
// when a build fails (the sorts hold files and heap memory outside the
// EXEC's pool); sort_for_order_by or sort_for_distinct_union from
// initialise_select_exec; fetch_select_row as the query's row function.
// Sub-statements keep their parent's diagnostics: starting one must not
// reset them.
//
// Row functions answer 0 (a row), 1 (a row with a warning), 100 (no more
// rows) or -1 (a diagnostic was posted); the fill operations 0, 1 or -1.
// Sort failures post HY000 "General error: %s" with the sort's own text.
#pragma once
#include "engine/executor.h"
#include "support/diag.h"

// ---- Set functions ----------------------------------------------------------------

// Evaluates expression (a select item or the HAVING condition) with the
// statement's accumulate switch on, so that every set function in it takes
// in its current argument: 0, or -1 after an evaluation error (posted).
int accumulate_set_functions(NODE* expression, STMT* stmt, EXEC* exec);
// (Re)starts the accumulators of the query's select and HAVING set
// functions in pool: 0, or -1 with HY001 posted.
int restart_accumulators(DIAG_HEADER* diag, QUERY_SPEC* query, MEM_HANDLE pool);

// ---- GROUP BY and HAVING -------------------------------------------------------------

// Lays out the group record and begins the group sort; without GROUP BY the
// EXEC's grouping fields are cleared. Called at every build and re-run of an
// EXEC, after the accumulators were started. 0 or -1.
int prepare_group_sort(EXEC* exec, STMT* stmt);
// Writes the current joined row into the group sort: 0 or -1.
int build_group_record(STMT* stmt, QUERY_SPEC* query, void* record, EXECLET* execlet, EXEC* exec);
// Reads every accepted row of the query (fetch_joined_row) into the group
// sort and sorts it: 0, 1 (a row warned) or -1.
int fill_group_sort(STMT* stmt, EXEC* exec);
// The same with another source of rows (tests, and sources that are not
// the nested loop): next answers as fetch_joined_row.
int fill_group_sort_from(STMT* stmt, EXEC* exec, EXEC_ROW_FUNCTION next);
// Puts a group record's captured values back: the used columns into the
// query's column values, every other captured column reference as its
// stored value. 0 or -1.
int restore_group_row(STMT* stmt, QUERY_SPEC* query, EXECLET* execlet, const void* record, EXEC* exec);
// Evaluates the HAVING condition for the group just accumulated: *truth 1
// when TRUE. 0, or -1 after an evaluation error.
int test_having(int* truth, STMT* stmt, EXEC* exec);
// The row function of a grouped query: one group per call.
int fetch_grouped_row(STMT* stmt, EXEC* exec);
// Ends and forgets the EXEC's group sort (re-runs and release).
void end_group_sort(EXEC* exec);

// ---- DISTINCT ----------------------------------------------------------------------

// Begins the query's DISTINCT sort over every result column: 0 or -1.
int begin_distinct_sort(QUERY_SPEC* query, STMT* stmt);
// Fills it from the EXEC's inner row function (plain or grouped) and sorts
// it: 0, 1 or -1.
int fill_distinct_sort(STMT* stmt, EXEC* exec);
// The row function of a DISTINCT query: the next row of the sorted result.
int fetch_sorted_row(STMT* stmt, EXEC* exec);
// Ends and forgets the query's DISTINCT sort.
void end_distinct_sort(QUERY_SPEC* query);

// ---- ORDER BY and UNION ----------------------------------------------------------

// Called by initialise_select_exec once the query's execution is built:
// fills the statement's sort from every row of the query (all UNION members)
// and makes fetch_select_row the query's row function. 0 or -1.
int sort_for_order_by(QUERY_SPEC* query, STMT* stmt);
// The same for a UNION without ORDER BY: the rows of the members up to the
// last UNION without ALL with duplicates removed, then those of the UNION
// ALL members after it; nothing is sorted when every member is joined by
// UNION ALL. 0 or -1.
int sort_for_distinct_union(QUERY_SPEC* query, STMT* stmt);
// The next row of the query across its UNION members: the current member's
// EXEC row function; at its end the next member is built and run.
int fetch_union_row(STMT* stmt);
