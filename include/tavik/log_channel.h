#pragma once
// Log channels and the process-wide logging and assertion switches of the library.
#include <tavik/export.h>

#include <cstdint>
#include <functional>

namespace tavik {

// Only 0 to 3 are channels; `Verbose` is off by default, the others on.
enum class LogChannel : int32_t { Verbose = 0, Info = 1, Warning = 2, Error = 3 };

// Receives every message: channel, text, source file, line (pointers valid for the call only).
using LogCallback = std::function<void(LogChannel, const char*, const char*, int)>;
// Receives failed internal checks: expression, message, source file, line; true asks to stop there.
using AssertionFailureCallback = std::function<bool(const char*, const char*, const char*, int)>;

// False for a number outside 0..3; otherwise whether the channel is on.
TAVIK_API bool IsLogChannelEnabled(LogChannel channel);
// Switches a channel; a number outside 0..3 changes nothing and is reported on `Warning`.
TAVIK_API void EnableLogChannel(LogChannel channel, bool enable);
// Installs the log callback; an empty one restores the default printer.
TAVIK_API void SetLogCallback(LogCallback callback);
// Installs the assertion-failure callback; an empty one restores the default report.
TAVIK_API void SetAssertionFailureCallback(AssertionFailureCallback callback);

}  // namespace tavik
