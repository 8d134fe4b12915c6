#pragma once
// Per-kind evaluation of a constraint: gathers the constrained actors' state at one time step
// (Current: the current state and target; StageStart: the stage-start state and the old target),
// hands it to the kind's kernel and writes c, its Jacobian over the constraint's DoFs (actors in
// CConstraintInfo order, each in its actorDofs order) and, for kinds with a target, dc/dtarget.
// Null outputs are skipped; `active` is always written. Reads the registry only, allocates
// nothing; the actors carry the components their kind needs (the initializer sees to it).
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_data.h>

#include <tavik/span.h>
#include <tavik/state_enums.h>
#include <tavik_core/constraints/constraint_blocks.h>

namespace tavik {

// The three displacement entries of a deformable actor at dofs[0..2]: from its CRodPose<S> when
// it has one (rods), else from its displacement time slice of S.
template <TimeStep S>
NdArray<float, 3> GetNodeDisplacement(const entt::registry& registry, entt::entity actor, const int* dofs);

// Evaluates constraint entity `e` by its kind: c into the first min(|values|, M) entries of
// `values` (M = 1 or 3), J (M x N) into `jacobian` and, for kinds with a target, dc/dtarget
// (M x T) into `targetJacobian` when those are not empty. A kind out of range, one not evaluated
// yet or a non-empty span too short for its block fails a check and leaves every span untouched.
template <TimeStep S>
void EvalConstraint(const entt::registry& registry, entt::entity e, Span<float> values, Span<float> jacobian,
                    Span<float> targetJacobian, bool& active);

// Active while a component of the rotation lies outside its range.
template <TimeStep S>
void EvalConstraint_JointRotationRange(const entt::registry& registry, const CConstraintInfo& info,
                                       const CConstraintData<ConstraintType::JointRotationRange>& data,
                                       ConstraintValue* c, ConstraintJacobian<6>* J, bool& active);

template <TimeStep S>
void EvalConstraint_JointRotationTracking(const entt::registry& registry, const CConstraintInfo& info,
                                          const CConstraintData<ConstraintType::JointRotationTracking>& data,
                                          const Quaternion& target, ConstraintValue* c, ConstraintJacobian<6>* J,
                                          ConstraintJacobian<3>* dTarget, bool& active);

// The pivot is localPosition less the centre of mass (or the origin without mass properties).
template <TimeStep S>
void EvalConstraint_RigidPivotPosition(const entt::registry& registry, const CConstraintInfo& info,
                                       const CConstraintData<ConstraintType::RigidPivotPosition>& data,
                                       const NdArray<float, 3>& target, ConstraintValue* c, ConstraintJacobian<6>* J,
                                       ConstraintJacobian<3>* dTarget, bool& active);

template <TimeStep S>
void EvalConstraint_RigidPivotToRigidTarget(const entt::registry& registry, const CConstraintInfo& info,
                                            const CConstraintData<ConstraintType::RigidPivotToRigidTarget>& data,
                                            const TransformRT& target, ConstraintValue* c, ConstraintJacobian<6>* J,
                                            ConstraintJacobian<6>* dTarget, bool& active);

// Always active: the perpendicular components hold whether or not the axial limit acts.
template <TimeStep S>
void EvalConstraint_RigidPrismaticJoint(const entt::registry& registry, const CConstraintInfo& info,
                                        const CConstraintData<ConstraintType::RigidPrismaticJoint>& data,
                                        ConstraintValue* c, ConstraintJacobian<9>* J, bool& active);

template <TimeStep S>
void EvalConstraint_RigidSphericalJoint(const entt::registry& registry, const CConstraintInfo& info,
                                        const CConstraintData<ConstraintType::RigidSphericalJoint>& data,
                                        ConstraintValue* c, ConstraintJacobian<12>* J, bool& active);

// Deformable kinds: nodes at their reference position plus the displacement of time step S, mapped
// by the actor's current root transform in both instances.
template <TimeStep S>
void EvalConstraint_DeformableNodePosition(const entt::registry& registry, const CConstraintInfo& info,
                                           const CConstraintData<ConstraintType::DeformableNodePosition>& data,
                                           const NdArray<float, 3>& target, ConstraintValue* c,
                                           ConstraintJacobian<3>* J, ConstraintJacobian<3>* dTarget, bool& active);

template <TimeStep S>
void EvalConstraint_DeformableNodeToRigid(const entt::registry& registry, const CConstraintInfo& info,
                                          const CConstraintData<ConstraintType::DeformableNodeToRigid>& data,
                                          ConstraintValue* c, ConstraintJacobian<9>* J, bool& active);

template <TimeStep S>
void EvalConstraint_DeformableNodeToDeformableNode(
    const entt::registry& registry, const CConstraintInfo& info,
    const CConstraintData<ConstraintType::DeformableNodeToDeformableNode>& data, ConstraintValue* c,
    ConstraintJacobian<6>* J, bool& active);

// The rod element's material frame [t | d | t x d] (its director d renormalised) held relative to
// the rigid body; J over the body's rotation, then the element's two nodes (position and twist).
template <TimeStep S>
void EvalConstraint_RodElementRotationToRigid(const entt::registry& registry, const CConstraintInfo& info,
                                              const CConstraintData<ConstraintType::RodElementRotationToRigid>& data,
                                              const Quaternion& target, ConstraintValue* c, ConstraintJacobian<11>* J,
                                              ConstraintJacobian<3>* dTarget, bool& active);

}  // namespace tavik
