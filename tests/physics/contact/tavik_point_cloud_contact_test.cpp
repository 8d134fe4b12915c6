/*
 * Exercises point-cloud colliders from their parameters up to the components on an entity.
 * Parameters are validated, a rod or shell is turned into collider points (its nodes with weights,
 * or the quadrature points of its elements), and a spatial hash table is sized for those points
 * and then filled at their displaced positions. Creation fixes the capacity, bin count and cell
 * size and leaves the table empty; a separate update inserts the points and can be repeated with
 * another displacement. Failures are reported through an Error or a captured check, and their
 * texts are compared in full, so rewording a message breaks tests here.
 */
#include <contact/tavik_point_cloud_contact.h>

#include <physics/contact/point_cloud_fixtures.h>
#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_point_cloud_contact_test {

using experimental::PointCloudColliderParams;
// NaN compares false with everything, so a check written as "radius <= 0" would let it through.
// The rows using it expect the "must be positive" or "must be > 1" message, which needs the
// negated form "!(radius > 0)".
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity passes a positivity test, so it needs a finiteness check with a message of its own.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One row of the validation table: the four values go into the collider parameters, and the
// message is the complete text expected back.
struct ValidationCase {
    std::string name;
    float radius;
    float ratio;
    float loadFactor;
    bool selfContact;
    const char* message;  // null: valid
};

// Ratio 0.5 is accepted while self-contact is off, because the exclusion ratio matters only when
// it is on; with it on, exactly 1 is refused and 1.0001 passes. The last row breaks two rules at
// once and fixes their order: the radius is reported, not the load factor.
TEST(PointCloudColliderParams, ValidationKeepsTheEarliestBrokenRule) {
    const std::vector<ValidationCase> cases = {
        {"defaults", 0.01f, 2, 1, false, nullptr},
        {"zero radius", 0, 2, 1, false, "Point-cloud collider radius must be positive."},
        {"negative radius", -1, 2, 1, false, "Point-cloud collider radius must be positive."},
        {"NaN radius", kNaN, 2, 1, false, "Point-cloud collider radius must be positive."},
        {"infinite radius", kInf, 2, 1, false, "Point-cloud collider radius must be finite."},
        {"low ratio without self-contact", 0.01f, 0.5f, 1, false, nullptr},
        {"ratio 1 with self-contact", 0.01f, 1.0f, 1, true, "Point-cloud self-contact exclusion ratio must be > 1."},
        {"ratio 1.0001 with self-contact", 0.01f, 1.0001f, 1, true, nullptr},
        {"NaN ratio with self-contact", 0.01f, kNaN, 1, true, "Point-cloud self-contact exclusion ratio must be > 1."},
        {"infinite ratio with self-contact", 0.01f, kInf, 1, true,
         "Point-cloud self-contact exclusion ratio must be finite."},
        {"zero load factor", 0.01f, 2, 0, false, "Hash table load factor must be positive."},
        {"NaN load factor", 0.01f, 2, kNaN, false, "Hash table load factor must be positive."},
        {"infinite load factor", 0.01f, 2, kInf, false, "Hash table load factor must be finite."},
        {"zero radius and zero load factor", 0, 2, 0, false, "Point-cloud collider radius must be positive."},
    };
    for (const ValidationCase& c : cases) {
        PointCloudColliderParams params;
        params.radius = c.radius;
        params.selfContactExclusionRatio = c.ratio;
        params.hashTableLoadFactor = c.loadFactor;
        params.enableSelfContact = c.selfContact;
        Error error;
        ValidatePointCloudColliderParams(params, error);
        // A valid row must leave the message null. The text is streamed only if that expectation
        // fails, when there is a message to print.
        if (c.message == nullptr)
            EXPECT_EQ(error.message, nullptr) << c.name << ": " << error.message;
        else
            EXPECT_STREQ(error.message, c.message) << c.name;
    }
}

// A radius of 0 would set its own message on a fresh Error. Here one is already set, and
// validation must not overwrite it, so that a chain of calls reports its first cause.
TEST(PointCloudColliderParams, AnEarlierErrorIsKept) {
    Error error;
    error.SetFirstError("earlier", __FILE__, __LINE__);
    PointCloudColliderParams params;
    params.radius = 0;
    ValidatePointCloudColliderParams(params, error);
    EXPECT_STREQ(error.message, "earlier");
}

// Ten nodes in an open rod make 9 segments, and two points on each give 18 collider points. The
// variant's alternative 1 holds the two-point elements; std::get throws if another rule was built.
TEST(ColliderPointCloudDiscretization, OpenRodWithTheTwoPointRule) {
    const auto nodes = test::RodNodes(10);
    const auto d = test::SegmentCollider(nodes, ActorSegmentElementType::P1Q2);
    EXPECT_EQ(d.GetNumColliderPoints(), 18);
    EXPECT_EQ(d.GetNumNodes(), 10);
    const auto& elements = std::get<1>(std::get<CFemSegmentDiscretization>(d.collider).variant).femElements;
    ASSERT_EQ(elements.size(), 9u);
    // point 2e + k lies between nodes e and e + 1
    for (int e = 0; e < 9; ++e)
        for (int k = 0; k < 2; ++k) {
            // The rod's nodes are one unit apart, so node e sits at x = e. The strict bounds show
            // that the points are stored segment by segment and that none falls on a node.
            const float x = elements[size_t(e)].quadraturePoints[k][0];
            EXPECT_GT(x, float(e)) << e << "," << k;
            EXPECT_LT(x, float(e + 1)) << e << "," << k;
        }
}

// Closing the rod adds a tenth segment from node 9 (x = 9) back to node 0 (x = 0). Its single
// point is the midpoint, (9 + 0) / 2 = 4.5, and the count rises from 9 to 10.
TEST(ColliderPointCloudDiscretization, ClosedRodJoinsTheLastNodeToTheFirst) {
    const auto nodes = test::RodNodes(10);
    const auto d = test::SegmentCollider(nodes, ActorSegmentElementType::P1Q1, true);
    EXPECT_EQ(d.GetNumColliderPoints(), 10);
    const auto& last = std::get<0>(std::get<CFemSegmentDiscretization>(d.collider).variant).femElements[9];
    EXPECT_EQ(last.xa[0], 9.0f);
    EXPECT_EQ(last.xb[0], 0.0f);
    EXPECT_EQ(last.quadraturePoints[0][0], 4.5f);
}

// An inner node takes half of both neighbouring segments: node 1 gets (1 + 2) / 2 = 1.5 and node 2
// gets (2 + 3) / 2 = 2.5. The end nodes get 0.5 and 1.5, and the four sum to the rod's length, 6.
TEST(ColliderPointCloudDiscretization, NodalWeightsAreHalfTheAdjacentLengths) {
    // spacings 1, 2, 3 along x: nodes 0, 1, 3, 6
    DynamicArray<NdArray<float, 3>> nodes;
    for (float x : {0.0f, 1.0f, 3.0f, 6.0f}) nodes.emplace_back(NdArray<float, 3>{x, 0, 0});
    for (auto type : {ActorSegmentElementType::P1Q1, ActorSegmentElementType::P1Q2, ActorSegmentElementType::P1Q3}) {
        const auto segments = CFemSegmentDiscretization::Create(type, nodes, false);
        // Each quadrature rule is a different type in the variant, so the visit picks the matching
        // overload. The weights must not depend on the rule.
        const DynamicArray<float> w =
            std::visit([](const auto& d) { return InitializeNodalWeights(d); }, segments.variant);
        ASSERT_EQ(w.size(), 4u);
        // the quadrature is exact for the linear hat functions; single-precision rule constants
        const std::vector<float> expected = {0.5f, 1.5f, 2.5f, 1.5f};
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(w[i], expected[i], 2e-6f) << int(type) << " node " << i;
    }
}

// Each triangle gives a third of its area, 1/6, to each of its corners. The nine weights therefore
// sum to the whole area, 8 * 1/2 = 4, whichever way the squares are split.
TEST(ColliderPointCloudDiscretization, NodalWeightsOfTrianglesAreAThirdOfTheirAreas) {
    const test::GridMesh mesh(2);  // 8 triangles of area 1/2
    const auto surface = CFemSurfaceDiscretization::Create(ActorBoundaryElementType::P1Q1, mesh.Nodes(), mesh.Triangles());
    const DynamicArray<float> w = InitializeNodalWeights(std::get<0>(surface.variant));
    ASSERT_EQ(w.size(), 9u);
    float total = 0;
    for (float x : w) total += x;
    EXPECT_NEAR(total, 4.0f, 1e-5f);
    // the corner (0,0) is in two triangles, the centre in six
    EXPECT_NEAR(w[0], 2.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(w[4], 6.0f / 6.0f, 1e-6f);
}

// The capture collects the failed check's message so that the test can compare it. The call must
// still return, with an empty array.
TEST(ColliderPointCloudDiscretization, NodalWeightsOfNoElementIsAFailedCheck) {
    test::AssertCapture capture;
    const DynamicArray<float> w = InitializeNodalWeights(FemDiscretization<segment::Pk1DElement<1, 1>>{});
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Attempting to compute nodal weights with no elements"});
}

// Inputs of one table creation and the number of bins expected from them.
struct BinCase {
    int numPoints;
    float loadFactor;
    int bins;
};

TEST(CreateSpatialHashTable, BinCountIsTheRoundedUpPowerOfTwo) {
    for (const BinCase& c : std::vector<BinCase>{{1000, 0.75f, 2048}, {100, 2.0f, 64}, {1, 1.0f, 1}, {5, 100.0f, 1}}) {
        DynamicArray<NdArray<float, 3>> nodes = test::RodNodes(c.numPoints);
        DynamicArray<float> weights(size_t(c.numPoints));
        const auto d = test::NodalCollider(nodes, weights, 4);
        PointCloudColliderParams params;
        params.radius = 0.25f;
        params.hashTableLoadFactor = c.loadFactor;
        Error error;
        const auto table = CreateSpatialHashTable(params, d, 0.5f, error);
        ASSERT_TRUE(table.has_value()) << error.message;
        EXPECT_EQ(table->tableSize, c.bins) << c.numPoints << " at " << c.loadFactor;
        EXPECT_EQ(table->maxPoints, c.numPoints);
        // The cell size is threshold plus radius, 0.5 + 0.25. These values are exact in binary, so
        // the comparison needs no tolerance.
        EXPECT_EQ(table->cellSize, 0.75f);
        // Creation reserves room for the points but inserts none; that is left to the update.
        EXPECT_EQ(table->count, 0);
    }
}

// 200 triangles with 6 points each make 1200 points. The default load factor is used, and 2048
// bins result for factors from about 0.59 to just under 1.17, so a default outside that range
// changes this count.
TEST(CreateSpatialHashTable, ShellWithSixPointTriangles) {
    const test::GridMesh mesh(10);  // 200 triangles
    const auto d = test::SurfaceCollider(mesh, ActorBoundaryElementType::P1Q6);
    EXPECT_EQ(d.GetNumColliderPoints(), 1200);
    Error error;
    const auto table = CreateSpatialHashTable(PointCloudColliderParams{}, d, 0.001f, error);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->tableSize, 2048);
}

// The table is created without validating the parameters first, so creation has to catch unusable
// values itself. A NaN radius is therefore reported here as a bad cell size, not as a bad radius.
TEST(CreateSpatialHashTable, UnusableInputsFailWithAMessage) {
    const auto nodes = test::RodNodes(4);
    const DynamicArray<float> weights(4);
    const auto rod = test::NodalCollider(nodes, weights, 4);
    struct Case {
        std::string name;
        float radius, loadFactor, threshold;
        bool empty;
        const char* message;
    };
    const char* bins = "Point-cloud spatial hash load factor produced an invalid bin count.";
    const char* cell = "Point-cloud spatial hash cell size (contact threshold + radius) must be positive and finite.";
    // With 4 points, a load factor of 1e-30 asks for 4e30 bins, far beyond an int, an infinite one
    // gives 0 bins, and NaN gives no number at all. For the cell size, an infinite threshold gives
    // an infinite sum and 0 + 0 is not positive.
    const std::vector<Case> cases = {
        {"no collider point", 0.1f, 1, 0.001f, true, "Collider discretization must have at least one point"},
        {"tiny load factor", 0.1f, 1e-30f, 0.001f, false, bins},
        {"infinite load factor", 0.1f, kInf, 0.001f, false, bins},
        {"NaN load factor", 0.1f, kNaN, 0.001f, false, bins},
        {"infinite threshold", 0.1f, 1, kInf, false, cell},
        {"NaN radius", kNaN, 1, 0.001f, false, cell},
        {"zero cell", 0.0f, 1, 0.0f, false, cell},
    };
    for (const Case& c : cases) {
        PointCloudColliderParams params;
        params.radius = c.radius;
        params.hashTableLoadFactor = c.loadFactor;
        // A default-constructed discretization has no collider point, which is the input of the
        // first row.
        CColliderPointCloudDiscretization empty;
        Error error;
        const auto table = CreateSpatialHashTable(params, c.empty ? empty : rod, c.threshold, error);
        EXPECT_FALSE(table.has_value()) << c.name;
        EXPECT_STREQ(error.message, c.message) << c.name;
    }
}

// Every collider point's bin holds it, and the bounds enclose exactly the given positions.
void ExpectTableHolds(const SpatialHashTable& table, const std::vector<NdArray<float, 3>>& positions) {
    // The positions must be in collider-point order and not empty, since the code below indexes
    // both containers by j and reads positions[0]. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    ASSERT_EQ(table.count, int(positions.size()));
    for (int j = 0; j < int(positions.size()); ++j) {
        bool found = false;
        // A bin is a linked list: bucketHeads gives its first point, nextInBucket the following
        // one, and -1 ends it. Points from different cells can share a bin, so the whole chain is
        // searched for j.
        for (int i = table.bucketHeads[size_t(table.Hash(positions[size_t(j)]))]; i != -1;
             i = table.nextInBucket[size_t(i)])
            found = found || i == j;
        EXPECT_TRUE(found) << "point " << j;
    }
    for (int a = 0; a < 3; ++a) {
        float lo = positions[0][a], hi = positions[0][a];
        for (const auto& p : positions) lo = std::min(lo, p[a]), hi = std::max(hi, p[a]);
        // The bounds are compared exactly, so padding them or computing the positions in another
        // way would fail here.
        EXPECT_EQ(table.boundsMin[a], lo);
        EXPECT_EQ(table.boundsMax[a], hi);
    }
}

TEST(UpdateSpatialHashTable, ZeroDisplacementPlacesEveryPointAtRest) {
    const auto nodes = test::RodNodes(10, 0.3f);
    const auto d = test::SegmentCollider(nodes, ActorSegmentElementType::P1Q3);
    Error error;
    auto table = CreateSpatialHashTable(PointCloudColliderParams{}, d, 0.05f, error);
    ASSERT_TRUE(table.has_value());
    const std::vector<float> u = test::ZeroDisplacements(10, 4);
    CFinalDisplacementRef<TimeStep::Current> ref{int32_t(u.size()), u.data()};
    UpdateSpatialHashTable(entt::get_t<TagUsePointCloudContact>{}, d, ref, *table);
    std::vector<NdArray<float, 3>> rest;
    // Alternative 2 holds the three-point elements. Walking them element by element gives the
    // order in which the table numbers its points, 27 for the 9 segments.
    for (const auto& el : std::get<2>(std::get<CFemSegmentDiscretization>(d.collider).variant).femElements)
        for (const auto& x : el.quadraturePoints) rest.push_back(x);
    ExpectTableHolds(*table, rest);
}

// The time step in the reference's type tells the two passes apart. Both fill the same table, so
// the second must discard the first: leftover bounds would still reach x = 100, and leftover
// points would raise the count.
TEST(UpdateSpatialHashTable, EachPassUsesItsOwnDisplacement) {
    const auto nodes = test::RodNodes(6);
    const DynamicArray<float> weights(6);
    const auto d = test::NodalCollider(nodes, weights, 4);
    Error error;
    auto table = CreateSpatialHashTable(PointCloudColliderParams{}, d, 0.1f, error);
    ASSERT_TRUE(table.has_value());
    // a large motion: node n moves by (100, -50 n, 7); the fourth value must not be read
    std::vector<float> current = test::ZeroDisplacements(6, 4), stageStart = current;
    for (int n = 0; n < 6; ++n) {
        current[size_t(4 * n)] = 100.0f;
        current[size_t(4 * n + 1)] = -50.0f * float(n);
        current[size_t(4 * n + 2)] = 7.0f;
        // A rod node has four values, of which the first three move it. Reading with a stride of 3
        // would make this 1e6 the x displacement of node 1, which the bounds check would show.
        current[size_t(4 * n + 3)] = 1e6f;
        stageStart[size_t(4 * n + 3)] = -1e6f;
    }
    std::vector<NdArray<float, 3>> moved, rest;
    for (int n = 0; n < 6; ++n) {
        // All these coordinates are small whole numbers, which a float holds exactly, so the exact
        // comparisons in the helper are justified.
        moved.push_back({float(n) + 100.0f, -50.0f * float(n), 7.0f});
        rest.push_back(nodes[size_t(n)]);
    }
    UpdateSpatialHashTable(entt::get_t<TagUsePointCloudContact>{}, d,
                           CFinalDisplacementRef<TimeStep::Current>{int32_t(current.size()), current.data()}, *table);
    ExpectTableHolds(*table, moved);
    UpdateSpatialHashTable(entt::get_t<TagUsePointCloudContact>{}, d,
                           CFinalDisplacementRef<TimeStep::StageStart>{int32_t(stageStart.size()), stageStart.data()},
                           *table);
    ExpectTableHolds(*table, rest);
}

// The 22 values would suffice for nodes 0 to 4, but node 5 needs indices 20 to 22. The rebuild
// must not stop half way: it inserts nothing and reports once, not once per point.
TEST(UpdateSpatialHashTable, AShortDisplacementLeavesTheTableEmpty) {
    const auto nodes = test::RodNodes(6);
    const auto d = test::SegmentCollider(nodes, ActorSegmentElementType::P1Q1);
    Error error;
    auto table = CreateSpatialHashTable(PointCloudColliderParams{}, d, 0.1f, error);
    ASSERT_TRUE(table.has_value());
    const std::vector<float> u(4 * 5 + 2, 0.0f);  // node 5 needs 4 * 5 + 3 values
    test::AssertCapture capture;
    RebuildSpatialHashTable(d, {u.data(), u.size()}, *table);
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(capture.Reports().size(), 1u);
}

TEST(MakeRodColliderDiscretization, NodalOrQuadraturePoints) {
    const auto nodes = test::RodNodes(10, 0.5f);
    const auto contact = CFemSegmentDiscretization::Create(ActorSegmentElementType::P1Q2, nodes, false);
    PointCloudColliderParams params;
    // Default parameters select the nodal form, alternative 0 of the collider. Its weights come
    // from the contact segments passed in, here of length 0.5, which gives 0.25 at the ends and
    // 0.5 inside.
    const auto nodal = MakeRodColliderDiscretization(params, nodes, false, contact);
    EXPECT_EQ(nodal.dofsPerNode, 4);
    ASSERT_EQ(nodal.collider.index(), 0u);
    const auto& elements = std::get<0>(nodal.collider).femElements;
    ASSERT_EQ(elements.size(), 10u);
    // an end node gets half of its one segment, an interior node half of each of its two
    EXPECT_NEAR(elements[0].weight, 0.25f, 1e-6f);
    EXPECT_NEAR(elements[4].weight, 0.5f, 1e-6f);
    EXPECT_NEAR(elements[9].weight, 0.25f, 1e-6f);
    EXPECT_EQ(elements[4].nodeIndex, 4);
    EXPECT_EQ(elements[4].restPosition[0], 2.0f);

    params.segmentElementType = ActorSegmentElementType::P1Q3;
    // The contact segments passed are still the open two-point ones, with 18 points. Getting 30,
    // that is 10 closed segments with 3 points each, shows that the collider's elements are built
    // from the nodes, the closed flag and the parameters' own rule.
    const auto closed = MakeRodColliderDiscretization(params, nodes, true, contact);
    EXPECT_EQ(closed.collider.index(), 2u);
    EXPECT_EQ(closed.GetNumColliderPoints(), 30);
}

// A grid of 3 x 3 squares has 16 nodes and 18 triangles. In the nodal form the caller's weights
// are taken over unchanged; with a quadrature rule the count follows the triangles instead, 7
// points on each.
TEST(MakeShellColliderDiscretization, NodalOrQuadraturePoints) {
    const test::GridMesh mesh(3);
    const auto surface = CFemSurfaceDiscretization::Create(ActorBoundaryElementType::P1Q1, mesh.Nodes(), mesh.Triangles());
    const DynamicArray<float> weights = InitializeNodalWeights(std::get<0>(surface.variant));
    PointCloudColliderParams params;
    const auto nodal = MakeShellColliderDiscretization(params, mesh.Nodes(), mesh.Triangles(), weights);
    EXPECT_EQ(nodal.dofsPerNode, 3);
    EXPECT_EQ(nodal.GetNumColliderPoints(), 16);
    EXPECT_EQ(std::get<0>(nodal.collider).femElements[5].weight, weights[5]);
    params.surfaceElementType = ActorBoundaryElementType::ExperimentalP1Q7;
    EXPECT_EQ(MakeShellColliderDiscretization(params, mesh.Nodes(), mesh.Triangles(), weights).GetNumColliderPoints(),
              18 * 7);
}

// A refused collider must leave no component on the entity, or later code that looks for the tag
// would find one without its table. The first failure comes from validation, the second from
// creating the table.
TEST(EmplacePointCloudCollider, AllOrNothing) {
    entt::registry registry;
    const auto nodes = test::RodNodes(5);
    const auto contact = CFemSegmentDiscretization::Create(ActorSegmentElementType::P1Q1, nodes, false);
    PointCloudColliderParams params;
    params.radius = -1;
    const entt::entity rejected = registry.create();
    Error error;
    EXPECT_FALSE(EmplacePointCloudCollider(registry, rejected, params, 1,
                                           MakeRodColliderDiscretization(params, nodes, false, contact), std::nullopt,
                                           0.001f, error));
    EXPECT_STREQ(error.message, "Point-cloud collider radius must be positive.");
    EXPECT_FALSE(registry.any_of<TagUsePointCloudContact>(rejected));
    EXPECT_FALSE(registry.any_of<CPointCloudColliderParams>(rejected));
    EXPECT_FALSE(registry.any_of<CColliderPointCloudDiscretization>(rejected));
    EXPECT_FALSE(registry.any_of<SpatialHashTable>(rejected));

    params.radius = 0.05f;
    // This value is positive and finite, so it passes validation and fails only when the bins are
    // counted. The tag must therefore not be left behind by a failure that comes this late.
    params.hashTableLoadFactor = 1e-30f;
    Error binError;
    EXPECT_FALSE(EmplacePointCloudCollider(registry, rejected, params, 1,
                                           MakeRodColliderDiscretization(params, nodes, false, contact), std::nullopt,
                                           0.001f, binError));
    EXPECT_STREQ(binError.message, "Point-cloud spatial hash load factor produced an invalid bin count.");
    EXPECT_FALSE(registry.any_of<TagUsePointCloudContact>(rejected));

    params.hashTableLoadFactor = 2;
    const entt::entity rod = registry.create();
    // A fresh Error is needed for each attempt, because one that already holds a message keeps it.
    Error ok;
    ASSERT_TRUE(EmplacePointCloudCollider(registry, rod, params, 1,
                                          MakeRodColliderDiscretization(params, nodes, false, contact), std::nullopt,
                                          0.001f, ok));
    EXPECT_EQ(ok.message, nullptr);
    EXPECT_TRUE(registry.any_of<TagUsePointCloudContact>(rod));
    // The integral dimension is the 1 passed in the call.
    EXPECT_EQ(registry.get<CPointCloudColliderParams>(rod).integralDim, 1);
    EXPECT_EQ(registry.get<CPointCloudColliderParams>(rod).radius, 0.05f);
    // No nodal weights were passed (std::nullopt), so the component for them must be absent.
    EXPECT_FALSE(registry.any_of<CNodalWeights>(rod));
    EXPECT_EQ(registry.get<SpatialHashTable>(rod).maxPoints, 5);
    EXPECT_EQ(registry.get<SpatialHashTable>(rod).tableSize, 4);  // ceil(5 / 2) = 3 -> 4
    EXPECT_EQ(registry.get<SpatialHashTable>(rod).cellSize, 0.051f);
}

}  // namespace tavik_point_cloud_contact_test
}  // namespace tavik
