#pragma once
// Dense product drivers: C (op)= [s x] A x B for a destination accessor C (M x N) and operand
// accessors A (M x K) and B (K x N) of any layout. `DoProduct` picks a driver from the layouts
// and sizes; the drivers can also be called directly. None of them checks sizes or allocates on
// the heap for K up to 200; M = 0 or N = 0 writes nothing; K <= 0 gives zero sums (a storing
// destination receives zeros, an adding or subtracting one is unchanged). C must not share
// storage with A or B.
#include <tavik_core/linear_algebra/mat_mat_kernel.h>
#include <tavik_core/linear_algebra/matrix_accessor.h>
#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace tavik::details {

// Whether a product goes to the large product on packed panels rather than to a direct driver.
constexpr bool UseLargeProduct(int m, int n, int k) { return m >= 16 && n >= 6 && k >= 16; }

// Whether a product with row-major A goes along K: few columns of C (fewer than a register's
// lanes) and a long inner size (four registers or more).
template <typename Scalar>
constexpr bool UseAlongK(int n, int k) {
    return n < kLanes<Scalar> && k >= 4 * kLanes<Scalar>;
}

// C (op)= [s x] A x B with SIMD lanes along the rows of C (reads A column by column): blocks of
// 32 rows, at most one of 16, then the 1 to 15 rows left, each through the row-block kernel of
// that height. Each element is summed from +0 in groups of four terms (t = a1 b1, then a0 b0,
// a2 b2 and a3 b3 fused onto t, t added to the sum) and one fused term per remaining k; a K
// fixed below 12 is one fused chain instead. The same row gives the same bits in every block.
// A factor scales the finished sum (added into a column-major C as one fused multiply-add);
// store negated flips the sign. M is at most 2^31 - 33. Only the instances listed in
// dense_product_along_m_*.inc exist.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProductSimdAlongM(Dest&& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                             IntOrEmpty<K> k, Multiplier<MulT> mul);

// The body of DirectProductSimdAlongM, one instance per destination type however it is passed.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void AlongMDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                  IntOrEmpty<K> k, Multiplier<MulT> mul);

// Rows rowStart .. rowStart + Rows - 1 of C (op)= [s x] A x B in every column of C, in the
// summation order of DirectProductSimdAlongM; m is not read, rowStart + Rows <= M is the
// caller's duty. Dest is a reference to a destination accessor. Called directly: the 24-row
// subtracting kernels (row-major C and B) and the 9 x 9 x 3 store.
template <int Rows, typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectRowBlockProductSimdAlongM(Dest dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                                     IntOrEmpty<K> k, Multiplier<MulT> mul, int rowStart);

// C (op)= [s x] A x B with SIMD lanes along the inner size K (dot products of rows of A with
// columns of B).
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProductSimdAlongK(Dest&& dest, const Lhs& lhs, const Rhs& rhs, const IntOrEmpty<M>& m,
                             const IntOrEmpty<N>& n, const IntOrEmpty<K>& k, const Multiplier<MulT>& mul);

// C (op)= [s x] A x B on packed panels of 2W rows of A and slices of 6 columns of B, one register
// tile (MatMatKernel) at a time over the whole of K; for large products.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void LargeProductPostTranspose(Dest&& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                               IntOrEmpty<K> k, Multiplier<MulT> mul);

// C (op)= [s x] A x B for a left operand with a small fixed row count (a 1 x K row vector or a
// 24-row panel): along K for few columns and a long K, else along M on the transposed problem.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProduct(Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n, IntOrEmpty<K> k,
                   Multiplier<MulT> mul);

// C (op)= [s x] A x B through the driver that suits the layouts and sizes (W = 8 float, 4 double):
// 1. UseLargeProduct(M, N, K): the large product, transposed when C or both operands are
//    row-major;
// 2. a row-major A: along K when B is column-major or N < W and K >= 4W, else along M transposed;
// 3. a column-major A: along M transposed when B is row-major, M < W/2 and M < N, else along M.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DoProduct(Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n, IntOrEmpty<K> k,
               Multiplier<MulT> mul);

// ---------------------------------------------------------------------------------------------

namespace product {

// Element (i, j) of A x B as W-lane partial sums along K, the last partial block masked.
template <typename Scalar, typename Lhs, typename Rhs>
Simd<Scalar, kLanes<Scalar>> AlongKSums(const Lhs& lhs, const Rhs& rhs, int i, int j, int K) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    const ptrdiff_t aStride = lhs.ColStrideValue();
    const ptrdiff_t bStride = rhs.RowStrideValue();
    V acc;
    int k = 0;
    for (; k + W <= K; k += W) acc = Fma(LoadLanes<W>(lhs.Ptr(i, k), aStride, W), LoadLanes<W>(rhs.Ptr(k, j), bStride, W), acc);
    if (k < K) acc = Fma(LoadLanes<W>(lhs.Ptr(i, k), aStride, K - k), LoadLanes<W>(rhs.Ptr(k, j), bStride, K - k), acc);
    return acc;
}

// The 2W-row panel of A from row i0 (valid rows `rows`, the others zero), `height` rows per k.
template <typename Scalar, typename Lhs>
void PackPanel(const Lhs& lhs, int i0, int rows, int height, int K, Scalar* panel) {
    constexpr int W = kLanes<Scalar>;
    for (int k = 0; k < K; ++k) {
        Scalar* column = panel + ptrdiff_t(k) * height;
        if constexpr (kIsColMajor<Lhs>) {
            // a column of A is contiguous: W lanes at a time, the rest zero
            for (int r = 0; r < height; r += W) LoadLanes<W>(lhs.Ptr(i0 + r, k), 1, std::clamp(rows - r, 0, W)).StoreUnaligned(column + r);
        } else {
            for (int r = 0; r < rows; ++r) column[r] = lhs(i0 + r, k);
            for (int r = rows; r < height; ++r) column[r] = Scalar(0);
        }
    }
}

// Combines the valid rows x cols part of a tile (column-major, leading dimension `height`) into C
// from (i0, j0).
template <typename Scalar, typename Dest, typename MulT>
void WriteTile(const Dest& dest, const Scalar* tile, int height, int i0, int j0, int rows, int cols,
               const Multiplier<MulT>& mul) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    const ptrdiff_t stride = dest.RowStrideValue();
    for (int c = 0; c < cols; ++c) {
        const Scalar* column = tile + ptrdiff_t(c) * height;
        for (int r = 0; r < rows; r += W)
            CombineInto<Dest::kOp>(dest.Ptr(i0 + r, j0 + c), stride, std::min(W, rows - r), V::LoadUnaligned(column + r), mul);
    }
}

// One panel of height 2 x Lanes times every slice of 6 columns.
template <int Lanes, typename Scalar, typename Dest, typename Rhs, typename MulT>
void PanelTimesSlices(const Dest& dest, const Scalar* panel, const Rhs& rhs, const Scalar* lastSlice, int i0,
                      int rows, int N, int K, const Multiplier<MulT>& mul) {
    constexpr int kHeight = 2 * Lanes;
    alignas(32) Scalar tile[2 * kLanes<Scalar> * 6];
    for (int j0 = 0; j0 < N; j0 += 6) {
        const int cols = std::min(6, N - j0);
        if (cols == 6) {
            // six columns of B read in place
            MatMatKernel<Simd<Scalar, Lanes>>(panel, rhs.Ptr(0, j0), tile, K, rhs.RowStrideValue(), rhs.ColStrideValue());
        } else {
            MatMatKernel<Simd<Scalar, Lanes>>(panel, lastSlice, tile, K, 6, 1);
        }
        WriteTile(dest, tile, kHeight, i0, j0, rows, cols, mul);
    }
}

}  // namespace product

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProductSimdAlongM(Dest&& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                             IntOrEmpty<K> k, Multiplier<MulT> mul) {
    AlongMDriver<Scalar, std::remove_cvref_t<Dest>, Lhs, Rhs, M, N, K, MulT>(dest, lhs, rhs, m, n, k, mul);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProductSimdAlongK(Dest&& dest, const Lhs& lhs, const Rhs& rhs, const IntOrEmpty<M>& m,
                             const IntOrEmpty<N>& n, const IntOrEmpty<K>& k, const Multiplier<MulT>& mul) {
    constexpr DestOp Op = std::remove_cvref_t<Dest>::kOp;
    const int numRows = m;
    const int numCols = n;
    const int inner = k;
    for (int i = 0; i < numRows; ++i)
        for (int j = 0; j < numCols; ++j)
            CombineInto<Op>(dest.Ptr(i, j), HorizontalSum(product::AlongKSums<Scalar>(lhs, rhs, i, j, inner)), mul);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void LargeProductPostTranspose(Dest&& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                               IntOrEmpty<K> k, Multiplier<MulT> mul) {
    constexpr int W = kLanes<Scalar>;
    constexpr int kPanel = 2 * W;
    const int numRows = m;
    const int numCols = n;
    const int inner = std::max(int(k), 0);
    if (numRows <= 0 || numCols <= 0) return;

    // scratch: one panel (2W x K) and one packed slice (K x 6); inline up to K = 200
    constexpr size_t kInlineBytes = (kPanel + 6) * 200 * sizeof(Scalar) + 32;
    alignas(32) std::byte inlineBlock[kInlineBytes];
    FiloAllocator scratch(kInlineBytes, inlineBlock, kInlineBytes);
    const size_t panelBytes = size_t(kPanel) * size_t(std::max(inner, 1)) * sizeof(Scalar);
    const size_t sliceBytes = size_t(6) * size_t(std::max(inner, 1)) * sizeof(Scalar);
    auto* panel = static_cast<Scalar*>(scratch.do_allocate(panelBytes, 32));
    auto* slice = static_cast<Scalar*>(scratch.do_allocate(sliceBytes, 32));

    // the last slice of fewer than 6 columns, packed once and zero-padded
    const int lastCols = numCols % 6;
    if (lastCols != 0) {
        const int j0 = numCols - lastCols;
        for (int kk = 0; kk < inner; ++kk)
            for (int c = 0; c < 6; ++c) slice[6 * kk + c] = c < lastCols ? rhs(kk, j0 + c) : Scalar(0);
    }

    for (int i0 = 0; i0 < numRows; i0 += kPanel) {
        const int rows = std::min(kPanel, numRows - i0);
        if (rows > W) {
            product::PackPanel(lhs, i0, rows, kPanel, inner, panel);
            product::PanelTimesSlices<W>(dest, panel, rhs, slice, i0, rows, numCols, inner, mul);
        } else {
            // a remainder of at most W rows runs on the half-height tile
            product::PackPanel(lhs, i0, rows, W, inner, panel);
            product::PanelTimesSlices<W / 2>(dest, panel, rhs, slice, i0, rows, numCols, inner, mul);
        }
    }
    scratch.do_deallocate(slice, sliceBytes, 32);
    scratch.do_deallocate(panel, panelBytes, 32);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProduct(Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n, IntOrEmpty<K> k,
                   Multiplier<MulT> mul) {
    if (!UseAlongK<Scalar>(n, k))
        DirectProductSimdAlongM<Scalar>(Transposed(dest), Transposed(rhs), Transposed(lhs), n, m, k, mul);
    else
        DirectProductSimdAlongK<Scalar>(dest, lhs, rhs, m, n, k, mul);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DoProduct(Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n, IntOrEmpty<K> k,
               Multiplier<MulT> mul) {
    constexpr int W = kLanes<Scalar>;
    const int numRows = m;
    const int numCols = n;
    const int inner = k;
    if (UseLargeProduct(numRows, numCols, inner)) {
        if constexpr (kIsRowMajor<Dest> || (kIsRowMajor<Lhs> && kIsRowMajor<Rhs>))
            LargeProductPostTranspose<Scalar>(Transposed(dest), Transposed(rhs), Transposed(lhs), n, m, k, mul);
        else
            LargeProductPostTranspose<Scalar>(dest, lhs, rhs, m, n, k, mul);
    } else if constexpr (kIsRowMajor<Lhs>) {
        if (!kIsRowMajor<Rhs> || UseAlongK<Scalar>(numCols, inner))
            DirectProductSimdAlongK<Scalar>(dest, lhs, rhs, m, n, k, mul);
        else
            DirectProductSimdAlongM<Scalar>(Transposed(dest), Transposed(rhs), Transposed(lhs), n, m, k, mul);
    } else {
        if (kIsRowMajor<Rhs> && numRows < W / 2 && numRows < numCols)
            DirectProductSimdAlongM<Scalar>(Transposed(dest), Transposed(rhs), Transposed(lhs), n, m, k, mul);
        else
            DirectProductSimdAlongM<Scalar>(dest, lhs, rhs, m, n, k, mul);
    }
}

// The run-time-size instances of DoProduct without a factor, compiled once in the library:
// float and double, the four destination operations, column- or row-major destination, left
// and right operand.
template <typename T>
using ColumnMajorAccessor = Accessor<T, 1, -1>;
template <typename T>
using RowMajorAccessor = Accessor<T, -1, 1>;

#define TAVIK_DO_PRODUCT(prefix, T, Op, DestAcc, LhsAcc, RhsAcc)                                               \
    prefix template void DoProduct<T, DestinationAccessor<DestOp::Op, DestAcc<T>>, LhsAcc<const T>, RhsAcc<const T>, \
                                   -1, -1, -1, void>(DestinationAccessor<DestOp::Op, DestAcc<T>>&,                \
                                                     const LhsAcc<const T>&, const RhsAcc<const T>&,               \
                                                     IntOrEmpty<-1>, IntOrEmpty<-1>, IntOrEmpty<-1>, Multiplier<void>);
#define TAVIK_DO_PRODUCT_LAYOUTS(prefix, T, Op)                                               \
    TAVIK_DO_PRODUCT(prefix, T, Op, ColumnMajorAccessor, ColumnMajorAccessor, ColumnMajorAccessor) \
    TAVIK_DO_PRODUCT(prefix, T, Op, ColumnMajorAccessor, ColumnMajorAccessor, RowMajorAccessor)    \
    TAVIK_DO_PRODUCT(prefix, T, Op, ColumnMajorAccessor, RowMajorAccessor, ColumnMajorAccessor)    \
    TAVIK_DO_PRODUCT(prefix, T, Op, ColumnMajorAccessor, RowMajorAccessor, RowMajorAccessor)       \
    TAVIK_DO_PRODUCT(prefix, T, Op, RowMajorAccessor, ColumnMajorAccessor, ColumnMajorAccessor)    \
    TAVIK_DO_PRODUCT(prefix, T, Op, RowMajorAccessor, ColumnMajorAccessor, RowMajorAccessor)       \
    TAVIK_DO_PRODUCT(prefix, T, Op, RowMajorAccessor, RowMajorAccessor, ColumnMajorAccessor)       \
    TAVIK_DO_PRODUCT(prefix, T, Op, RowMajorAccessor, RowMajorAccessor, RowMajorAccessor)
#define TAVIK_DO_PRODUCT_INSTANCES(prefix)                     \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, float, Add)               \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, float, Store)             \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, float, Subtract)          \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, float, StoreNegated)      \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, double, Add)              \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, double, Store)            \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, double, Subtract)         \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, double, StoreNegated)

TAVIK_DO_PRODUCT_INSTANCES(extern)

}  // namespace tavik::details
