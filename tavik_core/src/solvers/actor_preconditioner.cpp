// The per-actor preconditioner, the actor preconditioner kinds and their factory.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_prec.h>
#include <tavik_core/linear_algebra/krylov/colored_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/column_block_kernels.h>
#include <tavik_core/linear_algebra/krylov/preconditioner_utils.h>
#include <tavik_core/linear_algebra/krylov/relaxed_ilu_prec.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions_inl.h>
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace tavik {

namespace {

// These values are compared with MatrixViewVariant's index(), so they must follow the order of its
// alternatives. The enum is unscoped so that they convert to the integer index without a cast.
enum MatrixForm { kBlockSparse3 = 0, kBlockSparse4 = 1, kSparse = 2, kDense = 3 };

// Rows [rowBegin, rowEnd) of out = A x, A column-major with A.Rows() rows, x of A.Cols() entries;
// x must not share storage with out.
template <typename Scalar>
void DenseRowsTimesVector(const Matrix<Scalar, -1, -1>& A, const Scalar* x, Scalar* out, int rowBegin, int rowEnd) {
    using Columns = details::Accessor<const Scalar, 1, -1>;
    using Writable = details::Accessor<Scalar, 1, -1>;
    // The row range is applied by shifting the pointers to rowBegin while the column stride stays
    // A.Rows(). Only out[rowBegin, rowEnd) is written, so callers with disjoint ranges can fill
    // one out vector.
    const int rows = rowEnd - rowBegin;
    // An empty range is a normal input: PerActorPrec::ConcurrentSolve hands one to an actor that
    // must be called although none of its rows are in the worker's range.
    if (rows <= 0) return;
    // Store overwrites the destination, so out needs no clearing beforehand.
    const details::DestinationAccessor<details::DestOp::Store, Writable> dest(Writable(out + rowBegin, rows));
    details::DirectProductSimdAlongM<Scalar>(dest, Columns(A.data() + rowBegin, A.Rows()), Columns(x, A.Cols()),
                                             details::IntOrEmpty<-1>(rows), details::IntOrEmpty<-1>(1),
                                             details::IntOrEmpty<-1>(A.Cols()), details::Multiplier<void>());
}

// out[j] = column j of the column-major A (leading dimension ld, `rows` rows) dotted with x, or
// out[j] minus that, for j < cols.
template <bool kSubtract, typename Scalar>
void ColumnDots(const Scalar* A, int64_t ld, int rows, int cols, const Scalar* x, Scalar* out) {
    // Float goes to the grouped column kernel, while other scalars take the plain loop below.
    if constexpr (std::is_same_v<Scalar, float>) {
        krylov::details::ColumnGroupDots<kSubtract>(A, ld, rows, cols, x, out);
    } else {
        for (int j = 0; j < cols; ++j) {
            Scalar sum = 0;
            // ld is 64-bit, so j * ld is computed in 64 bits: column 40000 of a matrix with 70000
            // rows starts at entry 2.8 billion, beyond the range of int.
            for (int i = 0; i < rows; ++i) sum += A[j * ld + i] * x[i];
            // With kSubtract the previous out[j] is an input and must already hold a value;
            // without it, out[j] is simply overwritten.
            out[j] = kSubtract ? out[j] - sum : sum;
        }
    }
}

// y = from - A t over `rows` rows (from may be y), A column-major (leading dimension ld) with
// `cols` columns.
template <typename Scalar>
void SubtractColumns(const Scalar* A, int64_t ld, int rows, int cols, const Scalar* t, const Scalar* from, Scalar* y) {
    if constexpr (std::is_same_v<Scalar, float>) {
        krylov::details::SubtractColumnGroups(A, ld, rows, cols, t, from, y);
    } else {
        // Each from[i] is read in full before y[i] is written, and no later row reads it again,
        // which is what lets from and y be the same array. t is reread for every row, so it must
        // not overlap y.
        for (int i = 0; i < rows; ++i) {
            Scalar acc = from[i];
            for (int j = 0; j < cols; ++j) acc -= A[j * ld + i] * t[j];
            y[i] = acc;
        }
    }
}

// The refusal of a combination the creation table does not accept.
void Accept(bool accepted, const char* expression, const char* message) {
    TAVIK_DETAIL_CHECK(accepted, expression, message);
}

}  // namespace

// Asks each actor's own preconditioner kind, so a single kind without a concurrent form makes the
// whole answer false.
template <typename Scalar>
bool PerActorPrec<Scalar>::HasConcurrentForm() const {
    return std::all_of(_actorBlocks.begin(), _actorBlocks.end(),
                       [](const ActorBlock& block) { return PreconditionerHasConcurrentForm(block.prec->GetType()); });
}

// Computes t = Z^T v, where Z is the identity on a coarse actor's rows and -W on the fine rows
// tied to it. With one coarse row holding 5, W = (0.5, 0.25) and fine values (2, 4), t becomes 5 -
// (1 + 1) = 3.
template <typename Scalar>
void PerActorPrec<Scalar>::CoarseRestrict(const Scalar* v, Scalar* t) const {
    // This copy has to come first: it gives t its starting values, from which the fine rows then
    // subtract. Several fine entries may name the same coarse actor, and their contributions
    // accumulate.
    for (const CoarseActor& c : _coarse) std::copy_n(v + c.offset, c.numRows, t + c.start);
    for (const FineRows& f : _fine)
        ColumnDots<true>(f.W.data(), f.W.Rows(), f.W.Rows(), f.W.Cols(), v + f.offset, t + _coarse[f.coarse].start);
}

// Computes v += Z t, the transpose of CoarseRestrict, so both must use the same W and the same
// signs. For W = (0.5, 0.25) and t = 3, the coarse row gains 3 and the fine rows lose 1.5 and
// 0.75.
template <typename Scalar>
void PerActorPrec<Scalar>::CoarseProlongAdd(const Scalar* t, Scalar* v) const {
    for (const CoarseActor& c : _coarse)
        for (int j = 0; j < c.numRows; ++j) v[c.offset + j] += t[c.start + j];
    // v is passed both as source and as result, so the fine rows are updated in place. W must have
    // as many columns as its coarse actor has rows, since t is read from that actor's start.
    for (const FineRows& f : _fine)
        SubtractColumns(f.W.data(), f.W.Rows(), f.W.Rows(), f.W.Cols(), t + _coarse[f.coarse].start, v + f.offset,
                        v + f.offset);
}

// Without coarse actors this is a block-diagonal solve, each actor working on its own slice. With
// them, a coarse solve comes first, the actors then treat what it leaves over, and a second coarse
// solve corrects the error they bring back into the coarse space.
template <typename Scalar>
void PerActorPrec<Scalar>::Solve(InVector in, OutVector out) const {
    // Rows that belong to no actor block are not written on this path.
    if (_coarse.empty()) {
        for (const ActorBlock& block : _actorBlocks)
            block.prec->Solve(InVector(in.data() + block.offset, block.numRows),
                              OutVector(out.data() + block.offset, block.numRows));
        return;
    }
    // balanced two-level form: Q = Z (Z^T A Z)^-1 Z^T exact on the coarse space, the actors'
    // own preconditioners M on the rest, P = Q + (I - Q A) M (I - A Q)
    const int n = _products.Rows(), m = _coarseRows;
    // One buffer serves four vectors: the residual with n entries, then three coarse vectors with
    // m each. For n = 300 and m = 12 that is 336 entries, with the coarse vectors starting at 300,
    // 312 and 324. It only grows, so repeated solves do not allocate; since it is shared by calls
    // on this object, two Solve calls must not overlap in time.
    if (_work.size() < size_t(n + 3 * m)) _work.resize(size_t(n + 3 * m));
    Scalar* const residual = _work.data();
    Scalar* const restricted = residual + n;
    Scalar* const coarse = restricted + m;
    Scalar* const correction = coarse + m;
    // From here coarse becomes (Z^T A Z)^-1 Z^T in, the coordinates of Q in. They are kept rather
    // than added to out at once, because the actor solves below overwrite out.
    CoarseRestrict(in.data(), restricted);
    DenseRowsTimesVector(_coarseInverse, restricted, coarse, 0, m);
    // _products holds A Z, so this forms in - A Q in without a product with the full matrix. It is
    // the last read of in, which therefore may share storage with out on this path.
    SubtractColumns(_products.data(), n, n, m, coarse, in.data(), residual);
    // The actors' blocks must cover all n rows here, since the next step reads the whole of out.
    for (const ActorBlock& block : _actorBlocks)
        block.prec->Solve(InVector(residual + block.offset, block.numRows),
                          OutVector(out.data() + block.offset, block.numRows));
    // restricted is no longer needed and is reused for (A Z)^T out, which equals Z^T A out because
    // A is symmetric.
    ColumnDots<false>(_products.data(), n, n, m, out.data(), restricted);
    // The result goes to its own vector: coarse still holds the first solution, and the product
    // may not write to its input.
    DenseRowsTimesVector(_coarseInverse, restricted, correction, 0, m);
    // Taking the difference first lets one prolongation add both Q in and -Q A out. Afterwards Z^T
    // A out equals Z^T in, so the coarse part of the system is solved up to rounding.
    for (int j = 0; j < m; ++j) coarse[j] -= correction[j];
    CoarseProlongAdd(coarse, out.data());
}

// Called by each worker with its own range in the rows of the whole system; the loop turns that
// range into one local range per actor.
template <typename Scalar>
void PerActorPrec<Scalar>::ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const {
    const int b = info.rBegin;
    const int e = info.rEnd;
    for (const ActorBlock& block : _actorBlocks) {
        const int o = block.offset;
        const int r = block.numRows;
        const bool meets = o < e && b < o + r;
        // An actor outside this worker's range is skipped only if its kind allows it. Kinds that
        // need all workers must be entered by every one of them, even with no rows to do.
        if (!meets && !ConcurrentSolveNeedsAllWorkers(block.prec->GetType())) continue;
        // the range made local and clipped to the actor: empty where it meets none of its rows
        ParallelWorkerInfo local = info;
        // For the range [10, 20) and an actor with 10 rows at offset 15, this gives the local
        // range [0, 5). An actor at offset 30 gets [0, 0), and one with 5 rows at offset 0 gets
        // [5, 5).
        local.rBegin = std::clamp(b - o, 0, r);
        // Using rBegin as the lower bound keeps the range from ending before it begins.
        local.rEnd = std::clamp(e - o, local.rBegin, r);
        block.prec->ConcurrentSolve(InVector(in.data() + o, r), OutVector(out.data() + o, r), local);
    }
}

template <typename Scalar>
void SymInverseActorPrec<Scalar>::Solve(InVector in, OutVector out) const {
    const int n = out.Rows();
    const Scalar* x = in.data();
    // the product must not read what it writes
    Matrix<Scalar, -1, 1> copy;
    // Tests whether the two storage ranges intersect, so partial overlap is caught as well as in
    // and out being the same vector. The copy is made only in that case.
    if (x < out.data() + n && out.data() < x + in.Rows()) {
        copy = in;
        x = copy.data();
    }
    DenseRowsTimesVector(_inverse, x, out.data(), 0, n);
}

// Each worker writes only its own rows but reads all of in. No copy is made here, so in and out
// must not overlap: a worker could otherwise read entries another has already replaced.
template <typename Scalar>
void SymInverseActorPrec<Scalar>::ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const {
    DenseRowsTimesVector(_inverse, in.data(), out.data(), info.rBegin, info.rEnd);
}

// Both solves read only _inverse, so a changed matrix takes effect once this has run. It rewrites
// _inverse in place and must not run during a solve.
template <typename Scalar>
void SymInverseActorPrec<Scalar>::Update(const ActorPseudoMatrix<Scalar>& matrix) {
    ToMatrixInto(matrix, _matrix);
    SymInverseInto(_matrix, _factorization, _inverse);
}

// Only the copy is made here. Each derived constructor creates _prec from it in its body, when
// this base and its copy are complete; no solve may come before that.
template <typename Scalar, int B, typename Wrapped>
BlockSparseCopyActorPrec<Scalar, B, Wrapped>::BlockSparseCopyActorPrec(const ActorPseudoMatrix<Scalar>& matrix)
    : _copy(ToBlockSparseMatrix<B, true>(matrix)) {}

// Defaulted in this file because destroying _prec needs the complete wrapped type, which the
// headers included here provide.
template <typename Scalar, int B, typename Wrapped>
BlockSparseCopyActorPrec<Scalar, B, Wrapped>::~BlockSparseCopyActorPrec() = default;

template <typename Scalar, int B, typename Wrapped>
void BlockSparseCopyActorPrec<Scalar, B, Wrapped>::Solve(InVector in, OutVector out) const {
    _prec->Solve(in, out);
}

template <typename Scalar, int B, typename Wrapped>
void BlockSparseCopyActorPrec<Scalar, B, Wrapped>::ConcurrentSolve(InVector in, OutVector out,
                                                                  const ParallelWorkerInfo& info) const {
    _prec->ConcurrentSolve(in, out, info);
}

// Brings the copy up to date with the actor's current values plus its interactions. It returns
// false with the copy untouched if the matrix does not fit, and the derived Update methods then
// leave their preconditioner as it was.
template <typename Scalar, int B, typename Wrapped>
bool BlockSparseCopyActorPrec<Scalar, B, Wrapped>::RefreshCopy(const ActorPseudoMatrix<Scalar>& matrix,
                                                               const char* message) {
    using BSpMatrixView = BlockSparseMatrixView<Scalar const, B>;
    const bool blockSparse = std::holds_alternative<BSpMatrixView>(matrix.actorMatrix);
    TAVIK_DETAIL_CHECK(blockSparse, "std::holds_alternative<BSpMatrixView>(actorMatrix.actorMatrix)", message);
    // Should the check above let execution continue, this return keeps std::get from throwing on
    // another alternative.
    if (!blockSparse) return false;
    const BSpMatrixView& view = std::get<BSpMatrixView>(matrix.actorMatrix);
    // the copy's pattern is fixed at construction: a grown or shrunk actor needs a new object
    const bool samePattern =
        int64_t(view._v.size()) == int64_t(_copy._v.size()) && view.BlockRows() == _copy.BlockRows();
    TAVIK_CHECK(samePattern, "Actor matrix pattern changed since the actor preconditioner was created.");
    // Equal value counts also guarantee that the copy below fits the existing array.
    if (!samePattern) return false;
    // Overwriting must precede adding: it removes the interaction terms of the previous refresh,
    // which would otherwise pile up, and the reverse order would erase the new ones.
    std::copy(view._v.begin(), view._v.end(), _copy._v.begin());
    details::AddInteractionToBlockSparseMatrix<true, B>(matrix.interactionMatrices, _copy, matrix.offset);
    return true;
}

template <typename Scalar, int B>
ColoredSSORActorPrec<Scalar, B>::ColoredSSORActorPrec(const ActorPseudoMatrix<Scalar>& matrix)
    : ColoredSSORActorPrec::BlockSparseCopyActorPrec(matrix) {
    this->_prec = std::make_unique<Wrapped>(this->_copy, Scalar(1));
}

// The wrapped object is kept and only receives new numbers, which is possible because RefreshCopy
// never changes the pattern.
template <typename Scalar, int B>
void ColoredSSORActorPrec<Scalar, B>::Update(const ActorPseudoMatrix<Scalar>& matrix) {
    if (this->RefreshCopy(matrix, "Actor matrix type not supported for colored SSOR actor preconditioner."))
        this->_prec->SetNumericalValues(this->_copy);
}

template <typename Scalar, int B>
ILU0ActorPrec<Scalar, B>::ILU0ActorPrec(const ActorPseudoMatrix<Scalar>& matrix)
    : ILU0ActorPrec::BlockSparseCopyActorPrec(matrix) {
    // fill level 0 and no relaxation: the factor keeps the copy's pattern
    this->_prec = std::make_unique<Wrapped>(this->_copy, 0, Scalar(0));
}

// Refactorizes from the refreshed copy; after a refused refresh the previous factor stays in use.
template <typename Scalar, int B>
void ILU0ActorPrec<Scalar, B>::Update(const ActorPseudoMatrix<Scalar>& matrix) {
    if (this->RefreshCopy(matrix, "Actor matrix type not supported for ILU0 actor preconditioner."))
        this->_prec->Refactorize(this->_copy);
}

template <typename Scalar, int B>
AMGActorPrec<Scalar, B>::AMGActorPrec(const ActorPseudoMatrix<Scalar>& matrix,
                                      const krylov::AMGOptions<Scalar>& options)
    : AMGActorPrec::BlockSparseCopyActorPrec(matrix) {
    // the hierarchy refers to the copy's arrays, which stay where they are for the object's life
    this->_prec = std::make_unique<Wrapped>(this->_copy, options);
}

// RefreshCopy writes into the existing arrays, so the hierarchy's references into the copy remain
// valid when it is updated here.
template <typename Scalar, int B>
void AMGActorPrec<Scalar, B>::Update(const ActorPseudoMatrix<Scalar>& matrix) {
    if (this->RefreshCopy(matrix, "Actor matrix type not supported for AMG actor preconditioner."))
        this->_prec->Update(this->_copy);
}

// Picks a kind that suits the storage form. BuiltActorPreconditionerType falls back on it, so each
// result must be one that CreateActorPreconditioner accepts for the same form.
template <typename Scalar>
PreconditionerType DefaultActorPreconditionerType(const MatrixViewVariant<Scalar>& actorMatrix) {
    switch (actorMatrix.index()) {
        case kBlockSparse3:
        case kBlockSparse4:
            return PreconditionerType::BlockJacobi;
        case kSparse:
            return PreconditionerType::Jacobi;
        default:
            return PreconditionerType::SymInverse;
    }
}

// Returns the requested kind if the matrix form supports it and the default for the form
// otherwise. AMG on 4x4 blocks becomes BlockJacobi, AMG on a plain sparse matrix becomes Jacobi,
// and BlockJacobi on a dense matrix becomes SymInverse. The conditions mirror the checks in
// CreateActorPreconditioner, and the two must change together.
template <typename Scalar>
PreconditionerType BuiltActorPreconditionerType(PreconditionerType type, const MatrixViewVariant<Scalar>& actorMatrix) {
    const size_t form = actorMatrix.index();
    const bool blockSparse = form == kBlockSparse3 || form == kBlockSparse4;
    switch (type) {
        case PreconditionerType::Jacobi:
        case PreconditionerType::SymInverse:
            return type;
        case PreconditionerType::BlockJacobi:
            if (blockSparse) return type;
            break;
        case PreconditionerType::AMG:
        case PreconditionerType::ColoredSSOR:
            if (form == kBlockSparse3) return type;
            break;
        case PreconditionerType::ILU0:
            if (form == kBlockSparse4) return type;
            break;
        default:
            break;
    }
    return DefaultActorPreconditionerType(actorMatrix);
}

// Works in two passes: the first switch reports combinations that are not supported, the second
// builds the object.
template <typename Scalar>
std::unique_ptr<ActorPreconditioner<Scalar>> CreateActorPreconditioner(
    PreconditionerType type, int offset, MatrixViewVariant<Scalar> actorMatrix,
    const InteractionMatrixList<Scalar>& interactionMatrices) {
    const size_t form = actorMatrix.index();
    switch (type) {
        case PreconditionerType::Jacobi:
        case PreconditionerType::SymInverse:
            break;
        case PreconditionerType::BlockJacobi:
            Accept(form == kBlockSparse3 || form == kBlockSparse4,
                   "(std::is_same_v<MatType, BlockSparseMatrixView<T const, 4>>)",
                   "Per-actor block Jacobi preconditioner is only enabled for block sparse actors.");
            break;
        case PreconditionerType::AMG:
            Accept(form == kBlockSparse3, "(std::is_same_v<MatType, BlockSparseMatrixView<T const, 3>>)",
                   "Per-actor AMG preconditioner is only enabled for block sparse actors with block size of 3.");
            break;
        case PreconditionerType::ILU0:
            Accept(form == kBlockSparse4, "(std::is_same_v<MatType, BlockSparseMatrixView<T const, 4>>)",
                   "Per-actor ILU0 preconditioner is only enabled for block sparse actors with block size of 4.");
            break;
        case PreconditionerType::ColoredSSOR:
            Accept(form == kBlockSparse3, "(std::is_same_v<MatType, BlockSparseMatrixView<T const, 3>>)",
                   "Per-actor colored SSOR preconditioner is only enabled for block sparse actors with block size "
                   "of 3.");
            break;
        default:
            TAVIK_CHECK(false, "Per-actor preconditioner type (%i) not supported.", int(type));
            break;
    }
    // This description is a local object that lasts only for the call, and it refers to the
    // matrices rather than owning the preconditioner's data.
    const ActorPseudoMatrix<Scalar> pseudo{offset, actorMatrix, interactionMatrices};
    // Dispatching on the built kind rather than the requested one means that, if a failed check
    // above returns, the object made still suits the matrix form.
    switch (BuiltActorPreconditionerType(type, actorMatrix)) {
        case PreconditionerType::Jacobi:
            // Jacobi is block Jacobi with 1x1 blocks, so it needs no class of its own.
            return std::make_unique<BlockJacobiActorPrec<Scalar, 1>>(pseudo);
        case PreconditionerType::BlockJacobi:
            if (form == kBlockSparse4) return std::make_unique<BlockJacobiActorPrec<Scalar, 4>>(pseudo);
            // BlockJacobi reaches this switch only for the two block sparse forms, so whatever is
            // not 4x4 is 3x3.
            return std::make_unique<BlockJacobiActorPrec<Scalar, 3>>(pseudo);
        case PreconditionerType::AMG:
            return std::make_unique<AMGActorPrec<Scalar, 3>>(pseudo, krylov::AMGOptions<Scalar>{});
        case PreconditionerType::ColoredSSOR:
            return std::make_unique<ColoredSSORActorPrec<Scalar, 3>>(pseudo);
        case PreconditionerType::ILU0:
            return std::make_unique<ILU0ActorPrec<Scalar, 4>>(pseudo);
        default:
            return std::make_unique<SymInverseActorPrec<Scalar>>(pseudo);
    }
}

// The template members defined in this file are available to other source files only through these
// instantiations. A new scalar type or block size needs its own lines here, including those for
// the base class.
template class PerActorPrec<float>;
template class PerActorPrec<double>;
template class BlockJacobiActorPrec<float, 1>;
template class BlockJacobiActorPrec<float, 3>;
template class BlockJacobiActorPrec<float, 4>;
template class BlockJacobiActorPrec<double, 1>;
template class BlockJacobiActorPrec<double, 3>;
template class BlockJacobiActorPrec<double, 4>;
template class SymInverseActorPrec<float>;
template class SymInverseActorPrec<double>;
// Instantiating a derived class explicitly does not instantiate the members it inherits, so the
// shared base is listed separately for each wrapped type. These arguments must match the base that
// the derived class names.
template class BlockSparseCopyActorPrec<float, 3, krylov::ColoredSSORPrec<BlockSparseMatrix<float, 3>>>;
template class BlockSparseCopyActorPrec<double, 3, krylov::ColoredSSORPrec<BlockSparseMatrix<double, 3>>>;
template class BlockSparseCopyActorPrec<float, 4, krylov::RelaxedILUPrec<BlockSparseMatrix<float, 4>>>;
template class BlockSparseCopyActorPrec<double, 4, krylov::RelaxedILUPrec<BlockSparseMatrix<double, 4>>>;
template class BlockSparseCopyActorPrec<float, 3, krylov::AMGPrec<float, 3>>;
template class BlockSparseCopyActorPrec<double, 3, krylov::AMGPrec<double, 3>>;
template class ColoredSSORActorPrec<float, 3>;
template class ColoredSSORActorPrec<double, 3>;
template class ILU0ActorPrec<float, 4>;
template class ILU0ActorPrec<double, 4>;
template class AMGActorPrec<float, 3>;
template class AMGActorPrec<double, 3>;
template std::unique_ptr<ActorPreconditioner<float>> CreateActorPreconditioner<float>(
    PreconditionerType, int, MatrixViewVariant<float>, const InteractionMatrixList<float>&);
template std::unique_ptr<ActorPreconditioner<double>> CreateActorPreconditioner<double>(
    PreconditionerType, int, MatrixViewVariant<double>, const InteractionMatrixList<double>&);
template PreconditionerType BuiltActorPreconditionerType<float>(PreconditionerType, const MatrixViewVariant<float>&);
template PreconditionerType BuiltActorPreconditionerType<double>(PreconditionerType, const MatrixViewVariant<double>&);
template PreconditionerType DefaultActorPreconditionerType<float>(const MatrixViewVariant<float>&);
template PreconditionerType DefaultActorPreconditionerType<double>(const MatrixViewVariant<double>&);

}  // namespace tavik
