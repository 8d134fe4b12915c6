// A rod's visual tube carried by its pose: the skinning against closed forms (rigid motion, a bend,
// a stretch), its Jacobian against central differences of the pose update itself, the deformed
// mesh and queries after steps and a restore, the mesh views, and contact through the tube.
#include <gtest/gtest.h>

#include "contact/dmap/dmap_test_helpers.h"
#include "physics/rod/rod_fixtures.h"
#include "support/closed_meshes.h"

#include <ecs/tavik_ecs_invoker.h>
#include <shape/tavik_rod.h>
#include <rod/tavik_rod_visual_mesh.h>
#include <world/tavik_common_components.h>
#include <tavik/polyline_shape.h>
#include <tavik/scene.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tavik {
namespace rod_visual_mesh_test {

using V3 = NdArray<float, 3>;

std::string Message(const Error& error) { return error.message != nullptr ? error.message : ""; }

class RodVisualMeshTest : public test::RodSceneFixture {
protected:
    // A rod on `nodes` with a tube of `radius`, 6 segments per ring.
    Actor* CreateTube(const std::vector<V3>& nodes, bool closed, float radius, bool visualContact,
                      experimental::RodActorParams params = {}) {
        Error error;
        const ModelData model = experimental::GenerateTubularRodModelData(nodes, {}, radius, 6, closed, error);
        EXPECT_TRUE(error.IsOK()) << Message(error);
        params.shape = context->CreateModelShape(model, error);
        EXPECT_TRUE(error.IsOK()) << Message(error);
        params.useVisualMeshContact = visualContact;
        Actor* actor = Create(params, error);
        EXPECT_NE(actor, nullptr) << Message(error);
        return actor;
    }
    entt::entity E(const Actor* actor) { return test::EntityOf(actor); }
    Span<const V3> Rest(const Actor* actor) { return Registry().get<CVisualMesh>(E(actor)).mesh->GetCoordinates(); }
    std::vector<V3> Deformed(const Actor* actor, const RodPose& pose) {
        const CPolylineMesh& polyline = Registry().get<CPolylineMesh>(E(actor));
        std::vector<V3> out(Rest(actor).size());
        rod::DeformVisualMesh(*Registry().get<CRodVisualMeshEmbedding>(E(actor)).embedding, polyline.nodes,
                              polyline.closed, pose, Span<V3>(out.data(), out.size()));
        return out;
    }
    // `to` = `from` moved by `step` (4 per node) under the rod's own pose update.
    void Apply(const Actor* actor, const RodPose& from, const std::vector<float>& step, RodPose& to) {
        const Span<const V3> X = Registry().get<CPolylineMesh>(E(actor)).nodes;
        const int size = int(step.size());
        rod::ApplyLieDeltaToPose(X, rod::ConstDisplacementView(from.displacements.data(), size),
                                 Span<const V3>(from.frameAxes.data(), from.frameAxes.size()),
                                 rod::ConstDisplacementView(step.data(), size),
                                 rod::DisplacementView(to.displacements.data(), size),
                                 Span<V3>(to.frameAxes.data(), to.frameAxes.size()));
    }
    // The current pose moved a little in every DoF (bent, stretched, twisted), and its skinning
    // Jacobian; returns that pose.
    RodPose MoveToGenericPose(const Actor* actor) {
        RodPose& current = Registry().get<CRodPose<TimeStep::Current>>(E(actor)).value;
        std::vector<float> delta(size_t(current.displacements.Rows()));
        for (size_t i = 0; i < delta.size(); ++i) delta[i] = 0.05f * std::sin(1.7f * float(i) + 0.3f);
        RodPose moved = current;
        Apply(actor, current, delta, moved);
        current = moved;
        ecs::TryInvokeOnEntity(&rod::ResolveRodSkinningJacobian, Registry(), E(actor));
        return moved;
    }
    // (f(pose moved by +h e_q) - f(pose moved by -h e_q)) / 2h for DoF q, f of a pose giving points.
    template <typename F>
    std::vector<Eigen::Vector3d> CentralDifference(const Actor* actor, const RodPose& base, int q, double h, F f) {
        std::vector<float> step(size_t(base.displacements.Rows()), 0.0f);
        RodPose plus = base, minus = base;
        step[size_t(q)] = float(h);
        Apply(actor, base, step, plus);
        step[size_t(q)] = float(-h);
        Apply(actor, base, step, minus);
        const std::vector<V3> pp = f(plus), pm = f(minus);
        std::vector<Eigen::Vector3d> out(pp.size());
        for (size_t j = 0; j < pp.size(); ++j)
            for (int i = 0; i < 3; ++i) out[j][i] = (double(pp[j][size_t(i)]) - double(pm[j][size_t(i)])) / (2 * h);
        return out;
    }
    // A rod on nodes (0,0,0), (1,0,0), (2,0.3,0) whose visual triangles are skinned two ways per
    // vertex: split between both elements, or twice to one element.
    Actor* CreateTwoInfluenceRod(bool visualContact) {
        ModelData model;
        MeshData& mesh = model.mesh.emplace();
        mesh.nodesPerElement = 2;
        for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2.0f, 0.3f, 0.0f}) mesh.coordinates.emplace_back(v);
        for (int32_t i : {0, 1, 1, 2}) mesh.connectivity.emplace_back(i);
        MeshData& visual = model.visualMesh.emplace();
        visual.nodesPerElement = 3;
        for (float v : {0.2f, 0.1f, 0.05f, 1.1f, -0.1f, 0.0f, 1.8f, 0.4f, -0.1f, 0.9f, 0.2f, 0.1f})
            visual.coordinates.emplace_back(v);
        for (int32_t i : {0, 1, 2, 0, 2, 3}) visual.connectivity.emplace_back(i);
        SkinningData& skinning = visual.skinning.emplace();
        skinning.weightsPerNode = 2;
        for (int32_t i : {0, 1, 1, 1, 0, 1, 0, 0}) skinning.indices.emplace_back(i);
        for (float w : {0.3f, 0.7f, 0.5f, 0.5f, 0.6f, 0.4f, 0.25f, 0.75f}) skinning.weights.emplace_back(w);
        Error error;
        experimental::RodActorParams params;
        params.shape = context->CreateModelShape(model, error);
        EXPECT_TRUE(error.IsOK()) << Message(error);
        params.useVisualMeshContact = visualContact;
        Actor* actor = Create(params, error);
        EXPECT_NE(actor, nullptr) << Message(error);
        return actor;
    }
    const int* Skin(const Actor* actor, int vertex) {
        return &Registry().get<CRodVisualMeshEmbedding>(E(actor)).embedding->elementIndices[size_t(vertex)];
    }
};

V3 Turn(const Quaternion& q, const V3& v) { return TransformPoint(TransformRT{q, {0, 0, 0}}, v); }

void ExpectNear(const V3& a, const V3& b, float tolerance) {
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], tolerance) << "component " << c;
}

// A rigid motion of the rod (nodes and frames turned by R and shifted by d) turns and shifts every
// visual vertex the same way; a 90 degree bend at node 1 (node 2 swung about z, element 1's frame
// kept on z) carries the vertices of element 1 by the same quarter turn about its new midpoint and
// leaves those of element 0; a uniform stretch by s scales each vertex's offset along its element
// by s and keeps its offsets across it.
TEST_F(RodVisualMeshTest, VerticesFollowTheElementFrames) {
    Actor* rod = CreateTube({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false, 0.1f, false);
    ASSERT_NE(rod, nullptr);
    const Span<const V3> rest = Rest(rod);
    const Span<const V3> X = Registry().get<CPolylineMesh>(E(rod)).nodes;
    RodPose pose;
    pose.displacements.Resize(12, 1);
    const RodPose& current = Pose(rod);

    const Quaternion R = Normalize(Quaternion{0.3f, -0.5f, 0.2f, 0.8f});
    const V3 d = {0.4f, -1.0f, 2.0f};
    for (int a = 0; a < 3; ++a) {
        const V3 x = Turn(R, X[size_t(a)]);
        for (int c = 0; c < 3; ++c) pose.displacements(4 * a + c) = x[size_t(c)] + d[size_t(c)] - X[size_t(a)][size_t(c)];
        pose.displacements(4 * a + 3) = 0;
    }
    pose.frameAxes.clear();
    for (const V3& axis : current.frameAxes) pose.frameAxes.emplace_back(Turn(R, axis));
    std::vector<V3> p = Deformed(rod, pose);
    for (size_t j = 0; j < rest.size(); ++j) {
        const V3 x = Turn(R, rest[j]);
        ExpectNear(p[j], {x[0] + d[0], x[1] + d[1], x[2] + d[2]}, 2e-6f);
    }

    for (int i = 0; i < 12; ++i) pose.displacements(i) = 0;
    pose.displacements(8) = -1;  // node 2 from (2, 0, 0) to (1, 1, 0)
    pose.displacements(9) = 1;
    pose.frameAxes.assign(current.frameAxes.begin(), current.frameAxes.end());
    pose.frameAxes[1] = {0, 0, 1};
    ASSERT_EQ(current.frameAxes[1], (V3{0, 0, 1}));  // the Bishop axis of an element along +x
    p = Deformed(rod, pose);
    const Quaternion quarter{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    for (size_t j = 0; j < rest.size(); ++j) {
        if (*Skin(rod, int(j)) == 0) {
            ExpectNear(p[j], rest[j], 1e-7f);
            continue;
        }
        const V3 r = Turn(quarter, {rest[j][0] - 1.5f, rest[j][1], rest[j][2]});
        ExpectNear(p[j], {1 + r[0], 0.5f + r[1], r[2]}, 1e-6f);
    }

    // no influences: every vertex at the origin
    RodVisualMeshEmbeddingData none;
    none.inverseRestLengths.resize(2, 1.0f);
    std::vector<V3> zeros(3, V3{1, 1, 1});
    rod::DeformVisualMesh(none, X, false, pose, Span<V3>(zeros.data(), zeros.size()));
    for (const V3& z : zeros) EXPECT_EQ(z, (V3{0, 0, 0}));

    const float s = 1.25f;
    for (int a = 0; a < 3; ++a) pose.displacements(4 * a) = (s - 1) * X[size_t(a)][0];
    pose.displacements(9) = 0;
    pose.frameAxes.assign(current.frameAxes.begin(), current.frameAxes.end());
    p = Deformed(rod, pose);
    for (size_t j = 0; j < rest.size(); ++j) {
        const float mid = 0.5f + float(*Skin(rod, int(j)));
        EXPECT_NEAR(p[j][0], s * mid + s * (rest[j][0] - mid), 1e-6f);
        EXPECT_NEAR(p[j][1], rest[j][1], 1e-7f);
        EXPECT_NEAR(p[j][2], rest[j][2], 1e-7f);
    }
}

// The skinning Jacobian of a bent, twisted pose is the central difference of the deformed mesh
// under the rod's own pose update (ApplyLieDeltaToPose) for every DoF: displacements and the
// element twists, whose frames follow the tangent; an open rod's last twist moves nothing. Open
// and closed tubes, the closed one with its loop-closing element, and two influences per vertex,
// on two elements sharing a node or twice on one.
TEST_F(RodVisualMeshTest, SkinningJacobianIsTheCentralDifferenceOfThePoseUpdate) {
    struct Case {
        std::vector<V3> nodes;
        bool closed;
    };
    const Case cases[] = {{{{0, 0, 0}, {0.5f, 0, 0}, {1, 0.1f, 0}, {1.4f, 0.3f, 0.1f}}, false},
                          {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.2f}}, true},
                          {{}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodes.empty() ? "two influences" : c.closed ? "closed" : "open");
        Actor* rod = c.nodes.empty() ? CreateTwoInfluenceRod(true) : CreateTube(c.nodes, c.closed, 0.08f, true);
        ASSERT_NE(rod, nullptr);
        const RodPose base = MoveToGenericPose(rod);
        const CRodSkinningData& J = Registry().get<CRodSkinningData>(E(rod));
        ASSERT_EQ(J.numColumns, int(base.displacements.Rows()));
        double worst = 0;
        for (int q = 0; q < J.numColumns; ++q) {
            const std::vector<Eigen::Vector3d> fd =
                CentralDifference(rod, base, q, 1e-3, [&](const RodPose& pose) { return Deformed(rod, pose); });
            for (size_t j = 0; j < fd.size(); ++j) {
                V3 column{0, 0, 0};
                for (int k = J.rowOffsets[j]; k < J.rowOffsets[j + 1]; ++k)
                    if (J.columns[size_t(k)] == q) column = J.values[size_t(k)];
                for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(fd[j][i] - double(column[size_t(i)])));
            }
        }
        // float positions near 1 differ by 1e-7 over 2e-3: about 1e-4 of rounding; a wrong sign
        // or a missing frame term is of order the tube radius over the element length (0.1)
        EXPECT_LT(worst, 2e-3);
    }
}

// The colliding contact Jacobian of a visual sample is T R dx/dq, T the contact's to-collider
// matrix, R the root rotation and x the sample on the skinned tube: against central differences of
// the samples the contact-position update writes, at the rod's DoF offset, for contacts on samples
// spread over the tube, each with its own T.
TEST_F(RodVisualMeshTest, CollidingJacobiansChainTheSkinningThroughTheSamples) {
    using dmap_test_helpers::DenseContactJacobian;
    using dmap_test_helpers::RotationMatrix;
    experimental::RodActorParams params;
    params.worldFromLocal.rotation = Normalize(Quaternion{0.2f, 0.5f, -0.1f, 0.8f});
    params.surfaceElementType = ActorBoundaryElementType::P1Q3;
    Actor* rod = CreateTube({{0, 0, 0}, {0.5f, 0, 0}, {1, 0.2f, 0}}, false, 0.08f, true, params);
    ASSERT_NE(rod, nullptr);
    const entt::entity e = E(rod);
    const RodPose base = MoveToGenericPose(rod);
    const int numDofs = int(base.displacements.Rows());
    const int numSamples = int(Registry().get<CContactSamples<TimeStep::Current>>(e).samples.positions.size());
    ContactDetectionResult result;
    std::vector<Eigen::Matrix3d> T;
    for (const int s : {0, 7, numSamples / 2, numSamples - 1}) {
        result.sampleIndices.emplace_back(s);
        T.push_back(RotationMatrix({0.1f * float(s), -0.3f, 0.2f, 1.0f}) * (1.0 + 0.01 * double(s)));
        result.colliderRotations.emplace_back(dmap_test_helpers::ToCollider(T.back()));
    }
    CCollJacs<CollRole::Colliding> jacs;
    JacData& entry = jacs.emplace_back();
    entry.contactType = int32_t(ContactType::Async);
    entry.result = &result;
    const int offset = 5;
    CDofOffset dofOffset;
    dofOffset.dofsOffset = offset;
    rod::SetupRodVisualMeshCollidingJacobians({}, Registry().get<CFemSurfaceDiscretization>(e),
                                              Registry().get<CRootTransform>(e), dofOffset,
                                              Registry().get<CRodSkinningData>(e), jacs);
    const Eigen::Matrix3d R = RotationMatrix(params.worldFromLocal.rotation);
    const auto samplesAt = [&](const RodPose& pose) {
        Registry().get<CRodPose<TimeStep::Current>>(e).value = pose;
        ecs::TryInvokeOnEntity(&rod::UpdateRodVisualMeshContactPositions<TimeStep::Current>, Registry(), e);
        const auto& positions = Registry().get<CContactSamples<TimeStep::Current>>(e).samples.positions;
        return std::vector<V3>(positions.begin(), positions.end());
    };
    double worst = 0, largest = 0;
    for (int q = 0; q < numDofs; ++q) {
        const std::vector<Eigen::Vector3d> fd = CentralDifference(rod, base, q, 1e-3, samplesAt);
        for (size_t i = 0; i < T.size(); ++i) {
            const Eigen::Vector3d expected = T[i] * R * fd[size_t(result.sampleIndices[i])];
            const Eigen::Vector3d got = DenseContactJacobian((*entry.jacs)[0], int(i), offset + numDofs).col(offset + q);
            worst = std::max(worst, (got - expected).cwiseAbs().maxCoeff());
            largest = std::max(largest, expected.cwiseAbs().maxCoeff());
        }
    }
    // rounding of float differences over 2e-3, as for the skinning Jacobian; the columns reach ~1
    EXPECT_LT(worst, 2e-3);
    EXPECT_GT(largest, 0.5);
}

// After every step the deformed visual mesh of a visual-contact rod is the skinning of its
// current pose, and the visual node query reports the same positions; a restore brings both back
// with the pose. The mesh views show the polyline and the tube.
TEST_F(RodVisualMeshTest, DeformedMeshQueriesAndViewsFollowThePose) {
    Actor* rod = CreateTube(test::StraightNodes(4, 1.0f), false, 0.05f, true);
    ASSERT_NE(rod, nullptr);
    const entt::entity e = E(rod);
    Error error;
    rod->RegisterQuery(QueryType::VisualNodePositions, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const std::vector<int32_t> dofs = {0, 1, 2};
    const std::vector<float> values = {0, 0, 0};
    rod->AddBoundaryConditionDofsWorld(Span<const int32_t>(dofs.data(), dofs.size()),
                                       Span<const float>(values.data(), values.size()), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const auto check = [&] {
        const std::vector<V3> expected = Deformed(rod, Pose(rod));
        const auto& deformed = Registry().get<CRodDeformedVisualNodes>(e).positions;
        ASSERT_EQ(deformed.size(), 3 * expected.size());
        EXPECT_EQ(0, std::memcmp(deformed.data(), expected.data(), deformed.size() * sizeof(float)));
        Error queryError;
        const Span<const float> query = rod->GetVisualNodePositions(queryError);
        ASSERT_TRUE(queryError.IsOK()) << Message(queryError);
        ASSERT_EQ(query.size(), deformed.size());
        EXPECT_EQ(0, std::memcmp(query.data(), deformed.data(), deformed.size() * sizeof(float)));
    };
    for (int step = 0; step < 3; ++step) scene->Step(0.01);
    check();
    const StateHandle state = scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const std::vector<float> captured(Registry().get<CRodDeformedVisualNodes>(e).positions.begin(),
                                      Registry().get<CRodDeformedVisualNodes>(e).positions.end());
    for (int step = 0; step < 3; ++step) scene->Step(0.01);
    scene->RestoreState(state, true, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const auto& restored = Registry().get<CRodDeformedVisualNodes>(e).positions;
    ASSERT_EQ(restored.size(), captured.size());
    EXPECT_EQ(0, std::memcmp(restored.data(), captured.data(), captured.size() * sizeof(float)));

    const MeshDataView mesh = rod->GetMesh();
    EXPECT_EQ(mesh.nodesPerElement, 2);
    const Span<const V3> X = Registry().get<CPolylineMesh>(e).nodes;
    ASSERT_EQ(mesh.coordinates.size(), 3 * X.size());
    for (size_t i = 0; i < X.size(); ++i)
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(mesh.coordinates[3 * i + c], X[i][c]);
    const std::vector<int> pairs(mesh.connectivity.begin(), mesh.connectivity.end());
    EXPECT_EQ(pairs, (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 4}));
    EXPECT_FALSE(mesh.skinning.has_value());
    const MeshDataView visual = rod->GetVisualMesh();
    EXPECT_EQ(visual.nodesPerElement, 3);
    EXPECT_EQ(visual.coordinates.size(), 3 * Rest(rod).size());
    EXPECT_TRUE(rod->GetSurfaceMesh().coordinates.empty());
}

// A rod whose contact stays on its centre line still shows its tube: the visual node query is the
// skinning of its current pose, with unit normals.
TEST_F(RodVisualMeshTest, VisualQueriesOfARodWithoutVisualContact) {
    Actor* rod = CreateTube(test::StraightNodes(3, 1.0f), false, 0.05f, false);
    ASSERT_NE(rod, nullptr);
    Error error;
    rod->RegisterQuery(QueryType::VisualNodeNormals, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    for (int step = 0; step < 2; ++step) scene->Step(0.01);
    const std::vector<V3> expected = Deformed(rod, Pose(rod));
    const Span<const float> positions = rod->GetVisualNodePositions(error);
    const Span<const float> normals = rod->GetVisualNodeNormals(error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    ASSERT_EQ(positions.size(), 3 * expected.size());
    EXPECT_EQ(0, std::memcmp(positions.data(), expected.data(), positions.size() * sizeof(float)));
    ASSERT_EQ(normals.size(), positions.size());
    for (size_t j = 0; j < expected.size(); ++j) {
        const float* v = normals.data() + 3 * j;
        EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0f, 1e-5f);
    }
    EXPECT_LT(expected[0][1], Rest(rod)[0][1] - 1e-4f);  // the tube fell with the rod
}

// A straight rod with a hexagonal tube of radius r dropped on a plane comes to rest on its tube:
// the centre line settles between the hexagon's apothem r cos 30° and r above the plane (within
// the penalty layer), and the tube's lowest vertex on the plane, where contact on the centre line
// lets the rod sink to the plane.
TEST_F(RodVisualMeshTest, ATubeRestsOnThePlaneAtItsRadius) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    ASSERT_NE(scene->CreateRigidActor(ground, error), nullptr) << Message(error);
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    scene->SetSolverParams(solver, error);
    const float r = 0.05f;
    const auto lowestNode = [&](const Actor* actor) {
        const entt::entity e = E(actor);
        const auto& u = Pose(actor).displacements;
        const Span<const V3> X = Registry().get<CPolylineMesh>(e).nodes;
        const TransformRT& root = Registry().get<CRootTransform>(e).worldFromLocal;
        float lo = 1e30f;
        for (size_t i = 0; i < X.size(); ++i) {
            const int k = int(4 * i);
            lo = std::min(lo, TransformPoint(root, {X[i][0] + u(k), X[i][1] + u(k + 1), X[i][2] + u(k + 2)})[1]);
        }
        return lo;
    };
    experimental::RodActorParams params;
    params.worldFromLocal.translation = {0, 0.1f, 0};
    Actor* tube = CreateTube(test::StraightNodes(10, 1.0f), false, r, true, params);
    params.worldFromLocal.translation = {0, 0.1f, 2};
    Actor* line = CreateTube(test::StraightNodes(10, 1.0f), false, r, false, params);
    ASSERT_NE(tube, nullptr);
    ASSERT_NE(line, nullptr);
    tube->RegisterQuery(QueryType::TotalContactForce, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    for (int step = 0; step < 150; ++step) scene->Step(0.01);
    const float settled = lowestNode(tube);
    EXPECT_GE(settled, r * std::cos(float(M_PI) / 6) - 0.005f);
    EXPECT_LE(settled, r + 0.005f);
    EXPECT_NEAR(lowestNode(line), 0.0f, 0.005f);
    for (int step = 0; step < 20; ++step) scene->Step(0.01);
    EXPECT_NEAR(lowestNode(tube), settled, 1e-3f);
    // at rest the plane carries the rod's weight, 1 kg/m over 1 m
    const NdArray<float, 3> force = tube->GetContactForceWorld(error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    EXPECT_NEAR(force[1], 9.81f, 0.1f);
    EXPECT_NEAR(force[0], 0.0f, 0.05f);
    // the bounds (local frame, 0.1 below the world) are the tube's, down to the plane
    const Aabb box = GetAabb(Registry().get<CBoundingVolume<TimeStep::Current>>(E(tube)).localShape);
    EXPECT_NEAR(box.min[1] + 0.1f, 0.0f, 0.005f);
}

// Two-way contact: a rigid box dropped on a hexagonal tube pinned at both ends comes to rest on
// the tube's flat top, and pushes the tube down.
TEST_F(RodVisualMeshTest, ARigidBoxRestsOnTheTube) {
    Error error;
    const float r = 0.05f, ball = 0.1f;
    experimental::RodActorParams params;
    params.hasGravity = false;
    params.material.flexuralStiffness = {1.0f, 1.0f};
    Actor* tube = CreateTube(test::StraightNodes(8, 1.0f), false, r, true, params);
    ASSERT_NE(tube, nullptr);
    const std::vector<int32_t> dofs = {0, 1, 2, 32, 33, 34};
    const std::vector<float> values = {0, 0, 0, 1, 0, 0};
    tube->AddBoundaryConditionDofsWorld(Span<const int32_t>(dofs.data(), dofs.size()),
                                        Span<const float>(values.data(), values.size()), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    RigidActorParams body;
    body.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface({ball, ball, ball})));
    body.worldFromLocal.translation = {0.5f, r + ball + 0.05f, 0};
    body.mass = 0.1f;
    Actor* sphere = scene->CreateRigidActor(body, error);
    ASSERT_NE(sphere, nullptr) << Message(error);
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    scene->SetSolverParams(solver, error);
    for (int step = 0; step < 200; ++step) scene->Step(0.01);
    const float y = Registry().get<CRigidState<TimeStep::Current>>(E(sphere)).value.translation[1];
    const float sag = Pose(tube).displacements(4 * 4 + 1);
    EXPECT_LT(sag, -1e-4f);
    // on the flat top of the hexagonal tube, r cos 30° above its centre line, within the penalty layer
    EXPECT_NEAR(y, sag + r * std::cos(float(M_PI) / 6) + ball, 0.003f);
}

}  // namespace rod_visual_mesh_test
}  // namespace tavik
