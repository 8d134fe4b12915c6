#pragma once
// The mass-related terms of deformable bodies: the gravity potential and a mass-weighted distance
// to target displacements over batches of eight elements (objective and residual only), and the
// consistent mass matrix of each element, which carries their Hessian.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/materials/batch_types.h>

#include <cmath>

namespace tavik::fem {

// Per lane: objective -= w g'.(X + u(X)) and residual of node a -= w N_a g', with g' = density x
// gravity, X the element's (one) quadrature point and w its JxW times elementWeights[id] (1 for an
// empty span). Tetrahedra and triangles (3 nodes, 9 values). Returns false, touching nothing, when
// neither output is requested.
template <int N, typename E>
bool GravityWork(const NdArray<int, N>& ids, Span<const E> elements, Span<const typename BatchTypes<N>::Real> displacements,
                 typename BatchTypes<N>::Double* objective, Span<typename BatchTypes<N>::Real> residual,
                 NdArray<float, 3> gravity, float density, Span<const float> elementWeights);

// Per lane and quadrature point, with d = u - target interpolated at the point:
// objective += w (|d|^2 density coefficient / 2) and residual of node a += w density coefficient
// N_a d. Returns false, touching nothing, when neither output is requested.
template <int N, typename E>
bool InertiaWork(const NdArray<int, N>& ids, Span<const E> elements, Span<const typename BatchTypes<N>::Real> displacements,
                 Span<const typename BatchTypes<N>::Real> targetDisplacements, typename BatchTypes<N>::Double* objective,
                 Span<typename BatchTypes<N>::Real> residual, float density, float coefficient,
                 Span<const float> elementWeights);

// Adds density x weight x integral of N_i N_j into the diagonal of block (i, j) of the matrix of each
// element listed in `elementIds` (all elements for an empty list; one listed twice is added twice).
template <typename E, size_t K = size_t(E::kNumNodes) * 3>
void ComputeMassMatrixPerElement(Span<const E> elements, const float& density, Span<NdArray<float, K, K>> massMatrices,
                                 Span<const int> elementIds, Span<const float> elementWeights);

namespace mass_detail {

template <int N>
int LaneId(const NdArray<int, N>& ids, int k) {
    return ids[k < N ? k : N - 1];
}
// The one-point triangle's basis at its centroid: N0 = 1 - (1/3 + 1/3) and N1 = N2 = 1/3, each in
// single precision, so N0 sits one unit in the last place below N1.
inline constexpr float kCentroidBasis[3] = {0.333333313465118408203125f, 0.3333333432674407958984375f,
                                            0.3333333432674407958984375f};

// Elements without stored basis values (triangles) take them from their type.
template <typename E>
constexpr bool kStoresBasis = requires(const E& e) { e.basisValues[0][0]; };

template <typename E>
float Basis(const E& e, int q, int a) {
    if constexpr (kStoresBasis<E>) return e.basisValues[q][a];
    else if constexpr (E::kNumQuadPoints == 1) return kCentroidBasis[a];
    else return E::kBasisEvaluated[size_t(q)][size_t(a)];
}

template <int N>
float LaneWeight(const NdArray<int, N>& ids, int k, Span<const float> elementWeights) {
    return elementWeights.empty() ? 1.0f : elementWeights[size_t(LaneId<N>(ids, k))];
}

}  // namespace mass_detail

template <int N, typename E>
bool GravityWork(const NdArray<int, N>& ids, Span<const E> elements, Span<const typename BatchTypes<N>::Real> displacements,
                 typename BatchTypes<N>::Double* objective, Span<typename BatchTypes<N>::Real> residual,
                 NdArray<float, 3> gravity, float density, Span<const float> elementWeights) {
    using Real = typename BatchTypes<N>::Real;
    constexpr int kNodes = E::kNumNodes;
    if (!objective && residual.empty()) return false;
    Real g[3], w, X[3], basis[kNodes];
    for (int c = 0; c < 3; ++c) g[c] = Real(gravity[c] * density);
    for (int k = 0; k < 8; ++k) {
        const E& e = elements[size_t(mass_detail::LaneId<N>(ids, k))];
        w[k] = e.integrationWeights[0] * mass_detail::LaneWeight<N>(ids, k, elementWeights);
        for (int c = 0; c < 3; ++c) X[c][k] = e.quadraturePoints[0][c];
        for (int a = 0; a < kNodes; ++a) basis[a][k] = mass_detail::Basis(e, 0, a);
    }
    if (objective) {
        Real p[3];
        for (int c = 0; c < 3; ++c) {
            Real sum{};
            for (int a = 0; a < kNodes; ++a) sum = Fma(basis[a], displacements[size_t(3 * a + c)], sum);
            p[c] = sum + X[c];
        }
        Real t = g[1] * p[1];
        t = Fma(g[0], p[0], t);
        t = Fma(g[2], p[2], t);
        *objective = *objective - ToDouble(w * t);
    }
    if (residual.empty()) return true;
    if constexpr (!mass_detail::kStoresBasis<E> && E::kNumQuadPoints == 1) {
        // the centroid's equal values of nodes 1 and 2 share one rounded product
        const Real f0 = basis[0] * w, f1 = w * basis[1];
        for (int c = 0; c < 3; ++c) {
            residual[size_t(c)] = Fnma(g[c], f0, residual[size_t(c)]);
            const Real p = g[c] * f1;
            for (int a = 1; a < kNodes; ++a) residual[size_t(3 * a + c)] = residual[size_t(3 * a + c)] - p;
        }
    } else {
        for (int a = 0; a < kNodes; ++a) {
            const Real f = basis[a] * w;
            for (int c = 0; c < 3; ++c) residual[size_t(3 * a + c)] = Fnma(g[c], f, residual[size_t(3 * a + c)]);
        }
    }
    return true;
}

template <int N, typename E>
bool InertiaWork(const NdArray<int, N>& ids, Span<const E> elements, Span<const typename BatchTypes<N>::Real> displacements,
                 Span<const typename BatchTypes<N>::Real> targetDisplacements, typename BatchTypes<N>::Double* objective,
                 Span<typename BatchTypes<N>::Real> residual, float density, float coefficient,
                 Span<const float> elementWeights) {
    using Real = typename BatchTypes<N>::Real;
    constexpr int kNodes = E::kNumNodes, kDofs = kNodes * 3;
    if (!objective && residual.empty()) return false;
    Real d[kDofs];
    for (int m = 0; m < kDofs; ++m) d[m] = displacements[size_t(m)] - targetDisplacements[size_t(m)];
    const Real c(density * coefficient), cHalf((density * 0.5f) * coefficient);
    Real s;
    for (int k = 0; k < 8; ++k) s[k] = mass_detail::LaneWeight<N>(ids, k, elementWeights);
    for (int q = 0; q < E::kNumQuadPoints; ++q) {
        Real w, basis[kNodes];
        for (int k = 0; k < 8; ++k) {
            const E& e = elements[size_t(mass_detail::LaneId<N>(ids, k))];
            w[k] = e.integrationWeights[q];
            for (int a = 0; a < kNodes; ++a) basis[a][k] = mass_detail::Basis(e, q, a);
        }
        w = w * s;
        Real diff[3];
        for (int comp = 0; comp < 3; ++comp) {
            Real sum{};
            for (int a = 0; a < kNodes; ++a) sum = Fma(basis[a], d[3 * a + comp], sum);
            diff[comp] = sum;
        }
        if (objective) {
            Real r = diff[1] * diff[1];
            r = Fma(diff[0], diff[0], r);
            r = Fma(diff[2], diff[2], r);
            *objective = *objective + ToDouble(w * (r * cHalf));
        }
        if (!residual.empty())
            for (int a = 0; a < kNodes; ++a) {
                const Real f = w * (c * basis[a]);
                for (int comp = 0; comp < 3; ++comp)
                    residual[size_t(3 * a + comp)] = Fma(diff[comp], f, residual[size_t(3 * a + comp)]);
            }
    }
    return true;
}

template <typename E, size_t K>
void ComputeMassMatrixPerElement(Span<const E> elements, const float& density, Span<NdArray<float, K, K>> massMatrices,
                                 Span<const int> elementIds, Span<const float> elementWeights) {
    constexpr int kNodes = E::kNumNodes;
    static_assert(K == size_t(kNodes) * 3, "one row and column per node and component");
    const size_t count = elementIds.empty() ? elements.size() : elementIds.size();
    for (size_t n = 0; n < count; ++n) {
        const size_t id = elementIds.empty() ? n : size_t(elementIds[n]);
        const E& e = elements[id];
        const float s = elementWeights.empty() ? 1.0f : elementWeights[id];
        NdArray<float, K, K>& M = massMatrices[id];
        for (int q = 0; q < E::kNumQuadPoints; ++q) {
            const float w = s * e.integrationWeights[q];
            for (int i = 0; i < kNodes; ++i)
                for (int j = 0; j < kNodes; ++j) {
                    const float v = (mass_detail::Basis(e, q, i) * density) * mass_detail::Basis(e, q, j);
                    for (int c = 0; c < 3; ++c) M[3 * i + c][3 * j + c] = std::fma(v, w, M[3 * i + c][3 * j + c]);
                }
        }
    }
}

}  // namespace tavik::fem
