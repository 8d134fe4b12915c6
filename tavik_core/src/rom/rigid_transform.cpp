#include <tavik_core/rom/rigid_transform.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/three_by_three_product_inl.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd.h>

#include <array>
#include <cstddef>

namespace tavik::rom {

namespace {

using F4 = Simd<float, 4>;
using F8 = Simd<float, 8>;
using Mat3 = NdArray<float, 3, 3>;
static_assert(sizeof(NdArray<float, 3>) == 3 * sizeof(float), "rest positions are read as one float array");

Mat3 Multiply(const Mat3& a, const Mat3& b) {
    Mat3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return c;
}
NdArray<float, 3> Multiply(const Mat3& a, const NdArray<float, 3>& v) {
    return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
            a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}
// s R of a scaled rotation
Mat3 Linear(const TransformSRT& T) {
    Mat3 m = QuaternionToMatrix(T.rotation);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] *= T.scale;
    return m;
}

// post o T o pre as one affine map: linear part lin(post) R lin(pre), translation
// lin(post) (R t_pre + t) + t_post
struct Affine {
    Mat3 L;
    NdArray<float, 3> b;
};
Affine Compose(const TransformRT& T, const TransformSRT& pre, const TransformSRT& post) {
    const Mat3 R = QuaternionToMatrix(T.rotation), postL = Linear(post);
    NdArray<float, 3> inner = Multiply(R, pre.translation);
    for (int c = 0; c < 3; ++c) inner[c] += T.translation[c];
    NdArray<float, 3> b = Multiply(postL, inner);
    for (int c = 0; c < 3; ++c) b[c] += post.translation[c];
    return {Multiply(Multiply(postL, R), Linear(pre)), b};
}

// column j of L, lane 3 zero
F4 Column(const Mat3& L, int j) { return F4::Set(L[0][j], L[1][j], L[2][j], 0.0f); }

const float* RestPositions(const TetrahedralMesh& mesh) {
    return mesh.GetCoordinates().empty() ? nullptr : mesh.GetCoordinates()[0].data();
}

template <typename F>
void ForEachNode(int numNodes, NodeSubset subset, F&& f) {
    if (subset.empty()) {
        for (int k = 0; k < numNodes; ++k) f(k);
    } else {
        for (int32_t k : subset) f(k);
    }
}

// L = lin(post) R lin(pre) row by row, which a 3 x 3 column-major operand reads as L^T
std::array<float, 9> RowsOfLinearPart(const TransformRT& transform, const TransformSRT& pre, const TransformSRT& post) {
    const Mat3 L = Multiply(Multiply(Linear(post), QuaternionToMatrix(transform.rotation)), Linear(pre));
    return {L[0][0], L[0][1], L[0][2], L[1][0], L[1][1], L[1][2], L[2][0], L[2][1], L[2][2]};
}

// Rows 3k to 3k + 2 of a Jacobian as the column-major operand of a product along M: with L as
// above, (out rows)^T = (in rows)^T L^T, the columns along the lanes, each entry one fused chain
// over the three rows
using NodeRowsSource = details::Accessor<const float, 1, -1>;
using NodeRowsDest = details::DestinationAccessor<details::DestOp::Store, details::Accessor<float, 1, -1>>;
NodeRowsSource NodeRowsOf(const ConstJacobianView& J, int k) {
    return NodeRowsSource(J.data() + 3 * std::ptrdiff_t(k) * J.LeadingDimension(), int(J.LeadingDimension()));
}
NodeRowsDest NodeRowsOf(const JacobianView& J, int k) {
    const std::ptrdiff_t ld = J.LeadingDimension();
    return NodeRowsDest(details::Accessor<float, 1, -1>(J.data() + 3 * std::ptrdiff_t(k) * ld, int(ld)));
}

// DTransformDParametersBatch's work on node k, its transforms' lanes made once
auto RigidParameterRows(const TransformRT& transform, const ConstVectorView& positions, const JacobianView& outJacobian,
                        const TransformSRT& pre, const TransformSRT& post) {
    const Mat3 R = QuaternionToMatrix(transform.rotation), P = Linear(post), preL = Linear(pre);
    const std::ptrdiff_t ld = outJacobian.LeadingDimension();
    // a node's three rows in the lanes, each lane the scalar formulas' products and sums in their
    // order: pre(x) = preL x + t_pre, v = R pre(x), then P (e_j x v) with e_x x v = (0, -v2, v1),
    // e_y x v = (v2, 0, -v0), e_z x v = (-v1, v0, 0), the zero products included
    const F4 pre0 = Column(preL, 0), pre1 = Column(preL, 1), pre2 = Column(preL, 2);
    const F4 preT = F4::Set(pre.translation[0], pre.translation[1], pre.translation[2], 0.0f);
    const F4 r0 = Column(R, 0), r1 = Column(R, 1), r2 = Column(R, 2);
    const F4 p0 = Column(P, 0), p1 = Column(P, 1), p2 = Column(P, 2);
    const std::array<F4, 3> pRows = {F4::Set(P[0][0], P[0][1], P[0][2], 0.0f), F4::Set(P[1][0], P[1][1], P[1][2], 0.0f),
                                     F4::Set(P[2][0], P[2][1], P[2][2], 0.0f)};
    const float* x = positions.data();
    float* out = outJacobian.data();
    return [=](int k) {
        const float* xk = x + 3 * std::ptrdiff_t(k);
        const F4 zero(0.0f);
        alignas(16) float px[4], v[4];
        (((pre0 * F4(xk[0]) + pre1 * F4(xk[1])) + pre2 * F4(xk[2])) + preT).Store(px);
        ((r0 * F4(px[0]) + r1 * F4(px[1])) + r2 * F4(px[2])).Store(v);
        __m128 c0 = ((p0 * zero + p1 * F4(-v[2])) + p2 * F4(v[1])).v;
        __m128 c1 = ((p0 * F4(v[2]) + p1 * zero) + p2 * F4(-v[0])).v;
        __m128 c2 = ((p0 * F4(-v[1]) + p1 * F4(v[0])) + p2 * zero).v;
        __m128 c3 = _mm_setzero_ps();
        // the three rotation columns turned into the rows' entries 3 to 5
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        const F4 rotationRows[3] = {F4(c0), F4(c1), F4(c2)};
        for (int i = 0; i < 3; ++i) {
            float* row = out + (3 * std::ptrdiff_t(k) + i) * ld;
            // lin(post) in columns 0 to 2 (the fourth lane is overwritten next), the rotations after
            pRows[size_t(i)].StoreUnaligned(row);
            rotationRows[i].StoreFirst(row + 3, 3);
        }
    };
}

// The six rigid columns of out by DTransformDParametersBatch, then the rotated first
// (out.Cols() - 6) columns of in by DTransformBatch's product, node after node: each output row
// is written whole while it is in cache, in one pass over the matrix, not in one pass for each
// part. The product is the kernel the driver along M runs for it, its operand broadcast once
// for all nodes rather than once a node.
void RigidColumnsThenRotatedBasis(const TransformRT& transform, const TransformSRT& pre, const TransformSRT& post,
                                  const ConstVectorView& positions, const ConstJacobianView& in,
                                  const JacobianView& out, NodeSubset subset) {
    const TransformSRT identity;
    const std::ptrdiff_t ld = out.LeadingDimension();
    const auto rigid = RigidParameterRows(transform, positions, JacobianView(out.data(), out.Rows(), 6, ld), pre, post);
    const std::array<float, 9> l = RowsOfLinearPart(transform, identity, identity);
    const details::along_m::ThreeByThreeProduct<float> rotate(details::Accessor<const float, 1, 3>(l.data()));
    const JacobianView basis(out.data() + 6, out.Rows(), out.Cols() - 6, ld);
    ForEachNode(out.Rows() / 3, subset, [&](int k) {
        rigid(k);
        NodeRowsDest rows = NodeRowsOf(basis, k);
        rotate(rows, NodeRowsOf(in, k), basis.Cols());
    });
}

}  // namespace

void TransformBatch(const TransformRT& transform, const ConstVectorView& in, const VectorView& out,
                    const TransformSRT& pre, const TransformSRT& post, NodeSubset subset) {
    const Affine A = Compose(transform, pre, post);
    const F4 c0 = Column(A.L, 0), c1 = Column(A.L, 1), c2 = Column(A.L, 2);
    const F4 b = F4::Set(A.b[0], A.b[1], A.b[2], 0.0f);
    const float* x = in.data();
    float* y = out.data();
    // y_k = L x_k + b
    const auto node = [&](int k) {
        const float* xk = x + 3 * std::ptrdiff_t(k);
        return Fma(c2, F4(xk[2]), Fma(c1, F4(xk[1]), Fma(c0, F4(xk[0]), b)));
    };
    if (!subset.empty()) {
        for (int32_t k : subset) node(k).StoreFirst(y + 3 * std::ptrdiff_t(k), 3);
        return;
    }
    const int n = in.Rows() / 3;
    // four floats a node, the fourth overwritten by the next node; the last node exactly three
    for (int k = 0; k + 1 < n; ++k) node(k).StoreUnaligned(y + 3 * std::ptrdiff_t(k));
    if (n > 0) node(n - 1).StoreFirst(y + 3 * std::ptrdiff_t(n - 1), 3);
}

void DTransformBatch(const TransformRT& transform, const ConstJacobianView& inJacobian, const JacobianView& outJacobian,
                     const TransformSRT& pre, const TransformSRT& post, NodeSubset subset) {
    using namespace ::tavik::details;
    const std::array<float, 9> l = RowsOfLinearPart(transform, pre, post);
    const int cols = outJacobian.Cols();
    ForEachNode(outJacobian.Rows() / 3, subset, [&](int k) {
        DirectProductSimdAlongM<float>(NodeRowsOf(outJacobian, k), NodeRowsOf(inJacobian, k),
                                       Accessor<const float, 1, 3>(l.data()), IntOrEmpty<-1>(cols), IntOrEmpty<3>(),
                                       IntOrEmpty<3>(), Multiplier<void>());
    });
}

void DTransformDParametersBatch(const TransformRT& transform, const ConstVectorView& positions,
                                const JacobianView& outJacobian, const TransformSRT& pre, const TransformSRT& post,
                                NodeSubset subset) {
    ForEachNode(positions.Rows() / 3, subset, RigidParameterRows(transform, positions, outJacobian, pre, post));
}

namespace rigid_transform::details {

void ComputePositions(const TetrahedralMesh& mesh, NodeSubset subset, const ConstVectorView& displacements,
                      const VectorView& positions) {
    const float* X = RestPositions(mesh);
    const float* u = displacements.data();
    float* x = positions.data();
    if (subset.empty()) {
        for (int i = 0; i < positions.Rows(); ++i) x[i] = X[i] + u[i];
        return;
    }
    for (int32_t k : subset)
        for (int c = 0; c < 3; ++c) x[3 * k + c] = X[3 * k + c] + u[3 * k + c];
}

void SubtractMeshCoordinates(const TetrahedralMesh& mesh, NodeSubset subset, const VectorView& values) {
    const float* X = RestPositions(mesh);
    float* v = values.data();
    if (!subset.empty()) {
        for (int32_t k : subset)
            for (int c = 0; c < 3; ++c) v[3 * k + c] -= X[3 * k + c];
        return;
    }
    const int n = values.Rows();
    int i = 0;
    for (; i + 8 <= n; i += 8) (F8::LoadUnaligned(v + i) - F8::LoadUnaligned(X + i)).StoreUnaligned(v + i);
    for (; i + 4 <= n; i += 4) (F4::LoadUnaligned(v + i) - F4::LoadUnaligned(X + i)).StoreUnaligned(v + i);
    for (; i < n; ++i) v[i] -= X[i];
}

TransformSRT PivotPreTransform(const NdArray<float, 3>& pivot) {
    TransformSRT pre;
    pre.translation = {-pivot[0], -pivot[1], -pivot[2]};
    return pre;
}
TransformSRT PivotPostTransform(const NdArray<float, 3>& pivot) {
    TransformSRT post;
    post.translation = pivot;
    return post;
}

template <typename OutJacobian>
void TransformDisplacementsAndJacobianImpl(const TetrahedralMesh& mesh, NodeSubset subset, const NdArray<float, 3>& pivot,
                                           const TransformRT& transform, const VectorView& positionsBuffer,
                                           const VectorView& displacements, const ConstJacobianView* inJacobian,
                                           OutJacobian* outJacobian, bool withRigidParameters) {
    const TransformSRT pre = PivotPreTransform(pivot), post = PivotPostTransform(pivot), identity;
    ComputePositions(mesh, subset, displacements, positionsBuffer);
    TransformBatch(transform, positionsBuffer, displacements, pre, post, subset);
    SubtractMeshCoordinates(mesh, subset, displacements);
    TAVIK_CHECK(inJacobian && outJacobian, "Missing Jacobians.");
    if (!inJacobian || !outJacobian) return;
    const JacobianView out(outJacobian->data(), outJacobian->Rows(), outJacobian->Cols(), outJacobian->LeadingDimension());
    if (!withRigidParameters) {
        DTransformBatch(transform, *inJacobian, out, identity, identity, subset);
        return;
    }
    RigidColumnsThenRotatedBasis(transform, pre, post, positionsBuffer, *inJacobian, out, subset);
}

template void TransformDisplacementsAndJacobianImpl<JacobianView>(const TetrahedralMesh&, NodeSubset,
                                                                 const NdArray<float, 3>&, const TransformRT&,
                                                                 const VectorView&, const VectorView&,
                                                                 const ConstJacobianView*, JacobianView*, bool);
template void TransformDisplacementsAndJacobianImpl<DenseMatrix>(const TetrahedralMesh&, NodeSubset,
                                                                const NdArray<float, 3>&, const TransformRT&,
                                                                const VectorView&, const VectorView&,
                                                                const ConstJacobianView*, DenseMatrix*, bool);

}  // namespace rigid_transform::details

}  // namespace tavik::rom
