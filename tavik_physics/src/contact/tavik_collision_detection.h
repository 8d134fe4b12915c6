#pragma once
// Collision detection of one island, at the current state or at the stage start: bounds, then per
// contact-using entity its potential colliders narrowed by bounds and the point-contact search of
// its samples against each, into CActiveCollisions.
#include <contact/tavik_active_collisions.h>
#include <world/tavik_island.h>

#include <tavik/state_enums.h>
#include <tavik/quaternion.h>
#include <tavik_core/contact/contact_partition.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/geometry/geometry_utils.h>

namespace tavik {

// The pose of `entity` at `TS`: worldFromLocal at the current state; at the stage start
// worldFromLocalPrev for a static actor, worldFromLocalStageStart for a rigid one, else
// worldFromLocal.
template <TimeStep TS>
const TransformRT& GetRootTransform(const entt::registry& registry, entt::entity entity);

// `shape` grown by `padding`: a sphere's radius, a plane's offset, a box on every side.
BoundingVolume PadShape(const BoundingVolume& shape, float padding);

// The colliders of the conservative list whose padded world bounds overlap the entity's.
template <ContactType CT, TimeStep TS>
void UpdatePotentialColliders(const entt::registry& registry, entt::entity entity,
                              CPotentialColliders<CT>& potentialColliders);

// The far variant: every collider of the scene that the filter allows, of the entity's island for
// Sync and of no island or another for Async, whose padded bounds overlap the entity's bounds
// grown by its far signed-distance reach.
template <ContactType CT>
void UpdateFarPotentialColliders(const entt::registry& registry, entt::entity entity,
                                 CPotentialColliders<CT>& potentialColliders);

// Rebuilds the entity's active collisions of `CT` at `TS` from its potential colliders. The far
// variant searches the current samples to the contact distance plus the entity's far reach and
// computes no stage-start references.
template <ContactType CT, TimeStep TS, bool kFarSdf = false>
void DetectCollisionsWithPotentialColliders(const entt::registry& registry, entt::entity entity,
                                            const CPotentialColliders<CT>& potentialColliders,
                                            CActiveCollisions<CT, TS>& activeCollisions);

// Moves every contact of results[0] whose sample lies in partition k > 0 to results[k] (one result
// per partition), with each of its per-contact entries; results[0] keeps the rest in order. A
// rotation shared by all contacts is copied to every result.
void SplitResultIntoPartitions(Span<ContactDetectionResult* const> results, const CContactPartitions& partitions);

// Bounds of the island's deformable kinds, then per contact-using entity both detection chains
// (potential colliders, search, normals); blocks until done.
template <TimeStep TS>
void CollisionDetectionPipeline(entt::registry& registry, const CIslandDescendants& descendants);

// Whether CollisionDetectionPipeline<TimeStep::Current> of the island would only release its
// entities' contact data: no shell or rod with point-cloud contact, and no contact-using entity
// with potential colliders, conservative candidates or active collisions.
bool DetectionIsIdle(const entt::registry& registry, const CIslandDescendants& descendants);

// The Async detection chain of one entity at its current state (its static colliders), on the
// calling thread.
void DetectAsyncCollisions(entt::registry& registry, entt::entity entity);

// After the last stage, for an entity with far signed-distance evaluation: its colliders up to
// the far reach and their contacts, Async then Sync, on the calling thread.
void FarSdfCollisionDetection(entt::registry& registry, entt::entity entity);

}  // namespace tavik
