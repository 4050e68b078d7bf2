// Memory pools: every handle record, parse tree and execution record lives in
// a pool; releasing a pool frees its blocks, runs its clean-ups and releases
// its child pools. Pools are thread-safe: a statement's worker thread and the
// application's thread may allocate from the same connection's pools.
#pragma once
#include <cstddef>
#include <cstdint>

struct MEM_POOL;
using MEM_HANDLE = MEM_POOL*;

// A new pool, a child of parent (or a root pool); none on failure.
MEM_HANDLE tv_mem_alloc_handle(MEM_HANDLE parent);
// Frees the pool with all its blocks and child pools; clean-ups run first,
// newest first.
void tv_mem_release_handle(MEM_HANDLE pool);
// A block of size bytes (16-byte aligned, not cleared); none on failure.
void* tv_mem_alloc(MEM_HANDLE pool, size_t size);
// A zero-filled block.
void* tv_mem_calloc(MEM_HANDLE pool, size_t size);
// Grows or shrinks a block of the pool (block may be none).
void* tv_mem_realloc(MEM_HANDLE pool, void* block, size_t size);
void tv_mem_free(MEM_HANDLE pool, void* block);
// Copies of text into the pool; len SIZE_MAX means NUL-terminated.
char* tv_mem_strdup(MEM_HANDLE pool, const char* text, size_t len = SIZE_MAX);
// Registers fn(arg) to run when the pool is released (objects of the standard
// library that a pooled record owns are destroyed this way).
bool tv_mem_on_release(MEM_HANDLE pool, void (*fn)(void*), void* arg);
// Total bytes currently allocated in the pool (not its children).
size_t tv_mem_pool_bytes(MEM_HANDLE pool);
// Hook of the memory tracer; tracing of pools is not kept in this driver.
void tv_mem_trace_init();

// A zero-filled record of size bytes with its 32-bit kind stored first.
void* newNode(size_t size, int32_t kind, MEM_HANDLE pool);

template <typename T>
T* newNodeOf(int32_t kind, MEM_HANDLE pool) {
    return static_cast<T*>(newNode(sizeof(T), kind, pool));
}

// The kind tag of any record made by newNode (the first 32-bit word).
inline int32_t node_kind(const void* node) {
    return node ? *static_cast<const int32_t*>(node) : 0;
}
