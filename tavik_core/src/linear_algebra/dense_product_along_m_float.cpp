// Instances of the products along M listed in dense_product_along_m_float.inc.
#include "dense_product_along_m_instances.h"

namespace tavik::details {

#include <tavik_core/linear_algebra/dense_product_along_m_float.inc>

}  // namespace tavik::details
