#pragma once
// The Newton solver of an island: Newton iterations (or the quasi-Newton variants BFGS and SR1)
// on an SnleProblem until a stop criterion ends the solve or the solution explodes. Each iteration
// assembles the residual (and, on a period, the DResidual), solves the linearized system at a
// relative tolerance chosen by the forcing term, and moves along the direction with a line search.
// A failed step retries with a fresh DResidual, fitted saturation Hessians and PSD projection, and
// may fall back to the steepest-descent direction. A Krylov solve that fails is redone by a direct
// factorization (one warning per process), so that no failed linear solve is taken as a step.
#include <tavik_core/solvers/line_search.h>
#include <tavik_core/solvers/linear_operator_variant.h>
#include <tavik_core/solvers/linear_solver.h>
#include <tavik_core/solvers/net_correction.h>
#include <tavik_core/solvers/newton_solver_params.h>
#include <tavik_core/solvers/newton_stop_criteria.h>
#include <tavik_core/solvers/snle_problem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavik {

class NewtonSolver {
public:
    using StopCriterionType = NewtonStopCriteria;
    using Problem = SnleProblem<float>;
    using Status = NewtonSolverStatus<float>;
    using Vector = Matrix<float, -1, 1>;
    using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    using ConstVectorView = Problem::ConstVectorView;

    // Vectors of the quasi-Newton updates and of the gradient-descent fallback; a buffer the
    // settings do not need has 0 rows.
    struct Workspace {
        size_t size = 0;
        Vector residual;          // residual at the current iterate
        Vector prevResidual;      // residual at the previous iterate
        Vector residualChange;    // y = residual - prevResidual
        Vector deltaSol;          // s, the last step taken
        Vector operatorDeltaSol;  // B s
        Dense updateBlockA;       // n x 2 (BFGS) or n x 1 (SR1)
        Dense updateBlockB;
        Vector initialSolution;  // the solution a verbose solve starts from (pose length), for its report
        Vector stepStart;        // the solution before a step's line search (pose length)
        NetCorrectionWork netCorrection;

        // Sizes the buffers the settings need for n DOFs; all are freed first when n changed.
        void Resize(size_t n, const NewtonSolverParams& params);
        // deltaSol = the problem's increment, when sized.
        void SaveDeltaSol(const Problem& problem);
        // residual = the problem's residual (the old one kept in prevResidual with keepPrevious),
        // when sized.
        void AdvanceResidual(const Problem& problem, bool keepPrevious);
    };

    // A null manager lets every linear solver make its own.
    explicit NewtonSolver(const NewtonSolverParams& params,
                          std::shared_ptr<PreconditionerRecyclingManager<float>> manager = nullptr);
    ~NewtonSolver();
    NewtonSolver(const NewtonSolver&) = delete;
    NewtonSolver& operator=(const NewtonSolver&) = delete;

    // Warns once per process on inconsistent settings, then rebuilds criteria, linear solver and
    // line search from them.
    void SetParams(const NewtonSolverParams& params);
    const NewtonSolverParams& GetParams() const { return _params; }
    const LinearSolver<float>& GetLinearSolver() const { return *_linearSolver; }
    const Workspace& GetWorkspace() const { return _workspace; }
    Workspace& GetWorkspace() { return _workspace; }

    // Solves from the problem's solution; on return the problem holds the last iterate and its
    // increment the last step.
    Status Solve(Problem& problem);
    // The same into `status`, whose storage is reused: once warm, a solve of an unchanged size
    // allocates nothing here.
    void Solve(Problem& problem, Status& status);
    // Whether the caller may make the assembly that opens a solve itself (several islands'
    // assemblies then run stage by stage together): not when something runs before it in the
    // solve, nor when the solve's time limit would leave that assembly out.
    bool FirstAssemblyMayBeMadeOutside() const;
    // What the first iteration assembles, on a problem whose cached data were invalidated.
    AssemblyParams FirstAssemblyRequest() const;
    // Solve on a problem that has just been invalidated and assembled with FirstAssemblyRequest:
    // the same iterations, the first one without assembling again (unless FirstAssemblyMayBeMadeOutside
    // says the solve must make that assembly itself).
    void SolveAssembled(Problem& problem, Status& status);
    // Gives the linear solver back the settings' tolerances, which the forcing term changes during
    // a solve: a solver kept from step to step then starts each step as a new one would.
    void ResetLinearSolverParams();

    // Runs the criteria in order; the first that answers true ends the solve.
    bool IsSolverDone(const std::vector<NewtonStopCriterion>& criteria, ConstVectorView initialSolution,
                      const Problem& problem, Status& status) const;
    // The forcing term: the linear solver's relative tolerance for the next solve.
    void SetLinearSolverRelativeTolerance(const Status& status, float lastLinearResidualNorm);
    // Reset on a fresh DResidual, else a low-rank update of the operator kept.
    void PrepareLinearOperator(const Problem& problem, const Status& status, bool useIslandOperators,
                               bool psdProjection, LinearOperatorVariant& op);
    // op = the DResidual view (or the island operator; for a Newton LDLT solve of a lone dense
    // actor block, that block itself), wrapped with room for the quasi-Newton terms added before
    // the next assembly.
    void ResetLinearOperator(const Problem& problem, bool useIslandOperators, LinearOperatorVariant& op);
    // Adds the SR1 or BFGS secant terms of the workspace's step and residual change to a wrapped
    // operator; near-zero curvature skips the update.
    void AddLowRankUpdate(bool psdProjection, LinearOperatorVariant& op);
    void SolveFrom(Problem& problem, Status& status, bool firstAssembled);
    // The rigid-motion correction of the solve's last iterate (CorrectRigidMotion), again on the
    // residual assembled at the corrected iterate where it turned a body by more than a few float
    // epsilons.
    void CorrectLastIterate(Problem& problem, const LinearOperatorVariant& op);
    // Solves the linearized system into `step` with the settings' solver; an iterative solve that
    // neither converges nor stops on a matrix it proved indefinite is redone by a direct LDLt of
    // the same operator (the condensed matrix in place of the island operator).
    LinearSolverStatus SolveLinearSystem(const Problem& problem, bool psdProjection, const LinearOperatorVariant& op,
                                         Problem::VectorView step);
    // The solve that the absolute tolerance stopped before its first iteration (`first`, a zero
    // `step`) made again on the relative tolerance alone; its iterations count both.
    LinearSolverStatus SolveToRelativeTolerance(const Problem& problem, const LinearOperatorVariant& op,
                                                Problem::VectorView step, const LinearSolverStatus& first);
    // The line search from the problem's solution along its increment; a failure that is not the
    // last try restores the solution and re-assembles objective and residual there. A last try
    // halves a trial that raised both residual and objective (HalveToBoundedTrial), restoring the
    // start only when no halving comes within them.
    bool TakeStep(Problem& problem, Status& status, bool lastTry);

private:
    NewtonSolverParams _params;
    std::unique_ptr<LinearSolver<float>> _linearSolver;
    // the direct solver a failed Krylov solve falls back to, made on the first failure
    std::unique_ptr<LinearSolver<float>> _fallbackSolver;
    std::vector<NewtonStopCriterion> _stopCriteria;
    LineSearchFunction _lineSearch;
    Workspace _workspace;
    // the operator of the linear solves, kept from solve to solve so that an island operator is
    // refilled in place; every solve resets it before its first linear solve
    LinearOperatorVariant _linearOperator;
    std::shared_ptr<PreconditionerRecyclingManager<float>> _recyclingManager;
};

}  // namespace tavik
