/*
 * Answers the CUDA query with a constant no, probing nothing.
 */
#include <tavik/solver_enums.h>

namespace tavik {

bool IsCudaAvailable() { return false; }

}  // namespace tavik
