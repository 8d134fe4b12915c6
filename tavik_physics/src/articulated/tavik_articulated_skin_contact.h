#pragma once
// Contact on the skin of an articulated actor: the skin's contact discretization and contact
// components, its samples and bounds following the skinned nodes, the samples' contact Jacobians
// through the skin's derivative by the reduced DoFs, and its one-way contact block.
#include <world/tavik_discretization_components.h>
#include <articulated/tavik_articulated_skin.h>
#include <contact/tavik_coll_jacs.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>

#include <tavik/actor_params.h>
#include <tavik/contact_params.h>
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/contact/contact_partition.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/assembly_params.h>

#include <optional>

namespace tavik {

class Shape;

// The skin's contact discretization: for a tetrahedral skin the one-point volume elements and one
// face trace per boundary face, for a triangle skin one element per triangle (and its lite form);
// with subsampling below density 1 the active faces (and, tetrahedral, the nodes they touch).
// Returns the number of contact samples (elements times rule points), 0 on error: "Boundary
// subsampling density must be between 0 and 1.", "Invalid boundary subsampling strategy.", and
// "Skinning data does not match the skin mesh." for a skin with nodes no skinning row covers (their
// contact would have no derivative).
int InitDiscretizationSkinMesh(entt::registry& registry, entt::entity skin, const Shape& shape,
                               std::optional<BoundarySubsamplingParams> subsampling,
                               ActorBoundaryElementType elementType, Error& error);

// The skin's contact settings, its contact block and tag, bounds, contact components (`numSamples`
// samples, placed by UpdateSkinContactGeometry), step bounds and contact partitions over the links
// of `owner`. The skin does not touch its own links.
void InitCollidingSkinMesh(entt::registry& registry, entt::entity skin, entt::entity owner, const Shape& shape,
                           Span<const ContactPartitionStrategy> strategies, const ContactParams& contactParams,
                           int numSamples);

namespace articulated::compound {

// Slice 0 of every record with contacts: the quadrature interpolation of its samples' element
// nodes, each node's rows of dJoints at the columns of the record's partition, placed at the
// actor's DoF offset; indices compressed. A partition without DoFs leaves the record with no
// contacts. Records without contacts are left as they are.
template <typename Disc>
void SetupCollidingJacobians(entt::get_t<TagArticulatedActor>, entt::exclude_t<TagBlendedActor>,
                             const Disc& discretization, const CDofOffset& offset,
                             const CArticulatedSkinningData& skin, const CContactPartitions& partitions,
                             CCollJacs<CollRole::Colliding>& jacs);

extern template void SetupCollidingJacobians<CFemBoundaryDiscretization>(
    entt::get_t<TagArticulatedActor>, entt::exclude_t<TagBlendedActor>, const CFemBoundaryDiscretization&,
    const CDofOffset&, const CArticulatedSkinningData&, const CContactPartitions&, CCollJacs<CollRole::Colliding>&);
extern template void SetupCollidingJacobians<CFemSurfaceDiscretization>(
    entt::get_t<TagArticulatedActor>, entt::exclude_t<TagBlendedActor>, const CFemSurfaceDiscretization&,
    const CDofOffset&, const CArticulatedSkinningData&, const CContactPartitions&, CCollJacs<CollRole::Colliding>&);

// Samples at `S` of the listed actors' colliding skins, in the actor's frame: the skinned node
// positions (the current skin resolved first) interpolated over each element; sample weights of
// inactive faces are 0. The current bounds follow the skinned nodes.
// Current bounds of a compound's skin: the box of its skinned nodes at TS in the actor's frame.
// The skin's displacement carries the rest nodes to the world, so the current root transform
// brings them back, at the stage start as for the stage-start samples; a tetrahedral skin is
// bounded as a triangle one is.
template <TimeStep TS>
void UpdateBounds(entt::get_t<TagCompoundActor>, const CSimplicialMesh& mesh, const CFinalDisplacementRef<TS>& u,
                  const CRootTransform& root, CBoundingVolume<TimeStep::Current>& bounds);

template <TimeStep S>
void UpdateSkinContactGeometry(entt::registry& registry, Span<const entt::entity> actors);

// Samples at `S` (and current bounds) of the listed colliding skins from their skinned
// displacement at `S` as it stands; soft skinned and blended skins, whose displacements their own
// modules keep, come here after them.
template <TimeStep S>
void UpdateSkinSamples(entt::registry& registry, Span<const entt::entity> skins);

// The contact-Jacobian pipeline's skin step: SetupCollidingJacobians on each listed actor.
void SetUpSkinContactJacobians(entt::registry& registry, Span<const entt::entity> actors);

}  // namespace articulated::compound

}  // namespace tavik
