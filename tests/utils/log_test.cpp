/*
 * Tests the logger from formatting to output: Format builds a string, Log hands text to the
 * current callback, and the default callback prints to stdout. The channel switches and the
 * callback are shared state that outlives a test, so tests that change them put them back. Results
 * are read through LogCapture or through the captured stdout.
 */
#include <tavik_core/utils/log.h>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace tavik {
namespace log_test {

TEST(Format, MeasuresAndFillsExactly) {
    EXPECT_EQ(Format("%s", ""), "");
    EXPECT_EQ(Format("%d", 42).size(), 2u);
    // The width of five counts the decimal point and pads with zeros, so 3.14 becomes 03.14.
    EXPECT_EQ(Format("%s-%05.2f-%c", "ab", 3.14159f, 'z'), "ab-03.14-z");
    // The result must hold all 5002 characters, which a formatter with a short fixed buffer would
    // cut off.
    const std::string longText(5000, 'x');
    EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(DefaultLogFn, PrintsTagPerChannel) {
    struct Case {
        LogChannel channel;
        const char* expected;
    };
    // Verbose prints here although it is off by default, so Log itself does not consult the
    // switches. The value 7 names no channel and prints without a tag.
    const Case cases[] = {
        {LogChannel::Verbose, "src/a.cpp(12): [Tavik] hello 100%\n"},
        {LogChannel::Info, "src/a.cpp(12): [Tavik] hello 100%\n"},
        {LogChannel::Warning, "src/a.cpp(12): [Tavik] [WARNING] hello 100%\n"},
        {LogChannel::Error, "src/a.cpp(12): [Tavik] [ERROR] hello 100%\n"},
        {static_cast<LogChannel>(7), "src/a.cpp(12): [Tavik] hello 100%\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // the text is printed as an argument, so its '%' survives
        Log(c.channel, "hello 100%", "src/a.cpp", 12, true);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << static_cast<int>(c.channel);
    }
}

TEST(Log, AppendNewlineOnlyWhenAsked) {
    test::LogCapture capture;
    Log(LogChannel::Info, "a", "f.cpp", 1, false);
    Log(LogChannel::Info, "b", "f.cpp", 2, true);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[1].text, "b\n");
    EXPECT_EQ(lines[1].file, "f.cpp");
    EXPECT_EQ(lines[1].line, 2);
}

TEST(Log, InvalidChannelStillReachesCallback) {
    test::LogCapture capture;
    // The callback must get the channel number unchanged, not clamped to a valid channel.
    Log(static_cast<LogChannel>(-1), "x", "f.cpp", 1, true);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(static_cast<int>(capture.Lines()[0].channel), -1);
}

TEST(LogChannels, DefaultsAndSwitches) {
    // These first checks read the switches in their starting state, so they rely on earlier tests
    // having restored them.
    EXPECT_FALSE(IsLogChannelEnabled(LogChannel::Verbose));
    EXPECT_TRUE(IsLogChannelEnabled(LogChannel::Info));
    EXPECT_TRUE(IsLogChannelEnabled(LogChannel::Warning));
    EXPECT_TRUE(IsLogChannelEnabled(LogChannel::Error));
    // Channels run from 0 to 3, so 4 and -1 are the nearest values outside, and both must read as
    // off.
    EXPECT_FALSE(IsLogChannelEnabled(static_cast<LogChannel>(4)));
    EXPECT_FALSE(IsLogChannelEnabled(static_cast<LogChannel>(-1)));

    EnableLogChannel(LogChannel::Verbose, true);
    EXPECT_TRUE(IsLogChannelEnabled(LogChannel::Verbose));
    EnableLogChannel(LogChannel::Verbose, false);
    EXPECT_FALSE(IsLogChannelEnabled(LogChannel::Verbose));
}

TEST(LogChannels, InvalidChannelIsRefusedWithWarning) {
    test::LogCapture capture;
    EnableLogChannel(static_cast<LogChannel>(9), true);
    EnableLogChannel(static_cast<LogChannel>(-2), false);
    // Switching an unknown channel on or off is refused alike, with one warning for each request.
    EXPECT_EQ(capture.Texts(LogChannel::Warning),
              (std::vector<std::string>{"Requested LogChannel (9) is invalid and will be ignored.\n",
                                        "Requested LogChannel (-2) is invalid and will be ignored.\n"}));
    EXPECT_TRUE(IsLogChannelEnabled(LogChannel::Warning));

    // with Warning off the refusal is silent
    EnableLogChannel(LogChannel::Warning, false);
    // This third refusal must add nothing, so the count stays at 2. Warning is switched on again
    // before the check, which also restores it for later tests.
    EnableLogChannel(static_cast<LogChannel>(9), true);
    EnableLogChannel(LogChannel::Warning, true);
    EXPECT_EQ(capture.Texts(LogChannel::Warning).size(), 2u);
}

TEST(LogCallback, EmptyCallbackRestoresDefaultPrinter) {
    {
        // Leaving this block ends the capture, after which the same kind of call has to reach
        // stdout again.
        test::LogCapture capture;
        testing::internal::CaptureStdout();
        Log(LogChannel::Info, "captured", "f.cpp", 3, true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    testing::internal::CaptureStdout();
    Log(LogChannel::Info, "printed", "f.cpp", 3, true);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "f.cpp(3): [Tavik] printed\n");
    // After the reset the getter still returns something callable, not an empty function.
    EXPECT_TRUE(static_cast<bool>(GetLogCallback()));
}

TEST(LogCallback, CallbackMayLogAndReplaceItselfWithoutDeadlock) {
    int calls = 0;
    // The first message adds 1 and installs the second callback, which adds 10 for the next
    // message, hence 11. Had the replacement not taken effect, the total would be 2.
    SetLogCallback([&](LogChannel, const char*, const char*, int) {
        ++calls;
        // the lock is not held while the callback runs
        EXPECT_TRUE(IsLogChannelEnabled(LogChannel::Info));
        SetLogCallback([&](LogChannel, const char*, const char*, int) { calls += 10; });
    });
    Log(LogChannel::Info, "one", "f.cpp", 1, true);
    Log(LogChannel::Info, "two", "f.cpp", 1, true);
    // Both callbacks refer to the local counter, so the installed one has to go before the test
    // returns.
    SetLogCallback(nullptr);
    EXPECT_EQ(calls, 11);
}

}  // namespace log_test
}  // namespace tavik
