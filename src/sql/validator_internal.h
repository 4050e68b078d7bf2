// Shared internals of the validator's files (not for other subsystems).
#pragma once
#include <cstddef>
#include <cstdint>

#include "sql/names.h"
#include "sql/nodes.h"
#include "sql/validated.h"

struct DIAG_HEADER;

// The statement record's parts the validator uses.
MEM_HANDLE vpool(VALIDATE_CTX* ctx);
DIAG_HEADER* vdiag(VALIDATE_CTX* ctx);
DAL_HANDLE* vdal(VALIDATE_CTX* ctx);

// Table, column and key descriptions through the connection's lookups
// (DBC::tables), asked on behalf of the statement. Without lookups the
// answers are those of a connection without a multiplexor: DAL_ERROR for
// tables and keys, DAL_NOT_FOUND for columns.
DAL_RESULT vtable_info(VALIDATE_CTX* ctx, const char* link, int32_t link_len, const char* catalog,
                       int32_t catalog_len, const char* schema, int32_t schema_len, const char* table,
                       int32_t table_len, DAL_TABLEINFO* info);
DAL_RESULT vcolumn_info(VALIDATE_CTX* ctx, const char* catalog, int32_t catalog_len, const char* schema,
                        int32_t schema_len, const char* table, int32_t table_len, int32_t count,
                        DAL_COLUMNINFO* columns, DAL_TABLEINFO* info);
DAL_RESULT vpk_info(VALIDATE_CTX* ctx, const char* catalog, int32_t catalog_len, const char* schema,
                    int32_t schema_len, const char* table, int32_t table_len, int32_t count, DAL_PKINFO* keys,
                    DAL_TABLEINFO* info, void* extra);

// Zero-filled memory and records in the statement's pool (HY001 on failure).
void* valloc(VALIDATE_CTX* ctx, size_t size);
template <typename T>
T* vnew(VALIDATE_CTX* ctx, int32_t kind) {
    T* node = static_cast<T*>(valloc(ctx, sizeof(T)));
    *reinterpret_cast<int32_t*>(node) = kind;
    return node;
}
template <typename T>
T* varray(VALIDATE_CTX* ctx, size_t count) {
    return static_cast<T*>(valloc(ctx, (count ? count : 1) * sizeof(T)));
}
LIST* vappend(VALIDATE_CTX* ctx, LIST* list, void* item);
// Appends item unless it is already in the list.
LIST* vappend_once(VALIDATE_CTX* ctx, LIST* list, void* item);
// A copy of text in the statement's pool, as an identifier.
IDENTIFIER* vident(VALIDATE_CTX* ctx, const char* text, int32_t delimited);
char* vstrdup(VALIDATE_CTX* ctx, const char* text);

// Error exit for allocation failures and for table lookups (origin "ISO 9075").
[[noreturn]] void validate_memory_error(VALIDATE_CTX* ctx);
// Whether an expression holds a set function of its own query (those of its
// sub-queries are theirs).
bool holds_set_function(NODE* node);
// Refuses (42000, naming the column) a long value used as a key of ORDER BY,
// GROUP BY, DISTINCT or a set function (how names which).
void refuse_long_key(VALIDATE_CTX* ctx, NODE* operand, int32_t type, const char* how);
// Refuses a long result column of a DISTINCT or UNION query (head: its
// member written last) whose table's key is not selected beside it.
void refuse_long_distinct(QUERY_SPEC* head, VALIDATE_CTX* ctx);

[[noreturn]] void validate_iso_error(VALIDATE_CTX* ctx, const char* sqlstate, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void validate_table_not_found(VALIDATE_CTX* ctx, const QUALIFIED_NAME* name);
// 42S22 naming the column as written (with its qualifier, when given); where
// says where it was looked for ("specified tables", "table").
[[noreturn]] void validate_column_not_found(VALIDATE_CTX* ctx, const IDENTIFIER* qualifier,
                                            const IDENTIFIER* column, const char* where);

// A new query record (keyset-capable) in the statement's pool.
QUERY_SPEC* new_query_spec(VALIDATE_CTX* ctx);

// ---- Queries (validate_query.cpp)
void validate_from_and_select(QUERY_SPEC_NODE* spec, VALIDATE_CTX* ctx);
void validate_select_list_without_from(QUERY_SPEC_NODE* spec, VALIDATE_CTX* ctx);
// The resolution callback of every expression walk (user is the VALIDATE_CTX).
void resolve_node(NODE* node, void* ctx);
void walk_resolve(NODE* expression, VALIDATE_CTX* ctx);
// Columns a FROM item offers (base: its table's, derived: its query's items,
// joined: left + right less merged).
int32_t slot_column_count(const TABLE_SLOT* slot);
// Name of a select item: its alias, else the column name of a column
// expression, else none; delimited set accordingly.
const char* select_item_name(const SELECT_ITEM* item, int32_t* delimited);
COLUMN_REF* select_item_column(const SELECT_ITEM* item);
// Whether ref names the select item of a derived table called correlation:
// unqualified, by the item's alias or column name; qualified, a column item
// by the qualifiers it has inside the derived query, or by the correlation
// name when it has none there.
bool derived_column_matches(const COLUMN_REF* ref, const SELECT_ITEM* item, const IDENTIFIER* correlation);
void validate_having_and_grouping(QUERY_NODE* query, VALIDATE_CTX* ctx);
void validate_select_stmt(QUERY_STMT_NODE* stmt, VALIDATE_CTX* ctx);
void validate_select_upd_stmt(FOR_UPDATE_NODE* stmt, VALIDATE_CTX* ctx);

// ---- Joins, sub-queries, grouping, UNION, keys (validate_join.cpp)
enum { SUBQUERY_DERIVED = 0, SUBQUERY_EXPRESSION = 1 };
QUERY_SPEC* validate_sub_query(VALIDATE_CTX* ctx, QUERY_NODE* node, int kind, IDENTIFIER* correlation);
QUERY_SPEC* validate_sub_query_optional_check(VALIDATE_CTX* ctx, QUERY_NODE* node, int kind,
                                              IDENTIFIER* correlation, int full);
JOIN_RECORD* validate_joined_table(VALIDATE_CTX* ctx, JOINED_TABLE_NODE* join);
void merge_joined_table(VALIDATE_CTX* ctx, JOINED_TABLE_NODE* join);
void validate_group_by(QUERY_NODE* query, VALIDATE_CTX* ctx);
void extract_keyset_values(VALIDATE_CTX* ctx);
void propagate_correlation(QUERY_SPEC* query, VALIDATE_CTX* ctx);
void extract_or_func(NODE* node, void* ctx);
// The query made for a sub-query node (122), or none.
inline QUERY_SPEC* query_of(const NODE* node) {
    return node_kind(node) == NODE_QUERY ? node_as<QUERY_NODE>(node)->validated : nullptr;
}
// The two side queries of a join.
QUERY_SPEC* join_left_query(const JOIN_RECORD* join);
QUERY_SPEC* join_right_query(const JOIN_RECORD* join);
// A made query node SELECT ALL * FROM tref [WHERE where].
QUERY_NODE* make_select_star(VALIDATE_CTX* ctx, TABLE_REF_NODE* tref, NODE* where);

// ---- Data changes (validate_dml.cpp)
void validate_insert(INSERT_NODE* stmt, VALIDATE_CTX* ctx);
void validate_update(UPDATE_SEARCHED_NODE* stmt, VALIDATE_CTX* ctx);
void validate_delete(DELETE_SEARCHED_NODE* stmt, VALIDATE_CTX* ctx);
void validate_update_pos(UPDATE_POSITIONED_NODE* stmt, VALIDATE_CTX* ctx);
void validate_delete_pos(DELETE_POSITIONED_NODE* stmt, VALIDATE_CTX* ctx);

// ---- Definition statements (validate_ddl.cpp)
void validate_ddl(NODE* statement, VALIDATE_CTX* ctx);
int validate_ddl_function_code(int32_t kind);

// ---- Typing helpers (typing.cpp)
// Type of a column reference after resolution (TYPE_CONFLICT when unresolved).
int32_t column_ref_type(const COLUMN_REF* ref);
// Can a value of type v be stored in a column of type t (same class, or castable).
bool value_fits_column(int32_t v, int32_t t);
// The type ABS of an argument of type t keeps: a whole or exact number's own
// (BIT as INTEGER); 0 for any other (ABS is then a DOUBLE).
int32_t abs_argument_type(int32_t t);

// ---- Statement services (stmt_access.cpp)
// The connection's state machine after a change or a DDL statement.
void apply_transaction_step(VALIDATE_CTX* ctx);
PARSE_HANDLE* statement_parse(STMT* stmt);
void set_statement_parse(STMT* stmt, PARSE_HANDLE* parse);
PARSE_HANDLE* new_sub_parse(VALIDATE_CTX* ctx, NODE* subquery);
int32_t statement_odbc_version(STMT* stmt);
int can_cast(int32_t source, int32_t target);
// Compiles a literal LIKE pattern through the engine's expression service
// (sql/expression_service.h); 0 on success.
int compile_like_pattern(VALIDATE_CTX* ctx, NODE* like);
