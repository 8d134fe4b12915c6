/*
 * Compares the energy, residual and Hessian from ShellWork with closed forms, central differences
 * and a scalar double-precision reference. The batch test calls ShellWork directly with eight
 * lanes; the other tests go through Evaluate, which runs one stencil in lane 0. ShellWork adds to
 * what its outputs already hold, so Evaluate zeroes them first and the batch test subtracts its
 * start values. Throughout, entry 3n + c is component c of local vertex n, and Hessians are 18 by
 * 18 in row-major order.
 */
#include <gtest/gtest.h>
#include <tavik_core/elements/shell_work.h>

#include "support/lane_arrays.h"
#include "support/rod_shell_references.h"

#include <Eigen/Dense>

#include <cmath>
#include <vector>

namespace tavik::fem {
namespace shell_work_test {

using test::LaneArray;
using test::LaneOf;
using test::MaxAbs;
using Vec3f = NdArray<float, 3>;
using Values = ShellLocalValues<8>;
using Hess = ShellHessian<8>;
using Obj = BatchTypes<8>::Double;

// One stencil on its own six nodes: the triangle, then the far vertices (-1 where missing).
struct Stencil {
    std::vector<Vec3f> X;
    // Each slot is an index into X; -1 in one of the last three marks an edge without a neighbour.
    std::array<int, 6> slots{0, 1, 2, 3, 4, 5};
    // Ordered by slot, not by node index, and kept at full length when a far vertex is missing.
    std::vector<double> u = std::vector<double>(18, 0.0), previous = std::vector<double>(18, 0.0);
};

struct Params {
    // The defaults give an undamped, unprojected evaluation with all terms active. Setting lambda
    // and mu to zero leaves bending alone, and setting alpha and beta to zero leaves the membrane
    // alone.
    float lambda = 2, mu = 3, alpha = 0.7f, beta = 1.3f, k = 0;
    bool project = false, previous = false;
    // A false flag makes Evaluate pass a null pointer for that output, whose entries in Out then
    // stay zero.
    bool objective = true, residual = true, hessian = true;
};

struct Out {
    double energy = 0;
    std::vector<double> residual, hessian;
};

// a curved patch: a triangle and three neighbours that bend away from its plane
Stencil CurvedPatch() {
    Stencil s;
    s.X = {{0, 0, 0}, {1, 0.1f, 0.05f}, {0.15f, 0.95f, -0.03f}, {1.1f, 1.05f, 0.25f}, {-0.85f, 0.9f, 0.18f}, {0.8f, -0.9f, 0.12f}};
    return s;
}

// the curved patch moved by a smooth displacement
Stencil DeformedPatch() {
    Stencil s = CurvedPatch();
    for (int n = 0; n < 6; ++n)
        for (int c = 0; c < 3; ++c) {
            // The phases vary with both vertex and component, so the displacement is no rigid
            // motion and both strains are non-zero.
            s.u[3 * n + c] = 0.08 * std::sin(1.7 * n + 2.3 * c + 0.4);
            // Differs from u, so switching damping on changes the result.
            s.previous[3 * n + c] = 0.05 * std::cos(1.1 * n + 0.7 * c);
        }
    return s;
}

// Runs the one-lane instance on the stencil. The outputs must start at zero because ShellWork
// accumulates into them; otherwise the returned values would include the start.
Out Evaluate(const Stencil& s, const Params& p) {
    NdArray<int, 6, 1> stencil;
    for (int k = 0; k < 6; ++k) stencil[size_t(k)][0] = s.slots[k];
    Obj obj{};
    Values res{}, u = LaneArray<18>({s.u}), prev = LaneArray<18>({s.previous});
    Hess H{};
    EXPECT_TRUE(ShellWork<1>(stencil, s.X, u, p.objective ? &obj : nullptr, p.residual ? &res : nullptr,
                             p.hessian ? &H : nullptr, p.lambda, p.mu, p.alpha, p.beta, p.project, p.k,
                             p.previous ? &prev : nullptr));
    return {obj[0], LaneOf(res, 0), LaneOf(H, 0)};
}

// Converts the stencil to the reference's form, where a flag instead of an index marks a missing
// vertex.
test::ShellStencil<double> ReferenceStencil(const Stencil& s, bool previous) {
    test::ShellStencil<double> r;
    for (int k = 0; k < 6; ++k) {
        // A missing vertex borrows node 0's position only to avoid indexing with -1; the flag set
        // below marks it as absent.
        const Vec3f& p = s.X[s.slots[k] < 0 ? 0 : s.slots[k]];
        r.X[k] = {p[0], p[1], p[2]};
    }
    for (int i = 0; i < 3; ++i) r.missing[i] = s.slots[3 + i] < 0;
    for (int v = 0; v < 18; ++v) {
        r.u[v] = s.u[v];
        r.previous[v] = s.previous[v];
    }
    r.hasPrevious = previous;
    return r;
}

// Central differences of f, which takes an entry q and a signed step. The results are stored one q
// after another, so with m outputs the derivative of output i by entry q is at m * q + i; for an
// energy m is 1 and the result is the gradient.
std::vector<double> Differenced(const std::function<std::vector<double>(int, double)>& f, int n, double h) {
    std::vector<double> d;
    for (int q = 0; q < n; ++q) {
        const std::vector<double> a = f(q, h), b = f(q, -h);
        for (size_t i = 0; i < a.size(); ++i) d.push_back((a[i] - b[i]) / (2 * h));
    }
    return d;
}

void ExpectClose(const std::vector<double>& actual, const std::vector<double>& expected, double relative) {
    ASSERT_EQ(actual.size(), expected.size());
    // The tolerance scales with the largest expected entry, not entry by entry, so small entries
    // are not held to precision that the large ones have rounded away. The floor keeps it positive
    // when everything expected is zero: a relative 1e-5 then allows 1e-8.
    const double tol = relative * std::max(MaxAbs(expected), 1e-3);
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "entry " << i;
}

// Eigen maps column-major by default, so this is the transpose of the row-major input. Its user
// symmetrises the matrix, which makes the two equivalent.
Eigen::MatrixXd Matrix(const std::vector<double>& H) { return Eigen::Map<const Eigen::MatrixXd>(H.data(), 18, 18); }

double SmallestEigenvalue(const std::vector<double>& H) {
    const Eigen::MatrixXd M = Matrix(H);
    // The solver returns eigenvalues in increasing order, so entry 0 is the smallest. Symmetrising
    // first removes rounding differences between the triangles, since the solver reads only one of
    // them.
    return Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(0.5 * (M + M.transpose())).eigenvalues()(0);
}

// Energy with displacement entry q shifted by h, on a copy, so the caller's stencil keeps its
// state between differences.
std::vector<double> Energy(const Stencil& s, const Params& p, int q, double h) {
    Stencil m = s;
    m.u[q] += h;
    return {Evaluate(m, p).energy};
}

std::vector<double> Residual(const Stencil& s, const Params& p, int q, double h) {
    Stencil m = s;
    m.u[q] += h;
    return Evaluate(m, p).residual;
}

// columns q of the differenced residual as a row-major matrix
std::vector<double> DifferencedHessian(const Stencil& s, const Params& p, double h) {
    const std::vector<double> d = Differenced([&](int q, double hh) { return Residual(s, p, q, hh); }, 18, h);
    std::vector<double> H(324);
    // Differenced stores by column, q first, so the indices are swapped here: the change of
    // residual 5 with entry 2 moves from d[18 * 2 + 5] to H[18 * 5 + 2].
    for (int q = 0; q < 18; ++q)
        for (int i = 0; i < 18; ++i) H[18 * i + q] = d[18 * q + i];
    return H;
}

TEST(ShellWork, StretchHingeAndDampingMatchTheirClosedForms) {
    // right triangle stretched by 1.1 along its first edge, lambda 2, mu 3, no neighbours
    Stencil tri;
    tri.X = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.slots = {0, 1, 2, -1, -1, -1};
    tri.u[3] = 0.1;
    const Out o = Evaluate(tri, Params{});
    // The only strain is (1.1^2 - 1) / 2 = 0.105 along the first edge. With area 0.5 the energy is
    // 0.5 * (2 / 2 + 3) * 0.105^2 = 0.02205.
    EXPECT_NEAR(o.energy, 0.02205, 1e-6);
    // The stresses are (2 + 2 * 3) * 0.105 = 0.84 along the first edge and 2 * 0.105 = 0.21 across
    // it. Vertex 1 gets 0.5 * 1.1 * 0.84 = 0.462 in x and vertex 2 gets 0.5 * 0.21 = 0.105 in y;
    // vertex 0 balances both.
    const double expected[18] = {-0.462, -0.105, 0, 0.462, 0, 0, 0, 0.105, 0};
    for (int v = 0; v < 18; ++v) EXPECT_NEAR(o.residual[v], expected[v], 1e-6) << v;

    // hinge: legs 2 and 1, the neighbour across the first leg folded by theta; with the ghosts
    // flat, II = diag(0, 2 L2 tan(theta / 2)) and the energy is (alpha + beta) tan^2 L1 / L2
    const double theta = 0.2, t = std::tan(theta / 2);
    Stencil hinge;
    // No slot refers to the two nodes at (9, 9, 9), so reading a missing neighbour's position
    // would show up in the energy.
    hinge.X = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {9, 9, 9}, {9, 9, 9}, {1, -1, 0}};
    hinge.slots = {0, 1, 2, -1, -1, 5};
    // Entries 16 and 17 are y and z of slot 5. They move the far vertex from (1, -1, 0) to (1,
    // -cos(theta), sin(theta)), a turn about the first leg that keeps its distance from the hinge.
    hinge.u[16] = 1 - std::cos(theta);
    hinge.u[17] = std::sin(theta);
    const Params bending{.lambda = 0, .mu = 0, .alpha = 0.7f, .beta = 1.3f};
    EXPECT_NEAR(Evaluate(hinge, bending).energy, 2 * (0.7 + 1.3) * t * t, 1e-6);

    // a previous state equal to the current one: energy / (1 + k), residual unchanged
    Stencil same = DeformedPatch();
    same.previous = same.u;
    const Out a = Evaluate(same, Params{}), b = Evaluate(same, Params{.k = 0.5f, .previous = true});
    EXPECT_NEAR(b.energy, a.energy / 1.5, 1e-5 * a.energy);
    ExpectClose(b.residual, a.residual, 1e-5);
}

TEST(ShellWork, ResidualAndHessiansMatchDifferences) {
    struct Row {
        const char* name;
        Stencil s;
        Params p;
    };
    Stencil missing = DeformedPatch();
    // Far vertices 0 and 2 are absent, so their displacement entries must have zero residual and
    // zero differenced energy.
    missing.slots = {0, 1, 2, -1, 4, -1};
    const Row rows[] = {{"all terms", DeformedPatch(), Params{}},
                        {"damped", DeformedPatch(), Params{.k = 0.8f, .previous = true}},
                        {"missing neighbours", missing, Params{}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Out o = Evaluate(row.s, row.p);
        // float energies of order 0.1 differenced over 1e-3
        ExpectClose(o.residual, Differenced([&](int q, double h) { return Energy(row.s, row.p, q, h); }, 18, 1e-3), 5e-3);
    }
    // membrane alone: the exact Hessian
    const Params membrane{.alpha = 0, .beta = 0};
    // Only the membrane Hessian is compared with differences on the deformed patch; the bending
    // part is a Gauss-Newton approximation, which differs from the true second derivative once the
    // bending strain is non-zero.
    ExpectClose(Evaluate(DeformedPatch(), membrane).hessian, DifferencedHessian(DeformedPatch(), membrane, 1e-3), 5e-3);
    // bending alone where the bending strain vanishes (a rigid rotation): Gauss-Newton is exact
    Stencil rotated = CurvedPatch();
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    for (int n = 0; n < 6; ++n) {
        const Eigen::Vector3d X(rotated.X[n][0], rotated.X[n][1], rotated.X[n][2]);
        // ShellWork takes displacements, so the rotated position has the original one subtracted.
        const Eigen::Vector3d d = R * X - X;
        for (int c = 0; c < 3; ++c) rotated.u[3 * n + c] = d[c];
    }
    const Params bending{.lambda = 0, .mu = 0};
    const Out b = Evaluate(rotated, bending);
    EXPECT_LT(std::abs(b.energy), 1e-9);
    // Gauss-Newton leaves out the bending stress times the second derivative of the strain. That
    // term vanishes with the strain, so here differences of the residual give the same matrix.
    ExpectClose(b.hessian, DifferencedHessian(rotated, bending, 1e-3), 1e-2);
}

TEST(ShellWork, ProjectionMakesTheMembraneStressPositive) {
    // Scales all six vertices about the origin by f. The membrane strain is then (f^2 - 1) / 2
    // times the rest metric: -0.255 for f = 0.7 and 0.22 for f = 1.2, of one sign in every
    // direction.
    const auto scaled = [](double f) {
        Stencil s = CurvedPatch();
        for (int n = 0; n < 6; ++n)
            for (int c = 0; c < 3; ++c) s.u[3 * n + c] = (f - 1) * s.X[n][c];
        return s;
    };
    // compressed: indefinite without projection, PSD (rigid motions at zero) with it
    const Stencil compressed = scaled(0.7);
    const double scale = MaxAbs(Evaluate(compressed, Params{}).hessian);
    EXPECT_LT(SmallestEigenvalue(Evaluate(compressed, Params{}).hessian), -1e-3 * scale);
    // The bound lies slightly below zero because rigid motions have eigenvalue zero, which
    // single-precision rounding can push to either side.
    EXPECT_GT(SmallestEigenvalue(Evaluate(compressed, Params{.project = true}).hessian), -1e-5 * scale);
    // membrane only, compressed: the same
    EXPECT_LT(SmallestEigenvalue(Evaluate(compressed, Params{.alpha = 0, .beta = 0}).hessian), -1e-3 * scale);
    EXPECT_GT(SmallestEigenvalue(Evaluate(compressed, Params{.alpha = 0, .beta = 0, .project = true}).hessian), -1e-5 * scale);
    // stretched: both principal stresses positive, projection changes nothing but rounding
    const Stencil stretched = scaled(1.2);
    ExpectClose(Evaluate(stretched, Params{.project = true}).hessian, Evaluate(stretched, Params{}).hessian, 1e-5);
    // undeformed, all moduli zero: nothing, and under projection only the 2^-23 geometric blocks
    // 2 a g(i, j) I of the stress 2^-23 Abar^-1
    const Params none{.lambda = 0, .mu = 0, .alpha = 0, .beta = 0};
    const Stencil rest = CurvedPatch();
    EXPECT_EQ(MaxAbs(Evaluate(rest, none).hessian), 0.0);
    Params projectedNone = none;
    projectedNone.project = true;
    const std::vector<double> H = Evaluate(rest, projectedNone).hessian;
    Eigen::Vector3d X[3];
    for (int n = 0; n < 3; ++n) X[n] = {rest.X[n][0], rest.X[n][1], rest.X[n][2]};
    const Eigen::Vector3d t1 = X[1] - X[0], t2 = X[2] - X[0];
    Eigen::Matrix2d Ab;
    Ab << t1.dot(t1), t1.dot(t2), t1.dot(t2), t2.dot(t2);
    const double a = 0.5 * std::sqrt(Ab.determinant());
    // The stress floor that projection leaves when all moduli are zero; ldexp(1, -23) is the
    // single-precision machine epsilon.
    const Eigen::Matrix2d S = std::ldexp(1.0, -23) * Ab.inverse();
    // g(i, j) is grad_i^T S grad_j with the hat function gradients (-1, -1), (1, 0) and (0, 1) in
    // edge coordinates. Each row sums to zero, so a translation produces no force.
    const double g[3][3] = {{S(0, 0) + 2 * S(0, 1) + S(1, 1), -(S(0, 0) + S(0, 1)), -(S(0, 1) + S(1, 1))},
                            {-(S(0, 0) + S(0, 1)), S(0, 0), S(0, 1)},
                            {-(S(0, 1) + S(1, 1)), S(0, 1), S(1, 1)}};
    for (int i = 0; i < 18; ++i)
        for (int j = 0; j < 18; ++j) {
            // Only the nine triangle entries take part, and only equal components couple; the rows
            // and columns of the far vertices must stay zero.
            const double expect = (i < 9 && j < 9 && i % 3 == j % 3) ? 2 * a * g[i / 3][j / 3] : 0;
            // The tolerance is scaled by 2^-23 as well, since the entries have that size and an
            // ordinary absolute tolerance would accept a zero matrix.
            EXPECT_NEAR(H[18 * i + j], expect, 1e-4 * std::ldexp(1.0, -23)) << i << ", " << j;
        }
}

// Runs the W = 8 instance on eight stencils of one mesh (stencil l on nodes 6l to 6l+5, lane 3
// all -1) over outputs that already hold `start`.
struct Batch {
    std::vector<Vec3f> X;
    NdArray<int, 6, 8> stencil{};
    std::vector<std::vector<double>> u, previous;
    // The same stencils with local slots 0 to 5, as the reference needs them; lane 3 has an entry
    // here too, but it is not evaluated.
    std::vector<Stencil> single;
};

Batch MakeBatch() {
    Batch b;
    for (int l = 0; l < 8; ++l) {
        Stencil s = DeformedPatch();
        for (int n = 0; n < 6; ++n) {
            // Each lane gets its own offset and displacement scale, so values mixed up between
            // lanes would change the results.
            for (int c = 0; c < 3; ++c) s.X[n][c] += 0.1f * float(l) * float(c + 1);
            for (int c = 0; c < 3; ++c) s.u[3 * n + c] *= 1 + 0.2 * l;
        }
        // Lane 5 lacks one neighbour and lane 6 all three, so full and partial stencils run in the
        // same batch.
        if (l == 5) s.slots = {0, 1, 2, -1, 4, 5};
        if (l == 6) s.slots = {0, 1, 2, -1, -1, -1};
        for (int n = 0; n < 6; ++n) {
            b.X.push_back(s.X[n]);
            // Local slots become mesh indices: vertex 4 of lane 2 is node 16. Missing slots stay
            // -1 and do not get the lane offset.
            b.stencil[size_t(n)][l] = l == 3 ? -1 : (s.slots[n] < 0 ? -1 : 6 * l + n);
        }
        b.u.push_back(s.u);
        b.previous.push_back(s.previous);
        b.single.push_back(s);
    }
    return b;
}

TEST(ShellWork, EightLanesMatchOneLaneTheReferenceAndLeaveOthersAlone) {
    const Batch b = MakeBatch();
    for (const Params& p : {Params{}, Params{.project = true}, Params{.k = 0.3f, .previous = true}}) {
        SCOPED_TRACE(testing::Message() << "project " << p.project << " damped " << p.previous);
        // a non-symmetric start: lower blocks end as the transposes of the upper ones
        Hess H, H1;
        // Every lane starts with the same pattern, which lets the single-lane run below begin from
        // identical values whichever lane it repeats.
        for (int e = 0; e < 324; ++e) H[size_t(e)] = test::Lane8(0.25f * float(e % 7) - float(e % 5));
        const float sentinel = 7.0f;
        Obj obj(sentinel);
        Values res = test::Filled<18>(sentinel);
        const Values prev = LaneArray<18>(b.previous);
        EXPECT_TRUE(ShellWork<8>(b.stencil, b.X, LaneArray<18>(b.u), &obj, &res, &H, p.lambda, p.mu, p.alpha, p.beta,
                                 p.project, p.k, p.previous ? &prev : nullptr));
        for (int l = 0; l < 8; ++l) {
            SCOPED_TRACE(testing::Message() << "lane " << l);
            Hess start;
            for (int e = 0; e < 324; ++e) start[size_t(e)] = test::Lane8(0.25f * float(e % 7) - float(e % 5));
            if (l == 3) {
                // six -1 slots add nothing, even under projection
                EXPECT_EQ(obj[l], sentinel);
                EXPECT_EQ(LaneOf(res, l), std::vector<double>(18, sentinel));
                EXPECT_TRUE(test::SameLaneBits(H, l, start, l));
                continue;
            }
            NdArray<int, 6, 1> one;
            // The single-lane run keeps the mesh indices and the whole node array, so it gathers
            // the same nodes as lane l did.
            for (int n = 0; n < 6; ++n) one[size_t(n)][0] = b.stencil[size_t(n)][l];
            // Bitwise equality needs the same start value, because a floating-point sum rounds
            // according to what it is added to.
            H1 = start;
            Obj obj1(sentinel);
            Values res1 = test::Filled<18>(sentinel);
            const Values prev1 = LaneArray<18>({b.previous[l]});
            ShellWork<1>(one, b.X, LaneArray<18>({b.u[l]}), &obj1, &res1, &H1, p.lambda, p.mu, p.alpha, p.beta, p.project,
                         p.k, p.previous ? &prev1 : nullptr);
            EXPECT_EQ(test::BitsOf(obj[l]), test::BitsOf(obj1[0]));
            EXPECT_TRUE(test::SameLaneBits(res, l, res1, 0));
            EXPECT_TRUE(test::SameLaneBits(H, l, H1, 0));
            // lower blocks mirror the upper ones
            const std::vector<double> h = LaneOf(H, l), s0 = LaneOf(start, l);
            // The bound 3 * (i / 3) stops before the diagonal block: row 7 is checked for columns
            // 0 to 5. Diagonal blocks keep their non-symmetric start and are not compared here.
            for (int i = 0; i < 18; ++i)
                for (int j = 0; j < 3 * (i / 3); ++j) EXPECT_EQ(h[18 * i + j], h[18 * j + i]);
            // a missing far vertex: its residual entries untouched, its Hessian rows unchanged
            for (int f = 0; f < 3; ++f)
                if (b.stencil[size_t(3 + f)][l] == -1)
                    for (int c = 0; c < 3; ++c) {
                        const int v = 3 * (3 + f) + c;
                        EXPECT_EQ(res[size_t(v)][l], sentinel);
                        // Starts at the row's own diagonal block, so v = 13 begins at column 12.
                        // Columns further left are overwritten by the mirrored upper blocks and no
                        // longer hold the start values.
                        for (int j = v / 3 * 3; j < 18; ++j) {
                            EXPECT_EQ(h[18 * v + j], s0[18 * v + j]) << v << ", " << j;
                        }
                    }
            // the scalar reference, within single-precision rounding of the largest entries
            const auto ref = test::ShellReference(ReferenceStencil(b.single[l], p.previous),
                                                  test::ShellModuli{p.lambda, p.mu, p.alpha, p.beta}, p.project, double(p.k));
            // The sentinel is subtracted because the energy was added to it.
            EXPECT_NEAR(obj[l] - sentinel, ref.energy, 1e-4 * ref.energy);
            std::vector<double> r = LaneOf(res, l), hh = LaneOf(H, l);
            for (double& x : r) x -= sentinel;
            std::vector<double> added(324), refUpper(324);
            for (int i = 0; i < 18; ++i)
                for (int j = 0; j < 18; ++j) {
                    // the upper blocks gained the element Hessian
                    const bool upper = i / 3 <= j / 3;
                    added[18 * i + j] = upper ? hh[18 * i + j] - s0[18 * i + j] : 0;
                    refUpper[18 * i + j] = upper ? ref.hessian[18 * i + j] : 0;
                }
            ExpectClose(r, ref.residual, 1e-3);
            ExpectClose(added, refUpper, 1e-3);
        }
    }
}

TEST(ShellWork, EdgeCases) {
    const Stencil s = DeformedPatch();
    // requested outputs do not depend on each other
    const Out all = Evaluate(s, Params{});
    // Exact equality is intended: leaving out an output must not change the arithmetic of the
    // others.
    EXPECT_EQ(Evaluate(s, Params{.residual = false, .hessian = false}).energy, all.energy);
    EXPECT_EQ(Evaluate(s, Params{.objective = false, .hessian = false}).residual, all.residual);
    EXPECT_EQ(Evaluate(s, Params{.objective = false, .residual = false}).hessian, all.hessian);
    // With three null outputs the energy is the zero that Evaluate put there.
    EXPECT_EQ(Evaluate(s, Params{.objective = false, .residual = false, .hessian = false}).energy, 0.0);
    // k <= 0 or no previous state: undamped
    for (const Params& p : {Params{.k = 0, .previous = true}, Params{.k = -1, .previous = true}, Params{.k = 0.5f}}) {
        const Out o = Evaluate(s, p);
        EXPECT_EQ(o.energy, all.energy);
        EXPECT_EQ(o.residual, all.residual);
    }
    // rest state and rigid motions: no energy, no residual
    Stencil rest = CurvedPatch();
    // Exactly zero, since with no displacement the current geometry equals the rest geometry.
    EXPECT_EQ(Evaluate(rest, Params{}).energy, 0.0);
    EXPECT_LT(MaxAbs(Evaluate(rest, Params{}).residual), 1e-6);
    // Shifts all vertices by 3.5 in y. Adding the offset rounds the positions, so the energy is
    // only required to be small.
    for (int n = 0; n < 6; ++n) rest.u[3 * n + 1] = 3.5;
    EXPECT_LT(std::abs(Evaluate(rest, Params{}).energy), 1e-6);
    // no neighbours: no bending energy whatever the deformation
    Stencil flat = DeformedPatch();
    // Missing neighbours count as flat, so the second fundamental form vanishes even though the
    // triangle deforms. Zero lambda and mu remove the membrane energy that would otherwise hide
    // this.
    flat.slots = {0, 1, 2, -1, -1, -1};
    EXPECT_LT(std::abs(Evaluate(flat, Params{.lambda = 0, .mu = 0}).energy), 1e-12);
}

}  // namespace shell_work_test
}  // namespace tavik::fem
