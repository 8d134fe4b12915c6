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
// tendon's share); the ratio is ours / MuJoCo of the time per step, each side's best run, the
// three sides' runs taken in turn (a slow spell of the machine reaches all of them).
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

// The straight tendon: two sites per link, 0.3 m apart, 0.1 m from the next link's first.
double StraightLength() { return kLinks * 2 * kSiteSpread + (kLinks - 1) * (kLength - 2 * kSiteSpread); }

// Our chain with its tendon, built, bent and warmed up; with `withTendon` false the same chain
// without the tendon's actuator, for the tendon's share of the step. It owns its context.
struct OursChain {
    Context* context = CreateContext(0);
    Scene* scene = nullptr;
    Timing timing;
    double tendonLength = 0;  // after the first 100 steps
    bool valid = false;

    OursChain(LinkInertia& inertia, bool withTendon) {
        scene = context->CreateScene("tendon chain");
        Error error;
        scene->EnableLayerContactSymmetric("chain", "chain", false, error);
        const ShapeHandle box = LoadLinkBox(*context, "tavik_tendon_bench_cube.obj", error);
        experimental::SpatialTendonParams tendon;
        for (int i = 0; i < kLinks; ++i)
            for (const float x : {-kSiteSpread, kSiteSpread})
                tendon.routingElements.emplace_back(
                    RoutingElement{RoutingElementType::Waypoint, i, {x, kSiteHeight, 0}, 0});
        Actor* chain = scene->CreateArticulatedActor(ChainParams(kLinks, box), error);
        const int index = experimental::AddSpatialTendon(chain, tendon, error);
        if (withTendon)
            experimental::AttachDisplacementControlActuator(
                chain, index, experimental::DisplacementControlActuatorParams{-kShortening, kStiffness, kDamping, true},
                error);
        if (chain == nullptr || !error.IsOK()) {
            std::printf("could not create the chain: %s\n", error.message);
            return;
        }
        Bend(*scene, *chain, kLinks, inertia, error);
        timing = WarmUp(*scene, [&] {
            tendonLength = StraightLength() + experimental::GetTransmissionDisplacement(chain, index, error);
        });
        valid = error.IsOK();
        if (!valid) std::printf("error: %s\n", error.message);
    }
    ~OursChain() { DestroyContext(context); }
    OursChain(const OursChain&) = delete;
    OursChain& operator=(const OursChain&) = delete;

    void operator()() { scene->Step(kDt); }
};

mjModel* LoadMujocoModel(const LinkInertia& inertia) {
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
    return LoadMujocoChain(kLinks, inertia, sites, tendon.str(), "tavik_tendon_bench.xml");
}

}  // namespace

int main() {
    std::printf("MuJoCo %d (implicit); %d revolute links with a spatial tendon through %d sites (%.0f N/m, %.0f N "
                "s/m, %.2f m short of straight); time step %.3f s; time per step: best of %d runs of %d steps, the three "
                "sides in turn, after %d warm-up steps\n",
                mj_version(), kLinks, 2 * kLinks, kStiffness, kDamping, kShortening, kDt, kRepeats, kSteps, kSteps);
    LinkInertia inertia;
    OursChain ours(inertia, true), untied(inertia, false);
    MujocoChain mujoco(LoadMujocoModel(inertia));
    if (!ours.valid || !untied.valid || !mujoco.Valid()) return 1;
    mujoco.WarmUp();
    mj_forward(mujoco.model, mujoco.data);
    const double mujocoTendon = mujoco.data->ten_length[0];
    const auto [oursSeconds, untiedSeconds, mujocoSeconds] =
        BestSecondsPerCallInTurn(kRepeats, kSteps, ours, untied, mujoco);
    AfterTimedRuns(*ours.scene, oursSeconds, ours.timing);
    std::printf("  ours, calling thread only: %9.1f us/step, %.2f heap allocations/step, tendon %.4f m\n",
                oursSeconds * 1e6, ours.timing.allocationsPerStep, ours.tendonLength);
    std::printf("  ours: %.2f Newton iterations/step (warm-up), %lld of %lld steps stopped far from convergence\n",
                ours.timing.newtonIterationsPerStep, static_cast<long long>(ours.timing.stepsNotConverged),
                static_cast<long long>(ours.timing.steps));
    std::printf("  ours without the tendon:   %9.1f us/step\n", untiedSeconds * 1e6);
    std::printf("  MuJoCo, one thread:        %9.1f us/step, %d resets, tendon %.4f m\n", mujocoSeconds * 1e6,
                mujoco.resets, mujocoTendon);
    PrintRatio("tendon_chain_10", oursSeconds / mujocoSeconds, 1.0);
    return 0;
}
