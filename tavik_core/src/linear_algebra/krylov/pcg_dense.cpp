// The conjugate gradient over owning and viewed dense operators.
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>

namespace tavik::krylov::details {

// clang-format off
template struct PcgIteration<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// The three norms L2, PrecL2 and Induced are each paired with ConstFactory, while Factory is
// paired with L2 alone.
template struct PcgIteration<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// The viewed operator repeats the same four combinations as the owning one. The two lists are kept
// in step by hand, so a norm or factory added to one has to be added to the other for both
// operators to offer it.
template struct PcgIteration<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct PcgIteration<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct PcgIteration<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
template struct PcgIteration<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// clang-format on

}  // namespace tavik::krylov::details
