/*
 * Re-evaluates an actor's Jacobian at the joint pose of a controller target instead of at its
 * simulated pose. The pipeline runs this for a list of actors, directly for one and as parallel
 * tasks for several, and returns when the work is done. Each evaluation goes from joint pose to
 * joint and link transforms and from those to the matrix, which is overwritten in the actor's own
 * component.
 */
#include <articulated/tavik_articulated_input_jacobian.h>

#include <ecs/tavik_ecs_invoker.h>
#include <ecs/tavik_ecs_schedule.h>

#include <tavik_core/articulated_body/articulated_jacobian.h>
#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/task_semaphore.h>

namespace tavik::articulated::compound {

template <TimeStep S>
void UpdateJacobianInput(const CArticulatedParents& parents, const CArticulatedRestTransforms& rest,
                         const CArticulatedBodyShape& shape, const CArticulatedJointPoseInfo& poseInfo,
                         const CRootTransform& root, const CControllerTarget<S>& target, CArticulatedJacobian& jacobian) {
    const ArticulatedShapeInfo info = shape.shape->GetArticulatedShapeInfo();
    const size_t joints = info.jointTypes.size(), links = parents.value.size();
    alignas(16) std::byte buffer[8192];
    // Declared before the two arrays that draw on it, so it and its buffer outlive them.
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<TransformRT> jointTransforms(&scratch), linkTransforms(&scratch);
    // Sized in declaration order: destruction runs in reverse, which suits an allocator that wants
    // the last block back first.
    jointTransforms.resize(joints);
    linkTransforms.resize(links);
    const Span<const int> parentList(parents.value);
    const Span<const ArticulatedRestTransform> restList(rest.value);
    ComputeTransformsFromReducedPose(info.jointTypes, info.jointAxes,
                                     Span<const ArticulatedPoseInfo>(poseInfo.value.data(), poseInfo.value.size()),
                                     parentList, restList, root.worldFromLocal,
                                     ConstVectorView(target._jointPose.data(), target._jointPose.Rows()),
                                     Span<TransformRT>(jointTransforms.data(), joints),
                                     Span<TransformRT>(linkTransforms.data(), links));
    // The matrix is about to stop matching the pose it was recorded for, so that record is dropped
    // and a new revision marks the values as changed.
    jacobian.evaluatedAt.clear();
    jacobian.revision = NewJacobianRevision();
    JacobianMatrix& J = jacobian.value;
    // Writes into the storage J already has, so its rows and columns must have been set when the
    // actor was created.
    Jacobian(info.jointTypes, parentList, info.jointAxes, info.dofInfos, restList, root.worldFromLocal,
             Span<const TransformRT>(jointTransforms.data(), joints), Span<const TransformRT>(linkTransforms.data(), links),
             JacobianView(J.data(), J.Rows(), J.Cols()));
}

template <TimeStep S>
void UpdateJacobiansInputPipeline(entt::registry& registry, Span<const entt::entity> entities) {
    if (entities.empty()) return;
    // A single actor runs on the calling thread, without the cost of a task.
    if (entities.size() == 1) {
        ecs::TryInvokeOnEntity(&UpdateJacobianInput<S>, registry, entities[0]);
        return;
    }
    TaskSemaphore semaphore(0);
    // The tasks run side by side and each writes its own actor's Jacobian, so an entity must not
    // be listed twice.
    for (const entt::entity e : entities)
        ecs::TryScheduleInvokeOnEntity(semaphore, "Evaluate articulated Jacobian on input", &UpdateJacobianInput<S>,
                                       registry, e);
    // The tasks refer to the local semaphore, so the function must not return before they finish.
    semaphore.Wait();
}

template void UpdateJacobiansInputPipeline<TimeStep::Current>(entt::registry&, Span<const entt::entity>);
template void UpdateJacobiansInputPipeline<TimeStep::Previous>(entt::registry&, Span<const entt::entity>);

}  // namespace tavik::articulated::compound
