// The actor object's spatial queries on rigid actors: bounds in the actor's frame and the world,
// distances from points to the collider, and node selection by region.
#include <contact/tavik_collider_components.h>
#include <world/tavik_common_components.h>
#include <contact/tavik_contact_components.h>
#include <scene/tavik_context.h>
#include <world/tavik_query_components.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/random_points.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace actor_spatial_test {

using V3 = NdArray<float, 3>;

// Rigid actors are built in a scene fixture and their queries are compared with hand-worked
// geometry. Create registers a shape with the context and makes the actor; Distances and Inside
// then run one query each, expect it to succeed and hand back what it wrote. The failure tests go
// past the actor's interface: they find its entity in the registry and remove or edit components,
// so that a query meets the state it must refuse. Surface nodes are read from a component that the
// tests fill by hand, so no step is run.
std::shared_ptr<const Shape> BoxShape(const V3& h) {
    const std::shared_ptr<TriangularMesh> mesh = test::BoxSurface(h);
    // BoxSurface returns a shared mesh, while the shape takes a unique_ptr, so the vertices and
    // triangles are copied into a second mesh that the shape alone owns.
    std::vector<V3> x(mesh->GetCoordinates().begin(), mesh->GetCoordinates().end());
    std::vector<NdArray<int, 3>> triangles;
    for (int t = 0; t < mesh->GetNumElements(); ++t) triangles.push_back(mesh->GetTriangle(t));
    return std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// A quarter turn about z.
Quaternion QuarterTurn() { return {0, 0, std::sin(0.7853982f), std::cos(0.7853982f)}; }

// Parallel arrays in the order the callback ran: positions[k] belongs to the node indices[k].
struct Nodes {
    std::vector<int32_t> indices;
    std::vector<V3> positions;
};

class ActorSpatialTest : public test::SceneFixture {
protected:
    // The cast is unchecked: it holds only while the fixture's context really is a ContextImpl,
    // which registering a shape needs.
    ContextImpl& Context() { return *static_cast<ContextImpl*>(context); }
    Actor* Create(std::shared_ptr<const Shape> shape, const TransformRT& pose, ColliderType collider, bool isStatic) {
        RigidActorParams params;
        params.shape = test::Register(Context(), std::move(shape));
        params.worldFromLocal = pose;
        params.colliderType = collider;
        params.isStatic = isStatic;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        // A failed expectation does not stop the test, so the pointer is returned even after an
        // error.
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    entt::registry& Registry() { return scene->GetRegistry(); }
    // The entity is the low 32 bits of the handle's value; the cast drops anything above them.
    static entt::entity EntityOf(const Actor* actor) {
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }
    static std::vector<float> Distances(const Actor* actor, const std::vector<V3>& points) {
        // No distance expected in these tests is near -7 (the deepest is -1.5, below the plane),
        // so an entry the query skipped fails the comparison that follows.
        std::vector<float> out(points.size(), -7);
        Error error;
        actor->ComputePointDistances(points, out, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return out;
    }
    // Works for the three region types used below: Aabb, Sphere and Obb. The flag true picks the
    // surface nodes; with false the query reads a different component, as the failure test shows.
    template <typename Region>
    static Nodes Inside(const Actor* actor, const Region& region) {
        Nodes nodes;
        Error error;
        actor->ForEachNodeInside(region, true,
                                 [&](int32_t i, NdArray<float, 3> p) {
                                     nodes.indices.push_back(i);
                                     nodes.positions.push_back(p);
                                 },
                                 error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return nodes;
    }
};

TEST_F(ActorSpatialTest, AQuarterTurnSwapsTheWorldExtentsOfXAndY) {
    // The half extents (0.5, 1, 1.5) become (1, 0.5, 1.5) in the world. Around the centre (1, 2,
    // 3) that gives x in [0, 2], y in [1.5, 2.5] and z in [1.5, 4.5].
    const TransformRT pose{QuarterTurn(), {1, 2, 3}};
    Actor* box = Create(BoxShape({0.5f, 1, 1.5f}), pose, ColliderType::Auto, false);
    Error error;
    const Aabb local = box->GetLocalAabb(error);
    const Aabb world = box->GetWorldAabb(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The local box does not see the pose, so no rounding enters and the comparison is exact.
    EXPECT_EQ(local.min, (V3{-0.5f, -1, -1.5f}));
    EXPECT_EQ(local.max, (V3{0.5f, 1, 1.5f}));
    // the turned corners in float: a few ulps of the extents
    const V3 min{0, 1.5f, 1.5f}, max{2, 2.5f, 4.5f};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(world.min[k], min[k], 1e-6) << k;
        EXPECT_NEAR(world.max[k], max[k], 1e-6) << k;
    }
    // a translated static sphere's world box follows its centre
    Actor* ball = Create(test::MakeSphere(0.25f), TransformRT{{}, {0, 5, 0}}, ColliderType::Auto, true);
    const Aabb placed = ball->GetWorldAabb(error);
    // The pose has no rotation, and 5 - 0.25 and 5 + 0.25 are exact in binary, so equality can be
    // asked for here too.
    EXPECT_EQ(placed.min, (V3{-0.25f, 4.75f, -0.25f}));
    EXPECT_EQ(placed.max, (V3{0.25f, 5.25f, 0.25f}));
}

TEST_F(ActorSpatialTest, PointDistancesToASphereAndABoxColliderMatchTheClosedForms) {
    const std::vector<V3> points = test::RandomPoints(300, 3, 11);
    const TransformRT ballPose{QuarterTurn(), {0.5f, -0.5f, 1}};
    Actor* ball = Create(test::MakeSphere(0.75f), ballPose, ColliderType::Auto, true);
    // Auto must have settled on the sphere, otherwise the closed form below would be checking
    // another collider.
    ASSERT_EQ(ball->GetColliderType(), ColliderType::Sphere);
    const std::vector<float> toBall = Distances(ball, points);
    for (size_t i = 0; i < points.size(); ++i) {
        // Distance to the centre less the radius, in double: negative inside, -0.75 at the centre.
        // The ball's quarter turn must not change it.
        const double d = std::hypot(points[i][0] - 0.5, points[i][1] + 0.5, points[i][2] - 1.0) - 0.75;
        // the inverse pose and the length in float, at distances of a few metres
        EXPECT_NEAR(toBall[i], d, 1e-5) << i;
    }

    // the box [-h, h] turned a quarter about z: its x extent lies along world y
    const V3 h{0.5f, 1, 1.5f};
    const TransformRT boxPose{QuarterTurn(), {1, 2, 3}};
    Actor* box = Create(BoxShape(h), boxPose, ColliderType::Box, false);
    ASSERT_EQ(box->GetColliderType(), ColliderType::Box);
    const std::vector<float> toBox = Distances(box, points);
    for (size_t i = 0; i < points.size(); ++i) {
        // local point of the turned frame: (y - 2, -(x - 1), z - 3)
        const double y[3] = {points[i][1] - 2.0, -(points[i][0] - 1.0), points[i][2] - 3.0};
        // Starts below any possible q, so the first axis always replaces it and a point inside
        // keeps its true negative maximum.
        double outside = 0, inside = -1e300;
        for (int k = 0; k < 3; ++k) {
            // q is the signed excess over the face on axis k. World point (1, 3, 3) is local (1,
            // 0, 0), so q is (0.5, -1, -1.5): only x adds to the sum, and the distance is
            // sqrt(0.25) = 0.5, the gap between y = 3 and the face at y = 2.5.
            const double q = std::fabs(y[k]) - h[size_t(k)];
            outside += q > 0 ? q * q : 0;
            inside = std::max(inside, q);
        }
        // One positive excess puts the point outside, where the positive parts combine as a
        // length. Otherwise the largest, least negative q is the signed distance to the nearest
        // face.
        EXPECT_NEAR(toBox[i], inside > 0 ? std::sqrt(outside) : inside, 1e-5) << i;
    }
    // the box collider's bounds replace the mesh's: still the same axis-aligned box here
    Error error;
    EXPECT_EQ(box->GetLocalAabb(error).max, h);
    // no points: success, nothing written
    box->ComputePointDistances({}, {}, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

TEST_F(ActorSpatialTest, AMeshColliderGivesTheBoxDistanceAndAPlaneItsOffset) {
    Actor* box = Create(BoxShape({1, 1, 1}), TransformRT{{}, {0, 0, 2}}, ColliderType::Mesh, false);
    // With the cube centred at z = 2, these are its centre (1 deep), a point 2 above the top face
    // z = 3, and a point whose nearest spot is the edge x = y = 1, at offset (1, 1).
    const std::vector<V3> points{{0, 0, 2}, {0, 0, 5}, {2, 2, 2}};
    const std::vector<float> d = Distances(box, points);
    // closest points on faces, an edge: float rounding of the point-triangle distance
    EXPECT_NEAR(d[0], -1, 2e-6);
    EXPECT_NEAR(d[1], 2, 2e-6);
    EXPECT_NEAR(d[2], std::sqrt(2.0f), 2e-6);

    Actor* ground = Create(std::make_shared<ImplicitRigidShape>(Plane{{0, 1, 0}, 0.5f}), TransformRT{{}, {0, -1, 0}},
                           ColliderType::Plane, true);
    // The distance is the local height less the plane's offset. World y = 0 is local y = 1, giving
    // 1 - 0.5 = 0.5; y = -2 is local -1, giving -1.5.
    const std::vector<float> heights = Distances(ground, {{3, 0, 0}, {0, -2, 7}});
    EXPECT_EQ(heights[0], 0.5f);
    EXPECT_EQ(heights[1], -1.5f);
}

TEST_F(ActorSpatialTest, FailuresReportTheirMessagesAndWriteNothing) {
    Actor* box = Create(BoxShape({1, 1, 1}), TransformRT{}, ColliderType::Auto, false);
    const std::vector<V3> points{{0, 0, 0}, {1, 1, 1}};
    struct Case {
        const char* name;
        std::function<void(entt::registry&, entt::entity)> edit;
        size_t outSize;
        const char* message;
    };
    // The edits add up on one actor, so their order matters: the third case reads CColliderInfo,
    // which the fourth removes. By the third case the grid collider is gone as well, yet the
    // message expected is about the collider type.
    const Case cases[] = {
        {"sizes", [](entt::registry&, entt::entity) {}, 1, "Size mismatch between input and output"},
        {"grid collider", [](entt::registry& r, entt::entity e) { r.remove<CSdfCollider>(e); }, 2,
         "CSdfCollider component not found"},
        {"no collider", [](entt::registry& r, entt::entity e) { r.get<CColliderInfo>(e).type = ColliderType::None; },
         2, "Actor has no collider"},
        {"no collider info", [](entt::registry& r, entt::entity e) { r.remove<CColliderInfo>(e); }, 2,
         "CColliderInfo component not found"},
    };
    for (const Case& c : cases) {
        c.edit(Registry(), EntityOf(box));
        // Filled with 7 so that any write before the refusal shows up; the first case gives one
        // slot for two points.
        std::vector<float> out(c.outSize, 7);
        Error error;
        box->ComputePointDistances(points, out, error);
        EXPECT_EQ(error.message, std::string(c.message)) << c.name;
        for (float v : out) EXPECT_EQ(v, 7) << c.name;
    }

    Error error;
    Registry().remove<CBoundingVolume<TimeStep::Current>>(EntityOf(box));
    const Aabb local = box->GetLocalAabb(error);
    EXPECT_EQ(error.message, std::string("CBoundingVolume<TimeStep::Current> component not found"));
    EXPECT_EQ(local.min, (V3{0, 0, 0}));
    EXPECT_EQ(local.max, (V3{0, 0, 0}));
    // A fresh Error, because one that is already set keeps its first message and would hide what
    // this call reports.
    Error world;
    EXPECT_EQ(box->GetWorldAabb(world).max, (V3{0, 0, 0}));
    EXPECT_EQ(world.message, std::string("CBoundingVolume<TimeStep::Current> component not found"));

    // Neither node query has been registered on this actor, so the callback must not run; FAIL
    // marks the test if it does.
    const std::function<void(int32_t, NdArray<float, 3>)> count = [](int32_t, NdArray<float, 3>) { FAIL(); };
    Error nodes;
    box->ForEachNodeInside(Sphere{{0, 0, 0}, 10}, false, count, nodes);
    EXPECT_EQ(nodes.message, std::string("CQueryNodePositions component not found: register QueryType::NodePositions on the actor (RegisterQuery) before reading its results."));
    Error surface;
    box->ForEachNodeInside(Sphere{{0, 0, 0}, 10}, true, count, surface);
    EXPECT_EQ(surface.message, std::string("CQuerySurfaceNodePositions component not found: register QueryType::SurfaceNodePositions on the actor (RegisterQuery) before reading its results."));
}

TEST_F(ActorSpatialTest, NewOperationsWithAnErrorSetReturnTheirFailureValue) {
    Actor* box = Create(BoxShape({1, 1, 1}), TransformRT{}, ColliderType::Box, false);
    // A node at the origin lies inside both regions used below, so a query that carried on despite
    // the error would reach it and trip the callback.
    Registry().emplace<CQuerySurfaceNodePositions>(EntityOf(box)).positions.emplace_back(V3{0, 0, 0});
    const std::function<void(int32_t, NdArray<float, 3>)> never = [](int32_t, NdArray<float, 3>) { FAIL(); };
    struct Case {
        const char* name;
        std::function<bool(Actor&, Error&)> call;  // true when the result is the failure value
    };
    const Case cases[] = {
        {"ForEachNodeInside aabb",
         [&](Actor& a, Error& e) {
             Aabb everything;
             everything.min = {-9, -9, -9}, everything.max = {9, 9, 9};
             a.ForEachNodeInside(everything, true, never, e);
             // The query returns nothing to compare, so the check is that the callback stays
             // silent.
             return true;
         }},
        {"ForEachNodeInside sphere",
         [&](Actor& a, Error& e) {
             a.ForEachNodeInside(Sphere{{0, 0, 0}, 9}, true, never, e);
             return true;
         }},
        {"ComputePointDistances",
         [](Actor& a, Error& e) {
             const V3 p{0, 0, 0};
             // The point is the cube's centre, where a computed distance would be -1, so a
             // remaining 7 proves that nothing was written.
             float d = 7;
             a.ComputePointDistances(Span<const V3>(&p, 1), Span<float>(&d, 1), e);
             return d == 7;
         }},
        {"GetLocalAabb", [](Actor& a, Error& e) { return a.GetLocalAabb(e).max == V3{0, 0, 0}; }},
        {"GetWorldAabb", [](Actor& a, Error& e) { return a.GetWorldAabb(e).max == V3{0, 0, 0}; }},
    };
    for (const Case& c : cases) {
        Error error;
        // Each call starts with this error already set and must leave both the message and its
        // outputs alone.
        error.SetFirstError("first", __FILE__, __LINE__);
        EXPECT_TRUE(c.call(*box, error)) << c.name;
        EXPECT_EQ(error.message, std::string("first")) << c.name;
    }
}

TEST_F(ActorSpatialTest, SurfaceNodesInsideEachRegionAreReportedInOrderBoundaryIncluded) {
    Actor* box = Create(BoxShape({1, 1, 1}), TransformRT{}, ColliderType::Box, false);
    // the query's last result, as the step leaves it
    DynamicArray<V3>& positions = Registry().emplace<CQuerySurfaceNodePositions>(EntityOf(box)).positions;
    for (const V3& p : std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0.5f, 0.5f, 0}, {0, 3, 0}, {-1, -1, -1}})
        positions.emplace_back(p);

    Aabb unit;
    unit.min = {-1, -1, -1}, unit.max = {1, 1, 1};
    const Nodes inBox = Inside(box, unit);
    // Nodes 1 and 5 sit on the boundary, on a face and a corner, and count as inside. Nodes 2 and
    // 4 stick out along x and y.
    EXPECT_EQ(inBox.indices, (std::vector<int32_t>{0, 1, 3, 5}));
    EXPECT_EQ(inBox.positions[1], (V3{1, 0, 0}));

    const Nodes inBall = Inside(box, Sphere{{1, 0, 0}, 1});
    // Nodes 0 and 2 are exactly one radius from the centre (1, 0, 0), node 3 about 0.71; nodes 4
    // and 5 are farther than 1.
    EXPECT_EQ(inBall.indices, (std::vector<int32_t>{0, 1, 2, 3}));

    // a box of half extents (a, 2, 1) turned a quarter about z and centred at (0, 2, 0) covers
    // x in [-2, 2] and y in [2 - a, 2 + a] (the quarter turn's rows are exact here)
    Obb turned;
    // Set takes one row at a time: local (x, y, z) goes to (-y, x, z), so the box's first half
    // extent lies along world y.
    turned.transform.rotation = {Simd<float, 4>::Set(0, -1, 0, 0), Simd<float, 4>::Set(1, 0, 0, 0),
                                 Simd<float, 4>::Set(0, 0, 1, 0)};
    turned.transform.translation = Simd<float, 4>::Set(0, 2, 0, 1);
    turned.halfExtents = Simd<float, 4>::Set(0.5f, 2, 1, 0);
    // With a = 0.5 the box spans y in [1.5, 2.5], and no node has a y in that range.
    EXPECT_TRUE(Inside(box, turned).indices.empty());
    // node 2 lies on the face x = 2
    turned.halfExtents = Simd<float, 4>::Set(2.5f, 2, 1, 0);
    // With a = 2.5, y runs from -0.5 to 4.5: nodes 0 to 4 fit, while node 5 at y = -1 stays out.
    EXPECT_EQ(Inside(box, turned).indices, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

}  // namespace actor_spatial_test
}  // namespace tavik
