/*
 * Checks how many processors the process may use, first against fixture files and then against the
 * running machine. The fixture tests hand file paths, a fallback and a list of allowed processors
 * to the counting functions, so their expected numbers do not depend on the host. A log capture
 * around those counts also checks whether the fallback was reported. The last two tests read the
 * live affinity mask and group quota, so they check ranges or recompute the expected value from
 * the same sources.
 */
#include <tavik_core/utils/processor_counts.h>

#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "support/data_dir.h"
#include "support/log_capture.h"

namespace tavik {
namespace processor_counts_test {

// The trailing slash matters: a case with an empty cpuinfo name then passes the directory itself
// as the path.
const std::string kDir = test::DataDir() + "/cpuinfo/";

// Compared as a whole string, so wording and final newline must match the logged text exactly. The
// number is the fallback before the cap: a fallback of 300 is reported as 300 although the result
// is 256.
std::string FallbackWarning(int count) {
    return Format("Failed to determine number of physical vs logical processors. The same value (%d processors) "
                  "will be returned for both.\n",
                  count);
}

TEST(CountPhysicalProcessors, FromFixtureFiles) {
    struct Case {
        const char* cpuinfo;
        const char* sysfs;
        // Returned when neither source yields a core, capped at 256; 0 stays 0. The rows with 16
        // expect some other number, so a result taken from the fallback by mistake fails.
        int fallback;
        int expected;
        bool warns;
    };
    const Case cases[] = {
        // two packages x four cores x two threads
        {"two_packages_four_cores_two_threads.txt", "missing", 16, 8, false},
        // core lines without a physical id give no key: sysfs answers
        {"no_physical_id.txt", "sysfs_four_cores", 16, 4, false},
        {"no_physical_id.txt", "missing", 6, 6, true},
        {"three_hundred_cores.txt", "missing", 16, 256, false},
        {"empty.txt", "sysfs_gap", 16, 2, false},
        {"missing.txt", "sysfs_four_cores", 16, 4, false},
        // a directory opens but reads as empty
        {"", "sysfs_four_cores", 16, 4, false},
        // indented and CRLF lines, a physical id line without ':', an empty id, repeated cores
        {"irregular_lines.txt", "missing", 16, 3, false},
        {"missing.txt", "sysfs_blank", 0, 0, true},
        {"missing.txt", "missing", 300, 256, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cpuinfo) + " / " + c.sysfs);
        test::LogCapture capture;
        EXPECT_EQ(detail::CountPhysicalProcessors(kDir + c.cpuinfo, kDir + c.sysfs, c.fallback), c.expected);
        const std::vector<std::string> expectedWarnings =
            c.warns ? std::vector<std::string>{FallbackWarning(c.fallback)} : std::vector<std::string>{};
        EXPECT_EQ(capture.Texts(LogChannel::Warning), expectedWarnings);
        // Counts the lines of every channel, so an extra message outside the warnings fails too.
        EXPECT_EQ(capture.Lines().size(), expectedWarnings.size());
    }
}

TEST(CountPhysicalProcessors, FallbackWarningFollowsTheChannel) {
    test::LogCapture capture;
    EnableLogChannel(LogChannel::Warning, false);
    EXPECT_EQ(detail::CountPhysicalProcessors(kDir + "missing.txt", kDir + "missing", 5), 5);
    // EXPECT_EQ does not leave the test on failure, so the channel is switched back on in either
    // case.
    EnableLogChannel(LogChannel::Warning, true);
    EXPECT_TRUE(capture.Lines().empty());
}

// Only the processors the process may run on count: siblings of one core are one core.
TEST(CountPhysicalProcessors, OnlyTheAllowedProcessorsCount) {
    const struct {
        const char* cpuinfo;
        const char* sysfs;
        // An empty list means no restriction, not zero processors. Cores are told apart by package
        // as well: {0, 4, 8, 12} is core 0 of package 0 twice and core 0 of package 1 twice,
        // giving 2.
        std::vector<int> allowed;
        int expected;
    } cases[] = {
        // processors 0-7 are cores 0-3 of packages 0 and 1; 8-15 their second threads
        {"two_packages_four_cores_two_threads.txt", "missing", {0, 8}, 1},
        {"two_packages_four_cores_two_threads.txt", "missing", {0, 1}, 2},
        {"two_packages_four_cores_two_threads.txt", "missing", {0, 4, 8, 12}, 2},
        {"two_packages_four_cores_two_threads.txt", "missing", {}, 8},
        // cpu<i> are cores 0-3, then 0-3 again
        {"missing.txt", "sysfs_four_cores", {0, 4}, 1},
        {"missing.txt", "sysfs_four_cores", {1, 2, 3}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cpuinfo) + " / " + c.sysfs + " / " + testing::PrintToString(c.allowed));
        test::LogCapture capture;
        EXPECT_EQ(detail::CountPhysicalProcessors(kDir + c.cpuinfo, kDir + c.sysfs, 16, c.allowed), c.expected);
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(CgroupCpuLimit, TheSmallestQuotaOfTheGroupAndItsParentsInWholeProcessors) {
    const std::string dir = kDir + "cgroup/";
    const struct {
        const char* self;
        const char* root;
        // 0 stands for no limit, which is also the answer when the group file cannot be found.
        int expected;
    } cases[] = {
        {"self_v2_job.txt", "v2", 2},   // no limit of its own, its parent's 2
        {"self_v2_half.txt", "v2", 2},  // 1.5 processors round up
        {"self_v2_root.txt", "v2", 0},  // "max": no limit
        {"self_v1_box.txt", "v1", 3},   // quota -1 is none; the hierarchy root's 3
        {"self_v1_free.txt", "v1", 3},
        {"missing.txt", "v2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.self);
        EXPECT_EQ(detail::CgroupCpuLimit(dir + c.self, dir + c.root), c.expected);
    }
}

// The calling thread pinned to two processors sees two: the mask, not the machine, counts.
TEST(UsableProcessors, FollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    const std::vector<int> allowed = detail::AllowedCpus();
    ASSERT_EQ(int(allowed.size()), CPU_COUNT(&saved));
    // The skip returns before the mask is changed, so nothing has to be restored.
    if (allowed.size() < 2) GTEST_SKIP() << "needs two processors";
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(allowed[0], &two);
    CPU_SET(allowed[1], &two);
    // From here to the restoring call no assertion may end the test, or the thread would stay
    // pinned and later tests would read the narrowed mask. The results are therefore stored first
    // and checked afterwards.
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    const std::vector<int> pinned = detail::AllowedCpus();
    const int logical = detail::UsableLogicalProcessors();
    const int physical = detail::CountPhysicalProcessors("/proc/cpuinfo", "/sys/devices/system/cpu", logical, pinned);
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(pinned, (std::vector<int>{allowed[0], allowed[1]}));
    EXPECT_GE(logical, 1);
    EXPECT_LE(logical, 2);
    // The two processors may be siblings of one core, so 1 is as valid as 2.
    EXPECT_GE(physical, 1);
    EXPECT_LE(physical, 2);
}

TEST(TaskSchedulerProcessors, MachineCountsAreClampedAndKept) {
    const std::vector<int> allowed = detail::AllowedCpus();
    int usable = allowed.empty() ? static_cast<int>(std::thread::hardware_concurrency()) : int(allowed.size());
    const int limit = detail::CgroupCpuLimit("/proc/self/cgroup", "/sys/fs/cgroup");
    // Only a positive limit lowers the count, since 0 means none: 8 allowed processors with a
    // limit of 3 give 3.
    if (limit > 0) usable = std::min(usable, limit);
    const int logical = TaskScheduler::GetNumSupportedLogicalProcessors();
    EXPECT_EQ(logical, std::min(usable, 256));

    const int physical = TaskScheduler::GetNumSupportedPhysicalProcessors();
    EXPECT_GE(physical, 1);
    EXPECT_LE(physical, logical);
    // The core count follows the mask but not the quota, hence the minimum: 8 allowed cores under
    // a quota of 2 give 2 logical processors, and physical must not exceed that.
    EXPECT_EQ(physical, std::min(logical, detail::CountPhysicalProcessors("/proc/cpuinfo", "/sys/devices/system/cpu",
                                                                          logical, allowed)));
    EXPECT_EQ(TaskScheduler::GetNumSupportedPhysicalProcessors(), physical);
}

}  // namespace processor_counts_test
}  // namespace tavik
