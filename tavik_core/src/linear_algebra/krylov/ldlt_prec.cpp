// Factorization-based preconditioners and their instances per operator kind.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/krylov/ldlt_prec.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>

#include <cstring>
#include <utility>

namespace tavik::krylov {

namespace {

using DenseF = Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;
using DenseViewF = Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>;

// An owning dense copy of op on the default allocator: the elements of a dense matrix, the
// stored entries of a sparse one with zeros elsewhere.
template <typename Op>
DenseF DenseCopy(const Op& op) {
    if constexpr (tavik::details::kIsDenseMatrix<Op>) return DenseF(op, nullptr);
    else return ToMatrix(op);
}

// rows [first, first + rows) of out = the same rows of the column-major n x k matrix M times in
template <typename Scalar>
void StoreRowsOfProduct(const Scalar* M, int ldM, int k, const Scalar* in, Scalar* out, int first, int rows) {
    using tavik::details::Accessor;
    using tavik::details::IntOrEmpty;
    using Column = Accessor<const Scalar, 1, -1>;
    using Destination = tavik::details::DestinationAccessor<tavik::details::DestOp::Store, Accessor<Scalar, 1, -1>>;
    // An empty range ends here, so a worker that was given no rows writes nothing.
    if (rows <= 0) return;
    // Offsetting M and out by the same first selects the rows, while in is read whole because each
    // result row needs all k entries. With first = 4 and rows = 2, only out[4] and out[5] are
    // written, from M(4, 0..k-1) and M(5, 0..k-1). The Store destination overwrites, so out needs
    // no clearing beforehand.
    tavik::details::DirectProductSimdAlongM<Scalar>(Destination(Accessor<Scalar, 1, -1>(out + first, rows)),
                                                   Column(M + first, ldM), Column(in, k), IntOrEmpty<-1>(rows),
                                                   IntOrEmpty<1>(), IntOrEmpty<-1>(k),
                                                   tavik::details::Multiplier<void>());
}

// Identical pointers skip the copy, which lets callers solve in place; memmove also copes with
// ranges that partly overlap.
void CopyEntries(const float* in, float* out, int n) {
    if (n > 0 && in != out) std::memmove(out, in, size_t(n) * sizeof(float));
}

}  // namespace

// Forms the inverse explicitly, so that applying it later is a plain matrix-vector product. It
// replaces the previous inverse and has to run again whenever the operator changes.
template <typename Scalar>
template <typename Op>
void SymInversePrec<Scalar>::Update(const Op& op) {
    if constexpr (tavik::details::kIsDenseMatrix<Op>) inverse = SymInverse(op);
    else inverse = SymInverse(ToMatrix(op));
}

template <typename Scalar>
void SymInversePrec<Scalar>::Solve(InVector in, OutVector out) const {
    const bool fits = inverse.Rows() == out.Rows() && inverse.Cols() == in.Rows();
    TAVIK_ASSERT(fits, "Inverse (%d x %d) does not fit the vectors (%d, %d).", inverse.Rows(), inverse.Cols(),
                 in.Rows(), out.Rows());
    // Where the assertion does not stop the program, a misfit leaves out as it was.
    if (!fits) return;
    // Rows() doubles as the leading dimension, which relies on the columns of the inverse lying
    // back to back.
    StoreRowsOfProduct(inverse.data(), inverse.Rows(), inverse.Cols(), in.data(), out.data(), 0, out.Rows());
}

// Computes just the rows [rBegin, rEnd) of the product. No row depends on another row's result, so
// workers with disjoint ranges can share out without waiting, as long as in stays unchanged until
// all have finished.
template <typename Scalar>
void SymInversePrec<Scalar>::ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const {
    const bool fits = inverse.Cols() == in.Rows() && info.rBegin >= 0 && info.rEnd <= inverse.Rows();
    TAVIK_ASSERT(fits, "Inverse (%d x %d) does not fit the rows [%d, %d).", inverse.Rows(), inverse.Cols(),
                 info.rBegin, info.rEnd);
    if (!fits) return;
    StoreRowsOfProduct(inverse.data(), inverse.Rows(), inverse.Cols(), in.data(), out.data(), info.rBegin,
                       info.rEnd - info.rBegin);
}

template <typename Op>
LDLtPrec::LDLtPrec(const Op& op) {
    // the copy becomes the factor storage itself: one copy, not two
    _ldlt.n = op.Rows();
    _ldlt.factors = DenseCopy(op);
    _ldlt.status = 0;
    _ldlt.Factorize(true);
    // The status is kept because Solve branches on it; a failure is logged and the object stays
    // usable.
    _status = _ldlt.status;
    if (_status != 0) TAVIK_LOG(LogChannel::Error, "LDLt factorization failed with status flag %i.", _status);
}

// The solve overwrites its argument, so the input is first copied to out. After a failed
// factorization that copy is the result, which makes the preconditioner the identity.
void LDLtPrec::Solve(InVector in, OutVector out) const {
    CopyEntries(in.data(), out.data(), out.Rows());
    if (_status != 0) return;
    _ldlt.LeftSolveInPlace(out);
}

template <typename Op>
LUPrec::LUPrec(const Op& op) : _lu(DenseCopy(op)) {}

void LUPrec::Solve(InVector in, OutVector out) const {
    CopyEntries(in.data(), out.data(), out.Rows());
    _lu.LeftSolveInPlace(out);
}

// Instantiating the class does not instantiate its member templates, so Update needs its own line
// per operator kind below.
template class SymInversePrec<float>;
template class SymInversePrec<double>;

// the operator kinds of the linear-solver front and of the condensed island matrix
using Bsr3View = BlockSparseMatrixView<const float, 3>;
using Bsr4View = BlockSparseMatrixView<const float, 4>;
using CsrView = SparseMatrixView<const float>;
using Bsr3 = BlockSparseMatrix<float, 3>;
using Bsr4 = BlockSparseMatrix<float, 4>;
using Csr = SparseMatrix<float>;
// clang-format off
template void SymInversePrec<float>::Update<DenseF>(const DenseF&);
template void SymInversePrec<float>::Update<DenseViewF>(const DenseViewF&);
template void SymInversePrec<float>::Update<Bsr3View>(const Bsr3View&);
template void SymInversePrec<float>::Update<Bsr4View>(const Bsr4View&);
template void SymInversePrec<float>::Update<CsrView>(const CsrView&);
template void SymInversePrec<float>::Update<Bsr3>(const Bsr3&);
template void SymInversePrec<float>::Update<Bsr4>(const Bsr4&);
template void SymInversePrec<float>::Update<Csr>(const Csr&);
// Constructor templates cannot be given explicit template arguments; Op is deduced from the
// parameter type. A new operator kind needs a line in each of the three groups.
template LDLtPrec::LDLtPrec(const DenseF&);
template LDLtPrec::LDLtPrec(const DenseViewF&);
template LDLtPrec::LDLtPrec(const Bsr3View&);
template LDLtPrec::LDLtPrec(const Bsr4View&);
template LDLtPrec::LDLtPrec(const CsrView&);
template LDLtPrec::LDLtPrec(const Bsr3&);
template LDLtPrec::LDLtPrec(const Bsr4&);
template LDLtPrec::LDLtPrec(const Csr&);
template LUPrec::LUPrec(const DenseF&);
template LUPrec::LUPrec(const DenseViewF&);
template LUPrec::LUPrec(const Bsr3View&);
template LUPrec::LUPrec(const Bsr4View&);
template LUPrec::LUPrec(const CsrView&);
template LUPrec::LUPrec(const Bsr3&);
template LUPrec::LUPrec(const Bsr4&);
template LUPrec::LUPrec(const Csr&);
// clang-format on

}  // namespace tavik::krylov
