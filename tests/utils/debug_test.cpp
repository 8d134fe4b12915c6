/*
 * Exercises the path from a failed check to the callback and the final trap. A failed TAVIK_ASSERT
 * or TAVIK_CHECK hands the expression, message, file and line to the registered callback, whose
 * answer true means stop and false means go on. AssertCapture acts as a callback that records
 * reports, and LogCapture collects log lines. The callback, the log channels and the call depth
 * outlive a single call, so a change to them reaches later code unless it is undone. The trap
 * itself is observed in child processes that must die from SIGILL.
 */
#include <tavik_core/utils/debug_inl.h>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "support/assert_capture.h"
#include "support/log_capture.h"

namespace tavik {
namespace debug_test {

using test::AssertCapture;

// The frame lines in the log have exactly 77 stars. The block is compared as a whole, so its
// spacing and line breaks count too.
const std::string kStars(77, '*');

TEST(DefaultOnAssertFn, LogsFramedBlockOnError) {
    test::LogCapture capture;
    // True asks the caller to stop. Called directly like this, the function only logs and answers,
    // so the test can go on and read the text.
    EXPECT_TRUE(assert_impl::DefaultOnAssertFn("x > 0", "x was -3", "src/k.cpp", 77));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, LogChannel::Error);
    EXPECT_EQ(lines[0].text, "\n" + kStars +
                                 "\nTAVIK ASSERTION FAILURE:\n"
                                 "    Message:   x was -3\n"
                                 "    Expected:  (x > 0)\n"
                                 "    Location:  src/k.cpp(77)\n" +
                                 kStars + "\n\n");
    // the log line names the reporter, the block names the failed check
    EXPECT_NE(lines[0].file, "src/k.cpp");
}

TEST(DefaultOnAssertFn, SilentWithErrorChannelOffButStillAsksToStop) {
    test::LogCapture capture;
    EnableLogChannel(LogChannel::Error, false);
    EXPECT_TRUE(assert_impl::DefaultOnAssertFn("a", "b", "c", 1));
    // The channel switch is shared state: left off, it would silence error lines in tests that run
    // later in the same process.
    EnableLogChannel(LogChannel::Error, true);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(OnAssertionFailure, FormsPassExpressionThenMessage) {
    AssertCapture capture;
    EXPECT_FALSE(OnAssertionFailure("f.cpp", 1, "a == b"));
    EXPECT_FALSE(OnAssertionFailure("f.cpp", 2, "a == b", "plain"));
    EXPECT_FALSE(OnAssertionFailure("f.cpp", 3, "a == b", "%s!", "text"));
    EXPECT_FALSE(OnAssertionFailure("f.cpp", 4, "a == b", "%d", 7));
    EXPECT_FALSE(OnAssertionFailure("f.cpp", 5, "a == b", "%d of %d", 3, 9));
    EXPECT_FALSE(OnAssertionFailure("f.cpp", 6, "a == b", "%.3f %.1e", 0.5f, 2.0f));
    // 1L << 40 is 1099511627776, beyond 32 bits, so the argument must reach the formatter at full
    // width.
    EXPECT_FALSE(OnAssertionFailure("f.cpp", 7, "a == b", "%ld/%d", 1L << 40, 2));
    const char* expected[] = {"", "plain", "text!", "7", "3 of 9", "0.500 2.0e+00", "1099511627776/2"};
    ASSERT_EQ(capture.Reports().size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(capture.Reports()[i].expression, "a == b");
        EXPECT_EQ(capture.Reports()[i].message, expected[i]);
        EXPECT_EQ(capture.Reports()[i].file, "f.cpp");
        // Call i passed line i + 1, which ties each report to its call and shows that the order is
        // kept.
        EXPECT_EQ(capture.Reports()[i].line, static_cast<int>(i) + 1);
    }
}

TEST(OnAssertionFailure, ThreeArgumentFormReportsEmptyMessage) {
    test::LogCapture capture;
    SetAssertionFailureCallback([](const char* e, const char* m, const char* f, int l) {
        // Borrows the default function for its log output but drops its answer, since passing on
        // true would stop the test process.
        assert_impl::DefaultOnAssertFn(e, m, f, l);
        return false;
    });
    OnAssertionFailure("f.cpp", 1, "ok");
    // The lambda must not stay registered for the tests that follow.
    SetAssertionFailureCallback(nullptr);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_NE(capture.Lines()[0].text.find("\n    Message:   \n"), std::string::npos);
}

TEST(TavikAssert, ContinuesWhenCallbackAnswersFalse) {
    AssertCapture capture(false);
    int after = 0;
    for (int i = 0; i < 3; ++i) {
        // The condition fails for i = 0, 1 and 2, and ++after still runs each time because the
        // callback answers false.
        TAVIK_ASSERT(i < 0, "i = %d", i);
        ++after;
    }
    EXPECT_EQ(after, 3);
    ASSERT_EQ(capture.Reports().size(), 3u);
    EXPECT_EQ(capture.Reports()[2].expression, "i < 0");
    EXPECT_EQ(capture.Reports()[2].message, "i = 2");
    // The path is compared literally, so moving or renaming the source file changes this
    // expectation.
    EXPECT_EQ(capture.Reports()[2].file, "tests/utils/debug_test.cpp");
    TAVIK_ASSERT(1 + 1 == 2);
    EXPECT_EQ(capture.Reports().size(), 3u);
}

#define DEBUG_TEST_LIMIT 2

// both checks report the condition as written, before DEBUG_TEST_LIMIT is expanded
TEST(TavikCheck, TakesTheAssertFormsAndReportsTheConditionAsWritten) {
    AssertCapture capture(false);
    int i = 3;
    TAVIK_CHECK(i < DEBUG_TEST_LIMIT);
    TAVIK_CHECK(i < DEBUG_TEST_LIMIT, "too many");
    TAVIK_CHECK(i < DEBUG_TEST_LIMIT, "%d of %d", i, DEBUG_TEST_LIMIT);
    TAVIK_ASSERT(i < DEBUG_TEST_LIMIT, "%d", i);
    TAVIK_CHECK(i > DEBUG_TEST_LIMIT, "never reported");
    // The message arguments are expanded as usual, giving "3 of 2", while the expression keeps the
    // macro's name. The passing check adds no report, hence four and not five.
    const char* messages[] = {"", "too many", "3 of 2", "3"};
    ASSERT_EQ(capture.Reports().size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(capture.Reports()[k].expression, "i < DEBUG_TEST_LIMIT");
        EXPECT_EQ(capture.Reports()[k].message, messages[k]);
        EXPECT_EQ(capture.Reports()[k].file, "tests/utils/debug_test.cpp");
    }
}

#undef DEBUG_TEST_LIMIT

TEST(OnAssertionFailure, DepthIsRestoredWhenCallbackThrows) {
    SetAssertionFailureCallback([](const char*, const char*, const char*, int) -> bool {
        throw std::runtime_error("callback failed");
    });
    EXPECT_THROW(OnAssertionFailure("f.cpp", 1, "x"), std::runtime_error);
    // A depth left above zero would make the next failure look nested, and a nested failure traps
    // instead of reaching the callback.
    EXPECT_EQ(assert_impl::GetAssertCallDepthRef(), 0);
    AssertCapture capture;
    EXPECT_FALSE(OnAssertionFailure("f.cpp", 2, "y"));
    EXPECT_EQ(capture.Reports().size(), 1u);
}

TEST(ErrorAssert, ReportsHeldMessageAtItsOrigin) {
    // ErrorAssert reports when it is destroyed, so the capture must exist first and outlive it.
    // The inner scopes force that destruction before the reports are read.
    AssertCapture capture;
    { ErrorAssert error; }
    EXPECT_TRUE(capture.Reports().empty());
    {
        ErrorAssert error;
        error.SetFirstError("first", "src/origin.cpp", 40);
        // This call changes nothing: the report carries the first message together with its own
        // file and line.
        error.SetFirstError("second", "src/other.cpp", 50);
    }
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "error.IsOK()");
    EXPECT_EQ(capture.Reports()[0].message, "first");
    EXPECT_EQ(capture.Reports()[0].file, "src/origin.cpp");
    EXPECT_EQ(capture.Reports()[0].line, 40);
}

struct Shape {
    // The virtual destructor makes Shape polymorphic, which a dynamic_cast down from it requires.
    virtual ~Shape() = default;
};
struct Box final : Shape {};
struct Ball final : Shape {};

TEST(CheckedCast, PassesItsOwnClassAndNullAndRefusesAnother) {
    AssertCapture capture;
    Box box;
    Ball ball;
    Shape* none = nullptr;
    EXPECT_EQ(CheckedCast<Box*>(static_cast<Shape*>(&box)), &box);
    EXPECT_EQ(CheckedCast<const Box*>(static_cast<const Shape*>(&box)), &box);
    EXPECT_EQ(CheckedCast<Box*>(none), nullptr);
    EXPECT_TRUE(capture.Reports().empty());

    // a wrong class is reported and gives null, never a pointer of the wrong type
    EXPECT_EQ(CheckedCast<Box*>(static_cast<Shape*>(&ball)), nullptr);
    ASSERT_EQ(capture.Reports().size(), 1u);
    // This is the condition inside CheckedCast as it is written there, so renaming its parameters
    // breaks the comparison.
    EXPECT_EQ(capture.Reports()[0].expression, "dynamic_cast<DstPtrT>(ptr) == static_cast<DstPtrT>(ptr)");
    EXPECT_EQ(capture.Reports()[0].message, "Invalid cast");
}

TEST(CheckedCast, ReferenceFormPassesItsOwnClassAndTrapsOnAnother) {
    AssertCapture capture;
    Box box;
    Shape& shape = box;
    // Comparing addresses shows that the result refers to the same object and not to a copy.
    EXPECT_EQ(&CheckedCast<Box&>(shape), &box);
    EXPECT_EQ(&CheckedCast<const Box&>(static_cast<const Shape&>(box)), &box);
    EXPECT_TRUE(capture.Reports().empty());
}

// A reference has no null to fall back on, so where the pointer form returns nullptr this form has
// to end the process.
TEST(CheckedCastDeathTest, ReferenceFormTrapsOnAnotherClassWhateverTheCallbackAnswers) {
    // The threadsafe style runs the test binary again for the child, which then executes this test
    // from its beginning up to the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AssertCapture capture;  // answers go on: the cast still may not hand out a wrong reference
            Ball ball;
            Shape& shape = ball;
            (void)CheckedCast<Box&>(shape);
        },
        testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(
        {
            Ball ball;
            Shape& shape = ball;
            (void)CheckedCast<Box&>(shape);
        },
        testing::KilledBySignal(SIGILL), "");
}

using AssertDeathTest = testing::Test;

TEST_F(AssertDeathTest, DefaultCallbackReportsAndTraps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TAVIK_ASSERT(2 < 1, "impossible");
        },
        testing::KilledBySignal(SIGILL), "");
}

TEST_F(AssertDeathTest, DefaultCallbackTrapsAtAFailedCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TAVIK_CHECK(2 < 1, "impossible");
        },
        testing::KilledBySignal(SIGILL), "");
}

TEST_F(AssertDeathTest, FailureInsideCallbackTrapsWithoutSecondReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The lambda prints and then fails again inside itself. The nested failure must trap without
    // asking the callback again: the anchored pattern allows a single report, and reaching
    // std::exit(0) would not give the expected signal.
    EXPECT_EXIT(
        {
            SetAssertionFailureCallback([](const char*, const char*, const char*, int) {
                std::fputs("report\n", stderr);
                return OnAssertionFailure("inner.cpp", 1, "inner");
            });
            OnAssertionFailure("outer.cpp", 1, "outer");
            std::exit(0);
        },
        testing::KilledBySignal(SIGILL), "^report\n$");
}

}  // namespace debug_test
}  // namespace tavik
