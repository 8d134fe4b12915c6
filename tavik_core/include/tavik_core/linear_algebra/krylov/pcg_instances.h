/*
 * Fixes the exact template arguments for which including units do not instantiate
 * PcgIteration::Run themselves but link to one explicit instantiation. PCG deduces its types from
 * the call and forwards them unchanged to PcgIteration, so a call reaches one of these instances
 * only when all seven types match the aliases; any other combination still compiles, but is
 * instantiated in the calling unit. Each declaration here needs a matching explicit instantiation
 * definition in the program, or callers that use it fail to link.
 */
#pragma once
// The conjugate-gradient instances the linear-solver front and the other Krylov solvers use,
// compiled once in src/linear_algebra/krylov/pcg_*.cpp: per operator kind, the three criteria
// with the applier of the current preconditioner (front, parallel fallback), and the residual
// criterion with the writable-scalar factory (recycling solver).
#include <tavik_core/linear_algebra/krylov/matrix_factory.h>
#include <tavik_core/linear_algebra/krylov/pcg.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>

namespace tavik::krylov::details {

namespace pcg {

using Rhs = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Applier = tavik::details::PrecApplyer<float>;
using L2 = StatusResidualL2<UsualDot, float>;
using PrecL2 = StatusPreconditionedResidualL2<UsualDot, float>;
using Induced = StatusResidualPreconditionerInduced<UsualDot, float>;
using ConstFactory = TavikMatrixFactory<const float, false>;
using Factory = TavikMatrixFactory<float, false>;

using Dense = Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;
using DenseView = Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>;
using BlockSparse3 = BlockSparseMatrixView<const float, 3>;
using BlockSparse4 = BlockSparseMatrixView<const float, 4>;
using Sparse = SparseMatrixView<const float>;

}  // namespace pcg

// clang-format off
extern template struct PcgIteration<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// With a criterion other than the plain residual, Run applies the preconditioner before each
// measurement, so even a solve that stops at iteration 0 has applied it twice: once for the
// reference from b, once for the first residual.
extern template struct PcgIteration<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
// The induced criterion measures r . z itself, so Run takes rz from status.normSq and saves one
// dot product per iteration.
extern template struct PcgIteration<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The factory is part of the instance's type although Run only calls CreateVector on it, so this
// combination needs its own line.
extern template struct PcgIteration<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
extern template struct PcgIteration<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// The block size belongs to the operator type, so sizes 3 and 4 each need their own four lines.
extern template struct PcgIteration<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
extern template struct PcgIteration<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// Matches only a view with const float values; an operator type that merely converts to it is
// deduced as itself and misses these instances.
extern template struct PcgIteration<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// clang-format on

}  // namespace tavik::krylov::details
