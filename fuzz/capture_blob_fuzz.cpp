// Restoring captured scene state from outside bytes: a refused blob must leave the scene exactly
// as it was, and a restore over the workers must take or refuse it as one on one thread does.
#include "capture_scene.h"
#include "fuzz_records.h"

#include <string>
#include <utility>
#include <vector>

namespace {

tavik::fuzz::CaptureScene& Scene() {
    static tavik::fuzz::CaptureScene scene;
    return scene;
}

// The error message of a restore of the input, empty when it was taken, and the state after it.
std::pair<std::string, std::vector<uint8_t>> Restore(tavik::fuzz::CaptureScene& scene, const uint8_t* data, size_t size) {
    tavik::Error error;
    tavik::capture::RestoreState(scene.Registry(), tavik::Span<const uint8_t>(data, size), error);
    return {error.IsOK() ? std::string() : std::string(error.message), scene.Capture()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavik::fuzz::CaptureScene& scene = Scene();
    const std::vector<uint8_t> before = scene.Capture();
    const auto overWorkers = Restore(scene, data, size);
    tavik::fuzz::Require(overWorkers.first.empty() || overWorkers.second == before, "a refused blob changed the scene");
    tavik::fuzz::Require(Restore(scene, before.data(), before.size()).first.empty(), "the scene's own capture was refused");
    tavik::fuzz::CaptureScene::OneThread(true);
    const auto oneThread = Restore(scene, data, size);
    tavik::fuzz::CaptureScene::OneThread(false);
    tavik::fuzz::Require(oneThread == overWorkers, "a restore over the workers differs from one on one thread");
    tavik::fuzz::Require(Restore(scene, before.data(), before.size()).first.empty(), "the scene's own capture was refused");
    return 0;
}
