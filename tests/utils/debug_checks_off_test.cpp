// A build without the internal checks: TAVIK_ASSERT compiles to nothing, TAVIK_CHECK and the
// checked downcast still run. Compiled without the tests' precompiled header, which has the checks on.
#undef TAVIK_ENABLE_CHECKS
#define TAVIK_ENABLE_CHECKS 0
#include <tavik_core/utils/debug_inl.h>

#include <gtest/gtest.h>

#include "support/assert_capture.h"

namespace tavik {
namespace debug_checks_off_test {

TEST(ChecksOff, OnlyTavikCheckIsEvaluatedAndReported) {
    test::AssertCapture capture(false);
    int evaluated = 0;
    TAVIK_ASSERT(++evaluated < 0, "assert");
    TAVIK_CHECK(++evaluated < 0, "check %d", evaluated);
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "++evaluated < 0");
    EXPECT_EQ(capture.Reports()[0].message, "check 1");
}

struct Shape {
    virtual ~Shape() = default;
};
struct Box final : Shape {};
struct Ball final : Shape {};

TEST(ChecksOff, CheckedCastStillRefusesAnotherClass) {
    test::AssertCapture capture(false);
    Ball ball;
    EXPECT_EQ(CheckedCast<Box*>(static_cast<Shape*>(&ball)), nullptr);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].message, "Invalid cast");
}

}  // namespace debug_checks_off_test
}  // namespace tavik
