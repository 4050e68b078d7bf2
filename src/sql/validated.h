// Validated records: what the validator makes from a parse tree and the
// engine runs. Every record starts with its 32-bit node kind, is made
// zero-filled with newNode in the statement's pool and lives until that pool is
// released. Fields marked "engine" are left zero by the validator and belong to
// the optimiser and executor.
#pragma once
#include <cstdint>

#include "frame/table_descriptions.h"
#include "frame/typeinfo.h"
#include "sql/nodes.h"
#include "support/list.h"
#include "support/pool.h"
#include "support/value.h"

struct STMT;
struct PARSE_HANDLE;

// Validated and execution node kinds.
enum : int32_t {
    VK_QUERY_SPEC = 400,
    VK_TABLE_SLOT = 401,
    VK_SELECT_ITEM = 402,
    VK_VALIDATED_LIST = 403,
    VK_CATALOG_EXEC = 404,
    VK_EXEC = 405,
    VK_AGGREGATE = 406,
    VK_CREATE_TABLE = 407,
    VK_COLUMN_DEF = 408,
    VK_DROP_TABLE = 409,
    VK_DROP_INDEX = 410,
    VK_CREATE_INDEX = 411,
    VK_INDEX_COLUMN = 412,
    VK_INSERT = 413,
    VK_VALUE_RECORD = 414,
    VK_DELETE = 415,
    VK_UPDATE = 416,
    VK_UPDATE_POS = 418,
    VK_JOIN = 419,
    VK_ALTER_DROP = 424,
    VK_ALTER_ADD = 425,
    VK_OUTER_REF = 429,
    VK_COMMIT = 430,
    VK_ROLLBACK = 431,
    VK_PROCEDURE = 432,
    VK_CREATE_USER = 433,
    VK_DROP_USER = 434,
};

// FROM-item codes stored in a resolved column reference in place of a slot
// index when the column is a select item of another query.
enum : int32_t {
    SLOT_SELECT_ALIAS = -1,   // a select-list alias (column number is item index + 1)
    SLOT_JOIN_LEFT = -2,      // an item of a join's left side
    SLOT_JOIN_RIGHT = -3,     // an item of a join's right side
    SLOT_DERIVED = -6,        // an item of a derived table or a join side seen from its ON condition
};

// Column flags of a TABLE_SLOT.
enum : int32_t {
    COLUMN_FLAG_UPDATABLE = 1,  // made updatable by SELECT ... FOR UPDATE
    COLUMN_FLAG_KEY = 2,
};

// Row-identifier key codes a link may report instead of a key column.
enum : int32_t {
    KEY_ROW_ID_INT = -1,
    KEY_ROW_ID_TEXT = -2,
    KEY_UNUSABLE = -3,
};

struct QUERY_SPEC;
struct SELECT_ITEM;

// One FROM item of a query.
struct TABLE_SLOT {
    int32_t kind;                // 401
    NODE* from_item;             // the table-reference parse node (125)
    DAL_TABLEINFO info;          // base table: from DALGetTableInfo; derived: pass_through 1
    DAL_COLUMNINFO* columns;     // base table: column rows (info.column_count); else none
    int32_t column_count;        // columns this FROM item offers (see validate_from_clause)
    int32_t* column_flags;       // [column_count + 1]: COLUMN_FLAG_...
    int32_t* update_flags;       // [column_count]: 1 when a positioned UPDATE may change the column
    int32_t* key_positions;      // [info.key_count]: column index or KEY_ROW_ID_...
    NODE* source;                // joined-table node (138) or derived query node (122)
    // engine
    int32_t numeric_format_known;
    int32_t numeric_format;
    int32_t capabilities_known;
    int32_t capabilities;
    int32_t deferred_read;
    int32_t source_started;
};

// One column of a select list.
struct SELECT_ITEM {
    int32_t kind;         // 402
    NODE* item;           // select-list item node (130), made for wildcard expansion
    int32_t sql_type;     // from extract_type_from_node
    TYPEINFO type;        // from extract_extended_type
    int32_t typed;        // 1 once sql_type and type are filled
    int32_t all_null;     // engine: while set the item evaluates to NULL (null_expr)
};

// The accumulator of one set function (the engine keeps its running state here).
struct AGGREGATE_RECORD {
    int32_t kind;            // 406
    int32_t argument_length; // engine
    NODE* function;          // the set-function node (144)
    void* distinct_tree;     // engine: TREE of DISTINCT values
    VALUE* value;            // engine: accumulated value
    int32_t count;           // engine: rows accumulated
};

// A column reference of a query that resolved to an outer query.
struct OUTER_REF {
    int32_t kind;        // 429
    COLUMN_REF* column;
};

// One grouping entry.
struct GROUP_ENTRY {
    NODE* expression;
    void* engine;  // engine
};

// One query specification: a SELECT term, sub-query, derived table, UNION
// member, FOR UPDATE query or keyset query.
struct QUERY_SPEC {
    int32_t kind;               // 400
    int32_t table_count;
    int32_t item_count;
    int32_t union_all;          // 1: joined to the member written before it by UNION ALL
    int32_t distinct;
    int32_t top;                // TOP n, 0 when absent
    int32_t top_given;          // 1 when the query has TOP, also TOP 0 (which yields no rows)
    NODE* query_node;           // query specification node (115)
    TABLE_SLOT** tables;        // [table_count]
    SELECT_ITEM** items;        // [item_count]
    NODE* having;
    NODE* subquery_node;        // sub-query / derived-table node (122) holding this query
    NODE* statement_node;       // SELECT statement node (113 or 114)
    int32_t for_update;
    LIST* select_aggregates;    // AGGREGATE_RECORD*
    LIST* having_aggregates;    // AGGREGATE_RECORD*
    LIST* having_columns;       // COLUMN_REF*
    QUERY_SPEC* next_member;    // UNION: the member written just before this one
    QUERY_SPEC* prev_member;    // UNION: the member written just after this one
    QUERY_SPEC* outer;          // enclosing query of a sub-query or derived table
    LIST* correlated_inner;     // QUERY_SPEC*: sub-queries to re-run when this row changes
    LIST* outer_refs;           // OUTER_REF*
    LIST* subqueries;           // QUERY_SPEC* of expression sub-queries
    LIST* derived;              // QUERY_SPEC* of derived tables
    LIST* column_refs;          // COLUMN_REF* resolved in this query, in the order met
    LIST* dependencies;         // engine (optimiser): outer columns of a derived table's WHERE
    int32_t group_count;
    GROUP_ENTRY* groups;        // [group_count]
    // engine: per-table current values
    VALUE*** column_values;
    VALUE** row_ids;
    char** row_id_text;
    LIST* parameters;           // PARAM_MARKER*: this query's and its sub-queries'
    LIST* disjuncts;            // operands of a top-level OR, when split
    // engine: DISTINCT, row function, execution
    void* distinct_sort;
    int32_t distinct_length;
    void* row_function;
    void* exec;
    int32_t keyset_capable;
    STMT* owner;                // engine
    int32_t correlated;         // 1 when this query refers to an outer query
    int32_t where_by_join;      // engine: the WHERE is the ON condition of the equality join this query
                                // is the inner side of; the join tests it, the query's run reads every row
    LIST* order_by;             // ORDER BY item nodes (133), on the last UNION member
    LIST* like_params;          // LIKE nodes whose pattern is a parameter
    // engine: statistics and hand-over
    void* statistics;
    int32_t handed_over;
    int32_t link_index;
    void* handover_iterator;
    MEM_HANDLE handover_pool;
    int32_t joined;             // 1 when a FROM item is a joined table
    PARSE_HANDLE* parse;        // parse handle made for this sub-query
    int32_t or_restriction;     // engine
    void* refresh_state;        // engine: outer values a correlated sub-query last ran with
    int32_t where_rewritten;    // engine: the disjunct list is the running execution's own
    // engine: a correlated EXISTS or IN sub-query run as a semi-join
    void* semi_plan;            // the equalities that correlate it, once looked for
    void* semi_run;             // the index of its rows for the running execution
    int32_t decorrelated;       // its execution runs without those equalities:
    NODE* decorrelated_where;   // the WHERE it then has (none: no other condition)
};

// All validated statements of one statement text.
struct VALIDATED_LIST {
    int32_t kind;   // 403
    int32_t count;
    LIST* records;  // one validated record per statement, in text order
};

// One joined table (reachable from the joined-table parse node).
struct JOIN_KEYS;

struct JOIN_RECORD {
    int32_t kind;          // 419
    NODE* left;            // sub-query node (122) of each side
    NODE* right;
    int32_t inner;         // 2 inner, 3 outer
    int32_t join_kind;     // 4 left or inner, 6 right, 8 full
    NODE* condition;       // ON, with the USING / NATURAL equalities added
    int32_t common_count;  // right-side columns merged into left-side ones
    int32_t* merged;       // [left items + right items]: 1 at a merged right-side item
    int32_t left_count;    // item counts of the two sides
    int32_t right_count;
    // engine: the run state of the join
    int32_t inner_row;     // number of the inner side's current row, from 0
    int32_t second_pass;   // FULL join: delivering the inner rows no outer row matched
    int32_t advance;       // second pass: the next inner row is to be found
    int32_t match_count;
    TREE* matched_rows;    // FULL join: inner row numbers that matched, 4-byte keys
    JOIN_KEYS* keys;       // equality join: the key index of the inner side, or none
};

// One target column of INSERT or UPDATE.
struct VALUE_RECORD {
    int32_t kind;             // 414
    NODE* expression;         // none for NULL and DEFAULT
    int32_t is_default;
    DAL_COLUMNINFO* column;
    int32_t column_index;
    QUERY_SPEC* subquery;     // UPDATE ... SET c = (sub-query)
};

struct INSERT_RECORD {
    int32_t kind;             // 413
    DAL_TABLEINFO info;
    DAL_COLUMNINFO* columns;  // [info.column_count]
    LIST* values;             // VALUE_RECORD*
    LIST* parameters;         // PARAM_MARKER*
    QUERY_SPEC* source;       // INSERT ... SELECT
    int32_t pass_through;
};

struct DELETE_RECORD {
    int32_t kind;             // 415
    DAL_TABLEINFO info;
    QUERY_SPEC* keyset;
    LIST* parameters;
    int32_t pass_through;
};

struct UPDATE_RECORD {
    int32_t kind;             // 416
    DAL_TABLEINFO info;
    DAL_COLUMNINFO* columns;
    QUERY_SPEC* keyset;
    LIST* set_list;           // VALUE_RECORD* in SET order
    LIST* parameters;
    int32_t pass_through;
};

// UPDATE ... WHERE CURRENT OF. The cursor's statement is found again by name
// when the update runs (statements can be freed between prepare and execute);
// the pointer is the one seen at prepare time and is only a hint.
struct UPDATE_POS_RECORD {
    int32_t kind;             // 418
    STMT* cursor_stmt;
    int32_t table_index;      // FROM item of the cursor's query
    LIST* set_list;           // VALUE_RECORD*
    LIST* parameters;
    char cursor_name[DAL_NAME_SIZE];
    // The cursor's table as it was at prepare time: the runner checks that
    // the cursor still reads that table before it changes a row.
    DAL_TABLEINFO table_info;
};

// ---- Definition statements

// One column of CREATE TABLE or ALTER TABLE ADD.
struct COLUMN_DEF_RECORD {
    int32_t kind;               // 408
    char* name;                 // at most 127 characters
    int32_t sql_type;
    int32_t length;             // character and binary lengths, leading precision of intervals
    int32_t size_word;          // not used by the runners
    int32_t precision;          // exact numerics; interval leading precision
    int32_t scale;              // exact numerics; interval fractional precision
    int32_t attribute;          // 1 signed, 0 UNSIGNED
    NODE* default_value;
    int32_t not_null;
    DAL_TABLEINFO ref_table;    // REFERENCES
    DAL_COLUMNINFO* ref_columns;
    int32_t ref_column;         // index of the referenced column, -1 for none
    int32_t reference;          // 1 with REFERENCES
    int32_t seed;               // identity seed and increment
    int32_t increment;
    int32_t identity;           // 1 when the column is an identity column
    char* as_text;
    int32_t on_key;             // column-level PRIMARY KEY ON KEY (n)
};

// A UNIQUE or CHECK constraint gathered by the validator.
struct DDL_CONSTRAINT {
    int32_t kind;        // 136
    int32_t constraint;  // 1 UNIQUE, 3 CHECK
    LIST* columns;       // UNIQUE: COLUMN_DEF_RECORD* (CREATE TABLE) or IDENTIFIER* (ALTER TABLE)
    NODE* condition;     // CHECK
};

struct CREATE_TABLE_RECORD {
    int32_t kind;             // 407
    DAL_TABLEINFO info;       // names copied from the statement
    LIST* columns;            // COLUMN_DEF_RECORD*
    LIST* constraints;        // DDL_CONSTRAINT*
    LIST* primary_key;        // COLUMN_DEF_RECORD*
    char* location;           // CREATE TABLE t ON 'text'
    int32_t on_key;
};

struct ALTER_ADD_RECORD {
    int32_t kind;             // 425
    DAL_TABLEINFO info;
    DAL_COLUMNINFO* rows;
    LIST* columns;            // COLUMN_DEF_RECORD*
    LIST* constraints;        // DDL_CONSTRAINT*
    LIST* primary_key;        // DAL_COLUMNINFO* of each key column
};

struct ALTER_DROP_RECORD {
    int32_t kind;             // 424
    DAL_TABLEINFO info;
    DAL_COLUMNINFO* rows;
    char* column;
    int32_t column_number;    // from 1
    int32_t drop_behaviour;
};

struct INDEX_COLUMN_RECORD {
    int32_t kind;             // 412
    DAL_COLUMNINFO* column;
    int32_t order;            // 1 ascending, 2 descending
};

struct CREATE_INDEX_RECORD {
    int32_t kind;             // 411
    DAL_TABLEINFO info;
    char catalog[DAL_NAME_SIZE];
    char schema[DAL_NAME_SIZE];
    char name[DAL_NAME_SIZE];
    DAL_COLUMNINFO* rows;
    LIST* columns;            // INDEX_COLUMN_RECORD*
    int32_t unique;
    int32_t on_key;
};

struct DROP_INDEX_RECORD {
    int32_t kind;             // 410
    char catalog[DAL_NAME_SIZE];
    char schema[DAL_NAME_SIZE];
    char name[DAL_NAME_SIZE];
    DAL_TABLEINFO info;
};

struct DROP_TABLE_RECORD {
    int32_t kind;             // 409
    DAL_TABLEINFO info;
    int32_t drop_behaviour;
};

// CREATE USER and DROP USER.
struct CREATE_USER_RECORD {
    int32_t kind;          // 433
    char* user;
    char* authorization;   // handed to the multiplexor as the password; none when absent
    char* in;              // link name; none when absent
};

struct DROP_USER_RECORD {
    int32_t kind;  // 434
    char* user;
    char* in;
};

// Join-condition resolution side flag values.
enum : int32_t { JOIN_SIDE_SECOND = 0, JOIN_SIDE_FIRST = 1 };

// The validation context. Every nested scope works on a copy, so flags set
// in a scope do not leak out. The statement comes first: extract_extended_type
// and the links treat the context as "a record whose first word is the STMT".
struct VALIDATE_CTX {
    STMT* stmt;
    int32_t error;           // -1 after an error was posted
    NODE* current;           // QUERY_SPEC while a query is validated, else the statement record
    int32_t in_select_list;
    int32_t in_having;
    int32_t aggregate_seen;
    JOIN_RECORD* join;       // the joined table whose ON condition is being walked
    LIST** join_params;      // where parameter markers of an ON condition go
    int32_t depth;           // nesting depth of sub-queries (bounded)
};

inline QUERY_SPEC* ctx_query(const VALIDATE_CTX* ctx) {
    return (ctx->current && node_kind(ctx->current) == VK_QUERY_SPEC) ? reinterpret_cast<QUERY_SPEC*>(ctx->current)
                                                                        : nullptr;
}

// ---------------------------------------------------------------------------
// Entry points

// Validates every statement of the statement's parse handle into a
// VALIDATED_LIST made in the statement pool and handed back in *validated.
// 0, or -1 with a diagnostic posted and *validated none.
int sql92_validate(STMT* stmt, VALIDATED_LIST** validated);

// One query term (query specification with GROUP BY and HAVING) into the
// context's current QUERY_SPEC: 0, or -1 with the diagnostic posted.
int validate_query_specification(NODE* query, VALIDATE_CTX* ctx);
// The same inside the validator: leaves by EngineError on failure.
void validate_query_term(NODE* query, VALIDATE_CTX* ctx);
void validate_query_expression(NODE* expression, VALIDATE_CTX* ctx);

// Error exits: post one diagnostic and throw EngineError. Never return.
[[noreturn]] void validate_general_error(VALIDATE_CTX* ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void validate_distinct_error(VALIDATE_CTX* ctx, const char* sqlstate, const char* text);
// A failed link call has posted its own diagnostic: just leave.
[[noreturn]] void validate_link_error(VALIDATE_CTX* ctx);

// Typing (expression type or TYPE_UNTYPED / TYPE_NULL / TYPE_TRUTH / TYPE_CONFLICT).
// expression_type leaves by EngineError after posting a typing error;
// extract_type_from_node answers TYPE_CONFLICT then.
int32_t expression_type(NODE* node, VALIDATE_CTX* ctx);
int extract_type_from_node(NODE* node, VALIDATE_CTX* ctx);
// Description of an expression; nodes it does not describe leave dest as it
// was. context is any record whose first word is the STMT.
void extract_extended_type(NODE* node, void* context, TYPEINFO* dest);

// The expression walker: operands first, then the node.
using EXPR_VISITOR = void (*)(NODE* node, void* user);
void inorder_traverse_expression(NODE* node, EXPR_VISITOR visitor, void* user);

// Used-column marking.
void check_columns(QUERY_SPEC* query, VALIDATE_CTX* ctx);
void check_columns_no_select(QUERY_SPEC* query, VALIDATE_CTX* ctx);
