/*
 * Follows material parameters from their Lame conversion, through the per-element records, to the
 * batched response and the stiffness at rest. The Build functions produce records,
 * MakeBatchedConstitutiveResponse wraps a record in a callable that looks up entries by element
 * id, and the stiffness builders evaluate that callable at F = I. Expected values come from closed
 * forms, worked by hand or computed in the test.
 */
#include <gtest/gtest.h>
#include <tavik_core/materials/batched_constitutive_response.h>
#include <tavik_core/materials/reference_material_stiffness.h>

#include <cmath>
#include <vector>

namespace tavik::materials {
namespace per_element_material_params_test {

using S = MaterialPsdStrategy;

// Inputs are float like the function's arguments; the expected values are double, so their own
// rounding does not matter to the comparison.
struct LameCase {
    float E, nu;
    double lambda, mu;
};

TEST(LameConversionTest, MatchesTheClosedForms) {
    // lambda = E nu / ((1 + nu)(1 - 2 nu)) and mu = E / (2 (1 + nu)). For E = 1000 and nu = -0.5
    // this gives -500 / (0.5 * 2) = -500 and 1000 / 1 = 1000, so a negative lambda is a regular
    // result.
    const LameCase cases[] = {
        {1e5f, 0.45f, 9e5 / 2.9, 1e5 / 2.9},
        {1e5f, 0.3f, 1.5e5 / 2.6, 1e5 / 2.6},
        {1e5f, 0.0f, 0.0, 5e4},
        {1000.0f, -0.5f, -500.0, 1000.0},
    };
    for (const LameCase& c : cases) {
        float lambda, mu;
        LameFromYoungsModulusAndPoissonRatio(c.E, c.nu, lambda, mu);
        // The tolerance scales with E and not with the expected value, which is 0 in the row with
        // nu = 0.
        EXPECT_NEAR(lambda, c.lambda, 1e-6 * std::abs(c.E)) << c.nu;
        EXPECT_NEAR(mu, c.mu, 1e-6 * std::abs(c.E)) << c.nu;
    }
    float lambda, mu;
    LameFromYoungsModulusAndPoissonRatio(1e5f, 0.0f, lambda, mu);
    // At nu = 0 the result must be exactly zero, which the tolerance above would not show.
    EXPECT_EQ(lambda, 0.0f);
}

TEST(BuildPerElementParamsTest, StoresOrResolvesTheStrategy) {
    const float E[] = {1e5f, 2e5f};
    const float nu[] = {0.45f, 0.3f};
    const PerElementLameParams lame = BuildPerElementLameParams(Span<const float>(E, 2), Span<const float>(nu, 2),
                                                                S::MaterialDefault);
    // The Lame builder stores the strategy as given, so MaterialDefault is still unresolved in its
    // record; the builder for active parameters below resolves it.
    EXPECT_EQ(lame.psdStrategy, S::MaterialDefault);
    ASSERT_EQ(lame.mu.size(), 2u);
    // Element 1 is converted from its own pair, 2e5 / (2 * 1.3) = 76923, not from the first entry.
    EXPECT_NEAR(lame.mu[1], 2e5 / 2.6, 0.01);
    EXPECT_TRUE(BuildPerElementLameParams({}, {}, S::None).lambda.empty());

    ActiveNeoHookeanMaterialParams params;
    params.passiveIsotropic.psdStrategy = S::MaterialDefault;
    params.activeAnisotropic.psdStrategy = S::MaterialDefault;
    params.activeAnisotropic.anisoDir = {0.0f, 2.0f, 0.0f};
    PerElementActiveNeoHookeanParams record = BuildPerElementParams(params);
    EXPECT_EQ(record.passiveIsotropic.psdStrategy, S::Projection);
    EXPECT_EQ(record.activeAnisotropic.psdStrategy, S::Projection);
    EXPECT_EQ(record.activeAnisotropic.anisoDir[0][1], 2.0f);  // not normalised
    // Changing one part's strategy leaves the other at its resolved default, so the two are
    // resolved independently.
    params.activeAnisotropic.psdStrategy = S::AbsEigenProjection;
    record = BuildPerElementParams(params);
    EXPECT_EQ(record.passiveIsotropic.psdStrategy, S::Projection);
    EXPECT_EQ(record.activeAnisotropic.psdStrategy, S::AbsEigenProjection);
    // What MaterialDefault resolves to depends on the type, None here and Projection for ARAP,
    // while an explicit None is left alone.
    EXPECT_EQ(ResolvePsdStrategy(SoftMaterialType::LinearElastic, S::MaterialDefault), S::None);
    EXPECT_EQ(ResolvePsdStrategy(SoftMaterialType::Arap, S::MaterialDefault), S::Projection);
    EXPECT_EQ(ResolvePsdStrategy(SoftMaterialType::Arap, S::None), S::None);
}

// lanes read their element's entry, or entry 0 of a uniform record whatever the ids
TEST(MakeBatchedConstitutiveResponseTest, GathersUniformAndPerElementRecords) {
    PerElementArapParams perElement;
    for (float k : {10.0f, 20.0f, 30.0f}) perElement.stiffness.emplace_back(k);
    perElement.psdStrategy = S::None;
    PerElementArapParams uniform;
    uniform.stiffness.emplace_back(5.0f);
    // Out of order and with a repeat, so reading by lane number instead of by id would give wrong
    // energies: lane 0 has id 2 and reads 30, giving 1.5 * 30 = 45.
    const NdArray<int, 4> ids{2, 0, 1, 2};
    BatchTypes<4>::Real3x3 F{};
    for (int i = 0; i < 3; ++i) F[i][i] = BatchTypes<4>::Real(2.0f);  // psi = 1.5 k
    BatchTypes<4>::Double psi;
    // The energy is the one output requested; null pointers stand for the outputs that are not
    // wanted.
    MakeBatchedConstitutiveResponse<ArapMaterialParams, 4>(perElement)(ids, F, &psi, nullptr, nullptr, false);
    const double expected[] = {45.0, 15.0, 30.0, 45.0};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(psi[k], expected[k], 1e-5) << k;
    // The ids go up to 2 but the record has one entry, so each lane gets 1.5 * 5 = 7.5.
    MakeBatchedConstitutiveResponse<ArapMaterialParams, 4>(uniform)(ids, F, &psi, nullptr, nullptr, false);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(psi[k], 7.5, 1e-6) << k;

    PerElementActiveShapeTargetingArapParams shape;
    shape.stiffness.emplace_back(1.0f);
    shape.stiffness.emplace_back(2.0f);
    // Appends six values per element in element order, with s0 = 1 for element 0 and s0 = 2 for
    // element 1.
    for (int e = 0; e < 2; ++e)
        for (int c = 0; c < 6; ++c) shape.shapeTargetTensor.emplace_back(c == 0 ? float(e + 1) : 0.0f);
    BatchTypes<4>::Real3x3 I{};
    for (int i = 0; i < 3; ++i) I[i][i] = BatchTypes<4>::Real(1.0f);
    // F = I against A = diag(1 + s0, 1, 1): psi = k s0^2 / 2
    MakeBatchedConstitutiveResponse<ActiveShapeTargetingArapMaterialParams, 4>(shape)(NdArray<int, 4>{1, 0, 0, 1}, I,
                                                                                      &psi, nullptr, nullptr, false);
    // Element 1 gives 2 * 2^2 / 2 = 4 and element 0 gives 1 * 1 / 2 = 0.5, arranged by the ids 1,
    // 0, 0, 1.
    const double shaped[] = {4.0, 0.5, 0.5, 4.0};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(psi[k], shaped[k], 1e-5) << k;
}

// the oracle captured by the stable neo-Hookean callable reaches the response: with oracle 0 and
// Projection the batch at F = 0 takes the eigen path (2^-23 I9), with oracle 1 it stays exact (0)
TEST(MakeBatchedConstitutiveResponseTest, PassesTheOracle) {
    const float E = 1e5f, nu = 0.45f;
    const PerElementLameParams lame =
        BuildPerElementLameParams(Span<const float>(&E, 1), Span<const float>(&nu, 1), S::Projection);
    const BatchTypes<1>::Real3x3 zero{};
    BatchTypes<1>::Real3x3x3x3 H;
    MakeBatchedConstitutiveResponse<SmithNeoHookeanMaterialParams, 1>(lame, MaterialPsdOracle::None)(
        NdArray<int, 1>{0}, zero, nullptr, nullptr, &H, true);
    // The tolerance is far below 2^-23, so an exact zero from the other path would fail here.
    EXPECT_NEAR(H[0][0][0][0][0], 1.1920929e-07f, 1e-12f);
    MakeBatchedConstitutiveResponse<SmithNeoHookeanMaterialParams, 1>(lame, MaterialPsdOracle::SingularValues)(
        NdArray<int, 1>{0}, zero, nullptr, nullptr, &H, true);
    EXPECT_EQ(H[0][0][0][0][0], 0.0f);
}

// rest stiffness of every isotropic material equals linear elasticity's; ARAP's is that of
// lambda = 0, mu = k / 2
TEST(ReferenceMaterialStiffnessTest, IsotropicMaterialsGiveTheLinearElasticTensor) {
    const float E = 1e5f, nu = 0.45f;
    const PerElementLameParams lame =
        BuildPerElementLameParams(Span<const float>(&E, 1), Span<const float>(&nu, 1), S::Projection);
    // The closed forms for these inputs, 9e5 / 2.9 and 1e5 / 2.9, rounded to a few decimals.
    const double l = 310344.83, mu = 34482.758;
    const auto linear = BuildPerElementReferenceMaterialStiffness(
        MakeBatchedConstitutiveResponse<LinearElasticMaterialParams, 1>(lame), 1, true);
    // Three elements are requested from a record with one entry, so the same tensor is expected
    // three times.
    const auto neoHookean = BuildPerElementReferenceMaterialStiffness(
        MakeBatchedConstitutiveResponse<SmithNeoHookeanMaterialParams, 1>(lame, MaterialPsdOracle::SingularValues), 3,
        true);
    const auto stVenant = BuildPerElementReferenceMaterialStiffness(
        MakeBatchedConstitutiveResponse<StVenantKirchhoffMaterialParams, 1>(lame), 1, false);
    ASSERT_EQ(linear.values.size(), 1u);
    ASSERT_EQ(neoHookean.values.size(), 3u);
    EXPECT_TRUE(linear.isotropic);
    // The flag repeats the caller's argument and is not worked out from the material: this
    // isotropic material was built with false.
    EXPECT_FALSE(stVenant.isotropic);
    for (int m = 0; m < 6; ++m)
        for (int n = 0; n < 6; ++n) {
            // Voigt layout: indices 0 to 2 are normal components and 3 to 5 shear. The normal
            // diagonal is l + 2 mu, about 379310, normal components couple through l, and a shear
            // component has mu on its diagonal.
            const double expected = m < 3 && n < 3 ? (m == n ? l + 2 * mu : l) : (m == n ? mu : 0.0);
            // 0.45f is not 0.45: the float parameters differ from the closed forms by 3e-7
            EXPECT_NEAR(linear.values[0][m][n], expected, 1e-6 * expected + 1e-3) << m << n;
            EXPECT_NEAR(stVenant.values[0][m][n], expected, 1e-6 * expected + 1e-3) << m << n;
            // the neo-Hookean rest stress P = a + b is rounding (about 1e-7 of mu)
            for (int e = 0; e < 3; ++e) EXPECT_NEAR(neoHookean.values[e][m][n], expected, 2e-6 * expected + 0.02) << m << n;
        }

    PerElementArapParams arap;
    arap.stiffness.emplace_back(1000.0f);
    arap.psdStrategy = S::Projection;
    // With k = 1000, mu is 500 and lambda is 0, so the normal diagonal is 2 * 500 = 1000, the
    // shear diagonal is 500 and the rest vanishes.
    const auto arapStiffness =
        BuildPerElementReferenceMaterialStiffness(MakeBatchedConstitutiveResponse<ArapMaterialParams, 1>(arap), 1, true);
    for (int m = 0; m < 6; ++m)
        for (int n = 0; n < 6; ++n)
            EXPECT_NEAR(arapStiffness.values[0][m][n], m == n ? (m < 3 ? 1000.0 : 500.0) : 0.0, 1e-3) << m << n;
    // The element count decides the size of the result: zero elements give no values even though
    // the record holds an entry.
    EXPECT_TRUE(BuildPerElementReferenceMaterialStiffness(MakeBatchedConstitutiveResponse<ArapMaterialParams, 1>(arap),
                                                          0, true)
                    .values.empty());
}

// A shape target S at F = I: P = -k S, and the rest-stress term is removed from the stiffness
TEST(ReferenceMaterialStiffnessTest, SubtractsTheRestStress) {
    PerElementActiveShapeTargetingArapParams shape;
    shape.stiffness.emplace_back(1.0f);
    // Sets S = diag(1, 0, 0), so the body is stressed at rest and the correction term does not
    // vanish.
    for (int c = 0; c < 6; ++c) shape.shapeTargetTensor.emplace_back(c == 0 ? 1.0f : 0.0f);
    shape.psdStrategy = S::Projection;
    const auto response = MakeBatchedConstitutiveResponse<ActiveShapeTargetingArapMaterialParams, 1>(shape);
    BatchTypes<1>::Real3x3 I{}, P;
    for (int i = 0; i < 3; ++i) I[i][i] = BatchTypes<1>::Real(1.0f);
    BatchTypes<1>::Real3x3x3x3 A;
    // Fetches the raw stress and its derivative with the same callable that is passed on below, as
    // the reference for the correction.
    response(NdArray<int, 1>{0}, I, nullptr, &P, &A, false);
    const auto C = ComputeReferenceMaterialStiffnessVoigt<1>(NdArray<int, 1>{0}, response);
    // Maps a Voigt index to its tensor index pair; shear runs 12, 02, 01, and another order would
    // swap shear rows and columns.
    constexpr int kPairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    for (int I_ = 0; I_ < 6; ++I_)
        for (int J = 0; J < 6; ++J) {
            const int i = kPairs[I_][0], j = kPairs[I_][1], k = kPairs[J][0], l = kPairs[J][1];
            // Exact equality is possible because both sides start from the same response. For I_ =
            // J = 0 the term is P[0][0] = -1, so the entry is A[0][0][0][0] + 1; where i differs
            // from k nothing is subtracted.
            EXPECT_EQ(C[I_][J][0], A[i][j][k][l][0] - (i == k ? P[l][j][0] : 0.0f));
        }
    // Confirms that the rest stress is nonzero, without which the loop would also pass with no
    // subtraction at all.
    EXPECT_NEAR(P[0][0][0], -1.0f, 1e-6f);
}

}  // namespace per_element_material_params_test
}  // namespace tavik::materials
