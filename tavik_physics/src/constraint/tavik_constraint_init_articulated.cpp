// The initializers of the kinds on one joint of an articulated actor.
#include <constraint/tavik_constraint_init.h>

#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <shape/tavik_shape.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>

namespace tavik {

namespace constraint_init_articulated {

// The articulated actor and the DoF layout of its joint `jointIndex`; null with the error set.
entt::entity ResolveJoint(const entt::registry& registry, ActorHandle handle, int jointIndex,
                          ArticulatedDofInfo& joint, Error& error) {
    // The handle is resolved and tested before any component is queried, so the lookups below run
    // only for a handle that resolved.
    const entt::entity actor = GetEntity(registry, handle, error);
    if (!error.IsOK()) return entt::null;
    // The tag alone is not enough: the shape component, the shape it holds and that shape's joint
    // data are all tested, because the next step dereferences the whole chain.
    const CArticulatedBodyShape* shape = registry.try_get<CArticulatedBodyShape>(actor);
    if (!registry.all_of<TagArticulatedActor>(actor) || shape == nullptr || !shape->shape ||
        !shape->shape->_jointsData) {
        error.SetFirstError("Invalid actor type", __FILE__, __LINE__);
        return entt::null;
    }
    const DynamicArray<ArticulatedDofInfo>& joints = shape->shape->_jointsData->dofInfos;
    // The index is tested while still signed. After the cast to size_t a negative index would
    // become a huge one.
    if (jointIndex < 0 || jointIndex >= isize(joints)) {
        error.SetFirstError("The joint id is not valid", __FILE__, __LINE__);
        return entt::null;
    }
    // The layout is copied out, so the caller's `joint` does not depend on the shape's array; it
    // is written only on success.
    joint = joints[size_t(jointIndex)];
    return actor;
}

// One coordinate of a translation or one-angle joint: on a joint with three angles only its
// linear ones can be named.
bool CheckSingleDof(const ArticulatedDofInfo& joint, int dofIndex, const char* notSingle, const char* wrongDof,
                    Error& error) {
    // Refuses a joint with no linear coordinate whose angular count is not one. With 0 linear and
    // 3 angular coordinates there is no single coordinate to name, while 0 and 1 (one angle) or 1
    // and 0 (one translation) go on to the index check.
    if (joint.numLinear < 1 && joint.numAngular != 1) {
        error.SetFirstError(notSingle, __FILE__, __LINE__);
        return false;
    }
    // `dofIndex` counts within the joint, linear coordinates first. With 3 linear and 3 angular
    // ones, 2 passes and 3 is refused, since one of three coupled angles cannot be driven alone;
    // with 0 and 1 only index 0 passes.
    if (dofIndex < 0 || dofIndex >= joint.numLinear + joint.numAngular ||
        (joint.numAngular == 3 && dofIndex >= joint.numLinear)) {
        error.SetFirstError(wrongDof, __FILE__, __LINE__);
        return false;
    }
    return true;
}

// Indices of the three angular coordinates in the actor's DoF vector, which follow the joint's
// linear ones: offset 6 with 3 linear gives 9, 10, 11. The joint must have three angles; both
// callers test that first.
std::vector<int> AngularDofs(const ArticulatedDofInfo& joint) {
    const int first = joint.offset + joint.numLinear;
    return {first, first + 1, first + 2};
}

}  // namespace constraint_init_articulated

// Drives one joint coordinate towards a value. The joint is looked up only after the numbers pass,
// so a bad number is reported ahead of a bad actor or index.
void InitConstraint_ArticulatedSingleDofTarget(entt::registry& registry, entt::entity e,
                                               const ArticulatedSingleDofTargetConstraintParams& params,
                                               Error& error) {
    namespace detail = constraint_init_articulated;
    namespace init = constraint_init;
    if (!std::isfinite(params.targetValue)) error.SetFirstError("Target DoF must be finite.", __FILE__, __LINE__);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    ArticulatedDofInfo joint;
    const entt::entity actor = detail::ResolveJoint(registry, params.actor, params.jointIndex, joint, error);
    if (!error.IsOK()) return;
    if (!detail::CheckSingleDof(joint, params.dofIndex,
                                "ArticulatedSingleDofTargetConstraint must affect a translation or 1D joint",
                                "Wrong dof index for ArticulatedSingleDofTargetConstraint", error))
        return;
    // From an index within the joint to one within the actor: offset 7 and dofIndex 1 give 8. The
    // same index serves as constrained DoF and as target DoF.
    const int dof = joint.offset + params.dofIndex;
    auto& data = init::Emplace<ConstraintType::ArticulatedSingleDofTarget>(registry, e, "ArticulatedSingleDofTarget",
                                                                           {actor}, {{dof}}, {{dof}}, params);
    // The data keeps the joint-relative pair as the caller gave it, while the record above holds
    // the actor-wide index.
    data.jointIndex = params.jointIndex;
    data.dofIndex = params.dofIndex;
    init::EmplaceTargets(registry, e, params.targetValue);
}

// Limits one joint coordinate. It resolves the joint as the single-coordinate target does, but has
// no target: its target list is empty and no target components are added.
void InitConstraint_ArticulatedSingleDofRange(entt::registry& registry, entt::entity e,
                                              const ArticulatedSingleDofRangeConstraintParams& params, Error& error) {
    namespace detail = constraint_init_articulated;
    namespace init = constraint_init;
    init::CheckGains(params, error);
    // Equal ends pass, and so does an infinite end on its open side, so a one-sided limit needs no
    // separate flag.
    init::CheckRange(params.minValue, params.maxValue,
                     "ArticulatedSingleDofRangeConstraintParams [minValue, maxValue]", error);
    if (!error.IsOK()) return;
    ArticulatedDofInfo joint;
    const entt::entity actor = detail::ResolveJoint(registry, params.actor, params.jointIndex, joint, error);
    if (!error.IsOK()) return;
    if (!detail::CheckSingleDof(joint, params.dofIndex,
                                "ArticulatedSingleDofRangeConstraint must affect a translation or 1D joint",
                                "Wrong dof index for ArticulatedSingleDofRangeConstraint", error))
        return;
    auto& data = init::Emplace<ConstraintType::ArticulatedSingleDofRange>(
        registry, e, "ArticulatedSingleDofRange", {actor}, {{joint.offset + params.dofIndex}}, {{}}, params);
    data.jointIndex = params.jointIndex;
    data.dofIndex = params.dofIndex;
    data.minValue = params.minValue;
    data.maxValue = params.maxValue;
}

// Drives the whole rotation of a three-angle joint towards a quaternion, which is why it takes no
// `dofIndex`.
void InitConstraint_Articulated3dRotationTarget(entt::registry& registry, entt::entity e,
                                                const Articulated3dRotationTargetConstraintParams& params,
                                                Error& error) {
    namespace detail = constraint_init_articulated;
    namespace init = constraint_init;
    // Tested before anything is stored because the target is normalized at the end, which a
    // quaternion of almost no length would not survive.
    init::CheckQuaternion(params.target, "Target quaternion must be finite.", "Target quaternion must be non-zero.",
                          error);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    ArticulatedDofInfo joint;
    const entt::entity actor = detail::ResolveJoint(registry, params.actor, params.jointIndex, joint, error);
    if (!error.IsOK()) return;
    // Must precede AngularDofs, which returns three indices whatever the joint has; on a one-angle
    // joint the last two would belong to something else.
    if (joint.numAngular != 3) {
        error.SetFirstError(
            "Articulated3dRotationTargetConstraint must affect a joint with 3D rotation (spherical or free)", __FILE__,
            __LINE__);
        return;
    }
    auto& data = init::Emplace<ConstraintType::Articulated3dRotationTarget>(
        registry, e, "Articulated3dRotationTarget", {actor}, {detail::AngularDofs(joint)},
        {detail::AngularDofs(joint)}, params);
    data.jointIndex = params.jointIndex;
    // The caller may pass any length above the bound: (0, 0, 0, 2) is stored as (0, 0, 0, 1).
    init::EmplaceTargets(registry, e, Normalize(params.target));
}

// Limits the three angles of a joint with 3D rotation, each by its own range in radians.
void InitConstraint_Articulated3dRotationRange(entt::registry& registry, entt::entity e,
                                               const Articulated3dRotationRangeConstraintParams& params,
                                               Error& error) {
    namespace detail = constraint_init_articulated;
    namespace init = constraint_init;
    init::CheckGains(params, error);
    constexpr const char* kAxes[3] = {"Articulated3dRotationRangeConstraintParams [minValues, maxValues] x (rad)",
                                      "Articulated3dRotationRangeConstraintParams [minValues, maxValues] y (rad)",
                                      "Articulated3dRotationRangeConstraintParams [minValues, maxValues] z (rad)"};
    // All three axes are checked without stopping; if y and z are both bad, the message names y.
    for (size_t k = 0; k < 3; ++k) init::CheckRange(params.minValues[k], params.maxValues[k], kAxes[k], error);
    if (!error.IsOK()) return;
    ArticulatedDofInfo joint;
    const entt::entity actor = detail::ResolveJoint(registry, params.actor, params.jointIndex, joint, error);
    if (!error.IsOK()) return;
    if (joint.numAngular != 3) {
        error.SetFirstError(
            "Articulated3dRotationRangeConstraint must affect a joint with 3D rotation (spherical or free)", __FILE__,
            __LINE__);
        return;
    }
    // The three angular DoFs are constrained together under one record, with an empty target list
    // for the one actor.
    auto& data = init::Emplace<ConstraintType::Articulated3dRotationRange>(
        registry, e, "Articulated3dRotationRange", {actor}, {detail::AngularDofs(joint)}, {{}}, params);
    data.jointIndex = params.jointIndex;
    data.minValues = params.minValues;
    data.maxValues = params.maxValues;
}

}  // namespace tavik
