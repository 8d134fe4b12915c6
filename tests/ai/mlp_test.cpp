/*
 * Checks the network's outputs and input Jacobians against hand-worked numbers, against a
 * plain-loop evaluation in double precision, and against its own results on other call paths. A
 * batch holds one sample per column, and the Jacobian stacks one block of OutputDim rows per
 * sample. Small builders make the matrices, layers and networks: HandNetwork can be followed on
 * paper, RandomNetwork has wider layers. Random draws come from a generator that the test seeds
 * and passes by reference, so the values depend on the order of the calls.
 */
#include <gtest/gtest.h>
#include <tavik_core/ai/mlp.h>

#include "support/assert_capture.h"

#include <cmath>
#include <random>
#include <vector>

namespace mlp_test {

using namespace tavik;
using namespace tavik::ai;

using Mat = MlpMatrix<float>;
using Vec = MlpVector<float>;

// Gives an output its size before the call that fills it, for instance 1 x 2 for one output and
// two samples.
template <typename M = Mat>
M Sized(int rows, int cols) {
    M m;
    m.Resize(rows, cols);
    return m;
}
using RowMat = Matrix<float, -1, -1, krylov::Direction::RowMajor>;

// Weights have one row per output and one column per input. RandomNetwork passes a one-column
// matrix as the bias, which converts to a Vec in this call.
MlpLayer<float> Layer(Mat w, Vec b, Activation<float> act) { return MlpLayer<float>(std::move(w), std::move(b), act); }

Mlp<float> Network(std::vector<MlpLayer<float>> layers) {
    DynamicArray<MlpLayer<float>> array;
    // Array order is evaluation order, so a layer must have as many inputs as the one before it
    // has outputs.
    for (MlpLayer<float>& layer : layers) array.emplace_back(std::move(layer));
    return Mlp<float>(std::move(array));
}

// 2 -> 2 (ELU, alpha 1) -> 1 (identity), small enough to evaluate by hand
Mlp<float> HandNetwork() {
    // For x = (1, -2) the first row gives 1 - 4 + 0.5 = -2.5 and the second -1 - 1 - 1 = -3, so
    // both units sit on the curved side of the ELU.
    return Network({Layer(Mat{{1, 2}, {-1, 0.5f}}, Vec{{0.5f}, {-1}}, ELUActivation<float>{1}),
                    Layer(Mat{{2, -1}}, Vec{{0.25f}}, IdentityActivation<float>{})});
}

TEST(Mlp, TwoLayersMatchTheHandComputedValuesAndJacobians) {
    const Mlp<float> mlp = HandNetwork();
    EXPECT_EQ(mlp.InputDim(), 2);
    EXPECT_EQ(mlp.OutputDim(), 1);
    // x = (1, -2): z = (-2.5, -3), y = 2 (e^-2.5 - 1) - (e^-3 - 1) + 0.25, dy/dx = (2 e^-2.5, -e^-3) W0;
    // x = (2, 1): z = (4.5, -2.5), y = 9 - (e^-2.5 - 1) + 0.25, dy/dx = (2, -e^-2.5) W0
    const Mat X{{1, 2}, {-2, 1}};
    Mat Y = Sized(1, 2);
    // Two samples times one output make two rows; output r of sample k is in row OutputDim * k +
    // r, with one column per input.
    RowMat J = Sized<RowMat>(2, 2);
    mlp.ForwardAndJacobian(X, Y, J);
    // float rounding of a few terms of size <= 10
    const float tol = 2e-6f;
    EXPECT_NEAR(Y(0, 0), -0.6356170712f, tol);
    // Floats near 10 lie about 1e-6 apart, so the plain tolerance would allow only two steps here.
    EXPECT_NEAR(Y(0, 1), 10.1679150014f, 10 * tol);
    EXPECT_NEAR(J(0, 0), 0.2139570656f, tol);
    EXPECT_NEAR(J(0, 1), 0.3034464598f, tol);
    EXPECT_NEAR(J(1, 0), 2.0820849986f, tol);
    EXPECT_NEAR(J(1, 1), 3.9589575007f, tol);

    // Leaving out the Jacobian must not change the output by a single bit, hence the exact
    // comparison.
    Mat forwardOnly = Sized(1, 2);
    mlp.Forward(X, forwardOnly);
    EXPECT_EQ(forwardOnly(0, 0), Y(0, 0));
    EXPECT_EQ(forwardOnly(0, 1), Y(0, 1));
}

// the network in double with plain loops: outputs and per-sample Jacobians J_k = D W ... D W
struct Reference {
    std::vector<std::vector<double>> y;               // per sample
    std::vector<std::vector<std::vector<double>>> J;  // per sample, out x in
};

// Returns the activation and writes its derivative to d. Zero and NaN fail the test z < 0 and take
// the linear branch with d = 1. For alpha = 1 and z = -2.5 it gives d = 0.0821 and the value
// -0.9179.
double Act(const Activation<float>& a, double z, double& d) {
    // The kind is told by its position in the variant; an index other than 1 or 2 counts as the
    // identity, so reordering the alternatives would break this reference.
    if (a.index() == 1) {
        const double alpha = std::get<1>(a).alpha;
        d = z < 0 ? alpha * std::exp(z) : 1;
        return z < 0 ? alpha * std::exp(z) - alpha : z;
    }
    if (a.index() == 2) {
        d = z < 0 ? 0 : 1;
        return z < 0 ? 0 : z;
    }
    d = 1;
    return z;
}

// Carries the Jacobian forward beside the values, one sample at a time: each layer turns J into D
// W J. The columns stay the network's inputs throughout, while the rows follow the width of the
// current layer.
Reference Evaluate(const Mlp<float>& mlp, const Mat& X) {
    Reference ref;
    for (int k = 0; k < X.Cols(); ++k) {
        std::vector<double> x(static_cast<size_t>(X.Rows()));
        for (int i = 0; i < X.Rows(); ++i) x[size_t(i)] = X(i, k);
        std::vector<std::vector<double>> J(x.size(), std::vector<double>(x.size(), 0.0));
        // Before the first layer the values are the inputs themselves, so their derivative is the
        // identity.
        for (size_t i = 0; i < x.size(); ++i) J[i][i] = 1;
        for (const MlpLayer<float>& layer : mlp.Layers()) {
            std::vector<double> y(static_cast<size_t>(layer.outputSize));
            std::vector<std::vector<double>> next(y.size(), std::vector<double>(size_t(X.Rows()), 0.0));
            for (int r = 0; r < layer.outputSize; ++r) {
                double z = layer.bias(r);
                for (int c = 0; c < layer.inputSize; ++c) z += double(layer.weight(r, c)) * x[size_t(c)];
                double d = 0;
                y[size_t(r)] = Act(layer.activation, z, d);
                // Runs after Act because it needs d at this row's z, and sums over c into entries
                // that started at zero.
                for (int c = 0; c < layer.inputSize; ++c)
                    for (int i = 0; i < X.Rows(); ++i) next[size_t(r)][size_t(i)] += d * layer.weight(r, c) * J[size_t(c)][size_t(i)];
            }
            // Replaced only after the last row, since every row of the layer reads the previous
            // layer's x and J.
            x = y;
            J = next;
        }
        ref.y.push_back(x);
        ref.J.push_back(J);
    }
    return ref;
}

Mat Random(int rows, int cols, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1, 1);
    Mat m = Sized(rows, cols);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) m(i, j) = u(rng);
    return m;
}

// widths 5 -> 20 (ELU) -> 17 (ReLU) -> 4, thirteen samples: the wide layer and the backward
// products take the large-product path
Mlp<float> RandomNetwork(std::mt19937& rng) {
    const int widths[] = {5, 20, 17, 4};
    const Activation<float> acts[] = {ELUActivation<float>{0.7f}, ReLUActivation<float>{}, IdentityActivation<float>{}};
    std::vector<MlpLayer<float>> layers;
    // Layer l has a weight of widths[l + 1] x widths[l], 17 x 20 for l = 1. C++ leaves open which
    // of the two Random arguments draws first, so expected values must be computed from the
    // finished network, not stored as numbers.
    for (int l = 0; l < 3; ++l) layers.push_back(Layer(Random(widths[l + 1], widths[l], rng), Random(widths[l + 1], 1, rng), acts[l]));
    return Network(std::move(layers));
}

TEST(Mlp, DeepNetworkMatchesADoublePrecisionReference) {
    std::mt19937 rng(7);
    const Mlp<float> mlp = RandomNetwork(rng);
    const int C = 13;
    const Mat X = Random(5, C, rng);
    const Reference ref = Evaluate(mlp, X);

    Mat Y = Sized(4, C);
    // Four outputs for each of 13 samples give 52 rows; sample 2 occupies rows 8 to 11.
    RowMat J = Sized<RowMat>(4 * C, 5);
    mlp.ForwardAndJacobian(X, Y, J);
    // sums of at most 20 float products of size <= 1 per layer, three layers
    const double tol = 2e-5;
    for (int k = 0; k < C; ++k)
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(Y(r, k), ref.y[size_t(k)][size_t(r)], tol) << k << " " << r;
            for (int i = 0; i < 5; ++i)
                EXPECT_NEAR(J(4 * k + r, i), ref.J[size_t(k)][size_t(r)][size_t(i)], tol) << k << " " << r << " " << i;
        }
}

TEST(Mlp, ViewsWithALeadingDimensionReadAndWriteOnlyTheirColumns) {
    std::mt19937 rng(11);
    const Mlp<float> mlp = RandomNetwork(rng);
    const Mat packed = Random(5, 3, rng);
    // the same three samples inside buffers of 8 rows, the gaps filled with a marker
    std::vector<float> in(8 * 3, 99.0f), out(8 * 3, -7.0f);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i) in[size_t(8 * j + i)] = packed(i, j);
    // Column j starts at entry 8 * j. If the leading dimension were ignored, the second input
    // sample would start at entry 5, on a 99 marker, and the outputs would differ.
    mlp.Forward(BatchView<const float>(in.data(), 5, 3, 8), BatchView<float>(out.data(), 4, 3, 8));
    Mat expected = Sized(4, 3);
    mlp.Forward(packed, expected);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[size_t(8 * j + i)], expected(i, j));
        for (int i = 4; i < 8; ++i) EXPECT_EQ(out[size_t(8 * j + i)], -7.0f);
    }
}

TEST(Mlp, EmptyBatchesWriteNothing) {
    const Mlp<float> mlp = HandNetwork();
    Mat X = Sized(2, 0), Y = Sized(1, 0);
    RowMat J = Sized<RowMat>(0, 2);
    mlp.Forward(X, Y);
    mlp.ForwardAndJacobian(X, Y, J);
    EXPECT_EQ(Y.Cols(), 0);
}

struct ActivationCase {
    float z, y, d;
};

// Puts the cases into one column and one call, so that a case's place in the list decides which
// exponential evaluates it. Z is overwritten with the results and D receives the derivatives.
void CheckActivation(const Activation<float>& activation, const std::vector<ActivationCase>& cases) {
    Mat Z = Sized(int(cases.size()), 1), D = Sized(int(cases.size()), 1);
    for (size_t i = 0; i < cases.size(); ++i) Z(int(i), 0) = cases[i].z;
    const BatchView<float> dView(D);
    ai::details::ActivationInPlace(activation, BatchView<float>(Z), &dView);
    for (size_t i = 0; i < cases.size(); ++i) {
        const ActivationCase& c = cases[i];
        // A NaN compares unequal to everything, itself included, so it needs its own test.
        if (std::isnan(c.y)) {
            EXPECT_TRUE(std::isnan(Z(int(i), 0))) << i;
        } else {
            // the polynomial exponential against the standard one: a few ulps
            EXPECT_NEAR(Z(int(i), 0), c.y, 4e-7f * std::max(1.0f, std::fabs(c.y))) << i;
            // EXPECT_NEAR cannot tell -0 from +0; the sign bit can.
            EXPECT_EQ(std::signbit(Z(int(i), 0)), std::signbit(c.y)) << i;
        }
        EXPECT_NEAR(D(int(i), 0), c.d, 4e-7f * std::max(1.0f, std::fabs(c.d))) << i;
    }
}

TEST(Mlp, ActivationsFollowTheirTables) {
    const float nan = std::nanf("");
    // An alpha other than 1 exposes a missing factor: z = -1 must give 2 * 0.3679 - 2 = -1.2642
    // with derivative 0.7358.
    const float a = 2;
    // nine values: eight through the polynomial exponential, the last through the standard one
    CheckActivation(ELUActivation<float>{a}, {{0, 0, 1},
                                              {-100, -a, 0},
                                              {-1, a * std::exp(-1.0f) - a, a * std::exp(-1.0f)},
                                              {nan, nan, 1},
                                              {1.5f, 1.5f, 1},
                                              {-0.5f, a * std::exp(-0.5f) - a, a * std::exp(-0.5f)},
                                              {-87, a * std::exp(-87.0f) - a, a * std::exp(-87.0f)},
                                              {-10, a * std::exp(-10.0f) - a, a * std::exp(-10.0f)},
                                              {-3, a * std::exp(-3.0f) - a, a * std::exp(-3.0f)}});
    // Negative zero is not below zero, so it passes through with its sign and derivative 1, while
    // -1 becomes +0.
    CheckActivation(ReLUActivation<float>{}, {{0, 0, 1}, {-0.0f, -0.0f, 1}, {-1, 0, 0}, {2, 2, 1}, {nan, nan, 1}});
    CheckActivation(IdentityActivation<float>{}, {{-3, -3, 1}, {nan, nan, 1}});
}

TEST(Mlp, ANetworkWithoutLayersIsAFailedCheck) {
    // Must exist before the network is built, because the check fails inside the constructor.
    test::AssertCapture capture;
    const Mlp<float> mlp{DynamicArray<MlpLayer<float>>()};
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "MLP class requires at least 1 layer.");
}

TEST(Mlp, CopiesCompareEqualAndAChangedWeightDoesNot) {
    const Mlp<float> mlp = HandNetwork();
    Mlp<float> copy = mlp;
    EXPECT_TRUE(copy == mlp);
    DynamicArray<MlpLayer<float>> layers;
    for (const MlpLayer<float>& layer : mlp.Layers()) layers.emplace_back(layer);
    // Changes the second layer's -1 to 3 in copied layers, so a single differing weight has to
    // make the networks unequal.
    layers[1].weight(0, 1) = 3;
    EXPECT_FALSE(Mlp<float>(std::move(layers)) == mlp);
}

}  // namespace mlp_test
