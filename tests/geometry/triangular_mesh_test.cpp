#include <gtest/gtest.h>
#include <tavik_core/geometry/triangular_mesh.h>

#include "support/assert_capture.h"
#include "support/log_capture.h"

#include <cmath>
#include <vector>

namespace tavik {
namespace {

using V3 = NdArray<float, 3>;
using I2 = NdArray<int, 2>;
using I3 = NdArray<int, 3>;

template <typename T>
std::vector<T> Vec(Span<const T> s) {
    return {s.begin(), s.end()};
}

void ExpectNear(const V3& got, const V3& want, float tol) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

// the unit corner tetrahedron's faces, wound outward
const std::vector<V3> kTetNodes{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const std::vector<I3> kTetFaces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

TEST(TriangularMesh, SingleTriangle) {
    const TriangularMesh mesh(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<I3>{{0, 1, 2}});
    EXPECT_EQ(mesh.GetElementNormals()[0], (V3{0, 0, 1}));
    EXPECT_EQ(mesh.GetElementMeasures()[0], 0.5f);
    EXPECT_EQ(Vec(mesh.GetEdges()), (std::vector<I2>{{0, 1}, {0, 2}, {1, 2}}));
    EXPECT_EQ(Vec(mesh.GetBoundaryEdges()), Vec(mesh.GetEdges()));
    EXPECT_EQ(Vec(mesh.GetBoundaryNodes()), (std::vector<int>{0, 1, 2}));
    ExpectNear(mesh.GetCentroid(), {1.0f / 3, 1.0f / 3, 0}, 1e-7f);
    EXPECT_EQ(mesh.GetNumFaces(), 1);
    EXPECT_EQ(mesh.GetNodesPerFace(), 3);
    EXPECT_EQ(mesh.GetNumTetrahedra(), 0);
}

TEST(TriangularMesh, SharedEdgeIsInterior) {
    const std::vector<V3> x{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const TriangularMesh mesh(x, std::vector<I3>{{0, 1, 2}, {1, 3, 2}});
    EXPECT_EQ(mesh.GetEdges().size(), 5u);
    EXPECT_EQ(Vec(mesh.GetBoundaryEdges()), (std::vector<I2>{{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
    std::vector<V3> normals(4);
    mesh.ComputeNodeNormals(normals);
    for (const V3& n : normals) ExpectNear(n, {0, 0, 1}, 1e-6f);
}

TEST(TriangularMesh, DegenerateTriangleHasNoAreaAndNoNormal) {
    const TriangularMesh mesh(std::vector<V3>{{0, 0, 0}, {1, 0, 0}}, std::vector<I3>{{0, 1, 1}});
    EXPECT_EQ(mesh.GetElementMeasures()[0], 0.0f);
    EXPECT_EQ(mesh.GetElementNormals()[0], (V3{0, 0, 0}));
    // no area to weigh by: the plain mean of the centroids, not 0 / 0
    ExpectNear(mesh.GetCentroid(), {2.0f / 3, 0, 0}, 1e-7f);
}

TEST(TriangularMesh, NodeNormalsAgainstAngleWeightedReference) {
    const TriangularMesh mesh(kTetNodes, kTetFaces);
    std::vector<V3> normals(4);
    mesh.ComputeNodeNormals(normals);
    // node 0: three right angles on the three axis planes, outward
    const float s = -1.0f / std::sqrt(3.0f);
    ExpectNear(normals[0], {s, s, s}, 1e-6f);
    // a node in no triangle gets zero
    std::vector<V3> x = kTetNodes;
    x.push_back({5, 5, 5});
    const TriangularMesh withLoose(x, kTetFaces);
    std::vector<V3> five(5);
    withLoose.ComputeNodeNormals(five);
    EXPECT_EQ(five[4], (V3{0, 0, 0}));
}

TEST(TriangularMesh, ElementNormalsAndCoordinatesAtDisplacedNodes) {
    const TriangularMesh mesh(kTetNodes, kTetFaces);
    const std::vector<V3> u(4, V3{1, 2, 3});
    std::vector<V3> y(4), n(4);
    mesh.ComputeNodeCoordinates(u, y);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(y[i], (V3{kTetNodes[i][0] + 1, kTetNodes[i][1] + 2, kTetNodes[i][2] + 3}));
    mesh.ComputeElementNormals(y, n);
    for (size_t t = 0; t < 4; ++t) ExpectNear(n[t], mesh.GetElementNormals()[t], 1e-6f);
}

TEST(TriangularMesh, OutwardNormalsAndFlux) {
    {
        test::LogCapture log;
        TriangularMesh mesh(kTetNodes, kTetFaces);
        mesh.CheckMeshFlux();
        EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
        mesh.EnsureOutwardNormals();
        EXPECT_EQ(Vec(mesh.GetElementConnectivity()), (std::vector<int>{0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
    }
    // the base face wound inward: its ray from (1/3, 1/3, 0) along +z crosses the slanted face once
    std::vector<I3> faces = kTetFaces;
    faces[0] = {0, 1, 2};
    TriangularMesh mesh(kTetNodes, faces);
    test::LogCapture log;
    mesh.CheckMeshFlux();
    ASSERT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
    EXPECT_EQ(log.Texts(LogChannel::Warning)[0].rfind("Triangle mesh has non-zero residual flux 1\n", 0), 0u);
    const std::vector<int> activeBefore = Vec(mesh.GetElementConnectivityActiveNodes());
    mesh.EnsureOutwardNormals();
    EXPECT_EQ(Vec(mesh.GetElementConnectivity()), (std::vector<int>{0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
    EXPECT_EQ(mesh.GetElementNormals()[0], (V3{-0.0f, -0.0f, -1}));
    // the active-node connectivity is flipped with it (the nodes are all active here, in order)
    EXPECT_EQ(Vec(mesh.GetElementConnectivityActiveNodes()), Vec(mesh.GetElementConnectivity()));
    EXPECT_NE(Vec(mesh.GetElementConnectivityActiveNodes()), activeBefore);
}

TEST(TriangularMesh, ActiveNodeFlipFollowsTheNodeFlipWithUnusedNodes) {
    // node 0 unused: active indices are node - 1
    std::vector<V3> x{{9, 9, 9}};
    x.insert(x.end(), kTetNodes.begin(), kTetNodes.end());
    std::vector<I3> faces;
    for (const I3& f : kTetFaces) faces.push_back({f[0] + 1, f[1] + 1, f[2] + 1});
    // the face in y = 0 wound inward: its ray along +y crosses the slanted face once
    std::swap(faces[1][1], faces[1][2]);
    TriangularMesh mesh(x, faces);
    mesh.EnsureOutwardNormals();
    const auto c = mesh.GetElementConnectivity();
    const auto a = mesh.GetElementConnectivityActiveNodes();
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(a[i], c[i] - 1);
    EXPECT_EQ(mesh.GetTriangle(1), (I3{1, 2, 4}));
    EXPECT_EQ(mesh.GetTriangle(3), (I3{2, 3, 4}));
}

TEST(TriangularMeshFromClusteredVertices, Cases) {
    const float tol = 1e-3f;
    // distinct at the tolerance: nothing merges
    EXPECT_EQ(TriangularMeshFromClusteredVertices(kTetNodes, kTetFaces, tol), nullptr);
    // a strip whose seam vertices 2, 3 are repeated as 4, 5 within one cell (-0.5 tol and +0.5 tol share it)
    const std::vector<V3> strip{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f * tol, 1, 0}, {1, 1, -0.5f * tol}, {0, 2, 0}, {1, 2, 0}};
    const std::vector<I3> tris{{0, 1, 2}, {1, 3, 2}, {4, 5, 6}, {5, 7, 6}};
    const auto merged = TriangularMeshFromClusteredVertices(strip, tris, tol);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetNumNodes(), 6);
    EXPECT_EQ(merged->GetTriangle(2), (I3{2, 3, 4}));
    EXPECT_EQ(merged->GetTriangle(3), (I3{3, 5, 4}));
    EXPECT_EQ(merged->GetBoundaryEdges().size(), 6u);
    // merging collapses a triangle
    const std::vector<V3> thin{{0, 0, 0}, {0.1f * tol, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(TriangularMeshFromClusteredVertices(thin, std::vector<I3>{{0, 1, 2}}, tol), nullptr);
}

TEST(UniformSquareTriangularMeshData, Cases) {
    const auto [x, t] = UniformSquareTriangularMeshData({1, 1}, {2, 2}, 2);
    EXPECT_EQ(x, (std::vector<V3>{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}));
    EXPECT_EQ(t, (std::vector<I3>{{0, 1, 2}, {1, 3, 2}}));
    for (int axis = 0; axis < 3; ++axis) {
        const auto [y, s] = UniformSquareTriangularMeshData({3, 2}, {1, 4}, axis);
        const TriangularMesh mesh(y, s);
        EXPECT_EQ(mesh.GetNumElements(), 12);
        EXPECT_NEAR(mesh.GetTotalMeasure(), 4.0f, 1e-5f);
        for (const V3& n : mesh.GetElementNormals()) EXPECT_EQ(n[axis], 1.0f);
    }
    test::AssertCapture capture;
    EXPECT_TRUE(UniformSquareTriangularMeshData({0, 3}, {1, 1}, 2).first.empty());
    EXPECT_TRUE(UniformSquareTriangularMeshData({1, 1}, {1, 1}, 3).first.empty());
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Invalid number of elements", "Invalid axis"}));
}

}  // namespace
}  // namespace tavik
