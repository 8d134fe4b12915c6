/*
 * Carries a rod's pose and velocity through a time step and in and out of the solver's flat
 * vectors. A step runs EntityIncrementStep, PreStepRodActor and EntityPreFirstStage, then for each
 * stage EntityPreStage, an optional turn prediction, the solve and EntityPostStage, and finally
 * EntityPostLastStage. The stages communicate through the pose and velocity histories, which the
 * stage hooks fill and the last hook combines. Displacements are interleaved as x, y, z and twist
 * per node, so entry 4 i + 3 is a twist throughout.
 */
#include "rod/tavik_rod_hooks.h"

#include "deformable/tavik_actor_boundary_conditions.h"
#include "ecs/tavik_ecs_invoker.h"
#include "shape/tavik_rod.h"
#include "world/tavik_integration.h"
#include "deformable/tavik_rigid_turn.h"

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik::rod {

namespace rod_hooks_detail {

template <typename Slice>
void Zero(Slice& slice) {
    std::fill(slice.value.data(), slice.value.data() + slice.value.Rows(), 0.0f);
}

// Copies into `to`'s own storage: sizes never change after creation, so nothing allocates.
void CopyPose(const RodPose& from, RodPose& to) {
    if (to.displacements.Rows() != from.displacements.Rows()) to.displacements.Resize(from.displacements.Rows(), 1);
    std::copy(from.displacements.data(), from.displacements.data() + from.displacements.Rows(), to.displacements.data());
    if (to.frameAxes.size() != from.frameAxes.size()) to.frameAxes.resize(from.frameAxes.size());
    std::copy(from.frameAxes.begin(), from.frameAxes.end(), to.frameAxes.begin());
}

// Poses store displacements, which give node positions only together with the rest nodes, so the
// pose integration calls take them as metadata. The velocity calls need none and pass
// std::monostate.
integration::RodIntegrationMetadata RestOf(const CPolylineMesh& polyline) { return polyline.nodes; }

}  // namespace rod_hooks_detail

void EntityIncrementStep(OwnRod, CRodPose<TimeStep::Current>& pose, VelocitySlice<TimeStep::Current>& v,
                         VelocitySlice<TimeStep::Previous>& vPrev, CRodPose<TimeStep::Previous>& previous,
                         CIntegrationRodPoses& poses) {
    using namespace rod_hooks_detail;
    VectorXf& u = pose.value.displacements;
    // Subtracting the same twist from every old pose keeps the differences: a current twist of 0.3
    // and an old one of 0.1 become 0 and -0.2, still 0.3 apart. The size check passes over old
    // poses too short to hold entry i.
    for (int i = 3; i < u.Rows(); i += 4) {
        const float twist = u(i);
        u(i) = 0.0f;
        for (RodPoseContainer& old : poses.prevSteps)
            if (i < old.value.displacements.Rows()) old.value.displacements(i) -= twist;
    }
    // Copied after the loop so that the previous pose also has zero twists and agrees with the
    // shifted history.
    CopyPose(pose.value, previous.value);
    const int n = std::min(v.value.Rows(), vPrev.value.Rows());
    // The velocity must be saved before Zero clears it, since EntityPreFirstStage feeds vPrev into
    // the velocity history.
    std::copy(v.value.data(), v.value.data() + n, vPrev.value.data());
    Zero(v);
}

void EntityPreFirstStage(OwnRod, const CTimeIntegratorState& state, const CPolylineMesh& polyline,
                         const VelocitySlice<TimeStep::Previous>& vPrev,
                         CIntegrationVelocitySlices<DisplacementLayer::Default>& velocities,
                         const CRodPose<TimeStep::Previous>& previous, CIntegrationRodPoses& poses,
                         CVelocityStep<DisplacementLayer::Default>& velocityStep, CRodPoseStep& poseStep) {
    using namespace rod_hooks_detail;
    integration::ApplyTimeIntegrationStepStart(state, velocities, velocityStep, vPrev);
    integration::details::ApplyTimeIntegrationStepStart<integration::RodIntegrationMetadata, RodPoseContainer>(
        RestOf(polyline), state, poses, poseStep, previous);
}

void EntityPreStage(OwnRod, const CTimeIntegratorState& state, const CPolylineMesh& polyline,
                    CVelocityStep<DisplacementLayer::Default>& velocities,
                    VelocitySlice<TimeStep::StageStart>& vs, CRodPoseStep& poses,
                    CRodPose<TimeStep::StageStart>& stageStart) {
    using namespace rod_hooks_detail;
    using integration::TimeTarget;
    integration::details::ApplyTimeIntegration<TimeTarget::StageStart, std::monostate>(std::monostate{}, state,
                                                                                      velocities, vs);
    integration::details::ApplyTimeIntegration<TimeTarget::StageStart, integration::RodIntegrationMetadata>(
        RestOf(polyline), state, poses, stageStart);
}

bool LeavesFree(const CDirichletBC<float>* held, const CPolylineMesh* polyline) {
    if (held == nullptr || (held->dofIndices.empty() && held->poseIndices.empty())) return true;
    if (polyline == nullptr || polyline->closed || polyline->nodes.empty()) return false;
    // The padding entry is the last node's twist: an open rod of 5 nodes has 20 entries, so it is
    // 19. Both lists must hold exactly that one index; a second entry, even a repeat of 19, makes
    // the rod count as held.
    const int padding = 4 * isize(polyline->nodes) - 1;
    return held->dofIndices.size() == 1 && held->dofIndices[0] == padding && held->poseIndices.size() == 1 &&
           held->poseIndices[0] == padding;
}

namespace {

// The rod's nodes and element frames turned by `turn`, its twists kept.
void TurnPose(const CPolylineMesh& polyline, const deformable::RigidTurn& turn, CRodPose<TimeStep::Current>& pose) {
    const int nodes = isize(polyline.nodes);
    VectorXf& u = pose.value.displacements;
    const auto place = [&](int i, int c) { return double(polyline.nodes[size_t(i)][c]) + double(u(4 * i + c)); };
    for (int i = 0; i < nodes; ++i) {
        // The position is read in full before this node's entries are written, and no other node's
        // entries are touched, so the update can run in place.
        const double p[3] = {place(i, 0), place(i, 1), place(i, 2)};
        double moved[3];
        deformable::TurnedOffset(turn, p, moved);
        // TurnedOffset yields a change of position, which is therefore added to the displacement.
        // Only c = 0 to 2 are written, leaving the twist at 4 i + 3.
        for (int c = 0; c < 3; ++c) u(4 * i + c) = float(double(u(4 * i + c)) + moved[c]);
    }
    for (NdArray<float, 3>& axis : pose.value.frameAxes) {
        // Axes are directions, so they get the rotation without any translation. The copy is
        // needed because the rows overwrite the axis while later rows still need its old
        // components.
        const double a[3] = {axis[0], axis[1], axis[2]};
        for (int r = 0; r < 3; ++r) {
            const double* row = turn.rotation[r];
            axis[size_t(r)] = float(row[0] * a[0] + row[1] * a[1] + row[2] * a[2]);
        }
    }
}

}  // namespace

bool PredictTurn(const CTimeIntegratorState& state, const CPolylineMesh& polyline, const CNodalMasses& masses,
                 const VelocitySlice<TimeStep::StageStart>& vs, CRodPose<TimeStep::Current>& pose) {
    const int nodes = isize(polyline.nodes);
    const VectorXf& u = pose.value.displacements;
    // Every array must match the node count before the callbacks index into it; otherwise the pose
    // is left unchanged and no turn is reported.
    if (u.Rows() != 4 * nodes || vs.value.Rows() != 4 * nodes || isize(masses.values) != nodes) return false;
    const auto place = [&](int i, int c) { return double(polyline.nodes[size_t(i)][c]) + double(u(4 * i + c)); };
    deformable::RigidTurn turn;
    if (!deformable::TurnOverStep(
            nodes, double(state.stageStepSize), place, [&](int i, int c) { return double(vs.value(4 * i + c)); },
            [&](int i) { return double(masses.values[size_t(i)]); }, turn))
        return false;
    // The turn is complete before the pose changes. That order matters because `place` reads the
    // very displacements that TurnPose overwrites.
    TurnPose(polyline, turn, pose);
    return true;
}

bool PredictTurnAboutHold(const CTimeIntegratorState& state, const CPolylineMesh& polyline, const CNodalMasses& masses,
                          const CDirichletBC<float>& held, const NdArray<float, 3>& gravity,
                          const VelocitySlice<TimeStep::StageStart>& vs, CRodPose<TimeStep::Current>& pose) {
    const int nodes = isize(polyline.nodes);
    const VectorXf& u = pose.value.displacements;
    if (u.Rows() != 4 * nodes || vs.value.Rows() != 4 * nodes || isize(masses.values) != nodes) return false;
    // whole nodes held (three coordinates each), beside twists and the padding
    std::vector<int> heldNodes;
    const auto holds = [&](int dof) {
        return std::find(held.dofIndices.begin(), held.dofIndices.end(), dof) != held.dofIndices.end();
    };
    for (const int dof : held.dofIndices) {
        // Entries 4 i + 3 are twists, including the open rod's padding, and do not pin a position.
        if (dof % 4 == 3) continue;
        const int node = dof / 4;
        // A node held in only some coordinates rules out the prediction: holding 4 and 5 without 6
        // returns false. Each test searches the whole list, so the cost grows with the square of
        // the number of held entries.
        if (!holds(4 * node) || !holds(4 * node + 1) || !holds(4 * node + 2)) return false;
        // Adding the node only at its x entry lists it once: 4, 5 and 6 all pass the check, but
        // only 4 adds node 1.
        if (dof % 4 == 0) heldNodes.push_back(node);
    }
    const auto place = [&](int i, int c) { return double(polyline.nodes[size_t(i)][c]) + double(u(4 * i + c)); };
    const double g[3] = {gravity[0], gravity[1], gravity[2]};
    deformable::RigidTurn turn;
    if (!deformable::TurnAboutHold(
            nodes, double(state.stageStepSize), heldNodes, g, place,
            [&](int i, int c) { return double(vs.value(4 * i + c)); },
            [&](const double* v, double* out) {
                // Applies the lumped mass matrix to a vector of three values per node, without
                // twists, unlike the four-value layout of u. Entry 7 is the y value of node 2 and
                // is scaled by that node's mass.
                for (int i = 0; i < 3 * nodes; ++i) out[i] = double(masses.values[size_t(i / 3)]) * v[i];
                return true;
            },
            turn))
        return false;
    TurnPose(polyline, turn, pose);
    return true;
}

void EntityPostStage(OwnRod, const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const CRodPose<TimeStep::StageStart>& stageStart, CRodPose<TimeStep::Current>& pose,
                     VelocitySlice<TimeStep::Current>& v,
                     CVelocityStep<DisplacementLayer::Default>& velocities, CRodPoseStep& poses,
                     const CReferenceElementFrameAxes& restAxes) {
    using namespace rod_hooks_detail;
    VectorXf& u = pose.value.displacements;
    const VectorXf& us = stageStart.value.displacements;
    const int n = u.Rows();
    if (v.value.Rows() != n) v.value.Resize(n, 1);
    const float r = 1.0f / state.stageStepSize;
    // Twist entries are differenced like positions, giving twist rates. With u = 0.03, us = 0.01
    // and a stage step of 0.01 the velocity is 2.
    for (int i = 0; i < n; ++i) v.value(i) = (u(i) - us(i)) * r;
    // The reset comes before the stage entries are stored, so the histories receive the rest pose
    // and zero velocity instead of the diverged values. Zero displacement alone is not the rest
    // pose; the frame axes must be restored with it.
    if (status.stageStatus == ConvergenceStatus::Diverged) {
        std::fill(u.data(), u.data() + n, 0.0f);
        Zero(v);
        pose.value.frameAxes.assign(restAxes.axes.begin(), restAxes.axes.end());
    }
    const auto s = size_t(state.stageIndex);
    // The stage entry is written only where the history has a slot for this index; otherwise the
    // current pose and velocity are still updated.
    if (s < poses.stages.size()) CopyPose(pose.value, poses.stages[s].value);
    if (s < velocities.stages.size()) {
        VectorXf& stage = velocities.stages[s].value;
        if (stage.Rows() != n) stage.Resize(n, 1);
        std::copy(v.value.data(), v.value.data() + n, stage.data());
    }
}

void EntityPostLastStage(OwnRod, const CTimeIntegratorState& state, const CPolylineMesh& polyline,
                         CRodPose<TimeStep::Current>& pose, VelocitySlice<TimeStep::Current>& v,
                         CVelocityStep<DisplacementLayer::Default>& velocities,
                         CRodPoseStep& poses) {
    using namespace rod_hooks_detail;
    using integration::TimeTarget;
    // Replaces the last stage's pose and velocity with the step end result, so EntityPostStage
    // must already have stored every stage the scheme combines.
    integration::details::ApplyTimeIntegration<TimeTarget::StepEnd, integration::RodIntegrationMetadata>(
        RestOf(polyline), state, poses, pose);
    integration::details::ApplyTimeIntegration<TimeTarget::StepEnd, std::monostate>(std::monostate{}, state,
                                                                                   velocities, v);
}

void EntityPostNewSolution(ConstVectorView solution, OwnRod, const CDofOffset& offset, const CActorDofInfo& info,
                           CRodPose<TimeStep::Current>& pose) {
    // The segment has to hold all displacements and then all axes: an open rod with 5 nodes and 4
    // elements needs 20 + 12 = 32 floats.
    EntitySetSolution(ConstVectorView(solution.data() + offset.posesOffset, info.posesSize), pose);
}

void EntityPostNewIncrement(ConstVectorView solution, ConstVectorView increment, OwnRod, const CDofOffset& offset,
                            const CActorDofInfo& info, const CPolylineMesh& polyline, CRodPose<TimeStep::Current>& pose) {
    // The solution and the increment use different offsets because their layouts differ: the
    // stored pose has frame axes after its n displacement values, while the increment has only n
    // values.
    const int n = info.dofsSize;
    const float* stored = solution.data() + offset.posesOffset;
    // the iterate's axes, then moved in place
    DynamicArray<NdArray<float, 3>>& axes = pose.value.frameAxes;
    // Starting from the stored axes, not those already in the pose, keeps repeated calls from
    // accumulating: two increments tried on one solution both start from the same state. The axes
    // are then both input and output of ApplyLieDeltaToPose.
    for (size_t e = 0; e < axes.size(); ++e) axes[e] = {stored[n + 3 * e], stored[n + 3 * e + 1], stored[n + 3 * e + 2]};
    ApplyLieDeltaToPose(polyline.nodes, ConstDisplacementView(stored, n), Span<const NdArray<float, 3>>(axes.data(), axes.size()),
                        ConstDisplacementView(increment.data() + offset.dofsOffset, n),
                        DisplacementView(pose.value.displacements.data(), n),
                        Span<NdArray<float, 3>>(axes.data(), axes.size()));
}

// Inverse of EntitySetSolution; the two must keep the same layout. The segment's length is not
// checked, so the caller must size it for the displacements plus three floats per axis.
void EntityGetSolution(SolutionView segment, const CRodPose<TimeStep::Current>& pose) {
    const VectorXf& u = pose.value.displacements;
    const int n = u.Rows();
    std::copy(u.data(), u.data() + n, segment.data());
    float* axes = segment.data() + n;
    for (const NdArray<float, 3>& a : pose.value.frameAxes) {
        axes[0] = a[0];
        axes[1] = a[1];
        axes[2] = a[2];
        axes += 3;
    }
}

// The counts come from the pose, not from the segment, so the pose must already have its final
// sizes and the segment must be at least that long.
void EntitySetSolution(ConstVectorView segment, CRodPose<TimeStep::Current>& pose) {
    VectorXf& u = pose.value.displacements;
    const int n = u.Rows();
    std::copy(segment.data(), segment.data() + n, u.data());
    const float* axes = segment.data() + n;
    for (NdArray<float, 3>& a : pose.value.frameAxes) {
        a = {axes[0], axes[1], axes[2]};
        axes += 3;
    }
}

void PreStepRodActor(const CRootTransform& root, const CFullSparsityPattern& pattern,
                     const CDofPositionsBC* inWorldBC, CDirichletBC<float>& dirichlet, const CPolylineMesh& polyline) {
    // The lists are rebuilt from nothing each step, so conditions of an earlier step cannot linger
    // and the padding entry is not added twice.
    dirichlet.dofIndices.clear();
    dirichlet.poseIndices.clear();
    dirichlet.poseValues.clear();
    dirichlet.colValueIndices.clear();
    const Span<const NdArray<float, 3>> X = polyline.nodes;
    if (inWorldBC != nullptr && !inWorldBC->poseIndices.empty()) {
        const DynamicArray<int32_t>& dofs = inWorldBC->dofIndices;
        const DynamicArray<float>& targets = inWorldBC->poseValues;
        dirichlet.dofIndices.append(dofs.begin(), dofs.end());
        dirichlet.poseIndices.append(inWorldBC->poseIndices.begin(), inWorldBC->poseIndices.end());
        dirichlet.colValueIndices.append(inWorldBC->colValueIndices.begin(), inWorldBC->colValueIndices.end());
        // Starting at zero gives twist entries their target, as the loop below writes only node
        // coordinates.
        dirichlet.poseValues.resize(dofs.size(), 0.0f);
        const TransformRT localFromWorld = Inverse(root.worldFromLocal);
        // the actor interface accepts only whole node triples and zero twists
        for (size_t i = 0; i < dofs.size();) {
            const int k = dofs[i];
            // Moves on by one entry when a coordinate triple does not start here, as at a twist,
            // or when the lists or the rest nodes would be overrun.
            if (k % 4 != 0 || i + 2 >= dofs.size() || i + 2 >= targets.size() || size_t(k / 4) >= X.size()) {
                i += 1;
                continue;
            }
            const NdArray<float, 3> p{targets[i], targets[i + 1], targets[i + 2]};
            const NdArray<float, 3> local = TransformPoint(localFromWorld, p);
            // The solver holds displacements, so the rest position is subtracted: a target at
            // local x = 1.5 for a node resting at x = 1 stores 0.5.
            for (size_t a = 0; a < 3; ++a) dirichlet.poseValues[i + a] = local[a] - X[size_t(k / 4)][a];
            i += 3;
        }
    }
    // No element determines an open rod's last twist, so it is fixed here. It is appended after
    // poseValues was resized, which keeps the value in line with its index. A closed rod has an
    // element at its last node and needs no such entry.
    if (!polyline.closed && !X.empty()) {
        const int last = 4 * int(X.size()) - 1;
        dirichlet.dofIndices.emplace_back(last);
        dirichlet.poseIndices.emplace_back(last);
        dirichlet.poseValues.emplace_back(0.0f);
        AppendColValueIndexCache(pattern, Span<const int>(&last, 1), dirichlet.colValueIndices);
    }
}

float GetActorMass(const entt::registry& registry, entt::entity e) {
    TAVIK_ASSERT((registry.all_of<TagRodActor>(e)), "Expected rod actor.");
    const CNodalMasses* masses = registry.try_get<CNodalMasses>(e);
    // A rod without nodal masses reports zero, so a caller that divides by the result must handle
    // that.
    if (masses == nullptr) return 0.0f;
    float total = 0.0f;
    for (float m : masses->values) total += m;
    return total;
}

}  // namespace tavik::rod

namespace tavik {

void PreStepRodActorAsync(entt::registry& registry, entt::entity e) {
    // The invoker supplies the arguments of PreStepRodActor from the entity's components, so
    // changing that signature changes what is looked up here.
    ecs::InvokerImpl<entt::type_list<>>{}.InvokeOnEntity(&rod::PreStepRodActor, registry, e);
}

}  // namespace tavik
