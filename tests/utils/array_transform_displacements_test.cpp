/*
 * Runs ArrayTransformDisplacements_MatT on flat arrays of three floats per node: displacements u
 * and positions X go in with the columns of a rigid transform, and new displacements come out. A
 * general transform is checked against TransformPoint, the identity and a pure translation against
 * closed forms, and mismatched sizes against the assertion capture. Values supplies the random
 * inputs, with different seeds for X and u so that the two lists are unrelated.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/array_utils_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "support/assert_capture.h"

#include <random>
#include <vector>

namespace tavik {
namespace array_transform_displacements_test {

std::vector<float> Values(int n, unsigned seed, float scale) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-scale, scale);
    std::vector<float> v(size_t(3 * n));
    for (float& x : v) x = value(random);
    return v;
}

// u' = E(X + u) - X in double for a rigid E; both the eight-node and the one-by-one path, in place
// and into another array alike.
TEST(ArrayTransformDisplacements, MovesEveryDisplacedPointToItsImage) {
    // With s * s = 1/2 the quaternion has squared length 1/8 + 1/8 + 1/4 + 1/2 = 1, so E turns and
    // shifts without scaling.
    const float s = std::sqrt(0.5f);
    const TransformRT E{{0.5f * s, -0.5f * s, 0.5f, s}, {1.5f, -2.0f, 0.25f}};
    const NdArray<Simd<float, 4>, 4> columns = TransformColumns(E);
    // 0 is the empty case, 1 stays below a block of eight, 8 fills one exactly, 9 leaves one node
    // over, and 21 makes two blocks with five left.
    for (const int n : {0, 1, 8, 9, 21}) {
        SCOPED_TRACE(n);
        const std::vector<float> X = Values(n, 3, 2.0f), u = Values(n, 4, 0.1f);
        // An element the call skipped would stay at -7. inPlace serves as input and output at
        // once, so a node's displacement has to be read before it is overwritten.
        std::vector<float> out(u.size(), -7.0f), inPlace = u;
        ArrayTransformDisplacements_MatT<false, float>(Span<float>(out.data(), out.size()),
                                                       Span<const float>(u.data(), u.size()),
                                                       Span<const float>(X.data(), X.size()), columns);
        ArrayTransformDisplacements_MatT<false, float>(Span<float>(inPlace.data(), inPlace.size()),
                                                       Span<const float>(inPlace.data(), inPlace.size()),
                                                       Span<const float>(X.data(), X.size()), columns);
        EXPECT_EQ(out, inPlace);
        for (int i = 0; i < n; ++i) {
            const NdArray<float, 3> p{X[size_t(3 * i)] + u[size_t(3 * i)], X[size_t(3 * i + 1)] + u[size_t(3 * i + 1)],
                                      X[size_t(3 * i + 2)] + u[size_t(3 * i + 2)]};
            const NdArray<float, 3> image = TransformPoint(E, p);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out[size_t(3 * i + c)], image[c] - X[size_t(3 * i + c)], 2e-6f) << i << " " << c;
        }
    }
}

// The identity leaves displacements as they are; a translation t adds t to every one.
TEST(ArrayTransformDisplacements, IdentityAndTranslation) {
    const std::vector<float> X = Values(9, 5, 1.0f), u = Values(9, 6, 0.1f);
    std::vector<float> out(u.size());
    ArrayTransformDisplacements_MatT<false, float>(Span<float>(out.data(), out.size()),
                                                   Span<const float>(u.data(), u.size()),
                                                   Span<const float>(X.data(), X.size()), TransformColumns(TransformRT{}));
    // Adding X and taking it off again rounds at the size of X, up to 1, where floats lie about
    // 1e-7 apart, so u comes back within a tolerance and not bit for bit.
    for (size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(out[i], u[i], 2e-7f);
    TransformRT shift;
    shift.translation = {0.5f, -1.0f, 2.0f};
    ArrayTransformDisplacements_MatT<false, float>(Span<float>(out.data(), out.size()),
                                                   Span<const float>(u.data(), u.size()),
                                                   Span<const float>(X.data(), X.size()), TransformColumns(shift));
    // The arrays hold x, y, z per node, so i % 3 picks the component: a y displacement of 0.05
    // becomes 0.05 - 1 = -0.95.
    for (size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(out[i], u[i] + shift.translation[i % 3], 3e-7f);
}

TEST(ArrayTransformDisplacements, MismatchedSizesReportAndWriteNothing) {
    // X describes three nodes, u and out only two. The -1 values must survive, which shows that
    // the size check comes before the first write.
    const std::vector<float> X(9, 1.0f), u(6, 0.5f);
    std::vector<float> out(6, -1.0f);
    test::AssertCapture capture;
    ArrayTransformDisplacements_MatT<false, float>(Span<float>(out.data(), out.size()),
                                                   Span<const float>(u.data(), u.size()),
                                                   Span<const float>(X.data(), X.size()), TransformColumns(TransformRT{}));
    EXPECT_FALSE(capture.Reports().empty());
    EXPECT_EQ(out, std::vector<float>(6, -1.0f));
}

}  // namespace array_transform_displacements_test
}  // namespace tavik
