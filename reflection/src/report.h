#pragma once
// Diagnostics of the reflection library: "[Typlex] " lines on the process's log channels, so that
// the application's log callback receives them like every other message of the library.
#include <tavik_core/utils/log.h>

// TYPLEX_REPORT(Warning or Error, format, args...): logs "[Typlex] " and the printf-style text on
// that channel, with the site's file and line.
#define TYPLEX_REPORT(channel, format, ...) \
    TAVIK_LOG(::tavik::LogChannel::channel, "[Typlex] " format __VA_OPT__(, ) __VA_ARGS__)
