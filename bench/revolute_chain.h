#pragma once
// The chain of revolute links the articulated benches share: boxes of 0.4 x 0.1 x 0.1 m (density
// 1000 kg/m^3) end to end along x, each on a revolute joint about z at its near end, the first on
// the world, every joint with the same viscous damping and inertia (MuJoCo's damping and armature)
// and bent to 0.1 rad at the start, stepped at 0.01 s; built as our articulated actor and as a
// MuJoCo model with our masses and principal inertias (implicit integrator, contact off).
#include "best_of_runs.h"
#include "cube_obj.h"
#include "heap_counter.h"

#include <articulated/tavik_articulated_pose.h>
#include <scene/tavik_scene.h>
#include <world/tavik_entity_handles.h>
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <mujoco/mujoco.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace revolute_chain {

constexpr double kDt = 0.01;
constexpr int kSteps = 100;
constexpr int kRepeats = 5;
constexpr float kLength = 0.4f, kWidth = 0.1f;
constexpr float kBend = 0.1f;           // rad, every joint at the start
constexpr float kJointDamping = 10.0f;  // N m s / rad, every joint
constexpr float kJointInertia = 0.5f;   // kg m^2, every joint

struct LinkInertia {
    double mass = 0;
    double diagonal[3] = {};  // about the centre, box axes
    double gravity[3] = {};
};

// A box of one link, loaded from a unit cube written under `name`.
inline tavik::ShapeHandle LoadLinkBox(tavik::Context& context, const std::string& name, tavik::Error& error) {
    const std::string path = WriteCubeObj(name);
    const tavik::ShapeHandle box = context.LoadShapeFromFile(path, {kLength, kWidth, kWidth}, tavik::TransformRT{}, error);
    std::filesystem::remove(path);
    return box;
}

// The n links and joints, in the layer "chain".
inline tavik::ArticulatedActorParams ChainParams(int n, tavik::ShapeHandle box) {
    tavik::ArticulatedActorParams params;
    params.name = "chain";
    for (int i = 0; i < n; ++i) {
        tavik::ArticulatedLinkParams link;
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {kLength / 2, 0, 0};
        link.shape = box;
        link.layer = "chain";
        link.density = 1000.0f;
        tavik::ArticulatedJointParams joint;
        joint.type = tavik::ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        joint.friction.viscous = kJointDamping;
        joint.inertia = kJointInertia;
        if (i > 0) joint.parentLinkFromJoint.translation = {kLength / 2, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    return params;
}

// Bends every joint of the chain to kBend and reads the first link's mass and inertia and the
// gravity; returns the link entities in order.
inline std::vector<tavik::entt::entity> Bend(tavik::Scene& scene, tavik::Actor& chain, int n, LinkInertia& inertia,
                                      tavik::Error& error) {
    using namespace tavik;
    SceneImpl& impl = static_cast<SceneImpl&>(scene);
    entt::registry& registry = impl.GetRegistry();
    const entt::entity actor = GetEntity(registry, chain.GetHandle(), error);
    const std::vector<float> bent(size_t(n), kBend);
    articulated::compound::SetArticulatedBodyPose(registry, actor, Span<const float>(bent), error);
    const std::vector<entt::entity> links(registry.get<CGroupMembers>(actor).actors.begin(),
                                          registry.get<CGroupMembers>(actor).actors.end());
    const Actor* first = impl.GetActor(MakeHandle<ActorHandle>(impl.GetHandle(), links.front()));
    const NdArray<float, 6> I = first->GetMomentOfInertia(error);  // (xx, xy, xz, yy, yz, zz)
    const NdArray<float, 3> g = scene.GetGravity();
    inertia = {first->GetMass(error), {I[0], I[3], I[5]}, {g[0], g[1], g[2]}};
    return links;
}

struct Timing {
    double secondsPerStep = 1e30;  // best of the repeats
    double allocationsPerStep = 0;
    double newtonIterationsPerStep = 0;  // over the warm-up steps
    int64_t stepsNotConverged = 0;       // of every step taken
    int64_t steps = 0;
};

// kSteps warm-up steps (then `afterWarmUp`), then kSteps more counting heap allocations: the
// figures of a chain before its timed runs.
inline Timing WarmUp(tavik::Scene& scene, const std::function<void()>& afterWarmUp) {
    Timing timing;
    int64_t iterations = 0;
    for (int s = 0; s < kSteps; ++s) {
        scene.Step(kDt);
        iterations += scene.GetSolverStats().maxNewtonIterations;
    }
    timing.newtonIterationsPerStep = double(iterations) / kSteps;
    afterWarmUp();
    timing.allocationsPerStep = double(heap_counter::AllocationsDuring([&] {
                                    for (int s = 0; s < kSteps; ++s) scene.Step(kDt);
                                })) /
                                kSteps;
    timing.steps = 2 * kSteps;
    return timing;
}

// The figures of a warmed-up chain after its kRepeats timed runs of kSteps, best `secondsPerStep`.
inline void AfterTimedRuns(const tavik::Scene& scene, double secondsPerStep, Timing& timing) {
    timing.secondsPerStep = secondsPerStep;
    timing.stepsNotConverged = scene.GetSolverStats().stepsNotConverged;
    timing.steps += int64_t(kSteps) * kRepeats;
}

// The MuJoCo model of n nested bodies, each with a hinge about z at its origin and its centre half
// a link further on; `inBody(i)` adds elements inside body i, `afterWorld` after the world body.
inline mjModel* LoadMujocoChain(int n, const LinkInertia& inertia, const std::function<std::string(int)>& inBody,
                                const std::string& afterWorld, const std::string& name, double dt = kDt,
                                const std::string& integrator = "implicit") {
    std::ostringstream xml;
    xml << "<mujoco>\n<compiler inertiafromgeom=\"false\" angle=\"radian\"/>\n"
        << "<option timestep=\"" << dt << "\" gravity=\"" << inertia.gravity[0] << ' ' << inertia.gravity[1] << ' '
        << inertia.gravity[2] << "\" integrator=\"" << integrator
        << "\"><flag contact=\"disable\"/></option>\n<worldbody>\n";
    for (int i = 0; i < n; ++i)
        xml << "<body pos=\"" << (i == 0 ? 0.0f : kLength) << " 0 0\"><joint type=\"hinge\" axis=\"0 0 1\" damping=\""
            << kJointDamping << "\" armature=\"" << kJointInertia << "\"/>"
            << "<inertial pos=\"" << kLength / 2 << " 0 0\" mass=\"" << inertia.mass << "\" diaginertia=\""
            << inertia.diagonal[0] << ' ' << inertia.diagonal[1] << ' ' << inertia.diagonal[2] << "\"/>"
            << "<geom type=\"box\" pos=\"" << kLength / 2 << " 0 0\" size=\"" << kLength / 2 << ' ' << kWidth / 2
            << ' ' << kWidth / 2 << "\"/>" << inBody(i) << '\n';
    for (int i = 0; i < n; ++i) xml << "</body>";
    xml << "\n</worldbody>\n" << afterWorld << "</mujoco>\n";
    const std::string path = TempPath(name);
    std::ofstream(path) << xml.str();
    char message[1000] = "";
    mjModel* model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
    std::filesystem::remove(path);
    if (model == nullptr) std::printf("MuJoCo refused the model: %s\n", message);
    return model;
}

// A MuJoCo chain bent to kBend, which owns its model and data; a step that resets the state puts
// the clock back and is counted into `resets`.
struct MujocoChain {
    mjModel* model = nullptr;
    mjData* data = nullptr;
    int resets = 0;

    explicit MujocoChain(mjModel* loaded) : model(loaded), data(loaded != nullptr ? mj_makeData(loaded) : nullptr) {
        if (data != nullptr)
            for (int j = 0; j < model->nq; ++j) data->qpos[j] = kBend;
    }
    ~MujocoChain() {
        if (data != nullptr) mj_deleteData(data);
        if (model != nullptr) mj_deleteModel(model);
    }
    MujocoChain(const MujocoChain&) = delete;
    MujocoChain& operator=(const MujocoChain&) = delete;

    bool Valid() const { return data != nullptr; }
    void operator()() {
        const double before = data->time;
        mj_step(model, data);
        if (data->time < before) ++resets;
    }
    void WarmUp() {
        for (int s = 0; s < kSteps; ++s) (*this)();
    }
};

}  // namespace revolute_chain
