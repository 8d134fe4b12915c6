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
#include "heap_counter.h"
#include "ratio_line.h"

#include <articulated/tavik_articulated_pose.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr int kLinks = 10;
constexpr double kDt = 0.01;
constexpr int kSteps = 100;
constexpr int kRepeats = 5;
constexpr float kLength = 0.4f, kWidth = 0.1f;
constexpr float kBend = 0.1f;           // rad, every joint at the start
constexpr float kJointDamping = 10.0f;  // N m s / rad
constexpr float kJointInertia = 0.5f;   // kg m^2
constexpr float kSiteHeight = 0.08f, kSiteSpread = 0.15f;  // m, from each link's centre
constexpr float kStiffness = 200.0f, kDamping = 20.0f;     // of the tendon, N/m and N s/m
constexpr float kShortening = 0.2f;                        // m

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Result {
    double secondsPerStep = 1e30;  // best of the repeats
    double allocationsPerStep = 0;
    double tendonLength = 0;  // after the first 100 steps
    int resets = 0;
};

struct LinkInertia {
    double mass = 0;
    double diagonal[3] = {};
    double gravity[3] = {};
};

// A closed box of side 1 around the origin as an OBJ file, every face wound outwards.
std::string WriteCubeObj() {
    const std::string path = (std::filesystem::temp_directory_path() / "tavik_tendon_bench_cube.obj").string();
    std::ofstream obj(path);
    for (int c = 0; c < 8; ++c)
        obj << "v " << ((c & 1) ? 0.5 : -0.5) << ' ' << ((c & 2) ? 0.5 : -0.5) << ' ' << ((c & 4) ? 0.5 : -0.5) << '\n';
    obj << "f 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\n";
    return path;
}

// The straight tendon: two sites per link, 0.3 m apart, 0.1 m from the next link's first.
double StraightLength() { return kLinks * 2 * kSiteSpread + (kLinks - 1) * (kLength - 2 * kSiteSpread); }

// With `withTendon` false the same chain without its tendon, for the tendon's share of the step.
Result RunOurs(LinkInertia& inertia, bool withTendon) {
    Result result;
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("tendon chain");
    Error error;
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    const std::string path = WriteCubeObj();
    const ShapeHandle box = context->LoadShapeFromFile(path, {kLength, kWidth, kWidth}, TransformRT{}, error);
    std::filesystem::remove(path);
    ArticulatedActorParams params;
    params.name = "chain";
    experimental::SpatialTendonParams tendon;
    for (int i = 0; i < kLinks; ++i) {
        ArticulatedLinkParams link;
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {kLength / 2, 0, 0};
        link.shape = box;
        link.layer = "chain";
        link.density = 1000.0f;
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        joint.friction.viscous = kJointDamping;
        joint.inertia = kJointInertia;
        if (i > 0) joint.parentLinkFromJoint.translation = {kLength / 2, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
        for (const float x : {-kSiteSpread, kSiteSpread})
            tendon.routingElements.emplace_back(RoutingElement{RoutingElementType::Waypoint, i, {x, kSiteHeight, 0}, 0});
    }
    Actor* chain = scene->CreateArticulatedActor(params, error);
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
    SceneImpl& impl = *static_cast<SceneImpl*>(scene);
    entt::registry& registry = impl.GetRegistry();
    const entt::entity actor = GetEntity(registry, chain->GetHandle(), error);
    const std::vector<float> bent(size_t(kLinks), kBend);
    articulated::compound::SetArticulatedBodyPose(registry, actor, Span<const float>(bent), error);
    const entt::entity first = registry.get<CGroupMembers>(actor).actors[0];
    const Actor* link = impl.GetActor(MakeHandle<ActorHandle>(impl.GetHandle(), first));
    const NdArray<float, 6> I = link->GetMomentOfInertia(error);  // (xx, xy, xz, yy, yz, zz)
    const NdArray<float, 3> g = scene->GetGravity();
    inertia = {link->GetMass(error), {I[0], I[3], I[5]}, {g[0], g[1], g[2]}};

    for (int s = 0; s < kSteps; ++s) scene->Step(kDt);
    result.tendonLength = StraightLength() + experimental::GetTransmissionDisplacement(chain, index, error);
    result.allocationsPerStep = double(heap_counter::AllocationsDuring([&] {
                                    for (int s = 0; s < kSteps; ++s) scene->Step(kDt);
                                })) /
                                kSteps;
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = Clock::now();
        for (int s = 0; s < kSteps; ++s) scene->Step(kDt);
        result.secondsPerStep = std::min(result.secondsPerStep, Since(start) / kSteps);
    }
    if (!error.IsOK()) std::printf("error: %s\n", error.message);
    DestroyContext(context);
    return result;
}

mjModel* LoadMujocoModel(const LinkInertia& inertia) {
    std::ostringstream xml;
    xml << "<mujoco>\n<compiler inertiafromgeom=\"false\" angle=\"radian\"/>\n"
        << "<option timestep=\"" << kDt << "\" gravity=\"" << inertia.gravity[0] << ' ' << inertia.gravity[1] << ' '
        << inertia.gravity[2] << "\" integrator=\"implicit\"><flag contact=\"disable\"/></option>\n<worldbody>\n";
    for (int i = 0; i < kLinks; ++i) {
        xml << "<body pos=\"" << (i == 0 ? 0.0f : kLength) << " 0 0\"><joint type=\"hinge\" axis=\"0 0 1\" damping=\""
            << kJointDamping << "\" armature=\"" << kJointInertia << "\"/>"
            << "<inertial pos=\"" << kLength / 2 << " 0 0\" mass=\"" << inertia.mass << "\" diaginertia=\""
            << inertia.diagonal[0] << ' ' << inertia.diagonal[1] << ' ' << inertia.diagonal[2] << "\"/>"
            << "<geom type=\"box\" pos=\"" << kLength / 2 << " 0 0\" size=\"" << kLength / 2 << ' ' << kWidth / 2
            << ' ' << kWidth / 2 << "\"/>";
        for (int s = 0; s < 2; ++s)
            xml << "<site name=\"s" << 2 * i + s << "\" pos=\"" << kLength / 2 + (s == 0 ? -kSiteSpread : kSiteSpread)
                << ' ' << kSiteHeight << " 0\"/>";
        xml << '\n';
    }
    for (int i = 0; i < kLinks; ++i) xml << "</body>";
    xml << "\n</worldbody>\n<tendon><spatial stiffness=\"" << kStiffness << "\" damping=\"" << kDamping
        << "\" springlength=\"" << StraightLength() - kShortening << "\">";
    for (int s = 0; s < 2 * kLinks; ++s) xml << "<site site=\"s" << s << "\"/>";
    xml << "</spatial></tendon>\n</mujoco>\n";
    const std::string path = (std::filesystem::temp_directory_path() / "tavik_tendon_bench.xml").string();
    std::ofstream(path) << xml.str();
    char message[1000] = "";
    mjModel* model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
    std::filesystem::remove(path);
    if (model == nullptr) std::printf("MuJoCo refused the model: %s\n", message);
    return model;
}

Result RunMujoco(const LinkInertia& inertia) {
    Result result;
    mjModel* model = LoadMujocoModel(inertia);
    if (model == nullptr) return result;
    mjData* data = mj_makeData(model);
    for (int j = 0; j < model->nq; ++j) data->qpos[j] = kBend;
    const auto step = [&] {
        const double before = data->time;
        mj_step(model, data);
        if (data->time < before) ++result.resets;  // a reset puts the clock back
    };
    for (int s = 0; s < kSteps; ++s) step();
    mj_forward(model, data);
    result.tendonLength = data->ten_length[0];
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = Clock::now();
        for (int s = 0; s < kSteps; ++s) step();
        result.secondsPerStep = std::min(result.secondsPerStep, Since(start) / kSteps);
    }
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
    std::printf("  ours without the tendon:   %9.1f us/step\n", untied.secondsPerStep * 1e6);
    std::printf("  MuJoCo, one thread:        %9.1f us/step, %d resets, tendon %.4f m\n", mujoco.secondsPerStep * 1e6,
                mujoco.resets, mujoco.tendonLength);
    PrintRatio("tendon_chain_10", ours.secondsPerStep / mujoco.secondsPerStep, 1.0);
    return 0;
}
