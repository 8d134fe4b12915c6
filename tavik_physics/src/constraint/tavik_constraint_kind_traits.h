#pragma once
// What the evaluation and the assembly need to know of each evaluated kind, in one place: its
// number of constrained DoFs N, its number of target values T (0 without a target), its target
// type and how it is evaluated at a time step. The kinds of actors not yet simulated have no row.
#include <constraint/tavik_constraint_evaluation.h>
#include <constraint/tavik_constraint_target.h>
#include <scene/tavik_common_components.h>

#include <tavik_core/constraints/rotation_constraints.h>

namespace tavik {

// The target type of the kinds without one; never emplaced.
struct NoTarget {};

template <ConstraintType Kind>
struct ConstraintKindTraits;

namespace constraint_kind_traits_detail {

// the target Jacobian type of a kind of T target values; a placeholder without a target
template <int T>
struct TargetJacobianOf {
    using type = ConstraintJacobian<T>;
};
template <>
struct TargetJacobianOf<0> {
    using type = ConstraintJacobian<1>;
};

}  // namespace constraint_kind_traits_detail

// Shared members: Data, Target, N, T, TargetJacobian and
// Eval<S>(registry, info, data, target, c, J, dTarget, active), null outputs skipped (dTarget is
// never written for T = 0, `target` never read).
template <ConstraintType Kind, int NumDofs, typename TargetType, int NumTargets>
struct ConstraintKindTraitsBase {
    static constexpr ConstraintType kKind = Kind;
    static constexpr int N = NumDofs;
    static constexpr int T = NumTargets;
    using Data = CConstraintData<Kind>;
    using Target = TargetType;
    using Jacobian = ConstraintJacobian<N>;
    using TargetJacobian = typename constraint_kind_traits_detail::TargetJacobianOf<T>::type;
};

template <>
struct ConstraintKindTraits<ConstraintType::JointRotationRange>
    : ConstraintKindTraitsBase<ConstraintType::JointRotationRange, 6, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     ConstraintValue* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_JointRotationRange<S>(registry, info, data, c, J, active);
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::JointRotationTracking>
    : ConstraintKindTraitsBase<ConstraintType::JointRotationTracking, 6, Quaternion, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, ConstraintValue* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_JointRotationTracking<S>(registry, info, data, target, c, J, Jt, active);
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::RigidPivotPosition>
    : ConstraintKindTraitsBase<ConstraintType::RigidPivotPosition, 6, NdArray<float, 3>, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, ConstraintValue* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_RigidPivotPosition<S>(registry, info, data, target, c, J, Jt, active);
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::RigidPivotToRigidTarget>
    : ConstraintKindTraitsBase<ConstraintType::RigidPivotToRigidTarget, 6, TransformRT, 6> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, ConstraintValue* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_RigidPivotToRigidTarget<S>(registry, info, data, target, c, J, Jt, active);
    }
};

// No evaluation function of its own: the rotation kernel on the body's rotation.
template <>
struct ConstraintKindTraits<ConstraintType::RigidPivotRotation>
    : ConstraintKindTraitsBase<ConstraintType::RigidPivotRotation, 3, Quaternion, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, ConstraintValue* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        const Quaternion& rotation = registry.get<CRigidState<S>>(info.actors[0]).value.rotation;
        EvalRotationFixedConstraint(rotation, data.localRotation, target, c, J, Jt);
        active = true;
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::RigidPrismaticJoint>
    : ConstraintKindTraitsBase<ConstraintType::RigidPrismaticJoint, 9, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     ConstraintValue* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_RigidPrismaticJoint<S>(registry, info, data, c, J, active);
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::RigidSphericalJoint>
    : ConstraintKindTraitsBase<ConstraintType::RigidSphericalJoint, 12, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     ConstraintValue* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_RigidSphericalJoint<S>(registry, info, data, c, J, active);
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::DeformableNodePosition>
    : ConstraintKindTraitsBase<ConstraintType::DeformableNodePosition, 3, NdArray<float, 3>, 3> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data,
                     const Target& target, ConstraintValue* c, Jacobian* J, TargetJacobian* Jt, bool& active) {
        EvalConstraint_DeformableNodePosition<S>(registry, info, data, target, c, J, Jt, active);
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::DeformableNodeToRigid>
    : ConstraintKindTraitsBase<ConstraintType::DeformableNodeToRigid, 9, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     ConstraintValue* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_DeformableNodeToRigid<S>(registry, info, data, c, J, active);
    }
};

template <>
struct ConstraintKindTraits<ConstraintType::DeformableNodeToDeformableNode>
    : ConstraintKindTraitsBase<ConstraintType::DeformableNodeToDeformableNode, 6, NoTarget, 0> {
    template <TimeStep S>
    static void Eval(const entt::registry& registry, const CConstraintInfo& info, const Data& data, const Target&,
                     ConstraintValue* c, Jacobian* J, TargetJacobian*, bool& active) {
        EvalConstraint_DeformableNodeToDeformableNode<S>(registry, info, data, c, J, active);
    }
};

// Calls f(traits) with the traits of `type`; false for None, values past the last kind and the
// kinds without a row.
template <typename F>
bool VisitConstraintKind(ConstraintType type, F&& f) {
    switch (type) {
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
        default: return false;
    }
}

}  // namespace tavik
