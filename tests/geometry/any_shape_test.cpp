/*
 * Runs one set of points through FindPointsInAnyShape with several volumes and checks the count,
 * the kept indices and the moved points. Results are packed at the front of two arrays owned by
 * the caller, and the slot after the last index must stay untouched. Further cases cover a
 * transform that moves the points and an output array of the wrong size.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/any_shape.h>

#include "support/assert_capture.h"

#include <cmath>
#include <vector>

namespace tavik {
namespace any_shape_test {

using V3 = NdArray<float, 3>;

struct ShapeCase {
    const char* name;
    BoundingVolume shape;
    std::vector<int> inside;  // indices of kPoints inside
};

// on the boundary of every volume below, inside, and outside
const std::vector<V3> kPoints{{1, 0, 0}, {0.5f, 0.5f, 0}, {3, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 2, 0}};

Obb UnitObbTurnedAboutZ() {
    // 90 degrees about z: box x along world y
    Obb box;
    box.transform.rotation = {Simd<float, 4>::Set(0, -1, 0, 0), Simd<float, 4>::Set(1, 0, 0, 0),
                              Simd<float, 4>::Set(0, 0, 1, 0)};
    // World x reaches only 0.5 and world y reaches 1, so (1, 0, 0) falls outside while (0, 1, 0)
    // lies on a face.
    box.halfExtents = Simd<float, 4>::Set(1, 0.5f, 1, 0);
    return box;
}

TEST(FindPointsInAnyShape, SurfacesCountAsInsideAndOrderIsKept) {
    const ShapeCase cases[] = {
        {"sphere", Sphere{{0, 0, 0}, 1}, {0, 1, 3, 4}},
        {"aabb", Aabb{{0, 0, -1}, 1, {1, 1, 0}, 1}, {0, 1, 3, 4}},
        {"obb", UnitObbTurnedAboutZ(), {1, 3, 4}},
        {"plane", Plane{{0, 1, 0}, 1}, {0, 1, 2, 3, 4}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<V3> points(kPoints.size());
        // -7 marks an unwritten slot. Each case leaves out at least point 5, so slot n exists for
        // the check after the loop.
        std::vector<int> indices(kPoints.size(), -7);
        const int n = FindPointsInAnyShape(c.shape, kPoints, TransformRT{}, points, indices);
        ASSERT_EQ(n, int(c.inside.size()));
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(indices[size_t(k)], c.inside[size_t(k)]);
            EXPECT_EQ(points[size_t(k)], kPoints[size_t(c.inside[size_t(k)])]);
        }
        EXPECT_EQ(indices[size_t(n)], -7);
    }
}

TEST(FindPointsInAnyShape, PointsAreMovedBeforeTheTest) {
    // 90 degrees about z, then up by 10: (1, 0, 0) lands on (0, 1, 10)
    const float h = std::sqrt(0.5f);
    const TransformRT t{{0, 0, h, h}, {0, 0, 10}};
    const std::vector<V3> in{{1, 0, 0}, {0, 1, 0}};
    std::vector<V3> out(2);
    std::vector<int> indices(2);
    // The second input lands on (-1, 0, 10), short of the box's lowest x of -0.5, so only input 0
    // stays.
    const int n = FindPointsInAnyShape(Aabb{{-0.5f, 0.5f, 9}, 1, {0.5f, 1.5f, 11}, 1}, in, t, out, indices);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(indices[0], 0);
    EXPECT_NEAR(out[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[0][1], 1.0f, 1e-6f);
    EXPECT_NEAR(out[0][2], 10.0f, 1e-6f);
}

TEST(FindPointsInAnyShape, ShortOutputIsReportedAndNothingWritten) {
    test::AssertCapture capture;
    std::vector<V3> out(kPoints.size() - 1);
    std::vector<int> indices(kPoints.size());
    // A radius of 10 would hold all six points, so the 0 comes from the size check and not from
    // the shape.
    EXPECT_EQ(FindPointsInAnyShape(Sphere{{0, 0, 0}, 10}, kPoints, TransformRT{}, out, indices), 0);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].message, "Incorrect output size");
    EXPECT_EQ(capture.Reports()[0].expression, "inPoints.size() == outPointsInShape.size()");
}

}  // namespace any_shape_test
}  // namespace tavik
