#pragma once
// Capture of failed internal checks in the tests: while an AssertCapture lives, every failed
// check is recorded (from any thread) and answered with a fixed answer instead of trapping.
#include <tavik_core/utils/debug_inl.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavik::test {

// One failed check as the callback received it.
struct AssertReport {
    std::string expression;
    std::string message;
    std::string file;
    int line = 0;
};

// Records failed checks and answers them with `answer` (false: execution goes on); restores the
// default callback on destruction.
class AssertCapture {
public:
    explicit AssertCapture(bool answer = false);
    ~AssertCapture();
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    // The reports so far, oldest first.
    std::vector<AssertReport> Reports() const;

    // The messages of the reports so far, oldest first.
    std::vector<std::string> Messages() const;

private:
    mutable std::mutex _mutex;
    std::vector<AssertReport> _reports;
};

}  // namespace tavik::test
