// The restitution calibration of the normal damping and its inverse.
#include <tavik/contact_params.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavik {
namespace tavik_contact_calibration_test {

// The coefficient is checked against fixed numbers first, then only through the round trip:
// restitutions from 0.05 to 0.95 at speeds from 0.1 to 40 must come back within 2e-6.
TEST(RestitutionCalibration, KnownValuesAndTheInverse) {
    struct Case {
        float cor, velocity, coefficient;
    };
    // Restitution 1 is the upper end of the accepted range and its coefficient is 0, so a returned
    // 0 can be a valid result; the error tells it apart from a refusal.
    const Case cases[] = {{0.5f, 1.0f, 1.3928571f}, {0.8f, 0.5f, 0.7340424f}, {1.0f, 3.0f, 0.0f}};
    for (const Case& c : cases) {
        Error error;
        const float k = experimental::CalibrateNormalViscousDampingCoefficient(c.cor, c.velocity, error);
        EXPECT_TRUE(error.IsOK());
        EXPECT_NEAR(k, c.coefficient, 2e-6f) << c.cor;
        // feeding the coefficient back gives the restitution again, up to float rounding
        EXPECT_NEAR(experimental::EffectiveCoefficientOfRestitution(k, c.velocity, error), c.cor, 1e-6f) << c.cor;
    }
    Error error;
    EXPECT_FLOAT_EQ(experimental::EffectiveCoefficientOfRestitution(0, 2, error), 1.0f);
    for (const float cor : {0.05f, 0.3f, 0.95f})
        for (const float v : {0.1f, 2.0f, 40.0f}) {
            const float k = experimental::CalibrateNormalViscousDampingCoefficient(cor, v, error);
            EXPECT_NEAR(experimental::EffectiveCoefficientOfRestitution(k, v, error), cor, 2e-6f) << cor << ' ' << v;
        }
    EXPECT_TRUE(error.IsOK());
}

TEST(RestitutionCalibration, RefusedArgumentsReturnZeroWithTheFirstMessage) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string cor = "Invalid CoR for normal viscous damping calibration: cor must be finite and in (0, 1].";
    const std::string speed = "Invalid impact velocity for normal viscous damping calibration: impactVelocity must be "
                              "finite and positive.";
    struct Case {
        float cor, velocity;
        const std::string& message;
    };
    // {0, 0} breaks both rules and must report the restitution, which pins the order of the two
    // checks. A NaN fails every ordered comparison, so a test that only rejects values outside the
    // range would let it through.
    const Case cases[] = {{0, 1, cor}, {1.5f, 1, cor}, {nan, 1, cor}, {0.5f, 0, speed}, {0.5f, -1, speed}, {0, 0, cor}};
    for (const Case& c : cases) {
        // Each case needs a fresh error: one already held would return 0 and keep the message of
        // an earlier case.
        Error error;
        EXPECT_EQ(experimental::CalibrateNormalViscousDampingCoefficient(c.cor, c.velocity, error), 0.0f);
        EXPECT_EQ(std::string(error.message), c.message) << c.cor << ' ' << c.velocity;
    }
    // Shared by the two refusals below. The second call has valid arguments (the first test gets
    // 1.3928571 from them), so its 0 can come only from the error held here.
    Error error;
    EXPECT_EQ(experimental::EffectiveCoefficientOfRestitution(-1, 1, error), 0.0f);
    EXPECT_EQ(std::string(error.message),
              "Invalid normal viscous damping coefficient for effective CoR: must be finite and non-negative.");
    // an error already held: 0, and the message stays
    EXPECT_EQ(experimental::CalibrateNormalViscousDampingCoefficient(0.5f, 1, error), 0.0f);
    EXPECT_EQ(std::string(error.message),
              "Invalid normal viscous damping coefficient for effective CoR: must be finite and non-negative.");
}

}  // namespace tavik_contact_calibration_test
}  // namespace tavik
