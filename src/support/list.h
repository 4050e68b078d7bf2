// Lists of pointers whose cells live in a pool. A list handle is none while
// the list is empty; ListAppend returns the (possibly new) handle.
#pragma once
#include "support/pool.h"

struct LIST;
struct LIST_CELL;
using LISTPOS = LIST_CELL*;

LIST* ListAppend(void* item, LIST* list, MEM_HANDLE pool);
LIST* ListPrepend(void* item, LIST* list, MEM_HANDLE pool);
// Inserts item before pos (at the end when pos is none).
LIST* ListInsertBefore(void* item, LIST* list, LISTPOS pos, MEM_HANDLE pool);
// Removes the cell at pos; returns the list (none once empty is NOT implied:
// the handle stays valid with a count of 0).
LIST* ListDelete(LIST* list, LISTPOS pos);
// Appends every item of tail to list (tail stays unchanged).
LIST* ListConcat(LIST* list, LIST* tail, MEM_HANDLE pool);

LISTPOS ListFirst(const LIST* list);
LISTPOS ListLast(const LIST* list);
LISTPOS ListNext(LISTPOS pos);
LISTPOS ListPrior(LISTPOS pos);
void* ListData(LISTPOS pos);
void ListSetData(LISTPOS pos, void* item);
int ListCount(const LIST* list);
// The item at index n (from 0), none past the end.
void* ListNth(const LIST* list, int n);
// Visits the items in order; a non-zero answer of the callback stops the walk
// and is returned.
int ListEnumerate(const LIST* list, int (*callback)(void* item, void* user), void* user);

// Range-for support: for (void* item : ListItems(list)) ...
struct ListItems {
    const LIST* list;
    struct iterator {
        LISTPOS pos;
        void* operator*() const { return ListData(pos); }
        iterator& operator++() { pos = ListNext(pos); return *this; }
        bool operator!=(const iterator& o) const { return pos != o.pos; }
    };
    explicit ListItems(const LIST* l) : list(l) {}
    iterator begin() const { return {ListFirst(list)}; }
    iterator end() const { return {nullptr}; }
};
