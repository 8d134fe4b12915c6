#pragma once
// Per-actor preconditioning: each actor's diagonal block of the island operator gets a
// preconditioner of its own, and coupling between actors is left out. The actor preconditioners
// live in the actors' equation blocks (one owning slot each) and outlive any one island operator,
// so they are refreshed in place from step to step instead of rebuilt.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/krylov/block_jacobi_prec.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/island_operators.h>

#include <memory>
#include <vector>

namespace tavik {

namespace krylov {
template <typename Mat>
class ColoredSSORPrec;
template <typename Mat>
class RelaxedILUPrec;
template <typename Scalar, int B>
class AMGPrec;
template <typename Scalar>
struct AMGOptions;
}  // namespace krylov

// One actor's diagonal block, built on the stack for one call: the actor's own matrix plus the
// parts of the island's coupling blocks that fall inside rows and columns offset .. offset +
// Rows() - 1. Nothing may keep a reference to it after the call.
template <typename Scalar>
struct ActorPseudoMatrix {
    int offset = 0;
    const MatrixViewVariant<Scalar>& actorMatrix;
    // Every coupling block of the island, not only those that touch this actor.
    const InteractionMatrixList<Scalar>& interactionMatrices;

    int Rows() const { return details::NumRows(actorMatrix); }
};

// Not a Preconditioner: it sees one actor's rows only. Virtual slots in order: destructor,
// deleting destructor, Solve, ConcurrentSolve, Update, GetType.
template <typename Scalar>
class ActorPreconditioner {
public:
    using InVector = typename Preconditioner<Scalar>::InVector;
    using OutVector = typename Preconditioner<Scalar>::OutVector;

    virtual ~ActorPreconditioner() = default;
    // out = approximate inverse of the actor block times in; both cover exactly the actor's rows.
    virtual void Solve(InVector in, OutVector out) const = 0;
    // The same over the whole actor block, computing only the rows of info's range, which the
    // caller gives in the actor's local row numbers.
    virtual void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const = 0;
    // Refreshes the numbers from a pseudo-matrix of the same kind and pattern as at creation.
    virtual void Update(const ActorPseudoMatrix<Scalar>& matrix) = 0;
    virtual PreconditionerType GetType() const = 0;
};

// The island-level preconditioner of type PerActor: each actor's preconditioner applied to that
// actor's rows, coupling between actors left out. It refers to the objects in the actors' slots
// and owns only its list; IslandOperators::MakePerActorPrec makes it.
template <typename Scalar>
class PerActorPrec final : public Preconditioner<Scalar> {
public:
    using typename Preconditioner<Scalar>::InVector;
    using typename Preconditioner<Scalar>::OutVector;

    // One actor: island rows offset .. offset + numRows - 1, and the object in its slot.
    struct ActorBlock {
        int offset = 0;
        int numRows = 0;
        ActorPreconditioner<Scalar>* prec = nullptr;
    };

    // Takes the list over: one entry per actor, ascending offsets, rows inside the vectors given.
    explicit PerActorPrec(std::vector<ActorBlock> actorBlocks) : _actorBlocks(std::move(actorBlocks)) {}

    // Each actor's Solve on its rows of in and out; rows outside every actor are not written.
    // With couplings (IslandOperators::MakePerActorPrec), the balanced two-level form
    // Q + (I - Q A) M (I - A Q): Q = Z (Z^T A Z)^-1 Z^T solves the coarse space Z exactly, M is
    // the actors' own preconditioners. Not for concurrent calls on one object (work vectors).
    void Solve(InVector in, OutVector out) const override;
    // Each actor whose rows meet [info.rBegin, info.rEnd) gets ConcurrentSolve over its whole
    // block with that range made local and clipped to it. A kind whose workers meet at the
    // barrier (ConcurrentSolveNeedsAllWorkers) is called by every worker, with an empty range
    // where it meets none of the actor's rows, so that none waits for a worker that never comes.
    // The couplings are left out: every row stays with its worker.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    PreconditionerType GetType() const override { return PreconditionerType::PerActor; }

    const std::vector<ActorBlock>& GetActorBlocks() const { return _actorBlocks; }
    // Whether every actor's kind can be applied by the workers of a parallel solve (not ILU0).
    bool HasConcurrentForm() const;
    // How many coarse actors the sequential Solve couples to their fine rows.
    int NumCoupledActors() const { return int(_coarse.size()); }

private:
    // refills the list in place
    friend class IslandOperators<Scalar>;

    // A coarse actor of the couplings: its rows, the index of its block and where its columns
    // start among the coarse space's.
    struct CoarseActor {
        int offset = 0;
        int numRows = 0;
        size_t block = 0;
        int start = 0;
    };
    // Fine rows offset .. offset + W.Rows() - 1 of coarse actor `coarse`, with a copy of W.
    struct FineRows {
        size_t coarse = 0;
        int offset = 0;
        Matrix<Scalar, -1, -1> W;
    };

    // t = Z^T v over the coarse space's columns (Z: a coarse actor's unit rows, -W on its fine rows).
    void CoarseRestrict(const Scalar* v, Scalar* t) const;
    // v += Z t.
    void CoarseProlongAdd(const Scalar* t, Scalar* v) const;

    std::vector<ActorBlock> _actorBlocks;
    std::vector<CoarseActor> _coarse;
    std::vector<FineRows> _fine;
    int _coarseRows = 0;
    // Z (the coarse space, column-major over the island's rows), A Z, the inverse of Z^T A Z, and
    // Z^T A Z while it is made
    Matrix<Scalar, -1, -1> _columns;
    Matrix<Scalar, -1, -1> _products;
    Matrix<Scalar, -1, -1> _coarseInverse;
    Matrix<Scalar, -1, -1> _schur;
    // the sequential Solve's work vectors: the island's rows, then three of the coarse space's
    mutable std::vector<Scalar> _work;
    SymInverseStorage<Scalar> _factorization;
};

// Whether a kind's ConcurrentSolve splits its work by worker index and meets at the worker's
// barrier (multi-coloured SSOR and multigrid), so that every worker of a solve must call it.
constexpr bool ConcurrentSolveNeedsAllWorkers(PreconditionerType type) {
    return type == PreconditionerType::AMG || type == PreconditionerType::ColoredSSOR;
}

// Point Jacobi (B = 1, type Jacobi) or block Jacobi (B = 3, 4, type BlockJacobi) of one actor's
// block with its diagonal coupling blocks added; accepts every actor matrix form.
template <typename Scalar, int B>
class BlockJacobiActorPrec final : public ActorPreconditioner<Scalar> {
public:
    using typename ActorPreconditioner<Scalar>::InVector;
    using typename ActorPreconditioner<Scalar>::OutVector;

    explicit BlockJacobiActorPrec(const ActorPseudoMatrix<Scalar>& matrix) { _prec.Update(matrix); }

    void Solve(InVector in, OutVector out) const override { _prec.Solve(in, out); }
    // Row bounds are multiples of B (B = 3, 4), else a failed check that writes nothing.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override {
        _prec.ConcurrentSolve(in, out, info);
    }
    // Re-derives every block, following a change of the actor's size or pattern.
    void Update(const ActorPseudoMatrix<Scalar>& matrix) override { _prec.Update(matrix); }
    PreconditionerType GetType() const override { return _prec.GetType(); }

    const krylov::BlockJacobiPrec<Scalar, B>& Wrapped() const { return _prec; }

private:
    krylov::BlockJacobiPrec<Scalar, B> _prec;
};

// The exact inverse of one actor's dense block with its diagonal coupling blocks added (closed
// forms up to 4 x 4, a dense L D L^T inverse above; the zero matrix when that fails, so Solve
// gives zeros). Type SymInverse; accepts every actor matrix form.
template <typename Scalar>
class SymInverseActorPrec final : public ActorPreconditioner<Scalar> {
public:
    using typename ActorPreconditioner<Scalar>::InVector;
    using typename ActorPreconditioner<Scalar>::OutVector;

    explicit SymInverseActorPrec(const ActorPseudoMatrix<Scalar>& matrix) { Update(matrix); }

    // out = inverse x in; in and out may share storage (in is copied first then).
    void Solve(InVector in, OutVector out) const override;
    // Rows [info.rBegin, info.rEnd) of inverse x in, reading all of in, which must not be out.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    void Update(const ActorPseudoMatrix<Scalar>& matrix) override;
    PreconditionerType GetType() const override { return PreconditionerType::SymInverse; }

    const Matrix<Scalar, -1, -1>& Inverse() const { return _inverse; }

private:
    // the actor's block and its factorization, kept so that a refresh of the same size allocates
    // nothing
    Matrix<Scalar, -1, -1> _matrix;
    SymInverseStorage<Scalar> _factorization;
    Matrix<Scalar, -1, -1> _inverse;
};

// The shape of the kinds that keep a block-sparse copy of their actor's block (its own pattern,
// the diagonal coupling blocks added) and a preconditioner of type Wrapped made over that copy.
// The copy never moves and keeps its pattern, so the wrapped object may refer to its arrays; a
// refresh writes the new values into it in place. Applying is the wrapped object's.
template <typename Scalar, int B, typename Wrapped>
class BlockSparseCopyActorPrec : public ActorPreconditioner<Scalar> {
public:
    using typename ActorPreconditioner<Scalar>::InVector;
    using typename ActorPreconditioner<Scalar>::OutVector;

    ~BlockSparseCopyActorPrec() override;

    void Solve(InVector in, OutVector out) const override;
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;

    const BlockSparseMatrix<Scalar, B>& Copy() const { return _copy; }

protected:
    // The copy of the pseudo-matrix (a block-sparse B actor, else a failed check); the kind then
    // makes _prec over it.
    explicit BlockSparseCopyActorPrec(const ActorPseudoMatrix<Scalar>& matrix);

    // The actor's current values over the copy's, then the diagonal coupling blocks added again.
    // False, with a failed check and the copy unchanged, for an actor matrix of another form
    // (reported with `message`) or with another pattern than at construction.
    bool RefreshCopy(const ActorPseudoMatrix<Scalar>& matrix, const char* message);

    BlockSparseMatrix<Scalar, B> _copy;
    std::unique_ptr<Wrapped> _prec;
};

// Multi-coloured SSOR (relaxation 1) of one actor's block-sparse 3 block with its diagonal
// coupling blocks added. The colouring is made once; Update takes new values for the pattern of
// construction. ConcurrentSolve: every worker of the solve must call it, with an empty range
// where it has no rows here.
template <typename Scalar, int B>
class ColoredSSORActorPrec final
    : public BlockSparseCopyActorPrec<Scalar, B, krylov::ColoredSSORPrec<BlockSparseMatrix<Scalar, B>>> {
    static_assert(B == 3, "colored SSOR per actor exists for block size 3 only");

public:
    using Wrapped = krylov::ColoredSSORPrec<BlockSparseMatrix<Scalar, B>>;

    explicit ColoredSSORActorPrec(const ActorPseudoMatrix<Scalar>& matrix);

    // A block-sparse 3 actor matrix of the pattern given at construction, else a failed check
    // that changes nothing.
    void Update(const ActorPseudoMatrix<Scalar>& matrix) override;
    PreconditionerType GetType() const override { return PreconditionerType::ColoredSSOR; }
};

// Block incomplete LU with no fill of one actor's block-sparse 4 block with its diagonal coupling
// blocks added. A zero pivot is logged by the factorization, which then applies the identity.
// ConcurrentSolve is refused ("ConcurrentSolve not supported for incomplete LU preconditioner."),
// out untouched: a parallel solve over a per-actor preconditioner holding one runs sequentially
// instead (PerActorPrec::HasConcurrentForm).
template <typename Scalar, int B>
class ILU0ActorPrec final
    : public BlockSparseCopyActorPrec<Scalar, B, krylov::RelaxedILUPrec<BlockSparseMatrix<Scalar, B>>> {
    static_assert(B == 4, "ILU0 per actor exists for block size 4 only");

public:
    using Wrapped = krylov::RelaxedILUPrec<BlockSparseMatrix<Scalar, B>>;

    explicit ILU0ActorPrec(const ActorPseudoMatrix<Scalar>& matrix);

    // A block-sparse 4 actor matrix of the pattern given at construction, else a failed check
    // that changes nothing.
    void Update(const ActorPseudoMatrix<Scalar>& matrix) override;
    PreconditionerType GetType() const override { return PreconditionerType::ILU0; }

    const Wrapped& Factor() const { return *this->_prec; }
};

// Aggregation multigrid of one actor's block-sparse 3 block with its diagonal coupling blocks
// added: the hierarchy is built once over the copy, and Update refreshes its values (the
// aggregates, transfers and coarse patterns stay). ConcurrentSolve: every worker of the solve
// must call it, with an empty range where it has no rows here, and row bounds multiples of 3.
template <typename Scalar, int B>
class AMGActorPrec final : public BlockSparseCopyActorPrec<Scalar, B, krylov::AMGPrec<Scalar, B>> {
    static_assert(B == 3, "AMG per actor exists for block size 3 only");

public:
    using Wrapped = krylov::AMGPrec<Scalar, B>;

    // The factory passes the default options.
    AMGActorPrec(const ActorPseudoMatrix<Scalar>& matrix, const krylov::AMGOptions<Scalar>& options);

    // A block-sparse 3 actor matrix of the pattern given at construction, else a failed check
    // that changes nothing.
    void Update(const ActorPseudoMatrix<Scalar>& matrix) override;
    PreconditionerType GetType() const override { return PreconditionerType::AMG; }

    const Wrapped& Multigrid() const { return *this->_prec; }
};

// The kind `type` names for the actor matrix form the variant holds (a Jacobi for every form;
// BlockJacobi for block-sparse 3 and 4; SymInverse for every form; AMG (default options) and
// ColoredSSOR for block-sparse 3, ILU0 for block-sparse 4), made and refreshed once from the
// pseudo-matrix (offset, actorMatrix, interactionMatrices). Never null: a combination the table
// refuses is a failed check, after which the form's default kind (BlockJacobi, Jacobi,
// SymInverse) is made.
template <typename Scalar>
std::unique_ptr<ActorPreconditioner<Scalar>> CreateActorPreconditioner(
    PreconditionerType type, int offset, MatrixViewVariant<Scalar> actorMatrix,
    const InteractionMatrixList<Scalar>& interactionMatrices);

// The type of the object CreateActorPreconditioner makes for `type` over an actor matrix of the
// variant's form: `type` itself for an accepted combination, else the form's default.
template <typename Scalar>
PreconditionerType BuiltActorPreconditionerType(PreconditionerType type, const MatrixViewVariant<Scalar>& actorMatrix);

// The type an actor gets without a hint: BlockJacobi for block-sparse, Jacobi for compressed
// rows, SymInverse for dense.
template <typename Scalar>
PreconditionerType DefaultActorPreconditionerType(const MatrixViewVariant<Scalar>& actorMatrix);

extern template class PerActorPrec<float>;
extern template class PerActorPrec<double>;
extern template class BlockJacobiActorPrec<float, 1>;
extern template class BlockJacobiActorPrec<float, 3>;
extern template class BlockJacobiActorPrec<float, 4>;
extern template class BlockJacobiActorPrec<double, 1>;
extern template class BlockJacobiActorPrec<double, 3>;
extern template class BlockJacobiActorPrec<double, 4>;
extern template class SymInverseActorPrec<float>;
extern template class SymInverseActorPrec<double>;
extern template class BlockSparseCopyActorPrec<float, 3, krylov::ColoredSSORPrec<BlockSparseMatrix<float, 3>>>;
extern template class BlockSparseCopyActorPrec<double, 3, krylov::ColoredSSORPrec<BlockSparseMatrix<double, 3>>>;
extern template class BlockSparseCopyActorPrec<float, 4, krylov::RelaxedILUPrec<BlockSparseMatrix<float, 4>>>;
extern template class BlockSparseCopyActorPrec<double, 4, krylov::RelaxedILUPrec<BlockSparseMatrix<double, 4>>>;
extern template class BlockSparseCopyActorPrec<float, 3, krylov::AMGPrec<float, 3>>;
extern template class BlockSparseCopyActorPrec<double, 3, krylov::AMGPrec<double, 3>>;
extern template class ColoredSSORActorPrec<float, 3>;
extern template class ColoredSSORActorPrec<double, 3>;
extern template class ILU0ActorPrec<float, 4>;
extern template class ILU0ActorPrec<double, 4>;
extern template class AMGActorPrec<float, 3>;
extern template class AMGActorPrec<double, 3>;
extern template std::unique_ptr<ActorPreconditioner<float>> CreateActorPreconditioner<float>(
    PreconditionerType, int, MatrixViewVariant<float>, const InteractionMatrixList<float>&);
extern template std::unique_ptr<ActorPreconditioner<double>> CreateActorPreconditioner<double>(
    PreconditionerType, int, MatrixViewVariant<double>, const InteractionMatrixList<double>&);
extern template PreconditionerType BuiltActorPreconditionerType<float>(PreconditionerType,
                                                                       const MatrixViewVariant<float>&);
extern template PreconditionerType BuiltActorPreconditionerType<double>(PreconditionerType,
                                                                        const MatrixViewVariant<double>&);
extern template PreconditionerType DefaultActorPreconditionerType<float>(const MatrixViewVariant<float>&);
extern template PreconditionerType DefaultActorPreconditionerType<double>(const MatrixViewVariant<double>&);

}  // namespace tavik
