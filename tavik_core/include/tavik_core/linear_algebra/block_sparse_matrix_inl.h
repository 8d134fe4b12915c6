#pragma once
// Internal, included at the end of block_sparse_matrix.h: the kernels of the block-sparse products
// through accessors, and the instances compiled once in block_sparse_matrix.cpp.
#include <immintrin.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/sparse_matrix_utils_inl.h>

namespace tavik {

namespace details {

// sum over a block row's blocks of strip_r . x for r < B, with B one-register accumulators.
// `lastBlockCol` is x's last block: its run ends x, so it is never read past; `valuesEnd` ends
// the matrix's values, the strips' own end.
template <typename T, int B>
struct StripDot;

// float, 3 x 3: pairs of blocks, their x runs (x0 x1 x2 _) loaded as four lanes and packed into
// six lanes of one register, then a last single block. The unused lanes are zero on both sides
// (cleared bits of the strip and of x), so values outside the pair never reach a sum.
// `valuesEnd` ends the matrix's values: a strip's row is read with a plain load and its lanes past
// the blocks cleared wherever eight values remain before it, masked only at the very end (a masked
// load costs a region check per lane under the address sanitizer, where the solvers' products
// dominate the tests); the accumulators are named values, not an array, so that they stay in
// registers there too.
template <>
struct StripDot<float, 3> {
    using V = Simd<float, 8>;
    using V4 = Simd<float, 4>;
    // x's run of block j; the last run is read as three lanes, never past x's end
    [[gnu::always_inline]] static V4 XRun(const float* x, int j, int lastBlockCol) {
        return j == lastBlockCol ? V4::LoadPartial(x + 3 * j, 3) : V4::LoadUnaligned(x + 3 * j);
    }
    // `lanes` values from p, the others zero
    [[gnu::always_inline]] static V RowValues(const float* p, const float* valuesEnd, int lanes, V keep) {
        return p + 8 <= valuesEnd ? V::LoadUnaligned(p) & keep : V::LoadPartial(p, lanes);
    }
    static void Run(const float* strip, int n, const int* idx, const float* x, int lastBlockCol, const float* valuesEnd,
                    float (&sum)[3]) {
        const V keep6 = V(_mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0)));
        const V keep3 = V(_mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, 0, 0, 0, 0)));
        const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
        V acc0(0.0f), acc1(0.0f), acc2(0.0f);
        const ptrdiff_t rowLength = 3 * ptrdiff_t(n);
        const float* s0 = strip;
        const float* s1 = strip + rowLength;
        const float* s2 = strip + 2 * rowLength;
        int k = 0;
        for (; k + 2 <= n; k += 2) {
            const V xs = V(_mm256_permutevar8x32_ps(
                             Combine(XRun(x, idx[k], lastBlockCol), XRun(x, idx[k + 1], lastBlockCol)).v, pack)) &
                         keep6;
            acc0 = Fma(RowValues(s0 + 3 * k, valuesEnd, 6, keep6), xs, acc0);
            acc1 = Fma(RowValues(s1 + 3 * k, valuesEnd, 6, keep6), xs, acc1);
            acc2 = Fma(RowValues(s2 + 3 * k, valuesEnd, 6, keep6), xs, acc2);
        }
        if (k < n) {
            const V xs = Combine(XRun(x, idx[k], lastBlockCol), V4(0.0f)) & keep6;
            acc0 = Fma(RowValues(s0 + 3 * k, valuesEnd, 3, keep3), xs, acc0);
            acc1 = Fma(RowValues(s1 + 3 * k, valuesEnd, 3, keep3), xs, acc1);
            acc2 = Fma(RowValues(s2 + 3 * k, valuesEnd, 3, keep3), xs, acc2);
        }
        sum[0] = HorizontalSum(acc0);
        sum[1] = HorizontalSum(acc1);
        sum[2] = HorizontalSum(acc2);
    }
};

// float, 4 x 4: pairs of blocks (two contiguous runs of x in one register), then one block.
template <>
struct StripDot<float, 4> {
    static void Run(const float* strip, int n, const int* idx, const float* x, int, const float*, float (&sum)[4]) {
        using V = Simd<float, 8>;
        using V4 = Simd<float, 4>;
        V acc[4] = {V(0.0f), V(0.0f), V(0.0f), V(0.0f)};
        const ptrdiff_t rowLength = 4 * ptrdiff_t(n);
        int k = 0;
        for (; k + 2 <= n; k += 2) {
            const V xs = Combine(V4::LoadUnaligned(x + 4 * idx[k]), V4::LoadUnaligned(x + 4 * idx[k + 1]));
            for (int r = 0; r < 4; ++r) acc[r] = Fma(V::LoadUnaligned(strip + r * rowLength + 4 * k), xs, acc[r]);
        }
        V4 tail[4] = {V4(0.0f), V4(0.0f), V4(0.0f), V4(0.0f)};
        if (k < n) {
            const V4 xs = V4::LoadUnaligned(x + 4 * idx[k]);
            for (int r = 0; r < 4; ++r) tail[r] = V4::LoadUnaligned(strip + r * rowLength + 4 * k) * xs;
        }
        for (int r = 0; r < 4; ++r) sum[r] = HorizontalSum(acc[r]) + HorizontalSum(tail[r]);
    }
};

// double, 3 x 3: four blocks (12 values, three gathered registers), then pairs, then one block.
template <>
struct StripDot<double, 3> {
    static void Run(const double* strip, int n, const int* idx, const double* x, int, const double*, double (&sum)[3]) {
        using V = Simd<double, 4>;
        V acc[3] = {V(0.0), V(0.0), V(0.0)};
        const ptrdiff_t rowLength = 3 * ptrdiff_t(n);
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            alignas(16) int lanes[12];
            for (int b = 0; b < 4; ++b)
                for (int t = 0; t < 3; ++t) lanes[3 * b + t] = 3 * idx[k + b] + t;
            for (int r = 0; r < 3; ++r) {
                const double* s = strip + r * rowLength + 3 * k;
                for (int q = 0; q < 3; ++q)
                    acc[r] = Fma(V::LoadUnaligned(s + 4 * q), Gather4(x, lanes + 4 * q), acc[r]);
            }
        }
        for (; k + 2 <= n; k += 2) {
            const double* x0 = x + 3 * idx[k];
            const double* x1 = x + 3 * idx[k + 1];
            const V xa = V::Set(x0[0], x0[1], x0[2], x1[0]);
            const V xb = V::Set(x1[1], x1[2], 0.0, 0.0);
            for (int r = 0; r < 3; ++r) {
                const double* s = strip + r * rowLength + 3 * k;
                acc[r] = Fma(V::LoadPartial(s + 4, 2), xb, Fma(V::LoadUnaligned(s), xa, acc[r]));
            }
        }
        if (k < n) {
            const double* x0 = x + 3 * idx[k];
            const V xs = V::Set(x0[0], x0[1], x0[2], 0.0);
            for (int r = 0; r < 3; ++r) acc[r] = Fma(V::LoadPartial(strip + r * rowLength + 3 * k, 3), xs, acc[r]);
        }
        for (int r = 0; r < 3; ++r) sum[r] = HorizontalSum(acc[r]);
    }
};

// Any other scalar and block size: one fused multiply-add per stored entry.
template <typename T, int B>
struct StripDot {
    static void Run(const T* strip, int n, const int* idx, const T* x, int, const T*, T (&sum)[B]) {
        for (int r = 0; r < B; ++r) {
            const T* s = strip + ptrdiff_t(r) * B * n;
            T total = T(0);
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < B; ++c) total = std::fma(s[B * k + c], x[B * idx[k] + c], total);
            sum[r] = total;
        }
    }
};

inline constexpr int kPrefetchBlockRows = 4;

// The strips of block rows `ahead` .. `ahead` + 1 fetched into the cache.
template <typename Matrix>
void PrefetchStrip(const Matrix& A, int ahead) {
    constexpr int B = Matrix::kBlockSize;
    const auto* v = A._v.data();
    const char* p = reinterpret_cast<const char*>(v + ptrdiff_t(B) * B * A._ptr[ahead]);
    const char* end = reinterpret_cast<const char*>(v + ptrdiff_t(B) * B * A._ptr[ahead + 1]);
    for (; p < end; p += 64) _mm_prefetch(p, _MM_HINT_T0);
}

// The float 3 x 3 block at s of a strip whose rows lie rowLength apart, as its three columns in
// lanes 0-2 of a register each (lane 3 zero). The rows are read four values at a time, the last
// one masked where it ends the values.
[[gnu::always_inline]] inline void BlockColumns3(const float* s, ptrdiff_t rowLength, const float* valuesEnd,
                                                 Simd<float, 4> (&col)[3]) {
    using V4 = Simd<float, 4>;
    const auto row = [valuesEnd](const float* p) {
        return p + 4 <= valuesEnd ? V4::LoadUnaligned(p) : V4::LoadPartial(p, 3);
    };
    const __m128 zero = _mm_setzero_ps();
    const __m128 r0 = row(s).v, r1 = row(s + rowLength).v, r2 = row(s + 2 * rowLength).v;
    const __m128 lo01 = _mm_unpacklo_ps(r0, r1), hi01 = _mm_unpackhi_ps(r0, r1);
    const __m128 lo2 = _mm_unpacklo_ps(r2, zero), hi2 = _mm_unpackhi_ps(r2, zero);
    col[0] = V4(_mm_movelh_ps(lo01, lo2));
    col[1] = V4(_mm_movehl_ps(lo2, lo01));
    col[2] = V4(_mm_movelh_ps(hi01, hi2));
}

// Block row j of Y (op)= A X in N <= 8 columns from c0 of a column-major X, float 3 x 3: each
// block read once for all N columns, its three columns as lanes 0-2 of a register (lane 3 zero),
// each x entry broadcast and fused onto them, one accumulator of three rows per column. N is fixed
// at compile time and the accumulators are named values, not an array, so that they stay in
// registers through the loop.
template <int N, typename X, typename Y>
void BlockRowColumnsColMajor(const float* strip, int count, const int* idx, const float* valuesEnd, const X& x,
                             const Y& y, int j, int c0) {
    static_assert(N >= 1 && N <= 8, "one to eight columns");
    using V4 = Simd<float, 4>;
    constexpr DestOp kOp = kDestOpOf<Y>;
    V4 a0(0.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const float* x0 = x.Ptr(0, c0);
    const ptrdiff_t ld = N > 1 ? x.Ptr(0, c0 + 1) - x0 : 0;
    const ptrdiff_t rowLength = 3 * ptrdiff_t(count);
    for (int k = 0; k < count; ++k) {
        V4 col[3];
        BlockColumns3(strip + 3 * k, rowLength, valuesEnd, col);
        const float* xk = x0 + 3 * ptrdiff_t(idx[k]);
        const auto add = [&](V4& a, int c) {
            const float* xc = xk + c * ld;
            a = Fma(col[2], V4(xc[2]), Fma(col[1], V4(xc[1]), Fma(col[0], V4(xc[0]), a)));
        };
        add(a0, 0);
        if constexpr (N > 1) add(a1, 1);
        if constexpr (N > 2) add(a2, 2);
        if constexpr (N > 3) add(a3, 3);
        if constexpr (N > 4) add(a4, 4);
        if constexpr (N > 5) add(a5, 5);
        if constexpr (N > 6) add(a6, 6);
        if constexpr (N > 7) add(a7, 7);
    }
    const V4 acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    alignas(16) float sums[N][4];
    for (int c = 0; c < N; ++c) acc[c].Store(sums[c]);
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < 3; ++r) CombineInto<kOp>(y.Ptr(3 * j + r, c0 + c), sums[c][r], Multiplier<void>{});
}

// The same for n = 1 .. 8 columns.
template <typename X, typename Y>
void BlockRowColumnsColMajor(const float* strip, int count, const int* idx, const float* valuesEnd, const X& x,
                             const Y& y, int j, int c0, int n) {
    switch (n) {
        case 1: return BlockRowColumnsColMajor<1>(strip, count, idx, valuesEnd, x, y, j, c0);
        case 2: return BlockRowColumnsColMajor<2>(strip, count, idx, valuesEnd, x, y, j, c0);
        case 3: return BlockRowColumnsColMajor<3>(strip, count, idx, valuesEnd, x, y, j, c0);
        case 4: return BlockRowColumnsColMajor<4>(strip, count, idx, valuesEnd, x, y, j, c0);
        case 5: return BlockRowColumnsColMajor<5>(strip, count, idx, valuesEnd, x, y, j, c0);
        case 6: return BlockRowColumnsColMajor<6>(strip, count, idx, valuesEnd, x, y, j, c0);
        case 7: return BlockRowColumnsColMajor<7>(strip, count, idx, valuesEnd, x, y, j, c0);
        default: return BlockRowColumnsColMajor<8>(strip, count, idx, valuesEnd, x, y, j, c0);
    }
}

// Block rows [first, last) of Y (op)= A X, X column-major: per column, per block row, B sums.
// Several float 3 x 3 columns go by groups of up to 8, each block row read once per group.
template <typename Matrix, typename X, typename Y>
void BlockRowsColMajor(const Matrix& A, const X& x, const Y& y, int first, int last, int numCols) {
    using T = std::remove_const_t<typename Matrix::ScalarType>;
    constexpr int B = Matrix::kBlockSize;
    constexpr DestOp kOp = kDestOpOf<Y>;
    const T* v = A._v.data();
    const T* valuesEnd = v + A._v.size();
    const int* idx = A._idx.data();
    if constexpr (std::is_same_v<T, float> && B == 3) {
        if (numCols > 1) {
            for (int j = first; j < last; ++j) {
                if (j + kPrefetchBlockRows < last) PrefetchStrip(A, j + kPrefetchBlockRows);
                const int begin = A._ptr[j];
                for (int c = 0; c < numCols; c += 8)
                    BlockRowColumnsColMajor(v + 9 * ptrdiff_t(begin), A._ptr[j + 1] - begin, idx + begin, valuesEnd, x,
                                            y, j, c, std::min(8, numCols - c));
            }
            return;
        }
    }
    for (int c = 0; c < numCols; ++c) {
        const T* xc = x.Ptr(0, c);
        for (int j = first; j < last; ++j) {
            const int begin = A._ptr[j];
            // the strips are read in B interleaved runs, which the hardware does not stream ahead:
            // fetch the strip a few block rows ahead
            if (j + kPrefetchBlockRows < last) PrefetchStrip(A, j + kPrefetchBlockRows);
            T sum[B] = {};
            // an empty block row gives zeros, combined like any other value
            StripDot<T, B>::Run(v + ptrdiff_t(B) * B * begin, A._ptr[j + 1] - begin, idx + begin, xc, A.BlockCols() - 1,
                                valuesEnd, sum);
            for (int r = 0; r < B; ++r) CombineInto<kOp>(y.Ptr(B * j + r, c), sum[r], Multiplier<void>{});
        }
    }
}

// Y(B j .. B j + B, c0 .. c0 + n) (op)= the block row times X's rows, X row-major: each matrix
// entry broadcast and fused onto the lanes of X's row, B accumulator sets.
template <int kRegisters, typename T, int B, typename X, typename Y>
void BlockRowColumnGroup(const T* strip, int count, const int* idx, const X& x, const Y& y, int j, int c0, int n) {
    using V = Simd<T, kLanes<T>>;
    constexpr int W = kLanes<T>;
    constexpr DestOp kOp = kDestOpOf<Y>;
    V acc[B][kRegisters];
    for (int r = 0; r < B; ++r)
        for (int g = 0; g < kRegisters; ++g) acc[r][g] = V(T(0));
    const ptrdiff_t rowLength = ptrdiff_t(B) * count;
    for (int k = 0; k < count; ++k) {
        for (int t = 0; t < B; ++t) {
            const T* row = x.Ptr(B * idx[k] + t, c0);
            V xs[kRegisters];
            for (int g = 0; g < kRegisters; ++g) xs[g] = LoadLanes<W>(row + g * W, 1, std::min(W, n - g * W));
            for (int r = 0; r < B; ++r) {
                const V a(strip[r * rowLength + B * k + t]);
                for (int g = 0; g < kRegisters; ++g) acc[r][g] = Fma(a, xs[g], acc[r][g]);
            }
        }
    }
    const ptrdiff_t yStride = int(y.colStride);
    for (int r = 0; r < B; ++r)
        for (int g = 0; g < kRegisters; ++g)
            CombineInto<kOp>(y.Ptr(B * j + r, c0 + g * W), yStride, std::min(W, n - g * W), acc[r][g],
                             Multiplier<void>{});
}

// Block rows [first, last) of Y (op)= A X, X row-major: column groups of two registers, one
// register, then a masked register.
template <typename Matrix, typename X, typename Y>
void BlockRowsRowMajor(const Matrix& A, const X& x, const Y& y, int first, int last, int numCols) {
    using T = std::remove_const_t<typename Matrix::ScalarType>;
    constexpr int B = Matrix::kBlockSize;
    constexpr int W = kLanes<T>;
    const T* v = A._v.data();
    const int* idx = A._idx.data();
    for (int j = first; j < last; ++j) {
        const int begin = A._ptr[j];
        const int count = A._ptr[j + 1] - begin;
        const T* strip = v + ptrdiff_t(B) * B * begin;
        int c = 0;
        for (; c + 2 * W <= numCols; c += 2 * W)
            BlockRowColumnGroup<2, T, B>(strip, count, idx + begin, x, y, j, c, 2 * W);
        for (; c < numCols; c += W)
            BlockRowColumnGroup<1, T, B>(strip, count, idx + begin, x, y, j, c, std::min(W, numCols - c));
    }
}

}  // namespace details

template <typename Scalar, int BlockSize, typename OffsetType, typename IndexType, template <typename> class Storage>
template <typename XAccessor, typename YAccessor>
void BlockSparseMatrix<Scalar, BlockSize, OffsetType, IndexType, Storage>::AccessorApplyToRange(
    const XAccessor& x, const YAccessor& y, int rowBegin, int rowEnd, int numCols) const {
    TAVIK_ASSERT(rowBegin % kBlockSize == 0 && rowEnd % kBlockSize == 0,
                 "Row ranges must be a multiple of the block size.");
    // going on past a misaligned range would split a block row: the range shrinks to whole ones
    const int b0 = (rowBegin + kBlockSize - 1) / kBlockSize;
    const int b1 = rowEnd / kBlockSize;
    const int n = b1 - b0;
    if (n <= 0) return;
    const int work = 2 * kBlockArea * (_ptr[b1] - _ptr[b0]) * ((numCols + 1) / 2);
    ParallelForRange("BlockSparseMatrixProduct", b0, b1, details::ProductMinChunk(n, work), n,
                     [&](int first, int last) {
                         if constexpr (details::kIsColMajor<XAccessor>) {
                             details::BlockRowsColMajor(*this, x, y, first, last, numCols);
                         } else {
                             details::BlockRowsRowMajor(*this, x, y, first, last, numCols);
                         }
                     });
}

template <typename Scalar, int BlockSize, typename OffsetType, typename IndexType, template <typename> class Storage>
template <typename X, typename Y>
void BlockSparseMatrix<Scalar, BlockSize, OffsetType, IndexType, Storage>::ApplyToRange(const X& x, Y&& y, int rowBegin,
                                                                                        int rowEnd) const {
    AccessorApplyToRange(details::MakeAccessor(x), details::MakeWriteAccessor(y), rowBegin, rowEnd, x.Cols());
}

template <typename Scalar, int BlockSize, typename OffsetType, typename IndexType, template <typename> class Storage>
template <typename X, typename Y>
void BlockSparseMatrix<Scalar, BlockSize, OffsetType, IndexType, Storage>::Apply(const X& x, Y&& y) const {
    if (BlockRows() == 0) return;
    ApplyToRange(x, y, 0, Rows());
}

namespace krylov {

// Rows [rowBegin, rowEnd) of y += A x and no other row, x and y dense column-major vectors or
// matrices; the range ends must be multiples of the block size ("Row ranges must be a multiple
// of the block size."). Parallel chunks of about 50000 floating-point operations.
template <typename Scalar, int B, typename OffsetType, typename IndexType, template <typename> class Storage,
          typename X, typename Y>
void ApplyAddToRange(const BlockSparseMatrix<Scalar, B, OffsetType, IndexType, Storage>& A, const X& x, Y&& y,
                     int rowBegin, int rowEnd) {
    using Write = decltype(tavik::details::MakeWriteAccessor(y));
    A.AccessorApplyToRange(tavik::details::MakeAccessor(x),
                           tavik::details::DestinationAccessor<tavik::details::DestOp::Add, Write>(
                               tavik::details::MakeWriteAccessor(y)),
                           rowBegin, rowEnd, x.Cols());
}

}  // namespace krylov

extern template class BlockSparseMatrix<float, 3, int, int, DynamicArray>;
extern template class BlockSparseMatrix<float, 4, int, int, DynamicArray>;
extern template class BlockSparseMatrix<double, 3, int, int, DynamicArray>;
extern template class BlockSparseMatrix<double, 4, int, int, DynamicArray>;
extern template class BlockSparseMatrix<float const, 3, int const, int const, details::SpanCI>;
extern template class BlockSparseMatrix<float const, 4, int const, int const, details::SpanCI>;
extern template class BlockSparseMatrix<double const, 3, int const, int const, details::SpanCI>;

namespace details {
// the block-sparse instances compiled once
using FloatBlockSparse3 = BlockSparseMatrix<float, 3>;
using FloatBlockSparse4 = BlockSparseMatrix<float, 4>;
using DoubleBlockSparse3 = BlockSparseMatrix<double, 3>;
using FloatBlockSparseView3 = BlockSparseMatrixView<float const, 3>;
using FloatBlockSparseView4 = BlockSparseMatrixView<float const, 4>;
using DoubleBlockSparseView3 = BlockSparseMatrixView<double const, 3>;
}  // namespace details

// y (op)= A x through every accessor layout the solvers, the products and the assignments use
#define TAVIK_BLOCK_SPARSE_PRODUCT_INSTANCES(Extern)                                                    \
    TAVIK_PRODUCT_INSTANCE(Extern, details::FloatBlockSparse3, details::ColSourceAccessor<float>,       \
                           details::ColDestAccessor<float>)                                             \
    TAVIK_PRODUCT_INSTANCE(Extern, details::FloatBlockSparseView3, details::ColSourceAccessor<float>,   \
                           details::ColDestAccessor<float>)                                             \
    TAVIK_PRODUCT_INSTANCE(Extern, details::FloatBlockSparseView3, details::ColSourceAccessor<float>,   \
                           TAVIK_ADD(details::ColDestAccessor<float>))                                  \
    TAVIK_PRODUCT_INSTANCE(Extern, details::FloatBlockSparse3, details::RowSourceAccessor<float>,       \
                           TAVIK_STORE(details::RowDestAccessor<float>))                                \
    TAVIK_PRODUCT_INSTANCE(Extern, details::FloatBlockSparseView3, details::RowSourceAccessor<float>,   \
                           TAVIK_STORE(details::RowDestAccessor<float>))                                \
    TAVIK_PRODUCT_INSTANCE(Extern, details::FloatBlockSparse4, details::ColSourceAccessor<float>,       \
                           details::ColDestAccessor<float>)                                             \
    TAVIK_PRODUCT_INSTANCE(Extern, details::FloatBlockSparseView4, details::ColSourceAccessor<float>,   \
                           details::ColDestAccessor<float>)                                             \
    TAVIK_PRODUCT_INSTANCE(Extern, details::FloatBlockSparseView4, details::ColSourceAccessor<float>,   \
                           TAVIK_ADD(details::ColDestAccessor<float>))                                  \
    TAVIK_PRODUCT_INSTANCE(Extern, details::DoubleBlockSparse3, details::ColSourceAccessor<double>,     \
                           details::ColDestAccessor<double>)                                            \
    TAVIK_PRODUCT_INSTANCE(Extern, details::DoubleBlockSparseView3, details::ColSourceAccessor<double>, \
                           details::ColDestAccessor<double>)

TAVIK_BLOCK_SPARSE_PRODUCT_INSTANCES(extern)

}  // namespace tavik
