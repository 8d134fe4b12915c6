// Example application: a context with worker threads and one scene, step callbacks that report
// on every step, a few steps, and the statistics the scene keeps about them; then a few rigid
// bodies, made from a box mesh built here, dropped under gravity, with their trajectories.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>
#include <tavik/version.h>

#include <cmath>
#include <cstdio>

using namespace tavik;

namespace {

// A closed box of the given size around the origin as a triangle mesh: 8 corners, 12 triangles,
// every face wound outwards.
ShapeHandle CreateBoxShape(Context* context, float sx, float sy, float sz, Error& error) {
    float corners[8 * 3];
    for (int c = 0; c < 8; ++c) {
        corners[3 * c + 0] = (c & 1) ? sx / 2 : -sx / 2;
        corners[3 * c + 1] = (c & 2) ? sy / 2 : -sy / 2;
        corners[3 * c + 2] = (c & 4) ? sz / 2 : -sz / 2;
    }
    const int triangles[12 * 3] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                   2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
    return context->CreateTriMeshShape(corners, triangles, error);
}

// Drops three bodies made from a box shape and prints where they are every 0.1 s.
void DropRigidBodies(Context* context) {
    Scene* scene = context->CreateScene("falling bodies");
    Error error;
    // a 20 cm cube made from the program's own mesh; the context copies and checks it
    const ShapeHandle cube = CreateBoxShape(context, 0.2f, 0.2f, 0.2f, error);
    const Aabb bounds = context->GetShapeAabb(cube, error);
    std::printf("box shape %llu: bounds (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f)\n",
                static_cast<unsigned long long>(cube.value), bounds.min[0], bounds.min[1], bounds.min[2],
                bounds.max[0], bounds.max[1], bounds.max[2]);

    RigidActorParams params;
    params.shape = cube;
    params.name = "resting";
    params.worldFromLocal.translation = {0, 2, 0};
    Actor* bodies[3];
    bodies[0] = scene->CreateRigidActor(params, error);
    params.name = "thrown";
    params.worldFromLocal.translation = {1, 2, 0};
    params.linearVelocity = NdArray<float, 3>{1.5f, 3, 0};
    bodies[1] = scene->CreateRigidActor(params, error);
    params.name = "spinning";
    params.worldFromLocal.translation = {-1, 2, 0};
    params.linearVelocity.reset();
    params.angularVelocity = NdArray<float, 3>{0, 0, 3.1415927f};
    params.density = 500.0f;
    bodies[2] = scene->CreateRigidActor(params, error);
    if (!error.IsOK()) {
        std::printf("could not create the bodies: %s\n", error.message);
        context->DestroyScene(scene);
        return;
    }
    for (const Actor* body : bodies) {
        Error query;
        std::printf("%-8s mass %.2f kg, inertia %.4f kg m^2\n", body->GetName(), body->GetMass(query),
                    body->GetMomentOfInertia(query)[0]);
    }
    std::printf("%6s", "t [s]");
    for (const Actor* body : bodies) std::printf(" | %-8s x       y       angle", body->GetName());
    std::printf("\n");
    for (int step = 0; step <= 60; ++step) {
        if (step % 10 == 0) {
            std::printf("%6.2f", step * 0.01);
            for (const Actor* body : bodies) {
                const TransformRT pose = body->GetRootTransform();
                const float angle = 2 * std::atan2(pose.rotation.z, pose.rotation.w);
                std::printf(" | %8.4f %7.4f %7.4f", pose.translation[0], pose.translation[1], angle);
            }
            std::printf("\n");
        }
        if (step < 60) scene->Step(0.01);
    }
    Error query;
    std::printf("after 0.6 s the resting cube falls at %.3f m/s (g t = %.3f)\n", bodies[0]->GetLinearVelocity(query)[1],
                -9.8 * 0.6);
    context->DestroyScene(scene);
}

}  // namespace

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
    std::printf("settings refused: %s\n", refused.message);
    params.nonLinearSolver.maxIter = 8;
    params.integrationMethod = IntegrationMethod::BDF2;
    Error error;
    scene->SetSolverParams(params, error);
    std::printf("settings stored: %s, %d Newton iterations at most\n", error.IsOK() ? "yes" : "no",
                scene->GetSolverParams().nonLinearSolver.maxIter);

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

    for (int i = 0; i < 3; ++i) scene->Step(1.0 / 60.0);
    scene->CancelCallback(announce);
    for (int i = 0; i < 3; ++i) scene->Step(1.0 / 60.0);
    scene->Step(0);   // only brings queries up to date; the time stays
    scene->Step(-1);  // refused with a message on the error channel

    const SolverStats solver = scene->GetSolverStats();
    const PerformanceStats perf = scene->GetPerformanceStats();
    std::printf("%d steps seen by the callbacks, simulated time %.4f s, last step %.4f s\n", stepsSeen,
                scene->GetTotalSimulationTime(), scene->GetLastTimeStep());
    std::printf("solver: %d Newton iterations at most, residual norm %g, %d line-search iterations at most\n",
                solver.maxNewtonIterations, solver.residualNorm, solver.maxLineSearchIterations);
    std::printf("last step: %.1f us in all, %.1f us simulating, %.1f us in pre-step and %.1f us in post-step "
                "callbacks\n",
                perf.stepSeconds * 1e6, perf.simulationSeconds * 1e6, perf.preStepCallbackSeconds * 1e6,
                perf.postStepSeconds * 1e6);

    DropRigidBodies(context);

    DestroyContext(context);
    SetLogCallback(nullptr);
    return 0;
}
