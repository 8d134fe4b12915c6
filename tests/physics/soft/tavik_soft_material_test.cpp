/*
 * Checks how a soft body's material becomes the values its elements use, and back. Each test first
 * gives the whole body a material with SetMaterialParams, which fills a CSoftMaterialParams.
 * SetMaterialParamsField then changes one element or takes per-element data from a model file; it
 * is judged against the type and strategy the body already has, so the whole-body call must come
 * first. Results are read through the getters, which give back E and nu, or straight from the
 * variant that holds lambda and mu.
 */
#include <gtest/gtest.h>

#include "soft/tavik_soft_material.h"

#include <cmath>
#include <string>

namespace tavik::soft {
namespace soft_material_test {

// The braces fill neoHookean in member order: E, nu, strategy. All other fields, damping included,
// keep their defaults.
SoftMaterialParams NeoHookean(MaterialPsdStrategy strategy, float E = 1e5f, float nu = 0.3f) {
    SoftMaterialParams p;
    p.type = SoftMaterialType::NeoHookean;
    p.neoHookean = {E, nu, strategy};
    return p;
}

// E and nu come back through lambda and mu (lambda = E nu / ((1 + nu)(1 - 2 nu)), mu = E / (2 (1 + nu)))
// for every element of a uniform material; the strategy stored is the resolved one.
TEST(SoftMaterial, UniformMaterialReadsBackPerElement) {
    CSoftMaterialParams c;
    // Here lambda = 50000 / 0.625 = 80000 and mu = 200000 / 2.5 = 80000.
    SetMaterialParams(NeoHookean(MaterialPsdStrategy::MaterialDefault, 2e5f, 0.25f), c);
    const auto& lame = std::get<materials::PerElementLameParams>(c.perElementParams);
    ASSERT_EQ(lame.lambda.size(), 1u);
    EXPECT_NEAR(lame.lambda[0], 2e5 * 0.25 / (1.25 * 0.5), 0.1);
    EXPECT_NEAR(lame.mu[0], 2e5 / 2.5, 0.1);
    // The arrays hold one entry, yet elements 3 and 9 can be read: a uniform material answers for
    // them from that single entry.
    for (int i : {0, 3, 9}) {
        SoftMaterialParams out;
        GetMaterialParamsField(c, i, out);
        EXPECT_NEAR(out.neoHookean.youngsModulus, 2e5f, 0.1f);
        EXPECT_NEAR(out.neoHookean.poissonRatio, 0.25f, 1e-6f);
        // An element reports the strategy in effect, Projection, while the whole-body getter below
        // still returns MaterialDefault as it was requested.
        EXPECT_EQ(out.neoHookean.psdStrategy, MaterialPsdStrategy::Projection);
    }
    SoftMaterialParams whole;
    GetMaterialParams(c, whole);
    EXPECT_EQ(whole.neoHookean.psdStrategy, MaterialPsdStrategy::MaterialDefault);
    // The rest stiffness is kept only for stiffness damping, which this material leaves at its
    // default.
    EXPECT_TRUE(c.referenceStiffness.values.empty());
}

// Setting element 5 of a uniform 10-element body gives arrays of 10 values, nine of them uniform.
TEST(SoftMaterial, OneElementTurnsTheMaterialPerElement) {
    CSoftMaterialParams c;
    SetMaterialParams(NeoHookean(MaterialPsdStrategy::Projection), c);
    Error error;
    // The element count 10 has to be passed because a uniform body stores one entry and cannot
    // tell how far to expand it.
    SetMaterialParamsField(NeoHookean(MaterialPsdStrategy::Projection, 4e5f, 0.1f), 5, 10, c, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto& lame = std::get<materials::PerElementLameParams>(c.perElementParams);
    ASSERT_EQ(lame.mu.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        SoftMaterialParams out;
        GetMaterialParamsField(c, i, out);
        // E is rebuilt from lambda and mu in float, so the tolerance is 0.5 on values of 1e5 and
        // more.
        EXPECT_NEAR(out.neoHookean.youngsModulus, i == 5 ? 4e5f : 1e5f, 0.5f) << i;
    }
    // a whole material discards the per-element values
    SetMaterialParams(NeoHookean(MaterialPsdStrategy::Projection), c);
    EXPECT_EQ(std::get<materials::PerElementLameParams>(c.perElementParams).mu.size(), 1u);
}

// One attempt to set an element: the strategies of body and element, the element's index and type,
// and the full text of the expected message.
struct FieldCase {
    MaterialPsdStrategy body;
    MaterialPsdStrategy element;
    int index;
    SoftMaterialType type;
    const char* message;  // null: accepted
};

// MaterialDefault is resolved before the comparison: it counts as Projection, so it fits a
// Projection body and is refused on a Fast one. The row with index -1 also has the wrong type and
// still expects the index message, so the index is checked before the type.
TEST(SoftMaterial, OneElementRefusals) {
    const FieldCase cases[] = {
        {MaterialPsdStrategy::MaterialDefault, MaterialPsdStrategy::MaterialDefault, 1, SoftMaterialType::NeoHookean,
         nullptr},
        {MaterialPsdStrategy::Projection, MaterialPsdStrategy::MaterialDefault, 1, SoftMaterialType::NeoHookean, nullptr},
        {MaterialPsdStrategy::Fast, MaterialPsdStrategy::MaterialDefault, 1, SoftMaterialType::NeoHookean,
         "Element material PSD strategy must match the existing actor material PSD strategy."},
        {MaterialPsdStrategy::Projection, MaterialPsdStrategy::Projection, 10, SoftMaterialType::NeoHookean,
         "Element index should be greater than or equal to zero and smaller than the number of elements."},
        {MaterialPsdStrategy::Projection, MaterialPsdStrategy::Projection, -1, SoftMaterialType::Arap,
         "Element index should be greater than or equal to zero and smaller than the number of elements."},
        {MaterialPsdStrategy::Projection, MaterialPsdStrategy::Projection, 2, SoftMaterialType::Arap,
         "Element material type must match the existing actor material type."},
    };
    for (const FieldCase& k : cases) {
        CSoftMaterialParams c;
        SetMaterialParams(NeoHookean(k.body), c);
        SoftMaterialParams p = NeoHookean(k.element, 3e5f);
        // Only the type tag changes; the neo-Hookean values stay filled in, so a refusal of Arap
        // comes from the tag.
        p.type = k.type;
        Error error;
        SetMaterialParamsField(p, k.index, 10, c, error);
        if (k.message == nullptr) {
            EXPECT_TRUE(error.IsOK()) << error.message;
        } else {
            EXPECT_STREQ(error.message, k.message);
            // A refused call must leave the body uniform, with one entry and not ten.
            EXPECT_EQ(std::get<materials::PerElementLameParams>(c.perElementParams).mu.size(), 1u);
        }
    }
}

// Model-file strategies: Fast over a body's MaterialDefault is taken; over an explicit Projection it
// is refused. Directions from the file's angles.
TEST(SoftMaterial, ModelFileData) {
    PerElementSoftMaterialData data;
    data.type = SoftMaterialType::NeoHookean;
    data.psdStrategy = MaterialPsdStrategy::Fast;
    data.youngsModulus.resize(3, 1e5f);
    data.poissonRatio.resize(3, 0.3f);
    CSoftMaterialParams c;
    SetMaterialParams(NeoHookean(MaterialPsdStrategy::MaterialDefault), c);
    Error error;
    SetMaterialParamsField(&data, 3, c, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(std::get<materials::PerElementLameParams>(c.perElementParams).psdStrategy, MaterialPsdStrategy::Fast);
    // A whole-body material replaces the per-element Fast values accepted above, so the second
    // attempt meets an explicit Projection.
    SetMaterialParams(NeoHookean(MaterialPsdStrategy::Projection), c);
    SetMaterialParamsField(&data, 3, c, error);
    EXPECT_STREQ(error.message,
                 "Per-element PSD strategy must match SoftActorParams::material PSD strategy when both are explicit.");

    SoftMaterialParams active;
    active.type = SoftMaterialType::ActiveNeoHookean;
    PerElementSoftMaterialData file;
    file.type = SoftMaterialType::ActiveNeoHookean;
    file.youngsModulus.resize(3, 1e5f);
    file.poissonRatio.resize(3, 0.3f);
    file.anisoAlpha.resize(3, 10.0f);
    file.anisoLength.resize(3, 1.0f);
    const float halfPi = 1.5707964f;
    // Theta turns the direction from x towards z, and phi lifts it towards y: (0, 0) gives x,
    // (pi/2, 0) gives z, (0, pi/2) gives y. The cosine of a float pi/2 is not exactly 0, hence the
    // tolerance below.
    const float theta[3] = {0.0f, halfPi, 0.0f}, phi[3] = {0.0f, 0.0f, halfPi};
    file.anisoTheta.assign(theta, theta + 3);
    file.anisoPhi.assign(phi, phi + 3);
    // The body must have the file's type, ActiveNeoHookean, before the per-element data is
    // applied.
    SetMaterialParams(active, c);
    Error activeError;
    SetMaterialParamsField(&file, 3, c, activeError);
    ASSERT_TRUE(activeError.IsOK()) << activeError.message;
    const auto& dirs = std::get<materials::PerElementActiveNeoHookeanParams>(c.perElementParams).activeAnisotropic.anisoDir;
    const NdArray<float, 3> expected[3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int e = 0; e < 3; ++e)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(dirs[size_t(e)][i], expected[e][i], 1e-6f) << e << " " << i;
    Error nullError;
    SetMaterialParamsField(static_cast<const PerElementSoftMaterialData*>(nullptr), 3, c, nullError);
    EXPECT_STREQ(nullError.message, "Material field must not be null.");
}

// Stiffness damping keeps the rest stiffness: the Voigt matrix of linear elasticity at rest
// (lambda + 2 mu on the normal diagonal, lambda off it, mu on the shear diagonal).
TEST(SoftMaterial, ReferenceStiffnessOfStiffnessDamping) {
    SoftMaterialParams p;
    p.type = SoftMaterialType::LinearElastic;
    // Here lambda = 25000 / 0.625 = 40000 and mu = 100000 / 2.5 = 40000, so the normal diagonal is
    // 120000.
    p.linearElastic = {1e5f, 0.25f};
    p.stiffnessDampingCoefficient = 0.01f;
    CSoftMaterialParams c;
    SetMaterialParams(p, c);
    ASSERT_EQ(c.referenceStiffness.values.size(), 1u);
    EXPECT_TRUE(c.referenceStiffness.isotropic);
    const float lambda = 1e5f * 0.25f / (1.25f * 0.5f), mu = 1e5f / 2.5f;
    const auto& K = c.referenceStiffness.values[0];
    EXPECT_NEAR(K[0][0], lambda + 2 * mu, 1.0f);
    EXPECT_NEAR(K[0][1], lambda, 1.0f);
    EXPECT_NEAR(K[3][3], mu, 1.0f);
    // Rows 0 to 2 are normal and 3 to 5 shear; an isotropic material has no coupling between them.
    EXPECT_NEAR(K[0][3], 0.0f, 1e-2f);
}

}  // namespace soft_material_test
}  // namespace tavik::soft
