#pragma once
// Internal, included at the end of sparse_matrix.h: the kernels of the compressed-row products
// (sparse times dense through accessors, sparse times sparse), and the instances compiled once in
// sparse_matrix.cpp.
#include <immintrin.h>
#include <tavik_core/linear_algebra/matrix_accessor.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace tavik {

namespace details {

// The operation by which a product meets its destination: a bare accessor stores.
template <typename Y>
inline constexpr DestOp kDestOpOf = [] {
    if constexpr (kIsDestinationAccessor<Y>)
        return Y::kOp;
    else
        return DestOp::Store;
}();

// Minimum chunk of a product over n rows doing `work` floating-point operations: about 50000
// operations per chunk, at least 1 row and at most n.
inline int ProductMinChunk(int n, int work) {
    const int64_t chunk = int64_t(n) * 50000 / std::max(work, 1);
    return static_cast<int>(std::clamp<int64_t>(chunk, 1, std::max(n, 1)));
}

// Four x values at base[index[0..3]]: scalar loads, faster than the hardware gather here.
inline Simd<float, 4> Gather4(const float* base, const int* index) {
    return Simd<float, 4>(_mm_set_ps(base[index[3]], base[index[2]], base[index[1]], base[index[0]]));
}
inline Simd<double, 4> Gather4(const double* base, const int* index) {
    return Simd<double, 4>(_mm256_set_pd(base[index[3]], base[index[2]], base[index[1]], base[index[0]]));
}

// sum_k v[k] x[idx[k]] over n entries: pairs of four-entry groups (the second group's products
// fused onto the first's), a four-entry group, the lanes reduced, then one entry at a time.
template <typename T>
T SparseDot(const T* v, const int* idx, int n, const T* x) {
    using V4 = Simd<T, 4>;
    V4 acc(T(0));
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const V4 high = V4::LoadUnaligned(v + k + 4) * Gather4(x, idx + k + 4);
        acc = acc + Fma(V4::LoadUnaligned(v + k), Gather4(x, idx + k), high);
    }
    if (k + 4 <= n) {
        acc = Fma(V4::LoadUnaligned(v + k), Gather4(x, idx + k), acc);
        k += 4;
    }
    T sum = HorizontalSum(acc);
    for (; k < n; ++k) sum = std::fma(v[k], x[idx[k]], sum);
    return sum;
}

// Rows [first, last) of Y (op)= A X with X column-major: one dot product per row and column.
template <typename Matrix, typename X, typename Y>
void SparseRowsColMajor(const Matrix& A, const X& x, const Y& y, int first, int last, int numCols) {
    using T = std::remove_const_t<typename Matrix::ScalarType>;
    constexpr DestOp kOp = kDestOpOf<Y>;
    const T* v = A._v.data();
    const int* idx = A._idx.data();
    for (int c = 0; c < numCols; ++c) {
        const T* xc = x.Ptr(0, c);
        for (int i = first; i < last; ++i) {
            const int begin = A._ptr[i];
            // an empty row gives 0, combined like any other value
            const T sum = SparseDot(v + begin, idx + begin, A._ptr[i + 1] - begin, xc);
            CombineInto<kOp>(y.Ptr(i, c), sum, Multiplier<void>{});
        }
    }
}

// sum_k v[k] X(idx[k], c0 .. c0 + n) for one row with X row-major, n <= kRegisters W: the value
// broadcast and fused onto the lanes of X's row; even and odd entries in two accumulator sets, so
// that consecutive entries do not wait for each other, added at the end.
template <int kRegisters, typename T, typename X>
void SparseRowColumnGroup(const T* v, const int* idx, int count, const X& x, int c0, int n,
                          Simd<T, kLanes<T>> (&acc)[kRegisters]) {
    using V = Simd<T, kLanes<T>>;
    constexpr int W = kLanes<T>;
    const int lastLanes = n - (kRegisters - 1) * W;
    auto load = [&](const T* row, int g) {
        return g + 1 < kRegisters || lastLanes == W ? V::LoadUnaligned(row + g * W)
                                                    : V::LoadPartial(row + g * W, lastLanes);
    };
    V even[kRegisters], odd[kRegisters];
    for (int g = 0; g < kRegisters; ++g) even[g] = odd[g] = V(T(0));
    int k = 0;
    for (; k + 2 <= count; k += 2) {
        const V a(v[k]), b(v[k + 1]);
        const T* rowA = x.Ptr(idx[k], c0);
        const T* rowB = x.Ptr(idx[k + 1], c0);
        for (int g = 0; g < kRegisters; ++g) {
            even[g] = Fma(a, load(rowA, g), even[g]);
            odd[g] = Fma(b, load(rowB, g), odd[g]);
        }
    }
    if (k < count) {
        const V a(v[k]);
        const T* rowA = x.Ptr(idx[k], c0);
        for (int g = 0; g < kRegisters; ++g) even[g] = Fma(a, load(rowA, g), even[g]);
    }
    for (int g = 0; g < kRegisters; ++g) acc[g] = even[g] + odd[g];
}

// Rows [first, last) of Y (op)= A X with X row-major: column groups of two registers, one
// register, a masked register, or a single column.
template <typename Matrix, typename X, typename Y>
void SparseRowsRowMajor(const Matrix& A, const X& x, const Y& y, int first, int last, int numCols) {
    using T = std::remove_const_t<typename Matrix::ScalarType>;
    using V = Simd<T, kLanes<T>>;
    constexpr int W = kLanes<T>;
    constexpr DestOp kOp = kDestOpOf<Y>;
    const ptrdiff_t yStride = int(y.colStride);
    const T* v = A._v.data();
    const int* idx = A._idx.data();
    for (int i = first; i < last; ++i) {
        const int begin = A._ptr[i];
        const int count = A._ptr[i + 1] - begin;
        int c = 0;
        for (; c + 2 * W <= numCols; c += 2 * W) {
            V acc[2];
            SparseRowColumnGroup<2>(v + begin, idx + begin, count, x, c, 2 * W, acc);
            CombineInto<kOp>(y.Ptr(i, c), yStride, W, acc[0], Multiplier<void>{});
            CombineInto<kOp>(y.Ptr(i, c + W), yStride, W, acc[1], Multiplier<void>{});
        }
        const int rest = numCols - c;
        if (rest >= 2) {
            V acc[1];
            SparseRowColumnGroup<1>(v + begin, idx + begin, count, x, c, std::min(rest, W), acc);
            CombineInto<kOp>(y.Ptr(i, c), yStride, std::min(rest, W), acc[0], Multiplier<void>{});
            c += std::min(rest, W);
        }
        if (c + 1 == numCols) {
            T sum = T(0);
            for (int k = begin; k < begin + count; ++k) sum = std::fma(v[k], *x.Ptr(idx[k], c), sum);
            CombineInto<kOp>(y.Ptr(i, c), sum, Multiplier<void>{});
        } else if (c < numCols) {
            // 2 to 7 columns after a full register
            V acc[1];
            SparseRowColumnGroup<1>(v + begin, idx + begin, count, x, c, numCols - c, acc);
            CombineInto<kOp>(y.Ptr(i, c), yStride, numCols - c, acc[0], Multiplier<void>{});
        }
    }
}

// Positions of C's row entries by column, one scratch array per chunk.
template <typename Scalar, typename MA, typename MB>
void SparseMatProduct(const MA& A, const MB& B, SparseMatrix<Scalar>& C, int first, int last) {
    DynamicArray<int> position(size_t(std::max(C.Cols(), 0)));
    const Scalar* a = A._v.data();
    const Scalar* b = B._v.data();
    Scalar* c = C._v.data();
    for (int i = first; i < last; ++i) {
        const int rowBegin = C._ptr[i];
        for (int k = rowBegin; k < C._ptr[i + 1]; ++k) {
            position[C._idx[k]] = k - rowBegin;
            c[k] = Scalar(0);
        }
        Scalar* ci = c + rowBegin;
        // C(i, col) += A(i, j) B(j, col), A's entries in order and B's row in order
        for (int p = A._ptr[i]; p < A._ptr[i + 1]; ++p) {
            const int j = A._idx[p];
            const Scalar aij = a[p];
            int q = B._ptr[j];
            const int end = B._ptr[j + 1];
            for (; q + 4 <= end; q += 4) {
                const Simd<Scalar, 4> products = Simd<Scalar, 4>(aij) * Simd<Scalar, 4>::LoadUnaligned(b + q);
                for (int t = 0; t < 4; ++t) ci[position[B._idx[q + t]]] += products[t];
            }
            if ((end - q) % 2 == 1) {
                ci[position[B._idx[q]]] = std::fma(aij, b[q], ci[position[B._idx[q]]]);
                ++q;
            }
            for (; q < end; ++q) ci[position[B._idx[q]]] = std::fma(aij, b[q], ci[position[B._idx[q]]]);
        }
    }
}

}  // namespace details

template <typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
template <typename XAccessor, typename YAccessor>
void SparseMatrix<Scalar, OffsetType, IndexType, Storage>::AccessorApplyToRange(const XAccessor& x, const YAccessor& y,
                                                                                int rowBegin, int rowEnd,
                                                                                int numCols) const {
    const int n = rowEnd - rowBegin;
    if (n <= 0) return;
    const int work = 2 * (_ptr[rowEnd] - _ptr[rowBegin]) * ((numCols + 1) / 2);
    ParallelForRange("SparseMatrixProduct", rowBegin, rowEnd, details::ProductMinChunk(n, work), n,
                     [&](int first, int last) {
                         if constexpr (details::kIsColMajor<XAccessor>) {
                             details::SparseRowsColMajor(*this, x, y, first, last, numCols);
                         } else {
                             details::SparseRowsRowMajor(*this, x, y, first, last, numCols);
                         }
                     });
}

template <typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
template <typename X, typename Y>
void SparseMatrix<Scalar, OffsetType, IndexType, Storage>::ApplyToRange(const X& x, Y&& y, int rowBegin,
                                                                        int rowEnd) const {
    AccessorApplyToRange(details::MakeAccessor(x), details::MakeWriteAccessor(y), rowBegin, rowEnd, x.Cols());
}

template <typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
template <typename X, typename Y>
void SparseMatrix<Scalar, OffsetType, IndexType, Storage>::Apply(const X& x, Y&& y) const {
    ApplyToRange(x, y, 0, Rows());
}

// C = A B for two compressed-row matrices: the pattern by composing the two patterns (rows
// sorted), then the values row by row in parallel chunks of about 250 result entries.
template <typename SA, typename OA, typename IA, template <typename> class StA, typename SB, typename OB, typename IB,
          template <typename> class StB>
SparseMatrix<std::remove_const_t<SA>> operator*(const SparseMatrix<SA, OA, IA, StA>& A,
                                                const SparseMatrix<SB, OB, IB, StB>& B) {
    using Scalar = std::remove_const_t<SA>;
    static_assert(std::is_same_v<Scalar, std::remove_const_t<SB>>, "operands of one scalar type");
    TAVIK_ASSERT(A.Cols() == B.Rows(), "Inconsistent matrix dimensions");
    // going on after a mismatch must not read past B's rows: the product stops at B's last row
    if (A.Cols() != B.Rows()) return SparseMatrix<Scalar>();
    using View = Graph<int const, int const, details::SpanCI>;
    const View patternA(details::SpanCI<int const>(A._ptr.data(), isize(A._ptr)),
                        details::SpanCI<int const>(A._idx.data(), isize(A._idx)));
    const View patternB(details::SpanCI<int const>(B._ptr.data(), isize(B._ptr)),
                        details::SpanCI<int const>(B._idx.data(), isize(B._idx)));
    SparseMatrix<Scalar> C(B.Cols(), Traverse(patternA, patternB).SortTargets(std::less<int>()));
    const int m = A.Rows();
    const int stored = C.NumNonZeros();
    if (stored > 0) {
        const int minChunk = static_cast<int>(std::min<int64_t>(m, std::max<int64_t>(1, int64_t(m) * 250 / stored)));
        ParallelForRange("SparseMatProduct", 0, m, minChunk, m,
                         [&](int first, int last) { details::SparseMatProduct<Scalar>(A, B, C, first, last); });
    }
    return C;
}

}  // namespace tavik

namespace tavik {

namespace details {
// the accessor layouts of the compiled product instances: column-major (vectors) and row-major
template <typename T>
using ColSourceAccessor = Accessor<T const, 1, -1>;
template <typename T>
using RowSourceAccessor = Accessor<T const, -1, 1>;
template <typename T>
using ColDestAccessor = Accessor<T, 1, -1>;
template <typename T>
using RowDestAccessor = Accessor<T, -1, 1>;
}  // namespace details

extern template class SparseMatrix<float, int, int, DynamicArray>;
extern template class SparseMatrix<double, int, int, DynamicArray>;
extern template class SparseMatrix<float const, int const, int const, details::SpanCI>;
extern template class SparseMatrix<double const, int const, int const, details::SpanCI>;
extern template class SparseMatrix<float, int const, int const, details::SpanCI>;

// one instance of a product through accessors: `Extern` is `extern` or empty
#define TAVIK_PRODUCT_INSTANCE(Extern, Matrix, X, Y) \
    Extern template void Matrix::AccessorApplyToRange<X, Y>(const X&, const Y&, int, int, int) const;
#define TAVIK_STORE(Acc) details::DestinationAccessor<details::DestOp::Store, Acc>
#define TAVIK_ADD(Acc) details::DestinationAccessor<details::DestOp::Add, Acc>
// y = A x through every accessor layout the solvers, the products and the assignments use
#define TAVIK_SPARSE_PRODUCT_INSTANCES(Extern)                                                       \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrix<float>, details::ColSourceAccessor<float>,           \
                           details::ColDestAccessor<float>)                                          \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrix<float>, details::ColSourceAccessor<float>,           \
                           TAVIK_STORE(details::ColDestAccessor<float>))                             \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrixView<float const>, details::ColSourceAccessor<float>, \
                           details::ColDestAccessor<float>)                                          \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrixView<float const>, details::ColSourceAccessor<float>, \
                           TAVIK_ADD(details::ColDestAccessor<float>))                               \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrixView<float const>, details::ColSourceAccessor<float>, \
                           TAVIK_STORE(details::ColDestAccessor<float>))                             \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrix<float>, details::RowSourceAccessor<float>,           \
                           details::RowDestAccessor<float>)                                          \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrix<float>, details::RowSourceAccessor<float>,           \
                           TAVIK_STORE(details::RowDestAccessor<float>))                             \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrixView<float>, details::RowSourceAccessor<float>,       \
                           TAVIK_STORE(details::ColDestAccessor<float>))                             \
    TAVIK_PRODUCT_INSTANCE(Extern, SparseMatrix<double>, details::ColSourceAccessor<double>,         \
                           details::ColDestAccessor<double>)

TAVIK_SPARSE_PRODUCT_INSTANCES(extern)

extern template SparseMatrix<float> operator*(const SparseMatrix<float>&, const SparseMatrix<float>&);
extern template SparseMatrix<double> operator*(const SparseMatrix<double>&, const SparseMatrix<double>&);

}  // namespace tavik
