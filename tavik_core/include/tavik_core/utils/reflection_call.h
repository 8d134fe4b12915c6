#pragma once
// The one place where exceptions of the reflection library become the engine's Error: an
// interface call runs its reads and writes of records through type infos inside CallReflection,
// so that nothing the reflection library (or the JSON parser and allocator beneath it) throws
// crosses the public interface.
#include <tavik/error.h>

#include <exception>
#include <string>
#include <utility>

namespace tavik {

// Runs `call` unless `error` already holds a message; true when it ran and returned. An exception
// it throws becomes the first error of `error` (the exception's text, at the caller's file and
// line) and the answer is false. The caller commits its results only on true, so that a failed
// call leaves its state as it was. The site comes from builtins, not std::source_location, which
// clang 14 cannot compile against libstdc++ 12.
template <typename F>
bool CallReflection(F&& call, Error& error, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (!error.IsOK()) return false;
    try {
        std::forward<F>(call)();
        return true;
    } catch (const std::exception& e) {
        error.SetFirstError(std::string(e.what()), file, line);
    } catch (...) {
        error.SetFirstError("An exception of unknown type was thrown while reading or writing a record.",
                            file, line);
    }
    return false;
}

}  // namespace tavik
