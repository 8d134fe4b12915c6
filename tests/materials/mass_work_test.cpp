/*
 * Checks the mass matrices and the gravity and inertia work of linear tetrahedra and triangles
 * against closed forms evaluated in double with Eigen. Mesh builds the same eight tetrahedra
 * twice: the one-point elements serve gravity and supply the volume for the closed forms, the
 * four-point ones serve inertia and the mass matrices. The work functions take eight element ids
 * and their results come back per lane, so each check first maps lane k to its element and then
 * looks up weight, volume and coordinates by element.
 */
#include <gtest/gtest.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/elements/triangle_element.h>
#include <tavik_core/materials/mass_work.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "support/jittered_tets.h"

namespace tavik::fem {
namespace mass_work_test {

using B = BatchTypes<8>;
using Real = B::Real;
using Ids = NdArray<int, 8>;
using Tet1 = tetrahedral::Pk3DElement<1, 1>;
using Tet4 = tetrahedral::Pk3DElement<1, 4>;
using Matrix12 = Eigen::Matrix<double, 12, 12>;
using Vector12 = Eigen::Matrix<double, 12, 1>;

// A permutation of the eight elements. Only lane 1 matches its element number, so mixing up lane
// and element picks the wrong element's data in the others.
const Ids kIds{6, 1, 4, 0, 7, 3, 5, 2};
constexpr float kDensity = 1200.0f;

// Eight random tetrahedra with both rules.
struct Mesh {
    // Element e has its own four nodes, 4 e to 4 e + 3; the gravity test reads the coordinates on
    // that basis.
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 4>> connectivity;
    std::vector<Tet1> one;
    std::vector<Tet4> four;
    Mesh() {
        std::mt19937 rng(4);
        test::JitteredTets tets = test::MakeJitteredTets(rng, 8, 0.2f, 1.0f);
        coordinates = std::move(tets.coordinates);
        connectivity = std::move(tets.connectivity);
        // The spans only view the members, so these must be filled before the elements are built.
        const Span<const NdArray<float, 3>> x(coordinates);
        const Span<const NdArray<int, 4>> c(connectivity);
        for (int e = 0; e < 8; ++e) {
            one.emplace_back(e, x, c, tetrahedral::VolumeRule<1>(), true);
            four.emplace_back(e, x, c, tetrahedral::VolumeRule<4>(), true);
        }
    }
    // the closed form of the consistent mass: density V (1 + delta_ij) / 20 on each component
    Matrix12 Mass(int e, double scale = 1.0) const {
        // Entries are density V / 10 on the diagonal and density V / 20 between nodes, so a row
        // sums to (2 + 1 + 1 + 1) / 20 = 1/4 of the element's mass.
        Matrix12 M = Matrix12::Zero();
        const double V = one[size_t(e)].integrationWeights[0];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                M.block<3, 3>(3 * i, 3 * j) = scale * kDensity * V * (i == j ? 2.0 : 1.0) / 20.0 * Eigen::Matrix3d::Identity();
        return M;
    }
};

NdArray<Real, 12> Random(unsigned seed) { return test::RandomLanes<NdArray<Real, 12>>(seed, 0.3f); }
Vector12 Lane(const NdArray<Real, 12>& u, int k) {
    Vector12 v;
    for (int m = 0; m < 12; ++m) v[m] = u[m][k];
    return v;
}

// Consistent mass matrices against the closed form; listed elements only, twice when listed
// twice; a zero weight leaves a zero matrix.
TEST(MassWork, MassMatricesAgainstClosedForm) {
    const Mesh mesh;
    // The matrices start at zero because the function adds to them, which is how element 3, listed
    // twice, ends up with twice its mass.
    std::vector<NdArray<float, 12, 12>> all(8, NdArray<float, 12, 12>{}), listed(8, NdArray<float, 12, 12>{});
    std::vector<float> weights{1.0f, 2.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 3.0f};
    ComputeMassMatrixPerElement<Tet4>(mesh.four, kDensity, Span<NdArray<float, 12, 12>>(all), {}, {});
    const std::vector<int> ids{3, 1, 3, 2};
    // Weights are looked up by element and not by position in ids: element 3 takes weights[3] = 1
    // both times, for a factor of 2, element 1 takes 2 and element 2 takes 0.
    ComputeMassMatrixPerElement<Tet4>(mesh.four, kDensity, Span<NdArray<float, 12, 12>>(listed), ids, weights);
    for (int e = 0; e < 8; ++e) {
        const double times = e == 3 ? 2.0 * weights[3] : e == 1 || e == 2 ? weights[size_t(e)] : 0.0;
        const Matrix12 expectedAll = mesh.Mass(e), expectedListed = mesh.Mass(e, times);
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 12; ++c) {
                EXPECT_NEAR(all[size_t(e)][r][c], expectedAll(r, c), 1e-5 * expectedAll.maxCoeff()) << e;
                // The bound comes from the full mass, since the expected matrix is zero for
                // element 2 and for the unlisted elements and would give a zero tolerance.
                EXPECT_NEAR(listed[size_t(e)][r][c], expectedListed(r, c), 1e-5 * expectedAll.maxCoeff()) << e;
            }
    }
}

// Gravity: the potential -density g.(X + u) V at the point, its gradient -density g V / 4 per node
// whatever u; inertia: density c / 2 d^T M d / density and its gradient c M d with the closed-form
// mass; u equal to the target gives exact zeros; nothing requested does nothing.
TEST(MassWork, GravityAndInertiaAgainstClosedForms) {
    const Mesh mesh;
    const NdArray<Real, 12> u = Random(1), target = Random(2);
    const NdArray<float, 3> gravity{0.5f, -9.81f, 1.0f};
    const std::vector<float> weights{1.0f, 0.5f, 2.0f, 1.0f, 0.0f, 1.5f, 1.0f, 0.25f};
    const float coefficient = 2500.0f;

    // Starting at 1 shows that the work is added to the objective and does not replace it; the
    // checks below subtract it again.
    B::Double gObjective(1.0), iObjective(1.0);
    NdArray<Real, 12> gResidual{}, iResidual{};
    EXPECT_TRUE((GravityWork<8, Tet1>(kIds, mesh.one, u, &gObjective, Span<Real>(gResidual), gravity, kDensity, weights)));
    EXPECT_TRUE((InertiaWork<8, Tet4>(kIds, mesh.four, u, target, &iObjective, Span<Real>(iResidual), kDensity,
                                     coefficient, weights)));
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const int e = kIds[k];
        const double s = weights[size_t(e)], V = s * mesh.one[size_t(e)].integrationWeights[0];
        const Vector12 ul = Lane(u, k), d = ul - Lane(target, k);
        // p is the centroid of the deformed tetrahedron: at the single point each of the four
        // shape functions is 1/4.
        Eigen::Vector3d p = Eigen::Vector3d::Zero(), g(gravity[0], gravity[1], gravity[2]);
        for (int a = 0; a < 4; ++a)
            p += 0.25 * (Eigen::Vector3d(mesh.coordinates[size_t(4 * e + a)][0], mesh.coordinates[size_t(4 * e + a)][1],
                                         mesh.coordinates[size_t(4 * e + a)][2]) +
                         ul.segment<3>(3 * a));
        const double potential = -kDensity * V * g.dot(p);
        // In lane 2, which holds element 4 with weight 0, the relative part of the tolerance is
        // zero and only the 1e-9 is left.
        EXPECT_NEAR(gObjective[k] - 1.0, potential, 1e-5 * std::abs(potential) + 1e-9);
        for (int m = 0; m < 12; ++m) EXPECT_NEAR(gResidual[m][k], -kDensity * g[m % 3] * V / 4, 1e-5 * kDensity * 10 * V + 1e-9);

        // Mass already contains the density, which is divided out here and put back in the energy
        // and the gradient.
        const Matrix12 M = mesh.Mass(e, s) / kDensity;
        const double inertia = 0.5 * kDensity * coefficient * d.dot(M * d);
        EXPECT_NEAR(iObjective[k] - 1.0, inertia, 1e-5 * std::abs(inertia) + 1e-9);
        const Vector12 r = kDensity * coefficient * M * d;
        for (int m = 0; m < 12; ++m) EXPECT_NEAR(iResidual[m][k], r[m], 1e-5 * r.cwiseAbs().maxCoeff() + 1e-9);
        // A zero weight must add nothing at all, so the starting value has to survive exactly.
        if (s == 0.0) {
            EXPECT_EQ(gObjective[k], 1.0);
            EXPECT_EQ(iObjective[k], 1.0);
        }
    }

    B::Double objective(3.0);
    // Starting from target instead of zeros makes an overwritten residual visible as well as an
    // added one.
    NdArray<Real, 12> residual = target;
    EXPECT_TRUE((InertiaWork<8, Tet4>(kIds, mesh.four, u, u, &objective, Span<Real>(residual), kDensity, coefficient, {})));
    // With neither an objective nor a residual to fill, the call reports false.
    EXPECT_FALSE((InertiaWork<8, Tet4>(kIds, mesh.four, u, target, nullptr, {}, kDensity, coefficient, {})));
    EXPECT_FALSE((GravityWork<8, Tet1>(kIds, mesh.one, u, nullptr, {}, gravity, kDensity, {})));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(objective[k], 3.0);
        for (int m = 0; m < 12; ++m) EXPECT_EQ(residual[m][k], target[m][k]);
    }
}

// Triangles: gravity with the centroid's basis, inertia with the three-point rule and the 9 x 9
// consistent mass density A (1 + delta_ij) / 12, against those closed forms.
TEST(MassWork, TrianglesAgainstClosedForms) {
    using Tri1 = triangular::Pk2DElement<1, 1>;
    using Tri3 = triangular::Pk2DElement<1, 3>;
    const std::vector<NdArray<float, 3>> x{{0, 0, 0}, {1, 0.2f, 0}, {0.1f, 1, 0.3f}, {2, 0, 1}};
    const std::vector<NdArray<int, 3>> triangles{{0, 1, 2}, {1, 3, 2}};
    std::vector<Tri1> one;
    std::vector<Tri3> three;
    for (int t = 0; t < 2; ++t) {
        one.emplace_back(t, Span<const NdArray<float, 3>>(x), Span<const NdArray<int, 3>>(triangles));
        three.emplace_back(t, Span<const NdArray<float, 3>>(x), Span<const NdArray<int, 3>>(triangles));
    }
    // Both triangles appear in several lanes, each with its own u; results stay per lane and are
    // not summed over equal ids.
    const NdArray<int, 8> ids{1, 0, 1, 1, 0, 0, 1, 1};
    const NdArray<Real, 12> all = Random(3), allTarget = Random(4);
    NdArray<Real, 9> u, target;
    for (int m = 0; m < 9; ++m) u[m] = all[m], target[m] = allTarget[m];
    const NdArray<float, 3> gravity{1.0f, -9.81f, 0.0f};
    const float coefficient = 400.0f;
    B::Double gObjective{}, iObjective{};
    NdArray<Real, 9> gResidual{}, iResidual{};
    EXPECT_TRUE((GravityWork<8, Tri1>(ids, one, u, &gObjective, Span<Real>(gResidual), gravity, kDensity, {})));
    EXPECT_TRUE((InertiaWork<8, Tri3>(ids, three, u, target, &iObjective, Span<Real>(iResidual), kDensity, coefficient,
                                      {})));
    std::vector<NdArray<float, 9, 9>> masses(2, NdArray<float, 9, 9>{});
    ComputeMassMatrixPerElement<Tri3>(three, kDensity, Span<NdArray<float, 9, 9>>(masses), {}, {});
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const int t = ids[k];
        const double A = one[size_t(t)].integrationWeights[0];
        Eigen::Matrix<double, 9, 9> M = Eigen::Matrix<double, 9, 9>::Zero();
        // Density is left out of M, so the checks below multiply by it. A row sums to (2 + 1 + 1)
        // / 12 = 1/3 of the area.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) M.block<3, 3>(3 * i, 3 * j) = A * (i == j ? 2.0 : 1.0) / 12.0 * Eigen::Matrix3d::Identity();
        Eigen::Matrix<double, 9, 1> d, ul;
        Eigen::Vector3d p = Eigen::Vector3d::Zero(), g(gravity[0], gravity[1], gravity[2]);
        for (int m = 0; m < 9; ++m) d[m] = u[m][k] - target[m][k], ul[m] = u[m][k];
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c) p[c] += (x[size_t(triangles[size_t(t)][a])][c] + ul[3 * a + c]) / 3.0;
        // The tolerance uses |g| |p| and not the potential itself, which can come close to zero
        // when g and p are nearly perpendicular.
        EXPECT_NEAR(gObjective[k], -kDensity * A * g.dot(p), 1e-5 * kDensity * A * g.norm() * p.norm());
        for (int m = 0; m < 9; ++m) EXPECT_NEAR(gResidual[m][k], -kDensity * g[m % 3] * A / 3, 1e-5 * kDensity * 10 * A);
        EXPECT_EQ(gResidual[4][k], gResidual[7][k]);  // nodes 1 and 2 share one product
        const double inertia = 0.5 * kDensity * coefficient * d.dot(M * d);
        EXPECT_NEAR(iObjective[k], inertia, 1e-5 * inertia);
        const Eigen::Matrix<double, 9, 1> r = kDensity * coefficient * M * d;
        for (int m = 0; m < 9; ++m) EXPECT_NEAR(iResidual[m][k], r[m], 1e-5 * r.cwiseAbs().maxCoeff());
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j) EXPECT_NEAR(masses[size_t(t)][i][j], kDensity * M(i, j), 1e-5 * kDensity * A);
    }
}

}  // namespace mass_work_test
}  // namespace tavik::fem
