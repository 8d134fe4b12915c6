#include <tavik/version.h>

namespace tavik {

const char* GetVersionString() { return "0.1.0"; }

}  // namespace tavik
