#pragma once
// The driver of the products along M: the rows of C in blocks of 32, at most one block of 24 or
// 16, then one block of the exact 1 to 15 rows left: the 32-, 24- and 16-row kernels, and one remainder
// body for every height below 16 (it reads and writes exactly the rows left and gives each row
// the bits of a kernel of that height, at a small fraction of 15 kernels' code). Included only
// by the files that instantiate the products along M (the instance lists
// dense_product_along_m_*.inc); other code calls `DirectProductSimdAlongM` of dense_product.h.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/product_overlap.h>
#include <tavik_core/linear_algebra/row_block_product_inl.h>
#include <tavik_core/linear_algebra/three_by_three_product_inl.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace tavik::details {

// the body below is seen here: the dispatch instantiates it in place
template <>
struct AlongMBodyVisible<float> : std::true_type {};
template <>
struct AlongMBodyVisible<double> : std::true_type {};

namespace along_m {

// The most rows: the first row of a block plus 32 stays a 32-bit int.
inline constexpr int kMaxRows = 2147483647 - 32;
// The rows of a panel of one column held in memory: four pages of a column of A.
inline constexpr int kPanelBytes = 16384;

// Operand types under which the kernels are compiled: every column-major operand with a run-time
// column stride (a view or an evaluated temporary) as one accessor, and a stride that no element
// of the product reads (the column stride of a one-column B or C, of a one-column A) made
// run-time, so that instances differing only there share one body.
template <typename Acc, bool kOneColumn>
auto Canonical(const Acc& acc) {
    using Scalar = std::remove_pointer_t<decltype(acc.Ptr(0, 0))>;
    constexpr int kRow = Acc::kRowStride, kCol = Acc::kColStride;
    if constexpr (kRow == 1 && (kCol == -1 || kOneColumn)) {
        return Accessor<Scalar, 1, -1>(acc.Ptr(0, 0), kOneColumn ? 0 : acc.ColStrideValue());
    } else if constexpr (kOneColumn) {
        return Accessor<Scalar, kRow, 1>(acc.Ptr(0, 0), acc.RowStrideValue());
    } else {
        return Accessor<Scalar, kRow, kCol>(acc.Ptr(0, 0), kRow == -1 ? acc.RowStrideValue() : acc.ColStrideValue(),
                                            acc.ColStrideValue());
    }
}

// The driver's preconditions, checked in builds with the internal checks: the row count, K
// within a fixed leading dimension of B, and C sharing no element with A or B.
#if TAVIK_ENABLE_CHECKS
template <typename Dest, typename Lhs, typename Rhs>
void CheckArguments(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, int n, int k) {
    TAVIK_ASSERT(m <= kMaxRows, "row count %d above %d", m, kMaxRows);
    if constexpr (Rhs::kRowStride == 1 && Rhs::kColStride > 1)
        TAVIK_ASSERT(n <= 1 || k <= Rhs::kColStride, "inner size %d above the leading dimension %d of B", k,
                     Rhs::kColStride);
    if constexpr (Rhs::kColStride == 1 && Rhs::kRowStride > 1)
        TAVIK_ASSERT(k <= 1 || n <= Rhs::kRowStride, "column count %d above the row stride %d of B", n,
                     Rhs::kRowStride);
    product::AssertNoOverlap(dest, lhs, rhs, m, n, k);
}
#endif

}  // namespace along_m

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void AlongMDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                  IntOrEmpty<K> k, Multiplier<MulT> mul) {
    const int numRows = m;
#if TAVIK_ENABLE_CHECKS
    along_m::CheckArguments(dest, lhs, rhs, m, n, k);
#endif
    // no element to write: the row walk below would still visit every block
    if (numRows <= 0 || int(n) <= 0) return;
    using C = DestinationAccessor<Dest::kOp, decltype(along_m::Canonical<Dest, N == 1>(dest))>;
    using A = decltype(along_m::Canonical<Lhs, K == 1>(lhs));
    using B = decltype(along_m::Canonical<Rhs, N == 1>(rhs));
    C c(along_m::Canonical<Dest, N == 1>(dest));
    const A a = along_m::Canonical<Lhs, K == 1>(lhs);
    const B b = along_m::Canonical<Rhs, N == 1>(rhs);
    const IntOrEmpty<-1> rows(numRows);
    const auto block = [&]<int Rows>(int rowStart) {
        TAVIK_ASSERT(numRows - rowStart >= Rows, "block of %d rows from row %d past %d rows", Rows, rowStart, numRows);
        DirectRowBlockProductSimdAlongM<Rows, Scalar, C&, A, B, -1, N, K, MulT>(c, a, b, rows, n, k, mul, rowStart);
    };
    // one register of rows at a time, its three columns of A read once
    if constexpr (N == 3 && K == 3 && A::kRowStride == 1 && C::kRowStride == 1 && std::is_void_v<MulT>) {
        const along_m::ThreeByThreeProduct<Scalar> product(b);
        product(c, a, numRows);
        return;
    }
    // counted as rows left, which cannot overflow
    int r = 0;
    // a long single column over many terms: whole panels of 32-row blocks held in memory first
    // (the same bits per row), the rest in blocks as below
    if constexpr (N == 1 && K == -1 && A::kRowStride == 1 && C::kRowStride == 1) {
        constexpr int kPanel = along_m::kPanelBytes / int(sizeof(Scalar));
        if (int(k) >= 4)
            for (; numRows - r >= kPanel; r += kPanel)
                row_block::PanelColumnProduct<kPanel, C::kOp>(c.data + r, a.Ptr(r, 0), a.ColStrideValue(),
                                                                b.Ptr(0, 0), b.RowStrideValue(), int(k), mul);
    }
    for (; numRows - r >= 32; r += 32) block.template operator()<32>(r);
    // 24 rows left (a Jacobian's transpose of 24 columns) in one pass over A, not two
    if (numRows - r >= 24) {
        block.template operator()<24>(r);
        r += 24;
    } else if (numRows - r >= 16) {
        block.template operator()<16>(r);
        r += 16;
    }
    if (r < numRows)
        RemainderRowsProductSimdAlongM<Scalar, C&, A, B, -1, N, K, MulT>(c, a, b, rows, n, k, mul, r, numRows - r);
}

// One row of the lists dense_product_along_m_*.inc as an explicit instance, declared (Extern =
// extern) or defined (empty): scalar, destination operation, destination layout, left and right
// operand layouts, M, N, K (-1 at run time) and the factor's type; a kernel that code calls
// directly has its height first.
#define TAVIK_ALONG_M_INSTANCE(Extern, T, Op, C, A, B, M, N, K, MulT)                                             \
    Extern template void AlongMDriver<T, DestinationAccessor<DestOp::Op, along_m::layout::C<T>>,                   \
                                      along_m::layout::A<const T>, along_m::layout::B<const T>, M, N, K, MulT>(    \
        const DestinationAccessor<DestOp::Op, along_m::layout::C<T>>&, const along_m::layout::A<const T>&,       \
        const along_m::layout::B<const T>&, IntOrEmpty<M>, IntOrEmpty<N>, IntOrEmpty<K>, Multiplier<MulT>);
#define TAVIK_ROW_BLOCK_INSTANCE(Extern, Rows, T, Op, C, A, B, M, N, K, MulT)                                      \
    Extern template void DirectRowBlockProductSimdAlongM<Rows, T, DestinationAccessor<DestOp::Op, along_m::layout::C<T>>&, \
                                                         along_m::layout::A<const T>, along_m::layout::B<const T>, M, N,  \
                                                         K, MulT>(DestinationAccessor<DestOp::Op, along_m::layout::C<T>>&, \
                                                                  const along_m::layout::A<const T>&,                   \
                                                                  const along_m::layout::B<const T>&, IntOrEmpty<M>,     \
                                                                  IntOrEmpty<N>, IntOrEmpty<K>, Multiplier<MulT>, int);

// the listed instances are compiled once, in the library (dense_product_along_m_*.cpp): code that
// sees the bodies links those instead of compiling its own
#define TAVIK_ALONG_M(...) TAVIK_ALONG_M_INSTANCE(extern, __VA_ARGS__)
#define TAVIK_ROW_BLOCK(...) TAVIK_ROW_BLOCK_INSTANCE(extern, __VA_ARGS__)
#include <tavik_core/linear_algebra/dense_product_along_m_float.inc>
#include <tavik_core/linear_algebra/dense_product_along_m_float_fixed.inc>
#include <tavik_core/linear_algebra/dense_product_along_m_double.inc>
#undef TAVIK_ALONG_M
#undef TAVIK_ROW_BLOCK

}  // namespace tavik::details
