#pragma once
// Binds the calling thread to a context's scheduler for one call, so that the call's parallel loops
// reach that context's workers from any thread, also from one that another context's scheduler is
// bound to (the thread that made a context is bound to it); the thread's binding as it was is put
// back on the way out, also when the call throws.
#include <scene/tavik_context.h>
#include <tavik_core/utils/task_scheduler.h>

namespace tavik {

class SchedulerBinding {
public:
    explicit SchedulerBinding(ContextImpl& context)
        : _outer(TaskScheduler::SaveThreadBinding()),
          _context(_outer.scheduler == &context.GetTaskScheduler() ? nullptr : &context) {
        if (_context != nullptr) _context->BindThisThread();
    }
    ~SchedulerBinding() {
        if (_context == nullptr) return;
        _context->UnbindThisThread();
        if (_outer.scheduler != nullptr) TaskScheduler::RestoreThreadBinding(_outer);
    }
    SchedulerBinding(const SchedulerBinding&) = delete;
    SchedulerBinding& operator=(const SchedulerBinding&) = delete;

private:
    TaskScheduler::ThreadBinding _outer;
    ContextImpl* _context;
};

}  // namespace tavik
