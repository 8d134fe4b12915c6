#pragma once
// The articulated Jacobian at a pose-controller target, for the assemblies that differentiate the
// step by the new (Current) or the old (Previous) target: the transforms of the target's joint
// pose, then the Jacobian from them, which replaces the actor's until the next state update.
#include <articulated/tavik_articulated_components.h>
#include <world/tavik_common_components.h>

#include <tavik/span.h>
#include <tavik/state_enums.h>
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/ecs/registry.h>

namespace tavik::articulated::compound {

template <TimeStep S>
void UpdateJacobianInput(const CArticulatedParents& parents, const CArticulatedRestTransforms& rest,
                         const CArticulatedBodyShape& shape, const CArticulatedJointPoseInfo& poseInfo,
                         const CRootTransform& root, const CControllerTarget<S>& target, CArticulatedJacobian& jacobian);

// One task per listed actor with a pose controller, awaited.
template <TimeStep S>
void UpdateJacobiansInputPipeline(entt::registry& registry, Span<const entt::entity> entities);

}  // namespace tavik::articulated::compound
