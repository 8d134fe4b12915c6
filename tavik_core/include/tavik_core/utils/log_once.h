#pragma once
// Messages logged at most once per process and call site.
#include <tavik_core/utils/log.h>

namespace tavik {

// Logs the text `makeText()` returns on `channel` the first time this call site is reached (every
// lambda expression is a site of its own; thread-safe). The first occasion consumes the message
// even while the channel is off, and only then is the text made. The site comes from builtins,
// not std::source_location, which clang 14 cannot compile against libstdc++ 12.
template <typename MakeText>
void LogOnce(LogChannel channel, const MakeText& makeText, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) {
    static const bool logged = [&] {
        if (IsLogChannelEnabled(channel)) Log(channel, makeText(), file, line, true);
        return true;
    }();
    (void)logged;
}

}  // namespace tavik
