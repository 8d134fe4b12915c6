// The mesh, field and rod callbacks on hand-built actors: energy colours, quadrature spheres, the
// frozen-root wireframe of a closed surface, rods, and the records beyond their lists.
#include "draw_fixtures.h"

#include <debug_draw/tavik_debug_draw_systems.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_query_components.h>
#include <world/tavik_rod_components.h>

#include <support/closed_meshes.h>

#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

namespace tavik {
namespace tavik_debug_draw_meshes_test {

namespace cb = debug_draw_callbacks;
using Vec = NdArray<float, 3>;

class DrawMeshesTest : public test::DrawCallbackFixture {
protected:
    // Two tetrahedra sharing a face, with their node positions as the node query's result.
    entt::entity TetActor() {
        const std::vector<Vec> x = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
        const std::vector<NdArray<int, 4>> tets = {{0, 1, 2, 3}, {1, 2, 3, 4}};
        auto mesh = std::make_shared<TetrahedralMesh>(x, tets, nullptr, nullptr);
        const entt::entity e = Entity();
        registry.emplace<CSimplicialMesh>(e).mesh = mesh;
        registry.emplace<CTetrahedralMesh>(e).mesh = mesh;
        registry.emplace<CQueryNodePositions>(e).positions = x;
        return e;
    }
};

// Green at no energy above the rest energy, yellow at 0.05, red from 0.1 on.
TEST_F(DrawMeshesTest, ElasticEnergyColoursTheBoundaryWireframe) {
    const entt::entity e = TetActor();
    CQueryElasticEnergy& energy = registry.emplace<CQueryElasticEnergy>(e);
    const size_t boundaryEdges = registry.get<CSimplicialMesh>(e).mesh->GetBoundaryEdges().size();
    cb::DrawMeshEnergy(registry, e, collector);
    EXPECT_EQ(NumLines(), 0u);  // not ready
    energy.ready = true;
    const struct {
        float energy;
        DebugDrawColor color;
    } cases[] = {{0, {0, 255, 0, 255}}, {0.05f, {255, 255, 0, 255}}, {1.0f, {255, 0, 0, 255}}, {-3, {0, 255, 0, 255}}};
    for (const auto& c : cases) {
        collector.ClearPrimitives();
        energy.restEnergy = 2;
        energy.energy = 2 + c.energy;
        cb::DrawMeshEnergy(registry, e, collector);
        ASSERT_EQ(NumLines(), boundaryEdges);
        // 0.05 above 2 rounds to a level a hair from 0.5: the ramp's bytes are truncated
        EXPECT_NEAR(Output().lineColors[0][0], c.color[0], 1) << c.energy;
        EXPECT_NEAR(Output().lineColors[0][1], c.color[1], 1) << c.energy;
        EXPECT_EQ(Output().lineColors[0][2], 0);
    }
}

TEST_F(DrawMeshesTest, QuadratureSpheresGrowWithTheDeformation) {
    const entt::entity e = Entity();
    registry.emplace<CQueryQuadraturePointsPosition>(e).positions = std::vector<Vec>{{0, 0, 0}, {1, 0, 0}};
    cb::DrawQuadraturePoints(registry, e, collector);
    ASSERT_EQ(NumSpheres(), 2u);
    EXPECT_EQ(Output().sphereRadii[1], 0.0004f);
    collector.ClearPrimitives();
    NdArray<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1}, twice{2, 0, 0, 0, 2, 0, 0, 0, 2};
    registry.emplace<CQueryElementsDeformationGradient>(e).gradients = std::vector<NdArray<float, 9>>{identity, twice};
    cb::DrawQuadraturePoints(registry, e, collector);
    ASSERT_EQ(NumSpheres(), 2u);
    EXPECT_NEAR(Output().sphereRadii[0], 0.0004f, 1e-9f);
    // |2I| - √3 = √3
    EXPECT_NEAR(Output().sphereRadii[1], 0.0004f * (1 + 100 * std::sqrt(std::sqrt(3.0f))), 1e-6f);
}

// The frozen-root wireframe pairs the surface positions (used-node order) with the compact edges,
// so a closed surface, which has no boundary edges, is drawn whole at the captured root frame.
TEST_F(DrawMeshesTest, FrozenRootWireframeOfAClosedSurface) {
    std::shared_ptr<const TriangularMesh> box = test::BoxSurface({1, 1, 1});
    ASSERT_TRUE(box->GetBoundaryEdges().empty());
    const entt::entity e = Entity();
    registry.emplace<CSurfaceMesh>(e).mesh = box;
    registry.emplace<CRootTransform>(e).worldFromLocal.translation = {0, 5, 0};
    const Span<const Vec> x = box->GetActiveNodeCoordinates();
    registry.emplace<CQuerySurfaceNodePositions>(e).positions.assign(x.begin(), x.end());
    cb::CaptureInitialRootTransform(registry, e);
    registry.get<CRootTransform>(e).worldFromLocal.translation = {9, 9, 9};  // moves on
    cb::DrawMeshSurfaceLocal(registry, e, collector);
    const auto edges = box->GetEdgesActiveNodes();
    ASSERT_EQ(NumLines(), edges.size());
    for (size_t k = 0; k < edges.size(); ++k) {
        const Vec& p = x[size_t(edges[k][0])];
        EXPECT_EQ(Output().linePositions[2 * k], (Vec{p[0], p[1] + 5, p[2]})) << k;
    }
    // a surface result shorter than the used nodes draws nothing
    collector.ClearPrimitives();
    registry.get<CQuerySurfaceNodePositions>(e).positions.resize(3);
    cb::DrawMeshSurfaceLocal(registry, e, collector);
    cb::DrawMeshSurface(registry, e, collector);
    EXPECT_EQ(NumLines(), 0u);
}

// Active faces and nodes beyond the lists are skipped, the others drawn as three purple lines and
// three spheres.
TEST_F(DrawMeshesTest, ActiveBoundaryFacesSkipRecordsOutOfRange) {
    const entt::entity e = TetActor();
    const auto& mesh = registry.get<CTetrahedralMesh>(e).mesh;
    CActiveBoundaryFaces& active = registry.emplace<CActiveBoundaryFaces>(e);
    cb::DrawActiveBoundaryFaces(registry, e, collector);
    EXPECT_EQ(NumLines(), 0u);  // no active face
    active._activeFaces.push_back(0);
    active._activeFaces.push_back(int32_t(mesh->GetBoundaryFacesConnectivity().size()));
    active._activeFaces.push_back(-1);
    cb::DrawActiveBoundaryFaces(registry, e, collector);
    EXPECT_EQ(NumLines(), 3u);
    EXPECT_EQ(NumSpheres(), 3u);
    const NdArray<int, 3> f = mesh->GetBoundaryFacesConnectivity()[0];
    const auto& x = registry.get<CQueryNodePositions>(e).positions;
    EXPECT_EQ(Output().linePositions[0], x[size_t(f[0])]);
    EXPECT_EQ(Output().sphereRadii[2], 0.006f);
    // positions too short for the face's nodes: nothing
    collector.ClearPrimitives();
    registry.get<CQueryNodePositions>(e).positions.resize(1);
    cb::DrawActiveBoundaryFaces(registry, e, collector);
    EXPECT_EQ(NumLines(), 0u);
}

TEST_F(DrawMeshesTest, RodPolylineAndFrameAxes) {
    const std::vector<Vec> rest = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const struct {
        int nodes;
        bool closed;
        size_t segments;
    } cases[] = {{3, true, 3}, {3, false, 2}, {1, true, 0}};
    for (const auto& c : cases) {
        collector.ClearPrimitives();
        const entt::entity e = Entity();
        CPolylineMesh& rod = registry.emplace<CPolylineMesh>(e);
        rod.nodes = Span<const Vec>(rest.data(), size_t(c.nodes));
        rod.closed = c.closed;
        RodPose& pose = registry.emplace<CRodPose<TimeStep::Current>>(e).value;
        pose.displacements.Resize(4 * c.nodes);
        for (int i = 0; i < 4 * c.nodes; ++i) pose.displacements.data()[i] = (i % 4 == 2) ? 0.5f : 0.0f;  // z + 0.5
        pose.frameAxes.resize(size_t(c.nodes), Vec{0, 0, 2});
        cb::DrawRodPolyline(registry, e, collector);
        ASSERT_EQ(NumLines(), c.segments) << c.nodes << c.closed;
        if (c.segments == 3) {
            EXPECT_EQ(Output().linePositions[4], (Vec{1, 1, 0.5f}));
            EXPECT_EQ(Output().linePositions[5], (Vec{0, 0, 0.5f}));  // back to the first node
        }
        collector.ClearPrimitives();
        cb::DrawRodElementFrameAxes(registry, e, collector);
        ASSERT_EQ(NumLines(), c.segments);
        if (c.segments > 0) {
            EXPECT_EQ(Output().linePositions[1], (Vec{0, 0, 0.6f}));
        }
    }
}

TEST_F(DrawMeshesTest, NormalsNeedEqualLists) {
    const entt::entity e = Entity();
    registry.emplace<CQuerySurfaceNodePositions>(e).positions = std::vector<Vec>{{0, 0, 0}, {1, 0, 0}};
    CQuerySurfaceNodeNormals& normals = registry.emplace<CQuerySurfaceNodeNormals>(e);
    normals.normals = std::vector<Vec>{{0, 1, 0}};
    cb::DrawNodeNormals(registry, e, collector);
    EXPECT_EQ(NumLines(), 0u);
    normals.normals.push_back({0, 0, 2});
    cb::DrawNodeNormals(registry, e, collector);
    ASSERT_EQ(NumLines(), 2u);
    EXPECT_EQ(Output().linePositions[3], (Vec{1, 0, 0.02f}));
}


// The frozen-pivot wireframe is P0 ∘ E⁻¹ applied to the nodes: while the pivot has not moved it
// lies where the root frame puts the nodes; a pivot moved by d within the body shifts it by -d.
TEST_F(DrawMeshesTest, FrozenPivotWireframeFollowsTheDeformationOnly) {
    const entt::entity e = TetActor();
    const TransformRT root{{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {1, 2, 3}};  // (x, y, z) -> (-y, x, z) + t
    registry.emplace<CRootTransform>(e).worldFromLocal = root;
    registry.emplace<CRigidTransformEval>(e).value = TransformRT{{0, 0, 0, 1}, {0.25f, 0.25f, 0.25f}};
    cb::CaptureInitialPivotTransform(registry, e);
    const auto& mesh = registry.get<CSimplicialMesh>(e).mesh;
    const auto& x = registry.get<CQueryNodePositions>(e).positions;
    const auto edges = mesh->GetBoundaryEdges();
    const auto place = [&](const Vec& p) { return Vec{-p[1] + 1, p[0] + 2, p[2] + 3}; };
    for (const float dy : {0.0f, 0.5f}) {
        collector.ClearPrimitives();
        registry.get<CRigidTransformEval>(e).value.translation = {0.25f, 0.25f + dy, 0.25f};
        cb::DrawMeshDeformationLocal(registry, e, collector);
        ASSERT_EQ(NumLines(), edges.size());
        for (size_t k = 0; k < edges.size(); ++k) {
            const Vec& p = x[size_t(edges[k][0])];
            const Vec expected = place({p[0], p[1] - dy, p[2]});
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(Output().linePositions[2 * k][i], expected[i], 1e-5f) << dy << " " << k;
        }
    }
}

}  // namespace tavik_debug_draw_meshes_test
}  // namespace tavik
