/*
 * Measures the rigid frame at one point of a soft body, moves that motion out of the nodal
 * displacements into the root transform, and turns the root's motion over the step into a rigid
 * velocity. ComputeTransformAtEvalPoint fills the eval frame that
 * RecenterSolutionUsingRigidTransformEval consumes, so the measurement has to come first.
 * Recentering then applies one change of frame, E, to the displacements, velocities and bounds it
 * is given. UpdateRigidVelocity compares worldFromLocal with worldFromLocalPrev, so it sees the
 * absorbed motion only after the recentering.
 */
#include "soft/tavik_soft_recentering.h"

#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/linear_algebra/polar_decomposition.h>
#include <tavik_core/utils/array_utils_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>

namespace tavik::soft {

namespace soft_recentering_detail {

using V3 = NdArray<float, 3>;
// The smallest normal float. Added to a length before dividing, it keeps the reciprocal finite, so
// a zero vector or quaternion stays zero instead of becoming NaN; at ordinary lengths it vanishes
// in rounding.
constexpr float kTiny = 1.1754944e-38f;

V3 Cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

V3 Unit(const V3& a) {
    const float s = 1.0f / (std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) + kTiny);
    return {a[0] * s, a[1] * s, a[2] * s};
}

// The quaternion of a rotation matrix given by its columns a, b, c (M = [a b c]); not normalised.
Quaternion QuaternionOfColumns(const V3& a, const V3& b, const V3& c) {
    const float M[3][3] = {{a[0], b[0], c[0]}, {a[1], b[1], c[1]}, {a[2], b[2], c[2]}};
    const float t = M[0][0] + M[1][1] + M[2][2];
    Quaternion q;
    // Each branch computes one component from a square root and the others by dividing by it.
    // Testing the trace and then the largest diagonal entry keeps s at 1 or more for a rotation.
    // Identity: t = 3, s = 4, h = 0.25, w = 1. Half turn about x, diagonal (1, -1, -1): t = -1, so
    // the next branch gives s = 4 and x = 1.
    if (t > 0) {
        const float s = t + 1.0f, h = 0.5f / std::sqrt(s);
        q = {(M[2][1] - M[1][2]) * h, (M[0][2] - M[2][0]) * h, (M[1][0] - M[0][1]) * h, s * h};
    } else if (M[0][0] > M[1][1] && M[0][0] > M[2][2]) {
        const float s = 1.0f + M[0][0] - M[1][1] - M[2][2], h = 0.5f / std::sqrt(s);
        q = {s * h, (M[1][0] + M[0][1]) * h, (M[0][2] + M[2][0]) * h, (M[2][1] - M[1][2]) * h};
    } else if (M[1][1] > M[2][2]) {
        const float s = 1.0f - M[0][0] + M[1][1] - M[2][2], h = 0.5f / std::sqrt(s);
        q = {(M[1][0] + M[0][1]) * h, s * h, (M[2][1] + M[1][2]) * h, (M[0][2] - M[2][0]) * h};
    } else {
        const float s = 1.0f - M[0][0] - M[1][1] + M[2][2], h = 0.5f / std::sqrt(s);
        q = {(M[0][2] + M[2][0]) * h, (M[2][1] + M[1][2]) * h, s * h, (M[1][0] - M[0][1]) * h};
    }
    return q;
}

Quaternion UnitQuaternion(const Quaternion& q) {
    const float s = 1.0f / (std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + kTiny);
    return {q.x * s, q.y * s, q.z * s, q.w * s};
}

// The rotation angle of dq, the shorter way round.
float RotationAngle(const Quaternion& dq) {
    Quaternion n = UnitQuaternion(dq);
    // q and -q are the same rotation; the one with w >= 0 has a half angle of at most 90 degrees.
    if (n.w < 0) n = {-n.x, -n.y, -n.z, -n.w};
    const float s = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // acos loses precision near w = 1 and asin near s = 1, so each is used where it is accurate.
    // For a very small turn w rounds to 1 and acos would return 0, while s still holds the angle.
    const float half = s > n.w ? std::acos(n.w) : std::asin(s);
    return 2.0f * half;
}

template <typename V>
Span<float> ValuesOf(V& v) {
    return {v.value.data(), size_t(v.value.Rows())};
}

}  // namespace soft_recentering_detail

void ComputeTransformAtEvalPoint(ConstVectorView solution, const CLocal2GlobalMap& map,
                                 const CRigidTransformEvalPoint& point, TransformRT& transform) {
    using namespace soft_recentering_detail;
    const Quaternion previous = transform.rotation;
    V3 u[4];
    // An element's local unknowns run node by node, so component c of node k is number 3k + c.
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) u[k][c] = solution(map.GetGlobalIndex(point.elementIndex, 3 * k + c));
    NdArray<Simd<float, 4>, 3> F;
    // Row i of F = I + sum u_k grad N_k^T; the fourth lane is padding. Zero displacements give the
    // identity.
    for (int i = 0; i < 3; ++i) {
        float row[3] = {i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f};
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 3; ++j) row[j] += u[k][i] * point.basisGradients[k][j];
        F[i] = Simd<float, 4>::Set(row[0], row[1], row[2], 0.0f);
    }
    NdArray<Simd<float, 4>, 3> R, S;
    LeftPolarDecomposition3x3(F, R, S);
    const V3 c0{R[0][0], R[1][0], R[2][0]}, c1{R[0][1], R[1][1], R[2][1]}, c2{R[0][2], R[1][2], R[2][2]};
    // The frame is rebuilt from the last two columns alone, which makes it right-handed and
    // orthonormal even when R is a reflection. The first column is kept out so that it can serve
    // as the test below.
    const V3 a = Unit(Cross(c1, c2)), c = Unit(c2), b = Cross(c, a);
    // a reflection (inverted element) or a degenerate rotation keeps the previous rotation
    const float alignment = c0[0] * a[0] + c0[1] * a[1] + c0[2] * a[2];
    transform.rotation = alignment < 0.001f ? previous : QuaternionOfColumns(a, b, c);
    for (int i = 0; i < 3; ++i) {
        float x = point.position[i];
        for (int k = 0; k < 4; ++k) x += point.basisValues[k] * u[k][i];
        transform.translation[i] = x;
    }
}

// The component is also the memory of the measurement: the rotation it holds on entry is the
// fallback for an inverted element.
void UpdateRigidTransformEval(const DisplacementSlice<TimeStep::Current>& displacement, const CLocal2GlobalMap& map,
                              const CRigidTransformEvalPoint& point, CRigidTransformEval& eval) {
    ComputeTransformAtEvalPoint(ConstVectorView(displacement.value), map, point, eval.value);
}

void RecenterSolutionUsingRigidTransformEval(
    entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>, const RecenteringParams& params,
    const CSimplicialMesh& mesh, const CRigidTransformEvalPoint& point, CRootTransform& root,
    DisplacementSlice<TimeStep::Current>& current, DisplacementSlice<TimeStep::Previous>& previous,
    CIntegrationDisplacementSlices& displacementHistory, VelocitySlice<TimeStep::Current>& velocity,
    VelocitySlice<TimeStep::Previous>& previousVelocity,
    CIntegrationVelocitySlices<DisplacementLayer::Default>& velocityHistory, CRigidTransformEval& eval,
    CBoundingVolume<TimeStep::Current>* bounds, CBoundingVolume<TimeStep::Previous>* previousBounds,
    const CSoftMaterialParams* material) {
    using namespace soft_recentering_detail;
    if (!params.useRecentering) return;
    // a turned frame would show the linear strain a rotation of the whole body as stretch
    const bool linear = material != nullptr && material->Type() == SoftMaterialType::LinearElastic;
    // With the identity, the rotation angle is 0 and dp is the plain displacement of the point, so
    // only translation can trigger a recentering.
    const Quaternion dq = linear ? Quaternion{0.0f, 0.0f, 0.0f, 1.0f} : eval.value.rotation;
    const V3& X = point.position;
    // D = T_e T0^-1: rotation dq, translation p_e - R(dq) X
    const V3 RX = Rotate(dq, X);
    // D turns about the local origin, not about X, so dp can be large although the point stands
    // still. A quarter turn about z with X = (1, 0, 0) fixed gives RX = (0, 1, 0) and dp = (1, -1,
    // 0).
    const V3 dp{eval.value.translation[0] - RX[0], eval.value.translation[1] - RX[1], eval.value.translation[2] - RX[2]};
    const float te = params.translationEpsilon;
    const bool smallTranslation = std::fabs(dp[0]) <= te && std::fabs(dp[1]) <= te && std::fabs(dp[2]) <= te;
    const bool smallRotation = params.rotationEpsilonDeg * 0.017453292f >= RotationAngle(dq);
    if (smallTranslation && smallRotation) return;

    const TransformRT old = root.worldFromLocal;
    TransformRT moved;
    // Normalising on every recentering keeps rounding errors from building up in the root rotation
    // over many products.
    moved.rotation = UnitQuaternion(Multiply(old.rotation, dq));
    // dp is measured in the old local frame, so it is turned into world axes before it is added.
    const V3 shift = Rotate(old.rotation, dp);
    for (int i = 0; i < 3; ++i) moved.translation[i] = old.translation[i] + shift[i];
    root.worldFromLocal = moved;
    eval.value.rotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    eval.value.translation = X;

    // E = T_r'^-1 T_r: the change of local frame
    TransformRT E;
    // The conjugate is the inverse only because moved.rotation was normalised above.
    E.rotation = Multiply(Conjugate(moved.rotation), old.rotation);
    const V3 dt{old.translation[0] - moved.translation[0], old.translation[1] - moved.translation[1],
                old.translation[2] - moved.translation[2]};
    E.translation = Rotate(Conjugate(moved.rotation), dt);
    const NdArray<Simd<float, 4>, 3> rotation = RotationColumns(E.rotation);
    const NdArray<Simd<float, 4>, 4> affine{rotation[0], rotation[1], rotation[2],
                                            Simd<float, 4>::Set(E.translation[0], E.translation[1],
                                                                E.translation[2], 1.0f)};
    const Span<const NdArray<float, 3>> rest = mesh.mesh->GetCoordinates();
    const Span<const float> restFlat(reinterpret_cast<const float*>(rest.data()), 3 * rest.size());
    // Displacements are relative to rest coordinates, so the frame change acts on X + u and X is
    // taken off again. With a root moving from 10 to 12, E shifts by -2 and u = 2 becomes 0: the
    // node stays at 12 + X.
    const auto transform = [&](Span<float> u) {
        ArrayTransformDisplacements_MatT<false, float>(u, Span<const float>(u.data(), u.size()), restFlat, affine);
    };
    // Velocities are directions, so they take the rotation of E and not its shift.
    const auto rotate = [&](Span<float> v) {
        ArrayRotateVectors_MatT<false, float, 3>(v, Span<const float>(v.data(), v.size()), rotation);
    };
    // All stored steps must change frame together, otherwise a difference between two of them
    // would contain the frame change as motion.
    transform(ValuesOf(current));
    transform(ValuesOf(previous));
    for (auto& u : displacementHistory.prevSteps) transform(ValuesOf(u));
    rotate(ValuesOf(velocity));
    rotate(ValuesOf(previousVelocity));
    for (auto& v : velocityHistory.prevSteps) rotate(ValuesOf(v));
    if (bounds != nullptr) bounds->localShape = TransformShape(E, bounds->localShape);
    if (previousBounds != nullptr) previousBounds->localShape = TransformShape(E, previousBounds->localShape);
}

void RootMotionVelocity(float dt, const CRootTransform& root, const NdArray<float, 3>& c, CPrevRigidVelocity& velocity) {
    const NdArray<float, 3> now = TransformPoint(root.worldFromLocal, c);
    const NdArray<float, 3> before = TransformPoint(root.worldFromLocalPrev, c);
    velocity.linearVelocity =
        Simd<float, 4>::Set((now[0] - before[0]) / dt, (now[1] - before[1]) / dt, (now[2] - before[2]) / dt, 0.0f);
    const Quaternion& q = root.worldFromLocal.rotation;
    const Quaternion& qp = root.worldFromLocalPrev.rotation;
    const float s = 2.0f / dt;
    // For a small turn x, y and z are the angular velocity and w is a second-order remainder.
    // Turning 0.02 rad about z in 0.01 s gives z = 200 * sin(0.01), about 2 rad/s, and w about
    // 0.01. dt must not be 0.
    const Quaternion w =
        Multiply(Quaternion{s * (q.x - qp.x), s * (q.y - qp.y), s * (q.z - qp.z), s * (q.w - qp.w)}, Conjugate(q));
    velocity.angularVelocity = Simd<float, 4>::Set(w.x, w.y, w.z, w.w);
}

void UpdateRigidVelocity(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>, ecs::CtxGlobal<const CSceneTime> time,
                         const CRootTransform& root, const CBoundingVolume<TimeStep::Current>& bounds,
                         CPrevRigidVelocity& velocity) {
    const Aabb box = GetAabb(bounds.localShape);
    const NdArray<float, 3> c{(box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2,
                              (box.min[2] + box.max[2]) / 2};
    velocity.point = Simd<float, 4>::Set(c[0], c[1], c[2], 1.0f);
    RootMotionVelocity(float(time->_deltaSeconds), root, c, velocity);
}

}  // namespace tavik::soft
