/*
 * Checks the neural-network decoder that maps a latent state and a node's rest position to a
 * displacement, with and without a rigid frame. Decoder and Model build a small seeded network
 * with output scaling, Evaluate runs the library on prefilled buffers, and Reference repeats the
 * computation in double so that its values and central differences serve as expectations. Further
 * tests cover node subsets, zero output deviations and inconsistent arguments. The rigid transform
 * and the pivot have to be passed together or both left null.
 */
#include <gtest/gtest.h>
#include <tavik_core/rom/neural_net_crom.h>
#include <tavik_core/utils/rotation_vector.h>

#include "support/assert_capture.h"
#include "support/tet_grid_elasticity.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <vector>

namespace neural_net_crom_test {

using namespace tavik;
using namespace tavik::rom;
using Mat = ai::MlpMatrix<float>;
using Vec = ai::MlpVector<float>;

// L + 3 -> 8 (ELU) -> 6 (ELU) -> 3 (identity), weights drawn with a fixed seed
ai::Mlp<float> Decoder(int L, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.8f, 0.8f);
    // The input is the latent state followed by three coordinates, so L = 4 gives layers 7 to 8, 8
    // to 6 and 6 to 3.
    const int sizes[] = {L + 3, 8, 6, 3};
    DynamicArray<ai::MlpLayer<float>> layers;
    for (int l = 0; l < 3; ++l) {
        Mat W;
        W.Resize(sizes[l + 1], sizes[l]);
        Vec b;
        b.Resize(sizes[l + 1]);
        // The bias of a row is drawn before its weights; changing this order changes the network
        // that a given seed produces.
        for (int i = 0; i < sizes[l + 1]; ++i) {
            b(i) = d(rng);
            for (int j = 0; j < sizes[l]; ++j) W(i, j) = d(rng);
        }
        // The first arm is wrapped in Activation explicitly so that both arms of the conditional,
        // which hold different activation types, convert to one common type.
        ai::Activation<float> act = l < 2 ? ai::Activation<float>(ai::ELUActivation<float>{1}) : ai::IdentityActivation<float>{};
        layers.emplace_back(std::move(W), std::move(b), act);
    }
    return ai::Mlp<float>(std::move(layers));
}

// The six standardization values are the three output means followed by the three output
// deviations, in x, y, z order. The seed depends on L alone, so two models with equal L share the
// same weights.
CNeuralNetCromModel Model(int L, const std::vector<float>& standardization) {
    DenseVector s;
    s.Resize(6);
    for (int i = 0; i < 6; ++i) s(i) = standardization[size_t(i)];
    return CNeuralNetCromModel(std::nullopt, std::nullopt, Decoder(L, unsigned(L + 3)), s);
}

// Only the row counts are fixed here, by the latent size; the matrices start with no columns. L
// must agree with the model's decoder except where a mismatch is the point of the test.
CNeuralNetCromDecoderData Buffers(int L) {
    CNeuralNetCromDecoderData data;
    data.inputMatrix.Resize(L + 3, 0);
    data.outputMatrix.Resize(3, 0);
    return data;
}

// the decoder in double, layer by layer
Eigen::Vector3d DecoderInDouble(const ai::Mlp<float>& mlp, const Eigen::VectorXd& input) {
    Eigen::VectorXd x = input;
    for (const ai::MlpLayer<float>& layer : mlp.Layers()) {
        Eigen::VectorXd z(layer.outputSize);
        for (int i = 0; i < layer.outputSize; ++i) {
            z(i) = layer.bias(i);
            for (int j = 0; j < layer.inputSize; ++j) z(i) += double(layer.weight(i, j)) * x(j);
            // Index 1 is treated as ELU with alpha 1: z = -1 becomes exp(-1) - 1, about -0.632,
            // while nonnegative values pass unchanged. Any other index is treated as the identity.
            if (layer.activation.index() == 1 && z(i) < 0) z(i) = std::exp(z(i)) - 1;
        }
        x = z;
    }
    return x;
}

// With the defaults R (X + u - p) + p + t - X collapses to u, so one reference formula serves both
// the plain and the rigid case.
struct Frame {
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t = Eigen::Vector3d::Zero(), p = Eigen::Vector3d::Zero();
};

// world displacements of every node at latent state q
Eigen::VectorXd Reference(const TetrahedralMesh& mesh, const CNeuralNetCromModel& model, const Eigen::VectorXd& q,
                          const Frame& frame) {
    const int n = mesh.GetNumNodes(), L = int(q.size());
    Eigen::VectorXd out(3 * n);
    for (int k = 0; k < n; ++k) {
        const NdArray<float, 3>& X0 = mesh.GetCoordinates()[size_t(k)];
        const Eigen::Vector3d X(X0[0], X0[1], X0[2]);
        Eigen::VectorXd input(L + 3);
        // The latent state comes first and the coordinates last, the order the decoder weights are
        // applied in. X is the rest position, not yet moved by the frame.
        input << q, X;
        const Eigen::Vector3d y = DecoderInDouble(model.decoder, input);
        Eigen::Vector3d u;
        // This undoes the output standardization: with mean -0.2 and deviation 1.5, a decoder
        // output of 1 becomes a displacement of 1.3.
        for (int c = 0; c < 3; ++c) u(c) = y(c) * model.outputStandardization(3 + c) + model.outputStandardization(c);
        out.segment<3>(3 * k) = frame.R * (X + u - frame.p) + frame.p + frame.t - X;
    }
    return out;
}

// J is stored row by row with L entries per row, so the derivative of row i by latent entry j is
// at i * L + j.
struct Outputs {
    std::vector<float> u;
    std::vector<float> J;
};

// Runs both library entry points on the same input and returns the results of the Jacobian one.
// Every caller thereby also checks that the two agree bit for bit.
Outputs Evaluate(const TetrahedralMesh& mesh, NodeSubset subset, const CNeuralNetCromModel& model, const DenseVector& q,
             const TransformRT* T, const NdArray<float, 3>* pivot) {
    const int rows = 3 * mesh.GetNumNodes(), L = q.Rows();
    CNeuralNetCromDecoderData data = Buffers(L);
    // The -5 fill makes untouched rows visible. Rows outside a subset are expected to be 0, so the
    // library has to clear them itself.
    Outputs run{std::vector<float>(size_t(rows), -5.0f), std::vector<float>(size_t(rows * L), -5.0f)};
    std::vector<float> buffer(static_cast<size_t>(rows)), basis(static_cast<size_t>(rows * L));
    neural_net_crom::ResolveDisplacementAndJacobian(mesh, subset, model, data, q, VectorView(run.u.data(), rows),
                                                    JacobianView(run.J.data(), rows, L, L), T, pivot,
                                                    VectorView(buffer.data(), rows), JacobianView(basis.data(), rows, L, L));
    // the displacement alone agrees with the displacement of the Jacobian path
    std::vector<float> alone(size_t(rows), -5.0f);
    // data is reused after the Jacobian call, so this also runs with decoder matrices that an
    // earlier evaluation has already used.
    neural_net_crom::ResolveDisplacement(mesh, subset, model, data, q, VectorView(alone.data(), rows), T, pivot,
                                         VectorView(buffer.data(), rows));
    for (int i = 0; i < rows; ++i) EXPECT_EQ(alone[size_t(i)], run.u[size_t(i)]) << i;
    return run;
}

TEST(NeuralNetCrom, DisplacementAndBasisMatchTheDoubleDecoderAndItsCentralDifferences) {
    const test::TetGrid grid = test::MakeTetGrid(1);
    const TetrahedralMesh mesh(grid.nodes, grid.tets, nullptr, nullptr);
    const int L = 4, rows = 3 * mesh.GetNumNodes();
    const CNeuralNetCromModel model = Model(L, {0.1f, -0.2f, 0.05f, 0.5f, 1.5f, 0.25f});
    DenseVector q;
    q.Resize(L);
    const float latent[L] = {0.3f, -0.6f, 0.9f, 0.1f};
    for (int j = 0; j < L; ++j) q(j) = latent[j];
    TransformRT T;
    T.rotation = RotationVectorToQuaternion({-0.3f, 0.5f, 0.8f});
    T.translation = {1, -2, 0.5f};
    const NdArray<float, 3> pivot = {0.5f, 0.25f, 0.75f};
    // The same latent state runs once in the local frame and once rotated and shifted, so an error
    // in the frame step shows up separately from one in the decoder.
    for (const bool rigid : {false, true}) {
        Frame frame;
        if (rigid) {
            // Eigen's constructor takes w first. Normalizing in double removes the small length
            // error of the float quaternion, which would otherwise scale the reference.
            frame.R = Eigen::Quaterniond(T.rotation.w, T.rotation.x, T.rotation.y, T.rotation.z).normalized().toRotationMatrix();
            frame.t = Eigen::Vector3d(T.translation[0], T.translation[1], T.translation[2]);
            frame.p = Eigen::Vector3d(pivot[0], pivot[1], pivot[2]);
        }
        const Outputs run = Evaluate(mesh, {}, model, q, rigid ? &T : nullptr, rigid ? &pivot : nullptr);
        Eigen::VectorXd q0(L);
        for (int j = 0; j < L; ++j) q0(j) = q(j);
        const Eigen::VectorXd u0 = Reference(mesh, model, q0, frame);
        // float rounding through three small layers and the frame
        for (int i = 0; i < rows; ++i) ASSERT_NEAR(run.u[size_t(i)], u0(i), 2e-5) << rigid << " row " << i;
        const double h = 1e-4;
        // Only latent entries are perturbed: this Jacobian has L columns and no rigid ones, so the
        // frame stays fixed across both sides of the difference.
        for (int j = 0; j < L; ++j) {
            Eigen::VectorXd plus = q0, minus = q0;
            plus(j) += h;
            minus(j) -= h;
            const Eigen::VectorXd column = (Reference(mesh, model, plus, frame) - Reference(mesh, model, minus, frame)) / (2 * h);
            // h^2 times third derivatives of order 1, and the float Jacobian's rounding
            for (int i = 0; i < rows; ++i) ASSERT_NEAR(run.J[size_t(i * L + j)], column(i), 2e-5) << rigid << " " << i << " " << j;
        }
    }
}

TEST(NeuralNetCrom, ASubsetWritesOnlyItsNodesAndEqualsTheFullEvaluation) {
    const test::TetGrid grid = test::MakeTetGrid(1);
    const TetrahedralMesh mesh(grid.nodes, grid.tets, nullptr, nullptr);
    const int L = 3, rows = 3 * mesh.GetNumNodes();
    const CNeuralNetCromModel model = Model(L, {0.1f, -0.2f, 0.05f, 0.5f, 1.5f, 0.25f});
    DenseVector q;
    q.Resize(L);
    q.Fill(0.2f);
    TransformRT T;
    T.rotation = RotationVectorToQuaternion({0.1f, 0.2f, -0.3f});
    const NdArray<float, 3> pivot = {0.5f, 0.5f, 0.5f};
    for (const bool rigid : {false, true}) {
        const Outputs full = Evaluate(mesh, {}, model, q, rigid ? &T : nullptr, rigid ? &pivot : nullptr);
        // The nodes are listed in descending order, so results must be scattered by node number
        // and not by position in the batch.
        const std::vector<int32_t> subset = {5, 2};
        const Outputs part = Evaluate(mesh, subset, model, q, rigid ? &T : nullptr, rigid ? &pivot : nullptr);
        for (int k = 0; k < rows / 3; ++k) {
            const bool in = k == 5 || k == 2;
            for (int c = 0; c < 3; ++c) {
                const size_t i = size_t(3 * k + c);
                // one decoder column per node: the same bits whichever columns are batched
                EXPECT_EQ(part.u[i], in ? full.u[i] : 0.0f) << rigid << " " << i;
                for (int j = 0; j < L; ++j) EXPECT_EQ(part.J[i * L + j], in ? full.J[i * L + j] : 0.0f);
            }
        }
    }
}

// With zero deviations u = y * 0 + mean, whatever the finite decoder output, and the derivative is
// scaled by the same zero. Exact comparison works because no frame is passed, so X is not added
// and subtracted.
TEST(NeuralNetCrom, ZeroDeviationsGiveTheMeansAndNoBasis) {
    const test::TetGrid grid = test::MakeTetGrid(1);
    const TetrahedralMesh mesh(grid.nodes, grid.tets, nullptr, nullptr);
    const CNeuralNetCromModel model = Model(2, {0.1f, -0.2f, 0.05f, 0.0f, 0.0f, 0.0f});
    DenseVector q;
    q.Resize(2);
    q.Fill(0.4f);
    const Outputs run = Evaluate(mesh, {}, model, q, nullptr, nullptr);
    // Rows cycle through x, y and z, so i % 3 picks the mean of the component.
    for (size_t i = 0; i < run.u.size(); ++i) EXPECT_EQ(run.u[i], (i % 3 == 0 ? 0.1f : i % 3 == 1 ? -0.2f : 0.05f));
    for (float v : run.J) EXPECT_EQ(v, 0.0f);
}

TEST(NeuralNetCrom, InconsistentInputsStopBeforeAnyEvaluation) {
    const test::TetGrid grid = test::MakeTetGrid(1);
    const TetrahedralMesh mesh(grid.nodes, grid.tets, nullptr, nullptr);
    const int rows = 3 * mesh.GetNumNodes();
    // This decoder takes 2 + 3 = 5 inputs, while q below has 3 entries and asks for 6; the buffers
    // match q, leaving the model as the odd one out.
    const CNeuralNetCromModel model = Model(2, {0, 0, 0, 1, 1, 1});
    CNeuralNetCromDecoderData data = Buffers(3);
    DenseVector q;
    q.Resize(3);
    q.Fill(0);
    std::vector<float> u(size_t(rows), 7.0f), J(size_t(rows * 3), 7.0f), buffer(static_cast<size_t>(rows));
    {
        test::AssertCapture capture;
        neural_net_crom::ResolveDisplacement(mesh, {}, model, data, q, VectorView(u.data(), rows), nullptr, nullptr,
                                             VectorView(buffer.data(), rows));
        // The fatal assertion guards the indexing of the first report below. The first one is what
        // counts, since later checks may fail as a consequence.
        ASSERT_FALSE(capture.Reports().empty());
        EXPECT_EQ(capture.Reports()[0].expression, "latentState.Rows() + 3 == model.decoder.InputDim()");
        EXPECT_EQ(capture.Messages()[0], "Inconsistent sizes.");
        // The prefilled 7 surviving in every entry shows that the call stopped before writing any
        // displacement.
        for (float v : u) EXPECT_EQ(v, 7.0f);
    }
    const CNeuralNetCromModel three = Model(3, {0, 0, 0, 1, 1, 1});
    TransformRT T;
    const NdArray<float, 3> pivot{};
    {
        // A transform without a pivot leaves the rotation centre undefined. The whole message list
        // is compared, so exactly one report is required.
        test::AssertCapture capture;
        neural_net_crom::ResolveDisplacement(mesh, {}, three, data, q, VectorView(u.data(), rows), &T, nullptr,
                                             VectorView(buffer.data(), rows));
        EXPECT_EQ(capture.Messages(),
                  std::vector<std::string>{"Either none or both of rigid transform and pivot must be provided."});
    }
    // Refilling makes the next check independent of whatever the previous call left in u.
    u.assign(u.size(), 7.0f);
    {
        test::AssertCapture capture;
        // With a frame the local basis needs its own storage before it is rotated into J. The
        // empty view withholds that storage while all other sizes agree.
        neural_net_crom::ResolveDisplacementAndJacobian(mesh, {}, three, data, q, VectorView(u.data(), rows),
                                                        JacobianView(J.data(), rows, 3, 3), &T, &pivot,
                                                        VectorView(buffer.data(), rows), JacobianView());
        ASSERT_FALSE(capture.Messages().empty());
        EXPECT_EQ(capture.Messages()[0], "basisJacobian required for local frame transformation");
        for (float v : u) EXPECT_EQ(v, 7.0f);
    }
}

}  // namespace neural_net_crom_test
