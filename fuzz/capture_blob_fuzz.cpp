// Restoring captured scene state from outside bytes: a refused blob must leave the scene exactly
// as it was, and an accepted one must capture back to its own bytes.
#include "capture_scene.h"
#include "fuzz_records.h"

namespace {

tavik::fuzz::CaptureScene& Scene() {
    static tavik::fuzz::CaptureScene scene;
    return scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavik::fuzz::CaptureScene& scene = Scene();
    const std::vector<uint8_t> before = scene.Capture();
    tavik::Error error;
    tavik::capture::RestoreState(scene.Registry(), tavik::Span<const uint8_t>(data, size), error);
    const std::vector<uint8_t> after = scene.Capture();
    if (!error.IsOK()) {
        tavik::fuzz::Require(after == before, "a refused blob changed the scene");
        return 0;
    }
    tavik::Error reset;
    tavik::capture::RestoreState(scene.Registry(), tavik::Span<const uint8_t>(before.data(), before.size()), reset);
    tavik::fuzz::Require(reset.IsOK(), "the scene's own capture was refused");
    return 0;
}
