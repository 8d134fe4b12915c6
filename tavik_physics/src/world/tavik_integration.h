#pragma once
// Integration histories and the three operations that turn them into the values an actor's
// stages read: the step start (from the ends of earlier steps), the stage start and the step end
// (from the step start and the stages solved so far). All three are one kernel, a base value plus
// weighted differences to it, done on each container's own group: linear for vectors and rigid
// velocities, on the rotation group for rigid transforms, articulated poses and rod frames.
#include <world/tavik_common_components.h>
#include <tavik/span.h>
#include <tavik_core/articulated_body/articulated_body.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik {

namespace integration {

// Which slice ApplyTimeIntegration writes: the stage start (stage-start weights) or the step end
// (step-end weights).
enum class TimeTarget : int32_t { StageStart = 1, StepEnd = 2 };

// What the articulated group operations need besides the reduced poses: the body's joint types,
// per-joint DoF layout and per-joint pose layout, one entry per joint.
struct ArticulatedIntegrationMetadata {
    Span<const ArticulatedJointType> jointTypes;
    Span<const ArticulatedDofInfo> dofLayout;
    Span<const ArticulatedPoseInfo> poseLayout;
};

// The rest positions of a rod's nodes: what the rod-pose group operations need.
using RodIntegrationMetadata = Span<const NdArray<float, 3>>;

// Weights of a combination and the range (first, end) of the entries that take part.
using Weights = TimeIntegratorState::RowVector;
using WeightRange = NdArray<int, 2>;

// The base and result of a vector combination.
using VectorXfView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using VectorXfConstView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

namespace details {

// whether Slice is the Previous time slice of Container's metadata
template <typename Slice, typename Container>
struct IsPreviousSliceOf : std::false_type {};
template <typename Metadata>
struct IsPreviousSliceOf<CTimeSlice<float, Metadata, TimeStep::Previous>, VectorComponent<float, Metadata>>
    : std::true_type {};

}  // namespace details

// The public step start reads an actor's Previous vector slice of the container's metadata and
// writes a value of the container type.
template <typename Source, typename Destination, typename Container>
concept TimeIntegrationCompatible =
    details::IsPreviousSliceOf<Source, Container>::value && std::is_same_v<Destination, Container>;

namespace details {

// ---- history -------------------------------------------------------------------------------

// Makes `stages` exactly `numStages` long: appends copies of `value`, destroys from the back.
template <typename T>
void ResizeIntegrationStages(const TimeIntegratorState& intState, const std::type_identity_t<T>& value,
                             IntegrationStepValues<T>& step) {
    DynamicArray<T>& stages = step.stages;
    const size_t numStages = size_t(std::max(intState.numStages, 0));
    while (stages.size() < numStages) stages.emplace_back(value);
    if (stages.size() > numStages) stages.resize(numStages);
}

// Shifts the history one step back and stores `value` as the newest entry, keeping at most
// `numSteps` entries (and at least one). A history shorter than numSteps - 1 is a failed check
// ("Insufficient previous steps for the time integrator."); the shift still happens.
template <typename T>
void RunPreStep(const TimeIntegratorState& intState, const std::type_identity_t<T>& value,
                IntegrationBundle<T>& integration) {
    TAVIK_ASSERT(isize(integration.prevSteps) + 1 >= intState.numSteps,
                 "Insufficient previous steps for the time integrator.");
    auto& history = integration.prevSteps;
    const int n = isize(history);
    // the oldest entry comes to the front; its storage receives the new value
    for (int i = n - 1; i >= 1; --i) std::swap(history[size_t(i)], history[size_t(i - 1)]);
    if (n == 0) {
        history.emplace_back(value);
    } else {
        if (n < intState.numSteps) history.emplace_back(history[0]);
        history[0] = value;
    }
    const size_t keep = size_t(std::max(intState.numSteps, 0));
    if (history.size() > keep) history.resize(keep);
}

// ---- the weighted-difference kernels -----------------------------------------------------

// out[i] = base[i] for i < n (the view lengths are out's).
void CopyFloats(int n, const float* base, float* out);
// out[i] += weight (entry[i] - base[i]) for i < n, one fused multiply-add per element, 8, 4, then 1
// float at a time.
void AddWeightedDifference(int n, const float* base, const float* entry, float weight, float* out);

// Vectors: out = base + Σⱼ weights[j] (entries[j] - base) over the range, on the first out.Rows()
// entries of each. out must not share storage with base or an entry.
template <typename T>
void AddWeightedDifferences(std::monostate, VectorXfConstView base, Span<const T> entries, const Weights& weights,
                            WeightRange range, VectorXfView out) {
    const int n = out.Rows();
    CopyFloats(n, base.data(), out.data());
    for (int j = range[0]; j < range[1]; ++j)
        AddWeightedDifference(n, base.data(), entries[size_t(j)].value.data(), weights(0, j), out.data());
}

// Rigid velocities: the same on the 16 floats of vcom, omega and vsym; the result's vsym is clean.
void AddWeightedDifferences(std::monostate, const RigidBodyVelContainer& base,
                            Span<const RigidBodyVelContainer> entries, const Weights& weights, WeightRange range,
                            RigidBodyVelContainer& out);

// Rigid transforms: translations combined linearly; rotation increments taken on the left of the
// base (world frame), averaged as rotation vectors and mapped back with the exponential.
void AddWeightedDifferences(std::monostate, const TransformRTContainer& base, Span<const TransformRTContainer> entries,
                            const Weights& weights, WeightRange range, TransformRTContainer& out);

// Articulated reduced poses: DoF-space differences of the body summed with their weights and added
// to the base; quaternions renormalised. Scratch of up to 500 DoFs stays on the stack.
void AddWeightedDifferences(const ArticulatedIntegrationMetadata& metadata, const ArticulatedPose& base,
                            Span<const ArticulatedPose> entries, const Weights& weights, WeightRange range,
                            ArticulatedPose& out);

// Rod poses: displacements and twists combined linearly; each frame axis follows from the base's by
// the transport onto the new element tangent and the change of twist. Entries' axes are not read.
void AddWeightedDifferences(RodIntegrationMetadata restPositions, const RodPose& base,
                            Span<const RodPoseContainer> entries, const Weights& weights, WeightRange range,
                            RodPose& out);

// ---- per-container dispatch -----------------------------------------------------------------

// out = source: the floats out holds for vectors, the whole record otherwise.
template <typename T>
void CopyValue(const T& source, T& out) {
    if constexpr (requires { source.value.Rows(); }) {
        CopyFloats(out.value.Rows(), source.value.data(), out.value.data());
    } else {
        out = source;
    }
}

// AddWeightedDifferences with the container's own forms of base and out.
template <typename Metadata, typename T, typename Entries>
void CombineValues(const Metadata& metadata, const T& base, const Entries& entries, const Weights& weights,
                   WeightRange range, T& out) {
    const Span<const T> values(entries.data(), entries.size());
    if constexpr (std::is_same_v<T, ArticulatedPose>) {
        AddWeightedDifferences(metadata, base, values, weights, range, out);
    } else if constexpr (std::is_same_v<T, RodPoseContainer>) {
        AddWeightedDifferences(metadata, base.value, values, weights, range, out.value);
    } else if constexpr (requires { base.value.Rows(); }) {
        AddWeightedDifferences<T>(metadata, VectorXfConstView(base.value), values, weights, range,
                                  VectorXfView(out.value));
    } else {
        AddWeightedDifferences(metadata, base, values, weights, range, out);
    }
}

// ApplyTimeIntegrationStepStart where the history is shifted and combined.
template <typename Metadata, typename T>
[[gnu::noinline]] void StepStartFromHistory(const Metadata& metadata, const TimeIntegratorState& state,
                                            IntegrationBundle<T>& bundle, IntegrationStepValues<T>& step,
                                            const std::type_identity_t<T>& previous) {
    ResizeIntegrationStages<T>(state, previous, step);
    RunPreStep<T>(state, previous, bundle);
    T& out = step.stepStart;
    if constexpr (requires { out.value.Rows(); }) out.value.Resize(previous.value.Rows(), 1);
    if (state.numSteps > 1) {
        const int end = std::min(state.numSteps, isize(bundle.prevSteps));
        CombineValues(metadata, previous, bundle.prevSteps, state.stepWeights, WeightRange{1, end}, out);
    } else {
        CopyValue(previous, out);
    }
}

// Step start with the container's metadata: sizes the stages, shifts the history and writes the
// step's stepStart = previous + Σⱼ₌₁.. stepWeights[j] (prevSteps[j] - previous), or a copy of
// previous for a one-step method. A vector step start is first given previous's length. A history
// left short by a declined check combines only the entries it holds.
template <typename Metadata, typename T>
void ApplyTimeIntegrationStepStart(const Metadata& metadata, const TimeIntegratorState& state,
                                   IntegrationBundle<T>& bundle, IntegrationStepValues<T>& step,
                                   const std::type_identity_t<T>& previous) {
    // a one-step method whose history and stages are sized already: the history's one entry and
    // the step start become previous, with none of the shifting's register saves
    if constexpr (!requires { step.stepStart.value.Rows(); }) {
        if (state.numSteps == 1 && bundle.prevSteps.size() == 1 &&
            step.stages.size() == size_t(std::max(state.numStages, 0))) {
            bundle.prevSteps[0] = previous;
            step.stepStart = previous;
            return;
        }
    }
    StepStartFromHistory(metadata, state, bundle, step, previous);
}

// Stage start (target 1) or step end (target 2) into `out`: a copy of stage 0 for the single weight
// 1, a copy of the step start for no weights, else stepStart + Σⱼ w[j] (stages[j] - stepStart).
template <TimeTarget Target, typename Metadata, typename T>
void ApplyTimeIntegration(const Metadata& metadata, const TimeIntegratorState& state,
                          const IntegrationStepValues<T>& step, std::type_identity_t<T>& out) {
    const Weights& w = Target == TimeTarget::StageStart ? state.stageStartWeights : state.stepEndWeights;
    const int m = w.Cols();
    if (m == 1 && w(0, 0) == 1.0f) {
        CopyValue(step.stages[0], out);
    } else if (m == 0) {
        CopyValue(step.stepStart, out);
    } else {
        CombineValues(metadata, step.stepStart, step.stages, w, WeightRange{0, m}, out);
    }
}

}  // namespace details

// Step start of a vector container from the actor's Previous slice, into the step's stepStart.
template <typename T, typename Source>
    requires TimeIntegrationCompatible<Source, T, T>
void ApplyTimeIntegrationStepStart(const TimeIntegratorState& state, IntegrationBundle<T>& bundle,
                                   IntegrationStepValues<T>& step, const Source& previous) {
    details::ApplyTimeIntegrationStepStart<std::monostate, T>(std::monostate{}, state, bundle, step, previous);
}

// Empties the step history of every integration bundle the entity has (the step values stay).
template <typename Registry, typename Entity>
void ClearMultiStepIntegrationData(Registry& registry, Entity entity) {
    const auto clear = [&]<typename C>(std::type_identity<C>) {
        if (C* component = registry.template try_get<C>(entity)) component->prevSteps.clear();
    };
    clear(std::type_identity<CIntegrationRigidStates>{});
    clear(std::type_identity<CIntegrationRigidVels>{});
    clear(std::type_identity<CIntegrationDisplacementSlices>{});
    clear(std::type_identity<CIntegrationVelocitySlices<DisplacementLayer::Default>>{});
    clear(std::type_identity<CIntegrationVelocitySlices<DisplacementLayer::Skinned>>{});
    clear(std::type_identity<CIntegrationArticulatedReducedPose>{});
    if (auto* jointVels = registry.template try_get<CIntegrationArticulatedJointVels>(entity))
        for (IntegrationBundle<RigidBodyVelContainer>& link : jointVels->value) link.prevSteps.clear();
    clear(std::type_identity<CIntegrationRodPoses>{});
}

}  // namespace integration

// After an application overwrote an actor's state: its next step starts without history (multi-step
// methods fall back to backward Euler) and with relaxed conservative bounds.
template <typename Registry, typename Entity>
void InvalidateActorStepHistory(Registry& registry, Entity entity) {
    integration::ClearMultiStepIntegrationData(registry, entity);
    if (auto* bounds = registry.template try_get<CConservativeStepBounds>(entity)) bounds->needsNextStepRelaxation = true;
}

namespace solver {

// Writes stage `stageIndex` of `params` into the CTimeIntegratorState of every listed entity that has
// one, with the scene's step size rounded to float.
template <typename Registry, typename Entity>
void SetTimeIntegratorState(Registry& registry, Span<const Entity> actors, const TimeIntegratorParams& params,
                            int stageIndex) {
    if (actors.empty()) return;
    const CSceneTime* time = registry.ctx().template find<CSceneTime>();
    TAVIK_ASSERT(time != nullptr, "The scene has no time record.");
    if (!time) return;
    const auto dt = float(time->_deltaSeconds);
    for (Entity entity : actors)
        if (auto* state = registry.template try_get<CTimeIntegratorState>(entity)) state->Set(params, stageIndex, dt);
}

}  // namespace solver

}  // namespace tavik
