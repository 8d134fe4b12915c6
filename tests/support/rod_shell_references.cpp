/*
 * Computes reference energies, residuals, Hessians and strain measures for rod and shell stencils
 * in double precision, using forward-mode derivatives instead of hand-derived formulas. Each
 * exported function lifts the input points to double, gives every unknown its own derivative
 * direction, runs the shared geometry templates on those numbers and narrows the results to T at
 * the end. The rod axial and shell membrane terms nest two derivative levels for an exact Hessian;
 * rod bending and twist and shell bending use one level and a Gauss-Newton Hessian. Damping enters
 * as a scaled stiffness and a shifted strain. Matrices are dense, row by row, with 12 or 18
 * unknowns a side.
 */
#include "support/rod_shell_references.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tavik::test {
namespace {

// a value with K forward derivatives; S is a scalar or another Dual
template <typename S, int K>
struct Dual {
    S v{};
    std::array<S, K> d{};
    Dual() = default;
    explicit Dual(double x) : v(S(x)) {}
    // Makes an independent variable: the derivative is 1 along `direction`, which must lie in 0 to
    // K-1, and 0 elsewhere. Seeding both levels, as in N2(N1(x, i), i), leaves the first
    // derivative in d[i].v and the second in d[i].d[j].
    Dual(S value, int direction) : v(value) { d[size_t(direction)] = S(1.0); }
};

// Strips all derivative levels down to the plain double. Branches test this value, so they depend
// on the point alone and not on its derivatives.
double Val(double x) { return x; }
template <typename S, int K>
double Val(const Dual<S, K>& x) {
    return Val(x.v);
}

template <typename S, int K>
Dual<S, K> operator+(const Dual<S, K>& a, const Dual<S, K>& b) {
    Dual<S, K> r;
    r.v = a.v + b.v;
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] + b.d[i];
    return r;
}
template <typename S, int K>
Dual<S, K> operator-(const Dual<S, K>& a, const Dual<S, K>& b) {
    Dual<S, K> r;
    r.v = a.v - b.v;
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] - b.d[i];
    return r;
}
template <typename S, int K>
Dual<S, K> operator-(const Dual<S, K>& a) {
    return Dual<S, K>(0.0) - a;
}
template <typename S, int K>
Dual<S, K> operator*(const Dual<S, K>& a, const Dual<S, K>& b) {
    Dual<S, K> r;
    r.v = a.v * b.v;
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
    return r;
}
template <typename S, int K>
Dual<S, K> operator/(const Dual<S, K>& a, const Dual<S, K>& b) {
    Dual<S, K> r;
    r.v = a.v / b.v;
    // Quotient rule written with the finished quotient r.v. For a = 6, b = 2 and both derivatives
    // 1, r.v is 3 and the derivative (1 - 3) / 2 = -1.
    for (int i = 0; i < K; ++i) r.d[i] = (a.d[i] - r.v * b.d[i]) / b.v;
    return r;
}
template <typename S, int K>
Dual<S, K> sqrt(const Dual<S, K>& a) {
    using std::sqrt;
    Dual<S, K> r;
    r.v = sqrt(a.v);
    // At zero the true divisor 2 sqrt(a) vanishes, so 1 is used instead. For the length of a zero
    // vector the first derivatives of a.v are zero too, and the gradient comes out as 0 rather
    // than NaN.
    const S twice = Val(r.v) > 0 ? S(2.0) * r.v : S(1.0);
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] / twice;
    return r;
}
template <typename S, int K>
Dual<S, K> sin(const Dual<S, K>& a) {
    using std::cos, std::sin;
    Dual<S, K> r;
    // The unqualified calls pick std::sin for a double and the overload here for a nested Dual.
    // The Dual version of cos is declared further down, but argument-dependent lookup finds it
    // when the template is instantiated.
    r.v = sin(a.v);
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] * cos(a.v);
    return r;
}
template <typename S, int K>
Dual<S, K> cos(const Dual<S, K>& a) {
    using std::cos, std::sin;
    Dual<S, K> r;
    r.v = cos(a.v);
    for (int i = 0; i < K; ++i) r.d[i] = -(a.d[i] * sin(a.v));
    return r;
}

// the lower bound of lengths and denominators
constexpr double kTiny = FLT_MIN;
// The floor for projected stresses. Both limits are those of float even when T is double, so the
// two instantiations clamp at the same values.
constexpr double kEps = FLT_EPSILON;

template <typename N>
N C(double x) {
    return N(x);
}
// Below the floor the result is a constant and its derivatives are dropped, as the clamped
// function is flat there.
template <typename N>
N AtLeast(const N& x, double floor) {
    return Val(x) < floor ? N(floor) : x;
}

template <typename N>
using V = std::array<N, 3>;

template <typename N>
V<N> operator+(const V<N>& a, const V<N>& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
template <typename N>
V<N> operator-(const V<N>& a, const V<N>& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
template <typename N>
V<N> Times(const N& s, const V<N>& a) {
    return {s * a[0], s * a[1], s * a[2]};
}
template <typename N>
V<N> Over(const V<N>& a, const N& s) {
    return {a[0] / s, a[1] / s, a[2] / s};
}
template <typename N>
N Dot(const V<N>& a, const V<N>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
template <typename N>
V<N> Cross(const V<N>& a, const V<N>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
template <typename N>
N Length(const V<N>& a) {
    using std::sqrt;
    return sqrt(Dot(a, a));
}
// Converts each coordinate to double before any arithmetic; the result is a constant with zero
// derivatives.
template <typename N, typename T>
V<N> Lift(const Point3<T>& p) {
    return {N(double(p[0])), N(double(p[1])), N(double(p[2]))};
}

// ---- rods ----

// rotation of A by the rotation taking unit t onto unit h
template <typename N>
V<N> Transport(const V<N>& t, const V<N>& h, const V<N>& A) {
    const N d = Dot(t, h);
    const V<N> v = Cross(t, h);
    // Rodrigues' rotation without angles: d is the cosine, v the axis times the sine, and (1 -
    // cos) / sin^2 equals 1 / (1 + cos). With t = (1,0,0), h = (0,1,0) and A = t, d is 0, v is
    // (0,0,1) and the result is (0,1,0). For opposite tangents v is zero and the clamped divisor
    // keeps the result finite, at -A.
    return Times(d, A) + Cross(v, A) + Times(Dot(v, A) / AtLeast(d + C<N>(1), kTiny), v);
}

template <typename N>
std::array<N, 3> Measures(const std::array<V<N>, 3>& p, const V<N>& A, const V<N>& B, const N& s) {
    const V<N> e0 = p[1] - p[0], e1 = p[2] - p[1];
    const N l0 = AtLeast(Length(e0), kTiny), l1 = AtLeast(Length(e1), kTiny);
    const V<N> t0 = Over(e0, l0), t1 = Over(e1, l1);
    // Curvature binormal, of length 2 tan(angle / 2) between the edges: straight edges give 0 and
    // a right angle gives 2 * 1 / (1 + 0) = 2.
    const V<N> kb = Over(Times(C<N>(2), Cross(t0, t1)), AtLeast(C<N>(1) + Dot(t0, t1), kTiny));
    const V<N> sum = t0 + t1;
    const V<N> h = Over(sum, Length(sum) + C<N>(kTiny));
    // The two axes belong to different edges, so both are carried to the common mean tangent h
    // before they are summed or compared.
    const V<N> Ah = Transport(t0, h, A), Bh = Transport(t1, h, B);
    const V<N> S = Ah + Bh;
    const V<N> m1 = Over(S, Length(S) + C<N>(kTiny));
    const V<N> hS = Cross(h, S);
    const V<N> m2 = Over(hS, Length(hS) + C<N>(kTiny));
    // Only the bending measures get this weight; the twist is returned unscaled.
    const N w = C<N>(0.5) * (l0 + l1) * s;
    // For unit axes normal to h this is 2 tan(angle / 2), signed by the turn from the first axis
    // to the second about h. A quarter turn gives 2 * 1 / (1 + 0) = 2.
    const N tau = C<N>(2) * Dot(Cross(Ah, Bh), h) / AtLeast(C<N>(1) + Dot(Ah, Bh), kTiny);
    return {w * Dot(kb, m1), w * Dot(kb, m2), tau};
}

template <typename T>
double RestScale(const RodStencil<T>& s) {
    const auto len = [](const Point3<T>& a, const Point3<T>& b) {
        return std::max(std::sqrt(double(b[0] - a[0]) * (b[0] - a[0]) + double(b[1] - a[1]) * (b[1] - a[1]) +
                                  double(b[2] - a[2]) * (b[2] - a[2])),
                        kTiny);
    };
    return 0.5 * (len(s.X[0], s.X[1]) + len(s.X[1], s.X[2]));
}

template <typename T>
std::array<V<double>, 3> Positions(const RodStencil<T>& s, const std::array<T, 12>& values) {
    // Rod values come four to a node: the first three displace it, and the fourth is left out
    // here.
    std::array<V<double>, 3> p;
    for (int n = 0; n < 3; ++n)
        for (int c = 0; c < 3; ++c) p[n][c] = double(s.X[n][c]) + double(values[4 * n + c]);
    return p;
}

// ---- shells ----

// the six points of a configuration with ghosts in place of missing far vertices
template <typename N>
void PlaceGhosts(std::array<V<N>, 6>& z, const std::array<bool, 3>& missing) {
    // Each ghost completes a parallelogram with the triangle, so it lies in the triangle's plane
    // and the hinge is flat. With corners (0,0,0), (1,0,0) and (0,1,0) the first ghost is (1,1,0).
    // In differentiated runs the ghost inherits the derivatives of the three corners.
    if (missing[0]) z[3] = z[1] + z[2] - z[0];
    if (missing[1]) z[4] = z[2] + z[0] - z[1];
    if (missing[2]) z[5] = z[0] + z[1] - z[2];
}

template <typename N>
std::array<V<N>, 6> EdgesOf(const std::array<V<N>, 6>& z) {
    // The first three run around the triangle; the last three go from the start of sides 1, 2 and
    // 0 to the vertex across that side. SecondFormOf relies on this order and these directions to
    // get neighbour normals that agree with the triangle's own when flat.
    return {z[1] - z[0], z[2] - z[1], z[0] - z[2], z[3] - z[1], z[4] - z[2], z[5] - z[0]};
}

// (00, 01, 11)
template <typename N>
std::array<N, 3> FirstFormOf(const std::array<V<N>, 6>& z) {
    const V<N> t1 = z[1] - z[0], t2 = z[2] - z[0];
    return {Dot(t1, t1), Dot(t1, t2), Dot(t2, t2)};
}

template <typename N>
V<N> UnitOf(const V<N>& v) {
    return Over(v, Length(v) + C<N>(kTiny));
}

template <typename N>
V<N> MidEdge(const V<N>& nt, const V<N>& n) {
    // q is the mean of two unit normals, and dividing by its squared length makes the result's
    // product with either normal 1. Normals at a right angle give qq = 0.5 and a result of length
    // sqrt(2). When the faces fold back on each other q tends to zero, and the floor on the
    // divisor keeps the quotient bounded.
    const V<N> q = Times(C<N>(0.5), nt + n);
    const N qq = Dot(q, q);
    const N D = AtLeast(qq, double(1e-6f)) + C<N>(kTiny);
    return Over(q, D);
}

template <typename N>
std::array<N, 3> SecondFormOf(const std::array<V<N>, 6>& e) {
    const V<N> nt = UnitOf(Cross(e[2], e[0]));
    const V<N> sa = MidEdge(nt, UnitOf(Cross(e[4], e[2])));
    const V<N> sb = MidEdge(nt, UnitOf(Cross(e[3], e[1])));
    const V<N> sc = MidEdge(nt, UnitOf(Cross(e[5], e[0])));
    // The mid-edge vectors sa, sb and sc sit on sides 2, 1 and 0. In a flat stencil all three
    // equal the face normal, so the differences vanish, sb is normal to e[2], and every entry is
    // 0.
    return {C<N>(2) * Dot(sa - sb, e[0]), C<N>(2) * Dot(sb, e[2]), C<N>(2) * Dot(sb - sc, e[2])};
}

using Mat2 = Eigen::Matrix2d;
Mat2 Sym(double m00, double m01, double m11) {
    Mat2 m;
    m << m00, m01, m01, m11;
    return m;
}

// the reference measures of a shell stencil
struct ShellRest {
    Mat2 Ai, IIb, Ab;
    double a = 0;
};

template <typename T>
ShellRest Rest(const ShellStencil<T>& s) {
    std::array<V<double>, 6> X;
    for (int n = 0; n < 6; ++n) X[n] = Lift<double>(s.X[n]);
    PlaceGhosts(X, s.missing);
    const auto A = FirstFormOf(X);
    const auto II = SecondFormOf(EdgesOf(X));
    ShellRest r;
    // The clamp keeps the inverse and the area finite for a collapsed triangle. For the unit right
    // triangle the form is (1, 0, 1), det is 1 and the area a is 0.5.
    const double det = std::max(A[0] * A[2] - A[1] * A[1], kTiny);
    r.Ab = Sym(A[0], A[1], A[2]);
    r.Ai = Sym(A[2], -A[1], A[0]) / det;
    r.a = 0.5 * std::sqrt(det);
    r.IIb = Sym(II[0], II[1], II[2]);
    return r;
}

// Returns l times the change of the first or second form from rest to the previous configuration.
// Subtracting it from the current change moves the strain that costs no energy towards the
// previous one. Shell values come three to a node, unlike those of rods.
template <typename T>
Mat2 PreviousStrainShift(const ShellStencil<T>& s, const ShellRest& rest, double l, bool second) {
    std::array<V<double>, 6> y;
    for (int n = 0; n < 6; ++n)
        for (int c = 0; c < 3; ++c) y[n][c] = double(s.X[n][c]) + double(s.previous[3 * n + c]);
    PlaceGhosts(y, s.missing);
    if (second) {
        const auto II = SecondFormOf(EdgesOf(y));
        return l * (Sym(II[0], II[1], II[2]) - rest.IIb);
    }
    const auto A = FirstFormOf(y);
    return l * (Sym(A[0], A[1], A[2]) - rest.Ab);
}

// the membrane energy as a function of a current first form (entries of number type N)
template <typename N>
N MembraneEnergy(const std::array<N, 3>& A, const ShellRest& rest, const Mat2& shift, double c, const ShellModuli& k) {
    // De = A - Ab - shift, Me = Ai De
    const N d00 = A[0] - C<N>(rest.Ab(0, 0) + shift(0, 0));
    const N d01 = A[1] - C<N>(rest.Ab(0, 1) + shift(0, 1));
    const N d11 = A[2] - C<N>(rest.Ab(1, 1) + shift(1, 1));
    const Mat2& P = rest.Ai;
    const N m00 = C<N>(P(0, 0)) * d00 + C<N>(P(0, 1)) * d01;
    const N m01 = C<N>(P(0, 0)) * d01 + C<N>(P(0, 1)) * d11;
    const N m10 = C<N>(P(1, 0)) * d00 + C<N>(P(1, 1)) * d01;
    const N m11 = C<N>(P(1, 0)) * d01 + C<N>(P(1, 1)) * d11;
    const N tr = m00 + m11;
    // Trace of Me squared. Me is a product of two symmetric matrices and need not be symmetric, so
    // m01 and m10 are both needed.
    const N trSq = m00 * m00 + C<N>(2) * m01 * m10 + m11 * m11;
    return C<N>(c * rest.a) * (C<N>(k.lambda / 8) * tr * tr + C<N>(k.mu / 4) * trSq);
}

}  // namespace

template <typename T>
StencilResult<T> RodAxialReference(const RodStencil<T>& s, T k, bool project, T c) {
    using N1 = Dual<double, 6>;
    using N2 = Dual<N1, 6>;
    const V<double> Xa = Lift<double>(s.X[0]), Xb = Lift<double>(s.X[1]);
    const double L0 = std::max(Length(Xb - Xa), kTiny);
    const bool damped = c > 0 && s.hasPrevious;
    // Elastic energy plus c times the energy of the change since the previous strain is, up to a
    // constant, one quadratic with stiffness (1 + c) k centred on beta Ep. With c = 1 the
    // stiffness doubles and the centre lies halfway to the previous strain. The constant is left
    // out of the reported energy.
    const double kd = damped ? (1 + double(c)) * k : double(k), beta = damped ? c / (1 + double(c)) : 0;
    double Ep = 0;
    if (damped) {
        const V<double> dp = Over(Lift<double>(s.X[1]) + V<double>{double(s.previous[4]), double(s.previous[5]), double(s.previous[6])} -
                                      Xa - V<double>{double(s.previous[0]), double(s.previous[1]), double(s.previous[2])},
                                  L0);
        Ep = 0.5 * (Dot(dp, dp) - 1);
    }
    // energy 0.5 k' L0 (E - beta Ep)^2 of the six displacement values, twice differentiated
    V<N2> xa, xb;
    for (int i = 0; i < 3; ++i) {
        xa[i] = N2(N1(Xa[i] + s.u[i], i), i);
        xb[i] = N2(N1(Xb[i] + s.u[4 + i], 3 + i), 3 + i);
    }
    const V<N2> d = Over(xb - xa, C<N2>(L0));
    const N2 strain = C<N2>(0.5) * (Dot(d, d) - C<N2>(1)) - C<N2>(beta * Ep);
    const N2 E = C<N2>(0.5 * kd * L0) * strain * strain;
    StencilResult<T> r;
    r.energy = T(E.v.v);
    r.residual.assign(12, 0);
    r.hessian.assign(144, 0);
    // Maps the six differentiated values to their places among the 12: the fourth entry of each
    // node and the whole third node have no part in the axial term and stay zero.
    const int slot[6] = {0, 1, 2, 4, 5, 6};
    const double sigma = kd * Val(strain);
    // The stress part of the Hessian is a times the identity, positive within a node and negative
    // across the two. In compression a is negative; projection raises it to at least kEps, and the
    // loop adds just the difference to the exact Hessian.
    const double a = sigma / L0, aProjected = project ? std::max(a, kEps) : a;
    for (int i = 0; i < 6; ++i) {
        r.residual[slot[i]] = T(E.d[i].v);
        for (int j = 0; j < 6; ++j) {
            const double same = (i % 3 == j % 3) ? ((i < 3) == (j < 3) ? 1.0 : -1.0) : 0.0;
            r.hessian[12 * slot[i] + slot[j]] = T(E.d[i].d[j] + same * (aProjected - a));
        }
    }
    return r;
}

template <typename T>
std::array<T, 3> RodMeasuresReference(const std::array<Point3<T>, 3>& p, const std::array<Point3<T>, 2>& axes, T s) {
    const std::array<V<double>, 3> q = {Lift<double>(p[0]), Lift<double>(p[1]), Lift<double>(p[2])};
    const auto m = Measures(q, Lift<double>(axes[0]), Lift<double>(axes[1]), double(s));
    return {T(m[0]), T(m[1]), T(m[2])};
}

template <typename T>
StencilResult<T> RodBendTwistReference(const RodStencil<T>& s, T F1, T F2, T torsion, T c) {
    using N = Dual<double, 11>;
    const double Lr = RestScale(s), scale = 1 / (Lr * Lr);
    const bool damped = c > 0 && s.hasPrevious;
    const double f = damped ? 1 + double(c) : 1, beta = damped ? c / (1 + double(c)) : 0;
    // For edges at rest length the bending measures are curvatures, so their stiffness is
    // multiplied by the mean length, while the twist is a bare angle measure and its stiffness is
    // divided by it.
    const double w[3] = {f * F1 * Lr, f * F2 * Lr, f * torsion / Lr};
    const auto measuresOf = [&](const std::array<V<double>, 3>& p, const std::array<Point3<T>, 2>& ax) {
        return Measures(p, Lift<double>(ax[0]), Lift<double>(ax[1]), scale);
    };
    const std::array<V<double>, 3> X = {Lift<double>(s.X[0]), Lift<double>(s.X[1]), Lift<double>(s.X[2])};
    const auto rest = measuresOf(X, s.referenceAxes);
    // Without damping the prior measures equal the rest ones, so the shift in g is zero.
    std::array<double, 3> prior = rest;
    if (damped) prior = measuresOf(Positions(s, s.previous), s.previousAxes);

    // the perturbed state: nodes moved by q, each axis carried from its edge's tangent t to the
    // moved tangent t* and turned about t* by its angle: cos(phi) Q(t, t*) A + sin(phi) t* x Q(t, t*) A
    std::array<V<N>, 3> P;
    const auto x = Positions(s, s.u);
    for (int n = 0; n < 3; ++n)
        for (int i = 0; i < 3; ++i) P[n][i] = N(x[n][i], 4 * n + i);
    const auto axis = [&](int edge, int angleSlot, const Point3<T>& A0) {
        const V<N> e = P[edge + 1] - P[edge];
        const V<N> tStar = Over(e, Length(e));
        // Keeps the values of the moved tangent but none of its derivatives. The transport from t
        // to tStar is then the identity in value, while its derivatives still describe how the
        // axis follows the edge.
        const V<N> t = {N(tStar[0].v), N(tStar[1].v), N(tStar[2].v)};
        const V<N> QA = Transport(t, tStar, Lift<N>(A0));
        // The angle has value 0 and derivative 1, so it is an increment on the axes given in the
        // stencil, and the angle entries of s.u are not read.
        const N phi(0.0, angleSlot);
        return Times(cos(phi), QA) + Times(sin(phi), Cross(tStar, QA));
    };
    const auto m = Measures(P, axis(0, 3, s.axes[0]), axis(1, 7, s.axes[1]), C<N>(scale));

    StencilResult<T> r;
    r.residual.assign(12, 0);
    r.hessian.assign(144, 0);
    double energy = 0;
    for (int k = 0; k < 3; ++k) {
        const double g = (m[k].v - rest[k]) - beta * (prior[k] - rest[k]);
        energy += 0.5 * w[k] * g * g;
        for (int q = 0; q < 11; ++q) {
            r.residual[q] += T(w[k] * g * m[k].d[q]);
            // Gauss-Newton: the term with g times the second derivative of the measure is left
            // out, so nonnegative weights give a positive semidefinite matrix. The twelfth row and
            // column stay zero.
            for (int p = 0; p < 11; ++p) r.hessian[12 * q + p] += T(w[k] * m[k].d[q] * m[k].d[p]);
        }
    }
    r.energy = T(energy);
    return r;
}

template <typename T>
void MidEdgeFormReference(const std::array<Point3<T>, 6>& e, std::array<T, 3>& II,
                          std::array<std::array<Point3<T>, 6>, 3>& dII) {
    using N = Dual<double, 18>;
    // All 18 edge components are independent variables here, although six edges taken from one
    // stencil would satisfy relations such as the first three summing to zero.
    std::array<V<N>, 6> edges;
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 3; ++c) edges[k][c] = N(double(e[k][c]), 3 * k + c);
    const auto form = SecondFormOf(edges);
    for (int n = 0; n < 3; ++n) {
        II[n] = T(form[n].v);
        for (int k = 0; k < 6; ++k)
            for (int c = 0; c < 3; ++c) dII[n][k][c] = T(form[n].d[3 * k + c]);
    }
}

template <typename T>
StencilResult<T> ShellReference(const ShellStencil<T>& s, const ShellModuli& moduli, bool project, T k) {
    const ShellRest rest = Rest(s);
    const bool damped = k > 0 && s.hasPrevious;
    const double c = damped ? 1 + double(k) : 1, l = damped ? k / (1 + double(k)) : 0;
    // The eval() makes both branches of the conditional a Mat2.
    const Mat2 shiftA = damped ? PreviousStrainShift(s, rest, l, false) : Mat2::Zero().eval();
    const Mat2 shiftII = damped ? PreviousStrainShift(s, rest, l, true) : Mat2::Zero().eval();

    StencilResult<T> r;
    r.residual.assign(18, 0);
    r.hessian.assign(324, 0);

    // membrane: energy, gradient and exact Hessian by nested derivatives over slots 0 to 2
    using M1 = Dual<double, 9>;
    using M2 = Dual<M1, 9>;
    std::array<V<M2>, 6> zm;
    for (int n = 0; n < 6; ++n)
        for (int cpt = 0; cpt < 3; ++cpt) {
            const double x = double(s.X[n][cpt]) + double(s.u[3 * n + cpt]);
            // The first form reads only the three triangle corners, so the far vertices can stay
            // constants and need no ghosts.
            zm[n][cpt] = n < 3 ? M2(M1(x, 3 * n + cpt), 3 * n + cpt) : M2(x);
        }
    const auto A = FirstFormOf(zm);
    const M2 Em = MembraneEnergy(A, rest, shiftA, c, moduli);
    for (int q = 0; q < 9; ++q) {
        r.residual[q] += T(Em.d[q].v);
        for (int p = 0; p < 9; ++p) r.hessian[18 * q + p] += T(Em.d[q].d[p]);
    }
    const Mat2 Av = Sym(A[0].v.v, A[1].v.v, A[2].v.v);
    const Mat2 De = Av - rest.Ab - shiftA;
    // Derivative of the membrane energy by the first form, without the area factor; the projection
    // below works on it.
    const Mat2 S = c * (moduli.lambda / 4 * (rest.Ai * De).trace() * rest.Ai + moduli.mu / 2 * rest.Ai * De * rest.Ai);
    if (project) {
        // S+ = L P+ L^T with P = L^-1 S L^-T and Ai = L L^T; the geometric term of S+ - S is
        // a times the Hessian of tr(dS A(x))
        const Eigen::LLT<Mat2> llt(rest.Ai);
        const Mat2 L = llt.matrixL();
        const Mat2 Li = L.inverse();
        const Eigen::SelfAdjointEigenSolver<Mat2> eig(Li * S * Li.transpose());
        const Eigen::Vector2d lam = eig.eigenvalues().cwiseMax(kEps);
        const Mat2 Sp = L * eig.eigenvectors() * lam.asDiagonal() * eig.eigenvectors().transpose() * L.transpose();
        // With Ai the identity and S = diag(-2, 3), the clamp gives diag(kEps, 3), so dS is diag(2
        // + kEps, 0): only the compressive part is changed.
        const Mat2 dS = Sp - S;
        // The off-diagonal entry is stored once but occurs twice in the trace, hence the factor 2.
        // dS is held constant, and only second derivatives of g are used, so projection leaves
        // energy and residual as they were.
        const M2 g = C<M2>(rest.a) * (C<M2>(dS(0, 0)) * A[0] + C<M2>(2 * dS(0, 1)) * A[1] + C<M2>(dS(1, 1)) * A[2]);
        for (int q = 0; q < 9; ++q)
            for (int p = 0; p < 9; ++p) r.hessian[18 * q + p] += T(g.d[q].d[p]);
    }

    // bending: energy and gradient over all slots, Gauss-Newton Hessian from dII
    using B1 = Dual<double, 18>;
    std::array<V<B1>, 6> zb;
    for (int n = 0; n < 6; ++n)
        for (int cpt = 0; cpt < 3; ++cpt) {
            const double x = double(s.X[n][cpt]) + double(s.u[3 * n + cpt]);
            const bool moving = n < 3 || !s.missing[n - 3];
            // A missing vertex gets no direction of its own. PlaceGhosts then overwrites it with a
            // combination of the corners, so its share of the derivatives goes to them and its
            // rows and columns stay zero.
            zb[n][cpt] = moving ? B1(x, 3 * n + cpt) : B1(x);
        }
    PlaceGhosts(zb, s.missing);
    const auto II = SecondFormOf(EdgesOf(zb));
    const Mat2 Fe = Sym(II[0].v, II[1].v, II[2].v) - rest.IIb - shiftII;
    const Mat2 Ne = rest.Ai * Fe;
    const double Eb = c * rest.a * (moduli.alpha / 2 * Ne.trace() * Ne.trace() + moduli.beta / 2 * (Ne * Ne).trace());
    const Mat2 B = c * (moduli.alpha * Ne.trace() * rest.Ai + moduli.beta * rest.Ai * Fe * rest.Ai);
    std::array<Mat2, 18> Z;
    for (int q = 0; q < 18; ++q) {
        const Mat2 dII = Sym(II[0].d[q], II[1].d[q], II[2].d[q]);
        // The entrywise sum counts the off-diagonal pair twice, as the full product of two
        // symmetric matrices requires.
        r.residual[q] += T(rest.a * (B.array() * dII.array()).sum());
        Z[q] = rest.Ai * dII;
    }
    // Adds to the membrane Hessian already in the first nine rows and columns. Second derivatives
    // of the second form are left out, and `project` has no effect on this part.
    for (int q = 0; q < 18; ++q)
        for (int p = 0; p < 18; ++p)
            r.hessian[18 * q + p] += T(c * rest.a * (moduli.alpha * Z[q].trace() * Z[p].trace() + moduli.beta * (Z[q] * Z[p]).trace()));
    r.energy = T(Em.v.v + Eb);
    return r;
}

// The template bodies are in this source file, so callers can link only against the types
// instantiated here; another scalar type needs its own lines.
template StencilResult<float> RodAxialReference(const RodStencil<float>&, float, bool, float);
template StencilResult<double> RodAxialReference(const RodStencil<double>&, double, bool, double);
template StencilResult<float> RodBendTwistReference(const RodStencil<float>&, float, float, float, float);
template StencilResult<double> RodBendTwistReference(const RodStencil<double>&, double, double, double, double);
template std::array<float, 3> RodMeasuresReference(const std::array<Point3<float>, 3>&, const std::array<Point3<float>, 2>&, float);
template std::array<double, 3> RodMeasuresReference(const std::array<Point3<double>, 3>&, const std::array<Point3<double>, 2>&, double);
template StencilResult<float> ShellReference(const ShellStencil<float>&, const ShellModuli&, bool, float);
template StencilResult<double> ShellReference(const ShellStencil<double>&, const ShellModuli&, bool, double);
template void MidEdgeFormReference(const std::array<Point3<float>, 6>&, std::array<float, 3>&,
                                   std::array<std::array<Point3<float>, 6>, 3>&);
template void MidEdgeFormReference(const std::array<Point3<double>, 6>&, std::array<double, 3>&,
                                   std::array<std::array<Point3<double>, 6>, 3>&);

}  // namespace tavik::test
