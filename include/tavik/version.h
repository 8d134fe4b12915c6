#pragma once
// The library's version.

namespace tavik {

// "major.minor.patch" of the loaded library.
const char* GetVersionString();

}  // namespace tavik
