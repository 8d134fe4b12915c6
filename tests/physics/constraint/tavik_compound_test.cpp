/*
 * Exercises how PreStep groups jointed actors into automatic compounds, and how these merge, split
 * and vanish as joints and actors come and go. Most tests create actors and joints, run PreStep
 * and then inspect compounds, islands and global DoF indices in the registry; regrouping after a
 * change happens at the next PreStep. Member lists are compared in order, because that order fixes
 * the DoF offsets. Other tests build compounds by hand to check the functions that add and remove
 * constraints, with their error messages, and the last one runs full scene steps.
 */
#include "compound_fixture.h"

#include <constraint/tavik_compound.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/actor_snle.h>

#include <support/assert_capture.h>
#include <support/closed_meshes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <variant>
#include <vector>

namespace tavik::tavik_compound_test {

using Entities = std::vector<entt::entity>;

class CompoundTest : public test::CompoundFixture {};

TEST_F(CompoundTest, AChainOfJointsBecomesOneCompoundAndSplitsWhenAJointGoes) {
    // Declared first so that it covers the whole test; its messages are checked at the very end,
    // after the split as well.
    const test::AssertCapture asserts;
    const entt::entity A = NewActor(), B = NewActor(), C = NewActor();
    const entt::entity AB = NewConstraint({A, B});
    const entt::entity BC = NewConstraint({B, C});
    PreStep();

    ASSERT_EQ(NumAutoCompounds(), 1u);
    const entt::entity compound = CompoundOf(A);
    ASSERT_NE(compound, entt::null);
    // the last created constraint is placed first: B-C makes the compound, A-B brings A
    EXPECT_EQ(ActorsOf(compound), (Entities{B, C, A}));
    EXPECT_EQ(ConstraintsOf(compound), (Entities{BC, AB}));
    EXPECT_EQ(CompoundOf(AB), compound);
    EXPECT_EQ(CompoundOf(BC), compound);
    // Three rigid actors with 6 DoFs and 7 pose numbers each give 3 * 6 = 18 and 3 * 7 = 21.
    EXPECT_EQ(Registry().get<CActorDofInfo>(compound).dofsSize, 18);
    EXPECT_EQ(Registry().get<CActorDofInfo>(compound).posesSize, 21);
    // Offsets follow the member order B, C, A. A comes third although it was created first, so it
    // starts at 2 * 6 = 12 and 2 * 7 = 14.
    EXPECT_EQ(Registry().get<CDofOffset>(A).dofsOffset, 12);
    EXPECT_EQ(Registry().get<CDofOffset>(A).posesOffset, 14);
    EXPECT_EQ(Registry().get<CDofOffset>(C).dofsOffset, 6);
    // The indices follow the joint's actor order, A before B, and not the layout, so they need not
    // ascend.
    EXPECT_EQ(GlobalDofs(AB), test::Concat(test::Run(12, 6), test::Run(0, 6)));
    EXPECT_EQ(GlobalDofs(BC), test::Run(0, 12));
    ExpectEntriesNameTheirRowsAndColumns(AB);
    ExpectEntriesNameTheirRowsAndColumns(BC);
    // the compound is the island's one member, its bodies nested in it
    const entt::entity island = IslandOf(compound);
    ASSERT_NE(island, entt::null);
    EXPECT_EQ(MembersOf(island), Entities{compound});
    for (entt::entity body : {A, B, C}) {
        EXPECT_EQ(IslandOf(body), island);
        EXPECT_TRUE(Registry().get<CIslandMemberInfo>(body).isNested);
    }
    // The tag must be gone once PreStep has laid the compound out, or the compound would still
    // count as changed.
    EXPECT_FALSE(Registry().all_of<TagGlobalDofsChanged>(compound));

    Destroy(AB);
    PreStep();
    // Removing a joint does not shrink the compound in place. The old entity is destroyed and the
    // remaining joint is placed again in a new one, so an entity id kept across the step goes
    // stale.
    EXPECT_FALSE(Registry().valid(compound));
    ASSERT_EQ(NumAutoCompounds(), 1u);
    const entt::entity remade = CompoundOf(B);
    ASSERT_NE(remade, entt::null);
    EXPECT_EQ(ActorsOf(remade), (Entities{B, C}));
    EXPECT_EQ(ConstraintsOf(remade), Entities{BC});
    // No joint holds A any longer, so it becomes a direct member of an island, apart from the one
    // that B and C share.
    EXPECT_EQ(CompoundOf(A), entt::null);
    EXPECT_FALSE(Registry().get<CIslandMemberInfo>(A).isNested);
    EXPECT_NE(IslandOf(A), IslandOf(remade));
    EXPECT_EQ(GlobalDofs(BC), test::Run(0, 12));
    EXPECT_TRUE(asserts.Messages().empty());
}

TEST_F(CompoundTest, AJointBetweenTwoCompoundsMergesTheSecondIntoTheFirst) {
    const entt::entity A = NewActor(), B = NewActor(), C = NewActor(), D = NewActor();
    const entt::entity AB = NewConstraint({A, B});
    // Stepping between the joints places AB first and CD second, so two settled compounds exist
    // before BC links them.
    PreStep();
    const entt::entity CD = NewConstraint({C, D});
    PreStep();
    const entt::entity first = CompoundOf(B), second = CompoundOf(C);
    ASSERT_NE(first, second);

    const entt::entity BC = NewConstraint({B, C});
    PreStep();
    EXPECT_EQ(NumAutoCompounds(), 1u);
    // The compound of B, the joint's first actor, lives on. The one C was in is destroyed after
    // its members and its joint have moved over, so ids of the second compound must not be kept.
    EXPECT_FALSE(Registry().valid(second));
    ASSERT_EQ(CompoundOf(D), first);
    // the second's members come after the first's, last first
    EXPECT_EQ(ActorsOf(first), (Entities{A, B, D, C}));
    // AB keeps its place, the joint taken over from the second compound follows, and the joint
    // that caused the merge is appended last.
    EXPECT_EQ(ConstraintsOf(first), (Entities{AB, CD, BC}));
    EXPECT_EQ(Registry().get<CActorDofInfo>(first).dofsSize, 24);
    // B stays at 6, while the reversed tail puts D at 12 and C at 18. BC therefore reads 6 to 11
    // and 18 to 23, and CD reads 18 to 23 and then 12 to 17.
    EXPECT_EQ(GlobalDofs(BC), test::Concat(test::Run(6, 6), test::Run(18, 6)));
    EXPECT_EQ(GlobalDofs(CD), test::Concat(test::Run(18, 6), test::Run(12, 6)));
}

TEST_F(CompoundTest, ABrokenChainComesBackAsSeveralCompounds) {
    const entt::entity A = NewActor(), B = NewActor(), C = NewActor(), D = NewActor();
    NewConstraint({A, B});
    const entt::entity BC = NewConstraint({B, C});
    const entt::entity CD = NewConstraint({C, D});
    PreStep();
    // Neighbouring joints share an actor, so one compound holds A to D until the middle joint
    // goes.
    ASSERT_EQ(NumAutoCompounds(), 1u);
    Destroy(BC);
    PreStep();
    // The surviving joints A-B and C-D have no actor in common, so placing them again yields two
    // groups.
    EXPECT_EQ(NumAutoCompounds(), 2u);
    EXPECT_EQ(CompoundOf(A), CompoundOf(B));
    EXPECT_EQ(CompoundOf(C), CompoundOf(D));
    EXPECT_NE(CompoundOf(A), CompoundOf(C));
    EXPECT_EQ(ConstraintsOf(CompoundOf(C)), Entities{CD});
    // each compound is an island of its own until contact joins them
    EXPECT_NE(IslandOf(A), IslandOf(C));
}

TEST_F(CompoundTest, DestroyingAnActorTakesItsJointsAndItsCompoundApart) {
    const entt::entity A = NewActor(), B = NewActor(), C = NewActor();
    NewConstraint({A, B});
    const entt::entity BC = NewConstraint({B, C});
    PreStep();
    const entt::entity compound = CompoundOf(B);
    // The joint A-B needs no Destroy of its own: it goes with its actor. B-C is untouched, yet it
    // is placed anew, because the compound that held it is dissolved in the next step.
    scene->DestroyActor(HandleOf(A));
    PreStep();
    EXPECT_FALSE(Registry().valid(compound));
    EXPECT_EQ(ActorsOf(CompoundOf(B)), (Entities{B, C}));
    EXPECT_EQ(ConstraintsOf(CompoundOf(B)), Entities{BC});
}

TEST_F(CompoundTest, AConstraintMadeAndDestroyedBeforeAStepNeverGetsACompound) {
    const test::AssertCapture asserts;
    const entt::entity A = NewActor(), B = NewActor();
    // The constraint goes while it is still waiting for its first placement, so PreStep must find
    // nothing left to place and report nothing.
    Destroy(NewConstraint({A, B}));
    PreStep();
    EXPECT_EQ(NumAutoCompounds(), 0u);
    EXPECT_EQ(CompoundOf(A), entt::null);
    EXPECT_TRUE(asserts.Messages().empty());
}

TEST_F(CompoundTest, ACompoundThatLostItsLastActorLeavesItsIslandAndGoesAtTheNextStep) {
    const entt::entity A = NewActor();
    // A constraint on a single actor is enough to make a compound, with that actor as its sole
    // member.
    NewConstraint({A});
    PreStep();
    const entt::entity compound = CompoundOf(A);
    ASSERT_NE(compound, entt::null);
    EXPECT_EQ(ActorsOf(compound), Entities{A});
    scene->DestroyActor(HandleOf(A));
    // Between destroying the actor and the next step the compound entity is still valid, but empty
    // and in no island. Code running in that interval can meet a compound without actors.
    ASSERT_TRUE(Registry().valid(compound));
    EXPECT_EQ(IslandOf(compound), entt::null);
    EXPECT_TRUE(ActorsOf(compound).empty());
    PreStep();
    EXPECT_FALSE(Registry().valid(compound));
    EXPECT_EQ(NumAutoCompounds(), 0u);
    // With the last actor gone, nothing is left to form an island.
    EXPECT_EQ(NumIslands(), 0u);
}

// A static body stands still: the joint acts on the dynamic body alone, pinning it to the world.
TEST_F(CompoundTest, AStaticActorStaysOutOfTheCompoundAndItsDofs) {
    const test::AssertCapture asserts;
    const entt::entity ground = NewActor({.isStatic = true});
    const entt::entity wall = NewActor({.isStatic = true});
    const entt::entity A = NewActor(), B = NewActor();
    const entt::entity hang = NewConstraint({ground, A});
    const entt::entity AB = NewConstraint({A, B});
    const entt::entity grounded = NewConstraint({ground, wall});
    // Placement goes from the last created joint back: the one between the two static bodies is
    // passed over, AB makes the compound and hang joins it. This gives the constraint order AB,
    // hang.
    PreStep();
    EXPECT_TRUE(asserts.Messages().empty());
    ASSERT_EQ(NumAutoCompounds(), 1u);
    const entt::entity compound = CompoundOf(A);
    EXPECT_EQ(ActorsOf(compound), (Entities{A, B}));
    EXPECT_EQ(ConstraintsOf(compound), (Entities{AB, hang}));
    EXPECT_EQ(CompoundOf(ground), entt::null);
    // A static body belongs to no island either, so it does not connect the bodies that are
    // jointed to it.
    EXPECT_EQ(IslandOf(ground), entt::null);
    // only A's DoFs, standing for the joint's second six columns
    const CConstraintGlobalSparsityCache& cache = Registry().get<CConstraintGlobalSparsityCache>(hang);
    // The two lists run in parallel: global DoF 0 pairs with local column 6, and so on up to 5
    // with 11. The joint's terms are still computed for twelve columns, of which the first six are
    // ground's.
    EXPECT_EQ(cache.globalDofs, test::Run(0, 6));
    EXPECT_EQ(cache.localColumns, test::Run(6, 6));
    ExpectEntriesNameTheirRowsAndColumns(hang);
    // An empty list stands for the plain case in which no column is dropped, as both bodies of AB
    // are dynamic.
    EXPECT_TRUE(Registry().get<CConstraintGlobalSparsityCache>(AB).localColumns.empty());
    // a joint between two static bodies moves nothing and joins nothing
    EXPECT_EQ(CompoundOf(grounded), entt::null);

    // the static body's joint going leaves A and B joined
    Destroy(hang);
    PreStep();
    EXPECT_EQ(ActorsOf(CompoundOf(A)), (Entities{A, B}));
    EXPECT_TRUE(asserts.Messages().empty());
}

TEST_F(CompoundTest, TheConstraintBlockComesWithTheFirstConstraintAndGoesWithTheLast) {
    entt::registry& registry = Registry();
    const entt::entity A = NewActor(), B = NewActor();
    const entt::entity first = NewConstraint({A, B}), second = NewConstraint({A});
    const entt::entity compound = registry.create();
    Error error;
    InitCompoundActor(registry, compound, error);
    AddActorToCompound(registry, compound, A, error);
    AddActorToCompound(registry, compound, B, error);
    // Both actors have to be members before this call, or the constraint is refused.
    AddConstraintToCompound(registry, compound, first, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_TRUE(registry.all_of<CCompoundConstraintSnle>(compound));
    EXPECT_TRUE(registry.get<CCompoundConstraintSnle>(compound).useInSolver);
    AddConstraintToCompound(registry, compound, second, error);
    // The second constraint still needs the block, so removing the first must leave it in place.
    RemoveConstraintFromCompound(registry, compound, first, error);
    EXPECT_TRUE(registry.all_of<CCompoundConstraintSnle>(compound));
    RemoveConstraintFromCompound(registry, compound, second, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_FALSE(registry.all_of<CCompoundConstraintSnle>(compound));
    // The tag is still set because no PreStep has run since the change to lay the compound out
    // again.
    EXPECT_TRUE(registry.all_of<TagGlobalDofsChanged>(compound));
    EXPECT_EQ(CompoundOf(first), entt::null);

    // an articulated compound's block stays out of the island system
    const entt::entity articulated = registry.create();
    InitCompoundActor(registry, articulated, error);
    // The tag goes on before the constraint is added, because useInSolver is checked straight
    // after that call with no layout in between.
    registry.emplace<TagArticulatedActor>(articulated);
    const entt::entity link = NewActor();
    AddActorToCompound(registry, articulated, link, error);
    AddConstraintToCompound(registry, articulated, NewConstraint({link}), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_FALSE(registry.get<CCompoundConstraintSnle>(articulated).useInSolver);
}

TEST_F(CompoundTest, AddingAConstraintIsRefusedWithTheFirstFailingCheckAndChangesNothing) {
    entt::registry& registry = Registry();
    const entt::entity A = NewActor(), B = NewActor(), outsider = NewActor();
    const entt::entity compound = registry.create(), other = registry.create();
    Error setUp;
    InitCompoundActor(registry, compound, setUp);
    // Two real compounds are needed: one that holds the placed constraint, and one that a
    // constraint can wrongly be offered to.
    InitCompoundActor(registry, other, setUp);
    AddActorToCompound(registry, compound, A, setUp);
    AddActorToCompound(registry, compound, B, setUp);
    AddActorToCompound(registry, other, outsider, setUp);
    const entt::entity placed = NewConstraint({A, B});
    AddConstraintToCompound(registry, compound, placed, setUp);
    ASSERT_TRUE(setUp.IsOK()) << setUp.message;
    const entt::entity across = NewConstraint({A, outsider});
    struct Case {
        entt::entity compound;
        entt::entity constraint;
        const char* message;
    };
    // In the second row the other compound also lacks A and B, so its message shows that an
    // existing placement is checked before membership. In the third row the actor that does not
    // belong is outsider, in the fourth it is A.
    const Case cases[] = {
        {A, placed, "Not a compound"},  // and already placed: the first check wins
        {other, placed, "Constraint already in a compound"},
        {compound, across, "Actor in constraint is not compound member"},
        {other, across, "Actor in constraint is not compound member"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh Error per case keeps a message from the previous one from being mistaken for
        // this one's.
        Error refused;
        AddConstraintToCompound(registry, c.compound, c.constraint, refused);
        EXPECT_STREQ(refused.message, c.message);
        EXPECT_EQ(CompoundOf(across), entt::null);
        // A refused call must leave no trace: the block comes with a first accepted constraint,
        // and this compound has none.
        EXPECT_FALSE(registry.all_of<CCompoundConstraintSnle>(other));
        EXPECT_EQ(ConstraintsOf(compound), Entities{placed});
    }
    Error notMember;
    RemoveConstraintFromCompound(registry, other, placed, notMember);
    // Removal has to go through the compound that holds the constraint. Asking another one is
    // refused, and the placement stays as it was.
    EXPECT_STREQ(notMember.message, "Constraint is not a member of the compound.");
    EXPECT_EQ(CompoundOf(placed), compound);
}

TEST_F(CompoundTest, JoiningActorsOfAUserMadeCompoundReturnsItUnchanged) {
    entt::registry& registry = Registry();
    const entt::entity link0 = NewActor(), link1 = NewActor();
    const entt::entity articulated = registry.create();
    Error error;
    InitCompoundActor(registry, articulated, error);
    registry.emplace<TagArticulatedActor>(articulated);
    AddActorToCompound(registry, articulated, link0, error);
    AddActorToCompound(registry, articulated, link1, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // a constraint between two links of one body joins that body's compound
    const entt::entity between = NewConstraint({link1, link0});
    PreStep();
    // Both links share a compound already, so no automatic one is made around them and the
    // constraint is added to theirs.
    EXPECT_EQ(NumAutoCompounds(), 0u);
    EXPECT_EQ(CompoundOf(between), articulated);
    // The members keep the order in which they were added although the constraint names link1
    // first. That is why its global DoFs read 6 to 11 and then 0 to 5.
    EXPECT_EQ(ActorsOf(articulated), (Entities{link0, link1}));
    // the links are laid out from 0 for the articulated full-DoF problem
    EXPECT_EQ(GlobalDofs(between), test::Concat(test::Run(6, 6), test::Run(0, 6)));
    EXPECT_FALSE(registry.get<CCompoundConstraintSnle>(articulated).useInSolver);
}

TEST_F(CompoundTest, AMixedConstraintNestsTheArticulatedActorInAnAutomaticCompound) {
    entt::registry& registry = Registry();
    const entt::entity link = NewActor(), body = NewActor();
    const entt::entity articulated = registry.create();
    Error error;
    InitCompoundActor(registry, articulated, error);
    registry.emplace<TagArticulatedActor>(articulated);
    AddActorToCompound(registry, articulated, link, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    registry.emplace<CArticulatedEntity>(link, articulated);
    // the link moves with the articulated DoFs 1, 3 and 4
    registry.emplace<CArticulatedRigidJacobian>(link).dofs = {1, 3, 4};
    const entt::entity mixed = NewConstraint({body, link});
    // The flag is already set before PreStep runs, so the link is tied to its articulated actor
    // before the constraint is made.
    ASSERT_TRUE(registry.get<CConstraintInfo>(mixed).hasMixedLinks);
    PreStep();
    ASSERT_EQ(NumAutoCompounds(), 1u);
    const entt::entity outer = CompoundOf(body);
    // The outer compound takes the articulated actor as its member, not the link, so the
    // articulated DoFs follow the body's six.
    EXPECT_EQ(ActorsOf(outer), (Entities{body, articulated}));
    EXPECT_EQ(CompoundOf(articulated), outer);
    EXPECT_EQ(ConstraintsOf(outer), Entities{mixed});
    // The link sits two levels deep, inside the articulated actor inside the outer compound, and
    // still has to name the outer compound's island.
    EXPECT_EQ(Registry().get<CIslandMemberInfo>(link).island, IslandOf(outer));
    // The body gives 0 to 5. The articulated actor starts at 6, so the link's DoFs 1, 3 and 4
    // become 7, 9 and 10, which makes nine indices rather than twelve.
    EXPECT_EQ(GlobalDofs(mixed), (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 9, 10}));
    ExpectEntriesNameTheirRowsAndColumns(mixed);
}

// The block the layout makes goes into the island solve as it is: two jointed cubes step with
// nothing reported and, while the joint adds no terms of its own yet, fall as free bodies do.
TEST_F(CompoundTest, AStepSolvesTheCompoundWithItsBlock) {
    const test::AssertCapture asserts;
    // The same params serve three actors that differ in their translation alone. The third has no
    // joint and is the yardstick for the other two.
    RigidActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                  test::MeshShape(*test::BoxSurface({0.1f, 0.1f, 0.1f})));
    Error error;
    Actor* a = scene->CreateRigidActor(params, error);
    params.worldFromLocal.translation = {1, 0, 0};
    Actor* b = scene->CreateRigidActor(params, error);
    params.worldFromLocal.translation = {3, 0, 0};
    Actor* free = scene->CreateRigidActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // a joint halfway between them, holding at creation
    RigidSphericalJointConstraintParams joint;
    // Seen from b, which stands at x = 1, the anchor is at 1 - 0.5 = 0.5, the same point that a
    // reaches with +0.5, so the joint has no initial error to correct.
    joint.actorA = a->GetHandle();
    joint.actorB = b->GetHandle();
    joint.localPosA = {0.5f, 0, 0};
    joint.localPosB = {-0.5f, 0, 0};
    ASSERT_NE(scene->CreateRigidSphericalJointConstraint(joint, error), nullptr) << error.message;
    for (int s = 0; s < 3; ++s) scene->Step(0.01f);
    EXPECT_TRUE(asserts.Messages().empty());
    const entt::entity compound = CompoundOf(EntityOf(a));
    ASSERT_NE(compound, entt::null);
    // The unjointed cube is not in this island, so its fall is independent of the compound's
    // solve.
    EXPECT_EQ(MembersOf(IslandOf(compound)), Entities{compound});
    const float fallen = free->GetRootTransform().translation[1];
    // The tolerances below scale with the distance fallen, so a real fall has to be established
    // first; with no motion they would be 0 and the comparison would say nothing about the solve.
    EXPECT_LT(fallen, 0.0f);
    // the joint holds where it was made: it changes their fall by rounding only
    EXPECT_NEAR(a->GetRootTransform().translation[1], fallen, 1e-6f * std::abs(fallen));
    EXPECT_NEAR(b->GetRootTransform().translation[1], fallen, 1e-6f * std::abs(fallen));
}

}  // namespace tavik::tavik_compound_test
