// The discrete second fundamental form of a shell triangle from mid-edge normals (the scaled
// averages of the triangle's normal and each neighbour's), with its derivatives with respect to
// the six edge vectors in closed form.
#include <tavik_core/elements/shell_work.h>

#include "shell_form.h"

namespace tavik::fem {

// this file's helpers, named apart from those of the other files of its unity unit
namespace second_fundamental_form {
namespace {

using namespace detail;

// a guarded unit normal n = v / (|v| + g) with its scale |v| + g
struct Normal {
    Vec3 n;
    Real length;
};

Normal UnitNormal(const Vec3& v) {
    const Real length = Norm(v) + Tiny();
    return {v / length, length};
}

// s = q / D, D = max(|q|^2, floor) + g, q the mean of two unit normals; past the floor s is q / D
// with a constant D
struct MidEdge {
    Vec3 q, s;
    Real D, floored;
};

MidEdge MidEdgeVector(const Vec3& nt, const Vec3& n) {
    MidEdge m;
    m.q = Real(0.5f) * (nt + n);
    const Real qq = Dot(m.q, m.q);
    const Real floor(kMidEdgeFloor);
    m.floored = qq < floor;
    m.D = Max(floor, qq) + Tiny();
    m.s = m.q / m.D;
    return m;
}

// ds^T y = (y - 2 q (q.y) / D) / D (symmetric), without the q q^T term past the floor
Vec3 MidEdgeTransposed(const MidEdge& m, const Vec3& y) {
    const Real t = AndNot(m.floored, Real(2.0f) * Dot(m.q, y) / m.D);
    return (y - t * m.q) / m.D;
}

struct Parts {
    Normal nt, na, nb, nc;
    MidEdge a, b, c;
    ShellForm form;
};

Parts Evaluate(const Vec3 (&e)[6]) {
    Parts p;
    p.nt = UnitNormal(Cross(e[2], e[0]));
    p.na = UnitNormal(Cross(e[4], e[2]));
    p.nb = UnitNormal(Cross(e[3], e[1]));
    p.nc = UnitNormal(Cross(e[5], e[0]));
    p.a = MidEdgeVector(p.nt.n, p.na.n);
    p.b = MidEdgeVector(p.nt.n, p.nb.n);
    p.c = MidEdgeVector(p.nt.n, p.nc.n);
    // II00 = 2 (sa - sb).e0, II01 = 2 sb.e2, II11 = 2 (sb - sc).e2
    p.form.II[0] = Real(2.0f) * Dot(p.a.s - p.b.s, e[0]);
    p.form.II[1] = Real(2.0f) * Dot(p.b.s, e[2]);
    p.form.II[2] = Real(2.0f) * Dot(p.b.s - p.c.s, e[2]);
    return p;
}

// Adds the path of one entry through the normal n = g(ea x eb), z being the entry's gradient with
// respect to n: ea gets eb x u and eb gets u x ea for u = dn^T z. The crosses are taken before
// the division by |v| + g, so that a degenerate triangle (v = 0, u beyond the float range) still
// gets the zero its collinear edges make of them.
void AddNormalPath(const Normal& n, const Vec3& z, int a, int b, const Vec3 (&e)[6], Vec3 (&g)[6]) {
    const Vec3 w = z - Dot(n.n, z) * n.n;
    const Real inv = Real(1.0f) / n.length;
    g[a] = g[a] + inv * Cross(e[b], w);
    g[b] = g[b] + inv * Cross(w, e[a]);
}

}  // namespace
}  // namespace second_fundamental_form

namespace detail {

ShellForm MidEdgeForm(const Vec3 (&e)[6]) { return second_fundamental_form::Evaluate(e).form; }

ShellForm MidEdgeFormAndGradients(const Vec3 (&e)[6], ShellFormGradients& gradients) {
    using namespace second_fundamental_form;
    const Parts p = Evaluate(e);
    // contractions of the mid-edge derivatives: the form's factor 2 and the mean's 1/2 cancel
    const Vec3 Sa0 = MidEdgeTransposed(p.a, e[0]);
    const Vec3 Sb0 = MidEdgeTransposed(p.b, e[0]);
    const Vec3 Sb2 = MidEdgeTransposed(p.b, e[2]);
    const Vec3 Sc2 = MidEdgeTransposed(p.c, e[2]);
    const Vec3 zero{};
    for (auto& g : gradients.dII)
        for (Vec3& v : g) v = zero;

    // normals: nt = g(e2 x e0), na = g(e4 x e2), nb = g(e3 x e1), nc = g(e5 x e0)
    Vec3(&g00)[6] = gradients.dII[0];
    g00[0] = Real(2.0f) * (p.a.s - p.b.s);
    AddNormalPath(p.nt, Sa0 - Sb0, 2, 0, e, g00);
    AddNormalPath(p.na, Sa0, 4, 2, e, g00);
    AddNormalPath(p.nb, -Sb0, 3, 1, e, g00);

    Vec3(&g01)[6] = gradients.dII[1];
    g01[2] = Real(2.0f) * p.b.s;
    AddNormalPath(p.nt, Sb2, 2, 0, e, g01);
    AddNormalPath(p.nb, Sb2, 3, 1, e, g01);

    Vec3(&g11)[6] = gradients.dII[2];
    g11[2] = Real(2.0f) * (p.b.s - p.c.s);
    AddNormalPath(p.nt, Sb2 - Sc2, 2, 0, e, g11);
    AddNormalPath(p.nb, Sb2, 3, 1, e, g11);
    AddNormalPath(p.nc, -Sc2, 5, 0, e, g11);
    return p.form;
}

}  // namespace detail

namespace second_fundamental_form {
namespace {

template <int W>
void Unpack(const ShellEdges<W>& edges, Vec3 (&e)[6]) {
    for (int k = 0; k < 6; ++k) e[k] = {edges[size_t(k)][0], edges[size_t(k)][1], edges[size_t(k)][2]};
}

template <int W>
void Pack(const ShellFormGradients& g, ShellFormDerivatives<W>& dForm) {
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 3; ++c) {
            auto& d = dForm[size_t(k)][c];
            d[0][0] = Component(g.dII[0][k], c);
            d[0][1] = Component(g.dII[1][k], c);
            d[1][0] = Component(g.dII[1][k], c);
            d[1][1] = Component(g.dII[2][k], c);
        }
}

}  // namespace
}  // namespace second_fundamental_form

template <int W>
void SecondFundamentalFormAndDEdges(const ShellEdges<W>& edges, typename BatchTypes<W>::Real2x2& form,
                                    ShellFormDerivatives<W>& dForm) {
    using namespace second_fundamental_form;
    Vec3 e[6];
    Unpack<W>(edges, e);
    ShellFormGradients g;
    const ShellForm II = MidEdgeFormAndGradients(e, g);
    form[0][0] = II.II[0];
    form[0][1] = II.II[1];
    form[1][0] = II.II[1];
    form[1][1] = II.II[2];
    Pack<W>(g, dForm);
}

template <int W>
ShellFormDerivatives<W> DSecondFundamentalFormDEdges(const ShellEdges<W>& edges) {
    typename BatchTypes<W>::Real2x2 form;
    ShellFormDerivatives<W> dForm;
    SecondFundamentalFormAndDEdges<W>(edges, form, dForm);
    return dForm;
}

template void SecondFundamentalFormAndDEdges<1>(const ShellEdges<1>&, BatchTypes<1>::Real2x2&, ShellFormDerivatives<1>&);
template void SecondFundamentalFormAndDEdges<8>(const ShellEdges<8>&, BatchTypes<8>::Real2x2&, ShellFormDerivatives<8>&);
template ShellFormDerivatives<1> DSecondFundamentalFormDEdges<1>(const ShellEdges<1>&);
template ShellFormDerivatives<8> DSecondFundamentalFormDEdges<8>(const ShellEdges<8>&);

}  // namespace tavik::fem
