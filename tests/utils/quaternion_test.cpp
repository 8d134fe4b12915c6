#include <tavik/quaternion.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <random>
#include <type_traits>
#include <vector>

namespace tavik {
namespace quaternion_test {

static_assert(sizeof(Quaternion) == 16 && alignof(Quaternion) == 16);
static_assert(offsetof(Quaternion, x) == 0 && offsetof(Quaternion, y) == 4 && offsetof(Quaternion, z) == 8 &&
              offsetof(Quaternion, w) == 12);
static_assert(sizeof(TransformRT) == 32 && alignof(TransformRT) == 16);
static_assert(offsetof(TransformRT, rotation) == 0 && offsetof(TransformRT, translation) == 16);
static_assert(std::is_trivially_copyable_v<Quaternion> && std::is_trivially_copyable_v<TransformRT>);
static_assert(std::is_standard_layout_v<Quaternion> && std::is_standard_layout_v<TransformRT>);

using Vec3 = NdArray<float, 3>;
using Mat3d = std::array<std::array<double, 3>, 3>;
using Mat4d = std::array<std::array<double, 4>, 4>;

// Reference rotation matrix of a unit quaternion, from the textbook closed form in double.
Mat3d ReferenceMatrix(const Quaternion& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

// Homogeneous 4 × 4 matrix of a transform.
Mat4d ReferenceMatrix(const TransformRT& T) {
    const Mat3d R = ReferenceMatrix(T.rotation);
    Mat4d M{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) M[i][j] = R[i][j];
        M[i][3] = T.translation[i];
    }
    M[3][3] = 1;
    return M;
}

template <typename M>
M Product(const M& a, const M& b) {
    M c{};
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a.size(); ++j)
            for (size_t k = 0; k < a.size(); ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
}

std::vector<Quaternion> RandomUnitQuaternions(int count) {
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    std::vector<Quaternion> qs;
    for (int i = 0; i < count; ++i) {
        double c[4], n = 0;
        for (double& ci : c) ci = normal(random), n += ci * ci;
        n = std::sqrt(n);
        qs.push_back({float(c[0] / n), float(c[1] / n), float(c[2] / n), float(c[3] / n)});
    }
    return qs;
}

std::vector<TransformRT> RandomTransforms(int count) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> offset(-10, 10);
    std::vector<TransformRT> ts;
    for (const Quaternion& q : RandomUnitQuaternions(count))
        ts.push_back({q, {offset(random), offset(random), offset(random)}});
    return ts;
}

// Unit transforms, then transforms that are not unit (from `seed`), then pairs of signed zeros,
// infinities and NaNs in either part.
std::vector<TransformRT> OddTransforms(unsigned seed) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<TransformRT> ts = RandomTransforms(100);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> any(-3, 3);
    for (int i = 0; i < 100; ++i)
        ts.push_back({{any(random), any(random), any(random), any(random)}, {any(random), any(random), any(random)}});
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, inf, -inf, nan};
    for (const float a : specials)
        for (const float b : specials)
            ts.insert(ts.end(), {{{a, b, 0.5f, -0.0f}, {b, 1.0f, a}}, {{0.0f, a, -0.0f, b}, {-0.0f, a, 2.0f}}});
    return ts;
}

// float rounding of unit-sized rotation results stays below a few ulp (~1e-7); a wrong sign
// or a swapped term is off by order one
constexpr double kRotationTolerance = 2e-6;
// translations up to 10 in size carry ten times the absolute rounding
constexpr double kTranslationTolerance = 2e-5;

void ExpectNear(const Quaternion& got, const Quaternion& expected, double tolerance = kRotationTolerance) {
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
    EXPECT_NEAR(got.w, expected.w, tolerance);
}

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// the same float bit for bit; a NaN's sign and payload are not the arithmetic's (the compiler may
// swap operands), so any NaN matches a NaN
bool SameBits(float got, float expected) {
    return std::isnan(expected) ? std::isnan(got) : Bits(got) == Bits(expected);
}

template <typename A, typename B>
void ExpectNear3(const A& got, const B& expected, double tolerance) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], tolerance) << "component " << i;
}

TEST(Quaternion, DefaultsAreIdentity) {
    EXPECT_EQ(Quaternion{}, (Quaternion{0, 0, 0, 1}));
    const TransformRT identity{};
    EXPECT_EQ(identity.rotation, (Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(identity.translation, (Vec3{0, 0, 0}));
    // a transform built over dirty memory still starts as the identity
    alignas(TransformRT) unsigned char dirty[sizeof(TransformRT)];
    std::fill(std::begin(dirty), std::end(dirty), 0xff);
    EXPECT_EQ(*new (dirty) TransformRT, identity);
}

// the unit quaternions i, j, k multiply as Hamilton's i² = j² = k² = ijk = −1
TEST(QuaternionOps, HamiltonProductOfBasis) {
    const Quaternion one{0, 0, 0, 1}, i{1, 0, 0, 0}, j{0, 1, 0, 0}, k{0, 0, 1, 0}, minusOne{0, 0, 0, -1};
    const Quaternion minusK{0, 0, -1, 0};
    struct Case {
        Quaternion a, b, product;
    };
    const Case cases[] = {{i, j, k}, {j, k, i}, {k, i, j}, {j, i, minusK}, {i, i, minusOne},
                          {k, k, minusOne}, {one, j, j}, {k, one, k}};
    for (const Case& c : cases) EXPECT_EQ(Multiply(c.a, c.b), c.product);
    EXPECT_EQ(Multiply(Multiply(i, j), k), minusOne);
}

// 90 degrees about each axis, right-handed: q = (sin 45° · axis, cos 45°)
TEST(QuaternionOps, QuarterTurnsAboutEachAxis) {
    const float s = std::sqrt(0.5f);
    const Quaternion aboutX{s, 0, 0, s}, aboutY{0, s, 0, s}, aboutZ{0, 0, s, s};
    struct Case {
        Quaternion q;
        Vec3 p, expected;
    };
    const Case cases[] = {
        {aboutX, {1, 0, 0}, {1, 0, 0}}, {aboutX, {0, 1, 0}, {0, 0, 1}}, {aboutX, {0, 0, 1}, {0, -1, 0}},
        {aboutY, {1, 0, 0}, {0, 0, -1}}, {aboutY, {0, 1, 0}, {0, 1, 0}}, {aboutY, {0, 0, 1}, {1, 0, 0}},
        {aboutZ, {1, 0, 0}, {0, 1, 0}}, {aboutZ, {0, 1, 0}, {-1, 0, 0}}, {aboutZ, {0, 0, 1}, {0, 0, 1}},
        {aboutZ, {2, -3, 5}, {3, 2, 5}},
    };
    for (const Case& c : cases) {
        ExpectNear3(Rotate(c.q, c.p), c.expected, kRotationTolerance);
        const NdArray<Simd<float, 4>, 3> columns = RotationColumns(c.q);
        Vec3 byColumns{};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) byColumns[i] += columns[j][i] * c.p[j];
        ExpectNear3(byColumns, c.expected, kRotationTolerance);
    }
}

TEST(QuaternionOps, RotationColumnsMatchClosedFormMatrix) {
    for (const Quaternion& q : RandomUnitQuaternions(50)) {
        const Mat3d R = ReferenceMatrix(q);
        const NdArray<Simd<float, 4>, 3> columns = RotationColumns(q);
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(columns[j][i], R[i][j], kRotationTolerance);
            EXPECT_EQ(columns[j][3], 0.0f);
        }
    }
}

// The columns are Rotate's images of the axes bit for bit (the kernels rely on one rounding of
// R(q)), also for quaternions that are not unit or hold signed zeros, infinities or NaNs (a NaN
// where Rotate gives one); lane 3 is +0.
TEST(QuaternionOps, RotationColumnsAreRotateOfTheAxesBitForBit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Quaternion> qs = RandomUnitQuaternions(200);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> any(-3, 3);
    for (int i = 0; i < 200; ++i) qs.push_back({any(random), any(random), any(random), any(random)});
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, inf, -inf, nan};
    for (const float a : specials)
        for (const float b : specials)
            qs.insert(qs.end(), {{a, b, 0.5f, -0.0f}, {0.0f, a, -0.0f, b}, {b, -0.0f, a, a}});
    for (const Quaternion& q : qs) {
        const NdArray<Simd<float, 4>, 3> columns = RotationColumns(q);
        for (int j = 0; j < 3; ++j) {
            Vec3 axis{};
            axis[j] = 1.0f;
            const Vec3 expected = Rotate(q, axis);
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(SameBits(columns[j][i], expected[i]))
                    << "q = (" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << "), column " << j
                    << ", row " << i << ": " << columns[j][i] << " against " << expected[i];
            EXPECT_EQ(Bits(columns[j][3]), 0u);
        }
    }
}

// R(a ⊗ b) = R(a)·R(b): the product applies b first
TEST(QuaternionOps, ProductComposesRotations) {
    const std::vector<Quaternion> qs = RandomUnitQuaternions(40);
    for (size_t n = 0; n + 1 < qs.size(); ++n) {
        const Mat3d expected = Product(ReferenceMatrix(qs[n]), ReferenceMatrix(qs[n + 1]));
        const Mat3d got = ReferenceMatrix(Multiply(qs[n], qs[n + 1]));
        for (int i = 0; i < 3; ++i) ExpectNear3(got[i], expected[i], kRotationTolerance);
    }
}

TEST(QuaternionOps, ConjugateIsInverseRotation) {
    for (const Quaternion& q : RandomUnitQuaternions(20)) {
        EXPECT_EQ(Conjugate(q), (Quaternion{-q.x, -q.y, -q.z, q.w}));
        ExpectNear(Multiply(q, Conjugate(q)), Quaternion{});
        ExpectNear(Multiply(Conjugate(q), q), Quaternion{});
        const Mat3d R = ReferenceMatrix(q), Rt = ReferenceMatrix(Conjugate(q));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(Rt[i][j], R[j][i], kRotationTolerance);
    }
}

TEST(QuaternionOps, NormalizeGivesUnitLengthAndKeepsZero) {
    for (const Quaternion& q : RandomUnitQuaternions(20)) {
        const float scale = 3.75f;
        ExpectNear(Normalize({scale * q.x, scale * q.y, scale * q.z, scale * q.w}), q);
    }
    EXPECT_EQ(Normalize({0, 0, 0, 0}), (Quaternion{0, 0, 0, 0}));
    EXPECT_EQ(Normalize({0, 0, 0, -2}), (Quaternion{0, 0, 0, -1}));
}

TEST(QuaternionOps, TransformPointRotatesThenTranslates) {
    const float s = std::sqrt(0.5f);
    const TransformRT T{{0, 0, s, s}, {1, 2, 3}};
    ExpectNear3(TransformPoint(T, {1, 0, 0}), Vec3{1, 3, 3}, kRotationTolerance);
    ExpectNear3(TransformPoint(TransformRT{}, {4, -5, 6}), Vec3{4, -5, 6}, 0);
}

// M(a ∘ b) = M(a)·M(b) for the homogeneous matrices
TEST(QuaternionOps, ComposeMatchesMatrixProduct) {
    const std::vector<TransformRT> ts = RandomTransforms(30);
    const Vec3 p{0.5f, -2, 3};
    for (size_t n = 0; n + 1 < ts.size(); ++n) {
        const TransformRT& a = ts[n];
        const TransformRT& b = ts[n + 1];
        const TransformRT ab = Compose(a, b);
        const Mat4d expected = Product(ReferenceMatrix(a), ReferenceMatrix(b));
        const Mat4d got = ReferenceMatrix(ab);
        for (int i = 0; i < 3; ++i) {
            ExpectNear3(got[i], expected[i], kRotationTolerance);
            EXPECT_NEAR(got[i][3], expected[i][3], kTranslationTolerance);
        }
        ExpectNear3(TransformPoint(ab, p), TransformPoint(a, TransformPoint(b, p)), kTranslationTolerance);
    }
}

// The lane form gives Compose's bits (the kinematics rely on one rounding of each product), also
// for rotations that are not unit and for signed zeros, infinities and NaNs in either operand.
TEST(QuaternionOps, ComposeLanesIsComposeBitForBit) {
    const std::vector<TransformRT> ts = OddTransforms(5);
    for (size_t n = 0; n < ts.size(); ++n) {
        // each with its neighbour and with a random partner, both ways round
        for (const size_t m : {(n + 1) % ts.size(), (n * 7919) % ts.size()}) {
            const TransformRT expected = Compose(ts[n], ts[m]);
            const TransformRT got = ComposeLanes(ts[n], ts[m]);
            const float e[7] = {expected.rotation.x, expected.rotation.y, expected.rotation.z, expected.rotation.w,
                                expected.translation[0], expected.translation[1], expected.translation[2]};
            const float g[7] = {got.rotation.x, got.rotation.y, got.rotation.z, got.rotation.w,
                                got.translation[0], got.translation[1], got.translation[2]};
            for (int i = 0; i < 7; ++i)
                EXPECT_TRUE(SameBits(g[i], e[i])) << "pair " << n << ", " << m << ", entry " << i << ": " << g[i]
                                                  << " against " << e[i];
        }
    }
}

// Each half of the eight-lane form gives Rotate's bits for its own quaternion and point, also for
// rotations that are not unit and for signed zeros, infinities and NaNs.
TEST(QuaternionOps, RotateLanesOnHalvesIsRotateBitForBit) {
    const std::vector<TransformRT> ts = OddTransforms(11);
    using V4 = Simd<float, 4>;
    const auto lanes = [](const Quaternion& q) { return V4::Set(q.x, q.y, q.z, q.w); };
    const auto point = [](const Vec3& p) { return V4::Set(p[0], p[1], p[2], 0.0f); };
    for (size_t n = 0; n < ts.size(); ++n) {
        // the low half with one transform, the high half with another's rotation and point
        const TransformRT& a = ts[n];
        const TransformRT& b = ts[(n * 7919 + 1) % ts.size()];
        const Simd<float, 8> got = RotateLanes(Combine(lanes(a.rotation), lanes(b.rotation)),
                                               Combine(point(a.translation), point(b.translation)));
        const Vec3 low = Rotate(a.rotation, a.translation), high = Rotate(b.rotation, b.translation);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(SameBits(got[i], low[size_t(i)])) << "transform " << n << ", lane " << i;
            EXPECT_TRUE(SameBits(got[4 + i], high[size_t(i)])) << "transform " << n << ", lane " << 4 + i;
        }
    }
}

// the inverse's matrix is [Rᵀ | −Rᵀ t], and composing either way gives the identity
TEST(QuaternionOps, InverseUndoesTransform) {
    const Vec3 p{-1, 7, 0.25f};
    for (const TransformRT& T : RandomTransforms(20)) {
        const TransformRT inverse = Inverse(T);
        const Mat3d R = ReferenceMatrix(T.rotation);
        const Mat4d got = ReferenceMatrix(inverse);
        for (int i = 0; i < 3; ++i) {
            double expectedTranslation = 0;
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(got[i][j], R[j][i], kRotationTolerance);
                expectedTranslation -= R[j][i] * T.translation[j];
            }
            EXPECT_NEAR(got[i][3], expectedTranslation, kTranslationTolerance);
        }
        for (const TransformRT& identity : {Compose(T, inverse), Compose(inverse, T)}) {
            ExpectNear(identity.rotation, Quaternion{});
            ExpectNear3(identity.translation, Vec3{0, 0, 0}, kTranslationTolerance);
        }
        ExpectNear3(TransformPoint(inverse, TransformPoint(T, p)), p, kTranslationTolerance);
    }
}

TEST(QuaternionOps, TransformColumnsAreHomogeneousMatrixColumns) {
    for (const TransformRT& T : RandomTransforms(10)) {
        const Mat4d M = ReferenceMatrix(T);
        const NdArray<Simd<float, 4>, 4> columns = TransformColumns(T);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(columns[j][i], M[i][j], kRotationTolerance) << i << "," << j;
    }
}

}  // namespace quaternion_test
}  // namespace tavik
