/*
 * Predicts whether a recording's next step fits, from the growth of the largest step so far and
 * the limits last read. Look reads the process's file size limit and the free disk space;
 * CheckForNextStep takes the file's own growth off them and looks again only when little is left
 * or much was written. StepWritten feeds in the file's size after a step, so a check before the
 * first step counts the closing bytes alone.
 */
#include <recording/tavik_recording_room.h>

#include <tavik_core/utils/log.h>

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tavik {

namespace {

constexpr uint64_t kClosingBytes = 64 * 1024;
// Steps of room within which every step is checked and flushed.
constexpr uint64_t kNearSteps = 16;
// Growth after which the limits are looked at again however far they are: another process may
// fill the disk meanwhile.
constexpr uint64_t kLookAgainBytes = uint64_t{64} << 20;

// Plain unsigned subtraction would wrap to a huge room once a limit is passed.
uint64_t LessOrZero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

RecordingRoom::RecordingRoom(std::string path, uint64_t bytes) : _path(std::move(path)), _bytes(bytes) { Look(); }

void RecordingRoom::Look() {
    _bytesAtLook = _bytes;
    rlimit limit{};
    _fileLimit = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? uint64_t(limit.rlim_cur)
                                                                                        : UINT64_MAX;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(_path), ec).parent_path();
    struct statvfs disk {};
    // A folder that cannot be resolved or queried counts as having unlimited room, so it does not
    // stop the recording.
    _diskFree = !ec && statvfs(folder.c_str(), &disk) == 0 ? uint64_t(disk.f_bavail) * disk.f_frsize : UINT64_MAX;
}

bool RecordingRoom::CheckForNextStep(Error& error) {
    if (!error.IsOK()) return true;
    // With a largest step of 1,000,000 bytes this is 2,065,536, and the near zone starts below 16
    // times that, 33,048,576 bytes.
    const uint64_t needed = 2 * _largestStep + kClosingBytes;
    const auto left = [&] {
        return std::min(LessOrZero(_fileLimit, _bytes), LessOrZero(_diskFree, _bytes - _bytesAtLook));
    };
    const uint64_t grown = _bytes - _bytesAtLook;
    if (left() < kNearSteps * needed || grown > left() || grown >= kLookAgainBytes) Look();
    if (_fileLimit < _bytes + needed)
        error.SetFirstError(
            Format("the file would grow past the process's file size limit (RLIMIT_FSIZE, %llu bytes): it holds %llu "
                   "bytes and the next step may need %llu",
                   static_cast<unsigned long long>(_fileLimit), static_cast<unsigned long long>(_bytes),
                   static_cast<unsigned long long>(needed)),
            __FILE__, __LINE__);
    else if (_diskFree < needed + (_bytes - _bytesAtLook))
        error.SetFirstError(Format("the disk is full: %llu bytes are left and the next step may need %llu",
                                   static_cast<unsigned long long>(_diskFree), static_cast<unsigned long long>(needed)),
                            __FILE__, __LINE__);
    return left() < kNearSteps * needed;
}

void RecordingRoom::StepWritten(uint64_t bytes) {
    // This must precede the update of _bytes, since the step's growth is the difference from the
    // old size.
    _largestStep = std::max(_largestStep, LessOrZero(bytes, _bytes));
    _bytes = std::max(bytes, _bytes);
}

}  // namespace tavik
