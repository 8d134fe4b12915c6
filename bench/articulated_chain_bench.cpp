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
// would include; the resets are counted and printed. Prints the time per step, our heap
// allocations per step once warm, and how far the two runs' last links end apart after 100 steps
// (the two schemes damp differently and a swinging chain is chaotic, so they part by more than
// rounding). The ratios are ours / MuJoCo of the time per step. MuJoCo 2.2 reads its XML with a
// nesting limit of 100 elements, so its chain has at most kMaxMujocoLinks links: the 100-link
// ratio is taken against MuJoCo's 96 links, which flatters MuJoCo a little.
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
#include <array>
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

constexpr double kDt = 0.01;
constexpr int kSteps = 100;
constexpr int kRepeats = 5;
constexpr float kLength = 0.4f, kWidth = 0.1f;
constexpr float kBend = 0.1f;  // rad, every joint at the start
constexpr float kJointDamping = 10.0f;  // N m s / rad, every joint
constexpr float kJointInertia = 0.5f;   // kg m^2, every joint
constexpr int kMaxMujocoLinks = 96;  // the deepest chain MuJoCo's XML reader takes

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Result {
    double secondsPerStep = 1e30;  // best of the repeats
    int resets = 0;                // MuJoCo's, over every step taken
    double allocationsPerStep = 0;
    std::array<double, 3> tip{};  // centre of the last link after the first 100 steps
};

struct LinkInertia {
    double mass = 0;
    double diagonal[3] = {};  // about the centre, box axes
    double gravity[3] = {};
};

// A closed box of side 1 around the origin as an OBJ file, every face wound outwards.
std::string WriteCubeObj() {
    const std::string path = (std::filesystem::temp_directory_path() / "tavik_articulated_bench_cube.obj").string();
    std::ofstream obj(path);
    for (int c = 0; c < 8; ++c)
        obj << "v " << ((c & 1) ? 0.5 : -0.5) << ' ' << ((c & 2) ? 0.5 : -0.5) << ' ' << ((c & 4) ? 0.5 : -0.5) << '\n';
    obj << "f 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\n";
    return path;
}

Result RunOurs(int n, LinkInertia& inertia) {
    Result result;
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("articulated chain");
    Error error;
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    const std::string path = WriteCubeObj();
    const ShapeHandle box = context->LoadShapeFromFile(path, {kLength, kWidth, kWidth}, TransformRT{}, error);
    std::filesystem::remove(path);
    ArticulatedActorParams params;
    params.name = "chain";
    for (int i = 0; i < n; ++i) {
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
    }
    Actor* chain = scene->CreateArticulatedActor(params, error);
    if (chain == nullptr || !error.IsOK()) {
        std::printf("could not create the chain: %s\n", error.message);
        DestroyContext(context);
        return result;
    }
    SceneImpl& impl = *static_cast<SceneImpl*>(scene);
    entt::registry& registry = impl.GetRegistry();
    const entt::entity actor = GetEntity(registry, chain->GetHandle(), error);
    const std::vector<float> bent(size_t(n), kBend);
    articulated::compound::SetArticulatedBodyPose(registry, actor, Span<const float>(bent), error);
    const std::vector<entt::entity> links(registry.get<CGroupMembers>(actor).actors.begin(),
                                          registry.get<CGroupMembers>(actor).actors.end());
    const Actor* first = impl.GetActor(MakeHandle<ActorHandle>(impl.GetHandle(), links.front()));
    const NdArray<float, 6> I = first->GetMomentOfInertia(error);  // (xx, xy, xz, yy, yz, zz)
    const NdArray<float, 3> g = scene->GetGravity();
    inertia = {first->GetMass(error), {I[0], I[3], I[5]}, {g[0], g[1], g[2]}};

    for (int s = 0; s < kSteps; ++s) scene->Step(kDt);
    const Actor* last = impl.GetActor(MakeHandle<ActorHandle>(impl.GetHandle(), links.back()));
    const TransformRT tip = last->GetCenterOfMassTransform(error);
    result.tip = {tip.translation[0], tip.translation[1], tip.translation[2]};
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

// Nested bodies, each with a hinge about z at its origin and its centre half a link further on.
mjModel* LoadMujocoModel(int n, const LinkInertia& inertia) {
    std::ostringstream xml;
    xml << "<mujoco>\n<compiler inertiafromgeom=\"false\" angle=\"radian\"/>\n"
        << "<option timestep=\"" << kDt << "\" gravity=\"" << inertia.gravity[0] << ' ' << inertia.gravity[1] << ' '
        << inertia.gravity[2] << "\" integrator=\"implicit\"><flag contact=\"disable\"/></option>\n<worldbody>\n";
    for (int i = 0; i < n; ++i)
        xml << "<body pos=\"" << (i == 0 ? 0.0f : kLength) << " 0 0\"><joint type=\"hinge\" axis=\"0 0 1\" damping=\""
            << kJointDamping << "\" armature=\"" << kJointInertia << "\"/>"
            << "<inertial pos=\"" << kLength / 2 << " 0 0\" mass=\"" << inertia.mass << "\" diaginertia=\""
            << inertia.diagonal[0] << ' ' << inertia.diagonal[1] << ' ' << inertia.diagonal[2] << "\"/>"
            << "<geom type=\"box\" pos=\"" << kLength / 2 << " 0 0\" size=\"" << kLength / 2 << ' ' << kWidth / 2
            << ' ' << kWidth / 2 << "\"/>\n";
    for (int i = 0; i < n; ++i) xml << "</body>";
    xml << "\n</worldbody>\n</mujoco>\n";
    const std::string path = (std::filesystem::temp_directory_path() / "tavik_articulated_bench.xml").string();
    std::ofstream(path) << xml.str();
    char message[1000] = "";
    mjModel* model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
    std::filesystem::remove(path);
    if (model == nullptr) std::printf("MuJoCo refused the model: %s\n", message);
    return model;
}

Result RunMujoco(int n, const LinkInertia& inertia) {
    Result result;
    n = std::min(n, kMaxMujocoLinks);
    mjModel* model = LoadMujocoModel(n, inertia);
    if (model == nullptr) return result;
    mjData* data = mj_makeData(model);
    for (int j = 0; j < model->nq; ++j) data->qpos[j] = kBend;
    // a reset puts the clock back
    const auto step = [&] {
        const double before = data->time;
        mj_step(model, data);
        if (data->time < before) ++result.resets;
    };
    for (int s = 0; s < kSteps; ++s) step();
    mj_kinematics(model, data);
    const mjtNum* tip = data->xipos + 3 * (model->nbody - 1);
    result.tip = {tip[0], tip[1], tip[2]};
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = Clock::now();
        for (int s = 0; s < kSteps; ++s) step();
        result.secondsPerStep = std::min(result.secondsPerStep, Since(start) / kSteps);
    }
    mj_deleteData(data);
    mj_deleteModel(model);
    return result;
}

void Compare(int n) {
    LinkInertia inertia;
    const Result ours = RunOurs(n, inertia);
    const Result mujoco = RunMujoco(n, inertia);
    double d2 = 0;
    for (size_t k = 0; k < 3; ++k) d2 += (ours.tip[k] - mujoco.tip[k]) * (ours.tip[k] - mujoco.tip[k]);
    std::printf("%d revolute links, mass %.3f kg, inertia (%.5f, %.5f, %.5f) kg m^2\n", n, inertia.mass,
                inertia.diagonal[0], inertia.diagonal[1], inertia.diagonal[2]);
    std::printf("  ours, calling thread only:     %9.1f us/step, %.2f heap allocations/step\n",
                ours.secondsPerStep * 1e6, ours.allocationsPerStep);
    std::printf("  MuJoCo, one thread:            %9.1f us/step (%d links), %d resets\n", mujoco.secondsPerStep * 1e6,
                std::min(n, kMaxMujocoLinks), mujoco.resets);
    if (n <= kMaxMujocoLinks)
        std::printf("  after %d steps the last links' centres are %.3e m apart (ours (%.4f, %.4f), MuJoCo (%.4f, "
                    "%.4f))\n",
                    kSteps, std::sqrt(d2), ours.tip[0], ours.tip[1], mujoco.tip[0], mujoco.tip[1]);
    PrintRatio("articulated_chain_" + std::to_string(n) + "_1thread", ours.secondsPerStep / mujoco.secondsPerStep,
               1.0);
}

}  // namespace

int main() {
    std::printf("MuJoCo %d (implicit); joints: damping %.1f N m s/rad, inertia %.2f kg m^2; time step %.3f s; time "
                "per step: best of %d runs of %d steps, after %d warm-up steps (ours: "
                "and %d more counting allocations)\n",
                mj_version(), kJointDamping, kJointInertia, kDt, kRepeats, kSteps, kSteps, kSteps);
    for (const int n : {10, 100}) Compare(n);
    return 0;
}
