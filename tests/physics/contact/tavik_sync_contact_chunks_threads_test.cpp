// A Sync pair large enough to be cut over several chunks run by worker tasks adds what one
// chunk on the calling thread adds, and the forces a query keeps are those of the whole pair; so
// do many pairs of a chain, whose chunks each reach a few bodies' DoFs only.
#include <contact/tavik_contact_graph.h>
#include <contact/tavik_sync_contact_assembly.h>

#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/task_scheduler.h>

#include "sync_contact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tavik {
namespace tavik_sync_contact_chunks_threads_test {

using test::JacSpec;
using DenseView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

constexpr int kContacts = 400;
constexpr int kDofs = 36;

struct Outputs {
    double energy = 0;
    Eigen::VectorXf residual = Eigen::VectorXf::Zero(kDofs);
    Eigen::MatrixXf matrix = Eigen::MatrixXf::Zero(kDofs, kDofs);
    std::vector<NdArray<float, 3>> forces;
};

// 400 contacts over ten nodes of a deformable against a body: about 125 cost units each, so up to
// six chunks.
Outputs Assemble(std::optional<int> workers) {
    JacSpec nodes;
    for (int k = 0; k < kContacts; ++k) nodes.rows.push_back(test::NodeDofs(k / 40));
    test::SyncPairRegistry pair({nodes}, {JacSpec{true, 6, {{30, 31, 32, 33, 34, 35}}, {}}}, kContacts);
    pair.registry.emplace<TagQueryActiveContacts>(pair.a);
    // no workers given: the whole assembly in one piece
    std::optional<TaskScheduler> scheduler;
    std::optional<ScopedSyncContactChunkLimit> onePiece;
    if (workers)
        scheduler.emplace(*workers);
    else
        onePiece.emplace(1);
    const entt::entity entities[] = {pair.a, pair.b};
    Outputs out;
    FiloAllocator scratch;
    AssembleAllSyncContactPairs<0>(pair.registry, Span<const entt::entity>(entities), &scratch, &out.energy,
                                   ContactResidualView(out.residual.data(), kDofs, 1),
                                   DenseView(out.matrix.data(), kDofs, kDofs), false);
    const auto& forces = pair.Record().result.forcePerUnitArea;
    out.forces.assign(forces.begin(), forces.end());
    return out;
}

TEST(SyncContactChunks, APairSplitOverChunksAddsWhatItAddsInOnePiece) {
    const Outputs whole = Assemble(std::nullopt);
    ASSERT_EQ(whole.forces.size(), size_t(kContacts));
    for (const int workers : {0, 1, 7}) {
        SCOPED_TRACE(workers);
        const Outputs split = Assemble(workers);
        // the same terms summed in chunks: float rounding of sums over up to 400 terms
        EXPECT_NEAR(split.energy, whole.energy, 1e-9 * std::abs(whole.energy));
        EXPECT_LT((split.residual - whole.residual).cwiseAbs().maxCoeff(), 1e-5f * whole.residual.cwiseAbs().maxCoeff());
        EXPECT_LT((split.matrix - whole.matrix).cwiseAbs().maxCoeff(), 1e-5f * whole.matrix.cwiseAbs().maxCoeff());
        // every contact's force is computed once, by whichever chunk holds it
        ASSERT_EQ(split.forces.size(), whole.forces.size());
        for (size_t k = 0; k < whole.forces.size(); ++k) EXPECT_EQ(split.forces[k], whole.forces[k]) << k;
    }
    // the chunks are the same and summed in their order, whichever workers ran them
    const Outputs alone = Assemble(0);
    for (const int workers : {1, 7, 7}) {
        const Outputs other = Assemble(workers);
        EXPECT_EQ(other.energy, alone.energy) << workers;
        EXPECT_EQ(other.residual, alone.residual) << workers;
        EXPECT_EQ(other.matrix, alone.matrix) << workers;
    }
}

constexpr int kBodies = 25;
constexpr int kChainContacts = 60;

// Body i collides with body i + 1, each with six DoFs of its own (6i .. 6i + 5) in one shared
// row: about 7000 cost units per pair, so 24 pairs make several chunks of a few pairs each.
struct Chain {
    Chain() {
        for (int i = 0; i < kBodies; ++i) bodies.push_back(registry.create());
        const auto row = [](int body) {
            return JacSpec{true, 6, {{6 * body, 6 * body + 1, 6 * body + 2, 6 * body + 3, 6 * body + 4, 6 * body + 5}}, {}};
        };
        for (int i = 0; i + 1 < kBodies; ++i) {
            const entt::entity a = bodies[size_t(i)], b = bodies[size_t(i + 1)];
            ActiveCollision& record = test::AddSyncContacts(registry, a, b, kChainContacts);
            record.collidingJacIndex = test::AddPairJacobians<CollRole::Colliding>(registry, a, b, record.result, {row(i)},
                                                                                    kChainContacts, uint32_t(10 + i));
            record.colliderJacIndex = test::AddPairJacobians<CollRole::Collider>(registry, b, a, record.result,
                                                                                  {row(i + 1)}, kChainContacts,
                                                                                  uint32_t(100 + i));
        }
    }
    Span<const entt::entity> Entities() const { return Span<const entt::entity>(bodies.data(), bodies.size()); }

    entt::registry registry;
    std::vector<entt::entity> bodies;
};

struct ChainOutputs {
    double energy = 0;
    std::vector<float> residual = std::vector<float>(6 * kBodies, 0.0f);
    std::vector<float> values;  // the dense matrix or the block-sparse one's stored values
};

ChainOutputs AssembleChain(std::optional<int> workers, bool blockSparse) {
    Chain chain;
    std::optional<TaskScheduler> scheduler;
    std::optional<ScopedSyncContactChunkLimit> onePiece;
    if (workers)
        scheduler.emplace(*workers);
    else
        onePiece.emplace(1);
    ChainOutputs out;
    FiloAllocator scratch;
    const ContactResidualView residual(out.residual.data(), 6 * kBodies, 1);
    if (blockSparse) {
        Graph<int, int, DynamicArray> graph = MakeContactGraph<3, ContactType::Sync>(chain.registry, chain.Entities());
        const int n = graph.NumNodes();
        BlockSparseMatrix<float, 3> matrix(n, std::move(graph));
        std::fill(matrix._v.begin(), matrix._v.end(), 0.0f);
        AssembleAllSyncContactPairs<0>(chain.registry, chain.Entities(), &scratch, &out.energy, residual,
                                       BlockSparseMatrixView<float, 3>(matrix), false);
        out.values.assign(matrix._v.begin(), matrix._v.end());
    } else {
        out.values.assign(size_t(36 * kBodies * kBodies), 0.0f);
        AssembleAllSyncContactPairs<0>(chain.registry, chain.Entities(), &scratch, &out.energy, residual,
                                       DenseView(out.values.data(), 6 * kBodies, 6 * kBodies), false);
    }
    return out;
}

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

float Largest(const std::vector<float>& a) {
    float m = 0;
    for (const float v : a) m = std::max(m, std::abs(v));
    return m;
}

TEST(SyncContactChunks, ChunksOfAChainAddWhatOneChunkAdds) {
    EXPECT_GT(SyncContactChunkCount((kBodies - 1) * kChainContacts * 121.0), 4);
    for (const bool blockSparse : {false, true}) {
        SCOPED_TRACE(blockSparse);
        const ChainOutputs whole = AssembleChain(std::nullopt, blockSparse);
        ASSERT_GT(Largest(whole.values), 0.0f);
        ASSERT_GT(Largest(whole.residual), 0.0f);
        for (const int workers : {1, 7}) {
            SCOPED_TRACE(workers);
            const ChainOutputs split = AssembleChain(workers, blockSparse);
            EXPECT_NEAR(split.energy, whole.energy, 1e-9 * std::abs(whole.energy));
            ASSERT_EQ(split.values.size(), whole.values.size());
            // a chunk zeroes and adds back only the span of values its DoFs reach: a term written
            // outside it would be lost here
            EXPECT_LE(LargestDifference(split.residual, whole.residual), 1e-5f * Largest(whole.residual));
            EXPECT_LE(LargestDifference(split.values, whole.values), 1e-5f * Largest(whole.values));
        }
    }
}

TEST(SyncContactChunks, ThePairIsCutIntoSixChunksForAnyWorkers) {
    for (const int workers : {0, 7}) {
        TaskScheduler scheduler(workers);
        EXPECT_EQ(SyncContactChunkCount(kContacts * 125.5), 6) << workers;
    }
}

}  // namespace tavik_sync_contact_chunks_threads_test
}  // namespace tavik
