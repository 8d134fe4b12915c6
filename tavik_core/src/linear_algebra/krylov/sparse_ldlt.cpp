// The sparse L D L^T front over the supernodal multifrontal factorization.
#include <tavik_core/linear_algebra/krylov/sparse_ldlt.h>
#include <tavik_core/linear_algebra/multifrontal.h>
#include <tavik_core/utils/log.h>

#include <algorithm>

namespace tavik::krylov {

namespace {

// The first fault that makes a block pattern unusable by the analysis, logged; 0 when none.
int CheckPattern(const BlockPattern& pattern, int blockCols) {
    // Returns at the first fault, so one bad pattern logs one line. The result becomes the
    // factorization's status: -1 not square, -2 column out of range, -3 no diagonal block.
    const int rows = pattern.NumNodes();
    if (blockCols != rows) {
        TAVIK_LOG(LogChannel::Error, "Sparse LDLt needs a square matrix, not %d x %d blocks.", rows, blockCols);
        return -1;
    }
    const auto& offsets = pattern.GetOffsets();
    const auto& targets = pattern.GetTargets();
    for (int r = 0; r < rows; ++r) {
        bool diagonal = false;
        // The whole row is scanned even after its diagonal turns up, since a later entry may still
        // be out of range. With 4 block rows, columns 0 to 3 pass and column 4 gives -2.
        for (int p = offsets[r]; p < offsets[r + 1]; ++p) {
            const int c = targets[p];
            if (c < 0 || c >= rows) {
                TAVIK_LOG(LogChannel::Error, "Sparse LDLt: block row %d stores block column %d, outside 0 .. %d.", r, c, rows - 1);
                return -2;
            }
            diagonal = diagonal || c == r;
        }
        // A structurally absent diagonal is refused here; a stored diagonal block holding zeros
        // passes, as no values are read.
        if (!diagonal) {
            TAVIK_LOG(LogChannel::Error, "Sparse LDLt: block row %d stores no diagonal block.", r);
            return -3;
        }
    }
    return 0;
}

// Wraps only the row offsets and column indices, never the values, so the analysis depends on
// structure alone.
template <typename View>
BlockPattern PatternOf(const View& A) {
    return BlockPattern(::tavik::details::SpanCI<const int>(A._ptr.data(), A._ptr.size()),
                        ::tavik::details::SpanCI<const int>(A._idx.data(), A._idx.size()));
}

}  // namespace

// A constructor has no return value, so the outcome goes out through status_ and is also kept in
// the object, where every later solve tests it. n counts scalar rows: 5 block rows with B = 3 give
// n = 15. Values are factored only when the analysis returned 0.
template <typename Scalar, int B, typename IndexType>
SparseLDLt<Scalar, B, IndexType>::SparseLDLt(const BlockView& A, int& status_) {
    n = B * A.BlockRows();
    status = Initialize(A);
    if (status == 0) status = FactorValues(A);
    status_ = status;
}

// Numeric phase alone: needs the tree, organizer, factor storage and assembly helper that
// Initialize builds. Returns the sum of the subtree results, which the callers store as the
// status, so anything but 0 blocks solving.
template <typename Scalar, int B, typename IndexType>
int SparseLDLt<Scalar, B, IndexType>::FactorValues(const BlockView& A) {
    // The storage is allocated uninitialised and still holds the old factor on a refactorization,
    // so it is cleared before each run.
    std::fill(factor->data.get(), factor->data.get() + factor->size, Scalar(0));
    // The work room is created on first use and kept, so later refactorizations reuse it.
    if (!room) room = std::make_unique<FactorRoom<Scalar, kPanelWidth>>();
    int pivots = 0;
    // The child list at index NumSupernodes(), one past the last supernode, holds the roots of the
    // forest. A root has no parent front, hence the empty span passed for it.
    for (int root : tree->children.NodeTargets(tree->NumSupernodes()))
        pivots += FactorSubtree<B, Scalar, kPanelWidth>(*tree, *organizer, *factor, A, *assembly, root, Span<Scalar>(),
                                                        *room);
    return pivots;
}

// Repeats only the numeric phase when A has the analysed structure, otherwise runs the analysis
// again. A numeric failure does not stick: with the same pattern the status restarts at 0 and the
// new values decide it.
template <typename Scalar, int B, typename IndexType>
int SparseLDLt<Scalar, B, IndexType>::Refactor(const BlockView& A) {
    // The tree is null after a refused pattern, which forces a new analysis. The sizes are
    // compared before std::equal, which would otherwise read past A's shorter arrays, and n is
    // compared before it is overwritten below.
    const bool samePattern = tree != nullptr && B * A.BlockRows() == n && size_t(A._ptr.size()) == analysedPtr.size() &&
                             size_t(A._idx.size()) == analysedIdx.size() &&
                             std::equal(analysedPtr.begin(), analysedPtr.end(), A._ptr.data()) &&
                             std::equal(analysedIdx.begin(), analysedIdx.end(), A._idx.data());
    n = B * A.BlockRows();
    status = samePattern ? 0 : Initialize(A);
    if (status == 0) status = FactorValues(A);
    return status;
}

template <typename Scalar, int B, typename IndexType>
int SparseLDLt<Scalar, B, IndexType>::Refactor(const SparseView& A)
    requires(B == 1)
{
    return Refactor(BlockView(A.Cols(), ::tavik::details::SpanCI<const int>(A._ptr.data(), A._ptr.size()),
                              ::tavik::details::SpanCI<const int>(A._idx.data(), A._idx.size()),
                              ::tavik::details::SpanCI<const Scalar>(A._v.data(), A._v.size())));
}

template <typename Scalar, int B, typename IndexType>
SparseLDLt<Scalar, B, IndexType>::SparseLDLt(const SparseView& A, int& status_)
    requires(B == 1)
    : SparseLDLt(BlockView(A.Cols(), ::tavik::details::SpanCI<const int>(A._ptr.data(), A._ptr.size()),
                           ::tavik::details::SpanCI<const int>(A._idx.data(), A._idx.size()),
                           ::tavik::details::SpanCI<const Scalar>(A._v.data(), A._v.size())),
                 status_) {}

template <typename Scalar, int B, typename IndexType>
SparseLDLt<Scalar, B, IndexType>::~SparseLDLt() = default;

// Rebuilds everything that depends on the pattern. The old state is dropped first, so a refused
// pattern leaves no tree and an empty record of the analysed structure, and the next Refactor
// cannot mistake it for a match.
template <typename Scalar, int B, typename IndexType>
int SparseLDLt<Scalar, B, IndexType>::Initialize(const BlockView& A) {
    const BlockPattern pattern = PatternOf(A);
    // Released in reverse order of construction, because the organizer and the assembly helper are
    // built over the tree.
    assembly.reset();
    factor.reset();
    organizer.reset();
    tree.reset();
    analysedPtr.resize(0);
    analysedIdx.resize(0);
    const int refused = CheckPattern(pattern, A.BlockCols());
    if (refused != 0) return refused;
    // A copy of the structure, not a reference, so that Refactor can compare a later matrix with
    // it entry by entry.
    analysedPtr.assign(A._ptr.data(), A._ptr.data() + A._ptr.size());
    analysedIdx.assign(A._idx.data(), A._idx.data() + A._idx.size());
    const int m = A.BlockRows();
    permutation.resize(static_cast<size_t>(m));
    // The ordering starts as the identity, with its inverse to match. Both go to the elimination
    // tree as mutable spans, and the later steps read them from the members after that.
    for (int i = 0; i < m; ++i) permutation[i] = i;
    DynamicArray<int> inverse;
    inverse.resize(static_cast<size_t>(m), -1);
    for (int i = 0; i < m; ++i) inverse[permutation[i]] = i;
    inversePermutation = std::move(inverse);
    tree = std::make_unique<SymbolicEliminationTree>(pattern, Span<int>(permutation), Span<int>(inversePermutation));
    organizer = std::make_unique<FrontalOrganizer>(*tree, kPanelWidth, B);
    factor = std::make_unique<LMatrix<Scalar, kPanelWidth>>();
    factor->shape = LShape<kPanelWidth>(*tree, B);
    // The offset in the last shape entry is the total number of scalars the factor needs.
    factor->size = factor->shape.infos.back().offset;
    factor->data.reset(new Scalar[factor->size]);
    assembly = std::make_unique<AssemblyHelper>(pattern, Graph<const int, const uint64_t, Span>(tree->supernodeRows),
                                                Span<const int>(tree->columnStarts), Span<const int>(permutation),
                                                Span<const int>(inversePermutation));
    return 0;
}

// Allocates uninitialised scratch on each call; callers that solve repeatedly can pass their own
// to the overload below.
template <typename Scalar, int B, typename IndexType>
int SparseLDLt<Scalar, B, IndexType>::LeftSolveInPlace(VectorView& x) const {
    DynamicArray<Scalar> scratch;
    scratch.resize_noinit(SolveScratchSize());
    return LeftSolveInPlace(x, Span<Scalar>(scratch.data(), scratch.size()));
}

template <typename Scalar, int B, typename IndexType>
int SparseLDLt<Scalar, B, IndexType>::LeftSolveInPlace(VectorView& x, Span<Scalar> scratch) const {
    // Tested first because after a refused pattern the tree and factor used below do not exist.
    // The -4 and -5 further down concern this call only and leave the stored status alone.
    if (status != 0) {
        TAVIK_LOG(LogChannel::Error, "%s", "Factorization error prevents to compute the solution.");
        return status;
    }
    if (x.Rows() != n) {
        TAVIK_LOG(LogChannel::Error, "Sparse LDLt: the vector has %d entries, the factored matrix %d rows.", x.Rows(), n);
        return -4;
    }
    if (scratch.size() < SolveScratchSize()) {
        TAVIK_LOG(LogChannel::Error, "Sparse LDLt: the solve's scratch has %zu scalars, it needs %zu.", scratch.size(),
                  SolveScratchSize());
        return -5;
    }
    MultiFrontalSolveInPlace<B, Scalar, kPanelWidth>(*tree, *organizer, *factor, Span<const int>(permutation), x,
                                                     scratch);
    return 0;
}

// The overloads taking a SparseView require B == 1, so only this first instance has them.
template class SparseLDLt<float, 1, int>;
template class SparseLDLt<float, 3, int>;
template class SparseLDLt<float, 4, int>;

}  // namespace tavik::krylov
