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
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    // Texts of the lines on one channel.
    std::vector<std::string> Texts(LogChannel channel) const;

private:
    mutable std::mutex _mutex;
    std::vector<LogLine> _lines;
};

}  // namespace tavik::test
