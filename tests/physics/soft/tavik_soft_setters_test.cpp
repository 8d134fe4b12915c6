/*
 * Checks how the soft actor's reset and node setters change displacement and velocity state, and
 * what they leave alone when they refuse. The fixture builds one tetrahedron, fills its slices
 * with known non-zero numbers straight through the registry, and the tests then call a setter and
 * read the slices back. Refusals are checked in two parts: the message in the Error, and a copy of
 * the state taken before the call compared with one taken after. Because a setter does nothing
 * when handed an Error that is already set, a test that expects a new message starts from a fresh
 * one.
 */
#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"
#include "soft/tavik_soft_recentering.h"
#include "soft/tavik_soft_setters.h"

#include <world/tavik_common_components.h>
#include <tavik/actor.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace soft_setters_test {

template <TimeStep S>
using X = soft::DisplacementSlice<S>;
template <TimeStep S>
using V = soft::VelocitySlice<S>;

class SoftSettersTest : public test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::ReferenceTetShape());
        Error error;
        actor = scene->CreateSoftActor(params, error);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use actor without
        // checking it for null.
        ASSERT_NE(actor, nullptr) << error.message;
        // The actor handle's value is the entity id, which lets the tests reach the components
        // behind the public actor calls.
        e = entt::entity(uint32_t(actor->GetHandle().value));
        // a state that is not zero anywhere, and a history to clear
        for (int i = 0; i < 12; ++i) {
            // The four factors keep the slices apart at any one index: entry 0 holds 0.1, 0.2, 0.3
            // and 0.4, so a value written to the wrong slice shows up.
            R().get<X<TimeStep::Current>>(e).value(i) = 0.1f * float(i + 1);
            R().get<X<TimeStep::Previous>>(e).value(i) = 0.2f * float(i + 1);
            R().get<V<TimeStep::Current>>(e).value(i) = 0.3f * float(i + 1);
            R().get<V<TimeStep::Previous>>(e).value(i) = 0.4f * float(i + 1);
        }
        R().get<CIntegrationDisplacementSlices>(e).prevSteps.resize(1);
    }
    entt::registry& R() { return scene->GetRegistry(); }
    // Returns a copy, so a result taken before a setter runs still holds the old numbers
    // afterwards.
    template <typename Slice>
    std::vector<float> Values() {
        const auto& v = R().get<Slice>(e).value;
        return std::vector<float>(v.data(), v.data() + v.Rows());
    }
    // Joins the four slices into 48 floats, 4 times 12. All four components must exist, so a test
    // that removes one reads the remaining slice through Values instead.
    std::vector<float> State() {
        std::vector<float> s;
        for (const std::vector<float>& v : {Values<X<TimeStep::Current>>(), Values<X<TimeStep::Previous>>(),
                                            Values<V<TimeStep::Current>>(), Values<V<TimeStep::Previous>>()})
            s.insert(s.end(), v.begin(), v.end());
        return s;
    }
    Actor* actor = nullptr;
    entt::entity e{};
};

// The rest coordinates as node positions leave both displacement slices zero, the velocities
// untouched and the history cleared.
TEST_F(SoftSettersTest, RestPositionsGiveZeroDisplacements) {
    // Four nodes with x, y, z in turn. Displacement is position minus rest coordinate, so equal
    // inputs give exactly zero and the comparisons below need no tolerance.
    const std::vector<float> rest{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<float> velocities = Values<V<TimeStep::Current>>();
    Error error;
    actor->SetNodePositionsLocal(Span<const float>(rest.data(), rest.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Values<X<TimeStep::Current>>(), std::vector<float>(12, 0.0f));
    EXPECT_EQ(Values<X<TimeStep::Previous>>(), std::vector<float>(12, 0.0f));
    EXPECT_EQ(Values<V<TimeStep::Current>>(), velocities);
    EXPECT_TRUE(R().get<CIntegrationDisplacementSlices>(e).prevSteps.empty());
}

struct BadSpan {
    const char* name;
    int length;
    float bad;  // written at entry 3 when not 0
    const char* message;
};

// Refused spans change nothing; the first error wins (a short span with an infinity reports the
// length).
TEST_F(SoftSettersTest, RefusedSpansChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const BadSpan positions[] = {{"nan", 12, nan, "Node positions must be finite."},
                                 {"short", 11, 0, "Array size mismatch"},
                                 {"short with infinity", 11, inf, "Array size mismatch"}};
    const BadSpan velocities[] = {{"nan", 12, nan, "Node velocities must be finite."},
                                  {"long", 13, 0, "Array size mismatch"},
                                  {"infinity", 12, -inf, "Node velocities must be finite."}};
    const std::vector<float> before = State();
    for (bool isPosition : {true, false})
        for (const BadSpan& c : isPosition ? Span<const BadSpan>(positions) : Span<const BadSpan>(velocities)) {
            SCOPED_TRACE(std::string(isPosition ? "positions " : "velocities ") + c.name);
            std::vector<float> values(size_t(c.length), 0.5f);
            // NaN compares unequal to 0, so this test lets it through as well as the infinities.
            // Index 3 exists in the shortest span used, which has 11 entries.
            if (c.bad != 0) values[3] = c.bad;
            Error error;
            if (isPosition)
                actor->SetNodePositionsLocal(Span<const float>(values.data(), values.size()), error);
            else
                actor->SetNodeVelocitiesLocal(Span<const float>(values.data(), values.size()), error);
            EXPECT_STREQ(error.message, c.message);
            // Exact comparison is enough here, and a NaN that leaked into a slice would also fail
            // it, since NaN never equals itself.
            EXPECT_EQ(State(), before);
        }
}

// A missing velocity slice is found before either slice is written: nothing changes.
TEST_F(SoftSettersTest, AMissingVelocitySliceLeavesTheOtherUntouched) {
    const std::vector<float> previous = Values<V<TimeStep::Previous>>();
    // The current slice goes and the previous one stays, so a setter that wrote before looking up
    // both would be caught by the changed previous values.
    R().remove<V<TimeStep::Current>>(e);
    Error error;
    SetZeroVelocities(R(), e, error);
    EXPECT_STREQ(error.message, "Requires CVelocitySlice<real, TimeStep::Current>.");
    EXPECT_EQ(Values<V<TimeStep::Previous>>(), previous);
    // No entry of the previous slice is 1 (they run 0.4, 0.8, 1.2 and on), so a stray write can't
    // go unnoticed.
    const std::vector<float> values(12, 1.0f);
    Error again;
    SetNodeVelocitiesLocal(R(), e, Span<const float>(values.data(), values.size()), again);
    EXPECT_STREQ(again.message, "Requires CVelocitySlice<real, TimeStep::Current>.");
    EXPECT_EQ(Values<V<TimeStep::Previous>>(), previous);
}

TEST_F(SoftSettersTest, SoftSkinnedPartsRefuseNodeValues) {
    // The tag alone makes the setters refuse; the actor was created as an ordinary soft actor.
    R().emplace<TagSoftSkinnedActor>(e);
    const std::vector<float> before = State();
    const std::vector<float> values(12, 0.0f);
    Error error;
    actor->SetNodePositionsLocal(Span<const float>(values.data(), values.size()), error);
    EXPECT_STREQ(error.message, "SetNodePositionsLocal is not supported for soft-skinned actors.");
    Error velocityError;
    actor->SetNodeVelocitiesLocal(Span<const float>(values.data(), values.size()), velocityError);
    EXPECT_STREQ(velocityError.message, "SetNodeVelocitiesLocal is not supported for soft-skinned actors.");
    EXPECT_EQ(State(), before);
    // the reset works on them
    Error resetError;
    actor->Reset(resetError);
    EXPECT_TRUE(resetError.IsOK());
    EXPECT_EQ(State(), std::vector<float>(48, 0.0f));
}

TEST_F(SoftSettersTest, AnEarlierErrorLeavesEverySetterIdle) {
    const std::vector<float> before = State();
    // The right length and finite, so the earlier error is the one thing that can stop these
    // calls.
    const std::vector<float> values(12, 0.0f);
    Error error;
    error.SetFirstError("earlier", __FILE__, __LINE__);
    actor->Reset(error);
    actor->SetNodePositionsLocal(Span<const float>(values.data(), values.size()), error);
    actor->SetNodeVelocitiesLocal(Span<const float>(values.data(), values.size()), error);
    EXPECT_STREQ(error.message, "earlier");
    EXPECT_EQ(State(), before);
}

// A rigid actor has none of the slices: the reset reports the displacement slice and stops there.
TEST_F(SoftSettersTest, ARigidActorHasNoNodeState) {
    RigidActorParams params;
    // The expected message describes the actor as static, so it depends on this flag and on no
    // name being set.
    params.isStatic = true;
    params.shape = test::Register(*static_cast<ContextImpl*>(context), test::MakeSphere());
    Error error;
    Actor* rigid = scene->CreateRigidActor(params, error);
    ASSERT_NE(rigid, nullptr) << error.message;
    rigid->Reset(error);
    EXPECT_STREQ(error.message, "CDisplacementSlice<real, TimeStep::Current> required. The actor given is an "
                                "unnamed static rigid actor; the call needs a soft or shell actor (one with "
                                "node displacements).");
}

}  // namespace soft_setters_test
}  // namespace tavik
