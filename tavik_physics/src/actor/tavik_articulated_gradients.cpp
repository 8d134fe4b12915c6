// The gradient conversions of the differentiable actor operations (declared in <tavik/actor.h>).
#include <articulated/tavik_articulated_components.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

namespace tavik::diffsim {

namespace articulated_gradients {

// The right-handed cross product a x b; the order matters, since swapping the arguments flips the
// sign that both rigid conversions rely on.
NdArray<float, 3> Cross3(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// row g times M, in place on three values
void TimesOnTheRight(float* g, const NdArray<float, 3, 3>& M) {
    // The copy is needed because g[0] is overwritten before g[1] and g[2] are computed from the
    // old row.
    const float row[3] = {g[0], g[1], g[2]};
    for (int j = 0; j < 3; ++j) g[j] = (row[0] * M[0][j] + row[1] * M[1][j]) + row[2] * M[2][j];
}

// The actor's joint types and DoF layout after the common checks; null info with the error.
const ArticulatedBodyShape* CheckedShape(Actor const* actor, Span<const float> pose, Span<float> gradient,
                                         Error& error) {
    // An error set on entry ends the call before the actor is touched, and null is returned with
    // that error unchanged.
    if (!error.IsOK()) return nullptr;
    if (actor == nullptr) {
        error.SetFirstError("Actor must not be null", __FILE__, __LINE__);
        return nullptr;
    }
    // The cast also yields null when GetScene returns null, so both cases end in the same message.
    const auto* scene = dynamic_cast<const SceneImpl*>(actor->GetScene());
    if (scene == nullptr) {
        error.SetFirstError("Invalid actor implementation", __FILE__, __LINE__);
        return nullptr;
    }
    const entt::registry& registry = scene->GetRegistry();
    const entt::entity e = GetEntity(registry, actor->GetHandle(), error);
    if (!error.IsOK()) return nullptr;
    const CArticulatedBodyShape* shape = registry.try_get<CArticulatedBodyShape>(e);
    if (shape == nullptr) {
        error.SetFirstError("Actor must be articulated", __FILE__, __LINE__);
        return nullptr;
    }
    // Both spans must have one entry per DoF, since TransportRotations indexes them with the
    // shape's DoF offsets and makes no check of its own.
    const size_t n = size_t(actor->GetNumDofs());
    if (pose.size() != n) error.SetFirstError("Invalid pose size", __FILE__, __LINE__);
    if (gradient.size() != n) error.SetFirstError("Invalid gradient size", __FILE__, __LINE__);
    return error.IsOK() ? shape->shape.get() : nullptr;
}

// Each Free or Spherical joint's rotational triple of `gradient` times the matrix `of` gives for
// its rotation vector in `pose`.
template <typename Of>
void TransportRotations(const ArticulatedBodyShape& shape, Span<const float> pose, Span<float> gradient, Of&& of) {
    // Joints of other types are skipped, so their gradient entries stay as they are.
    const ArticulatedShapeInfo info = shape.GetArticulatedShapeInfo();
    for (size_t j = 0; j < info.jointTypes.size(); ++j) {
        const ArticulatedJointType type = info.jointTypes[j];
        if (type != ArticulatedJointType::Free && type != ArticulatedJointType::Spherical) continue;
        // The rotational triple follows the joint's linear DoFs: offset 6 with three linear DoFs
        // gives o = 9, and with none gives o = 6.
        const size_t o = size_t(info.dofInfos[j].offset + info.dofInfos[j].numLinear);
        TimesOnTheRight(gradient.data() + o, of(NdArray<float, 3>{pose[o], pose[o + 1], pose[o + 2]}));
    }
}

}  // namespace articulated_gradients

// The input is laid out as translation, then quaternion x, y, z, w; the output as translation,
// then rotation. For the identity rotation v is zero and w is 1, so the rotational part is half of
// in[3..5] and in[6] drops out.
void ConvertRigidGradientQuaternionToLie(TransformRT const& transform, Span<const float> in, Span<float> out,
                                         Error& error) {
    using namespace articulated_gradients;
    if (!error.IsOK()) return;
    if (in.size() != 7) error.SetFirstError("Invalid input gradient size", __FILE__, __LINE__);
    if (out.size() != 6) error.SetFirstError("Invalid output gradient size", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const Quaternion& q = transform.rotation;
    // The rotational inputs are copied before the loop writes anything, so `out` may start at the
    // same address as `in`.
    const NdArray<float, 3> v{q.x, q.y, q.z}, gv{in[3], in[4], in[5]};
    const float gw = in[6];
    const NdArray<float, 3> vxg = Cross3(v, gv);
    for (int i = 0; i < 3; ++i) {
        out[size_t(i)] = in[size_t(i)];
        out[size_t(3 + i)] = 0.5f * ((q.w * gv[size_t(i)] + vxg[size_t(i)]) - gw * v[size_t(i)]);
    }
}

// For a unit quaternion, converting the result back returns the input. With q = (1, 0, 0, 0) in x,
// y, z, w order and gr = (0, 1, 0), v x gr is (0, 0, 1), so the quaternion part is (0, 0, -2) with
// w = 0, and the other function turns that into (0, 1, 0) again. The opposite round trip loses the
// component of the gradient along q.
void ConvertRigidGradientLieToQuaternion(TransformRT const& transform, Span<const float> in, Span<float> out,
                                         Error& error) {
    using namespace articulated_gradients;
    if (!error.IsOK()) return;
    if (in.size() != 6) error.SetFirstError("Invalid input gradient size", __FILE__, __LINE__);
    if (out.size() != 7) error.SetFirstError("Invalid output gradient size", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const Quaternion& q = transform.rotation;
    const NdArray<float, 3> v{q.x, q.y, q.z}, gr{in[3], in[4], in[5]};
    const NdArray<float, 3> vxg = Cross3(v, gr);
    for (int i = 0; i < 3; ++i) {
        out[size_t(i)] = in[size_t(i)];
        out[size_t(3 + i)] = 2.0f * (q.w * gr[size_t(i)] - vxg[size_t(i)]);
    }
    out[6] = -2.0f * ((v[0] * gr[0] + v[1] * gr[1]) + v[2] * gr[2]);
}

// Works in place on the last three entries; the translation part is the same in both forms. At
// zero rotation the left Jacobian is the identity, so the gradient does not change.
void ConvertRigidGradientLieToRotationVector(TransformRT const& transform, Span<float> gradient, Error& error) {
    using namespace articulated_gradients;
    if (!error.IsOK()) return;
    if (gradient.size() != 6) {
        error.SetFirstError("Invalid gradient size", __FILE__, __LINE__);
        return;
    }
    TimesOnTheRight(gradient.data() + 3, LeftJacobian(QuaternionToRotationVector(transform.rotation)));
}

// `pose` must hold the rotation vectors at which the gradient was taken, because each joint's
// Jacobian is built from its own triple there. `gradient` is changed in place, and only after all
// checks have passed.
void ConvertArticulatedGradientLieToRotationVector(Actor const* actor, Span<const float> pose, Span<float> gradient,
                                                   Error& error) {
    const SceneGate::Entry entry = ReadActorScene(actor, "diffsim::ConvertArticulatedGradientLieToRotationVector", error);
    if (!entry) return;
    using namespace articulated_gradients;
    const ArticulatedBodyShape* shape = CheckedShape(actor, pose, gradient, error);
    if (shape == nullptr) return;
    TransportRotations(*shape, pose, gradient, [](const NdArray<float, 3>& r) { return LeftJacobian(r); });
}

// Cancels the other direction only when both calls are given the same `pose`.
void ConvertArticulatedGradientRotationVectorToLie(Actor const* actor, Span<const float> pose, Span<float> gradient,
                                                   Error& error) {
    const SceneGate::Entry entry = ReadActorScene(actor, "diffsim::ConvertArticulatedGradientRotationVectorToLie", error);
    if (!entry) return;
    using namespace articulated_gradients;
    const ArticulatedBodyShape* shape = CheckedShape(actor, pose, gradient, error);
    if (shape == nullptr) return;
    // the row times Jl^-1 undoes the row times Jl of the other direction
    TransportRotations(*shape, pose, gradient, [](const NdArray<float, 3>& r) { return InverseLeftJacobian(r); });
}

}  // namespace tavik::diffsim
