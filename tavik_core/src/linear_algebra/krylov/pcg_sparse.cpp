// The conjugate gradient over block-sparse (3 x 3 and 4 x 4 blocks) and compressed-row views.
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>

namespace tavik::krylov::details {

// clang-format off
template struct PcgIteration<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// Each operator kind gets the same four lines: three norms with ConstFactory, then L2 with
// Factory.
template struct PcgIteration<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// The block size is part of the operator type, so 4 x 4 blocks need a full set of their own and
// share no instance with the 3 x 3 ones.
template struct PcgIteration<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct PcgIteration<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// The compressed-row operator completes the list at twelve instances. A further operator kind
// would need four more lines to match, and a further norm one line per operator kind.
template struct PcgIteration<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct PcgIteration<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// clang-format on

}  // namespace tavik::krylov::details
