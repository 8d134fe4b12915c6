#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/solvers/newton_stop_criteria.h>
#include <tavik_core/utils/log_once.h>

#include <chrono>
#include <cmath>

namespace tavik {

namespace {

bool Finish(NewtonSolverStatus<float>& status, ConvergenceStatus convergence, const char* reason) {
    status.convergence = convergence;
    status.stoppingReason = reason;
    return true;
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

bool GlobalResNorm(const SnleProblem<float>& problem, NewtonSolverStatus<float>& status,
                   const NewtonSolverParams& params) {
    status.resNorm = krylov::UsualDot().Norm(problem.GetResidual());
    // the relative test compares with iteration 0, so it is off there
    const bool converged =
        status.resNorm <= params.absTol || (status.iter >= 1 && status.resNorm <= status.initialResNorm * params.relTol);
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
    for (size_t i = 0; i < na; ++i) {
        const int o = residuals[i].first;
        const int c = residuals[i].second->Rows();
        const auto& w = *weights[i].second;
        const float e = record ? 0.0f : status.actorInitialResNorms[i];
        float plain = 0, weighted = 0;
        for (int j = 0; j < c; ++j) {
            const float v2 = r(o + j) * r(o + j);
            plain += v2;
            weighted = std::fma(v2, w(j), weighted);
        }
        const float a = std::sqrt(weighted);
        accumulator += plain;
        if (record) status.actorInitialResNorms[i] = a;
        const bool converged = (e > 0 && a <= e * params.relTol) || a <= params.absTol;
        status.actorConvergence[i] = converged ? ConvergenceStatus::Converged : ConvergenceStatus::Stopped;
        all = all && converged;
    }
    // DOFs outside every range do not count; a range listed twice counts twice
    status.resNorm = std::sqrt(accumulator);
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
    return status.iter >= params.maxIter && Finish(status, ConvergenceStatus::Stopped, "Maximum iterations");
}

bool NewtonStopCriteria::StopCriterion_MaxElapsedTime(const Problem&, Status& status,
                                                      const NewtonSolverParams& params) {
    if (status.iter <= 0 || params.maxElapsedTime <= 0) return false;
    const auto elapsed = std::chrono::system_clock::now() - status.startTime;
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return ns >= params.maxElapsedTime && Finish(status, ConvergenceStatus::Stopped, "Maximum elapsed time");
}

bool NewtonStopCriteria::StopCriterion_RelStepNorm(const Problem& problem, Status& status,
                                                   const NewtonSolverParams& params) {
    if (status.iter == 0) return false;
    const krylov::UsualDot dot;
    const float sn = dot.Norm(problem.GetSolution());
    const float dn = dot.Norm(status.step);
    return dn <= params.relStepTol * sn && Finish(status, ConvergenceStatus::Stopped, "|dx| <= solRelTol*|x|");
}

bool NewtonStopCriteria::StopCriterion_NoImprovement(const Problem&, Status& status,
                                                     const NewtonSolverParams& params) {
    if (status.iter < 1 || status.stepImproved) return false;
    if (params.verbosity >= VerbosityLevel::Verbose)
        TAVIK_LOG(LogChannel::Info, "\n\tNo improvement in Newton iteration %i.\n", status.iter);
    return Finish(status, ConvergenceStatus::Stopped, "No improvement");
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
