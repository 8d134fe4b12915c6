#pragma once
// The one place where exceptions of the reflection library become the engine's Error: an
// interface call runs its reads and writes of records through type infos inside CallReflection,
// so that nothing the reflection library (or the JSON parser and allocator beneath it) throws
// crosses the public interface.
#include <tavik/error.h>

#include <exception>
#include <source_location>
#include <string>
#include <utility>

namespace tavik {

// Runs `call` unless `error` already holds a message; true when it ran and returned. An exception
// it throws becomes the first error of `error` (the exception's text, at the caller's file and
// line) and the answer is false. The caller commits its results only on true, so that a failed
// call leaves its state as it was.
template <typename F>
bool CallReflection(F&& call, Error& error, std::source_location site = std::source_location::current()) {
    if (!error.IsOK()) return false;
    try {
        std::forward<F>(call)();
        return true;
    } catch (const std::exception& e) {
        error.SetFirstError(std::string(e.what()), site.file_name(), static_cast<int>(site.line()));
    } catch (...) {
        error.SetFirstError("An exception of unknown type was thrown while reading or writing a record.",
                            site.file_name(), static_cast<int>(site.line()));
    }
    return false;
}

}  // namespace tavik
