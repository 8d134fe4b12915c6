// N boxes (0.2 x 0.3 x 0.4 m, density 1000 kg/m^3) dropped from 0.3 m onto a static plane, apart
// from each other on a grid, settling in contact: our scene (calling thread only, and 8 workers;
// default settings: backward Euler, penalty contact with Coulomb friction against the plane's
// collider, the boxes' mesh colliders) beside MuJoCo 2.2 with the same bodies on a plane (its
// default soft contact, Euler integrator, one thread, the boxes in models of 100). Prints the time
// per step after the boxes have landed (our timed runs alternating with MuJoCo's), and where the
// boxes rest in both. Sizes 100 and 1000. The ratios are ours / MuJoCo one thread of the time per
// step at 1000 boxes. Then the time of our broad phase (the pre-step's conservative potential
// colliders, which islands are formed from) over 1000, 5000 and 10000 resting boxes, printed only.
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
constexpr int kRepeats = 7;
constexpr float kSpacing = 1.0f;
constexpr float kSize[3] = {0.2f, 0.3f, 0.4f};
constexpr float kDropHeight = 0.3f;

// the box centres on a square grid, the lowest face kDropHeight above the plane
std::vector<std::array<float, 3>> Positions(int n) {
    const int side = static_cast<int>(std::ceil(std::sqrt(double(n))));
    std::vector<std::array<float, 3>> x;
    for (int i = 0; i < n; ++i)
        x.push_back({kSpacing * float(i % side), kSize[1] / 2 + kDropHeight, kSpacing * float(i / side)});
    return x;
}

// Our scene of n boxes on the plane, stepped by `workers` workers.
class OurBoxes {
public:
    OurBoxes(int n, int workers) : _context(CreateContext(workers)), _scene(_context->CreateScene("contact settle")) {
        Error error;
        const std::string path = WriteCubeObj("tavik_contact_settle_cube.obj");
        const ShapeHandle box = _context->LoadShapeFromFile(path, {kSize[0], kSize[1], kSize[2]}, TransformRT{}, error);
        std::filesystem::remove(path);
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = _context->CreatePlaneShape({0, 1, 0}, 0, error);
        _scene->CreateRigidActor(ground, error);
        for (const auto& x : Positions(n)) {
            RigidActorParams params;
            params.shape = box;
            params.colliderType = ColliderType::Mesh;
            params.density = 1000.0f;
            params.worldFromLocal.translation = {x[0], x[1], x[2]};
            _actors.push_back(_scene->CreateRigidActor(params, error));
        }
        if (!error.IsOK()) std::printf("could not create the scene: %s\n", error.message);
        _ok = error.IsOK();
    }
    ~OurBoxes() { DestroyContext(_context); }
    bool Ok() const { return _ok; }
    void Step() { _scene->Step(kDt); }
    double MeanRestHeight() const {
        double mean = 0;
        for (const Actor* actor : _actors) mean += actor->GetRootTransform().translation[1] / double(_actors.size());
        return mean;
    }

private:
    Context* _context;
    Scene* _scene;
    std::vector<Actor*> _actors;
    bool _ok = false;
};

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

// The same boxes in MuJoCo 2.2, which sizes its constraint arrays by the square of the row count,
// so the boxes (which never touch each other) go into models of 100, all stepped one after another
// on one thread.
class MujocoBoxes {
public:
    explicit MujocoBoxes(int n) {
        const std::vector<std::array<float, 3>> positions = Positions(n);
        constexpr size_t kPerModel = 100;
        for (size_t begin = 0; begin < positions.size(); begin += kPerModel) {
            mjModel* model = LoadMujocoModel(positions, begin, std::min(positions.size(), begin + kPerModel));
            if (model == nullptr) return;
            _models.push_back(model);
            _datas.push_back(mj_makeData(model));
        }
        _ok = true;
    }
    ~MujocoBoxes() {
        for (size_t m = 0; m < _models.size(); ++m) {
            mj_deleteData(_datas[m]);
            mj_deleteModel(_models[m]);
        }
    }
    bool Ok() const { return _ok; }
    void Step() {
        for (size_t m = 0; m < _models.size(); ++m) mj_step(_models[m], _datas[m]);
    }
    double MeanRestHeight() const {
        double mean = 0, count = 0;
        for (size_t m = 0; m < _models.size(); ++m)
            for (int j = 0; j < _models[m]->njnt; ++j) mean += _datas[m]->qpos[7 * j + 1], ++count;
        return mean / count;
    }

private:
    std::vector<mjModel*> _models;
    std::vector<mjData*> _datas;
    bool _ok = false;
};

// The best of kRepeats runs of each of ours and MuJoCo's, the two alternating, so that a slow spell
// of a shared machine falls on both.
void TimeAlternating(OurBoxes& ours, MujocoBoxes& mujoco, double& bestOurs, double& bestMujoco) {
    for (int r = 0; r < kRepeats; ++r) {
        bestOurs = std::min(bestOurs, SecondsPerCallOfRun(kTimedSteps, [&] { ours.Step(); }));
        bestMujoco = std::min(bestMujoco, SecondsPerCallOfRun(kTimedSteps, [&] { mujoco.Step(); }));
    }
}

void Compare(int n) {
    MujocoBoxes mujoco(n);
    if (!mujoco.Ok()) return;
    for (int s = 0; s < kSettleSteps; ++s) mujoco.Step();
    // one of our contexts at a time: a context binds the thread that makes it to its workers
    double best[3] = {1e30, 1e30, 1e30}, restHeight = 0;
    for (const int workers : {0, 8}) {
        OurBoxes ours(n, workers);
        if (!ours.Ok()) return;
        for (int s = 0; s < kSettleSteps; ++s) ours.Step();
        TimeAlternating(ours, mujoco, best[workers == 0 ? 0 : 1], best[2]);
        if (workers == 0) restHeight = ours.MeanRestHeight();
    }
    std::printf("%d boxes resting on a plane (box centres rest at %.5f m here, %.5f m in MuJoCo; %.3f m touching)\n", n,
                restHeight, mujoco.MeanRestHeight(), kSize[1] / 2);
    std::printf("  ours, calling thread only:     %9.1f us/step\n", best[0] * 1e6);
    std::printf("  ours, 8 workers:               %9.1f us/step\n", best[1] * 1e6);
    std::printf("  MuJoCo, one thread:            %9.1f us/step\n", best[2] * 1e6);
    if (n == 1000) {
        PrintRatio("contact_settle_1000_1thread", best[0] / best[2], 1.0);
        PrintRatio("contact_settle_1000_8workers_vs_mujoco_1thread", best[1] / best[2], 0.5);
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
