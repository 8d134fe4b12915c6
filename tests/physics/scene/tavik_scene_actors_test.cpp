/*
 * Checks how a scene creates, finds and destroys actors, mostly by counting what is left in its
 * entity registry. Test actor kinds go through `CreateActorImpl`, where a hook can add or remove
 * components or make further objects, and a failure text makes the creation fail. The tests then
 * compare handles, islands, constraints and contact-filter entries with what was there before.
 * Others capture the log or the assertion reports, to see which misuse is named and which is
 * passed over in silence.
 */
#include <actor/tavik_actor.h>
#include <constraint/tavik_constraint.h>
#include <contact/tavik_contact_filter.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>

#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <support/test_actor_kind.h>

#include <tavik/constraint.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tavik_scene_actors_test {

class SceneActorsTest : public test::TestActorSceneFixture {
protected:
    // A constraint between `a` and `b` made through the scene's frame with a test initializer.
    Constraint* NewConstraint(entt::entity a, entt::entity b) {
        Error error;
        // The initializer runs on the new constraint's entity and fills in only the bookkeeping
        // these tests need, with no real joint behind it.
        Constraint* constraint = scene->CreateConstraintImpl(
            [a, b](entt::registry& registry, entt::entity e, Error&) {
                CConstraintInfo& info = registry.emplace<CConstraintInfo>(e);
                info.type = ConstraintType::RigidSphericalJoint;
                info.actors = {a, b};
                // The degrees of freedom and the targets run parallel to `actors`, one entry for
                // each end, so all three have size 2.
                info.actorDofs.resize(2);
                info.actorTargets.resize(2);
            },
            error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return constraint;
    }
    // Packs a handle by hand: the scene's id in the upper 32 bits, the version from bit 20 and the
    // entity index in the low 20. Scene 1, version 1, index 1 gives 0x100100001. Nothing is
    // masked, so an index of 2^20 or more would run into the version.
    static ActorHandle Handle(uint64_t sceneId, uint32_t version, uint32_t index) {
        return ActorHandle{{(sceneId << 32) | (uint64_t{version} << 20) | index}};
    }
};

TEST_F(SceneActorsTest, CreatedActorsGetHandlesOfTheSceneAndTheirEntity) {
    const uint64_t id = scene->GetHandle().value;
    Error error;
    Actor* first = scene->CreateActorImpl(test::TestActorKind({.name = "first"}), error);
    Actor* second = scene->CreateActorImpl(test::TestActorKind({}), error);
    Actor* ground = scene->CreateActorImpl(test::TestActorKind({.isStatic = true}), error);
    ASSERT_TRUE(error.IsOK());
    // entity 0 is the scene's own; each dynamic actor's island takes the index after it
    EXPECT_EQ(first->GetHandle().value, (id << 32) | 1);
    // The first actor has index 1 and its island 2, so the second gets 3 and its island 4. The
    // static actor then gets 5 and has no island. The versions are still 0, which is why the index
    // alone fills the lower half.
    EXPECT_EQ(second->GetHandle().value, (id << 32) | 3);
    EXPECT_EQ(ground->GetHandle().value, (id << 32) | 5);
    for (Actor* actor : {first, second, ground}) EXPECT_EQ(scene->GetActor(actor->GetHandle()), actor);
    EXPECT_STREQ(first->GetName(), "first");
    EXPECT_EQ(first->GetType(), ActorType::Rigid);
    EXPECT_EQ(first->GetScene(), scene);
    EXPECT_EQ(first->GetContext(), context);
    EXPECT_EQ(scene->GetNumActors(), 3);
    EXPECT_TRUE(Registry().all_of<TagFullyInitialized>(EntityOf(first)));
    EXPECT_EQ(IslandOf(EntityOf(ground)), entt::null);
}

TEST_F(SceneActorsTest, ACreationWithAnEarlierErrorCreatesNothing) {
    Error error;
    // The error is set before the call: a creation handed a failed Error must do nothing and keep
    // the first message.
    error.SetFirstError("earlier", __FILE__, __LINE__);
    EXPECT_EQ(scene->CreateActorImpl(test::TestActorKind({}), error), nullptr);
    EXPECT_STREQ(error.message, "earlier");
    // The one entry is the scene's own entity. The list would also show an entity that had been
    // made and destroyed again, so this proves that none was ever made.
    EXPECT_EQ(Registry().entity_list_size(), 1u);
    EXPECT_EQ(scene->GetNumActors(), 0);
}

TEST_F(SceneActorsTest, AFailedCreationLeavesNoEntityAndRecyclesTheIndexWithAHigherVersion) {
    Error error;
    EXPECT_EQ(scene->CreateActorImpl(test::TestActorKind({.failure = "refused by the kind"}), error), nullptr);
    EXPECT_STREQ(error.message, "refused by the kind");
    // NumLiveEntities leaves out the scene's own entity, so 0 means that the failed actor and its
    // island are both gone.
    EXPECT_EQ(NumLiveEntities(), 0u);
    EXPECT_EQ(scene->GetNumActors(), 0);
    EXPECT_EQ(NumIslands(), 0u);

    // A fresh Error is needed, since the failed one would stop this creation before it began.
    Error ok;
    Actor* actor = scene->CreateActorImpl(test::TestActorKind({}), ok);
    ASSERT_NE(actor, nullptr);
    // Index 1 is used again, now with version 1. A handle kept from the failed attempt carries
    // version 0 and so cannot reach the new actor.
    EXPECT_EQ(actor->GetHandle(), Handle(scene->GetHandle().value, 1, 1));
    // the failed creation's handle names nothing
    EXPECT_EQ(scene->GetActor(Handle(scene->GetHandle().value, 0, 1)), nullptr);
}

TEST_F(SceneActorsTest, AFailedCreationUndoesEverythingItMadeOnTheWay) {
    // The bystander exists before the failing creation and must survive it unchanged. Because the
    // constraints and the filter entry below involve it, leftovers would show up on it.
    const entt::entity bystander = NewActor();
    const size_t entitiesBefore = NumLiveEntities();
    int nested = 0;
    // the kind makes a member actor of its own and a constraint to the bystander, then fails
    test::TestActorParams params;
    // The hook runs inside the outer CreateActorImpl, so the member actor is a complete creation
    // nested in an unfinished one.
    params.extra = [&](entt::registry&, entt::entity e, Error& error) {
        Actor* member = scene->CreateActorImpl(test::TestActorKind({}), error);
        ASSERT_NE(member, nullptr);
        ++nested;
        // One constraint hangs on the unfinished actor and the next on its member, so the undoing
        // has to follow both.
        NewConstraint(e, bystander);
        NewConstraint(EntityOf(member), bystander);
        Error switches;
        scene->EnableActorContactSymmetric(member->GetHandle(), HandleOf(bystander), false, IncludeNestedActors::No,
                                           switches);
        EXPECT_TRUE(switches.IsOK());
    };
    params.failure = "the kind gives up";
    Error error;
    EXPECT_EQ(scene->CreateActorImpl(test::TestActorKind(params), error), nullptr);
    // This shows that the hook ran before the failure. Otherwise the counts below would hold
    // without anything having been undone.
    EXPECT_EQ(nested, 1);
    EXPECT_STREQ(error.message, "the kind gives up");
    EXPECT_EQ(NumLiveEntities(), entitiesBefore);
    EXPECT_EQ(scene->GetNumActors(), 1);
    EXPECT_EQ(scene->GetNumConstraints(), 0);
    EXPECT_EQ(NumIslands(), 1u);
    // The component itself must be gone, not merely left with an empty list.
    EXPECT_FALSE(Registry().all_of<CConstraintMemberInfo>(bystander));
    EXPECT_TRUE(Registry().ctx().find<CContactFilterTable>()->disabledEntityPairs.empty());
}

TEST_F(SceneActorsTest, DestroyingAnActorDestroysItsConstraintsAndFilterEntries) {
    const entt::entity a = NewActor();
    const entt::entity b = NewActor();
    const entt::entity c = NewActor();
    // The three constraints form a triangle, a-b, c-a and b-c. Destroying `a` takes two of them
    // with it, leaving `b` and `c` with one each.
    NewConstraint(a, b);
    NewConstraint(c, a);
    Constraint* kept = NewConstraint(b, c);
    ASSERT_EQ(scene->GetNumConstraints(), 3);
    Error error;
    scene->EnableActorContactSymmetric(HandleOf(a), HandleOf(b), false, IncludeNestedActors::No, error);
    // The entry for b and c does not involve `a` and must stay, while the one for a and b must go.
    scene->EnableActorContactAsymmetric(HandleOf(b), HandleOf(c), false, IncludeNestedActors::No, error);
    ASSERT_TRUE(error.IsOK());
    // The island is looked up while `a` still exists, as it cannot be asked for through a
    // destroyed entity.
    const entt::entity islandA = IslandOf(a);

    scene->DestroyActor(HandleOf(a));
    EXPECT_EQ(scene->GetNumActors(), 2);
    EXPECT_EQ(scene->GetNumConstraints(), 1);
    EXPECT_EQ(Registry().get<CConstraintMemberInfo>(b).constraints.size(), 1u);
    EXPECT_EQ(Registry().get<CConstraintMemberInfo>(c).constraints.size(), 1u);
    EXPECT_EQ(scene->GetConstraint(kept->GetHandle()), kept);
    const auto& pairs = Registry().ctx().find<CContactFilterTable>()->disabledEntityPairs;
    EXPECT_EQ(pairs.size(), 1u);
    EXPECT_TRUE(pairs.contains({b, c}));
    EXPECT_FALSE(Registry().valid(islandA));
    EXPECT_EQ(scene->GetActor(HandleOf(a)), nullptr);

    // the other ends lose their lists with their last constraint
    scene->DestroyActor(HandleOf(b));
    EXPECT_EQ(scene->GetNumConstraints(), 0);
    EXPECT_FALSE(Registry().all_of<CConstraintMemberInfo>(c));
}

TEST_F(SceneActorsTest, DestroyingTwiceAndOtherHandlesAreHarmless) {
    const entt::entity a = NewActor();
    // The handle is taken while the actor is alive and then used after its end, as a caller
    // holding on to it would.
    const ActorHandle handle = HandleOf(a);
    test::LogCapture log;
    scene->DestroyActor(handle);
    scene->DestroyActor(handle);
    scene->DestroyActor(ActorHandle{});
    EXPECT_EQ(scene->GetActor(ActorHandle{}), nullptr);
    EXPECT_EQ(scene->GetActor(handle), nullptr);
    EXPECT_EQ(scene->GetNumActors(), 0);
    EXPECT_TRUE(log.Lines().empty());

    // Index 1 with version 0 is what the first actor here had, so only the scene part marks this
    // handle as foreign. The other scene has no actor at all, and the warning must still come.
    const ActorHandle foreign{{(context->CreateScene("other")->GetHandle().value << 32) | 1}};
    scene->DestroyActor(foreign);
    EXPECT_EQ(scene->GetActor(foreign), nullptr);
    EXPECT_EQ(
        log.Texts(LogChannel::Warning),
        (std::vector<std::string>{"Ignoring attempt to destroy an actor using an ActorHandle from a different scene.\n",
                                  "Ignoring attempt to get an actor using an ActorHandle from a different scene.\n"}));
}

TEST_F(SceneActorsTest, ALinkOfAnArticulatedActorIsNotDestroyedAlone) {
    const entt::entity owner = NewActor();
    test::TestActorParams params;
    params.extra = [](entt::registry& registry, entt::entity e, Error&) {
        registry.emplace<TagArticulatedLinkActor>(e);
    };
    const entt::entity link = NewActor(params);
    // The new actor came with an island of its own. It is taken out of that before it is made a
    // member of `owner`.
    island::RemoveActor(Registry(), link);
    Registry().emplace<CGroupMemberInfo>(link, CGroupMemberInfo{owner});
    test::LogCapture log;
    scene->DestroyActor(HandleOf(link));
    // The refusal leaves both the link's entity and the actor count as they were.
    EXPECT_TRUE(Registry().valid(link));
    EXPECT_EQ(scene->GetNumActors(), 2);
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Articulated links cannot be destroyed individually. Please destroy the entire "
                                       "articulated actor instead.\n"});
}

TEST_F(SceneActorsTest, TheCompositionCheckNamesWhatANewActorLacks) {
    test::AssertCapture capture;
    test::TestActorParams params;
    params.extra = [](entt::registry& registry, entt::entity e, Error&) {
        // No report about this removal is expected, because the same hook makes the actor static.
        // The next test removes it from a dynamic actor, where it is reported.
        registry.remove<CConvergenceStatus>(e);
        // The tag alone brings in the contact components that are required with it, so their
        // absence accounts for seven of the eight reports. The other is about the static tag
        // beside it.
        registry.emplace<TagUseContact>(e);
        registry.emplace<TagStaticActor>(e);
    };
    NewActor(params);
    const auto reports = capture.Reports();
    std::vector<std::string> expressions;
    for (const auto& report : reports) expressions.push_back(report.expression + " | " + report.message);
    EXPECT_EQ(expressions,
              (std::vector<std::string>{
                  "_registry.all_of<CBoundingVolume<TimeStep::Previous>>(e) | Missing required component",
                  "_registry.all_of<CBoundingVolume<TimeStep::Current>>(e) | Missing required component",
                  "_registry.all_of<CContactLayer>(e) | Missing required component",
                  "_registry.all_of<CContactParams>(e) | Missing required component",
                  "!_registry.any_of<TagStaticActor>(e) | Static actor should not have TagUseContact",
                  "_registry.all_of<CConservativeStepBounds>(e) | Missing required component",
                  "_registry.all_of<CPotentialColliders<ContactType::Async>>(e) | Missing required component",
                  "_registry.all_of<CPotentialColliders<ContactType::Sync>>(e) | Missing required component"}));
}

TEST_F(SceneActorsTest, ADynamicActorWithoutConvergenceStatusFailsTheCompositionCheck) {
    test::AssertCapture capture;
    test::TestActorParams params;
    params.extra = [](entt::registry& registry, entt::entity e, Error&) { registry.remove<CConvergenceStatus>(e); };
    NewActor(params);
    // A single report also shows that the rest of the default test actor passes the check.
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "_registry.all_of<CConvergenceStatus>(e)");
    EXPECT_EQ(capture.Reports()[0].message, "Missing required CConvergenceStatus component.");
}

// A 6 x 6 dense actor matrix.
Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0> SolverBlock() {
    Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0> block;
    block.Resize(6, 6);
    return block;
}

// A solver block without convergence weights is named; with them, or with neither, nothing is.
TEST_F(SceneActorsTest, AnActorWithASolverBlockNeedsConvergenceWeights) {
    // One capture spans all the creations below, so the final count of 1 means that the later
    // actors added nothing.
    test::AssertCapture capture;
    test::TestActorParams params;
    params.extra = [](entt::registry& registry, entt::entity e, Error&) {
        registry.emplace<CActorSnle>(e, OwningMatrixVariant<float>(SolverBlock()));
    };
    NewActor(params);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression,
              "!_registry.all_of<CActorSnle>(e) || _registry.all_of<CActorConvergenceWeights>(e)");
    EXPECT_EQ(capture.Reports()[0].message,
              "Actors with CActorSnle must also have CActorConvergenceWeights, even if useInSolver = false at "
              "initialization.");

    // The same parameters are used again with a new hook, which adds the weights beside the block.
    params.extra = [](entt::registry& registry, entt::entity e, Error&) {
        registry.emplace<CActorSnle>(e, OwningMatrixVariant<float>(SolverBlock()));
        registry.emplace<CActorConvergenceWeights>(e);
    };
    NewActor(params);
    // The plain actor has neither block nor weights, which the rule allows: it asks for weights
    // only where there is a block.
    NewActor();
    EXPECT_EQ(capture.Reports().size(), 1u);
}

}  // namespace tavik::tavik_scene_actors_test
