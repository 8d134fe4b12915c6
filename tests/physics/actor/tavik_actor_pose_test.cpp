// Placing an actor: links refused and left in place, other frames set with their history dropped,
// rigid bodies moved with their centre of mass.
#include <actor/tavik_actor_pose.h>
#include <world/tavik_common_components.h>

#include <tavik/actor.h>
#include <tavik_core/integration/integration_bundle.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavik {
namespace actor_pose_test {

// These tests work on the scene's entity registry directly, so they can check components that the
// Actor interface does not show.
class ActorPose : public test::SceneFixture {
protected:
    entt::registry& Registry() { return scene->GetRegistry(); }
    // A bare actor frame whose step bounds need no relaxation.
    entt::entity Frame() {
        // The root transform starts as the identity and the flag as false, so a change in either
        // one comes from the call under test.
        const entt::entity e = Registry().create();
        Registry().emplace<CRootTransform>(e);
        Registry().emplace<CConservativeStepBounds>(e).needsNextStepRelaxation = false;
        return e;
    }
};

// The rotation comes first, as x, y, z, w, then the translation: a quarter turn about z and a move
// to (1, 2, 3).
const TransformRT kMoved{{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {1, 2, 3}};

TEST_F(ActorPose, LinksAreRefusedAndStayInPlace) {
    const entt::entity link = Frame();
    // The tag is the only difference from a plain frame, so it alone decides the refusal.
    Registry().emplace<TagArticulatedLinkActor>(link);
    Error error;
    SetActorRootTransform(Registry(), link, kMoved, error);
    EXPECT_STREQ(error.message, "You cannot set the transform of a link actor directly. Please use the articulated "
                                "actor's transform and pose instead.");
    // The refusal comes before any write: the frame is still the identity and no relaxation is
    // requested.
    EXPECT_EQ(Registry().get<CRootTransform>(link).worldFromLocal, TransformRT{});
    EXPECT_FALSE(Registry().get<CConservativeStepBounds>(link).needsNextStepRelaxation);
}

TEST_F(ActorPose, FramesAreSetAndTheirHistoryDropped) {
    const entt::entity frame = Frame();
    Error earlier;
    earlier.SetFirstError("earlier", __FILE__, __LINE__);
    // An Error that already holds a message turns the call into a no-op, so a chain of calls
    // sharing one Error stops changing the scene after the first failure.
    SetActorRootTransform(Registry(), frame, kMoved, earlier);
    EXPECT_EQ(Registry().get<CRootTransform>(frame).worldFromLocal, TransformRT{});

    Error error;
    SetActorRootTransform(Registry(), frame, kMoved, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Registry().get<CRootTransform>(frame).worldFromLocal, kMoved);
    // Frame() created the flag as false; a successful move sets it, so the next step relaxes
    // bounds that belonged to the old place.
    EXPECT_TRUE(Registry().get<CConservativeStepBounds>(frame).needsNextStepRelaxation);
}

TEST_F(ActorPose, RigidBodiesMoveTheirCentreOfMass) {
    RigidActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                  test::MeshShape(*test::BoxSurface({0.5f, 1.0f, 0.25f})));
    Error error;
    Actor* box = scene->CreateRigidActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The low 32 bits of the handle's value are the actor's entity in the registry, which leads
    // from the public Actor to its components.
    const entt::entity e = entt::entity(uint32_t(box->GetHandle().value));
    SetActorRootTransform(Registry(), e, kMoved, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The root transform must come back exactly as given, while the translation of the centre of
    // mass is derived from it and gets a tolerance.
    EXPECT_EQ(box->GetRootTransform(), kMoved);
    // the box is centred on its frame: its centre of mass lands on the translation, up to rounding
    const TransformRT& com = Registry().get<CRigidState<TimeStep::Current>>(e).value;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(com.translation[i], kMoved.translation[i], 1e-6f) << i;
    EXPECT_EQ(com.rotation, kMoved.rotation);
}

TEST_F(ActorPose, NonFiniteTransformsMoveNothing) {
    RigidActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                  test::MeshShape(*test::BoxSurface({0.5f, 1.0f, 0.25f})));
    Error created;
    Actor* box = scene->CreateRigidActor(params, created);
    ASSERT_TRUE(created.IsOK()) << created.message;
    const entt::entity rigid = entt::entity(uint32_t(box->GetHandle().value));
    const entt::entity frame = Frame();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The bad value sits in the rotation or in the translation, with the other part finite, so
    // checking just one of the two would let a case through.
    const TransformRT bad[] = {
        {{nan, 0, 0, 1}, {0, 0, 0}},
        {{0, 0, 0, 1}, {0, -inf, 0}},
        {{0, 0, inf, 1}, {1, 2, 3}},
    };
    for (const TransformRT& transform : bad) {
        for (const entt::entity e : {frame, rigid}) {
            // This is a copy on purpose: a reference into the registry would follow any change,
            // and the comparison below would then always hold.
            const TransformRT before = Registry().get<CRootTransform>(e).worldFromLocal;
            Error error;
            SetActorRootTransform(Registry(), e, transform, error);
            EXPECT_STREQ(error.message, "Root transform values must be finite.");
            EXPECT_EQ(Registry().get<CRootTransform>(e).worldFromLocal, before);
        }
        // Also a copy, taken after the refused root move and compared after the refused
        // centre-of-mass move.
        const TransformRT com = Registry().get<CRigidState<TimeStep::Current>>(rigid).value;
        Error error;
        // The centre of mass has its own setter with its own finiteness check and message, so it
        // is tested apart from the root transform.
        box->SetCenterOfMassTransform(transform, error);
        EXPECT_STREQ(error.message, "Center-of-mass transform values must be finite.");
        EXPECT_EQ(Registry().get<CRigidState<TimeStep::Current>>(rigid).value, com);
    }
    // After all three refusals the frame has no relaxation pending, so a rejected transform leaves
    // the step bounds alone too.
    EXPECT_FALSE(Registry().get<CConservativeStepBounds>(frame).needsNextStepRelaxation);
}

}  // namespace actor_pose_test
}  // namespace tavik
