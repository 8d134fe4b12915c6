/*
 * Routes failed checks to a replaceable callback, by default one that logs a framed report. The
 * callback slot and the call depth are shared state guarded by one mutex, which is held for the
 * whole report.
 */
#include <tavik_core/utils/debug_inl.h>

#include <cstdio>
#include <string>

namespace tavik {
namespace {

// 77 asterisks frame the report.
#define TAVIK_ASSERT_FRAME "*****************************************************************************"
constexpr const char* kFramedFormat =
    "\n" TAVIK_ASSERT_FRAME "\n"
    "TAVIK ASSERTION FAILURE:\n"
    "    Message:   %s\n"
    "    Expected:  (%s)\n"
    "    Location:  %s(%d)\n" TAVIK_ASSERT_FRAME "\n";
#undef TAVIK_ASSERT_FRAME

AssertionFailureCallback WrapDefault() {
    return [](const char* expression, const char* message, const char* file, int line) {
        return assert_impl::DefaultOnAssertFn(expression, message, file, line);
    };
}

}  // namespace

bool OnAssertionFailure(const char* file, int line, const char* expression, const char* message) {
    // The mutex must be recursive, because GetAssertionFailureCallback locks it again on this
    // thread. Other threads wait here, so a nonzero depth below means re-entry from the callback
    // itself.
    std::lock_guard lock(assert_impl::GetAssertMutexRef());
    int& depth = assert_impl::GetAssertCallDepthRef();
    // a check failing inside the report itself: no second report, no deadlock
    if (depth != 0) __builtin_trap();
    depth = 1;
    // the depth is restored also when the callback throws, so later checks report again
    struct DepthReset {
        int& depth;
        ~DepthReset() { depth = 0; }
    } reset{depth};
    // A copy, so a callback that installs another one does not destroy itself while running.
    const AssertionFailureCallback fn = GetAssertionFailureCallback();
    return fn(expression, message, file, line);
}

bool OnAssertionFailure(const char* file, int line, const char* expression) {
    return OnAssertionFailure(file, line, expression, "");
}

AssertionFailureCallback GetAssertionFailureCallback() {
    std::lock_guard lock(assert_impl::GetAssertMutexRef());
    const AssertionFailureCallback& fn = assert_impl::GetOnAssertFnRef();
    if (fn) return fn;
    return WrapDefault();
}

void SetAssertionFailureCallback(AssertionFailureCallback callback) {
    std::lock_guard lock(assert_impl::GetAssertMutexRef());
    // An empty callback restores the default.
    if (!callback) callback = WrapDefault();
    assert_impl::GetOnAssertFnRef() = std::move(callback);
}

namespace assert_impl {

bool DefaultOnAssertFn(const char* expression, const char* message, const char* file, int line) {
    // The format puts the message before the expression, the reverse of the parameter order.
    TAVIK_LOG(LogChannel::Error, kFramedFormat, message, expression, file, line);
    std::fflush(stdout);
    std::fflush(stderr);
    return true;
}

}  // namespace assert_impl
}  // namespace tavik
