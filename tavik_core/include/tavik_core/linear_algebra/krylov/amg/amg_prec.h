#pragma once
// Smoothed-aggregation algebraic multigrid for symmetric systems of 3 x 3 block-sparse matrices
// (nodes of kDofsPerNode = 3 unknowns): one application is one V-cycle from a zero guess, with
// block-Jacobi or multi-coloured SSOR sweeps on every grid but the coarsest, which is solved with
// its dense inverse. The
// object keeps a view of the finest matrix, which must outlive it and keep its values until the
// next Update. One application at a time per object (the work vectors are members).
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_coarsening.h>
#include <tavik_core/linear_algebra/krylov/block_jacobi_prec.h>
#include <tavik_core/linear_algebra/krylov/colored_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/debug_inl.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

namespace tavik::krylov {

enum class Smoother : uint8_t {
    // block-Jacobi pre-smoothing and one approximate block-Jacobi post-correction (not verified)
    ApproximateJacobi = 0,
    // block-Jacobi sweeps with automatic factors from a spectral-radius estimate
    Jacobi = 1,
    // multi-coloured SSOR sweeps (relaxation 1 inside, the grid's factor 2/3 or given outside)
    ColoredSSOR = 2,
};

template <typename Scalar>
struct AMGOptions {
    Smoother smoother = Smoother::Jacobi;
    // multiplies the eigenvalue estimate in the automatic factor 4 / (3 safety rho)
    Scalar spectralRadiusSafetyFactor = Scalar(1.1);
    // conjugate-gradient steps of the estimate; at least 1 when the factor is automatic
    int32_t numSpectralRadiusIterations = 8;
    // 0 or more: the factor of every grid; negative or NaN: automatic
    Scalar relaxationFactor = Scalar(-1);
    int32_t numPreSmoothingSteps = 1;
    // not read with Smoother::ApproximateJacobi
    int32_t numPostSmoothingSteps = 1;
    // damping omega of the prolongator smoothing; finite
    Scalar prolongatorDampingFactor = Scalar(2.0 / 3.0);
};

// Largest coarsest grid (scalar unknowns) inverted densely; a larger one, left where aggregation
// stops reducing (block-diagonal or disconnected patterns), is solved with its block diagonal.
inline constexpr int kMaxDenseCoarsestRows = 3000;

namespace details {

template <typename M>
inline constexpr bool kIsAmgSource = false;
template <typename S, typename O, typename I, template <typename> class St>
inline constexpr bool kIsAmgSource<BlockSparseMatrix<S, 3, O, I, St>> = true;

template <typename M>
inline constexpr bool kIsScalarSparse = false;
template <typename S, typename O, typename I, template <typename> class St>
inline constexpr bool kIsScalarSparse<SparseMatrix<S, O, I, St>> = true;

// The message with which an AMG preconditioner refuses a source of type M.
template <typename M>
constexpr const char* AmgRefusalMessage() {
    return kIsScalarSparse<M> ? "AMG not implemented for this type"
                              : "AMG preconditioner is only supported for (Block)SparseMatrix types.";
}

// Why the options cannot build a hierarchy, or null when they can.
template <typename Scalar>
const char* AmgOptionsProblem(const AMGOptions<Scalar>& options);

}  // namespace details

template <typename Scalar, int B>
class AMGPrec;

template <typename Scalar>
class AMGPrec<Scalar, 3> final : public Preconditioner<Scalar> {
public:
    using typename Preconditioner<Scalar>::InVector;
    using typename Preconditioner<Scalar>::OutVector;
    using MatrixView = BlockSparseMatrixView<Scalar const, 3>;
    // the smoother of one grid: block Jacobi, or coloured SSOR over a view of the grid matrix,
    // which keeps its own colour-ordered copy of it
    using ColoredRelaxation = ColoredSSORPrec<MatrixView>;
    using Relaxation = std::variant<BlockJacobiPrec<Scalar, 3>, ColoredRelaxation>;

    // All work vectors of a cycle in one zeroed buffer: residual and correction (n_0 each, reused
    // on every grid), then per level the right-hand side and the solution of the next grid.
    struct Workspace {
        std::unique_ptr<Scalar[]> buffer;
        size_t size = 0;
        size_t residualOffset = 0;
        size_t correctionOffset = 0;
        DynamicArray<size_t> coarseRhsOffsets;
        DynamicArray<size_t> coarseSolutionOffsets;
    };

    // Builds the hierarchy of A (owning or view, kept as a view). Options that cannot build one
    // are refused like an unsupported source: a failed check, and the object applies the identity.
    explicit AMGPrec(const BlockSparseMatrix<Scalar, 3>& A, const AMGOptions<Scalar>& options = {});
    explicit AMGPrec(const MatrixView& A, const AMGOptions<Scalar>& options = {});
    // Every other source is refused with a failed check ("AMG not implemented for this type" for
    // compressed rows, "AMG preconditioner is only supported for (Block)SparseMatrix types." for
    // dense and 4 x 4 block sources); when the check lets it go on, the object holds no levels
    // and applies the identity.
    template <typename M>
    requires(!details::kIsAmgSource<M>) explicit AMGPrec(const M&, const AMGOptions<Scalar>& options = {})
        : _options(details::kIsScalarSparse<M> ? options : AMGOptions<Scalar>{}) {
        Refuse(details::AmgRefusalMessage<M>());
    }

    // New values on the block pattern the hierarchy was built from: refills every level's R A_l
    // and A_(l+1), points at A, and rebuilds the coarsest inverse, smoothers and factors (a grid
    // whose automatic factor fails keeps its previous one). Another pattern is a failed check
    // that changes nothing. A must stay alive while the object is used.
    void Update(const BlockSparseMatrix<Scalar, 3>& A);

    // out = one V-cycle applied to in (n_0 rows each); the identity for a refused object.
    void Solve(InVector in, OutVector out) const override;
    // The calling worker's share of one cycle: all workers of a parallel solve call it together,
    // with row ranges (multiples of 3) partitioning the rows and one shared barrier.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    PreconditionerType GetType() const override { return PreconditionerType::AMG; }

    // Levels: 0 for a refused object, else at least 1.
    const DynamicArray<AMGLevel<Scalar, 3>>& Levels() const { return _levels; }
    const DynamicArray<Relaxation>& Relaxations() const { return _relaxations; }
    const DynamicArray<Scalar>& RelaxationFactors() const { return _relaxationFactors; }
    // The dense inverse of the coarsest grid; 0 x 0 when that grid is solved by its block diagonal.
    const Matrix<Scalar, -1, -1, Direction::RowMajor, Ownership::Owner, 0>& CoarsestInverse() const {
        return _coarsestInverse;
    }
    const MatrixView& FinestMatrix() const { return _matrix; }
    const AMGOptions<Scalar>& Options() const { return _options; }
    const Workspace& Work() const { return _workspace; }

private:
    void Refuse(const char* message);
    void Initialize();
    void MakeCoarsenings();
    void DefineRelaxations();
    void RefreshRelaxationFactors();
    void FactorCoarsest();
    void CreateWorkspace();

    // f(matrix of grid l): _matrix for grid 0, the coarse matrix of level l - 1 otherwise
    template <typename F>
    void WithGrid(int l, const F& f) const;
    int GridRows(int l) const;
    // z = S_l r on the worker's rows
    void Relax(int l, const Scalar* r, Scalar* z, const ParallelWorkerInfo& data) const;
    void SolveCoarsest(const Scalar* b, Scalar* x, const ParallelWorkerInfo& data) const;
    template <bool kNonZeroInitialGuess>
    void VCycle(const Scalar* b, Scalar* x, int l, const ParallelWorkerInfo& data) const;
    template <bool kNonZeroInitialGuess>
    void Smoothing(int numSteps, const Scalar* b, Scalar* x, Scalar* r, Scalar* z, int l,
                   const ParallelWorkerInfo& data) const;
    void ApproximateJacobiCorrection(const Scalar* xc, Scalar* x, Scalar* r, Scalar* z, int l,
                                     const ParallelWorkerInfo& data) const;

    DynamicArray<AMGLevel<Scalar, 3>> _levels;
    DynamicArray<Relaxation> _relaxations;
    Matrix<Scalar, -1, -1, Direction::RowMajor, Ownership::Owner, 0> _coarsestInverse;
    // the coarsest grid's block diagonal, used above kMaxDenseCoarsestRows
    BlockJacobiPrec<Scalar, 3> _coarsestJacobi;
    MatrixView _matrix;
    AMGOptions<Scalar> _options;
    DynamicArray<Scalar> _relaxationFactors;
    // its buffer's contents are written by every application
    Workspace _workspace;
};

extern template class AMGPrec<float, 3>;
extern template class AMGPrec<double, 3>;

}  // namespace tavik::krylov
