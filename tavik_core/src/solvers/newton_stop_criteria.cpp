#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/solvers/newton_stop_criteria.h>
#include <tavik_core/utils/log_once.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tavik {

namespace {

// A float residual cannot be made smaller than the rounding of what is summed into it: its floor
// is this many units of float rounding times the norm of the summed magnitudes, the actors' own
// and those of the interactions at their DOFs (a unit for the rounding of each term, one for that
// of the state it is evaluated at).
constexpr float kRoundingFloor = 2 * std::numeric_limits<float>::epsilon();
// A residual within this factor of its tolerance is close to convergence.
constexpr float kFarFactor = 10;

bool Finish(NewtonSolverStatus<float>& status, ConvergenceStatus convergence, const char* reason) {
    status.convergence = convergence;
    status.stoppingReason = reason;
    return true;
}

// A limit ended the solve: how far the last residual test left it decides the outcome.
bool FinishAtLimit(NewtonSolverStatus<float>& status, const char* reason) {
    return Finish(status, status.farFromConvergence ? ConvergenceStatus::NotConverged : ConvergenceStatus::Stopped,
                  reason);
}

// The residual is within `tolerance`; with `far` set when it is more than kFarFactor times above it.
bool WithinTolerance(float norm, float tolerance, bool& far) {
    far = far || !(norm <= kFarFactor * tolerance);
    return norm <= tolerance;
}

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

// The magnitudes of actor entry i when it gave them for all its `count` entries, else null.
const Matrix<float, -1, 1>* Magnitudes(const SnleProblem<float>& problem, size_t i, int count) {
    const auto& magnitudes = problem.actorResidualMagnitudes;
    if (magnitudes.size() != problem.actorResiduals.size()) return nullptr;
    const Matrix<float, -1, 1>* m = magnitudes[i].second;
    return m != nullptr && m->Rows() >= count ? m : nullptr;
}

// Whether the interaction magnitudes count towards the floor: from iteration 1 on. The rounding of
// a stiff coupling (stiffness times coordinates) can exceed the forces of the soft motions it
// leaves free, such as a pendulum's weight across its rod, which only a Newton step resolves.
bool InteractionsCount(const NewtonSolverStatus<float>& status) { return status.iter >= 1; }

// The weighted squares of the interaction magnitudes at DOFs o to o + count - 1, w(j) for DOF o + j.
// Their rounding is independent of the actor's own terms, so the squares add.
float InteractionMagnitude(const SnleProblem<float>& problem, int o, int count, const Matrix<float, -1, 1>& w) {
    float sum = 0;
    for (const auto& [offset, m] : problem.interactionResidualMagnitudes) {
        const int begin = std::max(o, offset), end = std::min(o + count, offset + m->Rows());
        for (int d = begin; d < end; ++d) sum = std::fma((*m)(d - offset) * (*m)(d - offset), w(d - o), sum);
    }
    return sum;
}

bool GlobalResNorm(const SnleProblem<float>& problem, NewtonSolverStatus<float>& status,
                   const NewtonSolverParams& params) {
    status.resNorm = krylov::UsualDot().Norm(problem.GetResidual());
    float magnitude = 0;
    for (size_t i = 0; i < problem.actorResiduals.size(); ++i) {
        const int c = problem.actorResiduals[i].second->Rows();
        if (const auto* m = Magnitudes(problem, i, c))
            for (int j = 0; j < c; ++j) magnitude = std::fma((*m)(j), (*m)(j), magnitude);
    }
    if (InteractionsCount(status))
        for (const auto& entry : problem.interactionResidualMagnitudes) {
            const Matrix<float, -1, 1>& m = *entry.second;
            for (int j = 0; j < m.Rows(); ++j) magnitude = std::fma(m(j), m(j), magnitude);
        }
    // the relative test compares with iteration 0, so it is off there
    const float relative = status.iter >= 1 ? status.initialResNorm * params.relTol : 0.0f;
    const float tolerance = std::max({params.absTol, relative, kRoundingFloor * std::sqrt(magnitude)});
    bool far = false;
    const bool converged = WithinTolerance(status.resNorm, tolerance, far);
    status.farFromConvergence = far;
    return converged && Finish(status, ConvergenceStatus::Converged, "Converged");
}

bool PerActorResNorm(const SnleProblem<float>& problem, NewtonSolverStatus<float>& status,
                     const NewtonSolverParams& params) {
    const auto& residuals = problem.actorResiduals;
    const auto& weights = problem.actorConvergenceWeights;
    const size_t na = residuals.size();
    // iteration 0, or the actor count changed since: record the norms of this call as the initial
    // ones, which leaves only the absolute test for it
    const bool record = status.iter == 0 || status.actorInitialResNorms.size() != na ||
                        status.actorConvergence.size() != na;
    if (record) {
        status.actorInitialResNorms.resize(na);
        status.actorConvergence.resize(na);
    }
    const auto r = problem.GetResidual();
    float accumulator = 0;
    bool all = true;
    bool anyFar = false;
    for (size_t i = 0; i < na; ++i) {
        const int o = residuals[i].first;
        const int c = residuals[i].second->Rows();
        const auto& w = *weights[i].second;
        const auto* m = Magnitudes(problem, i, c);
        const float e = record ? 0.0f : status.actorInitialResNorms[i];
        float plain = 0, weighted = 0, magnitude = 0;
        for (int j = 0; j < c; ++j) {
            const float v2 = r(o + j) * r(o + j);
            plain += v2;
            weighted = std::fma(v2, w(j), weighted);
            if (m != nullptr) magnitude = std::fma((*m)(j) * (*m)(j), w(j), magnitude);
        }
        if (InteractionsCount(status)) magnitude += InteractionMagnitude(problem, o, c, w);
        const float a = std::sqrt(weighted);
        accumulator += plain;
        if (record) status.actorInitialResNorms[i] = a;
        const float relative = e > 0 ? e * params.relTol : 0.0f;
        const float tolerance = std::max({params.absTol, relative, kRoundingFloor * std::sqrt(magnitude)});
        bool far = false;
        const bool converged = WithinTolerance(a, tolerance, far);
        status.actorConvergence[i] = converged ? ConvergenceStatus::Converged
                                     : far     ? ConvergenceStatus::NotConverged
                                               : ConvergenceStatus::Stopped;
        all = all && converged;
        anyFar = anyFar || far;
    }
    // DOFs outside every range do not count; a range listed twice counts twice
    status.resNorm = std::sqrt(accumulator);
    status.farFromConvergence = anyFar;
    return all && Finish(status, ConvergenceStatus::Converged, "Converged");
}

}  // namespace

bool NewtonStopCriteria::StopCriterion_ResNorm(const Problem& problem, Status& status,
                                               const NewtonSolverParams& params) {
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

bool HasSolutionExploded(float resNorm, float initialResNorm, const NewtonSolverParams& params) {
    return !std::isfinite(resNorm) || resNorm > params.relDivTol * initialResNorm || resNorm > params.absDivTol;
}

}  // namespace tavik
