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
    explicit AssertCapture(bool answer = false) {
        SetAssertionFailureCallback([this, answer](const char* expression, const char* message, const char* file,
                                                   int line) {
            std::lock_guard lock(_mutex);
            _reports.push_back({expression, message, file, line});
            return answer;
        });
    }
    ~AssertCapture() { SetAssertionFailureCallback(nullptr); }
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    // The reports so far, oldest first.
    std::vector<AssertReport> Reports() const {
        std::lock_guard lock(_mutex);
        return _reports;
    }

    // The messages of the reports so far, oldest first.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const AssertReport& report : Reports()) messages.push_back(report.message);
        return messages;
    }

private:
    mutable std::mutex _mutex;
    std::vector<AssertReport> _reports;
};

}  // namespace tavik::test
