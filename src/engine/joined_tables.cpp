// Derived tables and joined tables as row sources of the nested loops.
//
// A derived table runs on its child statement and is read through the
// child's record set: FIRST at each scan start, NEXT after. A joined table
// reads its outer side row by row and, for each outer row, runs its inner
// side again (the inner side may filter by the outer row) and pairs the rows
// that satisfy the ON condition; an outer row without a partner is delivered
// once with the inner side NULL (LEFT, RIGHT and FULL joins), and a FULL join
// finally delivers every inner row no outer row matched, with the outer side
// NULL.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/join_keys.h"
#include "engine/optimiser.h"
#include "engine/select_internal.h"
#include "engine/sorted_internal.h"
#include "engine/subquery.h"
#include "engine/tree.h"
#include "frame/desc_records.h"
#include "stmt/engine_seam.h"

using namespace sorted;

namespace {

// Rows a link sends in one reply to a whole read (a server's usual page).
constexpr int64_t kRowsPerPage = 1000;

// The pages of a side that is one base table, as its link reports its
// size; 0 when unknown.
int64_t inner_table_pages(STMT* stmt, QUERY_SPEC* side) {
    if (!side || side->table_count != 1 || !side->tables || !side->tables[0] || side->tables[0]->source) return 0;
    const int64_t rows = reported_table_rows(stmt, side->tables[0]);
    return rows > 0 ? rows / kRowsPerPage : 0;
}

// The rows of a side that reads one base table whole, as its link reports
// them; -1 when unknown or filtered.
int64_t whole_table_rows(STMT* stmt, QUERY_SPEC* side) {
    if (!side || side->table_count != 1 || !side->tables || !side->tables[0] || side->tables[0]->source ||
        query_where(side))
        return -1;
    return reported_table_rows(stmt, side->tables[0]);
}

QUERY_SPEC* side_query(NODE* source) {
    return node_kind(source) == NODE_QUERY ? node_as<QUERY_NODE>(source)->validated : nullptr;
}

bool is_child_of(STMT* child, STMT* parent) {
    return child && child != parent && node_kind(child) == KIND_STMT && child->runs_for == parent;
}

DAL_RESULT fetch_result(int r) {
    switch (r) {
        case 0: return DAL_OK;
        case 1: return DAL_INFO;
        case SQL_NO_DATA: return DAL_NO_DATA;
        default: return DAL_ERROR;
    }
}

struct JoinSides {
    QUERY_SPEC* outer_query;
    QUERY_SPEC* inner_query;
    STMT* outer;
    STMT* inner;
};

bool join_sides(JOIN_RECORD* j, JoinSides* out) {
    QUERY_SPEC* left = side_query(j->left);
    QUERY_SPEC* right = side_query(j->right);
    if (!left || !right) return false;
    const bool right_join = j->join_kind == JOIN_RIGHT;
    out->outer_query = right_join ? right : left;
    out->inner_query = right_join ? left : right;
    out->outer = out->outer_query->owner;
    out->inner = out->inner_query->owner;
    return out->outer && out->inner && out->outer->pool && out->inner->pool;
}

// The side's current row becomes all NULL (on) or its real values again.
// A side that never delivered a row gets NULL values first.
void switch_null_row(STMT* side, bool on) {
    if (!side->recordset) return;
    DESC* ird = side->ird;
    if (on) {
        for (int i = 1; ird && ird->records && i <= ird->count; ++i) {
            DESCREC* r = &ird->records[i];
            if (!r->used || r->value || r->deferred) continue;
            r->value = NewValue(ird->record_pool, 0);
            if (r->value) set_value_to_null(r->value, sql_to_value_type(r->concise_type));
        }
    }
    RSNull(side->recordset, on ? -1 : 0);
}

int make_matched_tree(JOIN_RECORD* j, STMT* inner) {
    j->matched_rows = nullptr;
    if (j->join_kind != JOIN_FULL) return 0;
    TREE* tree = nullptr;
    if (TREEnew(&tree, 0, compare_matched_rows, nullptr, nullptr, inner->pool) != TREE_OK) return -1;
    j->matched_rows = tree;
    return 0;
}

// The second pass of a FULL join: the next inner row that no outer row
// matched, with the outer side NULL. 0, 100 or -1.
int fetch_full_join_rest(JOIN_RECORD* j, STMT* outer, STMT* inner) {
    for (;;) {
        int r = fetch_positioned(inner, j->inner_row < 0 ? SQL_FETCH_FIRST : SQL_FETCH_NEXT, 0);
        ++j->inner_row;
        if (r == -1 || r == SQL_NO_DATA) return r;
        int32_t number = j->inner_row;
        if (j->matched_rows && TREElookup(j->matched_rows, &number, sizeof number, nullptr) == TREE_OK) continue;
        switch_null_row(inner, false);
        switch_null_row(outer, true);
        return r;
    }
}

// The next candidate inner row of the current outer row, read back from
// the inner side's record set.
int fetch_candidate(JOIN_RECORD* j, STMT* inner) {
    const int32_t row = next_join_candidate(j->keys);
    if (row < 0) return SQL_NO_DATA;
    j->inner_row = row;
    return fetch_positioned(inner, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(row) + 1);
}

}  // namespace

JOIN_RECORD* slot_join(const TABLE_SLOT* slot) {
    if (!slot || node_kind(slot->source) != NODE_JOINED_TABLE) return nullptr;
    return node_as<JOINED_TABLE_NODE>(slot->source)->record;
}

QUERY_SPEC* slot_derived_query(const TABLE_SLOT* slot) {
    if (!slot || node_kind(slot->source) != NODE_QUERY) return nullptr;
    return node_as<QUERY_NODE>(slot->source)->validated;
}

int compare_matched_rows(int length, const void* a, int length_b, const void* b) {
    if (length != length_b) return length < length_b ? -1 : 1;
    return std::memcmp(a, b, static_cast<size_t>(length));
}

// ---- Derived tables -------------------------------------------------------------------

namespace {

struct DerivedSides {
    const QUERY_SPEC* derived;
    std::vector<int> outside;  // FROM indexes of the tables outside the derived one
};

// The derived table's columns are the inner side; the plain columns of the
// tables outside it in the join order the outer one.
int derived_column_side(const COLUMN_REF* ref, const void* arg) {
    const auto* d = static_cast<const DerivedSides*>(arg);
    if (ref->outer_reference) return SIDE_OTHER;
    if (ref->owner == d->derived) return SIDE_INNER;
    if (!ref->owner && !ref->select_item && !ref->select_expr &&
        std::find(d->outside.begin(), d->outside.end(), ref->slot) != d->outside.end())
        return SIDE_OUTER;
    return SIDE_OTHER;
}

// The equalities of the EXECLET's condition between the derived table's
// columns and values of the tables outside it; none when it is outermost
// or has none.
JOIN_KEYS* find_derived_keys(TABLE_CURSOR* cursor, QUERY_SPEC* d, EXEC* exec) {
    EXECLET* e = &exec->execlets[exec->current];
    const int n = exec->query->table_count;
    if (!e->ordered || !e->restriction || exec->query->or_restriction) return nullptr;
    int p = -1;
    for (int i = 0; i < n; ++i)
        if (e->ordered[i] == cursor) p = i;
    if (p < 0 || p == n - 1) return nullptr;
    DerivedSides sides{d, {}};
    for (int i = p + 1; i < n; ++i) sides.outside.push_back(e->ordered[i]->slot);
    std::vector<NODE*> conjuncts, inner, outer;
    and_operands(e->restriction, &conjuncts);
    for (NODE* c : conjuncts) {
        auto* op = node_kind(c) == NODE_OPERATOR ? node_as<OPERATOR_NODE>(c) : nullptr;
        if (!op || op->op_class != OPC_OPERATOR || op->op != OP_EQ) continue;
        const int left = expression_sides(op->left, derived_column_side, &sides);
        const int right = expression_sides(op->right, derived_column_side, &sides);
        if (left == SIDE_INNER && right == SIDE_OUTER) {
            inner.push_back(op->left);
            outer.push_back(op->right);
        } else if (left == SIDE_OUTER && right == SIDE_INNER) {
            inner.push_back(op->right);
            outer.push_back(op->left);
        }
    }
    return make_join_keys(inner, outer);
}

// The rows of the derived table whose keys equal the outer rows' values.
DAL_RESULT probe_derived_keys(TABLE_CURSOR* cursor, STMT* stmt) {
    cursor->row_pending = 0;
    cursor->fetch_first = 0;
    cursor->exhausted = 0;
    return probe_join_keys(cursor->derived_keys, stmt) == -1 ? DAL_ERROR : DAL_OK;
}

}  // namespace

DAL_RESULT start_derived_table(TABLE_CURSOR* cursor, STMT* stmt, EXEC* exec) {
    cursor->exhausted = 0;
    TABLE_SLOT* slot = cursor->table;
    QUERY_SPEC* d = slot_derived_query(slot);
    if (!d) {
        general_error(stmt->diag, "Internal Error", 10002);
        return DAL_ERROR;
    }
    const bool started = slot->source_started && is_child_of(d->owner, stmt) && d->owner->recordset;
    const bool same_rows = ListCount(d->dependencies) == 0;
    if (started && same_rows) {
        if (cursor->derived_keyed == 1 && join_keys_built(cursor->derived_keys))
            return probe_derived_keys(cursor, stmt);
        // The same rows again: the next fetch rewinds.
        cursor->fetch_first = 1;
        cursor->row_pending = 0;
        return DAL_OK;
    }
    int run = started ? rerun_sub_statement(d->owner, d) : create_sub_statement(stmt, d, 1, 1);
    if (run == -1) return DAL_ERROR;
    reset_join_keys(cursor->derived_keys);
    // Rows read again per outer row: indexed by the keys once per run.
    if (exec && same_rows) {
        if (cursor->derived_keyed == 0) {
            cursor->derived_keys = find_derived_keys(cursor, d, exec);
            cursor->derived_keyed = cursor->derived_keys ? 1 : -1;
        }
        if (cursor->derived_keyed == 1) {
            const int indexed = index_join_keys(cursor->derived_keys, stmt, d->owner);
            if (indexed == -1) return DAL_ERROR;
            slot->source_started = 1;
            const DAL_RESULT probed = probe_derived_keys(cursor, stmt);
            return probed == DAL_OK && (run == 1 || indexed == 1) ? DAL_INFO : probed;
        }
    }
    // The first row now, through the record set, so that a rewind finds it.
    int first = fetch_positioned(d->owner, SQL_FETCH_FIRST, 0);
    if (first == -1) return DAL_ERROR;
    cursor->fetch_first = 0;
    if (first == SQL_NO_DATA) cursor->exhausted = 1;
    else cursor->row_pending = 1;
    slot->source_started = 1;
    return run == 1 || first == 1 ? DAL_INFO : DAL_OK;
}

DAL_RESULT fetch_derived_table(TABLE_CURSOR* cursor, STMT* stmt) {
    if (cursor->exhausted) return DAL_NO_DATA;
    if (cursor->derived_keyed == 1 && join_keys_built(cursor->derived_keys)) {
        QUERY_SPEC* keyed = slot_derived_query(cursor->table);
        const int32_t row = next_join_candidate(cursor->derived_keys);
        if (row < 0 || !keyed) {
            cursor->exhausted = 1;
            return DAL_NO_DATA;
        }
        return fetch_result(fetch_positioned(keyed->owner, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(row) + 1));
    }
    if (cursor->row_pending) {
        cursor->row_pending = 0;
        cursor->fetch_first = 0;
        return DAL_OK;
    }
    QUERY_SPEC* d = slot_derived_query(cursor->table);
    if (!d || !is_child_of(d->owner, stmt)) {
        general_error(stmt->diag, "Internal Error", 10002);
        return DAL_ERROR;
    }
    const int orientation = cursor->fetch_first ? SQL_FETCH_FIRST : SQL_FETCH_NEXT;
    cursor->fetch_first = 0;
    int r = fetch_positioned(d->owner, orientation, 0);
    if (r == SQL_NO_DATA) cursor->exhausted = 1;
    return fetch_result(r);
}

// ---- Joined tables --------------------------------------------------------------------

int prepare_joined_table(STMT* stmt, TABLE_SLOT* slot) {
    JOIN_RECORD* j = slot_join(slot);
    QUERY_SPEC* left = j ? side_query(j->left) : nullptr;
    QUERY_SPEC* right = j ? side_query(j->right) : nullptr;
    if (!left || !right) return general_error(stmt->diag, "Internal Error", 10002);
    const bool right_join = j->join_kind == JOIN_RIGHT;
    QUERY_SPEC* outer = right_join ? right : left;
    QUERY_SPEC* inner = right_join ? left : right;
    const char* outer_failed = right_join ? "Internal Error, right hand side of join failed"
                                          : "Internal Error, left hand side of join failed";
    const char* inner_failed = right_join ? "Internal Error, left hand side of join failed"
                                          : "Internal Error, right hand side of join failed";
    if (create_sub_statement(stmt, outer, 1, 0) == -1) return general_error(stmt->diag, outer_failed, 10003);
    if (create_sub_statement(stmt, inner, 0, 0) == -1) return general_error(stmt->diag, inner_failed, 10003);
    j->inner_row = 0;
    j->second_pass = 0;
    j->advance = 0;
    j->match_count = 0;
    if (make_matched_tree(j, inner->owner) == -1) return memory_error(stmt->diag);
    // An equality in the ON condition: the inner side is read once per scan
    // and its rows found by key.
    release_join_keys(j->keys);
    inner->where_by_join = 0;
    j->keys = find_join_keys(j, outer, inner);
    // A plain table's side carries the ON condition as its WHERE, run per
    // outer row; read once, it is read whole and the join tests the
    // condition. A side with a WHERE of its own that reads the outer side
    // stays a run per outer row.
    NODE* where = query_where(inner);
    if (j->keys && where == j->condition) {
        // A large table is looked up by key (its link given the key
        // equalities) for as many outer rows as it has pages, then read once:
        // a few outer rows against it cost a request each, many cost about
        // one read of it more than reading it at once.
        int64_t pages = j->join_kind == JOIN_FULL ? 0 : inner_table_pages(stmt, inner);
        // An outer side read whole with as many rows as those pages or
        // more: the inner table is read at once.
        if (pages > 0 && whole_table_rows(stmt, outer) >= pages) pages = 0;
        inner->where_by_join = pages > 0 ? 0 : 1;
        look_up_join_keys(j->keys, pages);
    } else if (j->keys && where && (inner->correlated || ListCount(inner->outer_refs) > 0)) {
        release_join_keys(j->keys);
        j->keys = nullptr;
    }
    return 0;
}

void release_joined_tables(QUERY_SPEC* query) {
    for (int t = 0; query && query->tables && t < query->table_count; ++t)
        if (JOIN_RECORD* j = slot_join(query->tables[t])) {
            release_join_keys(j->keys);
            j->keys = nullptr;
            if (QUERY_SPEC* inner = side_query(j->join_kind == JOIN_RIGHT ? j->left : j->right)) inner->where_by_join = 0;
        }
}

DAL_RESULT start_joined_table(TABLE_CURSOR* cursor) {
    cursor->exhausted = 0;
    cursor->fetch_first = 1;
    cursor->need_outer = 0;
    cursor->matched = 0;
    // A new scan pairs the rows afresh.
    if (JOIN_RECORD* j = slot_join(cursor->table)) {
        j->second_pass = 0;
        j->inner_row = 0;
        reset_join_keys(j->keys);
        if (j->join_kind == JOIN_FULL) {
            JoinSides sides;
            if (!join_sides(j, &sides)) return DAL_ERROR;
            if (j->matched_rows) TREEdelete(j->matched_rows);
            if (make_matched_tree(j, sides.inner) == -1) return DAL_ERROR;
        }
    }
    return DAL_OK;
}

int test_join_condition(JOIN_RECORD* j, STMT* stmt, MEM_HANDLE pool, TABLE_CURSOR*) {
    if (!j->condition) return 1;
    OwnedValue v(pool, evaluate(j->condition, stmt, pool));
    if (!v.value) return -1;
    return get_trivalue_from_value(v.value) == 1 ? 1 : 0;
}

DAL_RESULT fetch_joined_table(TABLE_CURSOR* cursor, STMT* stmt) {
    if (cursor->exhausted) return DAL_NO_DATA;
    JOIN_RECORD* j = slot_join(cursor->table);
    JoinSides sides;
    if (!j || !join_sides(j, &sides)) {
        general_error(stmt->diag, "Internal Error", 10002);
        return DAL_ERROR;
    }
    MEM_HANDLE pool = stmt->stmt_pool ? stmt->stmt_pool : stmt->pool;
    bool info = false;
    if (!j->second_pass) {
        // Whether the current outer row's candidates come from the index.
        bool keyed = j->keys && join_keys_built(j->keys);
        for (;;) {
            int r;
            if (cursor->need_outer || cursor->fetch_first) {
                cursor->matched = 0;
                const int orientation = cursor->fetch_first ? SQL_FETCH_FIRST : SQL_FETCH_NEXT;
                cursor->fetch_first = 0;
                cursor->need_outer = 0;
                switch_null_row(sides.outer, false);
                r = fetch_positioned(sides.outer, orientation, 0);
                if (r == SQL_NO_DATA) break;
                if (r != 0 && r != 1) return DAL_ERROR;
                info = info || r == 1;
                keyed = j->keys && !join_keys_look_up(j->keys);
                if (keyed) {
                    // The inner rows whose key equals this row's, from the
                    // index over the inner side's one run.
                    // The side ran with the key equalities: it is read whole
                    // from now on.
                    if (join_keys_replan(j->keys)) sides.inner_query->where_by_join = 1;
                    if (!join_keys_built(j->keys)) {
                        int built = build_join_keys(j->keys, stmt, sides.inner, sides.inner_query);
                        if (built == -1) return DAL_ERROR;
                        info = info || built == 1;
                    }
                    if (probe_join_keys(j->keys, stmt) == -1) return DAL_ERROR;
                    switch_null_row(sides.inner, false);
                    r = fetch_candidate(j, sides.inner);
                } else {
                    // The inner side again, for this outer row (its link
                    // given the key values while it is looked up).
                    int run = rerun_sub_statement(sides.inner, sides.inner_query);
                    if (run == -1) return DAL_ERROR;
                    info = info || run == 1;
                    switch_null_row(sides.inner, false);
                    r = fetch_positioned(sides.inner, SQL_FETCH_FIRST, 0);
                    j->inner_row = 0;
                }
            } else if (keyed) {
                r = fetch_candidate(j, sides.inner);
            } else {
                r = fetch_positioned(sides.inner, SQL_FETCH_NEXT, 0);
                ++j->inner_row;
            }
            if (r != 0 && r != 1 && r != SQL_NO_DATA) return DAL_ERROR;
            info = info || r == 1;
            if (r == SQL_NO_DATA) {
                cursor->need_outer = 1;
                if (j->inner == JOIN_IS_INNER || cursor->matched) continue;
                // The outer row alone, the inner side NULL.
                switch_null_row(sides.inner, true);
                return info ? DAL_INFO : DAL_OK;
            }
            int on = test_join_condition(j, stmt, pool, cursor);
            if (on == -1) return DAL_ERROR;
            if (!on) continue;
            cursor->matched = 1;
            if (j->matched_rows) {
                int32_t number = j->inner_row;
                if (TREElookup(j->matched_rows, &number, sizeof number, nullptr) != TREE_OK &&
                    TREEinsert(j->matched_rows, &number, sizeof number, nullptr) != TREE_OK) {
                    memory_error(stmt->diag);
                    return DAL_ERROR;
                }
            }
            return info ? DAL_INFO : DAL_OK;
        }
        // The outer side is exhausted.
        if (j->join_kind != JOIN_FULL) {
            cursor->exhausted = 1;
            return DAL_NO_DATA;
        }
        j->second_pass = 1;
        j->inner_row = -1;
        // Without outer rows the inner side has not run yet.
        if (!sides.inner->recordset && rerun_sub_statement(sides.inner, sides.inner_query) == -1) return DAL_ERROR;
    }
    int r = fetch_full_join_rest(j, sides.outer, sides.inner);
    if (r == SQL_NO_DATA) cursor->exhausted = 1;
    if (r == 1) return DAL_INFO;
    return r == 0 ? (info ? DAL_INFO : DAL_OK) : fetch_result(r);
}
