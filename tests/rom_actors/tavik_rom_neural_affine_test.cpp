// The neural affine basis update: the Gauss-Newton fit of the decoder to a displacement and its
// line search, the Grassmann blend of two subspaces, and the pre-step system on an actor (encoder
// projection, blended subspaces, the model resized to the decoder's latent size and stepped).
#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"
#include "support/assert_capture.h"
#include "support/context_fixtures.h"
#include "support/tet_grid_elasticity.h"

#include <rom/tavik_soft_rom_components.h>
#include <rom/tavik_soft_rom_neural_affine.h>
#include <rom/tavik_soft_rom_systems.h>
#include <shape/tavik_shape.h>
#include <world/tavik_island.h>
#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_rom_neural_affine_test {

using Mat = ai::MlpMatrix<float>;
using Vec = ai::MlpVector<float>;
using Layers = DynamicArray<ai::MlpLayer<float>>;

entt::entity EntityOf(const Actor* actor) { return entt::entity(uint32_t(actor->GetHandle().value)); }

ai::MlpLayer<float> RandomLayer(int in, int out, float scale, ai::Activation<float> activation, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-scale, scale);
    Mat W;
    W.Resize(out, in);
    Vec b;
    b.Resize(out);
    for (int i = 0; i < out; ++i) {
        b(i) = d(rng);
        for (int j = 0; j < in; ++j) W(i, j) = d(rng);
    }
    return ai::MlpLayer<float>(std::move(W), std::move(b), activation);
}

// sizes[0] inputs, ELU between the layers, identity at the end (or everywhere)
ai::Mlp<float> RandomMlp(const std::vector<int>& sizes, bool nonlinear, unsigned seed, float scale = 0.8f) {
    std::mt19937 rng(seed);
    Layers layers;
    for (size_t l = 0; l + 1 < sizes.size(); ++l) {
        const bool last = l + 2 == sizes.size();
        const ai::Activation<float> act = nonlinear && !last ? ai::Activation<float>(ai::ELUActivation<float>{1})
                                                             : ai::Activation<float>(ai::IdentityActivation<float>{});
        layers.push_back(RandomLayer(sizes[l], sizes[l + 1], scale, act, rng));
    }
    return ai::Mlp<float>(std::move(layers));
}

rom::DenseVector VectorOf(const std::vector<float>& values) {
    rom::DenseVector v;
    v.Resize(int(values.size()));
    for (size_t i = 0; i < values.size(); ++i) v(int(i)) = values[i];
    return v;
}

// The network in double, layer by layer.
Eigen::VectorXd Forward(const ai::Mlp<float>& mlp, Eigen::VectorXd x) {
    for (const ai::MlpLayer<float>& layer : mlp.Layers()) {
        Eigen::VectorXd z(layer.outputSize);
        for (int i = 0; i < layer.outputSize; ++i) {
            z(i) = layer.bias(i);
            for (int j = 0; j < layer.inputSize; ++j) z(i) += double(layer.weight(i, j)) * x(j);
            if (const auto* elu = std::get_if<ai::ELUActivation<float>>(&layer.activation))
                z(i) = z(i) < 0 ? elu->alpha * (std::exp(z(i)) - 1) : z(i);
            else if (std::holds_alternative<ai::ReLUActivation<float>>(layer.activation))
                z(i) = std::max(0.0, z(i));
        }
        x = z;
    }
    return x;
}

Eigen::Matrix3d RotationOf(const Quaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z).toRotationMatrix(); }

// The decoder's displacement field at q, moved by the frame about the pivot when one is given.
Eigen::VectorXd Field(const CNeuralNetCromModel& model, const test::TetGrid& grid, const Eigen::VectorXd& q,
                      const TransformRT* frame = nullptr, NdArray<float, 3> pivot = {}) {
    const int L = int(q.size());
    Eigen::VectorXd u(grid.NumDofs());
    for (size_t k = 0; k < grid.nodes.size(); ++k) {
        Eigen::VectorXd in(L + 3);
        in.head(L) = q;
        const Eigen::Vector3d X(grid.nodes[k][0], grid.nodes[k][1], grid.nodes[k][2]);
        for (int c = 0; c < 3; ++c) in(L + c) = X(c);
        const Eigen::VectorXd y = Forward(model.decoder, in);
        Eigen::Vector3d local;
        for (int c = 0; c < 3; ++c) local(c) = model.outputStandardization(c) + model.outputStandardization(3 + c) * y(c);
        if (frame != nullptr) {
            const Eigen::Vector3d p(pivot[0], pivot[1], pivot[2]);
            const Eigen::Vector3d t(frame->translation[0], frame->translation[1], frame->translation[2]);
            local = RotationOf(frame->rotation) * (X + local - p) + p + t - X;
        }
        u.segment<3>(3 * int(k)) = local;
    }
    return u;
}

// Central differences of the field by q.
Eigen::MatrixXd FieldJacobian(const CNeuralNetCromModel& model, const test::TetGrid& grid, const Eigen::VectorXd& q,
                              const TransformRT* frame = nullptr, NdArray<float, 3> pivot = {}) {
    const double h = 1e-5;
    Eigen::MatrixXd J(grid.NumDofs(), q.size());
    for (int j = 0; j < q.size(); ++j) {
        Eigen::VectorXd a = q, b = q;
        a(j) += h;
        b(j) -= h;
        J.col(j) = (Field(model, grid, a, frame, pivot) - Field(model, grid, b, frame, pivot)) / (2 * h);
    }
    return J;
}

Eigen::MatrixXd ToEigen(const rom::DenseMatrix& m) {
    Eigen::MatrixXd out(m.Rows(), m.Cols());
    for (int i = 0; i < m.Rows(); ++i)
        for (int j = 0; j < m.Cols(); ++j) out(i, j) = m(i, j);
    return out;
}

rom::DenseMatrix FromEigen(const Eigen::MatrixXd& m) {
    rom::DenseMatrix out;
    out.Resize(int(m.rows()), int(m.cols()));
    for (int i = 0; i < out.Rows(); ++i)
        for (int j = 0; j < out.Cols(); ++j) out(i, j) = float(m(i, j));
    return out;
}

void ExpectNearMatrix(const Eigen::MatrixXd& got, const Eigen::MatrixXd& want, double relative) {
    ASSERT_EQ(got.rows(), want.rows());
    ASSERT_EQ(got.cols(), want.cols());
    const double tolerance = relative * std::max(1.0, want.cwiseAbs().maxCoeff());
    for (int i = 0; i < got.rows(); ++i)
        for (int j = 0; j < got.cols(); ++j) EXPECT_NEAR(got(i, j), want(i, j), tolerance) << i << ", " << j;
}

// The principal angles between two column spans, smallest first.
Eigen::VectorXd PrincipalAngles(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    const Eigen::MatrixXd qa = Eigen::HouseholderQR<Eigen::MatrixXd>(a).householderQ() *
                               Eigen::MatrixXd::Identity(a.rows(), a.cols());
    const Eigen::MatrixXd qb = Eigen::HouseholderQR<Eigen::MatrixXd>(b).householderQ() *
                               Eigen::MatrixXd::Identity(b.rows(), b.cols());
    const Eigen::VectorXd sigma = Eigen::JacobiSVD<Eigen::MatrixXd>(qa.transpose() * qb).singularValues();
    Eigen::VectorXd angles(sigma.size());
    for (int k = 0; k < sigma.size(); ++k) angles(k) = std::acos(std::clamp(sigma(k), -1.0, 1.0));
    return angles;
}

// the Jacobian's columns, orthonormal
void ExpectOrthonormal(const Eigen::MatrixXd& B) {
    const Eigen::MatrixXd gram = B.transpose() * B;
    ExpectNearMatrix(gram, Eigen::MatrixXd::Identity(B.cols(), B.cols()), 1e-5);
}

CNeuralNetCromDecoderData Buffers(const CNeuralNetCromModel& model) {
    CNeuralNetCromDecoderData data;
    data.inputMatrix.Resize(model.decoder.InputDim(), 0);
    data.outputMatrix.Resize(3, 0);
    return data;
}

std::shared_ptr<TetrahedralMesh> MeshOf(const test::TetGrid& grid) {
    return std::make_shared<TetrahedralMesh>(Span<const NdArray<float, 3>>(grid.nodes.data(), grid.nodes.size()),
                                             Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size()), nullptr,
                                             nullptr);
}

// d(q) = ReLU(q + 1) - 1000 ReLU(q - 1e-4) - 1 on every component: slope 1 at q = 0, and every
// point the halving line search tries from there lies past the kink, where the residual grows.
ai::Mlp<float> KinkedDecoder() {
    Mat W1;
    W1.Resize(2, 4);
    W1.Fill(0.0f);
    W1(0, 0) = 1;
    W1(1, 0) = 1;
    Mat W2;
    W2.Resize(3, 2);
    Vec b1, b2;
    b1.Resize(2);
    b1(0) = 1;
    b1(1) = -1e-4f;
    b2.Resize(3);
    for (int c = 0; c < 3; ++c) {
        W2(c, 0) = 1;
        W2(c, 1) = -1000;
        b2(c) = -1;
    }
    Layers layers;
    layers.emplace_back(std::move(W1), std::move(b1), ai::ReLUActivation<float>{});
    layers.emplace_back(std::move(W2), std::move(b2), ai::IdentityActivation<float>{});
    return ai::Mlp<float>(std::move(layers));
}

enum class Target { Reachable, LinearWithNoise, Kinked };

struct FitCase {
    const char* name;
    Target target;
    std::vector<float> start;  // q0
    std::vector<float> solution;  // q* that made the target (before any noise)
    bool turnedFrame;
};

// Gauss-Newton never ends above the residual it started from. A displacement the decoder makes is
// recovered (under a turned rigid frame too); for a decoder affine in q with a displacement off its
// range the fit is Eigen's least-squares solution; where every trial step raises the residual the
// latent state stays. The staged basis is the decoder's actor-frame Jacobian at the final state,
// against central differences.
TEST(RomNeuralAffineTest, GaussNewtonFitNeverRaisesTheResidual) {
    const test::TetGrid grid = test::MakeTetGrid(2);
    const std::shared_ptr<TetrahedralMesh> mesh = MeshOf(grid);
    const rom::DenseVector standardization = VectorOf({0.01f, -0.02f, 0.0f, 0.3f, 0.2f, 0.25f});
    const FitCase cases[] = {
        {"reachable from zero", Target::Reachable, {0, 0}, {0.4f, -0.3f}, false},
        {"reachable under a turned frame", Target::Reachable, {0.1f, 0.1f}, {-0.5f, 0.35f}, true},
        {"already at the solution", Target::Reachable, {0.2f, 0.1f}, {0.2f, 0.1f}, true},
        {"affine decoder, noisy target", Target::LinearWithNoise, {0, 0}, {0.3f, 0.6f}, true},
        {"kinked decoder", Target::Kinked, {0}, {0}, false},
    };
    const NdArray<float, 3> pivot{0.5f, 0.4f, 0.6f};
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CNeuralNetCromModel model =
            c.target == Target::Kinked
                ? CNeuralNetCromModel(std::nullopt, std::nullopt, KinkedDecoder(), VectorOf({0, 0, 0, 1, 1, 1}))
                : CNeuralNetCromModel(std::nullopt, std::nullopt,
                                      c.target == Target::Reachable ? RandomMlp({5, 8, 3}, true, 7)
                                                                    : RandomMlp({5, 3}, false, 11),
                                      standardization);
        CNeuralNetCromDecoderData data = Buffers(model);
        const int L = int(c.start.size());
        TransformRT frame{};
        if (c.turnedFrame) frame = TransformRT{Normalize(Quaternion{0.1f, 0.3f, -0.2f, 0.9f}), {0.2f, -0.1f, 0.3f}};
        Eigen::VectorXd qStar(L);
        for (int j = 0; j < L; ++j) qStar(j) = c.solution[size_t(j)];
        Eigen::VectorXd u = Field(model, grid, qStar, &frame, pivot);
        Eigen::VectorXd want = qStar;
        if (c.target == Target::LinearWithNoise) {
            std::mt19937 rng(3);
            std::normal_distribution<double> noise(0.0, 0.02);
            for (int i = 0; i < u.size(); ++i) u(i) += noise(rng);
            // exact for an affine field: u ~ A q + b
            const Eigen::MatrixXd A = FieldJacobian(model, grid, Eigen::VectorXd::Zero(L), &frame, pivot);
            const Eigen::VectorXd b = Field(model, grid, Eigen::VectorXd::Zero(L), &frame, pivot);
            want = A.colPivHouseholderQr().solve(u - b);
        }
        if (c.target == Target::Kinked) u.setConstant(1.0);
        const std::vector<float> uf(u.data(), u.data() + u.size());
        rom::DenseVector q = VectorOf(c.start);
        rom::DenseMatrix basis;
        basis.Resize(grid.NumDofs(), L);
        const rom::LatentFit fit = rom::FitLatentState(*mesh, model, data, q, rom::ConstVectorView(uf.data(), int(uf.size())),
                                                       frame, pivot, basis);
        EXPECT_LE(fit.residual, fit.startResidual);
        Eigen::VectorXd q0(L), got(L);
        for (int j = 0; j < L; ++j) {
            q0(j) = c.start[size_t(j)];
            got(j) = q(j);
        }
        EXPECT_NEAR(fit.startResidual, (u - Field(model, grid, q0, &frame, pivot)).norm(), 1e-5 * (1 + u.norm()));
        EXPECT_NEAR(fit.residual, (u - Field(model, grid, got, &frame, pivot)).norm(), 1e-5 * (1 + u.norm()));
        for (int j = 0; j < L; ++j) EXPECT_NEAR(got(j), want(j), 2e-3) << j;
        if (c.target == Target::Reachable) {
            EXPECT_LT(fit.residual, 1e-4f * std::max(1.0f, fit.startResidual));
        }
        if (c.target == Target::Kinked) {
            EXPECT_EQ(fit.iterations, 0);
            EXPECT_EQ(fit.rejectedTrials, 10);
            EXPECT_EQ(fit.residual, fit.startResidual);
        }
        ExpectNearMatrix(ToEigen(basis), FieldJacobian(model, grid, got), 1e-3);
    }
}

// The blend at fraction t lies on the geodesic between the two spans: its principal angles to
// span(P) are t times those between P and J, and to span(J) (1 - t) times; a P spanning J's own
// columns gives J's span back. Angles and spans against Eigen's decompositions in double.
TEST(RomNeuralAffineTest, BlendedSubspaceLiesOnTheGeodesic) {
    const int rows = 24, L = 3;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1, 1);
    const Eigen::MatrixXd J = Eigen::MatrixXd::NullaryExpr(rows, L, [&] { return d(rng); });
    const Eigen::MatrixXd P = Eigen::MatrixXd::NullaryExpr(rows, L, [&] { return d(rng); });
    const Eigen::MatrixXd mix = Eigen::MatrixXd::NullaryExpr(L, L, [&] { return d(rng); }) +
                                2 * Eigen::MatrixXd::Identity(L, L);
    struct BlendCase {
        const char* name;
        Eigen::MatrixXd fitted;
        float t;
    };
    const BlendCase cases[] = {{"t = 0.2", P, 0.2f}, {"t = 0", P, 0.0f}, {"t = 1", P, 1.0f},
                               {"same span", J * mix, 0.2f}};
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Eigen::MatrixXd Y = ToEigen(rom::BlendSubspaces(FromEigen(c.fitted), FromEigen(J), c.t));
        ExpectOrthonormal(Y);
        const Eigen::VectorXd theta = PrincipalAngles(c.fitted, J);
        const Eigen::VectorXd toFitted = PrincipalAngles(Y, c.fitted), toJ = PrincipalAngles(Y, J);
        for (int k = 0; k < L; ++k) {
            EXPECT_NEAR(toFitted(k), c.t * theta(k), 3e-3) << k;
            EXPECT_NEAR(toJ(k), (1 - c.t) * theta(k), 3e-3) << k;
        }
    }
}

// A cube carrying a linear model of five modes and a neural CROM of latent size L, with an encoder.
class NeuralAffineActorTest : public test::SceneFixture {
protected:
    static constexpr int L = 3;

    entt::registry& R() { return scene->GetRegistry(); }

    Actor* Create(experimental::NeuralAffineRomMethod method) {
        NeuralNetCromData crom{0,
                               L,
                               RandomMlp({grid.NumDofs(), 6, L}, true, 21, 0.5f),
                               VectorOf({0.01f, -0.01f, 0.02f, 0.05f, 0.04f, 0.06f}),
                               RandomMlp({L + 3, 8, 3}, true, 23, 0.5f),
                               VectorOf({0, 0, 0, 0.05f, 0.05f, 0.05f}),
                               VectorOf(std::vector<float>(size_t(L), 0.0f))};
        RomMatrix modes;
        modes.Resize(grid.NumDofs(), 5);
        for (int i = 0; i < grid.NumDofs(); ++i)
            for (int j = 0; j < 5; ++j) modes(i, j) = i % 5 == j ? 1.0f : 0.0f;
        std::unordered_map<std::string, RomData> roms;
        roms.emplace("modes", RomData(LinearRomData{0, std::move(modes)}));
        roms.emplace("neural", RomData(std::move(crom)));
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      std::make_shared<TetrahedralMeshShape>(
                                          MeshOf(grid), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          std::move(roms), std::unordered_map<std::string, SampleMeshInfo>{},
                                          std::unordered_map<std::string, ContactSamplesBsh>{}, nullptr));
        experimental::ExperimentalSoftActorParams experimental;
        experimental.useRecentering = false;
        experimental.rom.emplace();
        experimental.rom->romSource = "modes";
        experimental.rom->adaptivityParams = experimental::NeuralAffineRomParams{"neural", method};
        Error error;
        Actor* actor = experimental::CreateSoftActor(scene, params, experimental, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // a smooth deformation and its frame, different for each `phase`
    void Deform(entt::entity e, float phase) {
        auto& x = R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
        for (size_t k = 0; k < grid.nodes.size(); ++k)
            for (int c = 0; c < 3; ++c)
                x(int(3 * k) + c) = 0.05f * std::sin(phase + 1.3f * float(c) + 2.1f * grid.nodes[k][(c + 1) % 3]) +
                                    0.02f * phase * grid.nodes[k][c];
        R().get<CRigidState<TimeStep::Current>>(e).value =
            TransformRT{Normalize(Quaternion{0.1f * phase, 0.2f, -0.1f, 1.0f}), {0.1f, 0.05f * phase, -0.2f}};
    }
    // the encoder's input: the displacement in the actor's frame, standardized; and its latent state
    Eigen::VectorXd LocalInput(entt::entity e) {
        const auto& x = R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
        const TransformRT& frame = R().get<CRigidState<TimeStep::Current>>(e).value;
        const NdArray<float, 3>& pv = R().get<CMeshPivot>(e).pivot;
        const Eigen::Matrix3d Rt = RotationOf(frame.rotation).transpose();
        const Eigen::Vector3d p(pv[0], pv[1], pv[2]);
        const Eigen::Vector3d t(frame.translation[0], frame.translation[1], frame.translation[2]);
        const rom::DenseVector& s = *R().get<CNeuralAffineRomStrategy>(e).model.inputStandardization;
        Eigen::VectorXd local(grid.NumDofs());
        for (size_t k = 0; k < grid.nodes.size(); ++k) {
            const Eigen::Vector3d X(grid.nodes[k][0], grid.nodes[k][1], grid.nodes[k][2]);
            const Eigen::Vector3d world(X(0) + x(int(3 * k)), X(1) + x(int(3 * k + 1)), X(2) + x(int(3 * k + 2)));
            const Eigen::Vector3d u = Rt * (world - p - t) + p - X;
            for (int c = 0; c < 3; ++c) local(int(3 * k) + c) = (u(c) - s(c)) / s(3 + c);
        }
        return local;
    }

    const test::TetGrid grid = test::MakeTetGrid(1);
};

// Encoder projection: the latent state is the encoder's output for the displacement taken out of
// the rigid frame and standardized, the staged basis is the decoder's Jacobian there, and the
// commit resizes the five-mode model to the latent size.
TEST_F(NeuralAffineActorTest, EncoderProjectionStagesTheDecoderBasis) {
    Actor* actor = Create(experimental::NeuralAffineRomMethod::EncoderProjection);
    ASSERT_NE(actor, nullptr);
    const entt::entity e = EntityOf(actor);
    EXPECT_EQ(R().get<CRomCommonProperties>(e).properties.numModes, 5);
    Deform(e, 0.7f);
    const Eigen::VectorXd input = LocalInput(e);
    const auto& x = R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
    const std::vector<float> displacement(x.data(), x.data() + x.Rows());
    rom::PreStepPipeline(R());
    const CNeuralAffineRomStrategy& strategy = R().get<CNeuralAffineRomStrategy>(e);
    const Eigen::VectorXd want = Forward(*strategy.model.encoder, input);
    Eigen::VectorXd q(L);
    for (int j = 0; j < L; ++j) {
        q(j) = strategy.latentState(j);
        EXPECT_NEAR(q(j), want(j), 1e-4 * (1 + std::fabs(want(j)))) << j;
    }
    ExpectNearMatrix(ToEigen(R().get<CRomLinearBasis>(e).ActiveBasis()), FieldJacobian(strategy.model, grid, q), 1e-3);
    // the work positions hold rest + displacement
    const auto& positions = R().get<CAuxiliaryPositionsForRomRigidTransform>(e).value;
    for (size_t k = 0; k < grid.nodes.size(); ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(positions(int(3 * k) + c), grid.nodes[k][c] + displacement[3 * k + size_t(c)]);
    const rom::ModelProperties& p = R().get<CRomCommonProperties>(e).properties;
    EXPECT_EQ(p.numModes, L);
    EXPECT_EQ(p.numDofs, L);
    EXPECT_EQ(R().get<CActorDofInfo>(e).dofsSize, L);
    EXPECT_EQ(R().get<rom::CRomJacobian>(e).Cols(), L);
    EXPECT_EQ(R().get<CRomModeAmplitudes>(e).value.Rows(), L);
}

// Blended subspaces: for twenty pre-steps the staged basis is the raw decoder Jacobian at the
// encoded state; from the twenty-first on it is the orthonormal point a fifth of the way from the
// span fitted (by least squares, here Eigen's) over the twenty newest encoder inputs and states
// to the decoder's span.
TEST_F(NeuralAffineActorTest, BlendedSubspaceAfterTwentySteps) {
    Actor* actor = Create(experimental::NeuralAffineRomMethod::BlendedSubspaceProjection);
    ASSERT_NE(actor, nullptr);
    const entt::entity e = EntityOf(actor);
    std::vector<Eigen::VectorXd> inputs, latents;
    for (int call = 1; call <= 22; ++call) {
        SCOPED_TRACE(call);
        Deform(e, 0.3f * float(call));
        inputs.push_back(LocalInput(e));
        rom::PreStepPipeline(R());
        const CNeuralAffineRomStrategy& strategy = R().get<CNeuralAffineRomStrategy>(e);
        Eigen::VectorXd q(L);
        for (int j = 0; j < L; ++j) q(j) = strategy.latentState(j);
        latents.push_back(q);
        const Eigen::MatrixXd J = FieldJacobian(strategy.model, grid, q);
        const Eigen::MatrixXd B = ToEigen(R().get<CRomLinearBasis>(e).ActiveBasis());
        EXPECT_EQ(strategy.basisInterpolation.historyCount, std::min(call, 20));
        if (call <= 20) {
            ExpectNearMatrix(B, J, 1e-3);
            continue;
        }
        EXPECT_EQ(strategy.basisInterpolation.inputHistory.size(), 20u);
        Eigen::MatrixXd X(grid.NumDofs(), 20), Z(L, 20);
        for (int j = 0; j < 20; ++j) {
            X.col(j) = inputs[inputs.size() - 20 + size_t(j)];
            Z.col(j) = latents[latents.size() - 20 + size_t(j)];
        }
        // P Z = X in the least-squares sense
        const Eigen::MatrixXd P = Z.transpose().colPivHouseholderQr().solve(X.transpose()).transpose();
        ExpectOrthonormal(B);
        const Eigen::VectorXd theta = PrincipalAngles(P, J);
        const Eigen::VectorXd toFitted = PrincipalAngles(B, P), toJ = PrincipalAngles(B, J);
        for (int k = 0; k < L; ++k) {
            EXPECT_NEAR(toFitted(k), 0.2 * theta(k), 5e-3) << k;
            EXPECT_NEAR(toJ(k), 0.8 * theta(k), 5e-3) << k;
        }
    }
}

// A method value outside the three, an input standardization of another size than six and a
// latent state the decoder does not take are failed checks; answered with "go on" they stage
// nothing and leave the latent state as it was.
TEST_F(NeuralAffineActorTest, BadMethodOrSizesAreFailedChecksThatStageNothing) {
    struct CheckCase {
        const char* name;
        int method;
        int standardizationSize;
        int latentSize;
        const char* expression;
        const char* message;
    };
    const CheckCase cases[] = {
        {"method 7", 7, 6, L, "false", "Unknown projection method for neural affine ROM"},
        {"four standardization values", 0, 4, L, "standardization.size() == 6", nullptr},
        {"latent state too long", 1, 6, L + 1, nullptr, "Inconsistent sizes."},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        Actor* actor = Create(experimental::NeuralAffineRomMethod::EncoderProjection);
        ASSERT_NE(actor, nullptr);
        const entt::entity e = EntityOf(actor);
        CNeuralAffineRomStrategy& strategy = R().get<CNeuralAffineRomStrategy>(e);
        strategy.method = experimental::NeuralAffineRomMethod(c.method);
        strategy.model.inputStandardization->Resize(c.standardizationSize);
        strategy.model.inputStandardization->Fill(1.0f);
        strategy.latentState.Resize(c.latentSize);
        strategy.latentState.Fill(0.5f);
        Deform(e, 0.4f);
        std::vector<test::AssertReport> reports;
        {
            const test::AssertCapture capture;
            rom::PreStepPipeline(R());
            reports = capture.Reports();
        }
        ASSERT_EQ(reports.size(), 1u);
        if (c.expression != nullptr) {
            EXPECT_EQ(reports[0].expression, c.expression);
        }
        if (c.message != nullptr) {
            EXPECT_EQ(reports[0].message, c.message);
        }
        EXPECT_FALSE(R().get<CRomLinearBasis>(e)._stagingIsAlternative);
        EXPECT_EQ(R().get<CRomCommonProperties>(e).properties.numModes, 5);
        ASSERT_EQ(strategy.latentState.Rows(), c.latentSize);
        for (int j = 0; j < c.latentSize; ++j) EXPECT_EQ(strategy.latentState(j), 0.5f) << j;
        scene->DestroyActor(actor->GetHandle());
    }
}

// Gauss-Newton actors step: the first pre-step takes the five-mode model to the decoder's latent
// size (the island's unknowns with it), and each following step converges with the basis refitted
// to the displacement the last one left.
TEST_F(NeuralAffineActorTest, GaussNewtonActorResizesAndSteps) {
    Actor* actor = Create(experimental::NeuralAffineRomMethod::GaussNewtonProjection);
    ASSERT_NE(actor, nullptr);
    const entt::entity e = EntityOf(actor);
    EXPECT_EQ(R().get<CActorDofInfo>(e).dofsSize, 5);
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        scene->Step(0.01);
        EXPECT_EQ(R().get<CActorDofInfo>(e).dofsSize, L);
        const entt::entity island = R().get<CIslandMemberInfo>(e).island;
        EXPECT_EQ(R().get<CIslandDofInfo>(island).dofsSize, L);
        EXPECT_EQ(actor->GetConvergenceStatus(), ConvergenceStatus::Converged);
    }
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);
}

}  // namespace tavik_rom_neural_affine_test
}  // namespace tavik
