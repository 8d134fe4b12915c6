#pragma once
// What soft, shell and rod actors share: the contact components they are created with, and the
// world-space pinned positions turned into local Dirichlet values before each step.
#include <tavik_core/ecs/registry.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/graph.h>

namespace tavik {

struct CFullSparsityPattern;
struct CLumpedMassMatrix;
struct CMassMatrix;
struct CRootTransform;
struct CSimplicialMesh;
struct CDofPositionsBC;
template <typename Scalar>
struct CDirichletBC;

namespace deformable {

// The Hessian storage of a soft or shell actor (B = 3) or a rod (B = 4): B x B blocks over
// `pattern`, the scalar coupling graph of its `numDofs` DoFs, all values zero and in the pattern's
// scalar order.
template <int B = 3>
BlockSparseMatrix<float, B> MakeActorMatrix(const Graph<int, int, DynamicArray>& pattern, int numDofs);
extern template BlockSparseMatrix<float, 3> MakeActorMatrix<3>(const Graph<int, int, DynamicArray>&, int);
extern template BlockSparseMatrix<float, 4> MakeActorMatrix<4>(const Graph<int, int, DynamicArray>&, int);

// Gives a soft, shell, rod or skin-mesh actor its contact components, in this order: the contact
// tag, the conservative and current potential colliders of both contact types, the samples at the
// current and stage-start states (`numSamples` each, >= 0: elements of its contact
// discretization times points per element), the sample correspondences of both contact types
// (sized the same), the active collisions of both types at both states
// and the colliding-side contact Jacobians. The entity must carry none of them.
void EmplaceContactComponents(entt::registry& registry, entt::entity e, int numSamples);

// The sphere trees of the entity's current and stage-start samples, built at creation once the
// samples hold their rest positions; every position update of a pass refits them.
void BuildContactSampleTrees(entt::registry& registry, entt::entity e);

// lumped = the row sums of `mass` over `pattern`, one per row, in the core's fixed summation order
// (so bit for bit what the shell's creation and the soft mass update store). A value count off the
// pattern's targets is a failed check and leaves `lumped` empty.
void ComputeLumpedMassMatrix(const CFullSparsityPattern& pattern, const CMassMatrix& mass, CLumpedMassMatrix& lumped);

// Rebuilds `dirichlet` from the world targets of `inWorldBC` (may be null: no pinned node): the
// index lists copied, and per pinned node (a triple 3n, 3n + 1, 3n + 2 of pose indices) the local
// displacement R^T (p - t) - X_n of its world target p from its rest position X_n. Lists of
// mismatched lengths, or a pose index outside the mesh, are a failed check and leave `dirichlet`
// empty.
void UpdateDirichletBCFromWorld(const CRootTransform& root, const CSimplicialMesh& mesh,
                                const CDofPositionsBC* inWorldBC, CDirichletBC<float>& dirichlet);

// The pre-step of a soft or shell actor: UpdateDirichletBCFromWorld on its components. Safe to
// run for different actors at once.
void PreStepDeformableActorAsync(entt::registry& registry, entt::entity e);

}  // namespace deformable

}  // namespace tavik
