/*
 * Collects failed assertions in a mutex-guarded list from construction to destruction; readers get
 * copies made under the lock.
 */
#include "support/assert_capture.h"

namespace tavik::test {

AssertCapture::AssertCapture(bool answer) {
    // The callback captures this, so the object must stay at one address and the destructor must
    // unhook it before the members go.
    SetAssertionFailureCallback([this, answer](const char* expression, const char* message, const char* file,
                                               int line) {
        std::lock_guard lock(_mutex);
        _reports.push_back({expression, message, file, line});
        return answer;
    });
}

AssertCapture::~AssertCapture() { SetAssertionFailureCallback(nullptr); }

std::vector<AssertReport> AssertCapture::Reports() const {
    std::lock_guard lock(_mutex);
    return _reports;
}

std::vector<std::string> AssertCapture::Messages() const {
    std::vector<std::string> messages;
    for (const AssertReport& report : Reports()) messages.push_back(report.message);
    return messages;
}

}  // namespace tavik::test
