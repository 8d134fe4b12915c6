#pragma once
// A surface response given per quadrature point (energy, force, force Jacobian, active flag)
// integrated over batches of eight boundary elements into the energy terms of their nodes.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/materials/batch_types.h>

#include <bit>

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
float PointWeight(const Element& e, int q) {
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

template <int Dim, typename Element, typename PointResponse>
bool TractionWork(const NdArray<int, 8>& ids, Span<const Element> elements, BatchTypes<8>::Double* objective,
                  TractionValues<Element, Dim>* residual, TractionHessian<Element, Dim>* hessian,
                  const PointResponse& response, Span<const float> weights) {
    using Real = Simd<float, 8>;
    constexpr int kNodes = Element::kNumNodes, kSize = kNodes * Dim;
    Real s(1.0f);
    if (!weights.empty())
        for (int l = 0; l < 8; ++l) s[l] = weights[size_t(ids[l])];
    bool result = false;
    for (int q = 0; q < Element::kNumQuadPoints; ++q) {
        Real N[kNodes];
        alignas(32) float w[8];
        if constexpr (detail::kSharedBasis<Element>)
            for (int a = 0; a < kNodes; ++a) N[a] = Real(Element::kBasisEvaluated[size_t(q)][size_t(a)]);
        for (int l = 0; l < 8; ++l) {
            const Element& e = elements[size_t(ids[l])];
            if constexpr (!detail::kSharedBasis<Element>)
                for (int a = 0; a < kNodes; ++a) N[a][l] = e.basisValues[q][a];
            w[l] = detail::PointWeight(e, q);
        }
        const Real c = Real::Load(w) * s;
        BatchTypes<8>::Double energy{};
        PointForce force;
        PointForceJacobian jacobian;
        NdArray<bool, 8> active{};
        response(ids, q, objective ? &energy : nullptr, residual ? &force : nullptr, hessian ? &jacobian : nullptr,
                 active);
        Real mask;
        bool any = false;
        for (int l = 0; l < 8; ++l) {
            const bool on = (static_cast<unsigned char>(active[l]) & 1u) != 0;
            any = any || on;
            mask[l] = on ? std::bit_cast<float>(~0u) : 0.0f;
            // an inactive lane's energy is not the callable's to set: a NaN left there adds nothing
            if (!on) energy[l] = 0.0;
        }
        if (!any) continue;
        result = true;
        // inactive lanes add +0 whatever their scratch holds
        const Real cm = mask & c;
        if (objective) *objective = Fma(ToDouble(cm), energy, *objective);
        if (residual)
            for (int a = 0; a < kNodes; ++a) {
                const Real t = cm * N[a];
                for (int i = 0; i < 3; ++i) (*residual)[Dim * a + i] = Fnma(mask & force[i], t, (*residual)[Dim * a + i]);
            }
        if (hessian)
            for (int a = 0; a < kNodes; ++a) {
                const Real t = cm * N[a];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const Real u = t * (mask & jacobian[i][j]);
                        for (int b = 0; b < kNodes; ++b) {
                            Real& h = (*hessian)[(Dim * a + i) * kSize + Dim * b + j];
                            h = Fnma(N[b], u, h);
                        }
                    }
            }
    }
    return result;
}

}  // namespace tavik::fem
