#pragma once
// Diagnostics of the reflection library: "[Typlex] " lines on the process's log channels, so that
// the application's log callback receives them like every other message of the library.
#include <tavik_core/utils/log.h>
#include <typlex/json_trace.h>

// TYPLEX_REPORT(Warning or Error, format, args...): logs "[Typlex] " and the printf-style text on
// that channel, with the site's file and line; a traced JSON read keeps it as its problem when it
// is the first.
#define TYPLEX_REPORT(channel, format, ...)                                                         \
    do {                                                                                            \
        if (::Typlex::detail::IsJsonReadTraced())                                                   \
            ::Typlex::detail::NoteJsonProblem(::tavik::Format(format __VA_OPT__(, ) __VA_ARGS__));   \
        TAVIK_LOG(::tavik::LogChannel::channel, "[Typlex] " format __VA_OPT__(, ) __VA_ARGS__);    \
    } while (0)
