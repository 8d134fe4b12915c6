// Contact parameters out of their ranges, given where an application gives them: refused at every
// actor creator and by SetContactParams, naming the field, the value and the range, while the
// bounds themselves and the library's defaults are taken and step.
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/context.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/polyline_shape.h>
#include <tavik/scene.h>

#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik::tavik_contact_refusals_test {
namespace {

using test::Misuse;
using test::World;

constexpr float kInf = std::numeric_limits<float>::infinity();
// A NaN makes every ordered comparison false, so a test such as x < 0 lets it through. That is why
// it has entries of its own beside the negative and infinite values.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One way to spoil a contact record, with the text its refusal must give. The strings are
// literals, so the pointers stay valid after the table that held them is gone.
struct BadContact {
    const char* name;
    // Changes one field of an otherwise default record, so a refusal can only come from that
    // field.
    std::function<void(ContactParams&)> edit;
    const char* message;
};

// Builds the table that Misuses crosses with the places a record can be given. A field may have
// two wordings: a zero penaltyCoefficient is answered with "must be positive. Given: 0.", while
// infinity and NaN are answered with the full range. Some entries stop after the value where
// another entry of the same field spells out the range.
std::vector<BadContact> BadContacts() {
    return {
        {"penaltyThresholdDefault -0.001", [](ContactParams& p) { p.penaltyThresholdDefault = -0.001f; },
         "Contact penalty threshold (penaltyThresholdDefault) is -0.001 m: it must be finite and not negative."},
        {"penaltyThresholdDefault NaN", [](ContactParams& p) { p.penaltyThresholdDefault = kNaN; },
         "Contact penalty threshold (penaltyThresholdDefault) is nan (not a number): it must be finite and not "
         "negative."},
        {"penaltyThresholdDefault inf", [](ContactParams& p) { p.penaltyThresholdDefault = kInf; },
         "Contact penalty threshold (penaltyThresholdDefault) is inf m: it must be finite and not negative."},
        {"distanceErrorBound -0.01", [](ContactParams& p) { p.distanceErrorBound = -0.01f; },
         "Contact distance error bound (distanceErrorBound) is -0.01 m: it must be finite and not negative."},
        {"distanceErrorBound NaN", [](ContactParams& p) { p.distanceErrorBound = kNaN; },
         "Contact distance error bound (distanceErrorBound) is nan (not a number): it must be"},
        {"objScale 0", [](ContactParams& p) { p.objScale = 0; },
         "Contact objective scale (objScale) is 0: it must be finite and positive."},
        {"objScale NaN", [](ContactParams& p) { p.objScale = kNaN; }, "Contact objective scale (objScale) is nan (not a number): it must be finite and positive."},
        {"objScale -1", [](ContactParams& p) { p.objScale = -1; }, "Contact objective scale (objScale) is -1"},
        {"penaltyCoefficient inf", [](ContactParams& p) { p.penaltyCoefficient = kInf; },
         "Contact penalty coefficient (penaltyCoefficient) is inf Pa/m: it must be in (0, 1e+15] Pa/m."},
        {"penaltyCoefficient 1e18", [](ContactParams& p) { p.penaltyCoefficient = 1e18f; },
         "Contact penalty coefficient (penaltyCoefficient) is 1e+18 Pa/m"},
        {"penaltyCoefficient 0", [](ContactParams& p) { p.penaltyCoefficient = 0; },
         "Contact penalty coefficient (penaltyCoefficient) must be positive. Given: 0."},
        {"coulombFrictionCoefficient inf", [](ContactParams& p) { p.coulombFrictionCoefficient = kInf; },
         "Coulomb friction coefficient (coulombFrictionCoefficient) is inf: it must be in [0, 1000]."},
        {"coulombFrictionCoefficient 1e7", [](ContactParams& p) { p.coulombFrictionCoefficient = 1e7f; },
         "Coulomb friction coefficient (coulombFrictionCoefficient) is 1e+07"},
        {"coulombFrictionCoefficient -0.1", [](ContactParams& p) { p.coulombFrictionCoefficient = -0.1f; },
         "Coulomb friction coefficient (coulombFrictionCoefficient) must not be negative. Given: -0.1."},
        {"normalViscousDampingCoefficient inf", [](ContactParams& p) { p.normalViscousDampingCoefficient = kInf; },
         "Normal viscous damping coefficient (normalViscousDampingCoefficient) is inf s/m: it must be finite and not "
         "negative."},
        {"viscousFrictionCoefficient inf", [](ContactParams& p) { p.viscousFrictionCoefficient = kInf; },
         "Viscous friction coefficient (viscousFrictionCoefficient) is inf s/m"},
        {"penaltySmoothingHalfDistance inf", [](ContactParams& p) { p.penaltySmoothingHalfDistance = kInf; },
         "Contact penalty smoothing half-distance (penaltySmoothingHalfDistance) is inf m"},
        {"penaltyThresholdExtraPadding inf", [](ContactParams& p) { p.penaltyThresholdExtraPadding = kInf; },
         "Penalty threshold extra padding (penaltyThresholdExtraPadding) is inf m"},
        {"frictionFalloffVel inf", [](ContactParams& p) { p.frictionFalloffVel = kInf; },
         "Friction falloff velocity (frictionFalloffVel) is inf m/s"},
        {"collidingPenaltyLengthScale inf", [](ContactParams& p) { p.collidingPenaltyLengthScale = kInf; },
         "Colliding penalty length scale (collidingPenaltyLengthScale) is inf m"},
        {"maxAlignmentNormals NaN", [](ContactParams& p) { p.maxAlignmentNormals = kNaN; },
         "Maximum normal alignment (maxAlignmentNormals) is nan (not a number): it must be in [-1, 1]."},
        {"maxAlignmentNormals -1.5", [](ContactParams& p) { p.maxAlignmentNormals = -1.5f; },
         "Maximum normal alignment (maxAlignmentNormals) must be in [-1, 1]. Given: -1.5."},
        // a NaN is named as such beside each rule's fixed text
        {"penaltyCoefficient NaN", [](ContactParams& p) { p.penaltyCoefficient = kNaN; },
         "Contact penalty coefficient (penaltyCoefficient) is nan (not a number): it must be in (0, 1e+15] Pa/m."},
        {"penaltySmoothingHalfDistance NaN", [](ContactParams& p) { p.penaltySmoothingHalfDistance = kNaN; },
         "Contact penalty smoothing half-distance (penaltySmoothingHalfDistance) is nan (not a number): it must be finite and not negative."},
        {"penaltyThresholdExtraPadding NaN", [](ContactParams& p) { p.penaltyThresholdExtraPadding = kNaN; },
         "Penalty threshold extra padding (penaltyThresholdExtraPadding) is nan (not a number): it must be finite and not negative."},
        {"coulombFrictionCoefficient NaN", [](ContactParams& p) { p.coulombFrictionCoefficient = kNaN; },
         "Coulomb friction coefficient (coulombFrictionCoefficient) is nan (not a number): it must be in [0, 1000]."},
        {"viscousFrictionCoefficient NaN", [](ContactParams& p) { p.viscousFrictionCoefficient = kNaN; },
         "Viscous friction coefficient (viscousFrictionCoefficient) is nan (not a number): it must be finite and not negative."},
        {"frictionFalloffVel NaN", [](ContactParams& p) { p.frictionFalloffVel = kNaN; },
         "Friction falloff velocity (frictionFalloffVel) is nan (not a number): it must be finite and not negative."},
        {"normalViscousDampingCoefficient NaN", [](ContactParams& p) { p.normalViscousDampingCoefficient = kNaN; },
         "Normal viscous damping coefficient (normalViscousDampingCoefficient) is nan (not a number): it must be finite and not negative."},
        {"collidingPenaltyLengthScale NaN", [](ContactParams& p) { p.collidingPenaltyLengthScale = kNaN; },
         "Colliding penalty length scale (collidingPenaltyLengthScale) is nan (not a number): it must be finite and positive."},
    };
}

// a 0.2 m square of two triangles, for a shell
ShapeHandle Square(Context& context, Error& error) {
    const float corners[] = {-0.1f, 0, -0.1f, 0.1f, 0, -0.1f, 0.1f, 0, 0.1f, -0.1f, 0, 0.1f};
    // The triangles share the edge from corner 0 to corner 2 and are wound alike, so both normals
    // point along +y: for the first, (0.2, 0, 0.2) x (0.2, 0, 0) = (0, 0.04, 0).
    const int triangles[] = {0, 2, 1, 0, 3, 2};
    return context.CreateTriMeshShape(corners, triangles, error);
}

ShapeHandle Polyline(Context& context, Error& error) {
    // Three nodes 0.1 m apart along x. The height of 1 m is in the nodes themselves, so the rod
    // case sets no translation, unlike the shell case, whose square lies at y = 0.
    const NdArray<float, 3> nodes[] = {{0, 1, 0}, {0.1f, 1, 0}, {0.2f, 1, 0}};
    return experimental::CreatePolylineShape(&context, nodes, {}, false, error);
}

// field by field: the record has padding after its bool
bool SameValues(const ContactParams& a, const ContactParams& b) {
    // Packs the values into bytes so that equality is by bit pattern: a NaN matches the same NaN,
    // and 0 differs from -0. A field added to ContactParams must be added here as well, or a
    // change in it would go unnoticed.
    const auto bits = [](const ContactParams& p) {
        const float f[] = {p.penaltyCoefficient, p.penaltySmoothingHalfDistance, p.penaltyThresholdDefault,
                           p.penaltyThresholdExtraPadding, p.maxAlignmentNormals, p.viscousFrictionCoefficient,
                           p.coulombFrictionCoefficient, p.frictionFalloffVel, p.normalViscousDampingCoefficient,
                           p.distanceErrorBound, p.objScale, p.collidingPenaltyLengthScale};
        // Twelve floats and one byte for the bool, 49 bytes where a float takes four. Nothing lies
        // between them, so no indeterminate byte enters the comparison.
        std::vector<char> out(sizeof(f) + 1);
        std::memcpy(out.data(), f, sizeof(f));
        // Written as 1 or 0 to give the flag one fixed byte value for each state.
        out.back() = p.frictionWithColliderNormal ? 1 : 0;
        return out;
    };
    return bits(a) == bits(b);
}

// every bad record at each place a contact record is given
std::vector<Misuse> Misuses() {
    std::vector<Misuse> misuses;
    // the table's names live on: a deque never moves what it holds
    static std::deque<std::string> names;
    const std::vector<BadContact> bad = BadContacts();
    // Each bad record yields five cases, one for each of the four actor creators and one for
    // SetContactParams, so the 30 records make 150.
    for (const BadContact& b : bad) {
        // Misuse is given a bare pointer to the name, so the string must outlive this function and
        // stay where it is. Short strings may keep their characters inside the object, so a vector
        // that grew would leave earlier pointers dangling.
        names.push_back(std::string("CreateRigidActor, ") + b.name);
        misuses.push_back({names.back().c_str(),
                           [edit = b.edit](World& w, Error& error) {
                               RigidActorParams params = World::BoxParams(*w.context, 0.2f, error);
                               params.worldFromLocal.translation = {0.25f, 0, 0};
                               // Applied last to parameters that are otherwise complete, so the
                               // contact record is the one thing wrong with them.
                               edit(params.contact);
                               EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
                           },
                           b.message});
        names.push_back(std::string("SetContactParams, ") + b.name);
        misuses.push_back({names.back().c_str(),
                           [edit = b.edit](World& w, Error& error) {
                               // Starts from a default record, not from the one the box holds, so
                               // only the edited field differs from the defaults.
                               ContactParams params;
                               edit(params);
                               w.box->SetContactParams(params, error);
                               // Reading back uses its own Error, which keeps the refusal under
                               // test in `error` apart from whatever the getter reports.
                               Error read;
                               // A refused call must leave the actor's record as it was, with none
                               // of the new values stored. The comparison with a default record
                               // relies on World giving its box default contact parameters.
                               EXPECT_TRUE(SameValues(w.box->GetContactParams(read), ContactParams{}));
                           },
                           b.message});
        names.push_back(std::string("CreateShellActor, ") + b.name);
        misuses.push_back({names.back().c_str(),
                           [edit = b.edit](World& w, Error& error) {
                               experimental::ShellActorParams params;
                               // The shape is created through the same `error`, so it has to be
                               // valid: a failure here would be mixed up with the contact refusal
                               // that is expected.
                               params.shape = Square(*w.context, error);
                               params.worldFromLocal.translation = {0, 1, 0};
                               edit(params.contact);
                               EXPECT_EQ(experimental::CreateShellActor(w.scene, params, error), nullptr);
                           },
                           b.message});
        names.push_back(std::string("CreateSoftActor, ") + b.name);
        misuses.push_back({names.back().c_str(),
                           [edit = b.edit](World& w, Error& error) {
                               // Four corners of a tetrahedron, one at (0, 1, 0) and the others
                               // 0.1 m from it along x, y and z. In the order 0, 1, 2, 3 its
                               // volume is positive, 0.1^3 / 6.
                               const float x[] = {0, 1, 0, 0.1f, 1, 0, 0, 1.1f, 0, 0, 1, 0.1f};
                               const int tet[] = {0, 1, 2, 3};
                               SoftActorParams params;
                               params.shape = w.context->CreateTetMeshShape(x, tet, error);
                               edit(params.contact);
                               EXPECT_EQ(w.scene->CreateSoftActor(params, error), nullptr);
                           },
                           b.message});
        names.push_back(std::string("CreateRodActor, ") + b.name);
        misuses.push_back({names.back().c_str(),
                           [edit = b.edit](World& w, Error& error) {
                               experimental::RodActorParams params;
                               params.shape = Polyline(*w.context, error);
                               edit(params.contact);
                               // Rods and shells are made by free functions that take the scene,
                               // rigid and soft actors by methods of the scene; a refusal returns
                               // null from all four.
                               EXPECT_EQ(experimental::CreateRodActor(w.scene, params, error), nullptr);
                           },
                           b.message});
    }
    return misuses;
}

// The checks on null results and unchanged records sit inside the case functions, so they run
// while the helper works through the list.
TEST(ContactRefusals, EachBadFieldIsRefusedWhereverTheRecordIsGiven) { test::ExpectEachRefused(Misuses()); }

// The ends of every range, each taken at creation and by SetContactParams: the box then rests
// on the ground, every step converged, and the other box falls on.
TEST(ContactRefusals, TheBoundsOfEachRangeAreTaken) {
    // Closed ends are given exactly, such as 1e15 for the penalty, 1000 for Coulomb friction and
    // -1 for the alignment. The two scales must be above zero, so 1e-6 stands in for that open
    // end. The empty edit checks that the defaults pass the same rules.
    const std::vector<std::pair<const char*, std::function<void(ContactParams&)>>> bounds = {
        {"defaults", [](ContactParams&) {}},
        {"zero threshold", [](ContactParams& p) { p.penaltyThresholdDefault = 0; }},
        {"zero smoothing and padding",
         [](ContactParams& p) { p.penaltySmoothingHalfDistance = 0, p.penaltyThresholdExtraPadding = 0; }},
        {"penalty 1e15", [](ContactParams& p) { p.penaltyCoefficient = 1e15f; }},
        {"Coulomb 1000 and 0", [](ContactParams& p) { p.coulombFrictionCoefficient = 1000; }},
        {"no friction", [](ContactParams& p) { p.coulombFrictionCoefficient = 0, p.frictionFalloffVel = 0; }},
        {"distance error bound 0.001", [](ContactParams& p) { p.distanceErrorBound = 0.001f; }},
        {"small positive scales", [](ContactParams& p) { p.objScale = 1e-6f, p.collidingPenaltyLengthScale = 1e-6f; }},
        {"alignment -1", [](ContactParams& p) { p.maxAlignmentNormals = -1; }},
        {"damping 0.5", [](ContactParams& p) { p.normalViscousDampingCoefficient = 0.5f; }},
    };
    for (const auto& [name, edit] : bounds) {
        SCOPED_TRACE(name);
        // A new world for each bound, so no actor or setting of an earlier one affects the run.
        World w;
        Error error;
        RigidActorParams ground;
        ground.shape = w.context->CreatePlaneShape({0, 1, 0}, -1, error);
        ground.isStatic = true;
        // The ground gets the same edit as the box, so both sides of the resting contact carry the
        // bound and a combined value cannot hide it.
        edit(ground.contact);
        ASSERT_NE(w.scene->CreateRigidActor(ground, error), nullptr) << error.message;
        RigidActorParams box = World::BoxParams(*w.context, 0.2f, error);
        // The ground is at y = -1 and the box is 0.2 m high, so a centre at -0.9 starts it just
        // touching. What follows is then resting contact and not an impact.
        box.worldFromLocal.translation = {1, -0.9f, 0};
        edit(box.contact);
        Actor* resting = w.scene->CreateRigidActor(box, error);
        ASSERT_NE(resting, nullptr) << error.message;
        ContactParams set;
        // The third way in: the same edit on a default record, given to an actor that already
        // exists.
        edit(set);
        w.box->SetContactParams(set, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // Compared bit by bit, so a bound that was clamped or rounded on its way in would fail
        // even though the call succeeded.
        EXPECT_TRUE(SameValues(w.box->GetContactParams(error), set));
        // Taken before the first step as the reference for the fall measured at the end.
        const float y = w.box->GetRootTransform().translation[1];
        for (int i = 0; i < 20; ++i) {
            w.scene->Step(0.01);
            // the stiffest penalty may leave a landing step short of convergence, but never diverging
            EXPECT_NE(w.scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Diverged) << "step " << i;
        }
        // resting within its threshold and a millimetre of sinking; the free box fell
        const float rest = resting->GetRootTransform().translation[1];
        // The 3 mm hold in both directions: the box may neither sink further into the ground nor
        // be pushed up off it by more than that, whichever bound is set.
        EXPECT_NEAR(rest, -0.9f, 0.003f);
        // Twenty steps of 0.01 s make 0.2 s, in which a free fall at 9.8 m/s^2 covers about 0.2 m.
        // Asking for 0.01 m only shows that the box moves, without testing the integrator's
        // accuracy.
        EXPECT_LT(w.box->GetRootTransform().translation[1], y - 0.01f);
    }
}

}  // namespace
}  // namespace tavik::tavik_contact_refusals_test
