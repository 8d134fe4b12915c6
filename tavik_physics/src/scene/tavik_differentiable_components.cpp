/*
 * Gives actors and constraints the components that differentiable stepping and back-propagation
 * work on, and registers their types. Actor vectors come in two lengths, the degree-of-freedom
 * count and the derived-state size, both fixed when the components are placed. The reset later
 * zeroes the accumulated gradients in place, without changing those lengths. Constraints get a tag
 * and a sparsity cache instead of vectors, and only after passing the checks on their targets and
 * links.
 */
#include <world/tavik_differentiable_components.h>

#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_scatter.h>
#include <constraint/tavik_constraint_sizes.h>
#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>

#include <tavik_core/utils/debug_inl.h>

#include <algorithm>

namespace tavik {

// Writes zeros over the whole vector after sizing it, so a gradient can be added into it at once.
// With size 0 the fill writes nothing.
DiffVector::DiffVector(int size) {
    Resize(size);
    std::fill_n(data(), size, 0.0f);
}

// State and force gradients follow the degrees of freedom, while derived-state gradients follow
// derivedStateSize. For example, 6 degrees of freedom and a derived size of 12 give force and
// state gradients of 6 entries and a step gradient of 12.
void EmplaceDifferentiabilityComponents(int derivedStateSize, entt::registry& registry, entt::entity entity,
                                        const CActorDofInfo& dofInfo) {
    const int dofs = dofInfo.dofsSize;
    registry.emplace_or_replace<CActorDerivedStateInfo>(entity).size = derivedStateSize;
    registry.emplace_or_replace<CDerivedStateOffset>(entity);
    // With size 0 the actor takes no room in its island's input vector until a larger size is
    // stored here.
    registry.emplace_or_replace<CActorDiffInputInfo>(entity).size = 0;
    registry.emplace_or_replace<CDiffInputOffset>(entity);
    // From here on plain emplace is used, which requires that the entity does not own the
    // component yet, so this function may run once per entity unless these components are removed
    // first.
    registry.emplace<CDiffContainerState>(entity, dofs);
    registry.emplace<CDiffContainerDerivedState>(entity, derivedStateSize);
    registry.emplace<CDiffForceGrad>(entity).value = DiffVector(dofs);
    registry.emplace<CForwardPropContainerDerivedStateJac>(entity);
    registry.emplace<CDiffStateGrad>(entity).value = DiffVector(dofs);
    registry.emplace<CDiffDerivedStepGrad>(entity).value = DiffVector(derivedStateSize);
    registry.emplace<CSceneStateOffset>(entity);
}

// Both contact gradients have one entry per degree of freedom. They are separate component types,
// so neither replaces the other, and the entity must own neither beforehand.
void EmplaceDifferentiableContactComponents(entt::registry& registry, entt::entity entity,
                                            const CActorDofInfo& dofInfo) {
    registry.emplace<CDiffContactGrad<0>>(entity, dofInfo.dofsSize);
    registry.emplace<CDiffContactGrad<1>>(entity, dofInfo.dofsSize);
}

void EmplaceConstraintDifferentiabilityComponents(entt::registry& registry, entt::entity constraint) {
    const CConstraintInfo& info = registry.get<CConstraintInfo>(constraint);
    const bool hasTargets = GetNumConstrainedTargets(info.type) > 0;
    TAVIK_CHECK(hasTargets, "A constraint with no target does not require differentiability components");
    // Every target the type constrains must be present: a type that constrains 2 targets is
    // refused when the constraint holds 1.
    const bool allTargets = info.GetNumTargets() == GetNumConstrainedTargets(info.type);
    TAVIK_CHECK(allTargets, "This constraint does not support differentiability of targets");
    TAVIK_CHECK(!info.hasMixedLinks,
                "Differentiability not supported for constraints between links of an articulated body and "
                "external actors.");
    // a refused constraint gets nothing: its assembly by target would read inputs it has not
    if (!hasTargets || !allTargets || info.hasMixedLinks) return;
    // The tag may be there from an earlier call and must not be emplaced twice. The cache below is
    // replaced instead, so a repeated call starts from a fresh one.
    if (!registry.all_of<TagConstraintWithDifferentiableInput>(constraint))
        registry.emplace<TagConstraintWithDifferentiableInput>(constraint);
    registry.emplace_or_replace<CConstraintGlobalInputSparsityCache>(constraint);
}

// Clears what back-propagation has gathered while keeping each vector's length. A null targetPose
// skips that part, and of a given one only the propagated vector is cleared.
void ResetBackPropagationContainers(CDiffStateGrad& state, CDiffDerivedStepGrad& derived,
                                    CDiffTargetPoseGrad* targetPose) {
    std::fill_n(state.value.data(), state.value.Rows(), 0.0f);
    std::fill_n(derived.value.data(), derived.value.Rows(), 0.0f);
    if (targetPose != nullptr) std::fill_n(targetPose->propagated.data(), targetPose->propagated.Rows(), 0.0f);
}

namespace differentiable {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<TagDifferentiableScene>(registry);
    ecs::RegisterComponent<TagBackPropagationPrepared>(registry);
    ecs::RegisterComponent<CStatePair>(registry);
    ecs::RegisterComponent<TagConstraintWithDifferentiableInput>(registry);
    ecs::RegisterComponent<diffsim::BackPropagationSolverParams>(registry);
    ecs::RegisterComponent<diffsim::BackPropagationSceneStats>(registry);
    ecs::RegisterComponent<CIslandDerivedStateInfo>(registry);
    ecs::RegisterComponent<CActorDerivedStateInfo>(registry);
    ecs::RegisterComponent<CDerivedStateOffset>(registry);
    ecs::RegisterComponent<CIslandDiffInputInfo>(registry);
    ecs::RegisterComponent<CActorDiffInputInfo>(registry);
    ecs::RegisterComponent<CDiffInputOffset>(registry);
    ecs::RegisterComponent<CDiffContainerState>(registry);
    ecs::RegisterComponent<CDiffContainerDerivedState>(registry);
    ecs::RegisterComponent<CForwardPropContainerDerivedStateJac>(registry);
    ecs::RegisterComponent<CSceneStateOffset>(registry);
    ecs::RegisterComponent<CDiffForceGrad>(registry);
    ecs::RegisterComponent<CDiffTargetPoseGrad>(registry);
    ecs::RegisterComponent<CDiffStateGrad>(registry);
    ecs::RegisterComponent<CDiffDerivedStepGrad>(registry);
    // Each instantiation of the template is a type of its own to the registry and needs its own
    // registration.
    ecs::RegisterComponent<CDiffContactGrad<0>>(registry);
    ecs::RegisterComponent<CDiffContactGrad<1>>(registry);
    ecs::RegisterComponent<CIslandBackPropSolverStats>(registry);
}

}  // namespace differentiable

}  // namespace tavik
