/*
 * Works out how many processors this process may really use, logical and physical. The logical
 * count starts from the affinity mask and is capped by the cgroup CPU quota. The physical count
 * collects distinct package and core pairs among the allowed cpus, from cpuinfo first, then from
 * sysfs, and takes the logical count when neither yields a number. Helpers signal "unknown" by an
 * empty list or a zero, which their callers read as "no restriction" or "try the next source".
 * Both results are capped at TaskScheduler::kMaxNumThreads.
 */
#include <tavik_core/utils/processor_counts.h>

#include <tavik/error.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/string_utils.h>
#include <tavik_core/utils/task_scheduler.h>

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_set>

namespace tavik {
namespace {

// The whole text of a file; empty when `error` already holds a message or the file cannot be
// opened (which is recorded).
std::string ReadText(const std::string& path, Error& error) {
    // An error already recorded makes the call a no-op, so two reads can share one Error and be
    // checked once after the second.
    if (!error.IsOK()) return {};
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        error.SetFirstError("Failed to open file for reading", __FILE__, __LINE__);
        return {};
    }
    std::string text;
    // A line longer than the buffer arrives in several pieces, which the appending joins again.
    char buffer[1024];
    while (std::fgets(buffer, sizeof(buffer), file)) text += buffer;
    std::fclose(file);
    return text;
}

// Core ids repeat from package to package, so the package has to be in the key. The colon keeps
// "1" with "12" apart from "11" with "2".
std::string CoreKey(std::string_view package, std::string_view core) {
    std::string key(package);
    key += ':';
    key += core;
    return key;
}

// An empty list allows every cpu, which matches AllowedCpus returning an empty list when the mask
// cannot be read.
bool Allowed(const std::vector<int>& allowed, int cpu) {
    return allowed.empty() || std::find(allowed.begin(), allowed.end(), cpu) != allowed.end();
}

// Distinct "physical id:core id" pairs of the allowed processors; a core line pairs with the
// physical id line before it and belongs to the processor line before both.
int CountFromCpuinfo(const std::string& path, const std::vector<int>& allowed, Error& error) {
    const std::string text = ReadText(path, error);
    if (!error.IsOK()) return 0;
    if (text.empty()) {
        error.SetFirstError("Empty cpuinfo", __FILE__, __LINE__);
        return 0;
    }
    std::unordered_set<std::string> keys;
    std::string_view physicalId;
    std::string_view coreId;
    // -1 stands for no parsed processor number; it equals none of the cpus AllowedCpus lists.
    int processor = -1;
    for (std::string_view rawLine : Split(text, "\n", false, GetDefaultAllocator())) {
        const std::string_view line = Trim(rawLine);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view value = Trim(line.substr(colon + 1));
        if (line.starts_with("processor")) {
            // from_chars leaves its target unchanged on failure, so without this reset an
            // unreadable number would keep the previous processor's.
            processor = -1;
            std::from_chars(value.data(), value.data() + value.size(), processor);
        } else if (line.starts_with("physical id")) {
            physicalId = value;
        } else if (line.starts_with("core id")) {
            coreId = value;
            // The pair is used once and then cleared, so a later core id cannot join a stale
            // physical id. Processors 0 and 4 that both report package 0, core 0 insert "0:0"
            // twice and count as one core.
            if (!physicalId.empty() && !coreId.empty()) {
                if (Allowed(allowed, processor)) keys.insert(CoreKey(physicalId, coreId));
                physicalId = {};
                coreId = {};
            }
        }
    }
    // This can be 0 with no error recorded, for instance when the text has no core id lines; the
    // caller therefore tests the count.
    return static_cast<int>(keys.size());
}

// Distinct "package:core" pairs of the allowed ones of cpu0, cpu1, ... up to the first cpu without
// readable topology.
int CountFromSysfs(const std::string& cpuDir, const std::vector<int>& allowed, Error& error) {
    std::unordered_set<std::string> keys;
    bool anyRead = false;
    for (int cpu = 0; cpu < 1024; ++cpu) {
        // Each cpu gets its own Error, because running past the last cpu is the normal end of the
        // loop and must not reach the caller's error.
        Error cpuError;
        const std::string topology = Format("%s/cpu%d/topology/", cpuDir.c_str(), cpu);
        const std::string package = ReadText(topology + "physical_package_id", cpuError);
        const std::string core = ReadText(topology + "core_id", cpuError);
        const std::string_view packageId = Trim(package);
        const std::string_view coreId = Trim(core);
        if (!cpuError.IsOK() || packageId.empty() || coreId.empty()) break;
        anyRead = true;
        if (Allowed(allowed, cpu)) keys.insert(CoreKey(packageId, coreId));
    }
    // Topology was readable but held none of the allowed cpus: the result is 0 without an error.
    if (keys.empty() && anyRead && !allowed.empty()) return 0;
    if (keys.empty()) error.SetFirstError("Failed to get physical core count from sysfs", __FILE__, __LINE__);
    return static_cast<int>(keys.size());
}

}  // namespace

namespace detail {

// A source that gives 0 is passed over, whether or not it recorded an error. With allowed cpus 0
// and 4 on the same core the result is 1.
int CountPhysicalProcessors(const std::string& cpuinfoPath, const std::string& sysfsCpuDir, int fallbackCount,
                            const std::vector<int>& allowedCpus) {
    // the failure texts stay local: each failing source just hands over to the next
    Error error;
    int count = CountFromCpuinfo(cpuinfoPath, allowedCpus, error);
    if (count == 0) {
        error = Error();
        count = CountFromSysfs(sysfsCpuDir, allowedCpus, error);
    }
    if (count == 0) {
        TAVIK_LOG(LogChannel::Warning,
                  "Failed to determine number of physical vs logical processors. The same value (%d processors) "
                  "will be returned for both.",
                  fallbackCount);
        count = fallbackCount;
    }
    return std::min(count, TaskScheduler::kMaxNumThreads);
}

// Pid 0 means the calling thread. If the call fails, the empty list means that nothing is known,
// not that no cpu is allowed.
std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Returns the tightest quota in whole cpus over all matching hierarchies and their parent groups,
// or 0 when no limit is found.
int CgroupCpuLimit(const std::string& procCgroupPath, const std::string& cgroupRoot) {
    Error error;
    const std::string text = ReadText(procCgroupPath, error);
    if (!error.IsOK()) return 0;
    int limit = 0;
    const auto take = [&limit](double quota, double period) {
        // Written as negated comparisons so that NaN is refused too. A cfs quota of -1, which
        // means unlimited, also ends here.
        if (!(quota > 0) || !(period > 0)) return;
        // Rounds up and never goes below one: a quota of 150000 over a period of 100000 gives 2,
        // and 50000 over 100000 gives 1.
        const int cpus = std::max(1, static_cast<int>(std::ceil(quota / period)));
        limit = limit == 0 ? cpus : std::min(limit, cpus);
    };
    // the limits of `dir` and of each parent up to `top`
    const auto walk = [](std::string dir, const std::string& top, const auto& readLimit) {
        // `dir` must begin with `top`. From "/sys/fs/cgroup/a/b" it reads there, then in
        // "/sys/fs/cgroup/a", then in "/sys/fs/cgroup", and stops once `dir` is as short as `top`.
        while (true) {
            readLimit(dir);
            if (dir.size() <= top.size()) break;
            dir.resize(dir.rfind('/'));
        }
    };
    for (std::string_view rawLine : Split(text, "\n", false, GetDefaultAllocator())) {
        // hierarchy-id:controllers:path
        const std::string_view line = Trim(rawLine);
        // Only the first two colons separate fields, so a path may contain colons itself.
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string path(line.substr(second + 1));
        while (!path.empty() && path.back() == '/') path.pop_back();
        // Such a path leads out of the visible cgroup root and cannot be mapped to a directory
        // below it.
        if (path.find("/..") != std::string::npos) continue;
        // An empty controller list marks the unified hierarchy. Its cpu.max reads "200000 100000"
        // for two cpus; "max 100000" fails the number parse and so sets no limit.
        if (controllers.empty()) {
            walk(cgroupRoot + path, cgroupRoot, [&](const std::string& dir) {
                Error readError;
                const std::string max = ReadText(dir + "/cpu.max", readError);
                double quota = 0, period = 0;
                if (readError.IsOK() && std::sscanf(max.c_str(), "%lf %lf", &quota, &period) == 2) take(quota, period);
            });
            continue;
        }
        // The added commas make this a whole-name match: "cpu,cpuacct" passes, "cpuset" does not.
        if (("," + std::string(controllers) + ",").find(",cpu,") == std::string::npos) continue;
        const std::string top = cgroupRoot + "/" + std::string(controllers);
        walk(top + path, top, [&](const std::string& dir) {
            Error readError;
            const std::string quota = ReadText(dir + "/cpu.cfs_quota_us", readError);
            const std::string period = ReadText(dir + "/cpu.cfs_period_us", readError);
            if (readError.IsOK()) take(std::atof(quota.c_str()), std::atof(period.c_str()));
        });
    }
    return limit;
}

// With eight allowed cpus and a quota worth two, the result is 2. The hardware count serves only
// when the affinity mask is unknown.
int UsableLogicalProcessors() {
    const std::vector<int> allowed = AllowedCpus();
    int count = allowed.empty() ? static_cast<int>(std::thread::hardware_concurrency()) : static_cast<int>(allowed.size());
    const int limit = CgroupCpuLimit("/proc/self/cgroup", "/sys/fs/cgroup");
    if (limit > 0) count = std::min(count, limit);
    return std::min(count, TaskScheduler::kMaxNumThreads);
}

}  // namespace detail

// Evaluated afresh on each call, so a changed mask or quota shows here, unlike in the physical
// count.
int TaskScheduler::GetNumSupportedLogicalProcessors() { return detail::UsableLogicalProcessors(); }

// Computed on the first call and kept for the life of the process; initialization of the local
// static is thread-safe.
int TaskScheduler::GetNumSupportedPhysicalProcessors() {
    static const int s_count = [] {
        const int logical = detail::UsableLogicalProcessors();
        const int physical = detail::CountPhysicalProcessors("/proc/cpuinfo", "/sys/devices/system/cpu", logical,
                                                             detail::AllowedCpus());
        // Core counting knows nothing of the quota: eight allowed cores under a quota of two cpus
        // must still give 2.
        return std::min(physical, logical);
    }();
    return s_count;
}

}  // namespace tavik
