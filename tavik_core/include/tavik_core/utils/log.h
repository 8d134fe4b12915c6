#pragma once
// Channelled logging: four switchable channels and one replaceable callback, shared by the
// whole process. Log sites go through TAVIK_LOG, which formats only while the channel is on:
//   TAVIK_LOG(LogChannel::Warning, "...", args...);
#include <tavik/log_channel.h>

#include <array>
#include <mutex>
#include <string>

namespace tavik {

// printf-style formatting into a string (a float argument arrives as double).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The installed callback, or one wrapping the default printer; never empty.
LogCallback GetLogCallback();

// Hands one message to the current callback, outside the lock; does not test the channel.
void Log(LogChannel channel, std::string text, const char* file, int line, bool appendNewline);

namespace log_impl {

// "file(line): [Tavik] [WARNING] text" on standard output, unflushed.
void DefaultLogFn(LogChannel channel, std::string text, const char* file, int line);

// 1 = channel off; indexed by channel.
inline std::array<uint8_t, 4>& GetLogChannelsDisabledArrayRef() {
    static constinit std::array<uint8_t, 4> s_logChannelsDisabled = {1, 0, 0, 0};
    return s_logChannelsDisabled;
}

// Guards the channel flags and the callback; recursive so setters may log.
inline std::recursive_mutex& GetLogMutexRef() {
    static std::recursive_mutex s_logMutex;
    return s_logMutex;
}

inline LogCallback& GetLogFnRef() {
    static LogCallback s_logFn;
    return s_logFn;
}

}  // namespace log_impl

}  // namespace tavik

// TAVIK_LOG(channel, format, args...): while `channel` is on, formats the printf-style text and
// logs it with a line end and the site's file and line; formats nothing while it is off.
#define TAVIK_LOG(channel, format, ...)                                                                  \
    do {                                                                                                 \
        const ::tavik::LogChannel tavikLogChannel = (channel);                                           \
        if (::tavik::IsLogChannelEnabled(tavikLogChannel))                                               \
            ::tavik::Log(tavikLogChannel, ::tavik::Format(format __VA_OPT__(, ) __VA_ARGS__), __FILE__, __LINE__, \
                         true);                                                                          \
    } while (0)
