#include <tavik_core/utils/processor_counts.h>

#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/data_dir.h"
#include "support/log_capture.h"

namespace tavik {
namespace processor_counts_test {

const std::string kDir = test::DataDir() + "/cpuinfo/";

std::string FallbackWarning(int count) {
    return Format("Failed to determine number of physical vs logical processors. The same value (%d processors) "
                  "will be returned for both.\n",
                  count);
}

TEST(CountPhysicalProcessors, FromFixtureFiles) {
    struct Case {
        const char* cpuinfo;
        const char* sysfs;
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
        EXPECT_EQ(capture.Lines().size(), expectedWarnings.size());
    }
}

TEST(CountPhysicalProcessors, FallbackWarningFollowsTheChannel) {
    test::LogCapture capture;
    EnableLogChannel(LogChannel::Warning, false);
    EXPECT_EQ(detail::CountPhysicalProcessors(kDir + "missing.txt", kDir + "missing", 5), 5);
    EnableLogChannel(LogChannel::Warning, true);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(TaskSchedulerProcessors, MachineCountsAreClampedAndKept) {
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(TaskScheduler::GetNumSupportedLogicalProcessors(), std::min(hardware, 256));

    const int physical = TaskScheduler::GetNumSupportedPhysicalProcessors();
    EXPECT_GE(physical, 1);
    EXPECT_LE(physical, 256);
    EXPECT_EQ(physical, detail::CountPhysicalProcessors("/proc/cpuinfo", "/sys/devices/system/cpu", hardware));
    EXPECT_EQ(TaskScheduler::GetNumSupportedPhysicalProcessors(), physical);
}

}  // namespace processor_counts_test
}  // namespace tavik
