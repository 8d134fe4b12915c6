#pragma once
// A point inside one linear tetrahedron with what evaluates a nodal field and its gradient there:
// its reference coordinates, the map's Jacobian and its inverse, the basis values and their rest
// gradients.
#include <tavik/nd_array.h>
#include <tavik_core/elements/tetrahedral_element.h>

namespace tavik {

template <typename Element>
struct EvalPoint;

template <>
struct EvalPoint<tetrahedral::Pk3DElement<1, 1>> {
    using Element = tetrahedral::Pk3DElement<1, 1>;

    EvalPoint() = default;
    // The point X (rest frame) on `element`, evaluated at once.
    EvalPoint(const Element& element, const NdArray<float, 3>& point);

    bool IsValid() const { return elementIndex >= 0; }
    // xi from the barycentric coordinates of X (the inverse of [x; y; z; 1] of the element's
    // nodes), then J = sum_k x_k dN_k/dxi, its determinant and inverse; no guard for det J = 0.
    void EvaluateMapIsoparametric(const Element& element);
    // N_k(xi) and grad N_k = J^-T dN_k/dxi.
    void EvaluateBasisIsoparametric(const Element& element);

    int32_t elementIndex = -1;
    NdArray<float, 3> xi{};
    NdArray<float, 3> position{};
    NdArray<float, 3, 3> jacobian{};
    float basisValues[4]{};
    NdArray<float, 3> basisGradients[4]{};
    NdArray<float, 3, 3> inverseJacobian{};
    float determinant = 0;
};

}  // namespace tavik
