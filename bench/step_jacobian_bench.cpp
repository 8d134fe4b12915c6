// The derivatives of one step of N free rigid bodies (boxes of 0.2 x 0.3 x 0.4 m, density 1000
// kg/m^3, 2 m apart, thrown with their own linear and angular velocities, forced into one island,
// contact between them off) beside MuJoCo 2.2's mjd_transitionFD on the same bodies (free joints,
// our mass and principal inertia, contact disabled, Euler integrator, centred differences): our
// dense step Jacobian (GetStepJacobian, 6N x 6N, from three captured states) at N = 10 and 50, and
// at N = 50 one back-propagation of a loss on every body's pose through one step
// (PrepareBackPropagate + BackPropagate: one adjoint solve of central-difference products) against
// the same transition derivative, which takes 12 re-taken steps per body. Both on one thread;
// times are the best of the repeats, each call including the restores of the captured states.
#include "best_of_runs.h"
#include "cube_obj.h"
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/diffsim.h>
#include <tavik/scene.h>

#include <mujoco/mujoco.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik;

// Both sides take this step length, ours through Step and MuJoCo through the XML timestep, so the
// timed derivatives belong to steps of equal length.
constexpr double kDt = 0.01;
constexpr int kRepeats = 5;
// Full edge lengths in metres; LoadMujoco halves them because a MuJoCo box geom is given by its
// half-sizes.
constexpr float kSize[3] = {0.2f, 0.3f, 0.4f};

struct Body {
    float x[3], v[3], w[3];
};

// The grid fills x first, then y, then z: body 37 gets x = 2 * 2 = 4, y = 2 * (7 % 5) = 4 and z =
// 2 * 1 = 2. The fixed seed repeats the same velocities on every run, and both simulators are
// filled from this one list.
std::vector<Body> MakeBodies(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> speed(-1.0f, 1.0f), spin(-3.0f, 3.0f);
    std::vector<Body> bodies(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Body& b = bodies[size_t(i)];
        b.x[0] = 2.0f * float(i % 5);
        b.x[1] = 2.0f * float(i / 5 % 5);
        b.x[2] = 2.0f * float(i / 25);
        for (float& c : b.v) c = speed(rng);
        for (float& c : b.w) c = spin(rng);
    }
    return bodies;
}

struct Ours {
    Context* context = nullptr;
    Scene* scene = nullptr;
    std::vector<Actor*> actors;
    double mass = 0;
    // Six values of a symmetric matrix; LoadMujoco takes entries 0, 3 and 5 as its diagonal.
    NdArray<float, 6> inertia{};

    explicit Ours(const std::vector<Body>& bodies) {
        context = CreateContext(0);
        scene = context->CreateScene("step jacobian");
        scene->SetForceSingleIsland(true);
        Error error;
        scene->EnableLayerContactSymmetric("bodies", "bodies", false, error);
        const std::string path = WriteCubeObj("tavik_step_jacobian_bench_cube.obj");
        const ShapeHandle box = context->LoadShapeFromFile(path, {kSize[0], kSize[1], kSize[2]}, TransformRT{}, error);
        std::filesystem::remove(path);
        for (const Body& b : bodies) {
            RigidActorParams params;
            params.layer = "bodies";
            params.shape = box;
            params.density = 1000.0f;
            params.worldFromLocal.translation = {b.x[0], b.x[1], b.x[2]};
            params.linearVelocity = NdArray<float, 3>{b.v[0], b.v[1], b.v[2]};
            params.angularVelocity = NdArray<float, 3>{b.w[0], b.w[1], b.w[2]};
            actors.push_back(scene->CreateRigidActor(params, error));
        }
        // Called once all the actors exist and before any step or capture. The same Error has gone
        // through the set-up calls above and is looked at once, just below.
        diffsim::MakeSceneDifferentiable(scene, error);
        if (!error.IsOK()) std::printf("set-up failed: %s\n", error.message);
        // All bodies share one shape and density, so the first stands for the rest; the list must
        // not be empty. By the box formulas the mass is 0.2 * 0.3 * 0.4 * 1000 = 24 kg and the
        // inertia about x is 24 / 12 * (0.09 + 0.16) = 0.5 kg m^2.
        mass = actors[0]->GetMass(error);
        inertia = actors[0]->GetMomentOfInertia(error);
    }
    ~Ours() { DestroyContext(context); }
};

// Returns a model the caller must delete, or null after printing MuJoCo's message. With
// inertiafromgeom off, the mass and inertia written here are used instead of values computed from
// the geoms.
mjModel* LoadMujoco(const std::vector<Body>& bodies, double mass, const NdArray<float, 6>& I) {
    std::ostringstream xml;
    xml << "<mujoco>\n<compiler inertiafromgeom=\"false\"/>\n<option timestep=\"" << kDt
        << "\" gravity=\"0 -9.8 0\" integrator=\"Euler\"><flag contact=\"disable\"/></option>\n<worldbody>\n";
    for (const Body& b : bodies)
        xml << "<body pos=\"" << b.x[0] << ' ' << b.x[1] << ' ' << b.x[2] << "\"><freejoint/><inertial pos=\"0 0 0\" mass=\""
            << mass << "\" diaginertia=\"" << I[0] << ' ' << I[3] << ' ' << I[5] << "\"/><geom type=\"box\" size=\""
            << kSize[0] / 2 << ' ' << kSize[1] / 2 << ' ' << kSize[2] / 2 << "\"/></body>\n";
    xml << "</worldbody>\n</mujoco>\n";
    const std::string path = (std::filesystem::temp_directory_path() / "tavik_step_jacobian_bench.xml").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before mj_loadXML opens it.
    std::ofstream(path) << xml.str();
    char message[1000] = "";
    mjModel* model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
    std::filesystem::remove(path);
    if (model == nullptr) std::printf("MuJoCo refused the model: %s\n", message);
    return model;
}

// mjd_transitionFD's time for the bodies, centred differences, the state Jacobian A only.
double MujocoSeconds(const std::vector<Body>& bodies, double mass, const NdArray<float, 6>& I) {
    mjModel* model = LoadMujoco(bodies, mass, I);
    // Zero means no measurement; main then prints no ratio, which would divide by it.
    if (model == nullptr) return 0;
    mjData* data = mj_makeData(model);
    // A free joint has six velocities, linear then angular, so body 2 fills qvel 12 to 14 and 15
    // to 17. MuJoCo takes the angular part in the body's frame, which matches the world frame here
    // because the bodies start unrotated.
    for (size_t j = 0; j < bodies.size(); ++j)
        for (int k = 0; k < 3; ++k) {
            data->qvel[6 * j + k] = bodies[j].v[k];
            data->qvel[6 * j + 3 + k] = bodies[j].w[k];
        }
    mj_step(model, data);
    // The state is positions and velocities in tangent space plus activations. With no actuators,
    // 50 bodies give 2 * 300 + 0 = 600, so A holds 360000 numbers.
    const int n = 2 * model->nv + model->na;
    std::vector<mjtNum> A(size_t(n) * size_t(n));
    // 1e-6 is the perturbation and the 1 after it selects centred differences; the null pointers
    // skip the control and sensor Jacobians.
    const double seconds = BestSecondsPerCall(
        kRepeats, 5, [&] { mjd_transitionFD(model, data, 1e-6, 1, A.data(), nullptr, nullptr, nullptr); });
    mj_deleteData(data);
    mj_deleteModel(model);
    return seconds;
}

double StepJacobianSeconds(Ours& ours) {
    Error error;
    // The digit counts steps back from the newest state: h2 is taken before both steps and h0
    // after them. GetStepJacobian receives them newest first.
    const StateHandle h2 = ours.scene->CaptureState(error);
    ours.scene->Step(kDt);
    const StateHandle h1 = ours.scene->CaptureState(error);
    ours.scene->Step(kDt);
    const StateHandle h0 = ours.scene->CaptureState(error);
    // Six DoFs per body: 50 bodies make n = 300 and 90000 floats in each matrix.
    const size_t n = 6 * ours.actors.size();
    std::vector<float> J(n * n), P(n * n);
    const double seconds =
        BestSecondsPerCall(kRepeats, 5, [&] { diffsim::GetStepJacobian(ours.scene, h0, h1, h2, J, P, error); });
    if (!error.IsOK()) std::printf("GetStepJacobian failed: %s\n", error.message);
    return seconds;
}

// Continues from wherever the scene stands, in main after the two steps of StepJacobianSeconds.
// The two captures enclose the second step taken here, the one that is differentiated.
double BackPropagateSeconds(Ours& ours) {
    Error error;
    ours.scene->Step(kDt);
    const StateHandle before = ours.scene->CaptureState(error);
    ours.scene->Step(kDt);
    const StateHandle after = ours.scene->CaptureState(error);
    const float loss[7] = {0.3f, -1.0f, 0.7f, 0.5f, -0.2f, 0.4f, 0.1f};
    const double seconds = BestSecondsPerCall(kRepeats, 3, [&] {
        // The lambda runs many times on one scene, so each call resets first, then seeds the loss
        // gradient on every body, and only then prepares and propagates.
        diffsim::ResetBackPropagation(ours.scene, error);
        for (Actor* a : ours.actors) diffsim::GetCenterOfMassTransformBackward(a, Span<const float>(loss, 7), error);
        diffsim::PrepareBackPropagate(ours.scene, after, before, error);
        diffsim::BackPropagate(ours.scene, error);
    });
    if (!error.IsOK()) std::printf("BackPropagate failed: %s\n", error.message);
    // Read after the timing loop, so these figures come from its last call and need not match the
    // best time returned.
    const diffsim::BackPropagationSceneStats stats = diffsim::GetBackPropagationSceneStats(ours.scene, error);
    std::printf("  back-propagation: %d iterations, residual %.2e, converged %d, solve %.3f ms of %.3f ms\n",
                stats.maxIterations, stats.residualNorm, stats.converged ? 1 : 0, 1e3 * stats.solveTimeSeconds,
                1e3 * stats.totalTimeSeconds);
    return seconds;
}

}  // namespace

int main() {
    for (const int n : {10, 50}) {
        const std::vector<Body> bodies = MakeBodies(n);
        Ours ours(bodies);
        // Ours is built first because the MuJoCo model takes its mass and inertia.
        const double mujoco = MujocoSeconds(bodies, ours.mass, ours.inertia);
        const double jacobian = StepJacobianSeconds(ours);
        std::printf("%d bodies: step Jacobian %.3f ms, MuJoCo mjd_transitionFD %.3f ms\n", n, 1e3 * jacobian,
                    1e3 * mujoco);
        if (mujoco > 0) PrintRatio("step_jacobian_rigid_" + std::to_string(n), jacobian / mujoco, 1.0);
        if (n != 50) continue;
        const double backprop = BackPropagateSeconds(ours);
        std::printf("%d bodies: back-propagation %.3f ms, MuJoCo mjd_transitionFD %.3f ms\n", n, 1e3 * backprop,
                    1e3 * mujoco);
        // Reuses the transition time measured above for the same 50 bodies; a ratio below 1 means
        // our back-propagation took less time.
        if (mujoco > 0) PrintRatio("backprop_rigid_50", backprop / mujoco, 0.5);
    }
    return 0;
}
