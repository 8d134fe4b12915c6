/*
 * Compares StressDampingWork, which handles eight tetrahedra in one call, with a reference that
 * computes one lane at a time in double. Mesh supplies the elements, Damp runs the kernel into
 * fresh outputs, and Lane rebuilds the energy, residual and geometric term of a single lane from
 * the strain difference between u and v. Displacements and stiffness are indexed by lane, but
 * elements and weights by element id, so lane k always goes with element kIds[k]. Finite
 * differences of the reference then give the expected derivatives.
 */
#include <gtest/gtest.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/materials/stress_damping_work.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/jittered_tets.h"

namespace tavik::fem {
namespace stress_damping_work_test {

using B = BatchTypes<8>;
using Real = B::Real;
using Element = tetrahedral::Pk3DElement<1, 1>;
using Values = ElementValues<8>;
using Hessian = ElementHessian<8>;
using Stiffness = NdArray<Real, 6, 6>;
using Ids = NdArray<int, 8>;
using Vector12 = Eigen::Matrix<double, 12, 1>;
using Matrix12 = Eigen::Matrix<double, 12, 12>;
using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

// A permutation of 0 to 7 in which no lane maps to its own number (lane 0 is element 2, lane 1 is
// element 7), so code that confuses lane and element index goes wrong in every lane.
const Ids kIds{2, 7, 0, 4, 1, 6, 3, 5};
constexpr float kCoefficient = 0.3f;

// Eight tetrahedra with random, positively oriented rest shapes of edge length about one.
struct Mesh {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 4>> connectivity;
    std::vector<Element> elements;

    explicit Mesh(unsigned seed) {
        std::mt19937 rng(seed);
        test::JitteredTets tets = test::MakeJitteredTets(rng, 8, 0.2f, 0.0f);
        coordinates = std::move(tets.coordinates);
        connectivity = std::move(tets.connectivity);
        // The volume rule has one point, which is why the reference reads only entry 0 of the
        // gradients and of the integration weights.
        for (int e = 0; e < 8; ++e)
            elements.emplace_back(e, Span<const NdArray<float, 3>>(coordinates),
                                  Span<const NdArray<int, 4>>(connectivity), tetrahedral::VolumeRule<1>(), true);
    }
    Span<const Element> Elements() const { return elements; }
};

Values RandomDisplacements(unsigned seed, float size) { return test::RandomLanes<Values>(seed, size); }

// Lane k: lambda + 2 mu, lambda, mu of an isotropic material, or (general) that plus a random
// symmetric positive perturbation, different per lane.
Stiffness MakeStiffness(bool general, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Stiffness K{};
    for (int k = 0; k < 8; ++k) {
        // Lane 0 gets lambda 4000 and mu 1500, lane 7 gets 4700 and 1150. With different values in
        // each lane, reading the stiffness of a wrong lane shows up.
        const double lambda = 4000.0 + 100.0 * k, mu = 1500.0 - 50.0 * k;
        Matrix6 M = Matrix6::Zero();
        M.topLeftCorner<3, 3>().setConstant(lambda);
        // For lane 0 the first three diagonal entries become 4000 + 2 * 1500 = 7000 and the last
        // three 1500. Shear takes mu and not 2 mu because the strain vector holds engineering
        // shear, which is already doubled.
        for (int m = 0; m < 3; ++m) M(m, m) += 2 * mu, M(m + 3, m + 3) = mu;
        if (general) {
            // The explicit matrix type stores the random numbers once. Kept as an unevaluated
            // expression, A would draw new numbers each time it is read, and the product below
            // would no longer be symmetric.
            const Matrix6 A = Matrix6::NullaryExpr([&] { return d(rng); });
            M += 300.0 * A * A.transpose();
        }
        // The values are rounded to float here, and Lane later reads these rounded values back, so
        // the reference and the kernel work with the same stiffness.
        for (int m = 0; m < 6; ++m)
            for (int n = 0; n < 6; ++n) K[m][n][k] = float(M(m, n));
    }
    return K;
}

// One lane in double, written from the energy's definition.
struct Lane {
    Eigen::Matrix<double, 4, 3> G;  // row a: grad N_a
    double w = 0;
    Matrix6 K;
    double c = kCoefficient;
    Vector12 u, v;

    // The element passed in must be the one that lane k refers to, since only u, v and the
    // stiffness are picked by k. Entry 3 * a + i of the twelve displacements is component i of
    // node a.
    Lane(const Element& e, const Values& uu, const Values& vv, const Stiffness& stiffness, int k) {
        for (int a = 0; a < 4; ++a)
            for (int j = 0; j < 3; ++j) G(a, j) = e.basisGradients[0][a][j];
        w = e.integrationWeights[0];
        for (int m = 0; m < 12; ++m) u[m] = uu[m][k], v[m] = vv[m][k];
        for (int m = 0; m < 6; ++m)
            for (int n = 0; n < 6; ++n) K(m, n) = stiffness[m][n][k];
    }
    // The deformation gradient is the identity plus the sum over the nodes of displacement times
    // gradient, so zero displacements give exactly the identity.
    Eigen::Matrix3d F(const Vector12& x) const {
        Eigen::Matrix3d f = Eigen::Matrix3d::Identity();
        for (int a = 0; a < 4; ++a) f += x.segment<3>(3 * a) * G.row(a);
        return f;
    }
    // (00, 11, 22, 12, 02, 01), engineering shear
    Vector6 Strain(const Vector12& x) const {
        const Eigen::Matrix3d C = F(x).transpose() * F(x);
        // Normal strains carry the factor one half, shear entries do not, since C(0, 1) is already
        // twice the tensor strain. Stretching x by 1.1 gives C(0, 0) = 1.21 and a first entry of
        // 0.105.
        return {0.5 * (C(0, 0) - 1), 0.5 * (C(1, 1) - 1), 0.5 * (C(2, 2) - 1), C(1, 2), C(0, 2), C(0, 1)};
    }
    Vector6 Stress(const Vector12& x) const { return c * K * (Strain(x) - Strain(v)); }
    // Stress already contains the coefficient and the strain difference, so this is half of w * c
    // * dE^T K dE with dE = E(x) - E(v). It is zero at x = v.
    double Energy(const Vector12& x) const { return 0.5 * w * Stress(x).dot(Strain(x) - Strain(v)); }
    Eigen::Matrix3d Stress3(const Vector12& x) const {
        const Vector6 s = Stress(x);
        Eigen::Matrix3d S;
        // Puts the six stress entries back into a symmetric matrix in the strain order: s[3] is
        // entry 12, s[4] is 02 and s[5] is 01. Unlike shear strain, shear stress needs no factor.
        S << s[0], s[5], s[4], s[5], s[1], s[3], s[4], s[3], s[2];
        return S;
    }
    // Analytic derivative of Energy with respect to x while v stays fixed; it relies on K being
    // symmetric. The tests differentiate it once more to get the reference Hessian.
    Vector12 Residual(const Vector12& x) const {
        const Eigen::Matrix3d P = F(x) * Stress3(x);
        Vector12 r;
        for (int a = 0; a < 4; ++a) r.segment<3>(3 * a) = w * P * G.row(a).transpose();
        return r;
    }
    // the geometric term with a given stress: w G_a^T S G_b on the diagonal of block (a, b)
    Matrix12 Geometric(const Eigen::Matrix3d& S) const {
        Matrix12 H = Matrix12::Zero();
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                H.block<3, 3>(3 * a, 3 * b) = w * (G.row(a) * S * G.row(b).transpose())(0, 0) * Eigen::Matrix3d::Identity();
        return H;
    }
};

template <typename F>
auto CentralDifference(const Vector12& x, double h, F&& f) {
    using Out = decltype(f(x));
    // A function returning a 1x1 matrix gives a 1x12 row, one returning twelve entries gives a
    // 12x12 matrix whose column m is the derivative by displacement m. The function must return an
    // Eigen type, so a plain scalar has to be wrapped.
    Eigen::Matrix<double, Out::RowsAtCompileTime == 1 ? 1 : 12, 12> D;
    for (int m = 0; m < 12; ++m) {
        Vector12 p = x, q = x;
        p[m] += h;
        q[m] -= h;
        D.col(m) = (f(p) - f(q)) / (2 * h);
    }
    return D;
}

struct Outputs {
    B::Double objective{};
    Values residual{};
    Hessian hessian{};

    Vector12 R(int k) const {
        Vector12 r;
        for (int m = 0; m < 12; ++m) r[m] = residual[m][k];
        return r;
    }
    Matrix12 H(int k) const {
        Matrix12 h;
        // The Hessian is stored flat by rows: entry 13 is row 1, column 1.
        for (int e = 0; e < 144; ++e) h(e / 12, e % 12) = hessian[e][k];
        return h;
    }
    // Compares bit-exact results without a tolerance. A NaN in either operand makes the two
    // unequal, so a broken run cannot pass as a match.
    bool operator==(const Outputs& o) const {
        for (int k = 0; k < 8; ++k) {
            if (objective[k] != o.objective[k]) return false;
            for (int m = 0; m < 12; ++m)
                if (residual[m][k] != o.residual[m][k]) return false;
            for (int e = 0; e < 144; ++e)
                if (hessian[e][k] != o.hessian[e][k]) return false;
        }
        return true;
    }
};

// Tests fill this by position as project, geometric, isotropic. Empty braces mean the exact form:
// no projection, geometric term on, general reading of K.
struct Flags {
    bool project = false, geometric = true, isotropic = false;
    float coefficient = kCoefficient;
};

Outputs Damp(const Mesh& mesh, const Values& u, const Values& v, const Stiffness& K, Flags f,
            Span<const float> weights = {}) {
    Outputs out;
    EXPECT_TRUE(StressDampingWork(kIds, mesh.Elements(), u, v, &out.objective, &out.residual, &out.hessian, f.project,
                                  f.geometric, f.coefficient, K, f.isotropic, weights));
    return out;
}

// Energy, residual and exact Hessian (geometric term, no projection) against the double energy,
// its central differences and the central differences of the double residual; without the
// geometric term the Hessian lacks exactly that term. Isotropic stiffness read both ways agrees.
TEST(StressDampingWork, MatchesDoubleReferenceAndFiniteDifferences) {
    const Mesh mesh(5);
    const Values u = RandomDisplacements(1, 0.08f), v = RandomDisplacements(2, 0.08f);
    struct Case {
        const char* name;
        bool general, isotropic;
    };
    for (const Case& c : {Case{"general", true, false}, Case{"isotropic as general", false, false},
                          Case{"isotropic", false, true}}) {
        SCOPED_TRACE(c.name);
        const Stiffness K = MakeStiffness(c.general, 3);
        const Outputs exact = Damp(mesh, u, v, K, {false, true, c.isotropic});
        const Outputs gaussNewton = Damp(mesh, u, v, K, {false, false, c.isotropic});
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const Lane lane(mesh.elements[size_t(kIds[k])], u, v, K, k);
            const double energy = lane.Energy(lane.u);
            EXPECT_NEAR(exact.objective[k], energy, 1e-4 * std::abs(energy) + 1e-9);
            const Vector12 r = CentralDifference(lane.u, 1e-6, [&](const Vector12& x) {
                // The energy is wrapped in a 1x1 matrix to suit CentralDifference, and the
                // resulting row is transposed into a column like the residual.
                return Eigen::Matrix<double, 1, 1>(lane.Energy(x));
            }).transpose();
            EXPECT_LE((exact.R(k) - r).cwiseAbs().maxCoeff(), 2e-3 * r.cwiseAbs().maxCoeff());
            // Leaving out the geometric term changes the Hessian only, so both runs must have the
            // same residual.
            EXPECT_LE((gaussNewton.R(k) - r).cwiseAbs().maxCoeff(), 2e-3 * r.cwiseAbs().maxCoeff());
            // Differentiates the analytic residual once instead of the energy twice, which keeps
            // the rounding error of the quotient small.
            const Matrix12 H = CentralDifference(lane.u, 1e-5, [&](const Vector12& x) { return lane.Residual(x); });
            const double scale = H.cwiseAbs().maxCoeff();
            EXPECT_LE((exact.H(k) - H).cwiseAbs().maxCoeff(), 2e-3 * scale);
            const Matrix12 geometric = lane.Geometric(lane.Stress3(lane.u));
            // The geometric term must reach one percent of the Hessian's size, above the tolerance
            // of 0.2 percent. Otherwise the next check could not tell whether the term had been
            // left out.
            EXPECT_GT(geometric.cwiseAbs().maxCoeff(), 1e-2 * scale);
            EXPECT_LE((gaussNewton.H(k) - (H - geometric)).cwiseAbs().maxCoeff(), 2e-3 * scale);
            // mirrored blocks are exact transposes
            const Matrix12 h = exact.H(k);
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b)
                    EXPECT_TRUE((h.block<3, 3>(3 * b, 3 * a) == h.block<3, 3>(3 * a, 3 * b).transpose()));
        }
    }
}

// The flag rules: u = v, a zero coefficient, a Hessian alone without the geometric term (v is
// not read), isotropic reading of K, and weights.
TEST(StressDampingWork, FlagAndInputRules) {
    const Mesh mesh(8);
    const Values u = RandomDisplacements(4, 0.08f), v = RandomDisplacements(5, 0.08f);
    const Stiffness K = MakeStiffness(false, 9);

    const Outputs still = Damp(mesh, u, u, K, {false, true, false});
    const Outputs stillGaussNewton = Damp(mesh, u, u, K, {false, false, false});
    EXPECT_TRUE(still == stillGaussNewton);  // S = 0: no geometric term
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(still.objective[k], 0.0);
        EXPECT_EQ(still.R(k).cwiseAbs().maxCoeff(), 0.0);
        // The Hessian does not vanish with the stress: the part built from K alone remains at u =
        // v.
        EXPECT_GT(still.H(k).cwiseAbs().maxCoeff(), 0.0);
    }

    Flags zero;
    zero.coefficient = 0.0f;
    const Outputs none = Damp(mesh, u, v, K, zero);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(none.objective[k], 0.0);
        EXPECT_EQ(none.R(k).cwiseAbs().maxCoeff(), 0.0);
        EXPECT_EQ(none.H(k).cwiseAbs().maxCoeff(), 0.0);
    }

    // Any use of v would spread NaN into the Hessian, and NaN never compares equal, so the
    // comparison below would fail. Objective and residual are not requested because they depend on
    // v.
    Values nan;
    for (Real& x : nan) x = Real(std::numeric_limits<float>::quiet_NaN());
    Hessian fromV{}, fromNan{};
    for (bool project : {false, true}) {
        StressDampingWork(kIds, mesh.Elements(), u, v, nullptr, nullptr, &fromV, project, false, kCoefficient, K, false, {});
        StressDampingWork(kIds, mesh.Elements(), u, nan, nullptr, nullptr, &fromNan, project, false, kCoefficient, K, false,
                          {});
    }
    for (int e = 0; e < 144; ++e)
        for (int k = 0; k < 8; ++k) EXPECT_EQ(fromV[e][k], fromNan[e][k]);

    // the isotropic reading uses K[0][1] and K[3][3] alone
    Stiffness other = K;
    // Only lambda at [0][1] and mu at [3][3] keep their values. The rest is overwritten with
    // unrelated numbers, for example 40 at [5][5], which would change the result if they were
    // read.
    for (int m = 0; m < 6; ++m)
        for (int n = 0; n < 6; ++n)
            if (!(m == 0 && n == 1) && !(m == 3 && n == 3)) other[m][n] = Real(float(7 * m + n));
    EXPECT_TRUE(Damp(mesh, u, v, K, {true, true, true}) == Damp(mesh, u, v, other, {true, true, true}));

    const std::vector<float> ones(8, 1.0f);
    std::vector<float> scaled(8, 2.0f);
    // Weights are looked up by element id: kIds[4] is 1, so clearing entry 1 switches off lane 4.
    scaled[size_t(kIds[4])] = 0.0f;
    EXPECT_TRUE(Damp(mesh, u, v, K, {}) == Damp(mesh, u, v, K, {}, ones));
    const Outputs plain = Damp(mesh, u, v, K, {}), weighted = Damp(mesh, u, v, K, {}, scaled);
    for (int k = 0; k < 8; ++k) {
        const double s = k == 4 ? 0.0 : 2.0;  // a power of two scales exactly
        EXPECT_EQ(weighted.objective[k], s * plain.objective[k]);
        EXPECT_EQ(weighted.R(k), s * plain.R(k));
        EXPECT_EQ(weighted.H(k), s * plain.H(k));
    }
}

// With projection the geometric term takes S when every lane's S is positive definite, and
// otherwise every lane's S rebuilt with its eigenvalues raised to 2^-23.
TEST(StressDampingWork, ProjectedGeometricTerm) {
    const Mesh mesh(12);
    const Stiffness K = MakeStiffness(true, 4);
    const Values v{};
    // uniform stretch of every lane: E positive definite, so S = c K E is too for this K
    Values stretched{};
    Values mixed = RandomDisplacements(6, 0.08f);
    for (int k = 0; k < 8; ++k) {
        const Element& e = mesh.elements[size_t(kIds[k])];
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < 3; ++i) stretched[3 * a + i][k] = 0.05f * e.nodes[a][i];
    }
    EXPECT_TRUE(Damp(mesh, stretched, v, K, {true, true, false}) == Damp(mesh, stretched, v, K, {false, true, false}));

    const Outputs projected = Damp(mesh, mixed, v, K, {true, true, false});
    const Outputs gaussNewton = Damp(mesh, mixed, v, K, {false, false, false});
    int clamped = 0;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const Lane lane(mesh.elements[size_t(kIds[k])], mixed, v, K, k);
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(lane.Stress3(lane.u));
        // Eigen sorts the eigenvalues in ascending order, so looking at the first is enough to
        // count a lane as having an indefinite or negative stress.
        clamped += eig.eigenvalues()[0] < 0;
        const Eigen::Vector3d l = eig.eigenvalues().cwiseMax(1.1920929e-07);
        const Eigen::Matrix3d S = eig.eigenvectors() * l.asDiagonal() * eig.eigenvectors().transpose();
        const Matrix12 expected = gaussNewton.H(k) + lane.Geometric(S);
        EXPECT_LE((projected.H(k) - expected).cwiseAbs().maxCoeff(), 1e-4 * expected.cwiseAbs().maxCoeff());
        EXPECT_EQ(projected.R(k), gaussNewton.R(k));
    }
    // At least one lane must have had a negative eigenvalue, or the comparison above would never
    // have exercised the raised eigenvalues.
    EXPECT_GT(clamped, 0);
}

}  // namespace stress_damping_work_test
}  // namespace tavik::fem
