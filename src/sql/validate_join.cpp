// Sub-queries and derived tables, joined tables (ON, USING, NATURAL),
// GROUP BY, UNION chains, key positions, correlation and used-column marking.
#include <cstring>
#include <vector>

#include "frame/handles.h"
#include "sql/parser.h"
#include "sql/promote.h"
#include "sql/validator_internal.h"
#include "support/diag.h"

namespace {

// Sub-queries nest at most this deep (each level is a recursion of the
// validator and, later, of the executor).
enum { MAX_SUBQUERY_DEPTH = 128 };

// Swaps the statement's parse handle for a sub-query's and restores it when
// the scope ends, also when validation leaves by an error.
class ParseSwap {
public:
    // The old handle is read in the initialiser, before the body installs the new one. Nested
    // scopes therefore unwind in reverse order, each putting back what it found. Copying is
    // disabled because a second object would restore the handle a second time, at the wrong
    // moment.
    ParseSwap(STMT* stmt, PARSE_HANDLE* sub) : stmt_(stmt), saved_(statement_parse(stmt)) {
        set_statement_parse(stmt, sub);
    }
    ~ParseSwap() { set_statement_parse(stmt_, saved_); }
    ParseSwap(const ParseSwap&) = delete;
    ParseSwap& operator=(const ParseSwap&) = delete;

private:
    STMT* stmt_;
    PARSE_HANDLE* saved_;
};

// Adds the markers of one query to another and leaves the source list as it was. vappend_once
// keeps a marker that arrives by two routes from being listed twice.
void merge_parameters(VALIDATE_CTX* ctx, QUERY_SPEC* into, const QUERY_SPEC* from) {
    for (void* p : ListItems(from->parameters)) into->parameters = vappend_once(ctx, into->parameters, p);
}

}  // namespace

// Each side of a join is stored as a query node, and the validated query is fetched through it.
// The result is therefore of use only after validate_joined_table has validated both sides; a null
// join yields null.
QUERY_SPEC* join_left_query(const JOIN_RECORD* join) { return join ? query_of(join->left) : nullptr; }
QUERY_SPEC* join_right_query(const JOIN_RECORD* join) { return join ? query_of(join->right) : nullptr; }

// ---------------------------------------------------------------------------
// Sub-queries

QUERY_SPEC* validate_sub_query_optional_check(VALIDATE_CTX* ctx, QUERY_NODE* node, int kind, IDENTIFIER* correlation,
                                              int full) {
    (void)correlation;
    // Tested before anything is created. A caller at depth 127 may still open a sub-query, which
    // then runs at depth 128 and can open none itself.
    if (ctx->depth >= MAX_SUBQUERY_DEPTH) validate_general_error(ctx, "sub-queries nested too deeply");
    // The sub-query gets its own context. Its current query, select-list and HAVING flags and join
    // state can change freely without disturbing the caller, which goes on using ctx.
    VALIDATE_CTX c = *ctx;
    c.error = 0;
    QUERY_SPEC* outer = ctx_query(ctx);
    QUERY_SPEC* q = new_query_spec(&c);
    node->validated = q;
    q->subquery_node = reinterpret_cast<NODE*>(node);
    // outer is set before validation starts, because the chain of outer links is what
    // propagate_correlation climbs.
    q->outer = outer;
    q->parse = new_sub_parse(&c, reinterpret_cast<NODE*>(node));
    c.current = reinterpret_cast<NODE*>(q);
    c.in_select_list = 0;
    c.in_having = 0;
    c.aggregate_seen = 0;
    c.join = nullptr;
    c.join_params = nullptr;
    c.depth = ctx->depth + 1;
    {
        // The swap lives in its own block so that the enclosing statement's parse handle is back
        // before the outer query's lists are extended below.
        ParseSwap swap(ctx->stmt, q->parse);
        if (full) {
            validate_query_term(reinterpret_cast<NODE*>(node), &c);
            if (kind == SUBQUERY_DERIVED) refuse_long_distinct(q, &c);
        } else {
            // The reduced path serves the SELECT * wrappers that validate_joined_table puts around
            // its sides, and runs the stages one by one. keyset_capable starts as 1 here, and
            // extract_keyset_values clears it when a table has no usable key.
            q->keyset_capable = 1;
            if (node->spec && node->spec->from) validate_from_and_select(node->spec, &c);
            else if (node->spec) validate_select_list_without_from(node->spec, &c);
            VALIDATE_CTX g = c;
            g.in_select_list = 0;
            validate_having_and_grouping(node, &g);
            // Runs after the FROM list has been validated, since it goes through the query's table
            // slots. Correlation is spread next, and columns are marked last.
            extract_keyset_values(&g);
            if (q->correlated_inner) propagate_correlation(q, &g);
            check_columns_no_select(q, &g);
        }
    }
    // Sub-queries in expressions and derived tables are kept in separate lists. Merging parameters
    // at each level carries a marker upwards step by step: from the innermost query to its outer
    // one, and from there on as each level finishes. A query without an outer one has nothing to
    // attach to.
    if (outer) {
        if (kind == SUBQUERY_EXPRESSION) outer->subqueries = vappend(ctx, outer->subqueries, q);
        else outer->derived = vappend(ctx, outer->derived, q);
        merge_parameters(ctx, outer, q);
    }
    return q;
}

QUERY_SPEC* validate_sub_query(VALIDATE_CTX* ctx, QUERY_NODE* node, int kind, IDENTIFIER* correlation) {
    return validate_sub_query_optional_check(ctx, node, kind, correlation, 1);
}

// The table reference and the condition are linked in, not copied, so they are shared with the
// tree they came from. where may be null.
QUERY_NODE* make_select_star(VALIDATE_CTX* ctx, TABLE_REF_NODE* tref, NODE* where) {
    auto* from = vnew<LIST_NODE>(ctx, NODE_LIST);
    from->list = vappend(ctx, nullptr, tref);
    auto* spec = vnew<QUERY_SPEC_NODE>(ctx, NODE_QUERY_SPEC);
    spec->quantifier = QUANT_ALL;
    spec->from = from;
    spec->where = where;
    auto* q = vnew<QUERY_NODE>(ctx, NODE_QUERY);
    q->spec = spec;
    return q;
}

// ---------------------------------------------------------------------------
// Joined tables

namespace {

OPERATOR_NODE* make_operator(VALIDATE_CTX* ctx, int32_t op_class, int32_t op, NODE* left, NODE* right) {
    auto* n = vnew<OPERATOR_NODE>(ctx, NODE_OPERATOR);
    n->op_class = op_class;
    n->op = op;
    n->left = left;
    n->right = right;
    return n;
}

// An empty condition yields the term itself, so a single equality gets no AND above it. Further
// terms nest to the left: adding a, b and c gives (a AND b) AND c.
NODE* and_onto(VALIDATE_CTX* ctx, NODE* condition, NODE* term) {
    if (!condition) return term;
    return reinterpret_cast<NODE*>(make_operator(ctx, OPC_AND, OP_NONE, condition, term));
}

IDENTIFIER* copy_ident(VALIDATE_CTX* ctx, const IDENTIFIER* id) {
    return id ? vident(ctx, id->text, id->delimited) : nullptr;
}

// A column reference to name, qualified by a USING side's designation.
COLUMN_REF* designated_ref(VALIDATE_CTX* ctx, TABLE_REF_NODE* side, const IDENTIFIER* name) {
    auto* ref = vnew<COLUMN_REF>(ctx, NODE_COLUMN_REF);
    ref->column = copy_ident(ctx, name);
    // A correlation name is tried first because it replaces the table's own name: with orders o
    // and USING (id) the reference becomes o.id. A plain table passes on its catalog, schema and
    // name. A join or sub-query without a correlation name offers nothing to qualify with and is
    // refused.
    if (side->correlation) {
        ref->table = copy_ident(ctx, side->correlation);
    } else if (side->join) {
        validate_distinct_error(ctx, "HY000", "Unnamed SubJoin not allowed with USING join");
    } else if (side->derived) {
        validate_distinct_error(ctx, "HY000", "Unnamed SubQuery not allowed with USING join");
    } else if (side->table) {
        ref->catalog = copy_ident(ctx, side->table->catalog);
        ref->schema = copy_ident(ctx, side->table->schema);
        ref->table = copy_ident(ctx, side->table->table);
    }
    return ref;
}

const char* ident_text(const IDENTIFIER* id) { return id && id->text ? id->text : ""; }

// Carries both sides in search order, which is left then right except for a right join, where they
// are exchanged. The query, node and table reference of a side must be exchanged together, or a
// reference would be bound to one side and described by the other.
struct JoinWalk {
    VALIDATE_CTX* ctx;
    JOIN_RECORD* join;
    QUERY_SPEC* first;   // searched first
    QUERY_SPEC* second;
    NODE* first_node;
    NODE* second_node;
    const TABLE_REF_NODE* first_ref;   // the sides' table references
    const TABLE_REF_NODE* second_ref;
};

int count_item_matches(const COLUMN_REF* ref, const QUERY_SPEC* side, const TABLE_REF_NODE* tref, int32_t* index);

void resolve_join_column(COLUMN_REF* ref, JoinWalk* w) {
    // References that are already bound are skipped. This covers those built by natural_condition,
    // which carry their owner from the start.
    if (ref->column_info || ref->owner || ref->select_item || ref->outer_reference) return;
    int32_t i1 = -1, i2 = -1;
    // Both sides are counted before anything is decided, so that an ambiguity between them is
    // noticed. One match on each side gives 1 + 1 = 2 and is refused just like two matches on one
    // side; the sum must be exactly 1.
    int n1 = count_item_matches(ref, w->first, w->first_ref, &i1);
    int n2 = count_item_matches(ref, w->second, w->second_ref, &i2);
    bool qualified = ref->table && text_present(ref->table->text);
    if (n1 + n2 == 0) {
        if (qualified)
            validate_general_error(w->ctx, "column '%s.%s' not found in either join sources", ident_text(ref->table),
                                   ident_text(ref->column));
        validate_general_error(w->ctx, "column '%s' not found in either join sources", ident_text(ref->column));
    }
    if (n1 + n2 != 1) {
        if (qualified)
            validate_general_error(w->ctx, "column '%s.%s' not unique in either join sources", ident_text(ref->table),
                                   ident_text(ref->column));
        validate_general_error(w->ctx, "column '%s' not unique in either join sources", ident_text(ref->column));
    }
    bool in_first = n1 == 1;
    ref->owner = in_first ? w->first : w->second;
    // The number is a position in the side's select list, not in a base table's columns.
    ref->column_number = in_first ? i1 : i2;
    ref->slot = SLOT_DERIVED;
    ref->join_side = in_first ? JOIN_SIDE_FIRST : JOIN_SIDE_SECOND;
    ref->other_side = in_first ? w->second_node : w->first_node;
}

void join_visitor(NODE* node, void* user) {
    auto* w = static_cast<JoinWalk*>(user);
    switch (node_kind(node)) {
        case NODE_COLUMN_REF:
            resolve_join_column(node_as<COLUMN_REF>(node), w);
            break;
        // Set functions and sub-queries of each kind are refused with a message of their own, so
        // past this walk a join condition holds only expressions over the two sides and
        // parameters.
        case NODE_SET_FUNCTION:
            validate_distinct_error(w->ctx, "HY000", "SET predicate not allowed in joining expr");
        case NODE_EXISTS:
            validate_distinct_error(w->ctx, "HY000", "EXISTS predicate not allowed in joining expr");
        case NODE_IN_QUERY:
            validate_distinct_error(w->ctx, "HY000", "IN predicate not allowed in joining expr");
        case NODE_QUANTIFIED:
            validate_distinct_error(w->ctx, "HY000", "QUANTIFIED predicate not allowed in joining expr");
        case NODE_QUERY:
            validate_distinct_error(w->ctx, "HY000", "SubQuery not allowed in joining expr");
        case NODE_PARAM_MARKER:
            if (w->ctx->join_params)
                *w->ctx->join_params = vappend_once(w->ctx, *w->ctx->join_params, node);
            break;
        default:
            break;
    }
}

int count_item_matches(const COLUMN_REF* ref, const QUERY_SPEC* side, const TABLE_REF_NODE* tref, int32_t* index) {
    // The candidates are the side's select items, matched as in the query's
    // own resolution: a derived table's by their names under its correlation
    // name; else by alias (unqualified references only), else by the names
    // of a column expression.
    int n = 0;
    // A side without a query counts as no match.
    for (int32_t k = 0; side && k < side->item_count; ++k) {
        const SELECT_ITEM* item = side->items[k];
        auto* node = node_as<SELECT_ITEM_NODE>(item->item);
        bool match = false;
        if (tref && tref->derived) {
            match = derived_column_matches(ref, item, tref->correlation);
        } else if (node->alias) {
            // An alias hides the column's own name: for SELECT a AS x, x matches but a does not,
            // and neither does a qualified t.x.
            match = !(ref->table && text_present(ref->table->text)) && ref->column &&
                    names_equal(ref->column->text, node->alias->text, ref->column->delimited);
        } else if (COLUMN_REF* c = select_item_column(item); c && c->column && ref->column) {
            // A qualifier missing on either side matches anything, so t.c finds s.t.c while u.c
            // does not. The link is compared without regard to delimiters, the other parts respect
            // them.
            auto ok = [](const IDENTIFIER* wanted, const IDENTIFIER* cand, bool blind) {
                if (!wanted || !text_present(wanted->text) || !cand || !text_present(cand->text)) return true;
                return names_equal(wanted->text, cand->text, !blind && wanted->delimited);
            };
            match = names_equal(ref->column->text, c->column->text, ref->column->delimited) &&
                    ok(ref->link, c->link, true) && ok(ref->catalog, c->catalog, false) &&
                    ok(ref->schema, c->schema, false) && ok(ref->table, c->table, false);
        }
        if (match) {
            // Only the first match is stored, so index is meaningful when the result is 1 and is
            // left untouched when it is 0.
            if (n == 0) *index = k;
            ++n;
        }
    }
    return n;
}

// NATURAL: equalities between every pair of equally named, equally typed
// columns of the two sides; the right one of each pair is merged.
NODE* natural_condition(VALIDATE_CTX* ctx, JOIN_RECORD* j, QUERY_SPEC* left, QUERY_SPEC* right, NODE* condition) {
    if (!left || left->item_count < 1) validate_distinct_error(ctx, "HY000", "No joinable columns");
    int pairs = 0;
    bool right_first = j->join_kind == JOIN_RIGHT;
    for (int32_t a = 0; a < left->item_count; ++a) {
        int32_t da = 0;
        const char* na = select_item_name(left->items[a], &da);
        if (!na) continue;
        for (int32_t b = 0; b < right->item_count; ++b) {
            int32_t db = 0;
            const char* nb = select_item_name(right->items[b], &db);
            // The comparison is exact only when both names are delimited.
            if (!nb || !names_equal(na, nb, da && db)) continue;
            const SELECT_ITEM* ia = left->items[a];
            const SELECT_ITEM* ib = right->items[b];
            // Pairs that do not agree are left out of the join without an error. An INTEGER id and
            // a SMALLINT id are not paired, because the types must be identical and not merely
            // comparable.
            if (ia->sql_type != ib->sql_type) continue;
            if (promote_operation_type(ia->sql_type, ib->sql_type, OP_EQ) == TYPE_CONFLICT) continue;
            if (type_base(ia->sql_type) == TCLASS_CHARACTER) {
                COLUMN_REF* ca = select_item_column(ia);
                COLUMN_REF* cb = select_item_column(ib);
                // Character columns must also have the same length, so CHAR(10) and CHAR(20) are
                // not paired. The length is known only when both items are plain columns; for
                // other expressions this test is passed over.
                if (ca && cb && ca->column_info && cb->column_info &&
                    ca->column_info->type.column_size != cb->column_info->type.column_size)
                    continue;
            }
            // The references are built already bound, with the same fields that
            // resolve_join_column would set. That is needed because equal names on both sides
            // would otherwise count as two matches and be refused as not unique.
            auto make = [&](QUERY_SPEC* side, int32_t k, const char* name, int32_t delim, bool first, NODE* other) {
                auto* ref = vnew<COLUMN_REF>(ctx, NODE_COLUMN_REF);
                ref->column = vident(ctx, name, delim);
                if (COLUMN_REF* c = select_item_column(side->items[k]); c && c->table)
                    ref->table = copy_ident(ctx, c->table);
                ref->owner = side;
                ref->column_number = k;
                ref->slot = SLOT_DERIVED;
                ref->join_side = first ? JOIN_SIDE_FIRST : JOIN_SIDE_SECOND;
                ref->other_side = other;
                return reinterpret_cast<NODE*>(ref);
            };
            NODE* l = make(left, a, na, da, !right_first, j->right);
            NODE* r = make(right, b, nb, db, right_first, j->left);
            condition = and_onto(ctx, condition, reinterpret_cast<NODE*>(make_operator(ctx, OPC_OPERATOR, OP_EQ, l, r)));
            // merged covers the left columns first and then the right ones, so right item 1 beside
            // three left columns is entry 4. The test keeps common_count correct when two left
            // columns pair with the same right one.
            if (!j->merged[j->left_count + b]) {
                j->merged[j->left_count + b] = 1;
                j->common_count += 1;
            }
            ++pairs;
        }
    }
    if (!pairs) validate_distinct_error(ctx, "HY000", "No joinable columns");
    return condition;
}

// The operands of the top-level OR chain of a condition.
void collect_disjuncts(VALIDATE_CTX* ctx, QUERY_SPEC* q, NODE* node) {
    // For a OR b OR c the recursion appends a, b and c in that order. A condition without a
    // top-level OR is appended whole, giving a list of one. An OR inside an AND is not opened.
    if (node_kind(node) == NODE_OPERATOR && node_as<OPERATOR_NODE>(node)->op_class == OPC_OR) {
        auto* op = node_as<OPERATOR_NODE>(node);
        collect_disjuncts(ctx, q, op->left);
        collect_disjuncts(ctx, q, op->right);
        return;
    }
    q->disjuncts = vappend(ctx, q->disjuncts, node);
}

}  // namespace

void extract_or_func(NODE* node, void* user) {
    auto* ctx = static_cast<VALIDATE_CTX*>(user);
    QUERY_SPEC* q = ctx_query(ctx);
    if (!q || node_kind(node) != NODE_OPERATOR || node_as<OPERATOR_NODE>(node)->op_class != OPC_OR) return;
    auto* op = node_as<OPERATOR_NODE>(node);
    // Each OR node adds only those operands that are not ORs themselves; a nested OR adds its own
    // when the traversal visits it. For a OR (b OR c) the outer node gives a and the inner one b
    // and c, so no operand is entered twice.
    for (NODE* side : {op->left, op->right})
        if (!(node_kind(side) == NODE_OPERATOR && node_as<OPERATOR_NODE>(side)->op_class == OPC_OR))
            q->disjuncts = vappend(ctx, q->disjuncts, side);
}

JOIN_RECORD* validate_joined_table(VALIDATE_CTX* ctx, JOINED_TABLE_NODE* jnode) {
    auto* j = vnew<JOIN_RECORD>(ctx, VK_JOIN);
    jnode->record = j;
    j->inner = jnode->outer;
    j->join_kind = jnode->join_kind;
    // From here on this combination is handled as a left join is, with the right side as the inner
    // one.
    if (j->inner == JOIN_IS_INNER && j->join_kind == JOIN_FULL) j->join_kind = JOIN_INNER_OR_LEFT;

    TABLE_REF_NODE* sides[2] = {jnode->left, jnode->right};
    NODE* sources[2] = {nullptr, nullptr};
    bool made[2] = {false, false};
    for (int s = 0; s < 2; ++s) {
        TABLE_REF_NODE* tref = sides[s];
        // Each side becomes a query. A derived table is one already; a plain table or a nested
        // join is wrapped in SELECT *. made marks the wrappers around plain tables, the only ones
        // whose WHERE may be extended further down.
        if (tref->derived) {
            validate_sub_query(ctx, tref->derived, SUBQUERY_DERIVED, tref->correlation);
            sources[s] = reinterpret_cast<NODE*>(tref->derived);
        } else {
            QUERY_NODE* star = make_select_star(ctx, tref, nullptr);
            validate_sub_query_optional_check(ctx, star, SUBQUERY_DERIVED, nullptr, 0);
            sources[s] = reinterpret_cast<NODE*>(star);
            made[s] = !tref->join;
        }
    }
    j->left = sources[0];
    j->right = sources[1];
    QUERY_SPEC* left = join_left_query(j);
    QUERY_SPEC* right = join_right_query(j);
    j->left_count = left->item_count;
    j->right_count = right->item_count;
    // One flag per column of both sides, which is why the sides must be validated and counted
    // first.
    j->merged = varray<int32_t>(ctx, j->left_count + j->right_count);

    NODE* condition = jnode->on;
    // USING equalities are added to the condition by name only and are bound by the same walk as
    // an ON condition. Qualifying each reference with its side's name is what keeps the shared
    // column name from being ambiguous.
    for (void* x : ListItems(list_of(jnode->using_columns))) {
        auto* name = node_as<IDENTIFIER>(x);
        COLUMN_REF* l = designated_ref(ctx, jnode->left, name);
        COLUMN_REF* r = designated_ref(ctx, jnode->right, name);
        condition = and_onto(ctx, condition,
                             reinterpret_cast<NODE*>(make_operator(ctx, OPC_OPERATOR, OP_EQ, reinterpret_cast<NODE*>(l),
                                                                   reinterpret_cast<NODE*>(r))));
    }
    if (jnode->natural) condition = natural_condition(ctx, j, left, right, condition);
    j->condition = condition;

    // The ON walk: no current query; markers go to the enclosing query.
    QUERY_SPEC* enclosing = ctx_query(ctx);
    // Takes the markers when there is no enclosing query, so that join_params always has a list to
    // point to.
    LIST* scratch = nullptr;
    VALIDATE_CTX c = *ctx;
    c.join = j;
    c.current = nullptr;
    c.join_params = enclosing ? &enclosing->parameters : &scratch;
    JoinWalk w{&c, j, left, right, j->left, j->right, jnode->left, jnode->right};
    // For a right join the right side is searched first, so JOIN_SIDE_FIRST means the right side
    // there. natural_condition follows the same convention through right_first.
    if (j->join_kind == JOIN_RIGHT) w = JoinWalk{&c, j, right, left, j->right, j->left, jnode->right, jnode->left};
    inorder_traverse_expression(condition, join_visitor, &w);
    if (condition) {
        VALIDATE_CTX t = *ctx;
        t.join = j;
        t.join_params = c.join_params;
        // Typing follows the walk because the references must be bound by then. The resulting type
        // itself is not used.
        expression_type(condition, &t);
    }

    // A plain table on the inner side of a left (right) join is scanned with
    // the join condition as its own WHERE.
    int inner = j->join_kind == JOIN_INNER_OR_LEFT ? 1 : j->join_kind == JOIN_RIGHT ? 0 : -1;
    // A derived table or nested join keeps its own WHERE, and join kinds with inner = -1 get no
    // such scan. The condition node is shared between the join record and the side's WHERE, so a
    // change to one shows in the other.
    if (condition && inner >= 0 && made[inner]) {
        QUERY_SPEC* side = inner ? right : left;
        auto* spec = node_as<QUERY_SPEC_NODE>(side->query_node);
        spec->where = and_onto(ctx, spec->where, condition);
        collect_disjuncts(ctx, side, spec->where);
        // Fewer than two entries mean that the WHERE has no top-level OR. A single a.x = b.x
        // therefore leaves the list empty, while a.x = b.x OR a.y = b.y keeps both parts.
        if (ListCount(side->disjuncts) < 2) side->disjuncts = nullptr;
    }
    return j;
}

// ---------------------------------------------------------------------------
// WHERE equalities pushed into the left side of a left join

namespace {

// The AND-conjuncts of a condition's root; nothing under OR, CASE, a function
// or anything else is taken.
void and_conjuncts(NODE* node, std::vector<NODE*>* out) {
    // Every conjunct has to hold for a row to pass the WHERE, so each can be applied by itself. A
    // term under OR need not hold, which is why anything but AND is kept whole.
    if (node_kind(node) == NODE_OPERATOR && node_as<OPERATOR_NODE>(node)->op_class == OPC_AND) {
        and_conjuncts(node_as<OPERATOR_NODE>(node)->left, out);
        and_conjuncts(node_as<OPERATOR_NODE>(node)->right, out);
        return;
    }
    if (node) out->push_back(node);
}

}  // namespace

void merge_joined_table(VALIDATE_CTX* ctx, JOINED_TABLE_NODE* jnode) {
    QUERY_SPEC* top = ctx_query(ctx);
    // Applies to the outermost query alone, and only when its join is of the left or inner kind.
    // It must run after the WHERE has been resolved, because the tests below read the slot and
    // owner of its references.
    if (!top || top->outer || !top->query_node) return;
    NODE* where = node_as<QUERY_SPEC_NODE>(top->query_node)->where;
    const JOIN_RECORD* j = jnode->record;
    if (!where || !j || j->join_kind != JOIN_INNER_OR_LEFT) return;
    QUERY_SPEC* left = join_left_query(j);
    // Down to the innermost left query of a chain of left joins.
    QUERY_SPEC* q = left;
    // For (a LEFT JOIN b) LEFT JOIN c the loop goes from the query over a and b down to the one
    // over a. A plain table ends the descent; a derived table or another join kind on the way
    // gives up the whole attempt.
    while (q && q->table_count == 1) {
        TABLE_SLOT* slot = q->tables[0];
        if (node_kind(slot->source) == NODE_QUERY) return;  // a derived table
        if (node_kind(slot->source) != NODE_JOINED_TABLE) break;
        const JOIN_RECORD* inner = node_as<JOINED_TABLE_NODE>(slot->source)->record;
        if (!inner || inner->join_kind != JOIN_INNER_OR_LEFT) return;
        q = join_left_query(inner);
    }
    if (!q || q->table_count != 1 || !q->tables[0]->columns) return;
    TABLE_SLOT* base = q->tables[0];

    std::vector<NODE*> conjuncts;
    and_conjuncts(where, &conjuncts);
    NODE* merged = nullptr;
    for (NODE* c : conjuncts) {
        if (node_kind(c) != NODE_OPERATOR) continue;
        auto* op = node_as<OPERATOR_NODE>(c);
        if (op->op_class != OPC_OPERATOR || op->op != OP_EQ) continue;
        NODE* ref_node = op->left;
        NODE* literal = op->right;
        // The constant may stand on either side, so 5 = t.c is treated as t.c = 5.
        if (node_kind(ref_node) != NODE_COLUMN_REF) std::swap(ref_node, literal);
        // A parameter's value is pushed as a literal's is.
        const bool constant = node_kind(literal) == NODE_VALUE || node_kind(literal) == NODE_PARAM_MARKER;
        if (node_kind(ref_node) != NODE_COLUMN_REF || !constant) continue;
        auto* ref = node_as<COLUMN_REF>(ref_node);
        // Only columns of the left side qualify. The original WHERE stays in place, so the pushed
        // copy merely drops rows early that would be rejected later anyway.
        if (ref->slot != SLOT_JOIN_LEFT || ref->owner != left) continue;
        // The leftmost table's columns come first in the joined list, so a position below its
        // column count means the same column there. With three columns in a and two in b, position
        // 2 is the last of a, while position 3 belongs to b and is skipped.
        if (ref->column_number < 0 || ref->column_number >= q->item_count ||
            ref->column_number >= base->info.column_count)
            continue;
        DAL_COLUMNINFO* row = &base->columns[ref->column_number];
        // The original reference is bound to the top query's join, so the innermost query needs a
        // reference of its own, bound to the base table's column. The constant, in contrast, is
        // shared.
        auto* copy = vnew<COLUMN_REF>(ctx, NODE_COLUMN_REF);
        copy->column = vident(ctx, row->column, 1);
        copy->table = vident(ctx, row->table, 1);
        copy->column_info = row;
        copy->column_number = ref->column_number;
        copy->slot = 0;
        // The innermost query now reads this column in its WHERE, even if its value is selected
        // nowhere.
        row->used = 1;
        auto* eq = vnew<OPERATOR_NODE>(ctx, NODE_OPERATOR);
        eq->op_class = OPC_OPERATOR;
        eq->op = OP_EQ;
        eq->left = reinterpret_cast<NODE*>(copy);
        eq->right = literal;
        merged = and_onto(ctx, merged, reinterpret_cast<NODE*>(eq));
    }
    if (merged) {
        auto* spec = node_as<QUERY_SPEC_NODE>(q->query_node);
        // Added to any WHERE the query already has, which therefore continues to apply.
        spec->where = and_onto(ctx, spec->where, merged);
    }
}

// ---------------------------------------------------------------------------
// GROUP BY and UNION

void validate_group_by(QUERY_NODE* query, VALIDATE_CTX* ctx) {
    QUERY_SPEC* q = ctx_query(ctx);
    int n = list_count(query->group_by);
    if (!n) return;
    q->group_count = n;
    q->groups = varray<GROUP_ENTRY>(ctx, n);
    int i = 0;
    for (void* x : ListItems(list_of(query->group_by))) {
        auto* e = static_cast<NODE*>(x);
        // Each expression is resolved before its type is asked for, and the type then decides
        // whether it can serve as a grouping key.
        walk_resolve(e, ctx);
        refuse_long_key(ctx, e, expression_type(e, ctx), "GROUP BY");
        q->groups[i++].expression = e;
    }
}

void validate_query_expression(NODE* expression, VALIDATE_CTX* ctx) {
    auto* e = node_as<QUERY_EXPR_NODE>(expression);
    if (e->query) {
        validate_query_term(reinterpret_cast<NODE*>(e->query), ctx);
        return;
    }
    // The left part is validated first and leaves ctx->current at its last member, which is what
    // prev picks up. For A UNION B the new query is B: its next_member is A, and A's prev_member
    // is B.
    validate_query_expression(reinterpret_cast<NODE*>(e->left), ctx);
    QUERY_SPEC* prev = ctx_query(ctx);
    QUERY_SPEC* q = new_query_spec(ctx);
    q->next_member = prev;
    prev->prev_member = q;
    q->union_all = e->union_all;
    // The new member shares the statement node and the outer query of its neighbour, so the
    // members of a chain sit at the same place in the enclosing statement.
    q->statement_node = prev->statement_node;
    q->outer = prev->outer;
    ctx->current = reinterpret_cast<NODE*>(q);
    validate_query_expression(reinterpret_cast<NODE*>(e->right), ctx);
    // Equal counts are established before the loop, which indexes both item arrays with the same
    // i.
    if (q->item_count != prev->item_count) validate_general_error(ctx, "select list count differs across UNION");
    for (int32_t i = 0; i < q->item_count; ++i) {
        int32_t a = q->items[i]->sql_type, b = prev->items[i]->sql_type;
        // A NULL literal or an untyped item takes the other member's type.
        if (a == TYPE_NULL || b == TYPE_NULL || a == TYPE_UNTYPED || b == TYPE_UNTYPED) continue;
        if (type_base_viacast(a) != type_base_viacast(b)) validate_general_error(ctx, "incompatible types via UNION");
    }
    // The statement runs from the member written last (the head of the
    // chain): it holds every member's parameters.
    QUERY_SPEC* head = q;
    // The right part may itself be a UNION, as in A UNION (B UNION C). The chain then goes on
    // beyond q, so the head, here C, has to be looked up. The bound on the steps keeps the loop
    // finite.
    for (int depth = 0; head->prev_member && depth < SQL92_MAX_DEPTH; ++depth) head = head->prev_member;
    for (QUERY_SPEC* m = head->next_member; m; m = m->next_member) merge_parameters(ctx, head, m);
    // Each result column is of the type that holds the values of every
    // member; every member is described so, its values converted when
    // delivered.
    for (int32_t i = 0; i < q->item_count; ++i) {
        // The common type is folded over the chain from the head. NULL and untyped items
        // contribute nothing; if a column has no other kind, sql_type stays 0 and its items are
        // left unchanged, as in SELECT NULL UNION SELECT NULL.
        TYPEINFO common{};
        for (QUERY_SPEC* m = head; m; m = m->next_member) {
            const SELECT_ITEM* item = m->items[i];
            if (item->sql_type == TYPE_NULL || item->sql_type == TYPE_UNTYPED) continue;
            TYPEINFO sum{};
            common_type(&common, &item->type, &sum);
            common = sum;
        }
        if (common.sql_type == 0) continue;
        for (QUERY_SPEC* m = head; m; m = m->next_member) {
            m->items[i]->type = common;
            m->items[i]->sql_type = common.sql_type;
        }
    }
}

// ---------------------------------------------------------------------------
// Key positions

void extract_keyset_values(VALIDATE_CTX* ctx) {
    QUERY_SPEC* q = ctx_query(ctx);
    for (int32_t t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        DAL_TABLEINFO* info = &slot->info;
        // One table without a key, or one slot filled by a derived table or join, is enough to
        // make the whole query unfit for a keyset. The loop still goes on, so that the other
        // tables get their positions.
        if (info->key_count < 1 || slot->source) {
            slot->key_positions = nullptr;
            q->keyset_capable = 0;
            continue;
        }
        slot->key_positions = varray<int32_t>(ctx, info->key_count);
        std::vector<DAL_PKINFO> keys(static_cast<size_t>(info->key_count));
        std::memset(keys.data(), 0, keys.size() * sizeof(DAL_PKINFO));
        DAL_RESULT r = vpk_info(ctx, info->catalog, SQL_NTS, info->schema, SQL_NTS, info->table,
                                SQL_NTS, info->key_count, keys.data(), info, slot->columns);
        if (r != DAL_OK) validate_iso_error(ctx, "HY000", "General error: %s", "error in DALGetPKInfo");
        for (int32_t k = 0; k < info->key_count; ++k) {
            int32_t code = keys[static_cast<size_t>(k)].position;
            // Row-id codes are stored in place of a column position, so a reader of key_positions
            // must test for them before using an entry as an index.
            if (code == KEY_ROW_ID_INT || code == KEY_ROW_ID_TEXT) {
                slot->key_positions[k] = code;
                continue;
            }
            // One unusable part discards the table's whole key, since the remaining columns would
            // not identify a row.
            if (code == KEY_UNUSABLE) {
                slot->key_positions = nullptr;
                info->key_count = 0;
                q->keyset_capable = 0;
                break;
            }
            // The name is terminated by force because strcmp below reads up to the terminator.
            keys[static_cast<size_t>(k)].column[DAL_NAME_SIZE - 1] = '\0';
            int32_t found = -1;
            for (int32_t c = 0; slot->columns && c < info->column_count; ++c)
                if (std::strcmp(slot->columns[c].column, keys[static_cast<size_t>(k)].column) == 0) {
                    found = c;
                    break;
                }
            if (found < 0)
                validate_iso_error(ctx, "HY000", "General error: %s", "error matching column name in extract_keyset_values");
            // If the key column is the table's third, its entry becomes 2 and column_flags[2]
            // marks it as part of the key.
            slot->key_positions[k] = found;
            slot->column_flags[found] = COLUMN_FLAG_KEY;
        }
    }
}

// ---------------------------------------------------------------------------
// Correlation

// A sub-query S that refers to Q makes every query between S and Q
// correlated with Q as well: each must be re-run when Q's row changes.
void propagate_correlation(QUERY_SPEC* q, VALIDATE_CTX* ctx) {
    // The list is copied first because the loop below appends to q->correlated_inner while going
    // through its members.
    std::vector<QUERY_SPEC*> found;
    for (void* x : ListItems(q->correlated_inner)) found.push_back(static_cast<QUERY_SPEC*>(x));
    for (QUERY_SPEC* s : found)
        for (QUERY_SPEC* x = s->outer; x && x != q; x = x->outer) {
            x->correlated = 1;
            q->correlated_inner = vappend_once(ctx, q->correlated_inner, x);
        }
}
