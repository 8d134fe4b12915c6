#pragma once
// The large product on packed panels: the rows of A in blocks of R = 2W (16 float, 8 double)
// copied into a k-major left panel (or, for a column-major A of columns at most 8 KB apart times
// at most 24 columns, read where they lie), each block times every tile of 6 columns of B through
// the register-tile kernel MatMatKernel, and each tile written back into C by WriteResult. Rows
// left under the last block run on a zero-padded panel (more than R / 2 rows) or on the
// half-height kernel; the columns left of the last full tile come from a zero-padded right panel.
// Included only by the file that instantiates it (the instance list dense_product_large.inc) and
// by tests.
//
// Every element is one fused chain from +0 over k = 0 .. K - 1 in increasing order, whichever
// block, tile or kernel computes it; the destination operation then meets it once.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/log_once.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace tavik::details {

// the body below is seen here: the dispatch instantiates it in place
template <>
struct LargeProductBodyVisible<float> : std::true_type {};
template <>
struct LargeProductBodyVisible<double> : std::true_type {};

// Combines the tile's columns 0 .. colCount - 1 (H rows each, column-major) into C from
// (firstRow, firstCol), clipped at rowLimit: two W-lane vectors per column when all H rows lie
// above the limit, else the rows above it one element at a time. Touches nothing else of C.
template <typename V, typename Dest, typename MulT, int H>
void WriteResult(const typename V::Scalar* tile, int firstRow, int firstCol, int rowLimit, int colCount,
                 const Dest& dest, Multiplier<MulT> mul) {
    static_assert(H == 2 * V::kWidth);
    constexpr int W = V::kWidth;
    if (colCount <= 0) return;
    const ptrdiff_t rowStep = dest.RowStrideValue();
    if (firstRow + H <= rowLimit) {
        for (int j = 0; j < colCount; ++j) {
            auto* c = dest.Ptr(firstRow, firstCol + j);
            // a row-major C takes W scalar stores a row apart, one vector store for row stride 1
            CombineInto<Dest::kOp>(c, rowStep, W, V::LoadUnaligned(tile + H * j), mul);
            CombineInto<Dest::kOp>(c + W * rowStep, rowStep, W, V::LoadUnaligned(tile + H * j + W), mul);
        }
        return;
    }
    const int rows = std::max(rowLimit, firstRow) - firstRow;
    for (int j = 0; j < colCount; ++j)
        for (int i = 0; i < rows; ++i) CombineInto<Dest::kOp>(dest.Ptr(firstRow + i, firstCol + j), tile[H * j + i], mul);
}

namespace large_product {

// Slices 0 .. K - 1 of a left panel of height H: slice k holds A(i0 .. i0 + P - 1, k), then
// H - P zeros.
template <int H, typename T, typename Lhs>
void PackLeftPanel(T* left, const Lhs& lhs, int i0, int P, int K) {
    for (int k = 0; k < K; ++k) {
        T* slice = left + ptrdiff_t(H) * k;
        if constexpr (kIsColMajor<Lhs>) {
            // a contiguous run of one column of A
            const T* run = lhs.Ptr(i0, k);
            if (P == H) {
                for (int r = 0; r < H; ++r) slice[r] = run[r];
                continue;
            }
            for (int r = 0; r < P; ++r) slice[r] = run[r];
        } else {
            // one element from each row of A
            for (int r = 0; r < P; ++r) slice[r] = lhs(i0 + r, k);
        }
        for (int r = P; r < H; ++r) slice[r] = T(0);
    }
}

// Lanes 0 .. c - 1 of right-panel slices 0 .. K - 1 from columns j .. j + c - 1 of B; lanes c .. 5
// keep the zeros ClearRightPanelTail put there.
template <typename T, typename Rhs>
void PackRightPanel(T* right, const Rhs& rhs, int j, int c, int K) {
    for (int t = 0; t < c; ++t)
        for (int k = 0; k < K; ++k) right[6 * ptrdiff_t(k) + t] = rhs(k, j + t);
}

// Lanes v .. 5 of right-panel slices 0 .. K - 1 set to zero, once per product.
template <typename T>
void ClearRightPanelTail(T* right, int v, int K) {
    for (int k = 0; k < K; ++k)
        for (int t = v; t < 6; ++t) right[6 * ptrdiff_t(k) + t] = T(0);
}

// Asks for the lines of rows first .. last of columns j .. j + c - 1 of a column-major C: a tall
// C's columns lie pages apart, more streams than the hardware follows.
template <typename Dest>
void PrefetchTileRows(const Dest& dest, int first, int last, int j, int c) {
    if constexpr (kIsColMajor<Dest>) {
        for (int t = 0; t < c; ++t) {
            __builtin_prefetch(dest.Ptr(first, j + t), 1);
            __builtin_prefetch(dest.Ptr(last, j + t), 1);
        }
    }
}

// Asks for the lines of columns k0 .. k1 - 1 of the next row block of a column-major A (`rows`
// rows from nextRow, at most H), so that its packing reads from cache.
template <int H, typename Lhs>
void PrefetchNextBlock(const Lhs& lhs, int nextRow, int rows, int k0, int k1) {
    if constexpr (kIsColMajor<Lhs>) {
        if (rows <= 0) return;
        const int last = nextRow + std::min(rows, H) - 1;
        for (int k = k0; k < k1; ++k) {
            __builtin_prefetch(lhs.Ptr(nextRow, k));
            __builtin_prefetch(lhs.Ptr(last, k));
        }
    }
}

// The inner size from which a tile's sweep outlasts a miss to memory; shorter sweeps lose more to
// the requests than they gain.
inline constexpr int kPrefetchInner = 64;

// Every tile of 6 columns of one block of 2L rows from row i0, written back clipped at M. Slice k
// of the block is left[k leftStep] .. left[k leftStep + 2L - 1]: a packed panel (leftStep 2L) or
// the rows of a column-major A in place. With Prefetch (and an inner size of at least
// kPrefetchInner) each tile's lines of C, and a share of those of the next row block of A
// (nextRows rows from i0 + 2L), are asked for ahead of their use.
template <bool Prefetch, int L, typename T, typename Dest, typename Lhs, typename Rhs, typename MulT>
void BlockTimesTiles(const Dest& dest, const T* left, int leftStep, T* right, const Lhs& lhs, const Rhs& rhs, int i0,
                     int M, int N, int K, Multiplier<MulT> mul, int nextRows) {
    using V = Simd<T, L>;
    alignas(32) T tile[2 * L * 6];
    const int numTiles = (N + 5) / 6;
    for (int j = 0; j < N; j += 6) {
        const int c = std::min(6, N - j);
        if constexpr (Prefetch) {
            if (K >= kPrefetchInner) {
                PrefetchTileRows(dest, i0, std::min(i0 + 2 * L, M) - 1, j, c);
                const int tileIndex = j / 6;
                PrefetchNextBlock<2 * L>(lhs, i0 + 2 * L, nextRows, int(int64_t(K) * tileIndex / numTiles),
                                         int(int64_t(K) * (tileIndex + 1) / numTiles));
            }
        }
        if (c == 6) {
            // six columns of B read where they lie (no pointer into B when K = 0)
            const T* b = K > 0 ? rhs.Ptr(0, j) : nullptr;
            MatMatKernel<V>(left, b, tile, K, rhs.RowStrideValue(), rhs.ColStrideValue(), leftStep);
        } else {
            // the last, partial tile: copied again for every block
            if (K > 0) PackRightPanel(right, rhs, j, c, K);
            MatMatKernel<V>(left, right, tile, K, 6, 1, leftStep);
        }
        WriteResult<V, Dest, MulT, 2 * L>(tile, i0, j, M, c, dest, mul);
    }
}

// The product with its scratch of K (R + 6) elements from `scratch`.
template <bool Prefetch, typename T, typename Dest, typename Lhs, typename Rhs, typename MulT>
void OnPanels(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int M, int N, int K, Multiplier<MulT> mul,
              T* left, T* right) {
    constexpr int W = kLanes<T>, R = 2 * W;
    const int v = N % 6;
    if (v != 0 && K > 0) ClearRightPanelTail(right, v, K);
    // counted as rows left, which cannot overflow
    int i0 = 0;
    // the whole blocks of a column-major A that at most four tiles share are read in place: their
    // packed copy, a strided walk over K columns, would cost about as much as the tiles themselves.
    // Only for columns at most 8 KB apart: the A of a tall front comes cold from memory, where the
    // copy's many misses in flight beat the tiles' one line per step
    if constexpr (kIsColMajor<Lhs>) {
        if (N <= 24 && size_t(lhs.ColStrideValue()) * sizeof(T) <= 8192)
            for (; M - i0 >= R; i0 += R)
                BlockTimesTiles<Prefetch, W>(dest, K > 0 ? lhs.Ptr(i0, 0) : left, lhs.ColStrideValue(), right, lhs, rhs,
                                             i0, M, N, K, mul, M - i0 - R);
    }
    for (; M - i0 >= R; i0 += R) {
        PackLeftPanel<R>(left, lhs, i0, R, K);
        BlockTimesTiles<Prefetch, W>(dest, left, R, right, lhs, rhs, i0, M, N, K, mul, M - i0 - R);
    }
    const int rest = M - i0;
    if (rest > R / 2) {
        PackLeftPanel<R>(left, lhs, i0, rest, K);
        BlockTimesTiles<Prefetch, W>(dest, left, R, right, lhs, rhs, i0, M, N, K, mul, 0);
    } else if (rest > 0) {
        // at most R / 2 rows on the half-height kernel
        PackLeftPanel<R / 2>(left, lhs, i0, rest, K);
        BlockTimesTiles<Prefetch, W / 2>(dest, left, R / 2, right, lhs, rhs, i0, M, N, K, mul, 0);
    }
}

// The same sums without scratch, when none could be had: each element the fused chain of the
// panels, read from the operands in place.
template <typename T, typename Dest, typename Lhs, typename Rhs, typename MulT>
void WithoutPanels(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int M, int N, int K, Multiplier<MulT> mul) {
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < M; ++i) {
            T s = T(0);
            for (int k = 0; k < K; ++k) s = std::fma(lhs(i, k), rhs(k, j), s);
            CombineInto<Dest::kOp>(dest.Ptr(i, j), s, mul);
        }
}

// C (op)= [s x] A x B with the scratch taken from `scratch`. A failed allocation leaves no
// exception: the product is computed without panels, with the same bits, and a warning is
// logged once.
template <typename T, bool Prefetch = false, typename Dest, typename Lhs, typename Rhs, typename MulT>
void Run(Allocator& scratch, const Dest& dest, const Lhs& lhs, const Rhs& rhs, int M, int N, int K,
         Multiplier<MulT> mul) {
    constexpr int R = 2 * kLanes<T>;
    if (M <= 0 || N <= 0) return;
    const size_t bytes = size_t(K) * size_t(R + 6) * sizeof(T);
    void* block = nullptr;
    try {
        block = scratch.do_allocate(bytes, 32);
    } catch (const std::bad_alloc&) {
        LogOnce(LogChannel::Warning, [&] {
            return Format("Dense product with inner size %d: no memory for its packed panels; computed without them.",
                          K);
        });
        WithoutPanels<T>(dest, lhs, rhs, M, N, K, mul);
        return;
    }
    T* left = static_cast<T*>(block);
    OnPanels<Prefetch, T>(dest, lhs, rhs, M, N, K, mul, left, left + ptrdiff_t(R) * K);
    scratch.do_deallocate(block, bytes, 32);
}

// Bytes of the scratch block in the product's frame: the panels of every K up to 200 and the
// alignment padding.
template <typename T>
inline constexpr size_t kInlineScratchBytes = 200 * (2 * kLanes<T> + 6) * sizeof(T) + 32;

// Run with the scratch block in the product's own frame.
template <bool Prefetch, typename Scalar, typename Dest, typename Lhs, typename Rhs, typename MulT>
void RunInFrame(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, int n, int k, Multiplier<MulT> mul) {
    constexpr size_t kInline = kInlineScratchBytes<Scalar>;
    alignas(32) std::byte inlineBlock[kInline + FiloAllocator::kHeaderBytes];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    Run<Scalar, Prefetch>(scratch, dest, lhs, rhs, m, n, k, mul);
}

}  // namespace large_product

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, typename MulT>
void LargeProductDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, int n, int k, Multiplier<MulT> mul) {
    large_product::RunInFrame<false, Scalar>(dest, lhs, rhs, m, n, k, mul);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs>
void TallLargeProductDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, int n, int k) {
    large_product::RunInFrame<true, Scalar>(dest, lhs, rhs, m, n, k, Multiplier<void>());
}

// One row of the list dense_product_large.inc as an explicit instance, declared (Extern = extern)
// or defined (empty): scalar, destination operation, layouts of C, A and B, and the factor's type.
#define TAVIK_LARGE_PRODUCT_INSTANCE(Extern, T, Op, C, A, B, MulT)                                                  \
    Extern template void LargeProductDriver<T, DestinationAccessor<DestOp::Op, large_product::layout::C<T>>,         \
                                            large_product::layout::A<const T>, large_product::layout::B<const T>,   \
                                            MulT>(const DestinationAccessor<DestOp::Op, large_product::layout::C<T>>&, \
                                                  const large_product::layout::A<const T>&,                          \
                                                  const large_product::layout::B<const T>&, int, int, int,           \
                                                  Multiplier<MulT>);

// the listed instances are compiled once, in the library (dense_product_large.cpp): code that sees
// the body links those instead of compiling its own
#define TAVIK_LARGE_PRODUCT(...) TAVIK_LARGE_PRODUCT_INSTANCE(extern, __VA_ARGS__)
#include <tavik_core/linear_algebra/dense_product_large.inc>
#undef TAVIK_LARGE_PRODUCT

// The instances of TallLargeProductDriver, declared or defined like those above: a column-major
// C less or stored negated, a column-major A, and a row- or column-major B.
#define TAVIK_TALL_LARGE_PRODUCT_INSTANCE(Extern, T, Op, B)                                                      \
    Extern template void TallLargeProductDriver<T, DestinationAccessor<DestOp::Op, large_product::layout::Col<T>>, \
                                                large_product::layout::Col<const T>,                             \
                                                large_product::layout::B<const T>>(                              \
        const DestinationAccessor<DestOp::Op, large_product::layout::Col<T>>&,                                   \
        const large_product::layout::Col<const T>&, const large_product::layout::B<const T>&, int, int, int);
#define TAVIK_TALL_LARGE_PRODUCTS(Extern)                                   \
    TAVIK_TALL_LARGE_PRODUCT_INSTANCE(Extern, float, Subtract, Row)         \
    TAVIK_TALL_LARGE_PRODUCT_INSTANCE(Extern, float, Subtract, Col)         \
    TAVIK_TALL_LARGE_PRODUCT_INSTANCE(Extern, float, StoreNegated, Row)     \
    TAVIK_TALL_LARGE_PRODUCT_INSTANCE(Extern, double, Subtract, Row)        \
    TAVIK_TALL_LARGE_PRODUCT_INSTANCE(Extern, double, Subtract, Col)        \
    TAVIK_TALL_LARGE_PRODUCT_INSTANCE(Extern, double, StoreNegated, Row)
TAVIK_TALL_LARGE_PRODUCTS(extern)

}  // namespace tavik::details
