#include <step/tavik_rigid_batch.h>

#include <actor/tavik_actor_convergence.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <ecs/tavik_ecs_gather_changes.h>
#include <ecs/tavik_ecs_pools.h>
#include <rigid/tavik_rigid_assembly.h>
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_lanes.h>
#include <rigid/tavik_rigid_stage_end.h>
#include <rigid/tavik_rigid_step.h>
#include <step/tavik_solve.h>
#include <step/tavik_step.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_integration.h>
#include <world/tavik_island_solver_state.h>
#include <world/tavik_island_solver_stats.h>
#include <world/tavik_recording_data.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/line_search.h>
#include <tavik_core/solvers/newton_stop_criteria.h>
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/task_scheduler.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

namespace tavik::rigid_batch {

namespace {

using V = rigid::lanes::V;
using namespace rigid::lanes;
static_assert(kLanes == rigid::lanes::kLanes);

constexpr float kFltMin = 1.1754944e-38f;
// the stop criteria's rounding floor and closeness factor; a body's floor counts from iteration 1
constexpr float kRoundingFloor = 2 * std::numeric_limits<float>::epsilon();
constexpr float kFarFactor = 10;

struct CPerIslandRigidSolve {
    bool enabled = false;
};

// the most implicit stages of any integration method
constexpr int kMaxStages = *std::max_element(std::begin(kNumStagesPerMethod), std::end(kNumStagesPerMethod));
// bodies of an island of many gathered per task, and lane batches of it stepped per task at most
constexpr int kMinBodiesPerGatherChunk = 64;
constexpr int kMaxGroupBatchesPerChunk = 2;
// the batches of one chunk run on the caller: a helper woken for them would cost more than it saves
constexpr int kMinGroupBatchesToSpread = kMaxGroupBatchesPerChunk + 1;

// ---- the lanes of one batch ---------------------------------------------------------------------

// The stage's terms of the lanes' bodies and the weights of their stop test.
struct StageData : rigid::lanes::StageTerms {
    V weights[6];
};

// h x = b by LDL^T without pivoting, in place of b; lanes with a zero pivot get x = 0 and a clear bit.
template <int N>
V SolveLdlt(const V (&h)[N][N], V (&b)[N]) {
    V d[N];
    V l[N][N];
    V failed(0.0f);
    for (int j = 0; j < N; ++j) {
        V pivot = h[j][j];
        for (int k = 0; k < j; ++k) pivot = pivot - l[j][k] * l[j][k] * d[k];
        d[j] = pivot;
        failed = failed | (pivot == V(0.0f));
        for (int i = j + 1; i < N; ++i) {
            V sum = h[i][j];
            for (int k = 0; k < j; ++k) sum = sum - l[i][k] * l[j][k] * d[k];
            l[i][j] = sum / pivot;
        }
    }
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < i; ++k) b[i] = b[i] - l[i][k] * b[k];
    for (int i = 0; i < N; ++i) b[i] = b[i] / d[i];
    for (int i = N; i-- > 0;)
        for (int k = i + 1; k < N; ++k) b[i] = b[i] - l[k][i] * b[k];
    for (int i = 0; i < N; ++i) b[i] = Select(failed, V(0.0f), b[i]);
    return failed;
}

// SolveLdlt of the derivative, whose translational block is diagonal and whose off-diagonal blocks
// are zero: the full factorization meets them with exact zeros, so its rotational block and the
// translational divisions alone give the same bits, as long as each subtracted 0·x is a zero that
// leaves its value as it was. Where a lane might not (a translational pivot not positive and
// finite, a value or result not finite, a translational result that rounded to zero) the batch
// takes the full factorization.
V SolveDerivative(const V (&h)[6][6], V (&b)[6]) {
    const V zero(0.0f), infinity(std::numeric_limits<float>::infinity());
    V ok = zero == zero;
    V x[6];
    for (int i = 0; i < 3; ++i) {
        ok = ok & (h[i][i] > zero) & (h[i][i] < infinity) & (Abs(b[i]) < infinity);
        x[i] = b[i] / h[i][i];
        ok = ok & ((x[i] != zero) | (b[i] == zero)) & (Abs(x[i]) < infinity);
    }
    const V rotation[3][3] = {{h[3][3], h[3][4], h[3][5]}, {h[4][3], h[4][4], h[4][5]}, {h[5][3], h[5][4], h[5][5]}};
    V r[3] = {b[3], b[4], b[5]};
    const V failed = SolveLdlt(rotation, r);
    for (int i = 0; i < 3; ++i) {
        x[3 + i] = r[i];
        ok = ok & (Abs(r[i]) < infinity);
    }
    // with a rotational pivot of zero the full factorization zeroes the lane's translation too
    ok = AndNot(failed, ok);
    if (!AllLanes(ok)) return SolveLdlt(h, b);
    for (int i = 0; i < 6; ++i) b[i] = x[i];
    return failed;
}

// rigid::HalfAngleSinCos of every lane: its series in lanes of doubles; the `wanted` lanes beyond
// the series one by one.
void HalfAngleSinCos(V theta, unsigned wanted, V& sine, V& cosine) {
    using D = Simd<double, kLanes>;
    D s, c;
    rigid::HalfAngleSeries(D(0.5) * ToDouble(theta), s, c);
    sine = ToFloat(s);
    cosine = ToFloat(c);
    // |θ/2| <= 1/8 in double is |θ| <= 1/4 in float, NaN outside both
    const unsigned beyond = wanted & ~MaskBits(Abs(theta) <= V(0.25f));
    for (int lane = 0; lane < kLanes; ++lane) {
        if (!(beyond >> lane & 1u)) continue;
        float sl = 0, cl = 1;
        rigid::HalfAngleSinCos(theta[lane], sl, cl);
        sine[lane] = sl;
        cosine[lane] = cl;
    }
}

// What the rounding of the lanes' poses left out of their moves, as CRigidRoundedMove holds it.
struct Rounded {
    V lost[3];
    V turn[3];
};

Rounded Nothing() {
    Rounded r;
    for (int k = 0; k < 3; ++k) r.lost[k] = r.turn[k] = V(0.0f);
    return r;
}

Rounded SelectRounded(V mask, const Rounded& a, const Rounded& b) {
    Rounded r;
    for (int k = 0; k < 3; ++k) {
        r.lost[k] = Select(mask, a.lost[k], b.lost[k]);
        r.turn[k] = Select(mask, a.turn[k], b.turn[k]);
    }
    return r;
}

// The pose moved by d as rigid::MoveTo moves it: t + d, normalise(exp(phi) ⊗ q), with what its
// rounding left out of the move in `rounded`.
Pose Moved(const Pose& p, const V d[6], int lanes, Rounded& rounded) {
    const V theta = Sqrt((d[3] * d[3] + d[4] * d[4]) + d[5] * d[5]);
    V dq[4] = {V(0.5f) * d[3], V(0.5f) * d[4], V(0.5f) * d[5], V(1.0f)};
    const V large = theta > V(1e-9f);
    if (AnyLane(large, lanes)) {
        // the half angle in double, as the hook takes it
        V s, c;
        HalfAngleSinCos(theta, MaskBits(large) & ((1u << lanes) - 1u), s, c);
        for (int k = 0; k < 3; ++k) dq[k] = Select(large, s * d[3 + k] / theta, dq[k]);
        dq[3] = Select(large, c, dq[3]);
    }
    const V* q = p.x + 3;
    const std::array<V, 3> cross = Cross({dq[0], dq[1], dq[2]}, {q[0], q[1], q[2]});
    V out[4];
    for (int k = 0; k < 3; ++k) out[k] = (dq[3] * q[k] + q[3] * dq[k]) + cross[size_t(k)];
    out[3] = dq[3] * q[3] - ((dq[0] * q[0] + dq[1] * q[1]) + dq[2] * q[2]);
    const V norm = Sqrt(((out[0] * out[0] + out[1] * out[1]) + out[2] * out[2]) + out[3] * out[3]) + V(kFltMin);
    Pose r;
    for (int k = 0; k < 3; ++k) {
        r.x[k] = p.x[k] + d[k];
        rounded.lost[k] = rigid::RoundingOfSum(p.x[k], d[k], r.x[k]);
    }
    for (int k = 0; k < 4; ++k) r.x[3 + k] = out[k] / norm;
    rigid::LostTurn(dq, q, r.x + 3, rounded.turn);
    return r;
}

// The pose moved by d as the rigid increment hook moves it. An all-zero increment leaves the pose
// as it is, as the new-solution pipeline does, and nothing lost.
Pose Move(const Pose& p, const V d[6], int lanes, Rounded& rounded) {
    const Pose moved = Moved(p, d, lanes, rounded);
    V zero = d[0] == V(0.0f);
    for (int k = 1; k < 6; ++k) zero = zero & (d[k] == V(0.0f));
    Pose r;
    for (int k = 0; k < 7; ++k) r.x[k] = Select(zero, p.x[k], moved.x[k]);
    rounded = SelectRounded(zero, Nothing(), rounded);
    return r;
}

V SumSquares(const V* v, int n) {
    V sum = v[0] * v[0];
    for (int i = 1; i < n; ++i) sum = Fma(v[i], v[i], sum);
    return sum;
}

// ---- the per-lane Newton logic ------------------------------------------------------------------

// Whether each lane's residual lies within its rounding floor widened by `slack`, weighed by the
// body's convergence weights, as WithinActorFloors weighs a lone body's.
V WithinOwnFloors(const StageData& s, const Residual& res, float slack = 1) {
    V norm2(0.0f), floor2(0.0f);
    for (int j = 0; j < 6; ++j) {
        norm2 = Fma(res.r[j] * res.r[j], s.weights[j], norm2);
        floor2 = Fma(res.magnitude[j] * res.magnitude[j], s.weights[j], floor2);
    }
    return norm2 <= V(slack * slack) * (V(kRoundingFloor * kRoundingFloor) * floor2);
}

struct LaneStatus {
    float initialResNorm = 0;
    float initialActorNorm = 0;
    float resNorm = 0;
    float lastTested = std::numeric_limits<float>::infinity();  // the norm the last test held
    int iter = 0;
    int totalLineSearch = 0;
    bool far = false;
    bool withinFloor = false;  // as NewtonSolverStatus::withinRoundingFloor and floorResNorm
    bool nearFloor = false;    // as NewtonSolverStatus::nearRoundingFloor
    float floorResNorm = 0;
    float searchBound = 0;  // as NewtonSolverStatus::searchBound
    float actorsFloor = 0;  // as NewtonSolverStatus::actorsFloor
    bool stepImproved = false;
    bool done = false;
    ConvergenceStatus convergence = ConvergenceStatus::None;
};

void Finish(LaneStatus& lane, ConvergenceStatus status) {
    lane.convergence = status;
    lane.done = true;
}

void FinishAtLimit(LaneStatus& lane) {
    Finish(lane, lane.withinFloor || lane.nearFloor ? ConvergenceStatus::Converged
                 : lane.far                         ? ConvergenceStatus::NotConverged
                                                    : ConvergenceStatus::Stopped);
}

// The stop criteria in the solver's order: residual, iterations, step length, improvement.
void TestStop(const NewtonSolverParams& p, const StageData& s, const Residual& res, const Pose& x, const V step[6],
              int lanes, LaneStatus* status) {
    const V plain = SumSquares(res.r, 6);
    V weighted(0.0f), magnitude(0.0f), plainMagnitude(0.0f);
    const bool perActor = p.convergenceMode == NonLinearSolverConvergenceMode::PerActorWeighted;
    for (int j = 0; j < 6; ++j) {
        const V w = perActor ? s.weights[j] : V(1.0f);
        weighted = Fma(res.r[j] * res.r[j], w, weighted);
        magnitude = Fma(res.magnitude[j] * res.magnitude[j], w, magnitude);
        plainMagnitude = Fma(res.magnitude[j] * res.magnitude[j], V(1.0f), plainMagnitude);
    }
    const V xNorm = Sqrt(SumSquares(x.x, 7));
    const V stepNorm = Sqrt(SumSquares(step, 6));
    for (int lane = 0; lane < lanes; ++lane) {
        LaneStatus& l = status[lane];
        if (l.done) continue;
        // resNorm still holds the norm at the iterate before
        l.searchBound = NonMonotoneSearchBound(l.iter, p.maxIter, l.resNorm);
        l.resNorm = std::sqrt(plain[lane]);
        l.actorsFloor = kRoundingFloor * std::sqrt(plainMagnitude[lane]);
        const float a = std::sqrt(weighted[lane]);
        if (l.iter == 0) {
            l.initialResNorm = l.resNorm;
            l.initialActorNorm = a;
        }
        float relative = 0;
        if (perActor)
            relative = l.iter > 0 && l.initialActorNorm > 0 ? l.initialActorNorm * p.relTol : 0.0f;
        else
            relative = l.iter >= 1 ? l.initialResNorm * p.relTol : 0.0f;
        const float own = std::max(p.absTol, relative);
        // the global test counts floors from iteration 1 on
        const bool floors = perActor || l.iter >= 1;
        const float floor = floors ? kRoundingFloor * std::sqrt(magnitude[lane]) : 0.0f;
        const float tolerance = std::max(own, floor);
        const float tested = perActor ? a : l.resNorm;
        const float previous = l.lastTested;
        l.lastTested = tested;
        l.far = !(tested <= kFarFactor * tolerance);
        // a lane's body meets no interaction: its tolerance without its own floor is the solver's
        const float held = std::max(AbsoluteTolerance(l.iter, p.absTol, false), relative);
        const FloorVerdict verdict = JudgeAgainstFloors(tested, held, floor, tested, previous, l.iter, p.maxIter);
        l.withinFloor = verdict.withinFloor;
        l.nearFloor = verdict.nearFloor;
        if (l.withinFloor && l.floorResNorm == 0) l.floorResNorm = l.resNorm;
        if (verdict.converged)
            Finish(l, ConvergenceStatus::Converged);
        else if (l.iter >= p.maxIter)
            FinishAtLimit(l);
        else if (l.iter > 0 && stepNorm[lane] <= p.relStepTol * xNorm[lane])
            FinishAtLimit(l);
        else if (p.stopIfNoImprovement && l.iter >= 1 && !l.stepImproved)
            FinishAtLimit(l);
    }
}

// Lanes whose status meets `pick`, as masks Select reads (-0 has the sign bit).
template <typename Pick>
V MaskOf(const LaneStatus* status, int lanes, Pick pick) {
    alignas(32) float bits[kLanes] = {};
    for (int lane = 0; lane < lanes; ++lane) bits[lane] = pick(status[lane]) ? -0.0f : 0.0f;
    return V::Load(bits);
}

V LaneMask(const LaneStatus* status, int lanes) {
    return MaskOf(status, lanes, [](const LaneStatus& l) { return !l.done; });
}

// Newton from x until every lane stopped; the per-island solve's iteration, line search and
// retry, lane by lane. `rounded` follows x: what its rounding left out of its moves.
void Solve(const NewtonSolverParams& p, const StageData& s, int lanes, Pose& x, Rounded& rounded, Residual& res,
           LaneStatus* status) {
    V step[6];
    for (V& v : step) v = V(std::numeric_limits<float>::infinity());
    res = Evaluate(s, x);
    const bool search = p.lsParams.type == LineSearchType::ResidualNorm;
    const int trials = std::max(1, p.lsParams.maxIter);
    for (;;) {
        TestStop(p, s, res, x, step, lanes, status);
        const V active = LaneMask(status, lanes);
        if (!AnyLane(active, lanes)) return;
        for (int lane = 0; lane < lanes; ++lane)
            if (!status[lane].done) ++status[lane].iter;

        V h[6][6];
        Derivative(s, x, lanes, h);
        for (int i = 0; i < 6; ++i) step[i] = res.r[i];
        const unsigned failed = MaskBits(SolveDerivative(h, step));
        V increment[6];
        for (int i = 0; i < 6; ++i) increment[i] = V(0.0f) - step[i];

        // from a residual within its rounding floors a trial that stays near them is no worse, and
        // one within the solver's bound; so is one below the rounding floor of the body's own terms
        // within its floors, or a shortened one from a start within them up to kRoundingFloorSlack
        // times the start, as the per-island search takes them
        alignas(32) float nearFloor[kLanes] = {}, ownFloor[kLanes] = {}, bound[kLanes] = {};
        for (int lane = 0; lane < lanes; ++lane) {
            const LaneStatus& l = status[lane];
            nearFloor[lane] = std::max(l.withinFloor ? kRoundingFloorSlack * l.floorResNorm : 0.0f, l.searchBound);
            ownFloor[lane] = l.actorsFloor;
            bound[lane] = l.searchBound;
        }
        const V start = Sqrt(SumSquares(res.r, 6));
        const V rho0 = Max(start, V::Load(nearFloor));
        // past the start and the solver's bound, the floors' slack holds the body near its floor
        const V held = Max(start, V::Load(bound));
        const V startWithin = WithinOwnFloors(s, res);
        V pending = active;
        Pose next = x;
        Rounded nextRounded = rounded;
        Residual nextRes = res;
        int tried[kLanes] = {};
        unsigned accepted = 0;
        for (int t = 0; t < (search ? trials : 1); ++t) {
            Rounded trialRounded;
            const Pose trial = Move(x, increment, lanes, trialRounded);
            const Residual trialRes = Evaluate(s, trial);
            const V norm = Sqrt(SumSquares(trialRes.r, 6));
            // the full step is held to the start
            const V nearStart = t > 0 ? startWithin & (norm <= V(kRoundingFloorSlack) * start) : AndNot(norm, norm);
            const V atFloor = ((norm <= V::Load(ownFloor)) | nearStart) & WithinOwnFloors(s, trialRes);
            const V slack = (norm <= held) | WithinOwnFloors(s, trialRes, kRoundingFloorSlack);
            const V accept = search ? pending & (((norm <= rho0) & slack) | atFloor) : pending;
            // the last trial stays where a failed search ends
            const V take = t + 1 == (search ? trials : 1) ? pending : accept;
            for (int k = 0; k < 7; ++k) next.x[k] = Select(take, trial.x[k], next.x[k]);
            nextRounded = SelectRounded(take, trialRounded, nextRounded);
            for (int k = 0; k < 6; ++k) {
                nextRes.r[k] = Select(take, trialRes.r[k], nextRes.r[k]);
                nextRes.magnitude[k] = Select(take, trialRes.magnitude[k], nextRes.magnitude[k]);
            }
            const unsigned acceptedNow = MaskBits(accept);
            for (int lane = 0; lane < lanes; ++lane)
                if (acceptedNow >> lane & 1u) tried[lane] = t;
            accepted |= acceptedNow;
            pending = AndNot(accept, pending);
            if (!AnyLane(pending, lanes)) break;
            for (V& v : increment) v = Select(pending, v * V(p.lsParams.alpha), v);
        }
        for (int lane = 0; lane < lanes; ++lane) {
            LaneStatus& l = status[lane];
            if (l.done) continue;
            l.stepImproved = accepted >> lane & 1u;
            if (!search) continue;
            // a failed search after a factored step is retried once, with the same outcome
            const bool factored = !(failed >> lane & 1u);
            l.totalLineSearch += l.stepImproved ? tried[lane] : (factored ? 2 * trials : trials);
        }
        x = next;
        rounded = nextRounded;
        res = nextRes;
        if (!p.explosionControl) continue;
        const V norm = Sqrt(SumSquares(res.r, 6));
        for (int lane = 0; lane < lanes; ++lane) {
            LaneStatus& l = status[lane];
            if (l.done) continue;
            const float n = norm[lane];
            if (HasSolutionExploded(n, l.initialResNorm, l.actorsFloor, p)) {
                // as the per-island solve, one warning per diverged body
                WarnSolutionExplosion(n, l.initialResNorm, p);
                l.resNorm = n;
                Finish(l, ConvergenceStatus::Diverged);
            }
        }
    }
}

// ---- the bodies ---------------------------------------------------------------------------------

// The components of one lane's body and island, looked up once per step.
struct Body {
    entt::entity island = entt::null;
    entt::entity entity = entt::null;
    CRigidState<TimeStep::Current>* pose = nullptr;
    CRigidState<TimeStep::Previous>* previousPose = nullptr;
    CRigidState<TimeStep::StageStart>* stagePose = nullptr;
    CRigidVel<TimeStep::Current>* velocity = nullptr;
    CRigidVel<TimeStep::Previous>* previousVelocity = nullptr;
    CRigidVel<TimeStep::StageStart>* stageVelocity = nullptr;
    CRigidBodyInertia* inertia = nullptr;
    CTimeIntegratorState* integrator = nullptr;
    CIntegrationRigidStates* poses = nullptr;
    CIntegrationRigidVels* velocities = nullptr;
    CRigidPoseStep* poseSteps = nullptr;
    CRigidVelStep* velocitySteps = nullptr;
    CRootTransform* root = nullptr;
    CDirichletBC<float>* dirichlet = nullptr;
    CConvergenceStatus* status = nullptr;
    CActorSnle* snle = nullptr;
    CActorConvergenceWeights* weights = nullptr;
    const CExternalForces* forces = nullptr;
    CIslandSolverStats* stats = nullptr;
    CIslandSolverState* kept = nullptr;  // the island's own state, whose semaphore counts the query tasks
    CPrevRigidVelocity* keptVelocity = nullptr;  // null: the body keeps none
    // what a body in contact layers could detect contact with, which changes from step to step
    const CPotentialColliders<ContactType::Async>* asyncColliders = nullptr;
    const CPotentialColliders<ContactType::Sync>* syncColliders = nullptr;
    const CConservativePotentialColliders<ContactType::Async>* asyncCandidates = nullptr;
    const CConservativePotentialColliders<ContactType::Sync>* syncCandidates = nullptr;
    const CActiveCollisions<ContactType::Async, TimeStep::Current>* asyncActive = nullptr;
    const CActiveCollisions<ContactType::Sync, TimeStep::Current>* syncActive = nullptr;
    bool gravity = false;
};

// The storages a gather reads, looked up once for many bodies.
using Gathered =
    ecs::GatherTypes<ecs::GatherKind::RigidLanes, TagRigidActor, TagUseInertia, TagStaticActor, TagArticulatedLinkActor, TagUseNewtonEulerInertia,
                CDofPositionsBC, CRigidTransformEval, TagUseContact, TagUseGravity,
                CPotentialColliders<ContactType::Async>, CPotentialColliders<ContactType::Sync>,
                CConservativePotentialColliders<ContactType::Async>, CConservativePotentialColliders<ContactType::Sync>,
                CActiveCollisions<ContactType::Async, TimeStep::Current>,
                CActiveCollisions<ContactType::Sync, TimeStep::Current>, CRigidState<TimeStep::Current>,
                CRigidState<TimeStep::Previous>, CRigidState<TimeStep::StageStart>, CRigidVel<TimeStep::Current>,
                CRigidVel<TimeStep::Previous>, CRigidVel<TimeStep::StageStart>, CRigidBodyInertia, CTimeIntegratorState,
                CIntegrationRigidStates, CIntegrationRigidVels, CRigidPoseStep, CRigidVelStep, CRootTransform,
                CDirichletBC<float>, CConvergenceStatus, CActorSnle, CActorConvergenceWeights, CExternalForces,
                CIslandSolverStats, CIslandSolverState, CPrevRigidVelocity>;
using GatherPools = Gathered::Pools;

// The count of changes since the registry's first batch step, watched from then on (a new
// component can change whether the batch solves a body).
std::uint64_t GatherChangeCount(entt::registry& reg) {
    const std::uint64_t count = ecs::GatherChangeCount<ecs::GatherKind::RigidLanes>(reg);
    if (count != ecs::kUnwatched) return count;
    Gathered::Watch(reg);
    return ecs::GatherChangeCount<ecs::GatherKind::RigidLanes>(reg);
}

// Whether a collider list names no collider, or a contact list holds no contact.
template <typename Colliders>
bool None(const Colliders* c) {
    return c == nullptr || c->colliders.empty();
}
template <typename Contacts>
bool Empty(const Contacts* c) {
    return c == nullptr || c->empty();
}

// Whether the body has no collider to detect contact with and no contact carried over.
bool NothingToDetect(const Body& b) {
    return None(b.asyncColliders) && None(b.syncColliders) && None(b.asyncCandidates) && None(b.syncCandidates) &&
           Empty(b.asyncActive) && Empty(b.syncActive);
}

// Whether a body gathered in an earlier step is still one the lanes solve: what it detects and
// whether it takes part change without a component being added or removed.
bool StillSolvable(const Body& b) {
    return b.snle->useInSolver && NothingToDetect(b);
}

// False when the body is not one the lanes solve (see the header) or lacks a component they read:
// it then takes the per-island step.
bool Gather(const GatherPools& pools, entt::entity island, entt::entity e, Body& b) {
    b.island = island;
    b.entity = e;
    // the body's components sit at one packed position in most storages: found there, each costs a
    // comparison; the kinds a free body lacks mostly have empty storages, which answer at once
    const std::size_t pos = pools.IndexOf<CRigidState<TimeStep::Current>>(e);
    if (!(pools.HasAt<TagRigidActor>(e, pos) && pools.HasAt<TagUseInertia>(e, pos)) || pools.Has<TagStaticActor>(e) ||
        pools.Has<TagArticulatedLinkActor>(e) || pools.Has<TagUseNewtonEulerInertia>(e) ||
        pools.Has<CDofPositionsBC>(e) || pools.Has<CRigidTransformEval>(e))
        return false;
    b.asyncColliders = nullptr;
    b.syncColliders = nullptr;
    b.asyncCandidates = nullptr;
    b.syncCandidates = nullptr;
    b.asyncActive = nullptr;
    b.syncActive = nullptr;
    // a body in contact stops at its first list that holds something
    if (pools.HasAt<TagUseContact>(e, pos) &&
        !(None(b.asyncColliders = pools.TryGetAt<CPotentialColliders<ContactType::Async>>(e, pos)) &&
          None(b.syncColliders = pools.TryGetAt<CPotentialColliders<ContactType::Sync>>(e, pos)) &&
          None(b.asyncCandidates = pools.TryGetAt<CConservativePotentialColliders<ContactType::Async>>(e, pos)) &&
          None(b.syncCandidates = pools.TryGetAt<CConservativePotentialColliders<ContactType::Sync>>(e, pos)) &&
          Empty(b.asyncActive = pools.TryGetAt<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e, pos)) &&
          Empty(b.syncActive = pools.TryGetAt<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e, pos))))
        return false;
    const auto found = [&pools, e, pos](auto*& pointer) {
        using T = std::remove_const_t<std::remove_pointer_t<std::remove_reference_t<decltype(pointer)>>>;
        pointer = pools.TryGetAt<T>(e, pos);
        return pointer != nullptr;
    };
    const bool complete = found(b.pose) && found(b.previousPose) && found(b.stagePose) && found(b.velocity) &&
                          found(b.previousVelocity) && found(b.stageVelocity) && found(b.inertia) &&
                          found(b.integrator) && found(b.poses) && found(b.velocities) && found(b.poseSteps) &&
                          found(b.velocitySteps) && found(b.root) && found(b.dirichlet) && found(b.status) &&
                          found(b.snle) && found(b.weights) && found(b.forces);
    b.stats = pools.TryGet<CIslandSolverStats>(island);
    if (!complete || b.stats == nullptr || !b.snle->useInSolver) return false;
    b.kept = pools.TryGet<CIslandSolverState>(island);
    b.gravity = pools.HasAt<TagUseGravity>(e, pos);
    b.keptVelocity = pools.TryGetAt<CPrevRigidVelocity>(e, pos);
    return true;
}

// How many of the bodies keep a step-end velocity (StepBatch keeps it for each that does).
std::size_t KeptVelocityCount(const Body* bodies, int count) {
    std::size_t kept = 0;
    for (int k = 0; k < count; ++k) kept += bodies[k].keptVelocity != nullptr ? 1 : 0;
    return kept;
}

// The batch keeps no solver objects; ones left from a per-island step are rebuilt if it returns.
void DropSolverObjects(CIslandSolverState* kept) {
    if (kept != nullptr && kept->objects != nullptr) kept->objects.reset();
}

// What a stage's set-up reads of each body, lane by lane; spare lanes repeat the first body, so
// that their arithmetic stays finite.
struct LaneInputs : StageInputs {
    alignas(32) float pose[7][kLanes];
    alignas(32) float carried[6][kLanes];
    alignas(32) float moved[kLanes];  // -0 (sign bit set) where the stage-start pose is carried
    alignas(32) float centre[3][kLanes];  // of mass, in the body's frame
};

void GatherLane(const Body& b, int lane, LaneInputs& in) {
    GatherStageLane(b.integrator->stageStepSize, b.gravity, *b.inertia, b.stagePose->value, b.stageVelocity->value,
                    *b.forces, lane, in);
    const TransformRT& x = b.pose->value;
    const float values[7] = {x.translation[0], x.translation[1], x.translation[2], x.rotation.x,
                             x.rotation.y,     x.rotation.z,     x.rotation.w};
    for (int k = 0; k < 7; ++k) in.pose[k][lane] = values[k];
    for (int i = 0; i < 3; ++i) in.centre[i][lane] = b.inertia->centerOfMass[i];
}

// What rigid::CarriedDisplacement carries each lane's stage-start pose by, with its roundings: the
// stage-start velocity over the stage; none for a body about at rest, a stage of no length or a
// displacement that is not finite.
void CarryLanes(LaneInputs& in) {
    const V h = V::Load(in.h), zero(0.0f), infinity(std::numeric_limits<float>::infinity());
    V v[3], w[3], d[6];
    for (int i = 0; i < 3; ++i) {
        v[i] = V::Load(in.vcom[i]);
        w[i] = V::Load(in.omega[i]);
        d[i] = v[i] * h;
        d[3 + i] = w[i] * h;
    }
    V moved = (h > zero) & (Abs(h) < infinity);
    for (const V& e : d) moved = moved & (Abs(e) < infinity);
    const V speed = Sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    const V turn = Sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
    moved = AndNot((speed < V(rigid::kRestingSpeed)) & (turn < V(rigid::kRestingTurn)), moved);
    for (int k = 0; k < 6; ++k) Select(moved, d[k], zero).Store(in.carried[k]);
    Select(moved, V(-0.0f), zero).Store(in.moved);
}

void GatherLanes(const Body* bodies, int lanes, LaneInputs& in) {
    for (int lane = 0; lane < kLanes; ++lane) GatherLane(bodies[lane < lanes ? lane : 0], lane, in);
    CarryLanes(in);
}

// The frames' translations t - R(q) c of the lanes' centre-of-mass poses (translation, then
// quaternion) and centres of mass c, as rigid::RigidStateToRootTransform rounds them: R(q) c in
// Rotate's order.
std::array<V, 3> FrameTranslations(const float (*pose)[kLanes], const float (*centre)[kLanes]) {
    const V w = V::Load(pose[6]);
    const std::array<V, 3> v{V::Load(pose[3]), V::Load(pose[4]), V::Load(pose[5])};
    const std::array<V, 3> c{V::Load(centre[0]), V::Load(centre[1]), V::Load(centre[2])};
    std::array<V, 3> t = Cross(v, c);
    for (V& x : t) x = V(2.0f) * x;
    const std::array<V, 3> vt = Cross(v, t);
    std::array<V, 3> out;
    for (size_t i = 0; i < 3; ++i) out[i] = V::Load(pose[i]) + V(-1.0f) * ((c[i] + w * t[i]) + vt[i]);
    return out;
}

// The frame `which` of every lane's body at its pose `pose`, from the translations of FrameTranslations.
template <typename Pose>
void SetFrames(const std::array<V, 3>& translation, Body* bodies, int lanes, Pose* Body::*pose,
               TransformRT CRootTransform::*which) {
    for (int lane = 0; lane < lanes; ++lane) {
        TransformRT& frame = bodies[lane].root->*which;
        frame.rotation = (bodies[lane].*pose)->value.rotation;
        frame.translation = {translation[0][lane], translation[1][lane], translation[2][lane]};
    }
}

// The stage-start frames of the lanes, as rigid::ComputeRootTransformAtStageStart sets them.
void SetStageStartFrames(const LaneInputs& in, Body* bodies, int lanes) {
    SetFrames(FrameTranslations(in.stagePose, in.centre), bodies, lanes, &Body::stagePose,
              &CRootTransform::worldFromLocalStageStart);
}

// The current frames of the lanes at the bodies' current poses, as rigid::ComputeRootTransformCurrent
// sets them.
void SetCurrentFrames(Body* bodies, int lanes) {
    alignas(32) float pose[7][kLanes], centre[3][kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
        const Body& b = bodies[lane < lanes ? lane : 0];
        const TransformRT& x = b.pose->value;
        const float values[7] = {x.translation[0], x.translation[1], x.translation[2], x.rotation.x,
                                 x.rotation.y,     x.rotation.z,     x.rotation.w};
        for (int k = 0; k < 7; ++k) pose[k][lane] = values[k];
        for (int i = 0; i < 3; ++i) centre[i][lane] = b.inertia->centerOfMass[i];
    }
    SetFrames(FrameTranslations(pose, centre), bodies, lanes, &Body::pose, &CRootTransform::worldFromLocal);
}

// The first iterate of every lane, as rigid::EntityPredictPose carries a body: the stage-start
// pose moved by the carried displacement, or the current pose of a body about at rest. The
// bodies' poses take it; their frames are left to the stage's end, which sets them from the
// solved pose (UpdateWeights sets the frame of a body whose weights need it). `rounded` takes
// what the carried move's rounding left out.
Pose PredictLanes(const LaneInputs& in, Body* bodies, int lanes, Rounded& rounded) {
    Pose start, current;
    V d[6];
    for (int k = 0; k < 7; ++k) {
        start.x[k] = V::Load(in.stagePose[k]);
        current.x[k] = V::Load(in.pose[k]);
    }
    for (int k = 0; k < 6; ++k) d[k] = V::Load(in.carried[k]);
    Rounded moveRounded;
    const Pose moved = Moved(start, d, lanes, moveRounded);
    const V carried = V::Load(in.moved);
    Pose x;
    for (int k = 0; k < 7; ++k) x.x[k] = Select(carried, moved.x[k], current.x[k]);
    rounded = SelectRounded(carried, moveRounded, Nothing());
    for (int lane = 0; lane < lanes; ++lane) {
        TransformRT& pose = bodies[lane].pose->value;
        pose.translation = {x.x[0][lane], x.x[1][lane], x.x[2][lane]};
        pose.rotation = Quaternion{x.x[3][lane], x.x[4][lane], x.x[5][lane], x.x[6][lane]};
    }
    return x;
}

// The stage's data of every lane: its terms and its bodies' weights.
void SetLanes(const LaneInputs& in, const Body* bodies, int lanes, const NdArray<float, 3>& g, StageData& s) {
    SetStageTerms(in, g, s);
    for (int lane = 0; lane < kLanes; ++lane) {
        const VectorXf& weights = bodies[lane < lanes ? lane : 0].weights->values;
        for (int i = 0; i < 6; ++i) s.weights[i][lane] = weights(i);
    }
}

// The stage-end velocities of the lanes' solved poses `x`, as rigid::ComputeVelocityAtStageEnd
// rounds them, what the poses' rounding left out put back: vcom = (t - t0)/h + lost/h; with m the
// turn R R0^T read in double from the lost turn on its left, omega = ax(m)/h and vsym = (I - (m +
// m^T)/2)/h.
struct StageEndVelocities {
    V vcom[3];
    V omega[3];
    V diagonal[3];     // xx, yy, zz
    V offDiagonal[3];  // xy, xz, yz
};

StageEndVelocities StageEnd(const StageData& s, const LaneInputs& in, const Pose& x, const Rounded& rounded) {
    StageEndVelocities out;
    const V h = V::Load(in.h);
    for (int i = 0; i < 3; ++i) out.vcom[i] = (x.x[i] - s.t0[i]) / h + rounded.lost[i] / h;
    const rigid::TurnVelocity<V> turn = rigid::StageTurnVelocity(x.x + 3, s.q0, rounded.turn, h);
    for (int i = 0; i < 3; ++i) {
        out.omega[i] = turn.omega[i];
        out.diagonal[i] = turn.vsym[i];
        out.offDiagonal[i] = turn.vsym[3 + i];
    }
    return out;
}

void WriteVelocity(const StageEndVelocities& v, int lane, RigidBodyVel& out) {
    // lane by lane into place: cheaper than building each vector in registers
    const auto lanes = [lane](const V* c, Simd<float, 4>& to) {
        for (int i = 0; i < 3; ++i) to[i] = c[i][lane];
        to[3] = 0.0f;
    };
    lanes(v.vcom, out.vcom);
    lanes(v.omega, out.omega);
    lanes(v.diagonal, out.vsym[0]);
    lanes(v.offDiagonal, out.vsym[1]);
    out.isVSymDirty = false;
}

void WriteResidual(const Residual& res, int lane, CActorSnle& snle) {
    if (snle.fullResidual.Rows() != 6) snle.fullResidual.Resize(6);
    if (snle.fullResidualMagnitude.Rows() != 6) snle.fullResidualMagnitude.Resize(6);
    for (int i = 0; i < 6; ++i) {
        snle.fullResidual(i) = res.r[i][lane];
        snle.fullResidualMagnitude(i) = res.magnitude[i][lane];
    }
}

// The convergence weights of a body whose inertia is diagonal in its own axes: the diagonal of
// the square root of R I R^T is that of R sqrt(I) R^T, which needs no eigen decomposition.
// Off-diagonal entries within float rounding of the average entry count as zero, as the eigen
// decomposition counts them; other bodies take the general form. Formed for the lanes whose
// weights are not valid, at the lanes' first iterates `x`; a body whose pose was carried has its
// frame set from it only where the general form reads it.
void UpdateWeights(const entt::registry& reg, Body* bodies, int lanes, float g, const Pose& x, const LaneInputs& in) {
    alignas(32) float frame[4][kLanes], mass[kLanes], diagonal[3][kLanes];
    unsigned diagonalLanes = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        Body& b = bodies[lane < lanes ? lane : 0];
        const NdArray<Simd<float, 4>, 3>& I = b.inertia->inertia;  // rows
        const Quaternion& q = b.root->worldFromLocal.rotation;
        const float values[4] = {q.x, q.y, q.z, q.w};
        for (int k = 0; k < 4; ++k) frame[k][lane] = values[k];
        for (int i = 0; i < 3; ++i) diagonal[i][lane] = I[i][i];
        mass[lane] = b.inertia->mass;
        if (lane >= lanes || b.weights->isValid) continue;
        const float off[3] = {std::abs(I[0][1]), std::abs(I[0][2]), std::abs(I[1][2])};
        const float average =
            (((std::abs(I[0][0]) + std::abs(I[1][1])) + std::abs(I[2][2])) + 2 * ((off[0] + off[1]) + off[2])) / 9;
        const float negligible = std::numeric_limits<float>::epsilon() * average;
        if (off[0] <= negligible && off[1] <= negligible && off[2] <= negligible) {
            diagonalLanes |= 1u << lane;
            continue;
        }
        // the general form reads the frame
        if (std::signbit(in.moved[lane])) rigid::ComputeRootTransformCurrent(*b.inertia, *b.pose, *b.root);
        UpdateActorConvergenceWeights(reg, b.entity, *b.snle, *b.weights);
    }
    if (diagonalLanes == 0) return;
    const V one(1.0f), zero(0.0f);
    const V m = V::Load(mass);
    const V mg = m * V(g);
    const V linear = Select(mg > zero, one / (mg * mg), one);
    const V s = Sqrt(m) * V(g);
    // the frame turns with the centre-of-mass pose
    const V moved = V::Load(in.moved);
    V q[4];
    for (int k = 0; k < 4; ++k) q[k] = Select(moved, x.x[3 + k], V::Load(frame[k]));
    const M3 r = Rotation(q);
    V root[3], angular[3];
    for (int i = 0; i < 3; ++i) {
        // std::max(I, 0) keeps a NaN
        const V I = V::Load(diagonal[i]);
        root[i] = Sqrt(Select(I < zero, zero, I));
    }
    for (int i = 0; i < 3; ++i) {
        const V d =
            (root[0] * r.c[0][i] * r.c[0][i] + root[1] * r.c[1][i] * r.c[1][i]) + root[2] * r.c[2][i] * r.c[2][i];
        const V ds = d * s;
        angular[i] = Select(ds > zero, one / (ds * ds), one);
    }
    for (int lane = 0; lane < lanes; ++lane) {
        if (!(diagonalLanes >> lane & 1u)) continue;
        CActorConvergenceWeights& weights = *bodies[lane].weights;
        VectorXf& out = weights.values;
        if (out.Rows() != 6) out.Resize(6, 1);
        for (int i = 0; i < 3; ++i) {
            out(i) = linear[lane];
            out(3 + i) = angular[i][lane];
        }
        weights.isValid = true;
    }
}

using rigid::NotLink;
using rigid::OwnRigid;

// Pops the thread's single-threaded mode on the way out, as the per-island step of small islands does.
struct SingleThreaded {
    SingleThreaded() { TaskScheduler::PushLocalSingleThreadedMode(); }
    ~SingleThreaded() { TaskScheduler::PopLocalSingleThreadedMode(); }
    SingleThreaded(const SingleThreaded&) = delete;
    SingleThreaded& operator=(const SingleThreaded&) = delete;
};

// The stage results of the lanes of one batch whose bodies share an island: the island's
// statistics are formed from every batch's, in batch order, once all are done.
struct BatchStages {
    std::array<float, kMaxStages> squaredResidual{};
    std::array<int, kMaxStages> iterations{};
    std::array<int, kMaxStages> lineSearch{};
};

// One batch of bodies of the same integration method, through every stage of the step. Without
// `shared` each body is alone in its island, whose statistics and queries it settles; with it
// the bodies share one island, whose test callback and statistics the caller handles and whose
// query tasks it waits for. `withQueries` is made once for the step's batches: a lane batch's
// bodies are too few to pay for its storage lookups.
void StepBatch(entt::registry& reg, const NewtonSolverParams& settings, const TimeIntegratorParams& integration,
               const ActorQueryFilter& withQueries, Body* bodies, int lanes, BatchStages* shared = nullptr) {
    const SingleThreaded singleThreaded;
    const NdArray<float, 3>& g = reg.ctx().find<CSceneGravity>()->gravity;
    const float gravityScale = std::max(1.0f, std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]));
    // the scene's step size rounded to float, as solver::SetTimeIntegratorState passes it
    const auto dt = float(reg.ctx().find<CSceneTime>()->_deltaSeconds);
    for (int lane = 0; lane < lanes; ++lane) {
        Body& b = bodies[lane];
        if (shared == nullptr) {
            island::RunTestCallback_IslandStep(reg, b.island);
            DropSolverObjects(b.kept);
            // one entry per stage, written in place: the list keeps its length from step to step
            if (b.stats->stageStats.size() != size_t(integration.numStages))
                b.stats->stageStats.resize(size_t(integration.numStages));
        }
        // a body with pose conditions takes the per-island step
        rigid::ApplyDofPositionsBC(nullptr, *b.dirichlet);
        b.status->stepStatus = ConvergenceStatus::None;
    }
    for (int stage = 0; stage < integration.numStages; ++stage) {
        for (int lane = 0; lane < lanes; ++lane) {
            Body& b = bodies[lane];
            b.integrator->Set(integration, stage, dt);
            if (stage == 0) {
                rigid::EntityPreFirstStage(OwnRigid{}, NotLink{}, *b.integrator, *b.previousPose, *b.previousVelocity,
                                           *b.poses, *b.velocities, *b.poseSteps, *b.velocitySteps);
                b.weights->isValid = false;
            }
            rigid::StageStartState(*b.integrator, *b.poseSteps, *b.velocitySteps, *b.stagePose, *b.stageVelocity);
        }
        LaneInputs in;
        GatherLanes(bodies, lanes, in);
        SetStageStartFrames(in, bodies, lanes);
        Rounded rounded;
        Pose x = PredictLanes(in, bodies, lanes, rounded);
        UpdateWeights(reg, bodies, lanes, gravityScale, x, in);
        StageData s;
        SetLanes(in, bodies, lanes, g, s);
        LaneStatus status[kLanes];
        Residual res;
        Solve(settings, s, lanes, x, rounded, res, status);
        const StageEndVelocities stageEnd = StageEnd(s, in, x, rounded);
        for (int lane = 0; lane < lanes; ++lane) {
            Body& b = bodies[lane];
            const LaneStatus& l = status[lane];
            TransformRT& pose = b.pose->value;
            pose.translation = {x.x[0][lane], x.x[1][lane], x.x[2][lane]};
            pose.rotation = Quaternion{x.x[3][lane], x.x[4][lane], x.x[5][lane], x.x[6][lane]};
            WriteResidual(res, lane, *b.snle);
            if (shared == nullptr) {
                b.stats->stageStats[size_t(stage)] = StageSolverStats{l.resNorm, l.iter, 0.0f, l.totalLineSearch};
            } else {
                const size_t k = size_t(stage);
                shared->squaredResidual[k] += l.resNorm * l.resNorm;
                shared->iterations[k] = std::max(shared->iterations[k], l.iter);
                shared->lineSearch[k] = std::max(shared->lineSearch[k], l.totalLineSearch);
            }
            b.status->stageStatus = l.convergence;
            b.status->stepStatus = WorseConvergence(b.status->stepStatus, l.convergence);
            WriteVelocity(stageEnd, lane, b.velocity->value);
            rigid::StoreStageEnd(*b.status, *b.integrator, *b.inertia, *b.previousPose, *b.root, *b.pose, *b.velocity,
                                 *b.poseSteps, *b.velocitySteps);
        }
    }
    for (int lane = 0; lane < lanes; ++lane) {
        Body& b = bodies[lane];
        rigid::StepEndState(*b.integrator, *b.poseSteps, *b.velocitySteps, *b.pose, *b.velocity);
        if (b.keptVelocity != nullptr) rigid::KeepStepEndVelocity(*b.integrator, *b.velocity, *b.keptVelocity);
    }
    SetCurrentFrames(bodies, lanes);
    for (int lane = 0; lane < lanes; ++lane) {
        Body& b = bodies[lane];
        if (!withQueries.Needed(b.entity)) continue;
        TaskSemaphore queries = IslandActorTasks(b.kept);
        UpdateActorQueries(queries, reg, b.entity);
        if (shared == nullptr) queries.Wait();
    }
}

// Scratch of the islands of many bodies, kept from step to step: the bodies of the island last
// stepped stand for the next step's gather while no component they read came or went.
struct CRigidGroupScratch {
    std::vector<Body> bodies;
    std::vector<BatchStages> batches;
    entt::entity island = entt::null;
    std::uint64_t changes = 0;
};

// One batch's bodies as a chunk of the lane step fills them, left unset until then: each is
// copied from a kept gather or gathered whole, so zeroing 5 KB a chunk would buy nothing.
union LaneSlots {
    LaneSlots() {}
    Body bodies[kLanes];
};
static_assert(std::is_trivially_copyable_v<Body> && std::is_trivially_destructible_v<Body>);

// The gathers of the islands of one free body, by place in the step's list of them, kept from
// step to step while no component they read came or went.
struct CLaneGathers {
    std::vector<Body> bodies;
    std::vector<uint8_t> kept;
    std::uint64_t changes = 0;
    std::size_t keptVelocities = 0;  // this step's, summed over the workers' chunks
};

}  // namespace

std::optional<NewtonSolverParams> BatchSettings(const entt::registry& reg) {
    const auto* perIsland = reg.ctx().find<CPerIslandRigidSolve>();
    if (perIsland != nullptr && perIsland->enabled) return std::nullopt;
    // the backward passes of differentiable scenes read what the per-island solve leaves behind
    if (reg.ctx().find<TagSceneRecordingEnabled>() != nullptr || reg.ctx().contains<TagDifferentiableScene>())
        return std::nullopt;
    if (const auto* far = reg.storage<CRequiresFarSdfEvaluation>(); far != nullptr && !far->empty()) return std::nullopt;
    const CSceneTime* time = reg.ctx().find<CSceneTime>();
    const CSimulationParams* simulation = reg.ctx().find<CSimulationParams>();
    if (time == nullptr || simulation == nullptr || reg.ctx().find<CSceneGravity>() == nullptr) return std::nullopt;
    if (!(time->_deltaSeconds > 0) || !std::isfinite(time->_deltaSeconds)) return std::nullopt;
    if (simulation->experimentalEval.consistencyResNorm) return std::nullopt;
    NewtonSolverParams p;
    solver::GetIslandNewtonParams(6, *simulation, p);
    const bool supported =
        p.solverType == NonLinearSolverType::Newton && p.dResidualAssemblyPeriod == 1 && p.maxElapsedTime == 0 &&
        p.psdProjMode == PsdProjectionMode::Always && !p.gradientDescentFallback && !p.consistencyResDRes &&
        !p.consistencyResNorm && p.verbosity != VerbosityLevel::Verbose &&
        (p.lsParams.type == LineSearchType::ResidualNorm || p.lsParams.type == LineSearchType::None) &&
        (p.lsParams.type == LineSearchType::None || p.lsParams.maxIter > 0) &&
        p.lParams.solverType == LinearSolverType::LDLT;
    if (!supported) return std::nullopt;
    return p;
}

bool IsBatchable(const entt::registry&, const CIslandDescendants& descendants) {
    // the body itself is checked where the batch gathers it, on the workers
    return descendants.actors.size() == 1 && descendants.rigidActors.size() == 1 &&
           descendants.rigidActors[0] == descendants.actors[0] && descendants.compoundActors.empty() &&
           descendants.softActors.empty() && descendants.shellActors.empty() && descendants.rodActors.empty();
}

void BeginLaneSteps(entt::registry& reg, std::size_t count) {
    const std::uint64_t changes = GatherChangeCount(reg);
    CLaneGathers* found = reg.ctx().find<CLaneGathers>();
    CLaneGathers& gathers = found != nullptr ? *found : reg.ctx().emplace<CLaneGathers>();
    if (gathers.changes != changes) std::fill(gathers.kept.begin(), gathers.kept.end(), uint8_t(0));
    gathers.bodies.resize(count);
    gathers.kept.resize(count, 0);
    gathers.changes = changes;
    gathers.keptVelocities = 0;
}

std::size_t EndLaneSteps(entt::registry& reg) {
    CLaneGathers* gathers = reg.ctx().find<CLaneGathers>();
    if (gathers == nullptr) return 0;
    // a component that came or went during the step may have moved what a gather points to
    if (GatherChangeCount(reg) != gathers->changes) std::fill(gathers->kept.begin(), gathers->kept.end(), uint8_t(0));
    return gathers->keptVelocities;
}

void StepIslands(entt::registry& reg, Span<const entt::entity> islands, std::size_t first,
                 const NewtonSolverParams& settings) {
    // an empty loop still calls once
    if (islands.empty()) return;
    const IntegrationMethod sceneMethod = reg.ctx().find<CSimulationParams>()->integrationMethod;
    CLaneGathers& gathers = *reg.ctx().find<CLaneGathers>();
    const auto& allDescendants = reg.storage<CIslandDescendants>();
    // at most three methods: the scene's and the lower orders of bodies with a short history
    LaneSlots pending[3];
    int counts[3] = {};
    const TimeIntegratorParams* methods[3] = {};
    // looked up only when a body is gathered anew
    std::optional<GatherPools> pools;
    // the islands the lanes do not solve (bodies in contact) take the per-island step, a few
    // together
    std::array<entt::entity, solver::kIslandsSolvedTogether> others;
    size_t numOthers = 0;
    std::size_t keptVelocities = 0;
    const ActorQueryFilter withQueries(reg);
    const auto stepBatch = [&](int slot) {
        keptVelocities += KeptVelocityCount(pending[slot].bodies, counts[slot]);
        StepBatch(reg, settings, *methods[slot], withQueries, pending[slot].bodies, counts[slot]);
        counts[slot] = 0;
    };
    const auto stepOthers = [&] {
        StepIslands(reg, Span<const entt::entity>(others.data(), numOthers));
        numOthers = 0;
    };
    for (std::size_t k = 0; k < islands.size(); ++k) {
        const entt::entity island = islands[k];
        const std::size_t at = first + k;
        const CIslandDescendants& descendants = allDescendants.get(island);
        const IntegrationMethod method = solver::GetIslandIntegrationMethod(reg, descendants, sceneMethod);
        const int slot = method == sceneMethod ? 0 : (method == IntegrationMethod::BackwardEuler ? 1 : 2);
        if (methods[slot] == nullptr)
            methods[slot] = &GetTimeIntegratorParams(method);
        Body& b = pending[slot].bodies[counts[slot]];
        Body& kept = gathers.bodies[at];
        if (gathers.kept[at] != 0 && kept.island == island && kept.entity == descendants.actors[0] &&
            StillSolvable(kept)) {
            b = kept;
        } else {
            gathers.kept[at] = 0;
            if (!pools.has_value()) pools.emplace(reg);
            // every storage the pools hold was made when the gathers were first watched, so a
            // per-island step makes none of them and the pools stand
            if (!Gather(*pools, island, descendants.actors[0], b)) {
                others[numOthers++] = island;
                if (numOthers == others.size()) stepOthers();
                continue;
            }
            kept = b;
            gathers.kept[at] = 1;
        }
        if (++counts[slot] == kLanes) stepBatch(slot);
    }
    for (int slot = 0; slot < 3; ++slot)
        if (counts[slot] > 0) stepBatch(slot);
    if (numOthers > 0) stepOthers();
    std::atomic_ref<std::size_t>(gathers.keptVelocities).fetch_add(keptVelocities, std::memory_order_relaxed);
}

bool IsBatchableGroup(const CIslandDescendants& descendants) {
    return descendants.actors.size() >= 2 && descendants.rigidActors.size() == descendants.actors.size() &&
           descendants.compoundActors.empty() && descendants.softActors.empty() && descendants.shellActors.empty() &&
           descendants.rodActors.empty() && descendants.skinnedActors.empty() && descendants.blendedActors.empty();
}

bool StepIslandGroup(entt::registry& reg, entt::entity island, const NewtonSolverParams& settings,
                     std::size_t& keptVelocities) {
    const CIslandDescendants& descendants = reg.get<CIslandDescendants>(island);
    // the island's own semaphore counts the bodies' query tasks: one the pre-step has made
    const CIslandSolverState* state = reg.try_get<CIslandSolverState>(island);
    if (state == nullptr || !state->actorTasks) return false;
    CRigidGroupScratch* found = reg.ctx().find<CRigidGroupScratch>();
    CRigidGroupScratch& scratch = found != nullptr ? *found : reg.ctx().emplace<CRigidGroupScratch>();
    const int count = isize(descendants.actors);
    const std::uint64_t changes = GatherChangeCount(reg);
    const bool kept = scratch.island == island && scratch.changes == changes && isize(scratch.bodies) == count;
    scratch.island = entt::null;
    scratch.bodies.resize(size_t(count));
    // every body must be one the lanes solve before any is touched: otherwise the island takes the
    // per-island step whole
    std::atomic<bool> all{true};
    ParallelForRange("GatherRigidGroup", 0, count, kMinBodiesPerGatherChunk, detail::kNoMaxChunk,
                     [&](int first, int last) {
                         std::optional<GatherPools> pools;
                         for (int i = first; i < last && all.load(std::memory_order_relaxed); ++i) {
                             const entt::entity e = descendants.actors[size_t(i)];
                             Body& b = scratch.bodies[size_t(i)];
                             if (kept && b.entity == e && StillSolvable(b)) continue;
                             if (!pools.has_value()) pools.emplace(reg);
                             if (!Gather(*pools, island, e, b)) all.store(false, std::memory_order_relaxed);
                         }
                     });
    if (!all.load()) return false;
    island::RunTestCallback_IslandStep(reg, island);
    DropSolverObjects(reg.try_get<CIslandSolverState>(island));
    const IntegrationMethod method =
        solver::GetIslandIntegrationMethod(reg, descendants, reg.ctx().find<CSimulationParams>()->integrationMethod);
    const TimeIntegratorParams& integration = GetTimeIntegratorParams(method);
    const int numBatches = (count + kLanes - 1) / kLanes;
    scratch.batches.assign(size_t(numBatches), BatchStages{});
    std::atomic<std::size_t> keptInBatches{0};
    const ActorQueryFilter withQueries(reg);
    const auto stepBatches = [&](int first, int last) {
        std::size_t chunkKept = 0;
        for (int k = first; k < last; ++k) {
            const int begin = k * kLanes, lanes = std::min(kLanes, count - begin);
            chunkKept += KeptVelocityCount(scratch.bodies.data() + begin, lanes);
            StepBatch(reg, settings, integration, withQueries, scratch.bodies.data() + begin, lanes,
                      &scratch.batches[size_t(k)]);
        }
        keptInBatches.fetch_add(chunkKept, std::memory_order_relaxed);
    };
    ParallelForRange("StepRigidGroupBatches", 0, numBatches,
                     LoopGrain{1, kMaxGroupBatchesPerChunk, kMinGroupBatchesToSpread}, stepBatches);
    keptVelocities += keptInBatches.load(std::memory_order_relaxed);
    CIslandSolverStats& stats = reg.get<CIslandSolverStats>(island);
    stats.stageStats.resize(0);
    for (int stage = 0; stage < integration.numStages; ++stage) {
        const size_t k = size_t(stage);
        float squares = 0;
        int iterations = 0, lineSearch = 0;
        for (const BatchStages& batch : scratch.batches) {
            squares += batch.squaredResidual[k];
            iterations = std::max(iterations, batch.iterations[k]);
            lineSearch = std::max(lineSearch, batch.lineSearch[k]);
        }
        stats.stageStats.emplace_back(StageSolverStats{std::sqrt(squares), iterations, 0.0f, lineSearch});
    }
    TaskSemaphore queries = IslandActorTasks(state);
    queries.Wait();
    // a component that came or went during the step may have moved what a gather points to
    if (GatherChangeCount(reg) == changes) {
        scratch.island = island;
        scratch.changes = changes;
    }
    return true;
}

void SetPerIslandSolve(entt::registry& reg, bool perIsland) {
    reg.ctx().insert_or_assign(CPerIslandRigidSolve{perIsland});
}

}  // namespace tavik::rigid_batch
