// Example application: a context with worker threads and one scene, its settings checked as a
// whole, step callbacks that report on every step, a few steps, and the statistics the scene keeps
// about them. The other examples simulate bodies; this one shows the scene's own machinery.
#include <tavik/context.h>
#include <tavik/scene.h>
#include <tavik/version.h>

#include "common.h"

#include <cstdio>

using namespace tavik;

int main() {
    // an application's own log callback: prefix every line with its channel
    SetLogCallback([](LogChannel channel, const char* text, const char*, int) {
        static const char* names[] = {"verbose", "info", "warning", "error"};
        const int c = static_cast<int>(channel);
        std::printf("[%s] %s", c >= 0 && c < 4 ? names[c] : "?", text);
    });

    Context* context = CreateContext(4);
    if (context == nullptr) return 1;
    std::printf("tavik %s: context with %d worker threads\n", GetVersionString(), context->GetNumThreads());

    Scene* scene = context->CreateScene("demo");
    const NdArray<float, 3> g = scene->GetGravity();
    std::printf("scene \"%s\" (id %llu), gravity (%.1f, %.1f, %.1f) m/s^2\n", scene->GetName(),
                static_cast<unsigned long long>(scene->GetHandle().value), g[0], g[1], g[2]);

    // settings are validated as a whole: a bad one is reported and nothing is stored
    SolverParams params = scene->GetSolverParams();
    params.nonLinearSolver.maxIter = 0;
    Error refused;
    scene->SetSolverParams(params, refused);
    std::printf("settings refused on purpose (a budget of 0 Newton iterations): %s\n", refused.message);
    params.nonLinearSolver.maxIter = 4;
    params.integrationMethod = IntegrationMethod::BDF2;
    Error error;
    scene->SetSolverParams(params, error);
    std::printf("settings stored: %s, integration BDF2\n", error.IsOK() ? "yes" : "no");
    example::SetNewtonBudget(scene, 4, "the scene holds no bodies, so its steps have nothing to solve", error);

    // callbacks run in priority order, lowest first, before and after every step
    int stepsSeen = 0;
    scene->RegisterPreStepCallback(
        "count", [&stepsSeen](const StepInfo&) { ++stepsSeen; }, 0);
    const CallbackHandle announce = scene->RegisterPreStepCallback(
        "announce",
        [](const StepInfo& info) { std::printf("  step of %.4f s starts\n", info.timeStep); }, -1);
    scene->RegisterPostStepCallback(
        "time",
        [](const StepInfo& info) {
            std::printf("  step done, simulated time %.4f s\n", info.scene->GetTotalSimulationTime());
        },
        0);

    example::SolveTally tally;
    for (int i = 0; i < 3; ++i) {
        scene->Step(1.0 / 60.0);
        tally.Add(scene);
    }
    scene->CancelCallback(announce);
    for (int i = 0; i < 3; ++i) {
        scene->Step(1.0 / 60.0);
        tally.Add(scene);
    }
    scene->Step(0);  // only brings queries up to date (the callbacks see it); the time stays
    tally.Add(scene);
    std::printf("a negative time step, refused on purpose (the error line below):\n");
    scene->Step(-1);

    const SolverStats solver = scene->GetSolverStats();
    const PerformanceStats perf = scene->GetPerformanceStats();
    std::printf("%d steps seen by the callbacks (six of 1/60 s and one of 0 s), simulated time %.4f s, last step "
                "%.4f s\n",
                stepsSeen,
                scene->GetTotalSimulationTime(), scene->GetLastTimeStep());
    std::printf("solver: %d Newton iterations at most, residual norm %g, %d line-search iterations at most\n",
                solver.maxNewtonIterations, solver.residualNorm, solver.maxLineSearchIterations);
    std::printf("last step: %.1f us in all, %.1f us simulating, %.1f us in pre-step and %.1f us in post-step "
                "callbacks\n",
                perf.stepSeconds * 1e6, perf.simulationSeconds * 1e6, perf.preStepCallbackSeconds * 1e6,
                perf.postStepSeconds * 1e6);

    DestroyContext(context);
    SetLogCallback(nullptr);
    tally.Print();
    return error.IsOK() ? 0 : 1;
}
