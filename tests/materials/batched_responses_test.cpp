/*
 * Checks the batched energy, stress P and dP/dF of seven materials against double-precision
 * references and for the properties they must keep: symmetry, positive semidefinite projection,
 * rotation invariance, independence of the batch width, untouched null outputs and finite results
 * for degenerate F. Materials() lists each material with its parameters, tolerance scale and
 * strategies, Evaluate sends a row to its response function, and Outputs takes the results.
 * TableLanes gives the same eight deformations on each call, which lets ReferencesOf compute its
 * slow references once and reuse them by row index.
 */
#include <gtest/gtest.h>
#include <tavik_core/materials/batched_responses.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/material_references.h"

namespace tavik::materials {
namespace batched_responses_test {

using B = BatchTypes<8>;
using Mat = std::array<double, 9>;
using S = MaterialPsdStrategy;

enum class Kind { StableNeoHookean, StVenantKirchhoff, LinearElastic, Arap, ActiveFibre, ActiveNeoHookean, ShapeTarget };

// One response with its parameters; `reference` is the same material for the double references.
struct Material {
    const char* name;
    // Selects the batched function in Evaluate, while reference.model selects the energy it is
    // measured against; the two must name the same material.
    Kind kind;
    test::ReferenceMaterial reference;
    double scale;                      // stiffness scale of the tolerances
    std::vector<S> projecting;         // strategies whose dP/dF must come out PSD
    // False takes the material out of the rotation test.
    bool rotationInvariant = true;
    // Reaches the stable neo-Hookean response only; Evaluate ignores it for the other kinds.
    MaterialPsdOracle oracle = MaterialPsdOracle::SingularValues;
};

// H is the 9 x 9 matrix dP/dF of each lane. Both indices of h are row-major positions 3 i + j, so
// h(3, 5, k) couples P10 with F12.
struct Outputs {
    B::Double energy;
    B::Real3x3 P;
    B::Real3x3x3x3 H;
    float h(int p, int q, int k) const { return H.data()[p].data()[q][k]; }
};

// The batches hold eight lanes whatever N is; N goes only to the parameter types and the response
// function. All parameters are narrowed to float here, so a closed form that is to be met closely
// has to start from float(kLambda) as well.
template <int N>
void Evaluate(const Material& m, S strategy, const B::Real3x3& F, Outputs& out, bool projectPsd, bool energy = true,
              bool stress = true, bool derivative = true) {
    const test::ReferenceMaterial& r = m.reference;
    using Real = B::Real;
    // A null pointer tells the response to leave that output out; the matching member of out then
    // keeps what it held.
    B::Double* e = energy ? &out.energy : nullptr;
    B::Real3x3* P = stress ? &out.P : nullptr;
    B::Real3x3x3x3* H = derivative ? &out.H : nullptr;
    const BatchLameParams<N> lame{Real(float(r.lambda)), Real(float(r.mu)), strategy};
    BatchActiveAnisoArapParams<N> fibre{Real(float(r.alpha)), Real(float(r.length)), {}, strategy};
    for (int c = 0; c < 3; ++c) fibre.anisoDir[c] = Real(float(r.fibre[c]));
    switch (m.kind) {
        case Kind::StableNeoHookean:
            return BatchedSmithNeoHookeanConstitutiveResponse<N>(lame, F, e, P, H, projectPsd, m.oracle);
        case Kind::StVenantKirchhoff:
            return BatchedStVenantKirchhoffConstitutiveResponse<N>(lame, F, e, P, H, projectPsd);
        case Kind::LinearElastic:
            return BatchedLinearElasticConstitutiveResponse<N>(lame, F, e, P, H, projectPsd);
        case Kind::Arap:
            return BatchedArapConstitutiveResponse<N>({Real(float(r.k)), strategy}, F, e, P, H, projectPsd);
        case Kind::ActiveFibre:
            return BatchedActiveAnisoArapConstitutiveResponse<N>(fibre, F, e, P, H, projectPsd);
        case Kind::ActiveNeoHookean:
            return BatchedActiveNeoHookeanConstitutiveResponse<N>({lame, fibre}, F, e, P, H, projectPsd);
        case Kind::ShapeTarget: {
            BatchActiveShapeTargetingArapParams<N> params{Real(float(r.k)), {}, strategy};
            for (int c = 0; c < 6; ++c) params.shapeTargetTensor[c] = Real(float(r.shapeTarget[c]));
            return BatchedActiveShapeTargetingArapConstitutiveResponse<N>(params, F, e, P, H, projectPsd);
        }
    }
}

// Turns a run-time width into the template argument. A width other than 1, 4 or 8 matches no
// branch and leaves out unchanged.
void EvaluateN(int N, const Material& m, S strategy, const B::Real3x3& F, Outputs& out, bool projectPsd) {
    if (N == 1) Evaluate<1>(m, strategy, F, out, projectPsd);
    if (N == 4) Evaluate<4>(m, strategy, F, out, projectPsd);
    if (N == 8) Evaluate<8>(m, strategy, F, out, projectPsd);
}

// E = 1e5, nu = 0.45: lambda = 9 mu, mu = E / 2.9
constexpr double kMu = 1e5 / 2.9, kLambda = 9e5 / 2.9;

// The order of the rows matters: ReferencesOf caches by row index and has room for seven, and the
// rotation test takes row 2 as linear elasticity. Each row needs at least one strategy, because
// the null-output test uses projecting[0].
std::vector<Material> Materials() {
    test::ReferenceMaterial lame;
    // lambda / mu = 2 nu / (1 - 2 nu) = 0.9 / 0.1 = 9, a nearly incompressible material.
    lame.lambda = kLambda;
    lame.mu = kMu;
    test::ReferenceMaterial arap;
    arap.k = 1000.0;
    test::ReferenceMaterial fibre;
    fibre.alpha = 1000.0;
    fibre.length = 0.8;
    // 0.36 + 0.2304 + 0.4096 = 1. No component is zero, so the product a a^T has no zero entry
    // that could hide a wrong index.
    fibre.fibre = {0.6, 0.48, 0.64};  // unit
    test::ReferenceMaterial activeNeoHookean = fibre;
    activeNeoHookean.lambda = kLambda;
    activeNeoHookean.mu = kMu;
    test::ReferenceMaterial shape = arap;
    shape.shapeTarget = {0.1, 0.05, 0.0, -0.1, 0.02, 0.2};
    // The argument is copied, so the shared parameter sets keep their own model.
    auto with = [](test::ReferenceMaterial r, test::ReferenceModel model) {
        r.model = model;
        return r;
    };
    using M = test::ReferenceModel;
    // This is 11 mu, about 3.8e5, so the 2e-3 tolerance on P and dP/dF allows about 760 here where
    // an ARAP row allows 2.
    const double lame2 = kLambda + 2.0 * kMu;
    // Linear elasticity lists None: with positive lambda and mu its constant dP/dF is positive
    // semidefinite without projection. Fast appears for two materials and PerTermProjection for
    // one, so only those pairs are held to the eigenvalue bound.
    return {
        {"stable neo-Hookean", Kind::StableNeoHookean, with(lame, M::StableNeoHookean), lame2,
         {S::Projection, S::AbsEigenProjection, S::Fast}},
        {"St. Venant-Kirchhoff", Kind::StVenantKirchhoff, with(lame, M::StVenantKirchhoff), lame2,
         {S::Projection, S::AbsEigenProjection, S::Fast}},
        {"linear elastic", Kind::LinearElastic, with(lame, M::LinearElastic), lame2, {S::None}, false},
        {"ARAP", Kind::Arap, with(arap, M::Arap), 1000.0, {S::Projection, S::AbsEigenProjection}},
        {"active fibre", Kind::ActiveFibre, with(fibre, M::ActiveFibre), 1000.0,
         {S::Projection, S::AbsEigenProjection}},
        {"active neo-Hookean", Kind::ActiveNeoHookean, with(activeNeoHookean, M::ActiveNeoHookean), lame2,
         {S::Projection, S::AbsEigenProjection}},
        {"shape-targeting ARAP", Kind::ShapeTarget, with(shape, M::ShapeTargetingArap), 1000.0,
         {S::Projection, S::AbsEigenProjection, S::PerTermProjection}},
    };
}

// A normalised quaternion (w, x, y, z) as a row-major matrix. With w = z = sqrt(0.5) it is {0, -1,
// 0, 1, 0, 0, 0, 0, 1}, a quarter turn about z.
Mat Rotation(std::mt19937& rng) {
    std::normal_distribution<double> n;
    double q[4] = {n(rng), n(rng), n(rng), n(rng)};
    const double s = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& x : q) x /= s;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}
Mat Product(const Mat& a, const Mat& b) {
    Mat c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 3; ++m) c[3 * i + j] += a[3 * i + m] * b[3 * m + j];
    return c;
}
Mat Diagonal(double a, double b, double c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }

// two lanes each: near I, near-flat (sigma2 0.05), inverted (sigma2 -0.3), general; each
// R1 diag(sigma) R2 rounded to float, which is what the responses see
std::array<Mat, 8> TableLanes() {
    // A fresh generator with a fixed seed, so separate calls return identical lanes. The tests
    // rely on it: they build F from one call while ReferencesOf takes its lanes from another.
    std::mt19937 rng(2024);
    const double sigmas[8][3] = {{1.02, 0.99, 0.97}, {1.01, 1.0, 0.98}, {1.1, 0.9, 0.05}, {1.2, 0.8, 0.05},
                                 {1.1, 0.9, -0.3},   {1.0, 0.8, -0.3},  {1.4, 0.8, 0.6},  {1.3, 1.1, 0.7}};
    std::array<Mat, 8> lanes;
    for (int k = 0; k < 8; ++k) {
        const Mat R1 = Rotation(rng), R2 = Rotation(rng);
        lanes[k] = Product(Product(R1, Diagonal(sigmas[k][0], sigmas[k][1], sigmas[k][2])), R2);
        // With the rounding done here, the later narrowing in Batch is exact, and the double
        // references and the float responses see the same F.
        for (double& x : lanes[k]) x = double(float(x));
    }
    return lanes;
}

B::Real3x3 Batch(const std::array<Mat, 8>& lanes) {
    B::Real3x3 F;
    for (int k = 0; k < 8; ++k)
        for (int p = 0; p < 9; ++p) F.data()[p][k] = float(lanes[k][p]);
    return F;
}
B::Real3x3 Uniform(const Mat& m) {
    std::array<Mat, 8> lanes;
    lanes.fill(m);
    return Batch(lanes);
}
std::array<float, 81> LaneH(const Outputs& out, int k) {
    std::array<float, 81> H;
    for (int p = 0; p < 9; ++p)
        for (int q = 0; q < 9; ++q) H[9 * p + q] = out.h(p, q, k);
    return H;
}
uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }
uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// References of the table's lanes, computed once per material: they cost thousands of energies.
struct References {
    std::array<double, 8> psi;
    std::array<test::Matrix3, 8> P;
    std::array<test::Matrix9, 8> H;
};
const References& ReferencesOf(const Material& m, int index) {
    // The caches live for the whole run and are keyed by index alone, so an index must always come
    // with the same material. They are never resized, which keeps the returned reference valid.
    static std::vector<References> cache(7);
    static std::vector<bool> done(7, false);
    if (!done[index]) {
        const auto lanes = TableLanes();
        for (int k = 0; k < 8; ++k) {
            cache[index].psi[k] = test::ReferenceEnergy(m.reference, lanes[k]);
            cache[index].P[k] = test::ReferenceStress(m.reference, lanes[k]);
            cache[index].H[k] = test::ReferenceStressDerivative(m.reference, lanes[k]);
        }
        done[index] = true;
    }
    return cache[index];
}

// psi against the double energy, P against its central differences, the exact dP/dF against the
// differences of P: 2e-3 of the stiffness scale, which a wrong sign or a missing term exceeds
TEST(BatchedResponsesTest, ExactOutputsMatchDifferencesOfTheEnergy) {
    const auto materials = Materials();
    const B::Real3x3 F = Batch(TableLanes());
    for (int index = 0; index < int(materials.size()); ++index) {
        const Material& m = materials[index];
        SCOPED_TRACE(m.name);
        const References& ref = ReferencesOf(m, index);
        Outputs out;
        // None with projectPsd false gives the unprojected derivative, the one that differences of
        // P can be compared with.
        Evaluate<8>(m, S::None, F, out, false);
        const double tolerance = 2e-3 * m.scale;
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE("lane " + std::to_string(k));
            // The energy is compared with a direct evaluation and not with a difference, hence the
            // much tighter bound.
            EXPECT_NEAR(out.energy[k], ref.psi[k], 1e-5 * m.scale);
            for (int p = 0; p < 9; ++p) EXPECT_NEAR(out.P.data()[p][k], ref.P[k][p], tolerance) << p;
            for (int p = 0; p < 9; ++p)
                for (int q = 0; q < 9; ++q) {
                    EXPECT_NEAR(out.h(p, q, k), ref.H[k][9 * p + q], tolerance) << p << " " << q;
                    EXPECT_EQ(Bits(out.h(p, q, k)), Bits(out.h(q, p, k)));
                }
        }
    }
}

// every strategy: psi and P unchanged, dP/dF symmetric, and PSD (to -1e-5 of the scale) where the
// strategy projects
TEST(BatchedResponsesTest, ProjectingStrategiesLeaveNoNegativeEigenvalue) {
    const auto materials = Materials();
    const B::Real3x3 F = Batch(TableLanes());
    for (const Material& m : materials) {
        SCOPED_TRACE(m.name);
        Outputs exact;
        Evaluate<8>(m, S::None, F, exact, false);
        for (S strategy : m.projecting) {
            SCOPED_TRACE(int(strategy));
            Outputs out;
            Evaluate<8>(m, strategy, F, out, true);
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(Bits(out.energy[k]), Bits(exact.energy[k]));
                for (int p = 0; p < 9; ++p) EXPECT_EQ(Bits(out.P.data()[p][k]), Bits(exact.P.data()[p][k]));
                for (int p = 0; p < 9; ++p)
                    for (int q = 0; q < 9; ++q) EXPECT_EQ(Bits(out.h(p, q, k)), Bits(out.h(q, p, k)));
                // The check rests on entry 0 being the smallest of the nine eigenvalues. For an
                // ARAP row the bound is -0.01, room for float rounding around a zero eigenvalue.
                EXPECT_GE(test::SymmetricEigenvalues9(LaneH(out, k))[0], -1e-5 * m.scale) << "lane " << k;
            }
            // projectPsd false ignores the strategy
            Outputs ignored;
            Evaluate<8>(m, strategy, F, ignored, false);
            for (int k = 0; k < 8; ++k)
                for (int p = 0; p < 9; ++p)
                    for (int q = 0; q < 9; ++q) EXPECT_EQ(Bits(ignored.h(p, q, k)), Bits(exact.h(p, q, k)));
        }
    }
}

TEST(BatchedResponsesTest, EnergyIsInvariantUnderRotation) {
    std::mt19937 rng(9);
    const auto lanes = TableLanes();
    std::array<Mat, 8> turned;
    // The rotation multiplies from the left, which leaves F^T F as it is. From the right it would
    // turn the fibre direction and the shape target relative to F and change those energies.
    for (int k = 0; k < 8; ++k) turned[k] = Product(Rotation(rng), lanes[k]);
    for (const Material& m : Materials()) {
        if (!m.rotationInvariant) continue;
        SCOPED_TRACE(m.name);
        Outputs a, b;
        Evaluate<8>(m, S::None, Batch(lanes), a, false);
        Evaluate<8>(m, S::None, Batch(turned), b, false);
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(a.energy[k], b.energy[k], 1e-5 * m.scale) << k;
    }
    // linear elasticity is not: a quarter turn about z strains by diag(-1, -1, 0)
    const Material linear = Materials()[2];
    Outputs out;
    Evaluate<8>(linear, S::None, Uniform({0, -1, 0, 1, 0, 0, 0, 0, 1}), out, false);
    const double l = float(kLambda), mu = float(kMu);
    EXPECT_NEAR(out.energy[0], 2 * l + 2 * mu, 1e-6 * (2 * l + 2 * mu));
    const Mat P = {-2 * l - 2 * mu, 0, 0, 0, -2 * l - 2 * mu, 0, 0, 0, -2 * l};
    for (int p = 0; p < 9; ++p) EXPECT_NEAR(out.P.data()[p][0], P[p], 1e-6 * (2 * l + 2 * mu)) << p;
}

// N = 1 and 4 compute lane by lane what N = 8 computes, bit for bit without projection: lane k is
// moved to the front of the narrower batches
TEST(BatchedResponsesTest, NarrowBatchesMatchTheWideOneLaneByLane) {
    const auto lanes = TableLanes();
    for (const Material& m : Materials()) {
        SCOPED_TRACE(m.name);
        Outputs wide;
        Evaluate<8>(m, S::None, Batch(lanes), wide, false);
        for (int N : {1, 4}) {
            for (int first = 0; first < 8; first += N) {
                // Lanes from N on stay F = 0 and their results are not read.
                std::array<Mat, 8> shifted{};
                for (int k = 0; k < N; ++k) shifted[k] = lanes[first + k];
                Outputs narrow;
                EvaluateN(N, m, S::None, Batch(shifted), narrow, false);
                for (int k = 0; k < N; ++k) {
                    const int w = first + k;
                    EXPECT_EQ(Bits(narrow.energy[k]), Bits(wide.energy[w])) << N << " " << w;
                    for (int p = 0; p < 9; ++p) EXPECT_EQ(Bits(narrow.P.data()[p][k]), Bits(wide.P.data()[p][w]));
                    for (int p = 0; p < 9; ++p)
                        for (int q = 0; q < 9; ++q) ASSERT_EQ(Bits(narrow.h(p, q, k)), Bits(wide.h(p, q, w)));
                }
            }
        }
    }
}

TEST(BatchedResponsesTest, NullOutputsAreNotTouched) {
    const B::Real3x3 F = Batch(TableLanes());
    for (const Material& m : Materials()) {
        SCOPED_TRACE(m.name);
        Outputs full;
        Evaluate<8>(m, m.projecting[0], F, full, true);
        // Each pass asks for one output. It must equal the value obtained when all three are asked
        // for, and the other two must keep the 7 they were filled with; one entry each stands for
        // P and dP/dF.
        for (int only = 0; only < 3; ++only) {
            Outputs out;
            out.energy = B::Double(7.0);
            for (auto& x : out.P._values) x = B::Real(7.0f);
            for (auto& block : out.H._values)
                for (auto& x : block._values) x = B::Real(7.0f);
            Evaluate<8>(m, m.projecting[0], F, out, true, only == 0, only == 1, only == 2);
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(out.energy[k], only == 0 ? full.energy[k] : 7.0);
                EXPECT_EQ(out.P.data()[4][k], only == 1 ? full.P.data()[4][k] : 7.0f);
                EXPECT_EQ(out.h(3, 5, k), only == 2 ? full.h(3, 5, k) : 7.0f);
            }
        }
    }
}

// dP/dF stays finite for degenerate F under every strategy: the twist sums sigma_i + sigma_j and
// the fibre's |F a|^3 are floored; lanes that are not degenerate keep their bits
TEST(BatchedResponsesTest, DegenerateDeformationsGiveFiniteDerivatives) {
    const auto table = TableLanes();
    std::array<Mat, 8> lanes = table;
    lanes[0] = Mat{};                             // F = 0
    lanes[1] = Diagonal(1, 1, -1);                // sigma1 + sigma2 = 0
    lanes[2] = Diagonal(1.3, 0, 0);               // rank one
    lanes[3] = Diagonal(1, 0.5, -0.5);            // flat pair
    // |F a| cubed is 1e-39, below the smallest normal float, about 1.2e-38.
    lanes[4] = Diagonal(1e-13, 1e-13, 1e-13);     // fibre squeezed to |F a| = 1e-13
    for (const Material& m : Materials()) {
        SCOPED_TRACE(m.name);
        Outputs reference;
        Evaluate<8>(m, S::None, Batch(table), reference, false);
        // All five strategies run for each material, also those missing from its projecting list,
        // since only finite results are asked for.
        const S strategies[] = {S::None, S::Projection, S::Fast, S::AbsEigenProjection, S::PerTermProjection};
        for (S strategy : strategies) {
            for (bool projectPsd : {false, true}) {
                Outputs out;
                Evaluate<8>(m, strategy, Batch(lanes), out, projectPsd);
                for (int k = 0; k < 8; ++k) {
                    EXPECT_TRUE(std::isfinite(out.energy[k])) << k;
                    for (int p = 0; p < 9; ++p) {
                        EXPECT_TRUE(std::isfinite(out.P.data()[p][k])) << k;
                        for (int q = 0; q < 9; ++q)
                            ASSERT_TRUE(std::isfinite(out.h(p, q, k)))
                                << "strategy " << int(strategy) << " project " << projectPsd << " lane " << k;
                    }
                }
                // The reference is unprojected and the strategy has no effect without projection,
                // so one reference serves all five strategies here. Lanes 5 to 7 still hold the
                // table's F; a difference in them would mean that the handling of a degenerate
                // lane leaks into its neighbours.
                if (projectPsd) continue;
                for (int k = 5; k < 8; ++k)
                    for (int p = 0; p < 9; ++p)
                        for (int q = 0; q < 9; ++q) EXPECT_EQ(Bits(out.h(p, q, k)), Bits(reference.h(p, q, k)));
            }
        }
    }
}

}  // namespace batched_responses_test
}  // namespace tavik::materials
