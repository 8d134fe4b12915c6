/*
 * Creates, looks up, walks and destroys constraints in a scene and checks the registry behind it.
 * The fixture's initializer fills the entity that CreateConstraintImpl hands it and can then
 * report a failure, so accepted and undone creations run through the same path. Handles hold the
 * scene id above a 32-bit entity identifier, and the tests build them and take them apart on that
 * layout. Actors come first, because a constraint is entered in the member list of the actors it
 * names.
 */
#include <constraint/tavik_constraint.h>

#include <support/log_capture.h>
#include <support/test_actor_kind.h>

#include <tavik/constraint.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavik::tavik_scene_constraints_test {

class SceneConstraintsTest : public test::TestActorSceneFixture {
protected:
    // A test initializer naming `actors`; with `failure` it reports that after filling the entity.
    static SceneImpl::ConstraintInit Init(std::vector<entt::entity> actors, const char* failure = nullptr) {
        // Both are captured by value, so the initializer works after Init has returned. Of failure
        // just the pointer is copied, so its text must outlive the call, as a string literal does.
        return [actors, failure](entt::registry& registry, entt::entity e, Error& error) {
            CConstraintInfo& info = registry.emplace<CConstraintInfo>(e);
            // The count decides, not whether the actors differ: {a} gives a pivot, while {a, a}
            // has size 2 and gives a spherical joint.
            info.type = actors.size() == 1 ? ConstraintType::RigidPivotPosition : ConstraintType::RigidSphericalJoint;
            info.actors = actors;
            info.actorDofs.resize(actors.size());
            info.actorTargets.resize(actors.size());
            // Set last, when the component is already on the entity, so that a failed creation has
            // something to undo.
            if (failure != nullptr) error.SetFirstError(failure, __FILE__, __LINE__);
        };
    }
    Constraint* NewConstraint(std::vector<entt::entity> actors) {
        Error error;
        Constraint* constraint = scene->CreateConstraintImpl(Init(std::move(actors)), error);
        // ASSERT macros need a void function, so a failure is recorded here and the pointer,
        // perhaps null, still goes back to the caller.
        EXPECT_TRUE(error.IsOK()) << error.message;
        return constraint;
    }
    static ConstraintHandle HandleOfEntity(uint64_t sceneId, entt::entity e) {
        // The id has to be 64 bits wide before the shift. Scene 2 and entity 5 give 0x200000005.
        return ConstraintHandle{{(sceneId << 32) | entt::to_integral(e)}};
    }
};

// a refused creation (here: no actors named) reports its reason, keeps an earlier error and leaves
// no entity behind
TEST_F(SceneConstraintsTest, RefusedCreationsLeaveNothingBehind) {
    using Create = std::function<Constraint*(Scene&, Error&)>;
    struct Case {
        Create create;
        const char* message;
    };
    const Case cases[] = {
        {[](Scene& s, Error& e) { return s.CreateRodElementRotationToRigidConstraint({}, e); },
         "Invalid ActorHandle."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Error error;
        EXPECT_EQ(c.create(*scene, error), nullptr);
        EXPECT_STREQ(error.message, c.message);
        // an earlier error is kept
        Error earlier;
        earlier.SetFirstError("earlier", __FILE__, __LINE__);
        EXPECT_EQ(c.create(*scene, earlier), nullptr);
        EXPECT_STREQ(earlier.message, "earlier");
    }
    // the scene's own entity is the only live one: a refused constraint's entity was released
    size_t live = 0;
    // An identifier is a 20-bit index with the version above it, and valid() refuses an outdated
    // version. So the current version is joined to the index: index 1 at version 1 becomes
    // 0x100001.
    for (uint32_t i = 0; i < uint32_t(Registry().entity_list_size()); ++i)
        live += Registry().valid(entt::entity(i | (Registry().current(entt::entity(i)) << 20))) ? 1 : 0;
    EXPECT_EQ(live, 1u);
    EXPECT_EQ(scene->GetNumConstraints(), 0);
}

TEST_F(SceneConstraintsTest, ACreatedConstraintIsListedOnceOnEachOfItsActors) {
    const entt::entity a = NewActor();
    const entt::entity b = NewActor();
    Constraint* joint = NewConstraint({a, b});
    Constraint* pivot = NewConstraint({a, a});  // one actor named twice
    ASSERT_NE(joint, nullptr);
    ASSERT_NE(pivot, nullptr);
    EXPECT_EQ(scene->GetNumConstraints(), 2);
    EXPECT_EQ(scene->GetConstraint(joint->GetHandle()), joint);
    // The narrowing cast drops the scene id in the upper half and leaves the entity identifier.
    const auto e = static_cast<entt::entity>(static_cast<uint32_t>(joint->GetHandle().value));
    const auto p = static_cast<entt::entity>(static_cast<uint32_t>(pivot->GetHandle().value));
    // The list is in creation order, and p stands in it once although the pivot names a twice.
    EXPECT_EQ(Registry().get<CConstraintMemberInfo>(a).constraints, (std::vector<entt::entity>{e, p}));
    EXPECT_EQ(Registry().get<CConstraintMemberInfo>(b).constraints, std::vector<entt::entity>{e});
    EXPECT_TRUE(Registry().all_of<TagEnsureEntityInCompound>(e));
    EXPECT_TRUE(Registry().all_of<TagFullyInitialized>(e));
    EXPECT_EQ(joint->GetType(), ConstraintType::RigidSphericalJoint);
    ASSERT_EQ(joint->GetNumActors(), 2);
    EXPECT_EQ(joint->GetActor(1), scene->GetActor(HandleOf(b)));

    // removed from the doubly named actor once, without a failed check
    scene->DestroyConstraint(pivot);
    EXPECT_EQ(Registry().get<CConstraintMemberInfo>(a).constraints, std::vector<entt::entity>{e});
    scene->DestroyConstraint(joint->GetHandle());
    // With its last constraint gone, the actor loses the component itself rather than keeping an
    // empty list.
    EXPECT_FALSE(Registry().all_of<CConstraintMemberInfo>(a));
    EXPECT_EQ(scene->GetNumConstraints(), 0);
    // The cast selects the pointer overload, as there is another one that takes a handle.
    scene->DestroyConstraint(static_cast<Constraint*>(nullptr));
}

TEST_F(SceneConstraintsTest, AFailedInitializerLeavesNothingBehind) {
    const entt::entity a = NewActor();
    // Counted after the actor is made, so that any difference at the end comes from the
    // constraint.
    const size_t before = NumLiveEntities();
    Error error;
    EXPECT_EQ(scene->CreateConstraintImpl(Init({a}, "bad pivot"), error), nullptr);
    EXPECT_STREQ(error.message, "bad pivot");
    EXPECT_EQ(scene->GetNumConstraints(), 0);
    EXPECT_EQ(NumLiveEntities(), before);
    EXPECT_FALSE(Registry().all_of<CConstraintMemberInfo>(a));
    // the next constraint reuses the index with a higher version
    Constraint* next = NewConstraint({a});
    // The version sits in bits 20 to 31 and the mask cuts off the scene id above it. Releasing an
    // entity raises its version, so 0x100002 gives 1, while an index never used before would give
    // 0.
    EXPECT_EQ((next->GetHandle().value >> 20) & 0xFFF, 1u);
}

TEST_F(SceneConstraintsTest, LookupsAnswerNullForEveryOtherHandle) {
    const entt::entity a = NewActor();
    Constraint* constraint = NewConstraint({a});
    const ConstraintHandle handle = constraint->GetHandle();
    test::LogCapture log;
    EXPECT_EQ(scene->GetConstraint(ConstraintHandle{}), nullptr);
    EXPECT_EQ(scene->GetConstraint(HandleOfEntity(scene->GetHandle().value, a)), nullptr);  // an actor
    scene->DestroyConstraint(handle);
    EXPECT_EQ(scene->GetConstraint(handle), nullptr);
    // A stale handle of this scene is ignored silently, as the empty log below shows.
    scene->DestroyConstraint(handle);
    EXPECT_TRUE(log.Lines().empty());

    // The entity part is the same as for the actor above; the different upper half alone must
    // bring the warnings.
    const ConstraintHandle foreign = HandleOfEntity(context->CreateScene("other")->GetHandle().value, a);
    EXPECT_EQ(scene->GetConstraint(foreign), nullptr);
    scene->DestroyConstraint(foreign);
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              (std::vector<std::string>{
                  "Ignoring attempt to get a constraint using a ConstraintHandle from a different scene.\n",
                  "Ignoring attempt to destroy a constraint using a ConstraintHandle from a different scene.\n"}));
}

TEST_F(SceneConstraintsTest, ForEachConstraintVisitsTheLastStoredFirst) {
    const entt::entity a = NewActor();
    // A braced list is evaluated from left to right, so made is in creation order.
    const std::vector<Constraint*> made = {NewConstraint({a}), NewConstraint({a}), NewConstraint({a})};
    std::vector<Constraint*> visited;
    scene->ForEachConstraint([&](Constraint* c) { visited.push_back(c); });
    EXPECT_EQ(visited, (std::vector<Constraint*>{made[2], made[1], made[0]}));
    std::vector<const Constraint*> constVisited;
    // as_const selects the const overload, which hands out pointers to const.
    std::as_const(*scene).ForEachConstraint([&](Constraint const* c) { constVisited.push_back(c); });
    EXPECT_EQ(constVisited.size(), 3u);
}

}  // namespace tavik::tavik_scene_constraints_test
