#pragma once
// Which driver instances the library compiles: the layouts of the rows of the instance lists
// (dense_product_*.inc, one row per instance) and, read from the same lists, the flags the
// dispatch of dense_product.h tests before it calls a driver. Included by dense_product.h only.
#include <tavik_core/linear_algebra/base_tools.h>
#include <tavik_core/linear_algebra/matrix_accessor.h>

#include <type_traits>

namespace tavik::details {

// True for the driver instances of exactly these types that the lists below name.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
inline constexpr bool kHasAlongMInstance = false;
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int N, int K, typename MulT>
inline constexpr bool kHasAlongKInstance = false;
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, typename MulT>
inline constexpr bool kHasLargeProductInstance = false;

// Specialised true for float and double by the header that holds a driver's body
// (dense_product_*_inl.h): where the body is seen, every instance compiles in place.
template <typename Scalar>
struct AlongMBodyVisible : std::false_type {};
template <typename Scalar>
struct AlongKBodyVisible : std::false_type {};
template <typename Scalar>
struct LargeProductBodyVisible : std::false_type {};

// an evaluated operand (matrix_evaluate.h)
template <typename Scalar, int Rows, int Cols, krylov::Ownership O>
struct TempAccessor;

namespace along_m::layout {

// T is the scalar as the accessor holds it (const for an operand).
template <typename T>
using Col = Accessor<T, 1, -1>;
template <typename T>
using Row = Accessor<T, -1, 1>;
// column-major with a fixed leading dimension
template <typename T>
using Col1 = Accessor<T, 1, 1>;
template <typename T>
using Col3 = Accessor<T, 1, 3>;
template <typename T>
using Col4 = Accessor<T, 1, 4>;
template <typename T>
using Col6 = Accessor<T, 1, 6>;
template <typename T>
using Col9 = Accessor<T, 1, 9>;
template <typename T>
using Col11 = Accessor<T, 1, 11>;
template <typename T>
using Col12 = Accessor<T, 1, 12>;
template <typename T>
using Col96 = Accessor<T, 1, 96>;
// row-major with a fixed row stride
template <typename T>
using Rows3 = Accessor<T, 3, 1>;
template <typename T>
using Rows4 = Accessor<T, 4, 1>;
template <typename T>
using Rows6 = Accessor<T, 6, 1>;
template <typename T>
using Rows9 = Accessor<T, 9, 1>;
template <typename T>
using Rows12 = Accessor<T, 12, 1>;
// an evaluated operand: M x K, a vector, or K columns fixed
template <int Cols>
struct TempOf {
    template <typename T>
    using Type = TempAccessor<std::remove_const_t<T>, -1, Cols, krylov::Ownership::Owner>;
};
template <typename T>
using Temp = TempOf<-1>::Type<T>;
template <typename T>
using TempVec = TempOf<1>::Type<T>;
template <typename T>
using Temp3 = TempOf<3>::Type<T>;
template <typename T>
using Temp6 = TempOf<6>::Type<T>;
template <typename T>
using Temp9 = TempOf<9>::Type<T>;
template <typename T>
using Temp11 = TempOf<11>::Type<T>;
template <typename T>
using Temp12 = TempOf<12>::Type<T>;

}  // namespace along_m::layout

namespace along_k::layout {
template <typename T>
using Col = Accessor<T, 1, -1>;
template <typename T>
using Row = Accessor<T, -1, 1>;
}  // namespace along_k::layout

namespace large_product::layout {
template <typename T>
using Col = Accessor<T, 1, -1>;
template <typename T>
using Row = Accessor<T, -1, 1>;
}  // namespace large_product::layout

#define TAVIK_ALONG_M(T, Op, C, A, B, M, N, K, MulT)                                                              \
    template <>                                                                                                   \
    inline constexpr bool kHasAlongMInstance<T, DestinationAccessor<DestOp::Op, along_m::layout::C<T>>,           \
                                             along_m::layout::A<const T>, along_m::layout::B<const T>, M, N, K, \
                                             MulT> = true;
#define TAVIK_ROW_BLOCK(Rows, T, Op, C, A, B, M, N, K, MulT)
#define TAVIK_ALONG_K(T, Op, C, A, B, N, K, MulT)                                                                \
    template <>                                                                                                   \
    inline constexpr bool kHasAlongKInstance<T, DestinationAccessor<DestOp::Op, along_k::layout::C<T>>,           \
                                             along_k::layout::A<const T>, along_k::layout::B<const T>, N, K,    \
                                             MulT> = true;
#define TAVIK_ALONG_K_BLOCK(R, T, Op, C, A, B, N, K, MulT)
#define TAVIK_LARGE_PRODUCT(T, Op, C, A, B, MulT)                                                                 \
    template <>                                                                                                   \
    inline constexpr bool kHasLargeProductInstance<T, DestinationAccessor<DestOp::Op, large_product::layout::C<T>>, \
                                                   large_product::layout::A<const T>,                            \
                                                   large_product::layout::B<const T>, MulT> = true;

#include <tavik_core/linear_algebra/dense_product_along_m_float.inc>
#include <tavik_core/linear_algebra/dense_product_along_m_float_fixed.inc>
#include <tavik_core/linear_algebra/dense_product_along_m_double.inc>
#include <tavik_core/linear_algebra/dense_product_along_k.inc>
#include <tavik_core/linear_algebra/dense_product_large.inc>

#undef TAVIK_ALONG_M
#undef TAVIK_ROW_BLOCK
#undef TAVIK_ALONG_K
#undef TAVIK_ALONG_K_BLOCK
#undef TAVIK_LARGE_PRODUCT

}  // namespace tavik::details
