// A chain of N cubes (side 0.1 m, density 1000 kg/m^3, 1 kg) laid out horizontally along x, their
// centres 0.2 m apart, each joined to the next by a spherical joint halfway between them and the
// first pinned to the world at its outer end, released under gravity and stepped 100 times at
// 0.01 s (1 s of falling): our scene (spherical-joint constraints of stiffness 1e6 in one compound,
// default solver settings: backward Euler; the cubes in a layer whose contact with itself is off)
// on the calling thread and with 8 workers, beside MuJoCo 2.2 (a benchmark-only peer) with free
// bodies of our masses and inertias joined by `connect` equality constraints, contact off and its
// Euler integrator. MuJoCo 2.2 has no threads of its own for one model, so both of our
// configurations are compared with MuJoCo on one thread. Prints the time per step, best of the
// repeats (the four sides' repeats taken in turn, so that a slow spell of the machine reaches all
// of them), and the largest joint gap (distance between the two sides of a joint, the pin
// included) after the second; RATIO lines are ours / MuJoCo of the time per step.
#include "best_of_runs.h"
#include "cube_obj.h"
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik;

constexpr double kDt = 0.01;
constexpr int kSteps = 100;
constexpr float kSide = 0.1f;
constexpr float kSpacing = 0.2f;
constexpr float kHeight = 10.0f;

struct Result {
    double secondsPerStep = 1e30;  // best of the repeats
    double largestGap = 0;         // after the last step of the last repeat
    double newtonIterationsPerStep = 0;  // ours, over every step of the repeats
    int64_t stepsNotConverged = 0;       // ours, over every step of the repeats
    int64_t steps = 0;
};

struct Inertia {
    double mass = 0;
    double diagonal = 0;  // about the centre, the same on every axis of a cube
    double gravity[3] = {};
};

double Distance(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                     double(a[2] - b[2]) * (a[2] - b[2]));
}

NdArray<float, 3> Apply(const TransformRT& x, const NdArray<float, 3>& p) {
    const Quaternion& q = x.rotation;
    // p + 2w (v × p) + 2 v × (v × p)
    const float t[3] = {2 * (q.y * p[2] - q.z * p[1]), 2 * (q.z * p[0] - q.x * p[2]), 2 * (q.x * p[1] - q.y * p[0])};
    return {p[0] + q.w * t[0] + (q.y * t[2] - q.z * t[1]) + x.translation[0],
            p[1] + q.w * t[1] + (q.z * t[0] - q.x * t[2]) + x.translation[1],
            p[2] + q.w * t[2] + (q.x * t[1] - q.y * t[0]) + x.translation[2]};
}

NdArray<float, 3> Start(int i) { return {kSpacing * float(i), kHeight, 0}; }

// One repeat of ours, the chain built afresh from `path`, its figures folded into `result` (the
// `r`th repeat); `linearSolver` replaces the default (Auto) linear solver when given. False when
// the chain could not be built.
bool RunOursOnce(const std::string& path, int n, int workers, int r, Inertia& inertia, Result& result,
                 std::optional<LinearSolverType> linearSolver = std::nullopt) {
    Context* context = CreateContext(workers);
    Scene* scene = context->CreateScene("spherical chain");
    Error error;
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    if (linearSolver) {
        SolverParams solver = scene->GetSolverParams();
        solver.linearSolver.solverType = *linearSolver;
        scene->SetSolverParams(solver, error);
    }
    const ShapeHandle cube = context->LoadShapeFromFile(path, {kSide, kSide, kSide}, TransformRT{}, error);
    const auto failed = [&] {
        if (error.IsOK()) return false;
        std::printf("could not build the chain: %s\n", error.message);
        DestroyContext(context);
        return true;
    };
    std::vector<Actor*> links;
    for (int i = 0; i < n; ++i) {
        RigidActorParams params;
        params.layer = "chain";
        params.shape = cube;
        params.density = 1000.0f;
        params.worldFromLocal.translation = Start(i);
        links.push_back(scene->CreateRigidActor(params, error));
    }
    // a refused shape leaves no bodies to join
    if (failed()) return false;
    const NdArray<float, 3> half{kSpacing / 2, 0, 0}, minusHalf{-kSpacing / 2, 0, 0};
    RigidPivotPositionConstraintParams pin;
    pin.actor = links[0]->GetHandle();
    pin.localPosition = minusHalf;
    pin.targetPosition = {-kSpacing / 2, kHeight, 0};
    scene->CreateRigidPivotPositionConstraint(pin, error);
    for (int i = 0; i + 1 < n; ++i) {
        RigidSphericalJointConstraintParams joint;
        joint.actorA = links[size_t(i)]->GetHandle();
        joint.actorB = links[size_t(i) + 1]->GetHandle();
        joint.localPosA = half;
        joint.localPosB = minusHalf;
        scene->CreateRigidSphericalJointConstraint(joint, error);
    }
    if (failed()) return false;
    const NdArray<float, 6> I = links[0]->GetMomentOfInertia(error);
    const NdArray<float, 3> g = scene->GetGravity();
    inertia = {links[0]->GetMass(error), I[0], {g[0], g[1], g[2]}};
    int64_t iterations = 0;
    result.secondsPerStep = std::min(result.secondsPerStep, SecondsPerCallOfRun(kSteps, [&] {
                                         scene->Step(kDt);
                                         iterations += scene->GetSolverStats().maxNewtonIterations;
                                     }));
    result.steps += kSteps;
    result.stepsNotConverged += scene->GetSolverStats().stepsNotConverged;
    result.newtonIterationsPerStep += (double(iterations) / kSteps - result.newtonIterationsPerStep) / (r + 1);
    // the pin, then every joint: world points of both sides
    std::vector<TransformRT> frames;
    for (const Actor* link : links) frames.push_back(link->GetRootTransform());
    result.largestGap = Distance(Apply(frames[0], minusHalf), pin.targetPosition);
    for (int i = 0; i + 1 < n; ++i)
        result.largestGap = std::max(result.largestGap, Distance(Apply(frames[size_t(i)], half),
                                                                 Apply(frames[size_t(i) + 1], minusHalf)));
    DestroyContext(context);
    return true;
}

mjModel* LoadMujocoModel(int n, const Inertia& inertia) {
    std::ostringstream xml;
    // three equality rows per joint and the pin
    xml << "<mujoco>\n<compiler inertiafromgeom=\"false\"/>\n<size njmax=\"" << 3 * n + 16 << "\"/>\n"
        << "<option timestep=\"" << kDt << "\" gravity=\"" << inertia.gravity[0] << ' ' << inertia.gravity[1] << ' '
        << inertia.gravity[2] << "\" integrator=\"Euler\"><flag contact=\"disable\"/></option>\n<worldbody>\n";
    for (int i = 0; i < n; ++i) {
        const NdArray<float, 3> x = Start(i);
        xml << "<body name=\"b" << i << "\" pos=\"" << x[0] << ' ' << x[1] << ' ' << x[2] << "\"><freejoint/>"
            << "<inertial pos=\"0 0 0\" mass=\"" << inertia.mass << "\" diaginertia=\"" << inertia.diagonal << ' '
            << inertia.diagonal << ' ' << inertia.diagonal << "\"/>"
            << "<geom type=\"box\" size=\"" << kSide / 2 << ' ' << kSide / 2 << ' ' << kSide / 2 << "\"/></body>\n";
    }
    xml << "</worldbody>\n<equality>\n<connect body1=\"b0\" anchor=\"" << -kSpacing / 2 << " 0 0\"/>\n";
    for (int i = 0; i + 1 < n; ++i)
        xml << "<connect body1=\"b" << i << "\" body2=\"b" << i + 1 << "\" anchor=\"" << kSpacing / 2 << " 0 0\"/>\n";
    xml << "</equality>\n</mujoco>\n";
    const std::string path = TempPath("tavik_spherical_chain.xml");
    std::ofstream(path) << xml.str();
    char message[1000] = "";
    mjModel* model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
    std::filesystem::remove(path);
    if (model == nullptr) std::printf("MuJoCo refused the model: %s\n", message);
    return model;
}

// MuJoCo's chain, which owns its model and data.
struct MujocoSide {
    mjModel* model = nullptr;
    mjData* data = nullptr;

    MujocoSide(int n, const Inertia& inertia)
        : model(LoadMujocoModel(n, inertia)), data(model != nullptr ? mj_makeData(model) : nullptr) {}
    ~MujocoSide() {
        if (data != nullptr) mj_deleteData(data);
        if (model != nullptr) mj_deleteModel(model);
    }
    MujocoSide(const MujocoSide&) = delete;
    MujocoSide& operator=(const MujocoSide&) = delete;

    // One repeat from the start, its time folded into `result`.
    void RunOnce(Result& result) {
        mj_resetData(model, data);
        result.secondsPerStep =
            std::min(result.secondsPerStep, SecondsPerCallOfRun(kSteps, [&] { mj_step(model, data); }));
    }

    // The largest joint gap after the last repeat.
    double LargestGap() {
        mj_forward(model, data);
        auto point = [&](int body, float x) {
            const double* p = data->xpos + 3 * (body + 1);
            const double* R = data->xmat + 9 * (body + 1);  // row-major
            return NdArray<float, 3>{float(p[0] + R[0] * x), float(p[1] + R[3] * x), float(p[2] + R[6] * x)};
        };
        double gap = Distance(point(0, -kSpacing / 2), {-kSpacing / 2, kHeight, 0});
        for (int i = 0; i + 1 < model->nbody - 1; ++i)
            gap = std::max(gap, Distance(point(i, kSpacing / 2), point(i + 1, -kSpacing / 2)));
        return gap;
    }
};

}  // namespace

// Arguments: the chain lengths to run (default 10 100 1000), e.g. one length under a profiler.
int main(int argc, char** argv) {
    std::vector<int> lengths;
    for (int a = 1; a < argc; ++a) lengths.push_back(std::max(2, std::atoi(argv[a])));
    if (lengths.empty()) lengths = {10, 100, 1000};
    for (int n : lengths) {
        const int repeats = n >= 1000 ? 2 : 5;
        // the sides' repeats in turn, so that a slow spell of the machine weighs on all alike
        Inertia inertia;
        Result serial, parallel, direct, mujoco;
        const std::string path = WriteCubeObj("tavik_spherical_chain_cube.obj");
        bool built = RunOursOnce(path, n, 0, 0, inertia, serial);
        MujocoSide peer(n, inertia);
        built = built && peer.data != nullptr;
        for (int r = 0; built && r < repeats; ++r) {
            if (r > 0) built = RunOursOnce(path, n, 0, r, inertia, serial);
            built = built && RunOursOnce(path, n, 8, r, inertia, parallel) &&
                    RunOursOnce(path, n, 0, r, inertia, direct, LinearSolverType::LDLT);
            if (built) peer.RunOnce(mujoco);
        }
        std::filesystem::remove(path);
        if (!built) return 1;
        mujoco.largestGap = peer.LargestGap();
        std::printf("chain of %d cubes, %d steps of %.2f s from horizontal:\n", n, kSteps, kDt);
        std::printf("  ours, calling thread only: %10.1f us/step, largest joint gap after 1 s %.3g m\n",
                    serial.secondsPerStep * 1e6, serial.largestGap);
        std::printf("  ours: %.2f Newton iterations/step, %lld of %lld steps stopped far from convergence\n",
                    serial.newtonIterationsPerStep, static_cast<long long>(serial.stepsNotConverged),
                    static_cast<long long>(serial.steps));
        std::printf("  ours, 8 workers:           %10.1f us/step, largest joint gap after 1 s %.3g m\n",
                    parallel.secondsPerStep * 1e6, parallel.largestGap);
        std::printf("  ours, LDLT, calling thread:%10.1f us/step, largest joint gap after 1 s %.3g m (no ratio)\n",
                    direct.secondsPerStep * 1e6, direct.largestGap);
        std::printf("  MuJoCo, one thread:        %10.1f us/step, largest joint gap after 1 s %.3g m\n",
                    mujoco.secondsPerStep * 1e6, mujoco.largestGap);
        const std::string name = "spherical_chain_" + std::to_string(n);
        PrintRatio(name, serial.secondsPerStep / mujoco.secondsPerStep, 1.0);
        PrintRatio(name + "_8workers", parallel.secondsPerStep / mujoco.secondsPerStep, 1.0);
    }
    return 0;
}
