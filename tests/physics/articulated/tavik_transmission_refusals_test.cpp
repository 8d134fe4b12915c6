// Transmission and actuator values that would give a wrong answer, refused where they are given,
// and the values at their bounds accepted (the table's rule is `ExpectEachRefused`'s).
#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik/transmission_params.h>

#include <support/misuse_chain.h>
#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

namespace tavik::tavik_transmission_refusals_test {
namespace {

using namespace experimental;
using test::Misuse;
using test::World;

// NaN compares false with every number, so a plain `value < 0` check lets it through; the table
// therefore gives it apart from the negative values.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// T is deduced from the braces, so the entries of one call must share a type: `Array({0, 1})`
// gives ints for indices, `Array({1.0f, -1.0f})` floats for coefficients.
template <typename T>
DynamicArray<T> Array(std::initializer_list<T> values) {
    // The list's storage ends with the calling expression, so the elements are copied into an
    // array that owns them.
    return DynamicArray<T>(values.begin(), values.end());
}

// `call` on a chain of two revolute joints that carries one linear transmission (index 0) over
// both; the chain then steps once and is destroyed.
Misuse OnChain(const char* name, std::function<void(Actor&, Error&)> call, const char* message) {
    // `call` is captured by value because the row is run after OnChain has returned and its
    // parameter is gone.
    return {name,
            [call](World& w, Error& error) {
                // Building the chain reports into its own Error, so a failure here can't pass for
                // the refusal the row expects in `error`.
                Error setup;
                Actor* chain =
                    w.scene->CreateArticulatedActor(test::HangingChain(w, ArticulatedJointType::Revolute), setup);
                // A fatal assertion returns from this lambda alone: the call under test, the step
                // and the destruction are then skipped.
                ASSERT_NE(chain, nullptr) << setup.message;
                LinearTransmissionParams both;
                both.jointIndices = Array({0, 1});
                // Opposite coefficients on two joints give a valid transmission at index 0, which
                // the actuator rows attach to; whatever a row adds itself comes next, at index 1.
                both.coefficients = Array({1.0f, -1.0f});
                ASSERT_EQ(AddLinearTransmission(chain, both, setup), 0) << setup.message;
                call(*chain, error);
                // Stepping after the call runs an accepted value through the solver, and shows
                // that a refused one left the chain in a state that still steps.
                w.scene->Step(0.01);
                w.scene->DestroyActor(chain->GetHandle());
            },
            message};
}

// A null message marks a value that must be accepted. `made` turns that into the expected return:
// index 1, after the transmission OnChain added, or -1 for a refusal.
Misuse Linear(const char* name, float coefficient, const char* message) {
    return OnChain(
        name,
        [coefficient, made = message == nullptr](Actor& chain, Error& error) {
            LinearTransmissionParams params;
            // The joints are listed in reverse so that position and joint index differ: the
            // coefficient under test is at position 1 and belongs to joint 0, as the messages
            // spell out.
            params.jointIndices = Array({1, 0});
            params.coefficients = Array({0.5f, coefficient});
            EXPECT_EQ(AddLinearTransmission(&chain, params, error), made ? 1 : -1);
        },
        message);
}

// Two valid, adjacent waypoints on links 0 and 1 come first, so `second` is the third routing
// element and the one thing that can cause a refusal.
Misuse Tendon(const char* name, RoutingElement second, const char* message) {
    return OnChain(
        name,
        [second, made = message == nullptr](Actor& chain, Error& error) {
            SpatialTendonParams params;
            params.routingElements = Array({RoutingElement{RoutingElementType::Waypoint, 0, {0.1f, 0, 0}, 0},
                                            RoutingElement{RoutingElementType::Waypoint, 1, {0.1f, 0, 0}, 0}, second});
            EXPECT_EQ(AddSpatialTendon(&chain, params, error), made ? 1 : -1);
        },
        message);
}

// Attaching returns nothing, so the error is the one sign of whether the parameters were taken.
// The target is transmission 0 of the chain.
Misuse Displacement(const char* name, DisplacementControlActuatorParams params, const char* message) {
    return OnChain(
        name, [params](Actor& chain, Error& error) { AttachDisplacementControlActuator(&chain, 0, params, error); },
        message);
}

// As with Displacement, the parameters are copied into the row and given to transmission 0 when
// the row runs.
Misuse Muscle(const char* name, McKibbenActuatorParams params, const char* message) {
    return OnChain(
        name, [params](Actor& chain, Error& error) { AttachMcKibbenActuator(&chain, 0, params, error); }, message);
}

// Refused values stand beside accepted neighbours, whose message is null: -1e6 is large but
// finite, zero stiffness and damping are not negative, and a default muscle is complete.
std::vector<Misuse> Transmissions() {
    return {
        Linear("a NaN coefficient", kNaN,
               "Linear transmission coefficient 1 (of joint index 0) is nan; coefficients must be finite."),
        Linear("an infinite coefficient", -kInf, "Linear transmission coefficient 1 (of joint index 0) is -inf"),
        Linear("a large finite coefficient", -1e6f, nullptr),
        Tendon("a NaN pulley coefficient", RoutingElement{RoutingElementType::LinearJoint, 1, {}, kNaN},
               "Spatial tendon linear-joint coefficient must be finite"),
        Tendon("an infinite waypoint", RoutingElement{RoutingElementType::Waypoint, 1, {0, kInf, 0}, 0},
               "Spatial tendon waypoint local position must be finite"),
        Tendon("a third waypoint", RoutingElement{RoutingElementType::Waypoint, 1, {0, 0.1f, 0}, 0}, nullptr),
        Displacement("a NaN target", {kNaN, 1, 0, false}, "Actuator target displacement must be finite"),
        Displacement("a negative stiffness", {0, -1, 0, false},
                     "DisplacementControlActuatorParams::stiffness (-1) must not be negative."),
        Displacement("a negative damping", {0, 1, -0.5f, true},
                     "DisplacementControlActuatorParams::damping (-0.5) must not be negative."),
        Displacement("zero gains", {0.2f, 0, 0, false}, nullptr),
        OnChain(
            "a NaN force",
            [](Actor& chain, Error& error) { AttachForceControlActuator(&chain, 0, {kNaN, true}, error); },
            "Actuator force must be positive: the force given is nan, and a force must be finite."),
        OnChain(
            "a NaN force state",
            [](Actor& chain, Error& error) {
                // Attaching must succeed for the row to mean anything, so it has its own Error and
                // is asserted before the state is set.
                Error attach;
                AttachForceControlActuator(&chain, 0, {2, false}, attach);
                ASSERT_TRUE(attach.IsOK()) << attach.message;
                // The same text is expected here as when NaN is given at attachment: setting the
                // state must not be a way round that check.
                const float force[] = {kNaN};
                SetTransmissionActuatorStateVariables(&chain, 0, force, error);
            },
            "Actuator force must be positive: the force given is nan, and a force must be finite."),
        OnChain(
            "a negative force state",
            [](Actor& chain, Error& error) {
                Error attach;
                AttachForceControlActuator(&chain, 0, {2, false}, attach);
                ASSERT_TRUE(attach.IsOK()) << attach.message;
                // -1 is refused because the actuator was attached with false for negative forces;
                // the limit given then still holds for later state changes.
                const float force[] = {-1};
                SetTransmissionActuatorStateVariables(&chain, 0, force, error);
            },
            "Actuator force must be positive: the force given is -1; a negative force needs "
            "ForceControlActuatorParams::allowNegativeForce."),
        OnChain(
            "an actuator on a transmission index past the list",
            [](Actor& chain, Error& error) { AttachForceControlActuator(&chain, 3, {2, false}, error); },
            "Invalid transmission index. Index 3 was given; the actor has 1 transmissions."),
        OnChain(
            "a NaN actuator state",
            [](Actor& chain, Error& error) {
                Error attach;
                // The target attached here is 0, the value the read below must still find after
                // NaN is refused.
                AttachDisplacementControlActuator(&chain, 0, {0, 10, 1, false}, attach);
                ASSERT_TRUE(attach.IsOK()) << attach.message;
                const float target[] = {kNaN};
                SetTransmissionActuatorStateVariables(&chain, 0, target, error);
                // Starting from 7 shows that the read really wrote: 0 can't be left over from the
                // buffer.
                float now[1] = {7};
                // Reading back uses another Error, since `error` should by now hold the refusal
                // that the table compares.
                Error read;
                GetTransmissionActuatorStateVariables(&chain, 0, now, read);
                EXPECT_EQ(now[0], 0.0f);
            },
            "Actuator target displacement must be finite"),
        Muscle("a NaN muscle pressure", {kNaN, 0, 1, 1, 1, 1}, "Actuator pressure must be finite"),
        Muscle("a muscle without thread", {1, 0, 0, 1, 1, 1},
               "Thread length must be positive: the value given is 0."),
        Muscle("a NaN number of wraps", {1, 0, 1, kNaN, 1, 1},
               "Number of wraps must be positive: the value given is nan."),
        Muscle("a muscle at its defaults", {}, nullptr),
    };
}

TEST(TransmissionRefusals, TransmissionsAndActuators) { test::ExpectEachRefused(Transmissions()); }

}  // namespace
}  // namespace tavik::tavik_transmission_refusals_test
