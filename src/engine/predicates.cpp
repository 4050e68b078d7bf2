// Predicates (EXISTS, LIKE, IS NULL, IN, ANY/ALL), the conditional
// expressions (CASE, NULLIF, COALESCE) and the driving of sub-queries.
#include <cstring>

#include "engine/cast.h"
#include "engine/eval_internal.h"
#include "engine/execution.h"
#include "engine/like.h"
#include "engine/row_access.h"
#include "engine/semi_join.h"
#include "engine/subquery.h"
#include "engine/tree.h"
#include "frame/handles.h"
#include "sql/promote.h"
#include "sql/validated.h"
#include "stmt/engine_seam.h"
#include "support/numeric.h"

// ---- Sub-queries ----------------------------------------------------------------

QUERY_SPEC* find_subquery(EVALCTX* ctx, QUERY_NODE* node) {
    if (node && node->validated) return node->validated;
    STMT* stmt = ctx->statement;
    QUERY_SPEC* query = stmt && node_kind(current_exec_of(stmt)) == VK_QUERY_SPEC
                            ? reinterpret_cast<QUERY_SPEC*>(current_exec_of(stmt))
                            : nullptr;
    // The sub-query belongs to the executing query or to one it stands in.
    for (; query; query = query->outer)
        for (void* item : ListItems(query->subqueries)) {
            QUERY_SPEC* sub = static_cast<QUERY_SPEC*>(item);
            if (sub->subquery_node == reinterpret_cast<NODE*>(node)) return sub;
        }
    evaluate_distinct_error(ctx, "HY000", "Rowset error in sub query");
}

void refresh_subquery(EVALCTX* ctx, QUERY_SPEC* query, int* rerun) {
    *rerun = 0;
    if (!ctx->statement || !ctx->statement->dbc) return;
    auto refresh = ctx->subqueries ? ctx->subqueries->refresh : refresh_correlated_querie;
    if (refresh(query, rerun) == -1) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
}

bool fetch_subquery_row(EVALCTX* ctx, QUERY_SPEC* query, int orientation) {
    STMT* child = query->owner;
    if (!ctx->statement || !ctx->statement->dbc || !child)
        evaluate_distinct_error(ctx, "HY000", "Rowset error in sub query");
    auto fetch = ctx->subqueries ? ctx->subqueries->fetch : fetch_positioned;
    int rc = fetch(child, orientation, 0);
    if (rc == 0 || rc == 1) return true;
    if (rc == SQL_NO_DATA) return false;
    evaluate_distinct_error(ctx, "HY000", "Rowset error in sub query");
}

VALUE* subquery_first_value(EVALCTX* ctx, QUERY_SPEC* query) {
    bool failed = false;
    VALUE* v = statement_result_value(query->owner, 1, &failed);
    if (failed || !v) evaluate_distinct_error(ctx, "HY000", "Data Read Error");
    if (v->deferred && deferred_read(v) == -1) evaluate_distinct_error(ctx, "HY000", "Data Read Error");
    return eval_copy(ctx, v);
}

VALUE* run_scalar_subquery(EVALCTX* ctx, QUERY_NODE* node) {
    QUERY_SPEC* query = find_subquery(ctx, node);
    int rerun;
    refresh_subquery(ctx, query, &rerun);
    if (!fetch_subquery_row(ctx, query, SQL_FETCH_FIRST)) return nullptr;
    ValueGuard first(ctx, subquery_first_value(ctx, query));
    // A second row makes the sub-query unusable as a value.
    if (fetch_subquery_row(ctx, query, SQL_FETCH_NEXT))
        evaluate_distinct_error(ctx, "HY000", "Sub query has more than one row");
    return first.release();
}

// ---- EXISTS, LIKE, IS NULL ----------------------------------------------------------

namespace {
int maybe_not(int negated, int truth) { return negated ? truth_not(truth) : truth; }
}  // namespace

VALUE* eval_exists(EXISTS_NODE* node, EVALCTX* ctx, int) {
    QUERY_SPEC* query = find_subquery(ctx, node->query);
    int truth;
    if (semi_join_answer(ctx, query, nullptr, false, &truth)) return make_truth(ctx, maybe_not(node->negated, truth));
    int rerun;
    refresh_subquery(ctx, query, &rerun);
    bool any = fetch_subquery_row(ctx, query, SQL_FETCH_FIRST);
    return make_truth(ctx, maybe_not(node->negated, any ? TRUTH_TRUE : TRUTH_FALSE));
}

VALUE* eval_like(LIKE_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    if (visit) {
        eval_release(ctx, evaluate_expr(node->expr, ctx, visit, arg, flags));
        return nullptr;
    }
    if (flags & EVAL_RESTRICTION) return eval_null_value(ctx, VT_INTEGER);
    Operand operand(ctx, node->expr, flags);
    if (value_is_null(operand.value)) return make_truth(ctx, TRUTH_UNKNOWN);
    LIKE_NODE* like = node;
    int match;
    if (node->compiled) {
        match = check_like(like, operand.value);
    } else {
        // Not compiled ahead (a pattern known only now): compile for this
        // evaluation alone, so that no value of a short-lived pool stays on
        // the node.
        struct Restore {
            LIKE_NODE* n;
            ~Restore() { n->compiled = nullptr; }
        } restore{node};
        if (compile_like(like, ctx->pool, ctx) != 0) {
            // The pattern's own evaluation may have failed and posted already.
            if (ctx->status == -1) evaluate_posted_error(ctx);
            evaluate_distinct_error(ctx, "HY000", "Error in parameterised like");
        }
        match = check_like(like, operand.value);
        eval_release(ctx, node->compiled);
    }
    if (match < 0) evaluate_distinct_error(ctx, "HY000", "Extract from LONG VARCHAR error");
    return make_truth(ctx, maybe_not(node->negated, match ? TRUTH_TRUE : TRUTH_FALSE));
}

VALUE* eval_is_null(IS_NULL_NODE* node, EVALCTX* ctx, int flags) {
    if (flags & EVAL_RESTRICTION) return eval_null_value(ctx, VT_INTEGER);
    Operand operand(ctx, node->expr, flags);
    bool is_null = value_is_null(operand.value);
    return make_truth(ctx, maybe_not(node->negated, is_null ? TRUTH_TRUE : TRUTH_FALSE));
}

// ---- IN --------------------------------------------------------------------------------

namespace {

// The cache of an IN sub-query's values, hung on the IN node. It lives in a
// pool of its own under the evaluation's pool: when that pool goes, the node
// forgets the cache. Keys are VALUE pointers ordered by compare_values, the
// very comparison the scan uses, so cache and scan always agree.
struct InCache {
    MEM_HANDLE pool;
    IN_QUERY_NODE* node;
    STMT* child;     // the sub-query's statement and execution the cache was
    void* exec;      // filled from; another one means a new execution
    bool any_row;
    bool saw_null;
};

int compare_value_keys(int, const void* node_key, int, const void* key) {
    const VALUE* a;
    const VALUE* b;
    std::memcpy(&a, node_key, sizeof a);
    std::memcpy(&b, key, sizeof b);
    return compare_values(a, b);
}

void forget_cache(void* arg) {
    InCache* cache = static_cast<InCache*>(arg);
    if (cache->node->cache && cache->node->cache->user == cache) {
        cache->node->cache = nullptr;
        cache->node->cache_complete = 0;
    }
}

void drop_cache(IN_QUERY_NODE* node) {
    if (!node->cache) return;
    InCache* cache = static_cast<InCache*>(node->cache->user);
    tv_mem_release_handle(cache->pool);  // forget_cache clears the node
    node->cache = nullptr;
    node->cache_complete = 0;
}

InCache* make_cache(EVALCTX* ctx, IN_QUERY_NODE* node, QUERY_SPEC* query) {
    MEM_HANDLE pool = tv_mem_alloc_handle(ctx->pool);
    InCache* cache = pool ? static_cast<InCache*>(tv_mem_calloc(pool, sizeof(InCache))) : nullptr;
    TREE* tree = nullptr;
    if (!cache || TREEnew(&tree, 0, compare_value_keys, cache, nullptr, pool) != TREE_OK ||
        !tv_mem_on_release(pool, forget_cache, cache)) {
        if (pool) tv_mem_release_handle(pool);
        evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    }
    cache->pool = pool;
    cache->node = node;
    cache->child = query->owner;
    cache->exec = query->exec;
    node->cache = tree;
    node->cache_complete = 0;
    return cache;
}

void remember(EVALCTX* ctx, InCache* cache, TREE* tree, VALUE* value) {
    if (value_is_null(value)) {
        cache->saw_null = true;
        return;
    }
    if (TREElookup(tree, &value, sizeof value, nullptr) == TREE_OK) return;
    VALUE* copy = duplicate_value(cache->pool, value);
    if (!copy || TREEinsert(tree, &copy, sizeof copy, nullptr) != TREE_OK)
        evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
}

// The answer of IN as SQL defines it: TRUE on a match; otherwise UNKNOWN when
// the operand or a candidate was NULL (there being at least one candidate);
// otherwise FALSE. Over no candidates IN is FALSE and NOT IN TRUE.
int in_answer(bool matched, bool saw_null, int negated) {
    int t = matched ? TRUTH_TRUE : (saw_null ? TRUTH_UNKNOWN : TRUTH_FALSE);
    return maybe_not(negated, t);
}

int in_from_cache(const InCache* cache, TREE* tree, VALUE* operand, int negated) {
    if (!cache->any_row) return in_answer(false, false, negated);
    if (value_is_null(operand)) return in_answer(false, true, negated);
    if (TREElookup(tree, &operand, sizeof operand, nullptr) == TREE_OK) return in_answer(true, false, negated);
    return in_answer(false, cache->saw_null, negated);
}

// One candidate of IN: a NULL on either side leaves the answer UNKNOWN unless
// a later candidate matches; an equal value ends the search.
bool in_step(VALUE* candidate, VALUE* operand, bool* saw_null) {
    if (value_is_null(candidate) || value_is_null(operand)) {
        *saw_null = true;
        return false;
    }
    return compare_values(candidate, operand) == 0;
}

}  // namespace

VALUE* eval_in(IN_QUERY_NODE* node, EVALCTX* ctx, int flags) {
    Operand operand(ctx, node->expr, flags);
    bool saw_null = false;
    if (node->values) {
        bool any = false;
        for (void* item : ListItems(list_of(node->values))) {
            any = true;
            Operand candidate(ctx, static_cast<NODE*>(item), flags);
            if (in_step(candidate.value, operand.value, &saw_null))
                return make_truth(ctx, in_answer(true, false, node->negated));
        }
        return make_truth(ctx, in_answer(false, any && saw_null, node->negated));
    }
    QUERY_SPEC* query = find_subquery(ctx, node->query);
    int truth;
    if (semi_join_answer(ctx, query, operand.value, true, &truth))
        return make_truth(ctx, maybe_not(node->negated, truth));
    int rerun = 0;
    refresh_subquery(ctx, query, &rerun);
    InCache* cache = node->cache ? static_cast<InCache*>(node->cache->user) : nullptr;
    if (cache && (rerun || cache->child != query->owner || cache->exec != query->exec)) {
        drop_cache(node);
        cache = nullptr;
    }
    if (cache && node->cache_complete)
        return make_truth(ctx, in_from_cache(cache, node->cache, operand.value, node->negated));
    if (!cache) cache = make_cache(ctx, node, query);
    TREE* tree = node->cache;

    bool any = fetch_subquery_row(ctx, query, SQL_FETCH_FIRST);
    cache->any_row = any;
    if (!any) {
        node->cache_complete = 1;
        return make_truth(ctx, in_answer(false, false, node->negated));
    }
    while (any) {
        ValueGuard row(ctx, subquery_first_value(ctx, query));
        remember(ctx, cache, tree, row.value);
        if (in_step(row.value, operand.value, &saw_null)) return make_truth(ctx, in_answer(true, false, node->negated));
        any = fetch_subquery_row(ctx, query, SQL_FETCH_NEXT);
    }
    node->cache_complete = 1;
    return make_truth(ctx, in_answer(false, saw_null, node->negated));
}

// ---- ANY / ALL -------------------------------------------------------------------------

VALUE* eval_quantified(QUANTIFIED_NODE* node, EVALCTX* ctx, int flags) {
    Operand operand(ctx, node->expr, flags);
    QUERY_SPEC* query = find_subquery(ctx, node->query);
    const bool all = node->quantifier == QC_ALL;
    int op = node->comparison;
    int truth;
    if (op >= OP_LT && op <= OP_NE && semi_join_quantified(ctx, query, operand.value, op, all, &truth))
        return make_truth(ctx, maybe_not(node->negated, truth));
    int rerun;
    refresh_subquery(ctx, query, &rerun);
    if (op < OP_LT || op > OP_NE) evaluate_distinct_error(ctx, "HY000", "Unexpected bool expression");
    // As SQL defines them: ALL is TRUE over no rows, FALSE when a comparison is
    // FALSE, else UNKNOWN when one was UNKNOWN; ANY is FALSE over no rows, TRUE
    // when a comparison is TRUE, else UNKNOWN when one was UNKNOWN.
    int result = all ? TRUTH_TRUE : TRUTH_FALSE;
    bool saw_unknown = false;
    bool any = fetch_subquery_row(ctx, query, SQL_FETCH_FIRST);
    while (any) {
        ValueGuard row(ctx, subquery_first_value(ctx, query));
        int t = compare_for_truth(ctx, op, operand.value, row.value);
        if (t == TRUTH_UNKNOWN) {
            saw_unknown = true;
        } else if (all && t == TRUTH_FALSE) {
            result = TRUTH_FALSE;
            break;
        } else if (!all && t == TRUTH_TRUE) {
            result = TRUTH_TRUE;
            break;
        }
        any = fetch_subquery_row(ctx, query, SQL_FETCH_NEXT);
    }
    if (saw_unknown && result == (all ? TRUTH_TRUE : TRUTH_FALSE)) result = TRUTH_UNKNOWN;
    return make_truth(ctx, maybe_not(node->negated, result));
}

// ---- CASE, NULLIF, COALESCE ---------------------------------------------------------------

namespace {

void walk(EVALCTX* ctx, NODE* node, EVAL_VISIT visit, void* arg, int flags) {
    if (node) eval_release(ctx, evaluate_expr(node, ctx, visit, arg, flags));
}

bool is_character_sql_type(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }

// The SQL type of a number that may be wider than an integer result.
int wide_number_type(const VALUE* v) {
    switch (v->type) {
        case VT_DOUBLE: return SQL_DOUBLE;
        case VT_BIGINT: return SQL_BIGINT;
        case VT_NUMERIC: return SQL_NUMERIC;
        default: return 0;
    }
}

// A result of the CASE (or its NULL) in the CASE's result type. A marker
// among the results was typed by the others when prepared, but its value is
// of the type it was bound as: a double, a fraction or a number past 32 bits
// where the others are integers is kept in the type that holds both, not cut
// to a whole number (1e-10 is no 0) nor refused.
VALUE* case_result(EVALCTX* ctx, CASE_NODE* node, NODE* branch, VALUE* value) {
    int type = node->result_type;
    // Not a type: an untyped or NULL CASE, or one whose branches conflict.
    if (type == 0 || type == 99 || type == 100 || type == -9999) return value;
    if (node_kind(branch) == NODE_PARAM_MARKER && type_base(type) == TCLASS_NUMERIC && !value_is_null(value)) {
        if (const int own = wide_number_type(value)) {
            const int32_t both = promote_operation_type(type, own, OP_ADD);
            if (both != TYPE_CONFLICT) type = both;
        }
    }
    // Already of the type: nothing to convert (an exact number keeps its own
    // scale, a text its own length, as the conversion below would).
    if (!value_is_null(value)) {
        if (value->type == sql_to_value_type(type)) return value;
        if (is_character_sql_type(type) && (value->type == VT_CHAR || value->type == VT_LONG_CHAR)) return value;
    }
    CAST_TARGET target{type, 0, 15, 0, 0, 0};
    if (is_character_sql_type(type) && value->type == VT_CHAR)
        target.length = static_cast<int32_t>(value_text_length(value));
    if (type == SQL_NUMERIC || type == SQL_DECIMAL) {
        // Keep the value's own digits: an exact numeric keeps its scale, a
        // double keeps 16 fraction digits, anything else is whole.
        target.precision = NUMERIC_MAX_PRECISION;
        if (value->type == VT_NUMERIC) {
            target.precision = value->data.num.precision ? static_cast<int32_t>(value->data.num.precision)
                                                         : static_cast<int32_t>(NUMERIC_MAX_PRECISION);
            target.scale = value->data.num.scale;
        } else if (value->type == VT_DOUBLE) {
            target.scale = 16;
        }
    }
    ValueGuard source(ctx, value);
    return eval_cast_to(&target, ctx, value);
}

}  // namespace

VALUE* eval_case(CASE_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    if (visit) {
        walk(ctx, node->operand, visit, arg, flags);
        for (void* item : ListItems(list_of(node->whens))) walk(ctx, static_cast<NODE*>(item), visit, arg, flags);
        walk(ctx, node->else_expr, visit, arg, flags);
        return nullptr;
    }
    if (!node->operand) {
        for (void* item : ListItems(list_of(node->whens))) {
            WHEN_NODE* when = static_cast<WHEN_NODE*>(item);
            if (eval_truth(when->condition, ctx, flags) == TRUTH_TRUE)
                return case_result(ctx, node, when->result, eval_plain(when->result, ctx, flags));
        }
    } else {
        Operand selector(ctx, node->operand, flags);
        for (void* item : ListItems(list_of(node->whens))) {
            WHEN_NODE* when = static_cast<WHEN_NODE*>(item);
            Operand test(ctx, when->condition, flags);
            if (compare_for_truth(ctx, OP_EQ, selector.value, test.value) == TRUTH_TRUE)
                return case_result(ctx, node, when->result, eval_plain(when->result, ctx, flags));
        }
    }
    VALUE* otherwise = node->else_expr ? eval_plain(node->else_expr, ctx, flags) : eval_null_value(ctx, VT_NULL);
    return case_result(ctx, node, node->else_expr, otherwise);
}

VALUE* eval_nullif(NULLIF_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    if (visit) {
        walk(ctx, node->first, visit, arg, flags);
        walk(ctx, node->second, visit, arg, flags);
        return nullptr;
    }
    Operand first(ctx, node->first, flags);
    Operand second(ctx, node->second, flags);
    bool equal = compare_for_truth(ctx, OP_EQ, first.value, second.value) == TRUTH_TRUE;
    VALUE* result = first.take();
    if (equal) result->indicator = -1;
    return result;
}

VALUE* eval_coalesce(COALESCE_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    if (visit) {
        for (void* item : ListItems(list_of(node->args))) walk(ctx, static_cast<NODE*>(item), visit, arg, flags);
        return nullptr;
    }
    VALUE* last = nullptr;
    for (void* item : ListItems(list_of(node->args))) {
        eval_release(ctx, last);
        last = nullptr;
        last = eval_plain(static_cast<NODE*>(item), ctx, flags);
        if (!value_is_null(last)) return last;
    }
    return last ? last : eval_null_value(ctx, VT_NULL);
}
