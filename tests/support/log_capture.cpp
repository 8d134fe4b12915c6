/*
 * Keeps the log lines that arrive while the object lives and hands them out as copies taken under
 * the mutex.
 */
#include "support/log_capture.h"

namespace tavik::test {

LogCapture::LogCapture() {
    SetLogCallback([this](LogChannel channel, const char* text, const char* file, int line) {
        std::lock_guard lock(_mutex);
        _lines.push_back({channel, text, file ? file : "", line});
    });
}

LogCapture::~LogCapture() { SetLogCallback(nullptr); }

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard lock(_mutex);
    return _lines;
}

std::vector<std::string> LogCapture::Texts(LogChannel channel) const {
    std::vector<std::string> texts;
    // Lines() locks and returns a copy, so taking the non-recursive mutex here too would deadlock.
    for (const LogLine& l : Lines())
        if (l.channel == channel) texts.push_back(l.text);
    return texts;
}

}  // namespace tavik::test
