// Membrane and bending work of thin-shell triangles: St. Venant-Kirchhoff in the first
// fundamental form, quadratic in the change of the mid-edge second fundamental form, with
// Kelvin-Voigt damping; the Hessian is exact for the membrane (with an optional positive
// projection of its stress) and Gauss-Newton for bending.
#include <tavik_core/elements/shell_work.h>

#include "shell_form.h"

namespace tavik::fem {

// this file's helpers, named apart from those of the other files of its unity unit
namespace shell_work {
namespace {

using namespace detail;

// symmetric 2 x 2 as (00, 01, 11), general as (00, 01, 10, 11)
struct Sym2 {
    Real m00, m01, m11;
};
struct Mat2 {
    Real m00, m01, m10, m11;
};

Sym2 operator-(const Sym2& a, const Sym2& b) { return {a.m00 - b.m00, a.m01 - b.m01, a.m11 - b.m11}; }
// a - l b
Sym2 Fnma(Real l, const Sym2& b, const Sym2& a) {
    return {tavik::Fnma(l, b.m00, a.m00), tavik::Fnma(l, b.m01, a.m01), tavik::Fnma(l, b.m11, a.m11)};
}
// P Q with P symmetric
Mat2 Product(const Sym2& P, const Sym2& Q) {
    return {Fma(P.m01, Q.m01, P.m00 * Q.m00), Fma(P.m01, Q.m11, P.m00 * Q.m01), Fma(P.m11, Q.m01, P.m01 * Q.m00),
            Fma(P.m11, Q.m11, P.m01 * Q.m01)};
}
// P Q P, symmetric for symmetric P and Q
Sym2 Sandwich(const Sym2& P, const Sym2& Q) {
    const Mat2 PQ = Product(P, Q);
    return {Fma(PQ.m01, P.m01, PQ.m00 * P.m00), Fma(PQ.m01, P.m11, PQ.m00 * P.m01),
            Fma(PQ.m11, P.m11, PQ.m10 * P.m01)};
}
Real Trace(const Mat2& M) { return M.m00 + M.m11; }
// tr(M M)
Real TraceSquare(const Mat2& M) { return Fma(M.m11, M.m11, Fma(Real(2.0f) * M.m01, M.m10, M.m00 * M.m00)); }

// the stencil's six points of one configuration: the triangle, then the far vertices
struct Points {
    Vec3 z[6];
};

// positions read at the stencil (-1 as node 0), lanes past W at zero
template <int W>
Points Gather(const NdArray<int, 6, W>& stencil, Span<const NdArray<float, 3>> X) {
    Points p;
    for (int s = 0; s < 6; ++s) {
        int nodes[8];
        for (int i = 0; i < W; ++i) nodes[i] = stencil[size_t(s)][i] < 0 ? 0 : stencil[size_t(s)][i];
        p.z[s] = GatherPoints(X, nodes, W);
    }
    return p;
}

// the reference points moved by the values v (3 per slot)
Points Moved(const Points& X, const ShellLocalValues<8>& v) {
    Points p;
    for (int s = 0; s < 6; ++s) p.z[s] = X.z[s] + SlotVector(v, 3 * s);
    return p;
}

// each missing far vertex continues the triangle flat across its edge
void PlaceGhosts(Points& p, const Real (&missing)[3]) {
    const Vec3(&z)[6] = p.z;
    const Vec3 ghost[3] = {z[1] + z[2] - z[0], z[2] + z[0] - z[1], z[0] + z[1] - z[2]};
    for (int i = 0; i < 3; ++i) p.z[3 + i] = SelectV(missing[i], ghost[i], z[3 + i]);
}

void Edges(const Points& p, Vec3 (&e)[6]) {
    const Vec3(&z)[6] = p.z;
    e[0] = z[1] - z[0];
    e[1] = z[2] - z[1];
    e[2] = z[0] - z[2];
    e[3] = z[3] - z[1];
    e[4] = z[4] - z[2];
    e[5] = z[5] - z[0];
}

Sym2 FirstForm(const Points& p) {
    const Vec3 t1 = p.z[1] - p.z[0], t2 = p.z[2] - p.z[0];
    return {Dot(t1, t1), Dot(t1, t2), Dot(t2, t2)};
}

Sym2 SecondForm(const Points& p) {
    Vec3 e[6];
    Edges(p, e);
    const ShellForm f = MidEdgeForm(e);
    return {f.II[0], f.II[1], f.II[2]};
}

// Gradients of the form's three entries with respect to the six slots, through the edge vectors
// and the ghost rule; a missing slot's own gradient is zero.
void SlotGradients(const ShellFormGradients& g, const Real (&missing)[3], Vec3 (&G)[3][6]) {
    for (int n = 0; n < 3; ++n) {
        const Vec3(&E)[6] = g.dII[n];
        const Vec3 m3 = MaskV(missing[0], E[3]), m4 = MaskV(missing[1], E[4]), m5 = MaskV(missing[2], E[5]);
        // e0 = x1 - x0, e1 = x2 - x1, e2 = x0 - x2, e3 = o0 - x1, e4 = o1 - x2, e5 = o2 - x0;
        // ghosts o0 = x1 + x2 - x0, o1 = x2 + x0 - x1, o2 = x0 + x1 - x2
        G[n][0] = E[2] - E[0] - E[5] - m3 + m4 + m5;
        G[n][1] = E[0] - E[1] - E[3] + m3 - m4 + m5;
        G[n][2] = E[1] - E[2] - E[4] + m3 + m4 - m5;
        G[n][3] = E[3] - m3;
        G[n][4] = E[4] - m4;
        G[n][5] = E[5] - m5;
    }
}

// The stress with eigenvalues raised to 2^-23 in the frame where the reference metric is the
// identity: Ai = L L^T (guarded), P = L^-1 S L^-T, S+ = L P+ L^T.
Sym2 ProjectedStress(const Sym2& S, const Sym2& Ai) {
    const Real eps = Epsilon();
    const Real L00 = Select(Ai.m00 > eps, Sqrt(Ai.m00), Sqrt(eps));
    const Real L10 = Ai.m01 / L00;
    const Real L11 = Sqrt(Max(Fnma(L10, L10, Ai.m11), eps));
    const Real i00 = Real(1.0f) / L00, i11 = Real(1.0f) / L11, i10 = -L10 / (L00 * L11);
    // P = Li S Li^T with Li = [[i00, 0], [i10, i11]]
    const Real p = i00 * i00 * S.m00;
    const Real f = i00 * Fma(i10, S.m00, i11 * S.m01);
    const Real r01 = Fma(i10, S.m01, i11 * S.m11);
    const Real s = Fma(i11, r01, i10 * Fma(i10, S.m00, i11 * S.m01));
    const Real m = Real(0.5f) * (p + s);
    const Real half = Real(0.5f) * (p - s);
    const Real h = Sqrt(Max(Fma(half, half, f * f), Real(0.0f)));
    const Real lam1 = m + h, lam2 = m - h;
    // eigenvector of lam1, (1, 0) when it vanishes against the entries
    const Real sBelowP = s < p;
    Real vx = Select(sBelowP, lam1 - s, f);
    Real vy = Select(sBelowP, f, lam1 - p);
    const Real len2 = Fma(vy, vy, vx * vx);
    const Real tiny = len2 <= Max(p * p, s * s) * Real(1.42108547e-14f);
    vx = Select(tiny, Real(1.0f), vx);
    vy = Select(tiny, Real(0.0f), vy);
    const Real len = Max(Sqrt(Fma(vy, vy, vx * vx)), Tiny());
    const Real cs = vx / len, sn = vy / len;
    const Real d1 = Select(lam1 > eps, lam1, eps) - lam1;
    const Real d2 = Select(lam2 > eps, lam2, eps) - lam2;
    // P+ = P + d1 w1 w1^T + d2 w2 w2^T, w1 = (cs, sn), w2 = (-sn, cs)
    const Real q00 = Fma(d2, sn * sn, Fma(d1, cs * cs, p));
    const Real q01 = Fnma(d2, sn * cs, Fma(d1, cs * sn, f));
    const Real q11 = Fma(d2, cs * cs, Fma(d1, sn * sn, s));
    // S+ = L P+ L^T with L = [[L00, 0], [L10, L11]]
    const Real a01 = Fma(L10, q00, L11 * q01);
    return {L00 * L00 * q00, L00 * a01, Fma(L11, Fma(L10, q01, L11 * q11), L10 * a01)};
}

// Per local value q: the pair of rows whose dot product, L_q . R_r, is the material and bending
// Hessian entry (q, r): with Y = Ai dA_q and Z = Ai dII_q,
// c a [lambda/4 trY trY' + mu/2 tr(Y Y') + alpha trZ trZ' + beta tr(Z Z')].
// The ten terms are named members, not an array: a row held for a whole row of entries then stays
// in registers, also in the sanitized build, where every reread is a checked 32-byte load.
struct TermRow {
    Real t0, t1, t2, t3, t4, t5, t6, t7, t8, t9;
};
struct HessianRows {
    TermRow L[18];
    TermRow R[18];
};

void SetRows(HessianRows& rows, int q, const Mat2& Y, const Mat2& Z, const Real (&scale)[4]) {
    const Real trY = Trace(Y), trZ = Trace(Z);
    rows.R[q] = {trY, Y.m00, Y.m10, Y.m01, Y.m11, trZ, Z.m00, Z.m10, Z.m01, Z.m11};
    rows.L[q] = {scale[0] * trY, scale[1] * Y.m00, scale[1] * Y.m01, scale[1] * Y.m10, scale[1] * Y.m11,
                 scale[2] * trZ, scale[3] * Z.m00, scale[3] * Z.m01, scale[3] * Z.m10, scale[3] * Z.m11};
}

// l . r term after term, from the first (all ten) or from the sixth (the bending terms alone)
[[gnu::always_inline]] inline Real Dot(const TermRow& l, const TermRow& r, bool bendingOnly) {
    Real h;
    if (bendingOnly) {
        h = l.t5 * r.t5;
    } else {
        h = l.t0 * r.t0;
        h = Fma(l.t1, r.t1, h);
        h = Fma(l.t2, r.t2, h);
        h = Fma(l.t3, r.t3, h);
        h = Fma(l.t4, r.t4, h);
        h = Fma(l.t5, r.t5, h);
    }
    h = Fma(l.t6, r.t6, h);
    h = Fma(l.t7, r.t7, h);
    h = Fma(l.t8, r.t8, h);
    return Fma(l.t9, r.t9, h);
}

struct Lane {
    Real active;
    Real missing[3];
};

struct Moduli {
    float lambda, mu, alpha, beta;
};

// Adds the upper node blocks of the 18 x 18 Hessian and mirrors them into the lower ones.
void AddHessian(ShellHessian<8>& H, const Lane& lane, const Sym2& Ai, const Sym2& S, const Vec3& t1, const Vec3& t2,
                const Vec3 (&G)[3][6], Real ca, Real a, const Moduli& k) {
    // dA for slot 1 (component c): [[2 t1c, t2c], [t2c, 0]]; slot 2: [[0, t1c], [t1c, 2 t2c]];
    // slot 0: minus their sum; far slots: none
    const Real scale[4] = {ca * Real(0.25f * k.lambda), ca * Real(0.5f * k.mu), ca * Real(k.alpha), ca * Real(k.beta)};
    HessianRows rows;
    const Real two(2.0f), zero(0.0f);
    for (int s = 0; s < 6; ++s)
        for (int c = 0; c < 3; ++c) {
            const Real a1 = Component(t1, c), a2 = Component(t2, c);
            Sym2 dA{zero, zero, zero};
            if (s == 1) dA = {two * a1, a2, zero};
            if (s == 2) dA = {zero, a1, two * a2};
            if (s == 0) dA = {-(two * a1), -(a1 + a2), -(two * a2)};
            const Sym2 dII{Component(G[0][s], c), Component(G[1][s], c), Component(G[2][s], c)};
            SetRows(rows, 3 * s + c, Product(Ai, dA), Product(Ai, dII), scale);
        }
    // geometric blocks 2 a g(i, j) I of the membrane stress
    const Real g[3][3] = {{S.m00 + two * S.m01 + S.m11, -(S.m00 + S.m01), -(S.m01 + S.m11)},
                          {-(S.m00 + S.m01), S.m00, S.m01},
                          {-(S.m01 + S.m11), S.m01, S.m11}};
    const Real twoA = two * a;
    // row q of the upper blocks, each entry mirrored into its lower block as it is added
    for (int bi = 0; bi < 6; ++bi)
        for (int r = 0; r < 3; ++r) {
            const int q = 3 * bi + r;
            const TermRow left = rows.L[q];
            for (int bj = bi; bj < 6; ++bj)
                for (int c = 0; c < 3; ++c) {
                    const int p = 3 * bj + c;
                    // the membrane terms (the first five) reach slots 0 to 2 only
                    Real h = Dot(left, rows.R[p], bj >= 3);
                    if (bi < 3 && bj < 3 && r == c) h = Fma(twoA, g[bi][bj], h);
                    Real& upper = H[size_t(18 * q + p)];
                    upper += h & lane.active;
                    if (bj == bi) continue;
                    Real& lower = H[size_t(18 * p + q)];
                    lower = Select(lane.active, upper, lower);
                }
        }
}

}  // namespace
}  // namespace shell_work

template <int W>
bool ShellWork(const NdArray<int, 6, W>& stencil, Span<const NdArray<float, 3>> referencePositions,
               const ShellLocalValues<W>& u, typename BatchTypes<W>::Double* objective,
               ShellLocalValues<W>* residual, ShellHessian<W>* hessian, float membraneLambda, float membraneMu,
               float bendingAlpha, float bendingBeta, bool project, float k, const ShellLocalValues<W>* previous) {
    using namespace shell_work;
    if (!objective && !residual && !hessian) return true;
    Lane lane;
    unsigned activeBits = 0, missingBits[3] = {0, 0, 0};
    for (int i = 0; i < W; ++i) {
        bool any = false;
        for (int s = 0; s < 6; ++s) any |= stencil[size_t(s)][i] != -1;
        activeBits |= unsigned(any) << i;
        for (int f = 0; f < 3; ++f) missingBits[f] |= unsigned(stencil[size_t(3 + f)][i] == -1) << i;
    }
    lane.active = LaneMask(activeBits);
    for (int f = 0; f < 3; ++f) lane.missing[f] = LaneMask(missingBits[f]);

    const Points gathered = Gather<W>(stencil, referencePositions);
    Points X = gathered;
    Points x = Moved(gathered, u);
    PlaceGhosts(X, lane.missing);
    PlaceGhosts(x, lane.missing);

    // reference metric, its inverse by the adjugate over the clamped determinant, area, form
    const Sym2 Ab = FirstForm(X);
    const Real det = Max(Fnma(Ab.m01, Ab.m01, Ab.m00 * Ab.m11), Tiny());
    const Sym2 Ai{Ab.m11 / det, -Ab.m01 / det, Ab.m00 / det};
    const Real a = Real(0.5f) * Sqrt(det);
    const Sym2 IIb = SecondForm(X);

    // current forms: the second one with its gradients when a derivative is asked for
    const Sym2 A = FirstForm(x);
    const bool derivatives = residual || hessian;
    ShellFormGradients dII;
    Sym2 II{};
    if (derivatives) {
        Vec3 e[6];
        Edges(x, e);
        const ShellForm f = MidEdgeFormAndGradients(e, dII);
        II = {f.II[0], f.II[1], f.II[2]};
    } else {
        II = SecondForm(x);
    }

    // damped strains: De = (A - Ab) - l (Ay - Ab), Fe likewise, moduli times c = 1 + k
    const bool damped = k > 0 && previous;
    const float cd = damped ? 1.0f + k : 1.0f;
    Sym2 De = A - Ab, Fe = II - IIb;
    if (damped) {
        Points y = Moved(gathered, *previous);
        PlaceGhosts(y, lane.missing);
        const Real l(k / (1.0f + k));
        De = Fnma(l, FirstForm(y) - Ab, De);
        Fe = Fnma(l, SecondForm(y) - IIb, Fe);
    }
    const Mat2 Me = Product(Ai, De), Ne = Product(Ai, Fe);
    const Real trM = Trace(Me), trN = Trace(Ne);
    const Real c(cd);
    const Real ca = c * a;

    if (objective) {
        // c a [lambda/8 (tr Me)^2 + mu/4 tr(Me Me) + alpha/2 (tr Ne)^2 + beta/2 tr(Ne Ne)]
        Real e = Real(0.125f * membraneLambda) * (trM * trM);
        e = Fma(Real(0.25f * membraneMu), TraceSquare(Me), e);
        e = Fma(Real(0.5f * bendingAlpha), trN * trN, e);
        e = Fma(Real(0.5f * bendingBeta), TraceSquare(Ne), e);
        AddObjective(objective, ca * e, lane.active);
    }

    // membrane stress S = c [lambda/4 tr(Me) Ai + mu/2 Ai De Ai], bending B likewise
    const Sym2 AiDeAi = Sandwich(Ai, De);
    const Real sl = c * Real(0.25f * membraneLambda) * trM, sm = c * Real(0.5f * membraneMu);
    const Sym2 S{Fma(sm, AiDeAi.m00, sl * Ai.m00), Fma(sm, AiDeAi.m01, sl * Ai.m01), Fma(sm, AiDeAi.m11, sl * Ai.m11)};
    const Vec3 t1 = x.z[1] - x.z[0], t2 = x.z[2] - x.z[0];

    Vec3 G[3][6];
    if (derivatives) SlotGradients(dII, lane.missing, G);

    if (residual) {
        const Sym2 AiFeAi = Sandwich(Ai, Fe);
        const Real bl = c * Real(bendingAlpha) * trN, bm = c * Real(bendingBeta);
        const Sym2 B{Fma(bm, AiFeAi.m00, bl * Ai.m00), Fma(bm, AiFeAi.m01, bl * Ai.m01),
                     Fma(bm, AiFeAi.m11, bl * Ai.m11)};
        // membrane: 2a (S00 t1 + S01 t2) on slot 1, 2a (S01 t1 + S11 t2) on slot 2, minus both on 0
        const Real twoA = Real(2.0f) * a;
        const Vec3 f1 = twoA * (S.m00 * t1 + S.m01 * t2);
        const Vec3 f2 = twoA * (S.m01 * t1 + S.m11 * t2);
        Vec3 slot[6] = {-(f1 + f2), f1, f2, Vec3{}, Vec3{}, Vec3{}};
        // bending: a sum_ij B_ij dII_ij
        const Real b00 = a * B.m00, b01 = a * (Real(2.0f) * B.m01), b11 = a * B.m11;
        for (int s = 0; s < 6; ++s) slot[s] = slot[s] + (b00 * G[0][s] + b01 * G[1][s] + b11 * G[2][s]);
        for (int s = 0; s < 6; ++s)
            for (int cpt = 0; cpt < 3; ++cpt)
                (*residual)[size_t(3 * s + cpt)] += Component(slot[s], cpt) & lane.active;
    }
    if (hessian) {
        const Sym2 Sp = project ? ProjectedStress(S, Ai) : S;
        AddHessian(*hessian, lane, Ai, Sp, t1, t2, G, ca, a, {membraneLambda, membraneMu, bendingAlpha, bendingBeta});
    }
    return true;
}

template bool ShellWork<1>(const NdArray<int, 6, 1>&, Span<const NdArray<float, 3>>, const ShellLocalValues<1>&,
                           BatchTypes<1>::Double*, ShellLocalValues<1>*, ShellHessian<1>*, float, float, float, float,
                           bool, float, const ShellLocalValues<1>*);
template bool ShellWork<8>(const NdArray<int, 6, 8>&, Span<const NdArray<float, 3>>, const ShellLocalValues<8>&,
                           BatchTypes<8>::Double*, ShellLocalValues<8>*, ShellHessian<8>*, float, float, float, float,
                           bool, float, const ShellLocalValues<8>*);

}  // namespace tavik::fem
