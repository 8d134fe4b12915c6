#pragma once
// Scheduled invocation: a system (tavik_ecs_invoker.h) run as one task per qualifying entity on
// the calling thread's task scheduler, each task counted on the caller's semaphore (one Add
// before it is enqueued, one Done after the system returns). Without a scheduler or another
// worker thread the system runs at once on the calling thread and the semaphore is untouched.
// Entities are filtered on the calling thread before anything is scheduled. Nothing waits:
// the caller calls Wait() on the semaphore before it reads what the systems write, changes the
// registry's component sets, or lets go of anything the tasks refer to.
#include <tavik_core/utils/task_scheduler.h>
#include <tavik_core/utils/task_semaphore.h>
#include <ecs/tavik_ecs_invoker.h>

#include <string_view>
#include <utility>

namespace tavik::ecs {

namespace detail {

// Runs `task` through the calling thread's scheduler, or at once when there is none.
template <typename Task>
void RunAsTask(TaskSemaphore& semaphore, std::string_view name, Task&& task) {
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    if (scheduler == nullptr) {
        task();
        return;
    }
    scheduler->AddTask(semaphore, name, std::forward<Task>(task));
}

// Runs `system` on every entity of `entities` (in list order) that qualifies, one task each,
// with copies of `ext` as external parameters. `name` labels the work and is not used.
template <typename Policies, typename... Args, typename Container, typename... Ext>
void ScheduleInvokeForEachImpl(TaskSemaphore& semaphore, std::string_view name, void (*system)(Args...),
                               entt::registry& registry, const Container& entities, Ext... ext) {
    using Filter = FilterOf<ParamsOf<sizeof...(Ext), Args...>>;
    const InvokerImpl<Policies, Ext...> invoker{std::move(ext)...};
    for (const entt::entity e : entities) {
        if (!Filter::Accepts(registry, e)) continue;
        RunAsTask(semaphore, name,
                  [invoker, system, reg = &registry, e] { invoker.InvokeOnEntity(system, *reg, e); });
    }
}

}  // namespace detail

// Runs `system` on `e` as one task when `e` qualifies, with `ext` as external parameters; true
// when it qualified (whether the system ran at once or was enqueued), false with nothing done.
// The semaphore is copied (a shared count) only for an entity that qualifies.
template <typename Policies = entt::type_list<>, typename... Args, typename... Ext>
bool TryScheduleInvokeOnEntity(const TaskSemaphore& semaphore, std::string_view name, void (*system)(Args...),
                               entt::registry& registry, entt::entity e, Ext... ext) {
    using Filter = detail::FilterOf<detail::ParamsOf<sizeof...(Ext), Args...>>;
    if (!Filter::Accepts(registry, e)) return false;
    const InvokerImpl<Policies, Ext...> invoker{std::move(ext)...};
    TaskSemaphore counted = semaphore;
    detail::RunAsTask(counted, name,
                      [invoker, system, reg = &registry, e] { invoker.InvokeOnEntity(system, *reg, e); });
    return true;
}

}  // namespace tavik::ecs
