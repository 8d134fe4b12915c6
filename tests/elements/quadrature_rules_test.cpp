#include <tavik_core/elements/segment_element.h>
#include <tavik_core/elements/tetrahedral_trace.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tavik {
namespace quadrature_rules_test {

double Factorial(int n) { return std::tgamma(n + 1); }

// Σ_q w_q x^a y^b z^c of face `face`'s lifted k-point rule against the exact integral over the reference face:
// a! b! c! / (a + b + c + 2)! times the face's area factor (1 on faces 0 to 2, √3 on the slanted face 3), with the
// coordinate that vanishes on faces 0 to 2 taking the place of 1 - u - v.
template <int k>
void ExpectFaceExactToDegree(int degree) {
    using Trace = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>;
    for (int face = 0; face < 4; ++face) {
        const auto& rule = Trace::kFaceQuadratures[size_t(face)];
        // the coordinate that is 0 on the face: z, y, x, or none on face 3
        const int zero = 2 - face;
        for (int a = 0; a <= degree; ++a)
            for (int b = 0; a + b <= degree; ++b)
                for (int c = 0; a + b + c <= degree; ++c) {
                    const int e[3] = {a, b, c};
                    double sum = 0.0;
                    for (int q = 0; q < k; ++q) {
                        double term = rule.weights[q];
                        for (int i = 0; i < 3; ++i) term *= std::pow(double(rule.points[q][i]), e[i]);
                        sum += term;
                    }
                    double exact;
                    if (face == 3) {
                        exact = std::sqrt(3.0) * Factorial(a) * Factorial(b) * Factorial(c) / Factorial(a + b + c + 2);
                    } else if (e[zero] > 0) {
                        exact = 0.0;
                    } else {
                        const int p = e[(zero + 1) % 3], r = e[(zero + 2) % 3];
                        exact = Factorial(p) * Factorial(r) / Factorial(p + r + 2);
                    }
                    // float points and weights: a few ulps of the largest term, which is below the face's area
                    EXPECT_NEAR(sum, exact, 2e-6) << k << " points, face " << face << ", x^" << a << " y^" << b
                                                  << " z^" << c;
                }
    }
}

TEST(QuadratureRules, TriangleRulesLiftedOntoEveryFace) {
    ExpectFaceExactToDegree<1>(1);
    ExpectFaceExactToDegree<3>(2);
    ExpectFaceExactToDegree<6>(4);
    ExpectFaceExactToDegree<7>(5);
    ExpectFaceExactToDegree<12>(6);
    ExpectFaceExactToDegree<16>(8);
}

// Σ_q w_q ξ^a = 1 / (a + 1) on [0, 1] up to degree 2k - 1, and not at degree 2k.
template <int k>
void ExpectSegmentExactToDegree(int degree) {
    using Segment = segment::Pk1DElement<1, k>;
    for (int a = 0; a <= degree + 1; ++a) {
        double sum = 0.0;
        for (int q = 0; q < k; ++q)
            sum += Segment::kWeights[size_t(q)] * std::pow(double(Segment::kPoints[size_t(q)]), a);
        if (a <= degree) {
            EXPECT_NEAR(sum, 1.0 / (a + 1), 2e-7) << k << " points, ξ^" << a;
        } else {
            EXPECT_GT(std::abs(sum - 1.0 / (a + 1)), 1e-4) << k << " points, ξ^" << a;
        }
    }
}

TEST(QuadratureRules, SegmentGaussRules) {
    ExpectSegmentExactToDegree<1>(1);
    ExpectSegmentExactToDegree<2>(3);
    ExpectSegmentExactToDegree<3>(5);
}

}  // namespace quadrature_rules_test
}  // namespace tavik
