#include <tavik_core/rom/rigid_transform.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd.h>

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
NdArray<float, 3> Apply(const TransformSRT& T, const NdArray<float, 3>& x) {
    NdArray<float, 3> y = Multiply(Linear(T), x);
    for (int c = 0; c < 3; ++c) y[c] += T.translation[c];
    return y;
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
    const Mat3 L = Multiply(Multiply(Linear(post), QuaternionToMatrix(transform.rotation)), Linear(pre));
    // L row by row, which the 3 x 3 column-major operand reads as L^T
    const float l[9] = {L[0][0], L[0][1], L[0][2], L[1][0], L[1][1], L[1][2], L[2][0], L[2][1], L[2][2]};
    const int cols = outJacobian.Cols();
    const int ldIn = int(inJacobian.LeadingDimension()), ldOut = int(outJacobian.LeadingDimension());
    // (out rows)^T = (in rows)^T L^T: the columns along the lanes, each entry one fused chain over k
    ForEachNode(outJacobian.Rows() / 3, subset, [&](int k) {
        const std::ptrdiff_t first = 3 * std::ptrdiff_t(k);
        DirectProductSimdAlongM<float>(
            DestinationAccessor<DestOp::Store, Accessor<float, 1, -1>>(
                Accessor<float, 1, -1>(outJacobian.data() + first * ldOut, ldOut)),
            Accessor<const float, 1, -1>(inJacobian.data() + first * ldIn, ldIn), Accessor<const float, 1, 3>(l),
            IntOrEmpty<-1>(cols), IntOrEmpty<3>(), IntOrEmpty<3>(), Multiplier<void>());
    });
}

void DTransformDParametersBatch(const TransformRT& transform, const ConstVectorView& positions,
                                const JacobianView& outJacobian, const TransformSRT& pre, const TransformSRT& post,
                                NodeSubset subset) {
    const Mat3 R = QuaternionToMatrix(transform.rotation), P = Linear(post);
    const std::ptrdiff_t ld = outJacobian.LeadingDimension();
    ForEachNode(positions.Rows() / 3, subset, [&](int k) {
        const float* xk = positions.data() + 3 * std::ptrdiff_t(k);
        const NdArray<float, 3> v = Multiply(R, Apply(pre, NdArray<float, 3>{xk[0], xk[1], xk[2]}));
        // e_x x v, e_y x v, e_z x v
        const NdArray<float, 3> e[3] = {{0.0f, -v[2], v[1]}, {v[2], 0.0f, -v[0]}, {-v[1], v[0], 0.0f}};
        NdArray<float, 3> rotation[3];
        for (int j = 0; j < 3; ++j) rotation[j] = Multiply(P, e[j]);
        for (int i = 0; i < 3; ++i) {
            float* row = outJacobian.data() + (3 * std::ptrdiff_t(k) + i) * ld;
            for (int j = 0; j < 3; ++j) {
                row[j] = P[i][j];
                row[3 + j] = rotation[j][i];
            }
        }
    });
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
    DTransformDParametersBatch(transform, positionsBuffer, JacobianView(out.data(), out.Rows(), 6, out.LeadingDimension()),
                               pre, post, subset);
    DTransformBatch(transform, *inJacobian,
                    JacobianView(out.data() + 6, out.Rows(), out.Cols() - 6, out.LeadingDimension()), identity,
                    identity, subset);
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
