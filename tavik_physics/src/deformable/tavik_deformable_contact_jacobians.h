#pragma once
// The contact Jacobians of deformable actors in two-way contact: the colliding side through each
// sample's element, the root rotation and the nodal DoFs; the collider side from the detection's
// derivatives of the touched points.
#include <world/tavik_discretization_components.h>
#include <contact/tavik_coll_jacs.h>
#include <ecs/tavik_ecs_system_params.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>

namespace tavik {

struct CIslandDescendants;

namespace deformable {

// Slice 0 of every Sync entry (Async entries are left as they are): for contact i on sample s
// (element s / k, point s mod k) one column per element node a and component c, T_i·R·e_c·N_a(q), at
// DoF offset + D·m_a + c (D = 4 for rods, whose fourth DoF no contact touches, else 3); T_i the
// contact's to-collider matrix (the shared one when there is one), R the root rotation. Indices
// compressed afterwards.
template <typename Tag, typename D>
void SetupCollidingJacobians(entt::get_t<Tag>, entt::exclude_t<TagRomActor, TagSoftSkinnedActor, TagUseVisualMeshContact>,
                             const D& discretization, const CRootTransform& root, const CDofOffset& offset,
                             CCollJacs<CollRole::Colliding>& jacs);

extern template void SetupCollidingJacobians<TagSoftActor, CFemBoundaryDiscretization>(
    entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor, TagSoftSkinnedActor, TagUseVisualMeshContact>,
    const CFemBoundaryDiscretization&, const CRootTransform&, const CDofOffset&, CCollJacs<CollRole::Colliding>&);
extern template void SetupCollidingJacobians<TagShellActor, CFemSurfaceDiscretization>(
    entt::get_t<TagShellActor>, entt::exclude_t<TagRomActor, TagSoftSkinnedActor, TagUseVisualMeshContact>,
    const CFemSurfaceDiscretization&, const CRootTransform&, const CDofOffset&, CCollJacs<CollRole::Colliding>&);
extern template void SetupCollidingJacobians<TagRodActor, CFemSegmentDiscretization>(
    entt::get_t<TagRodActor>, entt::exclude_t<TagRomActor, TagSoftSkinnedActor, TagUseVisualMeshContact>,
    const CFemSegmentDiscretization&, const CRootTransform&, const CDofOffset&, CCollJacs<CollRole::Colliding>&);

// Slice 0 of every entry: for contact i and stored column j < ndofs, -T_i·c_ij at DoF offset + its
// stored index (a reduced-order actor: offset + j for every contact). Indices compressed afterwards.
void SetupColliderJacobians(ecs::OptionalTag<TagSoftActor>, ecs::OptionalTag<TagShellActor>,
                            ecs::OptionalTag<TagRodActor>, ecs::OptionalTag<TagRomActor> rom, const CDofOffset& offset,
                            CCollJacs<CollRole::Collider>& jacs);

// The contact-Jacobian pipeline's deformable step: both sides for the island's soft, shell and rod
// actors, one task per actor; returns when all have finished.
void SetUpDeformableJacobians(entt::registry& registry, const CIslandDescendants& descendants);

}  // namespace deformable

}  // namespace tavik
