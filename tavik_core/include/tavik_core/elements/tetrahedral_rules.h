#pragma once
// Rules on the reference tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1), its linear shape functions
// and their tabulation at a rule's points. Barycentric coordinates are λ = (ξ, η, ζ, 1 − ξ − η − ζ);
// shape function i belongs to local node i, so N0 = λ3, N1 = ξ, N2 = η, N3 = ζ.
#include <tavik/nd_array.h>

#include <cstdint>

namespace tavik::tetrahedral {

template <int numPoints>
struct TetrahedralQuadrature {
    NdArray<float, 3> points[numPoints];
    float weights[numPoints];
};

// The centroid rule and the symmetric degree-2 rule, a = (5 + 3√5)/20, b = (5 − √5)/20; weights
// sum to 1/6, the reference volume.
inline constexpr TetrahedralQuadrature<1> kTetrahedralRule1 = {{{0.25f, 0.25f, 0.25f}}, {0.166666672f}};
inline constexpr TetrahedralQuadrature<4> kTetrahedralRule4 = {
    {{0.585410178f, 0.138196602f, 0.138196602f},
     {0.138196602f, 0.585410178f, 0.138196602f},
     {0.138196602f, 0.138196602f, 0.585410178f},
     {0.138196602f, 0.138196602f, 0.138196602f}},
    {0.0416666679f, 0.0416666679f, 0.0416666679f, 0.0416666679f}};

template <int order>
struct BarycentricBasisTetrahedra;

template <>
struct BarycentricBasisTetrahedra<1> {
    static constexpr int kNumBasis = 4;
    // multi-index of each shape function over λ
    static constexpr int32_t kIndices[4][4] = {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    static constexpr float kOneDimKnot[2] = {0.0f, 1.0f};

    // For order 1 every factor of the product is 1 or λ_k itself, so the value is that λ_k.
    static constexpr float GetValue(int i, const NdArray<float, 3>& x) {
        return i == 0 ? 1.0f - x[0] - x[1] - x[2] : x[size_t(i - 1)];
    }
    static constexpr NdArray<float, 3> GetDValue(int i, const NdArray<float, 3>&) {
        if (i == 0) return {-1.0f, -1.0f, -1.0f};
        NdArray<float, 3> d{};
        d[size_t(i - 1)] = 1.0f;
        return d;
    }
};

// The four shape functions and their reference gradients at every point of a rule.
template <int order, int numPoints>
struct BasisFunctionsEvaluated {
    static_assert(order == 1, "linear tetrahedra only");
    using Basis = BarycentricBasisTetrahedra<order>;

    BasisFunctionsEvaluated() = default;
    constexpr explicit BasisFunctionsEvaluated(const TetrahedralQuadrature<numPoints>& rule) : quadrature(&rule) {
        for (int q = 0; q < numPoints; ++q)
            for (int i = 0; i < 4; ++i) {
                basisEvaluated[q][i] = Basis::GetValue(i, rule.points[q]);
                dBasisEvaluated[q][i] = Basis::GetDValue(i, rule.points[q]);
            }
    }

    const TetrahedralQuadrature<numPoints>* quadrature = nullptr;
    float basisEvaluated[numPoints][4]{};
    NdArray<float, 3> dBasisEvaluated[numPoints][4]{};
};

}  // namespace tavik::tetrahedral
