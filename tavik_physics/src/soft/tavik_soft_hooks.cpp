/*
 * Carries a soft actor's displacements and velocities through a time step. The current values are
 * first saved as the previous ones, from which the integration histories are started; each stage
 * then derives its start state from those histories. Before a stage's solve a predictor may
 * replace the first iterate, and it leaves x untouched when it declines. During the solve x is
 * rewritten from the solver's vectors, and afterwards the stage's velocity is the change of x over
 * the stage. Each stage's results go back into the histories, from which the end values of the
 * step are formed, so the hooks depend on running in that order.
 */
#include "soft/tavik_soft_hooks.h"

#include "world/tavik_integration.h"
#include "rigid/tavik_rigid_step.h"
#include "deformable/tavik_rigid_turn.h"

#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/solvers/net_correction.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tavik::soft {

namespace soft_hooks_detail {

template <typename Slice>
void Resize(Slice& slice, int n) {
    // A slice that already has n rows is not resized, so its values survive the call.
    if (slice.value.Rows() != n) slice.value.Resize(n, 1);
}

template <typename A, typename B>
void Copy(const A& from, B& to) {
    // The shorter slice sets the count and the destination is never resized: entries of a longer
    // destination past that count keep their old values.
    const int n = std::min(from.value.Rows(), to.value.Rows());
    std::copy(from.value.data(), from.value.data() + n, to.value.data());
}

template <typename Slice>
void Zero(Slice& slice) {
    std::fill(slice.value.data(), slice.value.data() + slice.value.Rows(), 0.0f);
}

}  // namespace soft_hooks_detail

void EntityIncrementStep(OwnSoft, NotRom, const DisplacementSlice<TimeStep::Current>& x,
                         VelocitySlice<TimeStep::Current>& v, DisplacementSlice<TimeStep::Previous>& xPrev,
                         VelocitySlice<TimeStep::Previous>& vPrev) {
    using namespace soft_hooks_detail;
    // Both copies come before the clearing; with v zeroed first, vPrev would receive zeros and the
    // step would lose its starting velocity.
    Copy(x, xPrev);
    Copy(v, vPrev);
    Zero(v);
}

void EntityPreFirstStage(OwnSoft, NotRom, const CTimeIntegratorState& state,
                         const DisplacementSlice<TimeStep::Previous>& xPrev,
                         const VelocitySlice<TimeStep::Previous>& vPrev, CIntegrationDisplacementSlices& displacements,
                         CIntegrationVelocitySlices<DisplacementLayer::Default>& velocities,
                         CDisplacementStep& displacementStep, CVelocityStep<DisplacementLayer::Default>& velocityStep) {
    // Reads what EntityIncrementStep saved, so it has to run after that hook and before the first
    // EntityPreStage, which draws on the histories started here.
    integration::ApplyTimeIntegrationStepStart(state, displacements, displacementStep, xPrev);
    integration::ApplyTimeIntegrationStepStart(state, velocities, velocityStep, vPrev);
}

void EntityPreStage(OwnSoft, NotRom, const CTimeIntegratorState& state, CDisplacementStep& displacements,
                    CVelocityStep<DisplacementLayer::Default>& velocities,
                    DisplacementSlice<TimeStep::StageStart>& xs, VelocitySlice<TimeStep::StageStart>& vs) {
    using integration::TimeTarget;
    // The xs formed here is the base of the predictors and of the velocity in EntityPostStage, so
    // it has to stay unchanged until the stage ends.
    integration::details::ApplyTimeIntegration<TimeTarget::StageStart, std::monostate>(std::monostate{}, state,
                                                                                      displacements, xs);
    integration::details::ApplyTimeIntegration<TimeTarget::StageStart, std::monostate>(std::monostate{}, state,
                                                                                      velocities, vs);
}

bool CarriesMotion(const VelocitySlice<TimeStep::StageStart>& v) {
    float fastest = 0;
    for (int i = 0; i + 2 < v.value.Rows(); i += 3) {
        const float a = v.value(i), b = v.value(i + 1), c = v.value(i + 2);
        // Squared speeds are compared, which spares a root per node. The order of the arguments
        // matters: std::max returns its first one when the second is a NaN, so such a node leaves
        // fastest as it was.
        fastest = std::max(fastest, (a * a + b * b) + c * c);
    }
    // An infinite square, also one that overflowed, passes the first test and fails the second, so
    // the answer is then false.
    return fastest >= rigid::kRestingSpeed * rigid::kRestingSpeed && std::isfinite(fastest);
}

void PredictDisplacement(const CTimeIntegratorState& state, const CDirichletBC<float>& dirichlet,
                         const DisplacementSlice<TimeStep::StageStart>& xs,
                         const VelocitySlice<TimeStep::StageStart>& vs, const NdArray<float, 3>& normal,
                         DisplacementSlice<TimeStep::Current>& x) {
    const float h = state.stageStepSize;
    const int n = x.value.Rows();
    // Written as !(h > 0) so that a NaN step is refused along with zero and negative ones; x then
    // keeps its values.
    if (!(h > 0) || !std::isfinite(h) || xs.value.Rows() != n || vs.value.Rows() != n) return;
    // the held entries' values, put back after the carry
    thread_local std::vector<std::pair<int, float>> held;
    // The buffer keeps its capacity between calls on the same thread, so the entries of the last
    // call have to be dropped first.
    held.clear();
    for (const auto* list : {&dirichlet.poseIndices, &dirichlet.dofIndices})
        for (const int32_t i : *list)
            if (i >= 0 && i < n) held.emplace_back(i, x.value(i));
    for (int i = 0; i + 2 < n; i += 3) {
        const float v[3] = {vs.value(i), vs.value(i + 1), vs.value(i + 2)};
        // Only motion against the normal is removed: with normal (0,0,1), velocity (1,0,-2) gives
        // into = -2 and is carried as (1,0,0), while (1,0,2) gives 0 and is carried whole. A zero
        // normal also gives 0.
        const float into = std::min(0.0f, (v[0] * normal[0] + v[1] * normal[1]) + v[2] * normal[2]);
        for (int c = 0; c < 3; ++c) x.value(i + c) = std::fma(h, v[c] - into * normal[c], xs.value(i + c));
    }
    for (const auto& [i, value] : held) x.value(i) = value;
}

bool PredictTurn(const CTimeIntegratorState& state, const CDirichletBC<float>& dirichlet,
                 Span<const NdArray<float, 3>> rest, const CLumpedMassMatrix& lumped,
                 const DisplacementSlice<TimeStep::StageStart>& xs, const VelocitySlice<TimeStep::StageStart>& vs,
                 DisplacementSlice<TimeStep::Current>& x) {
    const int nodes = isize(rest), n = 3 * nodes;
    // A single held entry rules this predictor out; PredictTurnAboutHold is the one that accepts
    // holds.
    if (xs.value.Rows() != n || vs.value.Rows() != n || x.value.Rows() != n || isize(lumped) != n ||
        !dirichlet.poseIndices.empty() || !dirichlet.dofIndices.empty())
        return false;
    // Current places are formed in double from rest position and stage-start displacement, and the
    // result is rounded to float only when x is written.
    const auto place = [&](int i, int c) { return double(rest[size_t(i)][c]) + double(xs.value(3 * i + c)); };
    deformable::RigidTurn turn;
    // x is written only after the turn has been accepted, so a false return leaves the whole
    // iterate as it was.
    if (!deformable::TurnOverStep(
            nodes, double(state.stageStepSize), place, [&](int i, int c) { return double(vs.value(3 * i + c)); },
            [&](int i) { return double(lumped[size_t(3 * i)]); }, turn))
        return false;
    for (int i = 0; i < nodes; ++i) {
        const double p[3] = {place(i, 0), place(i, 1), place(i, 2)};
        double moved[3];
        deformable::TurnedOffset(turn, p, moved);
        for (int c = 0; c < 3; ++c) x.value(3 * i + c) = float(double(xs.value(3 * i + c)) + moved[c]);
    }
    return true;
}

bool PredictTurnAboutHold(const CTimeIntegratorState& state, const CDirichletBC<float>& dirichlet,
                          Span<const NdArray<float, 3>> rest, const CLumpedMassMatrix& lumped,
                          const ConsistentMass& consistent, const NdArray<float, 3>& gravity,
                          const DisplacementSlice<TimeStep::StageStart>& xs,
                          const VelocitySlice<TimeStep::StageStart>& vs, DisplacementSlice<TimeStep::Current>& x) {
    const int nodes = isize(rest), n = 3 * nodes;
    if (xs.value.Rows() != n || vs.value.Rows() != n || x.value.Rows() != n || isize(lumped) != n) return false;
    // whole nodes held, their entries' values put back after the turn
    const auto& dofs = dirichlet.dofIndices;
    // A linear search of the held list, run up to three times per held entry below, so the cost
    // grows with the square of that list's length.
    const auto holds = [&](int dof) { return std::find(dofs.begin(), dofs.end(), dof) != dofs.end(); };
    thread_local std::vector<int> heldNodes;
    heldNodes.clear();
    for (const int dof : dofs) {
        const int node = dof / 3;
        // Entries 6, 7 and 8 together hold node 2; with 8 absent the node could still slide along
        // one axis, and the function gives up.
        if (dof < 0 || dof >= n || !holds(3 * node) || !holds(3 * node + 1) || !holds(3 * node + 2)) return false;
        // Only the node's first entry adds it, so 6, 7 and 8 list node 2 once rather than three
        // times.
        if (dof % 3 == 0) heldNodes.push_back(node);
    }
    // Each held pose entry must also be among the held DoFs, which lets the save and restore below
    // go through dofs alone.
    for (const int pose : dirichlet.poseIndices)
        if (!holds(pose)) return false;
    const auto place = [&](int i, int c) { return double(rest[size_t(i)][c]) + double(xs.value(3 * i + c)); };
    const double g[3] = {gravity[0], gravity[1], gravity[2]};
    deformable::RigidTurn turn;
    if (!deformable::TurnAboutHold(
            nodes, double(state.stageStepSize), heldNodes, g, place,
            [&](int i, int c) { return double(vs.value(3 * i + c)); },
            [&](const double* v, double* out) {
                // Without a pattern the mass acts as a diagonal, each entry of v scaled by its own
                // lumped mass.
                if (consistent.pattern == nullptr) {
                    for (int i = 0; i < n; ++i) out[i] = double(lumped[size_t(i)]) * v[i];
                    return true;
                }
                return MassTimes(SnleProblem<float>::ActorMass{consistent.pattern, consistent.values, 0}, v, n, out);
            },
            turn))
        return false;
    thread_local std::vector<std::pair<int, float>> held;
    held.clear();
    // The indices need no range check here, as the loop over dofs has already returned on one
    // outside 0 to n - 1.
    for (const int dof : dofs) held.emplace_back(dof, x.value(dof));
    for (int i = 0; i < nodes; ++i) {
        const double p[3] = {place(i, 0), place(i, 1), place(i, 2)};
        double moved[3];
        deformable::TurnedOffset(turn, p, moved);
        for (int c = 0; c < 3; ++c) x.value(3 * i + c) = float(double(xs.value(3 * i + c)) + moved[c]);
    }
    // The turn wrote the held nodes too, so their saved values go back last.
    for (const auto& [i, value] : held) x.value(i) = value;
    return true;
}

void EntityPostStage(OwnSoft, NotRom, const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const DisplacementSlice<TimeStep::StageStart>& xs, DisplacementSlice<TimeStep::Current>& x,
                     VelocitySlice<TimeStep::Current>& v, CDisplacementStep& displacements,
                     CVelocityStep<DisplacementLayer::Default>& velocities) {
    using namespace soft_hooks_detail;
    const float r = 1.0f / state.stageStepSize;
    const int n = x.value.Rows();
    Resize(v, n);
    // With x_s = 0.10, x = 0.13 and a stage of 0.01, v is 3.
    for (int i = 0; i < n; ++i) v.value(i) = (x.value(i) - xs.value(i)) * r;
    // Comes after the velocity is formed and before the copies below, so a diverged stage enters
    // the histories as zeros and not as its failed iterate.
    if (status.stageStatus == ConvergenceStatus::Diverged) {
        Zero(x);
        Zero(v);
    }
    // The cast turns a negative stage index into a huge one, so it fails both size tests and
    // nothing is stored.
    const auto s = size_t(state.stageIndex);
    if (s < displacements.stages.size()) Copy(x, displacements.stages[s]);
    if (s < velocities.stages.size()) Copy(v, velocities.stages[s]);
}

void EntityPostLastStage(OwnSoft, NotRom, const CTimeIntegratorState& state,
                         CDisplacementStep& displacements,
                         CVelocityStep<DisplacementLayer::Default>& velocities,
                         DisplacementSlice<TimeStep::Current>& x, VelocitySlice<TimeStep::Current>& v) {
    using integration::TimeTarget;
    // Overwrites the last stage's x and v with values formed from the histories, so the last
    // EntityPostStage must have stored its entries before this runs.
    integration::details::ApplyTimeIntegration<TimeTarget::StepEnd, std::monostate>(std::monostate{}, state,
                                                                                   displacements, x);
    integration::details::ApplyTimeIntegration<TimeTarget::StepEnd, std::monostate>(std::monostate{}, state,
                                                                                   velocities, v);
}

void EntityPostNewSolution(ConstVectorView solution, OwnSoft, NotRom, const CDofOffset& offset,
                           const CActorDofInfo& info, DisplacementSlice<TimeStep::Current>& x) {
    soft_hooks_detail::Resize(x, info.posesSize);
    // The solution is addressed by pose offset, whereas increments use the DoF offset; the two can
    // differ within one island.
    const float* from = solution.data() + offset.posesOffset;
    std::copy(from, from + info.posesSize, x.value.data());
}

void EntityPostNewIncrement(ConstVectorView solution, ConstVectorView increment, OwnSoft, NotRom,
                            const CDofOffset& offset, const CActorDofInfo& info,
                            DisplacementSlice<TimeStep::Current>& x) {
    soft_hooks_detail::Resize(x, info.posesSize);
    const float* s = solution.data() + offset.posesOffset;
    const float* d = increment.data() + offset.dofsOffset;
    // Limited to the smaller size so that neither segment is read past its end; entries of x
    // beyond n are not written.
    const int n = std::min(info.posesSize, info.dofsSize);
    for (int i = 0; i < n; ++i) x.value(i) = s[i] + d[i];
}

void EntityGetSolution(SolutionView segment, const DisplacementSlice<TimeStep::Current>& x) {
    // The segment is a view of fixed length: if x is shorter, the rest of the segment keeps what
    // it held.
    const int n = std::min(segment.Rows(), x.value.Rows());
    std::copy(x.value.data(), x.value.data() + n, segment.data());
}

void EntitySetSolution(ConstVectorView segment, DisplacementSlice<TimeStep::Current>& x) {
    // Here the segment decides the size of x, the reverse of EntityGetSolution, where the overlap
    // of the two is copied.
    soft_hooks_detail::Resize(x, segment.Rows());
    std::copy(segment.data(), segment.data() + segment.Rows(), x.value.data());
}

float GetActorMass(const entt::registry& registry, entt::entity e) {
    TAVIK_ASSERT((registry.all_of<TagSoftActor>(e)), "Expected soft actor.");
    const CSoftMaterialParams* material = registry.try_get<CSoftMaterialParams>(e);
    const CTetrahedralMesh* mesh = registry.try_get<CTetrahedralMesh>(e);
    // An actor lacking its material or mesh weighs 0, so a caller that divides by the mass has to
    // allow for that.
    if (material == nullptr || mesh == nullptr || mesh->mesh == nullptr) return 0.0f;
    return material->density * mesh->mesh->GetTotalMeasure();
}

}  // namespace tavik::soft
