// Point contacts against a grid SDF carried by a tetrahedral map: the region filter, the map and
// the grid query, each result back in the caller's point numbering.
#include <gtest/gtest.h>
#include <tavik_core/contact/mapped_sdf_contacts.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include "support/assert_capture.h"
#include "support/closed_meshes.h"
#include "support/random_points.h"

#include <limits>
#include <vector>

namespace tavik {
namespace mapped_sdf_contacts_test {

using V3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;

constexpr float kInf = std::numeric_limits<float>::infinity();

// the unit cube [0, 1]^3 of tetrahedra, undeformed, over the field of the box [-0.5, 0.5]^3
MappedSdfCollider Collider() {
    const auto [x, t] = UniformCubeTetMeshData({2, 2, 2}, {1, 1, 1});
    MappedSdfCollider collider;
    collider.map = std::make_shared<TetrahedralMap>(std::make_shared<const TetrahedralMesh>(x, t, nullptr, nullptr));
    GridSdfParams params;
    params.resolutionMode = GridSdfResolutionMode::Explicit;
    params.resolutionDelta = {0.1f, 0.1f, 0.1f};
    Error error;
    collider.shape = std::make_shared<GridSdf>(test::BoxSurface({0.5f, 0.5f, 0.5f}), params, error);
    EXPECT_TRUE(error.IsOK());
    return collider;
}

struct Found {
    DynamicArray<int> indices;
    DynamicArray<V3> positions;
    SdfInfo sdfInfo;
    bool unitGradients = true;
    int ndofs = -1;
    DynamicArray<Rows> rotations;
    DynamicArray<ColliderJacDofs> jacobians;

    void Find(const MappedSdfCollider& collider, const std::vector<V3>& points, float distance, const TransformRT& pose,
              const BoundingVolume& region, bool withSdf) {
        FindPointContactsMapped(Span<const V3>(points.data(), points.size()), &collider, ContactDetectionParams{distance, true},
                                pose, region, indices, positions, withSdf ? &sdfInfo : nullptr, unitGradients, &ndofs,
                                &rotations, &jacobians);
    }
};

TEST(MappedSdfContacts, EmptyRegionFindsNothingButReportsTheMap) {
    const MappedSdfCollider collider = Collider();
    Found f;
    f.Find(collider, test::RandomPoints(50, 0.5f, 3), kInf, TransformRT{}, Sphere{{10, 10, 10}, 1}, true);
    EXPECT_TRUE(f.indices.empty());
    EXPECT_TRUE(f.positions.empty());
    EXPECT_TRUE(f.sdfInfo.distances.empty());
    EXPECT_FALSE(f.unitGradients);
    EXPECT_EQ(f.ndofs, 12);
}

TEST(MappedSdfContacts, ContactsMatchTheGridQueryOfTheMappedPoints) {
    const MappedSdfCollider collider = Collider();
    // points in the colliding frame, which is the collider's moved by +1 along x
    const TransformRT pose{{}, {1, 0, 0}};
    std::vector<V3> points;
    for (const V3& q : test::RandomPoints(400, 0.7f, 9)) points.push_back({q[0] + 1.5f, q[1] + 0.5f, q[2] + 0.5f});
    // the region keeps the lower half of the cube along z, in the collider's frame
    const Aabb region{{-1, -1, -1}, 1, {2, 2, 0.5f}, 1};
    Found f;
    f.Find(collider, points, 0.05f, pose, region, true);
    // expected: in the region and the cube, then within 0.05 of the box's surface
    std::vector<int> expected;
    std::vector<V3> local;
    for (size_t i = 0; i < points.size(); ++i) {
        const V3 x{points[i][0] - 1, points[i][1], points[i][2]};
        bool inside = x[2] <= 0.5f;
        for (int k = 0; k < 3; ++k) inside = inside && x[k] >= 0 && x[k] <= 1;
        if (!inside) continue;
        expected.push_back(int(i));
        local.push_back(x);
    }
    DynamicArray<int> gridIndices;
    DynamicArray<V3> gridPositions;
    SdfInfo gridSdf;
    bool unit = true;
    collider.shape->FindPointContacts(Span<const V3>(local.data(), local.size()), TransformRT{}, ContactDetectionParams{0.05f, true},
                                      gridIndices, gridPositions, gridSdf, unit);
    ASSERT_GT(gridIndices.size(), 10u);
    ASSERT_LT(gridIndices.size(), expected.size());
    ASSERT_EQ(f.indices.size(), gridIndices.size());
    ASSERT_EQ(f.positions.size(), gridIndices.size());
    ASSERT_EQ(f.sdfInfo.distances.size(), gridIndices.size());
    ASSERT_EQ(f.rotations.size(), gridIndices.size());
    ASSERT_EQ(f.jacobians.size(), gridIndices.size());
    for (size_t i = 0; i < f.indices.size(); ++i) {
        EXPECT_EQ(f.indices[i], expected[size_t(gridIndices[i])]);
        // the undeformed map reproduces the point up to the rounding of its barycentric weights
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.positions[i][k], gridPositions[i][k], 1e-5f);
        EXPECT_NEAR(f.sdfInfo.distances[i], gridSdf.distances[i], 1e-5f);
        // each contact keeps the data of its own mapped point: rest = sum of lambda_k x_k
        float weightSum = 0;
        for (int d = 0; d < 12; d += 3) weightSum += f.jacobians[i].jacobian[size_t(d)][0];
        EXPECT_NEAR(weightSum, 1, 1e-5f);
    }
    EXPECT_FALSE(f.unitGradients);
    EXPECT_EQ(f.ndofs, 12);
}

TEST(MappedSdfContacts, WithoutSdfInfoEveryMappedPointIsReported) {
    const MappedSdfCollider collider = Collider();
    const std::vector<V3> points{{0.2f, 0.2f, 0.2f}, {3, 3, 3}, {0.9f, 0.1f, 0.5f}, {0.5f, 0.5f, 0.5f}};
    Found f;
    f.Find(collider, points, 0.0f, TransformRT{}, Sphere{{0.5f, 0.5f, 0.5f}, 0.55f}, false);
    ASSERT_EQ(f.indices.size(), 2u);
    EXPECT_EQ(f.indices[0], 0);
    EXPECT_EQ(f.indices[1], 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.positions[1][k], 0.5f, 1e-6f);
    EXPECT_FALSE(f.unitGradients);
    EXPECT_EQ(f.ndofs, 12);
}

// a signed-distance collider that is not a grid
class PlaneSdf final : public Sdf {
public:
    void FindPointContacts(Span<const NdArray<float, 3>>, const TransformRT&, const ContactDetectionParams&, DynamicArray<int>&,
                           DynamicArray<NdArray<float, 3>>&, SdfInfo&, bool&) const override {}
    BoundingVolume GetColliderBounds() const override { return Aabb{}; }
};

TEST(MappedSdfContacts, OnlyGridFieldsAreSearched) {
    MappedSdfCollider collider = Collider();
    const std::vector<V3> points{{0.2f, 0.2f, 0.2f}};
    const Aabb everywhere{{-5, -5, -5}, 1, {5, 5, 5}, 1};
    test::AssertCapture capture;
    Found f;
    f.indices.emplace_back(7);
    collider.shape = nullptr;
    f.Find(collider, points, kInf, TransformRT{}, everywhere, true);
    collider.shape = std::make_shared<PlaneSdf>();
    f.Find(collider, points, kInf, TransformRT{}, everywhere, true);
    const std::vector<test::AssertReport> reports = capture.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].expression, "collider->shape");
    EXPECT_EQ(reports[1].expression, "gridSdf");
    EXPECT_EQ(reports[1].message, "Only grid SDF is supported.");
    // nothing is reported, and nothing of an earlier call is left
    EXPECT_TRUE(f.indices.empty());
}

}  // namespace mapped_sdf_contacts_test
}  // namespace tavik
