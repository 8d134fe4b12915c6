#pragma once
// The outward normals of a deformable actor's boundary at its contacting samples, on the deformed
// surface, in world space and then mapped by each contact's to-collider matrix, for the contact
// response to read.
#include <world/tavik_discretization_components.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_contact_components.h>
#include <ecs/tavik_ecs_system_params.h>
#include <world/tavik_common_components.h>
#include <world/tavik_scene_components.h>

#include <tavik/nd_array.h>

namespace tavik::deformable {

// The normal of a tetrahedron face at a point: cof(G)·N, G = sum over the parent's nodes of x_a ⊗ g_a
// (deformed positions, reference gradients at the point), N the face's reference normal, divided by
// |cof(G)·N| + 2^-126: unit, or zero for a collapsed face (never NaN). An inverted parent gives the
// normal of the deformed face's own node order.
NdArray<float, 3> TetFaceNormal(const NdArray<float, 3> (&x)[4], const NdArray<float, 3> (&g)[4],
                                const NdArray<float, 3>& referenceNormal);
// (x1 - x0) × (x2 - x0) divided by its length + 2^-126: zero for a degenerate triangle.
NdArray<float, 3> TriangleNormal(const NdArray<float, 3> (&x)[3]);

// For every contact of every record with contacts: the boundary normal at its sample (sample s on
// element s / k at rule point s mod k, k the rule's points) on the rest mesh displaced by the
// current displacement (the stage-start one with explicit normals), rotated by the root rotation
// R (always the current one) and mapped by the record's to-collider matrix T (the transpose of its
// collider rotation; stage-start rotations with explicit normals): T·R·n for a shared T, T_i·R·n
// with one per contact. Not renormalized. A record without contacts keeps its normals. Shell and
// rod actors get no normals from here.
template <ContactType C, typename D>
void SetupActiveCollisionNormals(entt::exclude_t<TagShellActor, TagRodActor>,
                                 ecs::CtxGlobal<const CSimulationParams> simulation, const D& discretization,
                                 const CFinalDisplacementRef<TimeStep::Current>& current,
                                 const CFinalDisplacementRef<TimeStep::StageStart>& stageStart,
                                 const CRootTransform& root, const CContactSamples<TimeStep::Current>& samples,
                                 CActiveCollisions<C, TimeStep::Current>& active);

// The detection chain's step: the system for the boundary discretization, then for the surface
// discretization, on an entity that has their components and is neither a shell nor a rod.
template <ContactType C>
void SetupDeformableCollisionNormals(entt::registry& registry, entt::entity e);

extern template void SetupDeformableCollisionNormals<ContactType::Async>(entt::registry&, entt::entity);
extern template void SetupDeformableCollisionNormals<ContactType::Sync>(entt::registry&, entt::entity);

}  // namespace tavik::deformable
