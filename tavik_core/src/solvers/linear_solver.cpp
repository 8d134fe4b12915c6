// The linear solver's settings and lifetime, and its once-per-kind warnings.
#include <tavik_core/solvers/linear_solver.h>
#include <tavik_core/utils/log.h>

#include <array>
#include <atomic>
#include <utility>

namespace tavik {

// Holds a linear solver's settings and sorts solver types by where they run and what they need.
// The constructor shares the given recycling manager, or makes its own when the pointer is null,
// and sends its parameters through the same checks as a later change of settings. Messages about
// unsupported combinations are gated by static atomic flags: exchange returns the old value, so
// one caller logs even when several threads arrive together, and the flags are shared by all
// solver objects.
template <typename Scalar>
LinearSolver<Scalar>::LinearSolver(const KrylovSolverParams& params,
                                   std::shared_ptr<PreconditionerRecyclingManager<Scalar>> manager)
    : _precManager(manager ? std::move(manager) : std::make_shared<PreconditionerRecyclingManager<Scalar>>()) {
    SetParams(params);
}

template <typename Scalar>
LinearSolver<Scalar>::~LinearSolver() = default;

template <typename Scalar>
int LinearSolver<Scalar>::SparseLdltBlockSize() const {
    // Indexed by the alternative the variant holds, so alternative 2 reports block size 3. A stale
    // factorization reports 0, just as alternative 0 does.
    constexpr int kSizes[] = {0, 1, 3, 4};
    return _sparseLdltStale ? 0 : kSizes[_sparseLdlt.index()];
}

template <typename Scalar>
void LinearSolver<Scalar>::SetParams(const KrylovSolverParams& params) {
    TAVIK_CHECK(params.maxIter >= 0, "Maximum number of linear iterations must not be negative.");
    TAVIK_CHECK(params.solverType != LinearSolverType::Auto, "Solver type must have been set.");
    const LinearSolverType type = params.solverType;
    const bool gpu = IsGpuSolverType(type);
    const bool gpuIterative = type == LinearSolverType::CudaCG || type == LinearSolverType::CudaGMRES;
    // Periods of 0 and 1 pass silently. This test covers the direct CUDA solvers as well, while
    // the preconditioner test below looks at the iterative ones only.
    if (params.preconditionerRecyclingPeriod >= 2 && gpu) {
        static std::atomic<bool> s_warned{false};
        if (!s_warned.exchange(true))
            TAVIK_LOG(LogChannel::Warning, "Preconditioner recycling not supported with CUDA solvers.");
    }
    const PreconditionerType prec = params.preconditionerType;
    if (gpuIterative && prec != PreconditionerType::None && prec != PreconditionerType::Jacobi &&
        prec != PreconditionerType::BlockJacobi) {
        static std::atomic<bool> s_reported{false};
        if (!s_reported.exchange(true))
            TAVIK_LOG(LogChannel::Error, "CUDA iterative solvers only support None, Jacobi and BlockJacobi preconditioners.");
    }
    // Stored exactly as given: the messages above adjust nothing, so a recycling period of 2 stays
    // in _params with a CUDA solver too.
    _params = params;
}

template class LinearSolver<float>;

// A solver type added to the enum counts as a CPU solver until it is listed here.
bool IsGpuSolverType(LinearSolverType type) {
    switch (type) {
        case LinearSolverType::CudaCG:
        case LinearSolverType::CudaGMRES:
        case LinearSolverType::ExperimentalCudaSparseCholesky:
        case LinearSolverType::ExperimentalCudaSparseLDLT:
        case LinearSolverType::ExperimentalCudaSparseLU:
            return true;
        default:
            return false;
    }
}

// True when the solve can work on the island operator without assembling the matrix. MINRES with
// PerActor gives true, CG with Jacobi gives false, and the direct and CUDA solvers give false
// whatever the preconditioner.
bool UseIslandOperators(const KrylovSolverParams& params) {
    switch (params.solverType) {
        case LinearSolverType::CG:
        case LinearSolverType::GMRES:
        case LinearSolverType::AugmentedCG:
        case LinearSolverType::AsyncCG:
        case LinearSolverType::ParallelCG:
        case LinearSolverType::MINRES:
            // the other preconditioners are built from the assembled matrix
            return params.preconditionerType == PreconditionerType::None ||
                   params.preconditionerType == PreconditionerType::PerActor;
        case LinearSolverType::CudaCG:
        case LinearSolverType::CudaGMRES:
        case LinearSolverType::LDLT:
        case LinearSolverType::LU:
        case LinearSolverType::ExperimentalCudaSparseCholesky:
        case LinearSolverType::ExperimentalCudaSparseLDLT:
        case LinearSolverType::ExperimentalCudaSparseLU:
            return false;
        case LinearSolverType::Auto:
            break;
    }
    // Auto and values outside the enum end here; if the check's handler lets them pass, the answer
    // is the assembled matrix.
    TAVIK_CHECK(false, "Unsupported solver type.");
    return false;
}

namespace details {

// Each type has its own gate, so a warning for one does not silence another. Values outside the
// enum's range, such as -1, share the extra last gate, which keeps the index inside the array.
void WarnNoConcurrentForm(PreconditionerType type) {
    static std::array<std::atomic<bool>, kPreconditionerTypeCount + 1> s_gates{};
    const int i = int(type) >= 0 && int(type) < kPreconditionerTypeCount ? int(type) : kPreconditionerTypeCount;
    if (!s_gates[i].exchange(true))
        TAVIK_LOG(LogChannel::Warning,
                  "Preconditioner type (%i) has no parallel form. The sequential PCG will be used instead.",
                  int(type));
}

// One gate serves every norm: after the first note, a call with a different requested norm logs
// nothing.
void NoteInducedNormInPlaceOf(LinearSolverConvergenceNorm requested) {
    static std::atomic<bool> s_noted{false};
    if (!s_noted.exchange(true))
        TAVIK_LOG(LogChannel::Info,
                  "The linear solve of an island whose per-actor preconditioner couples actors through a coarse "
                  "space stops on sqrt(r . P^-1 r) (ResidualPreconditionerInduced); the requested convergence norm "
                  "type (%i) is not used there.",
                  int(requested));
}

}  // namespace details

}  // namespace tavik
