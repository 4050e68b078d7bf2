// Generic walks over parse trees, driven by a table of each kind's size and
// the offsets of its child fields.
#include "sql/tree.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// Visits, measures and copies parse trees without code for each node kind: a table indexed by kind
// gives the node's size and where its child pointers lie. node_children reads those pointers,
// tree_depth builds on it with its own stack, and copy_rec copies a node's bytes and then replaces
// each child pointer with a copied child. Lists keep their children in a separate item chain, so
// both walks treat them apart. A kind without an entry has size 0 and no children, which makes a
// copy fail but a visit merely find nothing.
struct KindInfo {
    size_t size = 0;
    std::vector<size_t> children;  // offsets of fields holding child nodes
};

// Each field named here must be a single pointer to a node, because the slot helpers move exactly
// one pointer's worth of bytes. A child field left out of the table is skipped by visits, and a
// copied node would still point into the original tree through it.
#define AT(T, field) offsetof(T, field)

// The order of the offsets is the order in which children are visited and copied.
template <typename T>
KindInfo make_info(std::initializer_list<size_t> offsets = {}) {
    return KindInfo{sizeof(T), std::vector<size_t>(offsets)};
}

// The table is built once, on the first call, and is only read afterwards, so the returned
// reference stays valid.
const KindInfo& info_of(int32_t kind) {
    static const std::vector<KindInfo> table = [] {
        // Entries are stored by plain indexing without a bounds check, so each kind registered
        // below must be less than 170. Raise the size before adding a higher one.
        std::vector<KindInfo> t(170);
        t[NODE_ALTER_ADD] = make_info<ALTER_ADD_NODE>({AT(ALTER_ADD_NODE, table), AT(ALTER_ADD_NODE, elements)});
        t[NODE_ALTER_DROP] = make_info<ALTER_DROP_NODE>({AT(ALTER_DROP_NODE, table), AT(ALTER_DROP_NODE, column)});
        t[NODE_CREATE_INDEX] = make_info<CREATE_INDEX_NODE>(
            {AT(CREATE_INDEX_NODE, index), AT(CREATE_INDEX_NODE, table), AT(CREATE_INDEX_NODE, columns)});
        t[NODE_CREATE_TABLE] = make_info<CREATE_TABLE_NODE>(
            {AT(CREATE_TABLE_NODE, table), AT(CREATE_TABLE_NODE, elements), AT(CREATE_TABLE_NODE, as_name),
             AT(CREATE_TABLE_NODE, on_name), AT(CREATE_TABLE_NODE, on_text)});
        t[NODE_CREATE_VIEW] = make_info<CREATE_VIEW_NODE>(
            {AT(CREATE_VIEW_NODE, view), AT(CREATE_VIEW_NODE, columns), AT(CREATE_VIEW_NODE, query)});
        t[NODE_DELETE_POSITIONED] = make_info<DELETE_POSITIONED_NODE>(
            {AT(DELETE_POSITIONED_NODE, table), AT(DELETE_POSITIONED_NODE, cursor)});
        t[NODE_DELETE_SEARCHED] =
            make_info<DELETE_SEARCHED_NODE>({AT(DELETE_SEARCHED_NODE, table), AT(DELETE_SEARCHED_NODE, where)});
        t[NODE_DROP_INDEX] = make_info<DROP_INDEX_NODE>({AT(DROP_INDEX_NODE, index), AT(DROP_INDEX_NODE, table)});
        t[NODE_DROP_TABLE] = make_info<DROP_TABLE_NODE>({AT(DROP_TABLE_NODE, table)});
        t[NODE_DROP_VIEW] = make_info<DROP_VIEW_NODE>({AT(DROP_VIEW_NODE, view)});
        t[NODE_GRANT] =
            make_info<GRANT_NODE>({AT(GRANT_NODE, privileges), AT(GRANT_NODE, table), AT(GRANT_NODE, grantees)});
        t[NODE_INSERT] = make_info<INSERT_NODE>({AT(INSERT_NODE, table), AT(INSERT_NODE, source)});
        // The order differs from GRANT: here the table is visited first and the privileges last.
        t[NODE_REVOKE] =
            make_info<REVOKE_NODE>({AT(REVOKE_NODE, table), AT(REVOKE_NODE, grantees), AT(REVOKE_NODE, privileges)});
        t[NODE_QUERY_STMT] = make_info<QUERY_STMT_NODE>({AT(QUERY_STMT_NODE, query), AT(QUERY_STMT_NODE, order_by)});
        t[NODE_FOR_UPDATE] = make_info<FOR_UPDATE_NODE>({AT(FOR_UPDATE_NODE, spec), AT(FOR_UPDATE_NODE, columns)});
        t[NODE_QUERY_SPEC] = make_info<QUERY_SPEC_NODE>(
            {AT(QUERY_SPEC_NODE, select_list), AT(QUERY_SPEC_NODE, from), AT(QUERY_SPEC_NODE, where)});
        t[NODE_UPDATE_POSITIONED] = make_info<UPDATE_POSITIONED_NODE>(
            {AT(UPDATE_POSITIONED_NODE, table), AT(UPDATE_POSITIONED_NODE, set_list), AT(UPDATE_POSITIONED_NODE, cursor)});
        t[NODE_UPDATE_SEARCHED] = make_info<UPDATE_SEARCHED_NODE>(
            {AT(UPDATE_SEARCHED_NODE, table), AT(UPDATE_SEARCHED_NODE, set_list), AT(UPDATE_SEARCHED_NODE, where)});
        t[NODE_CALL] =
            make_info<CALL_NODE>({AT(CALL_NODE, procedure), AT(CALL_NODE, params), AT(CALL_NODE, return_marker)});
        t[NODE_QUALIFIED_NAME] = make_info<QUALIFIED_NAME>({AT(QUALIFIED_NAME, link), AT(QUALIFIED_NAME, schema),
                                                            AT(QUALIFIED_NAME, catalog), AT(QUALIFIED_NAME, table)});
        t[NODE_COLUMN_DEF] = make_info<COLUMN_DEF_NODE>(
            {AT(COLUMN_DEF_NODE, column), AT(COLUMN_DEF_NODE, type), AT(COLUMN_DEF_NODE, constraints)});
        // No child nodes, but the node owns a string, which copy_rec duplicates separately.
        t[NODE_IDENTIFIER] = make_info<IDENTIFIER>();
        t[NODE_QUERY] =
            make_info<QUERY_NODE>({AT(QUERY_NODE, spec), AT(QUERY_NODE, group_by), AT(QUERY_NODE, having)});
        // Fields that a particular form of node leaves null may still be listed, since the walks
        // skip null slots.
        t[NODE_QUERY_EXPR] = make_info<QUERY_EXPR_NODE>(
            {AT(QUERY_EXPR_NODE, left), AT(QUERY_EXPR_NODE, right), AT(QUERY_EXPR_NODE, query)});
        t[NODE_INSERT_SOURCE] = make_info<INSERT_SOURCE_NODE>(
            {AT(INSERT_SOURCE_NODE, columns), AT(INSERT_SOURCE_NODE, query), AT(INSERT_SOURCE_NODE, values)});
        t[NODE_TABLE_REF] = make_info<TABLE_REF_NODE>({AT(TABLE_REF_NODE, table), AT(TABLE_REF_NODE, correlation),
                                                       AT(TABLE_REF_NODE, join), AT(TABLE_REF_NODE, derived)});
        t[NODE_SET_ITEM] =
            make_info<SET_ITEM_NODE>({AT(SET_ITEM_NODE, column), AT(SET_ITEM_NODE, value), AT(SET_ITEM_NODE, query)});
        t[NODE_INDEX_COLUMN] = make_info<INDEX_COLUMN_NODE>({AT(INDEX_COLUMN_NODE, column)});
        t[NODE_TABLE_ELEMENT] =
            make_info<TABLE_ELEMENT_NODE>({AT(TABLE_ELEMENT_NODE, column), AT(TABLE_ELEMENT_NODE, constraint)});
        t[NODE_PRIVILEGE] = make_info<PRIVILEGE_NODE>({AT(PRIVILEGE_NODE, columns)});
        t[NODE_SELECT_ITEM] = make_info<SELECT_ITEM_NODE>(
            {AT(SELECT_ITEM_NODE, expr), AT(SELECT_ITEM_NODE, alias), AT(SELECT_ITEM_NODE, wildcard_table)});
        t[NODE_COLUMN_REF] =
            make_info<COLUMN_REF>({AT(COLUMN_REF, link), AT(COLUMN_REF, schema), AT(COLUMN_REF, catalog),
                                   AT(COLUMN_REF, table), AT(COLUMN_REF, column)});
        t[NODE_ORDER_ITEM] = make_info<ORDER_ITEM_NODE>({AT(ORDER_ITEM_NODE, expr)});
        t[NODE_DATA_TYPE] = make_info<DATA_TYPE_NODE>({AT(DATA_TYPE_NODE, prec_scale)});
        t[NODE_COLUMN_CONSTRAINT] = make_info<COLUMN_CONSTRAINT_NODE>(
            {AT(COLUMN_CONSTRAINT_NODE, ref_table), AT(COLUMN_CONSTRAINT_NODE, ref_column),
             AT(COLUMN_CONSTRAINT_NODE, check), AT(COLUMN_CONSTRAINT_NODE, default_value),
             AT(COLUMN_CONSTRAINT_NODE, as_name), AT(COLUMN_CONSTRAINT_NODE, as_list),
             AT(COLUMN_CONSTRAINT_NODE, as_text)});
        t[NODE_TABLE_CONSTRAINT] = make_info<TABLE_CONSTRAINT_NODE>(
            {AT(TABLE_CONSTRAINT_NODE, columns), AT(TABLE_CONSTRAINT_NODE, check), AT(TABLE_CONSTRAINT_NODE, ref_table),
             AT(TABLE_CONSTRAINT_NODE, ref_columns)});
        t[NODE_VALUES_ENTRY] = make_info<VALUES_ENTRY_NODE>();
        t[NODE_JOINED_TABLE] = make_info<JOINED_TABLE_NODE>({AT(JOINED_TABLE_NODE, left), AT(JOINED_TABLE_NODE, right),
                                                             AT(JOINED_TABLE_NODE, on),
                                                             AT(JOINED_TABLE_NODE, using_columns)});
        t[NODE_PREC_SCALE] = make_info<PREC_SCALE_NODE>();
        t[NODE_INTERVAL_QUALIFIER] = make_info<INTERVAL_QUALIFIER_NODE>(
            {AT(INTERVAL_QUALIFIER_NODE, start), AT(INTERVAL_QUALIFIER_NODE, end), AT(INTERVAL_QUALIFIER_NODE, single)});
        t[NODE_INTERVAL_FIELD] = make_info<INTERVAL_FIELD_NODE>({AT(INTERVAL_FIELD_NODE, prec_scale)});
        t[NODE_CAST] = make_info<CAST_NODE>({AT(CAST_NODE, operand), AT(CAST_NODE, type)});
        t[NODE_FUNCTION] =
            make_info<FUNCTION_NODE>({AT(FUNCTION_NODE, args), AT(FUNCTION_NODE, operand1), AT(FUNCTION_NODE, operand2),
                                      AT(FUNCTION_NODE, operand3)});
        // Only parsed operands are listed. The aggregate field is not a child, so visits do not
        // enter it and a copy clears it.
        t[NODE_SET_FUNCTION] =
            make_info<SET_FUNCTION_NODE>({AT(SET_FUNCTION_NODE, distinct_arg), AT(SET_FUNCTION_NODE, arg)});
        t[NODE_TRIM] = make_info<TRIM_NODE>({AT(TRIM_NODE, character), AT(TRIM_NODE, source)});
        t[NODE_EXISTS] = make_info<EXISTS_NODE>({AT(EXISTS_NODE, query)});
        t[NODE_LIKE] = make_info<LIKE_NODE>({AT(LIKE_NODE, expr), AT(LIKE_NODE, pattern), AT(LIKE_NODE, escape)});
        t[NODE_IS_NULL] = make_info<IS_NULL_NODE>({AT(IS_NULL_NODE, expr)});
        t[NODE_IN_QUERY] =
            make_info<IN_QUERY_NODE>({AT(IN_QUERY_NODE, expr), AT(IN_QUERY_NODE, query), AT(IN_QUERY_NODE, values)});
        t[NODE_QUANTIFIED] = make_info<QUANTIFIED_NODE>({AT(QUANTIFIED_NODE, expr), AT(QUANTIFIED_NODE, query)});
        t[NODE_OPERATOR] = make_info<OPERATOR_NODE>({AT(OPERATOR_NODE, left), AT(OPERATOR_NODE, right)});
        // No offsets, because the items hang off a LIST rather than off node fields; node_children
        // and copy_rec each have a branch for this kind.
        t[NODE_LIST] = make_info<LIST_NODE>();
        // The size serves node_size and the check for a known kind; the real copying of a value is
        // left to duplicate_value.
        t[NODE_VALUE] = make_info<VALUE>();
        t[NODE_PARAM_MARKER] = make_info<PARAM_MARKER>();
        t[NODE_INTERVAL_FIELDS] = make_info<INTERVAL_FIELDS_NODE>({AT(INTERVAL_FIELDS_NODE, seconds)});
        t[NODE_CASE] =
            make_info<CASE_NODE>({AT(CASE_NODE, operand), AT(CASE_NODE, whens), AT(CASE_NODE, else_expr)});
        t[NODE_NULLIF] = make_info<NULLIF_NODE>({AT(NULLIF_NODE, first), AT(NULLIF_NODE, second)});
        t[NODE_COALESCE] = make_info<COALESCE_NODE>({AT(COALESCE_NODE, args)});
        t[NODE_WHEN] = make_info<WHEN_NODE>({AT(WHEN_NODE, condition), AT(WHEN_NODE, result)});
        t[NODE_COMMIT] = make_info<COMMIT_NODE>();
        t[NODE_ROLLBACK] = make_info<ROLLBACK_NODE>();
        t[NODE_AS_ENTRY] = make_info<AS_ENTRY_NODE>({AT(AS_ENTRY_NODE, name), AT(AS_ENTRY_NODE, expr)});
        t[NODE_CREATE_USER] = make_info<CREATE_USER_NODE>(
            {AT(CREATE_USER_NODE, user), AT(CREATE_USER_NODE, authorization), AT(CREATE_USER_NODE, in)});
        t[NODE_DROP_USER] = make_info<DROP_USER_NODE>({AT(DROP_USER_NODE, user), AT(DROP_USER_NODE, in)});
        t[NODE_JOIN_TYPE] = make_info<JOIN_TYPE_NODE>();
        t[NODE_JOIN_SPEC] = make_info<JOIN_SPEC_NODE>({AT(JOIN_SPEC_NODE, on), AT(JOIN_SPEC_NODE, using_columns)});
        t[NODE_FROM_CLAUSE] = make_info<FROM_CLAUSE_NODE>({AT(FROM_CLAUSE_NODE, from), AT(FROM_CLAUSE_NODE, where)});
        return t;
    }();
    // The shared empty entry for kinds out of range, negative ones included. Gaps inside the table
    // look the same, with size 0 and no offsets.
    static const KindInfo none;
    return kind >= 0 && kind < static_cast<int32_t>(table.size()) ? table[static_cast<size_t>(kind)] : none;
}

// Copies the pointer's bytes instead of dereferencing a cast address, since the field may be
// declared as a pointer to a more specific node type. This relies on object pointers of all node
// types having the same representation.
NODE* read_slot(const void* node, size_t offset) {
    NODE* child;
    std::memcpy(&child, static_cast<const char*>(node) + offset, sizeof child);
    return child;
}

// The counterpart of read_slot: it overwrites the field in place and does nothing about the
// pointer that was there.
void write_slot(void* node, size_t offset, NODE* child) {
    std::memcpy(static_cast<char*>(node) + offset, &child, sizeof child);
}

}  // namespace

// Returns 0 for a kind that has no table entry.
size_t node_size(int32_t kind) { return info_of(kind).size; }

// Visits direct children only, never the node itself; a visitor that wants the whole tree must
// descend on its own. Null children and null list items are left out, so a visitor never receives
// null but also cannot tell an item's position in its list.
void node_children(const NODE* node, CHILD_VISITOR visit, void* user) {
    if (!node) return;
    if (node->kind == NODE_LIST) {
        for (void* item : ListItems(reinterpret_cast<const LIST_NODE*>(node)->list))
            if (item) visit(static_cast<NODE*>(item), user);
        return;
    }
    for (size_t offset : info_of(node->kind).children)
        if (NODE* child = read_slot(node, offset)) visit(child, user);
}

// Counts levels with the root as 1 and a list as a level of its own; a null tree has depth 0.
// Pending nodes are kept in a vector rather than on the call stack, so even a tree far too deep
// for recursion can be measured.
int tree_depth(const NODE* node, int limit) {
    if (!node) return 0;
    struct Frame {
        const NODE* node;
        int depth;
    };
    std::vector<Frame> stack{{node, 1}};
    int deepest = 0;
    while (!stack.empty()) {
        // Taken by value, because the pushes made while visiting its children may reuse or move
        // the stack's storage.
        Frame f = stack.back();
        stack.pop_back();
        if (f.depth > deepest) {
            deepest = f.depth;
            // Stops at the first node beyond the limit, so the result is exact only up to the
            // limit: with limit 3, a tree 10 levels deep gives 4.
            if (deepest > limit) return limit + 1;
        }
        // The visitor captures nothing, so the stack and the depth of the children reach it
        // through the user pointer.
        std::pair<std::vector<Frame>*, int> ctx{&stack, f.depth + 1};
        node_children(
            f.node,
            [](NODE* child, void* user) {
                auto* c = static_cast<std::pair<std::vector<Frame>*, int>*>(user);
                c->first->push_back({child, c->second});
            },
            &ctx);
    }
    return deepest;
}

namespace {

// Copies a subtree into pool, depth being the level of this node. Null comes back for a null node,
// a tree too deep, an unknown kind or a failed allocation, without telling them apart. Callers
// therefore test for a null child first, so that null from the recursive call can only mean
// failure. Nodes already copied when a failure occurs are not freed here and stay in the pool.
NODE* copy_rec(const NODE* node, MEM_HANDLE pool, int depth) {
    if (!node || depth > SQL92_MAX_DEPTH) return nullptr;
    const KindInfo& info = info_of(node->kind);
    if (!info.size) return nullptr;
    void* copy = tv_mem_alloc(pool, info.size);
    if (!copy) return nullptr;
    // Brings over the plain fields at once. Pointers in the copy still lead into the original
    // until the code below replaces or clears them.
    std::memcpy(copy, node, info.size);
    switch (node->kind) {
    case NODE_LIST: {
        // Starts empty instead of from the copied pointer, which still refers to the original's
        // items. An empty list thus ends up with a null item chain.
        LIST* items = nullptr;
        for (void* item : ListItems(reinterpret_cast<const LIST_NODE*>(node)->list)) {
            NODE* c = nullptr;
            // A null item is kept as null, so the other items hold their positions; only a
            // non-null item that fails to copy ends the whole copy.
            if (item && !(c = copy_rec(static_cast<NODE*>(item), pool, depth + 1))) return nullptr;
            if (!(items = ListAppend(c, items, pool))) return nullptr;
        }
        static_cast<LIST_NODE*>(copy)->list = items;
        return static_cast<NODE*>(copy);
    }
    case NODE_IDENTIFIER: {
        auto* id = static_cast<IDENTIFIER*>(copy);
        // A null text is allowed and stays null; otherwise the copy gets its own string and does
        // not depend on the original's pool.
        if (id->text && !(id->text = tv_mem_strdup(pool, id->text))) return nullptr;
        return static_cast<NODE*>(copy);
    }
    case NODE_VALUE:
        // The bytewise copy is not used for a value: it is given back, and duplicate_value makes
        // the copy that is returned, null included.
        tv_mem_free(pool, copy);
        return reinterpret_cast<NODE*>(duplicate_value(pool, reinterpret_cast<const VALUE*>(node)));
    // Working fields of later stages do not travel with a copy.
    case NODE_SET_FUNCTION:
        // Without this, the copied node would share the aggregate pointer with the original. The
        // break leads on to the child loop, so the arguments are still copied.
        static_cast<SET_FUNCTION_NODE*>(copy)->aggregate = nullptr;
        break;
    case NODE_LIKE:
        static_cast<LIKE_NODE*>(copy)->compiled = nullptr;
        break;
    case NODE_IN_QUERY:
        static_cast<IN_QUERY_NODE*>(copy)->cache = nullptr;
        // Reset together with the cache, so that the copy does not report a complete cache while
        // holding none.
        static_cast<IN_QUERY_NODE*>(copy)->cache_complete = 0;
        break;
    default:
        break;
    }
    // Children are looked up in the original; any that are null need no work, as the copied bytes
    // already hold null there.
    for (size_t offset : info.children) {
        NODE* child = read_slot(node, offset);
        if (!child) continue;
        NODE* c = copy_rec(child, pool, depth + 1);
        // One failed child fails the whole copy, so a caller never gets a tree with a branch
        // silently missing.
        if (!c) return nullptr;
        write_slot(copy, offset, c);
    }
    return static_cast<NODE*>(copy);
}

}  // namespace

// Starts at level 1, the same count as tree_depth, so a tree whose measured depth is exactly
// SQL92_MAX_DEPTH still copies and one level more gives null. A null result for a non-null node
// means that the copy failed.
NODE* copy_tree(const NODE* node, MEM_HANDLE pool) { return copy_rec(node, pool, 1); }
