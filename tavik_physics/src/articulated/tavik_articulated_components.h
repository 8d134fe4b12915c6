#pragma once
// Components of an articulated actor and of its links. The actor entity (a compound tagged
// TagArticulatedActor) holds the reduced joint coordinates the Newton solve updates, and what
// forward kinematics derives from them; each link is a rigid-actor entity tagged
// TagArticulatedLinkActor that reads its frame from the owner's full pose. The reflected state
// records (reduced poses, joint velocities and their integration bundles) are in body_state.h.
#include <tavik/actor_enums.h>
#include <tavik/actor_params.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/handle.h>
#include <tavik/quaternion.h>
#include <tavik/state_enums.h>
#include <tavik_core/articulated_body/articulated_body.h>
#include <tavik_core/articulated_body/articulated_jacobian.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/utils/graph.h>
#include <tavik_core/utils/vector_component.h>

#include <tavik_core/ecs/registry.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik {

class Constraint;

// The sizes of an articulated actor with L links, D reduced DoFs and a reduced pose of P entries.
struct ArticulatedProperties {
    int32_t numLinks = 0;        // L
    int32_t fullDofDim = 0;      // 6 L
    int32_t fullPoseDim = 0;     // 7 L
    int32_t reducedDofDim = 0;   // D
    int32_t reducedPoseDim = 0;  // P
};

// ---------------------------------------------------------------------------------------------
// on the actor entity

struct CArticulatedProps {
    ArticulatedProperties value;
};

// Where each joint's entries sit in the reduced pose; the DoF layout stays in the shape.
struct CArticulatedJointPoseInfo {
    DynamicArray<ArticulatedPoseInfo> value;  // one per joint
};

struct CArticulatedJointFrictionParams {
    std::vector<ArticulatedJointFrictionParams> value;  // one per joint
};

// The extra inertia of each joint's DoFs, 0 where the description gives none.
struct CArticulatedInertiaParams {
    std::vector<float> value;  // one per joint
};

struct CArticulatedParents {
    DynamicArray<int> value;  // one per link, -1 for the root
};

struct CArticulatedRestTransforms {
    DynamicArray<ArticulatedRestTransform> value;  // one per joint
};

// The world frame of every link: 7 L floats, translation then quaternion x, y, z, w per link.
struct CArticulatedFullPose {
    VectorXf value;
};

// 6 L rows (3 linear, then 3 angular per link) by D columns, row-major.
struct CArticulatedJacobian {
    articulated::JacobianMatrix value;
    // The root, joint and link transforms `value` was last evaluated at, so that an evaluation at the
    // very same transforms keeps it (a step's first assembly is at the pose the last one ended on);
    // empty after any other write.
    std::vector<TransformRT> evaluatedAt;
    // Renewed with every change of `value` (`NewJacobianRevision`): the links copy their slices only
    // when it differs from the one they copied.
    uint64_t revision = 0;
};

template <TimeStep S>
struct CArticulatedJointTransforms {
    std::vector<TransformRT> value;  // one per joint
};

template <TimeStep S>
struct CArticulatedLinkTransforms {
    std::vector<TransformRT> value;  // one per link
};

struct CBoneHandles {
    std::vector<ActorHandle> value;  // one per link, in link order
};

// The joint-limit constraints the scene made for the actor, in joint order; possibly empty.
struct CArticulatedJointLimits {
    std::vector<Constraint*> value;
};

// The loop-closing constraints, in cycle-joint order; only on actors with cycle joints.
struct CArticulatedCycleJoints {
    std::vector<ConstraintHandle> value;
};

// What the skin of the description was made with, kept for export.
struct CArticulatedSkinExportParams {
    ActorBoundaryElementType boundaryElementType = ActorBoundaryElementType::Default;
    std::optional<BoundarySubsamplingParams> boundarySubsampling;
};

// ---------------------------------------------------------------------------------------------
// on each link entity

// The articulated actor that owns the link.
struct CArticulatedEntity {
    entt::entity value = entt::null;
};

// A read-only view of the owner's CArticulatedFullPose.
struct CArticulatedFullPoseRef {
    articulated::ConstVectorView value;
};

// The link's 6 x k block of the articulated Jacobian and the k reduced DoFs that move it.
struct CArticulatedRigidJacobian {
    Matrix<float, -1, -1> J;
    std::vector<int> dofs;
    uint64_t revision = ~uint64_t(0);  // that of the owner's Jacobian J was copied from; none yet
    int dofsOffset = -1;               // the link's rows in it
};

namespace articulated {

// Registers the articulated components with the scene registry's component registry.
void InitializeOnce(entt::registry& registry);

// A revision number no Jacobian has had in this process: copies of a component keep theirs, so one
// number always stands for one content.
uint64_t NewJacobianRevision();

// The float sum, in member order, of the link masses of an articulated actor.
float GetActorMass(const entt::registry& registry, entt::entity actor);

}  // namespace articulated

}  // namespace tavik
