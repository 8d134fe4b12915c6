#pragma once
// Adds one constraint's objective, residual and DResidual over its N local DoFs (its actors'
// actorDofs lists, actor after actor) into its compound's constraint block. A constraint that
// joins an articulated link to an actor outside the link's body is carried through the link's
// rigid Jacobian onto the articulated DoFs first.
#include <articulated/tavik_articulated_components.h>
#include <constraint/tavik_constraint.h>
#include <ecs/tavik_ecs_system_params.h>

#include <tavik/allocator.h>
#include <tavik_core/solvers/actor_snle.h>

#include <utility>
#include <vector>

namespace tavik {

// On each constraint entity, filled by the compound's sparsity update: n = globalDofs.size().
struct CConstraintGlobalSparsityCache {
    // per column of the constraint's transfer (its N local DoFs, or with mixed links a link's
    // articulated DoFs in place of its rigid ones): the index in the compound's residual
    std::vector<int> globalDofs;
    // per entry (r, c) of the n x n block, at r·n + c: the index in the value array of the
    // compound's sparse DResidual
    std::vector<int> hessianEntries;
    // per entry of globalDofs, the transfer column it stands for, when some actor of the
    // constraint is static (its columns are no unknowns and are left out); empty otherwise
    std::vector<int> localColumns;
    // hessianEntries again, by runs of consecutive value positions: the runs of globalDofs (first local
    // column, count) and, per row r of the block, the value position of each run's first column at
    // r·runs + q; empty when the layout gave them none, and then the entries are added one by one
    std::vector<std::pair<int, int>> hessianRunColumns;
    std::vector<int> hessianRunStarts;
};

// On a constraint with a target in a differentiable scene, filled by the compound's input
// sparsity update: per target value, its index in the island's differentiable inputs.
struct CConstraintGlobalInputSparsityCache {
    std::vector<int> globalInputs;
};

using ConstraintLinkRead = ecs::PartialRegistryRead<const CArticulatedEntity, const CArticulatedRigidJacobian>;

// Adds `objective` to the block's objective, `residual` (N floats) at the global DoFs and
// `dresidual` (N x N, row-major: entry (r, c) is the derivative of residual r by DoF c) at the
// DResidual entries; null ones are skipped. With mixed links the terms become Tᵀ g and Tᵀ H T
// (T: a link's Jacobian rows for its DoFs, an identity for other actors); the temporaries then
// come from `scratch` (the heap when null; they are released before the return in reverse
// order, as a first-in-last-out allocator needs), otherwise nothing is allocated. Only the transfer columns the cache keeps
// are added (a static actor's are not). The block's first DResidual must be a
// SparseMatrix (std::bad_variant_access otherwise, before anything of it is added).
template <int N>
void ScatterConstraintObjResDRes(const CConstraintGlobalSparsityCache& cache, const CConstraintInfo& info,
                                 ConstraintLinkRead registry, const double* objective, const float* residual,
                                 const float* dresidual, CCompoundConstraintSnle& snle, Allocator* scratch = nullptr);

// Adds the magnitudes summed into the constraint's residual (`magnitude`: N floats, by local DoF)
// at its global DoFs of the block's first magnitude piece, as the residual's scatter places them.
// A block without a magnitude piece, and a constraint with mixed links (whose transfer mixes a
// link's terms), add none.
void ScatterConstraintMagnitudes(const CConstraintGlobalSparsityCache& cache, const CConstraintInfo& info, int N,
                                 const float* magnitude, CCompoundConstraintSnle& snle);

extern template void ScatterConstraintObjResDRes<1>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                                    ConstraintLinkRead, const double*, const float*, const float*,
                                                    CCompoundConstraintSnle&, Allocator*);
extern template void ScatterConstraintObjResDRes<3>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                                    ConstraintLinkRead, const double*, const float*, const float*,
                                                    CCompoundConstraintSnle&, Allocator*);
extern template void ScatterConstraintObjResDRes<6>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                                    ConstraintLinkRead, const double*, const float*, const float*,
                                                    CCompoundConstraintSnle&, Allocator*);
extern template void ScatterConstraintObjResDRes<9>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                                    ConstraintLinkRead, const double*, const float*, const float*,
                                                    CCompoundConstraintSnle&, Allocator*);
extern template void ScatterConstraintObjResDRes<11>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                                     ConstraintLinkRead, const double*, const float*, const float*,
                                                     CCompoundConstraintSnle&, Allocator*);
extern template void ScatterConstraintObjResDRes<12>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                                     ConstraintLinkRead, const double*, const float*, const float*,
                                                     CCompoundConstraintSnle&, Allocator*);

}  // namespace tavik
