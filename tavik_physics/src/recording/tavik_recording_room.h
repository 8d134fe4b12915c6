#pragma once
// Whether a recording's file has room for its next step: a write that fails halfway through a
// step leaves the file's last event half made, so a recording stops cleanly, on the steps it holds
// whole, before a step would not fit into what the disk and the process's file size limit leave.
// The limits are looked at when the recording opens and again only as the file nears them: the
// file's own growth is known without a system call, and every look before a step would cost more
// than a small step.
#include <tavik/error.h>

#include <cstdint>
#include <string>

namespace tavik {

class RecordingRoom {
public:
    // Looks at the limits for the file at `path`, which holds `bytes`.
    RecordingRoom(std::string path, uint64_t bytes);

    const std::string& GetPath() const { return _path; }

    // Sets the error, saying what is short, when the next step may not fit: less room than twice
    // the growth of the largest step so far, and 64 kB for what closing the file writes. Looks at
    // the limits again when the room left at the last look, less the growth since, is within 16
    // such steps, has halved, or the file grew by 64 MB since (the disk is shared); true when the
    // room is within 16 steps, where every step is to be flushed whole into the file.
    bool CheckForNextStep(Error& error);
    // Takes the file's size (what the writer holds back included) after a step was written whole.
    void StepWritten(uint64_t bytes);

private:
    void Look();

    std::string _path;
    uint64_t _bytes = 0;        // after the last step written whole
    uint64_t _largestStep = 0;  // growth of the file in one step
    uint64_t _bytesAtLook = 0;
    uint64_t _fileLimit = UINT64_MAX;  // the process's file size limit at the last look
    uint64_t _diskFree = UINT64_MAX;   // bytes the disk had left at the last look
};

}  // namespace tavik
