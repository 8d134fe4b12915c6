/*
 * Suppresses implicit instantiation of the asynchronous solver driver in each source that includes
 * this header, so the driver's non-inline members are generated only where the matching explicit
 * instantiation definitions are compiled, and callers link against those. The list is a full
 * product of eleven operator types and three criteria, 33 declarations, and the right-hand side,
 * solution, applier, dot product and factory arguments are the same in all of them. The
 * declarations hold no state and run nothing; they only need the driver template and the aliases
 * to be declared first, which the includes provide.
 */
#pragma once
// The asynchronous conjugate-gradient instances the linear-solver front calls, compiled once in
// src/linear_algebra/krylov/async_pcg_*.cpp and src/solvers/async_pcg_*.cpp: every operator kind
// of the front, plain and with low-rank terms, under each of the three criteria, with the applier
// of the current preconditioner.
#include <tavik_core/linear_algebra/krylov/async_pcg.h>
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>
#include <tavik_core/solvers/low_rank_augmented_pcg.h>

namespace tavik::krylov::details {

// clang-format off
extern template struct AsyncPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
// The criterion is a template argument, so each one yields a distinct driver type with its own
// code. A declaration here without a matching definition in some source shows up as an unresolved
// symbol at link time, not as a compile error here.
extern template struct AsyncPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::Dense, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The owning and the view form of a dense operator are separate template arguments, so neither
// instance serves the other and both need their three lines.
extern template struct AsyncPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::DenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The block size is part of the operator type, which is why sizes 3 and 4 are listed separately;
// another size would need its own three declarations and definitions.
extern template struct AsyncPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::BlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::BlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::Sparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// From here on only the operator argument differs from the plain groups above; the applier type
// stays the same, so the low-rank terms enter the driver's type through the operator alone.
extern template struct AsyncPcgDriver<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The dense low-rank case is declared for the view alias only; there is no counterpart for
// pcg::Dense, so six plain operators face five low-rank ones.
extern template struct AsyncPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct AsyncPcgDriver<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
// Extending the set keeps the product complete: a new operator adds three lines, a new criterion
// eleven, each with its definition in a source.
extern template struct AsyncPcgDriver<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// clang-format on

}  // namespace tavik::krylov::details
