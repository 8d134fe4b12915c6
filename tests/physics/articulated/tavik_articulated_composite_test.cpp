// A child's composite block carried to its parent's centre, Cp += Φ(d)ᵀ C Φ(d): the row form
// against the entry by entry form bit for bit, and against Eigen's product in double.
#include <articulated/tavik_articulated_composite.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cstring>
#include <random>
#include <vector>

namespace tavik_articulated_composite_test {

using namespace tavik;
using articulated::Block6;

// the entry by entry form: X = C11 S + C12, Y = Sᵀ C11 + C21, Z = C21 S, each sum from its first term on
void ScalarCarried(const Block6& C, const float* d, Block6& Cp) {
    const float S[3][3] = {{0, d[2], -d[1]}, {-d[2], 0, d[0]}, {d[1], -d[0], 0}};
    float X[3][3], Y[3][3], Z[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float x = C[i][3 + j], y = C[3 + i][j], z = 0;
            for (int k = 0; k < 3; ++k) {
                x += C[i][k] * S[k][j];
                y += S[k][i] * C[k][j];
                z += C[3 + i][k] * S[k][j];
            }
            X[i][j] = x, Y[i][j] = y, Z[i][j] = z;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float w = Z[i][j] + C[3 + i][3 + j];
            for (int k = 0; k < 3; ++k) w += S[k][i] * X[k][j];
            Cp[i][j] += C[i][j];
            Cp[i][3 + j] += X[i][j];
            Cp[3 + i][j] += Y[i][j];
            Cp[3 + i][3 + j] += w;
        }
}

Eigen::Matrix<double, 6, 6> ToEigen(const Block6& B) {
    Eigen::Matrix<double, 6, 6> m;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) m(i, j) = B[i][j];
    return m;
}

struct Case {
    Block6 C, Cp;
    float d[3];
};

// random blocks and offsets, then zero ones, -0 entries, a zero offset and huge entries
std::vector<Case> Cases() {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Case> cases;
    for (int k = 0; k < 100; ++k) {
        Case c;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) c.C[i][j] = 10.0f * u(rng), c.Cp[i][j] = u(rng);
        for (float& x : c.d) x = u(rng);
        cases.push_back(c);
    }
    Case zero{};
    cases.push_back(zero);
    Case negative = cases[0];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) negative.C[i][j] = -0.0f, negative.Cp[i][j] = (i + j) % 2 ? -0.0f : 0.0f;
    negative.d[0] = -0.0f;
    cases.push_back(negative);
    Case still = cases[1];
    still.d[0] = still.d[1] = still.d[2] = 0.0f;
    cases.push_back(still);
    Case huge = cases[2];
    for (int i = 0; i < 6; ++i) huge.C[i][i] = 1e30f;
    huge.d[1] = 1e10f;
    cases.push_back(huge);
    return cases;
}

TEST(ArticulatedComposite, CarriedBlockRowFormMatchesTheEntryByEntryFormBitForBit) {
    for (const Case& c : Cases()) {
        Block6 rows = c.Cp, entries = c.Cp;
        articulated::AddCarried(c.C, c.d, rows);
        ScalarCarried(c.C, c.d, entries);
        EXPECT_EQ(std::memcmp(&rows, &entries, sizeof(Block6)), 0) << c.d[0] << " " << c.d[1] << " " << c.d[2];
    }
}

TEST(ArticulatedComposite, CarriedBlockIsPhiTransposedCPhi) {
    const std::vector<Case> cases = Cases();
    for (size_t k = 0; k < 20; ++k) {
        const Case& c = cases[k];
        Block6 out = c.Cp;
        articulated::AddCarried(c.C, c.d, out);
        // Φ(d) = [I -[d]x; 0 I]
        Eigen::Matrix<double, 6, 6> phi = Eigen::Matrix<double, 6, 6>::Identity();
        const Eigen::Vector3d d(c.d[0], c.d[1], c.d[2]);
        Eigen::Matrix3d cross;
        cross << 0, -d.z(), d.y(), d.z(), 0, -d.x(), -d.y(), d.x(), 0;
        phi.block<3, 3>(0, 3) = -cross;
        const Eigen::Matrix<double, 6, 6> expected = ToEigen(c.Cp) + phi.transpose() * ToEigen(c.C) * phi;
        EXPECT_LT((ToEigen(out) - expected).cwiseAbs().maxCoeff(), 1e-4 * (1 + expected.cwiseAbs().maxCoeff())) << k;
    }
}

}  // namespace tavik_articulated_composite_test
