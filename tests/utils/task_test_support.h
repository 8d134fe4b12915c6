#pragma once
// Helpers shared by the task scheduler, semaphore and parallel loop tests.
#include <tavik_core/utils/debug_inl.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavik::test {

struct AssertReport {
    std::string expression;
    std::string message;
};

// Records failed checks and lets execution go on; restores the default callback afterwards.
class AssertCapture {
public:
    AssertCapture() {
        SetAssertionFailureCallback([this](const char* expression, const char* message, const char*, int) {
            std::lock_guard lock(_mutex);
            _reports.push_back({expression, message});
            return false;
        });
    }
    ~AssertCapture() { SetAssertionFailureCallback(nullptr); }
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    std::vector<AssertReport> Reports() const {
        std::lock_guard lock(_mutex);
        return _reports;
    }

private:
    mutable std::mutex _mutex;
    std::vector<AssertReport> _reports;
};

}  // namespace tavik::test
