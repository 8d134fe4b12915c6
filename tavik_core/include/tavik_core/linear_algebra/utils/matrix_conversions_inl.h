#pragma once
// Internal, included at the end of matrix_conversions.h: the conversion templates and the
// instances compiled once in matrix_conversions.cpp.
#include <tavik_core/linear_algebra/matrix_assign.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace tavik {

namespace details {

// Whether `count` entries can be addressed by 32-bit offsets; reported when not.
inline bool FitsIntIndices(int64_t count) {
    const bool fits = count <= int64_t(INT_MAX);
    TAVIK_CHECK(fits, "Too many entries (%ld) for 32-bit indices.", long(count));
    return fits;
}

// Largest number of blocks in one block row, B times: the widest scalar row.
template <int B, typename Offsets>
int RowWidth(const Offsets& offsets) {
    return B * LargestBlockRowLength(offsets);
}

template <int B>
bool IsBlockablePattern(int rows, int cols, const int* ptr, const int* idx) {
    if (rows % B != 0 || cols % B != 0) return false;
    for (int I = 0; I < rows / B; ++I) {
        const int first = ptr[B * I];
        const int n = ptr[B * I + 1] - first;
        if (n % B != 0) return false;
        // groups c, c + 1, ..., c + B - 1 with c on the grid
        for (int g = first; g < first + n; g += B) {
            if (idx[g] % B != 0) return false;
            for (int t = 1; t < B; ++t)
                if (idx[g + t] != idx[g] + t) return false;
        }
        for (int r = 1; r < B; ++r) {
            const int start = ptr[B * I + r];
            if (ptr[B * I + r + 1] - start != n) return false;
            if (n > 0 && std::memcmp(idx + start, idx + first, size_t(n) * sizeof(int)) != 0) return false;
        }
    }
    return true;
}

// The general path of the sparse conversion: every block that holds an entry.
template <int B, typename Scalar>
BlockSparseMatrix<Scalar, B> BlockSparseOfAnyPattern(const SparseMatrix<Scalar, int, int, DynamicArray>& spmat) {
    constexpr int kBlockSizeOutput = B;
    TAVIK_CHECK(spmat.Rows() % kBlockSizeOutput == 0, "Incompatible number of rows (%ld) for blocksize (%d)",
                long(spmat.Rows()), kBlockSizeOutput);
    TAVIK_CHECK(spmat.Cols() % kBlockSizeOutput == 0, "Incompatible number of columns (%ld) for blocksize (%d)",
                long(spmat.Cols()), kBlockSizeOutput);
    if (spmat.Rows() % B != 0 || spmat.Cols() % B != 0) return BlockSparseMatrix<Scalar, B>();

    const int blockRows = spmat.Rows() / B;
    DynamicArray<int> ptr;
    ptr.resize(size_t(blockRows) + 1, 0);
    DynamicArray<int> idx;
    idx.reserve(spmat._idx.size());
    // block columns of each block row: collected, sorted, repeats removed
    for (int I = 0; I < blockRows; ++I) {
        const size_t start = idx.size();
        for (int k = spmat._ptr[B * I]; k < spmat._ptr[B * I + B]; ++k) idx.emplace_back(spmat._idx[k] / B);
        std::sort(idx.begin() + start, idx.end());
        const int* last = std::unique(idx.begin() + start, idx.end());
        idx.resize(size_t(last - idx.begin()));
        ptr[I + 1] = isize(idx);
    }

    DynamicArray<Scalar> v;
    v.resize(idx.size() * B * B, Scalar(0));
    for (int i = 0; i < spmat.Rows(); ++i) {
        const int I = i / B;
        const int r = i - B * I;
        const int n = ptr[I + 1] - ptr[I];
        const int* L = idx.data() + ptr[I];
        Scalar* strip = v.data() + size_t(ptr[I]) * B * B + size_t(r) * B * n;
        int k = 0;
        for (int q = spmat._ptr[i]; q < spmat._ptr[i + 1]; ++q) {
            const int j = spmat._idx[q];
            const int J = j / B;
            // ascending columns move the cursor forward; a column behind it (an unsorted row) is
            // found by bisection, never past the block row's list
            while (k < n && L[k] < J) ++k;
            if (k == n || L[k] != J) k = int(std::lower_bound(L, L + n, J) - L);
            strip[B * k + j % B] = spmat._v[q];
        }
    }
    return BlockSparseMatrix<Scalar, B>(spmat.Cols() / B, std::move(ptr), std::move(idx), std::move(v));
}

// Entry (r, c) of a dense matrix or view, whatever its direction and leading dimension.
template <typename M>
auto DenseEntry(const M& m, int r, int c) {
    const auto* data = m.data();
    const ptrdiff_t ld = m.LeadingDimension();
    if constexpr (M::kDirection == krylov::Direction::ColMajor)
        return data[r + ptrdiff_t(c) * ld];
    else
        return data[ptrdiff_t(r) * ld + c];
}

}  // namespace details

template <int B, typename OffsetType, typename IndexType>
BlockViewStructure<B, OffsetType, IndexType> BlockedStructure(int cols, details::SpanCI<const OffsetType> ptr,
                                                              details::SpanCI<const IndexType> idx) {
    BlockViewStructure<B, OffsetType, IndexType> s;
    s.numBlockCols = cols / B;
    const int blockRows = ptr.empty() ? 0 : (ptr.size() - 1) / B;
    s.ptr.reserve(size_t(blockRows) + 1);
    s.ptr.emplace_back(OffsetType(0));
    for (int I = 1; I <= blockRows; ++I) s.ptr.emplace_back(OffsetType(ptr[B * I] / (B * B)));
    s.idx.reserve(size_t(s.ptr.back()));
    for (int I = 0; I < blockRows; ++I)
        for (OffsetType k = ptr[B * I]; k < ptr[B * I + 1]; k += B) s.idx.emplace_back(IndexType(idx[k] / B));
    return s;
}

template <int B, typename Scalar>
bool IsBlockable(const SparseMatrix<Scalar, int, int, DynamicArray>& spmat) {
    return details::IsBlockablePattern<B>(spmat.Rows(), spmat.Cols(), spmat._ptr.data(), spmat._idx.data());
}

template <int B, typename Scalar, template <typename> class Storage>
bool IsBlockable(const SparseMatrix<Scalar const, int const, int const, Storage>& spmat) {
    return details::IsBlockablePattern<B>(spmat.Rows(), spmat.Cols(), spmat._ptr.data(), spmat._idx.data());
}

template <int B, typename Scalar>
BlockSparseMatrix<Scalar, B> ToBlockSparseMatrix(const SparseMatrix<Scalar, int, int, DynamicArray>& spmat) {
    if (!IsBlockable<B>(spmat)) return details::BlockSparseOfAnyPattern<B>(spmat);
    // whole aligned blocks already hold their values in the strip order: one bulk copy
    BlockViewStructure<B> s = BlockedStructure<B>(spmat.Cols(), details::SpanCI<const int>(spmat._ptr),
                                                  details::SpanCI<const int>(spmat._idx));
    DynamicArray<Scalar> v(spmat._v.begin(), spmat._v.end(), GetDefaultAllocator());
    return BlockSparseMatrix<Scalar, B>(s.numBlockCols, std::move(s.ptr), std::move(s.idx), std::move(v));
}

template <int B, typename Scalar>
BlockSparseMatrix<std::remove_const_t<Scalar>, B> ToBlockSparseMatrix(
    const Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>& mat, bool dropZeroBlocks) {
    using T = std::remove_const_t<Scalar>;
    constexpr int kBlockSizeOutput = B;
    TAVIK_CHECK(mat.Rows() % kBlockSizeOutput == 0, "Incompatible number of rows (%ld) for blocksize (%d)",
                long(mat.Rows()), kBlockSizeOutput);
    TAVIK_CHECK(mat.Cols() % kBlockSizeOutput == 0, "Incompatible number of columns (%ld) for blocksize (%d)",
                long(mat.Cols()), kBlockSizeOutput);
    const int R = mat.Rows() / B;
    const int C = mat.Cols() / B;
    if (mat.Rows() % B != 0 || mat.Cols() % B != 0 || !details::FitsIntIndices(int64_t(R) * C))
        return BlockSparseMatrix<T, B>();

    DynamicArray<int> ptr, idx;
    DynamicArray<T> v;
    ptr.reserve(size_t(R) + 1);
    ptr.emplace_back(0);
    if (dropZeroBlocks) {
        // a block is zero when every entry compares equal to 0: -0 is, a NaN is not
        const auto isZero = [&](int I, int J) {
            for (int c = 0; c < B; ++c)
                for (int r = 0; r < B; ++r)
                    if (mat(B * I + r, B * J + c) != T(0)) return false;
            return true;
        };
        for (int I = 0; I < R; ++I) {
            int count = 0;
            for (int J = 0; J < C; ++J) count += isZero(I, J) ? 0 : 1;
            ptr.emplace_back(ptr.back() + count);
        }
        idx.reserve(size_t(ptr.back()));
        v.resize(size_t(ptr.back()) * B * B, T(0));
        for (int I = 0; I < R; ++I) {
            const int n = ptr[I + 1] - ptr[I];
            T* strip = v.data() + size_t(ptr[I]) * B * B;
            int k = 0;
            for (int J = 0; J < C; ++J) {
                if (isZero(I, J)) continue;
                idx.emplace_back(J);
                for (int r = 0; r < B; ++r)
                    for (int c = 0; c < B; ++c) strip[r * B * n + B * k + c] = mat(B * I + r, B * J + c);
                ++k;
            }
        }
    } else {
        for (int I = 1; I <= R; ++I) ptr.emplace_back(I * C);
        // the first block row's columns, copied to the others
        idx.resize(size_t(R) * C, 0);
        for (int J = 0; J < C; ++J) idx[J] = J;
        for (int I = 1; I < R; ++I) std::copy(idx.begin(), idx.begin() + C, idx.begin() + size_t(I) * C);
        // every block present: the strips are the matrix in row-major order
        const int cols = mat.Cols();
        v.resize(size_t(mat.Rows()) * cols, T(0));
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < mat.Rows(); ++i) v[size_t(i) * cols + j] = mat(i, j);
    }
    return BlockSparseMatrix<T, B>(C, std::move(ptr), std::move(idx), std::move(v));
}

template <typename Scalar, int Rows, int Cols, krylov::Direction Dir, krylov::Ownership Own, int LeadDim>
SparseMatrix<std::remove_const_t<Scalar>> ToSparseMatrix(const Matrix<Scalar, Rows, Cols, Dir, Own, LeadDim>& matrix,
                                                         bool dropZeros) {
    using T = std::remove_const_t<Scalar>;
    const int rows = matrix.Rows();
    const int cols = matrix.Cols();
    DynamicArray<int> ptr, idx;
    DynamicArray<T> v;
    if (int64_t(rows) * cols == 0) {
        ptr.resize(size_t(rows) + 1, 0);
        return SparseMatrix<T>(cols, std::move(ptr), std::move(idx), std::move(v));
    }
    const auto stored = [&](int r, int c) { return !dropZeros || details::DenseEntry(matrix, r, c) != T(0); };

    // entries per row, each at most `cols`; their total is counted in 64 bits
    DynamicArray<int> rowCount;
    int64_t nnz = int64_t(rows) * cols;
    if (dropZeros) {
        rowCount.resize(size_t(rows), 0);
        nnz = 0;
        // storage order: column by column (column-major) or row by row
        if constexpr (Dir == krylov::Direction::ColMajor) {
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rows; ++r) rowCount[r] += stored(r, c) ? 1 : 0;
        } else {
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) rowCount[r] += stored(r, c) ? 1 : 0;
        }
        for (int r = 0; r < rows; ++r) nnz += rowCount[r];
    }
    if (!details::FitsIntIndices(nnz)) return SparseMatrix<T>();

    ptr.reserve(size_t(rows) + 1);
    ptr.emplace_back(0);
    for (int r = 0; r < rows; ++r) ptr.emplace_back(ptr.back() + (dropZeros ? rowCount[r] : cols));
    idx.resize(size_t(nnz), 0);
    v.resize(size_t(nnz), T(0));
    if (!dropZeros) {
        // the full pattern: one row of columns, copied to the others
        for (int c = 0; c < cols; ++c) idx[c] = c;
        for (int r = 1; r < rows; ++r) std::copy(idx.begin(), idx.begin() + cols, idx.begin() + size_t(r) * cols);
        using RowDest = details::Accessor<T, -1, 1>;
        details::Assign<T>(details::DestinationAccessor<details::DestOp::Store, RowDest>(RowDest(v.data(), cols)),
                           details::MakeAccessor(matrix), details::IntOrEmpty<-1>(rows), details::IntOrEmpty<-1>(cols));
    } else if constexpr (Dir == krylov::Direction::ColMajor) {
        // insertion position of every row, the filling pass in storage order
        DynamicArray<int> next(ptr.begin(), ptr.end() - 1, GetDefaultAllocator());
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r)
                if (stored(r, c)) {
                    idx[next[r]] = c;
                    v[next[r]++] = details::DenseEntry(matrix, r, c);
                }
    } else {
        int p = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                if (stored(r, c)) {
                    idx[p] = c;
                    v[p++] = details::DenseEntry(matrix, r, c);
                }
    }
    return SparseMatrix<T>(cols, std::move(ptr), std::move(idx), std::move(v));
}

template <typename Scalar, int kBlockSize, typename OffsetType, typename IndexType, template <typename> class Storage>
SparseMatrix<std::remove_const_t<Scalar>> ToSparseMatrix(
    const BlockSparseMatrix<Scalar, kBlockSize, OffsetType, IndexType, Storage>& mat) {
    using T = std::remove_const_t<Scalar>;
    constexpr int B = kBlockSize;
    const int blockRows = mat._ptr.size() < 2 ? 0 : int(mat._ptr.size()) - 1;
    DynamicArray<int> ptr;
    ptr.reserve(size_t(B) * blockRows + 1);
    ptr.emplace_back(0);
    int64_t count = 0;
    for (int I = 0; I < blockRows; ++I) {
        const int64_t n = mat._ptr[I + 1] - mat._ptr[I];
        for (int r = 0; r < B; ++r) {
            count += B * n;
            ptr.emplace_back(int(count));
        }
    }
    TAVIK_CHECK(count == mat.NumNonZeroBlocks() * kBlockSize * kBlockSize);
    if (count != int64_t(mat.NumNonZeroBlocks()) * B * B) return SparseMatrix<T>();

    DynamicArray<int> idx;
    idx.reserve(size_t(count));
    for (int I = 0; I < blockRows; ++I)
        for (int r = 0; r < B; ++r)
            for (int k = mat._ptr[I]; k < mat._ptr[I + 1]; ++k)
                for (int c = 0; c < B; ++c) idx.emplace_back(B * int(mat._idx[k]) + c);
    DynamicArray<T> v(mat._v.begin(), mat._v.end(), GetDefaultAllocator());
    return SparseMatrix<T>(B * mat.BlockCols(), std::move(ptr), std::move(idx), std::move(v));
}

// ---------------------------------------------------------------------------------------------
// the instances compiled once

// clang-format off
#define TAVIK_BLOCKED_STRUCTURE_INSTANCE(Extern, B)                                                                  \
    Extern template BlockViewStructure<B, int, int> BlockedStructure<B, int, int>(int, details::SpanCI<const int>,    \
                                                                                  details::SpanCI<const int>);
#define TAVIK_MATRIX_CONVERSION_INSTANCES(Extern, T, B)                                                              \
    Extern template bool IsBlockable<B, T>(const SparseMatrix<T, int, int, DynamicArray>&);                           \
    Extern template bool IsBlockable<B, T>(const SparseMatrixView<T const>&);                                         \
    Extern template BlockSparseMatrix<T, B> ToBlockSparseMatrix<B, T>(const SparseMatrix<T, int, int, DynamicArray>&); \
    Extern template BlockSparseMatrix<T, B> ToBlockSparseMatrix<B, T const>(                                          \
        const Matrix<T const, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>&, bool);              \
    Extern template SparseMatrix<T> ToSparseMatrix(const BlockSparseMatrixView<T const, B>&);

#define TAVIK_DENSE_TO_SPARSE_INSTANCES(Extern, T)                                                                   \
    Extern template SparseMatrix<T> ToSparseMatrix(                                                                  \
        const Matrix<T const, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>&, bool);              \
    Extern template SparseMatrix<T> ToSparseMatrix(                                                                  \
        const Matrix<T const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>&, bool);
// clang-format on

TAVIK_BLOCKED_STRUCTURE_INSTANCE(extern, 3)
TAVIK_BLOCKED_STRUCTURE_INSTANCE(extern, 4)
TAVIK_MATRIX_CONVERSION_INSTANCES(extern, float, 3)
TAVIK_MATRIX_CONVERSION_INSTANCES(extern, float, 4)
TAVIK_MATRIX_CONVERSION_INSTANCES(extern, double, 3)
TAVIK_MATRIX_CONVERSION_INSTANCES(extern, double, 4)
TAVIK_DENSE_TO_SPARSE_INSTANCES(extern, float)
TAVIK_DENSE_TO_SPARSE_INSTANCES(extern, double)
extern template SparseMatrix<float> ToSparseMatrix(const Matrix<float, -1, -1>&, bool);

}  // namespace tavik
