#pragma once
// The library's version.
#include <tavik/export.h>

namespace tavik {

// "major.minor.patch" of the loaded library.
TAVIK_API const char* GetVersionString();

}  // namespace tavik
