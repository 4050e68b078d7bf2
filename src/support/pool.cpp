#include "support/pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Every block carries this header just before the caller's bytes; the blocks
// of a pool form a doubly linked list so that a single block can be freed.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    size_t size;
    MEM_POOL* owner;
};

struct Cleanup {
    void (*fn)(void*);
    void* arg;
    Cleanup* next;
};

}  // namespace

struct MEM_POOL {
    std::mutex lock;
    MEM_POOL* parent = nullptr;
    MEM_POOL* first_child = nullptr;
    MEM_POOL* next_sibling = nullptr;
    MEM_POOL* prev_sibling = nullptr;
    BlockHeader* blocks = nullptr;
    Cleanup* cleanups = nullptr;
    size_t bytes = 0;
};

static void unlink_child(MEM_POOL* parent, MEM_POOL* child) {
    if (child->prev_sibling)
        child->prev_sibling->next_sibling = child->next_sibling;
    else
        parent->first_child = child->next_sibling;
    if (child->next_sibling) child->next_sibling->prev_sibling = child->prev_sibling;
    child->prev_sibling = child->next_sibling = nullptr;
}

MEM_HANDLE tv_mem_alloc_handle(MEM_HANDLE parent) {
    MEM_POOL* pool = new (std::nothrow) MEM_POOL;
    if (!pool) return nullptr;
    if (parent) {
        std::lock_guard<std::mutex> guard(parent->lock);
        pool->parent = parent;
        pool->next_sibling = parent->first_child;
        if (parent->first_child) parent->first_child->prev_sibling = pool;
        parent->first_child = pool;
    }
    return pool;
}

static void release_detached(MEM_POOL* pool) {
    MEM_POOL* children;
    Cleanup* cleanups;
    BlockHeader* blocks;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        children = pool->first_child;
        pool->first_child = nullptr;
        for (MEM_POOL* c = children; c; c = c->next_sibling) c->parent = nullptr;
        cleanups = pool->cleanups;
        pool->cleanups = nullptr;
    }
    // Clean-ups first (they may still read blocks of this pool), then children.
    while (cleanups) {
        Cleanup* next = cleanups->next;
        cleanups->fn(cleanups->arg);
        std::free(cleanups);
        cleanups = next;
    }
    while (children) {
        MEM_POOL* next = children->next_sibling;
        children->prev_sibling = children->next_sibling = nullptr;
        release_detached(children);
        children = next;
    }
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        blocks = pool->blocks;
        pool->blocks = nullptr;
    }
    while (blocks) {
        BlockHeader* next = blocks->next;
        std::free(blocks);
        blocks = next;
    }
    delete pool;
}

void tv_mem_release_handle(MEM_HANDLE pool) {
    if (!pool) return;
    for (;;) {
        MEM_POOL* parent;
        {
            std::lock_guard<std::mutex> guard(pool->lock);
            parent = pool->parent;
        }
        if (!parent) break;
        std::lock_guard<std::mutex> pguard(parent->lock);
        // The parent may have detached us meanwhile; check again under its lock.
        if (pool->parent != parent) continue;
        unlink_child(parent, pool);
        pool->parent = nullptr;
        break;
    }
    release_detached(pool);
}

static void link_block(MEM_POOL* pool, BlockHeader* h, size_t size) {
    h->size = size;
    h->owner = pool;
    h->prev = nullptr;
    std::lock_guard<std::mutex> guard(pool->lock);
    h->next = pool->blocks;
    if (pool->blocks) pool->blocks->prev = h;
    pool->blocks = h;
    pool->bytes += size;
}

void* tv_mem_alloc(MEM_HANDLE pool, size_t size) {
    if (!pool || size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!h) return nullptr;
    link_block(pool, h, size);
    return h + 1;
}

void* tv_mem_calloc(MEM_HANDLE pool, size_t size) {
    void* p = tv_mem_alloc(pool, size);
    if (p) std::memset(p, 0, size);
    return p;
}

void tv_mem_free(MEM_HANDLE pool, void* block) {
    if (!block) return;
    BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
    MEM_POOL* owner = pool ? pool : h->owner;
    {
        std::lock_guard<std::mutex> guard(owner->lock);
        if (h->prev)
            h->prev->next = h->next;
        else
            owner->blocks = h->next;
        if (h->next) h->next->prev = h->prev;
        owner->bytes -= h->size;
    }
    std::free(h);
}

void* tv_mem_realloc(MEM_HANDLE pool, void* block, size_t size) {
    if (!block) return tv_mem_alloc(pool, size);
    BlockHeader* old = static_cast<BlockHeader*>(block) - 1;
    void* fresh = tv_mem_alloc(pool ? pool : old->owner, size);
    if (!fresh) return nullptr;
    std::memcpy(fresh, block, old->size < size ? old->size : size);
    tv_mem_free(old->owner, block);
    return fresh;
}

char* tv_mem_strdup(MEM_HANDLE pool, const char* text, size_t len) {
    if (!text) return nullptr;
    if (len == SIZE_MAX) len = std::strlen(text);
    if (len == SIZE_MAX) return nullptr;
    char* p = static_cast<char*>(tv_mem_alloc(pool, len + 1));
    if (!p) return nullptr;
    std::memcpy(p, text, len);
    p[len] = '\0';
    return p;
}

bool tv_mem_on_release(MEM_HANDLE pool, void (*fn)(void*), void* arg) {
    if (!pool || !fn) return false;
    auto* c = static_cast<Cleanup*>(std::malloc(sizeof(Cleanup)));
    if (!c) return false;
    c->fn = fn;
    c->arg = arg;
    std::lock_guard<std::mutex> guard(pool->lock);
    c->next = pool->cleanups;
    pool->cleanups = c;
    return true;
}

size_t tv_mem_pool_bytes(MEM_HANDLE pool) {
    if (!pool) return 0;
    std::lock_guard<std::mutex> guard(pool->lock);
    return pool->bytes;
}

void tv_mem_trace_init() {}

void* newNode(size_t size, int32_t kind, MEM_HANDLE pool) {
    if (size < sizeof(int32_t)) size = sizeof(int32_t);
    void* p = tv_mem_calloc(pool, size);
    if (p) std::memcpy(p, &kind, sizeof kind);
    return p;
}
