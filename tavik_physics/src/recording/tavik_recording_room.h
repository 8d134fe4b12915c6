#pragma once
// Whether a recording's file has room for its next step: a write that fails halfway through a
// step leaves the file's last event half made, so a recording stops cleanly, on the steps it holds
// whole, before a step would not fit into what the disk and the process's file size limit leave.
#include <tavik/error.h>

#include <cstdint>
#include <string>
#include <utility>

namespace tavik {

class RecordingRoom {
public:
    explicit RecordingRoom(std::string path) : _path(std::move(path)) {}

    const std::string& GetPath() const { return _path; }

    // Sets the error, saying what is short, when the next step may not fit: less room than twice
    // the growth of the largest step so far, and 64 kB for what closing the file writes.
    void CheckForNextStep(Error& error) const;
    // Takes the file's size after a step was written whole.
    void StepWritten();

private:
    uint64_t FileBytes() const;

    std::string _path;
    uint64_t _bytes = 0;         // after the last step written whole
    uint64_t _largestStep = 0;  // growth of the file in one step
};

}  // namespace tavik
