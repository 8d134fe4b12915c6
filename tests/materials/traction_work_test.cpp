/*
 * Checks TractionWork, which integrates a pointwise force response over eight elements at once and
 * adds the energy, residual and Hessian to the caller's outputs. A test hands it eight element
 * ids, one per SIMD lane, and a callable that fills scratch values at a quadrature point and flags
 * the lanes that take part. Displacements are indexed by lane, while elements and weights are
 * indexed by element id. Results are compared with double-precision sums, central differences of
 * the residual, or closed-form integrals, and the remaining tests pin down the lane flags and the
 * null outputs.
 */
#include <gtest/gtest.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/elements/traction_work.h>
#include <tavik_core/elements/segment_element.h>
#include <tavik_core/elements/triangle_element.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tavik::fem {
namespace traction_work_test {

using Real = Simd<float, 8>;
using Double = Simd<double, 8>;
using Ids = NdArray<int, 8>;
using Tet = tetrahedral::Pk3DElement<1, 1>;
using Face3 = tetrahedral::Pk3DElementTrace<Tet, 3>;
using Values = TractionValues<Face3, 3>;
using Hessian = TractionHessian<Face3, 3>;
using Vector12 = Eigen::Matrix<double, 12, 1>;
using Matrix12 = Eigen::Matrix<double, 12, 12>;

// A permutation in which no lane number equals its element id (lane 0 holds element 5, lane 1
// element 0). Code that looked up weights or elements by lane instead of by id would therefore
// give wrong numbers here.
const Ids kIds{5, 0, 3, 7, 1, 6, 2, 4};

// Two tetrahedra and their eight faces with the 3-point rule.
struct Faces {
    std::vector<NdArray<float, 3>> coordinates{{0, 0, 0}, {1, 0.1f, 0}, {0.2f, 1, 0}, {0, 0.1f, 1.2f},
                                               {2, 0, 0},  {3, 0, 0.2f}, {2, 1, 0.1f}, {2.1f, 0, 1}};
    // The tets share no node: the first uses coordinates 0 to 3, the second 4 to 7.
    std::vector<NdArray<int, 4>> connectivity{{0, 1, 2, 3}, {4, 5, 6, 7}};
    std::vector<Tet> tets;
    std::vector<Face3> faces;
    Faces() {
        for (int t = 0; t < 2; ++t)
            tets.emplace_back(t, Span<const NdArray<float, 3>>(coordinates), Span<const NdArray<int, 4>>(connectivity),
                              tetrahedral::VolumeRule<1>(), true);
        // A face is built from the address of its tet, so both tets must be in place first;
        // growing the vector afterwards could move them. Face ids run tet by tet: id 5 is face 1
        // of the second tet.
        for (int t = 0; t < 2; ++t)
            for (int f = 0; f < 4; ++f) faces.emplace_back(&tets[size_t(t)], f);
    }
    Span<const Face3> Elements() const { return faces; }
};

// A force field with a non-symmetric Jacobian (a friction-like swirl besides a spring towards the
// origin and a cubic stiffening): f = -k x + A x - beta |x|^2 x, E = k/2 |x|^2 (the conservative
// spring only, for the objective).
constexpr double kSpring = 3.0, kBeta = 0.5;
// Entries (1,2) = 0.8 and (2,1) = -0.2 are neither equal nor opposite, so the matrix has a
// symmetric part as well as a rotational one.
const double kSwirl[3][3] = {{0.0, 1.5, -0.5}, {-1.5, 0.0, 0.8}, {0.5, -0.2, 0.0}};

Eigen::Vector3d Force(const Eigen::Vector3d& x) {
    Eigen::Matrix3d A;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A(i, j) = kSwirl[i][j];
    return -kSpring * x + A * x - kBeta * x.squaredNorm() * x;
}
Eigen::Matrix3d ForceJacobian(const Eigen::Vector3d& x) {
    Eigen::Matrix3d J;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) J(i, j) = kSwirl[i][j];
    // The cubic term -beta |x|^2 x differentiates by the product rule to -beta (|x|^2 I + 2 x
    // x^T). This must stay in step with Force, since the Hessian is checked against differences of
    // Force alone.
    return J - kSpring * Eigen::Matrix3d::Identity() - kBeta * (x.squaredNorm() * Eigen::Matrix3d::Identity() +
                                                              2.0 * x * x.transpose());
}

// The callable over the faces' deformed points: x = rest point + sum over a of N_a u_a, every lane
// whose bit in `activeLanes` is set being active.
struct FieldResponse {
    // Both pointers are borrowed, so the mesh and the displacements must outlive the response.
    const Faces* mesh;
    const Values* u;
    unsigned activeLanes = 0xFF;

    // The sum runs over four nodes although a face has three corners: the trace carries the basis
    // of the whole tet, hence 12 unknowns per lane. `lane` stores them node by node, with node a
    // at entries 3a to 3a + 2.
    Eigen::Vector3d Point(int id, int q, const Vector12& lane) const {
        const Face3& e = mesh->faces[size_t(id)];
        Eigen::Vector3d x;
        for (int i = 0; i < 3; ++i) x[i] = e.quadraturePoints[q][i];
        for (int a = 0; a < 4; ++a) x += e.basisValues[q][a] * lane.segment<3>(3 * a);
        return x;
    }
    void operator()(const Ids& ids, int q, Double* energy, PointForce* force, PointForceJacobian* jacobian,
                    NdArray<bool, 8>& active) const {
        for (int l = 0; l < 8; ++l) {
            // Bit l stands for lane l: 0x04 enables lane 2 only, and 0xA5 enables lanes 0, 2, 5
            // and 7.
            if (!((activeLanes >> l) & 1u)) {
                // garbage in an inactive lane must not reach the outputs
                const float nan = std::numeric_limits<float>::quiet_NaN();
                if (energy) (*energy)[l] = double(nan);
                if (force)
                    for (int i = 0; i < 3; ++i) (*force)[i][l] = nan;
                if (jacobian)
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) (*jacobian)[i][j][l] = nan;
                continue;
            }
            // Skipped lanes never write false, so the flags have to arrive cleared for the mask to
            // take effect.
            active[l] = true;
            Vector12 lane;
            for (int m = 0; m < 12; ++m) lane[m] = (*u)[m][l];
            const Eigen::Vector3d x = Point(ids[l], q, lane);
            if (energy) (*energy)[l] = 0.5 * kSpring * x.squaredNorm();
            const Eigen::Vector3d f = Force(x);
            const Eigen::Matrix3d J = ForceJacobian(x);
            if (force)
                for (int i = 0; i < 3; ++i) (*force)[i][l] = float(f[i]);
            if (jacobian)
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) (*jacobian)[i][j][l] = float(J(i, j));
        }
    }

    // -sum over points of c N_a f(x), in double
    Vector12 Residual(int id, const Vector12& lane, double s) const {
        const Face3& e = mesh->faces[size_t(id)];
        Vector12 r = Vector12::Zero();
        // Uses the same points, weights and basis values as the faces under test, so the
        // comparison isolates the assembly from the quadrature error.
        for (int q = 0; q < 3; ++q) {
            const Eigen::Vector3d f = Force(Point(id, q, lane));
            for (int a = 0; a < 4; ++a) r.segment<3>(3 * a) -= s * e.integrationWeights[q] * e.basisValues[q][a] * f;
        }
        return r;
    }
};

// A fixed seed repeats the same values within a build, and different seeds give the displacements
// and the starting residual unrelated contents.
Values RandomDisplacements(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.2f, 0.2f);
    Values u;
    for (Real& v : u)
        for (int k = 0; k < 8; ++k) v[k] = d(rng);
    return u;
}

// The residual against the force field integrated in double, and the Hessian against the
// residual's central differences: J in every block, so the Hessian is not symmetric.
TEST(TractionWork, HessianIsTheResidualsDerivative) {
    const Faces mesh;
    const Values u = RandomDisplacements(3);
    const FieldResponse response{&mesh, &u};
    // Indexed by element id: lane 0 holds element 5 and so must be scaled by 0.25, not by the
    // leading 1.0.
    const std::vector<float> weights{1.0f, 0.5f, 2.0f, 1.0f, 1.5f, 0.25f, 1.0f, 3.0f};
    // Starting from 1 shows that the energy is added to the old value; the check below subtracts
    // it again.
    Double objective(1.0);
    Values residual{};
    Hessian hessian{};
    EXPECT_TRUE(TractionWork<3>(kIds, mesh.Elements(), &objective, &residual, &hessian, response, weights));
    for (int l = 0; l < 8; ++l) {
        SCOPED_TRACE(l);
        const int id = kIds[l];
        const double s = weights[size_t(id)];
        Vector12 lane;
        for (int m = 0; m < 12; ++m) lane[m] = u[m][l];
        double energy = 0;
        for (int q = 0; q < 3; ++q)
            energy += s * mesh.faces[size_t(id)].integrationWeights[q] * 0.5 * kSpring *
                      response.Point(id, q, lane).squaredNorm();
        EXPECT_NEAR(objective[l] - 1.0, energy, 1e-6 * energy);

        const Vector12 r = response.Residual(id, lane, s);
        Matrix12 H, ours;
        for (int m = 0; m < 12; ++m) {
            Vector12 p = lane, n = lane;
            p[m] += 1e-5;
            n[m] -= 1e-5;
            // Column m holds the change of the residual with unknown m. The step of 1e-5 on both
            // sides gives the divisor 2e-5, and working in double keeps the rounding of the
            // difference far below the tolerance.
            H.col(m) = (response.Residual(id, p, s) - response.Residual(id, n, s)) / 2e-5;
            // The tolerance is relative to the lane's largest residual entry, because single
            // entries may nearly cancel to zero.
            EXPECT_NEAR(residual[m][l], r[m], 1e-5 * r.cwiseAbs().maxCoeff());
        }
        // The Hessian is stored flat, row by row: entry 25 is row 2, column 1. Reading it the
        // other way round would compare the transpose.
        for (int e = 0; e < 144; ++e) ours(e / 12, e % 12) = hessian[e][l];
        EXPECT_LE((ours - H).cwiseAbs().maxCoeff(), 1e-5 * H.cwiseAbs().maxCoeff());
        // Makes sure the example is clearly non-symmetric; otherwise a result that was transposed
        // or symmetrised could pass the comparison above.
        EXPECT_GT((ours - ours.transpose()).cwiseAbs().maxCoeff(), 1e-2 * H.cwiseAbs().maxCoeff());
    }
}

// Flags: no active lane leaves everything and returns false; one active lane changes that lane
// only, whatever the others' scratch holds; a zero weight adds nothing but still counts as active.
TEST(TractionWork, ActiveLanesAndWeights) {
    const Faces mesh;
    const Values u = RandomDisplacements(5);
    struct Case {
        unsigned lanes;
        bool zeroWeight, expected;
    };
    // The third case keeps lane 2 active but gives its element, kIds[2] = 3, zero weight: the call
    // must return true and still leave the numbers alone.
    for (const Case& c : {Case{0x00, false, false}, Case{0x04, false, true}, Case{0x04, true, true},
                          Case{0xA5, false, true}}) {
        SCOPED_TRACE(c.lanes);
        const FieldResponse response{&mesh, &u, c.lanes};
        std::vector<float> weights(8, 1.0f);
        if (c.zeroWeight) weights[size_t(kIds[2])] = 0.0f;
        const Values startR = RandomDisplacements(9);
        Double objective(2.0);
        Values residual = startR;
        Hessian hessian;
        // Gives the 144 entries distinct values that float holds exactly, so an untouched lane can
        // be compared with == below.
        for (int e = 0; e < 144; ++e) hessian[e] = Real(float(e));
        EXPECT_EQ(TractionWork<3>(kIds, mesh.Elements(), &objective, &residual, &hessian, response, weights),
                  c.expected);
        for (int l = 0; l < 8; ++l) {
            const bool changes = ((c.lanes >> l) & 1u) && !(c.zeroWeight && l == 2);
            int changed = objective[l] != 2.0;
            // NaN compares unequal to everything, so garbage leaking from an inactive lane counts
            // as a change here too.
            for (int m = 0; m < 12; ++m) changed += residual[m][l] != startR[m][l];
            for (int e = 0; e < 144; ++e) changed += hessian[e][l] != float(e);
            // An inactive lane must keep all 157 values (1 energy, 12 residual, 144 Hessian); an
            // active one needs only one value to differ.
            EXPECT_EQ(changed != 0, changes) << "lane " << l;
            EXPECT_FALSE(std::isnan(objective[l]));
        }
    }
}

// The callable runs once per point in order, with null scratch for outputs not requested.
TEST(TractionWork, CallsPerPointAndRequests) {
    const Faces mesh;
    struct Recorder {
        // Mutable because the call operator is const. The lists are read back from this very
        // object, so TractionWork has to call it and not a copy.
        mutable std::vector<int> points;
        mutable std::vector<int> requests;
        void operator()(const Ids&, int q, Double* e, PointForce* f, PointForceJacobian* j, NdArray<bool, 8>&) const {
            points.push_back(q);
            requests.push_back((e ? 1 : 0) | (f ? 2 : 0) | (j ? 4 : 0));
        }
    };
    // Bits 1, 2 and 4 request energy, residual and Hessian, the same coding the recorder uses:
    // mask 5 passes a null residual and must be recorded as 5 at each point. The recorder flags no
    // lane, so the result is false, yet all three points are still visited.
    for (int mask = 0; mask < 8; ++mask) {
        Recorder recorder;
        Double objective{};
        Values residual{};
        Hessian hessian{};
        EXPECT_FALSE(TractionWork<3>(kIds, mesh.Elements(), mask & 1 ? &objective : nullptr,
                                     mask & 2 ? &residual : nullptr, mask & 4 ? &hessian : nullptr, recorder, {}));
        EXPECT_EQ(recorder.points, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(recorder.requests, std::vector<int>(3, mask));
    }
}

// The same energy E, force f and Jacobian J at every point of every element.
struct ConstantResponse {
    double E;
    NdArray<float, 3> f;
    NdArray<NdArray<float, 3>, 3> J;
    void operator()(const Ids&, int, Double* energy, PointForce* force, PointForceJacobian* jacobian,
                    NdArray<bool, 8>& active) const {
        for (int l = 0; l < 8; ++l) active[l] = true;
        if (energy) *energy = Double(E);
        for (int i = 0; i < 3; ++i) {
            if (force) (*force)[i] = Real(f[i]);
            for (int j = 0; j < 3; ++j)
                if (jacobian) (*jacobian)[i][j] = Real(J[i][j]);
        }
    }
};

// Against closed forms for a constant response: ∫ N_a = measure / nodes and ∫ N_a N_b =
// measure (1 + [a = b]) / 12 on a triangle (every rule from 3 points on is exact for these
// quadratics), measure (1 + [a = b]) / 6 on a segment (2 and 3 points). With Dim 4 (rods) the
// fourth value of every node is never written.
template <typename Element, int Dim>
void ExpectConstantResponseIntegrals(const std::vector<Element>& elements, const std::vector<double>& measures,
                                     double pairDivisor) {
    constexpr int kNodes = Element::kNumNodes, kSize = kNodes * Dim;
    const ConstantResponse response{2.0, {1.0f, -2.0f, 0.5f}, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}};
    const Ids ids{0, 1, 2, 3, 4, 5, 6, 7};
    Double objective(0.0);
    TractionValues<Element, Dim> residual{};
    TractionHessian<Element, Dim> hessian{};
    for (auto& r : residual) r = Real(0.0f);
    for (auto& h : hessian) h = Real(0.0f);
    // The ids are 0 to 7, so the caller must supply at least eight elements and measures. With the
    // empty weight list the expected integrals are unscaled.
    ASSERT_TRUE(TractionWork<Dim>(ids, Span<const Element>(elements.data(), elements.size()), &objective, &residual,
                                  &hessian, response, {}));
    for (int l = 0; l < 8; ++l) {
        const double m = measures[size_t(l)];
        // the rules' constants carry single precision
        const double tol = 1e-5 * m * 10;
        EXPECT_NEAR(objective[l], response.E * m, tol) << l;
        for (int a = 0; a < kNodes; ++a) {
            // A segment of length 3 with f[1] = -2 expects +3 at each of its two nodes: minus the
            // force, times 3 / 2.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(residual[Dim * a + i][l], -response.f[i] * m / kNodes, tol);
            if (Dim == 4) {
                EXPECT_EQ(residual[Dim * a + 3][l], 0.0f);
            }
            for (int b = 0; b < kNodes; ++b) {
                // For a segment of length 3 and divisor 6 this gives 1 on the diagonal (a = b) and
                // 0.5 off it.
                const double NN = m * (a == b ? 2.0 : 1.0) / pairDivisor;
                for (int i = 0; i < Dim; ++i)
                    for (int j = 0; j < Dim; ++j) {
                        const float h = hessian[(Dim * a + i) * kSize + Dim * b + j][l];
                        // Besides expecting zero, this branch keeps index 3 away from the 3 x 3
                        // matrix J.
                        if (i == 3 || j == 3) {
                            EXPECT_EQ(h, 0.0f);
                        } else {
                            EXPECT_NEAR(h, -response.J[i][j] * NN, 10 * tol) << a << b << i << j;
                        }
                    }
            }
        }
    }
}

TEST(TractionWork, TrianglesAndRodSegmentsAgainstClosedForms) {
    std::vector<NdArray<float, 3>> x;
    std::vector<NdArray<int, 3>> triangles;
    std::vector<double> areas;
    for (int t = 0; t < 8; ++t) {
        // Sizes grow from 0.5 to 2.25, so the areas differ between lanes and a mixed-up lane would
        // show.
        const float s = 0.5f + 0.25f * float(t);
        x.push_back({float(t), 0, 0});
        x.push_back({float(t) + s, 0.1f, 0});
        x.push_back({float(t), s, 0.3f * s});
        triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
        const Eigen::Vector3d e1(s, 0.1, 0), e2(0, s, 0.3 * s);
        areas.push_back(0.5 * e1.cross(e2).norm());
    }
    // The spans view the vectors' storage, so they are taken only once the vectors have stopped
    // growing.
    const Span<const NdArray<float, 3>> X(x.data(), x.size());
    const Span<const NdArray<int, 3>> T(triangles.data(), triangles.size());
    std::vector<triangular::Pk2DElement<1, 7>> seven;
    std::vector<triangular::Pk2DElement<1, 3>> three;
    for (int t = 0; t < 8; ++t) {
        seven.emplace_back(t, X, T);
        three.emplace_back(t, X, T);
    }
    ExpectConstantResponseIntegrals<triangular::Pk2DElement<1, 7>, 3>(seven, areas, 12.0);
    ExpectConstantResponseIntegrals<triangular::Pk2DElement<1, 3>, 3>(three, areas, 12.0);

    // a polyline of nine nodes: eight segments of lengths 1, 2, ..., 8
    std::vector<NdArray<float, 3>> nodes{{0, 0, 0}};
    std::vector<double> lengths;
    for (int i = 1; i <= 8; ++i) {
        // Node heights are running sums 0, 1, 3, 6 and so on up to 36, which makes segment e
        // exactly e + 1 long.
        nodes.push_back({nodes.back()[0], nodes.back()[1] + float(i), 0});
        lengths.push_back(i);
    }
    std::vector<segment::Pk1DElement<1, 2>> segments;
    for (int e = 0; e < 8; ++e) segments.emplace_back(e, Span<const NdArray<float, 3>>(nodes.data(), nodes.size()));
    ExpectConstantResponseIntegrals<segment::Pk1DElement<1, 2>, 4>(segments, lengths, 6.0);
}

}  // namespace traction_work_test
}  // namespace tavik::fem
