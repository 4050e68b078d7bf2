/*
 * Keeps a doubly linked list of caller-supplied pointers, with the list header and its cells
 * allocated from a pool. A null list counts as empty, and the first insertion creates the header,
 * so callers must keep the handle that an insertion returns. Append, prepend and concatenation end
 * up in ListInsertBefore, which links the cell and counts it. Items are stored as given, and
 * deletion frees the cell but not its item.
 */
#include "support/list.h"

struct LIST_CELL {
    LIST_CELL* prev;
    LIST_CELL* next;
    void* item;
};

struct LIST {
    LIST_CELL* head;
    LIST_CELL* tail;
    int count;
    MEM_HANDLE pool;
};

static LIST* ensure_list(LIST* list, MEM_HANDLE pool) {
    // An existing list keeps its own pool, so the pool argument matters only when the header is
    // created here.
    if (list) return list;
    auto* l = static_cast<LIST*>(tv_mem_calloc(pool, sizeof(LIST)));
    if (l) l->pool = pool;
    return l;
}

LIST* ListInsertBefore(void* item, LIST* list, LISTPOS pos, MEM_HANDLE pool) {
    list = ensure_list(list, pool);
    if (!list) return nullptr;
    auto* cell = static_cast<LIST_CELL*>(tv_mem_alloc(list->pool, sizeof(LIST_CELL)));
    if (!cell) return nullptr;
    cell->item = item;
    if (!pos) {
        cell->next = nullptr;
        cell->prev = list->tail;
        if (list->tail) list->tail->next = cell; else list->head = cell;
        list->tail = cell;
    } else {
        cell->next = pos;
        cell->prev = pos->prev;
        if (pos->prev) pos->prev->next = cell; else list->head = cell;
        pos->prev = cell;
    }
    list->count++;
    return list;
}

LIST* ListAppend(void* item, LIST* list, MEM_HANDLE pool) {
    return ListInsertBefore(item, list, nullptr, pool);
}

LIST* ListPrepend(void* item, LIST* list, MEM_HANDLE pool) {
    // On an empty list the head is null, which selects the append branch; that sets both head and
    // tail.
    return ListInsertBefore(item, list, list ? list->head : nullptr, pool);
}

LIST* ListDelete(LIST* list, LISTPOS pos) {
    if (!list || !pos) return list;
    if (pos->prev) pos->prev->next = pos->next; else list->head = pos->next;
    if (pos->next) pos->next->prev = pos->prev; else list->tail = pos->prev;
    list->count--;
    // The position is dead from here on, so a caller deleting while walking must fetch the next
    // position first.
    tv_mem_free(list->pool, pos);
    return list;
}

LIST* ListConcat(LIST* list, LIST* tail, MEM_HANDLE pool) {
    if (!tail) return list;
    // Take the items first so that concatenating a list with itself terminates.
    int n = tail->count;
    LIST_CELL* c = tail->head;
    for (int i = 0; i < n && c; ++i, c = c->next) {
        LIST* r = ListAppend(c->item, list, pool);
        if (!r) return nullptr;
        list = r;
    }
    return list;
}

LISTPOS ListFirst(const LIST* list) { return list ? list->head : nullptr; }
LISTPOS ListLast(const LIST* list) { return list ? list->tail : nullptr; }
LISTPOS ListNext(LISTPOS pos) { return pos ? pos->next : nullptr; }
LISTPOS ListPrior(LISTPOS pos) { return pos ? pos->prev : nullptr; }
void* ListData(LISTPOS pos) { return pos ? pos->item : nullptr; }
void ListSetData(LISTPOS pos, void* item) { if (pos) pos->item = item; }
int ListCount(const LIST* list) { return list ? list->count : 0; }

void* ListNth(const LIST* list, int n) {
    if (n < 0) return nullptr;
    for (LISTPOS p = ListFirst(list); p; p = p->next)
        if (n-- == 0) return p->item;
    return nullptr;
}

int ListEnumerate(const LIST* list, int (*callback)(void*, void*), void* user) {
    // The next link is read after the callback returns, so the callback must not delete the cell
    // it is visiting.
    for (LISTPOS p = ListFirst(list); p; p = p->next) {
        int r = callback(p->item, user);
        if (r) return r;
    }
    return 0;
}
