// A lattice of 0.1 m boxes of 1 kg (0.15 m apart, the lowest 0.05 m above a static plane) falling
// into a pile at dt = 0.002 s: our scene (default settings: backward Euler, penalty contact with
// Coulomb friction, the boxes' default colliders; 4 workers) beside MuJoCo 2.2 (its default soft
// contact, Euler integrator, one thread). Each side steps 0.4 s, until the lowest layers have
// landed and the ones above fall onto them, then times its steps, ours alternating with MuJoCo's.
// MuJoCo 2.2 sizes its constraint Jacobian njmax x nv and its AR matrix njmax x njmax, dense, so a
// pile of 5000 boxes (nv 30000, some 10^5 constraint rows) does not fit in memory: the two sides
// meet at a 5 x 5 x 4 lattice of 100 boxes, and ours is timed alone at 10 x 10 x 50 (5000 boxes,
// top 7.4 m). The ratio is ours / MuJoCo of the time per step of the 100-box pile.
#include "best_of_runs.h"
#include "cube_obj.h"
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <mujoco/mujoco.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik;

constexpr double kDt = 0.002;
constexpr int kFallSteps = 200;
constexpr int kTimedSteps = 10;
constexpr int kRepeats = 3;
constexpr float kSide = 0.1f;
constexpr float kSpacing = 0.15f;
constexpr int kWorkers = 4;

struct Lattice {
    int nx, nz, ny;  // across, across, up
    int Count() const { return nx * nz * ny; }
};

// the box centres, layer by layer from the lowest
std::vector<std::array<float, 3>> Positions(const Lattice& lattice) {
    std::vector<std::array<float, 3>> x;
    for (int k = 0; k < lattice.ny; ++k)
        for (int j = 0; j < lattice.nz; ++j)
            for (int i = 0; i < lattice.nx; ++i)
                x.push_back({kSpacing * float(i), kSide / 2 + 0.05f + kSpacing * float(k), kSpacing * float(j)});
    return x;
}

class OurPile {
public:
    explicit OurPile(const Lattice& lattice)
        : _context(CreateContext(kWorkers)), _scene(_context->CreateScene("box pile")) {
        Error error;
        const std::string path = WriteCubeObj("tavik_box_pile_cube.obj");
        const ShapeHandle box = _context->LoadShapeFromFile(path, {kSide, kSide, kSide}, TransformRT{}, error);
        std::filesystem::remove(path);
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = _context->CreatePlaneShape({0, 1, 0}, 0, error);
        _scene->CreateRigidActor(ground, error);
        for (const auto& x : Positions(lattice)) {
            RigidActorParams params;
            params.shape = box;
            params.mass = 1.0f;
            params.worldFromLocal.translation = {x[0], x[1], x[2]};
            _scene->CreateRigidActor(params, error);
        }
        if (!error.IsOK()) std::printf("could not create the scene: %s\n", error.message);
        _ok = error.IsOK();
    }
    ~OurPile() { DestroyContext(_context); }
    OurPile(const OurPile&) = delete;
    OurPile& operator=(const OurPile&) = delete;
    bool Ok() const { return _ok; }
    void Step() {
        _scene->Step(kDt);
        if (_scene->GetSolverStats().convergenceStatus == ConvergenceStatus::Converged) ++_converged;
        ++_steps;
    }
    void PrintConvergence() const { std::printf("    ours: %d of %d steps Converged\n", _converged, _steps); }

private:
    Context* _context;
    Scene* _scene;
    bool _ok = false;
    int _converged = 0, _steps = 0;
};

class MujocoPile {
public:
    explicit MujocoPile(const Lattice& lattice) {
        const int n = lattice.Count();
        std::ostringstream xml;
        // room for four contacts of each box with each of some four neighbours, and their pyramid rows
        xml << "<mujoco>\n<size nconmax=\"" << 16 * n << "\" njmax=\"" << 64 * n << "\"/>\n<option timestep=\"" << kDt
            << "\" gravity=\"0 -9.8 0\" integrator=\"Euler\"/>\n<worldbody>\n"
            << "<geom type=\"plane\" size=\"0 0 1\" zaxis=\"0 1 0\"/>\n";
        for (const auto& x : Positions(lattice))
            xml << "<body pos=\"" << x[0] << ' ' << x[1] << ' ' << x[2] << "\"><freejoint/><geom type=\"box\" size=\""
                << kSide / 2 << ' ' << kSide / 2 << ' ' << kSide / 2 << "\" mass=\"1\"/></body>\n";
        xml << "</worldbody>\n</mujoco>\n";
        const std::string path = TempPath("tavik_box_pile.xml");
        std::ofstream(path) << xml.str();
        char message[1000] = "";
        _model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
        std::filesystem::remove(path);
        if (_model == nullptr) {
            std::printf("MuJoCo refused the model: %s\n", message);
            return;
        }
        _data = mj_makeData(_model);
    }
    ~MujocoPile() {
        if (_data != nullptr) mj_deleteData(_data);
        if (_model != nullptr) mj_deleteModel(_model);
    }
    MujocoPile(const MujocoPile&) = delete;
    MujocoPile& operator=(const MujocoPile&) = delete;
    bool Ok() const { return _data != nullptr; }
    void Step() { mj_step(_model, _data); }
    int Contacts() const { return _data->ncon; }

private:
    mjModel* _model = nullptr;
    mjData* _data = nullptr;
};

}  // namespace

int main() {
    std::printf("MuJoCo %d; dt %.3f s; each side steps %d steps, then best of %d runs of %d steps\n", mj_version(), kDt,
                kFallSteps, kRepeats, kTimedSteps);
    const Lattice shared{5, 5, 4};
    OurPile ours(shared);
    MujocoPile mujoco(shared);
    if (!ours.Ok() || !mujoco.Ok()) return 1;
    for (int s = 0; s < kFallSteps; ++s) {
        ours.Step();
        mujoco.Step();
    }
    auto stepOurs = [&] { ours.Step(); };
    auto stepMujoco = [&] { mujoco.Step(); };
    const auto best = BestSecondsPerCallInTurn(kRepeats, kTimedSteps, stepOurs, stepMujoco);
    std::printf("%d boxes (%d x %d x %d) falling into a pile, MuJoCo with %d contacts:\n", shared.Count(), shared.nx,
                shared.nz, shared.ny, mujoco.Contacts());
    std::printf("  ours, %d workers:   %10.1f us/step\n", kWorkers, best[0] * 1e6);
    std::printf("  MuJoCo, one thread: %10.1f us/step\n", best[1] * 1e6);
    ours.PrintConvergence();
    {
        const Lattice large{10, 10, 50};
        OurPile pile(large);
        if (!pile.Ok()) return 1;
        for (int s = 0; s < kFallSteps; ++s) pile.Step();
        const double seconds = BestSecondsPerCall(kRepeats, kTimedSteps, [&] { pile.Step(); });
        std::printf("%d boxes (%d x %d x %d), ours alone, %d workers: %10.1f us/step (%.2f us a box)\n", large.Count(),
                    large.nx, large.nz, large.ny, kWorkers, seconds * 1e6, seconds * 1e6 / large.Count());
        pile.PrintConvergence();
    }
    PrintRatio("box_pile_100_4workers_vs_mujoco_1thread", best[0] / best[1], 2.0);
    return 0;
}
