#include <recording/tavik_recording_room.h>

#include <tavik_core/utils/log.h>

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tavik {

namespace {

constexpr uint64_t kClosingBytes = 64 * 1024;

}  // namespace

uint64_t RecordingRoom::FileBytes() const {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(_path, ec);
    return ec ? 0 : uint64_t(bytes);
}

void RecordingRoom::CheckForNextStep(Error& error) const {
    if (!error.IsOK()) return;
    const uint64_t needed = 2 * _largestStep + kClosingBytes;
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(limit.rlim_cur) < _bytes + needed)
        return error.SetFirstError(
            Format("the file would grow past the process's file size limit (RLIMIT_FSIZE, %llu bytes): it holds %llu "
                   "bytes and the next step may need %llu",
                   static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(_bytes),
                   static_cast<unsigned long long>(needed)),
            __FILE__, __LINE__);
    const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(_path)).parent_path();
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) == 0 && uint64_t(disk.f_bavail) * disk.f_frsize < needed)
        error.SetFirstError(Format("the disk is full: %llu bytes are left and the next step may need %llu",
                                   static_cast<unsigned long long>(uint64_t(disk.f_bavail) * disk.f_frsize),
                                   static_cast<unsigned long long>(needed)),
                            __FILE__, __LINE__);
}

void RecordingRoom::StepWritten() {
    const uint64_t bytes = FileBytes();
    _largestStep = std::max(_largestStep, bytes > _bytes ? bytes - _bytes : 0);
    _bytes = bytes;
}

}  // namespace tavik
