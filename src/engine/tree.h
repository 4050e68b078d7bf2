// Keyed red-black tree: a balanced set of byte-string keys, each with a data
// pointer. The engine keeps its sets of seen values in it (DISTINCT inside set
// functions, cached IN sub-query values, matched rows of a FULL join). Keys
// are copied into the tree's pool; the tree is only ever dropped as a whole.
#pragma once
#include <cstdint>

#include "support/pool.h"

// (node key length, node key, searched key length, searched key): negative when
// the node's key orders before the searched key, 0 when equal, positive after.
using TREE_COMPARE = int (*)(int node_length, const void* node_key, int key_length,
                             const void* key);
using TREE_RELEASE = void (*)(void* data);

struct TREE_NODE {
    TREE_NODE* greater;
    TREE_NODE* smaller_or_equal;
    TREE_NODE* parent;
    int32_t colour;  // TREE_RED or TREE_BLACK
    unsigned char* key;
    int32_t key_length;
    void* data;
};

struct TREE {
    int32_t flags;          // stored for the caller
    TREE_NODE* root;        // the sentinel while empty
    TREE_COMPARE compare;   // never none: TREEnew puts in the default
    void* user;             // stored for the caller, not interpreted
    TREE_RELEASE release;   // none: data is left alone
    MEM_HANDLE pool;
};

enum { TREE_RED = 0, TREE_BLACK = 1 };

// Results.
enum { TREE_OK = 0, TREE_NO_PLACE = 1, TREE_NO_MEMORY = 2, TREE_NOT_FOUND = 3 };

// The default comparison: shorter keys first; keys of one length byte by byte,
// printable characters without regard to case, other bytes as signed chars.
int tree_default_compare(int node_length, const void* node_key, int key_length, const void* key);

int TREEnew(TREE** where, int32_t flags, TREE_COMPARE compare, void* user, TREE_RELEASE release,
            MEM_HANDLE pool);
// Equal keys are kept (the new one on the smaller-or-equal side).
int TREEinsert(TREE* tree, const void* key, int key_length, void* data);
// TREE_OK with the data stored in *data (when asked), or TREE_NOT_FOUND.
int TREElookup(TREE* tree, const void* key, int key_length, void** data);
// Releases every node's data (children first), the nodes and the tree record.
int TREEdelete(TREE* tree);

// Test and tuning access: the greatest number of nodes on a path from the
// root to a leaf, and whether every red-black rule holds.
int tree_depth(const TREE* tree);
bool tree_is_valid(const TREE* tree);
// True when node is the shared empty-child sentinel.
bool tree_is_sentinel(const TREE_NODE* node);
