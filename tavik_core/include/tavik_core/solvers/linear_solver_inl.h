#pragma once
// Definitions of LinearSolver's per-operator templates; included only by the instantiation files
// src/solvers/linear_solver_*.cpp.
#include <tavik_core/linear_algebra/krylov/async_pcg_instances.h>
#include <tavik_core/linear_algebra/krylov/augmented_pcg.h>
#include <tavik_core/linear_algebra/krylov/gmres.h>
#include <tavik_core/linear_algebra/krylov/matrix_factory.h>
#include <tavik_core/linear_algebra/krylov/minres.h>
#include <tavik_core/linear_algebra/krylov/parallel_pcg_instances.h>
#include <tavik_core/linear_algebra/krylov/pcg.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/linear_solver.h>
#include <tavik_core/solvers/low_rank_augmented_pcg.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <variant>

namespace tavik {

namespace details::linear_solver {

constexpr bool IsKrylovType(LinearSolverType type) {
    switch (type) {
        case LinearSolverType::CG:
        case LinearSolverType::GMRES:
        case LinearSolverType::CudaCG:
        case LinearSolverType::CudaGMRES:
        case LinearSolverType::AugmentedCG:
        case LinearSolverType::AsyncCG:
        case LinearSolverType::ParallelCG:
        case LinearSolverType::MINRES:
            return true;
        default:
            return false;
    }
}

// The dense form of A that a direct factorization takes (default allocator): a low-rank
// operator with its terms added, a copy of a dense matrix, the stored entries of the others.
template <typename Op>
Matrix<float, -1, -1> DenseFormOf(const Op& A) {
    if constexpr (kIsLowRankAugmented<Op>) return A.GetAugmentedMatrix();
    else if constexpr (kIsDenseMatrix<Op>) return Matrix<float, -1, -1>(A, nullptr);
    else return ToMatrix(A);
}

// out = DenseFormOf(A); a block-sparse, compressed-row or dense form is written into out's storage.
template <typename Op>
void DenseFormInto(const Op& A, Matrix<float, -1, -1>& out) {
    if constexpr (std::is_same_v<Op, linear_operator::BlockSparse3View> ||
                  std::is_same_v<Op, linear_operator::BlockSparse4View> ||
                  std::is_same_v<Op, linear_operator::SparseView>) {
        ToMatrixInto(A, out);
    } else if constexpr (std::is_same_v<Op, linear_operator::DenseView>) {
        if (out.Rows() != A.Rows() || out.Cols() != A.Cols()) out.Resize(A.Rows(), A.Cols());
        if (A.Rows() > 0)
            for (int j = 0; j < A.Cols(); ++j) std::memcpy(&out(0, j), &A(0, j), size_t(A.Rows()) * sizeof(float));
    } else {
        out = DenseFormOf(A);
    }
}

// Island and low-rank operators have no sparse factorization: from 200 rows on, once per type.
template <typename Op>
void WarnLargeDenseFactorization(int n) {
    if constexpr (kIsIslandOperator<Op> || kIsLowRankAugmented<Op>) {
        if (n < 200) return;
        static std::atomic<bool> s_warned{false};
        if (!s_warned.exchange(true))
            TAVIK_LOG(LogChannel::Warning,
                      "Using dense LDLt solver with a large non-dense matrix. Performance may degrade.");
    }
}

// The recycling solver monitors |r| whatever norm was asked for: said once per process and
// operator kind.
template <typename Op>
void WarnAugmentedNorm(LinearSolverConvergenceNorm normType) {
    if (normType == LinearSolverConvergenceNorm::ResidualL2) return;
    static std::atomic<bool> s_warned{false};
    if (!s_warned.exchange(true))
        TAVIK_LOG(LogChannel::Warning,
                  "Augmented PCG requires the L2-norm of the residual to monitor convergence. The requested "
                  "convergence norm type (%i) is different and will be ignored.",
                  int(normType));
}

// Period of the asynchronous PCG's true-residual replacement.
constexpr int32_t kAsyncResidualReplacementPeriod = 100;

// The asynchronous PCG cannot stop on a non-positive curvature: said once per process, and the
// solve goes on past one.
inline void WarnAsyncAbortIfNotSpd() {
    static std::atomic<bool> s_warned{false};
    if (!s_warned.exchange(true))
        TAVIK_LOG(LogChannel::Warning,
                  "Asynchronous PCG does not support aborting if not SPD. The solve will go on past a "
                  "non-positive curvature.");
}

// x = b over x's n entries.
template <typename Rhs, typename Sol>
void CopyInto(const Rhs& b, Sol& x) {
    if (x.Rows() > 0 && x.data() != b.data()) std::memmove(x.data(), b.data(), size_t(x.Rows()) * sizeof(float));
}

// The norm a solve through `prec` monitors: the one requested, except through a per-actor
// preconditioner coupling actors through a coarse space (its sequential Solve). Its coarse rows go
// through their own block and the coarse space, either of which can be far stiffer than the
// island's Schur complement on them: |P^-1 r| then hardly sees the coarse residual and can fall
// while it stays. |r| adds a skeleton's torques to a body's forces, so its relative test follows
// whichever rows are largest in their own units, and holds the body's rows far tighter than its
// own solve would. Such a solve monitors sqrt(r . P^-1 r): one unit, an energy, in every row. A
// solve asked for |r| keeps it: the forcing terms that compare its result with the Newton residual
// need that norm.
template <typename Scalar>
LinearSolverConvergenceNorm MonitoredNorm(LinearSolverConvergenceNorm requested, const Preconditioner<Scalar>* prec) {
    if (requested == LinearSolverConvergenceNorm::ResidualL2) return requested;
    const auto* perActor = dynamic_cast<const PerActorPrec<Scalar>*>(prec);
    if (perActor == nullptr || perActor->NumCoupledActors() == 0) return requested;
    if (requested != LinearSolverConvergenceNorm::ResidualPreconditionerInduced)
        details::NoteInducedNormInPlaceOf(requested);
    return LinearSolverConvergenceNorm::ResidualPreconditionerInduced;
}

}  // namespace details::linear_solver

template <typename Scalar>
template <int B, typename Op>
    requires(!std::is_same_v<Op, LinearOperatorVariant>)
LinearSolverStatus LinearSolver<Scalar>::Solve(const Op& A, const Rhs& b, Sol& x, bool matrixChanged) {
    using namespace details::linear_solver;
    const int n = A.Rows();
    const bool sizesAgree = A.Cols() == n && b.Rows() == n && x.Rows() == n;
    TAVIK_CHECK(sizesAgree, "Operator (%d x %d), right-hand side (%d) and solution (%d) sizes differ.", n, A.Cols(),
                b.Rows(), x.Rows());
    if (!sizesAgree) return LinearSolverStatus{};

    if (matrixChanged) {
        _denseLdlt.Drop();
        _sparseLdltStale = true;
        _treeLdltStale = true;
        _denseLu.Drop();
        _recyclingStatus.operatorChanged = true;
    }
    const LinearSolverType type = _params.solverType;
    const bool known = int(type) >= 0 && int(type) <= int(LinearSolverType::ExperimentalCudaSparseLU);
    TAVIK_CHECK(known, "Unsupported solver type.");
    if (!(known && IsKrylovType(type)) && _params.preconditionerType != PreconditionerType::None) {
        static std::atomic<bool> s_warned{false};
        if (!s_warned.exchange(true))
            TAVIK_LOG(LogChannel::Warning,
                      "Direct solvers don't support preconditioning. The requested preconditioner will be ignored.");
    }

    switch (type) {
        case LinearSolverType::CG:
        case LinearSolverType::GMRES:
        case LinearSolverType::AugmentedCG:
        case LinearSolverType::AsyncCG:
        case LinearSolverType::ParallelCG:
        case LinearSolverType::MINRES:
            _precManager->template SetupPreconditioner<B>(A, matrixChanged, _params.preconditionerType,
                                                          _params.preconditionerRecyclingPeriod);
            return IterativeSolve(A, b, x, details::PrecApplyer<Scalar>{_precManager->Get()});
        case LinearSolverType::CudaCG:
        case LinearSolverType::CudaGMRES:
            TAVIK_CHECK(false, "CUDA iterative solvers require building with CUDA.");
            return LinearSolverStatus{};
        case LinearSolverType::LDLT:
            return SolveLdlt(A, b, x);
        case LinearSolverType::LU:
            return SolveLu(A, b, x);
        case LinearSolverType::ExperimentalCudaSparseCholesky:
            TAVIK_CHECK(false, "CudaSparseCholesky requires building with CUDA.");
            break;
        case LinearSolverType::ExperimentalCudaSparseLDLT:
            TAVIK_CHECK(false, "CudaSparseLDLt requires building with CUDA and cudss.");
            break;
        case LinearSolverType::ExperimentalCudaSparseLU:
            TAVIK_CHECK(false, "CudaSparseLU requires building with CUDA.");
            break;
        default:
            break;
    }
    TAVIK_CHECK(false, "Unsupported solver.");
    return LinearSolverStatus{};
}

template <typename Scalar>
template <int B>
LinearSolverStatus LinearSolver<Scalar>::Solve(const LinearOperatorVariant& A, const Rhs& b, Sol& x,
                                               bool matrixChanged) {
    return std::visit([&](const auto& op) { return Solve<B>(op, b, x, matrixChanged); }, A);
}

template <typename Scalar>
template <typename Op>
LinearSolverStatus LinearSolver<Scalar>::SolveLdlt(const Op& A, const Rhs& b, Sol& x) {
    using namespace details::linear_solver;
    if constexpr (details::kSparseLdltBlockSize<Op> != 0) {
        if (TreeLdltAllowed())
            if (const std::optional<LinearSolverStatus> status = SolveTreeLdlt(A, b, x)) return *status;
        if (details::TakesSparseLdltRoute(A)) return SolveSparseLdlt(A, b, x);
    }
    const int n = A.Rows();
    const void* kind = details::OperatorKind<Op>();
    if (!_denseLdlt.Matches(kind, n)) {
        _denseLdlt.Drop();
        WarnLargeDenseFactorization<Op>(n);
        // the dense form becomes the factor storage itself: one copy, into the storage of the
        // last factors when there are any
        if (!_denseLdlt.factor) _denseLdlt.factor = std::make_unique<DenseLdlt>();
        DenseLdlt& factor = *_denseLdlt.factor;
        factor.n = n;
        DenseFormInto(A, factor.factors);
        factor.status = 0;
        factor.Factorize(true);
        if (factor.status != 0) return LinearSolverStatus{};
        _denseLdlt.kind = kind;
        _denseLdlt.rows = n;
        _denseLdlt.valid = true;
    }
    CopyInto(b, x);
    _denseLdlt.factor->LeftSolveInPlace(x);
    return LinearSolverStatus{0, 0.0, 0.0, true};
}

template <typename Scalar>
template <typename Op>
std::optional<LinearSolverStatus> LinearSolver<Scalar>::SolveTreeLdlt(const Op& A, const Rhs& b, Sol& x) {
    using namespace details::linear_solver;
    if (!_treeLdlt) _treeLdlt = std::make_unique<TreeLdlt>();
    TreeLdlt& tree = *_treeLdlt;
    if (!tree.HasPatternOf(A)) {
        tree.Analyse(A);
        _treeLdltStale = true;
    }
    if (!tree.IsForest()) return std::nullopt;
    if (_treeLdltStale) {
        // a failed factorization is tried again at the next solve, as the dense one
        if (tree.Factorize(A) != 0) return LinearSolverStatus{};
        _treeLdltStale = false;
    }
    CopyInto(b, x);
    tree.SolveInPlace(x.data());
    return LinearSolverStatus{0, 0.0, 0.0, true};
}

template <typename Scalar>
template <typename Op>
LinearSolverStatus LinearSolver<Scalar>::SolveSparseLdlt(const Op& A, const Rhs& b, Sol& x) {
    using namespace details::linear_solver;
    using Factor = krylov::SparseLDLt<Scalar, details::kSparseLdltBlockSize<Op>, int>;
    auto* held = std::get_if<std::unique_ptr<Factor>>(&_sparseLdlt);
    if (held && *held && _sparseLdltStale) {
        _sparseLdltStale = false;
        if ((*held)->Refactor(A) != 0) {
            _sparseLdlt = std::monostate{};
            return LinearSolverStatus{};
        }
    } else if (!held || !*held || (*held)->Rows() != A.Rows()) {
        _sparseLdltStale = false;
        int status = 0;
        auto factor = std::make_unique<Factor>(A, status);
        if (status != 0) {
            _sparseLdlt = std::monostate{};
            return LinearSolverStatus{};
        }
        _sparseLdlt = std::move(factor);
        held = std::get_if<std::unique_ptr<Factor>>(&_sparseLdlt);
    }
    const size_t scratch = (*held)->SolveScratchSize();
    if (_sparseLdltScratch.size() < scratch) _sparseLdltScratch.resize_noinit(scratch);
    CopyInto(b, x);
    if ((*held)->LeftSolveInPlace(x, Span<Scalar>(_sparseLdltScratch.data(), scratch)) != 0)
        return LinearSolverStatus{};
    return LinearSolverStatus{0, 0.0, 0.0, true};
}

template <typename Scalar>
template <typename Op>
LinearSolverStatus LinearSolver<Scalar>::SolveLu(const Op& A, const Rhs& b, Sol& x) {
    using namespace details::linear_solver;
    const int n = A.Rows();
    const void* kind = details::OperatorKind<Op>();
    if (!_denseLu.Matches(kind, n)) {
        _denseLu.Drop();
        std::unique_ptr<DenseLu> factor;
        if constexpr (details::kIsDenseMatrix<Op>) factor = std::make_unique<DenseLu>(A);
        else factor = std::make_unique<DenseLu>(DenseFormOf(A));
        // a zero, tiny or non-finite pivot: the factors do not solve A
        if (factor->Status() != 0) return LinearSolverStatus{};
        _denseLu = {std::move(factor), kind, n, true};
    }
    CopyInto(b, x);
    _denseLu.factor->LeftSolveInPlace(x);
    return LinearSolverStatus{0, 0.0, 0.0, true};
}

template <typename Scalar>
template <typename Op>
LinearSolverStatus LinearSolver<Scalar>::SequentialPcg(const Op& A, const Rhs& b, Sol& x,
                                                       const details::PrecApplyer<Scalar>& prec) {
    using namespace details::linear_solver;
    // PCG's four work vectors, requested and released in reverse order, come from storage kept
    // from solve to solve; it grows only with the rows
    const size_t vectorBytes = (size_t(b.Rows()) * sizeof(Scalar) + 7) / 8 * 8;
    const size_t scratchBytes = FiloAllocator::kHeaderBytes + 4 * vectorBytes;
    if (_pcgScratch.size() * sizeof(std::max_align_t) < scratchBytes)
        _pcgScratch.resize((scratchBytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    FiloAllocator scratch(_pcgScratch.data(), _pcgScratch.size() * sizeof(std::max_align_t));
    const LinearSolverConvergenceNorm norm = MonitoredNorm(_params.normType, prec.preconditioner);
    return details::DispatchConvergenceNorm<Scalar>(_params, norm, [&](auto& criterion) {
        return krylov::PCG(A, b, x, prec, _params.maxIter, criterion, _params.abortIfNotSpd, _params.verbosity, true,
                           krylov::UsualDot{}, TavikMatrixFactory<const Scalar, false>{&scratch});
    });
}

template <typename Scalar>
template <typename Op>
LinearSolverStatus LinearSolver<Scalar>::IterativeSolve(const Op& A, const Rhs& b, Sol& x,
                                                        const details::PrecApplyer<Scalar>& prec) {
    using namespace details::linear_solver;
    const LinearSolverType type = _params.solverType;
    if (type == LinearSolverType::CG) return SequentialPcg(A, b, x, prec);
    // the asynchronous PCG applies the preconditioner on the calling thread, through Solve
    if (type == LinearSolverType::ParallelCG) {
        const PreconditionerType precType = prec.preconditioner->GetType();
        // an actor kind without a parallel form (ILU0 of rods) keeps the whole solve sequential
        const auto* perActor = dynamic_cast<const PerActorPrec<Scalar>*>(prec.preconditioner);
        if (!PreconditionerHasConcurrentForm(precType) || (perActor && !perActor->HasConcurrentForm())) {
            details::WarnNoConcurrentForm(precType);
            return SequentialPcg(A, b, x, prec);
        }
        return details::DispatchConvergenceNorm<Scalar>(_params, [&](auto& criterion) {
            return krylov::ParallelPCG(A, b, x, prec, _params.maxIter, criterion, _params.abortIfNotSpd,
                                       _params.verbosity, true, krylov::UsualDot{},
                                       TavikMatrixFactory<const Scalar, false>{});
        });
    }
    if (type == LinearSolverType::AsyncCG) {
        if (_params.abortIfNotSpd) WarnAsyncAbortIfNotSpd();
        const LinearSolverConvergenceNorm norm = MonitoredNorm(_params.normType, prec.preconditioner);
        return details::DispatchConvergenceNorm<Scalar>(_params, norm, [&](auto& criterion) {
            return krylov::AsyncPCG(A, b, x, prec, _params.maxIter, criterion, false, _params.verbosity, true,
                                    krylov::UsualDot{}, TavikMatrixFactory<const Scalar, false>{},
                                    kAsyncResidualReplacementPeriod);
        });
    }
    const auto absTol = Scalar(_params.absTol);
    const auto relTol = Scalar(_params.relTol);
    const auto relDivTol = Scalar(_params.relDivTol);
    if (type == LinearSolverType::GMRES)
        return krylov::GMRes(A, b, x, prec, _params.maxIter,
                             krylov::StatusImplicitResidualNorm<Scalar>(absTol, relTol, relDivTol),
                             _params.restartSize, _params.verbosity, krylov::UsualDot{},
                             TavikMatrixFactory<const Scalar, false>{});
    if (type == LinearSolverType::MINRES)
        return krylov::MinRes(A, b, x, prec, _params.maxIter,
                              krylov::StatusImplicitResidualNorm<Scalar>(absTol, relTol, relDivTol), _params.verbosity,
                              krylov::UsualDot{}, TavikMatrixFactory<const Scalar, false>{});
    if (type == LinearSolverType::AugmentedCG) {
        WarnAugmentedNorm<Op>(_params.normType);
        krylov::StatusResidualL2<krylov::UsualDot, Scalar> criterion(absTol, relTol, relDivTol);
        if (_params.binCapacity > 0) criterion._container.emplace(_params.binCapacity);
        const krylov::RecyclingParams recyclingParams{
            _params.maxRetainedVectors, _params.binCapacity,
            _params.useAlternativeAlgorithm ? krylov::RecyclingAlgorithm(1) : krylov::RecyclingAlgorithm::HarmonicRitz};
        const LinearSolverStatus status =
            krylov::AugmentedPCG(A, b, x, prec, _params.maxIter, criterion, recyclingParams, _recyclingStatus,
                                 _params.abortIfNotSpd, _params.verbosity, true, krylov::UsualDot{},
                                 TavikMatrixFactory<Scalar, false>{});
        _recyclingStatus.operatorChanged = false;
        return status;
    }
    // every Krylov kind in the library has its branch above
    TAVIK_CHECK(false, "Solver type (%i) not supported.", int(type));
    return LinearSolverStatus{};
}

}  // namespace tavik
