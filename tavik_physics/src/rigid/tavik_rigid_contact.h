#pragma once
// A rigid actor's share of contact: the colliding normals of its detection results, its one-way
// contact against static colliders summed into its own 6-DoF block, and the contact Jacobians of
// its two-way pairs on both sides.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_pair_params.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>

#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::rigid {

// Per contact of every record with contacts: the sample's actor-frame normal carried to the world
// (by the stage-start rotation with explicit normals) and into the collider's frame.
template <ContactType CT>
void SetupActiveCollisionNormals(const CSimulationParams& simulation, const CContactSamples<TimeStep::Current>& samples,
                                 const CRootTransform& root, CActiveCollisions<CT, TimeStep::Current>& active);

// The one-way contact of `entity` against its Async colliders added into the 6-DoF block (each
// output may be null): pose is the centre-of-mass pose (stage-start one for target 1), h the stage
// step. Keeps the unweighted per-contact forces for queries when `keepForces` and the residual is
// requested.
template <int32_t GradTarget>
void AssembleRigidAsyncContact(const ContactResponseRead& registry, const CSimulationParams& simulation,
                               entt::entity entity, bool keepForces, const AssemblyParams& params, const CContactSamples<TimeStep::Current>& samples,
                               const TransformRT& pose, float h,
                               CActiveCollisions<ContactType::Async, TimeStep::Current>& active, double* objective,
                               NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian,
                               NdArray<float, 6>* magnitude = nullptr);

// Where a body's six rigid coordinates sit in the island: its own six DoFs from `offset`, or for an
// articulated link the owner's reduced DoFs `offset + linkDofs[j]`, the six coordinates being
// `linkJacobian` (6 x linkDofs.size(), column-major) times them.
struct RigidContactDofs {
    int offset = 0;
    Span<const int> linkDofs;
    const float* linkJacobian = nullptr;
    bool IsLink() const { return linkJacobian != nullptr; }
};

// Slot 0 of every Sync record of the colliding list: the body's DoFs, with per-contact values
// d(point in collider frame)/d(translation, rotation) unless both sides are rigid.
void SetupCollidingJacobiansImpl(const TransformRT& comPose, const TransformRT& worldFromLocal,
                                 const RigidContactDofs& dofs, const CContactSamples<TimeStep::Current>& samples,
                                 CCollJacs<CollRole::Colliding>& jacs);
// Slot 0 of every record of the collider list: the same DoFs, with the derivative of the touching
// point seen in this body's frame unless both sides are rigid.
void SetupColliderJacobiansImpl(const TransformRT& worldFromLocal, const RigidContactDofs& dofs,
                                const CRigidBodyInertia& inertia, CCollJacs<CollRole::Collider>& jacs);

// The set-up systems at a time step (the pose of CRigidState<T>; the contact samples are current).
template <TimeStep T>
void SetupCollidingJacobians(entt::registry& registry, entt::entity entity);
template <TimeStep T>
void SetupColliderJacobians(entt::registry& registry, entt::entity entity);

}  // namespace tavik::rigid
