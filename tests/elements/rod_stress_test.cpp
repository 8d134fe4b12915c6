#include <gtest/gtest.h>
#include <tavik_core/elements/rod_stress.h>

#include "support/lane_arrays.h"
#include "support/rod_shell_references.h"

#include <Eigen/Dense>

#include <cmath>
#include <vector>

namespace tavik::fem {
namespace rod_stress_test {

using test::LaneArray;
using test::LaneOf;
using test::MaxAbs;
using Vec3f = NdArray<float, 3>;
using Vec3d = Eigen::Vector3d;
using Values = RodLocalValues<8>;
using Hess = RodHessian<8>;
using Obj = BatchTypes<8>::Double;

// A rod with one stencil per node (i, i+1, i+2, the first node repeated past the end), the
// elements' axes (current, reference, previous) and per-stencil local values.
struct Rod {
    std::vector<Vec3f> X, axes, reference, previousAxes;
    std::vector<int> dofs;
    std::vector<int> nodes;  // 3 per stencil
    std::vector<std::vector<double>> u, previous;
};

Vec3d D(const Vec3f& v) { return {v[0], v[1], v[2]}; }
Vec3f F(const Vec3d& v) { return {float(v.x()), float(v.y()), float(v.z())}; }

// Q(t, h) A: the rotation taking unit t onto unit h, applied to A
Vec3d Transport(const Vec3d& t, const Vec3d& h, const Vec3d& A) {
    const double d = t.dot(h);
    const Vec3d v = t.cross(h);
    return d * A + v.cross(A) + v * (v.dot(A) / (1 + d));
}

// A turned about unit t by phi (A perpendicular to t)
Vec3d Turn(const Vec3d& A, const Vec3d& t, double phi) { return std::cos(phi) * A + std::sin(phi) * t.cross(A); }

// Rest nodes X, current nodes x (previous nodes xp); reference axes perpendicular to the rest edges,
// current and previous axes transported onto their edges and turned by twist * (element + 1).
Rod MakeRod(const std::vector<Vec3d>& X, const std::vector<Vec3d>& x, const std::vector<Vec3d>& xp, double twist) {
    Rod r;
    const int n = int(X.size());
    for (const Vec3d& p : X) r.X.push_back(F(p));
    for (int e = 0; e + 1 < n; ++e) {
        const Vec3d t = (X[e + 1] - X[e]).normalized();
        const Vec3d z = std::abs(t.z()) < 0.9 ? Vec3d(0, 0, 1) : Vec3d(1, 0, 0);
        const Vec3d A = (z - z.dot(t) * t).normalized();
        r.reference.push_back(F(A));
        const Vec3d tc = (x[e + 1] - x[e]).normalized(), tp = (xp[e + 1] - xp[e]).normalized();
        r.axes.push_back(F(Turn(Transport(t, tc, A), tc, twist * (e + 1))));
        r.previousAxes.push_back(F(Turn(Transport(t, tp, A), tp, 0.5 * twist * (e + 1))));
    }
    for (int e = 0; e < n; ++e) {
        std::vector<double> u(12), p(12);
        for (int s = 0; s < 3; ++s) {
            const int node = e + s < n ? e + s : e;
            r.nodes.push_back(node);
            for (int c = 0; c < 3; ++c) {
                r.dofs.push_back(4 * node + c);
                u[4 * s + c] = x[node][c] - X[node][c];
                p[4 * s + c] = xp[node][c] - X[node][c];
            }
            r.dofs.push_back(4 * node + 3);
            u[4 * s + 3] = 0.37 * (s + 1);  // angle slots: never read
            p[4 * s + 3] = -0.2;
        }
        r.u.push_back(u);
        r.previous.push_back(p);
    }
    return r;
}

// A wavy rod of n nodes, displaced and twisted.
Rod WavyRod(int n) {
    std::vector<Vec3d> X, x, xp;
    for (int i = 0; i < n; ++i) {
        X.emplace_back(0.9 * i, 0.3 * std::sin(1.3 * i), 0.2 * std::cos(0.7 * i));
        x.push_back(X.back() + Vec3d(0.05 * std::cos(2.1 * i), 0.08 * std::sin(1.1 * i + 0.3), 0.06 * std::sin(0.4 * i)));
        xp.push_back(X.back() + Vec3d(0.02 * std::sin(1.7 * i), -0.03 * std::cos(0.9 * i), 0.04 * std::cos(1.9 * i)));
    }
    return MakeRod(X, x, xp, 0.15);
}

enum class Term { Axial, BendTwist };

struct Params {
    float k = 1000, F1 = 1.5f, F2 = 2.5f, T = 2, c = 0;
    bool project = false, previous = false;
    bool objective = true, residual = true, hessian = true;
};

struct Out {
    double energy = 0;
    std::vector<double> residual, hessian;
    bool result = false;
};

template <int W>
bool Call(const Rod& r, Term term, const Params& p, const NdArray<int, W>& ids, const Values& u, const Values& prev,
          Obj* obj, Values* res, Hess* H) {
    const Values* previous = p.previous ? &prev : nullptr;
    if (term == Term::Axial)
        return RodAxialStress<W>(r.X, u, ids, r.dofs, obj, res, H, p.k, p.project, p.c, previous);
    const Span<const Vec3f> prevAxes = p.previous ? Span<const Vec3f>(r.previousAxes) : Span<const Vec3f>();
    return RodBendTwistStress<W>(r.X, r.axes, r.reference, u, ids, r.dofs, obj, res, H, NdArray<float, 2>{p.F1, p.F2},
                                 p.T, p.c, previous, prevAxes);
}

// one stencil through the W = 1 instance
Out Evaluate(const Rod& r, int stencil, Term term, const Params& p) {
    const NdArray<int, 1> ids{stencil};
    Obj obj{};
    Values res{};
    Hess H{};
    Out o;
    o.result = Call<1>(r, term, p, ids, LaneArray<12>({r.u[stencil]}), LaneArray<12>({r.previous[stencil]}),
                       p.objective ? &obj : nullptr, p.residual ? &res : nullptr, p.hessian ? &H : nullptr);
    o.energy = obj[0];
    o.residual = LaneOf(res, 0);
    o.hessian = LaneOf(H, 0);
    return o;
}

test::RodStencil<double> ReferenceStencil(const Rod& r, int stencil) {
    test::RodStencil<double> s;
    for (int k = 0; k < 3; ++k) {
        const Vec3f& p = r.X[r.nodes[3 * stencil + k]];
        s.X[k] = {p[0], p[1], p[2]};
    }
    const int last = int(r.axes.size()) - 1;
    for (int k = 0; k < 2; ++k) {
        const int e = std::min(r.nodes[3 * stencil + k], last);
        for (int c = 0; c < 3; ++c) {
            s.axes[k][c] = r.axes[e][c];
            s.referenceAxes[k][c] = r.reference[e][c];
            s.previousAxes[k][c] = r.previousAxes[e][c];
        }
    }
    for (int v = 0; v < 12; ++v) {
        s.u[v] = r.u[stencil][v];
        s.previous[v] = r.previous[stencil][v];
    }
    return s;
}

// The rod after increment h along local value q of `stencil`: nodes move and carry the axes of
// the stencil's two elements by parallel transport; values 3 and 7 turn them about their edges.
Rod Incremented(const Rod& r, int stencil, int q, double h) {
    Rod m = r;
    const int* nodes = &r.nodes[3 * stencil];
    Vec3d before[3], after[3];
    for (int s = 0; s < 3; ++s) before[s] = D(r.X[nodes[s]]) + Vec3d(r.u[stencil][4 * s], r.u[stencil][4 * s + 1], r.u[stencil][4 * s + 2]);
    for (int s = 0; s < 3; ++s) after[s] = before[s];
    if (q % 4 != 3) {
        m.u[stencil][q] += h;
        after[q / 4][q % 4] += h;
    }
    for (int edge = 0; edge < 2; ++edge) {
        const Vec3d t = (before[edge + 1] - before[edge]).normalized();
        const Vec3d tStar = (after[edge + 1] - after[edge]).normalized();
        Vec3d A = Transport(t, tStar, D(r.axes[nodes[edge]]));
        if (q == 3 + 4 * edge) A = Turn(A, tStar, h);
        m.axes[nodes[edge]] = F(A);
    }
    return m;
}

TEST(RodAxialStress, StretchedAndCompressedEdgesMatchTheirClosedForms) {
    // rest edge 2 along x, k = 1000, the second node moved by +-0.2
    struct Row {
        double stretch;
        bool project;
        double energy, residual, along, across;
    };
    const double eps = std::ldexp(1.0, -23);
    const Row rows[] = {
        {0.2, false, 11.025, 115.5, 657.5, 52.5},
        {0.2, true, 11.025, 115.5, 657.5, 52.5},
        // E = -0.095, sigma = -95, a = -47.5: indefinite, then floored
        {-0.2, false, 9.025, -85.5, 405 - 47.5, -47.5},
        {-0.2, true, 9.025, -85.5, 405 + eps, eps},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "stretch " << row.stretch << " project " << row.project);
        const Rod rod = MakeRod({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {{0, 0, 0}, {2 + row.stretch, 0, 0}, {4, 0, 0}},
                                {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, 0);
        Params p;
        p.project = row.project;
        const Out o = Evaluate(rod, 0, Term::Axial, p);
        EXPECT_TRUE(o.result);
        EXPECT_NEAR(o.energy, row.energy, 1e-5 * row.energy);
        EXPECT_NEAR(o.residual[0], -row.residual, 1e-4);
        EXPECT_NEAR(o.residual[4], row.residual, 1e-4);
        const double H[3][3] = {{row.along, 0, 0}, {0, row.across, 0}, {0, 0, row.across}};
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) {
                // blocks of nodes a (values 0-2) and b (4-6): +B on the diagonal blocks, -B across
                const bool moving = i < 8 && j < 8 && i % 4 < 3 && j % 4 < 3;
                const double expect = moving ? H[i % 4][j % 4] * ((i < 4) == (j < 4) ? 1 : -1) : 0;
                EXPECT_NEAR(o.hessian[12 * i + j], expect, 2e-4 + 1e-6 * std::abs(expect)) << i << ", " << j;
            }
        for (int v : {3, 7, 8, 9, 10, 11}) EXPECT_EQ(o.residual[v], 0.0);
    }
}

// central differences of the W = 1 kernel along every local value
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
    const double tol = relative * std::max(MaxAbs(expected), 1e-3);
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "entry " << i;
}

TEST(RodAxialStress, DerivativesMatchDifferences) {
    const Rod rod = WavyRod(5);
    for (bool damped : {false, true}) {
        SCOPED_TRACE(damped ? "damped" : "undamped");
        Params p;
        p.c = damped ? 0.7f : 0;
        p.previous = damped;
        const Out o = Evaluate(rod, 1, Term::Axial, p);
        const auto moved = [&](int q, double h) {
            Rod m = rod;
            m.u[1][q] += h;
            return Evaluate(m, 1, Term::Axial, p);
        };
        // float energies of order 10 differenced over 1e-3: about 1e-3 relative noise
        const std::vector<double> dE = Differenced([&](int q, double h) { return std::vector<double>{moved(q, h).energy}; }, 12, 1e-3);
        ExpectClose(o.residual, dE, 5e-3);
        // the exact Hessian: differences of the residual
        std::vector<double> dR = Differenced([&](int q, double h) { return moved(q, h).residual; }, 12, 1e-3);
        std::vector<double> Hcols(144);
        for (int q = 0; q < 12; ++q)
            for (int i = 0; i < 12; ++i) Hcols[12 * i + q] = dR[12 * q + i];
        ExpectClose(o.hessian, Hcols, 5e-3);
    }
}

TEST(RodAxialStress, EdgeCases) {
    const Rod rod = WavyRod(6);
    // damping with a previous state equal to the current one: energy / (1 + c), residual unchanged
    Rod same = rod;
    same.previous = same.u;
    Params undamped, damped;
    damped.c = 0.5f;
    damped.previous = true;
    const Out a = Evaluate(same, 2, Term::Axial, undamped), b = Evaluate(same, 2, Term::Axial, damped);
    EXPECT_NEAR(b.energy, a.energy / 1.5, 1e-5 * a.energy);
    ExpectClose(b.residual, a.residual, 1e-5);
    // c <= 0 or no previous state: undamped bit for bit
    for (const Params& p : {Params{.c = 0, .previous = true}, Params{.c = -0.3f, .previous = true}, Params{.c = 0.5f}}) {
        const Out o = Evaluate(rod, 2, Term::Axial, p), u = Evaluate(rod, 2, Term::Axial, undamped);
        EXPECT_EQ(o.energy, u.energy);
        EXPECT_EQ(o.residual, u.residual);
        EXPECT_EQ(o.hessian, u.hessian);
    }
    // the last stencil of an open rod is a single node; no output: false
    EXPECT_FALSE(Evaluate(rod, 5, Term::Axial, undamped).result);
    EXPECT_FALSE(Evaluate(rod, 2, Term::Axial, Params{.objective = false, .residual = false, .hessian = false}).result);
}

// Every output requested alone equals the same output requested with the others, bit for bit.
void ExpectIndependentOutputs(const Rod& rod, int stencil, Term term) {
    const Out all = Evaluate(rod, stencil, term, Params{});
    EXPECT_EQ(Evaluate(rod, stencil, term, Params{.residual = false, .hessian = false}).energy, all.energy);
    EXPECT_EQ(Evaluate(rod, stencil, term, Params{.objective = false, .hessian = false}).residual, all.residual);
    EXPECT_EQ(Evaluate(rod, stencil, term, Params{.objective = false, .residual = false}).hessian, all.hessian);
}

// The W = 8 instance over eight stencils (the last ones inactive, repeated as the assembler pads)
// against the W = 1 instance per stencil: lane by lane bit for bit, outputs added to their
// contents, inactive lanes untouched; then against the scalar reference within rounding.
void ExpectLanesAgree(Term term, const Params& p) {
    const Rod rod = WavyRod(6);
    const NdArray<int, 8> ids{0, 1, 2, 3, 4, 5, 5, 5};
    std::vector<std::vector<double>> u, prev;
    for (int id : ids) {
        u.push_back(rod.u[id]);
        prev.push_back(rod.previous[id]);
    }
    const double sentinel = 7.0;
    Obj obj(sentinel);
    Values res = test::Filled<12>(float(sentinel));
    Hess H = test::Filled<144>(float(sentinel));
    EXPECT_TRUE(Call<8>(rod, term, p, ids, LaneArray<12>(u), LaneArray<12>(prev), &obj, &res, &H));
    const int activeLanes = term == Term::Axial ? 5 : 4;
    for (int l = 0; l < 8; ++l) {
        SCOPED_TRACE(testing::Message() << "lane " << l);
        if (l >= activeLanes) {
            EXPECT_EQ(obj[l], sentinel);
            EXPECT_EQ(LaneOf(res, l), std::vector<double>(12, sentinel));
            EXPECT_EQ(LaneOf(H, l), std::vector<double>(144, sentinel));
            continue;
        }
        Obj obj1(sentinel);
        Values res1 = test::Filled<12>(float(sentinel));
        Hess H1 = test::Filled<144>(float(sentinel));
        Call<1>(rod, term, p, NdArray<int, 1>{ids[l]}, LaneArray<12>({u[l]}), LaneArray<12>({prev[l]}), &obj1, &res1, &H1);
        EXPECT_EQ(test::BitsOf(obj[l]), test::BitsOf(obj1[0]));
        EXPECT_TRUE(test::SameLaneBits(res, l, res1, 0));
        EXPECT_TRUE(test::SameLaneBits(H, l, H1, 0));

        const test::RodStencil<double> s = [&] {
            auto st = ReferenceStencil(rod, ids[l]);
            st.hasPrevious = p.previous;
            return st;
        }();
        const test::StencilResult<double> ref = term == Term::Axial ? test::RodAxialReference(s, double(p.k), p.project, double(p.c))
                                                                     : test::RodBendTwistReference(s, double(p.F1), double(p.F2), double(p.T), double(p.c));
        // single precision against double: the strains are differences of order-one numbers, so
        // the energy keeps about 1e-5 of its relative precision, residual and Hessian a few ulps
        // of their largest entry
        EXPECT_NEAR(obj[l] - sentinel, ref.energy, 1e-4 * std::max(std::abs(ref.energy), 1e-3));
        std::vector<double> r = LaneOf(res, l), h = LaneOf(H, l);
        for (double& x : r) x -= sentinel;
        for (double& x : h) x -= sentinel;
        ExpectClose(r, ref.residual, 2e-4);
        ExpectClose(h, ref.hessian, 2e-4);
    }
}

TEST(RodAxialStress, EightLanesMatchOneLaneAndTheScalarReference) {
    for (const Params& p : {Params{}, Params{.project = true}, Params{.c = 0.4f, .previous = true}}) ExpectLanesAgree(Term::Axial, p);
    ExpectIndependentOutputs(WavyRod(5), 1, Term::Axial);
}

TEST(RodAxialStress, BatchWithoutActiveLaneLeavesOutputsAlone) {
    for (Term term : {Term::Axial, Term::BendTwist}) {
        const Rod rod = WavyRod(4);
        const NdArray<int, 8> ids{3, 3, 3, 3, 3, 3, 3, 3};
        Obj obj(2.0);
        Values res = test::Filled<12>(2.0f);
        Hess H = test::Filled<144>(2.0f);
        std::vector<std::vector<double>> u(8, rod.u[3]);
        EXPECT_FALSE(Call<8>(rod, term, Params{}, ids, LaneArray<12>(u), LaneArray<12>(u), &obj, &res, &H));
        EXPECT_EQ(MaxAbs(LaneOf(res, 0)), 2.0);
        EXPECT_EQ(obj[0], 2.0);
    }
}

TEST(RodBendTwistStress, TwistBendAndDampingMatchTheirClosedForms) {
    const double phi = 0.2, theta = 0.3, tp = std::tan(phi / 2), tb = std::tan(theta / 2);
    // straight rod, the second axis turned by phi about its edge: 1/2 T (2 tan(phi/2))^2
    {
        Rod rod = MakeRod({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0);
        rod.reference = {{0, 1, 0}, {0, 1, 0}};
        rod.axes = {{0, 1, 0}, F(Vec3d(0, std::cos(phi), std::sin(phi)))};
        const Out o = Evaluate(rod, 0, Term::BendTwist, Params{.F1 = 0, .F2 = 0, .T = 2});
        EXPECT_NEAR(o.energy, 0.0402682, 1e-6);
        EXPECT_NEAR(o.energy, 0.5 * 2 * 4 * tp * tp, 1e-6);
        const double slot = 2 * 2 * tp * (1 + tp * tp);
        EXPECT_NEAR(o.residual[7], slot, 1e-5);
        EXPECT_NEAR(o.residual[3], -slot, 1e-5);
    }
    // bending by theta: in the plane normal to m1 (axes z, bend in xy), with unit and half edges;
    // in the other plane (bend in xz, axes carried along)
    struct Row {
        double edge;
        bool otherPlane;
        double expected;
    };
    const float F1 = 1.5f, F2 = 2.5f;
    for (const Row& row : {Row{1, false, 2 * F1 * tb * tb}, Row{0.5, false, 4 * F1 * tb * tb}, Row{1, true, 2 * F2 * tb * tb}}) {
        const double L = row.edge;
        const Vec3d bent = row.otherPlane ? Vec3d(std::cos(theta), 0, std::sin(theta)) : Vec3d(std::cos(theta), std::sin(theta), 0);
        Rod rod = MakeRod({{0, 0, 0}, {L, 0, 0}, {2 * L, 0, 0}}, {{0, 0, 0}, {L, 0, 0}, Vec3d(L, 0, 0) + L * bent},
                          {{0, 0, 0}, {L, 0, 0}, {2 * L, 0, 0}}, 0);
        rod.reference = {{0, 0, 1}, {0, 0, 1}};
        rod.axes = {{0, 0, 1}, row.otherPlane ? F(Vec3d(-std::sin(theta), 0, std::cos(theta))) : Vec3f{0, 0, 1}};
        const Out o = Evaluate(rod, 0, Term::BendTwist, Params{.F1 = F1, .F2 = F2, .T = 2});
        EXPECT_NEAR(o.energy, row.expected, 1e-5 * row.expected) << "edge " << L << " other plane " << row.otherPlane;
    }
    // a previous state equal to the current one: energy / (1 + c), residual unchanged
    Rod rod = WavyRod(5);
    rod.previous = rod.u;
    rod.previousAxes = rod.axes;
    const Out a = Evaluate(rod, 1, Term::BendTwist, Params{}), b = Evaluate(rod, 1, Term::BendTwist, Params{.c = 0.5f, .previous = true});
    EXPECT_NEAR(b.energy, a.energy / 1.5, 1e-5 * a.energy);
    ExpectClose(b.residual, a.residual, 1e-5);
}

TEST(RodBendTwistStress, ResidualMatchesDifferencesUnderTheIncrements) {
    const Rod rod = WavyRod(5);
    for (bool damped : {false, true}) {
        SCOPED_TRACE(damped ? "damped" : "undamped");
        const Params p{.c = damped ? 0.6f : 0.0f, .previous = damped};
        // the float kernel: energies of order 1e-2 differenced over 1e-3
        const Out o = Evaluate(rod, 1, Term::BendTwist, p);
        std::vector<double> dE = Differenced([&](int q, double h) {
            return std::vector<double>{Evaluate(Incremented(rod, 1, q, h), 1, Term::BendTwist, p).energy};
        }, 11, 1e-3);
        std::vector<double> r(o.residual.begin(), o.residual.begin() + 11);
        ExpectClose(r, dE, 1e-2);
        EXPECT_EQ(o.residual[11], 0.0);
        // the double reference, tightly
        test::RodStencil<double> s = ReferenceStencil(rod, 1);
        s.hasPrevious = damped;
        const auto ref = test::RodBendTwistReference(s, double(p.F1), double(p.F2), double(p.T), double(p.c));
        std::vector<double> dRef = Differenced([&](int q, double h) {
            test::RodStencil<double> m = ReferenceStencil(Incremented(rod, 1, q, h), 1);
            m.hasPrevious = damped;
            return std::vector<double>{test::RodBendTwistReference(m, double(p.F1), double(p.F2), double(p.T), double(p.c)).energy};
        }, 11, 1e-3);
        std::vector<double> rRef(ref.residual.begin(), ref.residual.begin() + 11);
        // the incremented rods are stored in float: about 1e-4 relative noise over h = 1e-3
        ExpectClose(rRef, dRef, 2e-3);
    }
}

TEST(RodBendTwistStress, GaussNewtonHessianIsTheDifferencedResidualWhereStrainsVanish) {
    // the current state is the rest state: zero energy and residual, Hessian J^T W J
    Rod rod = WavyRod(5);
    for (auto& u : rod.u)
        for (int s = 0; s < 3; ++s)
            for (int c = 0; c < 3; ++c) u[4 * s + c] = 0;
    rod.axes = rod.reference;
    const Out o = Evaluate(rod, 1, Term::BendTwist, Params{});
    EXPECT_NEAR(o.energy, 0, 1e-9);
    EXPECT_LT(MaxAbs(o.residual), 1e-4);
    EXPECT_GT(MaxAbs(o.hessian), 0.1);
    const std::vector<double> dR = Differenced([&](int q, double h) { return Evaluate(Incremented(rod, 1, q, h), 1, Term::BendTwist, Params{}).residual; }, 11, 1e-3);
    for (int q = 0; q < 11; ++q)
        for (int i = 0; i < 11; ++i)
            EXPECT_NEAR(o.hessian[12 * i + q], dR[12 * q + i], 2e-2 * MaxAbs(o.hessian)) << i << ", " << q;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(o.hessian[12 * i + 11], 0.0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(o.hessian[12 * 11 + i], 0.0);
}

TEST(RodBendTwistStress, EdgeCases) {
    const Rod rod = WavyRod(5);
    const Out base = Evaluate(rod, 1, Term::BendTwist, Params{});
    // stored angle values are never read
    Rod angles = rod;
    for (int v : {3, 7, 11}) angles.u[1][v] += 0.8;
    const Out turned = Evaluate(angles, 1, Term::BendTwist, Params{});
    EXPECT_EQ(turned.energy, base.energy);
    EXPECT_EQ(turned.residual, base.residual);
    EXPECT_EQ(turned.hessian, base.hessian);
    // turning the first axis by a small angle changes the energy by residual slot 3 times it
    const double dphi = 1e-3;
    EXPECT_NEAR(Evaluate(Incremented(rod, 1, 3, dphi), 1, Term::BendTwist, Params{}).energy - base.energy, base.residual[3] * dphi,
                1e-2 * std::abs(base.residual[3] * dphi) + 1e-8);
    // zero stiffnesses contribute nothing
    const Out zero = Evaluate(rod, 1, Term::BendTwist, Params{.F1 = 0, .F2 = 0, .T = 0});
    EXPECT_EQ(zero.energy, 0.0);
    EXPECT_EQ(MaxAbs(zero.residual), 0.0);
    EXPECT_EQ(MaxAbs(zero.hessian), 0.0);
    // damping off for c <= 0, no previous state or no previous axes
    Rod noAxes = rod;
    noAxes.previousAxes.clear();
    for (const auto& [r, p] : {std::pair{rod, Params{.c = 0, .previous = true}}, std::pair{rod, Params{.c = -1, .previous = true}},
                               std::pair{rod, Params{.c = 0.5f}}, std::pair{noAxes, Params{.c = 0.5f, .previous = true}}}) {
        const Out o = Evaluate(r, 1, Term::BendTwist, p);
        EXPECT_EQ(o.energy, base.energy);
        EXPECT_EQ(o.residual, base.residual);
    }
    // the two end stencils of an open rod are inactive
    EXPECT_FALSE(Evaluate(rod, 3, Term::BendTwist, Params{}).result);
    EXPECT_FALSE(Evaluate(rod, 4, Term::BendTwist, Params{}).result);
    ExpectIndependentOutputs(rod, 1, Term::BendTwist);
}

TEST(RodBendTwistStress, EightLanesMatchOneLaneAndTheScalarReference) {
    ExpectLanesAgree(Term::BendTwist, Params{});
    ExpectLanesAgree(Term::BendTwist, Params{.c = 0.4f, .previous = true});
}

}  // namespace rod_stress_test
}  // namespace tavik::fem
