// Generic walks over parse trees: the child slots of a node, deep copies and
// depth measurement. Only the fields the parser fills are followed (not the
// resolution and execution fields that later stages add).
#pragma once
#include <cstddef>

#include "sql/nodes.h"

// Calls visit with every child of node that is present, in field order (the
// items of a list node in list order). Leaf kinds (VALUE, PARAM_MARKER,
// IDENTIFIER, ...) have none.
using CHILD_VISITOR = void (*)(NODE* child, void* user);
void node_children(const NODE* node, CHILD_VISITOR visit, void* user);

// The record size of a parser node kind (0 for an unknown kind).
size_t node_size(int32_t kind);

// The depth of the tree below node (a node without children is 1), walking
// iteratively; stops counting once limit is passed and then returns limit + 1.
int tree_depth(const NODE* node, int limit);

// A deep copy of the tree below node, made in pool: nodes, lists, identifier
// texts and value data are all copied. None when memory runs out or when the
// tree is deeper than SQL92_MAX_DEPTH.
NODE* copy_tree(const NODE* node, MEM_HANDLE pool);
