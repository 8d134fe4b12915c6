// Set-up, refresh and V-cycle of the smoothed-aggregation multigrid preconditioner.
#include <tavik_core/linear_algebra/krylov/amg/amg_prec.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_products.h>
#include <tavik_core/linear_algebra/krylov/amg/spectral_radius.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/log_once.h>
#include <tavik_core/utils/task_semaphore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavik::krylov {

namespace details {

// Returns the message for the first problem found, or null when the options can be used.
template <typename Scalar>
const char* AmgOptionsProblem(const AMGOptions<Scalar>& options) {
    const int smoother = static_cast<int>(options.smoother);
    // Relies on ColoredSSOR having the largest value of the smoothers; one added after it would be
    // refused here.
    if (smoother > static_cast<int>(Smoother::ColoredSSOR)) return "AMG options: unknown smoother.";
    if (!std::isfinite(options.prolongatorDampingFactor)) return "AMG options: the prolongator damping factor is not finite.";
    // The negated comparison makes NaN count as automatic, just like a negative factor.
    const bool automatic = !(options.relaxationFactor >= Scalar(0));
    // The iteration count matters only here, since RefreshRelaxationFactors estimates a spectral
    // radius for no other combination.
    if (automatic && options.smoother == Smoother::Jacobi && options.numSpectralRadiusIterations < 1)
        return "AMG options: the spectral-radius estimate needs at least one iteration.";
    return nullptr;
}

template const char* AmgOptionsProblem(const AMGOptions<float>&);
template const char* AmgOptionsProblem(const AMGOptions<double>&);

}  // namespace details

namespace {

template <typename Scalar>
using Vector = Matrix<Scalar, -1, 1, Direction::ColMajor, Ownership::View, 0>;
template <typename Scalar>
using ConstVector = Matrix<const Scalar, -1, 1, Direction::ColMajor, Ownership::View, 0>;

template <typename Scalar>
bool PositiveFinite(Scalar v) {
    // NaN fails the first comparison and infinity the second.
    return v > Scalar(0) && v <= std::numeric_limits<Scalar>::max();
}

// sum_j a_j b_j in four interleaved partial sums
template <typename Scalar>
Scalar RowDot(const Scalar* a, const Scalar* b, int n) {
    Scalar s[4] = {0, 0, 0, 0};
    int j = 0;
    for (; j + 4 <= n; j += 4)
        for (int k = 0; k < 4; ++k) s[k] = std::fma(a[j + k], b[j + k], s[k]);
    // The remainder goes into the first sum: for n = 10 two blocks of four are spread over the
    // sums, and the last two products go to s[0].
    for (; j < n; ++j) s[0] = std::fma(a[j], b[j], s[0]);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// The cycle divides the range limits by 3 to get nodes, so a range that cuts through a node cannot
// be used. The result lets the caller stop when the check itself returns.
bool RowsOnNodes(const ParallelWorkerInfo& data) {
    const bool aligned = (data.rBegin % kDofsPerNode == 0) && (data.rEnd % kDofsPerNode == 0);
    TAVIK_DETAIL_CHECK(aligned, "(data.rBegin % kDofsPerNode == 0) && (data.rEnd % kDofsPerNode == 0)",
                       "Start and end rows must be a multiple of the number of DoFs per node.");
    return aligned;
}

}  // namespace

template <typename Scalar>
AMGPrec<Scalar, 3>::AMGPrec(const BlockSparseMatrix<Scalar, 3>& A, const AMGOptions<Scalar>& options)
    : AMGPrec(MatrixView(A), options) {}

// The matrix is held as a view, so its arrays must stay alive while the preconditioner is in use
// or until Update gives it another matrix.
template <typename Scalar>
AMGPrec<Scalar, 3>::AMGPrec(const MatrixView& A, const AMGOptions<Scalar>& options) : _matrix(A), _options(options) {
    if (const char* problem = details::AmgOptionsProblem(options)) {
        // With the options refused no level is ever built, and the solves then copy their input to
        // the output.
        _matrix = MatrixView();
        Refuse(problem);
        return;
    }
    Initialize();
}

template <typename Scalar>
void AMGPrec<Scalar, 3>::Refuse(const char* message) {
    if (OnAssertionFailure(__FILE__, __LINE__, "false", message)) __builtin_trap();
}

template <typename Scalar>
void AMGPrec<Scalar, 3>::Initialize() {
    if (_options.smoother == Smoother::ApproximateJacobi)
        LogOnce(LogChannel::Warning, [] { return "Smoother::ApproximateJacobi is not verified. Use at your own risk."; });
    // The order matters: the relaxations are built on the levels' matrices, the factors may be
    // estimated with those relaxations, and both the coarsest solve and the workspace need the
    // finished list of levels.
    MakeCoarsenings();
    DefineRelaxations();
    RefreshRelaxationFactors();
    FactorCoarsest();
    CreateWorkspace();
}

template <typename Scalar>
void AMGPrec<Scalar, 3>::MakeCoarsenings() {
    _levels.clear();
    if (_levels.capacity() <= 3) _levels.reserve(4);
    const Scalar omega = _options.prolongatorDampingFactor;
    // The first coarsening is kept whatever its size, so the list has a last level from here on.
    _levels.emplace_back(details::Coarsen(_matrix, omega));
    int c = _levels.back().coarseMatrix.BlockRows();
    // stop where aggregation no longer shrinks the grid, or before a grid of one node
    while (c >= 2) {
        AMGLevel<Scalar, 3> next = details::Coarsen(_levels.back().coarseMatrix, omega);
        const int d = next.coarseMatrix.BlockRows();
        // The rejected level is dropped and the grid before it stays the coarsest. Coarse grids of
        // 120, 15, 2 and 1 nodes would leave 2 as the last.
        if (d == c || d == 1) break;
        _levels.emplace_back(std::move(next));
        c = d;
    }
}

// Grid 0 is the input matrix, and grid l is the coarse matrix of level l - 1. The two have
// different types, hence the generic callable.
template <typename Scalar>
template <typename F>
void AMGPrec<Scalar, 3>::WithGrid(int l, const F& f) const {
    if (l == 0) f(_matrix);
    else f(_levels[static_cast<size_t>(l) - 1].coarseMatrix);
}

template <typename Scalar>
int AMGPrec<Scalar, 3>::GridRows(int l) const {
    return l == 0 ? _matrix.Rows() : _levels[static_cast<size_t>(l) - 1].coarseMatrix.Rows();
}

// Grids 0 to L - 1 are smoothed; grid L, the coarsest, goes to SolveCoarsest instead. The coloured
// relaxations are given views of the grids' matrices, so the list is rebuilt whenever those
// change.
template <typename Scalar>
void AMGPrec<Scalar, 3>::DefineRelaxations() {
    const int L = static_cast<int>(_levels.size());
    _relaxations.clear();
    _relaxations.reserve(static_cast<size_t>(L));
    const bool colored = _options.smoother == Smoother::ColoredSSOR;
    for (int l = 0; l < L; ++l)
        WithGrid(l, [&](const auto& A) {
            // relaxation 1 inside the coloured sweeps: the grid's factor scales their correction
            if (colored) {
                _relaxations.emplace_back(std::in_place_index<1>, MatrixView(A), Scalar(1));
            } else {
                // The default-constructed variant holds its first alternative, which has to be the
                // block Jacobi one for the std::get below.
                _relaxations.emplace_back();
                std::get<BlockJacobiPrec<Scalar, 3>>(_relaxations.back()).Update(A);
            }
        });
}

template <typename Scalar>
void AMGPrec<Scalar, 3>::RefreshRelaxationFactors() {
    const int L = static_cast<int>(_levels.size());
    const Scalar twoThirds = Scalar(2.0 / 3.0);
    // The factors are reset only when the number of levels changes. On a refresh they keep their
    // last values, which then serve any level whose estimate fails.
    if (static_cast<int>(_relaxationFactors.size()) != L) {
        _relaxationFactors.clear();
        _relaxationFactors.resize(static_cast<size_t>(L), twoThirds);
    }
    // A given factor is used on all levels; negative values and NaN fall through to the automatic
    // choice.
    if (_options.relaxationFactor >= Scalar(0)) {
        std::fill(_relaxationFactors.begin(), _relaxationFactors.end(), _options.relaxationFactor);
        return;
    }
    if (_options.smoother != Smoother::Jacobi) {
        std::fill(_relaxationFactors.begin(), _relaxationFactors.end(), twoThirds);
        return;
    }
    for (int l = 0; l < L; ++l) {
        Scalar rho = Scalar(0);
        WithGrid(l, [&](const auto& A) {
            rho = details::EstimateSpectralRadius(A, std::get<BlockJacobiPrec<Scalar, 3>>(_relaxations[size_t(l)]),
                                                  _options.numSpectralRadiusIterations);
        });
        // Zero is the estimator's sign of failure, and dividing by it would give no usable factor.
        if (rho == Scalar(0)) {
            TAVIK_LOG(LogChannel::Warning,
                      "AMG auto relaxation factor skipped at level %d: Spectral-radius estimate was not positive and "
                      "finite. Using the current relaxation factor for that level.",
                      l);
            continue;
        }
        // 4 / (3 safety rho): the damped Jacobi factor that keeps the smoother contractive
        const Scalar omega = Scalar(4.0 / 3.0) / (rho * _options.spectralRadiusSafetyFactor);
        if (PositiveFinite(omega)) {
            _relaxationFactors[size_t(l)] = omega;
        } else {
            TAVIK_LOG(LogChannel::Warning,
                      "AMG auto relaxation factor skipped at level %d: Computed relaxation factor was not positive "
                      "and finite. Using the current relaxation factor for that level.",
                      l);
        }
    }
}

// Prepares the solve on the last grid, which is either a dense inverse or a block Jacobi step. The
// inverse is computed once here, and each cycle then needs only one product with it.
template <typename Scalar>
void AMGPrec<Scalar, 3>::FactorCoarsest() {
    const BlockSparseMatrix<Scalar, 3>& C = _levels.back().coarseMatrix;
    const int n = C.Rows();
    if (n > kMaxDenseCoarsestRows) {
        // an O(n^3) inverse of a grid aggregation could not shrink would dwarf the cycle
        _coarsestInverse.Resize(0, 0);
        _coarsestJacobi.Update(C);
        return;
    }
    Matrix<Scalar, -1, -1, Direction::RowMajor, Ownership::Owner, 0> D;
    D.Resize(n, n);
    // Only stored blocks are copied below, so the rest must already be zero.
    D.SetZero();
    for (int i = 0; i < C.BlockRows(); ++i)
        for (int k = 0; k < C._ptr[i + 1] - C._ptr[i]; ++k) {
            const int j = C._idx[C._ptr[i] + k];
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s) D(3 * i + r, 3 * j + s) = C._v[C.ValueIndex(i, k, r, s)];
        }
    // only the upper triangle enters the inverse
    for (int i = 1; i < n; ++i)
        for (int c = 0; c < i; ++c) D(i, c) = D(c, i);
    _coarsestInverse = SymInverse(D);
}

// One buffer holds the residual and correction of the finest size, then a right-hand side and a
// solution for each coarse grid. For 300 fine and 30 coarse rows the offsets are 0, 300, 600 and
// 630, and the size is 660. All grids share the first two vectors, which works because a cycle
// keeps nothing in them across the coarse solve. The solves are const but write here, so one
// object can run only one solve at a time.
template <typename Scalar>
void AMGPrec<Scalar, 3>::CreateWorkspace() {
    Workspace& w = _workspace;
    const int n0 = _matrix.Rows();
    w.residualOffset = 0;
    w.correctionOffset = static_cast<size_t>(n0);
    w.coarseRhsOffsets.clear();
    w.coarseSolutionOffsets.clear();
    w.coarseRhsOffsets.reserve(_levels.size());
    w.coarseSolutionOffsets.reserve(_levels.size());
    size_t p = 2 * static_cast<size_t>(n0);
    for (const AMGLevel<Scalar, 3>& level : _levels) {
        const size_t m = static_cast<size_t>(level.coarseMatrix.Rows());
        w.coarseRhsOffsets.emplace_back(p);
        p += m;
        w.coarseSolutionOffsets.emplace_back(p);
        p += m;
    }
    w.buffer.reset(new Scalar[p]());
    w.size = p;
}

// Refreshes the hierarchy for new values on the same pattern. Aggregates and transfers are kept,
// as they never depended on the values, and the workspace still fits because no size changes.
template <typename Scalar>
void AMGPrec<Scalar, 3>::Update(const BlockSparseMatrix<Scalar, 3>& A) {
    if (_levels.empty()) return;
    // Sizes and the number of blocks are compared; keeping the blocks in the same positions is up
    // to the caller.
    const bool samePattern = A.BlockRows() == _matrix.BlockRows() && A.BlockCols() == _matrix.BlockCols() &&
                             A.NumNonZeroBlocks() == _matrix.NumNonZeroBlocks();
    TAVIK_CHECK(samePattern, "AMG update requires the block pattern the hierarchy was built from.");
    if (!samePattern) return;
    // Runs from fine to coarse, since each level reads the coarse matrix that the level before has
    // just refreshed.
    for (size_t l = 0; l < _levels.size(); ++l) {
        AMGLevel<Scalar, 3>& level = _levels[l];
        if (l == 0) details::SparseMatProduct(level.transfer.restriction, A, level.restrictedMatrix);
        else details::SparseMatProduct(level.transfer.restriction, _levels[l - 1].coarseMatrix, level.restrictedMatrix);
        details::SparseMatProduct(level.restrictedMatrix, level.transfer.prolongation, level.coarseMatrix);
    }
    // The view has to change before the relaxations are rebuilt, because grid 0 is read through
    // it.
    _matrix = MatrixView(A);
    FactorCoarsest();
    DefineRelaxations();
    RefreshRelaxationFactors();
}

// Runs the cycle as a single worker that owns all rows, with a barrier for one.
template <typename Scalar>
void AMGPrec<Scalar, 3>::Solve(InVector in, OutVector out) const {
    const int n = out.Rows();
    if (_levels.empty()) {
        std::copy(in.data(), in.data() + n, out.data());
        return;
    }
    // The cycle is called as starting from zero and skips the first product with x, so the output
    // must really be zero.
    std::fill(out.data(), out.data() + n, Scalar(0));
    ParallelBarrier barrier(1);
    ParallelWorkerInfo info;
    info.workerIndex = 0;
    info.numWorkers = 1;
    info.rBegin = 0;
    info.rEnd = n;
    info.barrier = &barrier;
    VCycle<false>(in.data(), out.data(), 0, info);
}

// All workers of the team must call this with ranges that together cover the rows: the cycle waits
// for each of them at its barriers. Each one clears and writes its own rows of the output.
template <typename Scalar>
void AMGPrec<Scalar, 3>::ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const {
    if (_levels.empty()) {
        std::copy(in.data() + info.rBegin, in.data() + info.rEnd, out.data() + info.rBegin);
        return;
    }
    std::fill(out.data() + info.rBegin, out.data() + info.rEnd, Scalar(0));
    VCycle<false>(in.data(), out.data(), 0, info);
}

// Hands the relaxation whole vectors; the rows to be computed are given by the worker's range.
template <typename Scalar>
void AMGPrec<Scalar, 3>::Relax(int l, const Scalar* r, Scalar* z, const ParallelWorkerInfo& data) const {
    const int n = GridRows(l);
    std::visit([&](const auto& relaxation) { relaxation.ConcurrentSolve(InVector(r, n), OutVector(z, n), data); },
               _relaxations[static_cast<size_t>(l)]);
}

template <typename Scalar>
void AMGPrec<Scalar, 3>::SolveCoarsest(const Scalar* b, Scalar* x, const ParallelWorkerInfo& data) const {
    const int n = _coarsestInverse.Rows();
    if (n == 0) {
        const int m = _levels.back().coarseMatrix.Rows();
        _coarsestJacobi.ConcurrentSolve(InVector(b, m), OutVector(x, m), data);
        return;
    }
    const Scalar* inverse = _coarsestInverse.data();
    for (int i = data.rBegin; i < data.rEnd; ++i) x[i] = RowDot(inverse + static_cast<size_t>(i) * n, b, n);
}

// Does damped steps on the worker's rows, with r for the residual and z for the correction. With
// zero steps x stays as it is.
template <typename Scalar>
template <bool kNonZeroInitialGuess>
void AMGPrec<Scalar, 3>::Smoothing(int numSteps, const Scalar* b, Scalar* x, Scalar* r, Scalar* z, int l,
                                   const ParallelWorkerInfo& data) const {
    const int r0 = data.rBegin;
    const int r1 = data.rEnd;
    const int n = GridRows(l);
    const Scalar w = _relaxationFactors[static_cast<size_t>(l)];
    for (int k = 0; k < numSteps; ++k) {
        if (!kNonZeroInitialGuess && k == 0) {
            // x is zero: the residual is b
            std::copy(b + r0, b + r1, r + r0);
        } else {
            // The product reads x beyond the worker's own rows, so every worker must have finished
            // its last update.
            data.barrier->Wait();
            WithGrid(l, [&](const auto& A) { A.ApplyToRange(ConstVector<Scalar>(x, n), Vector<Scalar>(r, n), r0, r1); });
            for (int i = r0; i < r1; ++i) r[i] = b[i] - r[i];
        }
        // The relaxation gets the whole residual, which must be complete before any worker starts
        // on it.
        data.barrier->Wait();
        Relax(l, r, z, data);
        // x = x + w S (b - A x)
        for (int i = r0; i < r1; ++i) x[i] = std::fma(w, z[i], x[i]);
    }
}

// Replaces post-smoothing by a single step. The coarse correction P xc changes the residual by
// -A_l P xc, so relaxing that change and subtracting it from x needs neither b nor a new residual.
template <typename Scalar>
void AMGPrec<Scalar, 3>::ApproximateJacobiCorrection(const Scalar* xc, Scalar* x, Scalar* r, Scalar* z, int l,
                                                     const ParallelWorkerInfo& data) const {
    const int n = GridRows(l);
    // The transposed product scatters into rows of every worker's range, so one worker does all of
    // it to avoid conflicting writes.
    if (data.workerIndex == 0) {
        // z = (R A_l)^T xc, which is A_l P xc for a symmetric A_l
        const BlockSparseMatrix<Scalar, 3>& RA = _levels[static_cast<size_t>(l)].restrictedMatrix;
        std::fill(z, z + n, Scalar(0));
        for (int k = 0; k < RA.BlockRows(); ++k)
            for (int q = 0; q < RA._ptr[k + 1] - RA._ptr[k]; ++q) {
                const int j = RA._idx[RA._ptr[k] + q];
                for (int c = 0; c < 3; ++c)
                    for (int s = 0; s < 3; ++s) z[3 * j + c] = std::fma(RA._v[RA.ValueIndex(k, q, s, c)], xc[3 * k + s], z[3 * j + c]);
            }
    }
    // The others wait until z is complete. The vectors then swap roles: z is the input of the
    // relaxation and r takes its result.
    data.barrier->Wait();
    Relax(l, z, r, data);
    const Scalar w = _relaxationFactors[static_cast<size_t>(l)];
    for (int i = data.rBegin; i < data.rEnd; ++i) x[i] = std::fma(-w, r[i], x[i]);
}

// Smooths, restricts the residual, solves the coarse problem by recursion, adds the prolonged
// correction and smooths again. The false instance expects x to be zero on entry.
template <typename Scalar>
template <bool kNonZeroInitialGuess>
void AMGPrec<Scalar, 3>::VCycle(const Scalar* b, Scalar* x, int l, const ParallelWorkerInfo& data) const {
    if (!RowsOnNodes(data)) return;
    if (l == static_cast<int>(_levels.size())) {
        SolveCoarsest(b, x, data);
        return;
    }
    const AMGLevel<Scalar, 3>& level = _levels[static_cast<size_t>(l)];
    const int n = GridRows(l);
    const int m = level.coarseMatrix.Rows();
    const int64_t X = m / kDofsPerNode;
    // Splits whole coarse nodes evenly, in 64 bits. Ten nodes and four workers give the ranges
    // 0-2, 2-5, 5-7 and 7-10, each without its upper end.
    const int c0 = static_cast<int>(X * data.workerIndex / data.numWorkers);
    const int c1 = static_cast<int>(X * (data.workerIndex + 1) / data.numWorkers);
    Scalar* buffer = _workspace.buffer.get();
    Scalar* r = buffer + _workspace.residualOffset;
    Scalar* z = buffer + _workspace.correctionOffset;
    Scalar* bc = buffer + _workspace.coarseRhsOffsets[static_cast<size_t>(l)];
    Scalar* xc = buffer + _workspace.coarseSolutionOffsets[static_cast<size_t>(l)];

    Smoothing<kNonZeroInitialGuess>(_options.numPreSmoothingSteps, b, x, r, z, l, data);
    // Restriction reads x outside the worker's rows, so all updates of it must be done.
    data.barrier->Wait();
    // bc = R b - (R A_l) x on the worker's coarse nodes: no fine residual is formed
    level.transfer.ApplyOperatorToNodeRange(level.transfer.restriction, b, bc, c0, c1);
    // xc serves first as scratch space for (R A_l) x. The loop below subtracts it and clears it,
    // which gives the coarse cycle its zero start.
    level.restrictedMatrix.ApplyToRange(ConstVector<Scalar>(x, n), Vector<Scalar>(xc, m), 3 * c0, 3 * c1);
    for (int i = 3 * c0; i < 3 * c1; ++i) {
        bc[i] -= xc[i];
        xc[i] = Scalar(0);
    }
    // The coarse right-hand side is written in pieces and must be whole before worker 0 uses it.
    data.barrier->Wait();
    // Worker 0 handles all coarser grids alone. Its barrier for one keeps the waits inside the
    // recursion from involving the others, who stand at the next barrier until xc is ready.
    if (data.workerIndex == 0) {
        ParallelBarrier alone(1);
        ParallelWorkerInfo coarse;
        coarse.workerIndex = 0;
        coarse.numWorkers = 1;
        coarse.rBegin = 0;
        coarse.rEnd = m;
        coarse.barrier = &alone;
        VCycle<false>(bc, xc, l + 1, coarse);
    }
    data.barrier->Wait();
    // x += P xc on the worker's rows
    level.transfer.ApplyOperatorToNodeRange(level.transfer.prolongation, xc, r, data.rBegin / 3, data.rEnd / 3);
    // r is scratch space here: it holds the prolonged correction, and the smoothing that follows
    // overwrites it.
    for (int i = data.rBegin; i < data.rEnd; ++i) x[i] += r[i];
    // The approximate variant does one step whatever the number of post-smoothing steps. The
    // others start from a nonzero x, and their first step waits at the barrier until all workers
    // have added their correction.
    if (_options.smoother == Smoother::ApproximateJacobi) ApproximateJacobiCorrection(xc, x, r, z, l, data);
    else Smoothing<true>(_options.numPostSmoothingSteps, b, x, r, z, l, data);
}

template class AMGPrec<float, 3>;
template class AMGPrec<double, 3>;

}  // namespace tavik::krylov
