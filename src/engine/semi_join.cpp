// Correlated EXISTS and IN sub-queries as semi-joins (semi_join.h).
#include "engine/semi_join.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/eval_internal.h"
#include "engine/join_index.h"
#include "engine/join_keys.h"
#include "engine/optimiser.h"
#include "engine/row_access.h"
#include "engine/sort.h"
#include "engine/subquery.h"
#include "frame/handles.h"
#include "sql/validated.h"
#include "stmt/engine_seam.h"
#include "support/rowimage.h"

namespace {

// Rows a link sends in one reply to a whole read (a server's usual page).
constexpr int64_t kRowsPerPage = 1000;

// The equalities that correlate a sub-query, found once per sub-query in
// the pool of its statement's text. usable 0: the sub-query runs per outer
// row.
struct SemiPlan {
    int32_t usable;
    int32_t count;
    NODE** inner;         // [count] expressions of the sub-query's own columns
    NODE** outer;         // [count] the expressions of enclosing queries they equal
    int32_t* inner_left;  // [count] 1 when written "inner = outer"
};

// The semi-join of the running execution: how often the sub-query ran per
// outer row, then its rows read once. Lives as long as the sub-query's
// execution (release_semi_join).
struct SemiRun {
    int32_t parameter_set = 0;
    int64_t per_row_runs = 0;
    bool built = false;
    bool every_row = false;       // a key the index cannot hash: every row is a candidate
    std::vector<int> families;
    std::unique_ptr<JoinKeyIndex> index;
    std::unique_ptr<KeptRows> rows;
    std::vector<unsigned char> image;
    std::vector<int32_t> candidates;
    MEM_HANDLE pool = nullptr;    // scratch values read back from the images
    std::vector<VALUE*> scratch;  // [count + 1]
    ~SemiRun() {
        if (pool) tv_mem_release_handle(pool);
    }
};

// ---- Finding the correlating equalities ----------------------------------------------------

bool encloses(const QUERY_SPEC* query, const QUERY_SPEC* other) {
    int depth = 0;
    for (const QUERY_SPEC* q = query ? query->outer : nullptr; q && depth < SQL92_MAX_DEPTH; q = q->outer, ++depth)
        if (q == other) return true;
    return false;
}

struct SideContext {
    const QUERY_SPEC* query;
    std::vector<const COLUMN_REF*>* outer_refs;
};

// A column of the sub-query's own tables is the inner side; a column of an
// enclosing query's table the outer side; anything else (a select item, a
// derived table's column, a column marked by global rewriting) neither.
int sub_query_column_side(const COLUMN_REF* ref, const void* arg) {
    const auto* c = static_cast<const SideContext*>(arg);
    if (ref->outer_reference || ref->select_expr || ref->select_item) return SIDE_OTHER;
    if (!ref->owner) return ref->slot >= 0 && ref->slot < c->query->table_count ? SIDE_INNER : SIDE_OTHER;
    if (ref->is_outer && encloses(c->query, ref->owner)) {
        if (c->outer_refs) c->outer_refs->push_back(ref);
        return SIDE_OUTER;
    }
    return SIDE_OTHER;
}

struct OuterCheck {
    const QUERY_SPEC* query;
    bool found;
};

// Any column of an enclosing query (or one global rewriting marked).
void find_outer_column(NODE* node, void* user) {
    auto* check = static_cast<OuterCheck*>(user);
    if (node_kind(node) != NODE_COLUMN_REF) return;
    const COLUMN_REF* ref = node_as<COLUMN_REF>(node);
    if (ref->outer_reference || (ref->owner && encloses(check->query, ref->owner))) check->found = true;
}

bool reads_outer_columns(NODE* node, const QUERY_SPEC* query) {
    OuterCheck check{query, false};
    inorder_traverse_expression(node, find_outer_column, &check);
    return check.found;
}

bool is_long_type(int sql_type) {
    return sql_type == SQL_LONGVARCHAR || sql_type == SQL_LONGVARBINARY || sql_type == SQL_WLONGVARCHAR;
}

// Whether the sub-query's rows mean the same read once as run per outer row
// with the equalities: one plain query over one base table (over several,
// the read once could be the product of tables the equalities narrow).
bool plain_shape(const QUERY_SPEC* q, bool in) {
    if (q->next_member || q->prev_member || q->distinct || q->top_given || q->group_count > 0 || q->having ||
        ListCount(q->select_aggregates) > 0 || ListCount(q->having_aggregates) > 0 || q->for_update ||
        q->order_by || q->joined || ListCount(q->derived) > 0 || q->table_count != 1 || !q->tables ||
        q->where_by_join || node_kind(q->query_node) != NODE_QUERY_SPEC)
        return false;
    for (int t = 0; t < q->table_count; ++t)
        if (!q->tables[t] || !q->tables[t]->columns || q->tables[t]->source) return false;
    if (in && (q->item_count != 1 || !q->items[0] || is_long_type(q->items[0]->sql_type))) return false;
    return true;
}

// Finds the plan; none when out of memory.
SemiPlan* make_plan(QUERY_SPEC* q, bool in, MEM_HANDLE pool) {
    auto* plan = static_cast<SemiPlan*>(tv_mem_calloc(pool, sizeof(SemiPlan)));
    if (!plan) return nullptr;
    if (!plain_shape(q, in)) return plan;
    NODE* where = node_as<QUERY_SPEC_NODE>(q->query_node)->where;
    std::vector<NODE*> conjuncts, keys_inner, keys_outer, rest;
    std::vector<int32_t> inner_left;
    std::vector<const COLUMN_REF*> key_refs;
    and_operands(where, &conjuncts);
    for (NODE* c : conjuncts) {
        auto* op = node_kind(c) == NODE_OPERATOR ? node_as<OPERATOR_NODE>(c) : nullptr;
        if (op && op->op_class == OPC_OPERATOR && op->op == OP_EQ) {
            std::vector<const COLUMN_REF*> refs;
            SideContext left_side{q, &refs}, right_side{q, &refs};
            const int left = expression_sides(op->left, sub_query_column_side, &left_side);
            const int right = expression_sides(op->right, sub_query_column_side, &right_side);
            if ((left == SIDE_INNER && right == SIDE_OUTER) || (left == SIDE_OUTER && right == SIDE_INNER)) {
                const bool is_left = left == SIDE_INNER;
                keys_inner.push_back(is_left ? op->left : op->right);
                keys_outer.push_back(is_left ? op->right : op->left);
                inner_left.push_back(is_left ? 1 : 0);
                key_refs.insert(key_refs.end(), refs.begin(), refs.end());
                continue;
            }
        }
        if (reads_outer_columns(c, q)) return plan;
        rest.push_back(c);
    }
    if (keys_inner.empty()) return plan;
    for (int i = 0; i < q->item_count; ++i)
        if (q->items[i] && reads_outer_columns(q->items[i]->item, q)) return plan;
    // Every outer column the sub-query (or a query nested in it) reads must
    // be one of the equalities'.
    std::vector<COLUMN_REF*> all;
    outer_references(q, &all);
    for (const COLUMN_REF* ref : all)
        if (std::find(key_refs.begin(), key_refs.end(), ref) == key_refs.end()) return plan;
    NODE* remaining = nullptr;
    for (NODE* c : rest) {
        if (!remaining) {
            remaining = c;
            continue;
        }
        auto* both = make_node<OPERATOR_NODE>(NODE_OPERATOR, pool);
        if (!both) return nullptr;
        both->op_class = OPC_AND;
        both->op = OP_NONE;
        both->left = remaining;
        both->right = c;
        remaining = reinterpret_cast<NODE*>(both);
    }
    const size_t n = keys_inner.size();
    plan->inner = static_cast<NODE**>(tv_mem_calloc(pool, sizeof(NODE*) * n));
    plan->outer = static_cast<NODE**>(tv_mem_calloc(pool, sizeof(NODE*) * n));
    plan->inner_left = static_cast<int32_t*>(tv_mem_calloc(pool, sizeof(int32_t) * n));
    if (!plan->inner || !plan->outer || !plan->inner_left) return nullptr;
    for (size_t k = 0; k < n; ++k) {
        plan->inner[k] = keys_inner[k];
        plan->outer[k] = keys_outer[k];
        plan->inner_left[k] = inner_left[k];
    }
    plan->count = static_cast<int32_t>(n);
    plan->usable = 1;
    q->decorrelated_where = remaining;
    return plan;
}

SemiPlan* plan_of(EVALCTX* ctx, QUERY_SPEC* q, bool in) {
    if (!q->semi_plan) {
        SemiPlan* plan = nullptr;
        try {
            plan = make_plan(q, in, query_records_pool(q->owner ? q->owner : ctx->statement));
        } catch (const std::bad_alloc&) {
            plan = nullptr;
        }
        if (!plan) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
        q->semi_plan = plan;
    }
    auto* plan = static_cast<SemiPlan*>(q->semi_plan);
    return plan->usable ? plan : nullptr;
}

// ---- When to read once ---------------------------------------------------------------------

// The rows of an enclosing query that reads one base table whole (its link
// given no restriction), as its link reports them; -1 otherwise.
int64_t whole_outer_rows(QUERY_SPEC* outer, STMT* stmt) {
    if (!outer || outer->table_count != 1 || !outer->tables || !outer->tables[0] || !outer->tables[0]->columns ||
        outer->tables[0]->source)
        return -1;
    auto* exec = static_cast<EXEC*>(outer->exec);
    if (!exec || exec->execlet_count != 1 || !exec->execlets || !exec->execlets[0].ordered_restrictions) return -1;
    const RESTRICTION_LIST* given = exec->execlets[0].ordered_restrictions[0];
    if (given && given->count > 0) return -1;
    return reported_table_rows(stmt, outer->tables[0]);
}

// Runs per outer row before the sub-query is read once: as many as the
// pages of its tables (a run looked up by key costs about a request, the
// read a request per page); none when the enclosing query reads at least
// that many rows anyway.
int64_t runs_before_read(QUERY_SPEC* q, STMT* stmt) {
    int64_t pages = 0;
    for (int t = 0; t < q->table_count; ++t) {
        const int64_t rows = reported_table_rows(stmt, q->tables[t]);
        if (rows > 0) pages += rows / kRowsPerPage;
    }
    if (pages > 0 && whole_outer_rows(q->outer, stmt) >= pages) pages = 0;
    return pages;
}

// ---- Rows as images: per value its field length, then the field -------------------------

bool is_long(const VALUE* v) { return v && (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY); }

bool append_field(std::vector<unsigned char>* out, const VALUE* v) {
    const int64_t room = value_dm_room(v);
    if (is_long(v) || room > INT32_MAX) return false;
    const auto length = static_cast<uint32_t>(room);
    const size_t at = out->size();
    out->resize(at + sizeof length + length);
    std::memcpy(out->data() + at, &length, sizeof length);
    return value_to_dm(out->data() + at + sizeof length, v, room) == 0;
}

bool read_fields(const std::vector<unsigned char>& image, std::vector<VALUE*>* values, MEM_HANDLE pool) {
    size_t at = 0;
    for (VALUE* v : *values) {
        uint32_t length = 0;
        if (at + sizeof length > image.size()) return false;
        std::memcpy(&length, image.data() + at, sizeof length);
        at += sizeof length;
        if (length < DM_HEADER_SIZE || at + length > image.size() || dm_to_value(image.data() + at, v, pool) != 0)
            return false;
        at += length;
    }
    return true;
}

// ---- The one read ----------------------------------------------------------------------------

[[noreturn]] void work_file_error(EVALCTX* ctx, bool writing, const char* failure = nullptr) {
    evaluate_distinct_error(ctx, "HY000",
                            failure ? failure : writing ? "Unable to write join work file" : "Unable to read join work file");
}

// Starts the sub-query's execution without the equalities and keeps its
// rows by their inner values. false when a value cannot be kept (a long
// one): the sub-query then runs per outer row from now on.
bool build(EVALCTX* ctx, QUERY_SPEC* q, SemiPlan* plan, bool in) {
    STMT* child = q->owner;
    release_semi_join(q);
    q->decorrelated = 1;
    if (restart_sub_statement(child, q) == -1 || !q->exec) {
        q->decorrelated = 0;
        evaluate_distinct_error(ctx, "HY000", "Rowset error in sub query");
    }
    auto* run = new SemiRun;
    q->semi_run = run;
    run->parameter_set = child->param_set_index;
    run->built = true;
    const int64_t budget = sort_memory_budget(child);
    const std::string dir = sort_work_directory(child);
    run->rows = std::make_unique<KeptRows>(budget, dir);
    run->index = std::make_unique<JoinKeyIndex>(budget, dir);
    run->families.assign(static_cast<size_t>(plan->count), 0);
    KeyValues key(ctx->pool, static_cast<size_t>(plan->count));
    for (int r = fetch_positioned(child, SQL_FETCH_FIRST, 0);; r = fetch_positioned(child, SQL_FETCH_NEXT, 0)) {
        if (r == SQL_NO_DATA) break;
        if (r != 0 && r != 1) evaluate_distinct_error(ctx, "HY000", "Rowset error in sub query");
        run->image.clear();
        {
            StatementSwitch to(ctx, child);
            for (int k = 0; k < plan->count; ++k) {
                if (key.values[k]) release_value(ctx->pool, key.values[k]);
                key.values[k] = nullptr;
                key.values[k] = evaluate_expr(plan->inner[k], ctx, nullptr, nullptr, EVAL_PLAIN);
            }
        }
        uint64_t hash = 0;
        const KeyOutcome outcome = key.hash(&run->families, true, &hash);
        // A NULL key equals no outer value: the row never answers.
        if (outcome == KEY_NULL) continue;
        if (outcome == KEY_ANY) run->every_row = true;
        for (VALUE* v : key.values)
            if (!append_field(&run->image, v)) return false;
        if (in) {
            bool failed = false;
            VALUE* v = statement_result_value(child, 1, &failed);
            if (failed || !v || (v->deferred && deferred_read(v) == -1))
                evaluate_distinct_error(ctx, "HY000", "Data Read Error");
            if (!append_field(&run->image, v)) return false;
        }
        const auto row = static_cast<int32_t>(run->rows->count());
        if (!run->rows->add(run->image.data(), run->image.size())) work_file_error(ctx, true, run->rows->failure());
        if (!run->every_row && !run->index->add(hash, row)) work_file_error(ctx, true, run->index->failure());
    }
    if (!run->index->finish()) work_file_error(ctx, true, run->index->failure());
    if (run->every_row) run->index.reset();
    // Scratch values for the images read back, as long as the execution
    // (released with it: release_semi_join comes first).
    run->pool = tv_mem_alloc_handle(static_cast<EXEC*>(q->exec)->pool);
    if (!run->pool) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    run->scratch.assign(static_cast<size_t>(plan->count) + (in ? 1 : 0), nullptr);
    for (VALUE*& v : run->scratch)
        if (!(v = NewValue(run->pool, 0))) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    return true;
}

// The sub-query goes back to running per outer row.
void give_up(EVALCTX* ctx, QUERY_SPEC* q) {
    release_semi_join(q);
    q->semi_plan = nullptr;
    auto* plan = static_cast<SemiPlan*>(tv_mem_calloc(query_records_pool(q->owner), sizeof(SemiPlan)));
    if (!plan) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    q->semi_plan = plan;
    forget_correlated_values(q);
    if (restart_sub_statement(q->owner, q) == -1) evaluate_distinct_error(ctx, "HY000", "Rowset error in sub query");
}

// ---- Answering an outer row --------------------------------------------------------------

// The outer row's values of the equalities, as the sub-query's own run
// would read them.
void outer_values(EVALCTX* ctx, QUERY_SPEC* q, SemiPlan* plan, KeyValues* key) {
    StatementSwitch to(ctx, q->owner);
    for (int k = 0; k < plan->count; ++k)
        key->values[static_cast<size_t>(k)] = evaluate_expr(plan->outer[k], ctx, nullptr, nullptr, EVAL_PLAIN);
}

// What a semi-join answers: EXISTS, IN over the one result column, or a
// comparison with it quantified over the rows (ANY, ALL).
struct SemiPredicate {
    enum Kind { EXISTS, IN, QUANTIFIED } kind;
    VALUE* operand;  // IN and QUANTIFIED: the left-hand value
    int op;          // QUANTIFIED: OP_LT .. OP_NE
    bool all;        // QUANTIFIED: ALL
    bool keeps_value() const { return kind != EXISTS; }
    // The answer over no rows: ALL is TRUE, the others FALSE.
    int over_no_rows() const { return kind == QUANTIFIED && all ? TRUTH_TRUE : TRUTH_FALSE; }
};

int answer(EVALCTX* ctx, SemiPlan* plan, SemiRun* run, const KeyValues& key, const SemiPredicate& p) {
    const int none = p.over_no_rows();
    bool all = run->every_row;
    run->candidates.clear();
    if (!all) {
        uint64_t hash = 0;
        switch (key.hash(&run->families, false, &hash)) {
            case KEY_NULL: return none;
            case KEY_ANY: all = true; break;
            case KEY_HASHED:
                if (!run->index->lookup(hash, &run->candidates)) work_file_error(ctx, false, run->index->failure());
                break;
        }
    }
    const int64_t count = all ? run->rows->count() : static_cast<int64_t>(run->candidates.size());
    bool any = false, saw_null = false;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t row = all ? i : run->candidates[static_cast<size_t>(i)];
        if (!run->rows->read(row, &run->image)) work_file_error(ctx, false, run->rows->failure());
        if (!read_fields(run->image, &run->scratch, run->pool))
            evaluate_distinct_error(ctx, "HY000", "Data Read Error");
        bool equal = true;
        for (int k = 0; k < plan->count && equal; ++k) {
            VALUE* inner = run->scratch[static_cast<size_t>(k)];
            VALUE* outer = key.values[static_cast<size_t>(k)];
            equal = compare_for_truth(ctx, OP_EQ, plan->inner_left[k] ? inner : outer,
                                      plan->inner_left[k] ? outer : inner) == TRUTH_TRUE;
        }
        if (!equal) continue;
        if (p.kind == SemiPredicate::EXISTS) return TRUTH_TRUE;
        any = true;
        VALUE* candidate = run->scratch[static_cast<size_t>(plan->count)];
        if (p.kind == SemiPredicate::QUANTIFIED) {
            // ANY and ALL as SQL defines them over the rows that equal
            // (predicates.cpp): UNKNOWN is remembered, a deciding comparison
            // ends the search.
            const int t = compare_for_truth(ctx, p.op, p.operand, candidate);
            if (t == TRUTH_UNKNOWN) saw_null = true;
            else if (p.all && t == TRUTH_FALSE) return TRUTH_FALSE;
            else if (!p.all && t == TRUTH_TRUE) return TRUTH_TRUE;
            continue;
        }
        // IN as SQL defines it over the rows that equal (predicates.cpp).
        if (value_is_null(candidate) || value_is_null(p.operand)) {
            saw_null = true;
            continue;
        }
        if (compare_values(candidate, p.operand) == 0) return TRUTH_TRUE;
    }
    if (!any) return none;
    if (saw_null) return TRUTH_UNKNOWN;
    return p.kind == SemiPredicate::QUANTIFIED && p.all ? TRUTH_TRUE : TRUTH_FALSE;
}

bool semi_join_truth(EVALCTX* ctx, QUERY_SPEC* q, const SemiPredicate& p, int* truth) {
    const bool in = p.keeps_value();
    STMT* child = q ? q->owner : nullptr;
    if (!child || node_kind(child) != KIND_STMT || !child->runs_for || !child->pool || !q->correlated) return false;
    SemiPlan* plan = plan_of(ctx, q, in);
    if (!plan) return false;
    KeyValues key(ctx->pool, static_cast<size_t>(plan->count));
    outer_values(ctx, q, plan, &key);
    // A NULL equals no row: the sub-query has none for this outer row,
    // whichever way it runs.
    for (VALUE* v : key.values)
        if (value_is_null(v)) {
            *truth = p.over_no_rows();
            return true;
        }
    auto* run = static_cast<SemiRun*>(q->semi_run);
    // Rows read with another parameter set's values are read again.
    const bool stale = run && run->built && run->parameter_set != child->runs_for->param_set_index;
    if (!run || !run->built || stale) {
        if (!stale) {
            // Runs per outer row first, while they cost less than one read
            // (the first, which makes the execution, is not counted here).
            if (!run && q->exec) {
                run = new SemiRun;
                q->semi_run = run;
            }
            const int64_t threshold = runs_before_read(q, child);
            if (run && run->per_row_runs + 1 < threshold) {
                ++run->per_row_runs;
                return false;
            }
            if (!run && threshold > 0) return false;
        }
        try {
            if (!build(ctx, q, plan, in)) {
                give_up(ctx, q);
                return false;
            }
        } catch (const std::bad_alloc&) {
            evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
        }
        run = static_cast<SemiRun*>(q->semi_run);
    }
    try {
        *truth = answer(ctx, plan, run, key, p);
    } catch (const std::bad_alloc&) {
        evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    }
    return true;
}

}  // namespace

bool semi_join_answer(EVALCTX* ctx, QUERY_SPEC* q, VALUE* operand, bool in, int* truth) {
    const SemiPredicate p{in ? SemiPredicate::IN : SemiPredicate::EXISTS, operand, 0, false};
    return semi_join_truth(ctx, q, p, truth);
}

bool semi_join_quantified(EVALCTX* ctx, QUERY_SPEC* q, VALUE* operand, int op, bool all, int* truth) {
    const SemiPredicate p{SemiPredicate::QUANTIFIED, operand, op, all};
    return semi_join_truth(ctx, q, p, truth);
}

void release_semi_join(QUERY_SPEC* q) {
    // The execution being released ran without the equalities only when it
    // had a semi-join (a build sets the mark before it makes its execution).
    if (!q || !q->semi_run) return;
    delete static_cast<SemiRun*>(q->semi_run);
    q->semi_run = nullptr;
    q->decorrelated = 0;
}

bool semi_join_built(const QUERY_SPEC* q) {
    const auto* run = q ? static_cast<const SemiRun*>(q->semi_run) : nullptr;
    return run && run->built;
}
