// The transmission gizmos on a real articulated actor: a linear term's arrow of length
// coefficient × coordinate along its joint's axis with its head, the moment-arm circle of a
// revolute term, and the polyline joining the term origins.
#include <debug_draw/tavik_debug_draw_callbacks.h>
#include <debug_draw/tavik_debug_draw_collector_impl.h>

#include <articulated/tavik_articulated_components.h>

#include <physics/articulated/articulated_scenes.h>

#include <tavik/actor.h>
#include <tavik/debug_draw.h>
#include <tavik/scene.h>
#include <tavik/pose_controller_params.h>
#include <tavik/transmission_params.h>
#include <tavik_core/articulated_body/body_state.h>

#include <cmath>

namespace tavik {
namespace tavik_debug_draw_articulated_test {

namespace cb = debug_draw_callbacks;
using Vec = NdArray<float, 3>;

float Distance(const Vec& a, const Vec& b) {
    return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
}
float Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

class DrawArticulatedTest : public test::ArticulatedSceneFixture {
protected:
    // A revolute joint about z at the root, then a prismatic joint along x 1 m on, with the
    // transmission 0.5 q_prismatic - 2 q_revolute; coordinates 0.3 (revolute) and 0.2 (prismatic).
    entt::entity ChainWithTransmission() {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Revolute, -1, {0, 0, 0}, true, {0, 0, 1});
        AddLink(params, ArticulatedJointType::Prismatic, 0, {0, 0, 0}, true, {1, 0, 0});
        params.joints[1].parentLinkFromJoint.translation = {1, 0, 0};
        Actor* actor = Create(params);
        experimental::LinearTransmissionParams linear;
        linear.jointIndices.push_back(1);
        linear.jointIndices.push_back(0);
        linear.coefficients.push_back(0.5f);
        linear.coefficients.push_back(-2.0f);
        Error error;
        experimental::AddLinearTransmission(actor, linear, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        const entt::entity e = Entity(actor);
        auto& pose = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
        const auto& info = Registry().get<CArticulatedJointPoseInfo>(e).value;
        pose.data()[info[0].offset] = 0.3f;
        pose.data()[info[1].offset] = 0.2f;
        return e;
    }
    Vec Line(size_t v) const { return collector.GetOutput().linePositions[v]; }

    DebugDrawCollectorImpl collector;
};

TEST_F(DrawArticulatedTest, LinearTermsDrawArrowsCirclesAndTheirPolyline) {
    const entt::entity e = ChainWithTransmission();
    cb::DrawLinearTransmissions(Registry(), e, collector);
    const DebugDrawOutput out = collector.GetOutput();
    // prismatic term: sphere, arrow, 4 head lines; revolute term: sphere, polyline, arrow, 4 head
    // lines, 32 circle segments
    ASSERT_EQ(out.spherePositions.size(), 2u);
    ASSERT_EQ(out.linePositions.size(), 2 * (1 + 4 + 1 + 1 + 4 + 32));
    for (const DebugDrawColor& c : out.sphereColors) EXPECT_EQ(c, (DebugDrawColor{255, 255, 0, 255}));
    for (const DebugDrawColor& c : out.lineColors) EXPECT_EQ(c, (DebugDrawColor{0, 255, 255, 255}));
    const Vec prismaticOrigin = out.spherePositions[0];
    const Vec revoluteOrigin = out.spherePositions[1];
    EXPECT_NEAR(Distance(prismaticOrigin, revoluteOrigin), 1.0f, 1e-5f);
    // arrow 0.5 × 0.2 = 0.1 along the prismatic axis, head 0.02 long and 0.007 wide
    EXPECT_EQ(Line(0), prismaticOrigin);
    EXPECT_NEAR(Distance(Line(0), Line(1)), 0.1f, 1e-6f);
    const Vec tip = Line(1);
    for (size_t k = 1; k <= 4; ++k) {
        EXPECT_EQ(Line(2 * k), tip);
        EXPECT_NEAR(Distance(Line(2 * k), Line(2 * k + 1)), std::sqrt(0.02f * 0.02f + 0.007f * 0.007f), 1e-6f) << k;
    }
    // the polyline from the first term's origin to the second's
    EXPECT_EQ(Line(10), prismaticOrigin);
    EXPECT_EQ(Line(11), revoluteOrigin);
    // -2 × 0.3 points the revolute arrow against its axis (z), 0.6 long
    const Vec revoluteTip = Line(13);
    EXPECT_NEAR(revoluteTip[2] - revoluteOrigin[2], -0.6f, 1e-6f);
    // the circle of radius |-2| around the origin, in the plane across the axis
    for (size_t v = 22; v < out.linePositions.size(); ++v) {
        EXPECT_NEAR(Distance(Line(v), revoluteOrigin), 2.0f, 1e-5f) << v;
        EXPECT_NEAR(Line(v)[2], revoluteOrigin[2], 1e-6f) << v;
    }
    // closed: the last segment ends where the first starts, up to the rounding of cos and sin of 2π
    EXPECT_NEAR(Distance(Line(22), Line(out.linePositions.size() - 1)), 0.0f, 1e-5f);
}

// Without transmissions of their kind neither system draws.
TEST_F(DrawArticulatedTest, TendonsAreNotLinearTransmissions) {
    const entt::entity e = ChainWithTransmission();
    cb::DrawSpatialTendons(Registry(), e, collector);
    EXPECT_TRUE(collector.GetOutput().linePositions.empty());
    EXPECT_TRUE(collector.GetOutput().spherePositions.empty());
}

TEST_F(DrawArticulatedTest, TargetPoseDrawsTheLinksWhereTheControllerAims) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    Actor* hinge = Create(params);
    // through the scene's system: an actor without a controller has no target and is not drawn
    DebugDraw& draw = *scene->GetDebugDraw();
    draw.SetEnabled(true);
    draw.SetSystemEnabled(draw.FindSystem("Articulated Target Pose"), true);
    EXPECT_TRUE(draw.Collect().linePositions.empty());

    Error error;
    PoseControllerParams gains;
    gains.jointTracking.emplace_back(PoseTrackingParams{100, 10, -1});
    hinge->AddPoseController(gains, error);
    const float quarterTurn[1] = {1.5707964f};
    hinge->SetArticulatedTargetPose(quarterTurn, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const DebugDrawOutput out = draw.Collect();
    // both unit cubes' wireframes, the root's first: the root where it is, the child turned to
    // (0, 1, 0) by the target while the actor itself has not moved
    ASSERT_FALSE(out.linePositions.empty());
    ASSERT_EQ(out.linePositions.size() % 2, 0u);
    const size_t half = out.linePositions.size() / 2;
    for (const DebugDrawColor& c : out.lineColors) EXPECT_EQ(c, (DebugDrawColor{64, 255, 64, 160}));
    const Vec centres[2] = {{0, 0, 0}, {0, 1, 0}};
    for (size_t v = 0; v < out.linePositions.size(); ++v) {
        const Vec& c = centres[v < half ? 0 : 1];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::abs(out.linePositions[v][k] - c[k]), 0.5f, 1e-5f) << v << " " << k;
    }
}

// A tendon routed waypoint, waypoint, term, waypoint, waypoint: orange markers at the waypoints
// and a yellow one at the term's joint origin; purple between two waypoints, cyan into and out of
// the term, whose revolute gizmo (coordinate 0) is a zero arrow without head and its circle.
TEST_F(DrawArticulatedTest, TendonPathColoursEachSegmentByWhatItJoins) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    Actor* hinge = Create(params);
    const auto waypoint = [](int link, Vec p) {
        RoutingElement element;
        element.index = link;
        element.localPosition = p;
        return element;
    };
    RoutingElement term;
    term.type = RoutingElementType::LinearJoint;
    term.index = 1;
    term.coefficient = 0.25f;
    experimental::SpatialTendonParams tendon;
    for (const RoutingElement& element : {waypoint(0, {0, 0.5f, 0}), waypoint(1, {0, 0.5f, 0}), term,
                                          waypoint(1, {0, -0.5f, 0}), waypoint(0, {0, -0.5f, 0})})
        tendon.routingElements.push_back(element);
    Error error;
    EXPECT_EQ(experimental::AddSpatialTendon(hinge, tendon, error), 0);
    ASSERT_TRUE(error.IsOK()) << error.message;
    cb::DrawSpatialTendons(Registry(), Entity(hinge), collector);
    const DebugDrawOutput out = collector.GetOutput();

    constexpr DebugDrawColor kOrange{255, 165, 0, 255}, kYellow{255, 255, 0, 255};
    constexpr DebugDrawColor kPurple{128, 0, 128, 255}, kCyan{0, 255, 255, 255};
    ASSERT_EQ(out.spherePositions.size(), 5u);
    const DebugDrawColor markers[5] = {kOrange, kOrange, kYellow, kOrange, kOrange};
    const Vec waypoints[4] = {{0, 0.5f, 0}, {1, 0.5f, 0}, {1, -0.5f, 0}, {0, -0.5f, 0}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(out.sphereColors[i], markers[i]) << i;
        EXPECT_EQ(out.sphereRadii[i], 0.005f) << i;
    }
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(Distance(out.spherePositions[i < 2 ? i : i + 1], waypoints[i]), 0.0f, 1e-5f) << i;
    const Vec origin = out.spherePositions[2];

    // wp-wp, wp-term, the zero arrow, 32 circle segments, term-wp, wp-wp
    ASSERT_EQ(out.linePositions.size(), 2u * (1 + 1 + 1 + 32 + 1 + 1));
    const size_t last = out.linePositions.size() / 2 - 1;
    const auto segment = [&](size_t k, const Vec& a, const Vec& b, const DebugDrawColor& color) {
        EXPECT_NEAR(Distance(Line(2 * k), a), 0.0f, 1e-5f) << k;
        EXPECT_NEAR(Distance(Line(2 * k + 1), b), 0.0f, 1e-5f) << k;
        EXPECT_EQ(out.lineColors[2 * k], color) << k;
    };
    segment(0, waypoints[0], waypoints[1], kPurple);
    segment(1, waypoints[1], origin, kCyan);
    segment(2, origin, origin, kCyan);
    for (size_t k = 3; k < 35; ++k) {
        EXPECT_NEAR(Distance(Line(2 * k), origin), 0.25f, 1e-5f) << k;
        EXPECT_EQ(out.lineColors[2 * k], kCyan) << k;
    }
    segment(last - 1, origin, waypoints[2], kCyan);
    segment(last, waypoints[2], waypoints[3], kPurple);
}

}  // namespace tavik_debug_draw_articulated_test
}  // namespace tavik
