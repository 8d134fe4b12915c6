// Instances of the products along K listed in dense_product_along_k.inc.
#include <tavik_core/linear_algebra/dense_product_along_k_inl.h>

namespace tavik::details {

// One row of the list: scalar, destination operation, layouts of C, A and B, N and K (-1 at run
// time) and the factor's type.
#define TAVIK_ALONG_K(T, Op, C, A, B, N, K, MulT)                                                              \
    template void AlongKDriver<T, DestinationAccessor<DestOp::Op, along_k::layout::C<T>>,                       \
                               along_k::layout::A<const T>, along_k::layout::B<const T>, N, K, MulT>(        \
        const DestinationAccessor<DestOp::Op, along_k::layout::C<T>>&, const along_k::layout::A<const T>&,   \
        const along_k::layout::B<const T>&, int, IntOrEmpty<N>, IntOrEmpty<K>, const Multiplier<MulT>&);

// One kernel that code calls directly, with its height first.
#define TAVIK_ALONG_K_BLOCK(R, T, Op, C, A, B, N, K, MulT)                                                     \
    template void AlongKBlock<R, T, DestinationAccessor<DestOp::Op, along_k::layout::C<T>>,                     \
                              along_k::layout::A<const T>, along_k::layout::B<const T>, N, K, MulT>(         \
        const DestinationAccessor<DestOp::Op, along_k::layout::C<T>>&, const along_k::layout::A<const T>&,   \
        const along_k::layout::B<const T>&, IntOrEmpty<N>, IntOrEmpty<K>, const Multiplier<MulT>&, int);

#include <tavik_core/linear_algebra/dense_product_along_k.inc>

}  // namespace tavik::details
