#pragma once
// The per-step updates of the contact queries: after every step each system rebuilds, from the
// step's detection results, the query components of one actor. Each writes only its own entity's
// components and reads what no query task writes, so the actors' updates run as parallel tasks.
#include <world/tavik_query_components.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_components.h>
#include <ecs/tavik_ecs_system_params.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_scene_components.h>

#include <tavik_core/utils/task_semaphore.h>

namespace tavik::contact {

// What the contact systems read of the actors on either side of a pair.
using ContactQueryRead =
    ecs::PartialRegistryRead<const CContactSamples<TimeStep::Current>, const CContactSamples<TimeStep::StageStart>,
                             const CRootTransform, const TagRigidActor, const TagDeformableActor,
                             const CFemBoundaryDiscretization, const CFemSurfaceDiscretizationLite>;

// The contact sample positions of the step, re-expressed in the current frame for a recentred
// soft body whose frame moved.
void UpdateQueryContactSamples(const CContactSamples<TimeStep::Current>& samples, const CRootTransform& root,
                               const RecenteringParams* recentering, ecs::OptionalTag<TagSoftActor> soft,
                               CQueryContactSamples& query);

// Per touching sample the smallest signed distance over the colliders, with its world position
// and normal.
void UpdateQuerySdfDistances(const CContactSamples<TimeStep::Current>& samples, const CRootTransform& root,
                             const CActiveCollisions<ContactType::Async, TimeStep::Current>* async,
                             const CActiveCollisions<ContactType::Sync, TimeStep::Current>* sync,
                             const CRequiresFarSdfEvaluation* far, const CConvergenceStatus* status,
                             CQuerySdfDistances& query);

// Points on the zero level set of the actor's own grid SDF with their unit normals, in its local
// frame: a grid of at most 32 points per axis over its bounds, moved onto the surface in up to
// five passes. Empty while the grid is not built.
void UpdateQuerySdfSurface(const CSdfCollider& collider, const CBoundingVolume<TimeStep::Current>& bounds,
                           CQuerySdfSurface& query);

// Every contact of the actor, its own and those of the actors that collide with it, as world
// contact points with the face each sample lies on; the actor's own contact forces gathered on the
// nodes of those faces by the faces' basis weights at the samples.
void UpdateQueryActiveContactsWorldSpace(ContactQueryRead read, ecs::CtxGlobal<const CSceneHandle> scene,
                                         ecs::CtxGlobal<const CSceneTime> time,
                                         entt::entity entity, entt::get_t<TagQueryActiveContacts>,
                                         entt::exclude_t<CRequiresFarSdfEvaluation>,
                                         const CActiveCollisions<ContactType::Async, TimeStep::Current>& async,
                                         const CActiveCollisions<ContactType::Sync, TimeStep::Current>& sync,
                                         const CCollJacs<CollRole::Collider>* colliderJacs,
                                         const CConvergenceStatus* status, CQueryContactPoints* points,
                                         CQueryNodeContactForces* nodeForces);

// The total contact force, and for a rigid actor the torque about its centre of mass, from each
// actor it touches.
void UpdateQueryActorContactForces(ContactQueryRead read, entt::entity entity,
                                   entt::exclude_t<CRequiresFarSdfEvaluation>,
                                   const CContactSamples<TimeStep::Current>& samples,
                                   const CActiveCollisions<ContactType::Async, TimeStep::Current>& async,
                                   const CActiveCollisions<ContactType::Sync, TimeStep::Current>& sync,
                                   const CCollJacs<CollRole::Collider>* colliderJacs,
                                   const CRigidState<TimeStep::Current>* rigidState, const CConvergenceStatus* status,
                                   ecs::OptionalTag<TagRigidActor> rigid, CQueryActorContactForces& query);

// Schedules the systems above on `entity`, each as one task counted on `semaphore`, for those
// whose components the entity has.
void ScheduleQueryUpdates(TaskSemaphore semaphore, entt::registry& registry, entt::entity entity);

}  // namespace tavik::contact
