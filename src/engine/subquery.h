// Sub-queries, derived tables and joined tables.
//
// Every sub-query in an expression, every derived table and each side of a
// joined table runs as a query of its own on a child statement (made by
// init_child_statement) with its own pool, IRD, ARD and a static record set
// over its rows. The child is the sub-query's QUERY_SPEC::owner; the parent
// reads its rows with SQL_FETCH_FIRST / SQL_FETCH_NEXT through
// fetch_positioned and its current values through its IRD.
//
// What the select executor calls: prepare_subqueries and prepare_joined_table
// while it builds an execution; start_/fetch_derived_table and
// start_/fetch_joined_table for those FROM items; restart_for_parameter_set
// when it moves on to the next parameter set; release_sub_statements when it
// releases the execution. restart_correlated_queries may be called before
// each candidate row; correlated sub-queries re-run on demand when the
// evaluator reads them.
#pragma once
#include <vector>

#include "engine/executor.h"

// ---- Child statements ------------------------------------------------------------

// Makes *child a child statement of parent whose own pool is pool: the
// parent's connection, the diagnostics it posts on, its text, its statement
// attributes and where its run stands (parameter set, row, statement time,
// deadline, cancel request); none of its execution tree, cursor, record set,
// descriptors, bookmark, cursor name or asynchronous state. Its execution
// record is a child of the parent's (open_child_execution: the select
// execution's switches and fresh reads carry over; no sort, no row limit),
// which is what the engine walks to find the statement a child runs inside;
// the child's runs_for names the parent for the handle's sake (cancel,
// diagnostics) and survives the child's closing. A forward-only
// scrollable cursor of cursor_type, no bookmarks. The caller gives the child
// its descriptors. This is the one place that says what a child takes from
// its parent: a new field of STMT is none in a child until it is named here.
// 0, or -1 when there was no memory for the execution record (nothing
// posted; the child holds no record then).
int init_child_statement(STMT* child, STMT* parent, MEM_HANDLE pool, int32_t cursor_type);
// Lets go of a child statement's pool (its execution record lives in it) and
// leaves the child without either, ready to be made again.
void drop_child_pool(STMT* child, MEM_HANDLE pool);

// The STMT record query runs on as a child of parent: the one it last ran on
// when that is parent's child, else a new one in the pool of the validated
// records of parent's text (it lasts as long as the query). None when there
// is no memory for it (nothing posted).
STMT* child_record(STMT* parent, QUERY_SPEC* query);

// Makes (or makes again) the child statement of query under parent and
// loads the query's IRD; with run 1 the query is also started. marker 1
// marks a sub-query of an expression (cursor type 1001), 0 a derived table or
// join side (cursor type 1). 0, or -1 after a diagnostic.
int create_sub_statement(STMT* parent, QUERY_SPEC* query, int run, int marker);
// Starts (run 0 earlier) or re-runs the child's query from its first row:
// the record set is rewound and the execution re-run. 0, 1 or -1.
int rerun_sub_statement(STMT* child, QUERY_SPEC* query);
// Starts the child's query with its execution built anew (its plan changed
// since the last run). 0, 1 or -1.
int restart_sub_statement(STMT* child, QUERY_SPEC* query);

// ---- Sub-queries in expressions -------------------------------------------------------

// When the query's execution is built: every sub-query of its sub-query list
// becomes a child statement, last first; the uncorrelated ones are run at
// once. 0 or -1.
int prepare_subqueries(STMT* stmt, QUERY_SPEC* query);
// Called before each candidate row of query is tested: re-runs every
// correlated sub-query whose outer values changed. 0 or -1.
int restart_correlated_queries(QUERY_SPEC* query);
// Re-runs a sub-query only when an outer value it depends on changed (or it
// never ran): *changed 1 then. The evaluator calls it before it reads a
// sub-query. 0, or -1 after a diagnostic.
int refresh_correlated_querie(QUERY_SPEC* query, int* changed);
// Called when the statement moves on to its next parameter set: the query's
// uncorrelated sub-queries, derived tables and join sides run again with the
// new parameter values, and correlated ones forget the values they ran
// with. 0 or -1.
int restart_for_parameter_set(STMT* stmt, QUERY_SPEC* query);
// The columns of enclosing queries that the query or a query nested in it
// reads (what a correlated sub-query's rows depend on).
void outer_references(QUERY_SPEC* query, std::vector<COLUMN_REF*>* out);
// The pool the validated records of the statement's text live in.
MEM_HANDLE query_records_pool(STMT* stmt);
// Forgets the outer values a correlated sub-query last ran with: its next
// refresh runs it again.
void forget_correlated_values(QUERY_SPEC* query);
// Releases the execution state of every child statement of the query (its
// sub-queries, derived tables and join sides), last first.
void release_sub_statements(QUERY_SPEC* query);
// Closes every child statement of the query's sub-queries, derived tables
// and join sides, pools included, last first: for a query whose own child
// statement's pool (where theirs live) is about to be released.
void close_sub_statements(QUERY_SPEC* query);

// ---- Derived tables as row sources (DAL_RESULT codes) ---------------------------------

// With the execution given, a derived table read again per outer row and
// equated in the condition with the tables outside it is indexed by those
// keys once per run, and each scan reads only the rows whose keys match.
DAL_RESULT start_derived_table(TABLE_CURSOR* cursor, STMT* stmt, EXEC* exec = nullptr);
DAL_RESULT fetch_derived_table(TABLE_CURSOR* cursor, STMT* stmt);

// ---- Joined tables as row sources ----------------------------------------------------

// When the execution is built: the outer side is made a child statement and
// run, the inner side is made ready. 0, or -1 after a diagnostic.
int prepare_joined_table(STMT* stmt, TABLE_SLOT* slot);
DAL_RESULT start_joined_table(TABLE_CURSOR* cursor);
// Releases the key indexes of the query's joined tables.
void release_joined_tables(QUERY_SPEC* query);
// 0 or 1 for a row (matched pair, or one side NULL), 2 no more rows, 3 error.
DAL_RESULT fetch_joined_table(TABLE_CURSOR* cursor, STMT* stmt);
// 1 when the join's ON condition is TRUE for the current rows of its sides,
// 0 when not, -1 after an evaluation error (posted on stmt).
int test_join_condition(JOIN_RECORD* join, STMT* stmt, MEM_HANDLE pool, TABLE_CURSOR* cursor);
// Comparator of the matched-row tree: bytewise, 0 when equal.
int compare_matched_rows(int length, const void* a, int length_b, const void* b);

// The join record of a joined FROM item, none for any other.
JOIN_RECORD* slot_join(const TABLE_SLOT* slot);
// The query of a derived FROM item, none for any other.
QUERY_SPEC* slot_derived_query(const TABLE_SLOT* slot);
