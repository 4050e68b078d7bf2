// Child statements of sub-queries, derived tables and join sides, and the
// re-running of sub-queries: at each build, on a new parameter set, and when
// the outer values a correlated sub-query depends on change.
//
// A child's STMT record is made once per query in the pool of the statement
// whose text the query belongs to and is reused by every later run; its own
// pool (a child of its parent's pool) holds its descriptors, execution and
// record set and is replaced when the child is made again.
#include <atomic>
#include <vector>

#include "engine/execution.h"
#include "engine/runners.h"
#include "engine/sorted_internal.h"
#include "engine/subquery.h"
#include "frame/desc_records.h"
#include "stmt/engine_seam.h"
#include "support/engine_error.h"

using namespace sorted;

namespace {

// What a sub-query last ran with: the outer references it (or a query
// nested in it) reads, and their values at that run.
struct RefreshState {
    int32_t count;
    COLUMN_REF** refs;
    VALUE** kept;
    int32_t kept_valid;  // the kept values are those of the last run
    int32_t pending;     // run since the evaluator last asked: report a change
};

// The statement whose execution the statement's runs inside; none at the top.
STMT* parent_statement(const STMT* s) {
    return s->execution && s->execution->parent ? s->execution->parent->stmt : nullptr;
}

// The statement whose text the query belongs to: children share their
// parent's validated list (an internal statement of a link or of global
// rewriting has its own).
STMT* text_owner(STMT* s) {
    for (int depth = 0; depth < SQL92_MAX_DEPTH; ++depth) {
        STMT* parent = parent_statement(s);
        if (!parent || validated_of(parent) != validated_of(s)) break;
        s = parent;
    }
    return s;
}

// The pool the validated records of the statement's text live in.
MEM_HANDLE records_pool(STMT* s) {
    STMT* owner = text_owner(s);
    return owner->stmt_pool ? owner->stmt_pool : owner->pool;
}

MEM_HANDLE own_pool(STMT* s) { return s->stmt_pool ? s->stmt_pool : s->pool; }

// A closed child keeps the link to the statement it was made for (its
// execution record went with its pool), so that it is made again in place.
bool is_child_of(STMT* child, STMT* parent) {
    return child && child != parent && node_kind(child) == KIND_STMT && child->runs_for == parent;
}

// The query is the_scope or nested in it.
bool inside(const QUERY_SPEC* q, const QUERY_SPEC* scope) {
    for (int depth = 0; q && depth < SQL92_MAX_DEPTH; q = q->outer, ++depth)
        if (q == scope) return true;
    return false;
}

void collect_outer_refs(const QUERY_SPEC* scope, const QUERY_SPEC* q, std::vector<COLUMN_REF*>* out, int depth) {
    if (!q || depth > SQL92_MAX_DEPTH) return;
    for (void* x : ListItems(q->outer_refs)) {
        COLUMN_REF* ref = static_cast<OUTER_REF*>(x)->column;
        if (!ref || !ref->owner || inside(ref->owner, scope)) continue;
        bool seen = false;
        for (COLUMN_REF* r : *out) seen = seen || r == ref;
        if (!seen) out->push_back(ref);
    }
    for (LIST* list : {q->subqueries, q->derived})
        for (void* x : ListItems(list)) collect_outer_refs(scope, static_cast<QUERY_SPEC*>(x), out, depth + 1);
}

RefreshState* refresh_state(QUERY_SPEC* q, STMT* any) {
    if (q->refresh_state) return static_cast<RefreshState*>(q->refresh_state);
    MEM_HANDLE pool = records_pool(any);
    std::vector<COLUMN_REF*> refs;
    collect_outer_refs(q, q, &refs, 0);
    auto* st = static_cast<RefreshState*>(tv_mem_calloc(pool, sizeof(RefreshState)));
    if (!st) return nullptr;
    st->count = static_cast<int32_t>(refs.size());
    if (st->count > 0) {
        st->refs = static_cast<COLUMN_REF**>(tv_mem_calloc(pool, sizeof(COLUMN_REF*) * refs.size()));
        st->kept = static_cast<VALUE**>(tv_mem_calloc(pool, sizeof(VALUE*) * refs.size()));
        if (!st->refs || !st->kept) return nullptr;
        for (size_t i = 0; i < refs.size(); ++i) st->refs[i] = refs[i];
    }
    q->refresh_state = st;
    return st;
}

void mark_run(QUERY_SPEC* q, STMT* any) {
    RefreshState* st = refresh_state(q, any);
    if (!st) return;
    st->pending = 1;
    // Without outer values the run is good until the next build.
    if (st->count == 0) st->kept_valid = 1;
}

// Statement time, deadline and parameter set follow the parent.
void follow_parent(STMT* child) {
    STMT* parent = parent_statement(child);
    if (!parent) return;
    child->param_set_index = parent->param_set_index;
    child->stmt_time = parent->stmt_time;
    child->fixed_stmt_time = parent->fixed_stmt_time;
    child->deadline = parent->deadline;
    child->cancel_requested = parent->cancel_requested;
    child->current_row = 0;
    child->row_number = 0;
}

void close_child(STMT* child, QUERY_SPEC* q);

// The child statements of the queries nested in q: each query of its
// sub-query and derived-table lists (join sides are derived queries too).
template <class F>
void for_each_child(QUERY_SPEC* q, F&& f) {
    STMT* owner = q ? q->owner : nullptr;
    for (LIST* list : {q ? q->derived : nullptr, q ? q->subqueries : nullptr}) {
        std::vector<QUERY_SPEC*> queries;
        for (void* x : ListItems(list)) queries.push_back(static_cast<QUERY_SPEC*>(x));
        for (auto it = queries.rbegin(); it != queries.rend(); ++it)
            if (owner && is_child_of((*it)->owner, owner)) f((*it)->owner, *it);
    }
}

// Releases a child's execution and everything under it, and its pool.
void close_child(STMT* child, QUERY_SPEC* q) {
    if (!child->pool) return;
    for_each_child(q, [](STMT* c, QUERY_SPEC* nested) { close_child(c, nested); });
    release_exec_private(child);
    clear_current_exec(child);
    child->recordset = nullptr;
    drop_child_pool(child, child->pool);
    child->ird = child->ard = child->implicit_ird = child->implicit_ard = nullptr;
}

// Starts the child's query afresh: execution, then a static record set over
// its rows.
int start_child(STMT* child, QUERY_SPEC* q) {
    if (current_exec_of(child) || child->recordset) release_exec_private(child);
    clear_current_exec(child);
    child->recordset = nullptr;
    follow_parent(child);
    q->owner = child;
    int r = initialise_select_exec(child);
    if (r == -1) return -1;
    if (!current_exec_of(child)) child->execution->current_exec = reinterpret_cast<NODE*>(q);
    child->recordset = RSCreate(child, own_pool(child), RS_STATIC, child->ird, 0);
    if (!child->recordset) return -1;
    mark_run(q, child);
    return r == 1 ? 1 : 0;
}

// The parent's parameter descriptor as a child sees it: the same records
// (the parameter values of the parent's current set), one set only, no
// status or count to write.
DESC* parameter_view(MEM_HANDLE pool, DESC* model) {
    if (!model) return nullptr;
    auto* d = static_cast<DESC*>(newNode(sizeof(DESC), KIND_DESC, pool));
    if (!d) return nullptr;
    *d = *model;
    d->array_size = 1;
    d->rowset_size = 1;
    d->array_status_ptr = nullptr;
    d->rows_processed_ptr = nullptr;
    return d;
}

bool values_equal(const VALUE* a, const VALUE* b) {
    const bool na = value_is_null(a), nb = value_is_null(b);
    if (na || nb) return na && nb;
    return compare_values(a, b) == 0;
}

}  // namespace

// ---- Child statements --------------------------------------------------------------

void drop_child_pool(STMT* child, MEM_HANDLE pool) {
    tv_mem_release_handle(pool);
    child->pool = child->stmt_pool = nullptr;
    child->execution = nullptr;
}

int init_child_statement(STMT* child, STMT* parent, MEM_HANDLE pool, int32_t cursor_type) {
    STMT made{};
    made.kind = KIND_STMT;
    made.pool = made.stmt_pool = pool;
    made.runs_for = parent;
    made.env = parent->env;
    made.dbc = parent->dbc;
    made.diag = parent->diag;
    made.state = parent->state;
    made.prepared = parent->prepared;
    // The text: its parse, shared (its validated statements come with the
    // child's record).
    made.parse = parent->parse;
    made.result_sets_loaded = parent->result_sets_loaded;
    made.result_sets_validated = parent->result_sets_validated;
    // Statement attributes. The cursor is the engine's own; a child's rows are
    // never cut by the application's row limit (SQL_ATTR_MAX_ROWS limits the
    // rows a query returns to the application).
    made.concurrency = parent->concurrency;
    made.cursor_scrollable = SQL_SCROLLABLE;
    made.cursor_sensitivity = parent->cursor_sensitivity;
    made.cursor_type = cursor_type;
    made.enable_auto_ipd = parent->enable_auto_ipd;
    made.fetch_bookmark_ptr = parent->fetch_bookmark_ptr;
    made.keyset_size = parent->keyset_size;
    made.max_length = parent->max_length;
    made.metadata_id = parent->metadata_id;
    made.noscan = parent->noscan;
    made.query_timeout = parent->query_timeout;
    made.retrieve_data = parent->retrieve_data;
    made.simulate_cursor = parent->simulate_cursor;
    made.use_bookmarks = SQL_UB_OFF;
    // Where the parent's run stands.
    made.param_set_index = parent->param_set_index;
    made.current_row = parent->current_row;
    made.row_number = parent->row_number;
    made.row_count_of_setpos = parent->row_count_of_setpos;
    made.stmt_time = parent->stmt_time;
    made.fixed_stmt_time = parent->fixed_stmt_time;
    made.deadline = parent->deadline;
    made.cancel_requested = parent->cancel_requested.load();
    made.resume_function = parent->resume_function;
    made.data_at_exec_param = parent->data_at_exec_param;
    made.rebuild_ipd = parent->rebuild_ipd;
    made.param_set_values = parent->param_set_values;
    *child = made;
    // The child's own execution record, below its parent's (made now when
    // the parent has none yet).
    EXECUTION* parent_run = open_execution(parent);
    return parent_run && open_child_execution(child, parent_run, pool) ? 0 : -1;
}

STMT* child_record(STMT* parent, QUERY_SPEC* q) {
    if (is_child_of(q->owner, parent)) return q->owner;
    return static_cast<STMT*>(newNode(sizeof(STMT), KIND_STMT, records_pool(parent)));
}

int create_sub_statement(STMT* parent, QUERY_SPEC* q, int run, int marker) {
    STMT* child = child_record(parent, q);
    if (!child) return memory_error(parent->diag);
    close_child(child, q);
    MEM_HANDLE pool = tv_mem_alloc_handle(own_pool(parent));
    if (!pool) return memory_error(parent->diag);
    if (init_child_statement(child, parent, pool, marker ? 1001 : SQL_CURSOR_KEYSET_DRIVEN) == -1) {
        drop_child_pool(child, pool);
        return memory_error(parent->diag);
    }
    child->implicit_ird = child->ird = child_descriptor(child, pool, parent->ird, DESC_IRD);
    child->implicit_ard = child->ard = child_descriptor(child, pool, parent->ard, DESC_ARD);
    child->implicit_apd = child->apd = parameter_view(pool, parent->apd);
    child->implicit_ipd = child->ipd = parameter_view(pool, parent->ipd);
    if (!child->ird || !child->ard || !child->apd || !child->ipd) {
        drop_child_pool(child, pool);
        return memory_error(parent->diag);
    }
    q->owner = child;
    if (RefreshState* st = refresh_state(q, parent)) st->kept_valid = 0;
    if (load_first_sub_exec(child, q) == -1) return -1;
    if (!run) return 0;
    return start_child(child, q) == -1 ? -1 : 0;
}

int rerun_sub_statement(STMT* child, QUERY_SPEC* q) {
    if (!child->pool) return general_error((child->runs_for ? child->runs_for : child)->diag, "Internal Error", 10002);
    if (!child->recordset || !q->exec) return start_child(child, q);
    follow_parent(child);
    RSReset(child->recordset);
    int r = restart_single_exec(child, q, static_cast<EXEC*>(q->exec));
    if (child->execution) child->execution->current_exec = reinterpret_cast<NODE*>(q);
    if (r == -1) return -1;
    mark_run(q, child);
    return r == 1 ? 1 : 0;
}

int restart_sub_statement(STMT* child, QUERY_SPEC* q) {
    if (!child->pool) return general_error((child->runs_for ? child->runs_for : child)->diag, "Internal Error", 10002);
    return start_child(child, q);
}

void release_sub_statements(QUERY_SPEC* q) {
    for_each_child(q, [](STMT* child, QUERY_SPEC*) {
        if (child->pool) release_exec_private(child);
    });
}

void close_sub_statements(QUERY_SPEC* q) {
    for_each_child(q, [](STMT* child, QUERY_SPEC* nested) { close_child(child, nested); });
}

// ---- Sub-queries in expressions -------------------------------------------------------

namespace {

bool in_list(LIST* list, const void* item) {
    for (void* x : ListItems(list))
        if (x == item) return true;
    return false;
}

// A sub-query that reads the query's current row, itself or through a query
// nested in it, runs only when the evaluator first reads it for a row.
bool depends_on_row(QUERY_SPEC* outer, QUERY_SPEC* sub) {
    return sub->correlated || in_list(outer->correlated_inner, sub);
}

}  // namespace

int prepare_subqueries(STMT* stmt, QUERY_SPEC* q) {
    std::vector<QUERY_SPEC*> subs;
    for (void* x : ListItems(q->subqueries)) subs.push_back(static_cast<QUERY_SPEC*>(x));
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (create_sub_statement(stmt, *it, depends_on_row(q, *it) ? 0 : 1, 1) == -1) return -1;
    return 0;
}

int restart_correlated_queries(QUERY_SPEC*) {
    // Correlated sub-queries are run again on demand: the evaluator refreshes
    // each one before it reads it, and the refresh re-runs it only when the
    // outer values it reads changed (refresh_correlated_querie).
    return 0;
}

int refresh_correlated_querie(QUERY_SPEC* q, int* changed) {
    *changed = 0;
    STMT* child = q ? q->owner : nullptr;
    if (!child || node_kind(child) != KIND_STMT || !child->runs_for || !child->pool) return -1;
    // Read once per row of the outer query, from rows already held: the
    // statement's time-out and SQLCancel are looked at here.
    if (check_timeout(child)) {
        post_timeout(child);
        return -1;
    }
    RefreshState* st = refresh_state(q, child);
    if (!st) return memory_error(child->diag);
    MEM_HANDLE keep_pool = records_pool(child);

    // The outer values of now.
    std::vector<VALUE*> now(static_cast<size_t>(st->count), nullptr);
    auto release_now = [&]() {
        for (VALUE* v : now)
            if (v) release_value(child->pool, v);
    };
    bool differs = !st->kept_valid;
    for (int i = 0; i < st->count; ++i) {
        VALUE* v = evaluate(reinterpret_cast<NODE*>(st->refs[i]), child, child->pool);
        if (!v) {
            release_now();
            return general_error(child->diag, "Internal Error", 10002);
        }
        now[static_cast<size_t>(i)] = v;
        if (!differs && !values_equal(v, st->kept[i])) differs = true;
    }
    const bool never_ran = !child->recordset || !q->exec;
    if (differs || never_ran) {
        for (int i = 0; i < st->count; ++i) {
            if (st->kept[i]) release_value(keep_pool, st->kept[i]);
            st->kept[i] = duplicate_value(keep_pool, now[static_cast<size_t>(i)]);
            if (!st->kept[i]) {
                release_now();
                st->kept_valid = 0;
                return memory_error(child->diag);
            }
        }
        st->kept_valid = 1;
        release_now();
        if (rerun_sub_statement(child, q) == -1) {
            st->kept_valid = 0;
            return -1;
        }
    } else {
        release_now();
    }
    *changed = st->pending;
    st->pending = 0;
    return 0;
}

void outer_references(QUERY_SPEC* q, std::vector<COLUMN_REF*>* out) {
    out->clear();
    collect_outer_refs(q, q, out, 0);
}

MEM_HANDLE query_records_pool(STMT* stmt) { return records_pool(stmt); }

void forget_correlated_values(QUERY_SPEC* q) {
    if (auto* st = static_cast<RefreshState*>(q->refresh_state)) st->kept_valid = 0;
}

int restart_for_parameter_set(STMT* stmt, QUERY_SPEC* q) {
    // Expression sub-queries: the uncorrelated ones run again now, the others
    // forget the values they ran with.
    std::vector<QUERY_SPEC*> subs;
    for (void* x : ListItems(q->subqueries)) subs.push_back(static_cast<QUERY_SPEC*>(x));
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        QUERY_SPEC* sub = *it;
        if (depends_on_row(q, sub)) {
            if (RefreshState* st = refresh_state(sub, stmt)) st->kept_valid = 0;
            continue;
        }
        if (create_sub_statement(stmt, sub, 1, 1) == -1) return -1;
    }
    // Derived tables are made again at their next scan; join sides now.
    for (int t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        if (slot_derived_query(slot)) slot->source_started = 0;
        if (slot_join(slot) && prepare_joined_table(stmt, slot) == -1) return -1;
    }
    return 0;
}
