#pragma once
// Enumerations of the solver settings: linear and non-linear solver kinds, preconditioners,
// convergence norms and modes, line searches, logging levels, time integration and friction.
// All are 32-bit; their item names are the JSON texts of the settings. The items of each enum
// run from 0 without gaps; a `k...Count` beside an enum is its number of items, kept outside the
// enum so that the reflected item lists stay as they are.
#include <tavik/export.h>

#include <cstdint>

namespace tavik {

// Whether a CUDA device can run the CUDA solver kinds: never, as this build has no GPU back end.
TAVIK_API bool IsCudaAvailable();

// Linear solver of an island's Newton steps; `Auto` is replaced per island by a concrete kind.
// The CUDA kinds are refused when no CUDA device is available. A step gives the same bits for any
// number of workers with every kind but two: ParallelCG and AsyncCG divide their work by the
// workers free at the time (ParallelCG sums its dot products per worker), so with them a step's
// result can change with the worker count and from run to run. `Auto` never picks either.
enum class LinearSolverType : int32_t {
    CG = 0,
    GMRES = 1,
    CudaCG = 2,
    CudaGMRES = 3,
    AugmentedCG = 4,
    LDLT = 5,
    LU = 6,
    AsyncCG = 7,
    ParallelCG = 8,
    MINRES = 9,
    ExperimentalCudaSparseCholesky = 10,
    ExperimentalCudaSparseLDLT = 11,
    ExperimentalCudaSparseLU = 12,
    Auto = 13,
};
inline constexpr int kLinearSolverTypeCount = 14;

// Preconditioner of the Krylov solvers.
enum class PreconditionerType : int32_t {
    None = 0,
    Jacobi = 1,
    BlockJacobi = 2,
    SSOR = 3,
    BlockSSOR = 4,
    LU = 5,
    AMG = 6,
    SymInverse = 7,
    LDLT = 8,
    ILU0 = 9,
    IC0 = 10,
    PerActor = 11,
    ColoredSSOR = 12,
};
inline constexpr int kPreconditionerTypeCount = 13;

// Norm in which a Krylov solver measures convergence.
enum class LinearSolverConvergenceNorm : int32_t {
    ResidualL2 = 0,
    PreconditionedResidualL2 = 1,
    ResidualPreconditionerInduced = 2,
};
inline constexpr int kLinearSolverConvergenceNormCount = 3;

// How the linear tolerance follows the Newton iteration.
enum class LinearToleranceStrategy : int32_t {
    Constant = 0,
    EisenstatWalker1 = 1,
    EisenstatWalker2 = 2,
    EisenstatWalker3 = 3,
};
inline constexpr int kLinearToleranceStrategyCount = 4;

// Newton or quasi-Newton update.
enum class NonLinearSolverType : int32_t { Newton = 0, BFGS = 1, SR1 = 2 };
inline constexpr int kNonLinearSolverTypeCount = 3;

// How convergence of an island is judged.
enum class NonLinearSolverConvergenceMode : int32_t { Global = 0, PerActorWeighted = 1 };
inline constexpr int kNonLinearSolverConvergenceModeCount = 2;

// When element Hessians are projected to positive semi-definite.
enum class PsdProjectionMode : int32_t { Never = 0, Always = 1, IfFailRetry = 2, IfFailAlways = 3 };
inline constexpr int kPsdProjectionModeCount = 4;

// Line search after each Newton direction.
enum class LineSearchType : int32_t {
    None = 0,
    Simple = 1,
    Armijo = 2,
    WolfeWeak = 3,
    WolfeStrong = 4,
    ResidualNorm = 5,
    ArmijoOrResidualNorm = 6,
};
inline constexpr int kLineSearchTypeCount = 7;

// How much a solver logs.
enum class VerbosityLevel : int32_t { Silent = 0, Error = 1, Warning = 2, Verbose = 3 };

// Time-integration scheme; the implicit stages per step are 1, 1, 1, 2, 2, 3, 1, 2 in item order,
// and a step costs about its stage count times a backward Euler step.
//
// What each costs in accuracy: every method damps a rigid body's spin, as each stage moves the
// body's points along straight lines and fits the rigid motion closest to them. Backward Euler
// loses about (w h)^2 of a spin rate w per step of length h; the others lose less. Free boxes
// tumbling at up to 5 rad/s (w h up to 0.05), after 100 steps of 0.01 s, end this far from the exact
// torque-free rotation, largest (median), in rad: BackwardEuler 0.45 (0.11), BDF2 0.32 (0.077),
// BDF3 0.27 (0.065), DIRK22 0.15 (0.037), DIRK23 0.37 (0.090), DIRK33 0.22 (0.052),
// SymplecticDIRK12 0.25 (0.060), SymplecticDIRK22 0.13 (0.032); MuJoCo's semi-implicit Euler,
// which keeps a spin, 0.026 (0.0067). The loss is the method's own: a tighter Newton tolerance
// leaves it as it is; halving h halves backward Euler's loss over a given time. The free rigid
// bodies benchmark prints these figures.
enum class IntegrationMethod : int32_t {
    BackwardEuler = 0,
    BDF2 = 1,
    BDF3 = 2,
    DIRK22 = 3,
    DIRK23 = 4,
    DIRK33 = 5,
    SymplecticDIRK12 = 6,
    SymplecticDIRK22 = 7,
};
inline constexpr int kIntegrationMethodCount = 8;

// Regularization of Coulomb friction in contact evaluation.
enum class CoulombFrictionModel : int32_t { C1Regularized = 0, CinfRegularized = 1 };

}  // namespace tavik
