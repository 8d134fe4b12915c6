#include <support/log_capture.h>
#include <tavik_core/utils/log_once.h>

#include <gtest/gtest.h>

namespace tavik {
namespace log_once_test {

// Two sites of their own: each lambda expression is one.
void FirstSite(int value) {
    LogOnce(LogChannel::Warning, [&] { return Format("first %d", value); });
}
void SecondSite(int& made) {
    LogOnce(LogChannel::Warning, [&] {
        ++made;
        return std::string("second");
    });
}

TEST(LogOnce, EachSiteLogsItsFirstOccasionOnly) {
    test::LogCapture log;
    FirstSite(1);
    FirstSite(2);
    EXPECT_EQ(log.Texts(LogChannel::Warning), std::vector<std::string>{"first 1\n"});
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].file.find("log_once_test.cpp"), std::string::npos);
}

TEST(LogOnce, AFirstOccasionWhileTheChannelIsOffConsumesTheMessage) {
    test::LogCapture log;
    int made = 0;
    EnableLogChannel(LogChannel::Warning, false);
    SecondSite(made);
    EnableLogChannel(LogChannel::Warning, true);
    SecondSite(made);
    EXPECT_TRUE(log.Lines().empty());
    // the text is never made for a channel that is off
    EXPECT_EQ(made, 0);
}

}  // namespace log_once_test
}  // namespace tavik
