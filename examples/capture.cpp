// Capture and restore: two boxes thrown onto the ground are captured in flight, stepped on, put
// back to the captured state and stepped again. The steps are deterministic, so the second run
// repeats the first bit for bit, and its end state equals the first one's.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include "common.h"

#include <cstdio>
#include <cstring>
#include <vector>

using namespace tavik;

namespace {

// What the example compares between the runs: every body's pose and velocities, as stored.
struct BodyState {
    TransformRT pose;
    NdArray<float, 3> linear, angular;
};

std::vector<BodyState> Read(const std::vector<Actor*>& bodies, Error& error) {
    std::vector<BodyState> states;
    for (const Actor* b : bodies)
        states.push_back({b->GetRootTransform(), b->GetLinearVelocity(error), b->GetAngularVelocity(error)});
    return states;
}

bool SameBits(const std::vector<BodyState>& a, const std::vector<BodyState>& b) {
    bool same = a.size() == b.size();
    for (size_t i = 0; same && i < a.size(); ++i)
        same = std::memcmp(&a[i].pose, &b[i].pose, sizeof(TransformRT)) == 0 &&
               std::memcmp(a[i].linear.data(), b[i].linear.data(), sizeof(float) * 3) == 0 &&
               std::memcmp(a[i].angular.data(), b[i].angular.data(), sizeof(float) * 3) == 0;
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    example::Checks checks;
    example::SolveTally tally;
    Context* context = CreateContext(2);
    Scene* scene = context->CreateScene("capture");
    Error error;
    // the tumbling landings take up to 49 iterations, and a few steps end Stopped, close to
    // convergence; the run is repeated bit for bit either way, which is what this example checks
    example::SetNewtonBudget(scene, 50,
                             "the boxes tumble onto the ground on edges and corners, and those landings take up to 49 "
                             "Newton iterations, and a few steps end Stopped, close to convergence",
                             error);

    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);

    // two 20 cm cubes thrown to the right, one of them spinning
    const float size = 0.2f;
    RigidActorParams box;
    box.shape = example::CreateBoxShape(context, size, size, size, error);
    box.density = 600.0f;
    std::vector<Actor*> bodies;
    box.worldFromLocal.translation = {-0.7f, 0.3f, 0};
    box.linearVelocity = NdArray<float, 3>{1.5f, 1.0f, 0};
    bodies.push_back(scene->CreateRigidActor(box, error));
    box.worldFromLocal.translation = {0.3f, 0.6f, 0};
    box.linearVelocity = NdArray<float, 3>{1.0f, 0.0f, 0};
    box.angularVelocity = NdArray<float, 3>{0, 0, -6.0f};
    bodies.push_back(scene->CreateRigidActor(box, error));
    checks.Error(error);
    if (!error.IsOK()) return checks.ExitCode();

    // 0.2 s of flight, then the capture
    for (int step = 0; step < 20; ++step) {
        scene->Step(0.01);
        tally.Add(scene);
    }
    const StateHandle captured = scene->CaptureState(error);
    const double capturedAt = scene->GetTotalSimulationTime();

    // the same 100 steps twice: once from the live state, once from the restored capture
    const int steps = 100, every = 20;
    std::vector<std::vector<BodyState>> runs[2];
    StateHandle ends[2] = {};
    for (int run = 0; run < 2; ++run) {
        if (run == 1) scene->RestoreState(captured, false, error);
        runs[run].push_back(Read(bodies, error));
        for (int step = 0; step < steps; ++step) {
            scene->Step(0.01);
            tally.Add(scene);
            runs[run].push_back(Read(bodies, error));
        }
        ends[run] = scene->CaptureState(error);
    }
    checks.Error(error);

    svg::Picture picture("Two runs from one captured state: the restored run (light) repeats the first", -0.9, 1.1,
                         -0.1, 0.8, "height of the centre [m]", steps * 0.01);
    picture.Scenery({{-0.9, 0}, {1.1, 0}});
    const char* colours[2][2] = {{"#1f77b4", "#aec7e8"}, {"#d62728", "#ff9896"}};  // [body][run]
    std::vector<svg::Point> heights[2][2];
    bool identical = true;
    for (int step = 0; step <= steps; ++step) {
        identical = identical && SameBits(runs[0][size_t(step)], runs[1][size_t(step)]);
        for (int b = 0; b < 2; ++b)
            for (int run = 0; run < 2; ++run)
                heights[b][run].push_back({step * 0.01, runs[run][size_t(step)][size_t(b)].pose.translation[1]});
        if (step % every != 0) continue;
        picture.BeginFrame(capturedAt + step * 0.01, step / every, steps / every + 1);
        for (int b = 0; b < 2; ++b) {
            picture.Outline(example::BoxOutline(runs[0][size_t(step)][size_t(b)].pose, size, size, size), colours[b][0]);
            std::vector<svg::Point> again = example::BoxOutline(runs[1][size_t(step)][size_t(b)].pose, size, size, size);
            again.push_back(again.front());
            picture.Line(again, colours[b][1]);
        }
        picture.EndFrame();
    }
    for (int b = 0; b < 2; ++b) {
        picture.Curve(b == 0 ? "thrown, first run" : "spinning, first run", colours[b][0], heights[b][0]);
        picture.Curve(b == 0 ? "thrown, restored run" : "spinning, restored run", colours[b][1], heights[b][1]);
    }

    std::printf("captured at %.2f s, then %d steps twice; the boxes end at x = %.4f and %.4f m\n", capturedAt, steps,
                runs[1].back()[0].pose.translation[0], runs[1].back()[1].pose.translation[0]);
    checks.True("restored run: every step's poses and velocities the same bits", identical);
    checks.True("restored run: the end state equals the first run's", scene->IsEqualState(ends[0], ends[1]));
    checks.True("the end state differs from the captured one", !scene->IsEqualState(ends[0], captured));
    scene->ReleaseAllStates();

    const std::string path = example::PicturePath(argc, argv, "capture.svg");
    checks.True(("picture written to " + path).c_str(), picture.Write(path));
    DestroyContext(context);
    tally.Print();
    return checks.ExitCode();
}
