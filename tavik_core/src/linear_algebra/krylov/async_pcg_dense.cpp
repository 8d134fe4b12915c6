// The asynchronous conjugate gradient over dense matrices and views, plain and with low-rank terms.
#include <tavik_core/linear_algebra/krylov/async_pcg_instances.h>

namespace tavik::krylov::details {

// clang-format off
template struct AsyncPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// Each operator type is instantiated with the same three sixth arguments, L2, PrecL2 and Induced,
// while the other arguments stay fixed. A new operator type needs all three lines to match.
template struct AsyncPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The view is a separate template argument from the owning matrix, so it needs its own set of
// instances.
template struct AsyncPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// An explicit instantiation with a given argument list may be defined only once in a program, so
// these lines must not be repeated in another source file.
template struct AsyncPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
template struct AsyncPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// clang-format on

}  // namespace tavik::krylov::details
