/*
 * The triangle quadrature tables are checked first on their own, against closed-form integrals of
 * monomials, and then through linear triangles placed in 3D space. The element tests take the
 * tables as given and look at what the element derives from them: normals, weights, gradients and
 * the inverse Jacobian. Because such a triangle maps two reference coordinates to three, its
 * Jacobian is 3 by 2, its inverse is a pseudo-inverse and its determinant is twice the area.
 */
#include <tavik_core/elements/triangle_element.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {
namespace triangle_element_test {

// Σ_q w_q u^a v^b against the exact a! b! / (a + b + 2)! on the reference triangle.
template <int k>
double Integrate(int a, int b) {
    // With one point at the centroid and weight 1/2, the integral of u comes out as 1/2 · 1/3 =
    // 1/6, which matches Exact(1, 0) = 1!/3!.
    double sum = 0;
    for (int q = 0; q < k; ++q)
        sum += double(TriangleQuadrature<k>::weights[q]) * std::pow(double(TriangleQuadrature<k>::u[q]), a) *
               std::pow(double(TriangleQuadrature<k>::v[q]), b);
    return sum;
}

double Exact(int a, int b) { return std::tgamma(a + 1) * std::tgamma(b + 1) / std::tgamma(a + b + 3); }

template <int k>
void ExpectExactToDegree(int degree) {
    // Visits each pair with a + b up to the degree. The bound is relative because high powers
    // integrate to little: u⁴v⁴ gives 576/10!, about 1.6e-4.
    for (int a = 0; a <= degree; ++a)
        for (int b = 0; a + b <= degree; ++b)
            EXPECT_NEAR(Integrate<k>(a, b), Exact(a, b), 1e-6 * Exact(a, b)) << k << " points, u^" << a << " v^" << b;
}

// some monomial of the next degree is missed by more than rounding
template <int k>
void ExpectInexactAtDegree(int degree) {
    // Keeps the largest relative miss, since a rule may still integrate some monomials of the next
    // degree. For one point and u² it gives 1/18 against 1/12, a miss of a third.
    double worst = 0;
    for (int a = 0; a <= degree; ++a)
        worst = std::max(worst, std::abs(Integrate<k>(a, degree - a) / Exact(a, degree - a) - 1));
    EXPECT_GT(worst, 1e-4) << k << " points, degree " << degree;
}

// The two checks together pin the degree from both sides, so a table that is better or worse than
// expected fails.
template <int k>
void ExpectDegree(int degree) {
    ExpectExactToDegree<k>(degree);
    ExpectInexactAtDegree<k>(degree + 1);
}

TEST(TriangleRules, IntegrateMonomialsOfTheirDegreeAndMissTheNext) {
    ExpectDegree<1>(1);
    ExpectDegree<3>(2);
    ExpectDegree<6>(4);
    ExpectDegree<7>(5);
    ExpectDegree<12>(6);
    ExpectDegree<16>(8);
}

template <int k>
void ExpectUnitTriangle() {
    // Both edges from node 0 are unit axes, so the determinant is 1 and the element's weights must
    // equal the rule's unchanged.
    const std::vector<NdArray<float, 3>> nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<NdArray<int, 3>> triangles = {{0, 1, 2}};
    const triangular::Pk2DElement<1, k> el(0, {nodes.data(), nodes.size()}, {triangles.data(), triangles.size()});
    float total = 0;
    for (int q = 0; q < k; ++q) {
        EXPECT_EQ(el.normals[q][2], 1.0f);
        EXPECT_EQ(el.determinants[q], 1.0f);
        EXPECT_EQ(el.integrationWeights[q], TriangleQuadrature<k>::weights[q]);
        EXPECT_EQ(el.basisGradients[q][0][0], -1.0f);
        EXPECT_EQ(el.basisGradients[q][2][1], 1.0f);
        // the point is Σ N_i X_i, that is (u, v, 0)
        EXPECT_NEAR(el.quadraturePoints[q][0], TriangleQuadrature<k>::u[q], 1e-7f);
        EXPECT_NEAR(el.quadraturePoints[q][1], TriangleQuadrature<k>::v[q], 1e-7f);
        total += el.integrationWeights[q];
    }
    // The reference area is 1/2. The tolerance leaves room for rounding in a float sum of up to 16
    // terms.
    EXPECT_NEAR(total, 0.5f, 1e-6f);
}

TEST(TriangleElement, UnitTriangleForEveryRule) {
    ExpectUnitTriangle<1>();
    ExpectUnitTriangle<3>();
    ExpectUnitTriangle<6>();
    ExpectUnitTriangle<7>();
    ExpectUnitTriangle<12>();
    ExpectUnitTriangle<16>();
}

TEST(TriangleElement, PseudoInverseOfATiltedTriangle) {
    const std::vector<NdArray<float, 3>> nodes = {{1, 0, 2}, {3, 1, 2}, {0, 2, 5}};
    const std::vector<NdArray<int, 3>> triangles = {{0, 1, 2}};
    const triangular::Pk2DElement<1, 3> el(0, {nodes.data(), nodes.size()}, {triangles.data(), triangles.size()});
    // J⁺J = I
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            // The product is taken as the 2 by 3 inverse times the 3 by 2 Jacobian. In the other
            // order it would be a projection onto the triangle's plane, not the identity.
            float s = 0;
            for (int a = 0; a < 3; ++a) s += el.inverseJacobians[0][r][a] * el.jacobians[0][a][c];
            EXPECT_NEAR(s, r == c ? 1.0f : 0.0f, 1e-6f);
        }
    // twice the area is |t1 × t2| = |(2, 1, 0) × (-1, 2, 3)| = |(3, -6, 5)|
    EXPECT_NEAR(el.determinants[0], std::sqrt(70.0f), 1e-5f);
}

TEST(TriangleElement, ScalingByS) {
    const std::vector<NdArray<int, 3>> triangles = {{0, 1, 2}};
    const std::vector<NdArray<float, 3>> unit = {{1, 0, 2}, {3, 1, 2}, {0, 2, 5}};
    const triangular::Pk2DElement<1, 6> base(0, {unit.data(), unit.size()}, {triangles.data(), triangles.size()});
    for (const float s : {0.01f, 3.0f}) {
        std::vector<NdArray<float, 3>> scaled = unit;
        // Scaling about the origin multiplies both edges by s, so weights go with s² and gradients
        // with 1/s. At s = 0.01 these factors are 1e-4 and 100, and the tolerances follow them.
        for (auto& p : scaled)
            for (float& c : p) c *= s;
        const triangular::Pk2DElement<1, 6> el(0, {scaled.data(), scaled.size()}, {triangles.data(), triangles.size()});
        for (int q = 0; q < 6; ++q) {
            EXPECT_NEAR(el.integrationWeights[q], base.integrationWeights[q] * s * s, 1e-5f * s * s);
            for (int i = 0; i < 3; ++i)
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(el.basisGradients[q][i][a], base.basisGradients[q][i][a] / s, 1e-5f / s);
        }
    }
}

TEST(TriangleElement, ZeroAreaTriangleHasZeroWeightNormalAndGradients) {
    const std::vector<NdArray<float, 3>> collinear = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1e-30f, 0, 0}, {0, 1e-30f, 0}};
    // Three ways to reach zero area: collinear nodes, a repeated node, and edges of 1e-30 whose
    // cross product of 1e-60 underflows to zero in float. The last has distinct, non-collinear
    // nodes, so comparing nodes would not detect it.
    const std::vector<NdArray<int, 3>> triangles = {{0, 1, 2}, {0, 0, 1}, {0, 3, 4}};
    for (int t = 0; t < 3; ++t) {
        const triangular::Pk2DElement<1, 3> el(t, {collinear.data(), collinear.size()},
                                               {triangles.data(), triangles.size()});
        for (int q = 0; q < 3; ++q) {
            EXPECT_EQ(el.integrationWeights[q], 0.0f) << t;
            for (int a = 0; a < 3; ++a) {
                // Exact zeros are required, and a NaN from dividing by the zero length would fail
                // the comparison.
                EXPECT_EQ(el.normals[q][a], 0.0f) << t;
                for (int i = 0; i < 3; ++i) EXPECT_EQ(el.basisGradients[q][i][a], 0.0f) << t;
            }
        }
    }
}

}  // namespace triangle_element_test
}  // namespace tavik
