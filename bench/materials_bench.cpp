// Batched material responses beside one-element calls and beside the same formulas in scalar
// Eigen, one thread, psi + P + dP/dF with projectPsd, F within 10% of the identity:
//   - materials_<model>_batch8_vs_single: time per element of the N = 8 response over N = 1;
//   - materials_<snh|stvk|arap>_vs_eigen: ours (N = 8) over Matrix3f / Matrix<float, 9, 9> code
//     with JacobiSVD<Matrix3f> on the eigen path;
//   - materials_eig3_vs_eigen, materials_svd3_vs_eigen: the batched decompositions over
//     SelfAdjointEigenSolver<Matrix3f>::computeDirect and JacobiSVD<Matrix3f>, with accuracy;
//   - materials_stresswork_snh_vs_eigen: StressWork with the stable neo-Hookean response (energy,
//     residual, Hessian) over the same element formulas per tet in Eigen around EigenSnh, with
//     ns per tet and the kernel's own arithmetic as a share of the measured FMA peak.
// 4096 elements per iteration, inputs prebuilt.
#include "fma_peak.h"
#include "ratio_line.h"
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/materials/batched_constitutive_response.h>
#include <tavik_core/materials/batched_eigendecomp_sym3x3.h>
#include <tavik_core/materials/batched_responses.h>
#include <tavik_core/materials/batched_svd3x3.h>
#include <tavik_core/materials/stress_work.h>

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include "recording_reporter.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using namespace tavik::materials;
using B8 = BatchTypes<8>;
using Real = B8::Real;
using S = MaterialPsdStrategy;
using Matrix9f = Eigen::Matrix<float, 9, 9>;

// Times batched material responses, 3x3 decompositions and an element kernel against one-lane and
// scalar Eigen counterparts, then prints accuracy figures and time ratios. Inputs come from fixed
// seeds, so both sides of a comparison see the same numbers, laid out either as eight-lane batches
// or as plain Eigen matrices. Element e sits in batch e / 8, lane e % 8, which needs the element
// count to stay a multiple of eight. main registers the benchmarks by name, runs them through a
// recording reporter, and then looks the times up again under those same names, so the two sets of
// strings must agree.
constexpr int kElements = 4096;
constexpr float kEps = 1.1920929e-07f;
// These are the Lamé parameters of Young's modulus 1e5 and Poisson ratio 0.45: lambda / mu = 9
// gives 9 / (2 * 10) = 0.45, and mu * (3 * 9 + 2) / (9 + 1) = 2.9 mu = 1e5.
const float kLambda = 9e5f / 2.9f, kMu = 1e5f / 2.9f, kStiffness = 1000.0f;

// F = I + uniform(-0.1, 0.1) per entry; `inverted` of every ten get their first row negated
std::vector<Eigen::Matrix3f> Inputs(int invertedPerTen) {
    // The generator is created afresh with a fixed seed, so two calls with the same argument
    // return identical matrices. PrintAccuracy depends on this when it compares results from
    // Near() with its own Inputs(0).
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(-0.1f, 0.1f);
    std::vector<Eigen::Matrix3f> F(kElements);
    for (int e = 0; e < kElements; ++e) {
        F[e] = Eigen::Matrix3f::Identity();
        for (int p = 0; p < 9; ++p) F[e](p) += u(rng);
        // Before this line F is strictly diagonally dominant (diagonal at least 0.9, the other two
        // entries of a row at most 0.2 together), so its determinant is positive and negating one
        // row makes it negative. With an argument of 1 this hits e = 0, 10, 20 and so on, 410 of
        // the 4096 elements.
        if (e % 10 < invertedPerTen) F[e].row(0) *= -1.0f;
    }
    return F;
}

// the inputs as batches of eight, and as one-lane batches
struct Batches {
    std::vector<B8::Real3x3> wide, single;
    explicit Batches(const std::vector<Eigen::Matrix3f>& F) : wide(kElements / 8), single(kElements) {
        for (int e = 0; e < kElements; ++e)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // Element 4095 lands in batch 511, lane 7. The one-lane copy uses the same
                    // eight-lane type and fills lane 0.
                    wide[e / 8][i][j][e % 8] = F[e](i, j);
                    single[e][i][j][0] = F[e](i, j);
                }
    }
};
const Batches& Near() {
    static const Batches b(Inputs(0));
    return b;
}
// The inverted elements are ten apart, so a batch of eight holds at most one of them: 410 of the
// 512 batches contain an inverted element, while in the one-lane layout just a tenth of the calls
// see one.
const Batches& TenPercentInverted() {
    static const Batches b(Inputs(1));
    return b;
}

// The order of the enumerators is tied to kModelNames and to the loops in main, which cast 0 to 6
// to Model. A new model needs an enumerator, a name at the same position, a case in Respond and a
// higher loop bound.
enum class Model { Snh, Stvk, Linear, Arap, ActiveFibre, ActiveNeoHookean, ShapeTarget };
constexpr const char* kModelNames[] = {"snh", "stvk", "linear", "arap", "active_fibre", "active_nh", "shape_target"};

// N sets how many lanes the response handles, while the argument types stay eight lanes wide for N
// = 1 too. Both benchmark variants therefore go through the same switch with the same parameters
// and differ in N and in how the inputs are laid out.
template <int N>
void Respond(Model model, const B8::Real3x3& F, B8::Double* psi, B8::Real3x3* P, B8::Real3x3x3x3* H) {
    const BatchLameParams<N> lame{Real(kLambda), Real(kMu), S::Projection};
    // The three-component vector has unit length: 0.36 + 0.2304 + 0.4096 = 1.
    const BatchActiveAnisoArapParams<N> fibre{Real(1000.0f), Real(0.8f), {Real(0.6f), Real(0.48f), Real(0.64f)},
                                              S::Projection};
    switch (model) {
        case Model::Snh:
            return BatchedSmithNeoHookeanConstitutiveResponse<N>(lame, F, psi, P, H, true,
                                                                 MaterialPsdOracle::SingularValues);
        case Model::Stvk:
            return BatchedStVenantKirchhoffConstitutiveResponse<N>(lame, F, psi, P, H, true);
        case Model::Linear:
            return BatchedLinearElasticConstitutiveResponse<N>(lame, F, psi, P, H, true);
        case Model::Arap:
            return BatchedArapConstitutiveResponse<N>({Real(kStiffness), S::Projection}, F, psi, P, H, true);
        case Model::ActiveFibre:
            return BatchedActiveAnisoArapConstitutiveResponse<N>(fibre, F, psi, P, H, true);
        case Model::ActiveNeoHookean:
            return BatchedActiveNeoHookeanConstitutiveResponse<N>({lame, fibre}, F, psi, P, H, true);
        case Model::ShapeTarget: {
            BatchActiveShapeTargetingArapParams<N> shape{Real(kStiffness), {}, S::Projection};
            shape.shapeTargetTensor[0] = Real(0.1f);
            return BatchedActiveShapeTargetingArapConstitutiveResponse<N>(shape, F, psi, P, H, true);
        }
    }
}

void BM_Batch8(benchmark::State& state, Model model, const Batches& (*inputs)()) {
    // The inputs are fetched ahead of the timed loop, so building them on first use is not
    // measured. One iteration makes 512 calls for 4096 elements; BM_Single makes 4096 calls for
    // the same elements, so the ratio of iteration times is already the ratio per element.
    const auto& F = inputs().wide;
    B8::Double psi;
    B8::Real3x3 P;
    B8::Real3x3x3x3 H;
    for (auto _ : state)
        for (const auto& f : F) {
            Respond<8>(model, f, &psi, &P, &H);
            benchmark::DoNotOptimize(H);
        }
}

void BM_Single(benchmark::State& state, Model model, const Batches& (*inputs)()) {
    const auto& F = inputs().single;
    B8::Double psi;
    B8::Real3x3 P;
    B8::Real3x3x3x3 H;
    for (auto _ : state)
        for (const auto& f : F) {
            Respond<1>(model, f, &psi, &P, &H);
            benchmark::DoNotOptimize(H);
        }
}

// ---------------------------------------------------------------------------------------------
// the peer: the same formulas per element in scalar Eigen

// signed SVD: U, V rotations, sigma2 with det F's sign
void SignedSvd(const Eigen::Matrix3f& F, Eigen::Matrix3f& U, Eigen::Vector3f& sigma, Eigen::Matrix3f& V) {
    // JacobiSVD returns non-negative singular values in decreasing order and orthogonal factors
    // that may be reflections. Negating a column of U or V together with sigma(2) leaves U S V^T
    // unchanged, since that column enters the product just through sigma(2). For det F < 0 exactly
    // one factor is a reflection and sigma(2) ends negative; if both are, the two sign changes
    // cancel.
    Eigen::JacobiSVD<Eigen::Matrix3f> svd(F, Eigen::ComputeFullU | Eigen::ComputeFullV);
    U = svd.matrixU();
    V = svd.matrixV();
    sigma = svd.singularValues();
    if (U.determinant() < 0) {
        U.col(2) *= -1.0f;
        sigma(2) *= -1.0f;
    }
    if (V.determinant() < 0) {
        V.col(2) *= -1.0f;
        sigma(2) *= -1.0f;
    }
}

// Flattens by rows, M(i, j) to entry 3i + j, although Eigen stores matrices by columns. The
// Hessians here and the matrix D in BM_EigenStressWorkSnh use the same numbering, so it cannot be
// changed in one place alone.
Eigen::Matrix<float, 9, 1> Vec(const Eigen::Matrix3f& M) {
    Eigen::Matrix<float, 9, 1> v;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) v(3 * i + j) = M(i, j);
    return v;
}

// dP/dF rebuilt from scaling, twist and flip modes with eigenvalues clamped at eps
Matrix9f FromModes(const Eigen::Matrix3f& U, const Eigen::Matrix3f& V, const Eigen::Matrix3f& A, const float twist[3],
                   const float flip[3]) {
    // The nine modes form an orthonormal basis of 3x3 matrices once scaled, so summing eigenvalue
    // times outer product rebuilds the matrix, and clamping the eigenvalues one by one projects it
    // to positive definite. U and V must come from SignedSvd, with A, twist and flip computed from
    // its signed sigma.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> scaling;
    scaling.computeDirect(A);
    Matrix9f H = Matrix9f::Zero();
    for (int n = 0; n < 3; ++n) {
        // The eigenvector of A is placed on the diagonal between the two rotations, which keeps
        // its unit length, so this mode needs no scale factor.
        const auto D = Vec(U * scaling.eigenvectors().col(n).asDiagonal() * V.transpose());
        H += std::max(scaling.eigenvalues()(n), kEps) * D * D.transpose();
    }
    // Pair t leaves out axis t. Callers must fill twist and flip in this order: entry 0 belongs to
    // axes 1 and 2, entry 1 to axes 0 and 2, entry 2 to axes 0 and 1.
    const int pairs[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (int t = 0; t < 3; ++t) {
        const int i = pairs[t][0], j = pairs[t][1];
        const Eigen::Matrix3f a = U.col(i) * V.col(j).transpose(), b = U.col(j) * V.col(i).transpose();
        const auto T = Vec(a - b), L = Vec(a + b);
        // T and L have squared length 2, and the factor 0.5 makes up for it, so that twist[t] and
        // flip[t] are true eigenvalues.
        H += 0.5f * std::max(twist[t], kEps) * T * T.transpose() + 0.5f * std::max(flip[t], kEps) * L * L.transpose();
    }
    return H;
}

void EigenSnh(const Eigen::Matrix3f& F, double& psi, Eigen::Matrix3f& P, Matrix9f& H) {
    // The shifted constants make the rest state free of stress. At F = I, IC = 3 and s = 1/4, so a
    // = 0.75 muP = mu; alpha - 1 equals mu / lambdaP, so b = -mu; the cofactor matrix is I, and P
    // = mu I - mu I = 0. The energy itself is not zero there.
    const float muP = 4.0f / 3.0f * kMu, lambdaP = kLambda + 5.0f / 6.0f * kMu;
    const float alpha = 1.0f + 0.75f * muP / lambdaP;
    const float IC = F.squaredNorm(), J = F.determinant(), s = 1.0f / (1.0f + IC);
    psi = 0.5f * muP * (IC - 3.0f) + 0.5f * lambdaP * (J - alpha) * (J - alpha) - 0.5f * muP * std::log(1.0f + IC);
    Eigen::Matrix3f C;
    // C is the cofactor matrix, the derivative of J with respect to F, built from cross products
    // of the columns. It needs no division by J and so stays valid for flat or inverted elements.
    C.col(0) = F.col(1).cross(F.col(2));
    C.col(1) = F.col(2).cross(F.col(0));
    C.col(2) = F.col(0).cross(F.col(1));
    const float a = muP * (1.0f - s), b = lambdaP * (J - alpha);
    P = a * F + b * C;
    const Eigen::Vector3f sv = Eigen::JacobiSVD<Eigen::Matrix3f>(F).singularValues();
    const bool flagged = a * a < sv(0) * sv(0) * b * b || J < 0.0f;
    if (!flagged) {
        const auto f = Vec(F), g = Vec(C);
        // The first rank-one term comes from differentiating a, since s depends on IC, and the
        // second from differentiating J inside b. What remains is b times the second derivative of
        // J, added below.
        H = a * Matrix9f::Identity() + (2.0f * muP * s * s) * f * f.transpose() + lambdaP * g * g.transpose();
        // b d2J/dF2: the cross-product matrices of F's columns
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        // J is linear in the entries of a single row or column, so its second
                        // derivative vanishes for pairs that share one. For the rest, (p, q) is
                        // the row and column left over and the sign is a product of two cyclic
                        // signs: entries (0,0) and (1,1) give +F(2,2), entries (0,1) and (1,0)
                        // give -F(2,2).
                        if (i == k || j == l) continue;
                        const int p = 3 - i - k, q = 3 - j - l;
                        const float sign = ((k - i + 3) % 3 == 1 ? 1.0f : -1.0f) * ((l - j + 3) % 3 == 1 ? 1.0f : -1.0f);
                        H(3 * i + j, 3 * k + l) += b * sign * F(p, q);
                    }
        return;
    }
    Eigen::Matrix3f U, V;
    Eigen::Vector3f sigma;
    // A second decomposition is done here because the test above needed singular values alone,
    // whereas the rebuild needs rotations and the sign of sigma(2).
    SignedSvd(F, U, sigma, V);
    Eigen::Matrix3f A;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Off the diagonal k is the third axis. On the diagonal it can be 3 or -1, but that
            // branch does not read sigma(k), so keep the access inside the off-diagonal
            // expression.
            const int k = 3 - i - j;
            A(i, j) = i == j ? muP * (1.0f - s) + 2.0f * muP * sigma(i) * sigma(i) * s * s +
                                   lambdaP * sigma((i + 1) % 3) * sigma((i + 1) % 3) * sigma((i + 2) % 3) * sigma((i + 2) % 3)
                             : 2.0f * muP * sigma(i) * sigma(j) * s * s + lambdaP * (2.0f * J - alpha) * sigma(k);
        }
    // Entry t uses sigma(t), the axis missing from pair t in FromModes.
    const float twist[3] = {a + b * sigma(0), a + b * sigma(1), a + b * sigma(2)};
    const float flip[3] = {a - b * sigma(0), a - b * sigma(1), a - b * sigma(2)};
    H = FromModes(U, V, A, twist, flip);
}

void EigenStvk(const Eigen::Matrix3f& F, double& psi, Eigen::Matrix3f& P, Matrix9f& H) {
    const Eigen::Matrix3f E = 0.5f * (F.transpose() * F - Eigen::Matrix3f::Identity());
    psi = 0.5f * kLambda * E.trace() * E.trace() + kMu * E.squaredNorm();
    // This is F times the second Piola-Kirchhoff stress 2 mu E + lambda tr(E) I.
    P = F * (2.0f * kMu * E + kLambda * E.trace() * Eigen::Matrix3f::Identity());
    Eigen::Matrix3f U, V;
    Eigen::Vector3f sigma;
    SignedSvd(F, U, sigma, V);
    const Eigen::Vector3f sq = sigma.cwiseProduct(sigma);
    const float c0 = 0.5f * kLambda * (sq.sum() - 3.0f) - kMu;
    Eigen::Matrix3f A = kLambda * sigma * sigma.transpose();
    // The outer product above already gives the off-diagonal entries lambda sigma_i sigma_j; the
    // diagonal is overwritten, not added to.
    for (int i = 0; i < 3; ++i) A(i, i) = c0 + (kLambda + 3.0f * kMu) * sq(i);
    // Same pair order as in FromModes, which receives the two arrays.
    const int pairs[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    float twist[3], flip[3];
    for (int t = 0; t < 3; ++t) {
        const int i = pairs[t][0], j = pairs[t][1];
        twist[t] = c0 + kMu * (sq(i) + sq(j) - sigma(i) * sigma(j));
        flip[t] = c0 + kMu * (sq(i) + sq(j) + sigma(i) * sigma(j));
    }
    H = FromModes(U, V, A, twist, flip);
}

void EigenArap(const Eigen::Matrix3f& F, double& psi, Eigen::Matrix3f& P, Matrix9f& H) {
    Eigen::Matrix3f U, V;
    Eigen::Vector3f sigma;
    SignedSvd(F, U, sigma, V);
    psi = 0.5f * kStiffness * (sigma - Eigen::Vector3f::Ones()).squaredNorm();
    // With both factors proper rotations, U V^T is the rotation nearest to F, also when F is
    // inverted, where it is not a reflection thanks to the signed sigma(2).
    P = kStiffness * (F - U * V.transpose());
    H = kStiffness * Matrix9f::Identity();
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pair : pairs) {
        const int i = pair[0], j = pair[1];
        const auto D = Vec(U.col(j) * V.col(i).transpose() - U.col(i) * V.col(j).transpose());
        // D has squared length 2, so the twist eigenvalue is kStiffness + 2c = kStiffness (1 - 2 /
        // (sigma_i + sigma_j)), negative once the sum falls below 2. A sum of 2.2 gives c = -454.5
        // and an eigenvalue of about 91; a sum of 1.8 would give -555.6 and is held at -500, for
        // an eigenvalue of about zero. The inner bound keeps the divisor positive when the signed
        // sum is zero or negative.
        const float c = std::max(-kStiffness / std::max(sigma(i) + sigma(j), kEps), 0.5f * (kEps - kStiffness));
        H += c * D * D.transpose();
    }
}

using EigenResponse = void (*)(const Eigen::Matrix3f&, double&, Eigen::Matrix3f&, Matrix9f&);

void BM_Eigen(benchmark::State& state, EigenResponse response) {
    // Regenerates the elements held by Near(), so these timings cover the same matrices as the
    // batched ones.
    static const std::vector<Eigen::Matrix3f> F = Inputs(0);
    double psi;
    Eigen::Matrix3f P;
    Matrix9f H;
    for (auto _ : state)
        for (const auto& f : F) {
            response(f, psi, P, H);
            benchmark::DoNotOptimize(H);
        }
}

// ---------------------------------------------------------------------------------------------
// the stress work kernel over a mesh of separate tetrahedra

// flops per tet of the kernel's own arithmetic (the response not counted): F 36 FMA, weighted
// gradients 12, residual 12 sums of 6, the row sides T 108 sums of 5, the ten upper blocks 90
// sums of 6
constexpr double kStressWorkFlops = 72 + 12 + 72 + 540 + 540;

// Each tetrahedron owns its four nodes, 4e to 4e + 3, a jittered copy of the unit corner
// tetrahedron, so there is no sharing between elements and no assembly to account for.
struct TetMesh {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 4>> connectivity;
    std::vector<tetrahedral::Pk3DElement<1, 1>> elements;
    std::vector<NdArray<Real, 12>> displacements;  // per batch of eight
    TetMesh() {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> jitter(-0.2f, 0.2f), u(-0.03f, 0.03f);
        const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int e = 0; e < kElements; ++e) {
            for (const auto& c : corners)
                coordinates.push_back({c[0] + jitter(rng), c[1] + jitter(rng), c[2] + jitter(rng)});
            connectivity.push_back({4 * e, 4 * e + 1, 4 * e + 2, 4 * e + 3});
        }
        // A separate pass, after both arrays have reached their final length: a Span taken while
        // they were still growing would dangle once push_back reallocated the storage.
        for (int e = 0; e < kElements; ++e)
            elements.emplace_back(e, Span<const NdArray<float, 3>>(coordinates),
                                  Span<const NdArray<int, 4>>(connectivity), tetrahedral::VolumeRule<1>(), true);
        // Entry 3a + j of a batch is component j at node a, with one lane per element. Both stress
        // work benchmarks read this numbering.
        displacements.resize(kElements / 8);
        for (auto& batch : displacements)
            for (Real& v : batch)
                for (int k = 0; k < 8; ++k) v[k] = u(rng);
    }
};
const TetMesh& Tets() {
    static const TetMesh mesh;
    return mesh;
}

void BM_StressWorkSnh(benchmark::State& state) {
    const TetMesh& mesh = Tets();
    PerElementLameParams record;
    record.lambda.emplace_back(kLambda);
    record.mu.emplace_back(kMu);
    record.psdStrategy = S::Projection;
    // The response is built once outside the timed loop and reused by the batches, so setting it
    // up is not part of the time per tet.
    const auto response =
        MakeBatchedConstitutiveResponse<SmithNeoHookeanMaterialParams, 8>(record, MaterialPsdOracle::SingularValues);
    const Span<const tetrahedral::Pk3DElement<1, 1>> elements(mesh.elements);
    B8::Double objective;
    NdArray<Real, 12> residual;
    NdArray<Real, 144> hessian;
    for (auto _ : state)
        for (int batch = 0; batch < kElements / 8; ++batch) {
            NdArray<int, 8> ids;
            // Lane k is element 8 * batch + k, matching the lanes of displacements[batch]; the
            // last batch covers 4088 to 4095.
            for (int k = 0; k < 8; ++k) ids[k] = 8 * batch + k;
            // Outputs are cleared inside the timed loop, so zeroing the eight-lane residual and
            // Hessian counts towards our side of the ratio.
            objective = B8::Double();
            residual = {};
            hessian = {};
            fem::StressWork<8>(ids, elements, mesh.displacements[size_t(batch)], &objective, &residual, &hessian, true,
                               response, {});
            benchmark::DoNotOptimize(hessian);
        }
}

// per tet in Eigen: F = I + U G, EigenSnh, residual V P G^T and Hessian V D^T H D with D = dF/du
void BM_EigenStressWorkSnh(benchmark::State& state) {
    const TetMesh& mesh = Tets();
    // Gradients and displacements are unpacked before timing, which spares the Eigen side the cost
    // of reading lanes. U holds nodes as columns and G as rows, so U G is the 3x3 displacement
    // gradient.
    std::vector<Eigen::Matrix<float, 4, 3>> G(kElements);
    std::vector<Eigen::Matrix<float, 3, 4>> U(kElements);
    for (int e = 0; e < kElements; ++e)
        for (int a = 0; a < 4; ++a)
            for (int j = 0; j < 3; ++j) {
                G[size_t(e)](a, j) = mesh.elements[size_t(e)].basisGradients[0][a][j];
                U[size_t(e)](j, a) = mesh.displacements[size_t(e / 8)][3 * a + j][e % 8];
            }
    double psi = 0, objective = 0;
    Eigen::Matrix3f P;
    Matrix9f H;
    Eigen::Matrix<float, 3, 4> residual;
    Eigen::Matrix<float, 12, 12> hessian;
    for (auto _ : state)
        for (int e = 0; e < kElements; ++e) {
            // The rule has one quadrature point, so a single weight multiplies energy, residual
            // and Hessian.
            const float V = mesh.elements[size_t(e)].integrationWeights[0];
            const Eigen::Matrix3f F = Eigen::Matrix3f::Identity() + U[size_t(e)] * G[size_t(e)];
            EigenSnh(F, psi, P, H);
            objective = V * psi;
            residual = V * P * G[size_t(e)].transpose();
            // D maps the twelve displacements to the flattened F: row 3i + j, column 3a + i holds
            // G(a, j), because F(i, j) depends just on component i of the nodes. The rows must
            // follow the numbering of Vec, or H would be multiplied with its entries permuted.
            Eigen::Matrix<float, 9, 12> D = Eigen::Matrix<float, 9, 12>::Zero();
            for (int a = 0; a < 4; ++a)
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) D(3 * i + j, 3 * a + i) = G[size_t(e)](a, j);
            hessian.noalias() = V * D.transpose() * H * D;
            benchmark::DoNotOptimize(objective);
            benchmark::DoNotOptimize(residual);
            benchmark::DoNotOptimize(hessian);
        }
}

// ---------------------------------------------------------------------------------------------
// decompositions

const std::vector<Eigen::Matrix3f>& SymmetricInputs() {
    static const std::vector<Eigen::Matrix3f> inputs = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<Eigen::Matrix3f> A(kElements);
        for (auto& a : A) {
            a = Eigen::Matrix3f::NullaryExpr([&] { return u(rng); });
            // eval() writes to a temporary first. Without it a would be overwritten while its
            // transpose is still being read, and the result would not be symmetric.
            a = (0.5f * (a + a.transpose())).eval();
        }
        return A;
    }();
    return inputs;
}
const std::vector<B8::Real6>& PackedSymmetric() {
    static const std::vector<B8::Real6> packed = [] {
        std::vector<B8::Real6> out(kElements / 8);
        // Packing order is the diagonal first, then 01, 02 and 12. PrintAccuracy checks the
        // results against the full matrices of SymmetricInputs, so a different order would show up
        // there as a large residual.
        const int index[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
        for (int e = 0; e < kElements; ++e)
            for (int c = 0; c < 6; ++c) out[e / 8][c][e % 8] = SymmetricInputs()[e](index[c][0], index[c][1]);
        return out;
    }();
    return packed;
}

void BM_OurEig3(benchmark::State& state) {
    B8::Real3 values;
    B8::Real3x3 vectors;
    for (auto _ : state)
        for (const auto& A : PackedSymmetric()) {
            BatchedAnalyticalEigendecompSym3x3<8>(A, values, &vectors);
            benchmark::DoNotOptimize(vectors);
        }
}
void BM_EigenEig3(benchmark::State& state) {
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> solver;
    for (auto _ : state)
        for (const auto& A : SymmetricInputs()) {
            // computeDirect uses the closed-form solution instead of the iterative one, which
            // makes it the nearest counterpart to an analytical batched solver.
            solver.computeDirect(A);
            benchmark::DoNotOptimize(solver.eigenvectors());
        }
}
void BM_OurSvd3(benchmark::State& state) {
    B8::Real3 sigma;
    B8::Real3x3 U, VT;
    BatchedRotationVariantSvdNormalEigensystem3x3<8> system;
    for (auto _ : state)
        for (const auto& F : Near().wide) {
            // The two calls belong together and in this order: the first fills system along with
            // sigma, and the second reads it to produce U and VT. Both are timed, since the Eigen
            // side also computes full factors.
            BatchedRotationVariantSvdVals3x3<8>(F, sigma, system);
            BatchedRotationVariantSvdVecs3x3<8>(F, system, U, VT);
            benchmark::DoNotOptimize(U);
        }
}
void BM_EigenSvd3(benchmark::State& state) {
    static const std::vector<Eigen::Matrix3f> F = Inputs(0);
    for (auto _ : state)
        for (const auto& f : F) {
            Eigen::JacobiSVD<Eigen::Matrix3f> svd(f, Eigen::ComputeFullU | Eigen::ComputeFullV);
            benchmark::DoNotOptimize(svd.matrixU());
        }
}

// worst |A v - l v| / |A| of ours and of Eigen's, and worst |U S V^T - F| / |F| of both
void PrintAccuracy() {
    double ourEig = 0.0, eigenEig = 0.0;
    B8::Real3 values;
    B8::Real3x3 vectors;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> solver;
    for (int b = 0; b < kElements / 8; ++b) {
        BatchedAnalyticalEigendecompSym3x3<8>(PackedSymmetric()[b], values, &vectors);
        for (int k = 0; k < 8; ++k) {
            // Residuals are evaluated in double, so the rounding of the check itself stays far
            // below the float errors being measured.
            const Eigen::Matrix3d A = SymmetricInputs()[8 * b + k].cast<double>();
            solver.computeDirect(SymmetricInputs()[8 * b + k]);
            for (int n = 0; n < 3; ++n) {
                // Eigenvector n is column n: the first index is the component, the second the
                // vector, the third the lane.
                const Eigen::Vector3d v(vectors[n][0][k], vectors[n][1][k], vectors[n][2][k]);
                ourEig = std::max(ourEig, (A * v - double(values[n][k]) * v).norm() / A.norm());
                const Eigen::Vector3d w = solver.eigenvectors().col(n).cast<double>();
                eigenEig = std::max(eigenEig, (A * w - double(solver.eigenvalues()(n)) * w).norm() / A.norm());
            }
        }
    }
    double ourSvd = 0.0, eigenSvd = 0.0;
    // Must be the same input set as Near(), because lane k of batch b is compared with F[8b + k].
    const std::vector<Eigen::Matrix3f> F = Inputs(0);
    B8::Real3 sigma;
    B8::Real3x3 U, VT;
    for (int b = 0; b < kElements / 8; ++b) {
        BatchedRotationVariantSvdNormalEigensystem3x3<8> system;
        BatchedRotationVariantSvdVals3x3<8>(Near().wide[b], sigma, system);
        BatchedRotationVariantSvdVecs3x3<8>(Near().wide[b], system, U, VT);
        for (int k = 0; k < 8; ++k) {
            const Eigen::Matrix3d f = F[8 * b + k].cast<double>();
            Eigen::Matrix3d u, vt;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    u(i, j) = U[i][j][k];
                    vt(i, j) = VT[i][j][k];
                }
            const Eigen::Vector3d s(sigma[0][k], sigma[1][k], sigma[2][k]);
            // VT is already transposed and is multiplied as it stands, while Eigen returns V and
            // needs the transpose below.
            ourSvd = std::max(ourSvd, (u * s.asDiagonal() * vt - f).norm() / f.norm());
            Eigen::JacobiSVD<Eigen::Matrix3f> svd(F[8 * b + k], Eigen::ComputeFullU | Eigen::ComputeFullV);
            const Eigen::Matrix3d r = svd.matrixU().cast<double>() * svd.singularValues().cast<double>().asDiagonal() *
                                      svd.matrixV().cast<double>().transpose();
            eigenSvd = std::max(eigenSvd, (r - f).norm() / f.norm());
        }
    }
    std::printf("accuracy: eig3 residual ours %.2e, Eigen %.2e; svd3 reconstruction ours %.2e, Eigen %.2e\n", ourEig,
                eigenEig, ourSvd, eigenSvd);
}

}  // namespace

int main(int argc, char** argv) {
    for (int m = 0; m < 7; ++m) {
        const std::string name = kModelNames[m];
        // These names are the keys for the ratios further down, so a renamed benchmark must be
        // renamed there as well.
        benchmark::RegisterBenchmark(("batch8/" + name).c_str(), BM_Batch8, Model(m), &Near);
        benchmark::RegisterBenchmark(("single/" + name).c_str(), BM_Single, Model(m), &Near);
    }
    benchmark::RegisterBenchmark("batch8/snh_inverted10", BM_Batch8, Model::Snh, &TenPercentInverted);
    benchmark::RegisterBenchmark("single/snh_inverted10", BM_Single, Model::Snh, &TenPercentInverted);
    benchmark::RegisterBenchmark("eigen/snh", BM_Eigen, &EigenSnh);
    benchmark::RegisterBenchmark("eigen/stvk", BM_Eigen, &EigenStvk);
    benchmark::RegisterBenchmark("eigen/arap", BM_Eigen, &EigenArap);
    benchmark::RegisterBenchmark("ours/eig3", BM_OurEig3);
    benchmark::RegisterBenchmark("eigen/eig3", BM_EigenEig3);
    benchmark::RegisterBenchmark("ours/svd3", BM_OurSvd3);
    benchmark::RegisterBenchmark("eigen/svd3", BM_EigenSvd3);
    benchmark::RegisterBenchmark("ours/stresswork_snh", BM_StressWorkSnh);
    benchmark::RegisterBenchmark("eigen/stresswork_snh", BM_EigenStressWorkSnh);
    tavik_bench::RecordingReporter reporter;
    // The run has to come before the ratios, which read the times the reporter recorded. A failed
    // run ends the program with status 1 before anything is compared.
    if (!tavik_bench::RunBenchmarks(argc, argv, reporter)) return 1;

    PrintAccuracy();
    // Both names must refer to benchmarks that cover 4096 elements per iteration; the times are
    // then comparable without further scaling.
    const auto ratio = [&](const std::string& name, const std::string& ours, const std::string& peer, double goal) {
        tavik_bench::PrintComparisons(reporter, {{name, ours, peer, goal}});
    };
    for (int m = 0; m < 7; ++m) {
        const std::string name = kModelNames[m];
        ratio("materials_" + name + "_batch8_vs_single", "batch8/" + name, "single/" + name, 0.25);
    }
    ratio("materials_snh_inverted10_batch8_vs_single", "batch8/snh_inverted10", "single/snh_inverted10", 0.5);
    // These three models are the ones with an Eigen counterpart registered above.
    for (const char* model : {"snh", "stvk", "arap"})
        ratio(std::string("materials_") + model + "_vs_eigen", std::string("batch8/") + model,
              std::string("eigen/") + model, 0.5);
    ratio("materials_eig3_vs_eigen", "ours/eig3", "eigen/eig3", 0.5);
    ratio("materials_svd3_vs_eigen", "ours/svd3", "eigen/svd3", 0.25);
    const double stressWork = reporter.Median("ours/stresswork_snh");
    // Skips the throughput line when there is no positive time to divide by.
    if (stressWork > 0.0) {
        // The median is in seconds per iteration, hence 1e9 / 4096 for ns per tet. Flops per ns
        // equal GFLOP/s, so the quotient can be divided by the peak directly: the 1236 flops of
        // the kernel at 100 ns per tet would be 12.36 GFLOP/s, or 12.4% of a peak of 100.
        const double nsPerTet = stressWork * 1e9 / kElements, peak = PeakGflops<float>();
        std::printf("stresswork_snh: %.1f ns per tet, kernel arithmetic %.0f flops per tet = %.1f%% of the FMA peak "
                    "(%.1f GFLOP/s)\n",
                    nsPerTet, kStressWorkFlops, 100.0 * kStressWorkFlops / nsPerTet / peak, peak);
    }
    ratio("materials_stresswork_snh_vs_eigen", "ours/stresswork_snh", "eigen/stresswork_snh", 0.5);
    return 0;
}
