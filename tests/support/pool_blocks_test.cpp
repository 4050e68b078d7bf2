// Blocks of a pool: small blocks carved from chunks and reused through their
// size class, large blocks of their own, reallocation across both, the
// byte count, and the faults the pool refuses to hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "support/pool.h"

namespace {

// Tests the pool's allocator by what a caller can observe: addresses, contents and the pool's byte
// count. Each test makes its own pool through this holder, whose destructor releases the pool with
// the blocks still in it, so tests may leave blocks unfreed. Addresses are compared to show
// whether a freed block was reused or a reallocation moved one. Misuse that ends the process is
// tried in death tests, which build their pool inside the child process.
struct Pool {
    MEM_HANDLE h = tv_mem_alloc_handle(nullptr);
    ~Pool() { tv_mem_release_handle(h); }
};

TEST(PoolBlocks, EverySizeIsAlignedWritableAndCounted) {
    Pool pool;
    // Sizes on and next to multiples of 16, 256 and 512, where rounding mistakes would show, and
    // 0, which must still give a block.
    const size_t sizes[] = {0, 1, 15, 16, 17, 136, 144, 255, 256, 257, 320, 511, 512, 513, 4096, 100000};
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    size_t total = 0;
    for (int round = 0; round < 50; ++round) {
        for (size_t size : sizes) {
            auto* p = static_cast<unsigned char*>(tv_mem_alloc(pool.h, size));
            ASSERT_NE(nullptr, p) << size;
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16) << size;
            // The fill byte comes from the size, so neighbours differ: 255 is followed by 0 for
            // 256 and 1 for 257. A block running into the next would leave the wrong byte there.
            std::memset(p, static_cast<int>(size & 0xFF), size);
            blocks.push_back({p, size});
            total += size;
        }
    }
    // The count is the sum of the sizes asked for, without rounding or headers: 107,049 bytes a
    // round, 5,352,450 in all.
    EXPECT_EQ(total, tv_mem_pool_bytes(pool.h));
    // Every block kept what was written into it: none overlaps another.
    for (auto [p, size] : blocks)
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<unsigned char>(size & 0xFF), p[i]) << size;
    // Frees every second block, so freed and live ones alternate; each free must take off exactly
    // the size first asked for.
    for (size_t i = 0; i < blocks.size(); i += 2) {
        tv_mem_free(pool.h, blocks[i].first);
        total -= blocks[i].second;
    }
    EXPECT_EQ(total, tv_mem_pool_bytes(pool.h));
}

TEST(PoolBlocks, AFreedSmallBlockServesTheNextOfItsClass) {
    Pool pool;
    void* a = tv_mem_alloc(pool.h, 100);
    // A live block of the same class, to show that reuse never hands out memory still in use.
    void* keep = tv_mem_alloc(pool.h, 100);
    tv_mem_free(pool.h, a);
    EXPECT_EQ(a, tv_mem_alloc(pool.h, 97)) << "same class (97 to 112 bytes)";
    void* other = tv_mem_alloc(pool.h, 100);
    // The freed block has been taken again, so this request must get a different one.
    EXPECT_NE(a, other);
    EXPECT_NE(keep, other);
    // Many rounds of alloc and free in one class need no new memory.
    std::set<void*> seen;
    for (int i = 0; i < 1000; ++i) {
        void* p = tv_mem_alloc(pool.h, 40);
        seen.insert(p);
        tv_mem_free(pool.h, p);
    }
    // A single address over 1000 rounds: each free was served straight back to the next request.
    EXPECT_EQ(1u, seen.size());
}

TEST(PoolBlocks, ReallocationKeepsTheBytesAcrossClassesAndKinds) {
    Pool pool;
    // Grows within a class, then through larger blocks, and shrinks again down to 0. The first
    // step passes a null pointer, which acts as a plain allocation, and size 0 still returns a
    // block.
    const size_t steps[] = {10, 12, 16, 100, 300, 600, 5000, 200, 8, 0};
    char* p = nullptr;
    size_t have = 0;
    for (size_t size : steps) {
        char* q = static_cast<char*>(tv_mem_realloc(pool.h, p, size));
        ASSERT_NE(nullptr, q) << size;
        // Only the smaller of the old and new size is preserved. The refill below then gives the
        // whole block the pattern for the next step.
        for (size_t i = 0; i < std::min(have, size); ++i) ASSERT_EQ(static_cast<char>('a' + i % 26), q[i]) << size;
        for (size_t i = 0; i < size; ++i) q[i] = static_cast<char>('a' + i % 26);
        // Just one block is alive, so the count equals its size only if the old block was taken
        // off.
        EXPECT_EQ(size, tv_mem_pool_bytes(pool.h));
        p = q;
        have = size;
    }
    // 20 and 30 bytes both fall in the class of 17 to 32.
    void* small = tv_mem_alloc(pool.h, 20);
    EXPECT_EQ(small, tv_mem_realloc(pool.h, small, 30)) << "a block that still fits its class stays";
}

TEST(PoolBlocks, ABlockGoesBackToItsOwnPoolWhateverPoolIsNamed) {
    Pool owner;
    void* a = tv_mem_alloc(owner.h, 64);
    void* b = tv_mem_alloc(owner.h, 64);
    {
        Pool other;
        // The wrong pool is named on purpose. The block must return to its owner, since the other
        // pool is released at the end of this scope while the owner lives on.
        tv_mem_free(other.h, a);
        EXPECT_EQ(0u, tv_mem_pool_bytes(other.h));
    }
    // Only b is left in the count.
    EXPECT_EQ(64u, tv_mem_pool_bytes(owner.h));
    EXPECT_EQ(a, tv_mem_alloc(owner.h, 64)) << "the owner reuses it";
    // No pool is named at all, so the owner has to be found from the block.
    tv_mem_free(nullptr, b);
}

TEST(PoolBlocksDeathTest, FreeingASmallBlockTwiceStopsTheProcess) {
    // This style runs the test program again for the child instead of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Pool pool;
            void* p = tv_mem_alloc(pool.h, 32);
            tv_mem_free(pool.h, p);
            tv_mem_free(pool.h, p);
        },
        "");
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer still sees late uses and overruns of blocks carved from chunks.
TEST(PoolBlocksDeathTest, AddressSanitizerSeesFreedAndOverrunSmallBlocks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pointer is volatile so that the compiler keeps a store whose result is never read.
    EXPECT_DEATH(
        {
            Pool pool;
            auto* p = static_cast<volatile char*>(tv_mem_alloc(pool.h, 32));
            tv_mem_free(pool.h, const_cast<char*>(p));
            p[0] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            Pool pool;
            auto* p = static_cast<volatile char*>(tv_mem_alloc(pool.h, 32));
            tv_mem_alloc(pool.h, 32);
            p[32] = 1;  // into the next block's header
        },
        "use-after-poison");
}
#endif

}  // namespace
