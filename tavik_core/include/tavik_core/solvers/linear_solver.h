#pragma once
// The linear-solver front: solves one system A x = b per call for the Newton iteration of an
// island (and for the adjoint solves), either by a cached direct factorization (dense L D L^T or
// L U) or by a preconditioned Krylov solver with the preconditioner the island's recycling
// manager keeps. Only float is instantiated.
//
// Operator kinds (Op): the ten alternatives of LinearOperatorVariant and the owning dense float
// matrix. Their Solve and IterativeSolve are compiled in src/solvers/linear_solver_*.cpp.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/linear_solver_status.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/preconditioner_utils.h>
#include <tavik_core/linear_algebra/krylov/sparse_ldlt.h>
#include <tavik_core/linear_algebra/krylov/stopping_criterion.h>
#include <tavik_core/linear_algebra/krylov/subspace_recycling_status.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/linear_algebra/ldlt.h>
#include <tavik_core/linear_algebra/lu.h>
#include <tavik_core/linear_algebra/tree_ldlt.h>
#include <tavik_core/solvers/krylov_solver_params.h>
#include <tavik_core/solvers/linear_operator_variant.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavik {

template <typename Scalar>
class LinearSolver {
    static_assert(std::is_same_v<Scalar, float>, "the linear-solver front is single precision");

public:
    using Rhs = Matrix<const Scalar, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using Sol = Matrix<Scalar, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using DenseLdlt = LDLt<Scalar, -1, -1, LDLtEquilibration::None, 24, 6>;
    using DenseLu = LU<Scalar, -1, -1, PermuteAlg::None, 24, 6>;

    // Shares `manager`, or makes an empty one when it is null, then SetParams(params).
    explicit LinearSolver(const KrylovSolverParams& params,
                          std::shared_ptr<PreconditionerRecyclingManager<Scalar>> manager = nullptr);
    virtual ~LinearSolver();

    // Replaces the settings; cached factors, recycled subspace and preconditioner stay. A
    // negative maxIter or an Auto solver type is a failed check.
    void SetParams(const KrylovSolverParams& params);
    const KrylovSolverParams& GetParams() const { return _params; }

    // Solves A x = b into x; b and x have A's rows and A is square (a mismatch is a failed check
    // and the zero status, x untouched). x is the initial guess of the Krylov solvers and is
    // overwritten by the direct ones. matrixChanged says that A is not the operator of the
    // previous call: cached factors are dropped and the preconditioner's use is counted. Factors
    // are reused only for an operator of the same kind and size as the one they came from. A
    // direct solve reports {0, 0, 0, converged}, converged false (x untouched) when the
    // factorization failed; a refused solver type reports the zero status.
    template <int B, typename Op>
        requires(!std::is_same_v<Op, LinearOperatorVariant>)
    LinearSolverStatus Solve(const Op& A, const Rhs& b, Sol& x, bool matrixChanged);
    // The same for the alternative the variant holds.
    template <int B>
    LinearSolverStatus Solve(const LinearOperatorVariant& A, const Rhs& b, Sol& x, bool matrixChanged);

    // The Krylov solver of the settings on A x = b from the x given, with the preconditioner
    // `prec` already set up; returns that solver's status. A direct type is a failed check and
    // the zero status.
    template <typename Op>
    LinearSolverStatus IterativeSolve(const Op& A, const Rhs& b, Sol& x, const details::PrecApplyer<Scalar>& prec);

    const std::shared_ptr<PreconditionerRecyclingManager<Scalar>>& GetPreconditionerManager() const {
        return _precManager;
    }
    const SubspaceRecyclingStatus<Scalar>& GetRecyclingStatus() const { return _recyclingStatus; }
    // Whether dense L D L^T or L U factors are cached.
    bool HasDenseLdlt() const { return _denseLdlt.valid && _denseLdlt.factor != nullptr; }
    bool HasDenseLu() const { return _denseLu.valid && _denseLu.factor != nullptr; }
    // The block size of the cached sparse L D L^T factors (1 for compressed rows, 3, 4), 0 for none.
    int SparseLdltBlockSize() const;
    // Whether leaves-first factors of a forest-shaped operator are cached.
    bool HasTreeLdlt() const { return _treeLdlt != nullptr && _treeLdlt->IsForest() && !_treeLdltStale; }

private:
    // Factors with the kind and rows of the operator they came from; dropped factors keep their
    // storage for the next factorization.
    template <typename Factor>
    struct CachedFactor {
        std::unique_ptr<Factor> factor;
        const void* kind = nullptr;
        int rows = 0;
        bool valid = false;

        bool Matches(const void* kind_, int rows_) const { return valid && factor && kind == kind_ && rows == rows_; }
        void Drop() { valid = false; }
    };

    template <typename Op>
    LinearSolverStatus SolveLdlt(const Op& A, const Rhs& b, Sol& x);
    template <typename Op>
    LinearSolverStatus SolveSparseLdlt(const Op& A, const Rhs& b, Sol& x);
    // The solve through the leaves-first factors; none when A's pattern is not a forest of nodes.
    template <typename Op>
    std::optional<LinearSolverStatus> SolveTreeLdlt(const Op& A, const Rhs& b, Sol& x);
    template <typename Op>
    LinearSolverStatus SolveLu(const Op& A, const Rhs& b, Sol& x);
    template <typename Op>
    LinearSolverStatus SequentialPcg(const Op& A, const Rhs& b, Sol& x, const details::PrecApplyer<Scalar>& prec);

    KrylovSolverParams _params;
    CachedFactor<DenseLdlt> _denseLdlt;
    // sparse factors tagged by block size; a factor of another block size replaces them
    std::variant<std::monostate, std::unique_ptr<krylov::SparseLDLt<Scalar, 1, int>>,
                 std::unique_ptr<krylov::SparseLDLt<Scalar, 3, int>>, std::unique_ptr<krylov::SparseLDLt<Scalar, 4, int>>>
        _sparseLdlt;
    // the sparse factor is of an earlier matrix: it is refactored before use, keeping its analysis
    // while the pattern stays the same (a Newton solve's matrices share one)
    bool _sparseLdltStale = false;
    // the sparse solve's work vectors, kept so that warm solves allocate nothing
    DynamicArray<Scalar> _sparseLdltScratch;
    // a block-sparse or compressed-row operator whose nodes form a forest (a chain or tree of
    // bodies) is factored leaves first, in time linear in its nodes; the analysis is kept while
    // the pattern stays, and the factors are of an earlier matrix while stale
    std::unique_ptr<TreeLdlt> _treeLdlt;
    bool _treeLdltStale = true;
    CachedFactor<DenseLu> _denseLu;
    SubspaceRecyclingStatus<Scalar> _recyclingStatus;
    std::shared_ptr<PreconditionerRecyclingManager<Scalar>> _precManager;
    // the first block of the sequential PCG's scratch
    std::vector<std::max_align_t> _pcgScratch;
};

// Whether the linear solver of `params` works matrix-free on the island operator: the Krylov
// solvers whose preconditioner needs no assembled matrix (None, PerActor). An Auto or unknown
// solver type is a failed check ("Unsupported solver type.") answered with false.
bool UseIslandOperators(const KrylovSolverParams& params);

// Whether `type` solves on a CUDA device (its iterative and its experimental sparse direct kinds).
bool IsGpuSolverType(LinearSolverType type);

namespace details {

// The block size of the sparse L D L^T that factors Op (1 for compressed rows), 0 for the kinds
// that are always factored dense (a low-rank operator whatever it wraps).
template <typename Op>
inline constexpr int kSparseLdltBlockSize = std::is_same_v<Op, linear_operator::BlockSparse3View>   ? 3
                                            : std::is_same_v<Op, linear_operator::BlockSparse4View> ? 4
                                            : std::is_same_v<Op, linear_operator::SparseView>       ? 1
                                                                                                    : 0;

// Whether LDLT takes the sparse route for A: block-sparse and compressed-row views of 200 rows or
// more.
template <typename Op>
bool TakesSparseLdltRoute(const Op& A) {
    return kSparseLdltBlockSize<Op> != 0 && A.Rows() >= 200;
}

// Whether LDLT factors a full n x n block dense whether it gets the block or its condensed
// matrix: the tree factorization merges block rows of one pattern into one node, so a full block
// is a single node and never a forest, and below 200 rows the sparse one is not tried.
inline bool FullBlockTakesDenseLdlt(int n) { return n >= 1 && n < 200; }

// Builds the stopping criterion that `norm` names from the three tolerances of params (rounded to
// float), calls fn(criterion) and returns its status. Another norm type is a failed check
// ("Convergence norm type (%i) not supported.") and the zero status, fn not called.
template <typename Scalar, typename Fn>
LinearSolverStatus DispatchConvergenceNorm(const KrylovSolverParams& params, LinearSolverConvergenceNorm norm,
                                           Fn&& fn) {
    const auto absTol = Scalar(params.absTol);
    const auto relTol = Scalar(params.relTol);
    const auto relDivTol = Scalar(params.relDivTol);
    switch (norm) {
        case LinearSolverConvergenceNorm::ResidualL2: {
            krylov::StatusResidualL2<krylov::UsualDot, Scalar> criterion(absTol, relTol, relDivTol);
            return fn(criterion);
        }
        case LinearSolverConvergenceNorm::PreconditionedResidualL2: {
            krylov::StatusPreconditionedResidualL2<krylov::UsualDot, Scalar> criterion(absTol, relTol, relDivTol);
            return fn(criterion);
        }
        case LinearSolverConvergenceNorm::ResidualPreconditionerInduced: {
            krylov::StatusResidualPreconditionerInduced<krylov::UsualDot, Scalar> criterion(absTol, relTol, relDivTol);
            return fn(criterion);
        }
    }
    TAVIK_CHECK(false, "Convergence norm type (%i) not supported.", int(norm));
    return LinearSolverStatus{};
}
// The same with the norm that params.normType names.
template <typename Scalar, typename Fn>
LinearSolverStatus DispatchConvergenceNorm(const KrylovSolverParams& params, Fn&& fn) {
    return DispatchConvergenceNorm<Scalar>(params, params.normType, std::forward<Fn>(fn));
}

// Logs, once per process and preconditioner kind, that a parallel Krylov solver met a
// preconditioner without a parallel form and runs the sequential PCG instead.
void WarnNoConcurrentForm(PreconditionerType type);
// Says once per process, on the Info channel, that a coupled per-actor solve monitors
// sqrt(r . P^-1 r) in place of the requested norm.
void NoteInducedNormInPlaceOf(LinearSolverConvergenceNorm requested);

}  // namespace details

extern template class LinearSolver<float>;

// clang-format off
extern template LinearSolverStatus LinearSolver<float>::Solve<3>(const LinearOperatorVariant&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::BlockSparse3View>(const linear_operator::BlockSparse3View&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::BlockSparse4View>(const linear_operator::BlockSparse4View&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::SparseView>(const linear_operator::SparseView&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::DenseView>(const linear_operator::DenseView&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, Matrix<float, -1, -1>>(const Matrix<float, -1, -1>&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::Island>(const linear_operator::Island&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::BlockSparse3View>>(const LowRankAugmentedMatrix<linear_operator::BlockSparse3View>&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::BlockSparse4View>>(const LowRankAugmentedMatrix<linear_operator::BlockSparse4View>&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::SparseView>>(const LowRankAugmentedMatrix<linear_operator::SparseView>&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::DenseView>>(const LowRankAugmentedMatrix<linear_operator::DenseView>&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::Island>>(const LowRankAugmentedMatrix<linear_operator::Island>&, const Rhs&, Sol&, bool);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::BlockSparse3View>(const linear_operator::BlockSparse3View&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::BlockSparse4View>(const linear_operator::BlockSparse4View&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::SparseView>(const linear_operator::SparseView&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::DenseView>(const linear_operator::DenseView&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<Matrix<float, -1, -1>>(const Matrix<float, -1, -1>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::Island>(const linear_operator::Island&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::BlockSparse3View>>(const LowRankAugmentedMatrix<linear_operator::BlockSparse3View>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::BlockSparse4View>>(const LowRankAugmentedMatrix<linear_operator::BlockSparse4View>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::SparseView>>(const LowRankAugmentedMatrix<linear_operator::SparseView>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::DenseView>>(const LowRankAugmentedMatrix<linear_operator::DenseView>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
extern template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::Island>>(const LowRankAugmentedMatrix<linear_operator::Island>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
// clang-format on

}  // namespace tavik
