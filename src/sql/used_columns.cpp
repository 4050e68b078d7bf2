// Used-column marking: every base-table column a query really reads gets its
// used flag, so that links fetch only those columns.
#include <vector>

#include "sql/validator_internal.h"

namespace {

// State of one marking run, passed by pointer through the whole recursion. mark_query records a
// query here before descending into it, so one reached again, even from inside itself, is skipped
// and the walk ends.
struct Marker {
    std::vector<const QUERY_SPEC*> walked;  // queries already walked whole
};

void mark_query(const QUERY_SPEC* q, Marker* m, bool with_select);
void mark_expression(NODE* node, Marker* m);

// Marks what one select item of owner reads. index is zero-based: with 3 items, 0 to 2 are
// followed and anything else is ignored.
void mark_item(const QUERY_SPEC* owner, int32_t index, Marker* m) {
    if (!owner || index < 0 || index >= owner->item_count || !owner->items[index]) return;
    const SELECT_ITEM* item = owner->items[index];
    if (node_kind(item->item) == NODE_SELECT_ITEM) mark_expression(node_as<SELECT_ITEM_NODE>(item->item)->expr, m);
}

// A sub-query that has no validated record yet marks nothing. Otherwise its select list counts as
// read.
void mark_subquery(const QUERY_NODE* node, Marker* m) {
    if (node && node->validated) mark_query(node->validated, m, true);
}

// Callback of inorder_traverse_expression; user is the Marker that mark_expression handed over.
void visit(NODE* node, void* user) {
    auto* m = static_cast<Marker*>(user);
    switch (node_kind(node)) {
        case NODE_COLUMN_REF: {
            auto* ref = node_as<COLUMN_REF>(node);
            // The first link that is set decides. A base column is flagged directly, while the
            // other two lead to a select item whose own expression is then marked.
            if (ref->column_info) {
                ref->column_info->used = 1;
            } else if (ref->select_item) {
                if (node_kind(ref->select_item->item) == NODE_SELECT_ITEM)
                    mark_expression(node_as<SELECT_ITEM_NODE>(ref->select_item->item)->expr, m);
            } else if (ref->owner) {
                mark_item(ref->owner, ref->column_number, m);
            }
            break;
        }
        case NODE_EXISTS:
            mark_subquery(node_as<EXISTS_NODE>(node)->query, m);
            break;
        case NODE_IN_QUERY:
            mark_subquery(node_as<IN_QUERY_NODE>(node)->query, m);
            break;
        case NODE_QUANTIFIED:
            mark_subquery(node_as<QUANTIFIED_NODE>(node)->query, m);
            break;
        case NODE_QUERY:
            mark_subquery(node_as<QUERY_NODE>(node), m);
            break;
        default:
            break;
    }
}

void mark_expression(NODE* node, Marker* m) { inorder_traverse_expression(node, visit, m); }

// A derived table is walked as a query and a join gives its condition. Other sources have nothing
// to follow, since their columns are marked by the references to them.
void mark_from_item(const TABLE_SLOT* slot, Marker* m) {
    switch (node_kind(slot->source)) {
        case NODE_QUERY:
            mark_subquery(node_as<QUERY_NODE>(slot->source), m);
            break;
        case NODE_JOINED_TABLE: {
            const JOIN_RECORD* j = node_as<JOINED_TABLE_NODE>(slot->source)->record;
            if (!j) break;
            // The sides marked their own conditions; what the join reads
            // through them is marked from the references to their items.
            mark_expression(j->condition, m);
            break;
        }
        default:
            break;
    }
}

void mark_query(const QUERY_SPEC* q, Marker* m, bool with_select) {
    for (const QUERY_SPEC* w : m->walked)
        if (w == q) return;
    // Recorded before the descent, not after it: a correlated reference inside may lead back to q.
    m->walked.push_back(q);
    // Leaves out only this query's own list; sub-queries below are still walked with theirs.
    if (with_select)
        for (int32_t i = 0; i < q->item_count; ++i) mark_item(q, i, m);
    for (int32_t t = 0; t < q->table_count; ++t)
        if (q->tables[t]) mark_from_item(q->tables[t], m);
    if (q->query_node && node_kind(q->query_node) == NODE_QUERY_SPEC)
        mark_expression(node_as<QUERY_SPEC_NODE>(q->query_node)->where, m);
    for (int32_t g = 0; g < q->group_count; ++g) mark_expression(q->groups[g].expression, m);
    mark_expression(q->having, m);
    for (void* x : ListItems(q->order_by)) {
        auto* item = node_as<ORDER_ITEM_NODE>(x);
        // A negative number means the key is an expression of its own. Otherwise it names a select
        // item, so there is nothing separate to walk.
        if (item->column_number < 0) mark_expression(item->expr, m);
    }
}

}  // namespace

// Each call starts with an empty Marker, and flags are only set here, so a second call after ORDER
// BY adds marks without losing earlier ones.
void check_columns(QUERY_SPEC* query, VALIDATE_CTX* ctx) {
    (void)ctx;
    Marker m;
    mark_query(query, &m, true);
}

void check_columns_no_select(QUERY_SPEC* query, VALIDATE_CTX* ctx) {
    (void)ctx;
    Marker m;
    mark_query(query, &m, false);
}
