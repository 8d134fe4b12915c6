#pragma once
// Captures what reaches the log callback, restoring the default printer afterwards.
#include <tavik_core/utils/log.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavik::test {

struct LogLine {
    LogChannel channel;
    std::string text;
    std::string file;
    int line;
};

class LogCapture {
public:
    LogCapture() {
        SetLogCallback([this](LogChannel channel, const char* text, const char* file, int line) {
            std::lock_guard lock(_mutex);
            _lines.push_back({channel, text, file ? file : "", line});
        });
    }
    ~LogCapture() { SetLogCallback(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    // Texts of the lines on one channel.
    std::vector<std::string> Texts(LogChannel channel) const {
        std::vector<std::string> texts;
        for (const LogLine& l : Lines())
            if (l.channel == channel) texts.push_back(l.text);
        return texts;
    }

private:
    mutable std::mutex _mutex;
    std::vector<LogLine> _lines;
};

}  // namespace tavik::test
