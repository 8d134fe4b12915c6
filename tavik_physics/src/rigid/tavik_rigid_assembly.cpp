/*
 * Computes a rigid body's six residual entries, their rounding magnitudes, its 6 x 6 derivative
 * and its objective, and stores what was asked for in the body's CActorSnle. FindAssemblyInputs
 * collects flags and component pointers per body, SetAssemblyBatches sorts the bodies into lane
 * batches and a list of others, and AssembleBodies then runs both in parallel. The pointers hold
 * only while the components stay where they are, and the batches carry terms of the stage-start
 * state, so both must be gathered again when these change. EntityAssemble handles the others, and
 * also batches whose bodies gained contact or whose request the lanes do not cover.
 */
#include "rigid/tavik_rigid_assembly.h"

#include "rigid/tavik_rigid_contact.h"
#include "rigid/tavik_rigid_inertia.h"
#include "rigid/tavik_rigid_lanes.h"
#include "rigid/tavik_rigid_stage_turn.h"

#include <ecs/tavik_ecs_gather_changes.h>
#include <ecs/tavik_ecs_pools.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <variant>

namespace tavik::rigid {

namespace {

// Entries 0 to 2 belong to the translation and 3 to 5 to the rotation, in vectors and in both
// directions of a block.
constexpr int kDAll = 6;
// Floor for the eigenvalues of a projected rotational block. It is above zero, so a flat or
// negative direction still ends up with positive curvature.
constexpr float kMinEigenvalue = 1.1920929e-7f;
// a body's assembly takes some 0.3 us without contact, and waking workers that went to sleep
// during the solve costs some 15 us a loop, more than half of 100 bodies' work: a chunk holds at
// least some 40 us of work
constexpr int kMinBodiesPerChunk = 128;

using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using InertiaKernel = void (*)(float, const RigidTensor&, float, const TransformRT&, const TransformRT&,
                               const RigidBodyVel&, double*, NdArray<float, 6>*, NdArray<float, 6, 6>*);

// the merit kernels by gradient target, in the order 0, 1, 2
constexpr InertiaKernel kMeritKernels[] = {
    &AddRigidBodyInertiaFromMerit<RigidGradTarget::CurrentPose, RigidTensor>,
    &AddRigidBodyInertiaFromMerit<RigidGradTarget::StageStartPose, RigidTensor>,
    &AddRigidBodyInertiaFromMerit<RigidGradTarget::StageStartVelocity, RigidTensor>,
};

// Leaves a default-constructed vector; SizedResidual brings it back to six rows at the next
// assembly that needs it.
void ClearResidual(ActorSnle::Vector& residual) { residual = ActorSnle::Vector(); }

// adds the entry magnitudes of what was added to `residual` since `before`
void AddChange(const NdArray<float, 6>& before, const NdArray<float, 6>& residual, NdArray<float, 6>& magnitude) {
    // Contributions of +5 and -5 leave a residual of 0 but a magnitude of 10, which tells how
    // large the cancelled terms were. A call sees only the net change since `before`, so each term
    // needs its own snapshot.
    for (int i = 0; i < kDAll; ++i) magnitude[i] += std::abs(residual[i] - before[i]);
}

// the block's residual and magnitude vectors at kDAll entries; only a block never assembled differs
[[gnu::cold, gnu::noinline]] void SizeResidual(CActorSnle& snle) {
    if (snle.fullResidual.Rows() != kDAll) snle.fullResidual.Resize(kDAll);
    if (snle.fullResidualMagnitude.Rows() != kDAll) snle.fullResidualMagnitude.Resize(kDAll);
}

// The vectors keep their size from one assembly to the next, so the usual path costs two
// comparisons and the resizing stays out of line.
ActorSnle::Vector& SizedResidual(CActorSnle& snle) {
    if (snle.fullResidual.Rows() != kDAll || snle.fullResidualMagnitude.Rows() != kDAll) [[unlikely]]
        SizeResidual(snle);
    return snle.fullResidual;
}

[[gnu::cold, gnu::noinline]] void SizeDerivative(Dense& dRes) { dRes.Resize(kDAll, kDAll); }

// the block's dense derivative at kDAll x kDAll
Dense& SizedDerivative(CActorSnle& snle) {
    TAVIK_ASSERT(std::holds_alternative<Dense>(snle.fullDResidual), "Expected dense storage.");
    Dense& dRes = *std::get_if<Dense>(&snle.fullDResidual);
    TAVIK_ASSERT(int64_t(dRes.Rows()) * dRes.Cols() == kDAll * kDAll);
    if (dRes.Rows() != kDAll || dRes.Cols() != kDAll) [[unlikely]]
        SizeDerivative(dRes);
    return dRes;
}

// Replaces the stored values rather than adding to them. What `params` does not ask for is left as
// an earlier assembly wrote it.
void WriteOut(const AssemblyParams& params, double objective, const NdArray<float, 6>& residual,
              const NdArray<float, 6>& magnitude, const NdArray<float, 6, 6>& hessian, CActorSnle& snle) {
    if (params.assemObj) snle.objective = objective;
    if (params.assemRes) {
        ActorSnle::Vector& r = SizedResidual(snle);
        for (int i = 0; i < kDAll; ++i) {
            r(i) = residual[i];
            snle.fullResidualMagnitude(i) = magnitude[i];
        }
    }
    if (!params.assemDRes) return;
    Dense& dRes = SizedDerivative(snle);
    for (int i = 0; i < kDAll; ++i)
        for (int j = 0; j < kDAll; ++j) dRes(i, j) = hessian[i][j];
}

}  // namespace

// Adds the translational 3 x 3 part as it is and the rotational part made positive definite. The
// two off-diagonal parts of `block` are not read, so a coupling between translation and rotation
// would be lost here.
void AddProjectedRotationalBlock(const NdArray<float, 6, 6>& block, NdArray<float, 6, 6>& hessian) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) hessian[i][j] += block[i][j];
    float h[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) h[i][j] = block[3 + i][3 + j];
    const float minor2 = h[0][0] * h[1][1] - h[0][1] * h[1][0];
    const float det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                      h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                      h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
    // A symmetric matrix is positive definite exactly when its leading minors are positive, so
    // such a block is added unchanged without the eigendecomposition. diag(2, 3, 4) has the minors
    // 2, 6, 24 and passes; diag(2, -1, 4) has 2, -2, -8 and goes on to the projection.
    if (h[0][0] > 0 && minor2 > 0 && det > 0) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) hessian[3 + i][3 + j] += h[i][j];
        return;
    }
    // V diag(max(λ, ε)) V^T
    const NdArray<Simd<float, 4>, 2> packed{Simd<float, 4>::Set(h[0][0], h[1][1], h[2][2], 0),
                                            Simd<float, 4>::Set(h[0][1], h[0][2], h[1][2], 0)};
    // Only the diagonal and the upper triangle were packed, so the block is taken to be symmetric.
    Simd<float, 4> lambda;
    NdArray<Simd<float, 4>, 3> v;
    AnalyticalEigendecompSym3x3(packed, lambda, &v);
    for (int k = 0; k < 3; ++k) {
        // Eigenvalues (2, -1, 4) become (2, kMinEigenvalue, 4). Summing l v v^T over the three
        // eigenvectors rebuilds the matrix with these values and the same axes.
        const float l = std::max(lambda[k], kMinEigenvalue);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) hessian[3 + i][3 + j] += l * v[k][i] * v[k][j];
    }
}

// Sums contact, gravity, inertia and external forces into locals and writes the block once at the
// end. The gradient target decides which terms take part: contact for 0 and 1, gravity and
// external forces for 0 alone, inertia for 0, 1 and 2. Along with the residual it gathers the size
// of the terms behind each entry, as a measure of the rounding the entry carries.
void EntityAssemble(const AssemblyParams& params, entt::get_t<TagRigidActor>, ecs::OptionalTag<TagUseGravity> useGravity,
                    ecs::OptionalTag<TagUseInertia> useInertia,
                    ecs::OptionalTag<TagUseNewtonEulerInertia> useNewtonEuler,
                    ecs::CtxGlobal<const CSceneGravity> gravity, const CTimeIntegratorState& integrator,
                    const CRigidState<TimeStep::Current>& pose, const CRigidState<TimeStep::StageStart>& stagePose,
                    const CRigidVel<TimeStep::StageStart>& stageVelocity, const CRigidBodyInertia& inertia,
                    const CExternalForces& forces, CActorSnle& snle, entt::entity entity,
                    ecs::OptionalTag<TagUseContact> useContact, ecs::OptionalTag<TagQueryActiveContacts> queryContacts,
                    ContactResponseRead read, ecs::CtxGlobal<const CSimulationParams> simulation,
                    const CContactSamples<TimeStep::Current>* samples,
                    CActiveCollisions<ContactType::Async, TimeStep::Current>* activeCollisions) {
    const int32_t g = params.gradTarget;
    // For these targets the residual is left empty rather than filled with zeros, and the stored
    // objective and derivative are not touched.
    if (g == 3 || g == 4) {
        ClearResidual(snle.fullResidual);
        return;
    }
    double objective = 0;
    NdArray<float, 6> residual{};
    NdArray<float, 6> magnitude{};
    NdArray<float, 6, 6> hessian{};
    // A null pointer tells the terms below that this output is not wanted.
    double* obj = params.assemObj ? &objective : nullptr;
    NdArray<float, 6>* res = params.assemRes ? &residual : nullptr;
    NdArray<float, 6, 6>* hess = params.assemDRes ? &hessian : nullptr;
    const float h = integrator.stageStepSize;
    const TransformRT& x = pose.value;

    if (useContact && activeCollisions != nullptr && samples != nullptr && !activeCollisions->empty() && g < 2) {
        // The contact calls differ by target: target 1 works at the stage-start pose, target 0 at
        // the current one, and only the latter is handed the magnitudes.
        const bool keep = static_cast<bool>(queryContacts);
        if (g == 1)
            AssembleRigidAsyncContact<1>(read, *simulation, entity, keep, params, *samples, stagePose.value, h,
                                         *activeCollisions, obj, res, hess);
        else
            AssembleRigidAsyncContact<0>(read, *simulation, entity, keep, params, *samples, x, h, *activeCollisions, obj,
                                         res, hess, res != nullptr ? &magnitude : nullptr);
    }

    if (useGravity && g == 0 && (obj != nullptr || res != nullptr)) {
        // G = m g; the objective is the potential -t·G
        const NdArray<float, 3> G{inertia.mass * gravity->gravity[0], inertia.mass * gravity->gravity[1],
                                  inertia.mass * gravity->gravity[2]};
        if (obj != nullptr)
            objective -= double((x.translation[0] * G[0] + x.translation[1] * G[1]) + x.translation[2] * G[2]);
        if (res != nullptr)
            for (int i = 0; i < 3; ++i) {
                // With a mass of 2 and gravity (0, 0, -10), G is (0, 0, -20): the z residual gains
                // 20, and at a height of 3 the objective gains 60. G does not depend on the pose,
                // so gravity adds nothing to the derivative.
                residual[i] -= G[i];
                magnitude[i] += std::abs(G[i]);
            }
    }
    if (useInertia && std::isfinite(h) && g < 3) {
        // When projecting, the inertia derivative goes into a block of its own, so that only this
        // term is projected and not the contact derivative already in `hessian`.
        const bool project = hess != nullptr && params.psdProjection;
        NdArray<float, 6, 6> block{};
        NdArray<float, 6, 6>* target = project ? &block : hess;
        // Contact and gravity have already added their own magnitudes, so the snapshot limits
        // AddChange to what inertia adds.
        const NdArray<float, 6> before = residual;
        if (useNewtonEuler)
            AddRigidBodyInertiaNewtonEuler<RigidTensor>(inertia.mass, inertia.inertia, h, x, stagePose.value,
                                                        stageVelocity.value, obj, res, target);
        else
            kMeritKernels[g](inertia.mass, inertia.secondMoment, h, x, stagePose.value, stageVelocity.value, obj, res,
                             target);
        if (project) AddProjectedRotationalBlock(block, hessian);
        AddChange(before, residual, magnitude);
        // the inertia term m (t - t~) / h^2 moves by the rounding of the translation, and its turn
        // by the rounding of the orientation (RotationalRoundingMass)
        if (h > 0) {
            // The largest coordinate stands for all three rows. With a mass of 2, a step of 0.01
            // and a largest coordinate of 5, each translational magnitude grows by 2 / 0.0001 * 5
            // = 100000, even where the inertia residual itself is near zero. The test on h keeps a
            // zero step out of the division.
            const float t = std::max({std::abs(x.translation[0]), std::abs(x.translation[1]), std::abs(x.translation[2])});
            for (int i = 0; i < 3; ++i) magnitude[i] += inertia.mass / (h * h) * t;
            const float turn = RotationalRoundingMass(inertia.secondMoment, h);
            for (int i = 3; i < 6; ++i) magnitude[i] += turn;
        }
    }
    // The two arrays run in parallel, a force for each listed degree of freedom. The call gets no
    // derivative target, so these forces change the objective and residual alone.
    if (!forces.dofs.empty() && g == 0) {
        const NdArray<float, 6> before = residual;
        AddRigidBodyExternalForces(x, stagePose.value, Span<const int>(forces.dofs.data(), forces.dofs.size()),
                                   Span<const float>(forces.forces.data(), forces.forces.size()), obj, res);
        AddChange(before, residual, magnitude);
    }
    WriteOut(params, objective, residual, magnitude, hessian, snle);
}

namespace {

using InputTypes =
    ecs::GatherTypes<ecs::GatherKind::IslandLookups, TagRigidActor, TagUseGravity, TagUseInertia,
                     TagUseNewtonEulerInertia, TagUseContact, TagQueryActiveContacts, CTimeIntegratorState,
                     CRigidState<TimeStep::Current>, CRigidState<TimeStep::StageStart>, CRigidVel<TimeStep::StageStart>,
                     CRigidBodyInertia, CExternalForces, CActorSnle, CContactSamples<TimeStep::Current>,
                     CActiveCollisions<ContactType::Async, TimeStep::Current>>;
using InputPools = InputTypes::Pools;

// false when `e` is no body EntityAssemble runs on
bool FindInputs(const InputPools& pools, entt::entity e, AssemblyInputs& in) {
    // a body's components sit at one packed position in most storages: found there, each costs a comparison
    const std::size_t pos = pools.IndexOf<CRigidState<TimeStep::Current>>(e);
    // No position means the entity has no current pose. The pose's position then serves as the
    // first guess in the other pools, so bodies whose components were added in the same order are
    // found quickly.
    if (pos == entt::basic_sparse_set<entt::entity>::npos || !pools.HasAt<TagRigidActor>(e, pos)) return false;
    in.entity = e;
    in.useGravity = pools.HasAt<TagUseGravity>(e, pos);
    in.useInertia = pools.HasAt<TagUseInertia>(e, pos);
    in.useNewtonEuler = pools.HasAt<TagUseNewtonEulerInertia>(e, pos);
    in.useContact = pools.HasAt<TagUseContact>(e, pos);
    in.queryContacts = pools.HasAt<TagQueryActiveContacts>(e, pos);
    in.integrator = pools.TryGetAt<CTimeIntegratorState>(e, pos);
    in.pose = pools.TryGetAt<CRigidState<TimeStep::Current>>(e, pos);
    in.stagePose = pools.TryGetAt<CRigidState<TimeStep::StageStart>>(e, pos);
    in.stageVelocity = pools.TryGetAt<CRigidVel<TimeStep::StageStart>>(e, pos);
    in.inertia = pools.TryGetAt<CRigidBodyInertia>(e, pos);
    in.forces = pools.TryGetAt<CExternalForces>(e, pos);
    in.snle = pools.TryGetAt<CActorSnle>(e, pos);
    in.samples = pools.TryGetAt<CContactSamples<TimeStep::Current>>(e, pos);
    in.activeCollisions = pools.TryGetAt<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e, pos);
    // EntityAssemble takes these by reference, so a body lacking one is skipped. The pose needs no
    // test because the position came from its pool; contact samples and active collisions may be
    // null, as a body can do without contact.
    return in.integrator != nullptr && in.stagePose != nullptr && in.stageVelocity != nullptr &&
           in.inertia != nullptr && in.forces != nullptr && in.snle != nullptr;
}

// whether `inputs` are what GatherAssemblyInputs would find now
[[maybe_unused]] bool AssemblyInputsCurrent(entt::registry& registry, const AssemblyInputs& inputs) {
    AssemblyInputs now;
    if (!FindInputs(InputPools(registry), inputs.entity, now)) return false;
    return now == inputs;
}

}  // namespace

namespace {

// Whether the lanes can assemble what `params` asks: the Newton solve's residual or projected
// derivative, without the objective.
bool LanesAssemble(const AssemblyParams& params) {
    // A residual alone passes whether or not projection is set, while a derivative passes only
    // with projection. A request for the objective sends all bodies down the one-at-a-time path.
    return params.gradTarget == 0 && !params.assemObj && (params.assemRes || params.assemDRes) &&
           (!params.assemDRes || params.psdProjection);
}

bool HasContact(const AssemblyInputs& in) {
    // Must cover the condition under which EntityAssemble adds contact: a body wrongly reported as
    // free of contact would lose those terms in the lanes.
    return in.useContact && in.activeCollisions != nullptr && in.samples != nullptr && !in.activeCollisions->empty();
}

// Whether a body's terms are the lanes' own.
bool InLanes(const AssemblyInputs& in) {
    const float h = in.integrator->stageStepSize;
    // Gravity and external forces do not keep a body out, since the stage terms take them in.
    // Without inertia, with Newton-Euler inertia or with a step that is not finite and positive, a
    // body is assembled alone.
    return in.useInertia && !in.useNewtonEuler && !HasContact(in) && std::isfinite(h) && h > 0;
}

// A batch's stage terms from its bodies' stage-start state.
void SetBatchTerms(const std::vector<AssemblyInputs>& inputs, const NdArray<float, 3>& g,
                   AssemblyGather::LaneBatch& batch) {
    lanes::StageInputs in;
    for (int lane = 0; lane < batch.count; ++lane) {
        const AssemblyInputs& b = inputs[size_t(batch.bodies[size_t(lane)])];
        lanes::GatherStageLane(b.integrator->stageStepSize, b.useGravity, *b.inertia, b.stagePose->value,
                               b.stageVelocity->value, *b.forces, lane, in);
    }
    // With 5 bodies, lanes 5 to 7 repeat lane 0, so the arithmetic runs on proper values in all
    // lanes. Their results are not stored, since AssembleBatch writes back only the first `count`
    // lanes.
    if (batch.count < lanes::kLanes)
        lanes::RepeatFirstLane(batch.count, lanes::StageInputRows(in), lanes::kStageInputRows);
    lanes::SetStageTerms(in, g, batch.terms);
}

}  // namespace

// Keeps the order of `bodies` and drops those EntityAssemble does not run on, so an index into
// `inputs` is not an index into `bodies`. Batches refer to `inputs` by index and must be set again
// after this.
void FindAssemblyInputs(entt::registry& registry, Span<const entt::entity> bodies, AssemblyGather& out) {
    out.inputs.clear();
    const InputPools pools(registry);
    for (entt::entity e : bodies) {
        AssemblyInputs in;
        if (FindInputs(pools, e, in)) out.inputs.push_back(in);
    }
}

// Walks the bodies in the order FindAssemblyInputs does and compares each one found with the next
// gathered entry. For bodies A, B, C where B is not a rigid actor, the gather must hold exactly A
// and C.
bool AssemblyInputsFound(entt::registry& registry, Span<const entt::entity> bodies, const AssemblyGather& gather) {
    // allocates nothing: a warm step is checked too
    const InputPools pools(registry);
    std::size_t k = 0;
    for (entt::entity e : bodies) {
        AssemblyInputs in;
        if (!FindInputs(pools, e, in)) continue;
        if (k >= gather.inputs.size() || !(in == gather.inputs[k])) return false;
        ++k;
    }
    // Catches a gather that still holds entries beyond the last body found.
    return k == gather.inputs.size();
}

// Works on the inputs found before it and stores their indices, so FindAssemblyInputs has to run
// first.
void SetAssemblyBatches(const entt::registry& registry, AssemblyGather& out) {
    out.others.clear();
    const CSceneGravity* gravity = registry.ctx().find<CSceneGravity>();
    // each batch is filled where it stays: the vector keeps last stage's, whose terms are overwritten
    size_t used = 0;
    AssemblyGather::LaneBatch* batch = nullptr;
    // Ends the batch being filled. With eight lanes, 17 suitable bodies make two full batches and
    // one body left over, which moves to the others; `used` does not advance for it, so its slot
    // is dropped by the resize at the end.
    const auto close = [&] {
        // a body alone costs less one at a time than in a batch of eight
        if (batch->count == 1) out.others.push_back(batch->bodies[0]);
        if (batch->count > 1) {
            SetBatchTerms(out.inputs, gravity->gravity, *batch);
            ++used;
        }
        batch = nullptr;
    };
    for (int i = 0; i < isize(out.inputs); ++i) {
        // Without scene gravity all bodies go to the others, so the closing step can use the
        // pointer without a test.
        if (gravity == nullptr || !InLanes(out.inputs[size_t(i)])) {
            out.others.push_back(i);
            continue;
        }
        if (batch == nullptr) {
            // Growing the vector may move its elements. It happens only while no batch is open, so
            // the pointer taken next stays valid until that batch is closed.
            if (out.batches.size() == used) out.batches.emplace_back();
            batch = &out.batches[used];
            batch->count = 0;
        }
        batch->bodies[size_t(batch->count++)] = i;
        if (batch->count == lanes::kLanes) close();
    }
    // The last batch is usually only partly filled and has not been closed by the loop.
    if (batch != nullptr) close();
    out.batches.resize(used);
}

// Watches the same list of types the pools are built from, so a component that FindInputs starts
// to read has to be added to InputTypes.
void WatchAssemblyInputs(entt::registry& registry) { InputTypes::Watch(registry); }

void GatherAssemblyInputs(entt::registry& registry, Span<const entt::entity> bodies, AssemblyGather& out) {
    FindAssemblyInputs(registry, bodies, out);
    SetAssemblyBatches(registry, out);
}

namespace {

// A batch's blocks from its stage terms at its bodies' current poses.
void AssembleBatch(const AssemblyParams& params, const std::vector<AssemblyInputs>& inputs,
                   const AssemblyGather::LaneBatch& batch) {
    using lanes::kLanes;
    alignas(32) lanes::PoseRows rows;
    for (int lane = 0; lane < batch.count; ++lane)
        lanes::GatherPoseLane(inputs[size_t(batch.bodies[size_t(lane)])].pose->value, lane, rows);
    // Pads the missing poses as SetBatchTerms padded the stage terms, so a padded lane pairs the
    // pose and the terms of one body, the first.
    if (batch.count < kLanes) lanes::RepeatFirstLane(batch.count, &rows[0][0], int(std::size(rows)));
    lanes::Blocks out;
    lanes::Assemble(batch.terms, lanes::LoadPose(rows), batch.count, params.assemRes, params.assemDRes, out);
    for (int lane = 0; lane < batch.count; ++lane) {
        CActorSnle& snle = *inputs[size_t(batch.bodies[size_t(lane)])].snle;
        if (params.assemRes) {
            ActorSnle::Vector& r = SizedResidual(snle);
            for (int i = 0; i < kDAll; ++i) {
                // Results are laid out by entry first and lane second, so one body's values are
                // picked out across the rows.
                r(i) = out.r[i][lane];
                snle.fullResidualMagnitude(i) = out.magnitude[i][lane];
            }
        }
        if (!params.assemDRes) continue;
        // the owner's columns one after another: the translational block massOverH2 I, the
        // off-diagonal blocks zero
        Dense& dRes = SizedDerivative(snle);
        // With a leading dimension of 6 the columns have no gaps, so the 36 floats from `d` are
        // exactly the block and can be written as one run.
        TAVIK_ASSERT(dRes.LeadingDimension() == kDAll);
        float* d = dRes.data();
        // zeroed by whole registers: 36 = 4 x 8 + 4
        using V = lanes::V;
        // These four stores clear entries 0 to 31, the half-width one below clears 32 to 35.
        for (int k = 0; k < 4; ++k) V(0.0f).StoreUnaligned(d + k * 8);
        Simd<float, 4>(0.0f).StoreUnaligned(d + 32);
        // The step of 7 walks the diagonal of a 6 x 6 block: offsets 0, 7 and 14 are (0,0), (1,1)
        // and (2,2).
        for (int i = 0; i < 3; ++i) d[i * (kDAll + 1)] = batch.terms.massOverH2[lane];
        // Row r and column c sit at r + 6c, so the rotational part starts at offset 21 for (3,3)
        // and ends at 35 for (5,5).
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) d[(3 + i) + kDAll * (3 + j)] = out.rot[i][j][lane];
    }
}

}  // namespace

// Returns false, with no block written, when the scene's gravity or simulation parameters are
// absent. The gather must be current: its batches are used with the stage terms computed when they
// were set.
bool AssembleBodies(const AssemblyParams& params, entt::registry& registry, const AssemblyGather& bodies) {
    const CSceneGravity* gravity = registry.ctx().find<CSceneGravity>();
    const CSimulationParams* simulation = registry.ctx().find<CSimulationParams>();
    if (gravity == nullptr || simulation == nullptr) return false;
    const ContactResponseRead read(registry);
    const std::vector<AssemblyInputs>& inputs = bodies.inputs;
    // the check looks storages up, which may make them: on this thread, before the workers start
    for ([[maybe_unused]] const AssemblyInputs& in : inputs)
        TAVIK_ASSERT(AssemblyInputsCurrent(registry, in), "A body's components moved since they were gathered.");
    // Assembles one body by its index in `inputs`, turning the gathered flags and pointers back
    // into the arguments of EntityAssemble.
    const auto scalar = [&](int i) {
        const AssemblyInputs& in = inputs[size_t(i)];
        EntityAssemble(params, entt::get<TagRigidActor>, ecs::OptionalTag<TagUseGravity>(in.useGravity),
                       ecs::OptionalTag<TagUseInertia>(in.useInertia),
                       ecs::OptionalTag<TagUseNewtonEulerInertia>(in.useNewtonEuler),
                       ecs::CtxGlobal<const CSceneGravity>(gravity), *in.integrator, *in.pose, *in.stagePose,
                       *in.stageVelocity, *in.inertia, *in.forces, *in.snle, in.entity,
                       ecs::OptionalTag<TagUseContact>(in.useContact),
                       ecs::OptionalTag<TagQueryActiveContacts>(in.queryContacts), read,
                       ecs::CtxGlobal<const CSimulationParams>(simulation), in.samples, in.activeCollisions);
    };
    const bool byLanes = LanesAssemble(params);
    // item k: batch k, then the other bodies one by one. Each body reads shared inputs and writes
    // only its own blocks and contact records, so a body's values are the same on any thread and
    // in a batch or alone
    const int batches = isize(bodies.batches);
    ParallelForRange("rigid::AssembleBodies", 0, batches + isize(bodies.others), kMinBodiesPerChunk,
                     detail::kNoMaxChunk, [&](int first, int last) {
                         for (int k = first; k < last; ++k) {
                             // With 3 batches and 5 others the range is 0 to 8: items 0 to 2 are
                             // batches and item 3 is others[0].
                             if (k >= batches) {
                                 scalar(bodies.others[size_t(k - batches)]);
                                 continue;
                             }
                             // One body with contact sends its whole batch through the
                             // one-at-a-time path, since the lanes have no contact terms. The
                             // choice is made anew at each call, so the batches need not be
                             // rebuilt when contacts come and go within a stage.
                             const AssemblyGather::LaneBatch& batch = bodies.batches[size_t(k)];
                             const auto* begin = batch.bodies.data();
                             const auto* end = begin + batch.count;
                             // a body that found contact since the gather takes it one at a time
                             if (byLanes && std::none_of(begin, end, [&](int i) { return HasContact(inputs[size_t(i)]); }))
                                 AssembleBatch(params, inputs, batch);
                             else
                                 std::for_each(begin, end, scalar);
                         }
                     });
    return true;
}

}  // namespace tavik::rigid
