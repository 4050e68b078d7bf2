// Node builders and rewrites of the grammar's semantic actions. Every builder
// allocates in the parse's pool; running out of memory or rejecting the text
// ends the parse through ParseAbort (sql_internal.h).
#pragma once
#include "sql/sql_internal.h"

namespace sql92 {

// A zero-filled node of kind; ends the parse when memory runs out.
void* alloc_node(PARSE_HANDLE* ph, size_t size, int32_t kind);
template <typename T>
T* mk(PARSE_HANDLE* ph, int32_t kind) {
    return static_cast<T*>(alloc_node(ph, sizeof(T), kind));
}
template <typename T>
NODE* as_node(T* p) {
    return reinterpret_cast<NODE*>(p);
}

LIST_NODE* list_new(PARSE_HANDLE* ph, void* first_item);
LIST_NODE* list_add(PARSE_HANDLE* ph, LIST_NODE* list, void* item);

// An action rejects the text: "message near 'token'", result -1.
[[noreturn]] void reject(PARSE_HANDLE* ph, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A syntax error found by an action (result 1).
[[noreturn]] void syntax_error(PARSE_HANDLE* ph);

int to_int(const char* digits);  // clamped to the int32 range

// Names.
IDENTIFIER* ident(PARSE_HANDLE* ph, char* text, int delimited);
// Name paths: a list of IDENTIFIERs, null items for the empty places.
COLUMN_REF* column_ref(PARSE_HANDLE* ph, LIST_NODE* parts);
QUALIFIED_NAME* table_name(PARSE_HANDLE* ph, LIST_NODE* parts);
// prefix.* in a select list.
NODE* wildcard(PARSE_HANDLE* ph, LIST_NODE* prefix);
// A select item: begin returns the state of the item around it (an item
// may hold a sub-query, and so the items of that query), which end restores.
int select_item_begin(PARSE_HANDLE* ph);
SELECT_ITEM_NODE* select_item_end(PARSE_HANDLE* ph, NODE* expr, IDENTIFIER* alias, int outer);

// Expressions and conditions.
NODE* op(PARSE_HANDLE* ph, int32_t op_class, int32_t code, NODE* left, NODE* right);
NODE* negate(PARSE_HANDLE* ph, NODE* condition);
NODE* between(PARSE_HANDLE* ph, NODE* x, NODE* low, NODE* high, int negated);
NODE* in_list(PARSE_HANDLE* ph, NODE* x, LIST_NODE* values, int negated);
NODE* overlaps(PARSE_HANDLE* ph, LIST_NODE* left, LIST_NODE* right);
NODE* iif(PARSE_HANDLE* ph, NODE* test, int is_condition, NODE* then_value, NODE* else_value);
NODE* case_node(PARSE_HANDLE* ph, NODE* operand, LIST_NODE* whens, NODE* else_expr);
NODE* when_node(PARSE_HANDLE* ph, NODE* condition, NODE* result);

// Functions.
NODE* function_call(PARSE_HANDLE* ph, const char* name, LIST_NODE* args);
NODE* syntax_function(PARSE_HANDLE* ph, int id, NODE* op1, NODE* op2, NODE* op3);
NODE* set_function(PARSE_HANDLE* ph, int function, int distinct, NODE* arg);
NODE* trim_spec(PARSE_HANDLE* ph, int side, NODE* character, NODE* source);
NODE* cast(PARSE_HANDLE* ph, NODE* operand, DATA_TYPE_NODE* type);

// Literals (the Invalid ... literal messages on failure).
NODE* literal(PARSE_HANDLE* ph, int kind, const char* text);
NODE* number(PARSE_HANDLE* ph, const char* int_digits, const char* frac_digits);
NODE* approx(PARSE_HANDLE* ph, const char* text);
NODE* current(PARSE_HANDLE* ph, int kind, int precision);
NODE* param(PARSE_HANDLE* ph);
NODE* interval_literal(PARSE_HANDLE* ph, char sign, const char* text, INTERVAL_QUALIFIER_NODE* qualifier);

// Data types and interval qualifiers.
DATA_TYPE_NODE* data_type(PARSE_HANDLE* ph, int sql_type, int length);
// NATIONAL CHARACTER [VARYING]: word must be NATIONAL (any case).
DATA_TYPE_NODE* national_type(PARSE_HANDLE* ph, const char* word, int sql_type, int length);
// LONG NVARCHAR: word is the name read after LONG.
DATA_TYPE_NODE* long_national_type(PARSE_HANDLE* ph, const char* word);
PREC_SCALE_NODE* prec_scale(PARSE_HANDLE* ph, int precision, int scale);
INTERVAL_FIELD_NODE* interval_field(PARSE_HANDLE* ph, int field, int precision, PREC_SCALE_NODE* pair);
INTERVAL_QUALIFIER_NODE* interval_qualifier(PARSE_HANDLE* ph, INTERVAL_FIELD_NODE* start, INTERVAL_FIELD_NODE* end,
                                            INTERVAL_FIELD_NODE* single);
DATA_TYPE_NODE* interval_type(PARSE_HANDLE* ph, INTERVAL_QUALIFIER_NODE* q);

// Statements and clauses.
QUERY_EXPR_NODE* query_expr(PARSE_HANDLE* ph, QUERY_EXPR_NODE* left, QUERY_EXPR_NODE* right, int all, QUERY_NODE* q);
TABLE_REF_NODE* table_ref(PARSE_HANDLE* ph, QUALIFIED_NAME* table, IDENTIFIER* correlation, JOINED_TABLE_NODE* join,
                          QUERY_NODE* derived);
JOINED_TABLE_NODE* joined_table(PARSE_HANDLE* ph, TABLE_REF_NODE* left, int natural, JOIN_TYPE_NODE* type,
                                 TABLE_REF_NODE* right, JOIN_SPEC_NODE* spec);

}  // namespace sql92

namespace sql92 {

// Small builders of statement parts.
NODE* user_node(PARSE_HANDLE* ph, IDENTIFIER* user, IDENTIFIER* authorization, IDENTIFIER* in);
NODE* index_column(PARSE_HANDLE* ph, IDENTIFIER* column, int order);
NODE* privilege(PARSE_HANDLE* ph, int privilege, LIST_NODE* columns);
INSERT_SOURCE_NODE* insert_source(PARSE_HANDLE* ph, int default_values, LIST_NODE* columns, QUERY_NODE* query,
                                  LIST_NODE* values);
NODE* values_entry(PARSE_HANDLE* ph, int entry);
NODE* set_item(PARSE_HANDLE* ph, IDENTIFIER* column, int set_null, int set_default, NODE* value, QUERY_NODE* query);
NODE* call_node(PARSE_HANDLE* ph, QUALIFIED_NAME* procedure, LIST_NODE* params, PARAM_MARKER* return_marker);
NODE* table_element(PARSE_HANDLE* ph, COLUMN_DEF_NODE* column, TABLE_CONSTRAINT_NODE* constraint);
COLUMN_CONSTRAINT_NODE* column_constraint(PARSE_HANDLE* ph, int constraint);
TABLE_CONSTRAINT_NODE* table_constraint(PARSE_HANDLE* ph, int constraint);
NODE* as_entry(PARSE_HANDLE* ph, IDENTIFIER* name, NODE* expr);
JOIN_TYPE_NODE* join_type(PARSE_HANDLE* ph, int join_kind, int outer);
// The integer literal standing for a datetime field (0 YEAR ... 5 SECOND).
NODE* field_literal(PARSE_HANDLE* ph, int field);

}  // namespace sql92
