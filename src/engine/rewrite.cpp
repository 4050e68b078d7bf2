// Global query rewriting: the hand-over decision, grouping the tables of one
// link into a derived table, and replacing uncorrelated IN and scalar
// sub-queries of the WHERE condition by their values, which an internal
// statement of the connection computes. Each change re-validates the
// SELECT statement.
#include "engine/rewrite.h"

#include <string>
#include <vector>

#include "dal/internal_stmt.h"
#include "engine/row_sink.h"
#include "engine/sorted_internal.h"
#include "frame/desc_records.h"
#include "sql/parser.h"
#include "sql/validator_internal.h"
#include "stmt/engine_seam.h"
#include "support/engine_error.h"

namespace {

// At most this many values replace an IN sub-query.
constexpr int kMaxInValues = 101;
// Rewriting passes of one query (each removes a sub-query or groups tables).
constexpr int kMaxPasses = 64;

MEM_HANDLE tree_pool(STMT* s) { return s->stmt_pool ? s->stmt_pool : s->pool; }

QUERY_SPEC* derived_query_of(const TABLE_SLOT* slot) {
    if (!slot || node_kind(slot->source) != NODE_QUERY) return nullptr;
    return node_as<QUERY_NODE>(slot->source)->validated;
}

// ---- Resolution cleared before re-validation -------------------------------------------

void clear_reference(COLUMN_REF* ref) {
    ref->column_info = nullptr;
    ref->select_item = nullptr;
    ref->owner = nullptr;
    ref->is_outer = 0;
    ref->column_number = 0;
    ref->slot = 0;
    ref->stored_value = nullptr;
}

void clear_resolution(QUERY_SPEC* q, int depth) {
    if (!q || depth > SQL92_MAX_DEPTH) return;
    for (void* x : ListItems(q->column_refs)) clear_reference(static_cast<COLUMN_REF*>(x));
    for (LIST* list : {q->subqueries, q->derived})
        for (void* x : ListItems(list)) clear_resolution(static_cast<QUERY_SPEC*>(x), depth + 1);
}

// Validates the SELECT statement again; the new query, or none after an
// error (posted).
QUERY_SPEC* revalidate(QUERY_SPEC* old, VALIDATE_CTX* ctx, int* error) {
    clear_resolution(old, 0);
    VALIDATE_CTX c{};
    c.stmt = ctx->stmt;
    try {
        validate_select_stmt(node_as<QUERY_STMT_NODE>(old->statement_node), &c);
    } catch (const EngineError&) {
        *error = c.error ? c.error : -1;
        return nullptr;
    }
    QUERY_SPEC* q = ctx_query(&c);
    if (!q) {
        *error = -1;
        return nullptr;
    }
    ctx->current = reinterpret_cast<NODE*>(q);
    return q;
}

// ---- Internal statements ------------------------------------------------------------------

STMT* make_internal_statement(STMT* outer) {
    STMT* internal = nullptr;
    if (view_create_stmt(outer->dbc, outer, &internal) != 0) return nullptr;
    return internal;
}

int prepare_internal_statement(STMT* internal, const std::string& text) { return view_prepare_stmt(internal, text.c_str()); }

void free_internal_statement(STMT* internal) { view_release_stmt(internal); }

// Runs a sub-query on its own and takes the first column of its rows (at
// most max_rows + 1 are read). False when it cannot run on its own (it is
// correlated, has parameters, fails) or a row has no value.
bool subquery_values(STMT* outer, QUERY_NODE* sub, int max_rows, std::vector<VALUE*>* values) {
    values->clear();
    STMT* internal = make_internal_statement(outer);
    if (!internal) return false;
    bool ok = prepare_internal_statement(internal, sql92_expression_text(sub)) == 0;
    if (ok) {
        int r = initialise_exec(internal);
        ok = r == 0 || r == 1;
    }
    MEM_HANDLE pool = tree_pool(outer);
    while (ok) {
        int r = fetch_positioned(internal, SQL_FETCH_NEXT, 0);
        if (r == SQL_NO_DATA) break;
        if ((r != 0 && r != 1) || static_cast<int>(values->size()) > max_rows) {
            ok = false;
            break;
        }
        DESCREC* first = desc_record(internal->ird, 1);
        VALUE* v = first ? row_sink().column_value(first) : nullptr;
        VALUE* copy = v ? duplicate_value_ex(pool, v) : nullptr;
        if (!copy) {
            ok = false;
            break;
        }
        values->push_back(copy);
    }
    free_internal_statement(internal);
    if (!ok || static_cast<int>(values->size()) > max_rows) {
        for (VALUE* v : *values) release_value(pool, v);
        values->clear();
        return false;
    }
    return true;
}

NODE* truth_literal(STMT* s, bool truth) {
    MEM_HANDLE pool = tree_pool(s);
    auto* one = make_node<VALUE>(NODE_VALUE, pool);
    auto* other = make_node<VALUE>(NODE_VALUE, pool);
    auto* eq = make_node<OPERATOR_NODE>(NODE_OPERATOR, pool);
    if (!one || !other || !eq) return nullptr;
    set_value_to_int(one, 1);
    set_value_to_int(other, truth ? 1 : 0);
    eq->op_class = OPC_OPERATOR;
    eq->op = OP_EQ;
    eq->left = reinterpret_cast<NODE*>(one);
    eq->right = reinterpret_cast<NODE*>(other);
    return reinterpret_cast<NODE*>(eq);
}

// ---- Sub-query pre-evaluation ---------------------------------------------------------

bool is_comparison(const OPERATOR_NODE* op) { return op->op_class == OPC_OPERATOR && op->op >= OP_LT && op->op <= OP_NE; }

bool uncorrelated(QUERY_NODE* sub) { return sub && sub->validated && !sub->validated->correlated; }

// Replaces the IN and scalar sub-queries under *at; true when it replaced one.
bool preevaluate_subquery(NODE** at, STMT* s, int depth) {
    NODE* node = *at;
    if (!node || depth > SQL92_MAX_DEPTH) return false;
    if (node_kind(node) == NODE_OPERATOR) {
        auto* op = node_as<OPERATOR_NODE>(node);
        bool changed = preevaluate_subquery(&op->left, s, depth + 1);
        changed = preevaluate_subquery(&op->right, s, depth + 1) || changed;
        if (is_comparison(op) && node_kind(op->right) == NODE_QUERY && uncorrelated(node_as<QUERY_NODE>(op->right))) {
            std::vector<VALUE*> values;
            if (subquery_values(s, node_as<QUERY_NODE>(op->right), 1, &values)) {
                if (values.size() == 1) {
                    op->right = reinterpret_cast<NODE*>(values[0]);
                    return true;
                }
                for (VALUE* v : values) release_value(tree_pool(s), v);
            }
        }
        return changed;
    }
    if (node_kind(node) == NODE_IN_QUERY) {
        auto* in = node_as<IN_QUERY_NODE>(node);
        if (in->values || !uncorrelated(in->query)) return false;
        if (in->query->spec) in->query->spec->quantifier = QUANT_DISTINCT;
        std::vector<VALUE*> values;
        if (!subquery_values(s, in->query, kMaxInValues, &values)) return false;
        MEM_HANDLE pool = tree_pool(s);
        if (values.empty()) {
            // No row: IN is FALSE and NOT IN TRUE whatever the operand.
            NODE* literal = truth_literal(s, in->negated != 0);
            if (!literal) return false;
            *at = literal;
            return true;
        }
        auto* list = make_node<LIST_NODE>(NODE_LIST, pool);
        if (!list) return false;
        for (VALUE* v : values) list->list = ListAppend(v, list->list, pool);
        in->values = list;
        in->query = nullptr;
        return true;
    }
    return false;
}

// ---- Grouping the tables of one link -----------------------------------------------------

bool is_base(const TABLE_SLOT* slot) { return slot->columns != nullptr && !slot->source; }

// A FROM item that moves into the derived table of a link: a base table of
// that link whose link takes whole statements.
bool moves_with(const TABLE_SLOT* slot, int link) {
    return is_base(slot) && slot->info.pass_through && slot->info.link_index == link;
}

// The select list names its columns (no * or t.*): moving FROM items into a
// derived table keeps the result's columns in place.
bool explicit_select_list(const QUERY_SPEC_NODE* spec) {
    if (!spec->select_list) return false;
    for (void* x : ListItems(spec->select_list->list)) {
        auto* item = node_as<SELECT_ITEM_NODE>(x);
        if (node_kind(item) != NODE_SELECT_ITEM || !item->expr || item->wildcard_table) return false;
    }
    return true;
}

COLUMN_REF* copy_reference(const COLUMN_REF* ref, MEM_HANDLE pool) {
    auto* copy = make_node<COLUMN_REF>(NODE_COLUMN_REF, pool);
    if (!copy) return nullptr;
    copy->link = ref->link;
    copy->schema = ref->schema;
    copy->catalog = ref->catalog;
    copy->table = ref->table;
    copy->column = ref->column;
    return copy;
}

OPERATOR_NODE* copy_operator(const OPERATOR_NODE* op, NODE* left, NODE* right, MEM_HANDLE pool) {
    auto* copy = make_node<OPERATOR_NODE>(NODE_OPERATOR, pool);
    if (!copy) return nullptr;
    copy->op_class = op->op_class;
    copy->op = op->op;
    copy->left = left;
    copy->right = right;
    return copy;
}

// Groups the tables of the lowest link that has at least two pass-through
// base tables into one derived table: true when the tree changed.
bool group_link_tables(QUERY_SPEC* q, VALIDATE_CTX* ctx) {
    auto* spec = node_as<QUERY_SPEC_NODE>(q->query_node);
    if (!spec || !spec->from || !explicit_select_list(spec)) return false;
    std::vector<int> counts;
    for (int t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        if (!is_base(slot) || !slot->info.pass_through || slot->info.link_index < 0) continue;
        if (static_cast<int>(counts.size()) <= slot->info.link_index) counts.resize(slot->info.link_index + 1, 0);
        ++counts[static_cast<size_t>(slot->info.link_index)];
    }
    int link = -1;
    for (size_t i = 0; i < counts.size() && link < 0; ++i)
        if (counts[i] >= 2) link = static_cast<int>(i);
    if (link < 0) return false;

    MEM_HANDLE pool = tree_pool(ctx->stmt);
    auto* inner_from = make_node<LIST_NODE>(NODE_LIST, pool);
    auto* inner_spec = make_node<QUERY_SPEC_NODE>(NODE_QUERY_SPEC, pool);
    auto* inner_query = make_node<QUERY_NODE>(NODE_QUERY, pool);
    auto* derived = make_node<TABLE_REF_NODE>(NODE_TABLE_REF, pool);
    if (!inner_from || !inner_spec || !inner_query || !derived) return false;
    // FROM item j and every later one of the link move into the derived
    // query; j's place in the outer FROM list takes the derived table.
    LISTPOS pos = ListFirst(spec->from->list);
    bool placed = false;
    for (int t = 0; pos && t < q->table_count; ++t) {
        LISTPOS next = ListNext(pos);
        TABLE_SLOT* slot = q->tables[t];
        if (moves_with(slot, link)) {
            inner_from->list = ListAppend(ListData(pos), inner_from->list, pool);
            if (!placed) {
                ListSetData(pos, derived);
                placed = true;
            } else {
                spec->from->list = ListDelete(spec->from->list, pos);
            }
        }
        pos = next;
    }
    inner_spec->quantifier = QUANT_NONE;
    inner_spec->from = inner_from;
    inner_query->spec = inner_spec;
    derived->derived = inner_query;
    if (spec->where) {
        int status = 0;
        NODE* moved = move_condition(spec->where, ctx, &status, q, link);
        if (moved && (status == 1 || status == 2)) inner_spec->where = moved;
    }
    return true;
}

}  // namespace

// ---- Hand-over decision ---------------------------------------------------------------------

void decide_handover(QUERY_SPEC* q) {
    if (!q || q->table_count < 1) return;
    TABLE_SLOT* first = q->tables[0];
    int flag = 1;
    if (QUERY_SPEC* d = derived_query_of(first)) {
        QUERY_SPEC* head = static_cast<QUERY_SPEC*>(ListNth(q->derived, 0));
        if (!head) head = d;
        q->link_index = head->link_index;
        if (!head->handed_over) flag = 0;
    } else {
        q->link_index = first->info.link_index;
    }
    for (int t = 1; t < q->table_count && flag; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        if (!derived_query_of(slot) && (slot->source || slot->info.link_index != q->link_index)) flag = 0;
    }
    for (LIST* list : {q->subqueries, q->derived})
        for (void* x : ListItems(list)) {
            auto* sub = static_cast<QUERY_SPEC*>(x);
            if (!sub->handed_over || sub->link_index != q->link_index) flag = 0;
        }
    if (!first->info.pass_through) flag = 0;
    q->handed_over = flag;
}

// ---- Moving a condition -----------------------------------------------------------------------

namespace {

// top: e is the WHERE condition or a conjunct of its top-level AND chain,
// where a conjunct may be taken alone (the derived query then filters less,
// and the outer query still applies the whole condition). Anywhere else only
// a complete copy is moved.
NODE* move_part(NODE* e, VALIDATE_CTX* ctx, int* status, QUERY_SPEC* outer, int link, bool top) {
    *status = 0;
    MEM_HANDLE pool = tree_pool(ctx->stmt);
    switch (node_kind(e)) {
        case NODE_COLUMN_REF: {
            auto* ref = node_as<COLUMN_REF>(e);
            if (ref->select_item || ref->owner || ref->slot < 0 || ref->slot >= outer->table_count) return nullptr;
            TABLE_SLOT* slot = outer->tables[ref->slot];
            if (moves_with(slot, link)) {
                COLUMN_REF* copy = copy_reference(ref, pool);
                if (copy) *status = 1;
                return reinterpret_cast<NODE*>(copy);
            }
            // A column of another table: the outer condition keeps it.
            *status = 3;
            return nullptr;
        }
        case NODE_VALUE: {
            VALUE* copy = duplicate_value(pool, node_as<VALUE>(e));
            if (copy) *status = 2;
            return reinterpret_cast<NODE*>(copy);
        }
        case NODE_PARAM_MARKER:
            *status = 2;
            return e;
        case NODE_OPERATOR:
            break;
        default:
            return nullptr;
    }
    auto* op = node_as<OPERATOR_NODE>(e);
    const bool conjunction = top && op->op_class == OPC_AND;
    int ls = 2, rs = 2;
    NODE* left = op->left ? move_part(op->left, ctx, &ls, outer, link, conjunction) : nullptr;
    NODE* right = op->right ? move_part(op->right, ctx, &rs, outer, link, conjunction) : nullptr;
    const bool l_ok = ls == 1 || ls == 2, r_ok = rs == 1 || rs == 2;
    if (!l_ok || !r_ok) {
        if (conjunction && l_ok) {
            *status = ls;
            return left;
        }
        if (conjunction && r_ok) {
            *status = rs;
            return right;
        }
        return nullptr;
    }
    if (op->op_class == OPC_OPERATOR && (op->op == OP_NONE || op->op > OP_NE)) return nullptr;
    if (op->op_class < OPC_NOT || op->op_class > OPC_OPERATOR) return nullptr;
    OPERATOR_NODE* copy = copy_operator(op, left, right, pool);
    if (copy) *status = ls == 2 && rs == 2 ? 2 : 1;
    return reinterpret_cast<NODE*>(copy);
}

}  // namespace

NODE* move_condition(NODE* e, VALIDATE_CTX* ctx, int* status, QUERY_SPEC* outer, int link) {
    return move_part(e, ctx, status, outer, link, true);
}

// ---- The rewriting loop ---------------------------------------------------------------------

QUERY_SPEC* rewrite_query(QUERY_SPEC* q, VALIDATE_CTX* ctx, int* error) {
    STMT* s = ctx->stmt;
    DBC* dbc = s->dbc;
    for (int pass = 0; pass < kMaxPasses && q->table_count > 0; ++pass) {
        decide_handover(q);
        auto* spec = node_as<QUERY_SPEC_NODE>(q->query_node);
        bool changed = false;
        if (!q->handed_over && !q->order_by && dbc->relational_opt) changed = group_link_tables(q, ctx);
        // Values taken once stay in the statement's tree: only a statement
        // that is not prepared for further executions is rewritten so.
        if (!changed && spec && spec->where && dbc->in_expansion && !s->prepared)
            changed = preevaluate_subquery(&spec->where, s, 0);
        if (!changed) break;
        q = revalidate(q, ctx, error);
        if (!q) return nullptr;
    }
    return q;
}

int global_opt(STMT* s, NODE* validated, NODE** result) {
    *result = validated;
    if (node_kind(validated) != VK_QUERY_SPEC) return 0;
    auto* q = reinterpret_cast<QUERY_SPEC*>(validated);
    // Only a single query of a SELECT statement is rewritten; UNION members,
    // FOR UPDATE queries and sub-queries run as validated.
    if (q->next_member || q->prev_member || q->for_update || node_kind(q->statement_node) != NODE_QUERY_STMT) {
        decide_handover(q);
        return 0;
    }
    VALIDATE_CTX ctx{};
    ctx.stmt = s;
    ctx.current = validated;
    int error = 0;
    QUERY_SPEC* rewritten = rewrite_query(q, &ctx, &error);
    if (!rewritten) return error ? error : -1;
    *result = reinterpret_cast<NODE*>(rewritten);
    return 0;
}
