// The conjugate gradient over the quasi-Newton block-sparse (3 x 3 and 4 x 4) and compressed-row
// operators.
#include <tavik_core/solvers/low_rank_augmented_pcg.h>

namespace tavik::krylov::details {

// clang-format off
template struct PcgIteration<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// Instantiating the struct also instantiates its members, so each line here compiles a whole
// iteration for one operator, norm and factory.
template struct PcgIteration<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The one Factory line of this operator, with the L2 norm; the three before it take ConstFactory.
template struct PcgIteration<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// The 4 x 4 blocks make a separate operator type, so all four combinations are spelled out again
// rather than shared with the 3 x 3 ones.
template struct PcgIteration<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// The compressed-row operator closes the list with the same four, which makes twelve
// instantiations: three operators times four combinations. A further operator needs its own four.
template struct PcgIteration<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// clang-format on

}  // namespace tavik::krylov::details
