#include <gtest/gtest.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/utils/pooled_allocator.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace tavik {
namespace pooled_allocator_test {

constexpr uint64_t kPage = 4096;

// Many small blocks lie on few pages, each block aligned, distinct and whole (the sanitizers see
// a write past one), and returned blocks serve the next requests.
TEST(PooledAllocator, SmallBlocksLieSideBySide) {
    Allocator* pool = GetPooledAllocator();
    constexpr int kBlocks = 2000;
    constexpr size_t kBytes = 24;
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        void* block = pool->do_allocate(kBytes, alignof(float));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(float), 0u);
        std::memset(block, i & 0xff, kBytes);
        blocks.push_back(block);
    }
    std::set<uintptr_t> pages;
    for (void* block : blocks) pages.insert(reinterpret_cast<uintptr_t>(block) / kPage);
    // 2000 blocks of 24 bytes fill 12 pages; the heap's own blocks take one page or more each
    EXPECT_LE(pages.size(), 64u);
    std::vector<void*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (int i = 0; i < kBlocks; ++i) EXPECT_EQ(static_cast<unsigned char*>(blocks[size_t(i)])[kBytes - 1], i & 0xff);

    for (void* block : blocks) pool->do_deallocate(block, kBytes, alignof(float));
    std::set<void*> returned(blocks.begin(), blocks.end());
    void* again = pool->do_allocate(kBytes, alignof(float));
    EXPECT_TRUE(returned.count(again));
    pool->do_deallocate(again, kBytes, alignof(float));
    EXPECT_TRUE(pool->do_is_equal(*GetPooledAllocator()));
    EXPECT_FALSE(pool->do_is_equal(*GetDefaultAllocator()));
}

// The convergence weights keep their pooled blocks through resizes and moves, as the actors'
// storages move them.
TEST(PooledAllocator, ConvergenceWeightsStayInThePool) {
    std::vector<CActorConvergenceWeights> weights(3);
    for (CActorConvergenceWeights& w : weights) {
        w.values.Resize(6, 1);
        for (int i = 0; i < 6; ++i) w.values(i, 0) = float(i);
    }
    CActorConvergenceWeights moved(std::move(weights[0]));
    weights[1].values = std::move(weights[2].values);
    for (const CActorConvergenceWeights* w : {&moved, &weights[1]}) {
        EXPECT_EQ(w->values.GetAllocator(), GetPooledAllocator());
        ASSERT_EQ(w->values.Rows(), 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(w->values(i, 0), float(i));
    }
    weights[1].values.Resize(2000, 1);
    EXPECT_EQ(weights[1].values.GetAllocator(), GetPooledAllocator());
}

}  // namespace pooled_allocator_test
}  // namespace tavik
