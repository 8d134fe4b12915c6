/*
 * Tests the constraint info component by itself: how it decides that a constraint has mixed links,
 * what its constructor takes over or copies, and which checks reject lists that do not fit the
 * kind. Actors supplies the entities; a link is an entity whose CArticulatedEntity names its body,
 * and ordinary actors have no such component. The constructor sets the mixed flag from that same
 * ownership. Its failed checks are captured as reports, and the object can still be inspected
 * afterwards.
 */
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_sizes.h>

#include "support/assert_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace tavik_constraint_info_test {

// Two articulated bodies with two links each, two ordinary actors.
struct Actors {
    // Members are initialized in the order of declaration, so the registry has to come first and
    // the bodies before the links that refer to them.
    entt::registry registry;
    entt::entity bodyA = registry.create(), bodyB = registry.create();
    entt::entity linkA1 = Link(bodyA), linkA2 = Link(bodyA), linkB1 = Link(bodyB);
    entt::entity rigid = registry.create(), soft = registry.create();

    entt::entity Link(entt::entity body) {
        const entt::entity e = registry.create();
        registry.emplace<CArticulatedEntity>(e, body);
        return e;
    }
};

// Entities exist only inside an Actors instance, so the table names them by pointer to member and
// the loop resolves them against the local one.
struct MixedCase {
    const char* name;
    entt::entity Actors::*a;
    entt::entity Actors::*b;  // null: a one-actor list
    bool mixed;
};

TEST(ConstraintInfo, HasMixedLinksExactlyWhenTheOwnersDiffer) {
    Actors s;
    const MixedCase cases[] = {
        {"one link alone", &Actors::linkA1, nullptr, false},
        {"two ordinary actors", &Actors::rigid, &Actors::soft, false},
        {"two links of one body", &Actors::linkA1, &Actors::linkA2, false},
        {"a link and a rigid actor", &Actors::linkA1, &Actors::rigid, true},
        {"a soft actor and a link", &Actors::soft, &Actors::linkB1, true},
        {"links of two bodies", &Actors::linkA2, &Actors::linkB1, true},
    };
    for (const MixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<entt::entity> actors{s.*c.a};
        if (c.b) actors.push_back(s.*c.b);
        // The function gets a view limited to CArticulatedEntity, so ownership is all it can read
        // from the registry. An ordinary actor counts as a different owner from any link.
        EXPECT_EQ(CConstraintInfo::ComputeHasMixedLinks(ecs::PartialRegistryRead<const CArticulatedEntity>(s.registry),
                                                        actors),
                  c.mixed);
    }
}

TEST(ConstraintInfo, ConstructionTakesTheListsAndCopiesTheGains) {
    Actors s;
    std::vector<entt::entity> actors{s.linkA1, s.rigid};
    std::vector<std::vector<int>> dofs{{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}};
    // The first actor has three targets and the second none; an empty list still has to be there
    // for each actor.
    std::vector<std::vector<int>> targets{{0, 1, 2}, {}};
    ConstraintParams params;
    params.stiffness = 250;
    params.damping = 3;
    params.saturation = 0.5f;
    const CConstraintInfo info(s.registry, ConstraintType::JointRotationTracking, std::move(actors), std::move(dofs),
                               std::move(targets), params);
    // Empty lists show that the constructor moved them in rather than copying them. Callers must
    // not count on their contents afterwards.
    EXPECT_TRUE(actors.empty());
    EXPECT_TRUE(dofs.empty());
    EXPECT_TRUE(targets.empty());
    EXPECT_EQ(info.type, ConstraintType::JointRotationTracking);
    EXPECT_TRUE(info.name.empty());
    EXPECT_EQ(info.actors, (std::vector<entt::entity>{s.linkA1, s.rigid}));
    EXPECT_EQ(info.actorDofs[1].size(), 6u);
    EXPECT_EQ(info.stiffness, 250.0f);
    EXPECT_EQ(info.damping, 3.0f);
    EXPECT_EQ(info.saturation, 0.5f);
    EXPECT_TRUE(info.hasMixedLinks);
    // The count runs over both actors' lists, 3 + 0 = 3, and must agree with the number fixed for
    // the kind on the next line.
    EXPECT_EQ(info.GetNumTargets(), 3);
    EXPECT_EQ(info.GetNumTargets(), GetNumConstrainedTargets(info.type));

    // a one-actor kind on a link: never mixed; a kind without targets has none
    const CConstraintInfo pivot(s.registry, ConstraintType::RigidSphericalJoint, {s.rigid, s.soft}, {{}, {}}, {{}, {}},
                                ConstraintParams{});
    // Neither actor is a link, so there is no owner to differ.
    EXPECT_FALSE(pivot.hasMixedLinks);
    EXPECT_EQ(pivot.GetNumTargets(), 0);
    const CConstraintInfo single(s.registry, ConstraintType::RigidPivotPosition, {s.linkA1}, {{0, 1, 2, 3, 4, 5}},
                                 {{0, 1, 2}}, ConstraintParams{});
    // A lone link has no second owner to compare with.
    EXPECT_FALSE(single.hasMixedLinks);
}

TEST(ConstraintInfo, InconsistentListsAndThreeActorsFailTheirChecks) {
    Actors s;
    // The expressions are the source text of the failed conditions, so rewording a check in the
    // constructor means changing them here too.
    struct Case {
        const char* name;
        std::vector<entt::entity> actors;
        std::vector<std::vector<int>> dofs, targets;
        std::vector<std::string> expressions;
    } cases[] = {
        {"one DoF list for two actors", {s.rigid, s.soft}, {{0}}, {{}, {}},
         {"isize(actorDofs) == GetNumConstrainedActors(type)"}},
        {"three target lists", {s.rigid, s.soft}, {{0}, {0}}, {{}, {}, {}},
         {"isize(actorTargets) == GetNumConstrainedActors(type)"}},
        {"three actors", {s.rigid, s.soft, s.linkA1}, {{0}, {0}}, {{}, {}},
         {"isize(actors) <= 2", "isize(actors) == GetNumConstrainedActors(type)"}},
    };
    // Not const, because the lists are moved out of the case; each case can be used only once.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case starts the reports from zero.
        test::AssertCapture capture;
        const CConstraintInfo info(s.registry, ConstraintType::RigidSphericalJoint, std::move(c.actors),
                                   std::move(c.dofs), std::move(c.targets), ConstraintParams{});
        const std::vector<test::AssertReport> reports = capture.Reports();
        // Stops here on a wrong count, so the loop below does not index past the expected
        // expressions. Three actors fail two checks, first the limit of two and then the count for
        // the kind.
        ASSERT_EQ(reports.size(), c.expressions.size());
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].expression, c.expressions[i]);
            EXPECT_EQ(reports[i].message, c.expressions[i] == "isize(actors) <= 2"
                                              ? "Constraints cannot act on more than two actors"
                                              : "Inconsistent constraint info");
        }
        // more than two actors are never mixed
        EXPECT_FALSE(info.hasMixedLinks);
    }
}

}  // namespace tavik_constraint_info_test
}  // namespace tavik
