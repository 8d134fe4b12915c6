/*
 * Tests the transmission actuators as plain laws of a scalar displacement x, then the linear and
 * spatial transmissions that turn joint and link state into x and its gradient g. An actuator maps
 * x, the stage-start value x0 and the step h to an energy with two derivatives; a transmission
 * multiplies these by g and g gᵀ and adds them to the caller's objective, residual and Hessian.
 * Expected values come from hand-worked numbers, a double-precision kinematic reference with
 * central differences, and a float walk over the routing that the tendon has to match bit for bit.
 * Link transforms and Jacobian are computed together from one pose, because a tendon reads both.
 */
#include <gtest/gtest.h>
#include <tavik_core/articulated_body/articulated_jacobian.h>
#include <tavik_core/articulated_body/transmission.h>

#include "support/articulated_chains.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace transmission_test {

using articulated::ConstVectorView;
using articulated::VectorView;
using test::ArticulatedChain;
using Hessian = Transmission::Hessian;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A spring and damper with force k (x - target) + c (x - x0) / h. The last argument decides what
// happens when that sum is negative: true keeps the push, false turns energy, force and stiffness
// to zero.
std::unique_ptr<TransmissionActuator> Displacement(float target, float k, float c, bool negative) {
    return std::make_unique<DisplacementControlActuator>(
        experimental::DisplacementControlActuatorParams{target, k, c, negative});
}

// The constructor reports a refused force through Error, so the check sits here. It is an EXPECT
// and not an ASSERT because a fatal assertion can only be used in a function that returns void.
std::unique_ptr<TransmissionActuator> Force(float f, bool negative) {
    Error error;
    auto a = std::make_unique<ForceControlActuator>(experimental::ForceControlActuatorParams{f, negative}, error);
    EXPECT_TRUE(error.IsOK());
    return a;
}

// The parameters are filled by position, so this argument order has to stay the same as the field
// order of McKibbenActuatorParams: pressure, reference pressure, thread length, wraps, stiffness,
// equilibrium length.
std::unique_ptr<TransmissionActuator> McKibben(float p, float pref, float b, float n, float kd, float L0) {
    return std::make_unique<McKibbenActuator>(experimental::McKibbenActuatorParams{p, pref, b, n, kd, L0});
}

// An actuator's answer at one displacement: E, dE/dx and d2E/dx2. The reference formula and the
// actuator under test both return this type, so the tables can compare them field by field.
struct Expected {
    float energy, gradient, hessian;
};

// The outputs start at -1, so in the rows that expect zeros for an inactive actuator an output
// that was skipped differs from one that was set to 0.
Expected Evaluate(const TransmissionActuator& a, float x, float x0, float h) {
    Expected e{-1, -1, -1};
    a.EnergyGradientHessian(x, x0, h, &e.energy, &e.gradient, &e.hessian);
    return e;
}

// The braided-muscle force of a muscle of length L = x + L0 with the spring kd x, and its energy
// as the antiderivative in x, written out from the muscle relation.
Expected MuscleReference(double p, double b, double n, double kd, double L0, double x) {
    // Here p is already the pressure above the reference one. A negative difference counts as 0,
    // which leaves just the spring kd x: with p - pref = -1, kd = 3 and x = 0.5 the force is 1.5
    // and the energy 0.375.
    const double P = std::max(p, 0.0) * b * b / (4 * M_PI * n * n);
    const double L = x + L0;
    const double f = P * (3 * L * L / (b * b) - 1) + kd * x;
    // A muscle cannot push, so a negative force clears all three values. With b = 0.3, L0 = 0.25
    // and x = -0.2 the length is 0.05, the bracket is about -0.92 and the spring adds -0.8, so
    // this branch is taken.
    if (f < 0) return {0, 0, 0};
    // The derivative of P (L^3 / b^2 - x) is P (3 L^2 / b^2 - 1), the braid part of f, and
    // deriving once more gives 6 P L / b^2. The energy carries no offset, so it is P L0^3 / b^2 at
    // x = 0, not 0.
    return {float(P * (L * L * L / (b * b) - x) + 0.5 * kd * x * x), float(f), float(P * 6 * L / (b * b) + kd)};
}

TEST(TransmissionActuators, EnergyForceAndStiffnessFollowTheirLaws) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TransmissionActuator>()> make;
        float x, x0, h;
        Expected expected;
    };
    // Used as the pressure of the plain muscle row, where it cancels the pi in the denominator of
    // P and leaves round expected values.
    const double pi = 3.1415927;
    // The 2.5 is the pressure 3.5 less the reference pressure 1.0 that the two braided rows give
    // their actuator.
    const Expected muscle = MuscleReference(2.5, 0.3, 1.7, 4.0, 0.25, 0.05);
    const Expected stretched = MuscleReference(2.5, 0.3, 1.7, 4.0, 0.25, -0.2);  // shorter than slack
    // Rows come in pairs where the sign of the force matters: same state, once with negative force
    // cut off and once with it allowed. For the damper that outweighs the spring, the spring
    // stores 0.05 and the damper term is 0.5 * 0.01 * 2 = 0.01, so the energy is 0.06, the force
    // -1 and the stiffness 200 + 10.
    const Case cases[] = {
        // 0.5 k d^2 with d = 0.2, any step
        {"spring pulls", [] { return Displacement(0.1f, 100, 0, false); }, 0.3f, 0.3f, 0.5f, {2, 20, 100}},
        // f = -5: only pulls
        {"spring would push", [] { return Displacement(0.1f, 100, 0, false); }, 0.05f, 0.0f, 0.01f, {0, 0, 0}},
        {"spring pushes when allowed", [] { return Displacement(0.1f, 100, 0, true); }, 0.05f, 0.0f, 0.01f,
         {0.125f, -5, 100}},
        // v = (x - x0) / h = 1: 0.5 h c v^2, c v, c / h
        {"damper", [] { return Displacement(0, 0, 1, false); }, 0.02f, 0.01f, 0.01f, {0.005f, 1, 100}},
        // k d + c v = 10 (0.1) + 2 (-1) = -1: off unless allowed
        {"damper cancels the spring", [] { return Displacement(0.2f, 10, 2, false); }, 0.3f, 0.31f, 0.01f, {0, 0, 0}},
        {"damper outweighs the spring", [] { return Displacement(0.2f, 10, 2, true); }, 0.3f, 0.31f, 0.01f,
         {0.5f * (10 * 0.01f + 0.01f * 2 * 1), -1, 2 / 0.01f + 10}},
        {"force", [] { return Force(3, false); }, 2, 7, 0.1f, {6, 3, 0}},
        {"negative force", [] { return Force(-1.5f, true); }, 2, 0, 0.1f, {-3, -1.5f, 0}},
        // P = 0.25 b^2 pi / (pi n^2) = 0.25, L = 1: force 0.25 (3 - 1), energy 0.25 (1 - 0)
        {"muscle", [pi] { return McKibben(float(pi), 0, 1, 1, 0, 1); }, 0, 0, 0.01f, {0.25f, 0.5f, 1.5f}},
        {"muscle below reference pressure", [] { return McKibben(1, 2, 1, 1, 3, 1); }, 0.5f, 0, 0.01f,
         {0.375f, 1.5f, 3}},
        {"slack muscle", [] { return McKibben(1, 2, 1, 1, 3, 1); }, -0.5f, 0, 0.01f, {0, 0, 0}},
        {"braided muscle", [] { return McKibben(3.5f, 1.0f, 0.3f, 1.7f, 4, 0.25f); }, 0.05f, 0, 0.01f, muscle},
        {"braided muscle slack", [] { return McKibben(3.5f, 1.0f, 0.3f, 1.7f, 4, 0.25f); }, -0.2f, 0, 0.01f,
         stretched},
    };
    for (const Case& c : cases) {
        const auto a = c.make();
        const Expected e = Evaluate(*a, c.x, c.x0, c.h);
        // The bounds are absolute near zero and relative for large values: an expected stiffness
        // of 210 may be off by about 0.002, an expected 0 by 1e-5.
        const float tol = 1e-5f * (1 + std::fabs(c.expected.hessian));
        EXPECT_NEAR(e.energy, c.expected.energy, 1e-5f * (1 + std::fabs(c.expected.energy))) << c.name;
        EXPECT_NEAR(e.gradient, c.expected.gradient, 1e-5f * (1 + std::fabs(c.expected.gradient))) << c.name;
        EXPECT_NEAR(e.hessian, c.expected.hessian, tol) << c.name;
        // One state variable per actuator kind: the target displacement, the force or the
        // pressure. StateVariablesAndTheirRefusals reads and sets them.
        EXPECT_EQ(a->GetNumStateVariables(), 1) << c.name;
    }
    // the muscle's force and stiffness are the derivatives of its energy
    const auto a = McKibben(3.5f, 1.0f, 0.3f, 1.7f, 4, 0.25f);
    // The muscle pulls with about 0.21 here, so x + d and x - d both stay on the taut side. Across
    // the point where the force reaches zero the outputs are cut to 0 and the differences would no
    // longer match the derivatives.
    const float x = 0.05f, d = 1e-3f;
    const Expected plus = Evaluate(*a, x + d, 0, 1), minus = Evaluate(*a, x - d, 0, 1), mid = Evaluate(*a, x, 0, 1);
    EXPECT_NEAR((plus.energy - minus.energy) / (2 * d), mid.gradient, 2e-3f * mid.gradient);
    EXPECT_NEAR((plus.gradient - minus.gradient) / (2 * d), mid.hessian, 2e-3f * mid.hessian);
}

// dE/dx0: only the damper sees the displacement at the start of the stage, and only while it acts.
TEST(TransmissionActuators, StageStartGradient) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TransmissionActuator>()> make;
        float x, x0, h;
        float expected;
    };
    // The damper's energy 0.5 h c v^2 depends on x0 through v, and dv/dx0 = -1 / h, which gives -c
    // v. For c = 2 and v = -1 that is 2 while the actuator acts, and 0 for the same state once its
    // negative force is cut off.
    const Case cases[] = {
        // -c v with v = (x - x0) / h = 1
        {"damper", [] { return Displacement(0, 0, 1, false); }, 0.02f, 0.01f, 0.01f, -1},
        {"spring", [] { return Displacement(0.1f, 100, 0, false); }, 0.3f, 0.2f, 0.5f, 0},
        // v = -1, f = -1
        {"damper outweighs the spring", [] { return Displacement(0.2f, 10, 2, true); }, 0.3f, 0.31f, 0.01f, 2},
        {"damper cancels the spring", [] { return Displacement(0.2f, 10, 2, false); }, 0.3f, 0.31f, 0.01f, 0},
        {"force", [] { return Force(3, false); }, 2, 7, 0.1f, 0},
        {"muscle", [] { return McKibben(1, 0, 1, 1, 3, 1); }, 0.5f, 0, 0.01f, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.make()->StageStartGradient(c.x, c.x0, c.h), c.expected, 1e-5f) << c.name;
    // the central difference of the damped spring's energy in x0
    const auto a = Displacement(0.2f, 10, 2, true);
    // The energy is quadratic in x0, so a central difference has no truncation error and the step
    // only has to outweigh float rounding. A shift of 1e-4 over h = 0.01 moves v by 0.01 around
    // -1, and the force stays negative on both sides.
    const float d = 1e-4f;
    // Each energy is rounded to float by Evaluate; the cast makes the subtraction itself run in
    // double, so it adds no further loss.
    const double dE = (double(Evaluate(*a, 0.3f, 0.31f + d, 0.01f).energy) - Evaluate(*a, 0.3f, 0.31f - d, 0.01f).energy) /
                      (2 * double(d));
    EXPECT_NEAR(a->StageStartGradient(0.3f, 0.31f, 0.01f), dE, 1e-3);
}

// A null pointer stands for an output that is not wanted. The gradient has to come out right
// without the other two, and -7 would still be there if it had been skipped: the expected value is
// 100 * (0.3 - 0.1) = 20.
TEST(TransmissionActuators, OnlyRequestedOutputsAreWritten) {
    const auto a = Displacement(0.1f, 100, 0, false);
    float g = -7;
    a->EnergyGradientHessian(0.3f, 0.3f, 0.1f, nullptr, &g, nullptr);
    EXPECT_NEAR(g, 20, 1e-5f);
}

TEST(TransmissionActuators, StateVariablesAndTheirRefusals) {
    Error error;
    ForceControlActuator force(experimental::ForceControlActuatorParams{3, false}, error);
    ASSERT_TRUE(error.IsOK());
    const float minusOne = -1;
    // The refused value must not be stored: the read below still has to give the 3 from creation.
    force.SetStateVariables(Span<const float>(&minusOne, 1), error);
    EXPECT_STREQ(error.message, "Actuator force must be positive: the force given is -1; a negative force "
                                "needs ForceControlActuatorParams::allowNegativeForce.");
    float out = 0;
    force.GetStateVariables(Span<float>(&out, 1));
    EXPECT_EQ(out, 3);

    // Each row provokes one refusal and pins the exact message, so a change of wording in the
    // actuators has to be made here too.
    struct Case {
        const char* name;
        std::function<void(Error&)> act;
        const char* message;
    };
    // The all-zero muscle row also fixes the order of the checks, since four values are wrong and
    // the equilibrium length is the one reported. The NaN rows matter because a test such as value
    // <= 0 is false for NaN and would let it through. Stiffness has just to be finite: -inf is
    // refused for being infinite, while other tests here use a stiffness of -1.
    const Case cases[] = {
        {"negative force at creation",
         [](Error& e) { ForceControlActuator(experimental::ForceControlActuatorParams{-2, false}, e); },
         "Actuator force must be positive: the force given is -2; a negative force needs "
         "ForceControlActuatorParams::allowNegativeForce."},
        {"NaN force even when negative forces are allowed",
         [](Error& e) { ForceControlActuator(experimental::ForceControlActuatorParams{kNaN, true}, e); },
         "Actuator force must be positive: the force given is nan, and a force must be finite."},
        {"infinite force", [](Error& e) { ForceControlActuator(experimental::ForceControlActuatorParams{kInf, false}, e); },
         "Actuator force must be positive: the force given is inf, and a force must be finite."},
        {"all four muscle values zero",
         [](Error& e) { CheckActuatorParams(experimental::McKibbenActuatorParams{1, 0, 0, 0, 0, 0}, e); },
         "Deflated equilibrium length must be positive: the value given is 0."},
        {"negative muscle stiffness",
         [](Error& e) { CheckActuatorParams(experimental::McKibbenActuatorParams{1, 0, 1, 1, -1, 1}, e); },
         "Deflated stiffness must be positive: the value given is -1."},
        {"NaN wraps", [](Error& e) { CheckActuatorParams(experimental::McKibbenActuatorParams{1, 0, 1, kNaN, 1, 1}, e); },
         "Number of wraps must be positive: the value given is nan."},
        {"infinite thread",
         [](Error& e) { CheckActuatorParams(experimental::McKibbenActuatorParams{1, 0, kInf, 1, 1, 1}, e); },
         "Thread length must be positive: the value given is inf."},
        {"NaN equilibrium length",
         [](Error& e) { CheckActuatorParams(experimental::McKibbenActuatorParams{1, 0, 1, 1, 1, kNaN}, e); },
         "Deflated equilibrium length must be positive: the value given is nan."},
        {"infinite pressure",
         [](Error& e) { CheckActuatorParams(experimental::McKibbenActuatorParams{kInf, 0, 1, 1, 1, 1}, e); },
         "Actuator pressure must be finite: the value given is inf."},
        {"NaN reference pressure",
         [](Error& e) { CheckActuatorParams(experimental::McKibbenActuatorParams{1, kNaN, 1, 1, 1, 1}, e); },
         "Actuator reference pressure must be finite: the value given is nan."},
        {"NaN target",
         [](Error& e) { CheckActuatorParams(experimental::DisplacementControlActuatorParams{kNaN, 1, 1, false}, e); },
         "Actuator target displacement must be finite: the value given is nan."},
        {"infinite stiffness",
         [](Error& e) { CheckActuatorParams(experimental::DisplacementControlActuatorParams{0, -kInf, 1, false}, e); },
         "Actuator stiffness must be finite: the value given is -inf."},
        {"NaN damping",
         [](Error& e) { CheckActuatorParams(experimental::DisplacementControlActuatorParams{0, 1, kNaN, false}, e); },
         "Actuator damping must be finite: the value given is nan."},
        {"NaN pressure set later",
         [](Error& e) {
             // This row goes through the setter and not through the parameter check. The pressure
             // has to remain at its initial 0 after the refusal, and p starts at -1 so that a read
             // that writes nothing would not pass.
             McKibbenActuator m(experimental::McKibbenActuatorParams{});
             m.SetStateVariables(Span<const float>(&kNaN, 1), e);
             float p = -1;
             m.GetStateVariables(Span<float>(&p, 1));
             EXPECT_EQ(p, 0);
         },
         "Actuator pressure must be finite: the value given is nan."},
    };
    for (const Case& c : cases) {
        // A new Error for each row, because an error that is already set keeps its first message
        // and would hide the later ones.
        Error e;
        c.act(e);
        EXPECT_STREQ(e.message, c.message) << c.name;
    }
    // a set error is left alone and nothing is stored
    Error set;
    set.SetFirstError("earlier", __FILE__, __LINE__);
    DisplacementControlActuator spring(experimental::DisplacementControlActuatorParams{0.5f, 1, 0, false});
    // 2 is an acceptable target, so the earlier error is the sole reason for the setter to leave
    // 0.5 in place.
    const float target = 2;
    spring.SetStateVariables(Span<const float>(&target, 1), set);
    spring.GetStateVariables(Span<float>(&out, 1));
    EXPECT_EQ(out, 0.5f);
    EXPECT_STREQ(set.message, "earlier");
}

// ---------------------------------------------------------------------------------------------

// Two revolute joints and a prismatic one, DoFs and pose entries 0, 1, 2 in joint order.
struct ThreeJoints {
    // Both tables hold the same offsets, so in these tests a joint's pose entry, its DoF and its
    // own number agree, and q can be read by DoF.
    std::vector<ArticulatedDofInfo> dofs = {{0, 0, 1}, {1, 0, 1}, {2, 1, 0}};
    std::vector<ArticulatedPoseInfo> poses = {{0, 0, 1}, {1, 0, 1}, {2, 1, 0}};
};

// Leaves gradTarget at its default. EachGradientTargetTakesItsOwnTerms sets it on the result
// afterwards.
AssemblyParams Request(bool obj, bool res, bool dres, bool psd = false) {
    AssemblyParams p;
    p.assemObj = obj;
    p.assemRes = res;
    p.assemDRes = dres;
    p.psdProjection = psd;
    return p;
}

// Assembly adds to what the matrix holds, so the entries are written to 0 explicitly after the
// resize to give the comparisons a known start.
Hessian Zeros(int rows, int cols) {
    Hessian K;
    K.Resize(rows, cols);
    std::fill_n(K.data(), size_t(rows) * size_t(cols), 0.0f);
    return K;
}

TEST(LinearTransmission, RoutesThroughTwoJoints) {
    const ThreeJoints layout;
    const int joints[] = {0, 1};
    const float coefficients[] = {2, -1};
    LinearTransmission t(joints, coefficients, layout.dofs, layout.poses, Displacement(0.0f, 10, 0, true));
    // Joint 2 is not in the transmission, so its 7 must not count: x = 2 * 0.3 - 0.5 = 0.1.
    const std::vector<float> q = {0.3f, 0.5f, 7};
    EXPECT_NEAR(t.Displacement({}, q), 0.1f, 1e-7f);
    // Filled with 5 to show that the gradient is overwritten and not added to, including the entry
    // of the DoF that no listed joint uses.
    std::vector<float> g(3, 5.0f);
    // Neither link transforms nor a Jacobian are given: the gradient of a linear transmission is
    // just its coefficients, whatever the pose.
    t.DisplacementJacobian({}, Transmission::JacobianView(nullptr, 0, 0), g);
    EXPECT_EQ(g, (std::vector<float>{2, -1, 0}));

    // E = 5 x^2: residual 10 x g, Hessian 10 g g^T, on top of what is there
    double objective = 1;
    std::vector<float> residual(3, 1.0f);
    Hessian K = Zeros(3, 3);
    // A value at a DoF outside the transmission, which has to come through the assembly unchanged.
    K(2, 2) = 4;
    t.AddObjResDRes({}, {}, Transmission::JacobianView(nullptr, 0, 0), q, q, 0.01f, Request(true, true, true),
                    objective, residual, K);
    const float x = 2 * 0.3f - 0.5f;
    EXPECT_NEAR(objective, 1 + 5 * x * x, 1e-6);
    EXPECT_NEAR(residual[0], 1 + 10 * x * 2, 1e-5f);
    EXPECT_NEAR(residual[1], 1 - 10 * x, 1e-5f);
    EXPECT_EQ(residual[2], 1);
    const float expected[3][3] = {{40, -20, 0}, {-20, 10, 0}, {0, 0, 4}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(K(i, j), expected[i][j], 1e-5f) << i << ", " << j;
}

TEST(LinearTransmission, RepeatedJointsAddAndRequestsAreKept) {
    const ThreeJoints layout;
    // Joint 1 is listed twice, so its coefficients add up to 3. A write in place of an addition
    // would leave 2 and give x = 0.5 instead of 0.75.
    const int joints[] = {1, 1};
    const float coefficients[] = {1, 2};
    const std::vector<float> q = {0, 0.25f, 0};
    const auto view = Transmission::JacobianView(nullptr, 0, 0);
    struct Case {
        const char* name;
        std::unique_ptr<TransmissionActuator> actuator;
        AssemblyParams request;
        double objective;
        float residual, hessian;  // at DoF 1
    };
    // x = 0.75; the spring of stiffness 1 towards 0: E = x^2 / 2, dE = x, d2E = 1; g = 3 at DoF 1
    Case cases[] = {
        {"everything", Displacement(0, 1, 0, true), Request(true, true, true), 0.28125, 2.25f, 9},
        {"objective only", Displacement(0, 1, 0, true), Request(true, false, false), 0.28125, 0, 0},
        {"no actuator", nullptr, Request(true, true, true), 0, 0, 0},
        // a negative stiffness reaches the Hessian unless it must stay positive semi-definite
        {"negative curvature", Displacement(0, -1, 0, true), Request(false, true, true), 0, -2.25f, -9},
        {"negative curvature clamped", Displacement(0, -1, 0, true), Request(false, true, true, true), 0, -2.25f, 0},
    };
    // Not a const loop: every actuator is owned by its row and is moved into the transmission, so
    // a row can be used once.
    for (Case& c : cases) {
        LinearTransmission t(joints, coefficients, layout.dofs, layout.poses, std::move(c.actuator));
        double objective = 0;
        std::vector<float> residual(3, 0.0f);
        Hessian K = Zeros(3, 3);
        // Buffers whose request flag is off have to stay at 0. In the clamped row the projection
        // replaces the second derivative -1 by 0 and the Hessian vanishes, while the residual
        // keeps -0.75 * 3 = -2.25, since projection concerns curvature and not force.
        t.AddObjResDRes({}, {}, view, q, q, 0.01f, c.request, objective, residual, K);
        EXPECT_NEAR(objective, c.objective, 1e-7) << c.name;
        EXPECT_NEAR(residual[1], c.residual, 1e-6f) << c.name;
        EXPECT_NEAR(K(1, 1), c.hessian, 1e-5f) << c.name;
        // No listed joint owns DoF 0 or 2, so nothing may be written to their residuals, nor to
        // the Hessian entries read below.
        EXPECT_EQ(residual[0] + residual[2], 0) << c.name;
        EXPECT_EQ(K(0, 0) + K(2, 2) + K(0, 1) + K(1, 0), 0) << c.name;
    }
    std::vector<float> g(3, 0.0f);
    // The geometry works without an actuator, which is needed by the assembly alone.
    LinearTransmission(joints, coefficients, layout.dofs, layout.poses, nullptr).DisplacementJacobian({}, view, g);
    EXPECT_EQ(g[1], 3);
    // no joints at all: always 0
    LinearTransmission empty({}, {}, layout.dofs, layout.poses, nullptr);
    EXPECT_EQ(empty.Displacement({}, q), 0);
}

// ---------------------------------------------------------------------------------------------

// A tendon on `chain` (its root shifted and turned) with the chain's tables.
SpatialTendon MakeTendon(const ArticulatedChain& chain, const std::vector<RoutingElement>& routing,
                         std::unique_ptr<TransmissionActuator> actuator = nullptr) {
    // The chain's root is not among the arguments, so the rest length cannot depend on it. Without
    // an actuator the tendon still gives lengths and gradients, and the tests use it that way as a
    // probe.
    return SpatialTendon(routing, chain.types, chain.axes, chain.dofInfos, chain.poseInfos, chain.parents,
                         Span<const ArticulatedRestTransform>(chain.rest.data(), chain.rest.size()), chain.centers,
                         std::move(actuator));
}

// Fills `links` and returns the Jacobian for the same pose. The two belong together: the tendon
// takes segment directions and levers from the links and multiplies them by the Jacobian's rows.
// Storage is six rows per link and one column per DoF.
articulated::JacobianMatrix JacobianAt(const ArticulatedChain& chain, const std::vector<float>& pose,
                                       std::vector<TransformRT>& links) {
    std::vector<TransformRT> joints;
    links = test::LinkTransforms(chain, pose, &joints);
    articulated::JacobianMatrix J = articulated::CreateJacobianStorage(6 * int(chain.NumLinks()), chain.NumDofs());
    articulated::Jacobian(chain.types, chain.parents, chain.axes, chain.dofInfos, chain.rest, chain.root, joints, links,
                          articulated::JacobianView(J.data(), J.Rows(), J.Cols()));
    return J;
}

// Points into the storage of J, so J has to outlive the view; callers keep the matrix in a local
// variable.
Transmission::JacobianView View(const articulated::JacobianMatrix& J) {
    return Transmission::JacobianView(J.data(), J.Rows(), J.Cols());
}

// The routed length computed in double from Eigen's link frames: a waypoint a on link l sits at
// frame_l (a - centre_l).
double ReferenceLength(const ArticulatedChain& chain, const std::vector<RoutingElement>& routing,
                       const std::vector<float>& pose) {
    const std::vector<Eigen::Isometry3d> frames = test::ReferenceLinkFrames(chain, pose);
    double total = 0;
    // True while `last` holds a waypoint of the current path. A joint element clears it, so the
    // next waypoint starts a new path and adds no segment to the one before the joint.
    bool previous = false;
    Eigen::Vector3d last = Eigen::Vector3d::Zero();
    for (const RoutingElement& e : routing) {
        if (e.type == RoutingElementType::LinearJoint) {
            // A joint element reads the pose vector through the pose table. Its gradient term
            // belongs at the DoF offset instead, which comes from the other table.
            total += e.coefficient * pose[size_t(chain.poseInfos[size_t(e.index)].offset)];
            previous = false;
            continue;
        }
        const auto& c = chain.centers[size_t(e.index)];
        const Eigen::Vector3d p = frames[size_t(e.index)] * Eigen::Vector3d(e.localPosition[0] - c[0],
                                                                           e.localPosition[1] - c[1],
                                                                           e.localPosition[2] - c[2]);
        if (previous) total += (p - last).norm();
        last = p;
        previous = true;
    }
    return total;
}

// `index` is a link number in a waypoint and a joint number in a joint element, so Waypoint(2,
// ...) and Joint(2, ...) refer to different things. The field that a kind does not use is set to
// zero.
RoutingElement Waypoint(int link, float x, float y, float z) { return {RoutingElementType::Waypoint, link, {x, y, z}, 0}; }
RoutingElement Joint(int joint, float coefficient) { return {RoutingElementType::LinearJoint, joint, {}, coefficient}; }

// every link of the mixed chain, a pulley term on its prismatic joint, and a second path
const std::vector<RoutingElement> kRouting = {
    Waypoint(0, 0.3f, -0.1f, 0.2f), Waypoint(1, 0.5f, 0.2f, 0.1f), Waypoint(2, -0.2f, 0.3f, 0.4f),
    Waypoint(3, 0.1f, 0.1f, -0.3f), Joint(2, 0.7f),                 Waypoint(4, 0.2f, -0.4f, 0.1f),
    Waypoint(1, -0.3f, 0.0f, 0.2f),
};

// The rest length, displacement and gradient of `routing` on the mixed chain at its sample pose
// against the double reference and its central differences; `scale` widens the bounds for long
// routings, whose rounding and truncation grow with the number of segments.
void CheckAgainstReference(const std::vector<RoutingElement>& routing, double scale, const std::string& label) {
    const ArticulatedChain chain = test::MixedChain();
    const SpatialTendon tendon = MakeTendon(chain, routing);
    const std::vector<float> pose = test::SamplePose(chain);
    std::vector<TransformRT> links;
    const articulated::JacobianMatrix J = JacobianAt(chain, pose, links);
    const int n = chain.NumDofs();
    std::vector<float> g(size_t(n) + 3, 9.0f);  // longer than the DoFs: the tail is cleared
    tendon.DisplacementJacobian(links, View(J), g);
    for (int k = n; k < n + 3; ++k) EXPECT_EQ(g[size_t(k)], 0) << label;
    // the displacement itself against the double reference, from the rest length
    std::vector<float> zeros(size_t(n), 0.0f), rest(pose.size());
    // The rest length belongs to zero joint coordinates. They are converted and not used as a pose
    // directly, because pose entries and DoFs are counted separately and need not have the same
    // layout.
    articulated::ConvertDofsToPose(chain.types, chain.dofInfos, chain.poseInfos, ConstVectorView(zeros.data(), n),
                                   VectorView(rest.data(), int(rest.size())));
    const double restLength = ReferenceLength(chain, routing, rest);
    EXPECT_NEAR(tendon.GetRestLength(), restLength, 1e-5 * scale) << label;
    EXPECT_NEAR(tendon.Displacement(links, pose), ReferenceLength(chain, routing, pose) - restLength, 2e-5 * scale)
        << label;
    // h: truncation h^2 |l'''| ~ 1e-5 over metre-sized lever arms, double reference so no rounding;
    // a missing lever arm or a wrong sign is of order 0.1
    const float h = 3e-3f;
    // One DoF is moved at a time, with a fresh delta for each column.
    for (int c = 0; c < n; ++c) {
        std::vector<float> delta(size_t(n), 0.0f), plus(pose.size()), minus(pose.size());
        delta[size_t(c)] = h;
        // The step is applied as an increment in DoF space, the space in which the gradient is
        // expressed, and not by adding h to a pose entry.
        articulated::AddLieDeltaToReducedPose(chain.types, chain.dofInfos, chain.poseInfos,
                                              ConstVectorView(pose.data(), int(pose.size())),
                                              ConstVectorView(delta.data(), n), VectorView(plus.data(), int(plus.size())));
        delta[size_t(c)] = -h;
        articulated::AddLieDeltaToReducedPose(chain.types, chain.dofInfos, chain.poseInfos,
                                              ConstVectorView(pose.data(), int(pose.size())),
                                              ConstVectorView(delta.data(), n),
                                              VectorView(minus.data(), int(minus.size())));
        // The rest length is the same on both sides and drops out of the difference, so routed
        // lengths are enough. 2.0 keeps the division in double.
        const double fd = (ReferenceLength(chain, routing, plus) - ReferenceLength(chain, routing, minus)) / (2.0 * h);
        EXPECT_NEAR(g[size_t(c)], fd, 1e-3 * scale) << label << ", dof " << c;
    }
}

TEST(SpatialTendon, GradientMatchesCentralDifferencesThroughTheKinematics) {
    CheckAgainstReference(kRouting, 1, "mixed routing");
}

// `count` waypoints over the mixed chain's five links in turn, each at its own point, with a
// linear-joint element after every waypoint listed in `breaks`.
std::vector<RoutingElement> LongRouting(int count, const std::vector<int>& breaks) {
    // Sines and cosines of different frequencies spread the points so that neighbouring segments
    // differ in length and direction. A break uses joint 2 after an even waypoint and joint 4
    // after an odd one: breaks {7, 12} insert joint 4 and then joint 2, giving paths of 8, 5 and 4
    // waypoints out of 17.
    std::vector<RoutingElement> routing;
    for (int j = 0; j < count; ++j) {
        const float t = float(j);
        routing.push_back(Waypoint(j % 5, 0.3f * std::sin(t), 0.2f * std::cos(2 * t), 0.25f * std::sin(3 * t + 1)));
        if (std::find(breaks.begin(), breaks.end(), j) != breaks.end())
            routing.push_back(Joint(j % 2 == 0 ? 2 : 4, 0.6f));
    }
    return routing;
}

TEST(SpatialTendon, LongRoutingsMatchTheReference) {
    struct Case {
        const char* name;
        int waypoints;
        std::vector<int> breaks;
    };
    // around the tendon's lanes of eight waypoints: one segment, a whole group of eight, one past
    // it, a path broken at a group's edge and inside one, and twenty waypoints
    const Case cases[] = {
        {"one segment", 2, {}},
        {"eight", 8, {}},
        {"nine", 9, {}},
        {"broken after the eighth and thirteenth", 17, {7, 12}},
        {"twenty", 20, {}},
    };
    // The bounds grow with the routing: two waypoints give a scale of 0.5, tighter than for the
    // mixed routing, and twenty give 5.
    for (const Case& c : cases) CheckAgainstReference(LongRouting(c.waypoints, c.breaks), c.waypoints / 4.0, c.name);
}

// The routed length and dx/dq of `routing` by a walk over it one waypoint at a time, in the
// tendon's float operations and their order (a waypoint's lever R a by its quaternion, each
// segment's unit direction adding to its end link's six weights and leaving its start link's,
// then Jᵀ w summed link by link, row by row).
std::pair<float, std::vector<float>> WalkPlainly(const ArticulatedChain& chain,
                                                 const std::vector<RoutingElement>& routing,
                                                 const std::vector<TransformRT>& links,
                                                 const std::vector<float>& pose,
                                                 const articulated::JacobianMatrix& J) {
    using P = std::array<float, 3>;
    const auto cross = [](const P& a, const P& b) {
        return P{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    // The links that carry waypoints, sorted and without repeats, each owning six weights in w.
    // For kRouting the indices 0, 1, 2, 3, 4, 1 become five slots. The ascending order also fixes
    // the order of the float sums in the product further down.
    std::vector<int> weighted;
    for (const RoutingElement& e : routing)
        if (e.type == RoutingElementType::Waypoint) weighted.push_back(e.index);
    std::sort(weighted.begin(), weighted.end());
    weighted.erase(std::unique(weighted.begin(), weighted.end()), weighted.end());
    std::vector<float> w(6 * weighted.size(), 0.0f);
    float total = 0;
    bool previous = false;
    P last{}, lastLever{};
    // Points at the six weights of the previous waypoint's link. It stays valid because w gets its
    // full size before the walk and is not resized afterwards.
    float* lastWeights = nullptr;
    for (const RoutingElement& e : routing) {
        if (e.type == RoutingElementType::LinearJoint) {
            total += e.coefficient * pose[size_t(chain.poseInfos[size_t(e.index)].offset)];
            previous = false;
            continue;
        }
        const auto& centre = chain.centers[size_t(e.index)];
        const P a{e.localPosition[0] - centre[0], e.localPosition[1] - centre[1], e.localPosition[2] - centre[2]};
        const TransformRT& T = links[size_t(e.index)];
        const P q{T.rotation.x, T.rotation.y, T.rotation.z};
        // Rotates a by the unit quaternion (q, w) as a + w c + q × c with c = 2 q × a. For a half
        // turn about z, q = (0, 0, 1), w = 0 and a = (1, 0, 0) give c = (0, 2, 0) and q × c = (-2,
        // 0, 0), so the lever is (-1, 0, 0).
        const P c0 = cross(q, a);
        const P c{2 * c0[0], 2 * c0[1], 2 * c0[2]};
        const P qc = cross(q, c);
        P lever, p;
        for (size_t k = 0; k < 3; ++k) {
            // The order of these additions is part of the test: regrouping them may change the
            // last bit and break the bitwise comparison.
            lever[k] = a[k] + T.rotation.w * c[k] + qc[k];
            p[k] = T.translation[k] + lever[k];
        }
        // The search always finds the link, because the sorted list was built from the same
        // routing.
        const size_t slot = size_t(std::lower_bound(weighted.begin(), weighted.end(), e.index) - weighted.begin());
        float* const here = w.data() + 6 * slot;
        if (previous) {
            const P d{p[0] - last[0], p[1] - last[1], p[2] - last[2]};
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            total += length;
            // FLT_MIN keeps a zero-length segment from dividing by zero: d is 0, the inverse is
            // finite and the direction becomes 0. At ordinary lengths the addition is lost in
            // rounding and changes nothing.
            const float inverse = 1.0f / (length + FLT_MIN);
            const P u{d[0] * inverse, d[1] * inverse, d[2] * inverse};
            // A link turning with angular velocity ω moves the point at lever r by ω × r, and u ·
            // (ω × r) = ω · (r × u). So r × u is the weight of the three angular rows, while u
            // itself weights the three linear ones.
            const P ru = cross(lever, u), rmu = cross(lastLever, u);
            // When both ends lie on one link, `here` and `lastWeights` are the same six floats,
            // and the linear part is added and then taken away again. The end link goes first;
            // swapping the two updates could round differently.
            for (size_t k = 0; k < 3; ++k) {
                here[k] += u[k];
                here[3 + k] += ru[k];
                lastWeights[k] -= u[k];
                lastWeights[3 + k] -= rmu[k];
            }
        }
        last = p;
        lastLever = lever;
        lastWeights = here;
        previous = true;
    }
    const int cols = J.Cols();
    std::vector<float> g(size_t(cols), 0.0f);
    // Column k of J times the weights, with each product and sum rounded once by the fused
    // operation. Replacing it by a plain multiply and add could change the bits. A routing made of
    // joint elements alone has no weights and skips the loop, leaving g at zero.
    for (int k = 0; k < cols && !weighted.empty(); ++k) {
        float acc = 0;
        for (size_t s = 0; s < weighted.size(); ++s)
            for (int r = 0; r < 6; ++r)
                acc = std::fma(w[6 * s + size_t(r)], J.data()[size_t(6 * weighted[s] + r) * size_t(cols) + size_t(k)], acc);
        g[size_t(k)] = acc;
    }
    // Coefficients come after the waypoint sums, since adding them earlier would round
    // differently. They are added and not assigned, so a joint that appears twice counts twice.
    for (const RoutingElement& e : routing)
        if (e.type == RoutingElementType::LinearJoint) g[size_t(chain.dofInfos[size_t(e.index)].offset)] += e.coefficient;
    // This is the full routed length; the caller subtracts the tendon's rest length to get a
    // displacement.
    return {total, g};
}

TEST(SpatialTendon, LanesGiveTheBitsOfThePlainWalk) {
    const ArticulatedChain chain = test::MixedChain();
    const std::vector<float> pose = test::SamplePose(chain);
    std::vector<TransformRT> links;
    const articulated::JacobianMatrix J = JacobianAt(chain, pose, links);
    struct Case {
        const char* name;
        std::vector<RoutingElement> routing;
    };
    // across the groups of eight lanes: paths broken at a group's first and last lane, joints
    // first and last, repeated and descending links (a link's weights taken and left in turn)
    const Case cases[] = {
        {"mixed", kRouting},
        {"seven", LongRouting(7, {})},
        {"sixteen, broken at the group edges", LongRouting(16, {0, 7, 8, 15})},
        {"twenty-three, broken inside", LongRouting(23, {3, 12, 20})},
        {"joints first and last",
         {Joint(2, 0.3f), Waypoint(4, 0.1f, 0.2f, -0.1f), Waypoint(4, -0.2f, 0.1f, 0.3f), Waypoint(0, 0.2f, 0, 0.1f),
          Waypoint(3, 0, -0.3f, 0.2f), Joint(4, -0.8f), Joint(2, 1.1f)}},
    };
    for (const Case& c : cases) {
        const SpatialTendon tendon = MakeTendon(chain, c.routing);
        const auto [length, gradient] = WalkPlainly(chain, c.routing, links, pose, J);
        const float x = tendon.Displacement(links, pose);
        // The same single float subtraction that defines the displacement, so no tolerance is
        // needed.
        const float expected = length - tendon.GetRestLength();
        // Comparing bytes is stricter than ==, which treats 0 and -0 as equal.
        EXPECT_EQ(std::memcmp(&x, &expected, sizeof x), 0) << c.name << ": " << x << " vs " << expected;
        std::vector<float> g(gradient.size(), 5.0f);
        tendon.DisplacementJacobian(links, View(J), g);
        for (size_t k = 0; k < g.size(); ++k)
            EXPECT_EQ(std::memcmp(&g[k], &gradient[k], sizeof(float)), 0) << c.name << ", dof " << k << ": " << g[k]
                                                                          << " vs " << gradient[k];
    }
}

TEST(SpatialTendon, AssemblyAddsTheActuatorAlongTheGradient) {
    const ArticulatedChain chain = test::MixedChain();
    // E = 20 x^2 about the displacement at the sample pose, with damping so that x0 matters
    const std::vector<float> pose = test::SamplePose(chain);
    std::vector<TransformRT> links;
    const articulated::JacobianMatrix J = JacobianAt(chain, pose, links);
    const int n = chain.NumDofs();
    // A tendon without an actuator measures x first, so that the real one can be given a target
    // relative to it.
    const SpatialTendon probe = MakeTendon(chain, kRouting);
    const float x = probe.Displacement(links, pose);
    // The target lies 0.05 below x, so the spring pulls and is not cut off: dE = 40 * 0.05 = 2,
    // the energy is 0.05 and d2E = 0.5 / 0.01 + 40 = 90.
    const float target = x - 0.05f, k = 40, c = 0.5f, step = 0.01f;
    const SpatialTendon tendon = MakeTendon(chain, kRouting, Displacement(target, k, c, false));
    std::vector<float> g(static_cast<size_t>(n));
    tendon.DisplacementJacobian(links, View(J), g);
    const float dE = k * (x - target), d2E = c / step + k;  // the stage started here: no rate
    // the square block and a wide one of three rows, which takes the transposed product
    for (const int rows : {n, 3}) {
        double objective = 0;
        std::vector<float> residual(size_t(n), 0.0f);
        Hessian K = Zeros(rows, n);
        // A value already in the block, to show that the product is added on top of it. With three
        // rows the Hessian covers the first three DoFs only, while the residual still has all n
        // entries.
        K(0, 0) = 1;
        // The same links and pose are given for the stage start and its end, so the damper sees no
        // rate; it still contributes c / step to the curvature.
        tendon.AddObjResDRes(links, links, View(J), pose, pose, step, Request(true, true, true), objective, residual,
                             K);
        EXPECT_NEAR(objective, 0.5 * k * 0.05 * 0.05, 1e-4);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(residual[size_t(i)], dE * g[size_t(i)], 1e-5f) << i;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < n; ++j)
                EXPECT_NEAR(K(i, j), (i == 0 && j == 0 ? 1 : 0) + d2E * g[size_t(i)] * g[size_t(j)],
                            1e-3f * (1 + std::fabs(d2E * g[size_t(i)] * g[size_t(j)])))
                    << rows << ": " << i << ", " << j;
    }
}

TEST(SpatialTendon, EachGradientTargetTakesItsOwnTerms) {
    const ArticulatedChain chain = test::MixedChain();
    const int n = chain.NumDofs();
    // the stage started at another pose, so the damping sees a rate and x0 its own links
    const std::vector<float> pose = test::SamplePose(chain);
    std::vector<float> delta(static_cast<size_t>(n)), start(pose.size());
    // The increments run through -0.04, 0.01 and 0.06, so no DoF keeps its start value.
    for (int k = 0; k < n; ++k) delta[size_t(k)] = 0.05f * float(k % 3) - 0.04f;
    articulated::AddLieDeltaToReducedPose(chain.types, chain.dofInfos, chain.poseInfos,
                                          ConstVectorView(pose.data(), int(pose.size())),
                                          ConstVectorView(delta.data(), n),
                                          VectorView(start.data(), int(start.size())));
    std::vector<TransformRT> links, links0;
    const articulated::JacobianMatrix J = JacobianAt(chain, pose, links), J0 = JacobianAt(chain, start, links0);
    const float k = 40, c = 0.5f, step = 0.01f;
    const SpatialTendon probe = MakeTendon(chain, kRouting);
    const float x = probe.Displacement(links, pose), x0 = probe.Displacement(links0, start);
    // If the two displacements were nearly equal, the damping force would vanish and the row for
    // the stage start would compare zero with zero.
    ASSERT_GT(std::fabs(x - x0), 1e-3f);
    // Negative force is allowed here because the damper gives 50 (x - x0) against the spring's 2:
    // a tendon that shortened by more than 0.04 during the stage would otherwise be switched off
    // and all derivatives would be 0.
    const SpatialTendon tendon = MakeTendon(chain, kRouting, Displacement(x - 0.05f, k, c, true));
    // The cast is valid because the tendon was built with this actuator type one line above.
    const DisplacementControlActuator& spring = static_cast<const DisplacementControlActuator&>(*tendon.GetActuator());
    const Expected e = Evaluate(spring, x, x0, step);
    std::vector<float> g(static_cast<size_t>(n)), g0(static_cast<size_t>(n));
    probe.DisplacementJacobian(links, View(J), g);
    probe.DisplacementJacobian(links0, View(J0), g0);
    // One row per value of gradTarget: 0 differentiates by the state at the end of the stage, 1 by
    // the state at its start, and 2 by neither. The energy is the same in all three.
    struct Case {
        int target;
        const articulated::JacobianMatrix* jacobian;  // the one the assembly hands over for the target
        double objective;
        float dE;                            // along the gradient
        const std::vector<float>* gradient;  // of the target's links
        float d2E;
    };
    const Case cases[] = {
        {0, &J, e.energy, e.gradient, &g, e.hessian},
        {1, &J0, e.energy, spring.StageStartGradient(x, x0, step), &g0, 0},  // dE/dx0 g0, no Hessian
        {2, &J, e.energy, 0, &g, 0},                                         // the energy only
    };
    for (const Case& t : cases) {
        AssemblyParams request = Request(true, true, true);
        request.gradTarget = t.target;
        double objective = 0;
        std::vector<float> residual(size_t(n), 0.0f);
        Hessian K = Zeros(n, n);
        // Both sets of links are passed for every target, but the Jacobian has to belong to the
        // state being differentiated, so target 1 gets the one built from `start`.
        tendon.AddObjResDRes(links, links0, View(*t.jacobian), pose, start, step, request, objective, residual, K);
        EXPECT_NEAR(objective, t.objective, 1e-6 * (1 + t.objective)) << t.target;
        for (int i = 0; i < n; ++i) {
            // float sums of a dozen terms of order one
            EXPECT_NEAR(residual[size_t(i)], t.dE * (*t.gradient)[size_t(i)], 1e-5f * (1 + std::fabs(t.dE)))
                << t.target << ": " << i;
            for (int j = 0; j < n; ++j) {
                const float expected = t.d2E * (*t.gradient)[size_t(i)] * (*t.gradient)[size_t(j)];
                EXPECT_NEAR(K(i, j), expected, 1e-5f * (1 + std::fabs(expected))) << t.target << ": " << i << ", " << j;
            }
        }
    }
}

TEST(SpatialTendon, RoutingEdgeCases) {
    const ArticulatedChain chain = test::MixedChain();
    const std::vector<float> pose = test::SamplePose(chain);
    std::vector<TransformRT> links;
    const articulated::JacobianMatrix J = JacobianAt(chain, pose, links);
    const int n = chain.NumDofs();

    // coincident waypoints on two links whose frames coincide: the segment has no direction
    {
        // With all centres at zero, equal local positions on two links whose frames agree give the
        // same point in space. Finish is called again after the centres change and before the
        // chain is used.
        ArticulatedChain centred = test::MixedChain();
        for (auto& c : centred.centers) c = {0, 0, 0};
        centred.Finish();
        std::vector<TransformRT> same;
        const articulated::JacobianMatrix Jc = JacobianAt(centred, pose, same);
        // Set after the Jacobian is built, so its rows for the two links still come from the
        // original pose. The gradient is 0 all the same, because a segment without direction has
        // zero weights.
        same[1] = same[0];
        std::vector<float> g(size_t(n), 7.0f);
        MakeTendon(centred, {Waypoint(0, 0.3f, -0.1f, 0.2f), Waypoint(1, 0.3f, -0.1f, 0.2f)})
            .DisplacementJacobian(same, View(Jc), g);
        for (int k = 0; k < n; ++k) EXPECT_EQ(g[size_t(k)], 0.0f) << k;
    }
    std::vector<float> g(static_cast<size_t>(n));

    // two waypoints on one link: no change of length, whatever the pose
    const SpatialTendon rigid = MakeTendon(chain, {Waypoint(3, 0, 0, 0), Waypoint(3, 0.5f, 0.1f, -0.2f)});
    EXPECT_NEAR(rigid.Displacement(links, pose), 0, 1e-6f);
    // On one link the linear weights cancel, and the two levers differ by the segment itself,
    // which is parallel to u, so the angular weights cancel as well up to rounding.
    rigid.DisplacementJacobian(links, View(J), g);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(g[size_t(k)], 0, 1e-6f) << k;

    // A, B, joint, C, D: segments A-B and C-D only
    const std::vector<RoutingElement> broken = {Waypoint(0, 0, 0, 0), Waypoint(1, 0, 0, 0), Joint(4, 0.5f),
                                                Waypoint(3, 0, 0, 0), Waypoint(4, 0, 0, 0)};
    // The same waypoints without the joint element, which adds the segment B-C.
    const std::vector<RoutingElement> bridged = {Waypoint(0, 0, 0, 0), Waypoint(1, 0, 0, 0), Waypoint(3, 0, 0, 0),
                                                 Waypoint(4, 0, 0, 0)};
    std::vector<float> zeros(size_t(n), 0.0f), rest(pose.size());
    articulated::ConvertDofsToPose(chain.types, chain.dofInfos, chain.poseInfos, ConstVectorView(zeros.data(), n),
                                   VectorView(rest.data(), int(rest.size())));
    EXPECT_NEAR(MakeTendon(chain, broken).GetRestLength(), ReferenceLength(chain, broken, rest), 1e-5);
    // Shows that the check above can tell the two routings apart: the segment B-C accounts for
    // more than 0.05, far beyond the 1e-5 tolerance.
    EXPECT_GT(std::fabs(ReferenceLength(chain, broken, rest) - ReferenceLength(chain, bridged, rest)), 0.05);

    // linear-joint elements only: a linear transmission of the same joints
    const std::vector<RoutingElement> pulleys = {Joint(1, 0.4f), Joint(2, -1.5f), Joint(4, 2)};
    const SpatialTendon pulley = MakeTendon(chain, pulleys);
    // At zero joint coordinates each pulley term is its coefficient times 0, so there is no length
    // to subtract.
    EXPECT_EQ(pulley.GetRestLength(), 0);
    const int joints[] = {1, 2, 4};
    const float coefficients[] = {0.4f, -1.5f, 2};
    const LinearTransmission linear(joints, coefficients, chain.dofInfos, chain.poseInfos, nullptr);
    // An exact comparison: both form the same three products, listed in the same joint order.
    EXPECT_EQ(pulley.Displacement(links, pose), linear.Displacement(links, pose));
    std::vector<float> gl(static_cast<size_t>(n));
    pulley.DisplacementJacobian(links, View(J), g);
    linear.DisplacementJacobian(links, View(J), gl);
    EXPECT_EQ(g, gl);

    // stored waypoints are relative to the centre of mass
    const SpatialTendon shifted = MakeTendon(chain, {Waypoint(1, 1, 2, 3), Waypoint(2, 0, 0, 0)});
    // The tendon subtracts the link's centre once at construction, so what it returns differs from
    // what was passed in: (1, 2, 3) comes back less the centre of link 1.
    const RoutingElement stored = shifted.GetRoutingElements()[0];
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(stored.localPosition[k], float(k + 1) - chain.centers[1][k]);
}

TEST(SpatialTendon, ZeroAtTheReferenceConfigurationWhereverTheRoot) {
    ArticulatedChain chain = test::MixedChain();
    const int n = chain.NumDofs();
    std::vector<float> zeros(size_t(n), 0.0f), rest(size_t(chain.NumPose()));
    articulated::ConvertDofsToPose(chain.types, chain.dofInfos, chain.poseInfos, ConstVectorView(zeros.data(), n),
                                   VectorView(rest.data(), int(rest.size())));
    // Built once, before the root changes, so a single rest length has to serve all the roots
    // below.
    const SpatialTendon tendon = MakeTendon(chain, kRouting);
    // MixedChain's root is turned and shifted; the rest length was taken at the identity
    for (const TransformRT root : {chain.root, TransformRT{{0, 0, 0, 1}, {}}, TransformRT{{0.6f, 0, 0.8f, 0}, {-3, 4, 5}}}) {
        // Moving the root carries all links along as one rigid body, so distances between
        // waypoints do not change. The last root is a half turn about a tilted axis, with 0.6 and
        // 0.8 making a unit quaternion, plus a shift of several units that would expose any use of
        // absolute positions.
        chain.root = root;
        EXPECT_NEAR(tendon.Displacement(test::LinkTransforms(chain, rest), rest), 0, 2e-6f);
    }
}

}  // namespace transmission_test
}  // namespace tavik
