// Checks of user-given actor data: contact parameter ranges and physically valid inertia tensors.
#include <world/tavik_actor_checks.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace tavik {
namespace actor_checks_test {

// Each row edits a default ContactParams and gives the full message expected, or null for success.
// Rows with two bad fields fix the precedence: only one message comes back. With
// frictionFalloffVel at -1 and objScale at NaN, the falloff's sign rule is reported, not the
// scale's range.
TEST(ValidateContactParams, ReportsTheFirstRuleOutOfRange) {
    struct Case {
        const char* name;
        std::function<void(ContactParams&)> edit;
        const char* message;  // null: passes
    };
    // The two rounding rows show different limits. The float after 1e15f is 1000000054099968, just
    // over 1e15, and still passes. The float after 1 is about 1.00000012 and fails, although the
    // message prints it as 1, so the text alone can look contradictory.
    const Case cases[] = {
        {"defaults", [](ContactParams&) {}, nullptr},
        {"alignment 1", [](ContactParams& p) { p.maxAlignmentNormals = 1; }, nullptr},
        {"alignment -1", [](ContactParams& p) { p.maxAlignmentNormals = -1; }, nullptr},
        {"alignment 1.0001", [](ContactParams& p) { p.maxAlignmentNormals = 1.0001f; },
         "Maximum normal alignment (maxAlignmentNormals) must be in [-1, 1]. Given: 1.0001."},
        {"NaN penalty", [](ContactParams& p) { p.penaltyCoefficient = NAN; },
         "Contact penalty coefficient (penaltyCoefficient) is nan (not a number): it must be in (0, 1e+15] Pa/m."},
        {"both frictions negative",
         [](ContactParams& p) {
             // Both values break a sign rule and only the Coulomb message is expected, so this row
             // fixes the order between the two friction checks.
             p.viscousFrictionCoefficient = -1;
             p.coulombFrictionCoefficient = -1;
         },
         "Coulomb friction coefficient (coulombFrictionCoefficient) must not be negative. Given: -1."},
        {"negative smoothing", [](ContactParams& p) { p.penaltySmoothingHalfDistance = -0.1f; },
         "Contact penalty smoothing half-distance (penaltySmoothingHalfDistance) must not be negative. Given: "
         "-0.1."},
        {"negative padding", [](ContactParams& p) { p.penaltyThresholdExtraPadding = -1e-9f; },
         "Penalty threshold extra padding (penaltyThresholdExtraPadding) must not be negative. Given: -1e-09."},
        {"falloff", [](ContactParams& p) { p.frictionFalloffVel = -1; },
         "Friction falloff velocity (frictionFalloffVel) must not be negative. Given: -1."},
        {"damping", [](ContactParams& p) { p.normalViscousDampingCoefficient = NAN; },
         "Normal viscous damping coefficient (normalViscousDampingCoefficient) is nan (not a number): it must be finite and not negative."},
        {"length scale", [](ContactParams& p) { p.collidingPenaltyLengthScale = 0; },
         "Colliding penalty length scale (collidingPenaltyLengthScale) must be positive. Given: 0."},
        {"negative threshold", [](ContactParams& p) { p.penaltyThresholdDefault = p.distanceErrorBound = -5; },
         "Contact penalty threshold (penaltyThresholdDefault) is -5 m: it must be finite and not negative."},
        {"infinite penalty", [](ContactParams& p) { p.penaltyCoefficient = INFINITY; },
         "Contact penalty coefficient (penaltyCoefficient) is inf Pa/m: it must be in (0, 1e+15] Pa/m."},
        {"penalty at its bound", [](ContactParams& p) { p.penaltyCoefficient = 1e15f; }, nullptr},
        // a rounding past a range's end meets it, a rounding past a sign rule's does not
        {"penalty a rounding above its bound",
         [](ContactParams& p) { p.penaltyCoefficient = std::nextafter(1e15f, 2e15f); }, nullptr},
        {"alignment a rounding above 1", [](ContactParams& p) { p.maxAlignmentNormals = std::nextafter(1.0f, 2.0f); },
         "Maximum normal alignment (maxAlignmentNormals) must be in [-1, 1]. Given: 1."},
        {"zero objective scale", [](ContactParams& p) { p.objScale = 0; },
         "Contact objective scale (objScale) is 0: it must be finite and positive."},
        // a NaN is named by its range (as an infinity is), the first in the table's order
        {"NaN damping and objective scale", [](ContactParams& p) { p.normalViscousDampingCoefficient = p.objScale = NAN; },
         "Normal viscous damping coefficient (normalViscousDampingCoefficient) is nan (not a number): it must be finite and not negative."},
        {"a negative rule before a NaN range", [](ContactParams& p) { p.frictionFalloffVel = -1, p.objScale = NAN; },
         "Friction falloff velocity (frictionFalloffVel) must not be negative. Given: -1."},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so an edit cannot leak into the next row and change which rule
        // fails first.
        ContactParams params;
        c.edit(params);
        // Also new for each row: a message left by an earlier failure would make a later passing
        // row look failed.
        Error error;
        ValidateContactParams(params, error);
        // Failures are compared as whole strings, so a change to the wording, units or number
        // format of a message has to be made in the table too.
        if (c.message == nullptr)
            EXPECT_TRUE(error.IsOK()) << c.name << ": " << error.message;
        else
            EXPECT_EQ(error.message, std::string(c.message)) << c.name;
    }
}

// A tensor is valid when its principal moments are not negative and none exceeds the sum of the
// other two, both within the tolerance. The rotated rows show why the diagonal alone is not
// enough: {2, -1, 0, 2, 0, 1} has the diagonal 2, 2, 1, which satisfies 2 <= 2 + 1, but its
// principal moments are 1, 1, 3, and 3 > 1 + 1.
TEST(IsMomentOfInertiaValid, AcceptsPhysicalTensorsWithinTheTolerance) {
    struct Case {
        const char* name;
        NdArray<float, 6> tensor;  // xx, xy, xz, yy, yz, zz
        bool valid;
    };
    // The rows depend on the size of this constant. A moment of -0.5 * tol has to pass, while 2.01
    // against 1 + 1 has to fail, so the tolerance must stay too small to absorb an excess of 0.01.
    const float tol = kMomentOfInertiaTolerance;
    // The thin disc and the rotated rod lie exactly on the limit (2 = 1 + 1 and 1 = 0 + 1), so
    // rounding in the computed moments must not reject them. The large scale row repeats the
    // disc's equality at 1e6.
    const Case cases[] = {
        {"unit sphere", {1, 0, 0, 1, 0, 1}, true},
        {"thin disc: 2 = 1 + 1", {1, 0, 0, 1, 0, 2}, true},
        {"too long", {1, 0, 0, 1, 0, 2.01f}, false},
        {"negative moment", {1, 0, 0, 1, 0, -1}, false},
        {"slightly negative, within the tolerance", {1, 0, 0, 1, 0, -0.5f * tol}, true},
        {"NaN", {1, 0, 0, NAN, 0, 1}, false},
        {"infinite", {1, 0, 0, 1, 0, INFINITY}, false},
        // the unit cube about its corner: moments 1/6, 11/12, 11/12 (times its mass)
        {"cube about a corner", {2.0f / 3, -0.25f, -0.25f, 2.0f / 3, -0.25f, 2.0f / 3}, true},
        // a rod along (1, 1, 0)/sqrt 2: moments 0, 1, 1
        {"rotated rod", {0.5f, -0.5f, 0, 0.5f, 0, 1}, true},
        // moments 1, 1, 3 rotated about z: breaks the triangle inequality
        {"rotated, invalid", {2, -1, 0, 2, 0, 1}, false},
        {"large scale", {1e6f, 0, 0, 1e6f, 0, 2e6f}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsMomentOfInertiaValid(c.tensor, tol), c.valid) << c.name;
}

}  // namespace actor_checks_test
}  // namespace tavik
