/*
 * Runs batched material response functions on chosen deformation gradients and compares energy,
 * stress and Hessian with numbers worked out by hand. Small wrappers spread one 3 x 3 matrix over
 * eight lanes, call a response and return its results in Outputs, from which the tests mostly read
 * lane 0. Hessians are judged entry by entry or by their nine eigenvalues, which shows what a
 * projection strategy did. Where a tolerance cannot tell which path ran, bit patterns are
 * compared.
 */
#include <gtest/gtest.h>
#include <tavik_core/materials/batched_responses.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/material_references.h"

namespace tavik::materials {
namespace response_cases_test {

using B = BatchTypes<8>;
using Mat = std::array<double, 9>;
using S = MaterialPsdStrategy;
using Real = B::Real;

constexpr float kEps = 1.1920929e-07f;
// E = 1e5, nu = 0.45, as the float Lame conversion gives them
const float kLambda = 310344.8f, kMu = 34482.758f;

// Results of one call for all lanes. Flat indices run row by row, p = 3 i + j, so h(0, 4) couples
// F_00 with F_11, and Lane stores it at 9 p + q = 4.
struct Outputs {
    B::Double psi;
    B::Real3x3 P;
    B::Real3x3x3x3 H;
    float h(int p, int q, int k = 0) const { return H.data()[p].data()[q][k]; }
    float p(int i, int k = 0) const { return P.data()[i][k]; }
    std::array<float, 81> Lane(int k) const {
        std::array<float, 81> m;
        for (int i = 0; i < 81; ++i) m[i] = h(i / 9, i % 9, k);
        return m;
    }
};

B::Real3x3 Uniform(const Mat& m) {
    B::Real3x3 F;
    for (int p = 0; p < 9; ++p) F.data()[p] = Real(float(m[p]));
    return F;
}
Mat Diagonal(double a, double b, double c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }
BatchLameParams<8> Lame(S strategy) { return {Real(kLambda), Real(kMu), strategy}; }
// Stricter than comparing floats: 0.0f and -0.0f have different bits.
uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }

// Compares lane 0's spectrum as a sorted list, repeated values included, so callers may list
// eigenvalues in any order. The helper's values must be ascending; expected is taken by value
// because it is sorted here.
void ExpectEigenvalues(const Outputs& out, std::vector<double> expected, double tolerance) {
    std::sort(expected.begin(), expected.end());
    const auto values = test::SymmetricEigenvalues9(out.Lane(0));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(values[k], expected[k], tolerance) << k;
}

Outputs NeoHookean(const Mat& F, S strategy = S::None, bool projectPsd = false,
                   MaterialPsdOracle oracle = MaterialPsdOracle::SingularValues) {
    Outputs out;
    BatchedSmithNeoHookeanConstitutiveResponse<8>(Lame(strategy), Uniform(F), &out.psi, &out.P, &out.H, projectPsd,
                                                  oracle);
    return out;
}
Outputs StVenantKirchhoff(const Mat& F, S strategy = S::None, bool projectPsd = false) {
    Outputs out;
    BatchedStVenantKirchhoffConstitutiveResponse<8>(Lame(strategy), Uniform(F), &out.psi, &out.P, &out.H, projectPsd);
    return out;
}
Outputs Linear(const Mat& F) {
    Outputs out;
    BatchedLinearElasticConstitutiveResponse<8>(Lame(S::None), Uniform(F), &out.psi, &out.P, &out.H, false);
    return out;
}
Outputs Arap(const Mat& F, S strategy = S::None, bool projectPsd = false, float k = 1000.0f) {
    Outputs out;
    BatchedArapConstitutiveResponse<8>({Real(k), strategy}, Uniform(F), &out.psi, &out.P, &out.H, projectPsd);
    return out;
}

// V (psi(F) - psi(I)) for a tetrahedron of volume 1/6, the numbers a user checks a material by
TEST(ResponseCasesTest, EnergiesOfAUnitTetrahedronMatchTheHandValues) {
    const double V = 1.0 / 6.0;
    const Mat I = Diagonal(1, 1, 1), twice = Diagonal(2, 2, 2), pulled = Diagonal(1.1, 1, 1);
    // This energy is not zero at rest: the volume term gives about 1753 and the logarithm about
    // -31869. Hence the loop below subtracts psi(I) first.
    EXPECT_NEAR(NeoHookean(I).psi[0], -30115.475, 0.01);
    // A function pointer cannot carry the wrappers' default arguments, so captureless lambdas
    // supply them. A negative pulled value means that this check is skipped for the row.
    const struct {
        const char* name;
        Outputs (*run)(const Mat&);
        double twice, pulled;
    } cases[] = {
        {"stable neo-Hookean", [](const Mat& F) { return NeoHookean(F); }, 1374315.5, 316.405},
        {"St. Venant-Kirchhoff", [](const Mat& F) { return StVenantKirchhoff(F); }, 562500.0, 348.491},
        {"linear elastic", [](const Mat& F) { return Linear(F); }, 250000.0, 316.092},
        {"ARAP", [](const Mat& F) { return Arap(F); }, 250.0, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double rest = c.run(I).psi[0];
        EXPECT_NEAR(V * (c.run(twice).psi[0] - rest), c.twice, 1e-6 * c.twice);
        if (c.pulled > 0.0) {
            EXPECT_NEAR(V * (c.run(pulled).psi[0] - rest), c.pulled, 1e-3);
        }
    }
}

// F = diag(s, 1, 1) against the energies and stresses written out by hand
TEST(ResponseCasesTest, UniaxialStretchMatchesHandFormulas) {
    const double l = kLambda, mu = kMu;
    for (double s : {0.7, 1.3}) {
        SCOPED_TRACE(s);
        const Mat F = Diagonal(s, 1, 1);
        // stable neo-Hookean: IC = s^2 + 2, J = s, C = diag(1, s, s)
        const double muP = 4.0 / 3.0 * mu, lP = l + 5.0 / 6.0 * mu, alpha = 1.0 + 0.75 * muP / lP;
        // a multiplies F in the stress and b the gradient of J. At s = 1 they are 0.75 muP and
        // -0.75 muP, so alpha is the shift that makes them cancel.
        const double a = muP * (1.0 - 1.0 / (3.0 + s * s)), b = lP * (s - alpha);
        const double snh = 0.5 * muP * (s * s - 1.0) + 0.5 * lP * (s - alpha) * (s - alpha) - 0.5 * muP * std::log(3.0 + s * s);
        const Outputs n = NeoHookean(F);
        EXPECT_NEAR(n.psi[0], snh, 1e-6 * lP);
        EXPECT_NEAR(n.p(0), a * s + b, 1e-6 * lP);
        EXPECT_NEAR(n.p(4), a + b * s, 1e-6 * lP);
        EXPECT_NEAR(n.p(8), a + b * s, 1e-6 * lP);
        // St. Venant-Kirchhoff: E = diag(e, 0, 0), e = (s^2 - 1)/2
        const double e = 0.5 * (s * s - 1.0);
        const Outputs v = StVenantKirchhoff(F);
        EXPECT_NEAR(v.psi[0], (0.5 * l + mu) * e * e, 1e-6 * l);
        EXPECT_NEAR(v.p(0), s * (l + 2 * mu) * e, 1e-6 * l);
        EXPECT_NEAR(v.p(4), l * e, 1e-6 * l);
        // linear: eps = diag(s - 1, 0, 0)
        const Outputs lin = Linear(F);
        EXPECT_NEAR(lin.psi[0], (0.5 * l + mu) * (s - 1) * (s - 1), 1e-6 * l);
        EXPECT_NEAR(lin.p(0), (l + 2 * mu) * (s - 1), 1e-6 * l);
        EXPECT_NEAR(lin.p(8), l * (s - 1), 1e-6 * l);
        for (int off : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(n.p(off) + v.p(off) + lin.p(off), 0.0f) << off;
    }
}

TEST(ResponseCasesTest, RestStatesAreStressFree) {
    const Mat I = Diagonal(1, 1, 1);
    // exact path at rest: the linear elasticity tensor of the user's lambda and mu
    const Outputs n = NeoHookean(I);
    // Two terms of about 34483 cancel here, where neighbouring floats are about 0.004 apart, so
    // exact zero cannot be demanded.
    for (int p = 0; p < 9; ++p) EXPECT_NEAR(n.p(p), 0.0f, 0.02f);
    const Outputs lin = Linear(I);
    for (int p = 0; p < 9; ++p)
        for (int q = 0; q < 9; ++q) EXPECT_NEAR(n.h(p, q), lin.h(p, q), 2e-6 * kLambda) << p << " " << q;
    for (const Outputs& out : {StVenantKirchhoff(I), lin, Arap(I)}) {
        EXPECT_EQ(out.psi[0], 0.0);
        for (int p = 0; p < 9; ++p) EXPECT_NEAR(out.p(p), 0.0f, 1e-4f);
    }
    // a unit fibre at its target length
    BatchActiveAnisoArapParams<8> fibre{Real(1000.0f), Real(1.0f), {Real(0.0f), Real(0.6f), Real(0.8f)}, S::Projection};
    Outputs f;
    BatchedActiveAnisoArapConstitutiveResponse<8>(fibre, Uniform(I), &f.psi, &f.P, &f.H, false);
    EXPECT_NEAR(f.psi[0], 0.0, 1e-9);
    for (int p = 0; p < 9; ++p) EXPECT_NEAR(f.p(p), 0.0f, 1e-4f);
    // a shape target reached up to a rotation: F = R A
    BatchActiveShapeTargetingArapParams<8> shape{Real(1000.0f), {}, S::Projection};
    const double s[6] = {0.2, 0.05, -0.1, -0.1, 0.03, 0.3};
    // The six numbers are the upper triangle of a symmetric matrix, row by row: 00, 01, 02, 11,
    // 12, 22. A is that matrix plus the identity.
    for (int c = 0; c < 6; ++c) shape.shapeTargetTensor[c] = Real(float(s[c]));
    const Mat A = {1 + s[0], s[1], s[2], s[1], 1 + s[3], s[4], s[2], s[4], 1 + s[5]};
    // The rows are orthonormal and the determinant is 1; a reflection would not do, because the
    // energy discounts proper rotations only.
    const Mat R = {0.36, 0.48, -0.8, -0.8, 0.6, 0.0, 0.48, 0.64, 0.6};
    Mat RA{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 3; ++m) RA[3 * i + j] += R[3 * i + m] * A[3 * m + j];
    Outputs t;
    BatchedActiveShapeTargetingArapConstitutiveResponse<8>(shape, Uniform(RA), &t.psi, &t.P, &t.H, false);
    EXPECT_NEAR(t.psi[0], 0.0, 1e-6);
    for (int p = 0; p < 9; ++p) EXPECT_NEAR(t.p(p), 0.0f, 1e-3f);
}

// the batch goes to the eigen path when any lane in use is flagged: one inverted lane at 5
TEST(ResponseCasesTest, NeoHookeanPathFollowsTheLanesInUse) {
    B::Real3x3 F = Uniform(Diagonal(1.05, 1.0, 0.98));
    F[2][2][5] = -0.5f;
    Outputs exact, wide, narrow, single;
    const auto lame = Lame(S::Projection);
    const auto oracle = MaterialPsdOracle::SingularValues;
    BatchedSmithNeoHookeanConstitutiveResponse<8>(lame, F, nullptr, nullptr, &exact.H, false, oracle);
    BatchedSmithNeoHookeanConstitutiveResponse<8>(lame, F, nullptr, nullptr, &wide.H, true, oracle);
    // Widths 4 and 1 read the same eight-lane F but use only its first lanes, so the inverted lane
    // 5 must not affect the path. The parameters are rebuilt because their type depends on the
    // width.
    BatchedSmithNeoHookeanConstitutiveResponse<4>({lame.lambda, lame.mu, lame.psdStrategy}, F, nullptr, nullptr,
                                                  &narrow.H, true, oracle);
    BatchedSmithNeoHookeanConstitutiveResponse<1>({lame.lambda, lame.mu, lame.psdStrategy}, F, nullptr, nullptr,
                                                  &single.H, true, oracle);
    bool rebuilt = false;
    for (int p = 0; p < 9; ++p)
        for (int q = 0; q < 9; ++q) {
            EXPECT_EQ(Bits(narrow.h(p, q, 0)), Bits(exact.h(p, q, 0)));
            EXPECT_EQ(Bits(single.h(p, q, 0)), Bits(exact.h(p, q, 0)));
            // lane 0 passes the test, so the rebuilt Hessian equals the exact one up to rounding
            EXPECT_NEAR(wide.h(p, q, 0), exact.h(p, q, 0), 1e-5 * kLambda);
            // One differing bit proves that lane 0 was rebuilt along with lane 5; closeness alone
            // would also hold if the eigen path had never run.
            rebuilt = rebuilt || Bits(wide.h(p, q, 0)) != Bits(exact.h(p, q, 0));
        }
    EXPECT_TRUE(rebuilt);
    // Index 0 is the smallest eigenvalue; the allowance of about -3.1 covers rounding in the
    // rebuilt matrix.
    EXPECT_GE(test::SymmetricEigenvalues9(wide.Lane(5))[0], -1e-5 * kLambda);
}

TEST(ResponseCasesTest, NeoHookeanFastAndZeroDeformation) {
    // Fast with oracle 0 drops b H_J in every lane: the difference to the exact Hessian is b F_p
    // at the determinant's entries, e.g. (0, 4) with F_8
    const Mat F = {1.05, 0.02, 0.0, -0.01, 1.0, 0.03, 0.0, 0.01, 0.98};
    const Outputs exact = NeoHookean(F);
    const Outputs fast = NeoHookean(F, S::Fast, true, MaterialPsdOracle::None);
    const double muP = 4.0 / 3.0 * kMu, lP = kLambda + 5.0 / 6.0 * kMu, alpha = 1.0 + 0.75 * muP / lP;
    double J = 0.0;
    // Determinant expanded along the first row. J is about 1.0289 and alpha about 1.1017, so b is
    // about -24690 and the (0, 4) entries differ by about -24196.
    J = F[0] * (F[4] * F[8] - F[5] * F[7]) - F[1] * (F[3] * F[8] - F[5] * F[6]) + F[2] * (F[3] * F[7] - F[4] * F[6]);
    const double b = lP * (J - alpha);
    EXPECT_NEAR(exact.h(0, 4) - fast.h(0, 4), b * F[8], 1e-5 * lP);
    EXPECT_NEAR(exact.h(0, 5) - fast.h(0, 5), -b * F[7], 1e-5 * lP);
    // J is linear in each single entry of F, so H_J is zero at (0, 0) and dropping it leaves these
    // bits alone.
    EXPECT_EQ(Bits(exact.h(0, 0)), Bits(fast.h(0, 0)));
    // F = 0: nothing flagged by oracle 1 (exact zero), every eigenvalue floored with oracle 0
    const Mat zero{};
    const Outputs none = NeoHookean(zero, S::Projection, true, MaterialPsdOracle::SingularValues);
    const Outputs floored = NeoHookean(zero, S::Projection, true, MaterialPsdOracle::None);
    // With IC = 0 and J = 0 the logarithm is log 1 = 0, which leaves only the volume term and -1.5
    // muP, about 136811 together.
    const double psi0 = 0.5 * lP * alpha * alpha - 1.5 * muP;
    EXPECT_NEAR(none.psi[0], psi0, 1e-6 * psi0);
    for (int p = 0; p < 9; ++p) {
        // The factor muP (1 - 1 / (1 + IC)) is exactly zero here, and the derivatives of J are
        // built from zero entries.
        EXPECT_EQ(none.p(p), 0.0f);
        for (int q = 0; q < 9; ++q) {
            EXPECT_EQ(none.h(p, q), 0.0f);
            EXPECT_NEAR(floored.h(p, q), p == q ? kEps : 0.0f, 1e-12f) << p << " " << q;
        }
    }
}

TEST(ResponseCasesTest, StVenantKirchhoffEigenPathAtRestAndAtZero) {
    const Outputs exact = StVenantKirchhoff(Diagonal(1, 1, 1));
    const Outputs projected = StVenantKirchhoff(Diagonal(1, 1, 1), S::Projection, true);
    // twists raised from 0 to eps: + eps/2 (d_ik d_jl - d_il d_jk); the scaling block's double
    // eigenvalue 2 mu comes from the closed-form cubic to sqrt(eps) of its scale (1e-4 of lambda)
    const double tolerance = 2e-4 * kLambda;
    for (int p = 0; p < 9; ++p)
        for (int q = 0; q < 9; ++q) EXPECT_NEAR(projected.h(p, q), exact.h(p, q), tolerance) << p << " " << q;
    // Uniform scaling has 3 lambda + 2 mu, about 1000000. The two other scalings and three shears
    // have 2 mu, and the three rotations are the zeros lifted to eps.
    ExpectEigenvalues(projected, {3 * kLambda + 2 * kMu, 2 * kMu, 2 * kMu, 2 * kMu, 2 * kMu, 2 * kMu, kEps, kEps, kEps},
                      tolerance);
    // F = 0: every eigenvalue is c0 = -1.5 lambda - mu
    const Outputs clamped = StVenantKirchhoff(Mat{}, S::Projection, true);
    const Outputs mirrored = StVenantKirchhoff(Mat{}, S::AbsEigenProjection, true);
    const Outputs atZero = StVenantKirchhoff(Mat{});
    // c0 holds the magnitude, about 500000, from E = -I/2 at F = 0. Projection replaces -c0 by
    // eps, the absolute strategy flips it to +c0, and the unprojected Hessian keeps it.
    const double c0 = 1.5 * kLambda + kMu;
    for (int p = 0; p < 9; ++p)
        for (int q = 0; q < 9; ++q) {
            EXPECT_NEAR(clamped.h(p, q), p == q ? kEps : 0.0f, 1e-12f);
            EXPECT_NEAR(mirrored.h(p, q), p == q ? c0 : 0.0, 1e-6 * c0);
            EXPECT_NEAR(atZero.h(p, q), p == q ? -c0 : 0.0, 1e-6 * c0);
        }
}

TEST(ResponseCasesTest, ArapAtItsSpecialDeformations) {
    const float k = 1000.0f;
    // rest: rotations free (0), the rest k; projection lifts the zeros to eps
    ExpectEigenvalues(Arap(Diagonal(1, 1, 1)), {0, 0, 0, k, k, k, k, k, k}, 1e-4);
    for (S strategy : {S::Projection, S::AbsEigenProjection})
        ExpectEigenvalues(Arap(Diagonal(1, 1, 1), strategy, true), {kEps, kEps, kEps, k, k, k, k, k, k}, 1e-4);
    // 2I: psi = 1.5 k, P = k I, twists k/2 under every strategy
    for (S strategy : {S::None, S::Projection, S::AbsEigenProjection}) {
        // Twist eigenvalues follow k (1 - 2 / (s_i + s_j)): 0 for unit stretches, k (1 - 2/4) =
        // k/2 here. Already positive, they must survive projection unchanged.
        const Outputs out = Arap(Diagonal(2, 2, 2), strategy, true);
        EXPECT_NEAR(out.psi[0], 1.5 * k, 1e-3);
        for (int p = 0; p < 9; ++p) EXPECT_NEAR(out.p(p), p % 4 == 0 ? k : 0.0f, 1e-3f);
        ExpectEigenvalues(out, {k / 2, k / 2, k / 2, k, k, k, k, k, k}, 1e-3);
    }
    // a mirror: sigma = (1, 1, -1), psi = 2k, R a proper rotation, finite H
    const Outputs mirror = Arap(Diagonal(1, 1, -1));
    EXPECT_NEAR(mirror.psi[0], 2 * k, 1e-3);
    // F = 0: R = U = [(1,0,0) (0,0,1) (0,-1,0)] as columns, P = -k R
    const Outputs zero = Arap(Mat{});
    // R again, now row by row. The energy would be 1.5 k for any rotation, as its squared norm is
    // 3, so the stress check is what fixes this one.
    const Mat R = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    EXPECT_NEAR(zero.psi[0], 1.5 * k, 1e-3);
    for (int p = 0; p < 9; ++p) EXPECT_NEAR(zero.p(p), -k * R[p], 1e-3) << p;
    // Stretches 1 and -1 add to zero, as does every pair at F = 0. That sum divides in the twist
    // eigenvalues, so an infinity or NaN could arise here.
    for (const Outputs* out : {&mirror, &zero})
        for (int p = 0; p < 9; ++p)
            for (int q = 0; q < 9; ++q) EXPECT_TRUE(std::isfinite(out->h(p, q)));
}

// k = 1, S = (1, 0, 0, 0, 0, 0), F = I: psi = 1/2, P = diag(-1, 0, 0), and each strategy's spectrum
TEST(ResponseCasesTest, ShapeTargetSpectraPerStrategy) {
    BatchActiveShapeTargetingArapParams<8> params{Real(1.0f), {}, S::None};
    // The target becomes A = diag(2, 1, 1), so F - A = diag(-1, 0, 0), which gives the stress and
    // the energy 0.5.
    params.shapeTargetTensor[0] = Real(1.0f);
    const B::Real3x3 I = Uniform(Diagonal(1, 1, 1));
    // third holds two thirds. The twist of axes i and j has 1 - (a_i^2 + a_j^2) / (a_i + a_j): 1 -
    // 5/3 = -2/3 for pairs with the long axis, 1 - 2/2 = 0 otherwise.
    const double third = 2.0 / 3.0, e = kEps;
    // The first two rows show that a strategy and projectPsd are both needed to change the
    // spectrum. Energy and stress stay the same in each row.
    const struct {
        S strategy;
        bool projectPsd;
        std::vector<double> eigenvalues;
    } cases[] = {
        {S::None, true, {-third, -third, 0, 1, 1, 1, 1, 1, 1}},
        {S::Projection, false, {-third, -third, 0, 1, 1, 1, 1, 1, 1}},
        {S::Projection, true, {e, e, e, 1, 1, 1, 1, 1, 1}},
        {S::AbsEigenProjection, true, {e, third, third, 1, 1, 1, 1, 1, 1}},
        {S::PerTermProjection, true, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.strategy));
        params.psdStrategy = c.strategy;
        Outputs out;
        BatchedActiveShapeTargetingArapConstitutiveResponse<8>(params, I, &out.psi, &out.P, &out.H, c.projectPsd);
        EXPECT_NEAR(out.psi[0], 0.5, 1e-6);
        for (int p = 0; p < 9; ++p) EXPECT_NEAR(out.p(p), p == 0 ? -1.0f : 0.0f, 1e-6f);
        ExpectEigenvalues(out, c.eigenvalues, 1e-5);
    }
}

}  // namespace response_cases_test
}  // namespace tavik::materials
