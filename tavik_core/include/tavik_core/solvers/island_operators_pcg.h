#pragma once
// The conjugate gradient over the island operator: its product is IslandOperators::Apply (the
// worker split of the first product, kept for the rest of the solve), Ap neither resized nor
// sized by the solver. The instances are compiled once in src/solvers/island_operators_pcg.cpp.
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>
#include <tavik_core/solvers/island_operators.h>

namespace tavik::krylov::details {

template <>
struct OperatorProduct<IslandOperators<float>> : OwnSizes {
    template <typename V, typename Y>
    static void Apply(const IslandOperators<float>& a, const V& v, Y& y) {
        a.Apply(v, y);
    }
};

namespace pcg {
using Island = IslandOperators<float>;
}  // namespace pcg

// clang-format off
extern template struct PcgIteration<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::PrecL2, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::Induced, pcg::ConstFactory>;
extern template struct PcgIteration<pcg::Island, pcg::Rhs, pcg::Sol, pcg::Applier, UsualDot, pcg::L2, pcg::Factory>;
// clang-format on

}  // namespace tavik::krylov::details
