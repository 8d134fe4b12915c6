/*
 * Binds each evaluated constraint kind to its sizes, its buffer types and a static Eval, so that
 * generic code can treat the kinds through one template interface. VisitConstraintKind turns a
 * runtime ConstraintType into the matching traits type; code templated on that type then sizes its
 * buffers and calls Eval<S> for the wanted time step. Eval reads the actors' state from the
 * registry, directly or through the kind's evaluation function, and fills the outputs it is given
 * together with the active flag. The traits hold no state, and the registry is taken as const.
 */
#pragma once
// What the evaluation and the assembly need to know of each evaluated kind, in one place: its
// number of constrained DoFs N, its number of target values T (0 without a target), its target
// type and how it is evaluated at a time step.
#include <articulated/tavik_articulated_components.h>
#include <constraint/tavik_constraint_evaluation.h>
#include <constraint/tavik_constraint_penalty.h>
#include <constraint/tavik_constraint_target.h>
#include <world/tavik_common_components.h>
#include <shape/tavik_shape.h>

#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/constraints/coordinate_constraints.h>
#include <tavik_core/constraints/rotation_constraints.h>
#include <tavik_core/utils/rotation_vector.h>

namespace tavik {

// The target type of the kinds without one; never emplaced.
struct NoTarget {};

// Declared without a definition, so using a kind that has no specialization fails to compile as an
// incomplete type.
template <ConstraintType Kind>
struct ConstraintKindTraits;

// Shared members: Data, Target, N, M (1 or 3 values), T, the output types and
// Eval<S>(registry, info, data, target, c, J, dTarget, active), null outputs skipped (dTarget is
// never written for T = 0, `target` never read).
template <ConstraintType Kind, int NumDofs, typename TargetType, int NumTargets>
struct ConstraintKindTraitsBase {
    // Lets a visitor that received only a traits object get the enum value back as a constant.
    static constexpr ConstraintType kKind = Kind;
    // N must match the column layout that the kind's evaluation writes, since the Jacobian type is
    // derived from it.
    static constexpr int N = NumDofs;
    // Derived from N rather than chosen per kind, so changing a kind's N can also change its
    // number of rows and with it all its buffer shapes.
    static constexpr int M = kPenaltyRows<N>;
    // T counts the columns of the target Jacobian, not the scalars stored in the target: a
    // Quaternion holds four numbers but has T = 3, and a TransformRT has T = 6.
    static constexpr int T = NumTargets;
    using Data = CConstraintData<Kind>;
    using Target = TargetType;
    using Value = PenaltyValue<N>;
    using Jacobian = PenaltyJacobian<N>;
    // a one-column placeholder without a target
    using TargetJacobian =
        Matrix<float, M, (T > 0 ? T : 1), krylov::Direction::RowMajor, krylov::Ownership::Owner>;
};

// A joint coordinate: entry dofIndex of joint jointIndex's reduced pose entries.
template <TimeStep S>
float JointCoordinate(const entt::registry& registry, entt::entity actor, int jointIndex, int dofIndex) {
    // The offset is where this joint's entries start in the actor's pose vector. With an offset of
    // 7, dofIndex 2 reads row 9. The actor must own both components and jointIndex must be one of
    // its joints.
    const int offset = registry.get<CArticulatedJointPoseInfo>(actor).value[size_t(jointIndex)].offset;
    // The layout is the same for each time step; only the pose component is picked by S.
    return registry.get<CArticulatedReducedPose<S>>(actor).value(offset + dofIndex, 0);
}

// One scalar coordinate held between two bounds, with no target, so the target and target Jacobian
// parameters are left unnamed.
template <>
struct ConstraintKindTraits<ConstraintType::ArticulatedSingleDofRange>
    : ConstraintKindTraitsBase<ConstraintType::ArticulatedSingleDofRange, 1, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     Value* c, Jacobian* J, TargetJacobian*, bool& active) {
        // Only actors[0] is read: joint and DoF are both looked up on that one articulated actor.
        const float q = JointCoordinate<S>(registry, info.actors[0], data.jointIndex, data.dofIndex);
        // Both bounds are dereferenced, so they must be set before the first evaluation. The
        // kernel takes bare float pointers, and calling data() through a null c or J would be
        // undefined, so a null matrix is first turned into a null float pointer.
        EvalCoordinateRangeConstraint(q, *data.minValue, *data.maxValue, c ? c->data() : nullptr,
                                      J ? J->data() : nullptr, active);
    }
};

// Uses the same coordinate lookup as the range kind, but the float target adds one target column,
// so Jt is a real output here.
template <>
struct ConstraintKindTraits<ConstraintType::ArticulatedSingleDofTarget>
    : ConstraintKindTraitsBase<ConstraintType::ArticulatedSingleDofTarget, 1, float, 1> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, Value* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        // S selects the pose only; the target is passed in by the caller, who must supply the one
        // that belongs to the same time step.
        const float q = JointCoordinate<S>(registry, info.actors[0], data.jointIndex, data.dofIndex);
        EvalCoordinateTargetConstraint(q, target, c ? c->data() : nullptr, J ? J->data() : nullptr,
                                       Jt ? Jt->data() : nullptr, active);
    }
};

// The rotation of joint jointIndex at time step S (from its reduced pose entries).
template <TimeStep S>
Quaternion JointRotation(const entt::registry& registry, entt::entity actor, int jointIndex) {
    // A reference into data reached through the actor's shape, not a copy, so it must not outlive
    // this call.
    const JointsData& joints = *registry.get<CArticulatedBodyShape>(actor).shape->_jointsData;
    // The same table that JointCoordinate takes its offset from, here passed on whole as the
    // joint's layout.
    const ArticulatedPoseInfo& layout = registry.get<CArticulatedJointPoseInfo>(actor).value[size_t(jointIndex)];
    const VectorXf& pose = registry.get<CArticulatedReducedPose<S>>(actor).value;
    // The view covers the whole pose vector, not the joint's slice, because the layout that goes
    // with it already says where the joint's entries lie. The view does not own its memory; it
    // points into the registry's component for the length of the call. Only the rotation of the
    // resulting transform is kept.
    return articulated::ComputeJointTransform(articulated::ConstVectorView(pose.data(), pose.Rows()),
                                              joints.jointTypes[size_t(jointIndex)],
                                              joints.jointAxes[size_t(jointIndex)], layout)
        .rotation;
}

// The limits apply to the joint's rotation written as a three-component rotation vector, which is
// why N is 3 and the bounds come as triples.
template <>
struct ConstraintKindTraits<ConstraintType::Articulated3dRotationRange>
    : ConstraintKindTraitsBase<ConstraintType::Articulated3dRotationRange, 3, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     Value* c, Jacobian* J, TargetJacobian*, bool& active) {
        // An output that QuaternionToRotationVector requires; it is not read afterwards.
        Quaternion normalized;
        const NdArray<float, 3> v =
            QuaternionToRotationVector(JointRotation<S>(registry, info.actors[0], data.jointIndex), normalized);
        // Both triples of bounds must be set, as they are dereferenced here. The kernel decides
        // active from the vector and the bounds.
        EvalRotationRangeConstraint(v, *data.minValues, *data.maxValues, c, J, active);
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::Articulated3dRotationTarget>
    : ConstraintKindTraitsBase<ConstraintType::Articulated3dRotationTarget, 3, Quaternion, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, Value* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        // The second argument is the slot RigidPivotRotation fills with its localRotation. A joint
        // has no such offset, so a default-constructed quaternion goes in.
        EvalRotationFixedConstraint(JointRotation<S>(registry, info.actors[0], data.jointIndex), Quaternion{},
                                    target, c, J, Jt);
        // The fixed-rotation kernel has no active output. Without this line the caller's flag
        // would keep whatever value it had before the call.
        active = true;
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::JointRotationRange>
    : ConstraintKindTraitsBase<ConstraintType::JointRotationRange, 6, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     Value* c, Jacobian* J, TargetJacobian*, bool& active) {
        // The evaluation function reads the registry itself, so this wrapper only forwards. With T
        // = 0 there is no Jt to hand on.
        EvalConstraint_JointRotationRange<S>(registry, info, data, c, J, active);
    }
};

// Has the same N = 6 as JointRotationRange, but its Quaternion target adds three target columns.
template <>
struct ConstraintKindTraits<ConstraintType::JointRotationTracking>
    : ConstraintKindTraitsBase<ConstraintType::JointRotationTracking, 6, Quaternion, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, Value* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_JointRotationTracking<S>(registry, info, data, target, c, J, Jt, active);
    }
};

// Rotation starts at column 3 of the six, so it takes columns 3 to 5. Just this kind and
// RigidSphericalJoint define kRigidPointRotationColumns, so generic code has to test for the
// member before using it.
template <>
struct ConstraintKindTraits<ConstraintType::RigidPivotPosition>
    : ConstraintKindTraitsBase<ConstraintType::RigidPivotPosition, 6, NdArray<float, 3>, 3> {
    // the body's rotation columns, a point it holds (AddRigidPointCurvature)
    static constexpr int kRigidPointRotationColumns[] = {3};
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, Value* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_RigidPivotPosition<S>(registry, info, data, target, c, J, Jt, active);
    }
};

// The target is a full pose, so it brings six target columns. It adds no DoFs: N stays 6, where
// RigidSphericalJoint, which solves for two bodies, has 12.
template <>
struct ConstraintKindTraits<ConstraintType::RigidPivotToRigidTarget>
    : ConstraintKindTraitsBase<ConstraintType::RigidPivotToRigidTarget, 6, TransformRT, 6> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, Value* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_RigidPivotToRigidTarget<S>(registry, info, data, target, c, J, Jt, active);
    }
};

// No evaluation function of its own: the rotation kernel on the body's rotation.
template <>
struct ConstraintKindTraits<ConstraintType::RigidPivotRotation>
    : ConstraintKindTraitsBase<ConstraintType::RigidPivotRotation, 3, Quaternion, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, Value* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        // The orientation alone is constrained, so the body's position is not read and N is 3
        // instead of a rigid body's 6.
        const Quaternion& rotation = registry.get<CRigidState<S>>(info.actors[0]).value.rotation;
        EvalRotationFixedConstraint(rotation, data.localRotation, target, c, J, Jt);
        // Set here for the same reason as in Articulated3dRotationTarget: the kernel does not
        // report it.
        active = true;
    }
};

// N is 9 here against 12 for the spherical joint, so code that consumes the Jacobian must not
// assume six columns per body.
template <>
struct ConstraintKindTraits<ConstraintType::RigidPrismaticJoint>
    : ConstraintKindTraitsBase<ConstraintType::RigidPrismaticJoint, 9, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     Value* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_RigidPrismaticJoint<S>(registry, info, data, c, J, active);
    }
};

// Two blocks of six columns, one per body: rotation sits at 3 to 5 in the first and, shifted by 6,
// at 9 to 11 in the second.
template <>
struct ConstraintKindTraits<ConstraintType::RigidSphericalJoint>
    : ConstraintKindTraitsBase<ConstraintType::RigidSphericalJoint, 12, NoTarget, 0> {
    // either body's rotation columns, the joint's point on it
    static constexpr int kRigidPointRotationColumns[] = {3, 9};
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     Value* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_RigidSphericalJoint<S>(registry, info, data, c, J, active);
    }
};

// A node has three DoFs and no rotation, so N is 3, and the target is a point with three columns.
template <>
struct ConstraintKindTraits<ConstraintType::DeformableNodePosition>
    : ConstraintKindTraitsBase<ConstraintType::DeformableNodePosition, 3, NdArray<float, 3>, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, Value* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_DeformableNodePosition<S>(registry, info, data, target, c, J, Jt, active);
    }
};

// Nine columns: three for the node and six for the rigid body. Both ends are solved for, so there
// is no target.
template <>
struct ConstraintKindTraits<ConstraintType::DeformableNodeToRigid>
    : ConstraintKindTraitsBase<ConstraintType::DeformableNodeToRigid, 9, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     Value* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_DeformableNodeToRigid<S>(registry, info, data, c, J, active);
    }
};

// Two nodes of three DoFs each. N equals that of a single rigid body, so N alone does not tell
// what the columns stand for.
template <>
struct ConstraintKindTraits<ConstraintType::DeformableNodeToDeformableNode>
    : ConstraintKindTraitsBase<ConstraintType::DeformableNodeToDeformableNode, 6, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     Value* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_DeformableNodeToDeformableNode<S>(registry, info, data, c, J, active);
    }
};

// Apart from the two single-coordinate kinds, this is the one N that is not a multiple of 3. A
// loop over blocks of three columns would cover 9 of the 11 and miss the last two.
template <>
struct ConstraintKindTraits<ConstraintType::RodElementRotationToRigid>
    : ConstraintKindTraitsBase<ConstraintType::RodElementRotationToRigid, 11, Quaternion, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, Value* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_RodElementRotationToRigid<S>(registry, info, data, target, c, J, Jt, active);
    }
};

// Calls f(traits) with the traits of `type`; false for None and values past the last kind.
template <typename F>
bool VisitConstraintKind(ConstraintType type, F&& f) {
    // Each case passes an empty traits object whose type carries the information, so f is compiled
    // for all fifteen kinds and its body must be valid for each, including those with NoTarget and
    // T = 0. f runs at most once, before the return, and its own result is dropped.
    switch (type) {
        case ConstraintType::ArticulatedSingleDofRange: f(ConstraintKindTraits<ConstraintType::ArticulatedSingleDofRange>{}); return true;
        case ConstraintType::ArticulatedSingleDofTarget: f(ConstraintKindTraits<ConstraintType::ArticulatedSingleDofTarget>{}); return true;
        case ConstraintType::Articulated3dRotationRange: f(ConstraintKindTraits<ConstraintType::Articulated3dRotationRange>{}); return true;
        case ConstraintType::Articulated3dRotationTarget: f(ConstraintKindTraits<ConstraintType::Articulated3dRotationTarget>{}); return true;
        case ConstraintType::JointRotationRange: f(ConstraintKindTraits<ConstraintType::JointRotationRange>{}); return true;
        case ConstraintType::JointRotationTracking: f(ConstraintKindTraits<ConstraintType::JointRotationTracking>{}); return true;
        case ConstraintType::RigidPivotPosition: f(ConstraintKindTraits<ConstraintType::RigidPivotPosition>{}); return true;
        case ConstraintType::RigidPivotToRigidTarget: f(ConstraintKindTraits<ConstraintType::RigidPivotToRigidTarget>{}); return true;
        case ConstraintType::RigidPivotRotation: f(ConstraintKindTraits<ConstraintType::RigidPivotRotation>{}); return true;
        case ConstraintType::RigidPrismaticJoint: f(ConstraintKindTraits<ConstraintType::RigidPrismaticJoint>{}); return true;
        case ConstraintType::RigidSphericalJoint: f(ConstraintKindTraits<ConstraintType::RigidSphericalJoint>{}); return true;
        case ConstraintType::DeformableNodePosition: f(ConstraintKindTraits<ConstraintType::DeformableNodePosition>{}); return true;
        case ConstraintType::DeformableNodeToRigid: f(ConstraintKindTraits<ConstraintType::DeformableNodeToRigid>{}); return true;
        case ConstraintType::DeformableNodeToDeformableNode: f(ConstraintKindTraits<ConstraintType::DeformableNodeToDeformableNode>{}); return true;
        case ConstraintType::RodElementRotationToRigid: f(ConstraintKindTraits<ConstraintType::RodElementRotationToRigid>{}); return true;
        // Because of this default, an enum value added without a case still compiles and is only
        // noticed through the false result, so callers should check it.
        default: return false;
    }
}

}  // namespace tavik
