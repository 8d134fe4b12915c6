/*
 * Formats log messages and passes them to a replaceable callback, with printing to standard output
 * as the default. The callback and the per-channel flags are shared state behind one mutex. Log
 * copies the callback under that mutex and calls it after the release, so a callback may log in
 * turn.
 */
#include <tavik_core/utils/log.h>

#include <cstdarg>
#include <cstdio>

namespace tavik {

// Formats twice: the first pass only measures, the second writes. The first pass uses up args,
// hence the copy for the second.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // an encoding error (negative count) gives the empty string
    if (n > 0) {
        text.assign(static_cast<size_t>(n), '\0');
        // The extra byte is the terminator, which lands on the string's own closing null.
        std::vsnprintf(text.data(), static_cast<size_t>(n) + 1, format, copy);
    }
    va_end(copy);
    return text;
}

LogCallback GetLogCallback() {
    std::lock_guard lock(log_impl::GetLogMutexRef());
    const LogCallback& fn = log_impl::GetLogFnRef();
    if (fn) return fn;
    return [](LogChannel channel, const char* text, const char* file, int line) {
        log_impl::DefaultLogFn(channel, std::string(text), file, line);
    };
}

void Log(LogChannel channel, std::string text, const char* file, int line, bool appendNewline) {
    if (appendNewline) text.push_back('\n');
    const LogCallback fn = GetLogCallback();
    // The text pointer is valid only during the call, so a callback must copy what it wants to
    // keep.
    fn(channel, text.c_str(), file, line);
}

bool IsLogChannelEnabled(LogChannel channel) {
    const auto index = static_cast<uint32_t>(channel);
    // The unsigned cast turns negative values into large ones, so this one comparison also keeps
    // them out of the array.
    if (index > 3) return false;
    std::lock_guard lock(log_impl::GetLogMutexRef());
    return log_impl::GetLogChannelsDisabledArrayRef()[index] == 0;
}

void EnableLogChannel(LogChannel channel, bool enable) {
    const auto index = static_cast<uint32_t>(channel);
    if (index > 3) {
        // Warns before taking the lock, because logging needs the same mutex.
        TAVIK_LOG(LogChannel::Warning, "Requested LogChannel (%d) is invalid and will be ignored.",
                  static_cast<int>(channel));
        return;
    }
    std::lock_guard lock(log_impl::GetLogMutexRef());
    log_impl::GetLogChannelsDisabledArrayRef()[index] = enable ? 0 : 1;
}

// An empty callback restores the default printer, so the stored one is callable after this.
void SetLogCallback(LogCallback callback) {
    std::lock_guard lock(log_impl::GetLogMutexRef());
    LogCallback& stored = log_impl::GetLogFnRef();
    if (!callback) {
        callback = [](LogChannel channel, const char* text, const char* file, int line) {
            log_impl::DefaultLogFn(channel, std::string(text), file, line);
        };
    }
    // the previous callback dies here, before the lock is released
    stored = std::move(callback);
}

namespace log_impl {

void DefaultLogFn(LogChannel channel, std::string text, const char* file, int line) {
    const char* tag = channel == LogChannel::Warning ? " [WARNING]"
                      : channel == LogChannel::Error ? " [ERROR]"
                                                     : "";
    const std::string out = Format("%s(%d): [Tavik]%s %s", file, line, tag, text.c_str());
    // Printing through "%s" keeps percent signs in the message from being read as format
    // directives.
    std::printf("%s", out.c_str());
}

}  // namespace log_impl
}  // namespace tavik
