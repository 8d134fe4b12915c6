// Combining the two sides' contact parameters into the pair's.
#include <contact/tavik_contact_pair_params.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tavik {
namespace tavik_contact_pair_params_test {

// Sets the five fields that the tests vary and leaves the others at the defaults of ContactParams,
// so a case shows only what matters to it.
ContactParams Params(float k, float coulomb, float viscous, float damping = 0, float falloff = 0.01f) {
    ContactParams p;
    p.penaltyCoefficient = k;
    p.coulombFrictionCoefficient = coulomb;
    p.viscousFrictionCoefficient = viscous;
    p.normalViscousDampingCoefficient = damping;
    p.frictionFalloffVel = falloff;
    return p;
}

TEST(CombineContactParams, MeansOfTheTwoSidesAndTheCollidersOtherFields) {
    struct Case {
        const char* name;
        ContactParams a, b;
        bool isStatic;
        int dim, pcDim;
        float pcRadius;
        float k, coulomb, viscous, damping, falloff;
    };
    // The means are geometric: Coulomb sqrt(0.4 * 0.1) = 0.2, viscous sqrt(1 * 4) = 2, damping
    // sqrt(0.25 * 1) = 0.5. Stiffness and falloff do the same against a dynamic collider, sqrt(4e8
    // * 1e10) = 2e9 and sqrt(0.02 * 0.08) = 0.04, but against a static one they are the first
    // side's own, 4e8 and 0.02. The shell cloud gives 1e9 * 0.1^-2 = 1e11; with dimension 0 the
    // radius has no effect.
    const Case cases[] = {
        {"equal coulomb", Params(1e9f, 0.5f, 0), Params(1e9f, 0.5f, 0), false, 2, 0, 0, 1e9f, 0.5f, 0, 0, 0.01f},
        {"static collider", Params(4e8f, 0.4f, 1, 0.25f, 0.02f), Params(1e9f, 0.1f, 4, 1, 0.08f), true, 2, 0, 0, 4e8f,
         0.2f, 2, 0.5f, 0.02f},
        {"dynamic collider", Params(4e8f, 0.4f, 1, 0.25f, 0.02f), Params(1e10f, 0.1f, 4, 1, 0.08f), false, 2, 0, 0, 2e9f,
         0.2f, 2, 0.5f, 0.04f},
        {"shell point cloud", Params(1e9f, 0, 0), Params(1e9f, 0, 0), false, 2, 2, 0.1f, 1e11f, 0, 0, 0, 0.01f},
        {"no point cloud", Params(1e9f, 0, 0), Params(1e9f, 0, 0), false, 2, 0, 0.1f, 1e9f, 0, 0, 0, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ContactParams r = CombineContactParams(c.a, c.b, c.isStatic, c.dim, c.pcDim, c.pcRadius);
        EXPECT_FLOAT_EQ(r.penaltyCoefficient, c.k);
        EXPECT_FLOAT_EQ(r.coulombFrictionCoefficient, c.coulomb);
        EXPECT_FLOAT_EQ(r.viscousFrictionCoefficient, c.viscous);
        EXPECT_FLOAT_EQ(r.normalViscousDampingCoefficient, c.damping);
        EXPECT_FLOAT_EQ(r.frictionFalloffVel, c.falloff);
    }
    // a rod's centre line scales the stiffness by its length scale; the rest is the collider's
    ContactParams rod = Params(1e9f, 0, 0);
    rod.collidingPenaltyLengthScale = 0.01f;
    ContactParams collider = Params(1e9f, 0, 0);
    collider.penaltySmoothingHalfDistance = 0.002f;
    // Set to 3 to show which side's scale is used: the stiffness is 1e9 * 0.01 = 1e7 from the
    // rod's, while the result carries the collider's 3 along.
    collider.collidingPenaltyLengthScale = 3;
    const ContactParams r = CombineContactParams(rod, collider, true, 1, 0, 0);
    EXPECT_FLOAT_EQ(r.penaltyCoefficient, 1e7f);
    EXPECT_EQ(r.penaltySmoothingHalfDistance, 0.002f);
    EXPECT_EQ(r.collidingPenaltyLengthScale, 3.0f);
}

// Against a point-cloud collider (a shell's spheres, dimension 2, or a rod's, dimension 1) the pair's
// stiffness is k radius^(-dim), k the colliding side's against a static collider and the mean
// otherwise; without a point cloud it is k alone.
TEST(GetContactPairParams, APointCloudColliderScalesTheStiffnessByItsRadiusPerDimension) {
    struct Case {
        const char* name;
        int dim;  // of the collider's point cloud, -1 for none
        float radius;
        bool isStatic;
        float collidingK, colliderK;
    };
    // The shell gives 1e9 / 0.1^2 = 1e11 and the rod sqrt(4e8 * 1e10) / 0.05 = 4e10. The static
    // shell gives 2e8 / 0.02^2 = 5e11, with the collider's 1e9 taking no part.
    const Case cases[] = {
        {"shell spheres", 2, 0.1f, false, 1e9f, 1e9f},
        {"rod spheres", 1, 0.05f, false, 4e8f, 1e10f},
        {"static shell spheres", 2, 0.02f, true, 2e8f, 1e9f},
        {"no point cloud", -1, 0.1f, false, 1e9f, 1e9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entt::registry registry;
        const entt::entity colliding = registry.create(), collider = registry.create();
        registry.emplace<ContactParams>(colliding, Params(c.collidingK, 0.5f, 0));
        registry.emplace<ContactParams>(collider, Params(c.colliderK, 0.5f, 0));
        if (c.isStatic) registry.emplace<TagStaticActor>(collider);
        // For -1 the component is left off altogether, which is how a collider without a point
        // cloud looks to the function.
        if (c.dim > 0) {
            experimental::PointCloudColliderParams cloud;
            cloud.radius = c.radius;
            registry.emplace<CPointCloudColliderParams>(collider, cloud).integralDim = c.dim;
        }
        // Worked out in double so that the expected value adds almost no rounding of its own.
        const double k = c.isStatic ? c.collidingK : std::sqrt(double(c.collidingK) * c.colliderK);
        const double expected = c.dim > 0 ? k * std::pow(double(c.radius), -c.dim) : k;
        const ContactParams r = GetContactPairParams(ContactResponseRead(registry), colliding, collider);
        // The tolerance is relative because the values run from 1e9 to 5e11; at 1e11 it allows
        // 1e5.
        EXPECT_NEAR(r.penaltyCoefficient, expected, 1e-6 * expected);
        EXPECT_FLOAT_EQ(r.coulombFrictionCoefficient, 0.5f);
    }
}

}  // namespace tavik_contact_pair_params_test
}  // namespace tavik
