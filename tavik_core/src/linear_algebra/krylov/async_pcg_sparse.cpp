// The asynchronous conjugate gradient over block-sparse (3 x 3, 4 x 4) and compressed-row views.
#include <tavik_core/linear_algebra/krylov/async_pcg_instances.h>

namespace tavik::krylov::details {

// clang-format off
template struct AsyncPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// These lines differ from their neighbours only in the operator type and the sixth argument.
// Changing any other argument on one line alone would instantiate a different driver type.
template struct AsyncPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The block size is part of the operator type, so 4 x 4 blocks get their own three instances
// beside the 3 x 3 ones.
template struct AsyncPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The compressed-row operator goes through the same driver template; only the first argument tells
// it apart from the block forms.
template struct AsyncPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// clang-format on

}  // namespace tavik::krylov::details
