// The optimiser: rewrites a query's WHERE condition (IN lists into
// comparisons, AND distributed over OR) and splits it into disjuncts, marks
// EXECLETs that can never deliver a row, and, when an EXECLET is first
// started, chooses its join order under a cost model fed by the links'
// statistics and builds the restrictions each table's link is given.
#include "engine/optimiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "engine/evaluator.h"
#include "engine/select_internal.h"
#include "frame/handles.h"
#include "support/diag.h"
#include "support/engine_error.h"

// ---- Shared helpers -----------------------------------------------------------------

NODE* query_where(const QUERY_SPEC* query) {
    if (!query || query->where_by_join || node_kind(query->query_node) != NODE_QUERY_SPEC) return nullptr;
    if (query->decorrelated) return query->decorrelated_where;
    return node_as<QUERY_SPEC_NODE>(query->query_node)->where;
}

bool is_plain_column_of(const COLUMN_REF* ref, const QUERY_SPEC* query, int t) {
    if (!ref || !query || t < 0 || t >= query->table_count || ref->slot != t) return false;
    if (ref->owner || ref->is_outer || ref->select_item || ref->select_expr || ref->outer_reference) return false;
    const TABLE_SLOT* slot = query->tables[t];
    return slot && slot->columns && ref->column_number >= 0 && ref->column_number < slot->info.column_count;
}

int select_no_memory(DIAG_HEADER* diag) {
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 2, 0, 0, 0, 0, "ISO 9075", "HY001", "Memory allocation error");
    return -1;
}

int select_general_error(DIAG_HEADER* diag, int native, const char* text) {
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 2, 0, 0, native, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

namespace {

// ---- Which conditions become restrictions --------------------------------------------

// An ON condition reads the two sides of its join through their select
// items. Seen from the inner side, whose WHERE the condition is while it
// runs per outer row: the column of its own table an item of its own names,
// when it names one plainly; the other side's items are fixed while it runs.
COLUMN_REF* join_side_column(COLUMN_REF* ref, const QUERY_SPEC* query) {
    if (!ref || ref->owner != query || ref->slot != SLOT_DERIVED || ref->outer_reference || ref->column_number < 0 ||
        ref->column_number >= query->item_count)
        return ref;
    const SELECT_ITEM* item = query->items[ref->column_number];
    NODE* e = item ? item->item : nullptr;
    if (node_kind(e) == NODE_SELECT_ITEM) e = node_as<SELECT_ITEM_NODE>(e)->expr;
    COLUMN_REF* column = node_kind(e) == NODE_COLUMN_REF ? node_as<COLUMN_REF>(e) : nullptr;
    return column && !column->owner && column->slot >= 0 ? column : ref;
}

bool is_other_join_side(const COLUMN_REF* ref, const QUERY_SPEC* query) {
    return ref->slot == SLOT_DERIVED && ref->other_side && node_kind(ref->other_side) == NODE_QUERY &&
           node_as<QUERY_NODE>(ref->other_side)->validated == query && ref->owner != query;
}

bool is_enclosing_query(const QUERY_SPEC* query, const QUERY_SPEC* other) {
    for (const QUERY_SPEC* q = query ? query->outer : nullptr; q; q = q->outer)
        if (q == other) return true;
    return false;
}

// Whether an expression can be evaluated when table t's scan starts: it may
// use literals, parameters, functions and operators over them, columns of
// the tables outside t in the join order and columns of enclosing queries,
// but never a column of t itself (its value before the scan would be sent),
// nor a predicate.
struct ValueSideCheck {
    const QUERY_SPEC* query;
    int table;
    const int* position;
    bool ok;
};

void check_value_node(NODE* node, void* user) {
    auto* check = static_cast<ValueSideCheck*>(user);
    switch (node_kind(node)) {
        case NODE_COLUMN_REF: {
            const COLUMN_REF* ref = node_as<COLUMN_REF>(node);
            if (ref->owner) {
                // Another query's column: only an enclosing query's row (or
                // the other side's row of a join this query is a side of) is
                // fixed while this query runs.
                if (!is_enclosing_query(check->query, ref->owner) && !is_other_join_side(ref, check->query))
                    check->ok = false;
                return;
            }
            if (ref->is_outer) return;
            const int slot = ref->slot;
            if (ref->select_item || ref->select_expr || slot < 0 || slot >= check->query->table_count ||
                slot == check->table || check->position[slot] <= check->position[check->table])
                check->ok = false;
            return;
        }
        case NODE_FUNCTION:
        case NODE_OPERATOR:
        case NODE_VALUE:
        case NODE_PARAM_MARKER:
            return;
        default:
            check->ok = false;
    }
}

bool value_side_available(const QUERY_SPEC* query, NODE* value, int t, const int* position) {
    if (!value) return false;
    ValueSideCheck check{query, t, position, true};
    inorder_traverse_expression(value, check_value_node, &check);
    return check.ok;
}

// One conjunct (or alternative) as a restriction of table t.
bool leaf_restriction(const QUERY_SPEC* query, NODE* node, int t, const int* position, RESTRICTION_SPEC* out) {
    *out = RESTRICTION_SPEC{};
    COLUMN_REF* subject = nullptr;
    switch (node_kind(node)) {
        case NODE_LIKE: subject = as_column_ref(node_as<LIKE_NODE>(node)->expr); out->op = DAL_OP_LIKE; break;
        case NODE_IS_NULL: subject = as_column_ref(node_as<IS_NULL_NODE>(node)->expr); out->op = DAL_OP_IS_NULL; break;
        case NODE_IN_QUERY: {
            auto* in = node_as<IN_QUERY_NODE>(node);
            if (in->query || !in->values) return false;
            subject = as_column_ref(in->expr);
            out->op = DAL_OP_IN;
            break;
        }
        case NODE_OPERATOR: {
            auto* op = node_as<OPERATOR_NODE>(node);
            if (op->op_class != OPC_OPERATOR || op->op < OP_LT || op->op > OP_NE) return false;
            COLUMN_REF* l = join_side_column(as_column_ref(op->left), query);
            COLUMN_REF* r = join_side_column(as_column_ref(op->right), query);
            const bool left_plain = is_plain_column_of(l, query, t);
            const bool right_plain = is_plain_column_of(r, query, t);
            if (left_plain && right_plain) {
                out->column_number = l->column_number + 1;
                out->second_number = r->column_number + 1;
                out->op = op->op;
                out->column_node = l;
                return true;
            }
            if (left_plain && value_side_available(query, op->right, t, position)) {
                out->column_number = l->column_number + 1;
                out->op = op->op;
                out->expression = op->right;
                out->column_node = l;
                return true;
            }
            if (right_plain && value_side_available(query, op->left, t, position)) {
                out->column_number = r->column_number + 1;
                out->op = mirrored_operator(op->op);
                out->expression = op->left;
                out->column_node = r;
                return true;
            }
            return false;
        }
        default:
            return false;
    }
    if (!is_plain_column_of(subject, query, t)) return false;
    out->column_number = subject->column_number + 1;
    out->expression = node;
    out->column_node = subject;
    return true;
}

void walk_conjuncts(const QUERY_SPEC* query, NODE* node, int t, const int* position, bool or_mode,
                    std::vector<RESTRICTION_SPEC>* out, bool* complete, int depth) {
    if (!node) return;
    OPERATOR_NODE* chain = as_operator(node, or_mode ? OPC_OR : OPC_AND);
    if (chain && depth < SQL92_MAX_DEPTH) {
        walk_conjuncts(query, chain->left, t, position, or_mode, out, complete, depth + 1);
        walk_conjuncts(query, chain->right, t, position, or_mode, out, complete, depth + 1);
        return;
    }
    RESTRICTION_SPEC spec;
    if (leaf_restriction(query, node, t, position, &spec))
        out->push_back(spec);
    else
        *complete = false;
}

}  // namespace

void find_restrictions(const QUERY_SPEC* query, NODE* condition, int t, const int* position, bool or_mode,
                       std::vector<RESTRICTION_SPEC>* out, bool* complete) {
    out->clear();
    *complete = true;
    if (!condition || !query || t < 0 || t >= query->table_count || !query->tables[t]->columns) {
        *complete = condition == nullptr;
        return;
    }
    walk_conjuncts(query, condition, t, position, or_mode, out, complete, 0);
}

// ---- Rewriting the WHERE condition ------------------------------------------------------

namespace {

OPERATOR_NODE* make_operator(MEM_HANDLE pool, int op_class, int op, NODE* left, NODE* right) {
    auto* n = make_node<OPERATOR_NODE>(NODE_OPERATOR, pool);
    if (!n) throw std::bad_alloc();
    n->op_class = op_class;
    n->op = op;
    n->left = left;
    n->right = right;
    return n;
}

// x IN (v1, ..., vn) as ((x = v1 OR x = v2) OR ...), NOT IN as x <> v1 AND ...
// Lists longer than the disjunct bound stay predicates (filtered here).
NODE* expand_in_list(STMT* stmt, QUERY_SPEC* query, NODE* node, MEM_HANDLE pool) {
    if (node_kind(node) != NODE_IN_QUERY) return node;
    auto* in = node_as<IN_QUERY_NODE>(node);
    const int n = list_count(in->values);
    if (in->query || n < 1 || n > OPT_MAX_DISJUNCTS) return node;
    if (!column_has_index(in->expr, query, stmt, pool)) return node;
    NODE* chain = nullptr;
    for (LISTPOS p = ListFirst(list_of(in->values)); p; p = ListNext(p)) {
        auto* v = static_cast<NODE*>(ListData(p));
        NODE* cmp = reinterpret_cast<NODE*>(make_operator(pool, OPC_OPERATOR, in->negated ? OP_NE : OP_EQ, in->expr, v));
        chain = chain ? reinterpret_cast<NODE*>(make_operator(pool, in->negated ? OPC_AND : OPC_OR, OP_NONE, chain, cmp))
                      : cmp;
    }
    return chain;
}

// Every IN list that is the condition or an operand of its operator nodes,
// expanded; operator nodes above a change are copied, so that the parse tree
// stays as it is.
NODE* expand_in_lists(STMT* stmt, QUERY_SPEC* query, NODE* node, MEM_HANDLE pool, int depth) {
    NODE* replaced = expand_in_list(stmt, query, node, pool);
    if (replaced != node || node_kind(node) != NODE_OPERATOR || depth > SQL92_MAX_DEPTH) return replaced;
    auto* op = node_as<OPERATOR_NODE>(node);
    NODE* l = op->left ? expand_in_lists(stmt, query, op->left, pool, depth + 1) : nullptr;
    NODE* r = op->right ? expand_in_lists(stmt, query, op->right, pool, depth + 1) : nullptr;
    if (l == op->left && r == op->right) return node;
    OPERATOR_NODE* copy = make_operator(pool, op->op_class, op->op, l, r);
    copy->join_condition = op->join_condition;
    return reinterpret_cast<NODE*>(copy);
}

// Disjuncts the condition has once AND is distributed over OR, counted up to
// just past the bound.
long disjunct_count(NODE* node, int depth) {
    const long cap = OPT_MAX_DISJUNCTS + 1;
    if (depth > SQL92_MAX_DEPTH) return cap;
    if (OPERATOR_NODE* o = as_operator(node, OPC_OR))
        return std::min(cap, disjunct_count(o->left, depth + 1) + disjunct_count(o->right, depth + 1));
    if (OPERATOR_NODE* a = as_operator(node, OPC_AND))
        return std::min(cap, disjunct_count(a->left, depth + 1) * disjunct_count(a->right, depth + 1));
    return 1;
}

// AND over OR: (a OR b) AND c is (c AND a) OR (c AND b), and a AND (b OR c)
// is (a AND b) OR (a AND c). New nodes are made; leaves are shared.
NODE* distribute(NODE* node, MEM_HANDLE pool, int depth) {
    if (depth > SQL92_MAX_DEPTH) return node;
    if (OPERATOR_NODE* o = as_operator(node, OPC_OR)) {
        NODE* l = distribute(o->left, pool, depth + 1);
        NODE* r = distribute(o->right, pool, depth + 1);
        if (l == o->left && r == o->right) return node;
        return reinterpret_cast<NODE*>(make_operator(pool, OPC_OR, OP_NONE, l, r));
    }
    OPERATOR_NODE* a = as_operator(node, OPC_AND);
    if (!a) return node;
    NODE* l = distribute(a->left, pool, depth + 1);
    NODE* r = distribute(a->right, pool, depth + 1);
    if (OPERATOR_NODE* lo = as_operator(l, OPC_OR)) {
        NODE* x = distribute(reinterpret_cast<NODE*>(make_operator(pool, OPC_AND, OP_NONE, r, lo->left)), pool, depth + 1);
        NODE* y = distribute(reinterpret_cast<NODE*>(make_operator(pool, OPC_AND, OP_NONE, r, lo->right)), pool, depth + 1);
        return reinterpret_cast<NODE*>(make_operator(pool, OPC_OR, OP_NONE, x, y));
    }
    if (OPERATOR_NODE* ro = as_operator(r, OPC_OR)) {
        NODE* x = distribute(reinterpret_cast<NODE*>(make_operator(pool, OPC_AND, OP_NONE, l, ro->left)), pool, depth + 1);
        NODE* y = distribute(reinterpret_cast<NODE*>(make_operator(pool, OPC_AND, OP_NONE, l, ro->right)), pool, depth + 1);
        return reinterpret_cast<NODE*>(make_operator(pool, OPC_OR, OP_NONE, x, y));
    }
    if (l == a->left && r == a->right) return node;
    return reinterpret_cast<NODE*>(make_operator(pool, OPC_AND, OP_NONE, l, r));
}

// Whether the condition has only OR nodes above its comparisons (no AND and
// no NOT anywhere in it).
bool has_and_or_not(NODE* node, int depth) {
    if (node_kind(node) != NODE_OPERATOR || depth > SQL92_MAX_DEPTH) return false;
    auto* op = node_as<OPERATOR_NODE>(node);
    if (op->op_class == OPC_AND || op->op_class == OPC_NOT) return true;
    return has_and_or_not(op->left, depth + 1) || has_and_or_not(op->right, depth + 1);
}

void collect_disjuncts(QUERY_SPEC* query, NODE* node, MEM_HANDLE pool, int depth) {
    OPERATOR_NODE* o = as_operator(node, OPC_OR);
    if (o && depth <= SQL92_MAX_DEPTH) {
        collect_disjuncts(query, o->left, pool, depth + 1);
        collect_disjuncts(query, o->right, pool, depth + 1);
        return;
    }
    query->disjuncts = ListAppend(node, query->disjuncts, pool);
    if (!query->disjuncts) throw std::bad_alloc();
}

}  // namespace

void expand_where_query(STMT* stmt, QUERY_SPEC* query) {
    auto* exec = static_cast<EXEC*>(query->exec);
    NODE* where = query_where(query);
    if (exec) exec->condition = where;
    if (!where || !exec) return;
    MEM_HANDLE pool = exec->pool;
    query->where_rewritten = 1;
    query->disjuncts = nullptr;
    query->or_restriction = 0;
    try {
        where = expand_in_lists(stmt, query, where, pool, 0);
        // Beyond the bound the condition is not split: one EXECLET filters it.
        const bool split = disjunct_count(where, 0) <= OPT_MAX_DISJUNCTS;
        if (split) where = distribute(where, pool, 0);
        exec->condition = where;
        if (query->joined) {
            query->disjuncts = ListAppend(where, nullptr, pool);
            return;
        }
        // One table whose link takes alternatives, and a condition of only
        // ORs above its comparisons: one EXECLET, the alternatives go to the
        // link together (or, when one of them cannot be sent, none do).
        if (query->table_count == 1 && query->tables[0]->columns && !has_and_or_not(where, 0)) {
            int32_t whole = 0;
            if (DAL_ITERATOR* it = DALOpenIterator(stmt, stmt->dbc->dal)) {
                if (DALGetInfo(it, &query->tables[0]->info, DAL_INFO_WHOLE_WHERE, &whole) != DAL_OK) whole = 0;
                DALCloseIterator(it);
            }
            if (whole) {
                query->or_restriction = 1;
                return;
            }
        }
        if (split && as_operator(where, OPC_OR)) collect_disjuncts(query, where, pool, 0);
    } catch (const std::bad_alloc&) {
        // Nothing is split: one EXECLET runs the condition as it was written.
        exec->condition = query_where(query);
        query->disjuncts = nullptr;
        query->or_restriction = 0;
    }
}

// ---- Dead ends ----------------------------------------------------------------------------

namespace {

struct DeadEndCheck {
    STMT* stmt;
    MEM_HANDLE pool;
    bool dead;
};

void check_dead_end_node(NODE* node, void* user) {
    auto* check = static_cast<DeadEndCheck*>(user);
    if (!check->dead) return;
    if (node_kind(node) == NODE_VALUE) return;
    OPERATOR_NODE* op = as_operator(node, OPC_OPERATOR);
    if (!op || node_kind(op->left) != NODE_VALUE || node_kind(op->right) != NODE_VALUE) {
        check->dead = false;
        return;
    }
    int truth = 0;
    if (check_expression(&truth, node, check->pool, check->stmt) != 0 || truth) check->dead = false;
}

}  // namespace

void check_for_dead_ends(STMT* stmt, EXECLET* execlet) {
    execlet->dead_end = 0;
    if (!execlet->restriction) return;
    if (node_kind(execlet->restriction) == NODE_VALUE) {
        // A condition that is a single literal.
        execlet->dead_end = get_trivalue_from_value(node_as<VALUE>(execlet->restriction)) != TRUTH_TRUE;
        return;
    }
    MEM_HANDLE pool = tv_mem_alloc_handle(stmt->pool);
    if (!pool) return;
    DeadEndCheck check{stmt, pool, true};
    inorder_traverse_expression(execlet->restriction, check_dead_end_node, &check);
    tv_mem_release_handle(pool);
    execlet->dead_end = check.dead ? 1 : 0;
}

// ---- Statistics ---------------------------------------------------------------------------

namespace {

MEM_HANDLE statistics_pool(QUERY_SPEC* query, STMT* stmt) {
    auto* exec = static_cast<EXEC*>(query->exec);
    if (exec && exec->pool) return exec->pool;
    return stmt->stmt_pool ? stmt->stmt_pool : stmt->pool;
}

int32_t stats_int(DAL_ITERATOR* it, int column, bool* is_null) {
    int32_t value = 0;
    SQLLEN indicator = 0;
    if (DALGetData(it, column, SQL_C_LONG, &value, sizeof value, &indicator) > DAL_INFO) indicator = SQL_NULL_DATA;
    if (is_null) *is_null = indicator == SQL_NULL_DATA;
    return indicator == SQL_NULL_DATA ? 0 : value;
}

void stats_text(DAL_ITERATOR* it, int column, char (&out)[DAL_NAME_SIZE]) {
    SQLLEN indicator = 0;
    out[0] = 0;
    if (DALGetData(it, column, SQL_C_CHAR, out, sizeof out, &indicator) > DAL_INFO || indicator == SQL_NULL_DATA)
        out[0] = 0;
    out[sizeof out - 1] = 0;
}

// Reads the link's index statistics rows into the table's entry.
void read_statistics_rows(DAL_ITERATOR* it, TABLE_SLOT* slot, TABLE_STATS* stats, MEM_HANDLE pool) {
    stats->row_count = 10000;
    while (DALFetch(it) == DAL_OK) {
        bool card_null = false;
        const int32_t non_unique = stats_int(it, 4, nullptr);
        char index_name[DAL_NAME_SIZE];
        stats_text(it, 6, index_name);
        const int32_t type = stats_int(it, 7, nullptr);
        const int32_t ordinal = stats_int(it, 8, nullptr);
        char column_name[DAL_NAME_SIZE];
        stats_text(it, 9, column_name);
        const int32_t cardinality = stats_int(it, 11, &card_null);
        if (type == SQL_TABLE_STAT) {
            stats->row_count = card_null ? 10000 : cardinality;
            continue;
        }
        int column = -1;
        for (int c = 0; c < slot->info.column_count; ++c)
            if (std::strcmp(slot->columns[c].column, column_name) == 0) {
                column = c;
                break;
            }
        if (column < 0) continue;
        INDEX_STATS* index = nullptr;
        for (LISTPOS p = ListFirst(stats->indexes); p; p = ListNext(p)) {
            auto* candidate = static_cast<INDEX_STATS*>(ListData(p));
            if (std::strcmp(candidate->name, index_name) == 0) {
                index = candidate;
                break;
            }
        }
        if (!index) {
            index = static_cast<INDEX_STATS*>(tv_mem_calloc(pool, sizeof(INDEX_STATS)));
            if (!index) return;
            std::memcpy(index->name, index_name, sizeof index->name);
            LIST* grown = ListAppend(index, stats->indexes, pool);
            if (!grown) return;
            stats->indexes = grown;
        }
        auto* entry = static_cast<INDEX_COLUMN_STATS*>(tv_mem_calloc(pool, sizeof(INDEX_COLUMN_STATS)));
        if (!entry) return;
        entry->unique = non_unique == 0 ? 1 : 0;
        entry->column_number = column + 1;
        entry->ordinal = ordinal;
        entry->cardinality = card_null ? stats->row_count / 10 : cardinality;
        LIST* grown = ListAppend(entry, index->columns, pool);
        if (!grown) return;
        index->columns = grown;
    }
}

// The statistics of table t, loaded once per build.
TABLE_STATS* table_stats(STMT* stmt, QUERY_SPEC* query, int t) {
    TABLE_STATS* all = query_statistics(query, statistics_pool(query, stmt));
    if (!all) return nullptr;
    TABLE_STATS* stats = &all[t];
    if (!stats->loaded) {
        load_table_stats(stmt, query, t, &stats->cost_factor, &stats->prefix);
        stats->loaded = 1;
    }
    return stats;
}

// Rows in one page of a server's reply: a table of more is read in several
// requests, and looking some of its rows up by key may cost fewer.
constexpr int64_t kRowsPerPage = 1000;

}  // namespace

int64_t filtered_table_rows(QUERY_SPEC* query, int t) {
    if (!query || t < 0 || t >= query->table_count || !query->statistics) return -1;
    const TABLE_STATS* stats = &static_cast<TABLE_STATS*>(query->statistics)[t];
    return stats->loaded && stats->filtered_known ? stats->filtered_rows : -1;
}

int64_t reported_table_rows(STMT* stmt, TABLE_SLOT* slot) {
    if (!slot || !slot->columns || !stmt->dbc) return -1;
    DAL_ITERATOR* it = DALOpenIterator(stmt, stmt->dbc->dal);
    if (!it) return -1;
    DAL_ROW_COUNT count{&slot->info, -1};
    int64_t rows = -1;
    if (DALGetInfo(it, &slot->info, DAL_INFO_ROW_COUNT, &count) == DAL_OK && count.rows >= 0) rows = count.rows;
    DAL_RESULT rc = DAL_ERROR;
    if (rows < 0)
        rc = DALStatistics(it, slot->info.catalog, SQL_NTS, slot->info.schema, SQL_NTS, slot->info.table, SQL_NTS, 99,
                           0, slot->info.link_index);
    while ((rc == DAL_OK || rc == DAL_INFO) && DALFetch(it) == DAL_OK) {
        if (stats_int(it, 7, nullptr) != SQL_TABLE_STAT) continue;
        bool card_null = false;
        const int32_t cardinality = stats_int(it, 11, &card_null);
        if (!card_null && cardinality >= 0) rows = cardinality;
        break;
    }
    DALCloseIterator(it);
    return rows;
}

int64_t table_row_estimate(STMT* stmt, QUERY_SPEC* query, int t) {
    if (t < 0 || t >= query->table_count) return 10000;
    const TABLE_STATS* stats = table_stats(stmt, query, t);
    return stats && stats->row_count > 0 ? stats->row_count : 10000;
}

TABLE_STATS* query_statistics(QUERY_SPEC* query, MEM_HANDLE pool) {
    if (!query->statistics && query->table_count > 0)
        query->statistics = tv_mem_calloc(pool, sizeof(TABLE_STATS) * static_cast<size_t>(query->table_count));
    return static_cast<TABLE_STATS*>(query->statistics);
}

void load_table_stats(STMT* stmt, QUERY_SPEC* query, int t, double* cost_factor, int32_t* prefix) {
    *cost_factor = 1.0;
    *prefix = 0;
    TABLE_STATS* all = query_statistics(query, statistics_pool(query, stmt));
    if (!all || t < 0 || t >= query->table_count) return;
    TABLE_STATS* stats = &all[t];
    stats->table = t;
    stats->indexes = nullptr;
    stats->row_count = 0;
    TABLE_SLOT* slot = query->tables[t];
    if (!slot->columns) {
        stats->row_count = 10000;
        return;
    }
    DAL_ITERATOR* it = DALOpenIterator(stmt, stmt->dbc->dal);
    if (!it) return;
    double factor = 1.0;
    if (DALGetInfo(it, &slot->info, DAL_INFO_COST_FACTOR, &factor) == DAL_OK) *cost_factor = factor;
    int32_t prefix_flag = 0;
    if (DALGetInfo(it, &slot->info, DAL_INFO_PREFIX, &prefix_flag) == DAL_OK) *prefix = prefix_flag;
    DAL_RESULT rc = DALStatistics(it, slot->info.catalog, SQL_NTS, slot->info.schema, SQL_NTS, slot->info.table,
                                  SQL_NTS, 99, 0, slot->info.link_index);
    if (rc == DAL_OK || rc == DAL_INFO) read_statistics_rows(it, slot, stats, statistics_pool(query, stmt));
    // A link that can count the table's rows (a server's count request)
    // says so apart from its statistics.
    DAL_ROW_COUNT count{&slot->info, -1};
    if (DALGetInfo(it, &slot->info, DAL_INFO_ROW_COUNT, &count) == DAL_OK && count.rows >= 0)
        stats->row_count = count.rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count.rows);
    DALCloseIterator(it);
}

int column_has_index(NODE* column, QUERY_SPEC* query, STMT* stmt, MEM_HANDLE) {
    COLUMN_REF* ref = as_column_ref(column);
    if (!ref) return 0;
    if (!is_plain_column_of(ref, query, ref->slot)) return 1;
    TABLE_STATS* stats = table_stats(stmt, query, ref->slot);
    if (!stats) return 0;
    for (LISTPOS p = ListFirst(stats->indexes); p; p = ListNext(p)) {
        auto* index = static_cast<INDEX_STATS*>(ListData(p));
        for (LISTPOS c = ListFirst(index->columns); c; c = ListNext(c))
            if (static_cast<INDEX_COLUMN_STATS*>(ListData(c))->column_number == ref->column_number + 1) return 1;
    }
    return 0;
}

long estimate_index_rows(long rows, int op, int unique, long cardinality) {
    switch (op) {
        case DAL_OP_LT:
        case DAL_OP_GT:
        case DAL_OP_GE:
        case DAL_OP_LE: return rows / 2;
        case DAL_OP_EQ: return unique ? 1 : (cardinality ? rows / cardinality : rows);
        case DAL_OP_NE: return unique ? rows - 1 : (cardinality ? rows - rows / cardinality : rows);
        case 13:
        case DAL_OP_IN: return rows / 4;
        case DAL_OP_LIKE: return rows / 100;
        default: return rows;
    }
}

// ---- The cost model ---------------------------------------------------------------------

namespace {

enum { OP_TWO_SIDED_RANGE = 13 };

int combine_operators(int previous, int op) {
    const bool upper = previous == DAL_OP_LT || previous == DAL_OP_LE;
    const bool lower = previous == DAL_OP_GT || previous == DAL_OP_GE;
    if (upper || lower) {
        if (op == DAL_OP_EQ) return DAL_OP_EQ;
        if (upper && (op == DAL_OP_GT || op == DAL_OP_GE)) return OP_TWO_SIDED_RANGE;
        if (lower && (op == DAL_OP_LT || op == DAL_OP_LE)) return OP_TWO_SIDED_RANGE;
        return previous;
    }
    if (previous == DAL_OP_NE || previous == DAL_OP_LIKE || previous == DAL_OP_IS_NULL || previous == DAL_OP_IN)
        return op;
    if (previous == OP_TWO_SIDED_RANGE) return op == DAL_OP_EQ ? DAL_OP_EQ : previous;
    return previous;  // "=" stays
}

QUERY_SPEC* derived_query_of(const TABLE_SLOT* slot) {
    if (node_kind(slot->source) != NODE_QUERY) return nullptr;
    return node_as<QUERY_NODE>(slot->source)->validated;
}

// The outer references of a derived table's query that name a base-table
// column of this query, and those of them whose table stands further out.
void count_outer_refs(const QUERY_SPEC* query, const QUERY_SPEC* derived, int derived_table, const int* position,
                      int* refs, int* available, bool mark, MEM_HANDLE pool, QUERY_SPEC* to_mark) {
    *refs = 0;
    *available = 0;
    for (LISTPOS p = ListFirst(derived->outer_refs); p; p = ListNext(p)) {
        auto* outer = static_cast<OUTER_REF*>(ListData(p));
        COLUMN_REF* c = outer ? outer->column : nullptr;
        if (!c || c->owner != query) continue;
        ++*refs;
        c->available = 0;
        const int t = c->slot;
        if (t < 0 || t >= query->table_count || !query->tables[t]->columns) continue;
        if (position[t] <= position[derived_table]) continue;
        ++*available;
        if (mark) {
            c->available = 1;
            LIST* grown = ListAppend(c, to_mark->dependencies, pool);
            if (grown) to_mark->dependencies = grown;
        }
    }
}

struct OrderEval {
    std::vector<int> order;          // position -> FROM index
    std::vector<PLAN_STEP> steps;
    double cost = 0;
    double requests = -1;            // the link requests the order takes, when counted rows tell
    int available_outer_refs = 0;
};

class JoinOrderSearch {
public:
    JoinOrderSearch(STMT* stmt, QUERY_SPEC* query, EXECLET* execlet)
        : stmt_(stmt), query_(query), execlet_(execlet), n_(query->table_count) {}

    void evaluate(const std::vector<int>& order, OrderEval* out) {
        out->order = order;
        out->steps.assign(static_cast<size_t>(n_), PLAN_STEP{});
        std::vector<int> position(static_cast<size_t>(n_));
        for (int p = 0; p < n_; ++p) position[static_cast<size_t>(order[static_cast<size_t>(p)])] = p;
        out->available_outer_refs = 0;
        for (int p = 0; p < n_; ++p) {
            const int t = order[static_cast<size_t>(p)];
            estimate_position(t, position.data(), &out->steps[static_cast<size_t>(p)]);
            out->available_outer_refs += out->steps[static_cast<size_t>(p)].available_outer_refs;
        }
        // cost = 250 (1 + e0 + e0 e1 + ...) + (e0 + e0 e1 + ... + e0 ... e(n-1))
        double product = 1.0, starts = 1.0, rows = 0.0;
        for (int p = 0; p < n_; ++p) {
            const PLAN_STEP& s = out->steps[static_cast<size_t>(p)];
            double estimate = s.estimated_rows > 0 ? s.estimated_rows : 10000.0;
            product *= estimate * std::pow(0.9, s.restriction_count);
            rows += product;
            if (p < n_ - 1) starts += product;
        }
        out->cost = 250.0 * starts + rows;
        out->steps[0].cost = out->cost;
        out->requests = requests(*out);
    }

    // The requests of an order to links that answer in pages, when a link
    // counted rows of a filtered table (none otherwise): the outermost table
    // is read once; an inner one keyed by the tables outside it is looked
    // up once per outer row or read once, whichever costs fewer (the scan
    // switches to the read once lookups would cost more); any other inner
    // one is read once.
    double requests(const OrderEval& e) {
        bool counted = false;
        for (int t = 0; t < n_; ++t) {
            const TABLE_STATS* stats = query_->tables[t]->columns ? table_stats(stmt_, query_, t) : nullptr;
            if (!query_->tables[t]->columns) return -1;
            if (stats && stats->filtered_known && stats->filtered_rows >= 0) counted = true;
        }
        if (!counted) return -1;
        double total = 0, outer_rows = 1;
        for (int p = n_ - 1; p >= 0; --p) {
            const PLAN_STEP& s = e.steps[static_cast<size_t>(p)];
            const TABLE_STATS* stats = table_stats(stmt_, query_, s.table);
            double read_rows = stats ? stats->row_count : 10000;
            if (stats && stats->filtered_known && stats->filtered_rows >= 0) read_rows = stats->filtered_rows;
            const double pages = std::max(1.0, std::ceil(read_rows / kRowsPerPage));
            const bool keyed = s.looked_up != 0;
            total += p == n_ - 1 || !keyed ? pages : std::min(outer_rows, pages);
            outer_rows *= std::max(1.0, s.estimated_rows);
        }
        return total;
    }

    // Whether a later order replaces the best one so far.
    bool better(const OrderEval& candidate, const OrderEval& best) {
        if (candidate.available_outer_refs > best.available_outer_refs) return true;
        // Requests cost far more than rows: fewer of them wins.
        if (candidate.requests >= 0 && best.requests >= 0 && candidate.requests != best.requests &&
            candidate.available_outer_refs == best.available_outer_refs)
            return candidate.requests < best.requests;
        const double c = candidate.cost, b = best.cost;
        const double r = (c + b) > 0 ? std::fabs(c - b) / (c + b) : 0.0;
        if (from_order_ && r < 0.1) return false;
        if (r >= 0.07) return c < b;
        for (size_t p = 0; p < candidate.steps.size(); ++p)
            if (candidate.steps[p].access_class > best.steps[p].access_class) return true;
        return false;
    }

    void consider(const std::vector<int>& order, OrderEval* best) {
        OrderEval candidate;
        evaluate(order, &candidate);
        if (better(candidate, *best)) {
            *best = std::move(candidate);
            from_order_ = false;
        }
    }

    // Every permutation up to the bound, else position by position.
    OrderEval search() {
        std::vector<int> order(static_cast<size_t>(n_));
        for (int i = 0; i < n_; ++i) order[static_cast<size_t>(i)] = i;
        OrderEval best;
        evaluate(order, &best);
        from_order_ = true;
        if (n_ <= OPT_EXHAUSTIVE_TABLES) {
            while (std::next_permutation(order.begin(), order.end())) consider(order, &best);
            return best;
        }
        for (int p = 0; p < n_; ++p) {
            std::vector<int> base = best.order;
            for (int k = p + 1; k < n_; ++k) {
                std::vector<int> candidate = base;
                std::swap(candidate[static_cast<size_t>(p)], candidate[static_cast<size_t>(k)]);
                consider(candidate, &best);
            }
        }
        return best;
    }

private:
    void estimate_position(int t, const int* position, PLAN_STEP* step) {
        TABLE_SLOT* slot = query_->tables[t];
        TABLE_STATS* stats = table_stats(stmt_, query_, t);
        const double row_count = stats ? stats->row_count : 0;
        step->table = t;
        step->cost_factor = stats ? stats->cost_factor : 1.0;
        step->table_rows = row_count;
        if (!slot->columns) {
            if (const QUERY_SPEC* derived = derived_query_of(slot)) {
                int refs = 0, available = 0;
                count_outer_refs(query_, derived, t, position, &refs, &available, false, nullptr, nullptr);
                step->outer_refs = refs;
                step->available_outer_refs = available;
                step->estimated_rows = 1.0;
                step->table_rows = available > 0 ? 1.0 : 10000.0;
                step->cost_factor = 250.0;
                step->access_class = refs == available ? 5 : (refs > 0 && available > 0 ? 3 : 0);
            } else {
                step->access_class = 0;
                step->estimated_rows = 2.0 * row_count;
            }
            return;
        }
        bool complete = true;
        find_restrictions(query_, execlet_->restriction, t, position, query_->or_restriction != 0, &specs_,
                          &complete);
        const long rows = static_cast<long>(row_count);
        const long k = static_cast<long>(specs_.size());
        step->restriction_count = static_cast<int32_t>(k);
        if (k == 0) {
            step->access_class = 0;
            step->estimated_rows = row_count;
            return;
        }
        LIST* indexes = stats ? stats->indexes : nullptr;
        for (LISTPOS i = ListFirst(indexes); i; i = ListNext(i))
            for (LISTPOS c = ListFirst(static_cast<INDEX_STATS*>(ListData(i))->columns); c; c = ListNext(c)) {
                auto* column = static_cast<INDEX_COLUMN_STATS*>(ListData(c));
                column->matched = 0;
                column->combined_op = 0;
            }
        for (const RESTRICTION_SPEC& r : specs_) {
            if (!r.expression) continue;
            for (LISTPOS i = ListFirst(indexes); i; i = ListNext(i))
                for (LISTPOS c = ListFirst(static_cast<INDEX_STATS*>(ListData(i))->columns); c; c = ListNext(c)) {
                    auto* column = static_cast<INDEX_COLUMN_STATS*>(ListData(c));
                    if (column->column_number != r.column_number) continue;
                    column->combined_op = column->matched ? combine_operators(column->combined_op, r.op) : r.op;
                    column->matched = 1;
                }
        }
        int best_class = 0;
        long best_estimate = 0, running = 0;
        for (LISTPOS i = ListFirst(indexes); i; i = ListNext(i)) {
            auto* index = static_cast<INDEX_STATS*>(ListData(i));
            int u = 0, m = 0, n = 0;
            INDEX_COLUMN_STATS* first = nullptr;
            for (LISTPOS c = ListFirst(index->columns); c; c = ListNext(c)) {
                auto* column = static_cast<INDEX_COLUMN_STATS*>(ListData(c));
                if (!first) first = column;
                ++n;
                if (column->matched) ++(column->unique ? u : m);
            }
            if (!first) continue;
            const long estimate =
                first->matched ? estimate_index_rows(rows, first->combined_op, first->unique, first->cardinality) : -1;
            int klass = 0;
            if (u == n) klass = 5;
            else if (u + m == n) klass = 3;
            else if (first->matched) klass = 2;
            else if (u + m > 0) klass = stats->prefix == 0 ? 1 : 0;
            if (klass > best_class || (klass == best_class && estimate < best_estimate)) {
                best_class = klass;
                best_estimate = estimate;
            }
            if (best_class == 0)
                running = running == 0 ? rows : std::min(rows, running);
            else
                running = best_estimate;
        }
        step->access_class = best_class;
        step->estimated_rows = static_cast<double>(std::max(0L, running));
        if (best_class == 0) step->estimated_rows = static_cast<double>(rows / (k + 1));
        // Whether a scan per outer row is a lookup by key: an equality with
        // a value of the outer tables on a column its link filters by.
        step->looked_up = 0;
        for (const RESTRICTION_SPEC& r : specs_) {
            const int kind = node_kind(r.expression);
            if (r.op != DAL_OP_EQ || !r.expression || r.second_number || kind == NODE_VALUE || kind == NODE_PARAM_MARKER ||
                r.column_number < 1 || r.column_number > slot->info.column_count)
                continue;
            if (column_filtered(t, r.column_number)) step->looked_up = 1;
        }
        // What the link counted for the constant restrictions: the rows when
        // they are all there is, a bound otherwise.
        if (stats && !stats->filtered_known) count_filtered_rows(t, stats);
        if (stats && stats->filtered_rows >= 0) {
            const auto counted = static_cast<double>(stats->filtered_rows);
            if (k == stats->filtered_specs) step->estimated_rows = counted;
            else step->estimated_rows = std::min(step->estimated_rows, counted);
        }
    }

// Counts the rows of table t that its constant restrictions (comparisons
    // with literals and parameters) leave, asking its link once per build, when
    // a table of more than one page could be looked up by key from t's rows:
    // whether it is better looked up or read whole depends on them.
    void count_filtered_rows(int t, TABLE_STATS* stats) {
            STMT* stmt = stmt_;
            QUERY_SPEC* query = query_;
            EXECLET* execlet = execlet_;
        stats->filtered_known = 1;
        stats->filtered_rows = -1;
        stats->filtered_specs = 0;
        const int n = query->table_count;
        TABLE_SLOT* slot = query->tables[t];
        if (n < 2 || !slot->columns || query->or_restriction || !execlet->restriction || !stmt->dbc) return;
        if (!could_look_up_from(t)) return;
        // t outermost: only the restrictions that need no other table's row.
        std::vector<int> position(static_cast<size_t>(n));
        for (int o = 0, p = 0; o < n; ++o) position[static_cast<size_t>(o)] = o == t ? n - 1 : p++;
        std::vector<RESTRICTION_SPEC> specs;
        bool complete = true;
        find_restrictions(query, execlet->restriction, t, position.data(), false, &specs, &complete);
        stats->filtered_specs = static_cast<int32_t>(specs.size());
        MEM_HANDLE pool = tv_mem_alloc_handle(statistics_pool(query, stmt));
        if (!pool) return;
        std::vector<RESTRICTION> restrictions;
        restrictions.reserve(specs.size());
        EVALCTX ctx = make_evalctx(stmt, pool);
        for (const RESTRICTION_SPEC& spec : specs) {
            const int kind = node_kind(spec.expression);
            if (spec.second_number || spec.op < DAL_OP_LT || spec.op > DAL_OP_NE ||
                (kind != NODE_VALUE && kind != NODE_PARAM_MARKER) || spec.column_number < 1 ||
                spec.column_number > slot->info.column_count)
                continue;
            DAL_COLUMNINFO* column = &slot->columns[spec.column_number - 1];
            VALUE* exact = nullptr;
            try {
                VALUE* v = evaluate_expr(spec.expression, &ctx, nullptr, nullptr, EVAL_PLAIN);
                exact = exact_restriction_value(v, column, spec.op, pool);
            } catch (const EngineError&) {
                exact = nullptr;  // the statement's own run reports it
            }
            if (!exact) continue;
            RESTRICTION r{};
            r.column = column;
            r.column_number = spec.column_number;
            r.op = spec.op;
            r.expression = spec.expression;
            r.value = exact;
            r.column_node = reinterpret_cast<NODE*>(spec.column_node);
            restrictions.push_back(r);
        }
        if (!restrictions.empty()) {
            std::vector<RESTRICTION*> given;
            for (RESTRICTION& r : restrictions) given.push_back(&r);
            if (DAL_ITERATOR* it = DALOpenIterator(stmt, stmt->dbc->dal)) {
                DAL_ROW_COUNT count{&slot->info, -1, static_cast<int32_t>(given.size()), given.data()};
                if (DALGetInfo(it, &slot->info, DAL_INFO_ROW_COUNT, &count) == DAL_OK && count.restricted &&
                    count.rows >= 0)
                    stats->filtered_rows = count.rows;
                DALCloseIterator(it);
            }
        }
        tv_mem_release_handle(pool);
    }

    // Whether a table of more than one page has an equality with a value of
    // table t on a column its link filters by.
    bool could_look_up_from(int t) {
        std::vector<int> position(static_cast<size_t>(n_));
        std::vector<RESTRICTION_SPEC> specs;
        for (int o = 0; o < n_; ++o) {
            if (o == t || !query_->tables[o]->columns) continue;
            const TABLE_STATS* other = table_stats(stmt_, query_, o);
            if (!other || other->row_count <= kRowsPerPage) continue;
            // o innermost, t outermost.
            for (int x = 0, p = 1; x < n_; ++x)
                position[static_cast<size_t>(x)] = x == o ? 0 : (x == t ? n_ - 1 : p++);
            bool complete = true;
            find_restrictions(query_, execlet_->restriction, o, position.data(), false, &specs, &complete);
            for (const RESTRICTION_SPEC& r : specs) {
                const int kind = node_kind(r.expression);
                if (r.op == DAL_OP_EQ && r.expression && !r.second_number && kind != NODE_VALUE &&
                    kind != NODE_PARAM_MARKER && r.column_number >= 1 &&
                    r.column_number <= query_->tables[o]->info.column_count && column_filtered(o, r.column_number))
                    return true;
            }
        }
        return false;
    }

    // Whether the link of table t applies an equality on the column itself
    // (asked once per column; a link that does not say is taken to).
    bool column_filtered(int t, int column_number) {
        const auto key = std::make_pair(t, column_number);
        auto found = filtered_columns_.find(key);
        if (found != filtered_columns_.end()) return found->second;
        TABLE_SLOT* slot = query_->tables[t];
        DAL_COLUMN_FILTER answer{&slot->info, &slot->columns[column_number - 1]};
        if (DAL_ITERATOR* it = DALOpenIterator(stmt_, stmt_->dbc->dal)) {
            if (DALGetInfo(it, &slot->info, DAL_INFO_FILTERS_COLUMN, &answer) != DAL_OK) answer.filters = -1;
            DALCloseIterator(it);
        }
        return filtered_columns_[key] = answer.filters != 0;
    }

    STMT* stmt_;
    QUERY_SPEC* query_;
    EXECLET* execlet_;
    int n_;
    bool from_order_ = true;
    std::map<std::pair<int, int>, bool> filtered_columns_;
    std::vector<RESTRICTION_SPEC> specs_;
};

// Weight of a restriction in its table's array: "=" first, then the other
// comparisons, then LIKE, IS NULL and IN; within a class by column type.
int restriction_weight(const RESTRICTION* r) {
    int weight = r->op == DAL_OP_EQ ? 0 : (r->op >= DAL_OP_LIKE && r->op <= DAL_OP_IN ? 100 : 10);
    switch (r->column ? sql_to_value_type(r->column->type.sql_type) : VT_NONE) {
        case VT_INTEGER:
        case VT_BIT: return weight;
        case VT_CHAR:
        case VT_BINARY: return weight + 1;
        case VT_DOUBLE:
        case VT_DATE:
        case VT_TIME:
        case VT_TIMESTAMP: return weight + 2;
        case VT_NUMERIC:
        case VT_BIGINT: return weight + 3;
        default: return weight + 4;
    }
}

void order_by_weight(RESTRICTION_LIST* list) {
    for (;;) {
        bool swapped = false;
        for (int i = 0; i < list->count && !swapped; ++i)
            for (int k = i + 1; k < list->count; ++k)
                if (restriction_weight(list->array[k]) < restriction_weight(list->array[i])) {
                    std::swap(list->array[i], list->array[k]);
                    swapped = true;
                    break;
                }
        if (!swapped) return;
    }
}

// The restriction array of base table t under the final order.
int build_restriction_list(STMT* stmt, QUERY_SPEC* query, EXECLET* execlet, EXEC* exec, int t,
                           const int* position) {
    RESTRICTION_LIST* list = &execlet->restrictions[t];
    *list = RESTRICTION_LIST{};
    TABLE_SLOT* slot = query->tables[t];
    if (!slot->columns) return 0;
    std::vector<RESTRICTION_SPEC> specs;
    bool complete = true;
    const bool or_mode = query->or_restriction != 0;
    find_restrictions(query, execlet->restriction, t, position, or_mode, &specs, &complete);
    // Alternatives go to a link only all together.
    if (or_mode && !complete) specs.clear();
    if (specs.empty()) return 0;
    list->array = static_cast<RESTRICTION**>(tv_mem_calloc(exec->pool, sizeof(RESTRICTION*) * specs.size()));
    if (!list->array) return select_no_memory(stmt->diag);
    for (const RESTRICTION_SPEC& spec : specs) {
        auto* r = static_cast<RESTRICTION*>(tv_mem_calloc(exec->pool, sizeof(RESTRICTION)));
        LIST* grown = r ? ListAppend(r, list->list, exec->pool) : nullptr;
        if (!grown) return select_no_memory(stmt->diag);
        list->list = grown;
        r->column_number = spec.column_number;
        r->column = &slot->columns[spec.column_number - 1];
        r->second_column_number = spec.second_number;
        r->second_column = spec.second_number ? &slot->columns[spec.second_number - 1] : nullptr;
        r->op = spec.op;
        r->expression = spec.expression;
        r->column_node = reinterpret_cast<NODE*>(spec.column_node);
        list->array[list->count++] = r;
    }
    if (!or_mode) order_by_weight(list);
    return 0;
}

}  // namespace

int optimise_query_select(STMT* stmt, QUERY_SPEC* query, EXECLET* execlet, EXEC* exec) {
    const int n = query->table_count;
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    try {
        if (n >= 2 && execlet->restriction) {
            JoinOrderSearch search(stmt, query, execlet);
            order = search.search().order;
        }
        std::vector<int> position(static_cast<size_t>(n));
        for (int p = 0; p < n; ++p) {
            const int t = order[static_cast<size_t>(p)];
            position[static_cast<size_t>(t)] = p;
            execlet->ordered[p] = &execlet->cursors[t];
            execlet->ordered_restrictions[p] = &execlet->restrictions[t];
        }
        // A derived table re-runs for every new row of the outer tables its
        // condition names.
        for (int t = 0; t < n; ++t) {
            QUERY_SPEC* derived = derived_query_of(query->tables[t]);
            if (!derived) continue;
            derived->dependencies = nullptr;
            if (!query_where(derived)) continue;
            int refs = 0, available = 0;
            count_outer_refs(query, derived, t, position.data(), &refs, &available, true, exec->pool, derived);
        }
        for (int t = 0; t < n; ++t)
            if (build_restriction_list(stmt, query, execlet, exec, t, position.data()) == -1) return -1;
    } catch (const std::bad_alloc&) {
        SetReturnCode(stmt->diag, SQL_ERROR);
        PostError(stmt->diag, 1, 0, 0, 0, 0, "ODBC3.0", "HY001", "Memory allocation error");
        return -1;
    }
    return 0;
}
