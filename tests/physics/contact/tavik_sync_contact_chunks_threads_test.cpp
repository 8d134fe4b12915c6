// A Sync pair large enough to be cut over several chunks run by worker tasks adds what one
// chunk on the calling thread adds, and the forces a query keeps are those of the whole pair.
#include <contact/tavik_sync_contact_assembly.h>

#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/task_scheduler.h>

#include "sync_contact_fixtures.h"

#include <gtest/gtest.h>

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
    std::optional<TaskScheduler> scheduler;
    if (workers) scheduler.emplace(*workers);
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
    // the chunks are summed in their order, whichever worker ran them
    const Outputs again = Assemble(7), once = Assemble(7);
    EXPECT_EQ(again.energy, once.energy);
    EXPECT_EQ(again.residual, once.residual);
    EXPECT_EQ(again.matrix, once.matrix);
}

TEST(SyncContactChunks, SevenWorkersCutThePairIntoSixChunks) {
    TaskScheduler scheduler(7);
    EXPECT_EQ(SyncContactChunkCount(kContacts * 125.5, scheduler.GetNumOtherThreads()), 6);
}

}  // namespace tavik_sync_contact_chunks_threads_test
}  // namespace tavik
