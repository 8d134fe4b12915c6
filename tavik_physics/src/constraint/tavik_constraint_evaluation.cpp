/*
 * Gathers from the registry what each constraint kind's kernel needs and passes it on with the
 * caller's output pointers; the constraint arithmetic itself happens in the kernels. Rigid actors
 * enter through their centre-of-mass frame, deformable ones through a root transform and node
 * positions local to it. The template argument S picks the time step of rigid states and
 * displacements, whereas root transforms are read without one. Nothing is kept between calls.
 * Kinds whose kernel does not decide on activity set the flag to true themselves afterwards.
 */
#include <constraint/tavik_constraint_evaluation.h>

#include <rigid/tavik_rigid_components.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_common_components.h>

#include <tavik_core/constraints/position_constraints.h>
#include <tavik_core/constraints/rotation_constraints.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/utils/vector_component.h>

#include <cmath>

namespace tavik {

namespace constraint_evaluation_detail {

// the centre-of-mass frame of time step S; a static body, which has none, stays at its root frame
template <TimeStep S>
const TransformRT& RigidState(const entt::registry& registry, entt::entity actor) {
    // The result refers into component storage, so it is good only until that component is
    // changed, moved or removed; the callers pass it straight to a kernel.
    if (const auto* state = registry.try_get<CRigidState<S>>(actor)) return state->value;
    // A body without the state must carry CRootTransform, as get does not handle a missing
    // component.
    return registry.get<CRootTransform>(actor).worldFromLocal;
}

// p less the actor's centre of mass; p itself without mass properties
NdArray<float, 3> FromCenterOfMass(const entt::registry& registry, entt::entity actor, const NdArray<float, 3>& p) {
    // The offset has to match the frame RigidState returns: a body with a centre-of-mass state
    // needs its inertia component as well, and one that falls back to its root frame must have
    // none, else the pivot is shifted against the frame.
    const CRigidBodyInertia* inertia = registry.try_get<CRigidBodyInertia>(actor);
    if (!inertia) return p;
    const Simd<float, 4>& o = inertia->centerOfMass;
    // With p = (1, 0, 0) and a centre of mass at (0.25, 0, 0) the result is (0.75, 0, 0). Only a
    // translation is taken off, so both frames must share their axes.
    return {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
}

// reference position plus the displacement of time step S at the actor's first three DoFs
template <TimeStep S>
NdArray<float, 3> NodePosition(const entt::registry& registry, const CConstraintInfo& info, size_t actor,
                               const NdArray<float, 3>& reference) {
    // Here `actor` is a position in the constraint's actor list, not an entity, and picks the
    // entity and its DoF list together. That list needs at least three entries, for x, y and z in
    // turn. A reference of (1, 0, 0) displaced by (0, 0.5, 0) gives (1, 0.5, 0), still in the
    // actor's local frame, which is why the callers hand over Root as well.
    const NdArray<float, 3> u = GetNodeDisplacement<S>(registry, info.actors[actor], info.actorDofs[actor].data());
    return {reference[0] + u[0], reference[1] + u[1], reference[2] + u[2]};
}

// Takes no time step, unlike RigidState, and never looks at a CRigidState: it is meant for actors
// whose motion is held in displacements.
const TransformRT& Root(const entt::registry& registry, entt::entity actor) {
    return registry.get<CRootTransform>(actor).worldFromLocal;
}

}  // namespace constraint_evaluation_detail

// Each index is used on its own, so the three DoFs need not be adjacent: {6, 7, 8} and {6, 9, 12}
// both work, as long as they are rows of this actor's own vector.
template <TimeStep S>
NdArray<float, 3> GetNodeDisplacement(const entt::registry& registry, entt::entity actor, const int* dofs) {
    using Displacements = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, S>;
    // The rod pose is tried first, so an actor that has both components is read from its pose.
    const CRodPose<S>* rod = registry.try_get<CRodPose<S>>(actor);
    // The slice is fetched only in the second branch: a rod may lack it, and get requires it to be
    // there.
    const auto& u = rod ? rod->value.displacements : registry.get<Displacements>(actor).value;
    return {u(dofs[0], 0), u(dofs[1], 0), u(dofs[2], 0)};
}

// Only the two rotations enter, so the six columns of J are three for actor A's rotation followed
// by three for B's. This is the one evaluation here that leaves `active` to its kernel, because
// activity depends on where the rotation lies.
template <TimeStep S>
void EvalConstraint_JointRotationRange(const entt::registry& registry, const CConstraintInfo& info,
                                       const CConstraintData<ConstraintType::JointRotationRange>& data,
                                       ConstraintValue* c, ConstraintJacobian<6>* J, bool& active) {
    namespace detail = constraint_evaluation_detail;
    // The limits are read from their pinned storage at each call, so a change to them shows in the
    // next evaluation.
    EvalJointRotationRangeConstraint(detail::RigidState<S>(registry, info.actors[0]).rotation,
                                     detail::RigidState<S>(registry, info.actors[1]).rotation, data.refFrame,
                                     data.restRotation, *data.minAngles, *data.maxAngles, c, J, active);
}

// A target rotation takes the place of the range kind's limits. The derivative by it has three
// columns, not four: it is taken over rotational increments, not over the quaternion's components.
template <TimeStep S>
void EvalConstraint_JointRotationTracking(const entt::registry& registry, const CConstraintInfo& info,
                                          const CConstraintData<ConstraintType::JointRotationTracking>& data,
                                          const Quaternion& target, ConstraintValue* c, ConstraintJacobian<6>* J,
                                          ConstraintJacobian<3>* dTarget, bool& active) {
    namespace detail = constraint_evaluation_detail;
    EvalJointRotationTargetConstraint(detail::RigidState<S>(registry, info.actors[0]).rotation,
                                      detail::RigidState<S>(registry, info.actors[1]).rotation, data.refFrame, target,
                                      c, J, dTarget);
    // The kernel is not given the flag, so without this line the caller would see whatever it held
    // before.
    active = true;
}

// The pivot is moved into the centre-of-mass frame at each call, so a changed centre of mass needs
// no update of the stored data. J covers the six DoFs of the single body.
template <TimeStep S>
void EvalConstraint_RigidPivotPosition(const entt::registry& registry, const CConstraintInfo& info,
                                       const CConstraintData<ConstraintType::RigidPivotPosition>& data,
                                       const NdArray<float, 3>& target, ConstraintValue* c, ConstraintJacobian<6>* J,
                                       ConstraintJacobian<3>* dTarget, bool& active) {
    namespace detail = constraint_evaluation_detail;
    const entt::entity body = info.actors[0];
    // State and pivot must be in the same frame: passing localPosition as stored would displace
    // the pivot by the centre of mass.
    EvalRigidPositionFixedConstraint(detail::RigidState<S>(registry, body),
                                     detail::FromCenterOfMass(registry, body, data.localPosition), target, c, J,
                                     dTarget);
    active = true;
}

// The target is a whole transform, so dTarget has six columns where the pivot position kind has
// three. The body behind the target is not among the actors read here, and J still covers actor 0
// alone.
template <TimeStep S>
void EvalConstraint_RigidPivotToRigidTarget(const entt::registry& registry, const CConstraintInfo& info,
                                            const CConstraintData<ConstraintType::RigidPivotToRigidTarget>& data,
                                            const TransformRT& target, ConstraintValue* c, ConstraintJacobian<6>* J,
                                            ConstraintJacobian<6>* dTarget, bool& active) {
    namespace detail = constraint_evaluation_detail;
    const entt::entity body = info.actors[0];
    // This kernel takes the target before the pivot, the reverse of the fixed-position one above.
    EvalRigidPositionToRigidTargetConstraint(detail::RigidState<S>(registry, body), target,
                                             detail::FromCenterOfMass(registry, body, data.localPosition), c, J,
                                             dTarget);
    active = true;
}

// B enters by its translation alone, so J has nine columns: six for A, then three for B's
// position. B's rotation is not read, and this kind does not hold it.
template <TimeStep S>
void EvalConstraint_RigidPrismaticJoint(const entt::registry& registry, const CConstraintInfo& info,
                                        const CConstraintData<ConstraintType::RigidPrismaticJoint>& data,
                                        ConstraintValue* c, ConstraintJacobian<9>* J, bool& active) {
    namespace detail = constraint_evaluation_detail;
    // The limits go over maximum first. Both have the same type, so swapping them would still
    // compile. An empty limit is passed on as empty, not replaced by a large number.
    EvalRigidPrismaticJointConstraint(detail::RigidState<S>(registry, info.actors[0]),
                                      detail::RigidState<S>(registry, info.actors[1]).translation, data.axisRotation,
                                      data.restOffset, data.max, data.min, c, J);
    active = true;
}

// Both bodies enter with their full frames, hence twelve columns, A's six before B's six.
template <TimeStep S>
void EvalConstraint_RigidSphericalJoint(const entt::registry& registry, const CConstraintInfo& info,
                                        const CConstraintData<ConstraintType::RigidSphericalJoint>& data,
                                        ConstraintValue* c, ConstraintJacobian<12>* J, bool& active) {
    namespace detail = constraint_evaluation_detail;
    // The stored pivots are already relative to the centres of mass; applying FromCenterOfMass
    // here would take the offset off twice.
    EvalRigidSphericalJointConstraint(detail::RigidState<S>(registry, info.actors[0]),
                                      detail::RigidState<S>(registry, info.actors[1]), data.pivotA, data.pivotB,
                                      c, J);
    active = true;
}

// The constrained point is one node with three DoFs, so J and dTarget have three columns each.
template <TimeStep S>
void EvalConstraint_DeformableNodePosition(const entt::registry& registry, const CConstraintInfo& info,
                                           const CConstraintData<ConstraintType::DeformableNodePosition>& data,
                                           const NdArray<float, 3>& target, ConstraintValue* c,
                                           ConstraintJacobian<3>* J, ConstraintJacobian<3>* dTarget, bool& active) {
    namespace detail = constraint_evaluation_detail;
    // The 0 is an index into the actor list and must name the actor whose root is passed beside
    // it.
    EvalDeformableNodeFixedConstraint(detail::Root(registry, info.actors[0]),
                                      detail::NodePosition<S>(registry, info, 0, data.nodeRestPos), target, c, J,
                                      dTarget);
    active = true;
}

// Actor 0 is the rigid body and actor 1 the deformable, so J has the body's six columns first and
// the node's three after them, whatever the order of the kernel's arguments.
template <TimeStep S>
void EvalConstraint_DeformableNodeToRigid(const entt::registry& registry, const CConstraintInfo& info,
                                          const CConstraintData<ConstraintType::DeformableNodeToRigid>& data,
                                          ConstraintValue* c, ConstraintJacobian<9>* J, bool& active) {
    namespace detail = constraint_evaluation_detail;
    // the node third, the rigid point fourth
    EvalDeformableNodeToRigidConstraint(detail::RigidState<S>(registry, info.actors[0]),
                                        detail::Root(registry, info.actors[1]),
                                        detail::NodePosition<S>(registry, info, 1, data.nodeRestPos),
                                        data.rigidPivot, c, J);
    active = true;
}

// Both ends are treated alike: three columns of J for the node of actor 0, then three for the node
// of actor 1.
template <TimeStep S>
void EvalConstraint_DeformableNodeToDeformableNode(
    const entt::registry& registry, const CConstraintInfo& info,
    const CConstraintData<ConstraintType::DeformableNodeToDeformableNode>& data, ConstraintValue* c,
    ConstraintJacobian<6>* J, bool& active) {
    namespace detail = constraint_evaluation_detail;
    // The indices 0 and 1 tie each rest position to its own root and DoF list; a mix-up would
    // still compile, as the types are equal.
    EvalDeformableNodeToDeformableNodeConstraint(detail::Root(registry, info.actors[0]),
                                                 detail::Root(registry, info.actors[1]),
                                                 detail::NodePosition<S>(registry, info, 0, data.restPosA),
                                                 detail::NodePosition<S>(registry, info, 1, data.restPosB), c, J);
    active = true;
}

// Collects the geometry of one rod element: the reference positions of its two nodes, their eight
// displacements and the unit director. The eleven columns of J are three for the body's rotation
// and four for each node.
template <TimeStep S>
void EvalConstraint_RodElementRotationToRigid(const entt::registry& registry, const CConstraintInfo& info,
                                              const CConstraintData<ConstraintType::RodElementRotationToRigid>& data,
                                              const Quaternion& target, ConstraintValue* c, ConstraintJacobian<11>* J,
                                              ConstraintJacobian<3>* dTarget, bool& active) {
    namespace detail = constraint_evaluation_detail;
    const entt::entity rod = info.actors[1];
    const RodPose& pose = registry.get<CRodPose<S>>(rod).value;
    const int* dofs = info.actorDofs[1].data();
    float u[8];
    // Only entries 0 and 4 of the DoF list are used, so the four DoFs of a node must be
    // consecutive. Starts of 8 and 12 fill u with rows 8 to 11 and 12 to 15; the two groups
    // themselves may lie anywhere in the vector.
    for (int i = 0; i < 4; ++i) {
        u[i] = pose.displacements(dofs[0] + i);
        u[4 + i] = pose.displacements(dofs[4] + i);
    }
    const Span<const NdArray<float, 3>> nodes = registry.get<CPolylineMesh>(rod).nodes;
    const int e = data.elementIndex;
    const NdArray<float, 3>& a = nodes[size_t(e)];
    // The wrap serves a closed rod, whose last element runs back to the first node: with 4 nodes,
    // element 3 joins nodes 3 and 0. If the last element is 2, as on an open rod of 4 nodes, it
    // never acts. The node list must not be empty, as the remainder by zero is undefined.
    const NdArray<float, 3>& b = nodes[size_t((e + 1) % isize(nodes))];
    // Indexed by element, not by node, and taken from the same pose as the displacements, so the
    // two belong to one time step.
    const NdArray<float, 3>& axis = pose.frameAxes[size_t(e)];
    // The tiny addend keeps a zero axis from giving 0/0: d then becomes zero instead of NaN. At
    // ordinary lengths it is lost in rounding, so (0, 0, 2) still gives a length of 2 and d = (0,
    // 0, 1).
    const float length =
        std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) + 1.17549435e-38f;
    // The loads below read four floats while the node arrays hold three; these copies supply a
    // zero fourth lane instead of reading past the end.
    const float x0[4] = {a[0], a[1], a[2], 0.0f}, x1[4] = {b[0], b[1], b[2], 0.0f};
    const float d[4] = {axis[0] / length, axis[1] / length, axis[2] / length, 0.0f};
    // The span refers to the local u, so it is valid only during this call.
    EvalRodElementRotationToRigidConstraint(detail::RigidState<S>(registry, info.actors[0]).rotation,
                                            detail::Root(registry, rod), Simd<float, 4>::LoadUnaligned(x0),
                                            Simd<float, 4>::LoadUnaligned(x1), Simd<float, 4>::LoadUnaligned(d),
                                            Span<const float>(u, 8), data.refFrame, target, c, J, dTarget);
    active = true;
}

// both time steps of every evaluation
template NdArray<float, 3> GetNodeDisplacement<TimeStep::Current>(const entt::registry&, entt::entity, const int*);
// The template bodies are in this source file, so other sources can link only to the instances
// listed here. A new evaluation needs an entry for each time step, and a changed signature must be
// changed here too.
template void EvalConstraint_JointRotationRange<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::JointRotationRange>&, ConstraintValue*, ConstraintJacobian<6>*, bool&);
template void EvalConstraint_JointRotationTracking<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::JointRotationTracking>&, const Quaternion&, ConstraintValue*,
    ConstraintJacobian<6>*, ConstraintJacobian<3>*, bool&);
template void EvalConstraint_RigidPivotPosition<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::RigidPivotPosition>&, const NdArray<float, 3>&, ConstraintValue*,
    ConstraintJacobian<6>*, ConstraintJacobian<3>*, bool&);
template void EvalConstraint_RigidPivotToRigidTarget<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::RigidPivotToRigidTarget>&, const TransformRT&, ConstraintValue*,
    ConstraintJacobian<6>*, ConstraintJacobian<6>*, bool&);
template void EvalConstraint_RigidPrismaticJoint<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::RigidPrismaticJoint>&, ConstraintValue*, ConstraintJacobian<9>*, bool&);
template void EvalConstraint_RigidSphericalJoint<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::RigidSphericalJoint>&, ConstraintValue*, ConstraintJacobian<12>*, bool&);
template void EvalConstraint_DeformableNodePosition<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::DeformableNodePosition>&, const NdArray<float, 3>&, ConstraintValue*,
    ConstraintJacobian<3>*, ConstraintJacobian<3>*, bool&);
template void EvalConstraint_DeformableNodeToRigid<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::DeformableNodeToRigid>&, ConstraintValue*, ConstraintJacobian<9>*, bool&);
template void EvalConstraint_DeformableNodeToDeformableNode<TimeStep::Current>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::DeformableNodeToDeformableNode>&, ConstraintValue*, ConstraintJacobian<6>*,
    bool&);
// The same set for the stage-start state; an entry left out shows up only as an undefined symbol
// at link time, where something calls it.
template NdArray<float, 3> GetNodeDisplacement<TimeStep::StageStart>(const entt::registry&, entt::entity, const int*);
template void EvalConstraint_JointRotationRange<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::JointRotationRange>&, ConstraintValue*, ConstraintJacobian<6>*, bool&);
template void EvalConstraint_JointRotationTracking<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::JointRotationTracking>&, const Quaternion&, ConstraintValue*,
    ConstraintJacobian<6>*, ConstraintJacobian<3>*, bool&);
template void EvalConstraint_RigidPivotPosition<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::RigidPivotPosition>&, const NdArray<float, 3>&, ConstraintValue*,
    ConstraintJacobian<6>*, ConstraintJacobian<3>*, bool&);
template void EvalConstraint_RigidPivotToRigidTarget<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::RigidPivotToRigidTarget>&, const TransformRT&, ConstraintValue*,
    ConstraintJacobian<6>*, ConstraintJacobian<6>*, bool&);
template void EvalConstraint_RigidPrismaticJoint<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::RigidPrismaticJoint>&, ConstraintValue*, ConstraintJacobian<9>*, bool&);
template void EvalConstraint_RigidSphericalJoint<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::RigidSphericalJoint>&, ConstraintValue*, ConstraintJacobian<12>*, bool&);
template void EvalConstraint_DeformableNodePosition<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::DeformableNodePosition>&, const NdArray<float, 3>&, ConstraintValue*,
    ConstraintJacobian<3>*, ConstraintJacobian<3>*, bool&);
template void EvalConstraint_DeformableNodeToRigid<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::DeformableNodeToRigid>&, ConstraintValue*, ConstraintJacobian<9>*, bool&);
template void EvalConstraint_DeformableNodeToDeformableNode<TimeStep::StageStart>(const entt::registry&, const CConstraintInfo&,
    const CConstraintData<ConstraintType::DeformableNodeToDeformableNode>&, ConstraintValue*, ConstraintJacobian<6>*,
    bool&);

// The rod element's two instances stand together here instead of in the blocks above.
template void EvalConstraint_RodElementRotationToRigid<TimeStep::Current>(
    const entt::registry&, const CConstraintInfo&, const CConstraintData<ConstraintType::RodElementRotationToRigid>&,
    const Quaternion&, ConstraintValue*, ConstraintJacobian<11>*, ConstraintJacobian<3>*, bool&);
template void EvalConstraint_RodElementRotationToRigid<TimeStep::StageStart>(
    const entt::registry&, const CConstraintInfo&, const CConstraintData<ConstraintType::RodElementRotationToRigid>&,
    const Quaternion&, ConstraintValue*, ConstraintJacobian<11>*, ConstraintJacobian<3>*, bool&);

}  // namespace tavik
