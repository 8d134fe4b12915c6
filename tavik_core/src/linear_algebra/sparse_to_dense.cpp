// Dense column-major copies of the solver's operators in their four storage forms.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_operations.h>

#include <algorithm>
#include <variant>

namespace tavik {
namespace {

// Both extents are set at run time. The raw writes below address an element as row + column *
// rows, so they depend on the default direction being column-major with no gap between columns.
template <typename T>
using DenseMatrix = Matrix<T, -1, -1>;

// d = the rows x cols zero matrix, in d's storage when the element count agrees.
template <typename T>
void SetZeros(int rows, int cols, DenseMatrix<T>& d) {
    d.Resize(rows, cols);
    // The factors are widened before multiplying, since 50000 x 50000 already exceeds a 32-bit
    // int. The fill matters because the sparse copies write only stored entries and leave the rest
    // as they find it.
    if (size_t(rows) * size_t(cols) != 0) std::fill(d.data(), d.data() + size_t(rows) * size_t(cols), T(0));
}

// A rows x cols matrix on the default allocator, all zero (no storage when empty).
template <typename T>
DenseMatrix<T> Zeros(int rows, int cols) {
    DenseMatrix<T> d;
    SetZeros(rows, cols, d);
    return d;
}

// Expands each stored B x B block to its place in d, whose previous contents are discarded. With B
// = 3 and 6 rows, entry (0, 1) of the block at block row 1, block column 2 lands at 3 + 7 * 6 =
// 45.
template <typename T, int B>
void BlocksToMatrixInto(const BlockSparseMatrixView<T const, B>& m, DenseMatrix<T>& d) {
    SetZeros<T>(m.Rows(), B * m.BlockCols(), d);
    T* D = d.data();
    const ptrdiff_t ld = m.Rows();
    for (int i = 0; i < m.BlockRows(); ++i) {
        // entries are stored, not added: a block column listed twice keeps its later block
        for (int k = 0; k < m._ptr[i + 1] - m._ptr[i]; ++k) {
            // _idx is addressed from the start of the whole array, whereas ValueIndex takes k
            // counted within block row i.
            const int j = m._idx[m._ptr[i] + k];
            for (int c = 0; c < B; ++c)
                for (int r = 0; r < B; ++r) D[(B * i + r) + (B * j + c) * ld] = m._v[m.ValueIndex(i, k, r, c)];
        }
    }
}

template <typename T, int B>
DenseMatrix<T> BlocksToMatrix(const BlockSparseMatrixView<T const, B>& m) {
    DenseMatrix<T> d;
    BlocksToMatrixInto<T, B>(m, d);
    return d;
}

// Scatters each compressed row into d after zeroing it, so columns may come in any order within a
// row.
template <typename T>
void SparseToMatrixInto(const SparseMatrixView<T const>& matrix, DenseMatrix<T>& d) {
    SetZeros<T>(matrix.Rows(), matrix.Cols(), d);
    T* D = d.data();
    const ptrdiff_t ld = matrix.Rows();
    const int* idx = matrix._idx.data();
    const T* v = matrix._v.data();
    for (int i = 0; i < matrix.Rows(); ++i) {
        // Di points at row i of column 0, and a step of ld moves one column right: with 4 rows,
        // row 1 and column 2 give D[1 + 8].
        T* Di = D + i;
        int k = matrix._ptr[i];
        const int end = matrix._ptr[i + 1];
        // four entries a step; a repeated column keeps its later value
        for (; k + 4 <= end; k += 4) {
            // The four stores must stay in this order for the later duplicate to win.
            Di[idx[k] * ld] = v[k];
            Di[idx[k + 1] * ld] = v[k + 1];
            Di[idx[k + 2] * ld] = v[k + 2];
            Di[idx[k + 3] * ld] = v[k + 3];
        }
        // Takes the up to three entries left over; a row of six does one step of four and two
        // here.
        for (; k < end; ++k) Di[idx[k] * ld] = v[k];
    }
}

template <typename T>
DenseMatrix<T> SparseToMatrix(const SparseMatrixView<T const>& matrix) {
    DenseMatrix<T> d;
    SparseToMatrixInto<T>(matrix, d);
    return d;
}

// Picks the copy routine at compile time for each alternative: dense views first, then types with
// a kBlockSize member, and all others as compressed rows. A new alternative with neither trait
// would therefore have to fit SparseToMatrix.
template <typename T>
DenseMatrix<T> VariantToMatrix(const MatrixViewVariant<T>& matrix) {
    return std::visit(
        [](const auto& m) -> DenseMatrix<T> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (details::kIsDenseMatrix<M>) {
                // a plain copy, read through the view's own leading dimension
                DenseMatrix<T> d;
                d.Resize(m.Rows(), m.Cols());
                for (int j = 0; j < m.Cols(); ++j)
                    for (int i = 0; i < m.Rows(); ++i) d(i, j) = m(i, j);
                return d;
            } else if constexpr (requires { M::kBlockSize; }) {
                return BlocksToMatrix<T, M::kBlockSize>(m);
            } else {
                return SparseToMatrix<T>(m);
            }
        },
        matrix);
}

template <typename T>
void VariantToMatrixInto(const MatrixViewVariant<T>& matrix, DenseMatrix<T>& out) {
    using DenseView = std::variant_alternative_t<3, MatrixViewVariant<T>>;
    // The dense view is found by its position, 3, in the variant, so reordering the alternatives
    // changes which form is copied in place.
    const DenseView* m = std::get_if<DenseView>(&matrix);
    if (m == nullptr) {
        // The other forms are built as a separate matrix and then assigned, unlike the
        // ToMatrixInto overloads for a single sparse view, which fill out directly.
        out = VariantToMatrix<T>(matrix);
        return;
    }
    // A matching shape skips the resize. No zero fill is needed, as the loops write every element.
    if (out.Rows() != m->Rows() || out.Cols() != m->Cols()) out.Resize(m->Rows(), m->Cols());
    for (int j = 0; j < m->Cols(); ++j)
        for (int i = 0; i < m->Rows(); ++i) out(i, j) = (*m)(i, j);
}

}  // namespace

// The result holds its own copy of the values, so it does not depend on the view afterwards.
Matrix<float, -1, -1> ToMatrix(const BlockSparseMatrixView<float const, 3>& matrix) {
    return BlocksToMatrix<float, 3>(matrix);
}

void ToMatrixInto(const BlockSparseMatrixView<float const, 3>& matrix, Matrix<float, -1, -1>& out) {
    BlocksToMatrixInto<float, 3>(matrix, out);
}

void ToMatrixInto(const BlockSparseMatrixView<float const, 4>& matrix, Matrix<float, -1, -1>& out) {
    BlocksToMatrixInto<float, 4>(matrix, out);
}

Matrix<float, -1, -1> ToMatrix(const BlockSparseMatrixView<float const, 4>& matrix) {
    return BlocksToMatrix<float, 4>(matrix);
}

Matrix<float, -1, -1> ToMatrix(const SparseMatrixView<float const>& matrix) { return SparseToMatrix<float>(matrix); }

void ToMatrixInto(const SparseMatrixView<float const>& matrix, Matrix<float, -1, -1>& out) {
    SparseToMatrixInto<float>(matrix, out);
}

// Owning matrices go through their const view, so they share the view overload's duplicate and
// zero-fill rules.
Matrix<float, -1, -1> ToMatrix(const BlockSparseMatrix<float, 3>& matrix) { return ToMatrix(matrix.AsConstView()); }

Matrix<float, -1, -1> ToMatrix(const BlockSparseMatrix<float, 4>& matrix) { return ToMatrix(matrix.AsConstView()); }

Matrix<float, -1, -1> ToMatrix(const SparseMatrix<float>& matrix) { return ToMatrix(matrix.AsConstView()); }

Matrix<float, -1, -1> ToMatrix(const MatrixViewVariant<float>& matrix) { return VariantToMatrix<float>(matrix); }

// Double precision is offered only through the variant, whereas float also has overloads for the
// separate sparse forms.
Matrix<double, -1, -1> ToMatrix(const MatrixViewVariant<double>& matrix) { return VariantToMatrix<double>(matrix); }

void ToMatrixInto(const MatrixViewVariant<float>& matrix, Matrix<float, -1, -1>& out) {
    VariantToMatrixInto<float>(matrix, out);
}

void ToMatrixInto(const MatrixViewVariant<double>& matrix, Matrix<double, -1, -1>& out) {
    VariantToMatrixInto<double>(matrix, out);
}

}  // namespace tavik
