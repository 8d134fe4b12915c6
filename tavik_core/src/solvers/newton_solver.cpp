#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/solvers/newton_forcing_term.h>
#include <tavik_core/solvers/newton_solver.h>
#include <tavik_core/solvers/solver_params_reflection.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/log_once.h>

#include <typlex/enum_type_info.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik {

namespace {

template <typename V>
float Norm(const V& v) {
    return krylov::UsualDot().Norm(v);
}

float Dot(const float* a, const float* b, int n) { return krylov::details::Dot(a, b, n); }

template <typename T>
inline constexpr bool kIsLowRank = false;
template <typename Op>
inline constexpr bool kIsLowRank<LowRankAugmentedMatrix<Op>> = true;

const char* ConvergenceModeName(NonLinearSolverConvergenceMode mode) {
    const auto& info = static_cast<const Typlex::EnumTypeInfo&>(
        *TyplexTypeTraits<NonLinearSolverConvergenceMode>::GetTypeInfo());
    const Typlex::EnumItem* item = info.FindItemByValue(uint64_t(mode));
    return item != nullptr ? item->name : "";
}

// dst = src for a variant without move assignment: the old content goes, then src moves in
void MoveInto(LinearOperatorVariant&& src, LinearOperatorVariant& dst) {
    std::visit(
        [&dst](auto&& value) {
            using T = std::remove_cvref_t<decltype(value)>;
            dst.template emplace<T>(std::move(value));
        },
        std::move(src));
}

// out = the problem's solution, into out's storage when the lengths agree
void CopySolution(const SnleProblem<float>& problem, Matrix<float, -1, 1>& out) {
    const auto x = problem.GetSolution();
    if (out.Rows() != x.Rows()) out.Resize(x.Rows());
    std::copy_n(x.data(), x.Rows(), out.data());
}

// A residual test passed on the iterate a failed linear solve's step led to judges an iterate
// that no Newton step gave (a singular or indefinite system, as deep or sudden contact makes): the
// solve is not converged, for the island and each of its actors.
void RefuseConvergedAfterFailedLinearSolve(NewtonSolverStatus<float>& status) {
    if (status.convergence != ConvergenceStatus::Converged) return;
    status.convergence = ConvergenceStatus::NotConverged;
    status.farFromConvergence = true;
    status.withinRoundingFloor = false;
    status.nearRoundingFloor = false;
    for (ConvergenceStatus& actor : status.actorConvergence)
        if (actor == ConvergenceStatus::Converged) actor = ConvergenceStatus::NotConverged;
    status.stoppingReason += "; a linear solve failed";
}

bool AllTrue(const SaturationHessianParams& s) {
    return s.contactFriction && s.jointFriction && s.constraintSaturation;
}

}  // namespace

void NewtonSolver::Workspace::Resize(size_t n, const NewtonSolverParams& params) {
    if (n != size) {
        for (Vector* v : {&residual, &prevResidual, &residualChange, &deltaSol, &operatorDeltaSol}) v->Resize(0);
        updateBlockA.Resize(0, 0);
        updateBlockB.Resize(0, 0);
        size = 0;
    }
    size = n;
    const int rows = int(n);

    if (params.gradientDescentFallback) residual.Resize(rows);
    switch (params.solverType) {
        case NonLinearSolverType::Newton:
            return;
        case NonLinearSolverType::BFGS:
        case NonLinearSolverType::SR1: {
            for (Vector* v : {&residual, &prevResidual, &residualChange, &deltaSol, &operatorDeltaSol})
                v->Resize(rows);
            const int cols = params.solverType == NonLinearSolverType::BFGS ? 2 : 1;
            updateBlockA.Resize(rows, cols);
            updateBlockB.Resize(rows, cols);
            return;
        }
    }
    TAVIK_CHECK(params.solverType == NonLinearSolverType::Newton, "Unexpected solver type.");
}

void NewtonSolver::Workspace::SaveDeltaSol(const Problem& problem) {
    if (deltaSol.Rows() > 0) deltaSol = problem.GetIncrement();
}

void NewtonSolver::Workspace::AdvanceResidual(const Problem& problem, bool keepPrevious) {
    if (residual.Rows() == 0) return;
    if (keepPrevious && prevResidual.Rows() > 0) prevResidual = residual;
    residual = problem.GetResidual();
}

NewtonSolver::NewtonSolver(const NewtonSolverParams& params,
                           std::shared_ptr<PreconditionerRecyclingManager<float>> manager)
    : _recyclingManager(std::move(manager)) {
    SetParams(params);
}

NewtonSolver::~NewtonSolver() = default;

void NewtonSolver::SetParams(const NewtonSolverParams& params) {
    WarnInconsistentNewtonParams(params);
    _params = params;
    _stopCriteria.reserve(5);
    MakeStopCriteria(_params, _stopCriteria);
    // the old solver goes only once the new one exists
    auto linearSolver = std::make_unique<LinearSolver<float>>(_params.lParams, _recyclingManager);
    std::swap(_linearSolver, linearSolver);
    linearSolver.reset();
    _fallbackSolver.reset();
    _lineSearch = GetLineSearchFunction(_params.lsParams.type);
}

bool NewtonSolver::IsSolverDone(const std::vector<NewtonStopCriterion>& criteria, ConstVectorView initialSolution,
                                const Problem& problem, Status& status) const {
    bool done = false;
    for (const auto& criterion : criteria) {
        if (criterion(problem, status, _params)) {
            done = true;
            break;
        }
    }
    if (!done) return false;
    if (_params.verbosity >= VerbosityLevel::Verbose && IsLogChannelEnabled(LogChannel::Info)) {
        const auto x = problem.GetSolution();
        const int n = std::min(x.Rows(), initialSolution.Rows());
        Vector change;
        change.Resize(n);
        for (int i = 0; i < n; ++i) change(i) = x(i) - initialSolution(i);
        TAVIK_LOG(LogChannel::Info,
                  "\nFinished Newton-Raphson solve with |res|=%.5e, obj=%.5e |step|=%.5e\nSolver finished after "
                  "iter=%i, with stopping reason: %s\n",
                  double(status.resNorm), status.objective, double(Norm(change)), status.iter,
                  status.stoppingReason.c_str());
    }
    return true;
}

void NewtonSolver::SetLinearSolverRelativeTolerance(const Status& status, float lastLinearResidualNorm) {
    ForcingTermInputs in;
    in.etaPrev = float(_linearSolver->GetParams().relTol);
    in.iteration = status.iter;
    in.resNorm = status.resNorm;
    in.prevResNorm = status.prevResNorm;
    in.lastLinearResNorm = lastLinearResidualNorm;
    in.relTol = float(_params.lParams.relTol);
    const std::optional<float> eta = NewtonForcingTerm(_params.linearToleranceStrategy, in);
    if (!eta) return;
    KrylovSolverParams lParams = _linearSolver->GetParams();
    lParams.relTol = double(*eta);
    _linearSolver->SetParams(lParams);
}

void NewtonSolver::PrepareLinearOperator(const Problem& problem, const Status& status, bool useIslandOperators,
                                         bool psdProjection, LinearOperatorVariant& op) {
    if (status.itersSinceDResidual == 0) ResetLinearOperator(problem, useIslandOperators, op);
    else AddLowRankUpdate(psdProjection, op);
}

void NewtonSolver::ResetLinearOperator(const Problem& problem, bool useIslandOperators, LinearOperatorVariant& op) {
    if (_params.solverType == NonLinearSolverType::Newton) {
        if (auto* kept = std::get_if<linear_operator::Island>(&op); kept != nullptr && useIslandOperators) {
            problem.RefillOperators(*kept);
            return;
        }
        // a dense LDLt reads the sole dense block itself: no condensed copy to make and expand
        if (const auto* K = problem.GetSoleDenseDResidual(); K != nullptr && !useIslandOperators &&
                                                             _params.lParams.solverType == LinearSolverType::LDLT &&
                                                             details::FullBlockTakesDenseLdlt(K->Rows())) {
            op.emplace<linear_operator::DenseView>(K->AsConstView());
            return;
        }
        LinearOperatorVariant fresh =
            useIslandOperators
                ? LinearOperatorVariant(std::in_place_index<4>, problem.GetOperators())
                : std::visit([](const auto& view) { return LinearOperatorVariant(view); }, problem.GetDResidual());
        MoveInto(std::move(fresh), op);
        return;
    }
    int rank = 0;
    if (_params.solverType == NonLinearSolverType::SR1) rank = _params.dResidualAssemblyPeriod - 1;
    else if (_params.solverType == NonLinearSolverType::BFGS) rank = 2 * _params.dResidualAssemblyPeriod - 2;
    else TAVIK_CHECK(false, "Unsupported solver type.");
    LinearOperatorVariant fresh =
        useIslandOperators
            ? LinearOperatorVariant(std::in_place_index<9>, problem.GetOperators(), rank)
            : std::visit(
                  [rank](const auto& view) {
                      using View = std::remove_cvref_t<decltype(view)>;
                      return LinearOperatorVariant(std::in_place_type<LowRankAugmentedMatrix<View>>, view, rank);
                  },
                  problem.GetDResidual());
    MoveInto(std::move(fresh), op);
}

// out of line: a Newton solve, which never updates, keeps the quasi-Newton updates of every
// operator kind out of its iteration's code
[[gnu::noinline]] void NewtonSolver::AddLowRankUpdate(bool psdProjection, LinearOperatorVariant& op) {
    std::visit(
        [&](auto& B) {
            using Op = std::remove_cvref_t<decltype(B)>;
            if constexpr (!kIsLowRank<Op>) {
                TAVIK_CHECK(_params.solverType == NonLinearSolverType::Newton, "Unexpected solver type.");
            } else {
                Workspace& w = _workspace;
                const int n = B.Rows();
                for (int i = 0; i < n; ++i) w.residualChange(i) = w.residual(i) - w.prevResidual(i);
                B.ApplyToRange(w.deltaSol, w.operatorDeltaSol, 0, n);
                const float* s = w.deltaSol.data();
                const float* y = w.residualChange.data();
                const float* Bs = w.operatorDeltaSol.data();
                const float sNorm = Norm(w.deltaSol);
                if (_params.solverType == NonLinearSolverType::SR1) {
                    float* u = w.updateBlockA.data();
                    for (int i = 0; i < n; ++i) u[i] = y[i] - Bs[i];
                    const float a = Dot(s, u, n);
                    const float uNorm = std::sqrt(Dot(u, u, n));
                    if (!(std::abs(a) > (1e-6f * sNorm) * uNorm)) return;
                    if (psdProjection && !(a > 0)) return;
                    const float inv = 1.0f / a;
                    float* v = w.updateBlockB.data();
                    for (int i = 0; i < n; ++i) v[i] = inv * u[i];
                    B.AddRankOneUpdates(w.updateBlockA, w.updateBlockB);
                } else if (_params.solverType == NonLinearSolverType::BFGS) {
                    const float ys = Dot(s, y, n);
                    const float sBs = Dot(s, Bs, n);
                    if (!(std::abs(ys) > (1e-6f * sNorm) * Norm(w.residualChange))) return;
                    if (!(std::abs(sBs) > (1e-6f * sNorm) * Norm(w.operatorDeltaSol))) return;
                    if (psdProjection && !(ys > 0 && sBs > 0)) return;
                    const float invYs = 1.0f / ys;
                    const float invSBs = -1.0f / sBs;
                    float* a0 = w.updateBlockA.data();
                    float* a1 = a0 + w.updateBlockA.LeadingDimension();
                    float* b0 = w.updateBlockB.data();
                    float* b1 = b0 + w.updateBlockB.LeadingDimension();
                    for (int i = 0; i < n; ++i) {
                        a0[i] = y[i];
                        a1[i] = Bs[i];
                        b0[i] = invYs * y[i];
                        b1[i] = invSBs * Bs[i];
                    }
                    B.AddRankOneUpdates(w.updateBlockA, w.updateBlockB);
                } else {
                    TAVIK_CHECK(false, "Unexpected solver type.");
                }
            }
        },
        op);
}

namespace {

// How far the residual of a last try's trial may rise above its start's, from a start outside
// its rounding floors, before the trial is halved: a stalled solve's last trial rises by a
// quarter or so (a fallen domino row's 1.24 times: the row must take it to leave the iterate its
// steps stalled at, and held there it stood still, every step NotConverged), a step from an
// indefinite matrix by twice and far more.
constexpr float kLastTrialSlack = 1.5f;

// Halvings of a last trial, at most: from a float scale of the step down to its rounding.
constexpr int kLastTrialHalvings = 24;

// The last try keeps a trial whose residual is within `bound` or whose objective is within
// `startObjective` (a slow slide's step can raise one and not the other), and halves one that
// raised both until it is not, as such a step can be as wild as the matrix it came from:
// in a pile crashing at 12 m/s, an indefinite one's |dx| 6e11 raised the residual 23 times and
// threw a box at 346 m/s, and |dx| 7.5e9 raised it 2.2 times and threw one at 31 m/s. False when
// no halving came within both (the start is then restored).
bool HalveToBoundedTrial(SnleProblem<float>& problem, const Matrix<float, -1, 1>& start, float bound,
                         double startObjective) {
    for (int i = 0;; ++i) {
        problem.UpdateResidual();
        if (problem.GetResidualNorm() <= bound) return true;
        problem.UpdateObjective();
        if (problem.GetObjective() <= startObjective) return true;
        if (i == kLastTrialHalvings) return false;
        problem.SetSolution(start.AsConstView(), false);
        problem.ScaleIncrement(0.5f);
        problem.UpdateSolution();
    }
}

}  // namespace

bool NewtonSolver::TakeStep(Problem& problem, Status& status, bool lastTry) {
    Vector& start = _workspace.stepStart;
    CopySolution(problem, start);
    const float startNorm = problem.GetResidualNorm();
    // the retry that makes a last try restored the start and assembled its objective there
    double startObjective = 0;
    if (lastTry) {
        problem.UpdateObjective();
        startObjective = problem.GetObjective();
    }
    const bool ok = _lineSearch(problem, status, _params.lsParams);
    status.totalLineSearchIter += status.lineSearchIter;
    bool restore = !ok && !lastTry;
    if (!ok && lastTry) {
        const float slack = status.withinRoundingFloor ? kRoundingFloorSlack : kLastTrialSlack;
        restore = !HalveToBoundedTrial(problem, start, slack * startNorm, startObjective);
    }
    if (restore) {
        problem.SetSolution(start.AsConstView(), true);
        AssemblyParams request;
        request.assemObj = true;
        request.assemRes = true;
        problem.UpdateObjResDRes(request);
        status.objective = problem.GetObjective();
    }
    if (_params.verbosity == VerbosityLevel::Verbose && IsLogChannelEnabled(LogChannel::Info)) {
        const double dx = Norm(problem.GetIncrement());
        if (ok)
            TAVIK_LOG(LogChannel::Info, "\n\tSuccessfully took a step after %i line-search iter, |dx|=%.5e\n",
                      status.lineSearchIter, dx);
        else
            TAVIK_LOG(LogChannel::Info, "\n\tFinished line-search without improvement after %i iter, |dx|=%.5e\n",
                      status.lineSearchIter, dx);
    }
    return ok;
}

LinearSolverStatus NewtonSolver::SolveLinearSystem(const Problem& problem, bool psdProjection,
                                                   const LinearOperatorVariant& op, Problem::VectorView step) {
    const KrylovSolverParams& lParams = _params.lParams;
    LinearSolverStatus L = _linearSolver->Solve<3>(op, problem.GetResidual(), step, true);
    if (L.converged && L.iterations == 0 && details::linear_solver::IsKrylovType(lParams.solverType) &&
        L.relResNorm > _linearSolver->GetParams().relTol)
        L = SolveToRelativeTolerance(problem, op, step, L);
    const bool abortedOnIndefinite = !psdProjection && lParams.abortIfNotSpd && L.iterations <= lParams.maxIter;
    if (L.converged || abortedOnIndefinite || !details::linear_solver::IsKrylovType(lParams.solverType)) return L;
    LogOnce(LogChannel::Warning, [&] {
        return Format("The iterative linear solver did not converge (%d iterations, |r|/|r0|=%.3e); its systems are "
                      "solved by a direct LDLt factorization instead.",
                      L.iterations, L.relResNorm);
    });
    if (_fallbackSolver == nullptr) {
        KrylovSolverParams direct = lParams;
        direct.solverType = LinearSolverType::LDLT;
        direct.preconditionerType = PreconditionerType::None;
        _fallbackSolver = std::make_unique<LinearSolver<float>>(direct, nullptr);
    }
    step.Fill(0);
    // the island operator's dense form would be factored: its condensed sparse matrix is cheaper
    LinearSolverStatus direct = op.index() == 4 ? std::visit(
                                                      [&](const auto& view) {
                                                          return _fallbackSolver->Solve<3>(view, problem.GetResidual(),
                                                                                           step, true);
                                                      },
                                                      problem.GetDResidual())
                                                : _fallbackSolver->Solve<3>(op, problem.GetResidual(), step, true);
    // a direct solve that fails too leaves the Krylov figures to report
    if (!direct.converged) return L;
    direct.iterations = L.iterations;
    return direct;
}

// The absolute tolerance bounds |M^-1 r|, which for a stiff body's bending lies far below the step
// it leaves out: a held 1 m steel beam's weight has |M^-1 r| 4e-10, under absTol before any
// iteration, and the zero step left it unbent, every step Converged at its rounding floors. A
// solve stopped so before its first iteration gives no step at all; it goes on to its relative
// tolerance. One stopped later keeps its step: a stiff free body's rounding, solved further, turned
// a falling steel cube four times as much.
LinearSolverStatus NewtonSolver::SolveToRelativeTolerance(const Problem& problem, const LinearOperatorVariant& op,
                                                          Problem::VectorView step, const LinearSolverStatus& first) {
    const KrylovSolverParams kept = _linearSolver->GetParams();
    KrylovSolverParams relative = kept;
    relative.absTol = 0;
    _linearSolver->SetParams(relative);
    LinearSolverStatus L = _linearSolver->Solve<3>(op, problem.GetResidual(), step, false);
    _linearSolver->SetParams(kept);
    L.iterations += first.iterations;
    return L;
}

void NewtonSolver::ResetLinearSolverParams() { _linearSolver->SetParams(_params.lParams); }

NewtonSolver::Status NewtonSolver::Solve(Problem& problem) {
    Status status;
    Solve(problem, status);
    return status;
}

void NewtonSolver::Solve(Problem& problem, Status& status) {
    problem.InvalidateCachedData();
    SolveFrom(problem, status, false);
}

bool NewtonSolver::FirstAssemblyMayBeMadeOutside() const {
    return !_params.consistencyResDRes && !_params.consistencyResNorm && _params.maxElapsedTime <= 0;
}

AssemblyParams NewtonSolver::FirstAssemblyRequest() const {
    const LineSearchType lsType = _params.lsParams.type;
    AssemblyParams request;
    request.assemObj = lsType != LineSearchType::None && lsType != LineSearchType::ResidualNorm;
    request.assemRes = true;
    request.assemDRes = true;
    request.psdProjection = _params.psdProjMode == PsdProjectionMode::Always;
    request.fittedSaturationHessian = _params.fittedSaturationHessian;
    return request;
}

void NewtonSolver::CorrectLastIterate(Problem& problem, const LinearOperatorVariant& op) {
    // The coarse matrix comes from the solve's operator, whose float products (and secant terms)
    // leave a stiff body's turns off by about 1e-3: the turn the correction gives is then that
    // much off, the same way each step, and a free steel cube's spin grew by it step after step
    // (0.043 degrees of turn in a 0.5 s fall at 1 ms; 0.0014 with this pass). A turn above a few
    // float epsilons a step gets a second pass on its own residual; a rubber body's stays below
    // but for an impact's step.
    constexpr double kRefinedTurn = 4 * double(std::numeric_limits<float>::epsilon());
    double turn = 0;
    if (!CorrectRigidMotion(problem, op, _workspace.netCorrection, &turn)) return;
    problem.OnPostNewSolution();
    if (!(turn > kRefinedTurn)) return;
    AssemblyParams request = FirstAssemblyRequest();
    request.assemDRes = false;
    problem.UpdateObjResDRes(request);
    if (CorrectRigidMotion(problem, op, _workspace.netCorrection)) problem.OnPostNewSolution();
}

void NewtonSolver::SolveAssembled(Problem& problem, Status& status) {
    // where something runs before the first assembly, the solve makes its own again
    SolveFrom(problem, status, FirstAssemblyMayBeMadeOutside());
}

void NewtonSolver::SolveFrom(Problem& problem, Status& status, bool firstAssembled) {
    const int n = problem.GetDofsSize();
    _workspace.Resize(size_t(n), _params);
    status.Reset(n);
    Vector& initialSolution = _workspace.initialSolution;
    // only the verbose report of the finished solve reads it
    if (_params.verbosity >= VerbosityLevel::Verbose) [[unlikely]]
        CopySolution(problem, initialSolution);
    PsdProjectionMode mode = _params.psdProjMode;
    float lastLinearResNorm = 0;
    LinearOperatorVariant& op = _linearOperator;
    const bool verbose = _params.verbosity == VerbosityLevel::Verbose;
    const bool warn = _params.verbosity >= VerbosityLevel::Warning;

    for (;;) {
        const int k = status.iter;
        status.itersSinceDResidual += 1;
        if (k > 0) _workspace.SaveDeltaSol(problem);
        if (_params.consistencyResDRes) [[unlikely]]
            problem.ConsistencyCheckResDRes(_params.consistencyResDResStep, _params.consistencyResDResEntries);
        if (_params.consistencyResNorm) [[unlikely]] {
            const float r = problem.ConsistencyCheckResNorm(_params.consistencyResNormStep, _params.verbosity);
            if (!(r <= status.maxConsistencyRatio)) status.maxConsistencyRatio = r;
        }

        // the first iteration's request is the one a first assembly made outside answers
        AssemblyParams request = FirstAssemblyRequest();
        request.assemDRes = k == 0;
        request.psdProjection = mode == PsdProjectionMode::Always;
        if (k > 0 || !firstAssembled) problem.UpdateObjResDRes(request);
        // each Newton iterate's rigid motions corrected, not only the last's, for free bodies: a stiff
        // body's steps lose its turn in the rounding of its elastic forces, and a steel cube turning
        // at 2 rad/s at 1 ms ended 88% of its steps NotConverged with the last iterate's alone
        if (k > 0 && CorrectRigidMotion(problem, op, _workspace.netCorrection, nullptr, true)) {
            problem.OnPostNewSolution();
            problem.UpdateObjResDRes(request);
        }
        if (k > 0) status.leastEarlierResNorm = std::min(status.leastEarlierResNorm, status.prevResNorm);
        status.resNorm = problem.GetResidualNorm();
        if (request.assemDRes) status.itersSinceDResidual = 0;
        if (request.assemObj) status.objective = problem.GetObjective();
        _workspace.AdvanceResidual(problem, k > 0);
        if (k == 0) {
            status.initialResNorm = status.resNorm;
            status.initialObjective = status.objective;
        }
        if (verbose && IsLogChannelEnabled(LogChannel::Info)) [[unlikely]] {
            const bool perActor = _params.convergenceMode == NonLinearSolverConvergenceMode::PerActorWeighted;
            TAVIK_LOG(LogChannel::Info,
                      "\nNewton-Raphson iteration %i with |res|=%.5e%s, obj=%.5e\nParameters: absTol=%.5e, "
                      "relTol=%.5e, solRelTol=%.5e, maxIter=%i, convergenceMode=%s\n",
                      k, double(status.resNorm), perActor ? " (global)" : "", status.objective,
                      double(_params.absTol), double(_params.relTol), double(_params.relStepTol), _params.maxIter,
                      ConvergenceModeName(_params.convergenceMode));
        }
        if (IsSolverDone(_stopCriteria, initialSolution.AsConstView(), problem, status)) {
            // the residual is the iterate's; the operator is set up once a step was taken
            if (k > 0 && status.convergence != ConvergenceStatus::Diverged) CorrectLastIterate(problem, op);
            break;
        }
        SetLinearSolverRelativeTolerance(status, lastLinearResNorm);
        status.searchBound = NonMonotoneSearchBound(k, _params.maxIter, status.prevResNorm);
        status.prevResNorm = status.resNorm;
        status.iter += 1;

        bool first = true;
        bool psd = mode == PsdProjectionMode::Always;
        SaturationHessianParams saturation = _params.fittedSaturationHessian;
        for (;;) {
            const bool keepDResidual =
                first && (k == 0 || (status.itersSinceDResidual < _params.dResidualAssemblyPeriod && status.stepImproved));
            if (!keepDResidual) {
                // a retry whose choices are those of the last assembly has it already
                if (!problem.HoldsDResidual(psd, saturation)) problem.UpdateDResidual(psd, saturation);
                status.itersSinceDResidual = 0;
            }
            const bool useIslandOperators = UseIslandOperators(_params.lParams);
            if (status.itersSinceDResidual != 0) AddLowRankUpdate(psd, op);
            else ResetLinearOperator(problem, useIslandOperators, op);

            status.step.Fill(0);
            auto stepView = status.step.AsView();
            const LinearSolverStatus L = SolveLinearSystem(problem, psd, op, stepView);
            if (L.converged) {
                if (verbose) [[unlikely]]
                    TAVIK_LOG(LogChannel::Info,
                              "\n\tLinear solver converged after %d iterations: |r|=%.5e, |r|/|r0|=%.5e\n",
                              L.iterations, L.resNorm, L.relResNorm);
            } else if (!psd && _params.lParams.abortIfNotSpd && L.iterations <= _params.lParams.maxIter) {
                if (verbose) [[unlikely]]
                    TAVIK_LOG(LogChannel::Info, "\n\tLinear solver aborted after %d iterations due to non-PSD matrix.",
                              L.iterations);
            } else if (verbose) [[unlikely]] {
                TAVIK_LOG(LogChannel::Info,
                          "\n\tLinear solver didn't converge after %d iterations: |r|=%.5e, |r|/|r0|=%.5e\n",
                          L.iterations, L.resNorm, L.relResNorm);
            }
            lastLinearResNorm = float(L.resNorm);
            status.totalLinearIter += L.iterations;

            const bool exhausted = AllTrue(saturation) && (psd || mode == PsdProjectionMode::Never) &&
                                   status.itersSinceDResidual == 0;
            if (L.converged || exhausted) {
                status.netCorrected = false;
                if (!status.netFarActors.empty()) [[unlikely]]
                    status.netCorrected = CorrectNetTranslations(
                        problem, op, Span<const int>(status.netFarActors.data(), status.netFarActors.size()),
                        status.step, _workspace.netCorrection);
                auto dx = problem.GetIncrement();
                for (int i = 0; i < n; ++i) dx(i) = -status.step(i);
                const bool lastTry = exhausted && !_params.gradientDescentFallback;
                status.stepImproved = TakeStep(problem, status, lastTry);
                // a failed solve that a retry recovered took no step: only the one taken counts
                if (status.stepImproved || lastTry) {
                    status.linearSolveFailed = !L.converged;
                    if (!L.converged && warn) [[unlikely]]
                        TAVIK_LOG(LogChannel::Warning,
                                  "\n\tLinear solver didn't converge after %d iterations: |r|=%.5e, |r|/|r0|=%.5e; "
                                  "its step is taken\n",
                                  L.iterations, L.resNorm, L.relResNorm);
                }
                if (status.stepImproved) break;
            }
            if (!exhausted) {
                saturation = SaturationHessianParams{true, true, true};
                if (mode == PsdProjectionMode::IfFailAlways) mode = PsdProjectionMode::Always;
                if (verbose)
                    TAVIK_LOG(LogChannel::Info,
                              "\n\t\tUnable to take a valid step. DResidual update, globally fitted Hessian, and/or "
                              "PSD projection possible. Retrying step.\n");
                first = false;
                psd = mode != PsdProjectionMode::Never;
                continue;
            }
            if (_params.gradientDescentFallback) {
                auto dx = problem.GetIncrement();
                for (int i = 0; i < n; ++i) dx(i) = -_workspace.residual(i);
                status.netCorrected = false;
                status.stepImproved = TakeStep(problem, status, true);
                status.linearSolveFailed = false;
            } else if (verbose) {
                TAVIK_LOG(LogChannel::Info,
                          "\n\t\tUnable to take Newton-Raphson step with improvement. This was the last try in this "
                          "Newton-Raphson iteration. Taking step without improvement (|dx|=%.5e).\n",
                          double(Norm(problem.GetIncrement())));
            }
            break;
        }

        if (_params.explosionControl) {
            problem.UpdateResidual();
            status.resNorm = problem.GetResidualNorm();
            if (HasSolutionExploded(status.resNorm, status.initialResNorm, status.actorsFloor, _params)) {
                WarnSolutionExplosion(status.resNorm, status.initialResNorm, _params);
                status.convergence = ConvergenceStatus::Diverged;
                status.stoppingReason = "Diverged";
                break;
            }
        }
    }
    if (status.linearSolveFailed) RefuseConvergedAfterFailedLinearSolve(status);
}

}  // namespace tavik
