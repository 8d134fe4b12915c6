/*
 * Small scenes of a few actors are driven through the island update, and the tests read back which
 * island each actor is in, how its dofs and poses are laid out, and which tags were set. Links
 * between actors come from collider lists that the tests write by hand, so no collision detection
 * decides the outcome. PreStep() runs the island update alone, while PreStepEcs runs the scene's
 * pre-step around it, which also uses up the change tags. Tests of group nesting and of the
 * threading limits skip the scene's actors and assemble bare entities in the registry.
 */
#include <constraint/tavik_compound.h>
#include <contact/tavik_contact_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <world/tavik_island_solver_state.h>
#include <step/tavik_step.h>

#include <support/test_actor_kind.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace tavik::tavik_island_test {

// Every test starts from a new scene with no islands. The helpers read the registry directly, so
// what they return holds only until the next pre-step, which may merge, split or destroy islands.
class IslandTest : public test::TestActorSceneFixture {
protected:
    // The pre-step's island update; offsets tags stay on for inspection.
    void PreStep() { island::PreStep(Registry()); }
    // The island has to be a live entity, since EnTT does not define component queries on a
    // destroyed one. Tests that may have lost the island ask valid() first.
    bool Changed(entt::entity island) { return Registry().all_of<TagIslandCompositionChanged>(island); }
    // Every island has the preconditioner its step needs, and one with members the semaphore its
    // members' tasks join on, which the pre-step of its change made.
    void ExpectEveryIslandReadyToStep() {
        // The semaphore is asked for only where there are members, because a forced scene without
        // actors has an empty island that joins no actor tasks.
        for (const entt::entity island : Registry().view<TagIsland>()) {
            EXPECT_NE(Registry().get<CIslandPreconditioner>(island).recyclingManager, nullptr);
            if (!Registry().get<CIslandMembers>(island).actors.empty()) {
                EXPECT_TRUE(Registry().get<CIslandSolverState>(island).actorTasks.has_value());
            }
        }
    }
    // The list is taken by value, so the caller's stays as it was. The comparison is on the whole
    // identifier, whose version bits lie above the index: a reused entity of index 5 and version 1
    // sorts after index 9 of version 0.
    std::vector<entt::entity> Sorted(std::vector<entt::entity> list) {
        std::sort(list.begin(), list.end(),
                  [](entt::entity a, entt::entity b) { return entt::to_integral(a) < entt::to_integral(b); });
        return list;
    }
};

// The island exists as soon as the actor does, without a pre-step, and starts out tagged as
// changed. The descendant lists are read only after a pre-step, which fills them from the members.
TEST_F(IslandTest, ANewActorGetsAFreshIslandOfItsOwn) {
    const entt::entity a = NewActor();
    const entt::entity island = IslandOf(a);
    // Fatal on failure, because the lines below use the island as a registry key and null is not a
    // valid one.
    ASSERT_NE(island, entt::null);
    EXPECT_TRUE(Registry().all_of<TagIsland>(island));
    EXPECT_EQ(MembersOf(island), std::vector<entt::entity>{a});
    EXPECT_FALSE(Registry().get<CIslandMemberInfo>(a).isNested);
    EXPECT_TRUE(Changed(island));
    const entt::entity b = NewActor();
    EXPECT_NE(IslandOf(b), island);
    EXPECT_EQ(NumIslands(), 2u);

    // the tag lasts until the next positive step's pre-step
    PreStepEcs(Registry());
    EXPECT_FALSE(Changed(island));
    EXPECT_EQ(Registry().get<CIslandDescendants>(island).actors, std::vector<entt::entity>{a});
    EXPECT_EQ(Registry().get<CIslandDescendants>(island).rigidActors, std::vector<entt::entity>{a});
}

// The pair is listed on b only, which is enough to merge both islands. The split then has to undo
// everything the merge did: membership, offsets and the number of islands.
TEST_F(IslandTest, IslandsMergeOverPotentialTwoWayPairsAndSplitAgain) {
    const entt::entity a = NewActor();
    const entt::entity b = NewActor();
    const entt::entity c = NewActor();
    const entt::entity islandA = IslandOf(a);
    SetColliders(b, {a});
    PreStep();
    EXPECT_EQ(IslandOf(a), IslandOf(b));
    EXPECT_NE(IslandOf(c), IslandOf(a));
    EXPECT_EQ(NumIslands(), 2u);
    // sorted by entity, laid out one after the other
    EXPECT_EQ(MembersOf(IslandOf(a)), (std::vector<entt::entity>{a, b}));
    // Each of these actors has 6 dofs and 7 pose values. With a first at 0, b begins at 6 and 7,
    // and the island's sizes are 2 * 6 = 12 and 2 * 7 = 14.
    EXPECT_EQ(Registry().get<CDofOffset>(b).dofsOffset, 6);
    EXPECT_EQ(Registry().get<CDofOffset>(b).posesOffset, 7);
    EXPECT_EQ(Registry().get<CIslandDofInfo>(IslandOf(a)).dofsSize, 12);
    EXPECT_EQ(Registry().get<CIslandDofInfo>(IslandOf(a)).posesSize, 14);

    // without the pair the island splits; the first listed actor keeps the island entity
    const entt::entity shared = IslandOf(a);
    // The empty list replaces the one that named a, so nothing links the two any more.
    SetColliders(b, {});
    PreStep();
    EXPECT_NE(IslandOf(a), IslandOf(b));
    EXPECT_EQ(IslandOf(a), shared);
    EXPECT_EQ(NumIslands(), 3u);
    // Offsets count from the start of the actor's own island, so b falls back from 6 to 0 once it
    // is alone.
    EXPECT_EQ(Registry().get<CDofOffset>(b).dofsOffset, 0);
    EXPECT_FALSE(Registry().valid(islandA));  // merged away into b's island
    ExpectEveryIslandReadyToStep();
}

// Neither a nor b names the other, so a split that looked only at direct pairs would part them.
// The partitions found from a and from b have to be united when c turns up in both.
TEST_F(IslandTest, PartitionsJoinedThroughAThirdActorEndInOneIsland) {
    const entt::entity a = NewActor();
    const entt::entity b = NewActor();
    const entt::entity c = NewActor();
    // one island of three, then the links: a-c and b-c (partitions 0 and 1 join under 0)
    island::SetForceSingleIsland(Registry(), true);
    PreStep();
    // Switched off before the links are set, so that the next pre-step has to partition an
    // existing island of three. Starting from three separate islands would test merging instead.
    island::SetForceSingleIsland(Registry(), false);
    SetColliders(a, {c});
    SetColliders(b, {c});
    PreStep();
    EXPECT_EQ(NumIslands(), 1u);
    EXPECT_EQ(IslandOf(a), IslandOf(b));
    EXPECT_EQ(IslandOf(b), IslandOf(c));
}

// No colliders are set, so each actor is a partition of its own. The first keeps the big island
// and the other four get new ones. With 6 dofs each, the last member lay at 4 * 6 = 24 in the
// shared island and has to return to 0.
TEST_F(IslandTest, FiveUntouchedActorsOfOneIslandSplitIntoFive) {
    std::vector<entt::entity> actors;
    for (int i = 0; i < 5; ++i) actors.push_back(NewActor());
    island::SetForceSingleIsland(Registry(), true);
    PreStep();
    const entt::entity big = IslandOf(actors[0]);
    EXPECT_EQ(NumIslands(), 1u);
    island::SetForceSingleIsland(Registry(), false);
    PreStep();
    EXPECT_EQ(NumIslands(), 5u);
    EXPECT_EQ(IslandOf(actors[0]), big);
    std::vector<entt::entity> islands;
    for (entt::entity a : actors) {
        islands.push_back(IslandOf(a));
        EXPECT_EQ(MembersOf(IslandOf(a)), std::vector<entt::entity>{a});
        EXPECT_EQ(Registry().get<CDofOffset>(a).dofsOffset, 0);
    }
    std::sort(islands.begin(), islands.end());
    // unique drops only neighbouring equals, which is why the list is sorted first. It returns the
    // end exactly when all five islands differ.
    EXPECT_EQ(std::unique(islands.begin(), islands.end()), islands.end());
}

// Both actors name the same ground, which would join them if a static actor counted as a link. The
// ground has no island before the pre-step and must not gain one by being touched.
TEST_F(IslandTest, StaticCollidersLinkNothing) {
    const entt::entity ground = NewActor({.isStatic = true});
    const entt::entity a = NewActor();
    const entt::entity b = NewActor();
    EXPECT_EQ(IslandOf(ground), entt::null);
    EXPECT_EQ(NumIslands(), 2u);
    SetColliders(a, {ground});
    SetColliders(b, {ground});
    PreStep();
    EXPECT_NE(IslandOf(a), IslandOf(b));
    EXPECT_EQ(IslandOf(ground), entt::null);
    EXPECT_EQ(NumIslands(), 2u);
}

// Islands list only top-level actors, so a contact of a nested member has to count as a contact of
// its compound. The links are set in both directions, once listed by the member and once by an
// actor that names the member.
TEST_F(IslandTest, ACompoundMemberTouchingAnActorKeepsItInTheCompoundIsland) {
    entt::registry& registry = Registry();
    const entt::entity member = NewActor();
    const entt::entity other = NewActor();
    const entt::entity outsider = NewActor();
    const entt::entity compound = registry.create();
    Error error;
    InitCompoundActor(registry, compound, error);
    AddActorToCompound(registry, compound, member, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(registry.get<CIslandMemberInfo>(member).isNested);
    EXPECT_EQ(IslandOf(member), IslandOf(compound));
    // The compound has 6 dofs as soon as it holds a member, and none again once it is emptied at
    // the end.
    EXPECT_EQ(registry.get<CActorDofInfo>(compound).dofsSize, 6);

    SetColliders(member, {other});
    SetColliders(outsider, {member});
    PreStep();
    EXPECT_EQ(NumIslands(), 1u);
    EXPECT_EQ(IslandOf(other), IslandOf(compound));
    EXPECT_EQ(IslandOf(outsider), IslandOf(compound));
    // The nested member is absent here although it is in the same island. It appears only in the
    // descendants, which are checked next.
    EXPECT_EQ(MembersOf(IslandOf(compound)), Sorted({other, outsider, compound}));
    const CIslandDescendants& descendants = registry.get<CIslandDescendants>(IslandOf(compound));
    EXPECT_EQ(descendants.compoundActors, std::vector<entt::entity>{compound});
    // the member follows its compound in depth-first pre-order
    const auto at = std::find(descendants.actors.begin(), descendants.actors.end(), compound);
    // The two checks are fatal and stand in this order because at + 1 may be formed only when at
    // is not the end, and may be read only when it is not the end either.
    ASSERT_NE(at, descendants.actors.end());
    ASSERT_NE(at + 1, descendants.actors.end());
    EXPECT_EQ(*(at + 1), member);

    // the island survives the member's leaving; the emptied compound leaves it too
    RemoveActorFromCompound(registry, compound, member, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Leaving a compound does not give the actor an island of its own, unlike creation, so it is
    // in none right after the call.
    EXPECT_EQ(IslandOf(member), entt::null);
    EXPECT_EQ(IslandOf(compound), entt::null);
    EXPECT_EQ(registry.get<CActorDofInfo>(compound).dofsSize, 0);
}

// Each refusal is told by its exact message, so the order in which the checks run is part of what
// is tested. An entity that fails two of them must report the earlier one.
TEST_F(IslandTest, CompoundMembershipIsRefusedWithTheFirstFailedCheck) {
    entt::registry& registry = Registry();
    const entt::entity a = NewActor();
    const entt::entity ground = NewActor({.isStatic = true});
    const entt::entity compound = registry.create();
    Error error;
    InitCompoundActor(registry, compound, error);
    struct Case {
        entt::entity compound;
        entt::entity actor;
        const char* message;
    };
    const Case cases[] = {
        {a, registry.create(), "Not a compound"},  // and not an actor: the first check wins
        {compound, ground, "A static actor cannot be added to a compound"},
        {compound, compound,
         "A compound actor cannot be nested within another compound, unless it is an articulated actor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A new Error for each case, so that the message read below can come only from this call.
        Error refused;
        AddActorToCompound(registry, c.compound, c.actor, refused);
        EXPECT_STREQ(refused.message, c.message);
    }
    // This addition has to succeed, since the next one is refused only because the actor is
    // already a member.
    AddActorToCompound(registry, compound, a, error);
    Error twice;
    AddActorToCompound(registry, compound, a, twice);
    EXPECT_STREQ(twice.message, "Actor is already in a compound");
    Error notMember;
    RemoveActorFromCompound(registry, compound, ground, notMember);
    EXPECT_STREQ(notMember.message, "Actor is not a member of the compound.");
    Error notConstraint;
    RemoveConstraintFromCompound(registry, compound, ground, notConstraint);
    EXPECT_STREQ(notConstraint.message, "Constraint is not a member of the compound.");
    // One member is left: the refused second addition made no duplicate, and the refused removals
    // took nothing out.
    EXPECT_EQ(registry.get<CGroupMembers>(compound).actors.size(), 1u);
}

// The middle actor has 3 dofs and 3 pose values, so c begins at 6 + 3 = 9 and 7 + 3 = 10. Once b
// is gone c moves to 6 and 7, while a stays at 0 and must not be tagged as moved.
TEST_F(IslandTest, RemovingAnActorReOffsetsOnlyTheLaterOnes) {
    entt::registry& registry = Registry();
    const entt::entity a = NewActor();
    const entt::entity b = NewActor({.dofsSize = 3, .posesSize = 3});
    const entt::entity c = NewActor();
    // a names both others, so a and c stay linked after b is destroyed and the island does not
    // split.
    SetColliders(a, {b, c});
    PreStep();
    ASSERT_EQ(NumIslands(), 1u);
    EXPECT_EQ(registry.get<CDofOffset>(c).dofsOffset, 9);
    EXPECT_EQ(registry.get<CDofOffset>(c).posesOffset, 10);
    // The first layout may have tagged the actors too. Clearing the tags here means that those
    // seen below come from the removal.
    registry.clear<TagGlobalDofsChanged>();

    scene->DestroyActor(HandleOf(b));
    PreStep();
    EXPECT_EQ(NumIslands(), 1u);
    EXPECT_EQ(registry.get<CDofOffset>(a).dofsOffset, 0);
    EXPECT_FALSE(registry.all_of<TagGlobalDofsChanged>(a));
    EXPECT_EQ(registry.get<CDofOffset>(c).dofsOffset, 6);
    EXPECT_EQ(registry.get<CDofOffset>(c).posesOffset, 7);
    EXPECT_TRUE(registry.all_of<TagGlobalDofsChanged>(c));
    EXPECT_EQ(registry.get<CIslandDofInfo>(IslandOf(a)).dofsSize, 12);

    // the scene's pre-step consumes the tags
    PreStepEcs(registry);
    EXPECT_FALSE(registry.all_of<TagGlobalDofsChanged>(c));
}

// The groups are wired by hand two levels deep, so creating the island has to walk down through
// inner to reach the leaves. Marking only the direct members of top would miss them.
TEST_F(IslandTest, EveryMemberOfNestedGroupsIsRecordedAsNested) {
    entt::registry& registry = Registry();
    auto entity = [&](const char* name) {
        const entt::entity e = registry.create();
        registry.emplace<CActorInfo>(e, CActorInfo{name, ActorType::None});
        return e;
    };
    const entt::entity top = entity("top");
    const entt::entity inner = entity("inner");
    const entt::entity leafA = entity("leaf a");
    const entt::entity leafB = entity("leaf b");
    registry.emplace<CGroupMembers>(top).actors.emplace_back(inner);
    registry.emplace<CGroupMembers>(inner).actors.emplace_back(leafA);
    // Uses get because inner already has the component, and emplacing it a second time is not
    // allowed.
    registry.get<CGroupMembers>(inner).actors.emplace_back(leafB);
    const entt::entity island = island::CreateForActor(registry, top);
    EXPECT_EQ(MembersOf(island), std::vector<entt::entity>{top});
    for (entt::entity nested : {inner, leafA, leafB}) {
        EXPECT_EQ(registry.get<CIslandMemberInfo>(nested).island, island);
        EXPECT_TRUE(registry.get<CIslandMemberInfo>(nested).isNested);
    }
    // Removing the top actor takes the island record off the whole tree. As top was the only
    // listed member, the island is destroyed with it.
    island::RemoveActor(registry, top);
    for (entt::entity e : {top, inner, leafA, leafB}) EXPECT_FALSE(registry.all_of<CIslandMemberInfo>(e));
    EXPECT_FALSE(registry.valid(island));
}

// The actors are taken out of the island without being destroyed, so their entities can still be
// asked for an island afterwards.
TEST_F(IslandTest, RemovingTheLastMemberDestroysTheIsland) {
    const entt::entity a = NewActor();
    const entt::entity b = NewActor();
    SetColliders(a, {b});
    PreStep();
    const entt::entity island = IslandOf(a);
    island::RemoveActor(Registry(), a);
    EXPECT_TRUE(Registry().valid(island));
    // The remaining member needs a new layout, so the removal tags the island for the next
    // pre-step.
    EXPECT_TRUE(Changed(island));
    EXPECT_EQ(IslandOf(a), entt::null);
    island::RemoveActor(Registry(), a);  // no island: nothing happens
    island::RemoveActor(Registry(), b);
    EXPECT_FALSE(Registry().valid(island));
    EXPECT_EQ(NumIslands(), 0u);
}

// Setting the switch changes what the getter returns at once, but the islands stay three until a
// pre-step runs.
TEST_F(IslandTest, TheForceSingleIslandSwitchTakesEffectAtTheNextPreStep) {
    const entt::entity a = NewActor();
    const entt::entity b = NewActor();
    const entt::entity c = NewActor();
    scene->SetForceSingleIsland(true);
    EXPECT_TRUE(scene->GetForceSingleIsland());
    EXPECT_EQ(NumIslands(), 3u);
    PreStepEcs(Registry());
    EXPECT_EQ(NumIslands(), 1u);
    EXPECT_EQ(MembersOf(IslandOf(a)), (std::vector<entt::entity>{a, b, c}));
    // The pre-step leaves the switch on; it is a lasting setting, not a request used up once.
    EXPECT_TRUE(scene->GetForceSingleIsland());

    scene->SetForceSingleIsland(false);
    PreStepEcs(Registry());
    EXPECT_EQ(NumIslands(), 3u);

    // a tag on any entity forces the same
    Registry().emplace<TagForceSingleIsland>(b);
    // The scene's switch is off by now, so the single island can come only from the tag.
    PreStepEcs(Registry());
    EXPECT_EQ(NumIslands(), 1u);
}

TEST_F(IslandTest, AForcedSceneWithoutActorsGetsOneEmptyIsland) {
    PreStepEcs(Registry());
    EXPECT_EQ(NumIslands(), 0u);
    scene->SetForceSingleIsland(true);
    PreStepEcs(Registry());
    EXPECT_EQ(NumIslands(), 1u);
    // Without members only the preconditioner is checked, which an empty island needs as well.
    ExpectEveryIslandReadyToStep();
}

// Each limit is tried on both sides of its edge with the other quantities small, so a wrong result
// points to one limit. Samples are summed over the actors: 3000 + 3000 reaches the limit that
// neither reaches alone. One soft actor rules out the single thread whatever the sizes.
TEST_F(IslandTest, IslandsRunSingleThreadedWithinTheLimits) {
    entt::registry& registry = Registry();
    struct Case {
        const char* name;
        int32_t dofs;
        std::vector<int32_t> samples;  // per rigid actor
        int32_t activeFaces;           // of a further rigid actor with 6-point faces, when positive
        bool soft;
        bool expected;
    };
    const Case cases[] = {
        {"127 dofs, 5999 samples", 127, {5999}, 0, false, true},
        {"128 dofs", 128, {}, 0, false, false},
        {"6000 samples", 6, {6000}, 0, false, false},
        {"6000 samples over two actors", 12, {3000, 3000}, 0, false, false},
        {"999 active faces of 6 points", 12, {}, 999, false, true},
        {"1000 active faces of 6 points", 12, {}, 1000, false, false},
        {"one soft actor", 6, {}, 0, true, false},
        {"no descendants", 0, {}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Island and descendants are handed to the call directly, so the entities left by earlier
        // cases must not count. The last case, without descendants, comes after those with 6000
        // samples and still expects true.
        const entt::entity island = island::CreateEmpty(registry);
        registry.get<CIslandDofInfo>(island).dofsSize = c.dofs;
        CIslandDescendants descendants;
        // Only the list of all descendants is filled, not the one of rigid actors, so the kind of
        // an actor has to be read from its tags. The positions are never set, as only their number
        // matters.
        auto add = [&](int32_t numSamples) {
            const entt::entity e = registry.create();
            registry.emplace<TagRigidActor>(e);
            registry.emplace<TagUseContact>(e);
            registry.emplace<CContactSamples<TimeStep::Current>>(e).samples.positions.resize(size_t(numSamples));
            descendants.actors.push_back(e);
            return e;
        };
        for (int32_t n : c.samples) add(n);
        if (c.activeFaces > 0) {
            // Faces count by their points: 999 * 6 = 5994 stays below 6000 and 1000 * 6 = 6000
            // reaches it. The actor's single sample tips neither case.
            CActiveBoundaryFaces& faces = registry.emplace<CActiveBoundaryFaces>(add(1));
            faces._numQuadPerFace = 6;
            faces._activeFaces.resize(size_t(c.activeFaces));
        }
        if (c.soft) {
            const entt::entity e = registry.create();
            registry.emplace<TagSoftActor>(e);
            descendants.actors.push_back(e);
        }
        EXPECT_EQ(island::ShouldRunSingleThreaded(registry, island, descendants), c.expected);
    }
}

TEST_F(IslandTest, TheTestCallbacksFrameEachIslandUpdate) {
    std::vector<std::string> calls;
    // Runs before any callback is registered, which must work too and leaves no calls behind.
    PreStep();
    island::SetTestCallback_PreIslandUpdate(Registry(), [&] { calls.push_back("pre"); });
    island::SetTestCallback_PostIslandUpdate(Registry(), [&] { calls.push_back("post"); });
    PreStep();
    EXPECT_EQ(calls, (std::vector<std::string>{"pre", "post"}));
    // An empty function switches off one callback and leaves the other registered. The list of
    // calls is not cleared, so the expectation below repeats the first two.
    island::SetTestCallback_PreIslandUpdate(Registry(), {});
    PreStep();
    EXPECT_EQ(calls, (std::vector<std::string>{"pre", "post", "post"}));
}

// Derived state and inputs are laid out like the dofs, each with its own running offset. With
// sizes 4 and 5, b begins at 4 of 9; with 2 and 3, at 2 of 5.
TEST_F(IslandTest, ADifferentiableSceneLaysOutItsVectorsBesideTheDofs) {
    entt::registry& registry = Registry();
    registry.ctx().emplace<TagDifferentiableScene>();
    const entt::entity a = NewActor();
    const entt::entity b = NewActor();
    for (auto [e, derived, inputs] : {std::tuple{a, 4, 2}, std::tuple{b, 5, 3}}) {
        registry.emplace<CActorDerivedStateInfo>(e, CActorDerivedStateInfo{derived});
        registry.emplace<CActorDiffInputInfo>(e, CActorDiffInputInfo{inputs});
        // The offsets are only put in place here, and the pre-step writes their values.
        registry.emplace<CDerivedStateOffset>(e);
        registry.emplace<CDiffInputOffset>(e);
    }
    SetColliders(a, {b});
    PreStep();
    const entt::entity island = IslandOf(a);
    EXPECT_EQ(registry.get<CDerivedStateOffset>(b).offset, 4);
    EXPECT_EQ(registry.get<CDiffInputOffset>(b).offset, 2);
    EXPECT_EQ(registry.get<CIslandDerivedStateInfo>(island).size, 9);
    EXPECT_EQ(registry.get<CIslandDiffInputInfo>(island).size, 5);
}

}  // namespace tavik::tavik_island_test
