#pragma once
// What the instance lists dense_product_along_m_*.inc are made of: the layouts of their rows and
// the row macro, which each instance file expands into explicit instances of the driver.
#include <tavik_core/linear_algebra/dense_product_along_m_inl.h>
#include <tavik_core/linear_algebra/matrix_evaluate.h>

#include <type_traits>

namespace tavik::details::along_m::layout {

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

}  // namespace tavik::details::along_m::layout

// One row of a list: scalar, destination operation, destination layout, left and right operand
// layouts, M, N, K (-1 at run time) and the factor's type.
#define TAVIK_ALONG_M(T, Op, C, A, B, M, N, K, MulT)                                                         \
    template void AlongMDriver<T, DestinationAccessor<DestOp::Op, along_m::layout::C<T>>,                    \
                               along_m::layout::A<const T>, along_m::layout::B<const T>, M, N, K, MulT>(     \
        const DestinationAccessor<DestOp::Op, along_m::layout::C<T>>&, const along_m::layout::A<const T>&, \
        const along_m::layout::B<const T>&, IntOrEmpty<M>, IntOrEmpty<N>, IntOrEmpty<K>, Multiplier<MulT>);

// One kernel that code calls directly, with its height first.
#define TAVIK_ROW_BLOCK(Rows, T, Op, C, A, B, M, N, K, MulT)                                                  \
    template void DirectRowBlockProductSimdAlongM<Rows, T, DestinationAccessor<DestOp::Op, along_m::layout::C<T>>&, \
                                                  along_m::layout::A<const T>, along_m::layout::B<const T>, M, N, K,  \
                                                  MulT>(DestinationAccessor<DestOp::Op, along_m::layout::C<T>>&,      \
                                                        const along_m::layout::A<const T>&,                           \
                                                        const along_m::layout::B<const T>&, IntOrEmpty<M>,             \
                                                        IntOrEmpty<N>, IntOrEmpty<K>, Multiplier<MulT>, int);
