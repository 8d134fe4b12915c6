/*
 * Formats a printf-style message, puts the library's prefix before it and writes it to standard
 * output, flushing at once.
 */
#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Typlex::detail {

namespace {

std::string FormatList(const char* format, va_list args) {
    va_list copy;
    // Measuring uses up an argument list, so it runs on a copy and leaves args for the real
    // formatting.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace

void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // one write per line keeps lines of concurrent readers whole
    const std::string line = "[Typlex] " + FormatList(format, args) + "\n";
    va_end(args);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace Typlex::detail
