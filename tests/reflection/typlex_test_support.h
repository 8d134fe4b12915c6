#pragma once
// Helpers of the reflection tests: capture of the "[Typlex] " lines a call prints.
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace typlex_test {

// Standard output printed while `call` runs.
template <typename F>
std::string CaptureStdout(F&& call) {
    testing::internal::CaptureStdout();
    try {
        std::forward<F>(call)();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// Runs `call` and checks that it throws std::runtime_error (or a subclass) with exactly `text`.
template <typename E = std::runtime_error, typename F>
void ExpectThrowText(F&& call, const std::string& text) {
    try {
        std::forward<F>(call)();
        ADD_FAILURE() << "expected an exception with text: " << text;
    } catch (const E& error) {
        EXPECT_EQ(error.what(), text);
    }
}

}  // namespace typlex_test
