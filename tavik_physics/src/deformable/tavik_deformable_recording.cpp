/*
 * Writes a deformable actor's state into its recording data as named datasets and attributes.
 * RecordingPipeline makes two passes over the actors, first RecordState, then
 * RecordRigidTransformEval. RecordState takes the displacement first because its length fixes the
 * shape that velocity and skinned layers are held to. A mismatch ends the function at that point,
 * and datasets written before it stay in the record.
 */
#include "deformable/tavik_deformable_recording.h"

#include "ecs/tavik_ecs_invoker.h"

#include <tavik_core/utils/debug_inl.h>

namespace tavik::deformable {

namespace {

// A view, not a copy: it is valid only while the vector lives and keeps its storage.
template <typename Vector>
Span<const float> ValuesOf(const Vector& v) {
    return Span<const float>(v.data(), size_t(v.Rows()));
}

}  // namespace

void RecordState(const CDisplacementSlice<DisplacementLayer::Default>* displacement,
                 const CVelocitySlice<DisplacementLayer::Default>& velocity,
                 const CDisplacementSlice<DisplacementLayer::Skinned>* displacementSkinned,
                 const CVelocitySlice<DisplacementLayer::Skinned>* velocitySkinned,
                 const CRodPose<TimeStep::Current>* rodPose, ecs::OptionalTag<TagRodActor> isRod,
                 CRecordingData& record) {
    const int dofsPerNode = isRod ? 4 : 3;
    Span<const float> dispSpan;
    // The slice wins when both sources exist; the rod pose is the fallback.
    if (displacement != nullptr) {
        dispSpan = ValuesOf(displacement->value);
    } else if (rodPose != nullptr) {
        dispSpan = ValuesOf(rodPose->value.displacements);
    } else {
        // The explicit return keeps an empty span from being recorded if execution goes on after
        // the failed check.
        TAVIK_CHECK(false, "Expected either CDisplacementSlice or CRodPose");
        return;
    }
    if (isize(dispSpan) % dofsPerNode != 0) {
        TAVIK_CHECK(isize(dispSpan) % dofsPerNode == 0, "Unexpected number of displacement values per node");
        return;
    }
    // Rows are nodes: 12 values become [3, 4] for a rod and [4, 3] otherwise.
    const int dims[2] = {isize(dispSpan) / dofsPerNode, dofsPerNode};
    RecordDataset<float>("displacement", dims, dispSpan, record);

    const Span<const float> vel = ValuesOf(velocity.value);
    // One test guards the return, then two separate checks tell which condition failed. Equal
    // length is what allows dims to be reused for the velocity.
    if (isize(vel) % dofsPerNode != 0 || isize(vel) != isize(dispSpan)) {
        TAVIK_CHECK(isize(vel) % dofsPerNode == 0, "Unexpected number of velocity values per node");
        TAVIK_CHECK(isize(vel) == isize(dispSpan), "Displacement/velocity size mismatch");
        return;
    }
    RecordDataset<float>("velocity", dims, vel, record);

    // the skinned layers hold three values per node, as long as the displacement
    const auto recordSkinned = [&](const char* key, Span<const float> values) {
        if (isize(values) % 3 != 0 || isize(values) != isize(dispSpan)) {
            TAVIK_CHECK(isize(values) % 3 == 0, "Expected 3 values per node");
            TAVIK_CHECK(isize(values) == isize(dispSpan), "Size mismatch");
            // False makes the caller leave RecordState, so later datasets, the rod's axes
            // included, are skipped too.
            return false;
        }
        RecordDataset<float>(key, dims, values, record);
        return true;
    };
    if (displacementSkinned != nullptr && !recordSkinned("displacementSkinned", ValuesOf(displacementSkinned->value)))
        return;
    if (velocitySkinned != nullptr && !recordSkinned("velocitySkinned", ValuesOf(velocitySkinned->value))) return;

    if (rodPose != nullptr && !rodPose->value.frameAxes.empty()) {
        const auto& axes = rodPose->value.frameAxes;
        const int axisDims[2] = {isize(axes), 3};
        // Reads the axis array as flat floats, which relies on each axis being three packed
        // floats. Two axes give shape [2, 3] and 6 values.
        RecordDataset<float>("elementFrameAxes", axisDims,
                             Span<const float>(reinterpret_cast<const float*>(axes.data()), 3 * axes.size()), record);
    }
}

void RecordRigidTransformEval(const CRigidTransformEval& eval, CRecordingData& record) {
    WriteTransformAttributes("pivotEvalTranslation", "pivotEvalRotation", eval.value, record);
}

void RecordingPipeline(entt::registry& registry, Span<const entt::entity> actors) {
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker{};
    // Parameters taken by reference decide which actors take part; those taken by pointer may be
    // null and are tested in RecordState.
    invoker.InvokeForEachEntityInSet(&RecordState, registry, actors);
    invoker.InvokeForEachEntityInSet(&RecordRigidTransformEval, registry, actors);
}

}  // namespace tavik::deformable
