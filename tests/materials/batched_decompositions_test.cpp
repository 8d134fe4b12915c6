/*
 * Checks the batched 3x3 symmetric eigendecomposition and the rotation-variant SVD lane by lane:
 * against hand-made tables, against the relations that define a decomposition, and by comparing
 * bits between calls that must agree. Inputs are written per lane, transposed into the batch
 * layout by Packed (symmetric) or Batch (general), and results are read back as double matrices by
 * Lane. Orthonormality and Det together tell a proper rotation from a reflection. In the SVD tests
 * the call for the values fills the normal eigensystem that the call for the vectors reads, so the
 * values must come first.
 */
#include <gtest/gtest.h>
#include <tavik_core/materials/batched_eigendecomp_sym3x3.h>
#include <tavik_core/materials/batched_svd3x3.h>

#include <array>
#include <cmath>
#include <bit>
#include <cstdint>
#include <random>

namespace tavik {
namespace batched_decompositions_test {

using B = BatchTypes<8>;
using Mat = std::array<double, 9>;  // row-major

// (00, 11, 22, 01, 02, 12) of every lane
B::Real6 Packed(const std::array<std::array<float, 6>, 8>& lanes) {
    // The component index comes first and the lane second, the reverse of the input. The diagonal
    // is stored before the off-diagonal entries, so {1, 2, 3, 0, 0, 0} is diag(1, 2, 3).
    B::Real6 A;
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 6; ++c) A[c][k] = lanes[k][c];
    return A;
}
// Entry p = 3 i + j of one lane. Widening to double keeps the rounding of the checks far below
// that of the float results.
Mat Lane(const B::Real3x3& M, int k) {
    Mat m;
    for (int p = 0; p < 9; ++p) m[p] = M.data()[p][k];
    return m;
}
// Expansion along the first row: +1 for a rotation, -1 for a reflection, which Orthonormality
// cannot tell apart since both give M M^T = I.
double Det(const Mat& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}
// max |M M^T - I|
double Orthonormality(const Mat& m) {
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double dot = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            worst = std::max(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}
// Compares bit patterns, so +0 and -0 count as different and two NaNs with the same bits as equal,
// neither of which holds for ==.
bool SameBits(const B::Real& a, const B::Real& b, int k) { return std::bit_cast<uint32_t>(a[k]) == std::bit_cast<uint32_t>(b[k]); }

// Row n of vectors belongs to values[n], and the values are listed in descending order.
struct EigCase {
    const char* name;
    std::array<float, 6> A;
    std::array<float, 3> values;
    Mat vectors;
};

TEST(BatchedAnalyticalEigendecompSym3x3Test, ClosedFormCases) {
    // Zero and repeated eigenvalues leave the vectors free within their eigenspace, so the table
    // pins one particular right-handed choice. For diag(1, 2, 3) the rows are e2, -e1, e0: without
    // the minus sign the determinant would be -1.
    const EigCase cases[] = {
        {"zero", {0, 0, 0, 0, 0, 0}, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"diag(1, 2, 3)", {1, 2, 3, 0, 0, 0}, {3, 2, 1}, {0, 0, 1, 0, -1, 0, 1, 0, 0}},
        {"diag(1, 1, 2)", {1, 1, 2, 0, 0, 0}, {2, 1, 1}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
        {"2.5 I", {2.5f, 2.5f, 2.5f, 0, 0, 0}, {2.5f, 2.5f, 2.5f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const EigCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::array<float, 6>, 8> lanes;
        lanes.fill(c.A);
        B::Real3 values;
        B::Real3x3 vectors;
        BatchedAnalyticalEigendecompSym3x3<8>(Packed(lanes), values, &vectors);
        for (int k = 0; k < 8; ++k) {
            // the scale s = sum|A| / 6 enters by rounding only
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(values[i][k], c.values[i], 2e-6f * (1.0f + c.values[0]));
            const Mat v = Lane(vectors, k);
            for (int p = 0; p < 9; ++p) EXPECT_NEAR(v[p], c.vectors[p], 1e-6) << p;
        }
    }
}

// random symmetric matrices, lanes of several magnitudes (up to 1e30) and spectra, checked by the
// defining relations: A v_k = l_k v_k, orthonormal right-handed rows, descending values, trace
TEST(BatchedAnalyticalEigendecompSym3x3Test, RandomMatricesSatisfyTheEigenRelations) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // 1e30 squared overflows float and 1e-20 squared falls below its smallest normal value, so
    // these lanes catch a solver that multiplies entries without scaling them first.
    const float magnitudes[8] = {1.0f, 1e-3f, 1e3f, 1e30f, 1.0f, 1e-20f, 7.0f, 1.0f};
    for (int round = 0; round < 20; ++round) {
        std::array<std::array<float, 6>, 8> lanes;
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 6; ++c) lanes[k][c] = magnitudes[k] * u(rng);
        // a nearly double eigenvalue in lane 7
        lanes[7] = {1.0f, 1.0f + 1e-6f, 3.0f, 1e-7f, 0.0f, 0.0f};
        B::Real3 values;
        B::Real3x3 vectors;
        BatchedAnalyticalEigendecompSym3x3<8>(Packed(lanes), values, &vectors);
        for (int k = 0; k < 8; ++k) {
            const auto& a = lanes[k];
            const double A[3][3] = {{a[0], a[3], a[4]}, {a[3], a[1], a[5]}, {a[4], a[5], a[2]}};
            // The largest entry sets the tolerances: a fixed 1e-5 would accept almost anything for
            // the lane at 1e-20 and reject mere rounding in the lane at 1e30.
            double scale = 0.0;
            for (float x : a) scale = std::max(scale, std::abs(double(x)));
            const Mat v = Lane(vectors, k);
            EXPECT_LT(Orthonormality(v), 1e-5) << k;
            EXPECT_NEAR(Det(v), 1.0, 1e-5) << k;
            EXPECT_GE(values[0][k], values[1][k]);
            EXPECT_GE(values[1][k], values[2][k]);
            EXPECT_NEAR(double(values[0][k]) + values[1][k] + values[2][k], A[0][0] + A[1][1] + A[2][2], 1e-5 * scale);
            for (int n = 0; n < 3; ++n)
                for (int i = 0; i < 3; ++i) {
                    const double Av = A[i][0] * v[3 * n] + A[i][1] * v[3 * n + 1] + A[i][2] * v[3 * n + 2];
                    // float rounding of the cubic's roots: about 1e-6 of the matrix scale, but
                    // sqrt(eps) of it for the nearly double eigenvalue of lane 7 (a double root of
                    // the cubic moves by the square root of its perturbation)
                    const double tolerance = (k == 7 ? 5e-4 : 2e-5) * scale;
                    EXPECT_NEAR(Av, values[n][k] * v[3 * n + i], tolerance) << "lane " << k << " vector " << n;
                }
        }
    }
}

// A lane's result must not depend on the batch width. The eigenvalues are compared in all eight
// lanes at each width, so the N = 4 and N = 1 calls are also expected to fill the lanes beyond N;
// the vectors are compared between N = 8 and N = 4 for lanes 0 to 3.
TEST(BatchedAnalyticalEigendecompSym3x3Test, NarrowBatchesMatchLaneByLaneAndNullVectorsAreUntouched) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::array<std::array<float, 6>, 8> lanes;
    for (auto& lane : lanes)
        for (float& x : lane) x = u(rng);
    lanes[2] = {1, 1, 1, 0, 0, 0};  // needs the perpendicular fallback
    const B::Real6 A = Packed(lanes);
    B::Real3 v8, v4, v1;
    B::Real3x3 e8, e4, e1;
    BatchedAnalyticalEigendecompSym3x3<8>(A, v8, &e8);
    BatchedAnalyticalEigendecompSym3x3<4>(A, v4, &e4);
    BatchedAnalyticalEigendecompSym3x3<1>(A, v1, &e1);
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(SameBits(v8[i], v4[i], k) && SameBits(v8[i], v1[i], k));
            if (k < 4) {
                for (int c = 0; c < 3; ++c) EXPECT_TRUE(SameBits(e8[i][c], e4[i][c], k));
            }
        }
    B::Real3x3 untouched;
    for (auto& x : untouched._values) x = B::Real(42.0f);
    B::Real3 values;
    BatchedAnalyticalEigendecompSym3x3<8>(A, values, nullptr);
    for (const auto& x : untouched._values) EXPECT_EQ(x[0], 42.0f);
}

// F as the lanes of a batch
B::Real3x3 Batch(const std::array<Mat, 8>& lanes) {
    // Narrows to float, so a reconstruction has to be compared with Lane(F, k) and not with the
    // double input.
    B::Real3x3 F;
    for (int k = 0; k < 8; ++k)
        for (int p = 0; p < 9; ++p) F.data()[p][k] = float(lanes[k][p]);
    return F;
}

// Four normal deviates scaled to unit length are a uniformly distributed unit quaternion (w, x, y,
// z), written out here as a row-major matrix; (1, 0, 0, 0) gives the identity.
Mat Rotation(std::mt19937& rng) {
    std::normal_distribution<double> n;
    double q[4] = {n(rng), n(rng), n(rng), n(rng)};
    const double s = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& x : q) x /= s;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

// The rows of VT are the right singular vectors. U and VT are both rotations, so sigma[2] carries
// the sign of det F.
struct SvdCase {
    const char* name;
    Mat F;
    std::array<float, 3> sigma;
    Mat U, VT;
};

TEST(BatchedRotationVariantSvd3x3Test, ClosedFormCases) {
    const Mat I = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The mirror has determinant -1, which goes into sigma[2] = -1 while U and VT stay the
    // identity. For F = 0 any pair of rotations reconstructs F; the table fixes U as a quarter
    // turn about x.
    const SvdCase cases[] = {
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, {1, 0, 0, 0, 0, -1, 0, 1, 0}, I},
        {"identity", I, {1, 1, 1}, I, I},
        {"mirror", {1, 0, 0, 0, 1, 0, 0, 0, -1}, {1, 1, -1}, I, I},
        {"diag(3, 2, 1)", {3, 0, 0, 0, 2, 0, 0, 0, 1}, {3, 2, 1}, I, I},
    };
    for (const SvdCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<Mat, 8> lanes;
        lanes.fill(c.F);
        const B::Real3x3 F = Batch(lanes);
        B::Real3 sigma;
        BatchedRotationVariantSvdNormalEigensystem3x3<8> system;
        B::Real3x3 U, VT;
        BatchedRotationVariantSvdVals3x3<8>(F, sigma, system);
        BatchedRotationVariantSvdVecs3x3<8>(F, system, U, VT);
        for (int k = 0; k < 8; ++k) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(sigma[i][k], c.sigma[i], 3e-6f);
            // EXPECT_NEAR cannot see the sign of a zero, so a sigma[2] of -0 is ruled out here for
            // the case that expects 0.
            EXPECT_FALSE(std::signbit(sigma[2][k]) && c.sigma[2] == 0.0f);
            for (int p = 0; p < 9; ++p) {
                EXPECT_NEAR(U.data()[p][k], c.U[p], 1e-6) << p;
                EXPECT_NEAR(VT.data()[p][k], c.VT[p], 1e-6) << p;
            }
        }
    }
}

// random, inverted, flat, rank-one and rotated F: U diag(sigma) V^T = F with rotations U, V,
// sorted values with the sign of det F on sigma2; both ways to V^T agree bit for bit
TEST(BatchedRotationVariantSvd3x3Test, RandomMatricesAreReconstructedByRotations) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    for (int round = 0; round < 20; ++round) {
        std::array<Mat, 8> lanes;
        for (auto& lane : lanes)
            for (double& x : lane) x = u(rng);
        const Mat R = Rotation(rng);
        lanes[1] = R;
        for (int p = 6; p < 9; ++p) lanes[2][p] = lanes[2][p - 3];  // rank two
        // The outer product of (1, 2, 3) and (0.5, 1, 1.5), with integer division giving the row:
        // p = 5 gives 3 * 0.5 * 2 = 3. The values are exact in float, so rounding does not raise
        // the rank.
        for (int p = 0; p < 9; ++p) lanes[3][p] = (p % 3 + 1) * 0.5 * (p / 3 + 1);          // rank one
        for (int p = 0; p < 3; ++p) std::swap(lanes[4][p], lanes[4][p + 3]);               // inverted
        const B::Real3x3 F = Batch(lanes);
        B::Real3 sigma, sigma2;
        BatchedRotationVariantSvdNormalEigensystem3x3<8> system;
        B::Real3x3 U, VT, VT2;
        BatchedRotationVariantSvdVals3x3<8>(F, sigma, system);
        BatchedRotationVariantSvdVecs3x3<8>(F, system, U, VT);
        BatchedRotationVariantSvdValsAndVT3x3<8>(F, sigma2, VT2);
        for (int k = 0; k < 8; ++k) {
            const Mat f = Lane(F, k), Uk = Lane(U, k), Vk = Lane(VT, k);
            double scale = 0.0;
            for (double x : f) scale = std::max(scale, std::abs(x));
            EXPECT_LT(Orthonormality(Uk), 1e-4) << k;
            EXPECT_LT(Orthonormality(Vk), 1e-5) << k;
            EXPECT_NEAR(Det(Uk), 1.0, 1e-4);
            EXPECT_NEAR(Det(Vk), 1.0, 1e-5);
            const double s[3] = {sigma[0][k], sigma[1][k], sigma[2][k]};
            EXPECT_GE(s[0], s[1]);
            EXPECT_GE(s[1], std::abs(s[2]) - 1e-6 * scale);
            // Lanes 2 and 3 have determinant zero, where the sign of sigma2 means nothing, so
            // near-singular lanes are left out.
            if (std::abs(Det(f)) > 1e-3) {
                EXPECT_EQ(s[2] < 0, Det(f) < 0) << k;
            }
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // s[2] keeps its sign in the product: two rotations alone cannot reproduce an
                    // F with a negative determinant.
                    double USV = 0.0;
                    for (int m = 0; m < 3; ++m) USV += Uk[3 * i + m] * s[m] * Vk[3 * m + j];
                    // float rounding through F^T F: about 1e-6 of |F|, but sqrt(eps) of it where
                    // a singular value is zero (lanes 2 and 3), being the root of an eigenvalue
                    const double tolerance = (k == 2 || k == 3 ? 1e-3 : 2e-5) * scale;
                    EXPECT_NEAR(USV, f[3 * i + j], tolerance) << "lane " << k;
                }
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBits(sigma[i], sigma2[i], k));
            for (int p = 0; p < 9; ++p) EXPECT_TRUE(SameBits(VT.data()[p], VT2.data()[p], k));
        }
        // the rotation: sigma = 1 and U V^T = R
        const Mat U1 = Lane(U, 1), V1 = Lane(VT, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(sigma[i][1], 1.0f, 1e-5f);
            for (int j = 0; j < 3; ++j) {
                double UVT = 0.0;
                for (int m = 0; m < 3; ++m) UVT += U1[3 * i + m] * V1[3 * m + j];
                EXPECT_NEAR(UVT, R[3 * i + j], 1e-5);
            }
        }
    }
}

}  // namespace batched_decompositions_test
}  // namespace tavik
