#pragma once
// A boundary face of a tetrahedron integrated with a k-point triangle rule (k = 1, 3, 6, 7, 12, 16)
// lifted onto the face, keeping all four shape functions of the parent with the unit outward
// normal and the area-weighted weight of each point.
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/elements/triangle_rules.h>

#include <array>
#include <cstdint>

namespace tavik::tetrahedral {

// Local nodes of the four faces, wound so that the right-hand normal points out of a positively
// oriented tetrahedron; face f is opposite node 3, 2, 1, 0.
struct TetFaces {
    static constexpr int32_t kIndices[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
};

template <typename E, int k>
struct Pk3DElementTrace;

template <int k>
struct Pk3DElementTrace<Pk3DElement<1, 1>, k> {
    using Parent = Pk3DElement<1, 1>;
    static constexpr int kNumNodes = 4;
    static constexpr int kNumQuadPoints = k;
    static constexpr NdArray<float, 3> kReferenceNormals[4] = {
        {0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.577350259f, 0.577350259f, 0.577350259f}};
    // the triangle rule on each reference face: (u, v, 0), (u, 0, v), (0, u, v), (u, v, 1 − u − v);
    // the slanted face's weights carry its √3 area factor
    static constexpr std::array<TetrahedralQuadrature<k>, 4> kFaceQuadratures = [] {
        using Rule = TriangleQuadrature<k>;
        std::array<TetrahedralQuadrature<k>, 4> faces{};
        for (int q = 0; q < k; ++q) {
            const float u = Rule::u[size_t(q)], v = Rule::v[size_t(q)], w = Rule::weights[size_t(q)];
            faces[0].points[q] = {u, v, 0.0f};
            faces[1].points[q] = {u, 0.0f, v};
            faces[2].points[q] = {0.0f, u, v};
            faces[3].points[q] = {u, v, 1.0f - u - v};
            for (int f = 0; f < 3; ++f) faces[f].weights[q] = w;
            faces[3].weights[q] = w * 1.73205078f;
        }
        return faces;
    }();

    Pk3DElementTrace() = default;
    // Face `face` (0..3) of `parent`, which must stay where it is while the trace lives; evaluates itself.
    Pk3DElementTrace(const Parent* parent, int face);
    // Point and Jacobian of face point q for any four node positions.
    void QuadraturePointEvaluateMap(int q, const NdArray<float, 4, 3>& nodePositions, NdArray<float, 3>& x,
                                    NdArray<float, 3, 3>& J) const;
    // Points, Jacobians, inverses, determinants, normals and weights from `nodes`.
    void QuadratureEvaluateMap();
    // Rest-space gradients of the parent's shape functions at the face points.
    void QuadratureEvaluateBasis();

    const Parent* parent = nullptr;
    int32_t face = 0;
    const TetrahedralQuadrature<k>* quadrature = nullptr;
    BasisFunctionsEvaluated<1, k> basis;
    NdArray<float, 3> nodes[4]{};
    NdArray<float, 3> quadraturePoints[k]{};
    NdArray<float, 3, 3> jacobians[k]{};
    NdArray<float, 3, 3> inverseJacobians[k]{};
    float determinants[k]{};
    float basisValues[k][4]{};
    NdArray<float, 3> basisGradients[k][4]{};
    float integrationWeights[k]{};
    NdArray<float, 3> normals[k]{};
};

extern template struct Pk3DElementTrace<Pk3DElement<1, 1>, 1>;
extern template struct Pk3DElementTrace<Pk3DElement<1, 1>, 3>;
extern template struct Pk3DElementTrace<Pk3DElement<1, 1>, 6>;
extern template struct Pk3DElementTrace<Pk3DElement<1, 1>, 7>;
extern template struct Pk3DElementTrace<Pk3DElement<1, 1>, 12>;
extern template struct Pk3DElementTrace<Pk3DElement<1, 1>, 16>;

}  // namespace tavik::tetrahedral
