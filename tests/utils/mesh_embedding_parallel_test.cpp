/*
 * Runs the same embedding update once on the calling thread and once with a scheduler's workers
 * available, then compares the results. The fixed random seed keeps the input the same on each
 * run.
 */
#include <tavik_core/utils/mesh_embedding.h>
#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tavik::mesh_embedding_parallel_test {

using V3 = NdArray<float, 3>;

// 5000 nodes in chunks over three workers give, node by node, what one thread gives.
TEST(LinearMeshEmbeddingParallel, WorkerChunksMatchOneThread) {
    constexpr int kHosts = 400, kNodes = 5000, kSlots = 3;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<V3> hosts(kHosts);
    for (V3& p : hosts) p = {uniform(random), uniform(random), uniform(random)};
    std::vector<int> indices;
    std::vector<float> weights;
    for (int s = 0; s < kNodes * kSlots; ++s) {
        indices.push_back(int(random() % kHosts));
        weights.push_back(uniform(random));
    }
    const LinearMeshEmbedding embedding(kSlots, indices, weights);
    TaskScheduler scheduler(3);
    std::vector<V3> serial(kNodes), parallel(kNodes);
    // Keeps the first update on this thread although a scheduler exists. Without the matching pop
    // the second update would be serial too, and the comparison would show nothing.
    TaskScheduler::PushLocalSingleThreadedMode();
    embedding.Update(Span<const V3>(hosts), Span<V3>(serial));
    TaskScheduler::PopLocalSingleThreadedMode();
    embedding.Update(Span<const V3>(hosts), Span<V3>(parallel));
    // Exact equality is intended: a node's sum depends on its own slots alone, so chunk borders
    // must not alter its rounding.
    for (int i = 0; i < kNodes; ++i)
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(serial[size_t(i)][c], parallel[size_t(i)][c]) << i;
}

}  // namespace tavik::mesh_embedding_parallel_test
