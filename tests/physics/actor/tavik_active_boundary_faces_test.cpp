/*
 * Checks how CActiveBoundaryFaces derives flags, weights and interior elements from a list of
 * active face ids, on meshes of one and two tetrahedra. The fixtures build a mesh and one trace
 * per boundary face, from which the component takes the quadrature count and the tetrahedron
 * behind the face. Each test constructs the component, some then call UpdateActiveFaces, and the
 * results are compared through its members. Covered are default and explicit weights, an empty
 * set, rejected input, a triangle mesh without interior and a moved-from object.
 */
#include <world/tavik_discretization_components.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace tavik_active_boundary_faces_test {

// Stand-ins for the face elements: what the component reads of them.
struct Parent {
    int elementIndex = 0;
};
template <int k>
struct Trace {
    // The quadrature rule is part of the type, so passing Trace<6> to a component built with
    // Trace<3> is a change of rule.
    static constexpr int kNumQuadPoints = k;
    const Parent* parent = nullptr;
};
template <int k>
struct Triangle {
    // Has no parent: on a triangle mesh alone there is no tetrahedron to point to.
    static constexpr int kNumQuadPoints = k;
};

// Two unit tetrahedra sharing the face (1, 2, 3): six boundary faces.
struct TwoTets {
    TwoTets() {
        const NdArray<float, 3> nodes[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
        // The second tetrahedron lists 2 before 1, which gives it the same orientation as the
        // first. Of the 2 * 4 = 8 faces the shared one counts twice and is interior, which leaves
        // 6.
        const NdArray<int, 4> tets[2] = {{0, 1, 2, 3}, {4, 2, 1, 3}};
        mesh = std::make_shared<TetrahedralMesh>(Span<const NdArray<float, 3>>(nodes, 5),
                                                 Span<const NdArray<int, 4>>(tets, 2), nullptr, nullptr);
        for (int t = 0; t < 2; ++t) parents[t].elementIndex = t;
        // The traces point into this object's own parents array, in the order of the boundary
        // faces. A copy of the fixture would still point into the original, so it is used in
        // place.
        for (const auto& face : mesh->GetBoundaryFaces()) traces.push_back({&parents[face.element]});
    }
    std::shared_ptr<const TetrahedralMesh> mesh;
    Parent parents[2];
    std::vector<Trace<3>> traces;
    // the boundary faces of tetrahedron t
    std::vector<int> FacesOf(int t) const {
        std::vector<int> faces;
        for (int f = 0; f < static_cast<int>(traces.size()); ++f)
            if (traces[static_cast<size_t>(f)].parent->elementIndex == t) faces.push_back(f);
        return faces;
    }
};

// The unit tetrahedron: three faces of area 1/2 and one of sqrt(3)/2.
struct UnitTet {
    UnitTet() {
        const NdArray<float, 3> nodes[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const NdArray<int, 4> tets[1] = {{0, 1, 2, 3}};
        mesh = std::make_shared<TetrahedralMesh>(Span<const NdArray<float, 3>>(nodes, 4),
                                                 Span<const NdArray<int, 4>>(tets, 1), nullptr, nullptr);
        // All four traces share one parent with element index 0, as there is only one tetrahedron.
        traces.assign(4, Trace<1>{&parent});
    }
    int Slanted() const {
        const Span<const float> areas = mesh->GetBoundaryMesh()->GetElementMeasures();
        // Finds the slanted face by its larger area, so the tests do not depend on the order in
        // which the mesh numbers its faces.
        return static_cast<int>(std::max_element(areas.begin(), areas.end()) - areas.begin());
    }
    std::shared_ptr<const TetrahedralMesh> mesh;
    Parent parent;
    std::vector<Trace<1>> traces;
};

template <typename T>
Span<const T> SpanOf(const std::vector<T>& v) {
    return Span<const T>(v.data(), v.size());
}

TEST(ActiveBoundaryFacesTest, DefaultWeightsCarryTheWholeBoundaryArea) {
    const UnitTet tet;
    const int slanted = tet.Slanted();
    // Any face other than the slanted one has area 1/2; the remainder keeps the index within 0 to
    // 3.
    const int axis = (slanted + 1) % 4;
    struct Case {
        std::vector<int> faces;
        float weight;  // total area / active area
    };
    // (3/2 + sqrt(3)/2) / (sqrt(3)/2) and (3/2 + sqrt(3)/2) / (1/2)
    for (const Case& c : {Case{{slanted}, 2.7320508f}, Case{{axis}, 4.7320508f}, Case{{0, 1, 2, 3}, 1.0f}}) {
        // An empty weight list asks for the default. The total area is 1.5 + 0.8660 = 2.3660;
        // divided by 0.8660 it gives 2.7320, by 0.5 it gives 4.7320, and with all faces active it
        // gives 1.
        const CActiveBoundaryFaces faces(tet.mesh, SpanOf(c.faces), SpanOf(tet.traces), {});
        for (int f = 0; f < 4; ++f) {
            const bool active = std::count(c.faces.begin(), c.faces.end(), f) != 0;
            EXPECT_EQ(faces._isActive[f], active);
            // The tolerance is zero for inactive faces: their weight has to be exactly 0 after
            // construction.
            EXPECT_NEAR(faces._weights[f], active ? c.weight : 0.0f, active ? 1e-6f : 0.0f);
        }
        EXPECT_EQ(faces._numQuadPerFace, 1);
    }
}

TEST(ActiveBoundaryFacesTest, InteriorTetrahedraAndNodesFollowTheActiveFaces) {
    const TwoTets two;
    ASSERT_EQ(two.traces.size(), 6u);
    const std::vector<int> second = two.FacesOf(1);
    ASSERT_EQ(second.size(), 3u);
    // two faces of tetrahedron 1, given out of order: it is listed once, its nodes once each
    const std::vector<int> given = {second[2], second[0]};
    CActiveBoundaryFaces faces(two.mesh, SpanOf(given), SpanOf(two.traces), {});
    // The active faces keep the order in which they were given; they are not sorted.
    EXPECT_EQ(std::vector<int>(faces._activeFaces.begin(), faces._activeFaces.end()), given);
    EXPECT_EQ(std::vector<int>(faces._interiorElements.begin(), faces._interiorElements.end()), std::vector<int>{1});
    // The nodes come in the order in which the tetrahedron lists them, not sorted by number.
    EXPECT_EQ(faces.GetInteriorNodes(), (std::vector<int>{4, 2, 1, 3}));

    // explicit weights; a face listed twice keeps the later value
    const std::vector<int> both = {two.FacesOf(0)[0], second[1], two.FacesOf(0)[0]};
    const std::vector<float> weights = {2.0f, 3.0f, 5.0f};
    faces.UpdateActiveFaces(SpanOf(both), SpanOf(two.traces), SpanOf(weights));
    EXPECT_EQ(std::vector<int>(faces._interiorElements.begin(), faces._interiorElements.end()),
              (std::vector<int>{0, 1}));
    // Tetrahedron 0 brings nodes 0 to 3, and tetrahedron 1 adds only node 4, since it shares the
    // other three.
    EXPECT_EQ(faces.GetInteriorNodes(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(faces._weights[both[0]], 5.0f);
    EXPECT_EQ(faces._weights[both[1]], 3.0f);
    // faces that left the set keep their weights and lose their flags
    EXPECT_FALSE(faces._isActive[second[2]]);
    // The weight dates from construction, so a weight means something only where the flag is set.
    EXPECT_NE(faces._weights[second[2]], 0.0f);

    // an empty set: no flags, no interior, the weights as they were
    const std::vector<float> before(faces._weights.begin(), faces._weights.end());
    faces.UpdateActiveFaces(Span<int const>(), SpanOf(two.traces), {});
    EXPECT_EQ(std::count(faces._isActive.begin(), faces._isActive.end(), true), 0);
    EXPECT_TRUE(faces._interiorElements.empty());
    EXPECT_TRUE(faces.GetInteriorNodes().empty());
    EXPECT_EQ(std::vector<float>(faces._weights.begin(), faces._weights.end()), before);
}

// Bad input is reported and the component stays as it was.
TEST(ActiveBoundaryFacesTest, BadInputIsReportedAndChangesNothing) {
    const TwoTets two;
    // Two valid faces set up the state that each refused call has to leave untouched.
    const std::vector<int> initial = {0, 1};
    CActiveBoundaryFaces faces(two.mesh, SpanOf(initial), SpanOf(two.traces), {});
    const std::vector<float> weights(faces._weights.begin(), faces._weights.end());
    // Face 0 is valid and 6 is one past the last, so a single bad entry refuses the whole list.
    const std::vector<int> outside = {0, 6};
    const std::vector<int> negative = {-1};
    const std::vector<float> twoWeights = {1.0f, 2.0f};
    // These ids are all valid, so the weight count or the rule is the only thing wrong in the
    // cases that use them.
    const std::vector<int> three = {2, 3, 4};
    const std::vector<Trace<6>> otherRule(6);
    struct Case {
        const char* name;
        std::function<void()> call;
        // Empty for the changed rule, whose report carries no message.
        std::string message;
    };
    const Case cases[] = {
        {"face past the boundary", [&] { faces.UpdateActiveFaces(SpanOf(outside), SpanOf(two.traces), {}); },
         "Active face 6 is not a boundary face (6 faces)."},
        {"negative face", [&] { faces.UpdateActiveFaces(SpanOf(negative), SpanOf(two.traces), {}); },
         "Active face -1 is not a boundary face (6 faces)."},
        {"weights of another length",
         [&] { faces.UpdateActiveFaces(SpanOf(three), SpanOf(two.traces), SpanOf(twoWeights)); },
         "2 weights given for 3 active faces."},
        {"another rule", [&] { faces.UpdateActiveFaces(SpanOf(three), SpanOf(otherRule), {}); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the list holds the reports of that call alone.
        test::AssertCapture capture;
        c.call();
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(std::vector<int>(faces._activeFaces.begin(), faces._activeFaces.end()), initial);
        EXPECT_EQ(std::vector<float>(faces._weights.begin(), faces._weights.end()), weights);
    }
}

TEST(ActiveBoundaryFacesTest, FailedConstructionAndTriangleMeshes) {
    const TwoTets two;
    const std::vector<int> faceIds = {0};
    {
        test::AssertCapture capture;
        // Five traces for six boundary faces: the constructor reports it and leaves the component
        // without a boundary mesh.
        const std::vector<Trace<3>> fewer(5);
        const CActiveBoundaryFaces faces(two.mesh, SpanOf(faceIds), SpanOf(fewer), {});
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Inconsistent number of boundary faces."});
        EXPECT_FALSE(faces._boundaryMesh);
        // Opened while the first capture is still active; the report about the null mesh is
        // expected in this inner one.
        test::AssertCapture nullMesh;
        const CActiveBoundaryFaces none(std::shared_ptr<const TetrahedralMesh>(), SpanOf(faceIds), SpanOf(fewer), {});
        EXPECT_EQ(nullMesh.Messages(), std::vector<std::string>{"Invalid tetrahedral mesh pointer."});
    }
    // on the triangle mesh alone: no interior; the default weight needs a positive active area
    const std::vector<Triangle<7>> triangles(6);
    // Built from the surface mesh, the component takes its quadrature count from the triangles and
    // has no interior mesh.
    CActiveBoundaryFaces faces(two.mesh->GetBoundaryMesh(), SpanOf(faceIds), SpanOf(triangles), {});
    EXPECT_FALSE(faces._interiorMesh);
    EXPECT_EQ(faces._numQuadPerFace, 7);
    test::AssertCapture capture;
    // Asking for interior nodes without an interior mesh is reported and gives an empty list.
    EXPECT_TRUE(faces.GetInteriorNodes().empty());
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"An interior mesh was not provided."});

    // moved from: no meshes, no faces, no weights
    CActiveBoundaryFaces moved(std::move(faces));
    EXPECT_TRUE(moved._boundaryMesh);
    // The moved-from object is read on purpose: it has to be left empty, not merely valid.
    EXPECT_FALSE(faces._boundaryMesh);
    EXPECT_TRUE(faces._activeFaces.empty());
    EXPECT_TRUE(faces._weights.empty());
}

}  // namespace tavik_active_boundary_faces_test
}  // namespace tavik
