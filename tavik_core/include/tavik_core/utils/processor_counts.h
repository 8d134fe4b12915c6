#pragma once
// The processors a process may run on: its affinity mask, its cgroup's CPU limit and the physical
// cores among them, from readable paths so that they can be computed from fixture files as well
// as from the running system.
#include <string>
#include <vector>

namespace tavik::detail {

// Distinct (physical id, core id) pairs of the processor description at `cpuinfoPath`; failing
// that, distinct (package, core) pairs of `sysfsCpuDir`/cpu<i>/topology; failing that
// `fallbackCount`, with a warning. Only the processors listed in `allowedCpus` count, every one
// when it is empty. The result is at most 256.
int CountPhysicalProcessors(const std::string& cpuinfoPath, const std::string& sysfsCpuDir, int fallbackCount,
                            const std::vector<int>& allowedCpus = {});

// The processor numbers of the calling thread's affinity mask; empty when it cannot be read.
std::vector<int> AllowedCpus();

// The CPU limit, rounded up to whole processors, of the cgroup the file `procCgroupPath` (the
// form of /proc/self/cgroup) names under `cgroupRoot`, and of its parents: the smallest of cgroup
// v2's cpu.max or v1's cpu.cfs_quota_us / cpu.cfs_period_us; 0 when none is set.
int CgroupCpuLimit(const std::string& procCgroupPath, const std::string& cgroupRoot);

// The processors of the affinity mask (the machine's when it cannot be read), no more than the
// cgroup's CPU limit, at most 256.
int UsableLogicalProcessors();

}  // namespace tavik::detail
