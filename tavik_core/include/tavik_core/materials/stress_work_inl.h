#pragma once
// Definitions of stress_work.h; include that header instead.
#include <tavik_core/materials/stress_work.h>

namespace tavik::fem {

namespace stress_detail {

using Real = Simd<float, 8>;

// x0 y0 + x1 y1 + x2 y2 as fma(x2, y2, fma(x0, y0, x1 y1)), the order every sum of the kernels keeps
inline Real Dot3(Real x0, Real y0, Real x1, Real y1, Real x2, Real y2) { return Fma(x2, y2, Fma(x0, y0, x1 * y1)); }

// The id whose element lane k of a batch of N carries: padding lanes repeat the last one.
template <int N>
int LaneId(const NdArray<int, N>& ids, int k) {
    return ids[k < N ? k : N - 1];
}

// Lane weights: integration weight times the element weight.
template <int N, typename Element>
Real LaneWeights(const NdArray<int, N>& ids, Span<const Element> elements, Span<const float> elementWeights) {
    Real w;
    for (int k = 0; k < 8; ++k) {
        const int id = LaneId<N>(ids, k);
        const float s = elementWeights.empty() ? 1.0f : elementWeights[size_t(id)];
        w[k] = elements[size_t(id)].integrationWeights[0] * s;
    }
    return w;
}

// G[3a + j] = dN_a/dX_j of every lane's element
template <int N, typename Element>
NdArray<Real, 12> GatherGradients(const NdArray<int, N>& ids, Span<const Element> elements) {
    NdArray<Real, 12> G;
    for (int k = 0; k < 8; ++k) {
        const Element& e = elements[size_t(LaneId<N>(ids, k))];
        for (int a = 0; a < 4; ++a)
            for (int j = 0; j < 3; ++j) G[3 * a + j][k] = e.basisGradients[0][a][j];
    }
    return G;
}

// F = I + sum over a of u_a (x) G_a, the node terms fused on in node order
inline NdArray<Real, 3, 3> DeformationGradient(const NdArray<Real, 12>& u, const NdArray<Real, 12>& G) {
    NdArray<Real, 3, 3> F;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            Real f(i == j ? 1.0f : 0.0f);
            for (int a = 0; a < 4; ++a) f = Fma(u[3 * a + i], G[3 * a + j], f);
            F[i][j] = f;
        }
    return F;
}

// Block (b, a) := transpose of block (a, b) for every b > a.
inline void MirrorUpperBlocks(NdArray<Real, 144>& H) {
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 4; ++b)
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k) H[(3 * b + k) * 12 + 3 * a + i] = H[(3 * a + i) * 12 + 3 * b + k];
}

}  // namespace stress_detail

template <int N, typename Element, typename Response>
bool StressWork(const NdArray<int, N>& ids, Span<const Element> elements, const ElementValues<N>& displacements,
                typename BatchTypes<N>::Double* objective, ElementValues<N>* residual, ElementHessian<N>* hessian,
                bool projectPsd, const Response& response, Span<const float> elementWeights) {
    using namespace stress_detail;
    using B = BatchTypes<N>;
    const Real w = LaneWeights<N>(ids, elements, elementWeights);
    const NdArray<Real, 12> G = GatherGradients<N>(ids, elements);
    const typename B::Real3x3 F = DeformationGradient(displacements, G);

    typename B::Double energy{};
    typename B::Real3x3 P;
    typename B::Real3x3x3x3 dPdF;
    response(ids, F, objective ? &energy : nullptr, residual ? &P : nullptr, hessian ? &dPdF : nullptr, projectPsd);

    if (objective) *objective = Fma(energy, ToDouble(w), *objective);
    if (!residual && !hessian) return true;

    NdArray<Real, 12> wG;
    for (int m = 0; m < 12; ++m) wG[m] = w * G[m];
    if (residual) {
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < 3; ++i)
                (*residual)[3 * a + i] += Dot3(wG[3 * a], P[i][0], wG[3 * a + 1], P[i][1], wG[3 * a + 2], P[i][2]);
    }
    if (!hessian) return true;

    ElementHessian<N>& H = *hessian;
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 3; ++i) {
            // T_kl = sum over j of wG_aj dP_ij/dF_kl: the row side of the block, weighted once, as
            // named values that stay in registers for the row (an array is reread per entry, a
            // checked load each under the address sanitizer)
            const Real w0 = wG[3 * a], w1 = wG[3 * a + 1], w2 = wG[3 * a + 2];
            const Real* d0 = dPdF[i][0].data();
            const Real* d1 = dPdF[i][1].data();
            const Real* d2 = dPdF[i][2].data();
            const Real t0 = Dot3(w0, d0[0], w1, d1[0], w2, d2[0]), t1 = Dot3(w0, d0[1], w1, d1[1], w2, d2[1]),
                       t2 = Dot3(w0, d0[2], w1, d1[2], w2, d2[2]), t3 = Dot3(w0, d0[3], w1, d1[3], w2, d2[3]),
                       t4 = Dot3(w0, d0[4], w1, d1[4], w2, d2[4]), t5 = Dot3(w0, d0[5], w1, d1[5], w2, d2[5]),
                       t6 = Dot3(w0, d0[6], w1, d1[6], w2, d2[6]), t7 = Dot3(w0, d0[7], w1, d1[7], w2, d2[7]),
                       t8 = Dot3(w0, d0[8], w1, d1[8], w2, d2[8]);
            Real* row = &H[(3 * a + i) * 12];
            for (int b = a; b < 4; ++b) {
                const Real g0 = G[3 * b], g1 = G[3 * b + 1], g2 = G[3 * b + 2];
                row[3 * b] += Dot3(g0, t0, g1, t1, g2, t2);
                row[3 * b + 1] += Dot3(g0, t3, g1, t4, g2, t5);
                row[3 * b + 2] += Dot3(g0, t6, g1, t7, g2, t8);
            }
        }
    MirrorUpperBlocks(H);
    return true;
}

template <typename Element, typename Response>
bool StressEnergyOp<Element, Response>::operator()(const NdArray<int, 8>& ids, Span<const int>,
                                                   const ElementValues<8>& displacements,
                                                   BatchTypes<8>::Double* objective, ElementValues<8>*,
                                                   ElementHessian<8>*, bool projectPsd) const {
    return StressWork<8>(ids, elements, displacements, objective, nullptr, nullptr, projectPsd, *response,
                         elementWeights);
}

}  // namespace tavik::fem
