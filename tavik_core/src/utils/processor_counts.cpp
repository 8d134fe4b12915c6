#include <tavik_core/utils/processor_counts.h>

#include <tavik/error.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/string_utils.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unordered_set>

namespace tavik {
namespace {

// The whole text of a file; empty when `error` already holds a message or the file cannot be
// opened (which is recorded).
std::string ReadText(const std::string& path, Error& error) {
    if (!error.IsOK()) return {};
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        error.SetFirstError("Failed to open file for reading", __FILE__, __LINE__);
        return {};
    }
    std::string text;
    char buffer[1024];
    while (std::fgets(buffer, sizeof(buffer), file)) text += buffer;
    std::fclose(file);
    return text;
}

std::string CoreKey(std::string_view package, std::string_view core) {
    std::string key(package);
    key += ':';
    key += core;
    return key;
}

// Distinct "physical id:core id" pairs; a core line pairs with the physical id line before it.
int CountFromCpuinfo(const std::string& path, Error& error) {
    const std::string text = ReadText(path, error);
    if (!error.IsOK()) return 0;
    if (text.empty()) {
        error.SetFirstError("Empty cpuinfo", __FILE__, __LINE__);
        return 0;
    }
    std::unordered_set<std::string> keys;
    std::string_view physicalId;
    std::string_view coreId;
    for (std::string_view rawLine : Split(text, "\n", false, GetDefaultAllocator())) {
        const std::string_view line = Trim(rawLine);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view value = Trim(line.substr(colon + 1));
        if (line.starts_with("physical id")) {
            physicalId = value;
        } else if (line.starts_with("core id")) {
            coreId = value;
            if (!physicalId.empty() && !coreId.empty()) {
                keys.insert(CoreKey(physicalId, coreId));
                physicalId = {};
                coreId = {};
            }
        }
    }
    return static_cast<int>(keys.size());
}

// Distinct "package:core" pairs of cpu0, cpu1, ... up to the first cpu without readable topology.
int CountFromSysfs(const std::string& cpuDir, Error& error) {
    std::unordered_set<std::string> keys;
    for (int cpu = 0; cpu < 1024; ++cpu) {
        Error cpuError;
        const std::string topology = Format("%s/cpu%d/topology/", cpuDir.c_str(), cpu);
        const std::string package = ReadText(topology + "physical_package_id", cpuError);
        const std::string core = ReadText(topology + "core_id", cpuError);
        const std::string_view packageId = Trim(package);
        const std::string_view coreId = Trim(core);
        if (!cpuError.IsOK() || packageId.empty() || coreId.empty()) break;
        keys.insert(CoreKey(packageId, coreId));
    }
    if (keys.empty()) error.SetFirstError("Failed to get physical core count from sysfs", __FILE__, __LINE__);
    return static_cast<int>(keys.size());
}

}  // namespace

namespace detail {

int CountPhysicalProcessors(const std::string& cpuinfoPath, const std::string& sysfsCpuDir, int fallbackCount) {
    // the failure texts stay local: each failing source just hands over to the next
    Error error;
    int count = CountFromCpuinfo(cpuinfoPath, error);
    if (count == 0) {
        error = Error();
        count = CountFromSysfs(sysfsCpuDir, error);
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

}  // namespace detail

int TaskScheduler::GetNumSupportedLogicalProcessors() { return DefaultNumThreads(); }

int TaskScheduler::GetNumSupportedPhysicalProcessors() {
    static const int s_count = detail::CountPhysicalProcessors(
        "/proc/cpuinfo", "/sys/devices/system/cpu", static_cast<int>(std::thread::hardware_concurrency()));
    return s_count;
}

}  // namespace tavik
