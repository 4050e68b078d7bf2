/*
 * Exercises a balanced search tree that keeps duplicate keys, covering lookup, key order, depth
 * and the release of its memory. Each test takes a pool from PoolGuard, builds a tree in it and
 * fills it through insert(); tree_is_valid then checks the structure, while lookup() and
 * in_order() check the contents. Trees use the default order, shorter keys first and case folded,
 * unless a test passes its own comparer. Only the deletion test calls TREEdelete; the other trees
 * are left to the pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/tree.h"

namespace {

// Declare it before the tree that uses the pool. The destructor also runs when a failed ASSERT
// leaves the test early.
struct PoolGuard {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    ~PoolGuard() { tv_mem_release_handle(pool); }
};

TREE* make_tree(MEM_HANDLE pool, TREE_COMPARE compare = nullptr, TREE_RELEASE release = nullptr) {
    TREE* tree = nullptr;
    EXPECT_EQ(TREE_OK, TREEnew(&tree, 7, compare, nullptr, release, pool));
    EXPECT_NE(nullptr, tree);
    return tree;
}

// The key is passed as bytes with a length, so zero bytes inside it count and an empty string is a
// key of length 0.
int insert(TREE* tree, const std::string& key, void* data = nullptr) {
    return TREEinsert(tree, key.data(), static_cast<int>(key.size()), data);
}

int lookup(TREE* tree, const std::string& key, void** data = nullptr) {
    return TREElookup(tree, key.data(), static_cast<int>(key.size()), data);
}

void in_order(const TREE_NODE* node, std::vector<std::string>* out) {
    // Branches end in a sentinel node rather than a null pointer, so this test has to come before
    // the node's fields are read.
    if (tree_is_sentinel(node)) return;
    in_order(node->smaller_or_equal, out);
    out->emplace_back(reinterpret_cast<const char*>(node->key), node->key_length);
    in_order(node->greater, out);
}

TEST(Tree, DefaultComparisonFoldsCaseAndOrdersByLengthFirst) {
    PoolGuard g;
    TREE* tree = make_tree(g.pool);
    EXPECT_EQ(TREE_NOT_FOUND, lookup(tree, "abc"));  // empty tree
    int marker = 0;
    ASSERT_EQ(TREE_OK, insert(tree, "abc", &marker));
    void* data = nullptr;
    // The key was stored as "abc"; finding it as "ABC" must return the very pointer that was
    // inserted.
    EXPECT_EQ(TREE_OK, lookup(tree, "ABC", &data));
    EXPECT_EQ(&marker, data);
    EXPECT_EQ(TREE_OK, lookup(tree, "aBc"));
    EXPECT_EQ(TREE_NOT_FOUND, lookup(tree, "abcd"));
    EXPECT_EQ(TREE_NOT_FOUND, lookup(tree, "ab"));

    // Every 3-byte key orders before every 4-byte key, whatever the bytes.
    EXPECT_LT(tree_default_compare(3, "zzz", 4, "aaaa"), 0);
    EXPECT_GT(tree_default_compare(4, "aaaa", 3, "zzz"), 0);
    // Non-printable bytes compare as they are: no case folding for them.
    const char a[] = {'\x01'}, b[] = {'\x02'};
    EXPECT_LT(tree_default_compare(1, a, 1, b), 0);
    // Printable characters fold case: 'a' and 'A' are one key.
    EXPECT_EQ(0, tree_default_compare(1, "a", 1, "A"));
    EXPECT_TRUE(tree_is_valid(tree));
}

TEST(Tree, DuplicatesAreKeptAndTheEmptyKeyIsAKey) {
    PoolGuard g;
    TREE* tree = make_tree(g.pool);
    for (int i = 0; i < 5; i++) ASSERT_EQ(TREE_OK, insert(tree, "dup"));
    ASSERT_EQ(TREE_OK, insert(tree, ""));
    ASSERT_EQ(TREE_OK, insert(tree, "x"));
    std::vector<std::string> keys;
    in_order(tree->root, &keys);
    // Length decides first: 0 for the empty key, 1 for "x", 3 for "dup". That puts "x" ahead of
    // "dup", which plain alphabetical order would not.
    EXPECT_EQ((std::vector<std::string>{"", "x", "dup", "dup", "dup", "dup", "dup"}), keys);
    EXPECT_EQ(TREE_OK, lookup(tree, "DUP"));
    EXPECT_EQ(TREE_OK, lookup(tree, ""));
    EXPECT_TRUE(tree_is_valid(tree));
}

TEST(Tree, AscendingKeysStayBalanced) {
    PoolGuard g;
    TREE* tree = make_tree(g.pool);
    const int n = 10000;
    for (int i = 0; i < n; i++) {
        char key[16];
        // Zero padding gives every key eight characters, so length never decides and key order is
        // numeric order.
        std::snprintf(key, sizeof key, "%08d", i);
        ASSERT_EQ(TREE_OK, insert(tree, key));
    }
    EXPECT_TRUE(tree_is_valid(tree));
    // For 10,000 keys the bound is 26 levels; ascending inserts without rebalancing would form a
    // chain 10,000 deep.
    EXPECT_LE(tree_depth(tree), static_cast<int>(2 * std::log2(n + 1.0)));
    for (int i = 0; i < n; i += 97) {
        char key[16];
        std::snprintf(key, sizeof key, "%08d", i);
        EXPECT_EQ(TREE_OK, lookup(tree, key)) << key;
    }
    EXPECT_EQ(TREE_NOT_FOUND, lookup(tree, "99999999"));
}

TEST(Tree, RandomInsertsKeepOrderAndRules) {
    PoolGuard g;
    // A bytewise comparer, as the matched-row tree of a full join uses.
    auto bytes = [](int nl, const void* nk, int kl, const void* k) {
        int c = std::memcmp(nk, k, std::min(nl, kl));
        // When the common prefix is equal, the shorter key comes first. This matches std::string's
        // ordering, which the std::sort below relies on.
        return c ? c : nl - kl;
    };
    TREE* tree = make_tree(g.pool, bytes);
    std::mt19937 rng(42);
    std::vector<std::string> all;
    for (int i = 0; i < 3000; i++) {
        // Keys of 1 to 4 bytes drawn from six values allow only 6 + 36 + 216 + 1296 = 1554
        // different keys, so 3000 inserts are bound to include duplicates.
        std::string key(1 + rng() % 4, '\0');
        for (char& c : key) c = static_cast<char>(rng() % 6);
        all.push_back(key);
        ASSERT_EQ(TREE_OK, insert(tree, key));
    }
    EXPECT_TRUE(tree_is_valid(tree));
    std::vector<std::string> keys;
    in_order(tree->root, &keys);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, keys);
}

// The release callback receives nothing but the data pointer, so the list it fills is reached
// through this global, which must point at a live vector before TREEdelete runs.
std::vector<void*>* released;
void record_release(void* data) { released->push_back(data); }

TEST(Tree, DeleteReleasesEachNodeDataOnce) {
    PoolGuard g;
    std::vector<void*> seen;
    released = &seen;
    TREE* tree = make_tree(g.pool, nullptr, record_release);
    std::vector<int> items(200);
    // Keys 0 to 49 are inserted twice, each time with its own item, so 200 releases are due even
    // though there are only 150 different keys.
    for (int i = 0; i < 200; i++) ASSERT_EQ(TREE_OK, insert(tree, std::to_string(i % 150), &items[i]));
    size_t before = tv_mem_pool_bytes(g.pool);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(TREE_OK, TREEdelete(tree));
    ASSERT_EQ(200u, seen.size());
    std::sort(seen.begin(), seen.end());
    // After sorting, a pointer released twice would sit next to its copy.
    EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end()));
    EXPECT_EQ(0u, tv_mem_pool_bytes(g.pool));  // nodes, keys and the record are freed

    // Without a release function the data is not touched.
    TREE* plain = make_tree(g.pool);
    // The data is not a usable address; the tree may carry it but must never read through it.
    ASSERT_EQ(TREE_OK, insert(plain, "k", reinterpret_cast<void*>(0x1)));
    EXPECT_EQ(TREE_OK, TREEdelete(plain));
    EXPECT_EQ(TREE_NO_PLACE, TREEnew(nullptr, 0, nullptr, nullptr, nullptr, g.pool));
}

}  // namespace
