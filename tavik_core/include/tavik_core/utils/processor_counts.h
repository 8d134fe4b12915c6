#pragma once
// The machine's physical core count, from readable paths so that it can be computed from
// fixture files as well as from the running system.
#include <string>

namespace tavik::detail {

// Distinct (physical id, core id) pairs of the processor description at `cpuinfoPath`; failing
// that, distinct (package, core) pairs of `sysfsCpuDir`/cpu<i>/topology; failing that
// `fallbackCount`, with a warning. The result is at most 256.
int CountPhysicalProcessors(const std::string& cpuinfoPath, const std::string& sysfsCpuDir, int fallbackCount);

}  // namespace tavik::detail
