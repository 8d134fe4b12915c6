// The colour ramp and the collider and contact callbacks on hand-built actors: the hierarchy
// levels, the reaction at an actor's own contact point, node forces beyond the positions, and
// signed distances with values the ramp cannot place.
#include "draw_fixtures.h"

#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_query_components.h>
#include <world/tavik_scene_components.h>

#include <support/assert_capture.h>

#include <tavik_core/geometry/bvh_tree.h>

#include <limits>

namespace tavik {
namespace tavik_debug_draw_contacts_test {

namespace cb = debug_draw_callbacks;
using Vec = NdArray<float, 3>;
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DivergingColorMap, SymmetricAboutZero) {
    const struct {
        float val, minVal, maxVal;
        DebugDrawColor color;
    } cases[] = {
        {0, -1, 2, {255, 255, 255, 255}},   {2, -1, 2, {255, 0, 0, 255}},     {-1, -1, 2, {127, 127, 255, 255}},
        {1, -1, 2, {255, 127, 127, 255}},   {0, 0, 0, {255, 255, 255, 255}},  {-kInf, 0, 0, {0, 0, 255, 255}},
        {kInf, 0, 0, {255, 0, 0, 255}},     {3, 3, 3, {255, 0, 0, 255}},      {-3, -3, -3, {0, 0, 255, 255}},
    };
    test::AssertCapture capture;
    for (const auto& c : cases)
        EXPECT_EQ(cb::DivergingColorMap(c.val, c.minVal, c.maxVal), c.color) << c.val << " in " << c.minVal << ", " << c.maxVal;
    // a NaN is grey, whatever the range, without a failed check
    EXPECT_EQ(cb::DivergingColorMap(std::numeric_limits<float>::quiet_NaN(), kInf, -kInf),
              (DebugDrawColor{128, 128, 128, 255}));
    EXPECT_TRUE(capture.Reports().empty());
    // a finite value outside the range is a failed check
    cb::DivergingColorMap(5, -1, 2);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "val <= maxVal");
}

class DrawContactsTest : public test::DrawCallbackFixture {
protected:
    DrawContactsTest() { registry.ctx().emplace<CSceneHandle>(CSceneHandle{SceneHandle{{3}}}); }
};

// Level L draws the nodes at depth L and the leaves above it; a level past the tree's depth
// draws exactly the leaves.
TEST_F(DrawContactsTest, HierarchyLevelsCoverEverySample) {
    const entt::entity e = Entity();
    ContactSamples& samples = registry.emplace<CContactSamples<TimeStep::Current>>(e).samples;
    samples = ContactSamples(100);
    for (int i = 0; i < 100; ++i) samples.positions[size_t(i)] = {float(i % 10), float(i / 10), 0};
    samples.BuildTree(false);
    ASSERT_TRUE(samples.bsh.has_value());
    const BvhTree<Sphere>& tree = samples.bsh->GetTree();
    cb::DrawContactSamplesBsh(registry, e, collector, 0);
    ASSERT_EQ(NumSpheres(), 1u);
    EXPECT_EQ(Output().sphereRadii[0], tree.GetNode(0).bv.radius);
    EXPECT_EQ(Output().sphereColors[0], (DebugDrawColor{255, 178, 102, 128}));
    collector.ClearPrimitives();
    cb::DrawContactSamplesBsh(registry, e, collector, 9);
    const size_t leaves = tree.GetLeaves().size();
    size_t shallowLeaves = 0;
    for (const DebugDrawColor& c : Output().sphereColors) shallowLeaves += c == DebugDrawColor{102, 178, 255, 128};
    if (int(tree.GetLevels().size()) <= 9) {
        EXPECT_EQ(NumSpheres(), leaves);
        EXPECT_EQ(shallowLeaves, leaves);
    }
    // no tree, nothing
    collector.ClearPrimitives();
    samples.bsh.reset();
    cb::DrawContactSamplesBsh(registry, e, collector, 0);
    EXPECT_EQ(NumSpheres(), 0u);
}

// The entity as the second actor sees the reaction at its own point, in cyan; otherwise the force
// at the first actor's point, in blue.
TEST_F(DrawContactsTest, ContactForcesAtTheEntitysOwnPoint) {
    const entt::entity e = Entity();
    const uint64_t self = MakeHandle<ActorHandle>(SceneHandle{{3}}, e).value;
    CQueryContactPoints& query = registry.emplace<CQueryContactPoints>(e);
    QueryContactPoint asSecond;
    asSecond.actorB = self;
    asSecond.posB = {0, 1, 0};
    asSecond.force = {0, 0.05f, 0};
    QueryContactPoint asFirst = asSecond;
    asFirst.actorB = self + 1;
    asFirst.posA = {5, 0, 0};
    query.points.push_back(asSecond);
    query.points.push_back(asFirst);
    cb::DrawActiveContactForces(registry, e, collector);
    ASSERT_EQ(NumLines(), 2u);
    EXPECT_EQ(Output().linePositions[1], (Vec{0, 0, 0}));  // 1 - 20 × 0.05
    EXPECT_EQ(Output().lineColors[0], (DebugDrawColor{0, 255, 255, 255}));
    EXPECT_EQ(Output().linePositions[2], (Vec{5, 0, 0}));
    EXPECT_EQ(Output().linePositions[3], (Vec{5, 1, 0}));
    EXPECT_EQ(Output().lineColors[2], (DebugDrawColor{0, 0, 255, 255}));
}

// Forces on nodes beyond the positions are skipped; a rigid actor's empty node result falls back
// on the surface positions.
TEST_F(DrawContactsTest, NodeForcesBeyondThePositionsAreSkipped) {
    const entt::entity e = Entity();
    registry.emplace<CRootTransform>(e).worldFromLocal.translation = {0, 0, 1};
    registry.emplace<CQueryNodePositions>(e);
    registry.emplace<CQuerySurfaceNodePositions>(e).positions = std::vector<Vec>{{1, 0, 0}, {2, 0, 0}};
    CQueryNodeContactForces& forces = registry.emplace<CQueryNodeContactForces>(e);
    forces.forces.push_back({1, {0, 0.1f, 0}});
    forces.forces.push_back({2, {0, 1, 0}});
    forces.forces.push_back({-1, {0, 1, 0}});
    cb::DrawNodeContactForces(registry, e, collector);
    ASSERT_EQ(NumLines(), 1u);
    EXPECT_EQ(Output().linePositions[0], (Vec{2, 0, 1}));
    EXPECT_EQ(Output().linePositions[1], (Vec{2, 2, 1}));
    EXPECT_EQ(Output().lineColors[0], (DebugDrawColor{255, 0, 255, 255}));
}

// One sample: its own distance is the whole range. Values the ramp cannot place keep their
// fixed colours and leave the range to the finite ones.
TEST_F(DrawContactsTest, DistanceSpheresTakeTheirRangeFromFiniteValues) {
    const entt::entity e = Entity();
    CQuerySdfDistances& query = registry.emplace<CQuerySdfDistances>(e);
    const struct {
        std::vector<float> distances;
        std::vector<DebugDrawColor> colors;
    } cases[] = {
        {{0.5f}, {{255, 0, 0, 255}}},
        {{-0.5f}, {{0, 0, 255, 255}}},
        {{0}, {{255, 255, 255, 255}}},
        {{-kInf, 1, std::numeric_limits<float>::quiet_NaN(), -2, kInf},
         {{0, 0, 255, 255}, {255, 127, 127, 255}, {128, 128, 128, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}}},
    };
    test::AssertCapture capture;
    for (const auto& c : cases) {
        collector.ClearPrimitives();
        query.distances.assign(c.distances.begin(), c.distances.end());
        query.worldPositions.resize(c.distances.size(), Vec{0, 0, 0});
        cb::DrawContactDistances(registry, e, collector);
        EXPECT_EQ(std::vector<DebugDrawColor>(Output().sphereColors.begin(), Output().sphereColors.end()), c.colors);
        EXPECT_EQ(Output().sphereRadii[0], 0.004f);
    }
    EXPECT_TRUE(capture.Reports().empty());
}

TEST_F(DrawContactsTest, BoxColliderEdgesInQuarterOpaqueTeal) {
    const entt::entity e = Entity();
    registry.emplace<CBoxCollider>(e).box.halfExtents = Simd<float, 4>::Set(1, 1, 1, 0);
    cb::DrawCollider(registry, e, collector);
    ASSERT_EQ(NumLines(), 12u);
    EXPECT_EQ(Output().lineColors[0], (DebugDrawColor{0, 128, 128, 64}));
    EXPECT_EQ(Output().linePositions[0], (Vec{-1, -1, -1}));
}

}  // namespace tavik_debug_draw_contacts_test
}  // namespace tavik
