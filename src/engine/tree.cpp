/*
 * Keeps a red-black tree of copied byte keys with a data pointer for each, ordered by a comparison
 * function held in the tree. An insert walks down from the root, hangs a red node in the place of
 * an empty child and then recolours and rotates upwards to restore balance. Lookup takes the same
 * turns as insert, so both depend on the comparison giving consistent answers for the tree's whole
 * life. Nodes, key copies and the tree itself come from the pool given at creation, and deletion
 * hands them back to it.
 */
#include "engine/tree.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

// The one empty child every tree shares. It is black and never written: the
// insert and rotations below test for it instead of storing into it.
TREE_NODE sentinel_node = {&sentinel_node, &sentinel_node, nullptr, TREE_BLACK, nullptr, 0, nullptr};
// Being black, it lets the fix-up read an uncle's colour without first asking whether there is an
// uncle.
TREE_NODE* const nil = &sentinel_node;

// Colours stay as they are and so does the key order. x must have a real greater child, since y's
// links are written.
void rotate_left(TREE* tree, TREE_NODE* x) {
    // x's greater child y takes x's place; x becomes y's smaller child.
    TREE_NODE* y = x->greater;
    x->greater = y->smaller_or_equal;
    if (y->smaller_or_equal != nil) y->smaller_or_equal->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        tree->root = y;
    else if (x == x->parent->smaller_or_equal)
        x->parent->smaller_or_equal = y;
    else
        x->parent->greater = y;
    y->smaller_or_equal = x;
    x->parent = y;
}

// Mirror image of rotate_left; x needs a real smaller child. If y's key equals x's, x ends up on
// y's greater side, so equal keys can lie on either side of a node.
void rotate_right(TREE* tree, TREE_NODE* x) {
    TREE_NODE* y = x->smaller_or_equal;
    x->smaller_or_equal = y->greater;
    if (y->greater != nil) y->greater->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        tree->root = y;
    else if (x == x->parent->greater)
        x->parent->greater = y;
    else
        x->parent->smaller_or_equal = y;
    y->greater = x;
    x->parent = y;
}

// Restores the rule that a red node has no red child, which linking z may have broken. z and its
// parent are the only such pair, and each round either moves the pair two levels up or ends the
// loop with rotations.
void insert_fixup(TREE* tree, TREE_NODE* z) {
    while (z->parent && z->parent->colour == TREE_RED) {
        TREE_NODE* parent = z->parent;
        TREE_NODE* grand = parent->parent;  // exists: a red node is never the root
        if (parent == grand->smaller_or_equal) {
            TREE_NODE* uncle = grand->greater;
            if (uncle->colour == TREE_RED) {
                parent->colour = TREE_BLACK;
                uncle->colour = TREE_BLACK;
                grand->colour = TREE_RED;
                // The grandparent is now red and may clash with its own parent, so the check goes
                // on from there.
                z = grand;
                continue;
            }
            // An inner grandchild is first turned outward; otherwise the rotation around grand
            // would only move the red pair to the other side.
            if (z == parent->greater) {
                z = parent;
                rotate_left(tree, z);
                // The rotation swapped the two: z is now the lower node, and its new parent is the
                // one to be blackened.
                parent = z->parent;
            }
            parent->colour = TREE_BLACK;
            grand->colour = TREE_RED;
            rotate_right(tree, grand);
        } else {
            TREE_NODE* uncle = grand->smaller_or_equal;
            if (uncle->colour == TREE_RED) {
                parent->colour = TREE_BLACK;
                uncle->colour = TREE_BLACK;
                grand->colour = TREE_RED;
                z = grand;
                continue;
            }
            if (z == parent->smaller_or_equal) {
                z = parent;
                rotate_right(tree, z);
                parent = z->parent;
            }
            // Keys 1, 2, 3 inserted in order come here with z = 3, parent = 2 and grand = 1: 2
            // turns black, 1 turns red, and the rotation makes 2 the root over 1 and 3.
            parent->colour = TREE_BLACK;
            grand->colour = TREE_RED;
            rotate_left(tree, grand);
        }
    }
    // Covers a first node, inserted red, and a root reddened as a grandparent.
    tree->root->colour = TREE_BLACK;
}

void delete_subtree(TREE* tree, TREE_NODE* node) {
    // Depth is bounded by 2*log2(n+1), so recursion stays shallow.
    if (node == nil) return;
    delete_subtree(tree, node->smaller_or_equal);
    delete_subtree(tree, node->greater);
    // Called once per node, with a null data pointer too if that was inserted.
    if (tree->release) tree->release(node->data);
    tv_mem_free(tree->pool, node->key);
    tv_mem_free(tree->pool, node);
}

int depth_of(const TREE_NODE* node) {
    if (node == nil) return 0;
    int a = depth_of(node->smaller_or_equal);
    int b = depth_of(node->greater);
    return 1 + (a > b ? a : b);
}

// Black height of the subtree, or -1 when a rule is broken inside it.
int check_subtree(const TREE* tree, const TREE_NODE* node) {
    if (node == nil) return 1;
    if (node->colour == TREE_RED &&
        (node->smaller_or_equal->colour == TREE_RED || node->greater->colour == TREE_RED))
        return -1;
    // The shared empty child has no parent of its own, so it is left out.
    for (const TREE_NODE* child : {node->smaller_or_equal, node->greater}) {
        if (child != nil && child->parent != node) return -1;
    }
    if (node->smaller_or_equal != nil &&
        tree->compare(node->smaller_or_equal->key_length, node->smaller_or_equal->key,
                      node->key_length, node->key) > 0)
        return -1;
    // Rotations may lift an equal key above its twin, so only >= holds here.
    if (node->greater != nil &&
        tree->compare(node->greater->key_length, node->greater->key, node->key_length,
                      node->key) < 0)
        return -1;
    int left = check_subtree(tree, node->smaller_or_equal);
    int right = check_subtree(tree, node->greater);
    if (left < 0 || right < 0 || left != right) return -1;
    // A lone black root gives 2: one for the empty children and one for itself.
    return left + (node->colour == TREE_BLACK ? 1 : 0);
}

}  // namespace

// Length decides first, so "b" sorts before "aa". Bytes of equal-length keys compare without case
// when both are printable, otherwise as signed values, where 0xE9 counts as -23.
int tree_default_compare(int node_length, const void* node_key, int key_length, const void* key) {
    if (node_length != key_length) return node_length - key_length;
    const unsigned char* a = static_cast<const unsigned char*>(node_key);
    const unsigned char* b = static_cast<const unsigned char*>(key);
    for (int i = 0; i < node_length; i++) {
        int x, y;
        if (std::isprint(a[i]) && std::isprint(b[i])) {
            x = std::toupper(a[i]);
            y = std::toupper(b[i]);
        } else {
            x = static_cast<signed char>(a[i]);
            y = static_cast<signed char>(b[i]);
        }
        if (x != y) return x - y;
    }
    return 0;
}

bool tree_is_sentinel(const TREE_NODE* node) { return node == nil; }

int TREEnew(TREE** where, int32_t flags, TREE_COMPARE compare, void* user, TREE_RELEASE release,
            MEM_HANDLE pool) {
    if (!where) return TREE_NO_PLACE;
    TREE* tree = static_cast<TREE*>(tv_mem_alloc(pool, sizeof(TREE)));
    if (!tree) return TREE_NO_MEMORY;
    tree->flags = flags;
    tree->root = nil;
    tree->compare = compare ? compare : tree_default_compare;
    tree->user = user;
    tree->release = release;
    tree->pool = pool;
    *where = tree;
    return TREE_OK;
}

// Duplicate keys are accepted and add a node each. The key is copied, but data is kept as a bare
// pointer that the tree's release function, if set, receives on deletion.
int TREEinsert(TREE* tree, const void* key, int key_length, void* data) {
    if (key_length < 0) key_length = 0;
    TREE_NODE* parent = nullptr;
    TREE_NODE* at = tree->root;
    int last = 0;
    while (at != nil) {
        parent = at;
        last = tree->compare(at->key_length, at->key, key_length, key);
        // Equal keys go to the smaller side; last remembers the final turn for linking the node
        // below.
        at = last < 0 ? at->greater : at->smaller_or_equal;
    }
    TREE_NODE* node = static_cast<TREE_NODE*>(tv_mem_alloc(tree->pool, sizeof(TREE_NODE)));
    if (!node) return TREE_NO_MEMORY;
    // One spare byte so that a zero-length key still has storage of its own.
    unsigned char* copy = static_cast<unsigned char*>(tv_mem_alloc(tree->pool, key_length + 1));
    // Nothing is linked yet, so a failed allocation leaves the tree unchanged and data unreleased.
    if (!copy) {
        tv_mem_free(tree->pool, node);
        return TREE_NO_MEMORY;
    }
    if (key_length) std::memcpy(copy, key, key_length);
    node->greater = nil;
    node->smaller_or_equal = nil;
    node->parent = parent;
    node->colour = TREE_RED;
    node->key = copy;
    node->key_length = key_length;
    node->data = data;
    if (!parent)
        tree->root = node;
    else if (last < 0)
        parent->greater = node;
    else
        parent->smaller_or_equal = node;
    insert_fixup(tree, node);
    return TREE_OK;
}

// With duplicates, the match nearest the root is returned. When nothing matches, or tree is null,
// *data is left untouched.
int TREElookup(TREE* tree, const void* key, int key_length, void** data) {
    if (key_length < 0) key_length = 0;
    TREE_NODE* at = tree ? tree->root : nil;
    while (at != nil) {
        int c = tree->compare(at->key_length, at->key, key_length, key);
        if (c == 0) {
            if (data) *data = at->data;
            return TREE_OK;
        }
        at = c < 0 ? at->greater : at->smaller_or_equal;
    }
    return TREE_NOT_FOUND;
}

int TREEdelete(TREE* tree) {
    if (!tree) return TREE_OK;
    delete_subtree(tree, tree->root);
    tree->root = nil;
    tv_mem_free(tree->pool, tree);
    return TREE_OK;
}

int tree_depth(const TREE* tree) { return tree ? depth_of(tree->root) : 0; }

bool tree_is_valid(const TREE* tree) {
    if (!tree) return true;
    if (tree->root == nil) return true;
    if (tree->root->colour != TREE_BLACK || tree->root->parent) return false;
    // A broken rule gives -1, while a sound tree gives at least 1.
    return check_subtree(tree, tree->root) > 0;
}
