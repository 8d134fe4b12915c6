#pragma once
// The folder of the tests' fixture files (tests/data).
#include <string>

namespace tavik::test {

// Found from the test binary's own folder, so that no compile line names the clone's folder and a
// second clone compiles from the cache; ends without a slash.
const std::string& DataDir();

}  // namespace tavik::test
