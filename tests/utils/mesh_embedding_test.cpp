/*
 * Tests LinearMeshEmbedding, which computes each target node as a weighted sum of host nodes, for
 * points and for scalars. Indices and weights are flat arrays with weightsPerNode entries for one
 * node after another. Construction derives numNodes and replaces negative indices by zero, and
 * Update then reads the stored arrays. The checks run from sums worked out by hand to random
 * embeddings compared with a reference in double.
 */
#include <tavik_core/utils/mesh_embedding.h>

#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tavik::mesh_embedding_test {

using V3 = NdArray<float, 3>;

constexpr const char* kClampWarning = "LinearMeshEmbedding detected negative indices. Clamping to zero.";

// Σ w_s · source[index_s] per embedded node, in double: the reference both updates must match.
std::vector<double> ReferenceComponent(const LinearMeshEmbedding& e, const std::vector<V3>& source, size_t c) {
    // The sums start at zero, and node i owns the slots from i * weightsPerNode up to the next
    // node's first: with three per node, node 2 reads slots 6 to 8.
    std::vector<double> out(e.numNodes);
    for (size_t i = 0; i < e.numNodes; ++i)
        for (size_t s = i * e.weightsPerNode; s < (i + 1) * e.weightsPerNode; ++s)
            out[i] += double(e.weights[s]) * double(source[size_t(e.indices[s])][c]);
    return out;
}

TEST(LinearMeshEmbedding, EachNodeIsTheWeightedSumOfItsHostNodes) {
    // Node 0 blends hosts 0 and 1, node 1 blends hosts 1 and 2.
    const LinearMeshEmbedding embedding(2, std::vector<int>{0, 1, 1, 2}, std::vector<float>{0.5f, 0.5f, 0.25f, 0.75f});
    EXPECT_EQ(embedding.weightsPerNode, 2u);
    EXPECT_EQ(embedding.numNodes, 2u);
    const std::vector<V3> hosts = {{1, 2, 3}, {3, 6, -1}, {-4, 0, 8}};
    std::vector<V3> points(2);
    embedding.Update(Span<const V3>(hosts), Span<V3>(points));
    // 0.5 p0 + 0.5 p1 and 0.25 p1 + 0.75 p2; every product and sum is exact in float
    const V3 expected[2] = {{2, 4, 1}, {-2.25f, 1.5f, 5.75f}};
    for (size_t i = 0; i < 2; ++i)
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(points[i][c], expected[i][c]) << i << c;

    const std::vector<float> values = {10, -2, 4};
    // Starting at -1 shows that Update overwrites its target instead of adding to it: 0.5 * 10 +
    // 0.5 * -2 = 4 and 0.25 * -2 + 0.75 * 4 = 2.5.
    std::vector<float> scalars(2, -1.0f);
    embedding.Update(Span<const float>(values), Span<float>(scalars));
    EXPECT_EQ(scalars, (std::vector<float>{4.0f, 2.5f}));
}

TEST(LinearMeshEmbedding, NegativeIndicesBecomeZeroWithOneWarning) {
    struct Case {
        std::vector<int> indices;
        std::vector<int> stored;
        size_t warnings;
    };
    // The last case has three negative indices yet expects one warning, so the warning belongs to
    // the construction and not to the index. The smallest int is written as a difference because
    // 2147483648 does not fit an int.
    const Case cases[] = {
        {{0, 2, 1, 1}, {0, 2, 1, 1}, 0},
        {{-3, 2, 1, 1}, {0, 2, 1, 1}, 1},
        {{-3, -1, 1, -2147483647 - 1}, {0, 0, 1, 0}, 1},
    };
    // The captured text ends with a newline that the constant lacks.
    std::string warningLine(kClampWarning);
    warningLine += '\n';
    for (const Case& c : cases) {
        // The capture has to exist before the embedding, since the constructor is what warns, and
        // a new one for each case keeps the counts apart.
        test::LogCapture log;
        const LinearMeshEmbedding embedding(2, c.indices, std::vector<float>{0.5f, 0.5f, 1, 0});
        EXPECT_EQ(embedding.indices, c.stored);
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        ASSERT_EQ(warnings.size(), c.warnings);
        for (const std::string& text : warnings) EXPECT_EQ(text, warningLine);
    }
    // the clamped node then reads host node 0
    test::LogCapture log;
    // Index -3 turns into 0, so the first result is 2 * 7 = 14, while the second reads host 1 and
    // gives 1 * 9 = 9.
    const LinearMeshEmbedding embedding(1, std::vector<int>{-3, 1}, std::vector<float>{2, 1});
    const std::vector<float> hosts = {7, 9};
    std::vector<float> out(2);
    embedding.Update(Span<const float>(hosts), Span<float>(out));
    EXPECT_EQ(out, (std::vector<float>{14, 9}));
}

TEST(LinearMeshEmbedding, ATargetShorterThanTheNodesFillsOnlyItsOwnEntries) {
    // The three nodes copy hosts 2, 1 and 0, so a span of two receives 3 and 2, and the third
    // entry must keep its -1.
    const LinearMeshEmbedding embedding(1, std::vector<int>{2, 1, 0}, std::vector<float>{1, 1, 1});
    const std::vector<float> values = {1, 2, 3};
    const std::vector<V3> points = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    std::vector<float> scalars = {-1, -1, -1};
    embedding.Update(Span<const float>(values), Span<float>(scalars.data(), 2));
    EXPECT_EQ(scalars, (std::vector<float>{3, 2, -1}));
    std::vector<V3> out(3, V3{-1, -1, -1});
    embedding.Update(Span<const V3>(points), Span<V3>(out.data(), 1));
    EXPECT_EQ(out[0][0], 3.0f);
    // This entry lies past the span of one, so a write here would mean that Update went by
    // numNodes instead of the target's size.
    EXPECT_EQ(out[1][0], -1.0f);
    // an empty target touches nothing
    embedding.Update(Span<const float>(values), Span<float>());
    embedding.Update(Span<const V3>(points), Span<V3>());
}

TEST(LinearMeshEmbedding, RandomEmbeddingsMatchADoubleReference) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (size_t k : {1u, 3u, 4u}) {
        SCOPED_TRACE(k);
        constexpr int kHosts = 50, kNodes = 300;
        std::vector<V3> hosts(kHosts);
        for (V3& p : hosts) p = {uniform(random), uniform(random), uniform(random)};
        std::vector<int> indices;
        std::vector<float> weights;
        for (size_t s = 0; s < kNodes * k; ++s) {
            // The remainder lies between 0 and 49, so each index names an existing host and
            // nothing is clamped.
            indices.push_back(int(random() % kHosts));
            weights.push_back(uniform(random));
        }
        const LinearMeshEmbedding embedding(k, indices, weights);
        std::vector<V3> points(kNodes);
        embedding.Update(Span<const V3>(hosts), Span<V3>(points));
        std::vector<float> xs(kHosts), out(kNodes);
        // The scalar hosts are the first components of the point hosts, which lets the two forms
        // of Update be compared with each other.
        for (int h = 0; h < kHosts; ++h) xs[size_t(h)] = hosts[size_t(h)][0];
        embedding.Update(Span<const float>(xs), Span<float>(out));
        // The tolerance grows with the slots per node: 4e-7 for one, 1.6e-6 for four.
        for (size_t c = 0; c < 3; ++c) {
            const std::vector<double> expected = ReferenceComponent(embedding, hosts, c);
            // at most four fused steps on values below 1: a few float roundings of the sum
            for (size_t i = 0; i < size_t(kNodes); ++i) EXPECT_NEAR(points[i][c], expected[i], 4e-7 * double(k)) << i;
        }
        // the scalar form sums the same way as the first component
        for (size_t i = 0; i < size_t(kNodes); ++i) EXPECT_EQ(out[i], points[i][0]) << i;
    }
}

}  // namespace tavik::mesh_embedding_test
