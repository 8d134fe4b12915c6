// The model and shape code reach the grid signed-distance field through three calls: a build
// over a surface, a grid from stored data, and the stored form of a grid.
#include <gtest/gtest.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_seam.h>
#include <tavik_core/geometry/triangular_mesh.h>

#include "support/closed_meshes.h"

#include <cstring>
#include <string>
#include <vector>

namespace grid_sdf_seam_test {

using namespace tavik;

// Copies into a std::vector, whose == compares length and then each element exactly.
std::vector<float> Values(const DynamicArray<float>& values) { return {values.begin(), values.end()}; }

// Stricter than comparing floats: 0.0f and -0.0f count as different. The parameters are
// references, so sizeof(a) is the whole matrix's size.
bool SameBytes(const NdArray<Simd<float, 4>, 4>& a, const NdArray<Simd<float, 4>, 4>& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(GridSdfSeam, BuildsTheGridOfASurfaceAndRefusesWithoutOne) {
    const auto box = test::BoxSurface({0.5f, 1.0f, 0.25f});
    GridSdfParams params;
    Error error;
    const std::shared_ptr<const GridSdf> built = BuildGridSdf(box, params, error);
    ASSERT_TRUE(error.IsOK());
    ASSERT_NE(built, nullptr);
    Error direct;
    // The same surface and params built directly; the values must match exactly, so the seam call
    // may not alter either input.
    const GridSdf reference(box, params, direct);
    EXPECT_EQ(Values(built->GetDistanceGrid()->values), Values(reference.GetDistanceGrid()->values));

    // Kept set across both refusals: the second call passes a valid box, so only the earlier error
    // can make it return null, and the first message must survive.
    Error refused;
    EXPECT_EQ(BuildGridSdf(nullptr, params, refused), nullptr);
    EXPECT_STREQ(refused.message, "Must provide a triangle mesh");
    // an error already set builds nothing
    EXPECT_EQ(BuildGridSdf(box, params, refused), nullptr);
    EXPECT_STREQ(refused.message, "Must provide a triangle mesh");
}

TEST(GridSdfSeam, StoredFormRoundTrips) {
    Error error;
    const std::shared_ptr<const GridSdf> grid = BuildGridSdf(test::SphereSurface(0.7f, 12, 24), GridSdfParams{}, error);
    ASSERT_NE(grid, nullptr);
    GridSdfData data = GetGridSdfData(*grid);
    // Placement stays apart from the samples: with scale 2 a stored 0.25 stands for an actor
    // distance of 0.5, yet the values array is expected unchanged and only distanceScale becomes
    // 2.
    data.scale = NdArray<float, 3>{2, 2, 2};
    data.translation = NdArray<float, 3>{1, 0, -1};
    // Passes a temporary copy, because data is compared with the regenerated form further down.
    const std::shared_ptr<const GridSdf> placed = CreateGridSdf(GridSdfData(data), error);
    ASSERT_TRUE(error.IsOK());
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(Values(placed->GetDistanceGrid()->values), Values(grid->GetDistanceGrid()->values));
    EXPECT_FLOAT_EQ(placed->distanceScale, 2.0f);
    const GridSdfData again = GetGridSdfData(*placed);
    EXPECT_EQ(again.dims, data.dims);
    EXPECT_EQ(Values(again.values), Values(data.values));
    // A second trip through the stored form must rebuild the transform bit for bit, so scale and
    // translation may not drift when a grid is saved repeatedly.
    const std::shared_ptr<const GridSdf> copy = CreateGridSdf(GridSdfData(again), error);
    EXPECT_TRUE(SameBytes(copy->actorFromGrid, placed->actorFromGrid));
}

}  // namespace grid_sdf_seam_test
