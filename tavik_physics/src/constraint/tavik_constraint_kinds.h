/*
 * Lets a templated creator find a constraint's name and initializer from the type of its parameter
 * record alone, through ConstraintKind<Params>::info. The lookup happens at compile time, and a
 * record without a row does not compile. The creator then calls info.initialize with the registry,
 * the entity, the parameters and an Error. The initializer returns nothing, so that Error has to
 * be examined before the entity is used.
 */
#pragma once
// The fifteen constraint kinds as the scene's creators see them: per parameter record, the kind's
// name and its initializer. A kind whose initializer is null is refused by its creator.
#include <constraint/tavik_constraint_init.h>

#include <tavik/constraint_params.h>
#include <tavik/error.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

// Validates `params`, fills the constraint entity and reports invalid parameters through the error
// (after which the caller destroys the entity).
template <typename Params>
using ConstraintInitializer = void (*)(entt::registry&, entt::entity, Params const&, Error&);

// Both members hang on one Params, so a row cannot hold the initializer of a different record: the
// function pointer types would not match.
template <typename Params>
struct ConstraintKindInfo {
    // Points at a string literal in the rows below, so it lives as long as the program and must
    // not be freed.
    const char* name;
    // A plain function pointer: it carries no state, so everything an initializer needs must come
    // through its arguments.
    ConstraintInitializer<Params> initialize;
};

// Defined for the fifteen parameter records only.
template <typename Params>
struct ConstraintKind;

// one row per kind: its name and InitConstraint_<Kind>
template <>
struct ConstraintKind<ArticulatedSingleDofRangeConstraintParams> {
    // A static constexpr member is implicitly inline since C++17, so this header can be included
    // in many source files without a separate definition of info.
    static constexpr ConstraintKindInfo<ArticulatedSingleDofRangeConstraintParams> info{"ArticulatedSingleDofRange", &InitConstraint_ArticulatedSingleDofRange};
};
template <>
struct ConstraintKind<Articulated3dRotationRangeConstraintParams> {
    // The compiler checks the initializer against the record but not the text of the name, so a
    // copied row with the old name would still build.
    static constexpr ConstraintKindInfo<Articulated3dRotationRangeConstraintParams> info{"Articulated3dRotationRange", &InitConstraint_Articulated3dRotationRange};
};
template <>
struct ConstraintKind<ArticulatedSingleDofTargetConstraintParams> {
    static constexpr ConstraintKindInfo<ArticulatedSingleDofTargetConstraintParams> info{"ArticulatedSingleDofTarget", &InitConstraint_ArticulatedSingleDofTarget};
};
template <>
struct ConstraintKind<Articulated3dRotationTargetConstraintParams> {
    static constexpr ConstraintKindInfo<Articulated3dRotationTargetConstraintParams> info{"Articulated3dRotationTarget", &InitConstraint_Articulated3dRotationTarget};
};
template <>
struct ConstraintKind<JointRotationRangeConstraintParams> {
    static constexpr ConstraintKindInfo<JointRotationRangeConstraintParams> info{"JointRotationRange", &InitConstraint_JointRotationRange};
};
template <>
struct ConstraintKind<JointRotationTrackingConstraintParams> {
    static constexpr ConstraintKindInfo<JointRotationTrackingConstraintParams> info{"JointRotationTracking", &InitConstraint_JointRotationTracking};
};
template <>
struct ConstraintKind<RodElementRotationToRigidConstraintParams> {
    // Rows are found by type, so their order has no effect and need not follow the order of the
    // cases in VisitConstraintKind.
    static constexpr ConstraintKindInfo<RodElementRotationToRigidConstraintParams> info{
        "RodElementRotationToRigid", &InitConstraint_RodElementRotationToRigid};
};
template <>
struct ConstraintKind<RigidPivotPositionConstraintParams> {
    static constexpr ConstraintKindInfo<RigidPivotPositionConstraintParams> info{"RigidPivotPosition", &InitConstraint_RigidPivotPosition};
};
template <>
struct ConstraintKind<RigidPivotToRigidTargetConstraintParams> {
    static constexpr ConstraintKindInfo<RigidPivotToRigidTargetConstraintParams> info{"RigidPivotToRigidTarget", &InitConstraint_RigidPivotToRigidTarget};
};
template <>
struct ConstraintKind<RigidPivotRotationConstraintParams> {
    static constexpr ConstraintKindInfo<RigidPivotRotationConstraintParams> info{"RigidPivotRotation", &InitConstraint_RigidPivotRotation};
};
template <>
struct ConstraintKind<RigidPrismaticJointConstraintParams> {
    // The row carries no ConstraintType; nothing here ties the record to the kind's traits.
    static constexpr ConstraintKindInfo<RigidPrismaticJointConstraintParams> info{"RigidPrismaticJoint", &InitConstraint_RigidPrismaticJoint};
};
template <>
struct ConstraintKind<RigidSphericalJointConstraintParams> {
    static constexpr ConstraintKindInfo<RigidSphericalJointConstraintParams> info{"RigidSphericalJoint", &InitConstraint_RigidSphericalJoint};
};
template <>
struct ConstraintKind<DeformableNodePositionConstraintParams> {
    static constexpr ConstraintKindInfo<DeformableNodePositionConstraintParams> info{"DeformableNodePosition", &InitConstraint_DeformableNodePosition};
};
template <>
struct ConstraintKind<DeformableNodeToDeformableNodeConstraintParams> {
    static constexpr ConstraintKindInfo<DeformableNodeToDeformableNodeConstraintParams> info{"DeformableNodeToDeformableNode", &InitConstraint_DeformableNodeToDeformableNode};
};
template <>
struct ConstraintKind<DeformableNodeToRigidConstraintParams> {
    // A further kind needs a row like this to be created, and a traits specialization plus a case
    // in VisitConstraintKind to be visited.
    static constexpr ConstraintKindInfo<DeformableNodeToRigidConstraintParams> info{"DeformableNodeToRigid", &InitConstraint_DeformableNodeToRigid};
};

}  // namespace tavik
