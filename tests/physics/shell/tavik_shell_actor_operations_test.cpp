/*
 * Checks the general actor interface on a small shell plate, comparing answers and error texts
 * exactly where it can. The fixture builds a new plate for each test and keeps its grid, which
 * serves as the reference for rest positions, connectivity and node numbers. One test runs a table
 * of calls that a shell refuses, while the others cover mass and meshes, node conditions, and
 * displacements followed from the setter through DoFs, registered queries and node selection.
 * Query results need two things in order: registration on the actor, then a scene step.
 */
#include <gtest/gtest.h>

#include "physics/shell/shell_fixtures.h"

#include <world/tavik_common_components.h>
#include <tavik/actor.h>

#include <functional>
#include <string>
#include <vector>

namespace tavik {
namespace shell_actor_operations_test {

using test::ShellSceneFixture;

// Maps a null message to empty text, because constructing a std::string from a null pointer is
// undefined. An error without a message then compares unequal to each expected refusal.
std::string Message(const Error& error) { return error.message != nullptr ? error.message : ""; }

// Expected when a query is registered but no step has run yet. A query that was never registered
// gives the "component not found" texts of the table below instead.
constexpr const char* kNotAvailable =
    "The data is not available. If you registered the query, then the results should be available after the next "
    "simulation step.";

// A 2 x 1 plate of unit squares in the xz plane: 6 nodes, 4 triangles.
class ShellActorOperationsTest : public ShellSceneFixture {
protected:
    // The base SetUp runs first because Params registers the shape in the context and Create needs
    // the scene.
    void SetUp() override {
        ShellSceneFixture::SetUp();
        // Nodes 0 to 2 lie at z = 0 and nodes 3 to 5 at z = 1, since Node(i, k) = 3k + i here. The
        // tests below rely on this numbering.
        grid = test::MakePlateGrid(2, 1, 1.0f, false);
        experimental::ShellActorParams params = Params(test::TriShape(grid.nodes, grid.triangles));
        Error error;
        // Density 1000 and thickness 0.01 come back in the mass expected by
        // MassRecenteringAndMeshes, so the two places must change together.
        params.material = experimental::ShellMaterialParamsFrom3dIsotropic(1e6f, 0.3f, 1000, 0.01f, error);
        actor = Create(params, error);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can dereference
        // actor without checking it again.
        ASSERT_NE(actor, nullptr) << Message(error);
    }
    // Three values per node, 18 for this plate; also the number of DoFs and one past the last
    // valid DoF index.
    int NumValues() const { return 3 * int(grid.nodes.size()); }
    // rest plus the current displacement, in the actor frame
    std::vector<float> NodePositions() {
        Error error;
        const Span<const float> u = actor->GetDisplacements(error);
        std::vector<float> x(static_cast<size_t>(NumValues()));
        // Entry i belongs to node i / 3 and axis i % 3: entry 16 is the y value of node 5.
        for (size_t i = 0; i < x.size(); ++i) x[i] = grid.nodes[i / 3][i % 3] + u[i];
        return x;
    }

    test::PlateGrid grid;
    Actor* actor = nullptr;
};

// Each operation of the actor on a shell: the rigid-only and soft-only ones are refused with their
// own messages and change nothing; the rest answer from the shell's components.
TEST_F(ShellActorOperationsTest, EveryOperationAnswersOrRefusesWithItsMessage) {
    const NdArray<float, 3> zero{0, 0, 0};
    // 17 values where the plate needs 18, so the size check is what refuses them. Like zero, the
    // vector is captured by reference and must outlive the rows.
    const std::vector<float> shortValues(size_t(NumValues() - 1), 0.0f);
    // One operation with its expected refusal. std::function lets lambdas with and without
    // captures share the table.
    struct Row {
        const char* operation;
        std::function<void(Actor&, Error&)> call;
        const char* message;
    };
    // Messages are compared in full, so rewording one in the engine means editing its row. The
    // query rows depend on no query being registered on this actor beforehand.
    const std::vector<Row> rows = {
        {"GetCenterOfMass", [](Actor& a, Error& e) { a.GetCenterOfMass(e); },
         "Center of mass not supported for this type of actor."},
        {"GetCenterOfMassTransform", [](Actor& a, Error& e) { a.GetCenterOfMassTransform(e); },
         "CRigidBodyInertia const component not found"},
        {"SetCenterOfMassTransform", [](Actor& a, Error& e) { a.SetCenterOfMassTransform(TransformRT{}, e); },
         "This is not a dynamic rigid actor"},
        {"GetMomentOfInertia", [](Actor& a, Error& e) { a.GetMomentOfInertia(e); }, "Not a dynamic rigid actor"},
        {"SetVelocity", [&](Actor& a, Error& e) { a.SetVelocity(zero, zero, e); },
         "SetVelocity is not supported for this actor type."},
        {"GetDensity", [](Actor& a, Error& e) { a.GetDensity(e); }, "GetDensity not supported for this actor type."},
        {"SetDensity", [](Actor& a, Error& e) { a.SetDensity(500, e); },
         "SetDensity not supported for this actor type."},
        {"SetInertiaProperties",
         [](Actor& a, Error& e) { a.SetInertiaProperties(1, {0, 0, 0}, {1, 0, 0, 1, 0, 1}, e); },
         "SetInertiaProperties is only supported for rigid actors."},
        {"GetElasticEnergy", [](Actor& a, Error& e) { a.GetElasticEnergy(e); }, "Elastic energy query not registered."},
        {"SetRecenteringParams", [](Actor& a, Error& e) { a.SetRecenteringParams(RecenteringParams{}, e); },
         "CRecenteringParams component not found"},
        {"SetDisplacements (one value short)",
         [&](Actor& a, Error& e) { a.SetDisplacements(Span<const float>(shortValues.data(), shortValues.size()), e); },
         "Incorrect displacements size."},
        {"GetSoftMaterialParams", [](Actor& a, Error& e) { a.GetSoftMaterialParams(e); },
         "GetSoftMaterialParams is only supported for soft actors."},
        {"SetSoftMaterialParams", [](Actor& a, Error& e) { a.SetSoftMaterialParams(SoftMaterialParams{}, e); },
         "SetSoftMaterialParams is only supported for soft actors."},
        {"GetNodePositions", [](Actor& a, Error& e) { a.GetNodePositions(e); },
         "CQueryNodePositions component not found: register QueryType::NodePositions on the actor (RegisterQuery) before reading its results."},
        {"GetSurfaceNodePositions", [](Actor& a, Error& e) { a.GetSurfaceNodePositions(e); },
         "CQuerySurfaceNodePositions component not found: register QueryType::SurfaceNodePositions on the actor (RegisterQuery) before reading its results."},
        {"GetSurfaceNodeNormals", [](Actor& a, Error& e) { a.GetSurfaceNodeNormals(e); },
         "CQuerySurfaceNodeNormals component not found: register QueryType::SurfaceNodeNormals on the actor (RegisterQuery) before reading its results."},
        {"GetVisualNodePositions", [](Actor& a, Error& e) { a.GetVisualNodePositions(e); },
         "CQueryVisualNodePositions component not found: register QueryType::VisualNodePositions on the actor (RegisterQuery) before reading its results."},
        {"GetVisualNodeNormals", [](Actor& a, Error& e) { a.GetVisualNodeNormals(e); },
         "CQueryVisualNodeNormals component not found: register QueryType::VisualNodeNormals on the actor (RegisterQuery) before reading its results."},
        {"GetElementsDeformationGradient", [](Actor& a, Error& e) { a.GetElementsDeformationGradient(e); },
         "CQueryElementsDeformationGradient component not found: register QueryType::ElementsDeformationGradient on the actor (RegisterQuery) before reading its results."},
        {"ComputePointDistances (no collider by default)",
         [](Actor& a, Error& e) {
             const NdArray<float, 3> point{0, 1, 0};
             float distance = 0;
             a.ComputePointDistances(Span<const NdArray<float, 3>>(&point, 1), Span<float>(&distance, 1), e);
         },
         "Actor has no collider"},
        {"ForEachNodeInside", [](Actor& a, Error& e) { a.ForEachNodeInside(Sphere{}, false, [](int32_t, NdArray<float, 3>) {}, e); },
         "CQueryNodePositions component not found: register QueryType::NodePositions on the actor (RegisterQuery) before reading its results."},
    };
    // Read once before the loop, so every row is measured against the starting transform and not
    // against what an earlier row left.
    const TransformRT root = actor->GetRootTransform();
    for (const Row& row : rows) {
        // A new Error for each row keeps one row's message from satisfying the next.
        Error error;
        row.call(*actor, error);
        EXPECT_EQ(Message(error), row.message) << row.operation;
        // refused calls change nothing
        for (int i = 0; i < NumValues(); ++i) ASSERT_EQ(Displacements(actor)(i), 0.0f) << row.operation;
        EXPECT_EQ(actor->GetRootTransform().translation, root.translation) << row.operation;
    }
    // the rigid-only velocity of a shell was never set
    Error error;
    actor->GetLinearVelocity(error);
    EXPECT_EQ(Message(error), "CPrevRigidVelocity const component not found");
}

TEST_F(ShellActorOperationsTest, MassRecenteringAndMeshes) {
    // Two unit squares have area 2, so the mass is 1000 * 0.01 * 2 = 20.
    Error error;
    // rho h A
    EXPECT_NEAR(actor->GetMass(error), 1000 * 0.01f * 2.0f, 1e-4f);
    // This getter takes no Error: it reports recentering off with zero thresholds, while
    // SetRecenteringParams on the same shell is refused for want of the component.
    const RecenteringParams recentering = actor->GetRecenteringParams();
    EXPECT_FALSE(recentering.useRecentering);
    EXPECT_EQ(recentering.rotationEpsilonDeg, 0.0f);
    EXPECT_EQ(recentering.translationEpsilon, 0.0f);

    const MeshDataView mesh = actor->GetMesh();
    EXPECT_EQ(mesh.nodesPerElement, 3);
    // Asserted before the loop because i / 3 indexes grid.nodes, and a longer span would read past
    // its end. The connectivity check below guards grid.triangles in the same way.
    ASSERT_EQ(mesh.coordinates.size(), size_t(NumValues()));
    for (size_t i = 0; i < mesh.coordinates.size(); ++i) EXPECT_EQ(mesh.coordinates[i], grid.nodes[i / 3][i % 3]) << i;
    ASSERT_EQ(mesh.connectivity.size(), 3 * grid.triangles.size());
    for (size_t i = 0; i < mesh.connectivity.size(); ++i)
        EXPECT_EQ(mesh.connectivity[i], grid.triangles[i / 3][i % 3]) << i;
    EXPECT_FALSE(mesh.skinning.has_value());
    // a shell is its own surface
    const MeshDataView surface = actor->GetSurfaceMesh();
    EXPECT_EQ(surface.nodesPerElement, 3);
    // Comparing pointers shows that the surface view shares the mesh's storage, which equal values
    // alone would not prove.
    EXPECT_EQ(surface.coordinates.data(), mesh.coordinates.data());
    EXPECT_EQ(surface.connectivity.size(), mesh.connectivity.size());
    // TriShape passes nothing but the triangle mesh to the shape, so the visual view is empty with
    // zero nodes per element.
    const MeshDataView visual = actor->GetVisualMesh();
    EXPECT_EQ(visual.nodesPerElement, 0);
    EXPECT_TRUE(visual.coordinates.empty());
    EXPECT_TRUE(error.IsOK()) << Message(error);
}

// Displacements written through the actor are what its DoF positions, node positions and node
// selection read back, in mesh node order.
TEST_F(ShellActorOperationsTest, DisplacementsReachDofsQueriesAndNodeSelection) {
    Error error;
    std::vector<float> u(static_cast<size_t>(NumValues()));
    // The values repeat every 7 entries, which is no multiple of 3, so each of the six nodes gets
    // a different triple and a wrong node order would show. They stay between -0.02 and 0.04,
    // small against the unit squares.
    for (size_t i = 0; i < u.size(); ++i) u[i] = 0.01f * float(i % 7) - 0.02f;
    actor->SetDisplacements(Span<const float>(u.data(), u.size()), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const Span<const float> stored = actor->GetDisplacements(error);
    ASSERT_EQ(stored.size(), u.size());
    for (size_t i = 0; i < u.size(); ++i) EXPECT_EQ(stored[i], u[i]) << i;

    std::vector<float> dofs(u.size());
    // An empty index list asks for all DoFs, in order.
    actor->GetDofPositions({}, Span<float>(dofs.data(), dofs.size()), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    for (size_t i = 0; i < u.size(); ++i) EXPECT_EQ(dofs[i], u[i]) << i;
    // DoF 4 is the y value of node 1 and DoF 16 that of node 5.
    const int32_t picked[2] = {4, 16};
    float two[2] = {};
    actor->GetDofPositions(Span<const int32_t>(picked, 2), Span<float>(two, 2), error);
    EXPECT_EQ(two[0], u[4]);
    EXPECT_EQ(two[1], u[16]);
    // Index 18 is the first invalid one. From here on error holds a refusal, so the later parts
    // use new Error objects.
    const int32_t outside[1] = {NumValues()};
    actor->GetDofPositions(Span<const int32_t>(outside, 1), Span<float>(two, 1), error);
    EXPECT_EQ(Message(error), "DoF index out-of-range.");

    // registered queries hold nothing before a step
    Error query;
    // SurfaceNodePositions is not registered by name, yet reading it below answers "not available"
    // and not "component not found": these two registrations bring it along.
    actor->RegisterQuery(QueryType::NodePositions, query);
    actor->RegisterQuery(QueryType::SurfaceNodeNormals, query);
    ASSERT_TRUE(query.IsOK()) << Message(query);
    actor->GetNodePositions(query);
    EXPECT_EQ(Message(query), kNotAvailable);
    // A separate Error is needed because query already holds the same text, which would hide a
    // missing refusal here.
    Error surfaceQuery;
    actor->GetSurfaceNodePositions(surfaceQuery);
    EXPECT_EQ(Message(surfaceQuery), kNotAvailable);

    scene->Step(0.01);
    Error stepped;
    // Taken after the step, which moves the unpinned plate, so u no longer describes the current
    // state.
    const std::vector<float> expected = NodePositions();
    const Span<const float> x = actor->GetNodePositions(stepped);
    const Span<const float> surfaceX = actor->GetSurfaceNodePositions(stepped);
    const Span<const float> normals = actor->GetSurfaceNodeNormals(stepped);
    ASSERT_TRUE(stepped.IsOK()) << Message(stepped);
    ASSERT_EQ(x.size(), expected.size());
    ASSERT_EQ(surfaceX.size(), expected.size());
    ASSERT_EQ(normals.size(), expected.size());
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(x[i], expected[i], 1e-6f) << i;
        EXPECT_NEAR(surfaceX[i], expected[i], 1e-6f) << i;
    }

    // the nodes of the left column (x near 0), once over all nodes and once over the surface
    // nodes, both in mesh numbering
    Aabb left;
    // The left column rests at x = 0 and the next at x = 1, so half a unit of margin keeps shifts
    // of a few hundredths from changing the selection. The z range takes in both rows, at 0 and 1.
    left.min = {-0.5f, -1, -0.5f};
    left.max = {0.5f, 1, 1.5f};
    for (const bool surfaceOnly : {false, true}) {
        std::vector<int32_t> found;
        // The callback receives the displaced position, and node must index expected directly,
        // also when only surface nodes are visited.
        actor->ForEachNodeInside(left, surfaceOnly, [&](int32_t node, NdArray<float, 3> p) {
            found.push_back(node);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[a], expected[3 * size_t(node) + size_t(a)], 1e-6f) << node;
        }, stepped);
        ASSERT_TRUE(stepped.IsOK()) << Message(stepped);
        // Comparing vectors requires nodes 0 and 3 in ascending order, each reported once.
        EXPECT_EQ(found, (std::vector<int32_t>{grid.Node(0, 0), grid.Node(0, 1)})) << surfaceOnly;
    }
}

// The node conditions of a shell read back as whole nodes, three DoFs each, at the world values.
TEST_F(ShellActorOperationsTest, BoundaryConditionsReadBack) {
    Error error;
    const int32_t nodes[2] = {1, 4};
    // These are the rest positions of nodes 1 and 4, at (1, 0, 0) and (1, 0, 1).
    const float positions[6] = {1, 0, 0, 1, 0, 1};
    actor->AddBoundaryConditionNodesWorld(Span<const int32_t>(nodes, 2), Span<const float>(positions, 6), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const Span<const int32_t> dofs = actor->GetBoundaryConditionDofs();
    const Span<const float> values = actor->GetBoundaryConditionValues();
    ASSERT_EQ(dofs.size(), 6u);
    ASSERT_EQ(values.size(), 6u);
    // Node n owns DoFs 3n to 3n + 2, so node 1 gives 3, 4, 5 and node 4 gives 12, 13, 14, in the
    // order the nodes were passed.
    const int32_t expectedDofs[6] = {3, 4, 5, 12, 13, 14};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(dofs[i], expectedDofs[i]) << i;
        EXPECT_EQ(values[i], positions[i]) << i;
    }
    // The list is fetched again afterwards, since dofs was taken before the clear.
    actor->ClearBoundaryConditions();
    EXPECT_TRUE(actor->GetBoundaryConditionDofs().empty());
}

}  // namespace shell_actor_operations_test
}  // namespace tavik
