// Boundary subsampling, active faces made from a discretization, and the active volume and node
// sets that hyper-reduction weighs.
#include <deformable/tavik_discretization_functions.h>
#include <shape/tavik_shape.h>

#include <support/assert_capture.h>
#include <tavik_core/elements/tetrahedral_discretization.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace tavik {
namespace tavik_discretization_functions_test {

using detail::SubsampleBoundaryFaces;
using Faces = std::vector<int32_t>;

// Follows the choice of a reduced set of boundary faces and tetrahedra from raw ids to weights and
// node lists. SubsampleBoundaryFaces picks face ids, CreateActiveBoundaryFaces turns them into
// weighted faces with or without a volume mesh behind them, and CActiveUniqueNodes merges the
// nodes of active tetrahedra with those of the faces' parents. Small meshes with known areas and
// volumes let the expected ids and weights be worked out by hand. Invalid input must raise one
// message, and the tests then check that the result is empty or unchanged.
Faces ToVector(const DynamicArray<int32_t>& a) { return Faces(a.begin(), a.end()); }

// A strip of triangles along x in the plane z = 0, triangle i of area areas[i] (a zero area gives
// a flat triangle).
std::shared_ptr<const TriangularMesh> Strip(const std::vector<float>& areas) {
    std::vector<NdArray<float, 3>> x;
    std::vector<NdArray<int, 3>> triangles;
    float left = 0;
    for (const float area : areas) {
        // Taken before the three nodes are added, so it is the index of the first of them.
        // Triangles share no nodes: triangle i uses 3i to 3i + 2.
        const int base = int(x.size());
        // base 1 along x, height 2 * area along y
        x.push_back({left, 0, 0});
        x.push_back({left + 1, 0, 0});
        x.push_back({left, 2 * area, 0});
        triangles.push_back({base, base + 1, base + 2});
        // The base is 1 long, so a step of 2 leaves a gap of 1 between neighbours.
        left += 2;
    }
    return std::make_shared<TriangularMesh>(x, triangles);
}

std::shared_ptr<const TriangularMesh> EqualStrip(int n) { return Strip(std::vector<float>(size_t(n), 0.5f)); }

BoundarySubsamplingParams Params(float density, BoundarySubsamplingStrategy strategy) {
    return BoundarySubsamplingParams{density, strategy};
}

constexpr BoundarySubsamplingStrategy kUniform = BoundarySubsamplingStrategy::UniformProbability;
constexpr BoundarySubsamplingStrategy kArea = BoundarySubsamplingStrategy::AreaProportional;

TEST(SubsampleBoundaryFaces, UniformFacesAreEvenlySpacedFromTheFirst) {
    const auto mesh = EqualStrip(10);
    struct Case {
        float density;
        Faces faces;
    };
    // A count of M = 5 gives faces j·10 div 5, that is 0, 2, 4, 6, 8. The count rounds up, so 0.05
    // still keeps one face (⌈0.5⌉ = 1), while a density of exactly 0 keeps none.
    const Case cases[] = {
        {0.25f, {0, 3, 6}},  // M = ⌈2.5⌉ = 3, faces j·10 div 3
        {0.05f, {0}},
        {0.0f, {}},
        {0.5f, {0, 2, 4, 6, 8}},
        {1.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToVector(SubsampleBoundaryFaces(Params(c.density, kUniform), *mesh)), c.faces) << c.density;
}

TEST(SubsampleBoundaryFaces, AreaProportionalDrawsAFixedSequenceOfDistinctFaces) {
    const auto mesh = Strip({0.3f, 1.0f, 0.7f, 2.0f, 0.1f, 0.5f, 1.5f, 0.9f, 0.2f, 1.1f});
    // Density 1 keeps all ten faces, so this is the complete drawing order that the smaller
    // densities are compared with.
    const Faces all = ToVector(SubsampleBoundaryFaces(Params(1.0f, kArea), *mesh));
    // every face once, in key order
    Faces sorted = all;
    // A copy is sorted because the original order is still needed for the comparisons below.
    std::sort(sorted.begin(), sorted.end());
    Faces expected(10);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(sorted, expected);
    // the same seed on every call; a smaller density keeps the head of the same order
    EXPECT_EQ(ToVector(SubsampleBoundaryFaces(Params(1.0f, kArea), *mesh)), all);
    for (const float density : {0.05f, 0.25f, 0.6f}) {
        const Faces some = ToVector(SubsampleBoundaryFaces(Params(density, kArea), *mesh));
        // The product stays in float on purpose: 0.6f lies slightly above 0.6, and 0.6f * 10.0f
        // rounds to 6, whereas a double product would stay just above 6 and be rounded up to 7.
        ASSERT_EQ(some.size(), size_t(std::ceil(density * 10.0f))) << density;
        EXPECT_TRUE(std::equal(some.begin(), some.end(), all.begin())) << density;
    }
    EXPECT_TRUE(SubsampleBoundaryFaces(Params(0.0f, kArea), *mesh).empty());
}

TEST(SubsampleBoundaryFaces, AreaProportionalFavoursLargeFacesAndLeavesFlatOnesLast) {
    // one face 10^5 times larger than the others: its key ln(u)/area is nearly 0 and wins
    std::vector<float> areas(10, 1e-3f);
    // Keys are zero or negative and the largest wins. For u = 0.5, ln(u) is about -0.69, so area
    // 100 gives -0.0069 and area 0.001 gives -693. Density 0.1 of ten faces leaves room for one.
    areas[7] = 100.0f;
    EXPECT_EQ(ToVector(SubsampleBoundaryFaces(Params(0.1f, kArea), *Strip(areas))), Faces{7});
    // a face without area has key -inf and comes after every face with area
    std::vector<float> withFlat(10, 0.5f);
    withFlat[3] = 0.0f;
    const Faces all = ToVector(SubsampleBoundaryFaces(Params(1.0f, kArea), *Strip(withFlat)));
    // The size is asserted first because back() on an empty list is undefined.
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all.back(), 3);
}

TEST(SubsampleBoundaryFaces, ABadDensityOrStrategyIsACheckAndKeepsNothing) {
    const auto mesh = EqualStrip(10);
    struct Case {
        BoundarySubsamplingParams params;
        const char* message;
    };
    // NaN is listed because each ordered comparison with it is false, so a test for "below 0 or
    // above 1" alone would let it through. The bad densities are spread over both strategies,
    // since the range check must not depend on which one is chosen.
    const Case cases[] = {
        {Params(1.5f, kUniform), "Invalid subsampling density."},
        {Params(-0.1f, kArea), "Invalid subsampling density."},
        {Params(std::numeric_limits<float>::quiet_NaN(), kUniform), "Invalid subsampling density."},
        {Params(0.5f, BoundarySubsamplingStrategy(7)), "Unsupported boundary subsampling strategy."},
    };
    for (const Case& c : cases) {
        test::AssertCapture capture;
        EXPECT_TRUE(SubsampleBoundaryFaces(c.params, *mesh).empty()) << c.message;
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
    }
}

TEST(CreateActiveBoundaryFaces, TrianglesOfASurfaceGetTheUniformWeight) {
    const auto mesh = EqualStrip(10);
    // Built from the same mesh that is passed below; the two must agree in their faces, as the
    // next test shows.
    const CFemSurfaceDiscretization surface = CFemSurfaceDiscretization::Create(ActorBoundaryElementType::P1Q6, *mesh);
    const CActiveBoundaryFaces faces = CreateActiveBoundaryFaces(Params(0.25f, kUniform), mesh, surface);
    EXPECT_EQ(Faces(faces._activeFaces.begin(), faces._activeFaces.end()), (Faces{0, 3, 6}));
    EXPECT_EQ(faces._numQuadPerFace, 6);
    // A bare surface has no tetrahedra behind it, so there is no interior mesh to refer to.
    EXPECT_EQ(faces._interiorMesh, nullptr);
    // 10 equal faces stand in for by 3: weight 10/3
    for (const int f : {0, 3, 6}) EXPECT_FLOAT_EQ(faces._weights[size_t(f)], 10.0f / 3.0f);
    EXPECT_FALSE(faces._isActive[1]);
}

TEST(CreateActiveBoundaryFaces, ADiscretizationOfAnotherMeshIsACheckAndGivesNoFaces) {
    const auto mesh = EqualStrip(10);
    // Four faces against the ten of the mesh.
    const CFemSurfaceDiscretization other = CFemSurfaceDiscretization::Create(ActorBoundaryElementType::P1Q1, *EqualStrip(4));
    test::AssertCapture capture;
    const CActiveBoundaryFaces faces = CreateActiveBoundaryFaces(Params(0.5f, kUniform), mesh, other);
    EXPECT_TRUE(faces._activeFaces.empty());
    EXPECT_EQ(faces._boundaryMesh, nullptr);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Inconsistent triangular mesh and surface discretization."});
}

// Two unit tetrahedra sharing the face (1, 2, 3), with their 1-point volume elements and a
// boundary discretization: six boundary faces.
struct TwoTets : ::testing::Test {
    std::vector<NdArray<float, 3>> x = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    // The second tetrahedron lists node 2 before node 1 to keep its orientation positive: the edge
    // vectors from the first node have determinant 1 for the first tetrahedron and 2 for the
    // second. Swapping them would flip the sign.
    std::vector<NdArray<int, 4>> t = {{0, 1, 2, 3}, {4, 2, 1, 3}};
    std::shared_ptr<const TetrahedralMesh> mesh = std::make_shared<TetrahedralMesh>(
        Span<const NdArray<float, 3>>(x.data(), x.size()), Span<const NdArray<int, 4>>(t.data(), t.size()), nullptr,
        nullptr);
    // The order of these members matters: the volume initialiser passes error and the boundary
    // initialiser reads volume, and members are initialised in declaration order.
    Error error;
    FemDiscretization<tetrahedral::Pk3DElement<1, 1>> volume = tetrahedral::CreateVolumeDiscretization<1>(*mesh, error);
    CFemBoundaryDiscretization boundary =
        CFemBoundaryDiscretization::Create(*mesh, volume, ActorBoundaryElementType::P1Q3);
    TetrahedralMeshShape shape{mesh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, {}, nullptr};
};

TEST_F(TwoTets, BoundaryFacesOfATetrahedralShapeKeepTheirParentsAndNodes) {
    // Checked first because the boundary discretization was made from the volume one and means
    // nothing if that failed.
    ASSERT_TRUE(error.IsOK()) << error.message;
    // One sixth of six boundary faces is one face, and uniform spacing starts at face 0.
    const CActiveBoundaryFaces faces = CreateActiveBoundaryFaces(Params(1.0f / 6.0f, kUniform), shape, boundary);
    ASSERT_EQ(faces._activeFaces.size(), 1u);
    EXPECT_EQ(faces._activeFaces[0], 0);
    EXPECT_EQ(faces._interiorMesh, mesh);
    EXPECT_EQ(faces._numQuadPerFace, 3);
    const int parent = mesh->GetBoundaryFaces()[0].element;
    ASSERT_EQ(faces._interiorElements.size(), 1u);
    EXPECT_EQ(faces._interiorElements[0], parent);
    const Span<const float> areas = mesh->GetBoundaryMesh()->GetElementMeasures();
    // The single active face stands for the entire boundary, so its weight is the total area over
    // its own area.
    EXPECT_FLOAT_EQ(faces._weights[0], mesh->GetBoundaryMesh()->GetTotalMeasure() / areas[0]);
}

TEST_F(TwoTets, ABoundaryDiscretizationOfAnotherMeshIsACheck) {
    // A default-constructed trace discretization does not match the six boundary faces of the
    // mesh.
    const FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 1>> none;
    CFemBoundaryDiscretization empty;
    empty.variant = none;
    test::AssertCapture capture;
    const CActiveBoundaryFaces faces = CreateActiveBoundaryFaces(Params(0.5f, kUniform), shape, empty);
    EXPECT_TRUE(faces._activeFaces.empty());
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Inconsistent tetrahedral mesh and boundary discretization."});
}

TEST_F(TwoTets, UniqueNodesListVolumeNodesFirstThenTheFacesParentsOnce) {
    // volume set: tetrahedron 1 (nodes 4, 2, 1, 3 in first use); faces: one face of tetrahedron 0
    const int ids[] = {1};
    const CActiveVolumeElements elements(mesh, Span<const int>(ids, 1), {});
    int faceOfFirst = -1;
    // Keeps the last boundary face whose parent is tetrahedron 0. Which of them is taken does not
    // matter, since the node list uses the nodes of the parent and not those of the face.
    for (int f = 0; f < isize(mesh->GetBoundaryFaces()); ++f)
        if (mesh->GetBoundaryFaces()[size_t(f)].element == 0) faceOfFirst = f;
    // Stops the test before an index of -1 is used as a face id.
    ASSERT_GE(faceOfFirst, 0);
    // Index 1 is the alternative this fixture's boundary type produces; std::get throws if the
    // variant holds another one.
    const auto& traces = std::get<1>(boundary.variant).femElements;
    const CActiveBoundaryFaces faces(mesh, Span<const int>(&faceOfFirst, 1), ElementsOf(std::get<1>(boundary.variant)),
                                     {});
    ASSERT_EQ(traces.size(), 6u);
    const CActiveUniqueNodes nodes(mesh, elements, faces);
    // Nodes 4, 2, 1, 3 keep the order of the tetrahedron's own list. The parent of the face has
    // nodes 0, 1, 2, 3, of which only 0 is new, so it comes last.
    EXPECT_EQ(std::vector<int32_t>(nodes._nodes.begin(), nodes._nodes.end()), (std::vector<int32_t>{4, 2, 1, 3, 0}));
}

TEST_F(TwoTets, UniqueNodesOfFacesOverABareSurfaceIsACheck) {
    const int ids[] = {0};
    const CActiveVolumeElements elements(mesh, Span<const int>(ids, 1), {});
    const auto surfaceMesh = EqualStrip(2);
    const CFemSurfaceDiscretization surface = CFemSurfaceDiscretization::Create(ActorBoundaryElementType::P1Q1, *surfaceMesh);
    const CActiveBoundaryFaces faces = CreateActiveBoundaryFaces(Params(1.0f, kUniform), surfaceMesh, surface);
    test::AssertCapture capture;
    const CActiveUniqueNodes nodes(mesh, elements, faces);
    // Faces over a bare surface have no parent tetrahedra to take nodes from. The check does not
    // discard what was already gathered: the nodes of tetrahedron 0 remain.
    EXPECT_EQ(std::vector<int32_t>(nodes._nodes.begin(), nodes._nodes.end()), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"An interior mesh was not provided."});
}

// Six separate tetrahedra of volumes 1, 2, 1, 1, 2, 3 (total 10).
std::shared_ptr<const TetrahedralMesh> SixTets() {
    const float volumes[] = {1, 2, 1, 1, 2, 3};
    std::vector<NdArray<float, 3>> x;
    std::vector<NdArray<int, 4>> t;
    for (int i = 0; i < 6; ++i) {
        // (0,0,0), (a,0,0), (0,1,0), (0,0,1) has volume a/6
        const float a = 6 * volumes[i], o = 20.0f * float(i);
        const int b = int(x.size());
        x.push_back({o, 0, 0});
        x.push_back({o + a, 0, 0});
        x.push_back({o, 1, 0});
        x.push_back({o, 0, 1});
        t.push_back({b, b + 1, b + 2, b + 3});
    }
    return std::make_shared<TetrahedralMesh>(Span<const NdArray<float, 3>>(x.data(), x.size()),
                                             Span<const NdArray<int, 4>>(t.data(), t.size()), nullptr, nullptr);
}

TEST(ActiveVolumeElements, DefaultWeightsCarryTheWholeVolume) {
    const auto mesh = SixTets();
    ASSERT_FLOAT_EQ(mesh->GetTotalMeasure(), 10.0f);
    const int ids[] = {2, 5};
    // An empty weight span asks for the default: the total volume over the active volume, equal
    // for each active tetrahedron.
    CActiveVolumeElements elements(mesh, Span<const int>(ids, 2), {});
    // 10 / (1 + 3)
    EXPECT_FLOAT_EQ(elements._weights[2], 2.5f);
    EXPECT_FLOAT_EQ(elements._weights[5], 2.5f);
    EXPECT_EQ(std::vector<bool>(elements._isActive.begin(), elements._isActive.end()),
              (std::vector<bool>{false, false, true, false, false, true}));
    // Tetrahedron i owns nodes 4i to 4i + 3, so 2 gives 8 to 11 and 5 gives 20 to 23.
    EXPECT_EQ(elements._uniqueNodes, (std::vector<int>{8, 9, 10, 11, 20, 21, 22, 23}));
    // given weights land on their ids; a tetrahedron leaving the set keeps its last weight
    const int one[] = {1, 2};
    const float given[] = {0.5f, 4.0f};
    elements.Recompute(Span<const int>(one, 2), Span<const float>(given, 2));
    EXPECT_EQ(elements._weights[1], 0.5f);
    EXPECT_EQ(elements._weights[2], 4.0f);
    // Starting at one + 1 passes id 2 alone. Its volume is 1, so the default weight becomes 10 /
    // 1.
    elements.Recompute(Span<const int>(one + 1, 1), {});
    EXPECT_FALSE(elements._isActive[1]);
    // A stale weight stays behind, so a weight is meaningful only where _isActive is set.
    EXPECT_EQ(elements._weights[1], 0.5f);
    EXPECT_FLOAT_EQ(elements._weights[2], 10.0f);
    // nothing active: no flags, no nodes, no check
    elements.Recompute({}, {});
    // With no active volume the default ratio would be 10 / 0, so the empty set has to be handled
    // apart; flags and nodes must still be cleared.
    EXPECT_TRUE(std::none_of(elements._isActive.begin(), elements._isActive.end(), [](bool b) { return b; }));
    EXPECT_TRUE(elements._uniqueNodes.empty());
}

TEST(ActiveVolumeElements, BadIdsOrWeightCountsAreChecksAndChangeNothing) {
    const auto mesh = SixTets();
    const int first[] = {3};
    CActiveVolumeElements elements(mesh, Span<const int>(first, 1), {});
    // In {0, 6} the first id is valid and the second is not. This catches code that marks ids
    // while it is still checking them, because element 0 must stay inactive below.
    const int outside[] = {0, 6}, negative[] = {-1}, two[] = {0, 1};
    const float one[] = {1};
    struct Case {
        Span<const int> ids;
        Span<const float> weights;
        const char* message;
    };
    const Case cases[] = {
        {Span<const int>(outside, 2), {}, "Active element 6 is not an element (6 elements)."},
        {Span<const int>(negative, 1), {}, "Active element -1 is not an element (6 elements)."},
        {Span<const int>(two, 2), Span<const float>(one, 1), "1 weights given for 2 active elements."},
    };
    // All cases run on the same object, so a change left by one rejected call would also show up
    // in the next round.
    for (const Case& c : cases) {
        test::AssertCapture capture;
        elements.Recompute(c.ids, c.weights);
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
        ASSERT_EQ(elements._activeElements.size(), 1u);
        EXPECT_EQ(elements._activeElements[0], 3);
        EXPECT_TRUE(elements._isActive[3]);
        EXPECT_FALSE(elements._isActive[0]);
        // Element 3 has volume 1 of 10, so its weight from the constructor is 10 and must survive
        // each rejected call.
        EXPECT_FLOAT_EQ(elements._weights[3], 10.0f);
    }
}

}  // namespace tavik_discretization_functions_test
}  // namespace tavik
