#pragma once
// The linear two-node segment of a polyline with a 1-, 2- or 3-point Gauss rule on ξ in [0, 1].
// Element i joins nodes i and (i + 1) mod (node count), so a closed polyline's last element ends
// at node 0.
#include <tavik/nd_array.h>
#include <tavik/span.h>

#include <array>

namespace tavik::segment {

template <int P, int k>
struct Pk1DElement;

template <int k>
struct Pk1DElement<1, k> {
    static_assert(k >= 1 && k <= 3, "segments have 1-, 2- and 3-point rules");
    static constexpr int kNumNodes = 2;
    static constexpr int kNumQuadPoints = k;
    // Gauss–Legendre points on [0, 1] in increasing order, and their weights (sum 1)
    static constexpr std::array<float, k> kPoints = [] {
        if constexpr (k == 1) return std::array<float, 1>{0.5f};
        else if constexpr (k == 2) return std::array<float, 2>{0.21132487f, 0.7886751f};
        else return std::array<float, 3>{0.112701654f, 0.5f, 0.887298346f};
    }();
    static constexpr std::array<float, k> kWeights = [] {
        if constexpr (k == 1) return std::array<float, 1>{1.0f};
        else if constexpr (k == 2) return std::array<float, 2>{0.5f, 0.5f};
        else return std::array<float, 3>{0.277777791f, 0.444444448f, 0.277777791f};
    }();
    // (N_a, N_b) = (1 - ξ_q, ξ_q) per point, first node first
    static constexpr std::array<std::array<float, 2>, k> kBasisEvaluated = [] {
        std::array<std::array<float, 2>, k> rows{};
        for (int q = 0; q < k; ++q) rows[q] = {1.0f - kPoints[q], kPoints[q]};
        return rows;
    }();

    Pk1DElement() = default;
    // Element `index` over the polyline's rest nodes, which must outlive the element.
    Pk1DElement(int index, Span<const NdArray<float, 3>> nodes);
    // Fills the per-point arrays from the index and the node data.
    void QuadratureEvaluateMap();

    int elementIndex = 0;
    Span<const NdArray<float, 3>> restNodes;
    int numNodes = 0;  // the polyline's node count, for the wrap-around
    NdArray<float, 3> xa{};
    NdArray<float, 3> xb{};
    NdArray<float, 3> quadraturePoints[k]{};  // X_q = (1 - ξ_q) xa + ξ_q xb
    NdArray<float, 3> tangents[k]{};          // dX/dξ = xb - xa
    float lengths[k]{};                       // J_q = |xb - xa|
    float weights[k]{};                       // W_q = w_q J_q
};

extern template struct Pk1DElement<1, 1>;
extern template struct Pk1DElement<1, 2>;
extern template struct Pk1DElement<1, 3>;

}  // namespace tavik::segment
