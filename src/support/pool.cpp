#include "support/pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// Under AddressSanitizer the pool marks what no one may touch (the headers of
// small blocks, freed small blocks, the unused end of a chunk), so that the
// sanitizer still sees overruns and late uses of blocks carved from chunks.
#if defined(__SANITIZE_ADDRESS__)
#define TV_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_POOL_ASAN 1
#endif
#endif
#ifdef TV_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Every block has a header just before the caller's bytes; its last sixteen
// bytes (tag and owner) are the same for both kinds of block. Large blocks
// come from malloc one by one and form a doubly linked list, so that a single
// one can be freed. Small blocks (up to kSmallMax bytes) are carved from the
// pool's chunks; a freed one waits on its size class's free list for the
// next block of that class, and chunks go only with the pool.
struct alignas(16) BlockTail {
    uint64_t tag;      // size << 1, low bit set for a small block
    MEM_POOL* owner;
};

struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    BlockTail tail;
};

struct Cleanup {
    void (*fn)(void*);
    void* arg;
    Cleanup* next;
};

struct alignas(16) Chunk {
    Chunk* next;
    size_t size;  // bytes after this header
};

constexpr size_t kSmallMax = 512;
constexpr int kClasses = 20;
constexpr size_t kFirstChunk = 1024;
constexpr size_t kLargestChunk = 64 * 1024;

// Size classes: 16 to 256 by 16 (parse nodes and values fit closely), then to
// 512 by 64.
inline int class_of(size_t size) {
    if (size <= 256) return size == 0 ? 0 : static_cast<int>((size - 1) / 16);
    return 16 + static_cast<int>((size - 257) / 64);
}

inline size_t class_size(int c) {
    if (c < 16) return static_cast<size_t>(c + 1) * 16;
    return 256 + static_cast<size_t>(c - 15) * 64;
}

inline BlockTail* tail_of(void* block) { return static_cast<BlockTail*>(block) - 1; }

// The tag of a freed small block: freeing it again is a fault of the caller
// that would put it twice on its free list.
constexpr uint64_t kFreedTag = ~uint64_t{0};

// A freed small block holds the link of its class's free list.
struct FreeBlock {
    FreeBlock* next;
};

}  // namespace

struct MEM_POOL {
    std::mutex lock;
    MEM_POOL* parent = nullptr;
    MEM_POOL* first_child = nullptr;
    MEM_POOL* next_sibling = nullptr;
    MEM_POOL* prev_sibling = nullptr;
    BlockHeader* blocks = nullptr;  // large blocks
    Cleanup* cleanups = nullptr;
    size_t bytes = 0;
    Chunk* chunks = nullptr;
    char* bump = nullptr;  // the unused end of the newest chunk
    char* bump_end = nullptr;
    FreeBlock* free_lists[kClasses] = {};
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
    Chunk* chunks;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        blocks = pool->blocks;
        pool->blocks = nullptr;
        chunks = pool->chunks;
        pool->chunks = nullptr;
    }
    while (blocks) {
        BlockHeader* next = blocks->next;
        std::free(blocks);
        blocks = next;
    }
    while (chunks) {
        Chunk* next = chunks->next;
        POOL_UNPOISON(chunks + 1, chunks->size);
        std::free(chunks);
        chunks = next;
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

// A small block of class c (the caller holds the pool's lock); none when no
// chunk can be had.
static void* take_small(MEM_POOL* pool, int c, size_t size) {
    const size_t need = sizeof(BlockTail) + class_size(c);
    BlockTail* t;
    if (FreeBlock* f = pool->free_lists[c]) {
        POOL_UNPOISON(tail_of(f), need);
        pool->free_lists[c] = f->next;
        t = tail_of(f);
    } else {
        if (static_cast<size_t>(pool->bump_end - pool->bump) < need) {
            // A new chunk, each twice the one before up to a bound: small
            // pools stay small. The rest of the old chunk is left unused.
            size_t size_wanted = pool->chunks ? pool->chunks->size * 2 : kFirstChunk;
            if (size_wanted > kLargestChunk) size_wanted = kLargestChunk;
            auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + size_wanted));
            if (!chunk) return nullptr;
            chunk->size = size_wanted;
            chunk->next = pool->chunks;
            pool->chunks = chunk;
            pool->bump = reinterpret_cast<char*>(chunk + 1);
            pool->bump_end = pool->bump + size_wanted;
            POOL_POISON(pool->bump, size_wanted);
            POOL_UNPOISON(pool->bump, need);
        } else {
            POOL_UNPOISON(pool->bump, need);
        }
        t = reinterpret_cast<BlockTail*>(pool->bump);
        pool->bump += need;
    }
    t->tag = (static_cast<uint64_t>(size) << 1) | 1;
    t->owner = pool;
    pool->bytes += size;
    POOL_POISON(t, sizeof(BlockTail));
    return t + 1;
}

void* tv_mem_alloc(MEM_HANDLE pool, size_t size) {
    if (!pool || size > SIZE_MAX / 4) return nullptr;
    if (size <= kSmallMax) {
        std::lock_guard<std::mutex> guard(pool->lock);
        return take_small(pool, class_of(size), size);
    }
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!h) return nullptr;
    h->tail.tag = static_cast<uint64_t>(size) << 1;
    h->tail.owner = pool;
    h->prev = nullptr;
    std::lock_guard<std::mutex> guard(pool->lock);
    h->next = pool->blocks;
    if (pool->blocks) pool->blocks->prev = h;
    pool->blocks = h;
    pool->bytes += size;
    return h + 1;
}

void* tv_mem_calloc(MEM_HANDLE pool, size_t size) {
    void* p = tv_mem_alloc(pool, size);
    if (p) std::memset(p, 0, size);
    return p;
}

namespace {

// The size and kind of a block (its header is read under ASan's eye only here).
inline uint64_t block_tag(void* block, MEM_POOL** owner) {
    BlockTail* t = tail_of(block);
    POOL_UNPOISON(t, sizeof(BlockTail));
    uint64_t tag = t->tag;
    *owner = t->owner;
    if (tag == kFreedTag) std::abort();  // freed twice
    if (tag & 1) POOL_POISON(t, sizeof(BlockTail));
    return tag;
}

}  // namespace

// A block goes back to the pool that gave it, whatever pool the caller names.
void tv_mem_free(MEM_HANDLE, void* block) {
    if (!block) return;
    MEM_POOL* owner = nullptr;
    uint64_t tag = block_tag(block, &owner);
    size_t size = static_cast<size_t>(tag >> 1);
    if (tag & 1) {
        int c = class_of(size);
        std::lock_guard<std::mutex> guard(owner->lock);
        BlockTail* t = tail_of(block);
        POOL_UNPOISON(t, sizeof(BlockTail));
        t->tag = kFreedTag;
        auto* f = static_cast<FreeBlock*>(block);
        f->next = owner->free_lists[c];
        owner->free_lists[c] = f;
        owner->bytes -= size;
        POOL_POISON(tail_of(block), sizeof(BlockTail) + class_size(c));
        return;
    }
    BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
    {
        std::lock_guard<std::mutex> guard(owner->lock);
        if (h->prev)
            h->prev->next = h->next;
        else
            owner->blocks = h->next;
        if (h->next) h->next->prev = h->prev;
        owner->bytes -= size;
    }
    std::free(h);
}

void* tv_mem_realloc(MEM_HANDLE pool, void* block, size_t size) {
    if (!block) return tv_mem_alloc(pool, size);
    MEM_POOL* owner = nullptr;
    uint64_t tag = block_tag(block, &owner);
    size_t old_size = static_cast<size_t>(tag >> 1);
    if ((tag & 1) && size <= kSmallMax && class_of(size) == class_of(old_size) && (!pool || pool == owner)) {
        // Still fits its class: the block stays where it is.
        std::lock_guard<std::mutex> guard(owner->lock);
        BlockTail* t = tail_of(block);
        POOL_UNPOISON(t, sizeof(BlockTail));
        t->tag = (static_cast<uint64_t>(size) << 1) | 1;
        POOL_POISON(t, sizeof(BlockTail));
        owner->bytes = owner->bytes - old_size + size;
        return block;
    }
    void* fresh = tv_mem_alloc(pool ? pool : owner, size);
    if (!fresh) return nullptr;
    std::memcpy(fresh, block, old_size < size ? old_size : size);
    tv_mem_free(owner, block);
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
