// A recorded scene beside the same scene stepped unrecorded: boxes of 0.1 m resting on a plane
// (a row 0.2 m apart, so that each rests on the ground alone; 1 ms steps, default settings and
// workers), one scene recording every step into an HDF5 file with the default settings, the other
// not. The recorder writes one group per actor and step: the ratio is the recorded scene's time per
// step over the plain one's, timed in alternated runs after both settled.
#include "best_of_runs.h"
#include "cube_obj.h"
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/recording_params.h>
#include <tavik/scene.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace {

using namespace tavik;

constexpr double kDt = 0.001;
constexpr int kSettleSteps = 20;
constexpr int kRuns = 10;
constexpr int kStepsPerRun = 10;
constexpr float kSide = 0.1f;

class Boxes {
public:
    Boxes(Context& context, ShapeHandle box, int count, const char* name) : _scene(context.CreateScene(name)) {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context.CreatePlaneShape({0, 1, 0}, 0, error);
        _scene->CreateRigidActor(ground, error);
        for (int i = 0; i < count; ++i) {
            RigidActorParams params;
            params.shape = box;
            params.mass = 1.0f;
            params.worldFromLocal.translation = {0.2f * float(i % 10), kSide / 2, 0.2f * float(i / 10)};
            _scene->CreateRigidActor(params, error);
        }
        if (!error.IsOK()) std::printf("could not create the scene: %s\n", error.message);
        for (int s = 0; s < kSettleSteps; ++s) _scene->Step(kDt);
    }
    void Record(const std::string& path) {
        Error error;
        _scene->StartRecording(path, RecordingParams{}, error);
        if (!error.IsOK()) std::printf("could not record: %s\n", error.message);
    }
    void Step() { _scene->Step(kDt); }
    bool IsRecording() const { return _scene->IsRecording(); }
    Scene* GetScene() { return _scene; }

private:
    Scene* _scene;
};

// Seconds per step of the plain and the recorded scene of `count` boxes.
std::pair<double, double> Measure(Context& context, ShapeHandle box, int count) {
    Boxes plain(context, box, count, "plain");
    Boxes recorded(context, box, count, "recorded");
    const std::string path = TempPath("tavik_recording_bench.h5");
    recorded.Record(path);
    auto stepPlain = [&] { plain.Step(); };
    auto stepRecorded = [&] { recorded.Step(); };
    const auto best = BestSecondsPerCallInTurn(kRuns, kStepsPerRun, stepPlain, stepRecorded);
    if (!recorded.IsRecording()) std::printf("the recording stopped\n");
    recorded.GetScene()->StopRecording();
    std::printf("%4d boxes: plain %.4f ms, recorded %.4f ms per step; file of %.1f MB after %d steps\n", count,
                best[0] * 1e3, best[1] * 1e3, double(std::filesystem::file_size(path)) / 1e6,
                kRuns * kStepsPerRun);
    std::filesystem::remove(path);
    context.DestroyScene(plain.GetScene());
    context.DestroyScene(recorded.GetScene());
    return {best[0], best[1]};
}

}  // namespace

int main() {
    Context* context = CreateContext(-1);
    Error error;
    const std::string obj = WriteCubeObj("tavik_recording_bench_cube.obj");
    const ShapeHandle box = context->LoadShapeFromFile(obj, {kSide, kSide, kSide}, TransformRT{}, error);
    std::filesystem::remove(obj);
    if (!error.IsOK()) std::printf("could not load the box: %s\n", error.message);
    std::printf("time per step: best of %d alternated runs of %d steps each\n", kRuns, kStepsPerRun);
    const auto [plain10, recorded10] = Measure(*context, box, 10);
    const auto [plain100, recorded100] = Measure(*context, box, 100);
    DestroyContext(context);
    // the recorder writes a group of eight attributes per actor and step, some 70 us of HDF5 calls
    // (its locks included) against some 10 us of a resting box's step: the goal is the figure of
    // the recorder before it checked room and flushed every step (7.2 and 7.5 measured on this
    // scene); far below it needs a file layout of one dataset per step instead of groups
    PrintRatio("recording_10_boxes_vs_unrecorded", recorded10 / plain10, 8.0);
    PrintRatio("recording_100_boxes_vs_unrecorded", recorded100 / plain100, 8.0);
    return 0;
}
