#pragma once
// Binds the calling thread to a context's scheduler for one call when no scheduler is bound to it
// yet, so that the call's parallel loops reach the context's workers from any thread; undone on the
// way out, also when the call throws.
#include <scene/tavik_context.h>
#include <tavik_core/utils/task_scheduler.h>

namespace tavik {

class SchedulerBinding {
public:
    explicit SchedulerBinding(ContextImpl& context)
        : _context(TaskScheduler::TryGet() == nullptr ? &context : nullptr) {
        if (_context != nullptr) _context->BindThisThread();
    }
    ~SchedulerBinding() {
        if (_context != nullptr) _context->UnbindThisThread();
    }
    SchedulerBinding(const SchedulerBinding&) = delete;
    SchedulerBinding& operator=(const SchedulerBinding&) = delete;

private:
    ContextImpl* _context;
};

}  // namespace tavik
