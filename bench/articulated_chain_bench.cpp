// Chains of 10 and 100 links (boxes of 0.4 x 0.1 x 0.1 m, density 1000 kg/m^3, end to end along
// x), each on a revolute joint about z at its near end, the first on the world, swinging under
// gravity from a bent start (every joint at 0.1 rad), stepped at 0.01 s: our scene (a context
// without workers, backward Euler in reduced joint coordinates, the default solver settings (which
// factor a chain's island system); the links in one contact layer whose contact with itself is
// off) beside MuJoCo 2.2 with the same chain (hinge joints, our masses and principal inertias,
// contact off) on one thread. Both sides give every joint the same viscous damping and inertia
// (MuJoCo's damping and armature), and MuJoCo steps with its implicit integrator: a long chain
// whips its tip faster than an explicit step (Euler, RK4, even at 0.0005 s) or lighter damping
// survives, and MuJoCo then resets its state ("Nan, Inf or huge value in QACC"), which the time
// would include; the resets are counted and printed. Each side's time per step is its best run,
// the two sides' runs taken in turn (a slow spell of the machine reaches both). Prints the time
// per step, our heap allocations per step once warm, and how far the two runs' last links end
// apart after 100 steps (the two schemes damp differently and a swinging chain is chaotic, so they
// part by more than rounding), and for the 10-link chain how far each scheme ends from a fine
// reference at this step and finer ones. The ratios are ours / MuJoCo of the time per step. MuJoCo 2.2 reads its XML with a
// nesting limit of 100 elements, so its chain has at most kMaxMujocoLinks links: the 100-link
// ratio is taken against MuJoCo's 96 links, which flatters MuJoCo a little.
#include "ratio_line.h"
#include "revolute_chain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using namespace revolute_chain;

constexpr int kMaxMujocoLinks = 96;  // the deepest chain MuJoCo's XML reader takes

// Our chain, built, bent and warmed up; it owns its context.
struct OursChain {
    Context* context = CreateContext(0);
    Scene* scene = nullptr;
    std::vector<entt::entity> links;
    Timing timing;
    std::array<double, 3> tip{};  // centre of the last link after the first 100 steps

    OursChain(int n, LinkInertia& inertia) {
        scene = context->CreateScene("articulated chain");
        Error error;
        scene->EnableLayerContactSymmetric("chain", "chain", false, error);
        const ShapeHandle box = LoadLinkBox(*context, "tavik_articulated_bench_cube.obj", error);
        Actor* chain = scene->CreateArticulatedActor(ChainParams(n, box), error);
        if (chain == nullptr || !error.IsOK()) {
            std::printf("could not create the chain: %s\n", error.message);
            return;
        }
        links = Bend(*scene, *chain, n, inertia, error);
        SceneImpl& impl = *static_cast<SceneImpl*>(scene);
        timing = WarmUp(*scene, [&] {
            const Actor* last = impl.GetActor(MakeHandle<ActorHandle>(impl.GetHandle(), links.back()));
            const TransformRT centre = last->GetCenterOfMassTransform(error);
            tip = {centre.translation[0], centre.translation[1], centre.translation[2]};
        });
        if (!error.IsOK()) {
            std::printf("error: %s\n", error.message);
            links.clear();
        }
    }
    ~OursChain() { DestroyContext(context); }
    OursChain(const OursChain&) = delete;
    OursChain& operator=(const OursChain&) = delete;

    bool Valid() const { return !links.empty(); }
    void operator()() { scene->Step(kDt); }
};

// MuJoCo's chain of at most kMaxMujocoLinks links, warmed up like ours.
struct MujocoSide : MujocoChain {
    std::array<double, 3> tip{};

    MujocoSide(int n, const LinkInertia& inertia)
        : MujocoChain(LoadMujocoChain(
              std::min(n, kMaxMujocoLinks), inertia, [](int) { return std::string(); }, "",
              "tavik_articulated_bench.xml")) {
        if (!Valid()) return;
        WarmUp();
        mj_kinematics(model, data);
        const mjtNum* centre = data->xipos + 3 * (model->nbody - 1);
        tip = {centre[0], centre[1], centre[2]};
    }
};

// Where the last link's centre is after `seconds`, stepped at `dt` with `method`.
struct Tip {
    std::array<double, 3> centre{};
    int64_t stepsNotConverged = 0;
    bool valid = false;  // the model was made and stepped
};

Tip OursAfter(int n, double seconds, double dt, IntegrationMethod method) {
    Tip tip;
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("articulated chain");
    Error error;
    SolverParams solver = scene->GetSolverParams();
    solver.integrationMethod = method;
    scene->SetSolverParams(solver, error);
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    const ShapeHandle box = LoadLinkBox(*context, "tavik_articulated_bench_cube.obj", error);
    Actor* chain = scene->CreateArticulatedActor(ChainParams(n, box), error);
    LinkInertia inertia;
    const std::vector<entt::entity> links =
        chain != nullptr ? Bend(*scene, *chain, n, inertia, error) : std::vector<entt::entity>{};
    if (!error.IsOK() || links.empty()) {
        std::printf("could not create the chain: %s\n", error.message);
        DestroyContext(context);
        return tip;
    }
    for (int s = 0; s < static_cast<int>(std::lround(seconds / dt)); ++s) scene->Step(dt);
    SceneImpl& impl = *static_cast<SceneImpl*>(scene);
    const Actor* last = impl.GetActor(MakeHandle<ActorHandle>(impl.GetHandle(), links.back()));
    const TransformRT centre = last->GetCenterOfMassTransform(error);
    tip.centre = {centre.translation[0], centre.translation[1], centre.translation[2]};
    tip.stepsNotConverged = scene->GetSolverStats().stepsNotConverged;
    tip.valid = error.IsOK();
    DestroyContext(context);
    return tip;
}

Tip MujocoAfter(int n, const LinkInertia& inertia, double seconds, double dt, const std::string& integrator) {
    Tip tip;
    mjModel* model = LoadMujocoChain(
        n, inertia, [](int) { return std::string(); }, "", "tavik_articulated_bench.xml", dt, integrator);
    if (model == nullptr) return tip;
    mjData* data = mj_makeData(model);
    for (int j = 0; j < model->nq; ++j) data->qpos[j] = kBend;
    for (int s = 0; s < static_cast<int>(std::lround(seconds / dt)); ++s) mj_step(model, data);
    mj_kinematics(model, data);
    const mjtNum* centre = data->xipos + 3 * (model->nbody - 1);
    tip.centre = {centre[0], centre[1], centre[2]};
    tip.valid = true;
    mj_deleteData(data);
    mj_deleteModel(model);
    return tip;
}

double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    double d2 = 0;
    for (size_t k = 0; k < 3; ++k) d2 += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(d2);
}

// Why the two runs' last links part: each scheme's distance from a fine reference (MuJoCo's
// Runge-Kutta at 0.1 ms) after the same time, at the bench's step and at finer ones. At 0.01 s
// what is left is each integrator's own error, which a swinging chain magnifies: backward Euler's
// damping is first order and halves with the step, down to where our single-precision poses stop
// resolving a step's motion (the rounding of the coordinates over h² against the weight: below
// about 2.5 ms here, sooner for a method whose stages are shorter than its step), which MuJoCo's
// double precision puts far lower.
void PrintTipErrors(int n, const LinkInertia& inertia) {
    const double seconds = kSteps * kDt;
    const Tip reference = MujocoAfter(n, inertia, seconds, 1e-4, "RK4");
    std::printf("  last link's centre off a reference (MuJoCo RK4 at 0.1 ms) after %.1f s:\n", seconds);
    for (const double dt : {kDt, kDt / 2, kDt / 4, kDt / 8, kDt / 16, kDt / 32}) {
        const Tip euler = OursAfter(n, seconds, dt, IntegrationMethod::BackwardEuler);
        const Tip dirk = OursAfter(n, seconds, dt, IntegrationMethod::SymplecticDIRK22);
        const Tip mujoco = MujocoAfter(n, inertia, seconds, dt, "implicit");
        if (!reference.valid || !euler.valid || !dirk.valid || !mujoco.valid) {
            std::printf("    step %.5f s: a model could not be made or stepped\n", dt);
            continue;
        }
        std::printf("    step %.5f s: ours BackwardEuler %.3e m (%lld not converged), SymplecticDIRK22 %.3e m (%lld), "
                    "MuJoCo implicit %.3e m\n",
                    dt, Distance(euler.centre, reference.centre), static_cast<long long>(euler.stepsNotConverged),
                    Distance(dirk.centre, reference.centre), static_cast<long long>(dirk.stepsNotConverged),
                    Distance(mujoco.centre, reference.centre));
    }
}

void Compare(int n) {
    LinkInertia inertia;
    OursChain ours(n, inertia);
    MujocoSide mujoco(n, inertia);
    if (!ours.Valid() || !mujoco.Valid()) return;
    const auto [oursSeconds, mujocoSeconds] = BestSecondsPerCallInTurn(kRepeats, kSteps, ours, mujoco);
    AfterTimedRuns(*ours.scene, oursSeconds, ours.timing);
    double d2 = 0;
    for (size_t k = 0; k < 3; ++k) d2 += (ours.tip[k] - mujoco.tip[k]) * (ours.tip[k] - mujoco.tip[k]);
    std::printf("%d revolute links, mass %.3f kg, inertia (%.5f, %.5f, %.5f) kg m^2\n", n, inertia.mass,
                inertia.diagonal[0], inertia.diagonal[1], inertia.diagonal[2]);
    std::printf("  ours, calling thread only:     %9.1f us/step, %.2f heap allocations/step\n", oursSeconds * 1e6,
                ours.timing.allocationsPerStep);
    std::printf("  ours: %.2f Newton iterations/step (warm-up), %lld of %lld steps stopped far from convergence\n",
                ours.timing.newtonIterationsPerStep, static_cast<long long>(ours.timing.stepsNotConverged),
                static_cast<long long>(ours.timing.steps));
    std::printf("  MuJoCo, one thread:            %9.1f us/step (%d links), %d resets\n", mujocoSeconds * 1e6,
                std::min(n, kMaxMujocoLinks), mujoco.resets);
    if (n <= kMaxMujocoLinks)
        std::printf("  after %d steps the last links' centres are %.3e m apart (ours (%.4f, %.4f), MuJoCo (%.4f, "
                    "%.4f))\n",
                    kSteps, std::sqrt(d2), ours.tip[0], ours.tip[1], mujoco.tip[0], mujoco.tip[1]);
    if (n <= 10) PrintTipErrors(n, inertia);
    PrintRatio("articulated_chain_" + std::to_string(n) + "_1thread", oursSeconds / mujocoSeconds, 1.0);
}

}  // namespace

// Arguments: the chain lengths to run (default 10 100), e.g. one length under a profiler.
int main(int argc, char** argv) {
    std::vector<int> lengths;
    for (int a = 1; a < argc; ++a) lengths.push_back(std::max(1, std::atoi(argv[a])));
    if (lengths.empty()) lengths = {10, 100};
    std::printf("MuJoCo %d (implicit); joints: damping %.1f N m s/rad, inertia %.2f kg m^2; time step %.3f s; time "
                "per step: best of %d runs of %d steps, ours and MuJoCo's in turn, after %d warm-up steps (ours: "
                "and %d more counting allocations)\n",
                mj_version(), kJointDamping, kJointInertia, kDt, kRepeats, kSteps, kSteps, kSteps);
    for (const int n : lengths) Compare(n);
    return 0;
}
