#include <tavik_core/elements/triangle_element.h>

#include <cmath>

namespace tavik::triangular {

namespace {

NdArray<float, 3> Cross(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float Dot(const NdArray<float, 3>& a, const NdArray<float, 3>& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

}  // namespace

template <int k>
Pk2DElement<1, k>::Pk2DElement(int index, Span<const NdArray<float, 3>> coordinates_,
                               Span<const NdArray<int, 3>> triangles_)
    : elementIndex(index), coordinates(coordinates_), triangles(triangles_) {
    for (int j = 0; j < 3; ++j) nodes[j] = coordinates[size_t(triangles[size_t(index)][j])];
    Initialize();
}

template <int k>
void Pk2DElement<1, k>::Initialize() {
    QuadratureEvaluateMap();
    // ∇N0 = -r0 - r1, ∇N1 = r0, ∇N2 = r1 with r0, r1 the rows of the pseudo-inverse
    for (int q = 0; q < k; ++q) {
        const float* r0 = inverseJacobians[q][0];
        const float* r1 = inverseJacobians[q][1];
        for (int a = 0; a < 3; ++a) {
            basisGradients[q][0][a] = -r0[a] - r1[a];
            basisGradients[q][1][a] = r0[a];
            basisGradients[q][2][a] = r1[a];
        }
    }
}

template <int k>
void Pk2DElement<1, k>::QuadratureEvaluateMap() {
    NdArray<float, 3> t1{}, t2{};
    for (int a = 0; a < 3; ++a) {
        t1[a] = nodes[1][a] - nodes[0][a];
        t2[a] = nodes[2][a] - nodes[0][a];
    }
    const NdArray<float, 3> n = Cross(t1, t2);
    const float nn = Dot(n, n), area = std::sqrt(nn);
    // a triangle too thin for |n|² to be a normal float has no plane to integrate over: it gets
    // zero normal, pseudo-inverse and weight instead of NaN
    const bool degenerate = !(nn >= 0x1p-126f);
    // rows of the first two rows of [t1 t2 n]⁻¹
    const NdArray<float, 3> r0 = Cross(t2, n), r1 = Cross(n, t1);
    for (int q = 0; q < k; ++q) {
        const auto& N = kBasisEvaluated[q];
        for (int a = 0; a < 3; ++a) {
            quadraturePoints[q][a] = (N[0] * nodes[0][a] + N[1] * nodes[1][a]) + N[2] * nodes[2][a];
            jacobians[q][a][0] = t1[a];
            jacobians[q][a][1] = t2[a];
            normals[q][a] = degenerate ? 0.0f : n[a] / area;
            inverseJacobians[q][0][a] = degenerate ? 0.0f : r0[a] / nn;
            inverseJacobians[q][1][a] = degenerate ? 0.0f : r1[a] / nn;
        }
        determinants[q] = area;
        integrationWeights[q] = degenerate ? 0.0f : area * TriangleQuadrature<k>::weights[q];
    }
}

template struct Pk2DElement<1, 1>;
template struct Pk2DElement<1, 3>;
template struct Pk2DElement<1, 6>;
template struct Pk2DElement<1, 7>;
template struct Pk2DElement<1, 12>;
template struct Pk2DElement<1, 16>;

}  // namespace tavik::triangular
