// Signed-distance colliders through the whole step: a static slab whose collider is the grid SDF of
// its box mesh gives the slab's closed-form distances, and cubes dropped or slid on it move as on a
// plane (the penalty model's rest depth and Coulomb's law). A cube with a grid collider carries a
// cube stacked on it through two-way contact. Pending grids are completed by the pre-step, and
// coarse or open grids are reported.
#include <world/tavik_query_components.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_query_updates.h>
#include <contact/tavik_sdf_collider.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <tavik/actor.h>
#include <tavik/query.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>
#include <support/sliding_cube.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace sdf_collider_test {

using V3 = NdArray<float, 3>;

// A grid of `cell` cells with `padding` around the mesh. The queries below stay inside it, and
// away from the edges by a cell or more, where the trilinear field is exact for the linear
// distance near a face (within a cell of an edge it rounds the edge off).
GridSdfParams FineGrid(float cell = 0.1f, float padding = 0.3f) {
    GridSdfParams params;
    params.resolutionMode = GridSdfResolutionMode::Explicit;
    params.resolutionDelta = {cell, cell, cell};
    params.boundaryPaddingDist = padding;
    return params;
}

// A static slab 4 x 0.5 x 4 whose top face is the plane y = 0, its collider the slab's grid SDF.
class SdfSlabTest : public test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        RigidActorParams params;
        params.name = "slab";
        params.isStatic = true;
        params.shape = test::Register(Context(), test::MeshShape(*test::BoxSurface({2, 0.25f, 2})));
        params.colliderType = ColliderType::Sdf;
        params.sdf = FineGrid();
        params.worldFromLocal.translation = {0, -0.25f, 0};
        Error error;
        slab = scene->CreateRigidActor(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    ContextImpl& Context() { return *static_cast<ContextImpl*>(context); }
    void UseExplicitNormals(bool on) {
        SolverParams params = scene->GetSolverParams();
        params.experimentalEval.explicitNormals = on;
        Error error;
        scene->SetSolverParams(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // A unit cube of density 1000 centred at `y`, with the collider `kind` (a grid of `grid`).
    Actor* Cube(float y, V3 velocity = {0, 0, 0}, ColliderType kind = ColliderType::Mesh,
                const GridSdfParams& grid = FineGrid()) {
        RigidActorParams params;
        params.shape = test::Register(Context(), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = kind;
        params.sdf = grid;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {0, y, 0};
        params.linearVelocity = velocity;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) scene->Step(0.01);
    }

    Actor* slab = nullptr;
};

// The slab's distance near its top face is y, near its side x = 2 it is x - 2 (inside the slab the
// nearer face decides); the query points are in the world, the grid in the slab's frame.
TEST_F(SdfSlabTest, SignedDistancesAreTheSlabsClosedForm) {
    struct Case {
        V3 point;
        float distance;
    };
    const Case cases[] = {
        {{0, 0.2f, 0}, 0.2f},           {{1.2f, 0.05f, -0.7f}, 0.05f}, {{0.3f, -0.05f, 0.4f}, -0.05f},
        {{-1.5f, 0.1f, 1.5f}, 0.1f},    {{0.25f, 0.0f, -0.35f}, 0.0f}, {{2.1f, -0.25f, 0}, 0.1f},
        {{1.95f, -0.25f, 0.3f}, -0.05f}, {{-0.6f, -0.02f, 1.1f}, -0.02f},
    };
    std::vector<V3> points;
    for (const Case& c : cases) points.push_back(c.point);
    std::vector<float> distances(points.size(), 7);
    Error error;
    slab->ComputePointDistances(points, distances, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(distances[i], cases[i].distance, 2e-4f) << "point " << i;
}

// The eight-lane sampler reads each lane's corner samples in pairs from wherever the cell lies in
// the grid, most of them not 8-byte aligned: 109 points over the top face (13 full batches and one
// of 5) at heights within a cell of it, each its height, under the sanitizers of the test build.
TEST_F(SdfSlabTest, BatchesOfPointsInEveryCellOfTheTopFaceSampleItsHeight) {
    std::vector<V3> points;
    for (int i = 0; i < 109; ++i) {
        const float t = float(i);
        points.push_back({-1.6f + std::fmod(0.377f * t, 3.2f), 0.09f * std::sin(1.3f * t), -1.6f + std::fmod(0.153f * t, 3.2f)});
    }
    std::vector<float> distances(points.size(), 7);
    Error error;
    slab->ComputePointDistances(points, distances, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(distances[i], points[i][1], 2e-4f) << "point " << i;
}

// Near the top face of a unit cube with a grid collider, within the face's footprint, the
// distance is the height above the face.
TEST_F(SdfSlabTest, SignedDistancesNearACubesFaceAreTheHeightAboveIt) {
    Actor* cube = Cube(0.5f, {0, 0, 0}, ColliderType::Sdf);
    std::vector<V3> points;
    std::vector<float> expected;
    for (const float x : {0.0f, 0.2f, -0.33f, 0.4f})
        for (const float h : {-0.002f, -0.0005f, 0.0f, 0.001f}) {
            points.push_back({x, 1.0f + h, 0.1f});
            expected.push_back(h);
        }
    std::vector<float> distances(points.size(), 7);
    Error error;
    cube->ComputePointDistances(points, distances, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(distances[i], expected[i], 2e-4f) << points[i][0] << " " << points[i][1];
}

// 9800 N over the cube's face: the penalty depth k g g' = 9800 Pa, as on a plane collider.
TEST_F(SdfSlabTest, ADroppedCubeComesToRestOnThePenaltyDepth) {
    for (const bool explicitNormals : {false, true}) {
        SCOPED_TRACE(explicitNormals ? "explicit normals" : "lagged normals");
        UseExplicitNormals(explicitNormals);
        Actor* cube = Cube(0.6f);
        Run(60);
        Error error;
        const TransformRT pose = cube->GetRootTransform();
        EXPECT_NEAR(pose.translation[1], 0.49888f, 3e-4f);
        EXPECT_NEAR(pose.translation[0], 0.0f, 1e-4f);
        EXPECT_NEAR(pose.translation[2], 0.0f, 1e-4f);
        EXPECT_LT(std::abs(cube->GetLinearVelocity(error)[1]), 1e-3f);
        scene->DestroyActor(cube->GetHandle());
    }
}

// Friction against the grid's normals slows and stops a cube as on a plane.
TEST_F(SdfSlabTest, ASlidingCubeLosesMuGEveryStepAndStops) {
    test::ExpectSlidingCubeLosesMuGEveryStepAndStops(
        *scene, [&](float y, const V3& velocity) { return Cube(y, velocity); }, [&](int steps) { Run(steps); });
}

// The lower cube's collider is its grid SDF: the upper cube's samples find it through two-way
// contact as they find a mesh collider, and the pair settles where it settles on a mesh collider
// (the lower cube 1.45 mm deep in the slab under 19600 N, the upper one 0.83 mm into it). The
// grid's cells of 0.02 m round the face's edges off where no sample lies.
TEST_F(SdfSlabTest, ACubeWithAGridColliderCarriesAStackedCubeAsAMeshColliderDoes) {
    float heights[2][2] = {};
    for (const int k : {0, 1}) {
        Actor* lower = Cube(0.5f, {0, 0, 0}, k == 0 ? ColliderType::Mesh : ColliderType::Sdf, FineGrid(0.02f, 0.05f));
        Actor* upper = Cube(1.5f);
        Run(100);
        heights[k][0] = lower->GetRootTransform().translation[1];
        heights[k][1] = upper->GetRootTransform().translation[1];
        EXPECT_NEAR(upper->GetRootTransform().translation[0], 0.0f, 1e-4f);
        scene->DestroyActor(lower->GetHandle());
        scene->DestroyActor(upper->GetHandle());
    }
    EXPECT_NEAR(heights[0][0], 0.49855f, 1e-4f);
    EXPECT_NEAR(heights[0][1], 1.49772f, 1e-4f);
    EXPECT_NEAR(heights[1][0], heights[0][0], 2e-5f);
    EXPECT_NEAR(heights[1][1], heights[0][1], 2e-5f);
}

// The far pass rebuilds a far-evaluated cube's two-way records after the step's last assembly:
// they hold no Jacobian entry, and the cube it rests on, whose collider-side entries pointed into
// the old records, no longer reads them (its force query had found far contacts without forces).
TEST_F(SdfSlabTest, FarTwoWayRecordsAreBoundToNoJacobianEntry) {
    Actor* lower = Cube(0.5f);
    Actor* upper = Cube(1.5f);
    entt::registry& reg = scene->GetRegistry();
    const auto entityOf = [](const Actor* a) { return static_cast<entt::entity>(static_cast<uint32_t>(a->GetHandle().value)); };
    const entt::entity l = entityOf(lower), u = entityOf(upper);
    reg.emplace<CRequiresFarSdfEvaluation>(u).distance = 0.25f;
    Error error;
    lower->RegisterQuery(QueryType::TotalContactForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 30; ++step) {
        Run(1);
        const auto& sync = reg.get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(u);
        size_t contacts = 0;
        for (const ActiveCollision& record : sync) {
            EXPECT_EQ(record.collidingJacIndex, -1);
            EXPECT_EQ(record.colliderJacIndex, -1);
            contacts += record.result.sampleIndices.size();
        }
        EXPECT_GT(contacts, 0u);
        for (const JacData& entry : reg.get<CCollJacs<CollRole::Collider>>(l)) {
            EXPECT_NE(entry.otherEntity == u && entry.contactType != 0, true);
            EXPECT_EQ(entry.otherEntity == u ? entry.result : nullptr, nullptr);
        }
        // the slab, and the upper cube through the lower one's own samples
        EXPECT_EQ(reg.get<CQueryActorContactForces>(l).forces.size(), 2u);
    }
    // the stack still stands: the far pass changes nothing the next step solves with
    EXPECT_NEAR(upper->GetRootTransform().translation[1], 1.497f, 2e-3f);
}

// With a far reach of 0.25 m, a cube falling 0.2 m above the slab lists after the step every
// sample within the reach, at its height above the slab; without the reach it lists none.
TEST_F(SdfSlabTest, FarEvaluationListsTheSamplesWithinTheReach) {
    for (const float reach : {0.0f, 0.25f}) {
        SCOPED_TRACE(reach);
        Actor* cube = Cube(0.7f);
        entt::registry& reg = scene->GetRegistry();
        const auto e = static_cast<entt::entity>(static_cast<uint32_t>(cube->GetHandle().value));
        if (reach > 0) reg.emplace<CRequiresFarSdfEvaluation>(e).distance = reach;
        Run(1);
        const TransformRT pose = cube->GetRootTransform();
        const ContactSamples& samples = reg.get<CContactSamples<TimeStep::Current>>(e).samples;
        // the cube's cover samples search only where its others find nothing
        int listed = 0, within = 0;
        for (int s = 0; s < std::min(samples.GetNumSamples(), samples.firstCoverSample); ++s)
            within += TransformPoint(pose, samples.positions[size_t(s)])[1] <= reach + 0.001f ? 1 : 0;
        for (const ActiveCollision& record : reg.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e)) {
            EXPECT_EQ(record.colliderEntity,
                      static_cast<entt::entity>(static_cast<uint32_t>(slab->GetHandle().value)));
            for (size_t k = 0; k < record.result.sampleIndices.size(); ++k, ++listed) {
                const float height = TransformPoint(pose, samples.positions[size_t(record.result.sampleIndices[k])])[1];
                EXPECT_NEAR(record.result.sdfInfo.distances[k], height, 2e-4f);
            }
        }
        EXPECT_EQ(listed, reach > 0 ? within : 0);
        EXPECT_GT(within, reach > 0 ? 0 : -1);
        // contacts listed beyond reach of the response are no contact points to report
        Error error;
        cube->RegisterQuery(QueryType::ContactPoints, error);
        EXPECT_EQ(error.IsOK(), reach == 0) << error.message;
        if (reach > 0) {
            EXPECT_EQ(std::string(error.message),
                      "Contact queries are not supported for actors with far SDF evaluation enabled.");
        }
        scene->DestroyActor(cube->GetHandle());
    }
}

// A collider whose grid was still being built holds nothing until the pre-step's wait moves the
// built grid in and drops the pending record.
TEST(SdfColliderTest, ThePreStepWaitCompletesAPendingCollider) {
    entt::registry registry;
    const entt::entity e = registry.create();
    registry.emplace<CActorInfo>(e).name = "pending";
    registry.emplace<CSdfCollider>(e);
    auto shape = std::static_pointer_cast<const GridSdfShape>(test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    bool buildPending = false;
    EXPECT_EQ(shape->RequestGridSdf(FineGrid(), &buildPending), nullptr);
    EXPECT_TRUE(buildPending);
    CSdfColliderPending& pending = registry.emplace<CSdfColliderPending>(e);
    pending.shape = shape;
    pending.params = FineGrid();

    // the distance query already sees the pending shape's grid
    EXPECT_EQ(GetColliderGridSdf(registry, e), shape->GetGridSdf().get());
    EXPECT_EQ(registry.get<CSdfCollider>(e).sdf, nullptr);
    WaitForPendingSdfColliders(registry);
    EXPECT_FALSE(registry.all_of<CSdfColliderPending>(e));
    ASSERT_NE(registry.get<CSdfCollider>(e).sdf, nullptr);
    EXPECT_EQ(registry.get<CSdfCollider>(e).sdf, shape->GetGridSdf());
    EXPECT_EQ(GetColliderGridSdf(registry, e), shape->GetGridSdf().get());
}

// Moving a pending record onto another releases the shape the target held and empties the source.
TEST(SdfColliderTest, MovingAPendingRecordReleasesTheShapeItReplaces) {
    auto kept = std::static_pointer_cast<const GridSdfShape>(test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    auto replaced = std::static_pointer_cast<const GridSdfShape>(test::MeshShape(*test::BoxSurface({1, 1, 1})));
    CSdfColliderPending source, target;
    source.shape = kept;
    target.shape = replaced;
    target = std::move(source);
    EXPECT_EQ(replaced.use_count(), 1);
    EXPECT_EQ(target.shape, kept);
    EXPECT_EQ(source.shape, nullptr);
    EXPECT_EQ(target.collider.sdf, nullptr);
}

// The unit cube's surface from its grid: every point lies on the cube (within the grid's rounding
// of the edges, a cell of 0.02 m), and away from the edges on a face, with the face's normal.
TEST(SdfColliderTest, TheSurfaceQueryFindsTheCubesFaces) {
    auto shape = std::static_pointer_cast<const GridSdfShape>(test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    bool buildPending = false;
    shape->RequestGridSdf(FineGrid(0.02f, 0.05f), &buildPending);
    CSdfCollider collider;
    collider.sdf = shape->GetGridSdf();
    ASSERT_NE(collider.sdf, nullptr);
    CBoundingVolume<TimeStep::Current> bounds;
    bounds.localShape = Aabb{{-0.5f, -0.5f, -0.5f}, 1, {0.5f, 0.5f, 0.5f}, 1};
    CQuerySdfSurface query;
    query.points.emplace_back(V3{9, 9, 9});
    contact::UpdateQuerySdfSurface(collider, bounds, query);
    ASSERT_EQ(query.points.size(), query.normals.size());
    // the 32 x 32 points of each face, less the edges shared with the neighbours
    EXPECT_GE(query.points.size(), 6u * 30 * 30);
    int onFaces = 0;
    for (size_t i = 0; i < query.points.size(); ++i) {
        const V3& p = query.points[i];
        const V3& n = query.normals[i];
        float outside = -1;
        int axis = 0, nearEdges = 0;
        for (int a = 0; a < 3; ++a) {
            const float d = std::fabs(p[size_t(a)]) - 0.5f;
            if (d > outside) outside = d, axis = a;
            nearEdges += d > -0.04f ? 1 : 0;
        }
        EXPECT_NEAR(outside, 0.0f, 0.01f) << i;
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f) << i;
        if (nearEdges > 1) continue;
        ++onFaces;
        EXPECT_NEAR(outside, 0.0f, 1e-3f) << i;
        EXPECT_NEAR(n[size_t(axis)], p[size_t(axis)] > 0 ? 1.0f : -1.0f, 1e-3f) << i;
    }
    EXPECT_GT(onFaces, 6 * 25 * 25);
    // without a grid the query holds nothing
    contact::UpdateQuerySdfSurface(CSdfCollider{}, bounds, query);
    EXPECT_TRUE(query.points.empty() && query.normals.empty());
}

// A grid of nx x 20 x 20 points over the unit box.
std::shared_ptr<const GridSdf> Grid(int nx, bool closed) {
    const Aabb bounds{{-1, -1, -1}, 1, {1, 1, 1}, 1};
    auto grid = std::make_shared<DenseGrid3D<float>>(NdArray<int, 3>{nx, 20, 20}, bounds, bounds, DynamicArray<float>{});
    NdArray<Simd<float, 4>, 4> identity;
    for (int i = 0; i < 4; ++i) {
        float row[4] = {0, 0, 0, 0};
        row[i] = 1;
        identity[size_t(i)] = Simd<float, 4>::Set(row[0], row[1], row[2], row[3]);
    }
    auto sdf = std::make_shared<GridSdf>(grid, identity);
    sdf->meshIsClosed = closed;
    return sdf;
}

// Five cells or fewer along an axis warn with the cell counts; an open source mesh warns of its
// signs; an empty collider says nothing.
TEST(SdfColliderTest, CoarseAndOpenGridsAreReported) {
    struct Case {
        const char* name;
        int nx;
        bool closed;
        std::vector<std::string> starts;
    };
    const Case cases[] = {
        {"5 cells", 6, true, {"Actor 'a': SDF grid has very low resolution (5 x 19 x 19 cells).\n"}},
        {"6 cells", 7, true, {}},
        {"open", 7, false, {"Actor 'a': The collider mesh is not topologically closed (not a closed surface).\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture capture;
        SdfCollider collider;
        collider.sdf = Grid(c.nx, c.closed);
        LogSdfColliderDiagnostics(collider, "a");
        const std::vector<std::string> texts = capture.Texts(LogChannel::Warning);
        ASSERT_EQ(texts.size(), c.starts.size());
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].rfind(c.starts[i], 0), 0u) << texts[i];
    }
    test::LogCapture capture;
    LogSdfColliderDiagnostics(SdfCollider{}, "a");
    EXPECT_TRUE(capture.Texts(LogChannel::Warning).empty());
}

}  // namespace sdf_collider_test
}  // namespace tavik
