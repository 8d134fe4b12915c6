#pragma once
// A surface response given per quadrature point (energy, force, force Jacobian, active flag)
// integrated over batches of eight boundary elements into the energy terms of their nodes.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/materials/batch_types.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace tavik::fem {

template <typename Element, int Dim>
using TractionValues = NdArray<typename BatchTypes<8>::Real, Element::kNumNodes * Dim>;
template <typename Element, int Dim>
using TractionHessian = NdArray<typename BatchTypes<8>::Real, Element::kNumNodes * Dim * Element::kNumNodes * Dim>;
using PointForce = NdArray<Simd<float, 8>, 3>;
using PointForceJacobian = NdArray<NdArray<Simd<float, 8>, 3>, 3>;

namespace detail {

// Whether the shape-function values are one table per rule (triangles, segments) instead of one
// per element (face traces).
template <typename Element>
inline constexpr bool kSharedBasis = !requires(const Element& e) { e.basisValues[0][0]; };

// N_a at point q.
template <typename Element>
float BasisValue(const Element& e, int q, int a) {
    if constexpr (kSharedBasis<Element>) return Element::kBasisEvaluated[size_t(q)][size_t(a)];
    else return e.basisValues[q][a];
}

// The point's weight: the rule's weight times the element's area or length factor.
template <typename Element>
const float& PointWeight(const Element& e, int q) {
    if constexpr (requires { e.integrationWeights[q]; }) return e.integrationWeights[q];
    else return e.weights[q];
}

}  // namespace detail

// Element: a tetrahedron-face trace, a triangle or a segment (Dim 4: a rod's twist, never written).
// For every quadrature point q in order, `response` (ids, q, energy, force, jacobian, active) sets
// the flag of each lane that has a response at q and writes its energy, force f and Jacobian
// J[i][j] = df_i/dx_j (x the point's position) for the requested outputs; the pointers of outputs
// not requested are null. Per active lane, with c the point weight times weights[id] (1 for an
// empty span): objective += c E, residual of node a -= c N_a f, Hessian block (a, b) -= c N_a N_b J,
// which is the derivative of that residual: J itself in every block, not symmetrized, so a
// non-conservative force (friction) gives a non-symmetric Hessian. Components 0 to 2 of each node's
// Dim values are written. Inactive lanes add nothing, whatever the callable left in their scratch.
// Returns whether any lane was active at any point.
template <int Dim, typename Element, typename PointResponse>
bool TractionWork(const NdArray<int, 8>& ids, Span<const Element> elements, BatchTypes<8>::Double* objective,
                  TractionValues<Element, Dim>* residual, TractionHessian<Element, Dim>* hessian,
                  const PointResponse& response, Span<const float> weights);

// The same with the symmetric part of the Hessian, (H + H^T) / 2, what symmetric storage and the
// solvers over it can hold: every block uses (J + J^T) / 2. Equal to TractionWork's Hessian when J is
// symmetric (a conservative response).
template <int Dim, typename Element, typename PointResponse>
bool SymmetricTractionWork(const NdArray<int, 8>& ids, Span<const Element> elements, BatchTypes<8>::Double* objective,
                           TractionValues<Element, Dim>* residual, TractionHessian<Element, Dim>* hessian,
                           const PointResponse& response, Span<const float> weights);

// ---------------------------------------------------------------------------------------------

namespace detail {

// Products N_a N_b (a <= b, row by row) of the shared shape-function table at every point.
template <typename Element>
constexpr auto SharedBasisPairs() {
    constexpr int kNodes = Element::kNumNodes, kPairs = kNodes * (kNodes + 1) / 2;
    std::array<std::array<float, kPairs>, Element::kNumQuadPoints> pairs{};
    for (int q = 0; q < Element::kNumQuadPoints; ++q)
        for (int a = 0, p = 0; a < kNodes; ++a)
            for (int b = a; b < kNodes; ++b, ++p)
                pairs[size_t(q)][size_t(p)] = Element::kBasisEvaluated[size_t(q)][size_t(a)] *
                                              Element::kBasisEvaluated[size_t(q)][size_t(b)];
    return pairs;
}
template <typename Element>
inline constexpr auto kSharedBasisPairs = SharedBasisPairs<Element>();

// Lane l = f(l), built in registers: a vector load of eight values just stored one by one would
// wait for the stores.
template <typename F>
Simd<float, 8> LanesOf(const F& f) {
    return Simd<float, 8>(_mm256_setr_ps(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7)));
}

// The lanes whose flag's low bit is set, as a mask.
inline Simd<float, 8> ActiveMask(const NdArray<bool, 8>& active) {
    uint64_t bytes;
    std::memcpy(&bytes, active.data(), 8);
    const __m256i flags = _mm256_and_si256(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(bytes))), _mm256_set1_epi32(1));
    return Simd<float, 8>(_mm256_castsi256_ps(_mm256_cmpeq_epi32(flags, _mm256_set1_epi32(1))));
}

// A float mask widened to eight double lanes.
inline Simd<double, 8> WidenMask(Simd<float, 8> mask) {
    const __m256i bits = _mm256_castps_si256(mask.v);
    return Combine(Simd<double, 4>(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(bits)))),
                   Simd<double, 4>(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(bits, 1)))));
}

// The four shape-function values of point q of eight face traces, one vector per node: eight
// 4-float rows transposed.
template <typename Element>
void LoadTraceBasis(const Element* const (&lanes)[8], int q, Simd<float, 8> (&N)[4]) {
    __m256 r[4];
    for (int l = 0; l < 4; ++l)
        r[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lanes[l]->basisValues[q])),
                                    _mm_loadu_ps(lanes[l + 4]->basisValues[q]), 1);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    N[0] = Simd<float, 8>(_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
    N[1] = Simd<float, 8>(_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
    N[2] = Simd<float, 8>(_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
    N[3] = Simd<float, 8>(_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
}

// Both forms. Per active point the weighted Jacobian (all nine entries, or the six of its symmetric
// part) and, for face traces, the lanes' basis products are kept on the stack; each Hessian block is
// then summed over the points in registers and subtracted once. Block (b, a) equals block (a, b)
// entry by entry (N_a N_b is symmetric), so each pair of nodes is summed once.
template <int Dim, bool Symmetric, typename Element, typename PointResponse>
bool TractionWorkImpl(const NdArray<int, 8>& ids, Span<const Element> elements, BatchTypes<8>::Double* objective,
                      TractionValues<Element, Dim>* residual, TractionHessian<Element, Dim>* hessian,
                      const PointResponse& response, Span<const float> weights) {
    using Real = Simd<float, 8>;
    constexpr int kNodes = Element::kNumNodes, kSize = kNodes * Dim, kQ = Element::kNumQuadPoints;
    constexpr int kPairs = kNodes * (kNodes + 1) / 2, kJ = Symmetric ? 6 : 9;
    // (i, j) of the symmetric part's six entries: 00, 11, 22, 01, 02, 12
    constexpr int kSymI[6] = {0, 1, 2, 0, 0, 1}, kSymJ[6] = {0, 1, 2, 1, 2, 2};
    constexpr int kSymIndex[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
    const Element* lanes[8];
    for (int l = 0; l < 8; ++l) {
        lanes[l] = &elements[size_t(ids[l])];
        // the lanes' weights are read at every point: start all eight lines at once
        _mm_prefetch(reinterpret_cast<const char*>(&PointWeight(*lanes[l], 0)), _MM_HINT_T0);
    }
    const Real s = weights.empty() ? Real(1.0f) : LanesOf([&](int l) { return weights[size_t(ids[l])]; });
    // scratch of the callable, zeroed once: what it leaves in inactive lanes is masked
    PointForce force;
    PointForceJacobian jacobian;
    // per active point: c J (masked), and for face traces N_a N_b per lane
    alignas(32) float weighted[kQ][kJ][8];
    alignas(32) float pairs[kSharedBasis<Element> ? 1 : kQ][kPairs][8];
    int activePoints[kQ];
    int numActive = 0;
    for (int q = 0; q < kQ; ++q) {
        Real N[kNodes > 4 ? kNodes : 4];
        if constexpr (kSharedBasis<Element>)
            for (int a = 0; a < kNodes; ++a) N[a] = Real(Element::kBasisEvaluated[size_t(q)][size_t(a)]);
        else
            LoadTraceBasis(lanes, q, N);
        const Real c = LanesOf([&](int l) { return PointWeight(*lanes[l], q); }) * s;
        BatchTypes<8>::Double energy(0.0);
        NdArray<bool, 8> active{};
        response(ids, q, objective ? &energy : nullptr, residual ? &force : nullptr, hessian ? &jacobian : nullptr,
                 active);
        const Real mask = ActiveMask(active);
        if (MaskBits(mask) == 0) continue;
        // an inactive lane's energy is not the callable's to set: a NaN left there adds nothing
        energy = energy & WidenMask(mask);
        // inactive lanes add +0 whatever their scratch holds
        const Real cm = mask & c;
        if (objective) *objective = Fma(ToDouble(cm), energy, *objective);
        if (residual)
            for (int a = 0; a < kNodes; ++a) {
                const Real t = cm * N[a];
                for (int i = 0; i < 3; ++i) (*residual)[Dim * a + i] = Fnma(mask & force[i], t, (*residual)[Dim * a + i]);
            }
        if (hessian) {
            if constexpr (Symmetric)
                for (int m = 0; m < 6; ++m) {
                    const Real sum = jacobian[kSymI[m]][kSymJ[m]] + jacobian[kSymJ[m]][kSymI[m]];
                    (cm * Real(0.5f) * (mask & sum)).Store(weighted[numActive][m]);
                }
            else
                for (int m = 0; m < 9; ++m) (cm * (mask & jacobian[m / 3][m % 3])).Store(weighted[numActive][m]);
            if constexpr (!kSharedBasis<Element>)
                for (int a = 0, p = 0; a < kNodes; ++a)
                    for (int b = a; b < kNodes; ++b, ++p) (N[a] * N[b]).Store(pairs[numActive][p]);
        }
        activePoints[numActive++] = q;
    }
    if (hessian && numActive > 0) {
        for (int a = 0, p = 0; a < kNodes; ++a)
            for (int b = a; b < kNodes; ++b, ++p) {
                Real sum[kJ];
                for (Real& x : sum) x = Real(0.0f);
                for (int n = 0; n < numActive; ++n) {
                    Real NN;
                    if constexpr (kSharedBasis<Element>) NN = Real(kSharedBasisPairs<Element>[size_t(activePoints[n])][size_t(p)]);
                    else NN = Real::Load(pairs[n][p]);
#pragma GCC unroll 9
                    for (int m = 0; m < kJ; ++m) sum[m] = Fma(NN, Real::Load(weighted[n][m]), sum[m]);
                }
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const Real v = sum[Symmetric ? kSymIndex[i][j] : 3 * i + j];
                        Real& hab = (*hessian)[(Dim * a + i) * kSize + Dim * b + j];
                        hab = hab - v;
                        if (a != b) {
                            Real& hba = (*hessian)[(Dim * b + i) * kSize + Dim * a + j];
                            hba = hba - v;
                        }
                    }
            }
    }
    return numActive > 0;
}

}  // namespace detail

template <int Dim, typename Element, typename PointResponse>
bool TractionWork(const NdArray<int, 8>& ids, Span<const Element> elements, BatchTypes<8>::Double* objective,
                  TractionValues<Element, Dim>* residual, TractionHessian<Element, Dim>* hessian,
                  const PointResponse& response, Span<const float> weights) {
    return detail::TractionWorkImpl<Dim, false>(ids, elements, objective, residual, hessian, response, weights);
}

template <int Dim, typename Element, typename PointResponse>
bool SymmetricTractionWork(const NdArray<int, 8>& ids, Span<const Element> elements, BatchTypes<8>::Double* objective,
                           TractionValues<Element, Dim>* residual, TractionHessian<Element, Dim>* hessian,
                           const PointResponse& response, Span<const float> weights) {
    return detail::TractionWorkImpl<Dim, true>(ids, elements, objective, residual, hessian, response, weights);
}

}  // namespace tavik::fem
