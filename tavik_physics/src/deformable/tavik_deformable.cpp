/*
 * Sets up and refreshes the state that soft, shell and rod actors have in common: matrix storage,
 * contact components with their sample trees, and the conditions on pinned nodes. The contact
 * components must be on the entity before its sample trees are built, because the tree step passes
 * over an entity without samples. Before a step, the world targets of pinned nodes are checked and
 * then rewritten as displacements in the actor's local frame. The old conditions are emptied at
 * the start of that rewrite, so a failed check leaves no pins from an earlier step behind.
 */
#include "deformable/tavik_deformable.h"

#include "world/tavik_discretization_components.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_coll_jacs.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_stage_start_collisions.h"
#include "ecs/tavik_ecs_invoker.h"
#include "world/tavik_common_components.h"
#include "world/tavik_simulation.h"

#include <tavik_core/elements/lumped_mass.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

namespace tavik {

namespace deformable {

template <int B>
BlockSparseMatrix<float, B> MakeActorMatrix(const Graph<int, int, DynamicArray>& pattern, int numDofs) {
    // One float per scalar entry of the pattern, not per block: a fully coupled pair of nodes with
    // B = 3 takes nine of them.
    DynamicArray<float> values(pattern.GetTargets().size());
    for (float& v : values) v = 0.0f;
    const Span<const int> offsets(pattern.GetOffsets().data(), pattern.GetOffsets().size());
    const Span<const int> columns(pattern.GetTargets().data(), pattern.GetTargets().size());
    // Only the index structure is regrouped into blocks. The two spans view the pattern's own
    // arrays, so the pattern must live through this call; the values are moved in afterwards in
    // the order they have.
    BlockViewStructure<B, int, int> blocks = BlockedStructure<B, int, int>(numDofs, offsets, columns);
    return BlockSparseMatrix<float, B>(blocks.numBlockCols, std::move(blocks.ptr), std::move(blocks.idx),
                                       std::move(values));
}

template BlockSparseMatrix<float, 3> MakeActorMatrix<3>(const Graph<int, int, DynamicArray>&, int);
template BlockSparseMatrix<float, 4> MakeActorMatrix<4>(const Graph<int, int, DynamicArray>&, int);

void ComputeLumpedMassMatrix(const CFullSparsityPattern& pattern, const CMassMatrix& mass, CLumpedMassMatrix& lumped) {
    // The span as second argument selects the core's overload, which does the summation, so this
    // wrapper does not call itself.
    ComputeLumpedMassMatrix(pattern, Span<const float>(mass.values.data(), mass.values.size()), lumped);
}

void EmplaceContactComponents(entt::registry& registry, entt::entity e, int numSamples) {
    registry.emplace<TagUseContact>(e);
    registry.emplace<CConservativePotentialColliders<ContactType::Async>>(e);
    registry.emplace<CConservativePotentialColliders<ContactType::Sync>>(e);
    registry.emplace<CPotentialColliders<ContactType::Async>>(e);
    registry.emplace<CPotentialColliders<ContactType::Sync>>(e);
    // Both states and both correspondences get the same count, so one sample index is valid in
    // each of them.
    registry.emplace<CContactSamples<TimeStep::Current>>(e, ContactSamples(numSamples));
    registry.emplace<CContactSamples<TimeStep::StageStart>>(e, ContactSamples(numSamples));
    registry.emplace<CContactCorrespondence<ContactType::Async>>(e, numSamples);
    registry.emplace<CContactCorrespondence<ContactType::Sync>>(e, numSamples);
    registry.emplace<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
    registry.emplace<CActiveCollisions<ContactType::Async, TimeStep::StageStart>>(e);
    registry.emplace<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
    registry.emplace<CActiveCollisions<ContactType::Sync, TimeStep::StageStart>>(e);
    registry.emplace<CCollJacs<CollRole::Colliding>>(e);
}

void BuildContactSampleTrees(entt::registry& registry, entt::entity e) {
    // with active faces the trees are over the active samples, which the first update lists
    const bool overActive = registry.all_of<CActiveBoundaryFaces>(e);
    // Each state has a tree of its own, and a missing component is passed over without an error.
    if (auto* current = registry.try_get<CContactSamples<TimeStep::Current>>(e)) current->samples.BuildTree(overActive);
    if (auto* stage = registry.try_get<CContactSamples<TimeStep::StageStart>>(e)) stage->samples.BuildTree(overActive);
}

namespace {

// The lengths the targets must have, and every pinned node's pose triple inside the mesh's
// 3 · numNodes coordinates; each failure is reported.
bool CheckWorldConditions(const CDofPositionsBC& bc, int numNodes) {
    const int n = isize(bc.poseIndices);
    // Whole triples are needed because the caller reads poseValues[i + 2] for i = 0, 3, 6 and so
    // on; n = 7 would read past the end.
    if (n % 3 != 0) {
        TAVIK_CHECK(isize(bc.poseIndices) % 3 == 0, "Expected 3 DOFs per node");
        return false;
    }
    if (isize(bc.poseValues) != n) {
        TAVIK_CHECK(isize(bc.poseValues) == isize(bc.poseIndices));
        return false;
    }
    if (isize(bc.dofIndices) != n) {
        TAVIK_CHECK(isize(bc.dofIndices) == isize(bc.poseIndices));
        return false;
    }
    // This list has a length of its own: it is tested for whole triples but not against n.
    if (isize(bc.colValueIndices) % 3 != 0) {
        TAVIK_CHECK(isize(bc.colValueIndices) % 3 == 0);
        return false;
    }
    // Counted in 64 bits, as three times the node count can exceed the range of int. With 10 nodes
    // there are 30 coordinates: first = 27 passes because 29 < 30, while first = 28 fails. Only
    // the first index of a triple is tested, and only that one is used to compute the
    // displacements.
    const int64_t numCoordinates = 3 * int64_t(numNodes);
    for (int i = 0; i < n; i += 3) {
        const int32_t first = bc.poseIndices[size_t(i)];
        if (first < 0 || int64_t(first) + 2 >= numCoordinates) {
            TAVIK_CHECK(first >= 0 && int64_t(first) + 2 < numCoordinates,
                        "Pose index %d of a pinned node is outside the mesh (%d nodes).", first, numNodes);
            return false;
        }
    }
    return true;
}

}  // namespace

void UpdateDirichletBCFromWorld(const CRootTransform& root, const CSimplicialMesh& mesh,
                                const CDofPositionsBC* inWorldBC, CDirichletBC<float>& dirichlet) {
    dirichlet.dofIndices.clear();
    dirichlet.poseIndices.clear();
    dirichlet.poseValues.clear();
    dirichlet.colValueIndices.clear();
    if (inWorldBC == nullptr || inWorldBC->poseIndices.empty()) return;
    const Span<const NdArray<float, 3>> X = mesh.mesh->GetCoordinates();
    if (!CheckWorldConditions(*inWorldBC, int(X.size()))) return;
    dirichlet.poseIndices.append(inWorldBC->poseIndices.begin(), inWorldBC->poseIndices.end());
    dirichlet.dofIndices.append(inWorldBC->dofIndices.begin(), inWorldBC->dofIndices.end());
    dirichlet.colValueIndices.append(inWorldBC->colValueIndices.begin(), inWorldBC->colValueIndices.end());
    dirichlet.poseValues.resize(inWorldBC->poseIndices.size(), 0.0f);
    // local from world: R^T (p - t)
    const TransformRT localFromWorld = Inverse(root.worldFromLocal);
    for (size_t i = 0; i < dirichlet.poseValues.size(); i += 3) {
        const NdArray<float, 3> p{inWorldBC->poseValues[i], inWorldBC->poseValues[i + 1], inWorldBC->poseValues[i + 2]};
        const NdArray<float, 3> local = TransformPoint(localFromWorld, p);
        // the three rest coordinates from flat index poseIndices[i] on
        for (size_t a = 0; a < 3; ++a) {
            // With poseIndices[i] = 6, k takes the values 6, 7 and 8, which are components 0, 1
            // and 2 of node 2. Subtracting the rest coordinate turns the local position into a
            // displacement.
            const size_t k = size_t(inWorldBC->poseIndices[i]) + a;
            dirichlet.poseValues[i + a] = local[a] - X[k / 3][k % 3];
        }
    }
}

void PreStepDeformableActorAsync(entt::registry& registry, entt::entity e) {
    // The invoker supplies the function's arguments from the entity's components.
    ecs::InvokerImpl<entt::type_list<>>{}.InvokeOnEntity(&UpdateDirichletBCFromWorld, registry, e);
}

}  // namespace deformable

}  // namespace tavik
