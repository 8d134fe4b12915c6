/*
 * Writes the state and the controller targets of articulated actors into their recording data as
 * named float datasets. The two pipelines run RecordState and RecordTargetState over a list of
 * actors, with an invoker handing each call its components. Values are first copied from SIMD
 * vectors, quaternions and transforms into flat arrays, so the recorded rows hold neither padding
 * lanes nor vector layout.
 */
#include <articulated/tavik_articulated_recording.h>

#include <articulated/tavik_articulated_controller_targets.h>
#include <ecs/tavik_ecs_invoker.h>

#include <tavik/constraint.h>
#include <tavik_core/utils/filo_allocator.h>

#include <vector>

namespace tavik::articulated::compound {

void RecordState(const CArticulatedReducedPose<TimeStep::Current>& pose,
                 const CArticulatedJointVels<TimeStep::Current>& velocities,
                 const CControllerTarget<TimeStep::Previous>* oldTarget, CRecordingData& record) {
    // Dimensions go in as an int array whose length is the dataset's rank: one entry here, two for
    // the per-joint tables.
    const int poseDims[1] = {pose.value.Rows()};
    RecordDataset<float>("pose", poseDims, Span<const float>(pose.value.data(), size_t(pose.value.Rows())), record);
    const size_t n = velocities.value.size();
    std::vector<float> vcom(3 * n), omega(3 * n), vsym(9 * n);
    for (size_t j = 0; j < n; ++j) {
        const RigidBodyVel& v = velocities.value[j].value;
        const Simd<float, 4>& d = v.vsym[0];  // xx, yy, zz
        const Simd<float, 4>& o = v.vsym[1];  // xy, xz, yz
        // The six stored values are spread over a full 3 by 3 matrix with entry (row, column) at 3
        // * row + column, so each off-diagonal one appears twice: yz lands at 5 and at 7.
        const float full[9] = {d[0], o[0], o[1], o[0], d[1], o[2], o[1], o[2], d[2]};
        for (int k = 0; k < 3; ++k) {
            vcom[3 * j + size_t(k)] = v.vcom[k];
            omega[3 * j + size_t(k)] = v.omega[k];
        }
        std::copy(full, full + 9, vsym.begin() + std::ptrdiff_t(9 * j));
    }
    const int three[2] = {int(n), 3}, nine[2] = {int(n), 9};
    RecordDataset<float>("vcom", three, Span<const float>(vcom), record);
    RecordDataset<float>("omega", three, Span<const float>(omega), record);
    RecordDataset<float>("vsym", nine, Span<const float>(vsym), record);
    // The previous target is optional, so an actor without one simply lacks this dataset.
    if (oldTarget != nullptr) {
        const int dims[1] = {oldTarget->_jointPose.Rows()};
        RecordDataset<float>("oldTargetPose", dims,
                             Span<const float>(oldTarget->_jointPose.data(), size_t(oldTarget->_jointPose.Rows())),
                             record);
    }
}

void RecordingPipeline(entt::registry& registry, Span<const entt::entity> actors) {
    // RecordState sees only components, so no policy is needed; TargetRecordingPipeline asks for
    // full registry access because its function takes the registry and the entity.
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker{};
    invoker.InvokeForEachEntityInSet(&RecordState, registry, actors);
}

void RecordTargetState(const CArticulatedProps& props, const CControllerTarget<TimeStep::Current>& target,
                       const CControllerConstraints& constraints, entt::registry& registry, entt::entity entity,
                       CRecordingData& record) {
    const size_t n = size_t(props.value.numLinks);
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<TransformRT> links(&scratch);
    links.resize(n);
    {
        ErrorAssert read;
        GetTargetLinkTransforms(registry, entity, Span<TransformRT>(links.data(), n), read);
    }
    DynamicArray<float> values(&scratch);
    // One buffer serves all datasets in turn. Sized for rotations, it also holds the translations:
    // 5 links take 20 floats, then 15. Reusing it needs each RecordDataset call to be done with
    // its span on return.
    values.resize(4 * n);
    for (size_t i = 0; i < n; ++i) {
        const Quaternion& q = links[i].rotation;
        const float xyzw[4] = {q.x, q.y, q.z, q.w};
        std::copy(xyzw, xyzw + 4, values.begin() + std::ptrdiff_t(4 * i));
    }
    const int four[2] = {int(n), 4}, three[2] = {int(n), 3};
    RecordDataset<float>("targetLinkRotations", four, Span<const float>(values.data(), 4 * n), record);
    for (size_t i = 0; i < n; ++i)
        std::copy(links[i].translation.begin(), links[i].translation.end(), values.begin() + std::ptrdiff_t(3 * i));
    RecordDataset<float>("targetLinkTranslations", three, Span<const float>(values.data(), 3 * n), record);
    const int poseDims[1] = {target._jointPose.Rows()};
    RecordDataset<float>("targetPose", poseDims,
                         Span<const float>(target._jointPose.data(), size_t(target._jointPose.Rows())), record);
    const size_t c = constraints.constraints.size();
    const int gainDims[1] = {int(c)};
    // Resized to the number of constraints, which need not match the number of links.
    values.resize(c);
    // Takes the getter as a member pointer, so the three gains share one loop and keep the same
    // constraint order.
    const auto gains = [&](const char* key, float (Constraint::*get)() const) {
        for (size_t k = 0; k < c; ++k) values[k] = (constraints.constraints[k]->*get)();
        RecordDataset<float>(key, gainDims, Span<const float>(values.data(), c), record);
    };
    gains("poseTrackingStiffness", &Constraint::GetStiffness);
    gains("poseTrackingDamping", &Constraint::GetDamping);
    gains("poseTrackingSaturation", &Constraint::GetSaturation);
}

void TargetRecordingPipeline(entt::registry& registry, Span<const entt::entity> actors) {
    const ecs::ForEachInvokerImpl<entt::type_list<ecs::policy::AllowFullRegistryAccess>> invoker{};
    invoker.InvokeForEachEntityInSet(&RecordTargetState, registry, actors);
}

}  // namespace tavik::articulated::compound
