// The expression evaluator: turns a validated expression tree into a VALUE
// for the current row of a statement, with three-valued logic, arithmetic,
// comparisons, column references read on demand, literals fixed at execution,
// parameters, predicates, set functions, CAST, LIKE and scalar functions.
//
// Errors: the evaluator posts one diagnostic on the context's statement
// (origin "ODBC3.0", level 1), sets the context's status to -1 and throws
// EngineError (support/engine_error.h). Whoever builds an EVALCTX catches it
// there; cb_eval_expression and check_expression do so for their callers.
#pragma once
#include <sql.h>

#include <cstdint>

#include "support/pool.h"
#include "support/value.h"

struct STMT;
struct NODE;
struct QUERY_SPEC;
struct SELECT_ITEM;
struct EVALCTX;
struct DAL_ITERATOR;
struct TABLE_SLOT;

// Visit mode: called with every column reference (without a stored value)
// that the walked expression needs, and the caller's argument.
using EVAL_VISIT = void (*)(void* node, void* arg);
using EVALUATOR = VALUE* (*)(NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* visit_arg, int flags);

// Flags of evaluate_expr.
enum : int {
    EVAL_AND_EARLY_STOP = 1,  // an AND may stop once its left side is not TRUE
    EVAL_PLAIN = 2,           // what cb_eval_expression and check_expression pass; no effect
    EVAL_RESTRICTION = 4,     // LIKE and IS NULL yield NULL unevaluated
};

// Truth values (set_trivalue_in_value / get_trivalue_from_value).
enum : int { TRUTH_FALSE = 0, TRUTH_TRUE = 1, TRUTH_UNKNOWN = 2 };

// How an evaluation reaches the child statement of a sub-query: re-running it
// when the outer values it reads changed (*changed 1 then; 0, or -1 after a
// diagnostic) and moving through its rows (fetch_positioned's results). A
// context without one uses the engine's own (refresh_correlated_querie and
// the child statement's row function); the evaluator's unit tests give their
// own sub-queries here.
struct SUBQUERY_ACCESS {
    int (*refresh)(QUERY_SPEC* query, int* changed);
    int (*fetch)(STMT* child, int orientation, SQLLEN offset);
};

// Built by each caller on its own stack.
struct EVALCTX {
    int32_t status;       // 0 while the evaluation runs, -1 after an error
    STMT* statement;      // whose row, parameters, diagnostics and start instant are used
    MEM_HANDLE pool;      // where every result VALUE is made
    EVALUATOR evaluator;  // evaluate_expr, for scalar-function handlers
    const SUBQUERY_ACCESS* subqueries = nullptr;  // none: the engine's own
};

// A fresh context for statement, results in pool.
inline EVALCTX make_evalctx(STMT* statement, MEM_HANDLE pool);

// Evaluates node (a parse-tree expression node, or a SELECT_ITEM seen as a
// NODE) into a new
// VALUE of ctx->pool that the caller releases with release_value. No node
// gives a NULL value. With a visit function the tree is walked instead and
// most nodes give none. Throws EngineError after posting the diagnostic.
VALUE* evaluate_expr(NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* visit_arg, int flags);
// evaluate_expr for a consumer that keeps one value from row to row (a
// result column's current value): a value the expression only lends (a column
// of the current row, a stored value, a literal) is copied into *target,
// whose memory is reused; any other result replaces *target, which is
// released. *target may be none at first. Errors post and throw as
// evaluate_expr's do, leaving *target as it was.
void evaluate_into(NODE* node, EVALCTX* ctx, VALUE** target);

// For callers outside the engine (sql/expression_service.h, the DDL runner):
// evaluate with their own context. cb_eval_expression
// gives the value or none after an error (diagnostic posted); check_expression
// stores 1 in *truth when the predicate is TRUE, else 0, and returns 0, or -1
// when there was no value or an error.
VALUE* cb_eval_expression(void* node, MEM_HANDLE pool, STMT* statement);
int check_expression(int* truth, void* node, MEM_HANDLE pool, STMT* statement);

// Posts sqlstate/message on the context's statement and throws EngineError.
[[noreturn]] void evaluate_distinct_error(EVALCTX* ctx, const char* sqlstate, const char* message);
// As evaluate_distinct_error when a called routine (a literal parser) has
// already posted the diagnostic: just marks the failure and leaves.
[[noreturn]] void evaluate_posted_error(EVALCTX* ctx);

// Sets (flag non-zero) or clears the all-NULL switch of a select item; while
// it is set the item evaluates to NULL (outer-join NULL rows).
void null_expr(SELECT_ITEM* item, int flag);

// Where a column value whose reading was put off comes from. The executor
// marks such a value with deferred = 1, owner = its DEFERRED_SOURCE and
// flags = the column number (from 1).
struct DEFERRED_SOURCE {
    DAL_ITERATOR* iterator;
    TABLE_SLOT* table;  // remembers whether the link delivers numeric structures
};

// Reads a value whose reading was put off when its row was fetched: -1 when
// the link failed, else the link's result (0, or 1 with information).
int deferred_read(VALUE* value);

// Truth values in VALUEs, in the pool.
VALUE* make_truth(EVALCTX* ctx, int truth);

inline EVALCTX make_evalctx(STMT* statement, MEM_HANDLE pool) {
    return EVALCTX{0, statement, pool, evaluate_expr};
}
