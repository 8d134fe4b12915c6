// Instances of the large product listed in dense_product_large.inc.
#include <tavik_core/linear_algebra/dense_product_large_inl.h>

namespace tavik::details {

#define TAVIK_LARGE_PRODUCT(...) TAVIK_LARGE_PRODUCT_INSTANCE(, __VA_ARGS__)
#include <tavik_core/linear_algebra/dense_product_large.inc>
#undef TAVIK_LARGE_PRODUCT

TAVIK_TALL_LARGE_PRODUCTS()

}  // namespace tavik::details
