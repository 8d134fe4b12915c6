#pragma once
// A rod's visual mesh carried by its pose: the skinning rule (every vertex the weighted blend of
// its elements' deformed frames), its Jacobian by the rod DoFs, and the per-step systems that put
// the deformed mesh to use: visual node queries, bounds, and the contact samples and colliding
// contact Jacobians of rods whose contact goes through the visual mesh.
#include "world/tavik_discretization_components.h"
#include "world/tavik_query_components.h"
#include "contact/tavik_coll_jacs.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_filter.h"
#include "world/tavik_rod_components.h"
#include "world/tavik_common_components.h"
#include "world/tavik_simulation.h"

#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>

namespace tavik {

namespace rod {

// p_j = sum_k w_k (M_e + c_x T_e + c_y u_e + c_z (t_e x u_e)) for every visual vertex j, from the
// pose (displacements 4 per node, one frame axis per element): M_e the deformed midpoint, T_e the
// element's deformed edge over its rest length (it carries the stretch), t_e its unit tangent.
// `out` holds one entry per visual vertex; W < 1 gives zeros.
void DeformVisualMesh(const RodVisualMeshEmbeddingData& embedding, Span<const NdArray<float, 3>> restNodes,
                      bool closed, const RodPose& pose, Span<NdArray<float, 3>> out);

// The Jacobian's pattern for the embedding's influences, values zero.
void InitializeRodSkinningJacobian(const CVisualMesh& visual, const CRodVisualMeshEmbedding& embedding,
                                   const CPolylineMesh& polyline, CRodSkinningData& skinning);

// The Jacobian's values at the current pose (the frame axis follows the tangent by the smallest
// rotation; only the element's own twist DoF turns it).
void ResolveRodSkinningJacobian(entt::get_t<TagRodActor, TagUseVisualMeshContact>, const CVisualMesh& visual,
                                const CRodVisualMeshEmbedding& embedding, const CPolylineMesh& polyline,
                                const CRodPose<TimeStep::Current>& pose, CRodSkinningData& skinning);

// The deformed visual mesh at TS into `deformed`, and the visual contact samples at TS from it.
template <TimeStep TS>
void UpdateRodVisualMeshContactPositions(entt::get_t<TagRodActor, TagUseVisualMeshContact>, const CRodPose<TS>& pose,
                                         const CRodVisualMeshEmbedding& embedding, const CVisualMesh& visual,
                                         const CPolylineMesh& polyline, const CFemSurfaceDiscretization& surface,
                                         CRodDeformedVisualNodes& deformed, CContactSamples<TS>& samples);

// The deformed visual mesh at TS into `deformed`, and its axis-aligned box (an Obb without
// rotation, local frame) as the current bounds; nothing for a mesh without vertices.
template <TimeStep TS>
void UpdateBoundsVisualMesh(entt::get_t<TagRodActor, TagUseVisualMeshContact>, const CVisualMesh& visual,
                            const CRodVisualMeshEmbedding& embedding, const CPolylineMesh& polyline,
                            const CRodPose<TS>& pose, CRodDeformedVisualNodes& deformed,
                            CBoundingVolume<TimeStep::Current>& bounds);

// The box of the deformed vertices, written as the bounds; nothing when there are none.
void WriteDeformedBounds(const CRodDeformedVisualNodes& deformed, CBoundingVolume<TimeStep::Current>& bounds);

// Slice 0 of every claimed colliding entry: the visual samples' Jacobians through their triangles,
// the root rotation and the skinning Jacobian, at the rod's DoF offset. Indices compressed.
void SetupRodVisualMeshCollidingJacobians(entt::get_t<TagRodActor, TagUseVisualMeshContact>,
                                          const CFemSurfaceDiscretization& surface, const CRootTransform& root,
                                          const CDofOffset& offset, const CRodSkinningData& skinning,
                                          CCollJacs<CollRole::Colliding>& jacs);

// The deformed visual mesh at the current pose as the visual node query, with its normals when
// that query is registered.
void UpdateQueryRodVisualNodePositionsAndNormals(entt::get_t<TagRodActor>, const CVisualMesh& visual,
                                                 const CRodVisualMeshEmbedding& embedding,
                                                 const CPolylineMesh& polyline,
                                                 const CRodPose<TimeStep::Current>& pose,
                                                 CQueryVisualNodePositions& positions, CQueryVisualNodeNormals* normals);

// Every visual-contact rod's deformed mesh, samples and bounds at its restored pose.
void RefreshVisualMeshesAfterRestore(entt::registry& registry);

}  // namespace rod

}  // namespace tavik
