#pragma once
// Internal checks. A failed check goes to the process-wide assertion callback; when it
// answers true the check site traps, when false execution goes on as if the check held.
#include <tavik/error.h>
#include <tavik/log_channel.h>
#include <tavik_core/utils/log.h>

#include <mutex>
#include <type_traits>

namespace tavik {

// Reports one failed check; returns the callback's answer.
bool OnAssertionFailure(const char* file, int line, const char* expression, const char* message);
// The same with an empty message.
bool OnAssertionFailure(const char* file, int line, const char* expression);
// The same with a printf-style message.
template <typename Arg, typename... Args>
bool OnAssertionFailure(const char* file, int line, const char* expression, const char* messageFormat, Arg arg,
                        Args... args) {
    const std::string message = Format(messageFormat, arg, args...);
    return OnAssertionFailure(file, line, expression, message.c_str());
}

// The installed callback, or one wrapping the default report; never empty.
AssertionFailureCallback GetAssertionFailureCallback();

namespace assert_impl {

// Logs the framed report on `Error`, flushes stdout and stderr, answers true.
bool DefaultOnAssertFn(const char* expression, const char* message, const char* file, int line);

inline AssertionFailureCallback& GetOnAssertFnRef() {
    static AssertionFailureCallback s_onAssertFn;
    return s_onAssertFn;
}

// Held for the whole report, so reports from several threads come one at a time.
inline std::recursive_mutex& GetAssertMutexRef() {
    static std::recursive_mutex s_assertMutex;
    return s_assertMutex;
}

// 1 while a callback runs: a check failing inside the report traps at once.
inline int& GetAssertCallDepthRef() {
    static constinit int s_assertCallDepth = 0;
    return s_assertCallDepth;
}

}  // namespace assert_impl

// An error record for calls whose failure is an internal invariant: a message still held
// when the scope ends is reported as a failed check at the place that recorded it.
struct ErrorAssert : Error {
    ErrorAssert() = default;
    ErrorAssert(const ErrorAssert&) = delete;
    ErrorAssert& operator=(const ErrorAssert&) = delete;
    ~ErrorAssert() {
        if (!IsOK() && OnAssertionFailure(file, line, "error.IsOK()", "%s", message)) __builtin_trap();
    }
};

}  // namespace tavik

// the body of both checks below; `text` is the condition as written at the site, taken before
// any macro in it is expanded
#define TAVIK_DETAIL_CHECK(condition, text, ...)                                                      \
    do {                                                                                             \
        if (!(condition)) [[unlikely]] {                                                             \
            if (::tavik::OnAssertionFailure(__FILE__, __LINE__, text __VA_OPT__(, ) __VA_ARGS__))    \
                __builtin_trap();                                                                    \
        }                                                                                            \
    } while (0)

// TAVIK_CHECK(condition) or TAVIK_CHECK(condition, message) or TAVIK_CHECK(condition, format, args...):
// evaluated in every build.
#define TAVIK_CHECK(condition, ...) TAVIK_DETAIL_CHECK(condition, #condition __VA_OPT__(, ) __VA_ARGS__)

#if TAVIK_ENABLE_CHECKS
// TAVIK_ASSERT takes TAVIK_CHECK's forms and compiles to nothing without TAVIK_ENABLE_CHECKS.
#define TAVIK_ASSERT(condition, ...) TAVIK_DETAIL_CHECK(condition, #condition __VA_OPT__(, ) __VA_ARGS__)
#else
#define TAVIK_ASSERT(condition, ...) ((void)sizeof(!(condition)))
#endif

namespace tavik {

// `ptr` as `DstPtrT`; an object of another class is a failed check ("Invalid cast"), in every
// build, after which the result is null rather than a pointer of the wrong class. Null stays null.
template <typename DstPtrT, typename Src>
    requires std::is_pointer_v<DstPtrT>
DstPtrT CheckedCast(Src* ptr) {
    DstPtrT cast = dynamic_cast<DstPtrT>(ptr);
    // the same test as comparing with static_cast, without forming the static cast of an object of
    // another class, which is itself undefined
    TAVIK_DETAIL_CHECK(ptr == nullptr || cast != nullptr, "dynamic_cast<DstPtrT>(ptr) == static_cast<DstPtrT>(ptr)",
                       "Invalid cast");
    return cast;
}

// `ref` as `DstRefT`; an object of another class is a failed check ("Invalid cast") in every
// build, and traps even when the callback answers go on: there is no reference of the wrong
// class to hand out instead.
template <typename DstRefT, typename Src>
    requires std::is_reference_v<DstRefT>
DstRefT CheckedCast(Src& ref) {
    using Dst = std::remove_reference_t<DstRefT>;
    Dst* cast = dynamic_cast<Dst*>(&ref);
    if (cast == nullptr) [[unlikely]] {
        OnAssertionFailure(__FILE__, __LINE__,
                           "dynamic_cast<std::remove_reference_t<DstRefT>*>(&ref) == "
                           "static_cast<std::remove_reference_t<DstRefT>*>(&ref)",
                           "Invalid cast");
        __builtin_trap();
    }
    return static_cast<DstRefT>(*cast);
}

}  // namespace tavik
