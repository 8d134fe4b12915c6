/*
 * Builds the containers an articulated actor needs for the backward pass, then carries gradients
 * through its Jacobian and its step. Set-up runs first, because the maps index the containers by
 * the sizes chosen there without checking them. One map pulls a derived-state gradient down to the
 * reduced DoFs, and another rewrites such a gradient in place as one for the previous step. The
 * remaining two work on the actor's slice of a larger gradient and on the contact gradients
 * gathered from its links.
 */
#include <articulated/tavik_articulated_differentiable.h>

#include <articulated/tavik_articulated_controller.h>
#include <articulated/tavik_articulated_skin.h>

#include <tavik_core/articulated_body/articulated_jacobian.h>
#include <tavik_core/utils/quaternion_ops.h>

namespace tavik::articulated::compound {

// An error already set is left alone, so the first failure of a chain of set-up calls is the one
// reported.
void ValidateDifferentiabilitySupport(const entt::registry& registry, entt::entity entity, Error& error) {
    if (!error.IsOK()) return;
    if (registry.all_of<CArticulatedSkinningData>(entity))
        error.SetFirstError("Differentiable articulated actors do not support skinning.", __FILE__, __LINE__);
}

void InitDifferentiableActor(entt::registry& registry, entt::entity entity, Error& error) {
    if (!error.IsOK()) return;
    // The check comes before the first emplace, so a refused actor is left without half of its
    // containers.
    ValidateDifferentiabilitySupport(registry, entity, error);
    if (!error.IsOK()) return;
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(entity).value;
    const CActorDofInfo& dofs = registry.get<CActorDofInfo>(entity);
    // With 3 links and 2 joint DoFs the derived state has 18 + 2 = 20 rows, the joint rows first.
    EmplaceDifferentiabilityComponents(props.fullDofDim + props.reducedDofDim, registry, entity, dofs);
    EmplaceDifferentiableContactComponents(registry, entity, dofs);
    if (registry.all_of<CControllerConstraints>(entity)) InitializeDifferentiablePoseController(registry, entity);
}

void ProjectDerivedStateGradient(entt::get_t<TagArticulatedActor>, const CArticulatedJacobian& jacobian,
                                 const CDiffContainerDerivedState& derived, CDiffContainerState& state) {
    const JacobianMatrix& J = jacobian.value;
    const int n = state.Rows();
    const int L = J.Rows();
    // J has 6 rows per link, so what remains of the derived rows is the joint block, and this is
    // the row where the link block starts. In a 20-row gradient with 18 Jacobian rows it is 2.
    const int links = derived.Rows() - L;
    DiffVector projected(n);
    for (int i = 0; i < n; ++i) {
        // Starting from the joint entry adds an identity block: a reduced DoF reaches the derived
        // state directly as well as through the links.
        float sum = derived(i);
        for (int k = 0; k < L; ++k) sum += J(k, i) * derived(links + k);
        projected(i) = sum;
    }
    // The cast assigns only the vector part of the component.
    static_cast<GradientVector&>(state) = std::move(projected);
}

void ShiftDerivedStateGradient(ecs::PartialRegistryRead<const CRigidState<TimeStep::Current>,
                                                        const CRigidState<TimeStep::Previous>>
                                   links,
                               entt::get_t<TagArticulatedActor>, const CArticulatedProps& props,
                               const CArticulatedBodyShape& shape, const CArticulatedJointPoseInfo& poseInfo,
                               const CGroupMembers& members,
                               const CArticulatedReducedPose<TimeStep::Current>& pose,
                               const CArticulatedReducedPose<TimeStep::Previous>& oldPose,
                               CDiffContainerDerivedState& derived) {
    const int r = props.value.reducedDofDim;
    const ArticulatedShapeInfo info = shape.shape->GetArticulatedShapeInfo();
    ChainArticulatedGradientDDeltaDOld(info.jointTypes, info.dofInfos,
                                       Span<const ArticulatedPoseInfo>(poseInfo.value.data(), poseInfo.value.size()),
                                       ConstVectorView(pose.value.data(), pose.value.Rows()),
                                       ConstVectorView(oldPose.value.data(), oldPose.value.Rows()),
                                       VectorView(derived.data(), r));
    // Link i's block is found by its position in the member list, so that list must be in link
    // order, the order of the Jacobian's rows.
    for (size_t i = 0; i < members.actors.size(); ++i) {
        // With r = 2, link 1 starts at entry 8: translation in 8 to 10, rotation in 11 to 13.
        float* b = derived.data() + r + 6 * int(i);
        const Quaternion& q = links.Get<const CRigidState<TimeStep::Current>>(members.actors[i]).value.rotation;
        const Quaternion& qp = links.Get<const CRigidState<TimeStep::Previous>>(members.actors[i]).value.rotation;
        // Rᵀ b is b turned by the conjugate of the step's rotation
        const NdArray<float, 3> back = Rotate(Conjugate(Multiply(q, Conjugate(qp))), {b[3], b[4], b[5]});
        // The turned vector was computed in full above, so overwriting b here cannot feed back
        // into it. For a step of a quarter turn about z, a rotation part (0, 1, 0) turns back to
        // (1, 0, 0) and is stored as (-1, 0, 0).
        for (int k = 0; k < 3; ++k) {
            b[k] = -b[k];
            b[3 + k] = -back[size_t(k)];
        }
    }
}

void TransportGradient(ConstPoseView input, PoseView gradient, entt::get_t<TagArticulatedActor>,
                       const CArticulatedBodyShape& shape, const CDofOffset& offset, const CActorDofInfo& dofInfo) {
    const int o = offset.dofsOffset, m = dofInfo.dofsSize;
    const ArticulatedShapeInfo info = shape.shape->GetArticulatedShapeInfo();
    // Both views start at the actor's offset, so entries of other actors stay untouched; the
    // gradient is changed in place as a 1 by m row.
    TransportInputOfLieJacobian(info.jointTypes, info.dofInfos, ConstVectorView(input.data() + o, m),
                                JacobianView(gradient.data() + o, 1, m));
}

template <int GradTarget>
void ProjectContactForceAdjoints(ecs::PartialRegistryRead<const CDofOffset, const CDiffContactGrad<GradTarget>> links,
                                 entt::get_t<TagArticulatedActor>, const CGroupMembers& members,
                                 const CArticulatedJacobian& jacobian, CDiffContactGrad<GradTarget>& gradient) {
    const JacobianMatrix& J = jacobian.value;
    for (const entt::entity link : members.actors) {
        const CDiffContactGrad<GradTarget>* g = links.template TryGet<const CDiffContactGrad<GradTarget>>(link);
        if (g == nullptr) continue;
        // The link's offset is used directly as a row of this actor's J, so it must count from the
        // actor's first link: the third link, at 12, reads rows 12 to 17.
        const int d = links.template Get<const CDofOffset>(link).dofsOffset;
        for (int i = 0; i < gradient.Rows(); ++i) {
            float sum = 0.0f;
            for (int k = 0; k < 6; ++k) sum += J(d + k, i) * (*g)(k);
            // Adds to what the actor's gradient already holds, so a second run on the same data
            // would count the links twice.
            gradient(i) += sum;
        }
    }
}

template void ProjectContactForceAdjoints<0>(ecs::PartialRegistryRead<const CDofOffset, const CDiffContactGrad<0>>,
                                             entt::get_t<TagArticulatedActor>, const CGroupMembers&,
                                             const CArticulatedJacobian&, CDiffContactGrad<0>&);
template void ProjectContactForceAdjoints<1>(ecs::PartialRegistryRead<const CDofOffset, const CDiffContactGrad<1>>,
                                             entt::get_t<TagArticulatedActor>, const CGroupMembers&,
                                             const CArticulatedJacobian&, CDiffContactGrad<1>&);

}  // namespace tavik::articulated::compound
