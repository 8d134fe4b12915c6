// Bending and twisting of the discrete elastic rod at the middle node of each stencil: two
// material curvatures and one twist from the two elements' frame axes carried onto the plane of
// the bisecting tangent. The 3 x 11 Jacobian of the measures comes from carrying forward-mode
// derivatives through the same formulas, so the value path and the derivative path agree bit
// for bit.
#include <tavik_core/elements/rod_stress.h>

#include "stress_lanes.h"

namespace tavik::fem {

// this file's helpers, named apart from those of the other files of its unity unit
namespace rod_bend_twist_stress {
namespace {

using namespace detail;

// derivative directions: local values 0 to 10 (slot 11 does not enter)
constexpr int K = 11;
using D = Dual<K>;

template <typename N>
struct Tangents {
    Vec3T<N> t0, t1;
    N l0, l1;
};

template <typename N>
Tangents<N> EdgeTangents(const Vec3T<N>& p0, const Vec3T<N>& p1, const Vec3T<N>& p2) {
    const Vec3T<N> e0 = p1 - p0;
    const Vec3T<N> e1 = p2 - p1;
    Tangents<N> t;
    t.l0 = AtLeast(Norm(e0), Tiny());
    t.l1 = AtLeast(Norm(e1), Tiny());
    t.t0 = e0 / t.l0;
    t.t1 = e1 / t.l1;
    return t;
}

// Q(t, h) A = d A + v x A + v (v.A) / max(1 + d, g), d = t.h, v = t x h: the rotation taking t to h
template <typename N>
Vec3T<N> Transport(const Vec3T<N>& t, const Vec3T<N>& h, const Vec3T<N>& A) {
    const N d = Dot(t, h);
    const Vec3T<N> v = Cross(t, h);
    const N f = Dot(v, A) / AtLeast(d + Real(1.0f), Tiny());
    return d * A + Cross(v, A) + f * v;
}

template <typename N>
struct Measures {
    N k1, k2, tau;
};

// curvatures along the node directors m1, m2 (scaled by the Voronoi length times s) and the twist
// 2 tan(angle / 2) from A' to B' about the bisecting tangent h
template <typename N>
Measures<N> NodeMeasures(const Tangents<N>& e, const Vec3T<N>& A, const Vec3T<N>& B, Real s) {
    const Vec3T<N> kb = (Real(2.0f) * Cross(e.t0, e.t1)) / AtLeast(Dot(e.t0, e.t1) + Real(1.0f), Tiny());
    const Vec3T<N> sum = e.t0 + e.t1;
    const Vec3T<N> h = sum / (Norm(sum) + Tiny());
    const Vec3T<N> Ah = Transport(e.t0, h, A);
    const Vec3T<N> Bh = Transport(e.t1, h, B);
    const Vec3T<N> S = Ah + Bh;
    const Vec3T<N> m1 = S / (Norm(S) + Tiny());
    const Vec3T<N> hS = Cross(h, S);
    const Vec3T<N> m2 = hS / (Norm(hS) + Tiny());
    const N w = Real(0.5f) * (e.l0 + e.l1) * s;
    Measures<N> m;
    m.k1 = w * Dot(kb, m1);
    m.k2 = w * Dot(kb, m2);
    m.tau = Real(2.0f) * Dot(Cross(Ah, Bh), h) / AtLeast(Dot(Ah, Bh) + Real(1.0f), Tiny());
    return m;
}

Measures<Real> ValueMeasures(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& A, const Vec3& B, Real s) {
    return NodeMeasures(EdgeTangents(p0, p1, p2), A, B, s);
}

// the point p moved by local values 4 slot to 4 slot + 2
Vec3T<D> MovedPoint(const Vec3& p, int slot) {
    Vec3T<D> r{Constant<K>(p.x), Constant<K>(p.y), Constant<K>(p.z)};
    r.x.d[4 * slot] = Real(1.0f);
    r.y.d[4 * slot + 1] = Real(1.0f);
    r.z.d[4 * slot + 2] = Real(1.0f);
    return r;
}

// the axis A carried along its edge, dA = (t x dt) x A, and turned about it by local value
// `angle`, dA = t x A, where t is the edge's tangent at the unperturbed state
Vec3T<D> MovedAxis(const Vec3& A, const Vec3T<D>& tangent, int angle) {
    const Vec3 t{tangent.x.v, tangent.y.v, tangent.z.v};
    Vec3T<D> r{Constant<K>(A.x), Constant<K>(A.y), Constant<K>(A.z)};
    for (int j = 0; j < K; ++j) {
        const Vec3 dA = j == angle ? Cross(t, A) : Cross(Cross(t, Vec3{tangent.x.d[j], tangent.y.d[j], tangent.z.d[j]}), A);
        r.x.d[j] = dA.x;
        r.y.d[j] = dA.y;
        r.z.d[j] = dA.z;
    }
    return r;
}

Measures<D> DerivedMeasures(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& A, const Vec3& B, Real s) {
    const Tangents<D> e = EdgeTangents(MovedPoint(p0, 0), MovedPoint(p1, 1), MovedPoint(p2, 2));
    return NodeMeasures(e, MovedAxis(A, e.t0, 3), MovedAxis(B, e.t1, 7), s);
}

struct Frames {
    Vec3 A, B;
};

// the axes of the stencil's two elements, numbered by nodes i and j
Frames StencilAxes(Span<const NdArray<float, 3>> axes, const int (*nodes)[8], int W) {
    return {GatherPoints(axes, nodes[0], W, true), GatherPoints(axes, nodes[1], W, true)};
}

}  // namespace
}  // namespace rod_bend_twist_stress

template <int W>
bool RodBendTwistStress(Span<const NdArray<float, 3>> restPositions, Span<const NdArray<float, 3>> axes,
                        Span<const NdArray<float, 3>> referenceAxes, const RodLocalValues<W>& u,
                        const NdArray<int, W>& elementIds, Span<const int> dofs,
                        typename BatchTypes<W>::Double* objective, RodLocalValues<W>* residual,
                        RodHessian<W>* hessian, NdArray<float, 2> flexural, float torsional, float c,
                        const RodLocalValues<W>* previous, Span<const NdArray<float, 3>> previousAxes) {
    using namespace rod_bend_twist_stress;
    if (!objective && !residual && !hessian) return false;
    int nodes[3][8];
    RodStencilNodes<W>(elementIds, dofs, 3, nodes);
    unsigned activeBits = 0;
    for (int i = 0; i < W; ++i) {
        const int a = nodes[0][i], b = nodes[1][i], k = nodes[2][i];
        activeBits |= unsigned(a != b && b != k && a != k) << i;
    }
    if (activeBits == 0) return false;
    const Real active = LaneMask(activeBits);

    const Vec3 X[3] = {GatherPoints(restPositions, nodes[0], W), GatherPoints(restPositions, nodes[1], W),
                       GatherPoints(restPositions, nodes[2], W)};
    // rest Voronoi length Lr and the scale s = 1 / Lr^2 of every evaluation
    const Real Lr = Real(0.5f) * (Max(Norm(X[1] - X[0]), Tiny()) + Max(Norm(X[2] - X[1]), Tiny()));
    const Real invLr = Real(1.0f) / Lr;
    const Real s = invLr * invLr;
    // the measures read the two edges alone: positions taken from the middle node's rest position
    // round with the edges and displacements, not with the rod's distance from its origin
    const Vec3 x[3] = {(X[0] - X[1]) + SlotVector(u, 0), SlotVector(u, 4), (X[2] - X[1]) + SlotVector(u, 8)};
    const Frames current = StencilAxes(axes, nodes, W);

    const bool damped = c > 0 && previous && !previousAxes.empty();
    const float f = damped ? 1.0f + c : 1.0f;
    const Real w1 = Real(f * flexural[0]) * Lr;
    const Real w2 = Real(f * flexural[1]) * Lr;
    const Real w3 = Real(f * torsional) * invLr;

    const bool derivatives = residual || hessian;
    Measures<D> dm;
    Measures<Real> m;
    if (derivatives) {
        dm = DerivedMeasures(x[0], x[1], x[2], current.A, current.B, s);
        m = {dm.k1.v, dm.k2.v, dm.tau.v};
    } else {
        m = ValueMeasures(x[0], x[1], x[2], current.A, current.B, s);
    }

    if (objective || residual) {
        const Frames reference = StencilAxes(referenceAxes, nodes, W);
        const Measures<Real> mr = ValueMeasures(X[0], X[1], X[2], reference.A, reference.B, s);
        // g = (x - xr) - beta (xp - xr)
        Real g1 = m.k1 - mr.k1, g2 = m.k2 - mr.k2, g3 = m.tau - mr.tau;
        if (damped) {
            const Real beta(c / (1.0f + c));
            const Vec3 y[3] = {(X[0] - X[1]) + SlotVector(*previous, 0), SlotVector(*previous, 4),
                               (X[2] - X[1]) + SlotVector(*previous, 8)};
            const Frames prior = StencilAxes(previousAxes, nodes, W);
            const Measures<Real> mp = ValueMeasures(y[0], y[1], y[2], prior.A, prior.B, s);
            g1 = Fnma(beta, mp.k1 - mr.k1, g1);
            g2 = Fnma(beta, mp.k2 - mr.k2, g2);
            g3 = Fnma(beta, mp.tau - mr.tau, g3);
        }
        if (objective) {
            const Real E = Real(0.5f) * Fma(w3, g3 * g3, Fma(w2, g2 * g2, w1 * (g1 * g1)));
            AddObjective(objective, E, active);
        }
        if (residual) {
            // J^T (w1 g1, w2 g2, w3 g3)
            const Real s1 = w1 * g1, s2 = w2 * g2, s3 = w3 * g3;
            for (int q = 0; q < K; ++q)
                (*residual)[size_t(q)] += Fma(s3, dm.tau.d[q], Fma(s2, dm.k2.d[q], s1 * dm.k1.d[q])) & active;
        }
    }
    if (hessian) {
        // Gauss-Newton J^T diag(w1, w2, w3) J over rows and columns 0 to 10
        auto& H = *hessian;
        for (int q = 0; q < K; ++q) {
            const Real a1 = w1 * dm.k1.d[q], a2 = w2 * dm.k2.d[q], a3 = w3 * dm.tau.d[q];
            for (int r = q; r < K; ++r) {
                const Real h = Fma(a3, dm.tau.d[r], Fma(a2, dm.k2.d[r], a1 * dm.k1.d[r])) & active;
                H[size_t(12 * q + r)] += h;
                if (r != q) H[size_t(12 * r + q)] += h;
            }
        }
    }
    return true;
}

template bool RodBendTwistStress<1>(Span<const NdArray<float, 3>>, Span<const NdArray<float, 3>>,
                                    Span<const NdArray<float, 3>>, const RodLocalValues<1>&, const NdArray<int, 1>&,
                                    Span<const int>, BatchTypes<1>::Double*, RodLocalValues<1>*, RodHessian<1>*,
                                    NdArray<float, 2>, float, float, const RodLocalValues<1>*,
                                    Span<const NdArray<float, 3>>);
template bool RodBendTwistStress<8>(Span<const NdArray<float, 3>>, Span<const NdArray<float, 3>>,
                                    Span<const NdArray<float, 3>>, const RodLocalValues<8>&, const NdArray<int, 8>&,
                                    Span<const int>, BatchTypes<8>::Double*, RodLocalValues<8>*, RodHessian<8>*,
                                    NdArray<float, 2>, float, float, const RodLocalValues<8>*,
                                    Span<const NdArray<float, 3>>);

}  // namespace tavik::fem
