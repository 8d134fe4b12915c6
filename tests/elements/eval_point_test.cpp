#include <gtest/gtest.h>
#include <tavik_core/elements/eval_point.h>

#include <vector>

namespace tavik {
namespace eval_point_test {

using Tet = tetrahedral::Pk3DElement<1, 1>;

struct OneTet {
    std::vector<NdArray<float, 3>> nodes;
    std::vector<NdArray<int, 4>> tets{{0, 1, 2, 3}};
    Tet element;
    explicit OneTet(std::vector<NdArray<float, 3>> x) : nodes(std::move(x)) {
        element = Tet(0, Span<const NdArray<float, 3>>(nodes.data(), nodes.size()),
                      Span<const NdArray<int, 4>>(tets.data(), tets.size()), tetrahedral::VolumeRule<1>(), true);
    }
};

// On the reference tetrahedron xi = X, J = I, det J = 1, and the gradients are the reference ones.
TEST(EvalPoint, ReferenceTetrahedron) {
    const OneTet t({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    const EvalPoint<Tet> p(t.element, {0.1f, 0.2f, 0.3f});
    ASSERT_TRUE(p.IsValid());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(p.xi[i], 0.1f * float(i + 1), 1e-7f);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(p.jacobian[i][j], i == j ? 1.0f : 0.0f, 1e-7f);
    }
    EXPECT_NEAR(p.determinant, 1.0f, 1e-7f);
    EXPECT_NEAR(p.basisValues[0], 0.4f, 1e-7f);
    EXPECT_NEAR(p.basisGradients[0][1], -1.0f, 1e-7f);
    EXPECT_NEAR(p.basisGradients[2][1], 1.0f, 1e-7f);
}

// On any tetrahedron the basis reproduces the point (sum N_k x_k = X) and linear fields have the
// gradients of their coefficients; at a vertex one basis value is 1.
TEST(EvalPoint, ReproducesPointsAndLinearFields) {
    const OneTet t({{0.2f, -0.1f, 0.3f}, {1.4f, 0.2f, 0.1f}, {0.1f, 1.1f, 0.4f}, {0.3f, 0.2f, 0.9f}});
    const NdArray<float, 3> X{0.45f, 0.3f, 0.4f};
    const EvalPoint<Tet> p(t.element, X);
    // f(x) = 2 x - y + 3 z: the gradient (2, -1, 3)
    const auto f = [](const NdArray<float, 3>& x) { return 2 * x[0] - x[1] + 3 * x[2]; };
    NdArray<float, 3> point{}, gradient{};
    float sum = 0;
    for (int k = 0; k < 4; ++k) {
        sum += p.basisValues[k];
        for (int i = 0; i < 3; ++i) {
            point[i] += p.basisValues[k] * t.nodes[size_t(k)][i];
            gradient[i] += f(t.nodes[size_t(k)]) * p.basisGradients[k][i];
        }
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(point[i], X[i], 1e-6f);
    EXPECT_NEAR(gradient[0], 2.0f, 1e-4f);
    EXPECT_NEAR(gradient[1], -1.0f, 1e-4f);
    EXPECT_NEAR(gradient[2], 3.0f, 1e-4f);
    const EvalPoint<Tet> vertex(t.element, t.nodes[2]);
    EXPECT_NEAR(vertex.basisValues[2], 1.0f, 1e-5f);
    EXPECT_NEAR(vertex.basisValues[0], 0.0f, 1e-5f);
}

}  // namespace eval_point_test
}  // namespace tavik
