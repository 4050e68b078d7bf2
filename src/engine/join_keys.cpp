// Equality joins (join_keys.h): finding the key equalities of an ON
// condition, indexing the inner side's rows by them, and the candidate
// inner rows of an outer row.
#include "engine/join_keys.h"

#include <memory>
#include <new>

#include "engine/join_index.h"
#include "engine/sort.h"
#include "engine/sorted_internal.h"
#include "engine/subquery.h"
#include "stmt/engine_seam.h"

using namespace sorted;

int expression_sides(NODE* node, ColumnSide side, const void* arg) {
    if (!node) return 0;
    switch (node_kind(node)) {
        case NODE_COLUMN_REF: return side(node_as<COLUMN_REF>(node), arg);
        case NODE_VALUE:
        case NODE_PARAM_MARKER: return 0;
        case NODE_CAST: return expression_sides(node_as<CAST_NODE>(node)->operand, side, arg);
        case NODE_OPERATOR: {
            auto* op = node_as<OPERATOR_NODE>(node);
            if (op->op_class != OPC_OPERATOR) return SIDE_OTHER;
            return expression_sides(op->left, side, arg) | expression_sides(op->right, side, arg);
        }
        case NODE_FUNCTION: {
            auto* f = node_as<FUNCTION_NODE>(node);
            int sides = expression_sides(f->operand1, side, arg) | expression_sides(f->operand2, side, arg) |
                        expression_sides(f->operand3, side, arg);
            for (void* a : ListItems(list_of(f->args))) sides |= expression_sides(static_cast<NODE*>(a), side, arg);
            return sides;
        }
        default: return SIDE_OTHER;
    }
}

void and_operands(NODE* node, std::vector<NODE*>* out) {
    for (int depth = 0; node_kind(node) == NODE_OPERATOR && node_as<OPERATOR_NODE>(node)->op_class == OPC_AND &&
                        depth < SQL92_MAX_DEPTH;
         ++depth) {
        and_operands(node_as<OPERATOR_NODE>(node)->left, out);
        node = node_as<OPERATOR_NODE>(node)->right;
    }
    if (node) out->push_back(node);
}

struct JOIN_KEYS {
    std::vector<NODE*> inner_keys;   // expressions of the inner side's columns
    std::vector<NODE*> outer_keys;   // the expressions they are equated with
    std::vector<int> families;       // per key: the family of the inner rows' values, 0 before one
    std::unique_ptr<JoinKeyIndex> index;
    bool built = false;
    bool every_row = false;          // a key the index cannot hash: every inner row is a candidate
    int32_t row_count = 0;
    std::vector<int32_t> rows;       // the current outer row's candidates
    size_t next = 0;                 // the next of them
    int64_t lookups = 0;             // outer rows still looked up per row
    bool replan = false;             // the lookups are spent: the side's plan changes
};

namespace {

struct JoinSides {
    const QUERY_SPEC* outer;
    const QUERY_SPEC* inner;
};

int join_column_side(const COLUMN_REF* ref, const void* arg) {
    const auto* sides = static_cast<const JoinSides*>(arg);
    if (ref->outer_reference) return SIDE_OTHER;
    if (ref->owner == sides->outer) return SIDE_OUTER;
    if (ref->owner == sides->inner) return SIDE_INNER;
    return SIDE_OTHER;
}

int sides_of(NODE* node, QUERY_SPEC* outer, QUERY_SPEC* inner) {
    const JoinSides sides{outer, inner};
    return expression_sides(node, join_column_side, &sides);
}

// Collects the key equalities among the operands of the condition's
// top-level AND chain.
void collect_keys(NODE* condition, QUERY_SPEC* outer, QUERY_SPEC* inner, JOIN_KEYS* keys) {
    if (node_kind(condition) != NODE_OPERATOR) return;
    auto* op = node_as<OPERATOR_NODE>(condition);
    if (op->op_class == OPC_AND) {
        collect_keys(op->left, outer, inner, keys);
        collect_keys(op->right, outer, inner, keys);
        return;
    }
    if (op->op_class != OPC_OPERATOR || op->op != OP_EQ) return;
    const int left = sides_of(op->left, outer, inner);
    const int right = sides_of(op->right, outer, inner);
    if (left == SIDE_INNER && right == SIDE_OUTER) {
        keys->inner_keys.push_back(op->left);
        keys->outer_keys.push_back(op->right);
    } else if (left == SIDE_OUTER && right == SIDE_INNER) {
        keys->inner_keys.push_back(op->right);
        keys->outer_keys.push_back(op->left);
    }
}

enum { KEY_ERROR = -1 };

// The hash of the current row's key over the expressions; for the inner
// side the families are learnt, for the outer side checked against them.
int key_hash(JOIN_KEYS* keys, const std::vector<NODE*>& exprs, bool learn, STMT* stmt, uint64_t* hash) {
    MEM_HANDLE pool = stmt->stmt_pool ? stmt->stmt_pool : stmt->pool;
    KeyValues key(pool, exprs.size());
    for (size_t i = 0; i < exprs.size(); ++i)
        if (!(key.values[i] = evaluate(exprs[i], stmt, pool))) return KEY_ERROR;
    return key.hash(&keys->families, learn, hash);
}

int file_error(DIAG_HEADER* diag, const JoinKeyIndex& index) {
    return general_error(diag, spill_message(index, "Unable to write join work file"), 10004);
}

}  // namespace

JOIN_KEYS* find_join_keys(JOIN_RECORD* join, QUERY_SPEC* outer, QUERY_SPEC* inner) {
    if (!join || !join->condition || !outer || !inner) return nullptr;
    auto* keys = new (std::nothrow) JOIN_KEYS;
    if (!keys) return nullptr;
    try {
        collect_keys(join->condition, outer, inner, keys);
        keys->families.assign(keys->inner_keys.size(), 0);
    } catch (const std::bad_alloc&) {
        keys->inner_keys.clear();
    }
    if (keys->inner_keys.empty()) {
        delete keys;
        return nullptr;
    }
    return keys;
}

void release_join_keys(JOIN_KEYS* keys) { delete keys; }

void reset_join_keys(JOIN_KEYS* keys) {
    if (!keys) return;
    keys->built = false;
    keys->index.reset();
}

void look_up_join_keys(JOIN_KEYS* keys, int64_t lookups) {
    if (keys) keys->lookups = lookups;
}

bool join_keys_look_up(JOIN_KEYS* keys) {
    if (!keys || keys->lookups <= 0) return false;
    if (--keys->lookups == 0) keys->replan = true;
    return true;
}

bool join_keys_replan(const JOIN_KEYS* keys) { return keys && keys->replan; }

int join_keys_built(const JOIN_KEYS* keys) { return keys && keys->built ? 1 : 0; }

int join_keys_spilled(const JOIN_KEYS* keys) { return keys && keys->index && keys->index->spilled() ? 1 : 0; }

int build_join_keys(JOIN_KEYS* keys, STMT* stmt, STMT* inner, QUERY_SPEC* inner_query) {
    reset_join_keys(keys);
    // After lookups the side's plan is made anew (without the key
    // equalities) as it runs.
    int run = keys->replan ? restart_sub_statement(inner, inner_query) : rerun_sub_statement(inner, inner_query);
    keys->replan = false;
    if (run == -1) return -1;
    const int indexed = index_join_keys(keys, stmt, inner);
    return indexed == -1 ? -1 : (run == 1 || indexed == 1 ? 1 : 0);
}

int index_join_keys(JOIN_KEYS* keys, STMT* stmt, STMT* inner) {
    reset_join_keys(keys);
    keys->every_row = false;
    keys->row_count = 0;
    keys->families.assign(keys->inner_keys.size(), 0);
    bool info = false;
    try {
        keys->index = std::make_unique<JoinKeyIndex>(sort_memory_budget(stmt), sort_work_directory(stmt));
        for (int r = fetch_positioned(inner, SQL_FETCH_FIRST, 0);; r = fetch_positioned(inner, SQL_FETCH_NEXT, 0)) {
            if (r == SQL_NO_DATA) break;
            if (r != 0 && r != 1) return -1;
            info = info || r == 1;
            const int32_t row = keys->row_count++;
            if (keys->every_row) continue;
            uint64_t hash = 0;
            switch (key_hash(keys, keys->inner_keys, true, stmt, &hash)) {
                case KEY_ERROR: return -1;
                case KEY_NULL: continue;
                case KEY_ANY: keys->every_row = true; continue;
                case KEY_HASHED: break;
            }
            if (!keys->index->add(hash, row)) return file_error(stmt->diag, *keys->index);
        }
        if (!keys->index->finish()) return file_error(stmt->diag, *keys->index);
    } catch (const std::bad_alloc&) {
        return memory_error(stmt->diag);
    }
    if (keys->every_row) keys->index.reset();
    keys->built = true;
    return info ? 1 : 0;
}

JOIN_KEYS* make_join_keys(const std::vector<NODE*>& inner, const std::vector<NODE*>& outer) {
    if (inner.empty() || inner.size() != outer.size()) return nullptr;
    auto* keys = new (std::nothrow) JOIN_KEYS;
    if (!keys) return nullptr;
    try {
        keys->inner_keys = inner;
        keys->outer_keys = outer;
        keys->families.assign(inner.size(), 0);
    } catch (const std::bad_alloc&) {
        delete keys;
        return nullptr;
    }
    return keys;
}

int32_t next_join_candidate(JOIN_KEYS* keys) {
    if (!keys || keys->next >= keys->rows.size()) return -1;
    return keys->rows[keys->next++];
}

int probe_join_keys(JOIN_KEYS* keys, STMT* stmt) {
    keys->rows.clear();
    keys->next = 0;
    if (keys->row_count == 0) return 0;
    try {
        auto every = [&]() {
            keys->rows.resize(static_cast<size_t>(keys->row_count));
            for (int32_t k = 0; k < keys->row_count; ++k) keys->rows[static_cast<size_t>(k)] = k;
            return 0;
        };
        if (keys->every_row || !keys->index) return every();
        uint64_t hash = 0;
        switch (key_hash(keys, keys->outer_keys, false, stmt, &hash)) {
            case KEY_ERROR: return -1;
            case KEY_NULL: return 0;
            case KEY_ANY: return every();
            case KEY_HASHED: break;
        }
        if (!keys->index->lookup(hash, &keys->rows)) return file_error(stmt->diag, *keys->index);
    } catch (const std::bad_alloc&) {
        return memory_error(stmt->diag);
    }
    return 0;
}
