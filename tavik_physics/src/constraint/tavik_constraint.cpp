/*
 * Registers with the registry the component types that constraints need: the records on constraint
 * entities and on the actors they name, one data type per constraint kind, and the target values
 * at two time steps.
 */
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_scatter.h>
#include <constraint/tavik_constraint_target.h>

#include <ecs/tavik_ecs_register_component.h>

namespace tavik {

void constraint::InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CConstraintGlobalSparsityCache>(registry);
    // Unlike the cache above, which the layout pass emplaces on a compound's constraints when it
    // is missing, this one is only looked up there, and a constraint without it is skipped.
    ecs::RegisterComponent<CConstraintGlobalInputSparsityCache>(registry);
    ecs::RegisterComponent<CConstraintInfo>(registry);
    // This one sits on actors, not on constraints: it lists the constraints that name the actor.
    ecs::RegisterComponent<CConstraintMemberInfo>(registry);
    // Each ConstraintType value makes a separate component type, so registering one kind does not
    // cover another, and a new kind needs its own line here. ConstraintType::None has no entry.
    ecs::RegisterComponent<CConstraintData<ConstraintType::RigidSphericalJoint>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::RigidPrismaticJoint>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::DeformableNodeToDeformableNode>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::DeformableNodeToRigid>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::DeformableNodePosition>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::JointRotationRange>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::JointRotationTracking>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::RodElementRotationToRigid>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::RigidPivotPosition>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::RigidPivotToRigidTarget>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::RigidPivotRotation>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::ArticulatedSingleDofTarget>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::Articulated3dRotationTarget>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::ArticulatedSingleDofRange>>(registry);
    ecs::RegisterComponent<CConstraintData<ConstraintType::Articulated3dRotationRange>>(registry);
    // the targets of the driven kinds, now and at stage start
    ecs::RegisterComponent<CConstraintTarget<float, TimeStep::Current>>(registry);
    // Targets are keyed by value type and time step, not by constraint kind: four value types at
    // two steps give eight component types. A new value type needs both its Current and its
    // StageStart line.
    ecs::RegisterComponent<CConstraintTarget<float, TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CConstraintTarget<NdArray<float, 3>, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CConstraintTarget<NdArray<float, 3>, TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CConstraintTarget<Quaternion, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CConstraintTarget<Quaternion, TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CConstraintTarget<TransformRT, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CConstraintTarget<TransformRT, TimeStep::StageStart>>(registry);
}

}  // namespace tavik
