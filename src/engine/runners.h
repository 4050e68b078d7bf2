// The runners of the data-changing statements (INSERT, searched UPDATE and
// DELETE, positioned UPDATE and DELETE), the definition and control runners,
// and table replication. The statement life cycle (stmt/execute.cpp)
// dispatches to the runner entry points declared first.
//
// Runners answer 0, 1 (success with information), 100 (nothing matched) or
// -1 (a diagnostic was posted).
#pragma once
#include <cstdint>
#include <string>

#include "dal/dal.h"
#include "engine/evaluator.h"
#include "frame/handles.h"
#include "sql/validated.h"

// ---- Runner entry points --------------------------------------------------------------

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

// ---- Argument records of the definition operations --------------------------------
// Made by the runners for one link call (zero-filled) and released after it;
// the multiplexor and the links pass them on as they are.

// One column of CREATE TABLE or ALTER TABLE ADD (or a key column by name).
struct DDL_COLUMN {
    char name[DAL_NAME_SIZE];
    int32_t sql_type;
    int32_t length;
    int32_t precision;
    int32_t scale;
    void* default_value;   // CREATE TABLE: the evaluated VALUE; ALTER TABLE ADD: the expression
    int32_t unique;
    int32_t attribute;
    int32_t not_null;
    int32_t seed;
    int32_t increment;
    const char* as_text;
    int32_t on_key;
};

// One table constraint of CREATE TABLE.
enum : int32_t { DDL_ITEM_UNIQUE = 1, DDL_ITEM_CHECK = 3, DDL_ITEM_LOCATION = 11, DDL_ITEM_ON_KEY = 12 };
struct DDL_ITEM {
    int32_t kind;           // DDL_ITEM_...
    int32_t column_count;
    DDL_COLUMN* columns;    // UNIQUE
    const char* check_text; // CHECK: the condition as SQL text
    const char* location;
    int32_t on_key;
};

// One column of CREATE INDEX.
struct DDL_INDEX_COLUMN {
    char name[DAL_NAME_SIZE];
    int32_t ordinal;        // in its table, from 1
    int32_t ascending;      // 0 for DESC
    int32_t on_key;
};

// The name of an index.
struct DDL_INDEX_NAME {
    char catalog[DAL_NAME_SIZE];
    char schema[DAL_NAME_SIZE];
    char name[DAL_NAME_SIZE];
};

// ---- Child statements -------------------------------------------------------------
// A searched UPDATE or DELETE walks the rows of its keyset query, and an
// INSERT ... SELECT the rows of its source query, on a child statement of
// the statement (child_record: made once per query, in the pool of the
// statement's validated records), set up afresh each run with a pool of its
// own (under parent_pool), its own empty IRD and ARD (rowset size 1), and a
// keyset cursor over the query (a static one when the query cannot be
// keyed). The child shares the statement's diagnostics and parameter values.

// Sets up the statement's child over query and starts the query: the child,
// or none after a diagnostic (the child is released again). With fresh_reads
// the child's rows are read from the server, never from replies a link keeps.
STMT* open_sub_statement(STMT* stmt, QUERY_SPEC* query, MEM_HANDLE parent_pool, bool fresh_reads = false);
// Releases the child's execution, record set, descriptors and pool, and
// first the child statements of the sub-queries of its query, whose pools
// live in its own.
void close_sub_statement(STMT* child, QUERY_SPEC* query);
// An empty row descriptor (IRD or ARD, rowset size 1) for a child statement,
// with the header of model, in a pool of its own under pool; none when out
// of memory.
DESC* child_descriptor(STMT* child, MEM_HANDLE pool, const DESC* model, int kind);

// The value of SET column = (sub-query): a copy (in ctx's pool) of the first
// result column of the sub-query's only row, NULL without a row; none after a
// diagnostic (HY000 "Update sub query generated vector result" for a second
// row).
VALUE* update_subquery_value(VALUE_RECORD* record, EVALCTX* ctx, STMT* stmt);

// A value converted to a column's type, in the context's pool. NULL values
// stay NULL values (a NULL is written as such, unlike a missing value); long
// values and long columns take the value as it is. A text longer than a
// character column (in characters) is 22001 "String data, right truncated":
// the server would cut it or refuse it. A timestamp with a finer fraction of
// a second than a timestamp column keeps is 22008 (fraction_overflow), and so
// is a timestamp (or text holding one) with a time of day for a date column
// or with a fraction of a second for a time column, as ODBC converts a
// timestamp to a date or a time; a time for a date column or a date for a
// time column is 07006. A literal or expression is rounded half away from
// zero to an exact column's scale, as the CAST to its type does; a number a
// parameter gave (source is that parameter marker) keeps every non-zero
// digit or is 22001, as the parameter's own conversion would refuse it.
// Errors leave through the evaluator's exit.
VALUE* value_for_column(VALUE* value, const DAL_COLUMNINFO* column, EVALCTX* ctx, const NODE* source);
// Whether a value fits its column's length: false only for a text (long or
// not) with more characters than a CHAR or VARCHAR column holds.
bool text_fits_column(const VALUE* value, const DAL_COLUMNINFO* column);
// Whether a value fits its column's fraction of a second: false only for a
// timestamp with digits of a second beyond those a TIMESTAMP column is
// described with (its precision: a module's datetime fields keep whole
// seconds), which the server would drop.
bool fraction_fits_column(const VALUE* value, const DAL_COLUMNINFO* column);
// The 22008 message for such a value: "Datetime field overflow" and what the
// column keeps.
std::string fraction_overflow(const DAL_COLUMNINFO* column);

// ---- Replication --------------------------------------------------------------------

// Reads the connection's replication file into its replica list: 0 (also
// without a file), -1 with the diagnostic on the connection.
int init_replication(STMT* stmt);
// The next replica entry of the table after position (0: from the first);
// copies the replica's description and gives its column rows. 0 when there
// is none, else the entry's position (from 1).
int find_replica(DBC* dbc, const DAL_TABLEINFO* table, DAL_TABLEINFO* replica, DAL_COLUMNINFO** columns,
                 int position);
// Repeats a change that succeeded (result 0 or 1) on every replica of its
// table. The statement's own row count is kept. The result, or -1 after
// "Replicated ... failed".
int replicate_update(STMT* stmt, int result);
int replicate_delete(STMT* stmt, int result);
int replicate_insert(STMT* stmt, int result);
// True when the table has at least one replica.
bool has_replica(DBC* dbc, const DAL_TABLEINFO* table);

// The runners' work on the statement's current record, without replication
// (replication repeats these on each replica).
int insert_rows(STMT* stmt, INSERT_RECORD* record);
int update_rows(STMT* stmt, UPDATE_RECORD* record);
int delete_rows(STMT* stmt, DELETE_RECORD* record);
