#pragma once
// The row macros of the instance lists dense_product_along_m_*.inc (their layouts are in
// dense_product_instance_lists.h), which each instance file expands into explicit instances.
#include <tavik_core/linear_algebra/dense_product_along_m_inl.h>
#include <tavik_core/linear_algebra/matrix_evaluate.h>

#include <type_traits>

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
