// Articulated actors made through Scene::CreateArticulatedActor: what the initializer builds on the
// actor and its links, the contact switches between links, welded links, and every refusal, none
// of which leaves anything of the actor in the scene.
#include "articulated_scenes.h"

#include <articulated/tavik_articulated_creation.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>

#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_creation_test {

// The base fixture supplies scene, Registry(), Create() and Links(). The helpers here only read
// state or build parameters, so a test decides when an actor comes into being.
class ArticulatedCreation : public test::ArticulatedSceneFixture {
protected:
    // A two-link chain: link 0 is welded to the world by a Hard joint with parent -1, and link 1
    // turns on link 0 through a Revolute joint, offset by 1 along x. That leaves a single reduced
    // dof, a number several tests rely on. It is returned by value, so each caller may edit its
    // own copy.
    ArticulatedActorParams Arm() {
        ArticulatedActorParams params;
        params.name = "arm";
        AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
        AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
        return params;
    }
    // entities that are actors, and islands
    std::pair<size_t, size_t> Entities() {
        // Sizes of the two component pools, not of the whole registry. Taken before and after a
        // refused creation, the pairs must match; a leftover actor entity or island would raise
        // one of them.
        return {Registry().storage<CActorInfo>().size(), Registry().storage<CIslandMembers>().size()};
    }
    // The query is directed: a to b is asked, not b to a, so a caller that cares about symmetry
    // must ask twice. A query error fails the test through EXPECT but does not stop it.
    bool ContactOn(const Actor* a, const Actor* b) {
        Error error;
        const bool on = scene->IsActorContactEnabled(a->GetHandle(), b->GetHandle(), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return on;
    }
    // Links are stored as entities in link order, so the index used in the parameters also finds
    // the actor. The index is not checked here; i must be below the link count.
    Actor* Link(const Actor* actor, int i) {
        return scene->GetActor(MakeHandle<ActorHandle>(scene->GetHandle(), Links(actor).actors[size_t(i)]));
    }
};

TEST_F(ArticulatedCreation, TheActorAndItsLinksGetTheirComponents) {
    Actor* arm = Create(Arm());
    ASSERT_NE(arm, nullptr);
    // One actor for the articulation itself plus one for each of its two links.
    EXPECT_EQ(scene->GetNumActors(), 3);
    entt::registry& reg = Registry();
    const entt::entity e = Entity(arm);
    EXPECT_TRUE((reg.all_of<TagArticulatedActor, TagCompoundActor, TagFullyInitialized>(e)));
    EXPECT_EQ(reg.get<CActorInfo>(e).name, "arm");
    EXPECT_EQ(reg.get<CActorInfo>(e).type, ActorType::Articulated);
    const ArticulatedProperties& props = reg.get<CArticulatedProps>(e).value;
    EXPECT_EQ(props.numLinks, 2);
    // Full coordinates count 6 for each link, joints ignored: 2 * 6 = 12. Reduced coordinates
    // count only what the joints allow: 0 for Hard plus 1 for Revolute.
    EXPECT_EQ(props.fullDofDim, 12);
    EXPECT_EQ(props.reducedDofDim, 1);
    EXPECT_EQ(props.reducedPoseDim, 1);
    EXPECT_EQ(arm->GetNumDofs(), 1);
    EXPECT_TRUE(reg.get<CActorSnle>(e).UseReduced());
    EXPECT_TRUE(reg.get<CArticulatedJointLimits>(e).value.empty());
    EXPECT_FALSE(reg.all_of<CArticulatedCycleJoints>(e));
    Error error;
    EXPECT_NEAR(arm->GetMass(error), 2000, 2e-3);
    const std::vector<ActorHandle>& bones = reg.get<CBoneHandles>(e).value;
    const CGroupMembers& links = Links(arm);
    ASSERT_EQ(links.actors.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const entt::entity link = links.actors[size_t(k)];
        EXPECT_EQ(bones[size_t(k)], MakeHandle<ActorHandle>(scene->GetHandle(), link));
        EXPECT_TRUE(reg.all_of<TagArticulatedLinkActor>(link));
        EXPECT_EQ(reg.get<CArticulatedEntity>(link).value, e);
        // The articulated actor carries the solver unknowns in reduced form, so its links must
        // stay out of the solver and have no rigid integration state of their own. Otherwise the
        // same motion would be solved twice.
        EXPECT_FALSE(reg.get<CActorSnle>(link).useInSolver);
        EXPECT_FALSE(reg.all_of<CIntegrationRigidStates>(link));
        EXPECT_FALSE(reg.all_of<CRigidPoseStep>(link));
        // Where the link's block starts in the full vectors. A link takes 6 velocity entries but 7
        // pose entries, so link 1 starts at 6 in one and at 7 in the other.
        EXPECT_EQ(reg.get<CDofOffset>(link).dofsOffset, 6 * k);
        EXPECT_EQ(reg.get<CDofOffset>(link).posesOffset, 7 * k);
        EXPECT_EQ(std::string(Link(arm, k)->GetName()), k == 0 ? "arm/link_0" : "arm/link_1");
    }
    // the welded root is static; the revolute child, 1 m along x at pose 0, is not
    EXPECT_TRUE(reg.all_of<TagStaticActor>(links.actors[0]));
    EXPECT_FALSE(reg.all_of<TagStaticActor>(links.actors[1]));
    EXPECT_NEAR(Link(arm, 1)->GetRootTransform().translation[0], 1, 1e-6);
    // The reduced dofs that move a link. The revolute angle, dof 0, moves the child alone; the
    // welded root depends on none, so its list is empty.
    EXPECT_EQ(reg.get<CArticulatedRigidJacobian>(links.actors[1]).dofs, std::vector<int>{0});
    EXPECT_TRUE(reg.get<CArticulatedRigidJacobian>(links.actors[0]).dofs.empty());
}

TEST_F(ArticulatedCreation, AFreeLinkStartsAtTheIdentityAndTakesItsJointVelocities) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
    // The velocities are optional, so the list has to be created before it is filled. A Free joint
    // needs six values, the linear part first: the checks at the end read 1 and 3 back as x and z.
    params.jointVelocities.emplace();
    for (float v : {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.5f}) params.jointVelocities->emplace_back(v);
    Actor* body = Create(params);
    ASSERT_NE(body, nullptr);
    const entt::entity e = Entity(body);
    const VectorXf& pose = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
    const VectorXf& previous = Registry().get<CArticulatedReducedPose<TimeStep::Previous>>(e).value;
    ASSERT_EQ(pose.Rows(), 7);
    // Translation first, then a quaternion with its real part last. A zero in that last place
    // would not be a rotation at all, so a pose vector merely filled with zeros fails here.
    // Current and previous poses must both hold the identity.
    const float identity[7] = {0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(pose(i), identity[i]) << i;
        EXPECT_EQ(previous(i), identity[i]) << i;
    }
    // the unnamed articulation names its link after itself
    EXPECT_EQ(std::string(Link(body, 0)->GetName()), "unnamed_articulation/link_0");
    Error error;
    const NdArray<float, 3> v = Link(body, 0)->GetLinearVelocity(error);
    EXPECT_NEAR(v[0], 1, 1e-6);
    EXPECT_NEAR(v[2], 3, 1e-6);
}

TEST_F(ArticulatedCreation, AnActorOfHardJointsOnlyHasNoDofsAndStaticLinks) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Hard, 0, {1, 0, 0});
    Actor* frame = Create(params);
    ASSERT_NE(frame, nullptr);
    const entt::entity e = Entity(frame);
    EXPECT_EQ(frame->GetNumDofs(), 0);
    // With no dofs there is nothing to solve, so the solver component is absent altogether,
    // whereas the Jacobian still exists with zero columns. Code that reads CActorSnle from an
    // articulated actor must allow for this.
    EXPECT_FALSE(Registry().all_of<CActorSnle>(e));
    EXPECT_EQ(Registry().get<CArticulatedJacobian>(e).value.Cols(), 0);
    for (entt::entity link : Links(frame).actors) {
        EXPECT_TRUE(Registry().all_of<TagStaticActor>(link));
        EXPECT_FALSE(Registry().all_of<TagUseContact>(link));
    }
    // Stepping covers the path where an articulated actor brings no unknowns to the solve.
    scene->Step(0.01);
    EXPECT_EQ(scene->GetNumActors(), 3);
}

// Contact is off between shaped links reached through shapeless links and Hard joints, each
// pair both ways; a moving joint between two shaped links switches off only that pair.
TEST_F(ArticulatedCreation, ContactBetweenLinksIsSwitchedOffAlongTheWalk) {
    struct Case {
        const char* name;
        std::vector<ArticulatedJointType> types;  // a chain, joint i on link i - 1
        std::vector<bool> shaped;
        // Write each pair with the smaller index first. The lookup below sorts its pair the same
        // way, so an entry such as {2, 0} would never match.
        std::vector<std::pair<int, int>> off;  // every other pair stays on
    };
    using T = ArticulatedJointType;
    // In "all shaped", 0-2 stays on because shaped link 1 lies between two moving joints. In "hard
    // pair", links 0 and 1 are welded, so the moving joint between 1 and 2 switches off 0-2 as
    // well. In "hard then moving", 1 and 2 act as one body: 0 and 3 each lose contact with both,
    // yet 0-3 stays on because two moving joints separate them.
    const Case cases[] = {
        {"shapeless middle", {T::Free, T::Revolute, T::Revolute}, {true, false, true}, {{0, 2}}},
        {"all shaped", {T::Free, T::Revolute, T::Revolute}, {true, true, true}, {{0, 1}, {1, 2}}},
        {"hard pair", {T::Free, T::Hard, T::Revolute}, {true, true, true}, {{0, 1}, {0, 2}, {1, 2}}},
        {"hard then moving", {T::Free, T::Revolute, T::Hard, T::Revolute}, {true, true, true, true},
         {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}},
    };
    for (const Case& c : cases) {
        ArticulatedActorParams params;
        // Each link's parent is the one before it, and i = 0 gives the -1 a root needs. Children
        // sit 3 further along x than their parent.
        for (size_t i = 0; i < c.types.size(); ++i)
            AddLink(params, c.types[i], int(i) - 1, {i == 0 ? 0.0f : 3.0f, 0, 0}, c.shaped[i]);
        Actor* chain = Create(params);
        ASSERT_NE(chain, nullptr) << c.name;
        const int n = int(c.types.size());
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                // Pairs with a shapeless link are skipped, since the table makes no claim about
                // them.
                if (a == b || !c.shaped[size_t(a)] || !c.shaped[size_t(b)]) continue;
                // Only the lookup key is sorted. The loops visit both a-b and b-a and pass them on
                // unsorted, so a switch set in one direction only fails the test.
                const auto pair = std::make_pair(std::min(a, b), std::max(a, b));
                const bool off = std::find(c.off.begin(), c.off.end(), pair) != c.off.end();
                EXPECT_EQ(ContactOn(Link(chain, a), Link(chain, b)), !off) << c.name << " " << a << "-" << b;
            }
        // Each case starts from an empty scene, which also makes the count of 0 a check that the
        // links went with their actor.
        scene->DestroyActor(chain->GetHandle());
        EXPECT_EQ(scene->GetNumActors(), 0) << c.name;
    }
}

// The messages of the description checks, the shape and the initial velocities, through the
// scene: each leaves the actor count and the registry's entities as they were.
TEST_F(ArticulatedCreation, EveryRefusalNamesItsCauseAndLeavesNothing) {
    struct Case {
        const char* message;
        std::function<void(ArticulatedActorParams&)> edit;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both handles are valid, so the skin cases get past the handle check: the sphere is refused
    // for its kind, the mesh for its lack of skinning data. They are registered once, before any
    // counts are taken.
    const ShapeHandle sphere = test::Register(*static_cast<ContextImpl*>(context), test::MakeSphere());
    const ShapeHandle unskinnedMesh = Cube();
    const Case cases[] = {
        {"Expected at least one link.",
         [](ArticulatedActorParams& p) {
             // Links and joints are cleared together so that their counts still agree; otherwise
             // the mismatch in the next case would also apply.
             p.links.clear();
             p.joints.clear();
         }},
        {"Expected an equal number of joints and links.", [](ArticulatedActorParams& p) { p.joints.resize(1); }},
        {"World-from-root transform values must be finite.",
         [nan](ArticulatedActorParams& p) { p.worldFromRoot.translation[1] = nan; }},
        {"Duplicate link name.",
         [](ArticulatedActorParams& p) { p.links[0].name = p.links[1].name = "same"; }},
        {"Invalid joint type.", [](ArticulatedActorParams& p) { p.joints[1].type = ArticulatedJointType::Invalid; }},
        {"Joint axis must be non-zero and finite.", [](ArticulatedActorParams& p) { p.joints[1].axis = {0, 0, 0}; }},
        {"Root link must have parent index of -1.", [](ArticulatedActorParams& p) { p.links[0].parentLink = 1; }},
        {"Parent link index out-of-range.", [](ArticulatedActorParams& p) { p.links[1].parentLink = 5; }},
        {"Link mass must be positive and finite.", [](ArticulatedActorParams& p) { p.links[1].mass = -1.0f; }},
        {"Joint velocity values must be finite.",
         [nan](ArticulatedActorParams& p) {
             p.jointVelocities.emplace();
             // One value matches the arm's single dof, so only its not being finite can cause the
             // refusal. The next case turns this round with two finite values for one dof.
             p.jointVelocities->emplace_back(nan);
         }},
        {"Size of vel must be num dofs.",
         [](ArticulatedActorParams& p) {
             p.jointVelocities.emplace();
             p.jointVelocities->emplace_back(1.0f);
             p.jointVelocities->emplace_back(2.0f);
         }},
        {"Articulated link shape must be empty or refer to an existing ShapeHandle in this Context.",
         [](ArticulatedActorParams& p) { p.links[1].shape.value = 123456789; }},
        {"Invalid skin shape handle.",
         [](ArticulatedActorParams& p) {
             p.skin.emplace();
             p.skin->shape.value = 987654321;
         }},
        {"Skin shape must be a TetrahedralMeshShape or TriangularMeshShape.",
         [sphere](ArticulatedActorParams& p) {
             p.skin.emplace();
             p.skin->shape = sphere;
         }},
        {"Skin shape must contain skinning data (per-node weights and link indices).",
         [unskinnedMesh](ArticulatedActorParams& p) {
             p.skin.emplace();
             p.skin->shape = unskinnedMesh;
         }},
    };
    // A bystander that must survive each refusal, and that makes the counts compared below start
    // above zero.
    Actor* other = Create(Arm());
    ASSERT_NE(other, nullptr);
    for (const Case& c : cases) {
        // Built afresh for each case, so edits do not pile up and one fault is tested at a time.
        ArticulatedActorParams params = Arm();
        params.name = "refused";
        c.edit(params);
        const int actors = scene->GetNumActors();
        const auto alive = Entities();
        Error error;
        EXPECT_EQ(scene->CreateArticulatedActor(params, error), nullptr) << c.message;
        EXPECT_EQ(error.message, std::string(c.message));
        EXPECT_EQ(scene->GetNumActors(), actors) << c.message;
        EXPECT_EQ(Entities(), alive) << c.message;
    }
    // a set error refuses at once
    Error error;
    // The arm is valid, so the error already set is the sole reason to refuse, and its message
    // must not be overwritten.
    error.SetFirstError("earlier", __FILE__, __LINE__);
    EXPECT_EQ(scene->CreateArticulatedActor(Arm(), error), nullptr);
    EXPECT_EQ(error.message, std::string("earlier"));
    // the scene still steps the actor that was there
    scene->Step(0.01);
    EXPECT_EQ(scene->GetNumActors(), 3);
}

TEST_F(ArticulatedCreation, DestroyingTheActorTakesItsLinks) {
    Actor* arm = Create(Arm());
    ASSERT_NE(arm, nullptr);
    Actor* link = Link(arm, 1);
    scene->DestroyActor(link->GetHandle());  // refused with a warning: links go with their actor
    EXPECT_EQ(scene->GetNumActors(), 3);
    // A single call on the articulated actor takes the count from 3 to 0, links included.
    scene->DestroyActor(arm->GetHandle());
    EXPECT_EQ(scene->GetNumActors(), 0);
}

}  // namespace tavik_articulated_creation_test
}  // namespace tavik
