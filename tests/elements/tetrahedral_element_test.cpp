/*
 * Linear tetrahedra are checked here in layers, from the quadrature and basis tables through
 * single elements and their face traces to a whole mesh. Elements are built straight from node
 * arrays and compared with closed-form values or with geometry worked out separately by Eigen in
 * double. A trace is constructed from a pointer to its parent element, so each parent sits in a
 * variable that outlives the trace. Elements built directly keep the sign of their node order,
 * while the last test goes through the mesh, which reorders an inverted tetrahedron before
 * discretization.
 */
#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tavik {
namespace tetrahedral_element_test {

using tetrahedral::Pk3DElement;
using Trace1 = tetrahedral::Pk3DElementTrace<Pk3DElement<1, 1>, 1>;

// Gamma(n + 1) equals n!, and the result is a double, so the quotients built from it do not
// truncate as integer division would.
double Factorial(int n) { return std::tgamma(n + 1); }

TEST(TetrahedralRules, FourPointRuleIsExactToDegreeTwoOnly) {
    const auto& rule = tetrahedral::kTetrahedralRule4;
    const auto integrate = [&](int a, int b, int c) {
        double sum = 0;
        for (int q = 0; q < 4; ++q)
            sum += double(rule.weights[q]) * std::pow(double(rule.points[q][0]), a) *
                   std::pow(double(rule.points[q][1]), b) * std::pow(double(rule.points[q][2]), c);
        return sum;
    };
    for (int a = 0; a <= 2; ++a)
        for (int b = 0; a + b <= 2; ++b)
            for (int c = 0; a + b + c <= 2; ++c) {
                // This is the integral of x^a y^b z^c over the reference tetrahedron: 1/6 for the
                // constant, 2/120 = 1/60 for x² and 1/120 for xy.
                const double exact = Factorial(a) * Factorial(b) * Factorial(c) / Factorial(a + b + c + 3);
                // The bound is relative because the exact values shrink with the degree.
                EXPECT_NEAR(integrate(a, b, c), exact, 1e-6 * exact) << a << b << c;
            }
    // The exact integral of x³ is 6/720 = 1/120. With x near 0.5854 at one point and 0.1382 at
    // three, each weighted 1/24, the rule gives about 0.00869, some 4% too much and well past the
    // 0.1% asked for.
    const double cubic = Factorial(3) / Factorial(6);
    EXPECT_GT(std::abs(integrate(3, 0, 0) - cubic), 1e-3 * cubic);
}

TEST(TetrahedralBasis, ValuesAtThePointsOfBothRules) {
    const tetrahedral::BasisFunctionsEvaluated<1, 1> one(tetrahedral::kTetrahedralRule1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(one.basisEvaluated[0][i], 0.25f);
    const tetrahedral::BasisFunctionsEvaluated<1, 4> four(tetrahedral::kTetrahedralRule4);
    // Basis function i + 1 equals reference coordinate i, so point q has its large value at
    // function q + 1. Reordering the rule's points breaks this.
    for (int q = 0; q < 3; ++q) EXPECT_EQ(four.basisEvaluated[q][q + 1], 0.585410178f);
    // The last point has three small coordinates, and N_0 is one minus their sum: 1 - 3 · 0.1382 =
    // 0.5854. The subtraction may round, hence a tolerance here.
    EXPECT_NEAR(four.basisEvaluated[3][0], 0.585410, 1e-6);
    for (int q = 0; q < 4; ++q) {
        float sum = 0;
        for (int i = 0; i < 4; ++i) sum += four.basisEvaluated[q][i];
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
        // The indices are point, basis function, axis. These two entries are ∂N_0/∂y and ∂N_3/∂z,
        // which are the same at every point of a linear element.
        EXPECT_EQ(four.dBasisEvaluated[q][0][1], -1.0f);
        EXPECT_EQ(four.dBasisEvaluated[q][3][2], 1.0f);
    }
}

// Owns the node and index arrays an element is built from, with one tetrahedron over nodes 0 to 3
// by default. Element() hands out pointers into these vectors, so the tests that later read nodes
// back through the element keep their Tet in a named variable.
struct Tet {
    std::vector<NdArray<float, 3>> x;
    std::vector<NdArray<int, 4>> t{{0, 1, 2, 3}};
    template <int n>
    Pk3DElement<1, n> Element() const {
        return Pk3DElement<1, n>(0, {x.data(), x.size()}, {t.data(), t.size()}, tetrahedral::VolumeRule<n>(), true);
    }
};

// The three edges from node 0 lie along the axes with length s, so the Jacobian is s times the
// identity and its determinant is s³.
Tet Reference(float s = 1.0f) { return {{{0, 0, 0}, {s, 0, 0}, {0, s, 0}, {0, 0, s}}}; }

TEST(TetrahedralElement, ReferenceAndScaledElements) {
    const NdArray<float, 3> referenceGradients[4] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Every tolerance below carries the same power of s as the value it guards. At s = 0.01 the
    // determinant is 1e-6, so a fixed bound of 1e-6 would accept even zero.
    for (const float s : {1.0f, 2.5f, 0.01f}) {
        const auto one = Reference(s).Element<1>();
        const auto four = Reference(s).Element<4>();
        const float s3 = s * s * s;
        EXPECT_NEAR(one.determinants[0], s3, 1e-6f * s3);
        EXPECT_NEAR(one.integrationWeights[0], s3 / 6, 1e-6f * s3);
        for (int q = 0; q < 4; ++q) {
            // Four equal weights share the volume s³/6.
            EXPECT_NEAR(four.integrationWeights[q], s3 / 24, 1e-6f * s3);
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(four.quadraturePoints[q][a], s * tetrahedral::kTetrahedralRule4.points[q][a], 1e-6f * s);
                for (int b = 0; b < 3; ++b) {
                    EXPECT_NEAR(four.jacobians[q][a][b], a == b ? s : 0.0f, 1e-7f * s);
                    EXPECT_NEAR(four.inverseJacobians[q][a][b], a == b ? 1 / s : 0.0f, 1e-6f / s);
                }
                for (int i = 0; i < 4; ++i)
                    EXPECT_NEAR(four.basisGradients[q][i][a], referenceGradients[i][a] / s, 1e-6f / s);
            }
        }
    }
}

TEST(TetrahedralElement, SwappedNodesGiveNegativeDeterminant) {
    Tet tet = Reference();
    // Exchanging two nodes flips the orientation but leaves the shape alone. The element must keep
    // the sign in both the determinant and the weight instead of taking an absolute value.
    std::swap(tet.x[1], tet.x[2]);
    const auto el = tet.Element<1>();
    EXPECT_EQ(el.determinants[0], -1.0f);
    EXPECT_NEAR(el.integrationWeights[0], -1.0f / 6, 1e-7f);
}

TEST(TetrahedralElement, RandomElementsAgainstTheInverseEdgeMatrix) {
    // The seed fixes the generator's output, but how the distribution maps it to floats is left to
    // the standard library, so the elements may differ between platforms.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    for (int trial = 0; trial < 20; ++trial) {
        Tet tet{{}};
        // Braces evaluate the three draws from left to right, which a plain function call would
        // not guarantee.
        for (int j = 0; j < 4; ++j) tet.x.push_back({coord(rng), coord(rng), coord(rng)});
        Eigen::Matrix3d E;
        // Column c is the edge from node 0 to node c + 1, so E is the Jacobian of the map from the
        // reference element.
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a) E(a, c) = double(tet.x[size_t(c + 1)][a]) - double(tet.x[0][a]);
        // Nearly flat elements are skipped, since their inverse magnifies float rounding beyond
        // the tolerances. Both orientations pass this filter, so negative determinants are tested
        // too.
        if (std::abs(E.determinant()) < 0.5) continue;
        const Eigen::Matrix3d inverse = E.inverse();
        const auto el = tet.Element<4>();
        // Gradients are judged against the largest entry of the inverse, because a component near
        // zero can carry rounding from larger terms.
        const double scale = inverse.cwiseAbs().maxCoeff();
        for (int q = 0; q < 4; ++q) {
            EXPECT_NEAR(el.determinants[q], E.determinant(), 1e-5 * std::abs(E.determinant()));
            EXPECT_NEAR(el.integrationWeights[q], E.determinant() / 24, 1e-5 * std::abs(E.determinant()));
            for (int a = 0; a < 3; ++a) {
                // ∇N_{i+1} is row i of E⁻¹, ∇N_0 minus their sum
                double g0 = 0;
                for (int i = 0; i < 3; ++i) {
                    EXPECT_NEAR(el.basisGradients[q][i + 1][a], inverse(i, a), 1e-4 * scale);
                    g0 -= inverse(i, a);
                }
                EXPECT_NEAR(el.basisGradients[q][0][a], g0, 1e-4 * scale);
            }
        }
    }
}

// Σw per face and rule is the face area, the basis sums to 1 and vanishes at the opposite node.
template <int k>
void ExpectFaceRulesOnATetrahedron(const Pk3DElement<1, 1>& parent) {
    using Trace = tetrahedral::Pk3DElementTrace<Pk3DElement<1, 1>, k>;
    for (int f = 0; f < 4; ++f) {
        const Trace trace(&parent, f);
        const auto& nodes = tetrahedral::TetFaces::kIndices[f];
        Eigen::Vector3d p[3];
        for (int j = 0; j < 3; ++j)
            for (int a = 0; a < 3; ++a) p[j](a) = parent.nodes[nodes[j]][a];
        // The cross product points along the face normal given by the node order, and its length
        // is twice the face area.
        const Eigen::Vector3d n = (p[1] - p[0]).cross(p[2] - p[0]);
        // The four local indices add up to 6, so subtracting a face's three leaves the missing
        // one: nodes 1, 2, 3 give 0.
        const int opposite = 6 - nodes[0] - nodes[1] - nodes[2];
        double sum = 0;
        for (int q = 0; q < k; ++q) {
            sum += trace.integrationWeights[q];
            float basis = 0;
            for (int i = 0; i < 4; ++i) basis += trace.basisValues[q][i];
            EXPECT_NEAR(basis, 1.0f, 1e-6f) << k << " points, face " << f;
            EXPECT_NEAR(trace.basisValues[q][opposite], 0.0f, 1e-7f);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(trace.normals[q][a], n(a) / n.norm(), 1e-6);
            // the rest nodes reproduce the stored point and Jacobian bit for bit
            NdArray<float, 4, 3> X{};
            for (int i = 0; i < 4; ++i)
                for (int a = 0; a < 3; ++a) X[i][a] = parent.nodes[i][a];
            NdArray<float, 3> x{};
            NdArray<float, 3, 3> J{};
            trace.QuadraturePointEvaluateMap(q, X, x, J);
            // Exact equality requires this map and the trace's constructor to round alike, so a
            // change to the arithmetic in one of them can fail here.
            EXPECT_EQ(x, trace.quadraturePoints[q]);
            EXPECT_EQ(J, trace.jacobians[q]);
        }
        EXPECT_NEAR(sum, 0.5 * n.norm(), 1e-6 * n.norm()) << k << " points, face " << f;
    }
}

// The fold over the comma operator runs the face checks once per point count, in the order listed.
template <int... k>
void ExpectEveryRule(const Pk3DElement<1, 1>& parent) {
    (ExpectFaceRulesOnATetrahedron<k>(parent), ...);
}

TEST(TetrahedralTrace, EveryRuleOnEveryFaceOfTwoTetrahedra) {
    const Tet reference = Reference();
    ExpectEveryRule<1, 3, 6, 7, 12, 16>(reference.Element<1>());
    const Tet tilted{{{0.2f, -0.1f, 0.3f}, {1.7f, 0.2f, 0.1f}, {0.4f, 1.9f, -0.2f}, {0.1f, 0.3f, 2.2f}}};
    ExpectEveryRule<1, 3, 6, 7, 12, 16>(tilted.Element<1>());
}

TEST(TetrahedralTrace, SlantedReferenceFaceWithTheCentroidRule) {
    const Tet reference = Reference();
    const auto parent = reference.Element<1>();
    const Trace1 trace(&parent, 3);
    EXPECT_EQ(trace.quadraturePoints[0][0], 0.333333343f);
    EXPECT_EQ(trace.quadraturePoints[0][1], 0.333333343f);
    // This lies two float steps below the other coordinates. It is what 1 - u - v gives in float
    // for u = v = 0.333333343, as the first subtraction already rounds.
    EXPECT_EQ(trace.quadraturePoints[0][2], 0.333333284f);
    // The edges (-1, 1, 0) and (-1, 0, 1) have cross product (1, 1, 1), so the area is √3/2.
    EXPECT_NEAR(trace.integrationWeights[0], 0.866025388f, 1e-7f);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(trace.normals[0][a], 1 / std::sqrt(3.0f), 1e-7f);
    // Addresses are compared: the trace must point at the shared table entry for its face, not at
    // a copy.
    EXPECT_EQ(trace.quadrature, &Trace1::kFaceQuadratures[3]);
}

TEST(TetrahedralTrace, AnInvertedParentTurnsTheNormalInwardAndKeepsTheWeight) {
    Tet tet = Reference();
    std::swap(tet.x[1], tet.x[2]);
    const auto parent = tet.Element<1>();
    const Trace1 trace(&parent, 0);
    // Face 0 lies in the plane z = 0 and the remaining node is at z = 1, so +z points into the
    // element. The weight stays a positive area, unlike the volume weight of an inverted element.
    EXPECT_EQ(trace.normals[0][2], 1.0f);
    EXPECT_EQ(trace.integrationWeights[0], 0.5f);
}

TEST(TetrahedralDiscretization, TheMeshReorientsAndFlatTetrahedraAreRefused) {
    const std::vector<NdArray<float, 3>> x = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    // an inverted tetrahedron comes out positive
    const std::vector<NdArray<int, 4>> inverted = {{0, 2, 1, 3}};
    const TetrahedralMesh mesh({x.data(), x.size()}, {inverted.data(), inverted.size()}, nullptr, nullptr);
    Error error;
    const auto volume = tetrahedral::CreateVolumeDiscretization<4>(mesh, error);
    ASSERT_TRUE(error.IsOK());
    // Stops the test here on failure, because the next line indexes the first element.
    ASSERT_EQ(volume.femElements.size(), 1u);
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(volume.femElements[0].integrationWeights[q], 1.0f / 24, 1e-7f);
    // four nodes in the plane z = 0 (boundary given, as a mesh file may): no elements, an error
    const std::vector<NdArray<int, 4>> flat = {{0, 1, 3, 2}, {0, 1, 2, 4}};
    std::vector<TetrahedralMesh::BoundaryFaceInfo> faces;
    std::vector<NdArray<int, 3>> faceNodes;
    const TetrahedralMesh flatMesh({x.data(), x.size()}, {flat.data(), flat.size()}, &faces, &faceNodes);
    // Only the second tetrahedron is flat; the first has a determinant of magnitude 1. One flat
    // element is therefore enough to leave the whole result empty.
    const auto none = tetrahedral::CreateVolumeDiscretization<1>(flatMesh, error);
    EXPECT_FALSE(error.IsOK());
    EXPECT_TRUE(none.femElements.empty());
}

}  // namespace tetrahedral_element_test
}  // namespace tavik
