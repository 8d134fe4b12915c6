#pragma once
// The linear map between two coordinate conventions: axes re-assigned with their signs and
// lengths multiplied by the unit ratio; never a translation.
#include <tavik/coordinate_space.h>
#include <tavik/nd_array.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

struct CoordinateSpaceConverter {
    NdArray<float, 3, 3> rotation{};          // (i, j) = d(to axis i) . d(from axis j): a signed permutation
    NdArray<float, 4, 4> transform{};         // rows (scale rotation row i, 0), then (0, 0, 0, 1)
    NdArray<float, 4, 4> inverseTransform{};  // rows (rotation column i / scale, 0), then (0, 0, 0, 1)
    float scale = 1;                          // to.unitsPerMeter / from.unitsPerMeter
    bool flipsHandedness = false;             // det(rotation) < 0

    // Both spaces must be valid (CoordinateSpace::Validate): anything else is a broken invariant.
    CoordinateSpaceConverter(const CoordinateSpace& from, const CoordinateSpace& to) {
        {
            ErrorAssert error;
            from.Validate(error);
            to.Validate(error);
        }
        NdArray<float, 3> fromAxes[3], toAxes[3];
        for (int k = 0; k < 3; ++k) {
            fromAxes[k] = Direction((unsigned(from.axes) >> (3 * k)) & 7u);
            toAxes[k] = Direction((unsigned(to.axes) >> (3 * k)) & 7u);
        }
        scale = static_cast<float>(to.unitsPerMeter / from.unitsPerMeter);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rotation[i][j] = toAxes[i][0] * fromAxes[j][0] + toAxes[i][1] * fromAxes[j][1] + toAxes[i][2] * fromAxes[j][2];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                transform[i][j] = scale * rotation[i][j];
                inverseTransform[i][j] = rotation[j][i] * (1.0f / scale);
            }
        transform[3][3] = inverseTransform[3][3] = 1;
        const float det = rotation[0][0] * (rotation[1][1] * rotation[2][2] - rotation[1][2] * rotation[2][1]) -
                          rotation[0][1] * (rotation[1][0] * rotation[2][2] - rotation[1][2] * rotation[2][0]) +
                          rotation[0][2] * (rotation[1][0] * rotation[2][1] - rotation[1][1] * rotation[2][0]);
        flipsHandedness = det < 0;
    }

    // The direction code's unit vector: right, left, up, down, forward, backward.
    static NdArray<float, 3> Direction(unsigned dir) {
        static constexpr NdArray<float, 3> kDirectionVectors[] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                                                  {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
        TAVIK_ASSERT(dir < 6, "dir >= 0 && dir < isize(kDirectionVectors)");
        return kDirectionVectors[dir < 6 ? dir : 0];
    }
};

}  // namespace tavik
