// Instances of the products along K listed in dense_product_along_k.inc.
#include <tavik_core/linear_algebra/dense_product_along_k_inl.h>

namespace tavik::details {

#define TAVIK_ALONG_K(...) TAVIK_ALONG_K_INSTANCE(, __VA_ARGS__)
#define TAVIK_ALONG_K_BLOCK(...) TAVIK_ALONG_K_BLOCK_INSTANCE(, __VA_ARGS__)
#include <tavik_core/linear_algebra/dense_product_along_k.inc>
#undef TAVIK_ALONG_K
#undef TAVIK_ALONG_K_BLOCK

}  // namespace tavik::details
