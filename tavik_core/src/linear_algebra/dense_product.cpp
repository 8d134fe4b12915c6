/*
 * Expands the dense product instance macro once, inside namespace tavik::details.
 */
#include <tavik_core/linear_algebra/dense_product.h>

namespace tavik::details {

TAVIK_DO_PRODUCT_INSTANCES()

}  // namespace tavik::details
