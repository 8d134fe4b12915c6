/*
 * Maps a k-point quadrature rule onto the straight segment between two consecutive nodes of a
 * closed loop.
 */
#include <tavik_core/elements/segment_element.h>

#include <cmath>

namespace tavik::segment {

template <int k>
Pk1DElement<1, k>::Pk1DElement(int index, Span<const NdArray<float, 3>> nodes)
    : elementIndex(index), restNodes(nodes), numNodes(static_cast<int>(nodes.size())) {
    xa = nodes[size_t(index)];
    // The modulo closes the loop: with 4 nodes, element 3 joins node 3 to node 0.
    xb = nodes[size_t((index + 1) % numNodes)];
    QuadratureEvaluateMap();
}

template <int k>
void Pk1DElement<1, k>::QuadratureEvaluateMap() {
    for (int q = 0; q < k; ++q) {
        const float xi = kPoints[q];
        NdArray<float, 3> d{};
        for (int i = 0; i < 3; ++i) {
            quadraturePoints[q][i] = (1.0f - xi) * xa[i] + xi * xb[i];
            d[i] = xb[i] - xa[i];
        }
        // Left unnormalised, so its norm is the segment length that scales the weight.
        tangents[q] = d;
        lengths[q] = std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
        weights[q] = kWeights[q] * lengths[q];
    }
}

template struct Pk1DElement<1, 1>;
template struct Pk1DElement<1, 2>;
template struct Pk1DElement<1, 3>;

}  // namespace tavik::segment
