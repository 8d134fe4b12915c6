#include <articulated/tavik_articulated_recording.h>

#include <ecs/tavik_ecs_invoker.h>

#include <vector>

namespace tavik::articulated::compound {

void RecordState(const CArticulatedReducedPose<TimeStep::Current>& pose,
                 const CArticulatedJointVels<TimeStep::Current>& velocities,
                 const CControllerTarget<TimeStep::Previous>* oldTarget, CRecordingData& record) {
    const int poseDims[1] = {pose.value.Rows()};
    RecordDataset<float>("pose", poseDims, Span<const float>(pose.value.data(), size_t(pose.value.Rows())), record);
    const size_t n = velocities.value.size();
    std::vector<float> vcom(3 * n), omega(3 * n), vsym(9 * n);
    for (size_t j = 0; j < n; ++j) {
        const RigidBodyVel& v = velocities.value[j].value;
        const Simd<float, 4>& d = v.vsym[0];  // xx, yy, zz
        const Simd<float, 4>& o = v.vsym[1];  // xy, xz, yz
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
    if (oldTarget != nullptr) {
        const int dims[1] = {oldTarget->_jointPose.Rows()};
        RecordDataset<float>("oldTargetPose", dims,
                             Span<const float>(oldTarget->_jointPose.data(), size_t(oldTarget->_jointPose.Rows())),
                             record);
    }
}

void RecordingPipeline(entt::registry& registry, Span<const entt::entity> actors) {
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker{};
    invoker.InvokeForEachEntityInSet(&RecordState, registry, actors);
}

}  // namespace tavik::articulated::compound
