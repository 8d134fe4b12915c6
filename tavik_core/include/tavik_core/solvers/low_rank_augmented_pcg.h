/*
 * Plugs the rank-corrected operator into the PCG templates and declares which solver instances are
 * compiled elsewhere. A solve reaches the operator through the OperatorProduct specialization,
 * which forwards to the operator's own range product, so the correction is picked up without
 * forming the corrected matrix. The specialization has to come before the instance declarations
 * and any use that would otherwise select the primary template.
 */
#pragma once
// The conjugate gradient over the quasi-Newton operators: both products go through
// LowRankAugmentedMatrix::ApplyToRange over all rows, the work vector neither resized nor sized
// by the solver. The instances are compiled once in src/solvers/low_rank_augmented_pcg*.cpp.
#include <tavik_core/solvers/island_operators_pcg.h>
#include <tavik_core/solvers/low_rank_augmented_matrix.h>

namespace tavik::krylov::details {

template <typename W>
struct OperatorProduct<LowRankAugmentedMatrix<W>> : OwnSizes {
    // y must already hold a.Rows() rows and as many columns as v, because ApplyToRange writes
    // through its data pointer. It must not share storage with v: the wrapped operator's product
    // overwrites y before the low-rank term reads v again.
    template <typename V, typename Y>
    static void Apply(const LowRankAugmentedMatrix<W>& a, const V& v, Y& y) {
        // The full range meets the block-alignment rule of block-sparse operators. For one column
        // and a square operator of two or more rows, the term is evaluated as U (V^T v): with 10
        // terms and 300 rows, 6000 > 990000 is false.
        a.ApplyToRange(v, y, 0, a.Rows());
    }
};

namespace pcg {
using LowRankIsland = LowRankAugmentedMatrix<Island>;
using LowRankBlockSparse3 = LowRankAugmentedMatrix<BlockSparse3>;
using LowRankBlockSparse4 = LowRankAugmentedMatrix<BlockSparse4>;
using LowRankSparse = LowRankAugmentedMatrix<Sparse>;
using LowRankDenseView = LowRankAugmentedMatrix<DenseView>;
}  // namespace pcg

// clang-format off
extern template struct PcgIteration<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// The mutable factory is paired with the L2 criterion alone, matching LinearSolver's AugmentedPCG
// call, which uses a residual-L2 criterion whatever norm was requested.
extern template struct PcgIteration<pcg::LowRankIsland, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
extern template struct PcgIteration<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankBlockSparse3, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
extern template struct PcgIteration<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankBlockSparse4, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
extern template struct PcgIteration<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankSparse, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
extern template struct PcgIteration<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
// An instance declared here needs its explicit definition in a source file, or uses of its
// non-inline members can fail to link.
extern template struct PcgIteration<pcg::LowRankDenseView, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// clang-format on

}  // namespace tavik::krylov::details
