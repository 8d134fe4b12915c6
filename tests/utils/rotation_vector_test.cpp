#include <gtest/gtest.h>
#include <tavik_core/utils/rotation_vector.h>

#include <Eigen/Geometry>

#include <cmath>

namespace tavik {
namespace rotation_vector_test {

Eigen::Quaternionf ToEigen(const Quaternion& q) { return {q.w, q.x, q.y, q.z}; }

// rotation vectors of angles from 0 to just below pi about assorted axes
const NdArray<float, 3> kVectors[] = {
    {0.3f, 0, 0}, {0, -1.2f, 0}, {0.5f, 0.5f, -0.5f}, {1e-4f, 2e-4f, -3e-4f}, {-2.0f, 1.0f, 2.0f}, {0, 0, 3.1f},
};

TEST(RotationVector, ExponentialMatchesAngleAxis) {
    for (const NdArray<float, 3>& v : kVectors) {
        const Eigen::Vector3f e(v[0], v[1], v[2]);
        const Eigen::Quaternionf expected(Eigen::AngleAxisf(e.norm(), e.normalized()));
        const Quaternion q = RotationVectorToQuaternion(v);
        // half-angle sine and cosine in double, rounded once: a few float roundings
        EXPECT_TRUE(ToEigen(q).coeffs().isApprox(expected.coeffs(), 1e-6f)) << v[0] << " " << v[1] << " " << v[2];
    }
}

TEST(RotationVector, LogarithmInvertsTheExponentialForEitherSign) {
    for (const NdArray<float, 3>& v : kVectors) {
        const Quaternion q = RotationVectorToQuaternion(v);
        for (const Quaternion& p : {q, Quaternion{-q.x, -q.y, -q.z, -q.w}}) {
            const NdArray<float, 3> back = QuaternionToRotationVector(p);
            // the better-conditioned of acos and asin keeps the error near float rounding of the angle
            for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(back[i], v[i], 1e-6f * (1 + std::abs(v[i]))) << i;
        }
    }
}

TEST(RotationVector, SmallAndDegenerateRotations) {
    // zero vector: the identity; identity: the zero vector
    EXPECT_EQ(RotationVectorToQuaternion({0, 0, 0}), (Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(QuaternionToRotationVector(Quaternion{}), (NdArray<float, 3>{0, 0, 0}));
    // a vector of norm 1e-10 gives (v/2, 1), not normalised
    EXPECT_EQ(RotationVectorToQuaternion({1e-10f, 0, 0}), (Quaternion{0.5e-10f, 0, 0, 1}));
    // a vector part of norm at most 1e-9 gives a vector along x of length 2 asin(|v|)
    const NdArray<float, 3> tiny = QuaternionToRotationVector(Quaternion{0, 5e-10f, 0, 1});
    EXPECT_FLOAT_EQ(tiny[0], 2 * std::asin(5e-10f));
    EXPECT_EQ(tiny[1], 0.0f);
    // the quaternion is normalised first: scaling does not change the rotation
    const Quaternion q = RotationVectorToQuaternion({0.1f, 0.7f, -0.2f});
    const NdArray<float, 3> scaled = QuaternionToRotationVector(Quaternion{3 * q.x, 3 * q.y, 3 * q.z, 3 * q.w});
    EXPECT_NEAR(scaled[1], 0.7f, 1e-6f);
}

// Rows of R(v) in the four-lane form InvRodrigues takes, from Eigen in double.
NdArray<Simd<float, 4>, 3> Rows(const Eigen::Vector3d& v) {
    const Eigen::Matrix3d R = Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix();
    NdArray<Simd<float, 4>, 3> rows;
    for (int i = 0; i < 3; ++i) rows[size_t(i)] = Simd<float, 4>::Set(float(R(i, 0)), float(R(i, 1)), float(R(i, 2)), 0.0f);
    return rows;
}

TEST(RotationVector, QuaternionToRotationVectorEdgeCases) {
    const float pi = 3.14159265f;
    struct Case {
        const char* name;
        Quaternion q;
        NdArray<float, 3> v;
    } cases[] = {
        {"identity", {0, 0, 0, 1}, {0, 0, 0}},
        {"negated identity", {0, 0, 0, -1}, {0, 0, 0}},
        {"zero quaternion", {0, 0, 0, 0}, {0, 0, 0}},
        {"half turn about x", {1, 0, 0, 0}, {pi, 0, 0}},
        {"half turn about z", {0, 0, 1, 0}, {0, 0, pi}},
        {"not of unit length", {0, 0, 2 * std::sin(0.25f), 2 * std::cos(0.25f)}, {0, 0, 0.5f}},
        // |q.v| = 1e-9: a vector along x of length 2 asin(s) whatever the direction
        {"tiny vector part", {0, 1e-9f, 0, 1}, {2e-9f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quaternion normalized;
        const NdArray<float, 3> v = QuaternionToRotationVector(c.q, normalized);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[size_t(i)], c.v[size_t(i)], 1e-6f);
        // the normalised quaternion before any flip
        const float n = std::sqrt(c.q.x * c.q.x + c.q.y * c.q.y + c.q.z * c.q.z + c.q.w * c.q.w);
        if (n > 0) {
            EXPECT_NEAR(normalized.w, c.q.w / n, 1e-6f);
        }
    }
}

TEST(RotationVector, InverseLeftJacobianInvertsTheLeftJacobian) {
    // Jl(r) = I + ((1 − cos θ)/θ²)[r]× + ((θ − sin θ)/θ³)[r]×², in double; both sides of the
    // small-angle switch (|r|² = 3.437e-4) differ from it only by terms of order θ²
    const Eigen::Vector3d axis = Eigen::Vector3d(1, -2, 0.5).normalized();
    for (double theta : {0.0, 0.0185, 0.01856, 0.5, 2.0, 3.1}) {
        SCOPED_TRACE(theta);
        const Eigen::Vector3d r = theta * axis;
        Eigen::Matrix3d K;
        K << 0, -r[2], r[1], r[2], 0, -r[0], -r[1], r[0], 0;
        const Eigen::Matrix3d Jl = theta == 0 ? Eigen::Matrix3d::Identity()
                                              : Eigen::Matrix3d(Eigen::Matrix3d::Identity() + (1 - std::cos(theta)) / (theta * theta) * K +
                                                                (theta - std::sin(theta)) / (theta * theta * theta) * K * K);
        const NdArray<float, 3> rf{float(r[0]), float(r[1]), float(r[2])};
        const NdArray<float, 3, 3> R = RotationVectorToMatrix(rf);
        const NdArray<float, 3, 3> inv = InverseLeftJacobian(rf);
        Eigen::Matrix3d invE;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) invE(i, j) = inv[i][j];
        // float rounding of a 3 x 3 inverse (1e-5 near π) plus the first-order form's θ²/12 below the switch
        EXPECT_LT((invE * Jl - Eigen::Matrix3d::Identity()).norm(), theta < 0.0186 ? 5e-5 : 2e-4);
        // R against Eigen's rotation
        const Eigen::Matrix3d Re = theta == 0 ? Eigen::Matrix3d::Identity() : Eigen::AngleAxisd(theta, axis).toRotationMatrix();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(R[i][j], Re(i, j), 2e-6);
    }
}

TEST(RotationVector, InvRodriguesRecoversTheVector) {
    struct Case {
        const char* name;
        Eigen::Vector3d v;
    } cases[] = {
        {"ordinary", {0.3, -0.2, 0.5}},
        {"near the identity", {1e-3, -2e-3, 5e-4}},
        {"near a half turn", {3.1, 0.1, -0.05}},
        {"half turn about z", {0, 0, M_PI}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Simd<float, 4> v = InvRodrigues(Rows(c.v));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.v[i], 2e-4);
        EXPECT_EQ(v[3], 0.0f);
    }
    // the identity and the half turn about −z (the same rotation as about z)
    const NdArray<Simd<float, 4>, 3> identity{Simd<float, 4>::Set(1, 0, 0, 0), Simd<float, 4>::Set(0, 1, 0, 0),
                                              Simd<float, 4>::Set(0, 0, 1, 0)};
    const Simd<float, 4> zero = InvRodrigues(identity);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zero[i], 0.0f);
    const Simd<float, 4> minusZ = InvRodrigues(Rows({0, 0, -M_PI}));
    EXPECT_NEAR(std::abs(minusZ[2]), float(M_PI), 1e-5f);
    EXPECT_NEAR(minusZ[0], 0.0f, 1e-6f);
}

TEST(RotationVector, PiCapAndRelativeRotation) {
    const float twoPi = 6.2831855f;
    NdArray<float, 3> capped = RotVectorPiCap(NdArray<float, 3>{0, 0, 4});
    EXPECT_NEAR(capped[2], 4 - twoPi, 1e-6f);
    capped = RotVectorPiCap(NdArray<float, 3>{0, 3, 4});
    EXPECT_NEAR(capped[1], 3 * (5 - twoPi) / 5, 1e-6f);
    EXPECT_NEAR(capped[2], 4 * (5 - twoPi) / 5, 1e-6f);
    const NdArray<float, 3> atPi{0, 0, 3.1415927f}, short_{1, -1, 0.5f};
    EXPECT_EQ(RotVectorPiCap(atPi), atPi);
    EXPECT_EQ(RotVectorPiCap(short_), short_);
    const Simd<float, 4> lanes = RotVectorPiCap(Simd<float, 4>::Set(0, 0, 4, 2));
    EXPECT_NEAR(lanes[2], 4 - twoPi, 1e-6f);
    EXPECT_NEAR(lanes[3], 2 * (4 - twoPi) / 4, 1e-6f);

    const Quaternion q = RotationVectorToQuaternion({0.3f, -0.4f, 0.2f}), ref = RotationVectorToQuaternion({1, 0.5f, 0});
    const Quaternion same = RelativeRotation_Reference(q, q, ref);
    EXPECT_NEAR(same.w, 1.0f, 1e-6f);
    EXPECT_NEAR(std::abs(same.x) + std::abs(same.y) + std::abs(same.z), 0.0f, 1e-6f);
    // the rotation vector of a⁻¹ ⊗ b seen in the reference frame: R(ref)ᵀ log(a⁻¹ b)
    const Quaternion a = RotationVectorToQuaternion({0.1f, 0.2f, -0.3f}), b = RotationVectorToQuaternion({-0.5f, 0.1f, 0.4f});
    const Eigen::Quaternionf ea = ToEigen(a), eb = ToEigen(b), er = ToEigen(ref);
    const Eigen::AngleAxisf rel(ea.conjugate() * eb);
    const Eigen::Vector3f expected = er.conjugate() * (rel.angle() * rel.axis());
    const NdArray<float, 3> v = QuaternionToRotationVector(RelativeRotation_Reference(a, b, ref));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[size_t(i)], expected[i], 2e-6f);
}

}  // namespace rotation_vector_test
}  // namespace tavik
