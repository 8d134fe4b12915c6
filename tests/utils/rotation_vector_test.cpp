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

}  // namespace rotation_vector_test
}  // namespace tavik
