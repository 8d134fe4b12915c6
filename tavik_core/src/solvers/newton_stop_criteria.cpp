#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/solvers/net_residual.h>
#include <tavik_core/solvers/newton_stop_criteria.h>
#include <tavik_core/utils/log_once.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace tavik {

namespace {

// A float residual cannot be made smaller than the rounding of what is summed into it: its floor
// is this many units of float rounding times the magnitudes summed into it (a unit for the
// rounding of each term, one for that of the state it is evaluated at). Most magnitudes make a
// floor of the norm over an actor's entries (their squares add: a rigid body's and the
// interactions' at its DOFs); a deformable body's make floors entry by entry, of which only what
// an entry has beyond its own counts, so that the large floors of some entries do not hide others
// with a small one (a stiff shell's in-plane rounding and its load across it).
constexpr float kRoundingFloor = 2 * std::numeric_limits<float>::epsilon();
// How far an entry of an actor without entry floors may stand above its own interactions' floor
// for their norm's floor to hold it at once: the entry estimates are rougher than the norm's (a
// chain's turns, where a joint's Jacobian has no column, get none); at 4 a chain of 10 stiff
// (1e8) hinges swinging from near horizontal took 40% more iterations than at 16, where a 20 cm
// pendulum's 5 mrad swing (its pivot's floor 1e-4 N across it) is still resolved to its period.
constexpr float kEntryFloorSlack = 16;
// A residual within this factor of its tolerance is close to convergence.
constexpr float kFarFactor = 10;
// The most of a deformable actor's weighted residual (1 is about its weight) that its entry floors
// excuse before a Newton step. The floors bound the rounding of a solved iterate, and at a small
// step those of the 1/h² inertia terms exceed the weight itself, while a first iterate that has
// not moved yet leaves the weight whole. A settled body's first residual, the rounding of its
// elements, lies far below; a rigid body or a chain, whose floors are one norm dominated by that
// inertia term, is only excused once a Newton step stopped gaining on it: a body at rest under a
// force its floor exceeds would otherwise hang where it is for ever. The global test has no
// weights to give that scale: there the floors count from iteration 1 only.
constexpr float kFirstIterateFloorLimit = 0.1f;

bool Finish(NewtonSolverStatus<float>& status, ConvergenceStatus convergence, const char* reason) {
    status.convergence = convergence;
    status.stoppingReason = reason;
    return true;
}

// A limit ended the solve: how far the last residual test left it decides the outcome. A residual
// within its rounding floors when a limit ends the solve has reached them: a step at the rounding
// of the state, or no more iterations to gain with.
bool FinishAtLimit(NewtonSolverStatus<float>& status, const char* reason) {
    // every actor has then converged or is within (or near) its floors
    const bool atFloors = status.withinRoundingFloor || status.nearRoundingFloor;
    if (atFloors)
        for (ConvergenceStatus& actor : status.actorConvergence) actor = ConvergenceStatus::Converged;
    const ConvergenceStatus outcome = atFloors                    ? ConvergenceStatus::Converged
                                      : status.farFromConvergence ? ConvergenceStatus::NotConverged
                                                                  : ConvergenceStatus::Stopped;
    Finish(status, outcome, reason);
    // the limit's own words, and why it counts as converged
    if (atFloors) status.stoppingReason += kWithinFloorsReason;
    return true;
}

// Whether the part of a residual beyond its entries' floors is more than kFarFactor times its tolerance.
bool FarFrom(float beyond, float tolerance) { return !(beyond <= kFarFactor * tolerance); }

// Whether the per-actor lists can be read as the weighted test reads them: one weight vector per
// actor entry, each at least as long as its actor's range, every range inside the residual.
bool PerActorListsMatch(const SnleProblem<float>& problem) {
    const auto& residuals = problem.actorResiduals;
    const auto& weights = problem.actorConvergenceWeights;
    if (residuals.size() != weights.size()) return false;
    const int64_t rows = problem.GetResidual().Rows();
    for (size_t i = 0; i < residuals.size(); ++i) {
        const int64_t offset = residuals[i].first;
        const int count = residuals[i].second->Rows();
        if (weights[i].second == nullptr || weights[i].second->Rows() < count) return false;
        if (offset < 0 || offset + count > rows) return false;
    }
    return true;
}

// The magnitudes of actor entry i in `magnitudes` (a list parallel to actorResiduals) when it gave
// them for all its `count` entries, else null.
const Matrix<float, -1, 1>* Magnitudes(const SnleProblem<float>& problem,
                                       const std::vector<SnleProblem<float>::ActorWeights>& magnitudes, size_t i,
                                       int count) {
    if (magnitudes.size() != problem.actorResiduals.size()) return nullptr;
    const Matrix<float, -1, 1>* m = magnitudes[i].second;
    return m != nullptr && m->Rows() >= count ? m : nullptr;
}

// The weighted squares sum_j w_j m_j^2 of a norm floor's magnitudes m (null: 0; w null: all 1).
float SquaredSum(const Matrix<float, -1, 1>* m, int count, const Matrix<float, -1, 1>* w) {
    float sum = 0;
    if (m != nullptr)
        for (int j = 0; j < count; ++j) sum = std::fma((*m)(j) * (*m)(j), w != nullptr ? (*w)(j) : 1.0f, sum);
    return sum;
}

// Whether the interaction magnitudes count towards the floor: from iteration 1 on (and, in the
// global test, every floor). The rounding of a stiff coupling (stiffness times coordinates) can
// exceed the forces of the soft motions it leaves free, such as a pendulum's weight across its
// rod, which only a Newton step resolves.
bool InteractionsCount(const NewtonSolverStatus<float>& status) { return status.iter >= 1; }

// Calls f(j, m) for every interaction magnitude m at DOF o + j of [o, o + count).
template <typename F>
void ForEachInteractionEntry(const std::vector<SnleProblem<float>::ActorWeights>& magnitudes, int o, int count,
                             const F& f) {
    for (const auto& [offset, m] : magnitudes) {
        const int begin = std::max(o, offset), end = std::min(o + count, offset + m->Rows());
        for (int d = begin; d < end; ++d) f(d - o, (*m)(d - offset));
    }
}

// scratch of the floors, per thread: grown once
std::vector<float>& FloorScratch() {
    thread_local std::vector<float> floor2;
    return floor2;
}

// The squared floors of the residual entries o to o + count - 1 into `floor2` (count entries), from
// the actor's own magnitudes m (when given).
void SquaredFloors(int count, const Matrix<float, -1, 1>* m, std::vector<float>& floor2) {
    floor2.assign(size_t(count), 0.0f);
    if (m != nullptr)
        for (int j = 0; j < count; ++j) floor2[size_t(j)] = kRoundingFloor * kRoundingFloor * (*m)(j) * (*m)(j);
}

// The weighted squares of the interaction magnitudes at DOFs o to o + count - 1, w(j) for DOF o + j
// (all 1 without weights). Their floor is that of the whole range, as the couplings' forces spread
// over the entries they join.
float InteractionMagnitude(const std::vector<SnleProblem<float>::ActorWeights>& magnitudes,
                           const NewtonSolverStatus<float>& status, int o, int count, const Matrix<float, -1, 1>* w) {
    float sum = 0;
    if (!InteractionsCount(status)) return sum;
    ForEachInteractionEntry(magnitudes, o, count,
                            [&](int j, float m) { sum = std::fma(m * m, w != nullptr ? (*w)(j) : 1.0f, sum); });
    return sum;
}

// What entry value v has beyond its floor (squared floor f2), squared.
float ExcessSquared(float v, float f2) {
    const float e = std::abs(v) - std::sqrt(f2);
    // a NaN residual stays NaN
    return !(e <= 0) ? e * e : 0.0f;
}

// The weighted squares of what the residual of an actor without entry floors (a rigid body, a
// chain's coordinates) has beyond its interactions' floors entry by entry, each `slack` times
// kRoundingFloor times the entry's magnitudes. A stiff coupling's rounding, its stiffness times
// the coordinates it joins, lands on the entries its Jacobian reaches, which the magnitudes
// follow: counted for the whole body it hid the motions the coupling leaves free (a 20 cm
// pendulum's 5 mrad swing restores with up to 0.05 N across its pivot, whose pull rounds to 0.06
// to 0.12 N 1 m from the origin), and steps stopped with the swing's force half resolved (23% slow).
float BeyondInteractionFloors(const SnleProblem<float>& problem, const NewtonSolverStatus<float>& status, int o,
                              int count, const Matrix<float, -1, 1>* w, float slack) {
    const auto r = problem.GetResidual();
    // the actor's entry floors are not read where this is asked
    std::vector<float>& floor2 = FloorScratch();
    floor2.assign(size_t(count), 0.0f);
    if (InteractionsCount(status))
        ForEachInteractionEntry(problem.interactionResidualMagnitudes, o, count,
                                [&](int j, float m) { floor2[size_t(j)] = std::fma(m, m, floor2[size_t(j)]); });
    const float scale2 = slack * slack * kRoundingFloor * kRoundingFloor;
    float sum = 0;
    for (int j = 0; j < count; ++j)
        sum = std::fma(ExcessSquared(r(o + j), scale2 * floor2[size_t(j)]), w != nullptr ? (*w)(j) : 1.0f, sum);
    return sum;
}

void MarkWithinFloor(NewtonSolverStatus<float>& status, bool within, bool near) {
    status.withinRoundingFloor = within;
    status.nearRoundingFloor = near && !within;
    if (within && status.floorResNorm == 0) status.floorResNorm = status.resNorm;
}

// Whether a body of nodes' net residual is far from `tolerance` and the rounding of its sums (a
// body not listed is not). Its entries' floors, the rounding of its elastic forces, grow with its
// stiffness beyond the load on each node (a stiff body's weight), while its internal forces cancel
// from the net: there the load still shows, as a free fall's unresolved acceleration. A net near
// its tolerance, which the entries' floors leave to the linear solves' rounding, does not hold
// back a solve that is otherwise converged.
bool NetFar(const SnleProblem<float>& problem, int o, int count, const float* w, float tolerance) {
    const int stride = NodeStrideAt(problem, o);
    if (stride == 0) return false;
    const NetResidual net = NetResidualOf(problem.GetResidual().data() + o, w, count, stride, kRoundingFloor);
    // a NaN net is far
    return FarFrom(net.norm, std::max(tolerance, net.floor));
}

// At iteration 0, which DOFs an interaction term or a contact covers (1) and which not (0); from
// iteration 1 none is listed. The scratch is the thread's.
const std::vector<unsigned char>& InteractionDofs(const SnleProblem<float>& problem, int iter) {
    thread_local std::vector<unsigned char> touched;
    touched.clear();
    const int64_t rows = problem.GetResidual().Rows();
    if (iter >= 1 || rows <= 0) return touched;
    touched.resize(size_t(rows), 0);
    const auto mark = [&](int64_t offset, int64_t count) {
        const int64_t begin = std::max<int64_t>(offset, 0), end = std::min<int64_t>(rows, offset + count);
        for (int64_t d = begin; d < end; ++d) touched[size_t(d)] = 1;
    };
    for (const auto& [offset, residual] : problem.interactionResiduals) mark(offset, residual->Rows());
    for (const auto& [offset, count] : problem.actorsInContact) mark(offset, count);
    return touched;
}

// Whether `touched` lists an interaction at a DOF of [o, o + count).
bool MeetsInteraction(const std::vector<unsigned char>& touched, int o, int count) {
    const int64_t end = std::min<int64_t>(int64_t(touched.size()), int64_t(o) + count);
    for (int64_t d = std::max(o, 0); d < end; ++d)
        if (touched[size_t(d)] != 0) return true;
    return false;
}

bool GlobalResNorm(const SnleProblem<float>& problem, NewtonSolverStatus<float>& status,
                   const NewtonSolverParams& params) {
    const auto r = problem.GetResidual();
    status.resNorm = problem.GetResidualNorm();
    // entries with a floor of their own count by their excess over it, the others whole; the
    // other magnitudes make the floor of the norm
    std::vector<float>& floor2 = FloorScratch();
    float excess = 0, covered = 0, norm2 = 0, held2 = 0;
    for (size_t i = 0; InteractionsCount(status) && i < problem.actorResiduals.size(); ++i) {
        const int o = problem.actorResiduals[i].first, c = problem.actorResiduals[i].second->Rows();
        if (o < 0 || o + c > r.Rows()) continue;
        norm2 += SquaredSum(Magnitudes(problem, problem.actorResidualMagnitudes, i, c), c, nullptr);
        const auto* entries = Magnitudes(problem, problem.actorResidualEntryMagnitudes, i, c);
        if (entries == nullptr) continue;
        SquaredFloors(c, entries, floor2);
        for (int j = 0; j < c; ++j) {
            excess += ExcessSquared(r(o + j), floor2[size_t(j)]);
            covered = std::fma(r(o + j), r(o + j), covered);
        }
    }
    float stalled2 = 0;
    if (InteractionsCount(status)) {
        for (const auto& entry : problem.interactionResidualMagnitudes)
            held2 += SquaredSum(entry.second, entry.second->Rows(), nullptr);
        for (const auto& entry : problem.interactionStalledResidualMagnitudes)
            stalled2 += SquaredSum(entry.second, entry.second->Rows(), nullptr);
    }
    norm2 += held2 + stalled2;
    // a NaN norm stays NaN
    const float rest = status.resNorm * status.resNorm - covered;
    const float beyond = std::sqrt(excess + (rest < 0 ? 0.0f : rest));
    // the relative test compares with iteration 0, so it is off there
    const float relative = status.iter >= 1 ? status.initialResNorm * params.relTol : 0.0f;
    const float own = std::max(params.absTol, relative);
    const float first = AbsoluteTolerance(status.iter, params.absTol,
                                          !problem.interactionResiduals.empty() || !problem.actorsInContact.empty());
    const float held = std::max({first, relative, kRoundingFloor * std::sqrt(held2)});
    const float floor = kRoundingFloor * std::sqrt(norm2);
    const float tolerance = std::max(own, floor);
    const FloorVerdict verdict =
        JudgeAgainstFloors(beyond, held, floor, status.resNorm, status.prevResNorm, status.iter, params.maxIter);
    status.farFromConvergence = FarFrom(beyond, tolerance);
    MarkWithinFloor(status, verdict.withinFloor, verdict.nearFloor);
    return verdict.converged && Finish(status, ConvergenceStatus::Converged, "Converged");
}

bool PerActorResNorm(const SnleProblem<float>& problem, NewtonSolverStatus<float>& status,
                     const NewtonSolverParams& params) {
    const auto& residuals = problem.actorResiduals;
    const auto& weights = problem.actorConvergenceWeights;
    const size_t na = residuals.size();
    // iteration 0, or the actor count changed since: record the norms of this call as the initial
    // ones, which leaves only the absolute test for it
    const bool record = status.iter == 0 || status.actorInitialResNorms.size() != na ||
                        status.actorConvergence.size() != na || status.actorLastResNorms.size() != na;
    if (record) {
        status.actorInitialResNorms.resize(na);
        status.actorConvergence.resize(na);
        // no norm to compare with: at iteration 0 the floor waits for a step, after a change of
        // the actors it holds as it is
        status.actorLastResNorms.clear();
        status.actorLastResNorms.resize(na, 0.0f);
    }
    const auto r = problem.GetResidual();
    std::vector<float>& floor2 = FloorScratch();
    const std::vector<unsigned char>& touched = InteractionDofs(problem, status.iter);
    float accumulator = 0;
    bool all = true;
    bool allWithin = true;
    bool allNear = true;
    bool anyFar = false;
    status.netFarActors.clear();
    for (size_t i = 0; i < na; ++i) {
        const int o = residuals[i].first;
        const int c = residuals[i].second->Rows();
        const auto& w = *weights[i].second;
        const auto* entries = Magnitudes(problem, problem.actorResidualEntryMagnitudes, i, c);
        const float e = record ? 0.0f : status.actorInitialResNorms[i];
        float plain = 0, weighted = 0, excess = 0;
        for (int j = 0; j < c; ++j) {
            const float v = r(o + j);
            const float v2 = v * v;
            plain += v2;
            weighted = std::fma(v2, w(j), weighted);
        }
        // without entry floors all of the residual is beyond them
        if (entries != nullptr) {
            SquaredFloors(c, entries, floor2);
            for (int j = 0; j < c; ++j) excess = std::fma(ExcessSquared(r(o + j), floor2[size_t(j)]), w(j), excess);
        }
        const float a = std::sqrt(weighted);
        const float beyond = entries != nullptr ? std::sqrt(excess) : a;
        accumulator += plain;
        if (record) status.actorInitialResNorms[i] = a;
        const float relative = e > 0 ? e * params.relTol : 0.0f;
        const float held2 = InteractionMagnitude(problem.interactionResidualMagnitudes, status, o, c, &w);
        // a stalled floor is one of the floors the residual must have stopped gaining at
        const float stalled2 = InteractionMagnitude(problem.interactionStalledResidualMagnitudes, status, o, c, &w);
        const float norm2 =
            SquaredSum(Magnitudes(problem, problem.actorResidualMagnitudes, i, c), c, &w) + held2 + stalled2;
        const float own = std::max(params.absTol, relative);
        const float first = AbsoluteTolerance(status.iter, params.absTol, MeetsInteraction(touched, o, c));
        // Without entry floors the interactions' floors hold at once only where every entry is within
        // kEntryFloorSlack times its own: within their norm alone the residual converges once a step
        // stops gaining on it.
        const bool heldWhole =
            entries != nullptr || !(held2 > 0) ||
            std::sqrt(BeyondInteractionFloors(problem, status, o, c, &w, kEntryFloorSlack)) <=
                std::max(first, relative);
        const float held =
            std::max({first, relative, heldWhole ? kRoundingFloor * std::sqrt(held2) : 0.0f});
        const float floor = kRoundingFloor * std::sqrt(norm2);
        const float tolerance = std::max(own, floor);
        const float previous = status.actorLastResNorms[i];
        status.actorLastResNorms[i] = a;
        // the net answers to the absolute tolerance: the relative one scales with the entries'
        // first norm, which a stiff body's elastic rounding can raise far above its weight
        const float netHeld = std::max(params.absTol, kRoundingFloor * std::sqrt(held2));
        const bool netFar = entries != nullptr && NetFar(problem, o, c, w.data(), netHeld);
        const bool far = FarFrom(beyond, tolerance) || netFar;
        const FloorVerdict verdict =
            JudgeAgainstFloors(beyond, held, floor, a, previous, status.iter, params.maxIter);
        const bool converged =
            verdict.converged && !netFar &&
            (status.iter >= 1 || a <= params.absTol || (entries != nullptr && a <= kFirstIterateFloorLimit));
        allWithin = allWithin && (converged || (verdict.withinFloor && !netFar));
        allNear = allNear && (converged || ((verdict.withinFloor || verdict.nearFloor) && !netFar));
        // from the first iterate on: a stiff body's first linear solve resolves its net only to its
        // elastic rounding, and a step that small can end the solve on its size alone
        if (netFar && (verdict.converged || verdict.withinFloor))
            status.netFarActors.push_back(int32_t(i));
        status.actorConvergence[i] = converged ? ConvergenceStatus::Converged
                                     : far     ? ConvergenceStatus::NotConverged
                                               : ConvergenceStatus::Stopped;
        all = all && converged;
        anyFar = anyFar || far;
    }
    // DOFs outside every range do not count; a range listed twice counts twice
    status.resNorm = std::sqrt(accumulator);
    status.farFromConvergence = anyFar;
    MarkWithinFloor(status, allWithin && !all, allNear && !all);
    return all && Finish(status, ConvergenceStatus::Converged, "Converged");
}

// kRoundingFloor times the norm of the actors' own magnitudes
float ActorsFloor(const SnleProblem<float>& problem) {
    float sum2 = 0;
    for (const auto& [offset, m] : problem.actorResidualMagnitudes)
        if (m != nullptr) sum2 += SquaredSum(m, m->Rows(), nullptr);
    return kRoundingFloor * std::sqrt(sum2);
}

}  // namespace

bool WithinActorFloors(const SnleProblem<float>& problem, const NewtonSolverStatus<float>& status, float slack) {
    const auto r = problem.GetResidual();
    const bool weighted = PerActorListsMatch(problem);
    for (size_t i = 0; i < problem.actorResiduals.size(); ++i) {
        const int o = problem.actorResiduals[i].first, c = problem.actorResiduals[i].second->Rows();
        if (o < 0 || o + c > r.Rows()) return false;
        const Matrix<float, -1, 1>* w = weighted ? problem.actorConvergenceWeights[i].second : nullptr;
        // an actor without entry floors answers to its interactions' floors entry by entry
        const bool byEntry = Magnitudes(problem, problem.actorResidualEntryMagnitudes, i, c) == nullptr;
        float norm2 = 0;
        if (byEntry)
            norm2 = BeyondInteractionFloors(problem, status, o, c, w, slack);
        else
            for (int j = 0; j < c; ++j) norm2 = std::fma(r(o + j) * r(o + j), w != nullptr ? (*w)(j) : 1.0f, norm2);
        const float interactions =
            byEntry ? 0.0f : InteractionMagnitude(problem.interactionResidualMagnitudes, status, o, c, w);
        const float floor2 = SquaredSum(Magnitudes(problem, problem.actorResidualMagnitudes, i, c), c, w) +
                             interactions +
                             InteractionMagnitude(problem.interactionStalledResidualMagnitudes, status, o, c, w);
        // a NaN residual is within no floor
        if (!(norm2 <= (slack * slack) * (kRoundingFloor * kRoundingFloor * floor2))) return false;
    }
    return true;
}

bool NewtonStopCriteria::StopCriterion_ResNorm(const Problem& problem, Status& status,
                                               const NewtonSolverParams& params) {
    status.actorsFloor = ActorsFloor(problem);
    if (params.convergenceMode != NonLinearSolverConvergenceMode::PerActorWeighted)
        return GlobalResNorm(problem, status, params);
    if (!PerActorListsMatch(problem)) {
        LogOnce(LogChannel::Warning, [] {
            return std::string(
                "PerActorWeighted convergence mode is active but actorConvergenceWeights size does not match "
                "actorResiduals size. Falling back to Global mode. Either populate actorConvergenceWeights in the "
                "assembly callback, or set convergenceMode = NonLinearSolverConvergenceMode::Global.");
        });
        return GlobalResNorm(problem, status, params);
    }
    return PerActorResNorm(problem, status, params);
}

bool NewtonStopCriteria::StopCriterion_MaxIters(const Problem&, Status& status, const NewtonSolverParams& params) {
    return status.iter >= params.maxIter && FinishAtLimit(status, "Maximum iterations");
}

bool NewtonStopCriteria::StopCriterion_MaxElapsedTime(const Problem&, Status& status,
                                                      const NewtonSolverParams& params) {
    if (status.iter <= 0 || params.maxElapsedTime <= 0) return false;
    const auto elapsed = std::chrono::system_clock::now() - status.startTime;
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return ns >= params.maxElapsedTime && FinishAtLimit(status, "Maximum elapsed time");
}

bool NewtonStopCriteria::StopCriterion_RelStepNorm(const Problem& problem, Status& status,
                                                   const NewtonSolverParams& params) {
    if (status.iter == 0) return false;
    const krylov::UsualDot dot;
    const float sn = dot.Norm(problem.GetSolution());
    const float dn = dot.Norm(status.step);
    return dn <= params.relStepTol * sn && FinishAtLimit(status, "|dx| <= solRelTol*|x|");
}

bool NewtonStopCriteria::StopCriterion_NoImprovement(const Problem&, Status& status,
                                                     const NewtonSolverParams& params) {
    if (status.iter < 1 || status.stepImproved) return false;
    if (params.verbosity >= VerbosityLevel::Verbose)
        TAVIK_LOG(LogChannel::Info, "\n\tNo improvement in Newton iteration %i.\n", status.iter);
    return FinishAtLimit(status, "No improvement");
}

void MakeStopCriteria(const NewtonSolverParams& params, std::vector<NewtonStopCriterion>& criteria) {
    criteria.clear();
    criteria.reserve(5);
    criteria.emplace_back(NewtonStopCriteria::StopCriterion_ResNorm);
    criteria.emplace_back(NewtonStopCriteria::StopCriterion_MaxIters);
    criteria.emplace_back(NewtonStopCriteria::StopCriterion_MaxElapsedTime);
    criteria.emplace_back(NewtonStopCriteria::StopCriterion_RelStepNorm);
    if (params.stopIfNoImprovement) criteria.emplace_back(NewtonStopCriteria::StopCriterion_NoImprovement);
}

FloorVerdict JudgeAgainstFloors(float beyond, float held, float floor, float norm, float previous, int iter,
                                int maxIter) {
    if (beyond <= held) return {true, false, false};
    // a NaN is near no floor
    const bool within = beyond <= floor;
    const bool near = beyond <= floor * kRoundingFloorSlack;
    if (!within && !near) return {};
    // a floor under the tolerance is near one just over it, but only a limit may take it
    if (floor <= held) return {false, false, true};
    // above its floor, a norm counts as at it only beside a norm the step started from
    const bool stalled = iter >= 1 && !(kRoundingFloorSlack * norm < previous) && (within || previous > 0);
    const bool reached = iter >= maxIter || stalled;
    return {reached, !reached, false};
}

void WarnSolutionExplosion(float resNorm, float initialResNorm, const NewtonSolverParams& params) {
    if (params.verbosity < VerbosityLevel::Warning) return;
    TAVIK_LOG(LogChannel::Warning, "\n\tSolution explosion detected (%f,%f) rel=%f abs=%f.\n", double(resNorm),
              double(initialResNorm), double(params.relDivTol), double(params.absDivTol));
}

}  // namespace tavik
