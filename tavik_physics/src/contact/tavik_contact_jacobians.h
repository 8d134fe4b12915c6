#pragma once
// Keeps every actor's contact-Jacobian records in step with its current detection results and
// fills them through the actor kinds' set-up systems.
#include <world/tavik_island.h>

#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/task_semaphore.h>

#include <cstdint>

namespace tavik {

// Whether an actor of the island holds an active collision or a Jacobian record: without any, the
// pipeline below leaves every record as it is.
bool HasContactRecords(const entt::registry& registry, const CIslandDescendants& descendants);

// Claims, appends and compacts the records of the island's entities, then (after
// `jacobianSemaphore`) fills them at the current state (gradTarget 0) or the stage start (else).
// Blocks until done.
void ContactJacobiansPipeline(entt::registry& registry, int32_t gradTarget, const CIslandDescendants& descendants,
                              const TaskSemaphore& jacobianSemaphore);

}  // namespace tavik
