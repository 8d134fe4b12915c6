#pragma once
// The linear three-node triangle embedded in space with a k-point rule (k = 1, 3, 6, 7, 12, 16),
// every quantity computed once from the rest mesh (a zero-area triangle gets zero normal,
// pseudo-inverse, gradients and weights). Shape functions N0 = 1 - u - v, N1 = u,
// N2 = v belong to the triangle's nodes in order.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/elements/triangle_rules.h>

#include <array>

namespace tavik::triangular {

template <int P, int k>
struct Pk2DElement;

template <int k>
struct Pk2DElement<1, k> {
    static constexpr int kNumNodes = 3;
    static constexpr int kNumQuadPoints = k;
    // (N0, N1, N2) at each point, N0 = 1 - u - v rounded in single precision
    static constexpr std::array<std::array<float, 3>, k> kBasisEvaluated = [] {
        std::array<std::array<float, 3>, k> rows{};
        for (int q = 0; q < k; ++q) {
            const float u = TriangleQuadrature<k>::u[q], v = TriangleQuadrature<k>::v[q];
            rows[q] = {1.0f - u - v, u, v};
        }
        return rows;
    }();

    Pk2DElement() = default;
    // Triangle `index` of the mesh given by its rest nodes and triangles, which must outlive the
    // element; evaluates itself.
    Pk2DElement(int index, Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles);
    // The map, then the surface gradients of the shape functions.
    void Initialize();
    // Quadrature points, Jacobians, normals, pseudo-inverses, area factors and weights.
    void QuadratureEvaluateMap();

    int elementIndex = 0;
    Span<const NdArray<float, 3>> coordinates;
    Span<const NdArray<int, 3>> triangles;
    NdArray<float, 3> nodes[3]{};
    NdArray<float, 3> quadraturePoints[k]{};
    NdArray<float, 3, 2> jacobians[k]{};         // columns t1 = dx/du, t2 = dx/dv
    NdArray<float, 3> normals[k]{};              // (t1 × t2) / |t1 × t2|
    NdArray<float, 2, 3> inverseJacobians[k]{};  // pseudo-inverse, J⁺J = I
    float determinants[k]{};                     // |t1 × t2|, twice the area
    NdArray<float, 3> basisGradients[k][3]{};
    float integrationWeights[k]{};  // area factor × rule weight
};

extern template struct Pk2DElement<1, 1>;
extern template struct Pk2DElement<1, 3>;
extern template struct Pk2DElement<1, 6>;
extern template struct Pk2DElement<1, 7>;
extern template struct Pk2DElement<1, 12>;
extern template struct Pk2DElement<1, 16>;

}  // namespace tavik::triangular
