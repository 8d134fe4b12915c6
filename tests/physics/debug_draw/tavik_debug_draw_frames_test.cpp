// The frame, inertia, bounds, potential-collider and velocity callbacks on hand-built actors.
#include "draw_fixtures.h"

#include <contact/tavik_contact_components.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>

#include <tavik_core/contact/prev_rigid_velocity.h>

#include <limits>

namespace tavik {
namespace tavik_debug_draw_frames_test {

namespace cb = debug_draw_callbacks;
using Vec = NdArray<float, 3>;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each builder makes a new actor whose root transform has only its translation set, so a local
// point reaches world coordinates by adding `at`, and the expected values below can be worked out
// by hand.
class DrawFramesTest : public test::DrawCallbackFixture {
protected:
    // An actor at `at` with a diagonal-or-not inertia tensor given by rows.
    entt::entity WithInertia(const float (&I)[3][3], Vec at = {0, 0, 0}) {
        const entt::entity e = Entity();
        registry.emplace<CRootTransform>(e).worldFromLocal.translation = at;
        CRigidBodyInertia& inertia = registry.emplace<CRigidBodyInertia>(e);
        // The tensor goes in row by row, with the unused fourth lane at 0.
        for (int i = 0; i < 3; ++i) inertia.inertia[i] = Simd<float, 4>::Set(I[i][0], I[i][1], I[i][2], 0);
        // The centre of mass is in the actor's frame, one unit up, so an actor at (5, 0, 0) must
        // show it at (5, 1, 0). An offset of zero would not tell it from the actor's origin.
        inertia.centerOfMass = Simd<float, 4>::Set(0, 1, 0, 1);
        return e;
    }
    // The shape stays in the actor's frame and `at` alone moves it: a box from -1 to 1 on y with
    // `at` at y = 10 spans 9 to 11 in the world.
    entt::entity WithBounds(const BoundingVolume& shape, Vec at = {0, 0, 0}) {
        const entt::entity e = Entity();
        registry.emplace<CRootTransform>(e).worldFromLocal.translation = at;
        registry.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = shape;
        return e;
    }
};

// Lines along the principal axes scaled by moment / largest moment × 0.1, from the centre of
// mass in world coordinates, and an orange sphere there; nothing for a zero or non-finite tensor.
TEST_F(DrawFramesTest, InertiaAxesScaleWithTheirMoments) {
    // Moments 1, 2 and 4 are divided by the largest, 4, and scaled by 0.1: 0.025, 0.05 and 0.1. A
    // zero moment gives no line at all rather than one of zero length, so the third case expects
    // two lengths. One NaN entry suppresses the whole drawing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float I[3][3];
        std::vector<float> lengths;  // sorted
    } cases[] = {
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}},
        {{{1, 0, 0}, {0, 2, 0}, {0, 0, 4}}, {0.025f, 0.05f, 0.1f}},
        {{{0, 0, 0}, {0, 2, 0}, {0, 0, 4}}, {0.05f, 0.1f}},
        {{{1, 0, 0}, {0, nan, 0}, {0, 0, 4}}, {}},
    };
    for (const auto& c : cases) {
        // The collector accumulates across calls, so without this the counts would include the
        // previous case's lines and sphere.
        collector.ClearPrimitives();
        const entt::entity e = WithInertia(c.I, {5, 0, 0});
        cb::DrawRigidBodyInertia(registry, e, collector);
        // Lengths are sorted before comparison, so the test does not depend on the order in which
        // the principal axes are drawn.
        std::vector<float> lengths;
        for (size_t k = 0; k < NumLines(); ++k) lengths.push_back(SegmentLength(k));
        std::sort(lengths.begin(), lengths.end());
        // This has to stop the test on a mismatch, because the loop below indexes both lists with
        // the same k.
        ASSERT_EQ(lengths.size(), c.lengths.size());
        // the eigen solver's rounding on a diagonal tensor is far below 1e-6
        for (size_t k = 0; k < lengths.size(); ++k) EXPECT_NEAR(lengths[k], c.lengths[k], 1e-6f) << k;
        ASSERT_EQ(NumSpheres(), c.lengths.empty() ? 0u : 1u);
        if (!c.lengths.empty()) {
            EXPECT_EQ(Output().spherePositions[0], (Vec{5, 1, 0}));
            EXPECT_EQ(Output().sphereRadii[0], 0.006f);
            EXPECT_EQ(Output().sphereColors[0], (DebugDrawColor{255, 165, 0, 255}));
        }
    }
}

TEST_F(DrawFramesTest, PlanesHaveNoActorBoxButMergeIntoGroups) {
    // The plane has normal (0, 1, 0) and offset 2. Its extent is unbounded, so neither the local
    // nor the world callback draws a box for it; the single count after both calls covers the two.
    const entt::entity plane = WithBounds(Plane{{0, 1, 0}, 2});
    cb::DrawAabbLocal(registry, plane, collector);
    cb::DrawAabbWorld(registry, plane, collector);
    EXPECT_EQ(NumLines(), 0u);
    // a group of the plane and a nested group of one box: the half-space box y <= 2
    const entt::entity box = WithBounds(Aabb{{-1, -1, -1}, 1, {1, 1, 1}, 1}, {0, 10, 0});
    // The box is reachable only through this inner group, so the expected top of 11 also shows
    // that the merge descends into nested groups; the plane alone would end at 2.
    const entt::entity inner = Entity();
    registry.emplace<CGroupMembers>(inner).actors.push_back(box);
    const entt::entity group = Entity();
    CGroupMembers& members = registry.emplace<CGroupMembers>(group);
    members.actors.push_back(plane);
    members.actors.push_back(inner);
    cb::DrawCompoundAabbWorld(registry, group, collector);
    ASSERT_EQ(NumLines(), 12u);
    EXPECT_EQ(Output().linePositions[0], (Vec{-kInf, -kInf, -kInf}));  // (x0, y0, z0)
    // the merged top is the box's, above the plane's 2
    float top = -kInf;
    // The scan covers both endpoints of all the edges, so it needs no knowledge of which edge
    // holds the top face.
    for (const Vec& p : Output().linePositions) top = std::max(top, p[1]);
    EXPECT_EQ(top, 11.0f);
    EXPECT_EQ(Output().lineColors[0], (DebugDrawColor{255, 128, 128, 255}));
}

TEST_F(DrawFramesTest, IslandsMergeConservativeBoundsOfTheMembersThatHaveThem) {
    const entt::entity a = Entity();
    CConservativeStepBounds& bounds = registry.emplace<CConservativeStepBounds>(a);
    // The two boxes overlap so that neither holds the result alone: the smallest corner takes x
    // and z from the first and y from the second, (-1, -3, 0), and the largest takes x from the
    // second and y and z from the first, (4, 1, 2).
    bounds.min = Simd<float, 4>::Set(-1, 0, 0, 1);
    bounds.max = Simd<float, 4>::Set(0, 1, 2, 1);
    const entt::entity b = Entity();
    CConservativeStepBounds& other = registry.emplace<CConservativeStepBounds>(b);
    other.min = Simd<float, 4>::Set(0, -3, 1, 1);
    other.max = Simd<float, 4>::Set(4, 0, 1, 1);
    const entt::entity island = Entity();
    // The member without bounds comes first, so the merge must also cope with having nothing to
    // start from.
    registry.emplace<CIslandMembers>(island).actors = {Entity(), a, b};
    cb::DrawIslandAabbWorldConservative(registry, island, collector);
    ASSERT_EQ(NumLines(), 12u);
    EXPECT_EQ(Output().linePositions[0], (Vec{-1, -3, 0}));
    EXPECT_EQ(Output().linePositions[11], (Vec{4, 1, 2}));  // segment 6 ends at (x1, y1, z1)
    EXPECT_EQ(Output().lineColors[0], (DebugDrawColor{255, 51, 255, 255}));
    collector.ClearPrimitives();
    // With no member that has bounds there is no box to draw, not even an empty or inverted one.
    const entt::entity empty = Entity();
    registry.emplace<CIslandMembers>(empty).actors = {Entity()};
    cb::DrawIslandAabbWorldConservative(registry, empty, collector);
    EXPECT_EQ(NumLines(), 0u);
}

// A collider listed as both asynchronous and synchronous gives the same purple line twice,
// between the bounds' centres in world coordinates.
TEST_F(DrawFramesTest, PotentialCollidersJoinBoundsCentres) {
    // The sphere's centre (0, 1, 0) moves by (1, 0, 0) to (1, 1, 0); the box's centre (1, 1, 1)
    // moves by (0, 0, 5) to (1, 1, 6). Neither is the actor's origin, so a line between origins
    // would fail.
    const entt::entity self = WithBounds(Sphere{{0, 1, 0}, 0.5f}, {1, 0, 0});
    const entt::entity other = WithBounds(Aabb{{0, 0, 0}, 1, {2, 2, 2}, 1}, {0, 0, 5});
    // Having bounds is not enough: without a collider list nothing is drawn.
    cb::DrawPotentialColliders(registry, self, collector);
    EXPECT_EQ(NumLines(), 0u);
    registry.emplace<CPotentialColliders<ContactType::Async>>(self).colliders.push_back(other);
    registry.emplace<CPotentialColliders<ContactType::Sync>>(self).colliders.push_back(other);
    cb::DrawPotentialColliders(registry, self, collector);
    ASSERT_EQ(NumLines(), 2u);
    // Positions and colours are stored per endpoint, so line k occupies entries 2k and 2k + 1.
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(Output().linePositions[2 * k], (Vec{1, 1, 0}));
        EXPECT_EQ(Output().linePositions[2 * k + 1], (Vec{1, 1, 6}));
        EXPECT_EQ(Output().lineColors[2 * k], (DebugDrawColor{128, 0, 128, 255}));
    }
}

TEST_F(DrawFramesTest, RigidVelocityLinesStartAtThePointOfReference) {
    const entt::entity e = Entity();
    registry.emplace<CRootTransform>(e).worldFromLocal.translation = {0, 2, 0};
    CPrevRigidVelocity& v = registry.emplace<CPrevRigidVelocity>(e);
    // The point is in the actor's frame: (1, 0, 0) plus the root's (0, 2, 0) gives (1, 2, 0),
    // where both lines start.
    v.point = Simd<float, 4>::Set(1, 0, 0, 1);
    cb::DrawRigidVelocity(registry, e, collector);
    ASSERT_EQ(NumLines(), 2u);
    // Zero velocities still give two lines, each collapsed onto the point, so the count does not
    // depend on motion.
    for (const Vec& p : Output().linePositions) EXPECT_EQ(p, (Vec{1, 2, 0}));  // zero velocities
    collector.ClearPrimitives();
    // Both velocities are drawn at 0.05 of their size: 20 along x becomes 1 and ends at (2, 2, 0),
    // while -40 about z becomes -2 and ends at (1, 2, -2). The linear line comes first, then the
    // angular one.
    v.linearVelocity = Simd<float, 4>::Set(20, 0, 0, 0);
    v.angularVelocity = Simd<float, 4>::Set(0, 0, -40, 0);
    cb::DrawRigidVelocity(registry, e, collector);
    EXPECT_EQ(Output().linePositions[1], (Vec{2, 2, 0}));
    EXPECT_EQ(Output().linePositions[3], (Vec{1, 2, -2}));
    EXPECT_EQ(Output().lineColors[0], (DebugDrawColor{0, 255, 255, 255}));
    EXPECT_EQ(Output().lineColors[2], (DebugDrawColor{255, 0, 255, 255}));
}

}  // namespace tavik_debug_draw_frames_test
}  // namespace tavik
