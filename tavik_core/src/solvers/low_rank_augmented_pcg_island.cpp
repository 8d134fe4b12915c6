// The conjugate gradient over the quasi-Newton island and dense-view operators.
#include <tavik_core/solvers/low_rank_augmented_pcg.h>

namespace tavik::krylov::details {

// clang-format off
template struct PcgIteration<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// Only the norm argument differs between this line and its neighbours; L2, PrecL2 and Induced give
// three distinct types, each needing its own line.
template struct PcgIteration<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// Factory is paired with L2 alone, while ConstFactory comes with all three norms. Another norm
// with Factory would need a line of its own.
template struct PcgIteration<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// The dense view repeats the island's four combinations, so a combination added for one operator
// is not thereby available for the other.
template struct PcgIteration<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// clang-format on

}  // namespace tavik::krylov::details
