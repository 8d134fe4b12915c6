#pragma once
// Diagnostics of the reflection library: one "[Typlex] " line on standard output.

namespace Typlex::detail {

// Prints "[Typlex] ", the printf-style text and a line end to standard output in one write.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Typlex::detail
