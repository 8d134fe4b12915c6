// The conjugate gradient over the island operator.
#include <tavik_core/solvers/island_operators_pcg.h>

namespace tavik::krylov::details {

// clang-format off
template struct PcgIteration<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct PcgIteration<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// clang-format on

}  // namespace tavik::krylov::details
