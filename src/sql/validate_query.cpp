// Query specifications: the FROM clause, the select list with wildcard
// expansion, column-name resolution and the expression walker.
#include <cstring>

#include "frame/handles.h"
#include "sql/function_catalogue.h"
#include "sql/promote.h"
#include "sql/tree.h"
#include "sql/validator_internal.h"
#include "support/diag.h"

// ---------------------------------------------------------------------------
// The expression walker: operands first, then the node.

void inorder_traverse_expression(NODE* node, EXPR_VISITOR visitor, void* user) {
    if (!node) return;
    switch (node_kind(node)) {
        case NODE_CAST:
            inorder_traverse_expression(node_as<CAST_NODE>(node)->operand, visitor, user);
            break;
        case NODE_FUNCTION: {
            auto* f = node_as<FUNCTION_NODE>(node);
            inorder_traverse_expression(f->operand1, visitor, user);
            inorder_traverse_expression(f->operand2, visitor, user);
            inorder_traverse_expression(f->operand3, visitor, user);
            int i = 0;
            for (void* arg : ListItems(list_of(f->args))) {
                uint32_t mask = (f->entry && i < FUNCTION_MAX_ARGS) ? f->entry->arg_masks[i] : 0;
                if (mask != FM_KEY) inorder_traverse_expression(static_cast<NODE*>(arg), visitor, user);
                ++i;
            }
            break;
        }
        case NODE_SET_FUNCTION: {
            auto* s = node_as<SET_FUNCTION_NODE>(node);
            if (s->distinct && s->distinct_arg) visitor(reinterpret_cast<NODE*>(s->distinct_arg), user);
            else inorder_traverse_expression(s->arg, visitor, user);
            break;
        }
        case NODE_TRIM: {
            auto* t = node_as<TRIM_NODE>(node);
            inorder_traverse_expression(t->character, visitor, user);
            inorder_traverse_expression(t->source, visitor, user);
            break;
        }
        case NODE_LIKE:
            inorder_traverse_expression(node_as<LIKE_NODE>(node)->expr, visitor, user);
            break;
        case NODE_IS_NULL:
            inorder_traverse_expression(node_as<IS_NULL_NODE>(node)->expr, visitor, user);
            break;
        case NODE_QUANTIFIED:
            inorder_traverse_expression(node_as<QUANTIFIED_NODE>(node)->expr, visitor, user);
            break;
        case NODE_IN_QUERY: {
            auto* in = node_as<IN_QUERY_NODE>(node);
            if (!in->query && !in->values) return;
            inorder_traverse_expression(in->expr, visitor, user);
            if (!in->query)
                for (void* v : ListItems(list_of(in->values)))
                    inorder_traverse_expression(static_cast<NODE*>(v), visitor, user);
            break;
        }
        case NODE_OPERATOR: {
            auto* op = node_as<OPERATOR_NODE>(node);
            inorder_traverse_expression(op->left, visitor, user);
            inorder_traverse_expression(op->right, visitor, user);
            break;
        }
        case NODE_CASE: {
            auto* c = node_as<CASE_NODE>(node);
            inorder_traverse_expression(c->operand, visitor, user);
            for (void* w : ListItems(list_of(c->whens))) inorder_traverse_expression(static_cast<NODE*>(w), visitor, user);
            inorder_traverse_expression(c->else_expr, visitor, user);
            return;  // the CASE node itself is not visited
        }
        case NODE_NULLIF: {
            auto* n = node_as<NULLIF_NODE>(node);
            inorder_traverse_expression(n->first, visitor, user);
            inorder_traverse_expression(n->second, visitor, user);
            return;
        }
        case NODE_WHEN: {
            auto* w = node_as<WHEN_NODE>(node);
            inorder_traverse_expression(w->condition, visitor, user);
            inorder_traverse_expression(w->result, visitor, user);
            return;
        }
        case NODE_COALESCE:
            for (void* a : ListItems(list_of(node_as<COALESCE_NODE>(node)->args)))
                inorder_traverse_expression(static_cast<NODE*>(a), visitor, user);
            return;
        default:
            break;
    }
    visitor(node, user);
}

void walk_resolve(NODE* expression, VALIDATE_CTX* ctx) { inorder_traverse_expression(expression, resolve_node, ctx); }

// ---------------------------------------------------------------------------
// Select items and FROM items

COLUMN_REF* select_item_column(const SELECT_ITEM* item) {
    if (!item || node_kind(item->item) != NODE_SELECT_ITEM) return nullptr;
    NODE* e = node_as<SELECT_ITEM_NODE>(item->item)->expr;
    return node_kind(e) == NODE_COLUMN_REF ? node_as<COLUMN_REF>(e) : nullptr;
}

const char* select_item_name(const SELECT_ITEM* item, int32_t* delimited) {
    *delimited = 0;
    if (!item || node_kind(item->item) != NODE_SELECT_ITEM) return nullptr;
    auto* n = node_as<SELECT_ITEM_NODE>(item->item);
    if (n->alias && text_present(n->alias->text)) {
        *delimited = n->alias->delimited;
        return n->alias->text;
    }
    COLUMN_REF* c = select_item_column(item);
    if (c && c->column && text_present(c->column->text)) {
        *delimited = c->column->delimited;
        return c->column->text;
    }
    return nullptr;
}

int32_t slot_column_count(const TABLE_SLOT* slot) {
    switch (node_kind(slot->source)) {
        case NODE_QUERY: {
            QUERY_SPEC* q = query_of(slot->source);
            return q ? q->item_count : 0;
        }
        case NODE_JOINED_TABLE: {
            const JOIN_RECORD* j = node_as<JOINED_TABLE_NODE>(slot->source)->record;
            return j ? j->left_count + j->right_count - j->common_count : 0;
        }
        default:
            return slot->info.column_count;
    }
}

namespace {

// Where the columns of a t.* come from: a FROM item of the query, or one side
// of a join (inside a joined FROM item) with its merged flags.
struct ColumnSource {
    TABLE_SLOT* slot = nullptr;   // a whole FROM item
    int32_t slot_index = 0;
    QUERY_SPEC* side = nullptr;   // a join side's query
    int32_t side_code = 0;        // SLOT_JOIN_LEFT or SLOT_JOIN_RIGHT
    const JOIN_RECORD* join = nullptr;
    bool found() const { return slot || side; }
};

bool correlation_matches(const QUALIFIED_NAME* t, const IDENTIFIER* correlation) {
    return correlation && compare_names(reinterpret_cast<const NODE*>(t), reinterpret_cast<const NODE*>(correlation)) == 0;
}

bool table_ref_matches(const QUALIFIED_NAME* t, const TABLE_REF_NODE* tref) {
    if (correlation_matches(t, tref->correlation)) return true;
    return tref->table && compare_names(reinterpret_cast<const NODE*>(t), reinterpret_cast<const NODE*>(tref->table)) == 0;
}

// Searches the two sides of a join, recursively through nested joins.
ColumnSource match_in_join(const QUALIFIED_NAME* t, JOINED_TABLE_NODE* jnode) {
    ColumnSource src;
    const JOIN_RECORD* j = jnode->record;
    if (!j) return src;
    TABLE_REF_NODE* sides[2] = {jnode->left, jnode->right};
    for (int s = 0; s < 2; ++s) {
        TABLE_REF_NODE* tref = sides[s];
        if (!tref) continue;
        bool direct = tref->derived ? correlation_matches(t, tref->correlation) : table_ref_matches(t, tref);
        if (direct) {
            src.side = s == 0 ? join_left_query(j) : join_right_query(j);
            src.side_code = s == 0 ? SLOT_JOIN_LEFT : SLOT_JOIN_RIGHT;
            src.join = j;
            return src;
        }
        if (tref->join) {
            src = match_in_join(t, tref->join);
            if (src.found()) return src;
        }
    }
    return src;
}

ColumnSource find_wildcard_source(QUERY_SPEC* q, const QUALIFIED_NAME* t) {
    ColumnSource src;
    for (int32_t i = 0; i < q->table_count; ++i) {
        TABLE_SLOT* slot = q->tables[i];
        auto* tref = node_as<TABLE_REF_NODE>(slot->from_item);
        bool match = false;
        if (tref->derived) match = correlation_matches(t, tref->correlation);
        else if (tref->join) {
            match = correlation_matches(t, tref->correlation);
            if (!match) {
                src = match_in_join(t, tref->join);
                if (src.found()) return src;
            }
        } else match = table_ref_matches(t, tref);
        if (match) {
            src.slot = slot;
            src.slot_index = i;
            return src;
        }
    }
    return src;
}

int32_t source_column_count(const ColumnSource& src) {
    if (src.slot) return slot_column_count(src.slot);
    int32_t n = src.side->item_count;
    if (src.side_code == SLOT_JOIN_RIGHT && src.join) n -= src.join->common_count;
    return n;
}

// One made select item: a column reference already resolved.
SELECT_ITEM* make_expanded_item(VALIDATE_CTX* ctx, COLUMN_REF* ref) {
    auto* node = vnew<SELECT_ITEM_NODE>(ctx, NODE_SELECT_ITEM);
    node->expr = reinterpret_cast<NODE*>(ref);
    auto* item = vnew<SELECT_ITEM>(ctx, VK_SELECT_ITEM);
    item->item = reinterpret_cast<NODE*>(node);
    return item;
}

// A reference to item k of query owner (derived table or join side).
COLUMN_REF* ref_to_query_item(VALIDATE_CTX* ctx, QUERY_SPEC* owner, int32_t k, int32_t code,
                              const IDENTIFIER* correlation) {
    auto* ref = vnew<COLUMN_REF>(ctx, NODE_COLUMN_REF);
    SELECT_ITEM* src = owner->items[k];
    int32_t delimited = 0;
    const char* name = select_item_name(src, &delimited);
    ref->column = vident(ctx, name ? name : "", delimited);
    if (correlation) ref->table = vident(ctx, correlation->text, correlation->delimited);
    else if (COLUMN_REF* c = select_item_column(src); c && c->table)
        ref->table = vident(ctx, c->table->text, c->table->delimited);
    ref->owner = owner;
    ref->column_number = k;
    ref->slot = code;
    return ref;
}

// Appends the items of one source to items[*next].
void expand_source(VALIDATE_CTX* ctx, QUERY_SPEC* q, const ColumnSource& src, int32_t* next) {
    if (src.side) {
        for (int32_t k = 0; k < src.side->item_count; ++k) {
            if (src.side_code == SLOT_JOIN_RIGHT && src.join && src.join->merged &&
                src.join->merged[src.join->left_count + k])
                continue;
            q->items[(*next)++] = make_expanded_item(ctx, ref_to_query_item(ctx, src.side, k, src.side_code, nullptr));
        }
        return;
    }
    TABLE_SLOT* slot = src.slot;
    auto* tref = node_as<TABLE_REF_NODE>(slot->from_item);
    if (slot->columns) {
        for (int32_t k = 0; k < slot->info.column_count; ++k) {
            DAL_COLUMNINFO* row = &slot->columns[k];
            auto* ref = vnew<COLUMN_REF>(ctx, NODE_COLUMN_REF);
            if (text_present(slot->info.link_name)) ref->link = vident(ctx, slot->info.link_name, 1);
            if (text_present(row->catalog)) ref->catalog = vident(ctx, row->catalog, 1);
            if (text_present(row->schema)) ref->schema = vident(ctx, row->schema, 1);
            if (tref->correlation) ref->table = vident(ctx, tref->correlation->text, tref->correlation->delimited);
            else ref->table = vident(ctx, row->table, 1);
            ref->column = vident(ctx, row->column, 1);
            ref->column_info = row;
            ref->column_number = k;
            ref->slot = src.slot_index;
            q->items[(*next)++] = make_expanded_item(ctx, ref);
        }
        return;
    }
    if (node_kind(slot->source) == NODE_QUERY) {
        QUERY_SPEC* d = query_of(slot->source);
        for (int32_t k = 0; d && k < d->item_count; ++k)
            q->items[(*next)++] = make_expanded_item(ctx, ref_to_query_item(ctx, d, k, SLOT_DERIVED, tref->correlation));
        return;
    }
    if (node_kind(slot->source) == NODE_JOINED_TABLE) {
        const JOIN_RECORD* j = node_as<JOINED_TABLE_NODE>(slot->source)->record;
        ColumnSource left, right;
        left.side = join_left_query(j);
        left.side_code = SLOT_JOIN_LEFT;
        left.join = j;
        right.side = join_right_query(j);
        right.side_code = SLOT_JOIN_RIGHT;
        right.join = j;
        expand_source(ctx, q, left, next);
        expand_source(ctx, q, right, next);
    }
}

// Reads a base table's column rows. Every result of the link is tested: 0
// and 1 found, 4 not found, anything else is a link failure.
void read_column_rows(VALIDATE_CTX* ctx, TABLE_SLOT* slot, const QUALIFIED_NAME* name) {
    DAL_TABLEINFO* info = &slot->info;
    int before = DiagRecordCount(vdiag(ctx));
    DAL_RESULT r = vcolumn_info(ctx, info->catalog, SQL_NTS, info->schema, SQL_NTS, info->table,
                                SQL_NTS, info->column_count, slot->columns, info);
    if (r == DAL_OK || r == DAL_INFO) return;
    if (r == DAL_NOT_FOUND) validate_table_not_found(ctx, name);
    if (DiagRecordCount(vdiag(ctx)) == before)
        validate_iso_error(ctx, "HY000", "General error: %s", "error in DALGetColumnInfo");
    validate_link_error(ctx);
}

void look_up_table(VALIDATE_CTX* ctx, TABLE_SLOT* slot, const QUALIFIED_NAME* name) {
    int before = DiagRecordCount(vdiag(ctx));
    DAL_RESULT r = vtable_info(ctx, extract_link(name), SQL_NTS, extract_catalog(name), SQL_NTS,
                               extract_schema(name), SQL_NTS, extract_name(name), SQL_NTS, &slot->info);
    if (r == DAL_OK || r == DAL_INFO) {
        if (slot->info.column_count < 0) slot->info.column_count = 0;
        if (slot->info.key_count < 0) slot->info.key_count = 0;
        return;
    }
    if (r == DAL_NOT_FOUND) validate_table_not_found(ctx, name);
    if (DiagRecordCount(vdiag(ctx)) == before)
        validate_iso_error(ctx, "HY000", "General error: %s", "error in DALGetTableInfo");
    validate_link_error(ctx);
}

void type_select_items(QUERY_SPEC* q, VALIDATE_CTX* ctx) {
    VALIDATE_CTX c = *ctx;
    c.in_select_list = 1;
    c.in_having = 0;
    c.aggregate_seen = 0;
    for (int32_t i = 0; i < q->item_count; ++i) {
        SELECT_ITEM* item = q->items[i];
        NODE* e = node_as<SELECT_ITEM_NODE>(item->item)->expr;
        walk_resolve(e, &c);
        if (!item->typed) {
            item->sql_type = expression_type(e, &c);
            extract_extended_type(e, &c, &item->type);
            if (item->type.sql_type == 0 && item->sql_type != TYPE_TRUTH) get_extended_type_info(&item->type, item->sql_type);
            item->typed = 1;
        }
    }
}

}  // namespace

void validate_select_list_without_from(QUERY_SPEC_NODE* spec, VALIDATE_CTX* ctx) {
    QUERY_SPEC* q = ctx_query(ctx);
    q->distinct = spec->quantifier == QUANT_DISTINCT;
    q->top = spec->top;
    q->top_given = spec->top_given;
    q->query_node = reinterpret_cast<NODE*>(spec);
    int32_t n = 0;
    for (void* x : ListItems(list_of(spec->select_list))) {
        auto* it = node_as<SELECT_ITEM_NODE>(x);
        if (it->wildcard_table) validate_table_not_found(ctx, it->wildcard_table);
        ++n;
    }
    q->item_count = n;
    q->items = varray<SELECT_ITEM*>(ctx, n);
    int32_t i = 0;
    for (void* x : ListItems(list_of(spec->select_list))) {
        auto* item = vnew<SELECT_ITEM>(ctx, VK_SELECT_ITEM);
        item->item = static_cast<NODE*>(x);
        q->items[i++] = item;
    }
    type_select_items(q, ctx);
}

void validate_from_and_select(QUERY_SPEC_NODE* spec, VALIDATE_CTX* ctx) {
    VALIDATE_CTX c = *ctx;
    QUERY_SPEC* q = ctx_query(&c);
    q->distinct = spec->quantifier == QUANT_DISTINCT;
    q->top = spec->top;
    q->top_given = spec->top_given;
    q->query_node = reinterpret_cast<NODE*>(spec);

    // FROM items, in order.
    q->table_count = list_count(spec->from);
    q->tables = varray<TABLE_SLOT*>(&c, q->table_count);
    q->joined = 0;
    int32_t t = 0;
    for (void* x : ListItems(list_of(spec->from))) {
        auto* slot = vnew<TABLE_SLOT>(&c, VK_TABLE_SLOT);
        slot->from_item = static_cast<NODE*>(x);
        q->tables[t++] = slot;
    }
    for (t = 0; t < q->table_count; ++t) {
        VALIDATE_CTX fc = *ctx;
        TABLE_SLOT* slot = q->tables[t];
        auto* tref = node_as<TABLE_REF_NODE>(slot->from_item);
        if (tref->table) {
            look_up_table(&fc, slot, tref->table);
        } else if (tref->derived) {
            validate_sub_query(&fc, tref->derived, SUBQUERY_DERIVED, tref->correlation);
            slot->info.pass_through = 1;
            slot->source = reinterpret_cast<NODE*>(tref->derived);
        } else if (tref->join) {
            validate_joined_table(&fc, tref->join);
            q->joined = 1;
            slot->source = reinterpret_cast<NODE*>(tref->join);
        }
    }

    // Count the select items.
    int64_t count = 0;
    if (!spec->select_list) {
        for (t = 0; t < q->table_count; ++t) count += slot_column_count(q->tables[t]);
    } else {
        for (void* x : ListItems(list_of(spec->select_list))) {
            auto* it = node_as<SELECT_ITEM_NODE>(x);
            if (it->wildcard_table) {
                // A t.* that matches nothing is reported when the items are
                // made (42S02 naming the table).
                ColumnSource src = find_wildcard_source(q, it->wildcard_table);
                if (src.found()) count += source_column_count(src);
            } else {
                count += 1;
            }
        }
    }
    if (count > INT32_MAX / 2) validate_memory_error(&c);

    // Column rows and flags of every FROM item.
    for (t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        slot->column_count = slot_column_count(slot);
        slot->column_flags = varray<int32_t>(&c, slot->column_count + 1);
        slot->update_flags = varray<int32_t>(&c, slot->column_count);
        auto* tref = node_as<TABLE_REF_NODE>(slot->from_item);
        if (tref->table) {
            slot->columns = varray<DAL_COLUMNINFO>(&c, slot->info.column_count);
            if (slot->info.column_count > 0) read_column_rows(&c, slot, tref->table);
        }
    }

    // The select items.
    q->item_count = static_cast<int32_t>(count);
    q->items = varray<SELECT_ITEM*>(&c, q->item_count);
    int32_t next = 0;
    if (!spec->select_list) {
        for (t = 0; t < q->table_count; ++t) {
            ColumnSource src;
            src.slot = q->tables[t];
            src.slot_index = t;
            expand_source(&c, q, src, &next);
        }
    } else {
        for (void* x : ListItems(list_of(spec->select_list))) {
            auto* it = node_as<SELECT_ITEM_NODE>(x);
            if (it->wildcard_table) {
                ColumnSource src = find_wildcard_source(q, it->wildcard_table);
                if (!src.found())
                    validate_iso_error(&c, "42S02", "Base table or view %s not found for wildcard expansion",
                                       create_name(it->wildcard_table).c_str());
                expand_source(&c, q, src, &next);
            } else {
                auto* item = vnew<SELECT_ITEM>(&c, VK_SELECT_ITEM);
                item->item = static_cast<NODE*>(x);
                q->items[next++] = item;
            }
        }
    }
    q->item_count = next;

    type_select_items(q, &c);

    // WHERE.
    c.in_select_list = 0;
    if (spec->where) {
        walk_resolve(spec->where, &c);
        expression_type(spec->where, &c);
    }

    for (t = 0; t < q->table_count; ++t) {
        auto* tref = node_as<TABLE_REF_NODE>(q->tables[t]->from_item);
        if (tref->join) merge_joined_table(&c, tref->join);
    }
}

// ---------------------------------------------------------------------------
// Column-name resolution

namespace {

struct Match {
    int32_t code = 0;             // slot index, or SLOT_...
    DAL_COLUMNINFO* row = nullptr;
    SELECT_ITEM* item = nullptr;  // select-list alias
    QUERY_SPEC* owner = nullptr;  // query holding a derived or join-side item
    int32_t number = 0;
    QUERY_SPEC* level = nullptr;  // query in which the match was found
};

struct Search {
    const COLUMN_REF* ref = nullptr;
    int in_select_list = 0;
    int count = 0;
    Match first;
};

bool qualifier_matches(const IDENTIFIER* wanted, const char* candidate, bool case_blind) {
    if (!wanted || !text_present(wanted->text) || !text_present(candidate)) return true;
    return names_equal(wanted->text, candidate, !case_blind && wanted->delimited);
}

bool column_name_matches(const COLUMN_REF* ref, const char* candidate) {
    if (!ref->column || !text_present(candidate)) return false;
    return names_equal(ref->column->text, candidate, ref->column->delimited);
}

bool row_matches(const COLUMN_REF* ref, const TABLE_SLOT* slot, const DAL_COLUMNINFO* row) {
    if (!column_name_matches(ref, row->column)) return false;
    auto* tref = node_as<TABLE_REF_NODE>(slot->from_item);
    if (tref->correlation) return qualifier_matches(ref->table, tref->correlation->text, false);
    return qualifier_matches(ref->link, slot->info.link_name, true) && qualifier_matches(ref->catalog, row->catalog, false) &&
           qualifier_matches(ref->schema, row->schema, false) && qualifier_matches(ref->table, row->table, false);
}

bool alias_matches(const COLUMN_REF* ref, const SELECT_ITEM* item) {
    auto* n = node_as<SELECT_ITEM_NODE>(item->item);
    if (!n->alias || (ref->table && text_present(ref->table->text))) return false;
    return column_name_matches(ref, n->alias->text);
}

bool item_matches(const COLUMN_REF* ref, const SELECT_ITEM* item) {
    if (node_kind(item->item) != NODE_SELECT_ITEM) return false;
    auto* n = node_as<SELECT_ITEM_NODE>(item->item);
    if (n->alias) return alias_matches(ref, item);
    COLUMN_REF* c = select_item_column(item);
    if (!c || !c->column || !column_name_matches(ref, c->column->text)) return false;
    auto text = [](const IDENTIFIER* id) { return id ? id->text : nullptr; };
    return qualifier_matches(ref->link, text(c->link), true) && qualifier_matches(ref->catalog, text(c->catalog), false) &&
           qualifier_matches(ref->schema, text(c->schema), false) && qualifier_matches(ref->table, text(c->table), false);
}

}  // namespace

bool derived_column_matches(const COLUMN_REF* ref, const SELECT_ITEM* item, const IDENTIFIER* correlation) {
    if (node_kind(item->item) != NODE_SELECT_ITEM) return false;
    auto text = [](const IDENTIFIER* id) { return id && text_present(id->text); };
    if (!text(ref->link) && !text(ref->catalog) && !text(ref->schema) && !text(ref->table))
        return item_matches(ref, item);
    // Qualified: an alias is never matched; a column that carries qualifiers
    // inside the derived query is matched by them; one without any only
    // through the derived table's correlation name (an outer a.id is not the
    // id of "(SELECT id FROM t) d").
    COLUMN_REF* c = select_item_column(item);
    if (node_as<SELECT_ITEM_NODE>(item->item)->alias || !c) return false;
    if (text(c->link) || text(c->catalog) || text(c->schema) || text(c->table)) return item_matches(ref, item);
    return !text(ref->link) && !text(ref->catalog) && !text(ref->schema) && text(correlation) &&
           names_equal(ref->table->text, correlation->text, ref->table->delimited) && c->column &&
           column_name_matches(ref, c->column->text);
}

namespace {

void record(Search* s, const Match& m) {
    if (s->count++ == 0) s->first = m;
}

// The items of a derived table (tref names it) or of a join's side (tref
// names the side's table reference): a derived table's by their names under
// its correlation name, any other side's by the names of their column
// expressions.
void search_side(Search* s, QUERY_SPEC* level, QUERY_SPEC* side, const TABLE_REF_NODE* tref, int32_t code) {
    const bool derived = tref && tref->derived;
    for (int32_t k = 0; side && k < side->item_count; ++k)
        if (derived ? derived_column_matches(s->ref, side->items[k], tref->correlation)
                    : item_matches(s->ref, side->items[k])) {
            Match m;
            m.code = code;
            m.owner = side;
            m.number = k;
            m.level = level;
            record(s, m);
        }
}

void search_query(Search* s, QUERY_SPEC* q) {
    if (!s->in_select_list) {
        for (int32_t i = 0; i < q->item_count; ++i) {
            SELECT_ITEM* item = q->items[i];
            if (item && node_kind(item->item) == NODE_SELECT_ITEM && alias_matches(s->ref, item)) {
                Match m;
                m.code = SLOT_SELECT_ALIAS;
                m.item = item;
                m.number = i + 1;
                m.level = q;
                record(s, m);
            }
        }
        if (s->count) return;
    }
    for (int32_t t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        if (!slot) continue;
        if (slot->columns) {
            for (int32_t k = 0; k < slot->info.column_count; ++k)
                if (row_matches(s->ref, slot, &slot->columns[k])) {
                    Match m;
                    m.code = t;
                    m.row = &slot->columns[k];
                    m.number = k;
                    m.level = q;
                    record(s, m);
                }
        } else if (node_kind(slot->source) == NODE_QUERY) {
            search_side(s, q, query_of(slot->source), node_as<TABLE_REF_NODE>(slot->from_item), SLOT_DERIVED);
        } else if (node_kind(slot->source) == NODE_JOINED_TABLE) {
            auto* jnode = node_as<JOINED_TABLE_NODE>(slot->source);
            const JOIN_RECORD* j = jnode->record;
            if (!j) continue;
            int before = s->count;
            search_side(s, q, join_left_query(j), jnode->left, SLOT_JOIN_LEFT);
            if (s->count == before) search_side(s, q, join_right_query(j), jnode->right, SLOT_JOIN_RIGHT);
        }
    }
    if (s->count) return;
    if (!s->in_select_list && q->outer) search_query(s, q->outer);
}

const char* ref_column_text(const COLUMN_REF* ref) { return ref->column && ref->column->text ? ref->column->text : ""; }

void resolve_column(COLUMN_REF* ref, VALIDATE_CTX* ctx) {
    if (ref->column_info || ref->owner || ref->select_item) return;  // already resolved
    if (ref->outer_reference) return;  // stands for another query's column (global rewriting)
    QUERY_SPEC* q = ctx_query(ctx);
    if (!q) validate_column_not_found(ctx, ref->table, ref->column, "specified tables");
    q->column_refs = vappend(ctx, q->column_refs, ref);
    Search s;
    s.ref = ref;
    s.in_select_list = ctx->in_select_list;
    search_query(&s, q);
    if (s.count == 0) validate_column_not_found(ctx, ref->table, ref->column, "specified tables");
    if (s.count > 1) validate_general_error(ctx, "column '%s' not unique in specified tables", ref_column_text(ref));
    const Match& m = s.first;
    bool outer = m.level != q;
    ref->column_info = m.row;
    ref->select_item = m.item;
    ref->column_number = m.number;
    ref->slot = m.code;
    ref->is_outer = (outer && m.row) ? 1 : 0;
    if (m.row || m.item) ref->owner = outer ? m.level : nullptr;
    else ref->owner = m.owner;
    if (outer) {
        m.level->correlated_inner = vappend_once(ctx, m.level->correlated_inner, q);
        q->correlated = 1;
        auto* o = vnew<OUTER_REF>(ctx, VK_OUTER_REF);
        o->column = ref;
        q->outer_refs = vappend(ctx, q->outer_refs, o);
    }
    if (ctx->in_having) q->having_columns = vappend(ctx, q->having_columns, ref);
}

void register_set_function(SET_FUNCTION_NODE* sf, VALIDATE_CTX* ctx) {
    if (!ctx->in_select_list && !ctx->in_having)
        validate_general_error(ctx, "set functions only allowed in select list or having clause");
    QUERY_SPEC* q = ctx_query(ctx);
    if (!q) validate_general_error(ctx, "set functions only allowed in select list or having clause");
    LIST** list = ctx->in_select_list ? &q->select_aggregates : &q->having_aggregates;
    // A node met twice (a shared operand) keeps its one accumulator.
    if (sf->aggregate)
        for (void* a : ListItems(*list))
            if (a == sf->aggregate) return;
    auto* agg = vnew<AGGREGATE_RECORD>(ctx, VK_AGGREGATE);
    agg->function = reinterpret_cast<NODE*>(sf);
    sf->aggregate = agg;
    *list = vappend(ctx, *list, agg);
    ctx->aggregate_seen = 1;
}

void register_parameter(PARAM_MARKER* p, VALIDATE_CTX* ctx) {
    if (ctx->in_select_list) validate_general_error(ctx, "parameter not allowed in select list");
    if (ctx->join_params) {
        *ctx->join_params = vappend_once(ctx, *ctx->join_params, p);
        return;
    }
    QUERY_SPEC* q = ctx_query(ctx);
    if (q) q->parameters = vappend_once(ctx, q->parameters, p);
}

void validate_expression_subquery(QUERY_NODE* node, VALIDATE_CTX* ctx) {
    if (node && !node->validated) validate_sub_query(ctx, node, SUBQUERY_EXPRESSION, nullptr);
}

}  // namespace

void resolve_node(NODE* node, void* user) {
    auto* ctx = static_cast<VALIDATE_CTX*>(user);
    switch (node_kind(node)) {
        case NODE_COLUMN_REF:
            resolve_column(node_as<COLUMN_REF>(node), ctx);
            break;
        case NODE_SET_FUNCTION:
            register_set_function(node_as<SET_FUNCTION_NODE>(node), ctx);
            break;
        case NODE_EXISTS:
            validate_expression_subquery(node_as<EXISTS_NODE>(node)->query, ctx);
            break;
        case NODE_IN_QUERY:
            validate_expression_subquery(node_as<IN_QUERY_NODE>(node)->query, ctx);
            break;
        case NODE_QUANTIFIED:
            validate_expression_subquery(node_as<QUANTIFIED_NODE>(node)->query, ctx);
            break;
        case NODE_QUERY:  // a scalar sub-query
            validate_expression_subquery(node_as<QUERY_NODE>(node), ctx);
            break;
        case NODE_PARAM_MARKER:
            register_parameter(node_as<PARAM_MARKER>(node), ctx);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// One query term

void validate_query_term(NODE* term, VALIDATE_CTX* ctx) {
    auto* query = node_as<QUERY_NODE>(term);
    QUERY_SPEC* q = ctx_query(ctx);
    q->keyset_capable = 1;
    if (query->spec && query->spec->from) validate_from_and_select(query->spec, ctx);
    else if (query->spec) validate_select_list_without_from(query->spec, ctx);
    VALIDATE_CTX c = *ctx;
    c.in_select_list = 0;
    validate_having_and_grouping(query, &c);
    extract_keyset_values(&c);
    if (q->correlated_inner) propagate_correlation(q, &c);
    check_columns(q, &c);
}

namespace {

// A column reference of the query itself (not of an outer query) that stands
// outside every set function of an expression; null when there is none.
// Sub-queries are not entered: their columns are theirs.
COLUMN_REF* bare_column(NODE* node, const QUERY_SPEC* q, int depth) {
    if (!node || depth > SQL92_MAX_DEPTH) return nullptr;
    switch (node_kind(node)) {
        case NODE_SET_FUNCTION:
        case NODE_QUERY:
        case NODE_EXISTS:
            return nullptr;
        case NODE_IN_QUERY:
            return bare_column(node_as<IN_QUERY_NODE>(node)->expr, q, depth + 1);
        case NODE_QUANTIFIED:
            return bare_column(node_as<QUANTIFIED_NODE>(node)->expr, q, depth + 1);
        case NODE_COLUMN_REF: {
            auto* ref = node_as<COLUMN_REF>(node);
            for (void* x : ListItems(q->outer_refs))
                if (static_cast<OUTER_REF*>(x)->column == ref) return nullptr;
            return ref;
        }
        default:
            break;
    }
    struct Walk {
        const QUERY_SPEC* q;
        int depth;
        COLUMN_REF* found;
    } walk{q, depth, nullptr};
    node_children(
        node,
        [](NODE* child, void* user) {
            auto* w = static_cast<Walk*>(user);
            if (!w->found) w->found = bare_column(child, w->q, w->depth + 1);
        },
        &walk);
    return walk.found;
}

// Without GROUP BY a select list with a set function makes one row: a column
// outside every set function has no single value for it, and SQL-92 refuses
// the query rather than deliver the value of some row.
void refuse_ungrouped_columns(QUERY_NODE* query, QUERY_SPEC* q, VALIDATE_CTX* ctx) {
    if (query->group_by || ListCount(q->select_aggregates) == 0) return;
    for (int32_t i = 0; i < q->item_count; ++i) {
        const SELECT_ITEM* item = q->items[i];
        NODE* e = node_kind(item->item) == NODE_SELECT_ITEM ? node_as<SELECT_ITEM_NODE>(item->item)->expr : item->item;
        if (COLUMN_REF* ref = bare_column(e, q, 0))
            validate_iso_error(ctx, "42000",
                               "Syntax error or access violation: column '%s' is neither in GROUP BY nor in a set "
                               "function",
                               ref_column_text(ref));
    }
}

}  // namespace

void validate_having_and_grouping(QUERY_NODE* query, VALIDATE_CTX* ctx) {
    QUERY_SPEC* q = ctx_query(ctx);
    if (query->having && !query->group_by) validate_general_error(ctx, "HAVING clause only valid after GROUP BY");
    refuse_ungrouped_columns(query, q, ctx);
    validate_group_by(query, ctx);
    q->having_columns = nullptr;
    if (query->having) {
        VALIDATE_CTX c = *ctx;
        c.in_having = 1;
        walk_resolve(query->having, &c);
        expression_type(query->having, &c);
        q->having = query->having;
    }
}
