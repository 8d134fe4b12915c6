// A chain of 10 links (boxes of 0.4 x 0.1 x 0.1 m, density 1000 kg/m^3, end to end along x), each
// on a revolute joint about z at its near end, the first on the world, with a spatial tendon
// through two points above every link (0.08 m above its axis, 0.15 m either side of its centre):
// a spring of 200 N/m with 20 N s/m of damping pulls the tendon 0.2 m shorter than its straight
// length, against gravity, from a bent start (every joint at 0.1 rad), stepped at 0.01 s. Ours:
// a context without workers, backward Euler in reduced joint coordinates, the tendon's
// displacement-control actuator (pushing too, as a spring does); MuJoCo 2.2: the same chain with
// the tendon's stiffness, damping and spring length, its implicit integrator, contact off, one
// thread. Both give every joint the damping and inertia of the articulated chain bench (MuJoCo's
// damping and armature). Prints the time per step, our heap allocations per step once warm, both
// tendon lengths after the first 100 steps (the schemes damp differently, so they differ by more
// than rounding) and our time per step of the same chain with the tendon's actuator left off (the
// tendon's share); the ratio is ours / MuJoCo of the time per step.
#include "ratio_line.h"
#include "revolute_chain.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using namespace revolute_chain;

constexpr int kLinks = 10;
constexpr float kSiteHeight = 0.08f, kSiteSpread = 0.15f;  // m, from each link's centre
constexpr float kStiffness = 200.0f, kDamping = 20.0f;     // of the tendon, N/m and N s/m
constexpr float kShortening = 0.2f;                        // m

struct Result {
    double secondsPerStep = 1e30;  // best of the repeats
    double allocationsPerStep = 0;
    Timing timing;  // ours: with the solver's figures
    double tendonLength = 0;  // after the first 100 steps
    int resets = 0;
};

// The straight tendon: two sites per link, 0.3 m apart, 0.1 m from the next link's first.
double StraightLength() { return kLinks * 2 * kSiteSpread + (kLinks - 1) * (kLength - 2 * kSiteSpread); }

// With `withTendon` false the same chain without its tendon, for the tendon's share of the step.
Result RunOurs(LinkInertia& inertia, bool withTendon) {
    Result result;
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("tendon chain");
    Error error;
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    const ShapeHandle box = LoadLinkBox(*context, "tavik_tendon_bench_cube.obj", error);
    experimental::SpatialTendonParams tendon;
    for (int i = 0; i < kLinks; ++i)
        for (const float x : {-kSiteSpread, kSiteSpread})
            tendon.routingElements.emplace_back(RoutingElement{RoutingElementType::Waypoint, i, {x, kSiteHeight, 0}, 0});
    Actor* chain = scene->CreateArticulatedActor(ChainParams(kLinks, box), error);
    const int index = experimental::AddSpatialTendon(chain, tendon, error);
    if (withTendon)
        experimental::AttachDisplacementControlActuator(
            chain, index, experimental::DisplacementControlActuatorParams{-kShortening, kStiffness, kDamping, true},
            error);
    if (chain == nullptr || !error.IsOK()) {
        std::printf("could not create the chain: %s\n", error.message);
        DestroyContext(context);
        return result;
    }
    Bend(*scene, *chain, kLinks, inertia, error);
    const Timing timing = TimeSteps(*scene, [&] {
        result.tendonLength = StraightLength() + experimental::GetTransmissionDisplacement(chain, index, error);
    });
    result.secondsPerStep = timing.secondsPerStep;
    result.allocationsPerStep = timing.allocationsPerStep;
    result.timing = timing;
    if (!error.IsOK()) std::printf("error: %s\n", error.message);
    DestroyContext(context);
    return result;
}

Result RunMujoco(const LinkInertia& inertia) {
    Result result;
    std::ostringstream tendon;
    tendon << "<tendon><spatial stiffness=\"" << kStiffness << "\" damping=\"" << kDamping << "\" springlength=\""
           << StraightLength() - kShortening << "\">";
    for (int s = 0; s < 2 * kLinks; ++s) tendon << "<site site=\"s" << s << "\"/>";
    tendon << "</spatial></tendon>\n";
    const auto sites = [](int i) {
        std::ostringstream xml;
        for (int s = 0; s < 2; ++s)
            xml << "<site name=\"s" << 2 * i + s << "\" pos=\"" << kLength / 2 + (s == 0 ? -kSiteSpread : kSiteSpread)
                << ' ' << kSiteHeight << " 0\"/>";
        return xml.str();
    };
    mjModel* model = LoadMujocoChain(kLinks, inertia, sites, tendon.str(), "tavik_tendon_bench.xml");
    if (model == nullptr) return result;
    mjData* data = mj_makeData(model);
    result.secondsPerStep = TimeMujocoSteps(model, data, result.resets, [&] {
        mj_forward(model, data);
        result.tendonLength = data->ten_length[0];
    });
    mj_deleteData(data);
    mj_deleteModel(model);
    return result;
}

}  // namespace

int main() {
    std::printf("MuJoCo %d (implicit); %d revolute links with a spatial tendon through %d sites (%.0f N/m, %.0f N "
                "s/m, %.2f m short of straight); time step %.3f s; time per step: best of %d runs of %d steps, after "
                "%d warm-up steps\n",
                mj_version(), kLinks, 2 * kLinks, kStiffness, kDamping, kShortening, kDt, kRepeats, kSteps, kSteps);
    LinkInertia inertia;
    const Result ours = RunOurs(inertia, true);
    const Result untied = RunOurs(inertia, false);
    const Result mujoco = RunMujoco(inertia);
    std::printf("  ours, calling thread only: %9.1f us/step, %.2f heap allocations/step, tendon %.4f m\n",
                ours.secondsPerStep * 1e6, ours.allocationsPerStep, ours.tendonLength);
    std::printf("  ours: %.2f Newton iterations/step (warm-up), %lld of %lld steps stopped far from convergence\n",
                ours.timing.newtonIterationsPerStep, static_cast<long long>(ours.timing.stepsNotConverged),
                static_cast<long long>(ours.timing.steps));
    std::printf("  ours without the tendon:   %9.1f us/step\n", untied.secondsPerStep * 1e6);
    std::printf("  MuJoCo, one thread:        %9.1f us/step, %d resets, tendon %.4f m\n", mujoco.secondsPerStep * 1e6,
                mujoco.resets, mujoco.tendonLength);
    PrintRatio("tendon_chain_10", ours.secondsPerStep / mujoco.secondsPerStep, 1.0);
    return 0;
}
