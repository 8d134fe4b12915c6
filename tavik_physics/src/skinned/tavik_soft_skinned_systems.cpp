// What a step does to a soft skinned actor's posed state: the skinning of its unposed positions,
// the skinned velocity and its history, and the Jacobians J_q and J_s.
#include <skinned/tavik_soft_skinned.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_skin.h>
#include <rom/tavik_rom_jacobian.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_integration.h>

#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <cstdint>

namespace tavik::skinned {

namespace soft_skinned_systems {
namespace {

using articulated::compound::ArticulatedSkinningData;
using articulated::compound::CArticulatedSkinningData;
template <TimeStep S>
using UnposedDisplacement = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, S>;
using VectorView = DSkinningTransform::VectorView;

// An empty result means the whole mesh to the callers here, whether the component is absent or its
// list is empty. The span views the component's storage and is valid only while the list is
// unchanged.
Span<const int> ActiveNodes(const entt::registry& registry, entt::entity e) {
    const auto* active = registry.try_get<CActiveUniqueNodes>(e);
    if (active == nullptr) return {};
    return {active->_nodes.data(), active->_nodes.size()};
}

// s = S(x0 + u) − x0 at time level S, of the listed nodes (all with `full` or without a list);
// p = x0 + u is kept in CNodePositions for the Jacobians.
template <TimeStep T, bool full>
void ResolveSkinning(entt::registry& registry, entt::entity e) {
    // An actor that lacks any of these is skipped without an error.
    const auto* composition = registry.try_get<CSkinnedComposition>(e);
    const auto* skin = registry.try_get<CArticulatedSkinningData>(e);
    const auto* u = registry.try_get<UnposedDisplacement<T>>(e);
    auto* s = registry.try_get<SkinnedDisplacement<T>>(e);
    auto* positions = registry.try_get<CNodePositions>(e);
    if (composition == nullptr || skin == nullptr || u == nullptr || s == nullptr || positions == nullptr) return;
    // The links are read at the same time level as u, so the displacement never mixes two
    // instants.
    const auto* bones = registry.try_get<CArticulatedLinkTransforms<T>>(composition->articulatedEntity);
    if (bones == nullptr) return;
    const ArticulatedSkinningData& data = skin->value;
    const int rows = data.restPositions.Rows();
    // Longer slices are accepted and only their first rows are used; shorter ones would be overrun
    // by the loops below.
    if (u->value.Rows() < rows || s->value.Rows() < rows || int(positions->value.size()) < rows) {
        TAVIK_CHECK(false, "Skinned slices shorter than the %d rest values", rows);
        return;
    }
    const float* x = data.restPositions.data();
    float* p = positions->value.data();
    float* out = s->value.data();
    // With full the list is ignored, and the empty span selects the whole-mesh branches below.
    const Span<const int> nodes = full ? Span<const int>() : ActiveNodes(registry, e);
    const Span<const TransformRT> frames(bones->value.data(), bones->value.size());
    // a node weighted to no bone is left alone by the transform: it stays at p
    if (nodes.empty()) {
        // The output is seeded with p because the transform writes only nodes that have bones.
        // Take x0 = 1 and u = 0.25, so p = 1.25: a bone that shifts by 2 gives 3.25 and s = 2.25,
        // while a node without bones ends with s = u = 0.25.
        for (int i = 0; i < rows; ++i) p[i] = x[i] + u->value(i);
        std::copy_n(p, rows, out);
    } else {
        // Nodes off the list keep the p and s of the last call that covered them.
        for (const int n : nodes)
            for (int c = 0; c < 3; ++c) out[3 * n + c] = p[3 * n + c] = x[3 * n + c] + u->value(3 * n + c);
    }
    // Input and output are separate buffers, so p still holds the unposed positions when the
    // Jacobians need them.
    data.transform.Transform(frames, VectorView(p, rows), DSkinningTransform::OutVectorView(out, rows), nodes);
    if (nodes.empty()) {
        // The transform yields positions; taking away the rest position makes them displacements.
        for (int i = 0; i < rows; ++i) out[i] -= x[i];
        return;
    }
    // Must run over the same nodes as the seeding above. For any other node out already holds a
    // displacement, and subtracting again would shift it by x0 on every call.
    for (const int n : nodes)
        for (int c = 0; c < 3; ++c) out[3 * n + c] -= x[3 * n + c];
}

// Settles the row count only; a slice that already has n rows keeps its values.
void ResizeZero(SkinnedVelocity<TimeStep::Current>& v, int n) {
    if (v.value.Rows() != n) v.value.Resize(n, 1);
}

// v_s = (s − s_stageStart) / h.
void VelocityFromDisplacements(entt::registry& registry, entt::entity e) {
    // Actors without posed inertia normally have no skinned velocity and leave here. The
    // stage-start displacement comes from PreStagePipeline, which must have run for this stage.
    auto* v = registry.try_get<SkinnedVelocity<TimeStep::Current>>(e);
    const auto* s = registry.try_get<SkinnedDisplacement<TimeStep::Current>>(e);
    const auto* ss = registry.try_get<SkinnedDisplacement<TimeStep::StageStart>>(e);
    const auto* state = registry.try_get<CTimeIntegratorState>(e);
    if (v == nullptr || s == nullptr || ss == nullptr || state == nullptr) return;
    const int n = s->value.Rows();
    ResizeZero(*v, n);
    // stageStepSize must not be zero. With s = 0.30, a stage start of 0.10 and h = 0.01 the
    // velocity is 20.
    const float r = 1.0f / state->stageStepSize;
    for (int i = 0; i < n && i < ss->value.Rows(); ++i) v->value(i) = (s->value(i) - ss->value(i)) * r;
}

// Derives the velocity from the stored stage velocities instead of from displacements.
// EntityPreFirstStage prepares the step's data and EntityPostStage adds each stage's result, so
// both must have run for the stages that Target draws on. The monostate fills an argument that has
// no use here.
template <integration::TimeTarget Target, TimeStep S>
void VelocityFromHistory(entt::registry& registry, entt::entity e) {
    auto* v = registry.try_get<SkinnedVelocity<S>>(e);
    const auto* step = registry.try_get<CVelocityStep<DisplacementLayer::Skinned>>(e);
    const auto* state = registry.try_get<CTimeIntegratorState>(e);
    if (v == nullptr || step == nullptr || state == nullptr) return;
    integration::details::ApplyTimeIntegration<Target, std::monostate>(std::monostate{}, *state, *step, *v);
}

// J_q = d S / d bones at p, times the skeleton's Jacobian.
void ResolveJacobianBySkeleton(entt::registry& registry, entt::entity e) {
    // Works in two steps: the derivative of the skinned positions by the bones goes into dBones,
    // then the chain rule with the skeleton's own Jacobian gives dJoints. The derivative is taken
    // at the positions in CNodePositions, so ResolveSkinning for the current level has to come
    // first.
    const auto* composition = registry.try_get<CSkinnedComposition>(e);
    auto* skin = registry.try_get<CArticulatedSkinningData>(e);
    const auto* positions = registry.try_get<CNodePositions>(e);
    if (composition == nullptr || skin == nullptr || positions == nullptr) return;
    const entt::entity skeleton = composition->articulatedEntity;
    const auto* bones = registry.try_get<CArticulatedLinkTransforms<TimeStep::Current>>(skeleton);
    const auto* J = registry.try_get<CArticulatedJacobian>(skeleton);
    if (bones == nullptr || J == nullptr) return;
    ArticulatedSkinningData& data = skin->value;
    const int rows = data.restPositions.Rows();
    const auto* active = registry.try_get<CActiveUniqueNodes>(e);
    articulated::compound::ResolveSkinningJacobianDBones(Span<const TransformRT>(bones->value.data(), bones->value.size()),
                                                         VectorView(positions->value.data(), rows), data, active);
    // A skeleton without DoFs, or skinning data without joint rows, has nothing to multiply;
    // dBones has been updated all the same.
    if (J->value.Cols() == 0 || data.dJoints.Rows() == 0) return;
    // The shapes must chain: dBones is rows x b, the articulated Jacobian b x nq, and dJoints rows
    // x nq.
    TAVIK_ASSERT(J->value.Rows() == data.dBones.Cols() && data.dJoints.Cols() == J->value.Cols() &&
                     data.dJoints.Rows() == data.dBones.Rows(),
                 "Skin derivative sizes do not match the articulated Jacobian");
    articulated::compound::DJointsProduct(data.dBones, J->value, data.dJoints, ActiveNodes(registry, e));
}

// J_s: per node the linear part of its blended bone transforms; times the reduced-order basis
// rows of the node for a reduced-order actor.
void ResolveJacobianBySoft(entt::registry& registry, entt::entity e) {
    // Sending the identity through DTransform yields, for each node, the 3 x 3 matrix B that maps
    // a change of its unposed position to one of its skinned position. Full order stores B itself;
    // reduced order stores B times the node's rows of the basis.
    const auto* composition = registry.try_get<CSkinnedComposition>(e);
    const auto* skin = registry.try_get<CArticulatedSkinningData>(e);
    const auto* rest = registry.try_get<CSoftSkinnedJacobianRest>(e);
    auto* Js = registry.try_get<CSoftSkinnedJacobianDynamic>(e);
    if (composition == nullptr || skin == nullptr || rest == nullptr || Js == nullptr) return;
    const auto* bones = registry.try_get<CArticulatedLinkTransforms<TimeStep::Current>>(composition->articulatedEntity);
    if (bones == nullptr) return;
    const Span<const TransformRT> frames(bones->value.data(), bones->value.size());
    const Span<const int> nodes = ActiveNodes(registry, e);
    const int rows = rest->value.Rows();
    const DSkinningTransform::RowsView identity(rest->value.data(), rows, 3);
    // a switch between reduced and full order since the last update changes J_s's form
    const auto* rom = ReducedOrderBasis(registry, e);
    const int columns = rom != nullptr ? std::get<0>(rom->variant).Cols() : 3;
    // A change in the number of rows or modes also forces a new matrix. The column count is
    // compared for the reduced form only, since a block-diagonal matrix is always three wide.
    if (Js->IsBlockDiagonal() != (rom == nullptr) || Js->Rows() != rows || (rom != nullptr && Js->Cols() != columns))
        *Js = CSoftSkinnedJacobianDynamic(rom == nullptr, rows, columns);
    if (rom == nullptr) {
        VariantJacobian::MatrixBlockDiag& B = Js->BlockDiag();
        // nodes without bones keep the identity: they stay where their unposed position is
        std::copy_n(rest->value.data(), 3 * int64_t(rows), B.data());
        skin->value.transform.DTransform(frames, identity, DSkinningTransform::OutRowsView(B.data(), rows, 3), nodes);
        return;
    }
    const auto& phi = std::get<0>(rom->variant);
    // Here B is an intermediate and stays local, because Js holds the dense product instead.
    VariantJacobian::MatrixBlockDiag B;
    B.Resize(rows, 3);
    std::copy_n(rest->value.data(), 3 * int64_t(rows), B.data());
    skin->value.transform.DTransform(frames, identity, DSkinningTransform::OutRowsView(B.data(), rows, 3), nodes);
    VariantJacobian::RowMatrix<float>& dense = Js->Dense();
    TAVIK_ASSERT(rows % 3 == 0 && rows == dense.Rows() && phi.Rows() == rows, "Unexpected number of matrix rows");
    TAVIK_ASSERT(phi.Cols() == dense.Cols(), "Unexpected number of matrix cols");
    // The asserted sizes are tested again as a branch because the loop below works on raw
    // pointers, where a mismatch would read or write out of bounds.
    if (rows % 3 != 0 || rows != dense.Rows() || phi.Rows() != rows || phi.Cols() != dense.Cols()) return;
    const int r = dense.Cols();
    const int count = nodes.empty() ? rows / 3 : isize(nodes);
    // The more modes, the fewer nodes per task: r = 20 gives 100000 / 300 = 333. The inner max
    // avoids a division by zero for r = 0, and the outer one keeps at least one node when the
    // quotient rounds down to zero, as with r = 10000.
    const int minChunk = std::max(1, 100000 / std::max(1, 15 * r));
    // per node, (its rows of J_s)^T = (its rows of Φ)^T B_m^T, the modes along the lanes
    using namespace ::tavik::details;
    // Each node writes only its own three rows, so the ranges need no locking provided that the
    // list names no node twice.
    ParallelForRange("ComputeSoftSkinnedJacobianWrtSoft", 0, count, minChunk, count, [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            const int m = nodes.empty() ? k : nodes[size_t(k)];
            // Offset of the node's first row in a row-major matrix r wide: node 4 with r = 20
            // starts at 12 * 20 = 240. The factors are widened before multiplying so that large
            // meshes with many modes don't overflow. B holds nine floats per node, so the same
            // node starts at 36 there.
            const size_t row = size_t(3 * m) * size_t(r);
            DirectProductSimdAlongM<float>(DestinationAccessor<DestOp::Store, Accessor<float, 1, -1>>(
                                               Accessor<float, 1, -1>(dense.data() + row, r)),
                                           Accessor<const float, 1, -1>(phi.data() + row, r),
                                           Accessor<const float, 1, -1>(B.data() + 9 * size_t(m), 3), IntOrEmpty<-1>(r),
                                           IntOrEmpty<3>(), IntOrEmpty<3>(), Multiplier<void>());
        }
    });
}

// One task per actor, joined before returning.
template <typename F>
void OnePerActor(const char* name, Entities actors, const F& body) {
    // A chunk of one lets every actor be scheduled by itself. Bodies for different actors may run
    // at once, so each may write only to its own entity; a skeleton shared by several actors is
    // read but not changed.
    ParallelForRange(name, 0, isize(actors), 1, 1, [&](int first, int last) {
        for (int i = first; i < last; ++i) body(actors[size_t(i)]);
    });
}

}  // namespace
}  // namespace soft_skinned_systems

// Leaves the stage-start positions in CNodePositions, which has no time level of its own;
// UpdateDerivedStatePipeline must overwrite them before the Jacobians are evaluated.
void PreStagePipeline(entt::registry& registry, Entities actors) {
    using namespace soft_skinned_systems;
    for (const entt::entity e : actors) {
        ResolveSkinning<TimeStep::StageStart, false>(registry, e);
        VelocityFromHistory<integration::TimeTarget::StageStart, TimeStep::StageStart>(registry, e);
    }
}

// The displacement has to be resolved first, as the velocity is its difference from the stage
// start.
void UpdateDerivedStatePipeline(entt::registry& registry, Entities actors) {
    using namespace soft_skinned_systems;
    for (const entt::entity e : actors) {
        ResolveSkinning<TimeStep::Current, false>(registry, e);
        VelocityFromDisplacements(registry, e);
    }
}

// Call after UpdateDerivedStatePipeline, so that the positions belong to the same state as the
// link transforms. The two passes write different components and neither reads the other's result.
void UpdateJacobiansPipeline(entt::registry& registry, Entities actors) {
    using namespace soft_skinned_systems;
    if (actors.empty()) return;
    OnePerActor("Compute soft skinned Jacobian wrt skeleton", actors,
                [&registry](entt::entity e) { ResolveJacobianBySkeleton(registry, e); });
    OnePerActor("Compute soft skinned Jacobian wrt soft", actors,
                [&registry](entt::entity e) { ResolveJacobianBySoft(registry, e); });
}

// The stages may have updated only the active nodes, so the whole mesh is brought up to date here.
// The velocity then comes from the stage history with the step's end as target, replacing the
// difference quotient of the last stage.
void PostLastStagePipeline(entt::registry& registry, Entities actors) {
    using namespace soft_skinned_systems;
    for (const entt::entity e : actors) {
        ResolveSkinning<TimeStep::Current, true>(registry, e);
        VelocityFromHistory<integration::TimeTarget::StepEnd, TimeStep::Current>(registry, e);
    }
}

// Gives code outside the anonymous namespace, such as the actor's creation, access to the full
// resolve at the current level.
void ResolveWholeMesh(entt::registry& registry, entt::entity e) {
    soft_skinned_systems::ResolveSkinning<TimeStep::Current, true>(registry, e);
}

// The tag decides, not the component: an actor that still has a CRomJacobian but no TagRomActor is
// treated as full order. Callers take null to mean exactly that.
const rom::CRomJacobian* ReducedOrderBasis(const entt::registry& registry, entt::entity e) {
    return registry.all_of<TagRomActor>(e) ? registry.try_get<rom::CRomJacobian>(e) : nullptr;
}

// The copy has to come before the fill, or the velocity of the finished step would be lost. Slices
// of different length share only their common rows.
void EntityIncrementStep(entt::get_t<TagSoftSkinnedActor>, SkinnedVelocity<TimeStep::Current>& v,
                         SkinnedVelocity<TimeStep::Previous>& vPrev) {
    const int n = std::min(v.value.Rows(), vPrev.value.Rows());
    std::copy_n(v.value.data(), n, vPrev.value.data());
    std::fill_n(v.value.data(), v.value.Rows(), 0.0f);
}

// Starts the step's velocity data from vPrev, which EntityIncrementStep filled with the velocity
// of the step before.
void EntityPreFirstStage(entt::get_t<TagSoftSkinnedActor>, const CTimeIntegratorState& state,
                         const SkinnedVelocity<TimeStep::Previous>& vPrev,
                         CIntegrationVelocitySlices<DisplacementLayer::Skinned>& history,
                         CVelocityStep<DisplacementLayer::Skinned>& step) {
    integration::ApplyTimeIntegrationStepStart(state, history, step, vPrev);
}

void EntityPostStage(entt::get_t<TagSoftSkinnedActor>, const CConvergenceStatus& status,
                     const CTimeIntegratorState& state, SkinnedDisplacement<TimeStep::Current>& s,
                     SkinnedVelocity<TimeStep::Current>& v, CVelocityStep<DisplacementLayer::Skinned>& step) {
    // A diverged stage is cleared before the copy below, so zeros go into the history and not the
    // values of the failed solve.
    if (status.stageStatus == ConvergenceStatus::Diverged) {
        std::fill_n(s.value.data(), s.value.Rows(), 0.0f);
        std::fill_n(v.value.data(), v.value.Rows(), 0.0f);
    }
    const auto k = size_t(state.stageIndex);
    // A stage beyond the slots that the step holds is not recorded.
    if (k >= step.stages.size()) return;
    auto& stage = step.stages[k];
    if (stage.value.Rows() != v.value.Rows()) stage.value.Resize(v.value.Rows(), 1);
    // VelocityFromHistory reads this copy later, when v itself has been overwritten by following
    // stages.
    std::copy_n(v.value.data(), v.value.Rows(), stage.value.data());
}

}  // namespace tavik::skinned
