#pragma once
// The rigid frame of a reduced-order model: the model gives local node displacements u, and the
// frame (R, t) moves the displaced mesh about a pivot p, x -> R (X + u - p) + p + t. These batches
// apply it to node vectors, carry a displacement Jacobian through it and derive it by its six
// parameters (t_x, t_y, t_z, then a rotation increment w taking R to exp([w]x) R), which lead the
// output columns when requested. Over a node subset only the listed nodes' entries and rows are
// written. Nothing here allocates.
#include <tavik/quaternion.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/rom/rom_types.h>
#include <tavik_core/utils/dskinning.h>

namespace tavik::rom {

// out_k = post(T(pre(in_k))) for the subset's nodes; in and out have equal length and must not
// overlap.
void TransformBatch(const TransformRT& transform, const ConstVectorView& in, const VectorView& out,
                    const TransformSRT& pre, const TransformSRT& post, NodeSubset subset);

// Rows 3k .. 3k + 2 of outJacobian (all its columns) = L times the same rows of inJacobian (its
// first outJacobian.Cols() columns), L = lin(post) R lin(pre), for the subset's nodes.
void DTransformBatch(const TransformRT& transform, const ConstJacobianView& inJacobian, const JacobianView& outJacobian,
                     const TransformSRT& pre, const TransformSRT& post, NodeSubset subset);

// The six columns of outJacobian by the rigid parameters at node positions x_k: lin(post) for the
// translations and lin(post) (e_j x R pre(x_k)) for the rotations.
void DTransformDParametersBatch(const TransformRT& transform, const ConstVectorView& positions,
                                const JacobianView& outJacobian, const TransformSRT& pre, const TransformSRT& post,
                                NodeSubset subset);

namespace rigid_transform::details {

// positions = X + displacements, X the mesh's rest positions.
void ComputePositions(const TetrahedralMesh& mesh, NodeSubset subset, const ConstVectorView& displacements,
                      const VectorView& positions);
// values -= X.
void SubtractMeshCoordinates(const TetrahedralMesh& mesh, NodeSubset subset, const VectorView& values);

// displacements <- R (X + u - p) + p + t - X through positionsBuffer; outJacobian <- the Jacobian
// of those displacements: with rigid parameters six leading columns by them, then R times the
// first (columns - 6) columns of inJacobian; without, R times inJacobian (equal column counts).
// Both Jacobians must be given ("Missing Jacobians." otherwise); an owning outJacobian keeps its
// shape, which must be final.
template <typename OutJacobian>
void TransformDisplacementsAndJacobianImpl(const TetrahedralMesh& mesh, NodeSubset subset, const NdArray<float, 3>& pivot,
                                           const TransformRT& transform, const VectorView& positionsBuffer,
                                           const VectorView& displacements, const ConstJacobianView* inJacobian,
                                           OutJacobian* outJacobian, bool withRigidParameters);

extern template void TransformDisplacementsAndJacobianImpl<JacobianView>(const TetrahedralMesh&, NodeSubset,
                                                                        const NdArray<float, 3>&, const TransformRT&,
                                                                        const VectorView&, const VectorView&,
                                                                        const ConstJacobianView*, JacobianView*, bool);
extern template void TransformDisplacementsAndJacobianImpl<DenseMatrix>(const TetrahedralMesh&, NodeSubset,
                                                                       const NdArray<float, 3>&, const TransformRT&,
                                                                       const VectorView&, const VectorView&,
                                                                       const ConstJacobianView*, DenseMatrix*, bool);

// The pre and post transforms that make a rigid transform act about `pivot`.
TransformSRT PivotPreTransform(const NdArray<float, 3>& pivot);
TransformSRT PivotPostTransform(const NdArray<float, 3>& pivot);

}  // namespace rigid_transform::details

}  // namespace tavik::rom
