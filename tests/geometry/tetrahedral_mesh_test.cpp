/*
 * Builds small tetrahedral meshes with known geometry and compares counts, orientation, volumes
 * and point queries with hand-worked values or a slower scan. Build and Cube make the meshes, and
 * ExpectOutwardBoundary checks the derived boundary arrays against the element arrays, so the
 * tests share one definition of a correct boundary. Bad input is observed through a capture
 * object, which has to be alive when the checking call runs, or through an Error inspected
 * afterwards. The last test writes files to a scratch directory and loads them back.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include "support/assert_capture.h"
#include "support/model_samples.h"
#include "support/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace tavik {
namespace tetrahedral_mesh_test {

using V3 = NdArray<float, 3>;
using I3 = NdArray<int, 3>;
using I4 = NdArray<int, 4>;

template <typename T>
std::vector<T> Vec(Span<const T> s) {
    return {s.begin(), s.end()};
}

// Null for both boundary arrays makes the constructor derive the boundary itself; passing just one
// of the two is reported as an error.
TetrahedralMesh Build(const std::vector<V3>& x, const std::vector<I4>& t) { return TetrahedralMesh(x, t, nullptr, nullptr); }

// n counts cells per axis and size is that of the whole block, so {2, 2, 2} with {2, 2, 2} gives
// unit cells.
TetrahedralMesh Cube(NdArray<int, 3> n, NdArray<float, 3> size) {
    const auto [x, t] = UniformCubeTetMeshData(n, size);
    return Build(x, t);
}

// every boundary face faces away from its element's centroid, and is that element's local face
void ExpectOutwardBoundary(const TetrahedralMesh& mesh) {
    // Local face k leaves out corner 3 - k, in an order that faces outward for a positively
    // oriented element. In a corner tetrahedron face 0 is {0, 2, 1}: y crossed with x points to
    // -z, away from corner 3.
    static constexpr int kFaces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    const auto x = mesh.GetCoordinates();
    for (size_t f = 0; f < mesh.GetBoundaryFaces().size(); ++f) {
        const auto info = mesh.GetBoundaryFaces()[f];
        const I3 face = mesh.GetBoundaryFacesConnectivity()[f];
        const I4 tet = mesh.GetTetrahedron(info.element);
        // Multisets ignore node order, so this settles which triangle it is and leaves the winding
        // to the normal test below.
        EXPECT_EQ((std::multiset<int>{face[0], face[1], face[2]}),
                  (std::multiset<int>{tet[kFaces[info.localFace][0]], tet[kFaces[info.localFace][1]], tet[kFaces[info.localFace][2]]}));
        const V3 &a = x[size_t(face[0])], &b = x[size_t(face[1])], &c = x[size_t(face[2])];
        const V3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const V3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const V3& m = mesh.GetElementCentroids()[size_t(info.element)];
        // The centroid lies strictly inside an element with volume, so the vector from it to the
        // face has a positive part along an outward normal. A flat element would give zero and
        // fail here.
        EXPECT_GT(n[0] * (a[0] - m[0]) + n[1] * (a[1] - m[1]) + n[2] * (a[2] - m[2]), 0.0f);
    }
}

const std::vector<V3> kOne{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}};

TEST(TetrahedralMesh, OneTetrahedron) {
    const TetrahedralMesh mesh = Build(kOne, {{0, 1, 2, 3}});
    EXPECT_EQ(mesh.GetNumFaces(), 4);
    EXPECT_EQ(mesh.GetNumBoundaryFaces(), 4u);
    std::set<int> local;
    for (const auto& f : mesh.GetBoundaryFaces()) local.insert(f.localFace);
    EXPECT_EQ(local, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(mesh.GetBoundaryMesh()->GetNumElements(), 4);
    EXPECT_EQ(mesh.GetEdges().size(), 6u);
    EXPECT_EQ(mesh.GetBoundaryEdges().size(), 6u);
    EXPECT_EQ(Vec(mesh.GetBoundaryNodes()), (std::vector<int>{0, 1, 2, 3}));
    for (int v = 0; v < 4; ++v) EXPECT_EQ(AdjacencyList(mesh.GetNodeNeighbors(), v).size(), 3u);
    EXPECT_EQ(mesh.GetElementMeasures()[0], 4.0f);  // 2 * 3 * 4 / 6
    EXPECT_EQ(mesh.GetCentroid(), mesh.GetElementCentroids()[0]);
    int element = -5;
    V3 pivot{};
    EXPECT_TRUE(mesh.GetRigidPivot(element, pivot));
    EXPECT_EQ(element, 0);
    EXPECT_EQ(pivot, mesh.GetCentroid());
    ExpectOutwardBoundary(mesh);
    // the boundary mesh is closed and wound outward
    EXPECT_NEAR(mesh.GetBoundaryMesh()->GetTotalMeasure(), 3 + 4 + 6 + std::sqrt(144.0f + 64 + 36) / 2, 1e-5f);
}

// Swapping two corners negates the signed volume, so {2, 1, 3, 4} would measure -4 as given. Node
// 0 is in no element, which makes each active index one less than its node. Both lists must be
// turned alike, or they would describe different elements.
TEST(TetrahedralMesh, NegativeElementIsTurnedInBothConnectivities) {
    // node 4 unused first so that active indices differ from node indices
    std::vector<V3> x{{7, 7, 7}};
    x.insert(x.end(), kOne.begin(), kOne.end());
    const TetrahedralMesh mesh = Build(x, {{2, 1, 3, 4}});
    EXPECT_EQ(Vec(mesh.GetElementConnectivity()), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(Vec(mesh.GetElementConnectivityActiveNodes()), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(mesh.GetElementMeasures()[0], 4.0f);
    EXPECT_EQ(mesh.GetTotalMeasure(), 4.0f);
    ExpectOutwardBoundary(mesh);
}

TEST(TetrahedralMesh, TwoTetrahedraSharingAFace) {
    std::vector<V3> x = kOne;
    x.push_back({2, 3, 4});
    const TetrahedralMesh mesh = Build(x, {{0, 1, 2, 3}, {1, 2, 3, 4}});
    // Two elements have 4 + 4 faces; the shared {1, 2, 3} counts once, leaving 7, and it is not on
    // the boundary, leaving 6.
    EXPECT_EQ(mesh.GetNumFaces(), 7);
    EXPECT_EQ(mesh.GetNumBoundaryFaces(), 6u);
    ExpectOutwardBoundary(mesh);
    // a vertex of the shared face: both elements accept it, the lower one is reported
    EXPECT_EQ(mesh.GetElementAt({2, 0, 0}), 0);
    // x/2 + y/3 + z/4 = 0.75 + 0.67 + 0.75 exceeds 1, so the point is beyond the slanted face of
    // element 0.
    EXPECT_EQ(mesh.GetElementAt({1.5f, 2, 3}), 1);
    EXPECT_EQ(mesh.GetElementAt({-0.1f, 0, 0}), -1);
}

TEST(TetrahedralMesh, ElementAtMatchesAReferenceScan) {
    const TetrahedralMesh mesh = Cube({2, 2, 2}, {2, 2, 2});
    const auto x = mesh.GetCoordinates();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.5f, 2.5f);
    for (int s = 0; s < 400; ++s) {
        const V3 p{u(rng), u(rng), u(rng)};
        // reference: double-precision barycentrics, a small margin keeps only clear verdicts
        int want = -1;
        // Turns false when a scanned element's smallest coordinate is within 1e-4 of zero, near
        // one of its faces, where float and double may disagree. The scan ends at the first hit,
        // so want is the lowest-numbered element containing the point.
        bool clear = true;
        for (int e = 0; e < mesh.GetNumElements() && want < 0; ++e) {
            const I4 t = mesh.GetTetrahedron(e);
            // Columns of m are the edges from corner 3 to corners 0 to 2, and r is the point seen
            // from corner 3. Solving m * l = r gives three barycentric coordinates.
            double m[3][3], r[3];
            for (int k = 0; k < 3; ++k) {
                for (int j = 0; j < 3; ++j) m[k][j] = double(x[size_t(t[j])][k]) - double(x[size_t(t[3])][k]);
                r[k] = double(p[k]) - double(x[size_t(t[3])][k]);
            }
            const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            double l[4];
            for (int j = 0; j < 3; ++j) {
                // Cramer's rule: mj is m with column j replaced by r, and l[j] is its determinant
                // over det.
                double mj[3][3];
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) mj[a][b] = b == j ? r[a] : m[a][b];
                l[j] = (mj[0][0] * (mj[1][1] * mj[2][2] - mj[1][2] * mj[2][1]) - mj[0][1] * (mj[1][0] * mj[2][2] - mj[1][2] * mj[2][0]) +
                        mj[0][2] * (mj[1][0] * mj[2][1] - mj[1][1] * mj[2][0])) / det;
            }
            // The four coordinates sum to 1, and the point is inside when none of them is
            // negative, hence the test on the minimum.
            l[3] = 1 - l[0] - l[1] - l[2];
            double lo = l[0];
            for (double li : l) lo = std::min(lo, li);
            if (std::fabs(lo) < 1e-4) clear = false;
            if (lo >= 0) want = e;
        }
        if (clear) {
            EXPECT_EQ(mesh.GetElementAt(p), want) << p[0] << " " << p[1] << " " << p[2];
        }
    }
}

// Volumes 1/6 and 8/6 put the mesh centroid at x = (0.25 + 8 * 10.5) / 9 = 9.36, short of the
// right element at x = 10. The pivot then has to move into an element, here to the centroid of
// element 1, which is both the larger and the nearer one.
TEST(TetrahedralMesh, PivotOfAMeshWhoseCentroidIsInNoElement) {
    // two separate tetrahedra, the right one eight times the left: the centroid falls between them
    std::vector<V3> x{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 0, 0}, {12, 0, 0}, {10, 2, 0}, {10, 0, 2}};
    const TetrahedralMesh mesh = Build(x, {{0, 1, 2, 3}, {4, 5, 6, 7}});
    EXPECT_EQ(mesh.GetElementAt(mesh.GetCentroid()), -1);
    int element = -1;
    V3 pivot{};
    EXPECT_TRUE(mesh.GetRigidPivot(element, pivot));
    EXPECT_EQ(element, 1);
    EXPECT_EQ(pivot, mesh.GetElementCentroids()[1]);
}

// GetRigidPivot returns false and must leave both outputs as they were, which the starting values
// 42 and 9 make visible. The centroid is zero rather than 0 / 0.
TEST(TetrahedralMesh, MeshWithoutElements) {
    const TetrahedralMesh mesh = Build(kOne, {});
    int element = 42;
    V3 pivot{9, 9, 9};
    EXPECT_FALSE(mesh.GetRigidPivot(element, pivot));
    EXPECT_EQ(element, 42);
    EXPECT_EQ(pivot, (V3{9, 9, 9}));
    EXPECT_EQ(mesh.GetElementAt({0, 0, 0}), -1);
    EXPECT_EQ(mesh.GetCentroid(), (V3{0, 0, 0}));
    EXPECT_EQ(mesh.GetNumBoundaryFaces(), 0u);
}

// Four corner tetrahedra of volume 1/6 surround a central one of 1/3, which adds up to 1. The 18
// edges are the cube's 12 and one diagonal on each of its 6 sides; none runs through the inside.
TEST(UniformCubeTetMeshData, OneCell) {
    const auto [x, t] = UniformCubeTetMeshData({1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(x.size(), 8u);
    EXPECT_EQ(x[5], (V3{1, 0, 1}));
    EXPECT_EQ(t, (std::vector<I4>{{0, 1, 2, 4}, {6, 7, 4, 2}, {5, 4, 7, 1}, {3, 2, 1, 7}, {1, 2, 4, 7}}));
    const TetrahedralMesh mesh = Build(x, t);
    EXPECT_EQ(Vec(mesh.GetElementConnectivity()), (std::vector<int>{0, 1, 2, 4, 6, 7, 4, 2, 5, 4, 7, 1, 3, 2, 1, 7, 1, 2, 4, 7}));
    EXPECT_NEAR(mesh.GetTotalMeasure(), 1.0f, 1e-6f);
    EXPECT_EQ(mesh.GetNumBoundaryFaces(), 12u);
    EXPECT_EQ(mesh.GetEdges().size(), 18u);
    EXPECT_EQ(mesh.GetBoundaryEdges().size(), 18u);
    ExpectOutwardBoundary(mesh);
}

// Neighbouring cells must split their common square along the same diagonal, or its four triangles
// would find no partner and count as boundary. {2, 1, 1} has 10 outer squares and so 20 boundary
// faces; a mismatch would give 24.
TEST(UniformCubeTetMeshData, CellsAlternateSoSharedFacesMatch) {
    struct Case {
        NdArray<int, 3> n;
        int tets, boundaryFaces;
    };
    for (const Case& c : {Case{{2, 1, 1}, 10, 20}, Case{{1, 2, 1}, 10, 20}, Case{{2, 2, 2}, 40, 48}, Case{{3, 1, 2}, 30, 44}}) {
        const TetrahedralMesh mesh = Cube(c.n, {3, 2, 1});
        EXPECT_EQ(mesh.GetNumElements(), c.tets);
        EXPECT_EQ(int(mesh.GetNumBoundaryFaces()), c.boundaryFaces);
        EXPECT_NEAR(mesh.GetTotalMeasure(), 6.0f, 1e-5f);
        ExpectOutwardBoundary(mesh);
        // no element flipped: every stored element is positively oriented as generated
        const auto [x, t] = UniformCubeTetMeshData(c.n, {3, 2, 1});
        for (size_t e = 0; e < t.size(); ++e) EXPECT_EQ(mesh.GetTetrahedron(int(e)), t[e]);
    }
    test::AssertCapture capture;
    EXPECT_TRUE(UniformCubeTetMeshData({1, 0, 1}, {1, 1, 1}).second.empty());
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Invalid number of elements"}));
}

TEST(TetrahedralMesh, BoundaryFaceOrderIsPinned) {
    // stored boundary-face indices (reduced-order model files) refer to this order
    const TetrahedralMesh mesh = Cube({2, 1, 1}, {2, 1, 1});
    // The order follows neither element nor local face number. Elements 4 and 9, the central ones
    // of the two cells, have no face on the boundary and do not appear.
    std::vector<std::pair<int, int>> order;
    for (const auto& f : mesh.GetBoundaryFaces()) order.push_back({f.element, f.localFace});
    const std::vector<std::pair<int, int>> pinned{{3, 0}, {5, 1}, {6, 2}, {2, 0}, {1, 1}, {2, 1}, {3, 1}, {8, 0}, {8, 2}, {0, 2},
                                                 {7, 2}, {1, 0}, {0, 1}, {1, 2}, {0, 0}, {5, 2}, {6, 0}, {7, 1}, {5, 0}, {8, 1}};
    EXPECT_EQ(order, pinned);
}

TEST(TetrahedralMesh, BoundaryMeshOverBoundaryNodesOnly) {
    const TetrahedralMesh mesh = Cube({2, 2, 2}, {2, 2, 2});
    const TriangularMesh boundary = CreateBoundaryMesh(mesh);
    // 27 nodes, the centre one interior
    EXPECT_EQ(boundary.GetNumNodes(), 26);
    EXPECT_EQ(boundary.GetNumElements(), 48);
    // CreateBoundaryMesh numbers its nodes in the order in which the boundary faces first name
    // them, and firstSeen rebuilds that map from new to old index. GetBoundaryMesh keeps all 27
    // nodes, so indices of the two boundary meshes are not interchangeable.
    std::vector<int> firstSeen;
    std::set<int> seen;
    for (const I3& f : mesh.GetBoundaryFacesConnectivity())
        for (int v : f)
            if (seen.insert(v).second) firstSeen.push_back(v);
    for (size_t k = 0; k < firstSeen.size(); ++k) EXPECT_EQ(boundary.GetCoordinates()[k], mesh.GetCoordinates()[size_t(firstSeen[k])]);
    EXPECT_NEAR(boundary.GetTotalMeasure(), 24.0f, 1e-4f);
    EXPECT_TRUE(boundary.GetBoundaryEdges().empty());
    EXPECT_EQ(mesh.GetBoundaryMesh()->GetNumNodes(), 27);
}

// Counts and boundary nodes follow the supplied list, not the elements: one triangle, local face 3
// of element 0, although the element has four faces.
TEST(TetrahedralMesh, SuppliedBoundaryIsTakenAsGiven) {
    std::vector<TetrahedralMesh::BoundaryFaceInfo> faces{{0, 3}};
    std::vector<I3> triangles{{1, 2, 3}};
    const TetrahedralMesh mesh(kOne, std::vector<I4>{{0, 1, 2, 3}}, &faces, &triangles);
    EXPECT_EQ(mesh.GetNumFaces(), 1);
    EXPECT_EQ(mesh.GetNumBoundaryFaces(), 1u);
    EXPECT_EQ(Vec(mesh.GetBoundaryNodes()), (std::vector<int>{1, 2, 3}));
    test::AssertCapture capture;
    const TetrahedralMesh half(kOne, std::vector<I4>{{0, 1, 2, 3}}, &faces, nullptr);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "(boundaryFaces && boundaryFacesConnectivity) || (!boundaryFaces && !boundaryFacesConnectivity)");
    // The constructor has already derived the boundary here, so the explicit call is a second one
    // and is refused. back() skips the report on half, which the capture still holds.
    TetrahedralMesh again = Build(kOne, {{0, 1, 2, 3}});
    again.FindAllBoundaryInformation();
    EXPECT_EQ(capture.Messages().back(), "Active-node edge data should only be initialized once.");
}

TEST(TetrahedralMesh, FlatMeshCentroidIsFinite) {
    // every element flat: no volume to weigh by, so the plain mean of the element centroids
    test::AssertCapture capture;
    const std::vector<V3> x{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The captured reports are not compared, so the test fixes the results and not what is
    // reported while building.
    const TetrahedralMesh mesh = Build(x, {{0, 1, 2, 3}});
    EXPECT_EQ(mesh.GetTotalMeasure(), 0.0f);
    EXPECT_EQ(mesh.GetCentroid(), (V3{0.5f, 0.5f, 0}));
    EXPECT_EQ(mesh.GetElementAt({0.25f, 0.25f, 0}), -1);
}

TEST(ValidateTetrahedra, RefusesWhatAMeshCannotBeBuiltFrom) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<V3> x;
        std::vector<I4> t;
        const char* message;  // null: accepted
    };
    const std::vector<V3> good{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    // Flatness has to be judged relative to size: the tiny element has volume 1.7e-19 and passes,
    // while the sliver has 1.7e-9 and is refused. Node 5 is out of range because 5 nodes allow
    // indices 0 to 4.
    const Case cases[] = {
        {"good, either orientation", good, {{0, 1, 2, 3}, {1, 0, 2, 3}}, nullptr},
        {"tiny but well shaped", {{0, 0, 0}, {1e-6f, 0, 0}, {0, 1e-6f, 0}, {0, 0, 1e-6f}}, {{0, 1, 2, 3}}, nullptr},
        {"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2, 3}}, "Tetrahedron 0 is flat (zero volume)."},
        {"sliver", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1e-8f}}, {{0, 1, 2, 3}}, "Tetrahedron 0 is flat (zero volume)."},
        {"repeated node", good, {{0, 1, 2, 3}, {0, 1, 1, 4}}, "Tetrahedron 1 is flat (zero volume)."},
        {"nan", {{0, 0, 0}, {1, 0, 0}, {0, nan, 0}, {0, 0, 1}}, {{0, 1, 2, 3}}, "Tetrahedron 0 has a non-finite node coordinate."},
        {"inf", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, inf}}, {{0, 1, 2, 3}}, "Tetrahedron 0 has a non-finite node coordinate."},
        {"index", good, {{0, 1, 2, 5}}, "Tetrahedron 0 refers to node 5, outside the 5 nodes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Error for each case, because an error already held is kept and would hide the
        // next result.
        Error error;
        ValidateTetrahedra(c.x, c.t, error);
        if (c.message) {
            ASSERT_FALSE(error.IsOK());
            EXPECT_STREQ(error.message, c.message);
        } else {
            EXPECT_TRUE(error.IsOK()) << error.message;
        }
    }
    // cases[2] is the coplanar element, which would set an error of its own. Inserting a case
    // before it changes what this part tests.
    Error held;
    held.SetFirstError("earlier", "f", 1);
    ValidateTetrahedra(cases[2].x, cases[2].t, held);
    EXPECT_STREQ(held.message, "earlier");
}

}  // namespace tetrahedral_mesh_test
}  // namespace tavik

namespace tetrahedral_mesh_load_test {

using namespace tavik;

TEST(LoadTetrahedralMesh, BuildsTheMeshOfATetrahedralModelOnly) {
    const test::ScratchDir scratch("tavik_load_tetrahedral_mesh");
    Error error;
    model::SaveToFile(test::FullTetModel(), scratch.File("cube.h5"), FileFormat::Hdf5, error);
    // The stream is a temporary, so the file is closed at the end of this statement, before it is
    // loaded. It is readable but holds one triangle and no tetrahedra.
    std::ofstream(scratch.File("triangle.off")) << "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

    const std::unique_ptr<TetrahedralMesh> cube = LoadTetrahedralMesh(scratch.File("cube.h5"), error);
    ASSERT_TRUE(cube) << error.message;
    EXPECT_EQ(cube->GetNumElements(), 5);
    EXPECT_NEAR(cube->GetTotalMeasure(), 1.0f, 1e-6f);

    // One file opens but holds the wrong kind of mesh, the other was not written. Both give a null
    // pointer and a message, so a caller must test the pointer before using it.
    const struct {
        const char* file;
        const char* message;
    } refusals[] = {
        {"triangle.off", "File does not contain a tetrahedral mesh"},
        {"missing.json", "Unable to open file."},
    };
    for (const auto& r : refusals) {
        Error refused;
        EXPECT_EQ(LoadTetrahedralMesh(scratch.File(r.file), refused), nullptr) << r.file;
        EXPECT_STREQ(refused.message, r.message) << r.file;
    }
}

}  // namespace tetrahedral_mesh_load_test
