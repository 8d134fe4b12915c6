#pragma once
// Two-way contact of one island: every Sync pair's energy, forces and force derivatives added into
// the island's contact block, over the contact graph's matrix.
#include <contact/tavik_contact_pair_response.h>
#include <world/tavik_island.h>

#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik {

// Adds every Sync pair of the entities (each output optional: null energy, empty residual, matrix
// without values); the pairs' work is cut into at most 12 cost-balanced chunks. Writes the forces
// of pairs a query watches when the residual is requested.
template <int32_t GradTarget>
void AssembleAllSyncContactPairs(entt::registry& registry, Span<const entt::entity> entities, Allocator* scratch,
                                 double* energy, ContactResidualView residual, WritableMatrixViewVariant<float> matrix,
                                 bool fittedFrictionHessian);

// Chunks of a Sync assembly of `totalCost` work units: about 10000 units each, at most 12 (or the
// calling thread's limit below), at least 1. The count never depends on the workers, so that the
// chunks' sums, added in chunk order, are the same bits for any number of them.
int SyncContactChunkCount(double totalCost);

// For equivalence tests: while alive, the calling thread's Sync assemblies use at most `maxChunks`
// chunks (1: the whole assembly in one piece).
class ScopedSyncContactChunkLimit {
public:
    explicit ScopedSyncContactChunkLimit(int maxChunks);
    ~ScopedSyncContactChunkLimit();
    ScopedSyncContactChunkLimit(const ScopedSyncContactChunkLimit&) = delete;
    ScopedSyncContactChunkLimit& operator=(const ScopedSyncContactChunkLimit&) = delete;

private:
    int _previous;
};

// The island's contact block for one assembly: one residual segment over the island's DoFs, one
// matrix over the contact graph (3 x 3 blocks with `blockMatrix`), in use only while some Sync pair
// has contact points.
void AssembleIslandSyncContact(const AssemblyParams& params, bool blockMatrix, entt::registry& registry,
                               const CIslandDofInfo& dofInfo, const CIslandDescendants& descendants,
                               CIslandContactSnle& snle);

}  // namespace tavik
