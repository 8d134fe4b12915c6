/*
 * Moves matrices between dense, compressed-row and block-sparse storage, and sums an actor's
 * matrix with the coupling blocks that overlap it. The sparse conversions rest on one layout: a
 * block row with n blocks keeps its values as B strips of B n scalars, strip r holding row r of
 * its blocks side by side, which is also the order of compressed rows. A blockable pattern can
 * therefore hand over its values unchanged, while other inputs first get offsets and columns and
 * then have values placed by them. For the actor, its own matrix is written first; couplings are
 * then clipped to it, examined and added.
 */
#pragma once
// Internal, included at the end of matrix_conversions.h: the conversion templates and the
// instances compiled once in matrix_conversions.cpp.
#include <tavik_core/linear_algebra/matrix_assign.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <variant>

namespace tavik {

namespace details {

// Whether `count` entries can be addressed by 32-bit offsets; reported when not.
inline bool FitsIntIndices(int64_t count) {
    // The count arrives in 64 bits and is compared before it is narrowed to int: 2147483647
    // passes, 2147483648 does not. Callers act on the returned value and give back an empty matrix
    // on false.
    const bool fits = count <= int64_t(INT_MAX);
    TAVIK_CHECK(fits, "Too many entries (%ld) for 32-bit indices.", long(count));
    return fits;
}

// Largest number of blocks in one block row, B times: the widest scalar row.
template <int B, typename Offsets>
int RowWidth(const Offsets& offsets) {
    return B * LargestBlockRowLength(offsets);
}

// Takes the first scalar row of a block row as the model: its columns must form aligned groups,
// and the other B - 1 rows must repeat it exactly. With B = 3 the row 3 4 5 0 1 2 passes, since
// groups need not ascend, while 1 2 3 fails because 1 is not a multiple of 3. With no rows the
// offsets are not read.
template <int B>
bool IsBlockablePattern(int rows, int cols, const int* ptr, const int* idx) {
    if (rows % B != 0 || cols % B != 0) return false;
    for (int I = 0; I < rows / B; ++I) {
        const int first = ptr[B * I];
        const int n = ptr[B * I + 1] - first;
        // The length must divide by B before the groups are walked: the loop below reads up to
        // idx[g + B - 1], which a partial last group would push past the end of the row.
        if (n % B != 0) return false;
        // groups c, c + 1, ..., c + B - 1 with c on the grid
        for (int g = first; g < first + n; g += B) {
            if (idx[g] % B != 0) return false;
            for (int t = 1; t < B; ++t)
                if (idx[g + t] != idx[g] + t) return false;
        }
        for (int r = 1; r < B; ++r) {
            const int start = ptr[B * I + r];
            // Equal lengths are tested first so that memcmp compares n columns that both rows
            // really have. The n > 0 test keeps the possibly null column pointer of an empty
            // pattern out of memcmp.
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
    // Exact division matters further down: the value pass reads ptr[i / B + 1] for the scalar
    // rows. With 7 rows and B = 3, ptr would have 3 offsets, and row 6 would read ptr[3], past its
    // end.
    if (spmat.Rows() % B != 0 || spmat.Cols() % B != 0) return BlockSparseMatrix<Scalar, B>();

    const int blockRows = spmat.Rows() / B;
    DynamicArray<int> ptr;
    ptr.resize(size_t(blockRows) + 1, 0);
    DynamicArray<int> idx;
    // One block column is appended per entry and repeats are cut after each block row, so the
    // entry count bounds the array and one reservation is enough.
    idx.reserve(spmat._idx.size());
    // block columns of each block row: collected, sorted, repeats removed
    for (int I = 0; I < blockRows; ++I) {
        const size_t start = idx.size();
        // The range covers the B scalar rows of block row I. With B = 3 and entries in columns 7,
        // 1, 8, 2 the list is 2 0 2 0, sorted 0 0 2 2, cut to 0 2, and ptr grows by 2. The sort
        // must come first because unique removes adjacent repeats, and the bisection below needs
        // ascending columns.
        for (int k = spmat._ptr[B * I]; k < spmat._ptr[B * I + B]; ++k) idx.emplace_back(spmat._idx[k] / B);
        std::sort(idx.begin() + start, idx.end());
        const int* last = std::unique(idx.begin() + start, idx.end());
        idx.resize(size_t(last - idx.begin()));
        ptr[I + 1] = isize(idx);
    }

    DynamicArray<Scalar> v;
    // The zero fill is part of the result: places inside a kept block that the source does not
    // store are not written afterwards.
    v.resize(idx.size() * B * B, Scalar(0));
    for (int i = 0; i < spmat.Rows(); ++i) {
        const int I = i / B;
        const int r = i - B * I;
        const int n = ptr[I + 1] - ptr[I];
        const int* L = idx.data() + ptr[I];
        // Start of scalar row r within the block row: the values of earlier block rows, then r
        // strips of B n scalars. With B = 3, ptr[I] = 2, n = 2 and r = 1 this is 2 * 9 + 1 * 6 =
        // 24.
        Scalar* strip = v.data() + size_t(ptr[I]) * B * B + size_t(r) * B * n;
        int k = 0;
        for (int q = spmat._ptr[i]; q < spmat._ptr[i + 1]; ++q) {
            const int j = spmat._idx[q];
            const int J = j / B;
            // ascending columns move the cursor forward; a column behind it (an unsorted row) is
            // found by bisection, never past the block row's list
            while (k < n && L[k] < J) ++k;
            if (k == n || L[k] != J) k = int(std::lower_bound(L, L + n, J) - L);
            // J is in L because L was built from these same entries, so k is below n here. With B
            // = 3, L = 0 2 and j = 7, J = 2 gives k = 1 and the value lands at strip[3 + 1].
            strip[B * k + j % B] = spmat._v[q];
        }
    }
    return BlockSparseMatrix<Scalar, B>(spmat.Cols() / B, std::move(ptr), std::move(idx), std::move(v));
}

// Entry (r, c) of a dense matrix or view, whatever its direction and leading dimension.
template <typename M>
auto DenseEntry(const M& m, int r, int c) {
    // The products are taken as ptrdiff_t because the position can exceed the int range in a large
    // matrix. With a leading dimension of 4, entry (1, 2) is at 9 in column-major and at 6 in
    // row-major storage.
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
    // The offset at the start of a block row counts B * B scalars for every block before it. With
    // B = 3 and block rows of 2 and 1 blocks, the scalar offsets 0 6 12 18 21 24 27 give 0, 18 / 9
    // = 2 and 27 / 9 = 3.
    for (int I = 1; I <= blockRows; ++I) s.ptr.emplace_back(OffsetType(ptr[B * I] / (B * B)));
    s.idx.reserve(size_t(s.ptr.back()));
    // One scalar row stands for its block row, since the other B - 1 repeat its columns, and every
    // B-th entry starts a group: 3 4 5 0 1 2 gives the block columns 1 0. The pattern is not
    // tested here; the caller must know it is blockable, or the divisions round.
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

// The pattern test has to come first because BlockedStructure divides without checking. Dimensions
// that are not multiples of B fail that test too, so it is the general path that reports them.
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
    // The block count is formed in 64 bits before it is used as an int. Once it passes, the
    // offsets and I * C below fit, as they stay at or under R * C. A grid of 46341 x 46341 blocks,
    // 2147488281 in all, is refused.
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
        // The first pass counts, so idx and v can be sized before filling; the second repeats the
        // same test and so meets exactly n blocks in the row. n has to be known before a value is
        // placed, because the strip width B n depends on it.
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
                // k counts the kept blocks of the row, not block columns. With B = 3 and n = 2,
                // entry (2, 1) of the second kept block goes to 2 * 6 + 3 + 1 = 22.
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
        // With all C blocks present the strip width B n equals cols, so entry (i, j) sits at i *
        // cols + j without block arithmetic. The size is a size_t product because there are B * B
        // times as many values as blocks, which can pass the int range even when the block count
        // fits.
        v.resize(size_t(mat.Rows()) * cols, T(0));
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < mat.Rows(); ++i) v[size_t(i) * cols + j] = mat(i, j);
    }
    return BlockSparseMatrix<T, B>(C, std::move(ptr), std::move(idx), std::move(v));
}

// Works by counting the entries of the rows, summing the counts into offsets and then filling.
// Without dropZeros the counts are known to be cols, and the counting pass is skipped.
template <typename Scalar, int Rows, int Cols, krylov::Direction Dir, krylov::Ownership Own, int LeadDim>
SparseMatrix<std::remove_const_t<Scalar>> ToSparseMatrix(const Matrix<Scalar, Rows, Cols, Dir, Own, LeadDim>& matrix,
                                                         bool dropZeros) {
    using T = std::remove_const_t<Scalar>;
    const int rows = matrix.Rows();
    const int cols = matrix.Cols();
    DynamicArray<int> ptr, idx;
    DynamicArray<T> v;
    // An empty matrix keeps its shape: 5 x 0 gives six zero offsets and no columns. Returning here
    // also guards the full-pattern branch below, which writes the first row's columns into idx and
    // so needs at least one row.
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
    // This stands before the offsets are built because they are summed as ints; once the total
    // fits, every partial sum does too.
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
        // v is addressed as dense rows of cols entries, so entry (r, c) goes to r * cols + c,
        // which is ptr[r] + c and matches the column list filled above.
        details::Assign<T>(details::DestinationAccessor<details::DestOp::Store, RowDest>(RowDest(v.data(), cols)),
                           details::MakeAccessor(matrix), details::IntOrEmpty<-1>(rows), details::IntOrEmpty<-1>(cols));
    } else if constexpr (Dir == krylov::Direction::ColMajor) {
        // insertion position of every row, the filling pass in storage order
        DynamicArray<int> next(ptr.begin(), ptr.end() - 1, GetDefaultAllocator());
        // Columns run in the outer loop, so they ascend within each row although the rows are
        // filled in turns. For the rows (0 5) and (7 8), ptr is 0 1 3 and next starts as 0 1: 7
        // goes to position 1, then 5 to 0 and 8 to 2, giving columns 1 0 1.
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r)
                if (stored(r, c)) {
                    idx[next[r]] = c;
                    v[next[r]++] = details::DenseEntry(matrix, r, c);
                }
    } else {
        // Rows are visited in the order of ptr, so p equals ptr[r] when row r begins and one
        // running position serves them all.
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
    // Fewer than two offsets mean no block rows; ptr then holds the single offset 0.
    const int blockRows = mat._ptr.size() < 2 ? 0 : int(mat._ptr.size()) - 1;
    DynamicArray<int> ptr;
    ptr.reserve(size_t(B) * blockRows + 1);
    ptr.emplace_back(0);
    int64_t count = 0;
    for (int I = 0; I < blockRows; ++I) {
        // A block row of n blocks becomes B scalar rows of B n entries. With B = 3 and block rows
        // of 2 and 1 blocks, ptr becomes 0 6 12 18 21 24 27.
        const int64_t n = mat._ptr[I + 1] - mat._ptr[I];
        for (int r = 0; r < B; ++r) {
            count += B * n;
            ptr.emplace_back(int(count));
        }
    }
    TAVIK_CHECK(count == mat.NumNonZeroBlocks() * kBlockSize * kBlockSize);
    // The sum comes to B * B times the last offset minus the first, so it disagrees when the first
    // offset is not 0 or the last is not the number of blocks. The value array, copied whole
    // below, would then not match ptr.
    if (count != int64_t(mat.NumNonZeroBlocks()) * B * B) return SparseMatrix<T>();

    DynamicArray<int> idx;
    idx.reserve(size_t(count));
    // The columns do not depend on r, as the B rows of a block row list the same blocks. Stored
    // blocks 2 0 with B = 3 give 6 7 8 0 1 2 three times. This is the order of the strips, which
    // is why _v can be copied as it stands.
    for (int I = 0; I < blockRows; ++I)
        for (int r = 0; r < B; ++r)
            for (int k = mat._ptr[I]; k < mat._ptr[I + 1]; ++k)
                for (int c = 0; c < B; ++c) idx.emplace_back(B * int(mat._idx[k]) + c);
    DynamicArray<T> v(mat._v.begin(), mat._v.end(), GetDefaultAllocator());
    return SparseMatrix<T>(B * mat.BlockCols(), std::move(ptr), std::move(idx), std::move(v));
}

// ---------------------------------------------------------------------------------------------
// the actor pseudo-matrix (its definitions need ActorPseudoMatrix complete: instances only)

namespace details {

// Rows [r0, r1) and columns [c0, c1) of the island that a coupling block shares with the actor
// block of R x C from AOffset.
struct CouplingOverlap {
    int r0, r1, c0, c1;
    bool Touches() const { return r0 < r1 && c0 < c1; }
};

// Intersects half-open ranges in island numbering. For an actor of 6 rows from 6 and a coupling of
// 9 rows from 9, the rows are [9, 12). A coupling from 12 gives [12, 12) and one from 15 gives
// [15, 12); Touches() is false for both.
template <typename Coupling>
CouplingOverlap OverlapWithActor(const Coupling& coupling, int AOffset, int R, int C) {
    return {std::max(coupling.rOffset, AOffset), std::min(AOffset + R, coupling.rOffset + GetNumRows(coupling.matrix)),
            std::max(coupling.cOffset, AOffset), std::min(AOffset + C, coupling.cOffset + GetNumCols(coupling.matrix))};
}

// Whether a coupling block touching the block-sparse actor block A can be added into it: square
// on the diagonal, and compressed rows or block-sparse of size B on A's B-grid. With `report`,
// each refusal is a failed check (a block-sparse block of the other size is refused only when it
// stores blocks in A's rows; it adds nothing either way).
template <int B, typename Scalar>
bool ExamineCoupling(const InteractionMatrixInfoImpl<MatrixViewVariant<Scalar>, Scalar const>& coupling,
                     const BlockSparseMatrix<Scalar, B>& A, int AOffset, bool report) {
    constexpr int kBlockSize = B;
    // Variant alternative 0 holds blocks of size 3, alternative 1 blocks of size 4 and alternative
    // 2 compressed rows. These constants, the cases below and the std::get calls in
    // AddInteractionToBlockSparseMatrix must all follow that order. 7 - B turns 3 into 4 and 4
    // into 3.
    constexpr int kSameIndex = B == 3 ? 0 : 1;
    constexpr int kOtherIndex = 1 - kSameIndex;
    constexpr int kOtherBlockSize = 7 - B;
    const int rOffset = coupling.rOffset;
    const int cOffset = coupling.cOffset;
    const MatrixViewVariant<Scalar>& interactionMatrix = coupling.matrix;
    const bool onDiagonal = rOffset == cOffset && GetNumRows(interactionMatrix) == GetNumCols(interactionMatrix);
    if (report)
        TAVIK_DETAIL_CHECK(onDiagonal,
                           "rOffset == cOffset && GetNumRows(interactionMatrix) == GetNumCols(interactionMatrix)",
                           "Unsupported interaction matrix layout.");
    if (!onDiagonal) return false;
    switch (interactionMatrix.index()) {
        // Compressed rows are added entry by entry, so their offset need not lie on A's grid.
        case 2:
            return true;
        case kSameIndex: {
            // Whole blocks can be added only if both grids coincide, which means equal remainders
            // modulo B. With B = 3 and the actor at 6, a coupling at 9 passes (0 and 0) and one at
            // 10 is refused (1 and 0).
            const bool onGrid =
                rOffset % kBlockSize == AOffset % kBlockSize && cOffset % kBlockSize == AOffset % kBlockSize;
            if (report)
                TAVIK_DETAIL_CHECK(onGrid,
                                   "rOffset % kBlockSize == AOffset % kBlockSize && cOffset % kBlockSize == "
                                   "AOffset % kBlockSize",
                                   "Offset of interaction matrix incompatible with offset of block sparse actor matrix");
            return onGrid;
        }
        case kOtherIndex: {
            const auto* otherBSp = &std::get<kOtherIndex>(interactionMatrix);
            // Block rows of the other size that reach into A's rows: the begin is rounded down,
            // the end up. For an actor of 6 rows from 6 and a coupling with blocks of 4 from 0,
            // the range is 6 / 4 = 1 to 15 / 4 = 3, that is rows 4 to 11. The max covers a
            // coupling that starts after the actor.
            const int brBegin = std::max(0, (AOffset - rOffset) / kOtherBlockSize);
            const int brEnd = std::min(otherBSp->BlockRows(),
                                       (AOffset + A.Rows() - rOffset + kOtherBlockSize - 1) / kOtherBlockSize);
            if (report)
                TAVIK_CHECK(otherBSp->NumNonZeroBlocksInBlockRowRange(brBegin, brEnd) == 0,
                            "Cannot add block sparse interaction matrix to block sparse actor matrix with different "
                            "block size.");
            return false;
        }
        default:
            if (report) TAVIK_CHECK(false, "Cannot add dense interaction matrix to block sparse actor matrix.");
            return false;
    }
}

// A's block row R: the position of block column `col` at or after `from`, or -1.
template <typename Scalar, int B>
int FindBlock(const BlockSparseMatrix<Scalar, B>& A, int R, int from, int col) {
    // `from` and the result are positions in A's whole column array, not within the row. The row's
    // block columns must ascend for the bisection. With columns 1 4 6 at positions 10 to 12,
    // column 4 from 10 gives 11, and column 5 from 12 stops at 6 and gives -1. A `from` equal to
    // the row's end gives -1 as well.
    const int* idx = A._idx.data();
    const int end = A._ptr[R + 1];
    const int p = int(std::lower_bound(idx + from, idx + end, col) - idx);
    return p < end && idx[p] == col ? p : -1;
}

// Block row b of a block-sparse coupling block (rows from rOffset, on A's grid) added into A:
// its blocks in block columns [i, j), shifted by s block rows and columns.
template <int B, typename Scalar>
void AddCouplingBlockRow(const BlockSparseMatrixView<Scalar const, B>& I, BlockSparseMatrix<Scalar, B>& A, int b, int s,
                         int i, int j) {
    const int* idx = I._idx.data();
    const int first = I._ptr[b];
    const int last = I._ptr[b + 1];
    const int R = b + s;
    int from = A._ptr[R];
    // The range [i, j) serves for columns as well as rows because an accepted coupling is square
    // and on the diagonal. Bisection finds the first block at or after i, so the coupling's block
    // columns must ascend too.
    for (int q = int(std::lower_bound(idx + first, idx + last, i) - idx); q < last && idx[q] < j; ++q) {
        const int p = FindBlock(A, R, from, idx[q] + s);
        // a block outside A's pattern is dropped
        if (p < 0) continue;
        for (int r = 0; r < B; ++r)
            for (int c = 0; c < B; ++c)
                A._v[A.ValueIndex(R, p - A._ptr[R], r, c)] += I._v[I.ValueIndex(b, q - first, r, c)];
        // Both lists ascend, so the next match lies behind this one and the search range shrinks.
        // After a miss `from` stays where it was.
        from = p + 1;
    }
}

// Row t of a compressed-row coupling block added into A: its entries in columns [w0, w1), at
// A's row t + rOffset - AOffset and column c + cOffset - AOffset.
template <int B, typename Scalar>
void AddCouplingRow(const SparseMatrixView<Scalar const>& I, BlockSparseMatrix<Scalar, B>& A, int t, int rOffset,
                    int cOffset, int AOffset, int w0, int w1) {
    const int* idx = I._idx.data();
    const int last = I._ptr[t + 1];
    // Local row t is moved to island numbering and then to A's. With B = 3, the coupling at 3, the
    // actor at 6 and t = 4, row is 1, so R = 0 and a = 1. The caller passes rows from the overlap,
    // which keeps row within A.
    const int row = t + rOffset - AOffset;
    const int R = row / B;
    const int a = row % B;
    const int begin = A._ptr[R];
    const int n = A._ptr[R + 1] - begin;
    int from = begin;
    int found = -1;
    int foundCol = -1;
    // The window [w0, w1) is in the coupling's own columns. It keeps col from going negative,
    // where col / B and col % B would no longer name a block and a place in it. The bisection
    // needs ascending columns in the row.
    for (int q = int(std::lower_bound(idx + I._ptr[t], idx + last, w0) - idx); q < last && idx[q] < w1; ++q) {
        const int col = idx[q] + cOffset - AOffset;
        // entries of one block column reuse its position; a missing block is searched for again
        if (found < 0 || col / B != foundCol) {
            found = FindBlock(A, R, from, col / B);
            if (found < 0) continue;
            foundCol = col / B;
            from = found + 1;
        }
        // Same strip layout as in the conversions. With B = 3, begin = 2, n = 2, a = 1, found = 3
        // and col = 7 the position is 18 + 6 + 3 + 1 = 28.
        A._v[B * B * begin + a * B * n + B * (found - begin) + col % B] += I._v[q];
    }
}

}  // namespace details

template <typename Scalar>
Matrix<Scalar, -1, -1> ToMatrix(const ActorPseudoMatrix<Scalar>& in) {
    Matrix<Scalar, -1, -1> D;
    ToMatrixInto(in, D);
    return D;
}

template <typename Scalar>
void ToMatrixInto(const ActorPseudoMatrix<Scalar>& in, Matrix<Scalar, -1, -1>& D) {
    // The actor matrix has to be written first: the couplings below are added with +=, and the
    // overlap is computed from D's dimensions.
    ToMatrixInto(in.actorMatrix, D);
    const int AOffset = in.offset;
    for (const auto& coupling : in.interactionMatrices) {
        const details::CouplingOverlap o = details::OverlapWithActor(coupling, AOffset, D.Rows(), D.Cols());
        if (!o.Touches()) continue;
        const int rOffset = coupling.rOffset;
        const int cOffset = coupling.cOffset;
        const MatrixViewVariant<Scalar>& anyMatrix = coupling.matrix;
        const bool onDiagonal = rOffset == cOffset && GetNumRows(anyMatrix) == GetNumCols(anyMatrix);
        TAVIK_DETAIL_CHECK(onDiagonal, "rOffset == cOffset && GetNumRows(anyMatrix) == GetNumCols(anyMatrix)",
                           "Unsupported interaction matrix layout.");
        if (!onDiagonal) continue;
        const int n = o.r1 - o.r0;
        // The coupling is read from its diagonal at a local start and written at the actor's own
        // indices. With the actor at 6 and a coupling of 6 rows from 3, the overlap is [6, 9): the
        // part starts at local row 3, has n = 3 and goes to rows 0 to 2 of D.
        const krylov::DiagonalBlock<Scalar, -1> part = krylov::GetBlockDiagonal<-1>(anyMatrix, o.r0 - rOffset, n);
        for (int c = 0; c < std::min(n, o.c1 - o.c0); ++c)
            for (int r = 0; r < n; ++r) D(o.r0 - AOffset + r, o.c0 - AOffset + c) += part(r, c);
    }
}

template <int B, bool kAddInteractions, typename Scalar>
BlockSparseMatrix<Scalar, B> ToBlockSparseMatrix(const ActorPseudoMatrix<Scalar>& in) {
    static_assert(kAddInteractions, "only the form with the coupling blocks added exists");
    using BSpMatrixView = BlockSparseMatrixView<Scalar const, B>;
    constexpr int kBlockSize = B;
    const bool blockSparse = std::holds_alternative<BSpMatrixView>(in.actorMatrix);
    TAVIK_DETAIL_CHECK(blockSparse, "std::holds_alternative<BSpMatrixView>(in.actorMatrix)",
                       "Actor matrix type not supported for conversion to block sparse matrix.");
    if (!blockSparse) return BlockSparseMatrix<Scalar, B>();
    TAVIK_CHECK(in.Rows() % kBlockSize == 0, "Number of rows must be a multiple of the block size.");
    // The couplings are summed into this copy, so the values the actor's view refers to stay as
    // they were.
    BlockSparseMatrix<Scalar, B> copy(std::get<BSpMatrixView>(in.actorMatrix));
    details::AddInteractionToBlockSparseMatrix<true, B>(in.interactionMatrices, copy, in.offset);
    return copy;
}

namespace details {

template <int B, typename Scalar>
void CheckDimensionsOffsets(const InteractionMatrixList<Scalar>& interactions, const BlockSparseMatrix<Scalar, B>& A,
                            int AOffset) {
    for (const auto& coupling : interactions)
        if (OverlapWithActor(coupling, AOffset, A.Rows(), A.Cols()).Touches())
            ExamineCoupling<B>(coupling, A, AOffset, true);
}

template <bool kAddInteractions, int B, typename Scalar>
void AddInteractionToBlockSparseMatrix(const InteractionMatrixList<Scalar>& interactions,
                                       BlockSparseMatrix<Scalar, B>& A, int AOffset) {
    static_assert(kAddInteractions, "only the form with the coupling blocks added exists");
    // Refusals are reported here, in one pass over the couplings. The loop below asks
    // ExamineCoupling again with report off, just to skip the same ones, so a refusal is not
    // reported twice.
    CheckDimensionsOffsets<B>(interactions, A, AOffset);
    for (const auto& coupling : interactions) {
        const CouplingOverlap o = OverlapWithActor(coupling, AOffset, A.Rows(), A.Cols());
        if (!o.Touches() || !ExamineCoupling<B>(coupling, A, AOffset, false)) continue;
        const int rOffset = coupling.rOffset;
        const int cOffset = coupling.cOffset;
        // about 100 blocks or 300 entries per chunk; chunks write disjoint rows of A
        if (coupling.matrix.index() == 2) {
            const auto& I = std::get<2>(coupling.matrix);
            const int p = o.r0 - rOffset;
            const int q = o.r1 - rOffset;
            const int k = I._ptr[q] - I._ptr[p];
            if (k == 0) continue;
            // k is nonzero here, so the division is defined. 60 rows with 900 entries give 300 *
            // 60 / 900 = 20 rows per chunk, about 300 entries. Rows with more than 300 entries on
            // average would give 0, which the max raises to 1.
            const int minChunk = int(std::max<int64_t>(1, int64_t(300) * (q - p) / k));
            ParallelForRange("AddSparseInteraction", p, q, minChunk, 2147483647, [&](int first, int last) {
                for (int t = first; t < last; ++t)
                    AddCouplingRow(I, A, t, rOffset, cOffset, AOffset, o.c0 - cOffset, o.c1 - cOffset);
            });
        } else {
            const auto& I = std::get<B == 3 ? 0 : 1>(coupling.matrix);
            // Both divisions are exact, since the offsets agree modulo B and A and the coupling
            // consist of whole blocks. With B = 3, an actor of 6 rows from 6 and a coupling of 9
            // rows from 3, i = 1, j = 3 and the shift s is -1, so block row 1 of the coupling goes
            // to block row 0 of A.
            const int i = (o.r0 - rOffset) / B;
            const int j = (o.r1 - rOffset) / B;
            const int k = I.NumNonZeroBlocksInBlockRowRange(i, j);
            if (k == 0) continue;
            // exact: the offsets agree modulo B
            const int s = (rOffset - AOffset) / B;
            // As for compressed rows, but counted in blocks: 50 block rows with 500 blocks give
            // chunks of 10 block rows.
            const int minChunk = int(std::max<int64_t>(1, int64_t(100) * (j - i) / k));
            ParallelForRange("AddBlockSparseInteraction", i, j, minChunk, 2147483647, [&](int first, int last) {
                for (int b = first; b < last; ++b) AddCouplingBlockRow(I, A, b, s, i, j);
            });
        }
    }
}

}  // namespace details

// ---------------------------------------------------------------------------------------------
// the instances compiled once

// clang-format off
#define TAVIK_BLOCKED_STRUCTURE_INSTANCE(Extern, B)                                                                  \
    Extern template BlockViewStructure<B, int, int> BlockedStructure<B, int, int>(int, details::SpanCI<const int>,    \
                                                                                  details::SpanCI<const int>);
// Passing `extern` as Extern declares the instances, so including files do not compile them again;
// an empty argument makes the same lines definitions. A changed template signature has to be
// changed here as well, and an instance declared without a definition elsewhere fails at link
// time.
#define TAVIK_MATRIX_CONVERSION_INSTANCES(Extern, T, B)                                                              \
    Extern template bool IsBlockable<B, T>(const SparseMatrix<T, int, int, DynamicArray>&);                           \
    Extern template bool IsBlockable<B, T>(const SparseMatrixView<T const>&);                                         \
    Extern template BlockSparseMatrix<T, B> ToBlockSparseMatrix<B, T>(const SparseMatrix<T, int, int, DynamicArray>&); \
    Extern template BlockSparseMatrix<T, B> ToBlockSparseMatrix<B, T const>(                                          \
        const Matrix<T const, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>&, bool);              \
    Extern template SparseMatrix<T> ToSparseMatrix(const BlockSparseMatrixView<T const, B>&);

// Covers read-only dense views in both directions. Other combinations of direction and ownership
// that are not declared below are instantiated where they are used.
#define TAVIK_DENSE_TO_SPARSE_INSTANCES(Extern, T)                                                                   \
    Extern template SparseMatrix<T> ToSparseMatrix(                                                                  \
        const Matrix<T const, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>&, bool);              \
    Extern template SparseMatrix<T> ToSparseMatrix(                                                                  \
        const Matrix<T const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>&, bool);

// ActorPseudoMatrix appears here by reference, so these declarations work while the type is only
// forward declared; the definitions need it complete.
#define TAVIK_ACTOR_CONVERSION_INSTANCES(Extern, T, B)                                                \
    Extern template BlockSparseMatrix<T, B> ToBlockSparseMatrix<B, true, T>(const ActorPseudoMatrix<T>&);          \
    Extern template void details::AddInteractionToBlockSparseMatrix<true, B, T>(const InteractionMatrixList<T>&,    \
                                                                                BlockSparseMatrix<T, B>&, int);    \
    Extern template void details::CheckDimensionsOffsets<B, T>(const InteractionMatrixList<T>&,                     \
                                                               const BlockSparseMatrix<T, B>&, int);
// clang-format on

TAVIK_ACTOR_CONVERSION_INSTANCES(extern, float, 3)
TAVIK_ACTOR_CONVERSION_INSTANCES(extern, float, 4)
TAVIK_ACTOR_CONVERSION_INSTANCES(extern, double, 3)
TAVIK_ACTOR_CONVERSION_INSTANCES(extern, double, 4)
extern template Matrix<float, -1, -1> ToMatrix<float>(const ActorPseudoMatrix<float>&);
extern template Matrix<double, -1, -1> ToMatrix<double>(const ActorPseudoMatrix<double>&);
extern template void ToMatrixInto<float>(const ActorPseudoMatrix<float>&, Matrix<float, -1, -1>&);
extern template void ToMatrixInto<double>(const ActorPseudoMatrix<double>&, Matrix<double, -1, -1>&);
// The block pattern holds no scalars, so it has one instance per block size and none per scalar
// type.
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
