#pragma once
// The matrix-free operator of one island: the derivative of the island's residual held as one
// square diagonal block per actor plus coupling blocks at row and column offsets, every block a
// non-owning view (MatrixViewVariant) of a matrix the nonlinear problem owns. It offers the
// products the Krylov solvers need (Rows, Cols, Apply, ApplyToRange) and the assembled forms of
// the island matrix: one compressed-row matrix (FullSparseMatrix), one block-sparse matrix
// (FullBlockSparseMatrix) and the condensed form the direct solvers take (CondenseFullMatrix).
//
// Invariants the builder keeps (not checked here): actor blocks tile the rows in list order from
// offset 0; coupling blocks lie inside the operator and may overlap actor blocks and each other
// (overlaps add); a row boundary handed to ApplyToRange that cuts a block-sparse block lies on a
// multiple of its block size counted from the block's first row.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_accessor.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik {

template <typename Scalar>
class ActorPreconditioner;

// One coupling block: rows from rOffset, columns from cOffset. `symmetricPair`, when present, views
// the block at the mirrored place (its transpose's shape), which in the symmetric island holds this
// block's transpose: the product of a dense block of at most 8 rows reads the pair instead (dot
// products along its long columns); nothing else reads it, so both blocks of a pair act only when
// both are listed.
template <typename MatrixHolder, typename Scalar>
struct InteractionMatrixInfoImpl {
    using PairView = MatrixViewVariant<std::remove_const_t<Scalar>>;

    InteractionMatrixInfoImpl(int rowOffset, int colOffset, MatrixHolder block, std::optional<PairView> pair)
        : rOffset(rowOffset), cOffset(colOffset), matrix(std::move(block)), symmetricPair(std::move(pair)) {}

    int rOffset = 0;
    int cOffset = 0;
    MatrixHolder matrix;
    std::optional<PairView> symmetricPair;
};

// The coupling blocks of an island, as IslandOperators<Scalar> lists them.
template <typename Scalar>
using InteractionMatrixList = std::vector<InteractionMatrixInfoImpl<MatrixViewVariant<Scalar>, Scalar const>>;

// A coarse space for the per-actor preconditioner between two actors that move together, such
// as a skinned body and its skeleton: one column per row of the coarse actor (coarseOffset ..
// coarseOffset + W.Cols() - 1, one whole actor), its unit on that row and -W on the fine rows
// fineOffset .. fineOffset + W.Rows() - 1. With W chosen so that a coarse motion with the fine
// motion -W leaves the coupled terms in place, the columns hold the soft modes that the actors'
// own preconditioners miss, and the preconditioner solves them exactly.
template <typename Scalar>
struct PreconditionerCoupling {
    using CouplingMatrix = Matrix<Scalar const, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

    PreconditionerCoupling(int fine, int coarse, CouplingMatrix matrix)
        : fineOffset(fine), coarseOffset(coarse), W(matrix) {}

    int fineOffset = 0;
    int coarseOffset = 0;
    CouplingMatrix W;
};

template <typename Scalar>
class IslandOperators;

template <typename Scalar>
class PerActorPrec;

namespace details {

// Rows, columns and stored values (value-array length; rows x columns for a dense block) of a
// view; a variant without a value throws std::bad_variant_access.
template <typename Scalar>
int NumRows(const MatrixViewVariant<Scalar>& matrix);
template <typename Scalar>
int NumCols(const MatrixViewVariant<Scalar>& matrix);
template <typename Scalar>
int64_t NumStoredValues(const MatrixViewVariant<Scalar>& matrix);

// The column-major operands of the island products: x with numCols columns, y writable.
using IslandColumns = Accessor<const float, 1, -1>;
using IslandWritableColumns = Accessor<float, 1, -1>;
void IslandApplyToRange(const IslandOperators<float>& ops, IslandColumns x, IslandWritableColumns y, int numCols,
                        int rowBegin, int rowEnd);
void IslandApply(const IslandOperators<float>& ops, IslandColumns x, IslandWritableColumns y, int numCols);

}  // namespace details

// Rows and columns of a view variant, under the names the layout checks print.
template <typename Scalar>
int GetNumRows(const MatrixViewVariant<Scalar>& matrix) {
    return details::NumRows(matrix);
}
template <typename Scalar>
int GetNumCols(const MatrixViewVariant<Scalar>& matrix) {
    return details::NumCols(matrix);
}

template <typename Scalar>
class IslandOperators {
public:
    // (offset, block): rows and columns offset .. offset + rows - 1 of the island
    using ActorMatrix = std::pair<int, MatrixViewVariant<Scalar>>;
    using InteractionMatrix = InteractionMatrixInfoImpl<MatrixViewVariant<Scalar>, Scalar const>;
    using PreconditionerSlot = std::reference_wrapper<std::unique_ptr<ActorPreconditioner<Scalar>>>;

    // Takes the four lists over; nothing is validated and the worker cache starts empty.
    IslandOperators(std::vector<ActorMatrix> actorMatrices, std::vector<InteractionMatrix> interactionMatrices,
                    std::vector<PreconditionerSlot> actorPreconditioners,
                    std::vector<std::optional<PreconditionerType>> actorPreconditionerTypes)
        : _actorMatrices(std::move(actorMatrices)),
          _interactionMatrices(std::move(interactionMatrices)),
          _actorPreconditioners(std::move(actorPreconditioners)),
          _actorPreconditionerTypeHints(std::move(actorPreconditionerTypes)) {}
    // The lists and the worker cache move over; not while a first Apply is filling the cache.
    IslandOperators(IslandOperators&& other) noexcept
        : _actorMatrices(std::move(other._actorMatrices)),
          _interactionMatrices(std::move(other._interactionMatrices)),
          _actorPreconditioners(std::move(other._actorPreconditioners)),
          _actorPreconditionerTypeHints(std::move(other._actorPreconditionerTypeHints)),
          _preconditionerCouplings(std::move(other._preconditionerCouplings)),
          _numWorkers(other._numWorkers.exchange(0)),
          _rowRangesPerWorker(std::move(other._rowRangesPerWorker)) {}
    IslandOperators& operator=(IslandOperators&& other) noexcept {
        _actorMatrices = std::move(other._actorMatrices);
        _interactionMatrices = std::move(other._interactionMatrices);
        _actorPreconditioners = std::move(other._actorPreconditioners);
        _actorPreconditionerTypeHints = std::move(other._actorPreconditionerTypeHints);
        _preconditionerCouplings = std::move(other._preconditionerCouplings);
        _numWorkers = other._numWorkers.exchange(0);
        _rowRangesPerWorker = std::move(other._rowRangesPerWorker);
        return *this;
    }

    // Empties the four lists and the preconditioner couplings and calls fill(actors, interactions,
    // slots, hints) to fill the lists anew, then drops the worker cache; every list keeps its
    // storage. An operator kept from call to call and refilled acts bit for bit as a new one over
    // the same lists, without allocating once its lists have grown to their length. Not while an
    // Apply runs.
    template <typename Fill>
    void Refill(Fill&& fill) {
        _actorMatrices.clear();
        _interactionMatrices.clear();
        _actorPreconditioners.clear();
        _actorPreconditionerTypeHints.clear();
        _preconditionerCouplings.clear();
        fill(_actorMatrices, _interactionMatrices, _actorPreconditioners, _actorPreconditionerTypeHints);
        _rowRangesPerWorker.clear();
        _numWorkers.store(0, std::memory_order_release);
    }

    // Last actor's offset plus its rows (columns); 0 without actors.
    int Rows() const {
        return _actorMatrices.empty() ? 0
                                      : _actorMatrices.back().first + details::NumRows(_actorMatrices.back().second);
    }
    int Cols() const {
        return _actorMatrices.empty() ? 0
                                      : _actorMatrices.back().first + details::NumCols(_actorMatrices.back().second);
    }
    const std::vector<ActorMatrix>& GetActorMatrices() const { return _actorMatrices; }
    const std::vector<InteractionMatrix>& GetInteractionMatrices() const { return _interactionMatrices; }
    const std::vector<PreconditionerSlot>& GetActorPreconditioners() const { return _actorPreconditioners; }
    const std::vector<std::optional<PreconditionerType>>& GetActorPreconditionerTypeHints() const {
        return _actorPreconditionerTypeHints;
    }
    // The changes of variables MakePerActorPrec applies (none unless set); the matrices are viewed,
    // not copied, until the preconditioner is made or refreshed.
    const std::vector<PreconditionerCoupling<Scalar>>& GetPreconditionerCouplings() const {
        return _preconditionerCouplings;
    }
    void SetPreconditionerCouplings(const std::vector<PreconditionerCoupling<Scalar>>& couplings) {
        // views cannot be assigned: the entries are made anew, the storage kept
        _preconditionerCouplings.clear();
        for (const PreconditionerCoupling<Scalar>& c : couplings) _preconditionerCouplings.push_back(c);
    }

    // y = A x on every row (float only), x and y column-major float vectors or matrices of equal
    // column count. The first call fixes the workers, one per 25000 stored values, at most two per
    // other worker thread plus two and one per row, and their row ranges (GetRowRangesPerWorker);
    // later calls reuse them. Each worker runs ApplyToRange on its rows in local single-threaded
    // mode. Concurrent first calls fill the cache once. Nothing happens without rows.
    template <typename X, typename Y>
    void Apply(const X& x, Y&& y) const {
        static_assert(std::is_same_v<Scalar, float>, "the island products are single precision");
        details::IslandApply(*this, Columns(x), WritableColumns(y), x.Cols());
    }
    // Rows [rowBegin, rowEnd) of y = A x and no other row: the actor blocks store, then the
    // coupling blocks add. Calls on disjoint ranges may run concurrently.
    template <typename X, typename Y>
    void ApplyToRange(const X& x, Y&& y, int rowBegin, int rowEnd) const {
        static_assert(std::is_same_v<Scalar, float>, "the island products are single precision");
        details::IslandApplyToRange(*this, Columns(x), WritableColumns(y), x.Cols(), rowBegin, rowEnd);
    }
    // The worker row boundaries the first Apply fixed (workers + 1 of them); empty before it.
    // Read only after an Apply has returned.
    const std::vector<int>& GetCachedRowRanges() const { return _rowRangesPerWorker; }

    // The island matrix as one compressed-row matrix: every block at its place, coincident
    // entries summed (actor value + ((C0 + C1) + ...) over the coupling blocks in list order),
    // stored zeros kept, a dense block in its own orientation.
    SparseMatrix<Scalar> FullSparseMatrix() const;
    // Whether every block can be written with B x B blocks: coupling offsets multiples of B, and
    // each block block-sparse of size B, dense with both sizes multiples of B, or a blockable
    // compressed-row matrix. Actor offsets are not examined.
    template <int B>
    bool IsBlockable() const;
    // The island matrix as one block-sparse matrix (summed like FullSparseMatrix, every block of a
    // dense block stored); the empty matrix (no offsets at all) when the island is not blockable
    // or its rows are not a multiple of B.
    template <int B>
    BlockSparseMatrix<Scalar, B> FullBlockSparseMatrix() const;
    // The assembled island matrix: block-sparse 3 x 3 when IsBlockable<3>, else 4 x 4 when
    // IsBlockable<4>, else the full compressed-row matrix, itself converted when its pattern is
    // blockable by 3, then 4. Never the dense alternative.
    OwningMatrixVariant<Scalar> CondenseFullMatrix() const;

    // The per-actor preconditioner of the island (actor_preconditioner.h): every actor's slot is
    // refreshed in place, or, when empty, filled with the kind its type hint names or its matrix
    // form's default (block Jacobi for block-sparse, Jacobi for compressed rows, the symmetric
    // inverse for dense), one task per actor ("PerActorPrecUpdate"). The result refers to the
    // slots' objects and owns none. A slot list of another length than the actors' is a failed
    // check that touches no slot and gives an empty list; a hint that disagrees with the kind
    // already in its slot is a failed check and the slot is refreshed anyway. Each coupling whose
    // coarse rows are one actor's block is applied by the sequential Solve (PerActorPrec); the
    // others are left out.
    PerActorPrec<Scalar> MakePerActorPrec() const;
    // The same into `prec`, whose list keeps its storage.
    void RefreshPerActorPrec(PerActorPrec<Scalar>& prec) const;

private:
    // The couplings' coarse blocks and fine rows of `prec` made anew from the list.
    void RefreshCouplings(PerActorPrec<Scalar>& prec) const;

    friend void details::IslandApply(const IslandOperators<float>& ops, details::IslandColumns x,
                                     details::IslandWritableColumns y, int numCols);

    template <typename X>
    static details::IslandColumns Columns(const X& x) {
        static_assert(X::kDirection == krylov::Direction::ColMajor, "column-major operands");
        return details::IslandColumns(x.data(), x.LeadingDimension());
    }
    template <typename Y>
    static details::IslandWritableColumns WritableColumns(Y& y) {
        static_assert(std::remove_cvref_t<Y>::kDirection == krylov::Direction::ColMajor, "column-major operands");
        return details::IslandWritableColumns(y.data(), y.LeadingDimension());
    }

    std::vector<ActorMatrix> _actorMatrices;
    std::vector<InteractionMatrix> _interactionMatrices;
    std::vector<PreconditionerSlot> _actorPreconditioners;
    std::vector<std::optional<PreconditionerType>> _actorPreconditionerTypeHints;
    std::vector<PreconditionerCoupling<Scalar>> _preconditionerCouplings;
    // worker count of Apply: 0 until first computed, -1 while one thread computes it
    mutable std::atomic<int> _numWorkers{0};
    // row boundaries of the workers (_numWorkers + 1), written once before _numWorkers turns positive
    mutable std::vector<int> _rowRangesPerWorker;
};

// Stored values of all actor and coupling blocks (rows x columns for dense ones); a sum beyond the
// int range is clamped to it.
template <typename Scalar>
int GetNumValues(const IslandOperators<Scalar>& ops);

// numWorkers + 1 row boundaries from 0 to Rows(): boundary d is Rows() d / numWorkers rounded
// down, inside the actor block that holds it, to a multiple (from the actor's offset) of the
// least common multiple of the actor's block size (3, 4; 1 for sparse and dense) and that of the
// first block-sparse coupling block. An ideal boundary at an actor's end stays in that actor.
// numWorkers >= 1.
template <typename Scalar>
std::vector<int> GetRowRangesPerWorker(const IslandOperators<Scalar>& ops, int numWorkers);
// The same into `bounds`, whose storage is kept.
template <typename Scalar>
void FillRowRangesPerWorker(const IslandOperators<Scalar>& ops, int numWorkers, std::vector<int>& bounds);

// The dense island matrix, from its condensed form (default allocator).
Matrix<float, -1, -1> ToMatrix(const IslandOperators<float>& ops);

extern template class IslandOperators<float>;
extern template class IslandOperators<double>;

}  // namespace tavik
