/*
 * Returns the library's version string as fixed when this code was compiled.
 */
#include <tavik/version.h>

namespace tavik {

const char* GetVersionString() { return TAVIK_VERSION_STRING; }

}  // namespace tavik
