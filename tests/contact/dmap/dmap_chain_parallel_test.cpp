/*
 * Checks that evaluating the contact Jacobian chains from several worker tasks gives exactly the
 * slices of a serial loop, and that a repeated evaluation into already sized outputs allocates
 * nothing. The replaced global operator new counts allocations per thread, and the test reads that
 * count around each chunk of pairs. For each chain kind a serial pass fills the reference, then
 * two parallel rounds write the same outputs: the first may allocate, the second is measured.
 */
#include "dmap_chain_scene.h"

#include <gtest/gtest.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// clang's thread-sanitizer runtime defines operator new itself, so under it the heap goes
// uncounted and the heap check is skipped
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVIK_DMAP_HEAP_COUNTED 0
#endif
#endif
#ifndef TAVIK_DMAP_HEAP_COUNTED
#define TAVIK_DMAP_HEAP_COUNTED 1
#endif

namespace dmap_chain_parallel_test_heap {
// One counter per thread, so counting needs no lock and a chunk sees only what its own thread
// allocated.
thread_local long t_allocations = 0;
}  // namespace dmap_chain_parallel_test_heap

#if TAVIK_DMAP_HEAP_COUNTED
__attribute__((noinline)) void* operator new(size_t bytes) {
    ++dmap_chain_parallel_test_heap::t_allocations;
    // malloc(0) may return null, but operator new must return a valid pointer or throw, so zero
    // bytes are asked for as one.
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    ++dmap_chain_parallel_test_heap::t_allocations;
    return std::malloc(bytes == 0 ? 1 : bytes);
}
// The blocks come from malloc, so both forms of delete must hand them to free.
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, size_t) noexcept { std::free(block); }
#endif

namespace tavik {
namespace dmap_chain_parallel_test {

using namespace dmap_test_helpers;
using namespace dmap_chain_scene;

// Pair p takes the samples p, p + 1, ... of the scene's 9 (mod 9), 1 + p % 6 of them.
std::vector<int> PairSamples(int p) {
    std::vector<int> samples;
    // Pair 11 takes 1 + 11 % 6 = 6 samples: 2, 4, 6, 8, 1, 3. A step of 2 modulo 9 repeats no
    // sample within six.
    for (int i = 0; i < 1 + p % 6; ++i) samples.push_back((p + 2 * i) % 9);
    return samples;
}

TEST(DMapChainParallelTest, WorkerTasksGiveTheSerialSlicesWithoutHeapUseOnceWarm) {
    ChainScene scene;
    scene.toCollider.resize(1);  // one to-collider Jacobian serves every pair
    constexpr int kPairs = 96;
    std::vector<std::vector<int>> samples;
    for (int p = 0; p < kPairs; ++p) samples.push_back(PairSamples(p));
    TaskScheduler scheduler(3);
    for (const ChainKind kind : kAllChainKinds) {
        std::vector<std::array<ContactJac, 2>> serial(kPairs), parallel(kPairs);
        for (int p = 0; p < kPairs; ++p) scene.Evaluate(kind, serial[size_t(p)], samples[size_t(p)]);
        std::atomic<long> warmAllocations{0};
        for (int round = 0; round < 2; ++round)
            ParallelForRange("DMapChains", 0, kPairs, 1, 1, [&](int first, int last) {
                // Read on the thread that runs the chunk, before and after its work; only the sum
                // over chunks needs the atomic.
                const long before = dmap_chain_parallel_test_heap::t_allocations;
                for (int p = first; p < last; ++p) scene.Evaluate(kind, parallel[size_t(p)], samples[size_t(p)]);
                // the second round writes into slices that already hold their sizes
                if (round == 1) warmAllocations += dmap_chain_parallel_test_heap::t_allocations - before;
            });
        for (int p = 0; p < kPairs; ++p)
            for (int s = 0; s < 2; ++s) {
                // Values and DoFs are compared without tolerance: scheduling must not change a
                // single result.
                const ContactJac& a = serial[size_t(p)][size_t(s)];
                const ContactJac& b = parallel[size_t(p)][size_t(s)];
                ASSERT_EQ(a.numContacts, b.numContacts) << ChainName(kind) << " pair " << p;
                EXPECT_EQ(std::vector<float>(a.data.valueStorage.begin(), a.data.valueStorage.end()),
                          std::vector<float>(b.data.valueStorage.begin(), b.data.valueStorage.end()));
                EXPECT_EQ(std::vector<int>(a.data.dofStorage.begin(), a.data.dofStorage.end()),
                          std::vector<int>(b.data.dofStorage.begin(), b.data.dofStorage.end()));
            }
        // Without the counting operators the count would stay 0 and the check would pass without
        // testing anything.
        if (TAVIK_DMAP_HEAP_COUNTED) {
            EXPECT_EQ(warmAllocations.load(), 0) << ChainName(kind);
        }
    }
}

}  // namespace dmap_chain_parallel_test
}  // namespace tavik
