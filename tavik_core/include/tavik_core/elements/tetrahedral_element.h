#pragma once
// The linear four-node tetrahedron with a 1- or 4-point rule, every quantity computed once from the
// rest mesh. Jacobians are row = physical axis, column = reference axis; determinants and
// integration weights are signed (a rest mesh is positively oriented, see TetrahedralMesh).
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/elements/tetrahedral_rules.h>

namespace tavik::tetrahedral {

template <int order, int numPoints>
struct Pk3DElement;

template <int numPoints>
struct Pk3DElement<1, numPoints> {
    static_assert(numPoints == 1 || numPoints == 4, "tetrahedra have the 1- and the 4-point rule");
    static constexpr int kNumNodes = 4;
    static constexpr int kNumQuadPoints = numPoints;

    Pk3DElement() = default;
    // Tetrahedron `index` of the mesh given by its rest nodes and connectivity, which must outlive
    // the element; with `evaluate` false only the rule, the index and the spans are set.
    Pk3DElement(int index, Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 4>> connectivity,
                const TetrahedralQuadrature<numPoints>& rule, bool evaluate);
    // Points, Jacobians, their inverses, determinants and weights from `nodes`.
    void QuadratureEvaluateMap();
    // Rest-space gradients J⁻ᵀ ∇ξN from the inverse Jacobians.
    void QuadratureEvaluateBasis();

    const TetrahedralQuadrature<numPoints>* quadrature = nullptr;
    BasisFunctionsEvaluated<1, numPoints> basis;
    int elementIndex = 0;
    Span<const NdArray<float, 3>> coordinates;
    Span<const NdArray<int, 4>> connectivity;
    NdArray<float, 3> nodes[4]{};
    NdArray<float, 3> quadraturePoints[numPoints]{};
    NdArray<float, 3, 3> jacobians[numPoints]{};
    NdArray<float, 3, 3> inverseJacobians[numPoints]{};
    float determinants[numPoints]{};
    float basisValues[numPoints][4]{};
    NdArray<float, 3> basisGradients[numPoints][4]{};
    float integrationWeights[numPoints]{};
};

extern template struct Pk3DElement<1, 1>;
extern template struct Pk3DElement<1, 4>;

// The rule a volume element is built with.
template <int numPoints>
constexpr const TetrahedralQuadrature<numPoints>& VolumeRule() {
    if constexpr (numPoints == 1) return kTetrahedralRule1;
    else return kTetrahedralRule4;
}

}  // namespace tavik::tetrahedral
