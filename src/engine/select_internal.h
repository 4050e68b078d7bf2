// Helpers shared by select execution and the optimiser: what a condition's
// parts are, and which of them can be handed to a table's link.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/executor.h"
#include "sql/nodes.h"
#include "sql/validated.h"
#include "support/diag.h"

// The column reference a node is, or none.
inline COLUMN_REF* as_column_ref(NODE* node) {
    return node_kind(node) == NODE_COLUMN_REF ? node_as<COLUMN_REF>(node) : nullptr;
}

inline OPERATOR_NODE* as_operator(NODE* node, int op_class) {
    if (node_kind(node) != NODE_OPERATOR) return nullptr;
    auto* op = node_as<OPERATOR_NODE>(node);
    return op->op_class == op_class ? op : nullptr;
}

// The query's WHERE condition (in its parse node), or none.
NODE* query_where(const QUERY_SPEC* query);

// True for a reference to a column of the query's base table t as it stands
// in t's current row: not a select-list alias, not another query's column.
bool is_plain_column_of(const COLUMN_REF* ref, const QUERY_SPEC* query, int t);

// The value a link is sent for a comparison of a column with v: v in the
// column's own type when that conversion is exact; none otherwise.
VALUE* exact_restriction_value(const VALUE* v, const DAL_COLUMNINFO* column, int op, MEM_HANDLE pool);

// One restriction as the optimiser finds it, before it is made a RESTRICTION.
struct RESTRICTION_SPEC {
    int32_t column_number;   // from 1
    int32_t second_number;   // column-to-column: the other column (from 1), else 0
    int32_t op;              // DAL_OP_...
    NODE* expression;        // value side, or the predicate node (LIKE, IS NULL, IN)
    COLUMN_REF* column_node; // the subject
};

// The restrictions a condition gives table t when the tables stand at the
// positions given (position[table], 0 the innermost loop). Only the
// conjuncts at the top of the condition are looked at (in OR mode, the
// alternatives at its top instead). *complete is false when some conjunct
// (alternative) gave no restriction.
void find_restrictions(const QUERY_SPEC* query, NODE* condition, int t, const int* position, bool or_mode,
                       std::vector<RESTRICTION_SPEC>* out, bool* complete);

// Operator read the other way round (5 < a is a > 5).
inline int32_t mirrored_operator(int32_t op) {
    switch (op) {
        case DAL_OP_LT: return DAL_OP_GT;
        case DAL_OP_GT: return DAL_OP_LT;
        case DAL_OP_GE: return DAL_OP_LE;
        case DAL_OP_LE: return DAL_OP_GE;
        default: return op;
    }
}

// start_table_scan, with a table the link no longer knows reported as an
// error (HY000, native error 10006).
DAL_RESULT start_scan_checked(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec);

// The statement's row limit for a query: the smaller of TOP and
// SQL_ATTR_MAX_ROWS where both are set (a child statement never takes the
// attribute), 0 for none.
int32_t select_row_limit(const STMT* stmt, const QUERY_SPEC* query);

// Posts HY001 "Memory allocation error" (origin "ISO 9075", level 2) into
// the statement's diagnostics; -1.
int select_no_memory(DIAG_HEADER* diag);
// Posts HY000 "General error: <text>" with a native error; -1.
int select_general_error(DIAG_HEADER* diag, int native, const char* text);
