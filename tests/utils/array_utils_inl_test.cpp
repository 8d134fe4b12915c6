/*
 * Checks the array kernels that invert, add, subtract, scale, rotate and transform against results
 * worked out one element at a time. The sizes lie around the block of eight and the chunk of 8192,
 * so that the wide path, the leftover elements and the worker threads take part. Where the test
 * can repeat the kernel's rounding the comparison is exact; for rotations and the second check on
 * points, a reference in double is compared within a tolerance.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/array_utils_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace array_utils_inl_test {

TEST(ArrayUtilsTest, InvertsDividesEveryElement) {
    // Zeros and infinity follow IEEE division: 1 / 0 is +inf, 1 / -0 is -inf and 1 / inf is 0, so
    // the sign of a zero matters.
    std::vector<float> x = {2.0f, -4.0f, 0.0f, -0.0f, std::numeric_limits<float>::infinity(), 3.0f};
    ArrayInverts(Span<float>(x));
    EXPECT_EQ(x[0], 0.5f);
    EXPECT_EQ(x[1], -0.25f);
    EXPECT_EQ(x[2], std::numeric_limits<float>::infinity());
    EXPECT_EQ(x[3], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(x[4], 0.0f);
    // a true division, not a reciprocal estimate
    EXPECT_EQ(x[5], 1.0f / 3.0f);

    std::vector<double> d = {8.0, 0.1};
    ArrayInverts(Span<double>(d));
    EXPECT_EQ(d[0], 0.125);
    EXPECT_EQ(d[1], 1.0 / 0.1);
    // An empty span has nothing to divide; the call only has to return.
    ArrayInverts(Span<double>());
}

TEST(ArrayUtilsTest, ScaleAddAndSubtractAcrossChunks) {
    // more than one chunk of 8192 elements, so worker threads take part
    const int n = 40000;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    std::vector<float> a(n), b(n);
    for (int i = 0; i < n; ++i) a[i] = value(random), b[i] = value(random);
    // 40000 elements are four chunks of 8192 and 7232 more. Each result depends on its own index
    // alone, so the number of workers must not change a single value, and exact comparison is
    // fair.
    for (int workers : {0, 1, 7}) {
        TaskScheduler scheduler(workers);
        std::vector<float> sum(n), difference(n), scaled = a;
        ArrayAdd<float, unsigned long>(Span<float>(sum), Span<const float>(a), Span<const float>(b));
        ArraySub<float, unsigned long>(Span<float>(difference), Span<const float>(a), Span<const float>(b));
        ArrayMulEquals<float, unsigned long>(Span<float>(scaled), -1.5f);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(sum[i], a[i] + b[i]) << i;
            ASSERT_EQ(difference[i], a[i] - b[i]) << i;
            ASSERT_EQ(scaled[i], -1.5f * a[i]) << i;
        }
        // in place: the output is one of the inputs
        std::vector<float> inPlace = a;
        ArrayAdd<float, unsigned long>(Span<float>(inPlace), Span<const float>(inPlace), Span<const float>(b));
        EXPECT_EQ(inPlace, sum);
    }
}

TEST(ArrayUtilsTest, RotateVectorsInBlocksOfEightAndTheTail) {
    // a rotation about (1, 2, 2) / 3 by 0.7 rad, given by its columns
    const double axis[3] = {1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0};
    // Rodrigues' formula, R = c I + (1 - c) a a^T + s [a]x, in double. It needs an axis of length
    // 1, which holds here: (1 + 4 + 4) / 9 = 1.
    const double c = std::cos(0.7), s = std::sin(0.7);
    double R[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Entry of the cross product matrix: off the diagonal, 3 - i - j is the third axis,
            // and the sign is negative when j follows i cyclically. So i = 0, j = 1 gives
            // -axis[2], and i = 1, j = 0 gives +axis[2]. The test for i == j also guards the
            // index, which would be -1 at i = j = 2.
            const double cross = i == j ? 0.0 : ((i + 1) % 3 == j ? -1.0 : 1.0) * axis[3 - i - j];
            R[i][j] = (i == j ? c : 0.0) + (1 - c) * axis[i] * axis[j] + s * cross;
        }
    NdArray<Simd<float, 4>, 3> columns;
    // Lane four is junk on purpose: if the 99 reached a three-float result, the comparisons below
    // would fail.
    for (int j = 0; j < 3; ++j) columns[j] = Simd<float, 4>::Set(float(R[0][j]), float(R[1][j]), float(R[2][j]), 99.0f);

    // 7 vectors use only the tail, 8 exactly one block, 9 a block and one more, 17 two blocks and
    // one more.
    for (int count : {7, 8, 9, 17}) {
        std::vector<NdArray<float, 3>> in(count), out(count);
        for (int k = 0; k < count; ++k) in[k] = {float(k) - 3.0f, 0.5f * float(k), 2.0f - float(k * k) / 16.0f};
        ArrayRotateVectors_MatT<false, float, 3>(Span<NdArray<float, 3>>(out), Span<const NdArray<float, 3>>(in),
                                                 columns);
        std::vector<NdArray<float, 3>> inPlace = in;
        ArrayRotateVectors_MatT<false, float, 3>(Span<NdArray<float, 3>>(inPlace),
                                                 Span<const NdArray<float, 3>>(inPlace), columns);
        EXPECT_EQ(inPlace, out);
        for (int k = 0; k < count; ++k) {
            double length = 0.0, rotatedLength = 0.0;
            for (int i = 0; i < 3; ++i) {
                const double expected = R[i][0] * in[k][0] + R[i][1] * in[k][1] + R[i][2] * in[k][2];
                // a few float roundings of terms of size |in|
                EXPECT_NEAR(out[k][i], expected,
                            1e-5 * (1.0 + std::abs(in[k][0]) + std::abs(in[k][1]) + std::abs(in[k][2])));
                length += double(in[k][i]) * in[k][i];
                rotatedLength += double(out[k][i]) * out[k][i];
            }
            // A rotation keeps lengths; this check does without the expected values from R.
            EXPECT_NEAR(std::sqrt(rotatedLength), std::sqrt(length), 1e-4);
        }
    }
}

using Point = NdArray<float, 3>;

std::vector<Point> MakePoints(int n) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::vector<Point> points(n);
    // The braces fix the order of the three draws as x, y, z; in a plain function call the order
    // of the arguments would be open.
    for (Point& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
    return points;
}

// one point in the kernel's rounding order: ((c1 y + x c0) + z c2) + c3, two fused steps
Point TransformInOrder(const NdArray<Simd<float, 4>, 4>& m, const Point& p) {
    Point out;
    for (int j = 0; j < 3; ++j) {
        // The y product rounds on its own, then each fma rounds once. Another order, or a separate
        // multiply and add, can change the last bit and break the exact comparison that relies on
        // this function.
        float t = m[1][j] * p[1];
        t = std::fma(p[0], m[0][j], t);
        t = std::fma(p[2], m[2][j], t);
        out[j] = t + m[3][j];
    }
    return out;
}

TEST(ArrayTransformPoints, MatchesRigidTransformInBothPaths) {
    const float s = std::sqrt(0.5f);
    const TransformRT transform{{0.5f * s, -0.5f * s, 0.5f, s}, {1.5f, -2.0f, 0.25f}};
    const NdArray<Simd<float, 4>, 4> m = TransformColumns(transform);
    const double q[4] = {transform.rotation.x, transform.rotation.y, transform.rotation.z, transform.rotation.w};
    // 13 points: eight through the wide path, five one by one; 100003 spreads over workers
    TaskScheduler scheduler(4);
    for (const int n : {1, 7, 8, 13, 100003}) {
        const std::vector<Point> src = MakePoints(n);
        std::vector<Point> dst(n, Point{-1.0f, -1.0f, -1.0f});
        ArrayTransformPoints_MatT<false, float>(dst, src, m);
        for (int i = 0; i < n; ++i) {
            // same rounding order as the kernel: bit for bit, whichever path took the point
            ASSERT_EQ(dst[i], TransformInOrder(m, src[i])) << n << " point " << i;
            // independent check in double: R(q) p + t from the quaternion's rotation matrix
            const double x = src[i][0], y = src[i][1], z = src[i][2];
            // Standard matrix of a unit quaternion, whose squared length here is 1/8 + 1/8 + 1/4 +
            // 1/2 = 1. It is built from q and not from m, so wrong columns from TransformColumns
            // would show here, while the exact check above uses those same columns and would still
            // pass.
            const double r[3][3] = {
                {1 - 2 * (q[1] * q[1] + q[2] * q[2]), 2 * (q[0] * q[1] - q[2] * q[3]), 2 * (q[0] * q[2] + q[1] * q[3])},
                {2 * (q[0] * q[1] + q[2] * q[3]), 1 - 2 * (q[0] * q[0] + q[2] * q[2]), 2 * (q[1] * q[2] - q[0] * q[3])},
                {2 * (q[0] * q[2] - q[1] * q[3]), 2 * (q[1] * q[2] + q[0] * q[3]), 1 - 2 * (q[0] * q[0] + q[1] * q[1])}};
            for (int j = 0; j < 3; ++j) {
                const double expected = r[j][0] * x + r[j][1] * y + r[j][2] * z + transform.translation[j];
                // |coordinates| <= 50 * sqrt(3): a few float ulps of ~100 stay below 1e-4
                EXPECT_NEAR(dst[i][j], expected, 1e-4) << n << " point " << i << " row " << j;
            }
        }
    }
}

TEST(ArrayTransformPoints, MismatchedSizesReportAndWriteNothing) {
    test::AssertCapture capture;
    const NdArray<Simd<float, 4>, 4> m = TransformColumns(TransformRT{});
    const std::vector<Point> src = MakePoints(9);
    // Eight places for nine points: the count of 8 below shows that not even the points that would
    // fit are written.
    std::vector<Point> dst(8, Point{3.0f, 3.0f, 3.0f});
    ArrayTransformPoints_MatT<false, float>(dst, src, m);
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "dst.size() == src.size()");
    EXPECT_EQ(std::count(dst.begin(), dst.end(), Point{3.0f, 3.0f, 3.0f}), 8);

    std::vector<Point> none;
    // Two empty arrays have equal sizes, so this call passes the check and the number of reports
    // stays at 1.
    ArrayTransformPoints_MatT<false, float>(none, std::vector<Point>{}, m);
    EXPECT_EQ(capture.Reports().size(), 1u);
}

}  // namespace array_utils_inl_test
}  // namespace tavik
