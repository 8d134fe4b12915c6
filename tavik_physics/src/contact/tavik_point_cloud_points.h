#pragma once
// Internal to the point-cloud contact sources: where collider point (e, k) of each element kind
// sits, which nodes move it and by how much, and the frame change from a colliding actor into
// the collider. The rebuild, the search and the detection fields all place points through these,
// so they agree to the bit.
#include <contact/tavik_point_cloud_contact.h>

#include <tavik_core/utils/quaternion_ops.h>

namespace tavik::point_cloud_detail {

// K nodes and their shape values at one collider point.
template <int K>
struct PointNodes {
    int node[K];
    float N[K];
};

template <typename E>
struct ColliderPoint;

template <>
struct ColliderPoint<NodalColliderElement> {
    static constexpr int Q = 1, K = 1;
    static const NdArray<float, 3>& Rest(const NodalColliderElement& el, int) {
        return el.restPosition;
    }
    static PointNodes<1> Nodes(const NodalColliderElement& el, int, int) { return {{el.nodeIndex}, {1.0f}}; }
    static float Weight(const NodalColliderElement& el, int) { return el.weight; }
    static int NumNodes(const NodalColliderElement& el) { return static_cast<int>(el.restNodes.size()); }
};

template <int k>
struct ColliderPoint<segment::Pk1DElement<1, k>> {
    using E = segment::Pk1DElement<1, k>;
    static constexpr int Q = k, K = 2;
    static const NdArray<float, 3>& Rest(const E& el, int q) { return el.quadraturePoints[q]; }
    // element e joins e and (e + 1) mod M
    static PointNodes<2> Nodes(const E& el, int e, int q) {
        return {{e, (e + 1) % el.numNodes}, {E::kBasisEvaluated[q][0], E::kBasisEvaluated[q][1]}};
    }
    static float Weight(const E& el, int q) { return el.weights[q]; }
    static int NumNodes(const E& el) { return el.numNodes; }
};

template <int k>
struct ColliderPoint<triangular::Pk2DElement<1, k>> {
    using E = triangular::Pk2DElement<1, k>;
    static constexpr int Q = k, K = 3;
    static const NdArray<float, 3>& Rest(const E& el, int q) { return el.quadraturePoints[q]; }
    static PointNodes<3> Nodes(const E& el, int e, int q) {
        const NdArray<int, 3>& t = el.triangles[size_t(e)];
        const auto& N = E::kBasisEvaluated[q];
        return {{t[0], t[1], t[2]}, {N[0], N[1], N[2]}};
    }
    static float Weight(const E& el, int q) { return el.integrationWeights[q]; }
    static int NumNodes(const E& el) { return static_cast<int>(el.coordinates.size()); }
};

// rest + Σ_a N_a u(n_a), u(n) the first three of the dofsPerNode values of node n
template <typename E>
inline NdArray<float, 3> PointPosition(const E& el, int e, int q, const float* u, int dofsPerNode) {
    using P = ColliderPoint<E>;
    const auto nodes = P::Nodes(el, e, q);
    NdArray<float, 3> sum{};
    for (int a = 0; a < P::K; ++a) {
        const float* ua = u + size_t(nodes.node[a]) * size_t(dofsPerNode);
        for (int i = 0; i < 3; ++i) sum[i] += nodes.N[a] * ua[i];
    }
    const NdArray<float, 3>& rest = P::Rest(el, q);
    return {rest[0] + sum[0], rest[1] + sum[1], rest[2] + sum[2]};
}

// Whether `u` holds the first three values of every node the elements refer to: a shorter
// vector would be read past its end.
inline bool CoversNodes(const CColliderPointCloudDiscretization& d, Span<const float> u) {
    const int numNodes = d.GetNumNodes();
    return numNodes > 0 && int64_t(u.size()) >= int64_t(numNodes - 1) * d.dofsPerNode + 3;
}

// colliderTransform⁻¹ ∘ collidingTransform as three rotation columns and a translation: rotation
// conj(q_collider) ⊗ q_colliding, translation R(q_collider)⁻¹ (t_colliding − t_collider).
struct FrameChange {
    NdArray<float, 3> column[3];
    NdArray<float, 3> translation;

    NdArray<float, 3> Apply(const NdArray<float, 3>& x) const {
        NdArray<float, 3> y;
        for (int i = 0; i < 3; ++i)
            y[i] = ((column[0][i] * x[0] + column[1][i] * x[1]) + column[2][i] * x[2]) + translation[i];
        return y;
    }
};

inline FrameChange ColliderFromColliding(const TransformRT& colliderTransform, const TransformRT& collidingTransform) {
    const Quaternion inverse = Conjugate(colliderTransform.rotation);
    const Quaternion q = Multiply(inverse, collidingTransform.rotation);
    FrameChange T;
    for (int j = 0; j < 3; ++j) {
        NdArray<float, 3> axis{};
        axis[j] = 1.0f;
        T.column[j] = Rotate(q, axis);
    }
    const NdArray<float, 3>& tg = collidingTransform.translation;
    const NdArray<float, 3>& tc = colliderTransform.translation;
    T.translation = Rotate(inverse, {tg[0] - tc[0], tg[1] - tc[1], tg[2] - tc[2]});
    return T;
}

}  // namespace tavik::point_cloud_detail
