// Helpers shared by the evaluator's files (not for use outside the engine's
// expression code).
#pragma once
#include <string>

#include "engine/evaluator.h"
#include "sql/nodes.h"
#include "support/value.h"

struct QUERY_SPEC;

// A fresh non-NULL value of no type in the context's pool; HY001 when none.
VALUE* eval_new_value(EVALCTX* ctx);
// A NULL value of a value type.
VALUE* eval_null_value(EVALCTX* ctx, int type);
// An independent copy of value in the context's pool (HY001 when none).
VALUE* eval_copy(EVALCTX* ctx, const VALUE* value);
inline void eval_release(EVALCTX* ctx, VALUE* value) {
    if (value) release_value(ctx->pool, value);
}
// Raises the diagnostic of a failed value operation (a ValueStatus); a
// status of VALUE_OK or VALUE_TRUNCATED returns.
void eval_check_status(EVALCTX* ctx, int status);

// Releases a value when the scope ends (also when an error unwinds).
struct ValueGuard {
    EVALCTX* ctx;
    VALUE* value;
    ValueGuard(EVALCTX* c, VALUE* v) : ctx(c), value(v) {}
    ~ValueGuard() { eval_release(ctx, value); }
    VALUE* release() {
        VALUE* v = value;
        value = nullptr;
        return v;
    }
    ValueGuard(const ValueGuard&) = delete;
    ValueGuard& operator=(const ValueGuard&) = delete;
};

// Switches the context's statement for a nested evaluation and restores it.
struct StatementSwitch {
    EVALCTX* ctx;
    STMT* saved;
    StatementSwitch(EVALCTX* c, STMT* s) : ctx(c), saved(c->statement) {
        if (s) c->statement = s;
    }
    ~StatementSwitch() { ctx->statement = saved; }
};

// Evaluates without a visit function.
inline VALUE* eval_plain(NODE* node, EVALCTX* ctx, int flags) {
    return evaluate_expr(node, ctx, nullptr, nullptr, flags);
}

// The value of an operand for a reading consumer: literals and row values
// are lent as they are (never changed nor released by the consumer), any
// other node is evaluated into a value of its own. Saves a copy per
// operand on every row.
// Arithmetic operands are computed into scratch when they need no memory.
VALUE* eval_borrow(NODE* node, EVALCTX* ctx, int flags, bool* owned, VALUE* scratch);
struct Operand {
    EVALCTX* ctx;
    bool owned;  // before value: eval_borrow sets it while value is made
    VALUE scratch;
    VALUE* value;
    // The scratch value is left uninitialised (it is filled only when used),
    // apart from its block, which the destructor looks at.
    Operand(EVALCTX* c, NODE* node, int flags) : ctx(c), owned(false), value(start(node, flags)) {}
    ~Operand() {
        if (owned) eval_release(ctx, value);
        if (scratch.block) tv_mem_free(nullptr, scratch.block);
    }
    // A value of the caller's own: the evaluated one, or a copy of a lent one.
    VALUE* take();

private:
    VALUE* start(NODE* node, int flags) {
        scratch.block = nullptr;
        return eval_borrow(node, ctx, flags, &owned, &scratch);
    }

public:
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;
};

// The truth value of a condition without making a VALUE for it where that
// can be avoided (logical operators and comparisons).
int eval_truth(NODE* node, EVALCTX* ctx, int flags);

// ---- Operators (operators.cpp) ---------------------------------------------

int truth_not(int truth);
int truth_and(int left, int right);
int truth_or(int left, int right);
int truth_of(const VALUE* value);
// left op right for the arithmetic, concatenation and unary-minus codes
// (left none for unary minus): a new value, or into when given and the
// result needs no memory of its own (numbers, datetimes, intervals).
VALUE* apply_arithmetic(EVALCTX* ctx, int op, VALUE* left, VALUE* right, VALUE* into = nullptr);
// The comparison codes 7 to 12: TRUTH_FALSE, TRUTH_TRUE or TRUTH_UNKNOWN.
int compare_for_truth(EVALCTX* ctx, int op, VALUE* left, VALUE* right);

// ---- Text of values ----------------------------------------------------------

// The whole text of a value: character text up to its length, a long value
// read whole, anything else as value_as_text writes it. NULL gives "".
std::string eval_value_text(EVALCTX* ctx, VALUE* value);
// At most max bytes of a long value (character or binary); *is_null set when
// the long value is NULL.
std::string read_long_value(EVALCTX* ctx, VALUE* value, size_t max, bool* is_null);

// ---- Predicates and conditionals (predicates.cpp) -------------------------

VALUE* eval_exists(EXISTS_NODE* node, EVALCTX* ctx, int flags);
VALUE* eval_like(LIKE_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags);
VALUE* eval_is_null(IS_NULL_NODE* node, EVALCTX* ctx, int flags);
VALUE* eval_in(IN_QUERY_NODE* node, EVALCTX* ctx, int flags);
VALUE* eval_quantified(QUANTIFIED_NODE* node, EVALCTX* ctx, int flags);
VALUE* eval_case(CASE_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags);
VALUE* eval_nullif(NULLIF_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags);
VALUE* eval_coalesce(COALESCE_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags);

// Sub-queries in expressions: the validated query of a sub-query node, its
// refresh, and its rows.
QUERY_SPEC* find_subquery(EVALCTX* ctx, QUERY_NODE* node);
// Refreshes a correlated sub-query; *rerun set when it was run again.
void refresh_subquery(EVALCTX* ctx, QUERY_SPEC* query, int* rerun);
// Fetches a row of the sub-query (SQL_FETCH_FIRST or SQL_FETCH_NEXT): true
// for a row, false at the end; HY000 "Rowset error in sub query" on failure.
bool fetch_subquery_row(EVALCTX* ctx, QUERY_SPEC* query, int orientation);
// A copy of the first result column of the sub-query's current row.
VALUE* subquery_first_value(EVALCTX* ctx, QUERY_SPEC* query);
// A scalar sub-query's single value: none when it has no row.
VALUE* run_scalar_subquery(EVALCTX* ctx, QUERY_NODE* node);

// ---- Set functions (set_functions.cpp) -----------------------------------

VALUE* eval_set_function(SET_FUNCTION_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags);

// ---- Function calls (function_call.cpp) ----------------------------------

VALUE* eval_function_call(FUNCTION_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags);
