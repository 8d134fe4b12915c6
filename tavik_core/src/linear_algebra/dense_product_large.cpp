// Instances of the large product listed in dense_product_large.inc.
#include <tavik_core/linear_algebra/dense_product_large_inl.h>

namespace tavik::details {

// One row of the list: scalar, destination operation, layouts of C, A and B, and the factor's type.
#define TAVIK_LARGE_PRODUCT(T, Op, C, A, B, MulT)                                                                   \
    template void LargeProductDriver<T, DestinationAccessor<DestOp::Op, large_product::layout::C<T>>,                \
                                     large_product::layout::A<const T>, large_product::layout::B<const T>, MulT>( \
        const DestinationAccessor<DestOp::Op, large_product::layout::C<T>>&, const large_product::layout::A<const T>&, \
        const large_product::layout::B<const T>&, int, int, int, Multiplier<MulT>);

#include <tavik_core/linear_algebra/dense_product_large.inc>

}  // namespace tavik::details
