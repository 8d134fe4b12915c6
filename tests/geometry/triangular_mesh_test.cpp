/*
 * Checks triangle meshes, the half-edge structures and bending stencils generated from them, and
 * the helpers that merge close vertices or generate a grid. Many tests start from the closed
 * kTetNodes surface or the open kTwoNodes pair, so that both shared and open edges are met.
 * Connectivity is compared with tables written out by hand or with plain scans over the triangles,
 * which are slow but independent of the mesh's own search. Orientation is checked through the
 * warnings of CheckMeshFlux and the in-place flips of EnsureOutwardNormals. Refused input is read
 * back from capture objects.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/triangular_mesh.h>

#include "support/assert_capture.h"
#include "support/log_capture.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace tavik {
namespace triangular_mesh_test {

using V3 = NdArray<float, 3>;
using I2 = NdArray<int, 2>;
using I3 = NdArray<int, 3>;

// The result is a copy and not a view, so a list taken before EnsureOutwardNormals can be compared
// with the state after it.
template <typename T>
std::vector<T> Vec(Span<const T> s) {
    return {s.begin(), s.end()};
}

// A tolerance of 0 asks for equal values, though negative zero still matches zero because their
// difference is 0.
void ExpectNear(const V3& got, const V3& want, float tol) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

// the unit corner tetrahedron's faces, wound outward
const std::vector<V3> kTetNodes{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Two triangles meet at each edge and run it in opposite directions, for example 0 to 1 in face 1
// and 1 to 0 in face 0. Reversing a single face breaks this, which the tests on winding make use
// of.
const std::vector<I3> kTetFaces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// Equal inputs give equal bits; any input bit that differs (a coordinate's last bit or its zero's
// sign, a triangle's winding or order, a node more) shows.
TEST(TriangularMesh, HasSameBitsSeesEveryInputBit) {
    const TriangularMesh base(kTetNodes, kTetFaces);
    EXPECT_TRUE(base.HasSameBits(TriangularMesh(kTetNodes, kTetFaces)));
    EXPECT_TRUE(base.HasSameBits(base));
    struct Case {
        const char* name;
        std::vector<V3> nodes;
        std::vector<I3> faces;
    };
    // Each case starts as a copy of the base input and is then changed in one place through
    // back().
    std::vector<Case> cases;
    cases.push_back({"last bit", kTetNodes, kTetFaces});
    cases.back().nodes[1][0] = std::nextafter(1.0f, 2.0f);
    cases.push_back({"negative zero", kTetNodes, kTetFaces});
    // -0.0f == 0.0f is true, so a comparison of values would miss this change; it takes a
    // comparison of bits.
    cases.back().nodes[0][2] = -0.0f;
    cases.push_back({"winding", kTetNodes, kTetFaces});
    cases.back().faces[3] = {1, 3, 2};
    cases.push_back({"face order", kTetNodes, kTetFaces});
    std::swap(cases.back().faces[0], cases.back().faces[1]);
    cases.push_back({"unused node", kTetNodes, kTetFaces});
    cases.back().nodes.push_back({0, 0, 0});
    for (const Case& c : cases) {
        const TriangularMesh other(c.nodes, c.faces);
        EXPECT_FALSE(base.HasSameBits(other)) << c.name;
        // Asked both ways round, since the meshes can differ in size and the extra node must be
        // noticed from either side.
        EXPECT_FALSE(other.HasSameBits(base)) << c.name;
    }
}

TEST(TriangularMesh, SingleTriangle) {
    const TriangularMesh mesh(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<I3>{{0, 1, 2}});
    EXPECT_EQ(mesh.GetElementNormals()[0], (V3{0, 0, 1}));
    EXPECT_EQ(mesh.GetElementMeasures()[0], 0.5f);
    // Edges are stored lower node first and in ascending order. A lone triangle shares none of
    // them, so the boundary list is the same.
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
    // Edge {1, 2} is used by both triangles and so is missing here: 3 + 3 - 1 = 5 edges, 4 of them
    // on the boundary.
    EXPECT_EQ(Vec(mesh.GetBoundaryEdges()), (std::vector<I2>{{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
    std::vector<V3> normals(4);
    mesh.ComputeNodeNormals(normals);
    for (const V3& n : normals) ExpectNear(n, {0, 0, 1}, 1e-6f);
}

TEST(TriangularMesh, DegenerateTriangleHasNoAreaAndNoNormal) {
    // With node 1 repeated the cross product is zero, and dividing by its length would give NaN,
    // so the normal stays zero. The centroid's x is (0 + 1 + 1) / 3.
    const TriangularMesh mesh(std::vector<V3>{{0, 0, 0}, {1, 0, 0}}, std::vector<I3>{{0, 1, 1}});
    EXPECT_EQ(mesh.GetElementMeasures()[0], 0.0f);
    EXPECT_EQ(mesh.GetElementNormals()[0], (V3{0, 0, 0}));
    // no area to weigh by: the plain mean of the centroids, not 0 / 0
    ExpectNear(mesh.GetCentroid(), {2.0f / 3, 0, 0}, 1e-7f);
}

TEST(TriangularMesh, NodeNormalsAgainstAngleWeightedReference) {
    // At node 0 the faces in the planes z = 0, y = 0 and x = 0 meet, with outward normals -z, -y
    // and -x. Their angles are equal, so the sum points along (-1, -1, -1) and each component is
    // -1 / sqrt(3) after normalising.
    const TriangularMesh mesh(kTetNodes, kTetFaces);
    std::vector<V3> normals(4);
    mesh.ComputeNodeNormals(normals);
    // node 0: three right angles on the three axis planes, outward
    const float s = -1.0f / std::sqrt(3.0f);
    ExpectNear(normals[0], {s, s, s}, 1e-6f);
    // a node in no triangle gets zero
    std::vector<V3> x = kTetNodes;
    // Node 4 collects no normals, and its zero sum must not be divided by its length.
    x.push_back({5, 5, 5});
    const TriangularMesh withLoose(x, kTetFaces);
    std::vector<V3> five(5);
    withLoose.ComputeNodeNormals(five);
    EXPECT_EQ(five[4], (V3{0, 0, 0}));
}

TEST(TriangularMesh, ElementNormalsAndCoordinatesAtDisplacedNodes) {
    const TriangularMesh mesh(kTetNodes, kTetFaces);
    // The same displacement at each node is a pure translation: coordinates shift by (1, 2, 3) and
    // normals keep their direction. The displaced nodes y feed ComputeElementNormals, so they must
    // be computed first. y has one entry per node and n one per triangle; both happen to be 4.
    const std::vector<V3> u(4, V3{1, 2, 3});
    std::vector<V3> y(4), n(4);
    mesh.ComputeNodeCoordinates(u, y);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(y[i], (V3{kTetNodes[i][0] + 1, kTetNodes[i][1] + 2, kTetNodes[i][2] + 3}));
    mesh.ComputeElementNormals(y, n);
    for (size_t t = 0; t < 4; ++t) ExpectNear(n[t], mesh.GetElementNormals()[t], 1e-6f);
}

TEST(TriangularMesh, OutwardNormalsAndFlux) {
    {
        // The block ends this capture before the second one starts, so the two meshes' warnings
        // are counted apart.
        test::LogCapture log;
        TriangularMesh mesh(kTetNodes, kTetFaces);
        mesh.CheckMeshFlux();
        EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
        mesh.EnsureOutwardNormals();
        EXPECT_EQ(Vec(mesh.GetElementConnectivity()), (std::vector<int>{0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
    }
    // the base face wound inward: its ray from (1/3, 1/3, 0) along +z crosses the slanted face once
    std::vector<I3> faces = kTetFaces;
    // The area vectors of a closed outward surface cancel. Reversing a face of area 0.5 leaves
    // twice its area vector, 2 * 0.5 = 1, which is the flux in the expected warning.
    faces[0] = {0, 1, 2};
    TriangularMesh mesh(kTetNodes, faces);
    test::LogCapture log;
    mesh.CheckMeshFlux();
    ASSERT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
    // rfind from position 0 returns 0 exactly when the text starts with this line, so whatever
    // follows it is left open.
    EXPECT_EQ(log.Texts(LogChannel::Warning)[0].rfind("Triangle mesh has non-zero residual flux 1\n", 0), 0u);
    const std::vector<int> activeBefore = Vec(mesh.GetElementConnectivityActiveNodes());
    // A ray along an outward normal crosses the rest of a closed surface an even number of times,
    // so a single crossing marks the face as inward. Swapping its last two nodes turns {0, 1, 2}
    // into {0, 2, 1}.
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
    // Face 1 enters as {1, 4, 2} and has to come back as {1, 2, 4}; face 3 was wound outward
    // already and must be left alone.
    TriangularMesh mesh(x, faces);
    mesh.EnsureOutwardNormals();
    const auto c = mesh.GetElementConnectivity();
    const auto a = mesh.GetElementConnectivityActiveNodes();
    // This holds after the flip only if both lists were swapped at the same corners.
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(a[i], c[i] - 1);
    EXPECT_EQ(mesh.GetTriangle(1), (I3{1, 2, 4}));
    EXPECT_EQ(mesh.GetTriangle(3), (I3{2, 3, 4}));
}

// Null covers two outcomes, nothing to merge and a merge that would collapse a triangle, and the
// return value does not tell them apart.
TEST(TriangularMeshFromClusteredVertices, Cases) {
    const float tol = 1e-3f;
    // distinct at the tolerance: nothing merges
    EXPECT_EQ(TriangularMeshFromClusteredVertices(kTetNodes, kTetFaces, tol), nullptr);
    // a strip whose seam vertices 2, 3 are repeated as 4, 5 within half the tolerance
    const std::vector<V3> strip{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f * tol, 1, 0}, {1, 1, -0.5f * tol}, {0, 2, 0}, {1, 2, 0}};
    // Nodes 4 and 5 fold into 2 and 3 and the later ones move up: 6 becomes 4 and 7 becomes 5, so
    // {5, 7, 6} turns into {3, 5, 4}. The seam edge is then shared, which leaves 6 boundary edges
    // instead of 8.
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
    // The grid is centred on the origin, so size 2 runs from -1 to 1, and axis is the direction of
    // the normal.
    const auto [x, t] = UniformSquareTriangularMeshData({1, 1}, {2, 2}, 2);
    EXPECT_EQ(x, (std::vector<V3>{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}));
    EXPECT_EQ(t, (std::vector<I3>{{0, 1, 2}, {1, 3, 2}}));
    for (int axis = 0; axis < 3; ++axis) {
        const auto [y, s] = UniformSquareTriangularMeshData({3, 2}, {1, 4}, axis);
        const TriangularMesh mesh(y, s);
        EXPECT_EQ(mesh.GetNumElements(), 12);
        EXPECT_NEAR(mesh.GetTotalMeasure(), 4.0f, 1e-5f);
        // Taking the two in-plane axes in the wrong order would give -1 here, which is why all
        // three axes are tried.
        for (const V3& n : mesh.GetElementNormals()) EXPECT_EQ(n[axis], 1.0f);
    }
    test::AssertCapture capture;
    // Zero cells along one side, or an axis outside 0 to 2, gives empty data and one message per
    // call.
    EXPECT_TRUE(UniformSquareTriangularMeshData({0, 3}, {1, 1}, 2).first.empty());
    EXPECT_TRUE(UniformSquareTriangularMeshData({1, 1}, {1, 1}, 3).first.empty());
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Invalid number of elements", "Invalid axis"}));
}

// Unpacks a graph into one list per source node and keeps the targets in order, so rows of
// different lengths can be compared in one step.
std::vector<std::vector<int>> Rows(const Graph<int, int, DynamicArray>& g) {
    std::vector<std::vector<int>> rows;
    for (int i = 0; i < g.NumNodes(); ++i) rows.push_back(Vec(g.NodeTargets(i)));
    return rows;
}

const std::vector<V3> kTwoNodes{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
// The second triangle runs 2 to 1 where the first runs 1 to 2, so the shared edge has two opposite
// half-edges.
const std::vector<I3> kTwoTriangles{{0, 1, 2}, {2, 1, 3}};

// Half-edge h belongs to triangle h / 3 and starts at its corner h % 3; vertex is the node it runs
// to. So 3 starts at corner 0 of triangle 1, runs 2 to 1 and has twin 1. A twin of -1 marks an
// open side.
TEST(HalfEdgeStructure, TwoTriangles) {
    const TriangularMesh mesh(kTwoNodes, kTwoTriangles);
    const HalfEdgeStructure hes = mesh.GenerateHalfEdgeStructure();
    ASSERT_EQ(hes.halfEdges.size(), 6u);
    // edge, vertex, face, next, twin of each half-edge: 0->1, 1->2, 2->0, 2->1, 1->3, 3->2
    const int want[6][5] = {{0, 1, 0, 1, -1}, {1, 2, 0, 2, 3}, {2, 0, 0, 0, -1},
                            {1, 1, 1, 4, 1},  {3, 3, 1, 5, -1}, {4, 2, 1, 3, -1}};
    for (int h = 0; h < 6; ++h) {
        const HalfEdge& he = hes.halfEdges[size_t(h)];
        EXPECT_EQ((std::vector<int>{he.edge, he.vertex, he.face, he.next, he.twin}), std::vector<int>(want[h], want[h] + 5)) << h;
    }
    // edges met in the order {0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}
    EXPECT_EQ(hes.edges, (std::vector<I2>{{0, -1}, {1, 3}, {2, -1}, {4, -1}, {5, -1}}));
    // One half-edge leaving each node: node 3 has 5, which runs 3 to 2. Where two leave, the lower
    // is kept, as 1 rather than 4 at node 1.
    EXPECT_EQ(hes.vertexHalfEdges, (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(hes.faceHalfEdges, (std::vector<int>{0, 3}));
    EXPECT_FALSE(IsMeshClosed(hes));
    EXPECT_FALSE(IsMeshClosed(GenerateEdgeToElementsMap(kTwoTriangles)));
}

// what a half-edge structure must say, checked by scanning every half-edge for its opposite
void ExpectHalfEdgesMatchAScan(const TriangularMesh& mesh, const HalfEdgeStructure& hes) {
    const int T = mesh.GetNumElements();
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // check.
    ASSERT_EQ(hes.halfEdges.size(), size_t(3 * T));
    EXPECT_EQ(hes.edges.size(), mesh.GetEdges().size());
    std::vector<int> edgeUses(hes.edges.size(), 0);
    for (int h = 0; h < 3 * T; ++h) {
        const HalfEdge& he = hes.halfEdges[size_t(h)];
        const I3 a = mesh.GetTriangle(h / 3);
        const int from = a[h % 3], to = a[(h % 3 + 1) % 3];
        EXPECT_EQ(he.vertex, to);
        EXPECT_EQ(he.face, h / 3);
        EXPECT_EQ(he.next, 3 * (h / 3) + (h % 3 + 1) % 3);
        int opposite = -1;
        // There is no break, so the last of several opposite half-edges counts. In
        // InconsistentWindingKeepsEveryTriangleLoop, half-edges 1 and 3 both expect twin 6, while
        // 6 expects 3. A twin's twin is therefore not always the half-edge one started from.
        for (int g = 0; g < 3 * T; ++g) {
            const I3 b = mesh.GetTriangle(g / 3);
            if (b[g % 3] == to && b[(g % 3 + 1) % 3] == from) opposite = g;
        }
        EXPECT_EQ(he.twin, opposite) << h;
        ASSERT_GE(he.edge, 0);
        const I2& e = hes.edges[size_t(he.edge)];
        const HalfEdge& first = hes.halfEdges[size_t(e[0])];
        const I3 b = mesh.GetTriangle(e[0] / 3);
        // Sorted pairs are compared because the edge's first half-edge may run the other way.
        EXPECT_EQ(std::minmax(b[e[0] % 3], first.vertex), std::minmax(from, to));
        ++edgeUses[size_t(he.edge)];
    }
    // No edge may be listed without a half-edge that refers to it.
    for (int n : edgeUses) EXPECT_GE(n, 1);
    for (int t = 0; t < T; ++t) EXPECT_EQ(hes.faceHalfEdges[size_t(t)], 3 * t);
}

TEST(HalfEdgeStructure, ClosedAndOpenSurfacesMatchAScan) {
    const auto [squareNodes, squareTriangles] = UniformSquareTriangularMeshData({3, 2}, {3, 2}, 2);
    const struct {
        std::vector<V3> nodes;
        std::vector<I3> triangles;
        bool closed;
        size_t edges;
    } cases[] = {
        {kTetNodes, kTetFaces, true, 6},
        {squareNodes, squareTriangles, false, 3 * 3 + 4 * 2 + 6},  // rows, columns, diagonals
        {kTwoNodes, kTwoTriangles, false, 5},
    };
    for (const auto& c : cases) {
        const TriangularMesh mesh(c.nodes, c.triangles);
        const HalfEdgeStructure hes = mesh.GenerateHalfEdgeStructure();
        ExpectHalfEdgesMatchAScan(mesh, hes);
        EXPECT_EQ(hes.edges.size(), c.edges);
        EXPECT_EQ(IsMeshClosed(hes), c.closed);
        EXPECT_EQ(IsMeshClosed(GenerateEdgeToElementsMap(c.triangles)), c.closed);
    }
    // With no edge to break the rule, an empty structure counts as closed, so true does not imply
    // that there is a surface.
    EXPECT_TRUE(IsMeshClosed(HalfEdgeStructure{}));
    EXPECT_TRUE(IsMeshClosed(EdgeToElementsMap{}));
}

TEST(HalfEdgeStructure, InconsistentWindingKeepsEveryTriangleLoop) {
    // (0, 1, 2) and (1, 2, 3) both run 1 -> 2; a third triangle (1, 2, 4) makes the edge
    // non-manifold. Each half-edge still follows its own triangle and carries its edge.
    const std::vector<V3> nodes{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 1, 1}};
    const std::vector<I3> triangles{{0, 1, 2}, {1, 2, 3}, {2, 1, 4}};
    const TriangularMesh mesh(nodes, triangles);
    const HalfEdgeStructure hes = mesh.GenerateHalfEdgeStructure();
    ExpectHalfEdgesMatchAScan(mesh, hes);
    // Half-edges 1, 3 and 6 are the three uses of edge {1, 2}. They share one edge index even
    // though 1 and 3 run the same way and cannot be twins.
    EXPECT_EQ(hes.halfEdges[1].edge, hes.halfEdges[3].edge);
    EXPECT_EQ(hes.halfEdges[6].edge, hes.halfEdges[1].edge);
}

TEST(EdgeToElementsMap, ListsTrianglesPerEdgeInOrder) {
    // Keys hold the lower node first, so {2, 1, 3} is filed under {1, 2} as well. The four
    // triangles make 12 uses of 9 different edges.
    const EdgeToElementsMap map = GenerateEdgeToElementsMap(std::vector<I3>{{0, 1, 2}, {2, 1, 3}, {1, 2, 4}, {5, 5, 6}});
    EXPECT_EQ(map.size(), 9u);
    EXPECT_EQ(map.at({1, 2}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(map.at({0, 2}), std::vector<int>{0});
    // a triangle with two equal nodes uses one edge twice
    EXPECT_EQ(map.at({5, 6}), (std::vector<int>{3, 3}));
    EXPECT_EQ(map.at({5, 5}), std::vector<int>{3});
    // an edge shared by three triangles counts as closed
    EXPECT_TRUE(IsMeshClosed(EdgeToElementsMap{{{1, 2}, {0, 1, 2}}}));
    EXPECT_TRUE(GenerateEdgeToElementsMap(Span<const I3>{}).empty());
    // The second number goes to the upper 32 bits and the first is or-ed in. A first number of -1
    // widens to 64 one-bits and swamps the second, so such keys share a hash; the map still tells
    // them apart by comparing the keys.
    EXPECT_EQ(Int2Hash{}(I2{3, 5}), size_t(5) << 32 | 3u);
    EXPECT_EQ(Int2Hash{}(I2{-1, 2}), ~size_t(0));
}

// the stencil by a scan: across the edge opposite corner j, the first node (in its own order)
// of the lowest-numbered other triangle on that edge that is not an end of the edge
std::pair<std::vector<std::vector<int>>, std::vector<std::vector<int>>> StencilByScan(const std::vector<I3>& triangles) {
    std::vector<std::vector<int>> nodes, slots;
    for (size_t t = 0; t < triangles.size(); ++t) {
        const I3& a = triangles[t];
        nodes.push_back({a[0], a[1], a[2]});
        slots.push_back({0, 1, 2});
        // Slot 3 + j is for the node across the edge opposite corner j. In the triangle {2, 1, 3}
        // of kTwoTriangles, edge {2, 1} lies opposite corner 2, so the other triangle adds node 0
        // in slot 5.
        for (int j = 0; j < 3; ++j) {
            const int p = a[(j + 1) % 3], q = a[(j + 2) % 3];
            for (size_t s = 0; s < triangles.size(); ++s) {
                const I3& b = triangles[s];
                const bool shares = std::count(b.begin(), b.end(), p) && std::count(b.begin(), b.end(), q);
                if (s == t || !shares) continue;
                const auto across = std::find_if(b.begin(), b.end(), [&](int n) { return n != p && n != q; });
                if (across != b.end()) {
                    nodes.back().push_back(*across);
                    slots.back().push_back(3 + j);
                }
                // The search stops at the first sharing triangle even if that one gave no node, so
                // a higher-numbered triangle never takes its place.
                break;
            }
        }
    }
    return {nodes, slots};
}

TEST(BendingStencil, MatchesTheCasesAndAScan) {
    {
        const TriangularMesh mesh(kTwoNodes, kTwoTriangles);
        // An open edge adds no entry rather than a filler, so a row has 3 to 6 nodes. The slots
        // are needed to tell which edge a fourth node lies across.
        const auto [nodes, slots] = mesh.GenerateBendingConnectivityAndStencil();
        EXPECT_EQ(Rows(nodes), (std::vector<std::vector<int>>{{0, 1, 2, 3}, {2, 1, 3, 0}}));
        EXPECT_EQ(Rows(slots), (std::vector<std::vector<int>>{{0, 1, 2, 3}, {0, 1, 2, 5}}));
    }
    {
        const TriangularMesh mesh(kTwoNodes, std::vector<I3>{{0, 1, 2}});
        const auto [nodes, slots] = mesh.GenerateBendingConnectivityAndStencil();
        EXPECT_EQ(Rows(nodes), (std::vector<std::vector<int>>{{0, 1, 2}}));
        EXPECT_EQ(Rows(slots), (std::vector<std::vector<int>>{{0, 1, 2}}));
    }
    const auto [squareNodes, squareTriangles] = UniformSquareTriangularMeshData({4, 3}, {4, 3}, 1);
    // Triangle 0 takes node 3 from triangle 1 across edge (0, 1), while triangles 1 and 2 both
    // take node 2 from triangle 0, so the relation is not mutual.
    const std::vector<V3> fanNodes{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {1, 1, 1}};
    const std::vector<std::pair<std::vector<V3>, std::vector<I3>>> cases = {
        {kTetNodes, kTetFaces},
        {squareNodes, squareTriangles},
        // three triangles on the edge (0, 1): only the lowest-numbered other one counts
        {fanNodes, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 2, 5}}},
    };
    for (const auto& [x, triangles] : cases) {
        const TriangularMesh mesh(x, triangles);
        const auto [nodes, slots] = mesh.GenerateBendingConnectivityAndStencil();
        const auto [wantNodes, wantSlots] = StencilByScan(triangles);
        EXPECT_EQ(Rows(nodes), wantNodes);
        EXPECT_EQ(Rows(slots), wantSlots);
    }
    // a closed surface has full stencils
    const auto [nodes, slots] = TriangularMesh(kTetNodes, kTetFaces).GenerateBendingConnectivityAndStencil();
    for (const auto& row : Rows(slots)) EXPECT_EQ(row, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(EdgeNormals, SumOfTheAdjacentTriangleNormals) {
    // triangles folded along the edge (1, 2) by an angle; the shared edge's normal bisects theirs
    for (float lift : {0.0f, 0.5f, 1.0f, -2.0f}) {
        const std::vector<V3> x{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, lift}};
        const TriangularMesh mesh(x, kTwoTriangles);
        const HalfEdgeStructure hes = mesh.GenerateHalfEdgeStructure();
        // out follows the edge order of hes, which is not the ascending order of GetEdges,
        // although both have the same length. Index 1 is the shared edge {1, 2}, 0 and 2 belong to
        // the first triangle, 3 and 4 to the second.
        std::vector<V3> out(mesh.GetEdges().size());
        mesh.ComputeEdgeNormals(hes, out);
        const Span<const V3> n = mesh.GetElementNormals();
        // independent normals of (0, 1, 2) and (2, 1, 3) in double
        const double n1[3] = {-lift, -lift, 1};
        // From nodes 2, 1 and 3, (1, -1, 0) x (1, 0, lift) = (-lift, -lift, 1), whose length this
        // is. With lift 1 the sum is (-0.58, -0.58, 1.58) and the edge normal about (-0.33, -0.33,
        // 0.89).
        const double len1 = std::sqrt(2.0 * lift * lift + 1);
        const double sum[3] = {n1[0] / len1, n1[1] / len1, 1 + n1[2] / len1};
        const double lenSum = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        ExpectNear(n[1], V3{float(n1[0] / len1), float(n1[1] / len1), float(n1[2] / len1)}, 1e-6f);
        // float normals of unit triangles: a few ulps
        ExpectNear(out[1], V3{float(sum[0] / lenSum), float(sum[1] / lenSum), float(sum[2] / lenSum)}, 1e-6f);
        // boundary edges take their one triangle's normal
        for (int e : {0, 2}) ExpectNear(out[size_t(e)], V3{0, 0, 1}, 0);
        for (int e : {3, 4}) ExpectNear(out[size_t(e)], n[1], 1e-6f);
    }
    // given normals instead of the mesh's
    const TriangularMesh mesh(kTwoNodes, kTwoTriangles);
    const HalfEdgeStructure hes = mesh.GenerateHalfEdgeStructure();
    // These are not the normals of the two triangles, which both point along z, so a result in the
    // xy plane shows that the passed ones are used. The shared edge gets (1, 1, 0) / sqrt(2).
    const std::vector<V3> given{{1, 0, 0}, {0, 1, 0}};
    std::vector<V3> out(5);
    mesh.ComputeEdgeNormals(hes, given, out);
    ExpectNear(out[1], V3{float(1 / std::sqrt(2.0)), float(1 / std::sqrt(2.0)), 0}, 1e-7f);
    ExpectNear(out[0], V3{1, 0, 0}, 0);
    ExpectNear(out[3], V3{0, 1, 0}, 0);
}

TEST(EdgeNormals, AStructureOfAnotherMeshIsRefused) {
    const TriangularMesh mesh(kTwoNodes, kTwoTriangles);
    const HalfEdgeStructure tet = TriangularMesh(kTetNodes, kTetFaces).GenerateHalfEdgeStructure();
    // Filled with 7 so that a partial write would show: a refused call must leave the output
    // untouched.
    std::vector<V3> out(5, V3{7, 7, 7});
    test::AssertCapture capture;
    mesh.ComputeEdgeNormals(tet, out);
    // The structure fits this time, but the output has room for 4 normals where the mesh has 5
    // edges.
    mesh.ComputeEdgeNormals(mesh.GenerateHalfEdgeStructure(), Span<NdArray<float, 3>>(out.data(), 4));
    for (const V3& v : out) EXPECT_EQ(v, (V3{7, 7, 7}));
    ASSERT_EQ(capture.Messages().size(), 2u);
    EXPECT_EQ(capture.Messages()[0], "Edge normals of 5 edges from a structure of 6 edges and 2 of 4 normals.");
}

}  // namespace triangular_mesh_test
}  // namespace tavik
