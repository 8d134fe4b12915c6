/*
 * Keeps source files that include this header from compiling the driver behind ParallelPCG
 * themselves: for the argument lists below, Run and RunSpread are linked from one explicit
 * instantiation. ParallelPCG stays an ordinary function template, compiled in its caller, and
 * forwards to the driver whose seven arguments equal its own. Run tries RunSpread and otherwise
 * calls PCG with the same types, so one entry covers both paths. A combination without an entry
 * still compiles, because the included header holds the definitions, but then in each source file
 * that uses it.
 */
#pragma once
// The parallel conjugate-gradient instances the linear-solver front calls, compiled once in
// src/linear_algebra/krylov/parallel_pcg_*.cpp and src/solvers/parallel_pcg_*.cpp: every operator
// kind of the front, plain and with low-rank terms, under each of the three criteria, with the
// applier of the current preconditioner. Each falls back to the PCG instance of its pair.
#include <tavik_core/linear_algebra/krylov/parallel_pcg.h>
#include <tavik_core/solvers/low_rank_augmented_pcg.h>

namespace tavik::krylov::details {

// clang-format off
extern template struct ParallelPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// The criterion argument selects, at compile time through its kNorm, the reference RunSpread
// computes from r = b before placing tasks. With r = (3, 4) and a preconditioner that halves, z =
// (1.5, 2): the residual norm takes dot(r, r) = 25 and skips the preconditioner, the
// preconditioned one takes dot(z, z) = 6.25, the remaining case dot(r, z) = 12.5.
extern template struct ParallelPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// Op is deduced from the caller's argument without conversions, so an operator passed as a view is
// not served by the pcg::Dense entries.
extern template struct ParallelPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// An entry needs a matching explicit instantiation definition in the program: one added only here
// compiles, then fails to link once a caller uses it.
extern template struct ParallelPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The factory argument reaches only the sequential fallback; RunSpread does not take it, yet it is
// still part of the type that must match.
extern template struct ParallelPcgDriver<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The applier cannot be swapped freely: Run asserts at compile time that it is PrecApplyer<float>,
// low-rank operators included.
extern template struct ParallelPcgDriver<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct ParallelPcgDriver<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// clang-format on

}  // namespace tavik::krylov::details
