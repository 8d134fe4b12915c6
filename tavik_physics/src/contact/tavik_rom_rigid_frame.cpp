/*
 * Turns the rigid state of a reduced-order actor into what contact needs of it: one transform per
 * time step, and six leading columns in each contact's collider Jacobian. Both work about the same
 * point: the geometry turns about the mesh pivot p, so p lands at t + p whatever the rotation, and
 * the Jacobian takes its levers from there. The rigid state is given in the actor's root frame
 * while contact positions and Jacobian entries are in world axes, so the root transform stands
 * between them.
 */
#include <contact/tavik_rom_rigid_frame.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

namespace tavik::rom {

template <TimeStep TS>
std::optional<TransformRT> GetRigidTransform(const entt::registry& registry, entt::entity e) {
    const auto* state = registry.try_get<CRigidState<TS>>(e);
    if (!registry.all_of<TagRomActor>(e) || state == nullptr) return std::nullopt;
    const CMeshPivot* pivot = registry.try_get<CMeshPivot>(e);
    if (pivot == nullptr) return state->value;
    const NdArray<float, 3>& p = pivot->pivot;
    const NdArray<float, 3> Rp = Rotate(state->value.rotation, p);
    TransformRT out = state->value;
    // A point x goes to R (x - p) + p + t, whose constant part is t + p - R p. With t = 0, p = (1,
    // 0, 0) and a quarter turn about z, R p = (0, 1, 0) and the translation is (1, -1, 0), which
    // brings p back to itself.
    for (int k = 0; k < 3; ++k) out.translation[k] = state->value.translation[k] + p[k] - Rp[k];
    return out;
}

template std::optional<TransformRT> GetRigidTransform<TimeStep::Current>(const entt::registry&, entt::entity);
template std::optional<TransformRT> GetRigidTransform<TimeStep::StageStart>(const entt::registry&, entt::entity);
template std::optional<TransformRT> GetRigidTransform<TimeStep::Previous>(const entt::registry&, entt::entity);

void AddRigidContactJacobians(const entt::registry& registry, entt::entity e, ContactDetectionResult& result) {
    const auto* state = registry.try_get<CRigidState<TimeStep::Current>>(e);
    if (!registry.all_of<TagRomActor>(e) || state == nullptr) return;
    const TransformRT& root = registry.get<CRootTransform>(e).worldFromLocal;
    const CMeshPivot* pivot = registry.try_get<CMeshPivot>(e);
    const NdArray<float, 3> p = pivot != nullptr ? pivot->pivot : NdArray<float, 3>{};
    const NdArray<float, 3> centre{state->value.translation[0] + p[0], state->value.translation[1] + p[1],
                                   state->value.translation[2] + p[2]};
    const int w = result.ndofs;
    result.ndofs = w + 6;
    TAVIK_ASSERT(ColliderJacDofs::kMaxDoFs >= result.ndofs, "ColliderJacDofs::kMaxDoFs is not sufficiently large");
    if (result.ndofs > ColliderJacDofs::kMaxDoFs) return;
    const NdArray<float, 3> ax = Rotate(root.rotation, {1, 0, 0});
    const NdArray<float, 3> ay = Rotate(root.rotation, {0, 1, 0});
    const NdArray<float, 3> az = Rotate(root.rotation, {0, 0, 1});
    const Quaternion inverse = Conjugate(root.rotation);
    const auto entry = [](const NdArray<float, 3>& v) { return Simd<float, 4>::Set(v[0], v[1], v[2], 0.0f); };
    const size_t n = result.sampleIndices.size();
    for (size_t i = 0; i < n && i < result.colliderJacDofs.size() && i < result.positions.size(); ++i) {
        ColliderJacDofs& J = result.colliderJacDofs[i];
        // Runs from the last entry down, as the two ranges overlap once w exceeds 6: with w = 8,
        // entry 0 goes to slot 6, whose own value must have moved to 12 by then.
        for (int k = w - 1; k >= 0; --k) J.jacobian[size_t(k + 6)] = J.jacobian[size_t(k)];
        for (int k = 0; k < w + 6; ++k) J.dofs[size_t(k)] = k;
        const NdArray<float, 3>& y = result.positions[i];
        const NdArray<float, 3> local =
            Rotate(inverse, {y[0] - root.translation[0], y[1] - root.translation[1], y[2] - root.translation[2]});
        // The lever is taken in the root's frame and the columns turn it to world axes: for r =
        // (0, 0, 2) a turn about x moves the point by -2 ay.
        const NdArray<float, 3> r{local[0] - centre[0], local[1] - centre[1], local[2] - centre[2]};
        J.jacobian[0] = entry(ax);
        J.jacobian[1] = entry(ay);
        J.jacobian[2] = entry(az);
        // R0 (e_j x r)
        J.jacobian[3] = entry({az[0] * r[1] - ay[0] * r[2], az[1] * r[1] - ay[1] * r[2], az[2] * r[1] - ay[2] * r[2]});
        J.jacobian[4] = entry({ax[0] * r[2] - az[0] * r[0], ax[1] * r[2] - az[1] * r[0], ax[2] * r[2] - az[2] * r[0]});
        J.jacobian[5] = entry({ay[0] * r[0] - ax[0] * r[1], ay[1] * r[0] - ax[1] * r[1], ay[2] * r[0] - ax[2] * r[1]});
    }
}

}  // namespace tavik::rom
