// N boxes (0.2 x 0.3 x 0.4 m, density 1000 kg/m^3) dropped from 0.3 m onto a static plane, apart
// from each other on a grid, settling in contact: our scene (calling thread only, and 8 workers;
// default settings: backward Euler, penalty contact with Coulomb friction against the plane's
// collider, the boxes' mesh colliders) beside MuJoCo 2.2 with the same bodies on a plane (its
// default soft contact, Euler integrator, one thread, the boxes in models of 100). Prints the time
// per step after the boxes have landed, and where the boxes rest in both. Sizes 100 and 1000. The ratios are ours / MuJoCo
// one thread of the time per step at 1000 boxes. Then the time of our broad phase (the pre-step's
// conservative potential colliders, which islands are formed from) over 1000, 5000 and 10000
// resting boxes, printed only.
#include "best_of_runs.h"
#include "cube_obj.h"
#include "ratio_line.h"

#include <contact/tavik_conservative_colliders.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik;

constexpr double kDt = 0.01;
constexpr int kSettleSteps = 50;
constexpr int kTimedSteps = 20;
constexpr int kRepeats = 3;
constexpr float kSpacing = 1.0f;
constexpr float kSize[3] = {0.2f, 0.3f, 0.4f};
constexpr float kDropHeight = 0.3f;

struct Result {
    double secondsPerStep = 1e30;
    double meanRestHeight = 0;  // of the box centres, after settling
};

// the box centres on a square grid, the lowest face kDropHeight above the plane
std::vector<std::array<float, 3>> Positions(int n) {
    const int side = static_cast<int>(std::ceil(std::sqrt(double(n))));
    std::vector<std::array<float, 3>> x;
    for (int i = 0; i < n; ++i)
        x.push_back({kSpacing * float(i % side), kSize[1] / 2 + kDropHeight, kSpacing * float(i / side)});
    return x;
}

Result RunOurs(int n, int workers) {
    Result result;
    Context* context = CreateContext(workers);
    Scene* scene = context->CreateScene("contact settle");
    Error error;
    const std::string path = WriteCubeObj("tavik_contact_settle_cube.obj");
    const ShapeHandle box = context->LoadShapeFromFile(path, {kSize[0], kSize[1], kSize[2]}, TransformRT{}, error);
    std::filesystem::remove(path);
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    std::vector<Actor*> actors;
    for (const auto& x : Positions(n)) {
        RigidActorParams params;
        params.shape = box;
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {x[0], x[1], x[2]};
        actors.push_back(scene->CreateRigidActor(params, error));
    }
    if (!error.IsOK()) {
        std::printf("could not create the scene: %s\n", error.message);
        DestroyContext(context);
        return result;
    }
    for (int s = 0; s < kSettleSteps; ++s) scene->Step(kDt);
    result.secondsPerStep = BestSecondsPerCall(kRepeats, kTimedSteps, [&] { scene->Step(kDt); });
    for (const Actor* actor : actors) result.meanRestHeight += actor->GetRootTransform().translation[1] / double(n);
    DestroyContext(context);
    return result;
}

// One MuJoCo model of the boxes [begin, end) on the plane.
mjModel* LoadMujocoModel(const std::vector<std::array<float, 3>>& positions, size_t begin, size_t end) {
    const size_t n = end - begin;
    std::ostringstream xml;
    // room for the four corner contacts of every box and their pyramid rows
    xml << "<mujoco>\n<size nconmax=\"" << 8 * n << "\" njmax=\"" << 24 * n << "\"/>\n<option timestep=\"" << kDt
        << "\" gravity=\"0 -9.8 0\" integrator=\"Euler\"/>\n<worldbody>\n"
        << "<geom type=\"plane\" size=\"0 0 1\" zaxis=\"0 1 0\"/>\n";
    for (size_t i = begin; i < end; ++i) {
        const auto& x = positions[i];
        xml << "<body pos=\"" << x[0] << ' ' << x[1] << ' ' << x[2] << "\"><freejoint/><geom type=\"box\" size=\""
            << kSize[0] / 2 << ' ' << kSize[1] / 2 << ' ' << kSize[2] / 2 << "\" density=\"1000\"/></body>\n";
    }
    xml << "</worldbody>\n</mujoco>\n";
    const std::string path = (std::filesystem::temp_directory_path() / "tavik_contact_settle.xml").string();
    std::ofstream(path) << xml.str();
    char message[1000] = "";
    mjModel* model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
    std::filesystem::remove(path);
    if (model == nullptr) std::printf("MuJoCo refused the model: %s\n", message);
    return model;
}

// MuJoCo 2.2 sizes its constraint arrays by the square of the row count, so the boxes (which never
// touch each other) go into models of 100, all stepped one after another on one thread.
Result RunMujoco(int n) {
    Result result;
    const std::vector<std::array<float, 3>> positions = Positions(n);
    constexpr size_t kPerModel = 100;
    std::vector<mjModel*> models;
    std::vector<mjData*> datas;
    for (size_t begin = 0; begin < positions.size(); begin += kPerModel) {
        models.push_back(LoadMujocoModel(positions, begin, std::min(positions.size(), begin + kPerModel)));
        if (models.back() == nullptr) return result;
        datas.push_back(mj_makeData(models.back()));
    }
    const auto stepAll = [&] {
        for (size_t m = 0; m < models.size(); ++m) mj_step(models[m], datas[m]);
    };
    for (int s = 0; s < kSettleSteps; ++s) stepAll();
    result.secondsPerStep = BestSecondsPerCall(kRepeats, kTimedSteps, stepAll);
    for (size_t m = 0; m < models.size(); ++m) {
        for (int j = 0; j < models[m]->njnt; ++j) result.meanRestHeight += datas[m]->qpos[7 * j + 1] / double(n);
        mj_deleteData(datas[m]);
        mj_deleteModel(models[m]);
    }
    return result;
}

void Compare(int n) {
    const Result serial = RunOurs(n, 0);
    const Result parallel = RunOurs(n, 8);
    const Result mujoco = RunMujoco(n);
    std::printf("%d boxes resting on a plane (box centres rest at %.5f m here, %.5f m in MuJoCo; %.3f m touching)\n", n,
                serial.meanRestHeight, mujoco.meanRestHeight, kSize[1] / 2);
    std::printf("  ours, calling thread only:     %9.1f us/step\n", serial.secondsPerStep * 1e6);
    std::printf("  ours, 8 workers:               %9.1f us/step\n", parallel.secondsPerStep * 1e6);
    std::printf("  MuJoCo, one thread:            %9.1f us/step\n", mujoco.secondsPerStep * 1e6);
    if (n == 1000) {
        PrintRatio("contact_settle_1000_1thread", serial.secondsPerStep / mujoco.secondsPerStep, 1.0);
        PrintRatio("contact_settle_1000_8workers_vs_mujoco_1thread", parallel.secondsPerStep / mujoco.secondsPerStep,
                   0.5);
    }
}

// The pre-step's broad phase over n boxes resting on the plane, best of kRepeats runs of
// kTimedSteps passes.
double BroadPhaseSeconds(int n) {
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("broad phase");
    Error error;
    const std::string path = WriteCubeObj("tavik_contact_settle_cube.obj");
    const ShapeHandle box = context->LoadShapeFromFile(path, {kSize[0], kSize[1], kSize[2]}, TransformRT{}, error);
    std::filesystem::remove(path);
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    for (const auto& x : Positions(n)) {
        RigidActorParams params;
        params.shape = box;
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {x[0], kSize[1] / 2, x[2]};
        scene->CreateRigidActor(params, error);
    }
    double best = 1e30;
    if (error.IsOK()) {
        // a new actor's first bounds are relaxed by its size; the steps after are tight
        for (int s = 0; s < 3; ++s) scene->Step(kDt);
        entt::registry& registry = static_cast<SceneImpl*>(scene)->GetRegistry();
        best = BestSecondsPerCall(kRepeats, kTimedSteps,
                                  [&] { contact::UpdateConservativePotentialColliders(registry); });
    } else {
        std::printf("could not create the scene: %s\n", error.message);
    }
    DestroyContext(context);
    return best;
}

}  // namespace

int main() {
    std::printf("MuJoCo %d; time step %.3f s; time per step: best of %d runs of %d steps after %d steps of settling\n",
                mj_version(), kDt, kRepeats, kTimedSteps, kSettleSteps);
    for (const int n : {100, 1000}) Compare(n);
    std::printf("broad phase (conservative potential colliders), boxes resting 1 m apart on the plane:\n");
    for (const int n : {1000, 5000, 10000})
        std::printf("  %5d boxes:                   %9.1f us/pass\n", n, BroadPhaseSeconds(n) * 1e6);
    return 0;
}
