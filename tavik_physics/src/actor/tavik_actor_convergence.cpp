#include <actor/tavik_actor_convergence.h>

#include <scene/tavik_common_components.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_scene_components.h>
#include <scene/tavik_simulation.h>
#include <shell/tavik_shell_mass.h>
#include <soft/tavik_soft_hooks.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

using Row = Simd<float, 4>;
using Mat3 = NdArray<Row, 3>;

// R(q) as rows.
Mat3 RotationMatrix(const Quaternion& q) {
    const Mat3 columns = RotationColumns(q);
    Mat3 rows{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rows[i][j] = columns[j][i];
    return rows;
}

// Iw = R I R^T
Mat3 RotateInertia(const Mat3& R, const Mat3& I) {
    Mat3 RI{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += R[i][k] * I[k][j];
            RI[i][j] = sum;
        }
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += RI[i][k] * R[j][k];
            out[i][j] = sum;
        }
    return out;
}

// D(A)_i = Σ_k sqrt(max(λ_k, 0)) v_k[i]², the diagonal of the principal square root of A.
NdArray<float, 3> SqrtDiagonal(const Mat3& A) {
    const NdArray<Row, 2> packed{Row::Set(A[0][0], A[1][1], A[2][2], 0), Row::Set(A[0][1], A[0][2], A[1][2], 0)};
    Row lambda;
    Mat3 v{};
    AnalyticalEigendecompSym3x3(packed, lambda, &v);
    NdArray<float, 3> d{};
    for (int k = 0; k < 3; ++k) {
        const float s = std::sqrt(std::max(lambda[k], 0.0f));
        for (int i = 0; i < 3; ++i) d[i] += s * v[k][i] * v[k][i];
    }
    return d;
}

// Three translational weights 1 / (m g)², then three rotational 1 / (d_i sqrt(m) g)².
void RigidWeights(const CRigidBodyInertia& inertia, const CRootTransform& root, float g, VectorXf& out) {
    const float m = inertia.mass;
    out.Resize(6, 1);
    const float mg = m * g;
    for (int i = 0; i < 3; ++i) out(i) = mg > 0 ? 1 / (mg * mg) : 1;
    const float s = std::sqrt(m) * g;
    const NdArray<float, 3> d = SqrtDiagonal(RotateInertia(RotationMatrix(root.worldFromLocal.rotation), inertia.inertia));
    for (int i = 0; i < 3; ++i) {
        const float ds = d[i] * s;
        out(3 + i) = ds > 0 ? 1 / (ds * ds) : 1;
    }
}

// s = 1 / (g² M), then s / l_d per lumped mass l_d (1 where it is not positive); all ones for M <= 0.
void SoftWeights(float M, const CLumpedMassMatrix& lumped, float g, VectorXf& out) {
    const int n = isize(lumped);
    out.Resize(n, 1);
    const float s = M > 0 ? 1 / (g * g * M) : 0;
    for (int d = 0; d < n; ++d) out(d) = s > 0 && lumped[size_t(d)] > 0 ? s / lumped[size_t(d)] : 1;
}

}  // namespace

void UpdateActorConvergenceWeights(const entt::registry& reg, entt::entity actor, const CActorSnle& snle,
                                   CActorConvergenceWeights& outWeights) {
    TAVIK_ASSERT(!outWeights.isValid || outWeights.values.Rows() == 0 ||
                     (outWeights.values.Rows() == reg.get<CActorDofInfo>(actor).dofsSize),
                 "Convergence weights have stale DoF count. Please call InvalidateActorConvergenceWeights.");
    if (!snle.useInSolver || outWeights.isValid) return;
    const NdArray<float, 3>& gravity = reg.ctx().find<CSceneGravity>()->gravity;
    const float g = std::max(1.0f, std::sqrt(gravity[0] * gravity[0] + gravity[1] * gravity[1] + gravity[2] * gravity[2]));
    // articulated and rod weights join with their kinds
    if (reg.all_of<TagRigidActor, CRigidBodyInertia, CRootTransform>(actor) && !reg.all_of<TagArticulatedActor>(actor)) {
        // written in place: the weights are rebuilt every step and keep their storage
        RigidWeights(reg.get<CRigidBodyInertia>(actor), reg.get<CRootTransform>(actor), g, outWeights.values);
    } else if (reg.all_of<TagSoftActor, CLumpedMassMatrix>(actor) && !reg.all_of<TagRomActor>(actor)) {
        SoftWeights(soft::GetActorMass(reg, actor), reg.get<CLumpedMassMatrix>(actor), g, outWeights.values);
    } else if (reg.all_of<TagShellActor, CLumpedMassMatrix>(actor)) {
        SoftWeights(shell::GetActorMass(reg, actor), reg.get<CLumpedMassMatrix>(actor), g, outWeights.values);
    } else {
        TAVIK_ASSERT(false, "Unexpected actor type.");
    }
    outWeights.isValid = true;
}

}  // namespace tavik
