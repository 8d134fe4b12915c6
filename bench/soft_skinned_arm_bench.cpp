// A soft arm of about 20,000 tetrahedra (a box 1.2 x 0.16 x 0.14 m of 42 x 10 x 8 cells, six
// tetrahedra each, density 1000 kg/m^3, Young's modulus 1 MPa) clamped at its root face, on a
// skeleton of 6 links of 0.2 m with a revolute joint about z at each near end: every node is
// skinned to the link it lies over, blended linearly into the next one over the link's far half.
// Ours: the soft skinned actor, posed gravity and inertia with the body's own (unposed) stress,
// beside the peer: the same soft body, clamped the same way, stepped alone with its own gravity,
// inertia and stress. Both at 0.01 s per step, best of the repeats, with no worker (one thread)
// and with 7 workers (8 threads); the ratio is skinned / alone at one thread: what the skeleton,
// the skinning and the chained coupling add to a step of the soft body. Also prints the Newton
// iterations per step of both at one thread, which the ratio follows as much as the linear solves.
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>
#include <tavik/soft_skinned_actor_params.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr int kCells[3] = {42, 10, 8};
constexpr float kSize[3] = {1.2f, 0.16f, 0.14f};
constexpr int kLinks = 6;
constexpr float kLinkLength = 0.2f;
constexpr double kDt = 0.01;
constexpr int kWarm = 3, kSteps = 10, kRepeats = 3, kAlternations = 3;

int Node(int i, int j, int k) { return (k * (kCells[1] + 1) + j) * (kCells[0] + 1) + i; }

// The box as a model: nodes, six tetrahedra per cell, the root face constrained, and the skinning.
ModelData ArmModel() {
    ModelData model;
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 4;
    SkinningData& skinning = mesh.skinning.emplace();
    skinning.weightsPerNode = 2;
    DynamicArray<int32_t>& constrained = model.constrainedNodes.emplace();
    for (int k = 0; k <= kCells[2]; ++k)
        for (int j = 0; j <= kCells[1]; ++j)
            for (int i = 0; i <= kCells[0]; ++i) {
                const float x = kSize[0] * float(i) / float(kCells[0]);
                mesh.coordinates.push_back(x);
                mesh.coordinates.push_back(kSize[1] * (float(j) / float(kCells[1]) - 0.5f));
                mesh.coordinates.push_back(kSize[2] * (float(k) / float(kCells[2]) - 0.5f));
                if (i == 0) constrained.push_back(Node(i, j, k));
                const int link = std::min(kLinks - 1, int(x / kLinkLength));
                const float along = x / kLinkLength - float(link);
                const float next = link + 1 < kLinks ? std::max(0.0f, 2 * along - 1) * 0.5f : 0.0f;
                skinning.indices.push_back(link);
                skinning.weights.push_back(1 - next);
                skinning.indices.push_back(std::min(link + 1, kLinks - 1));
                skinning.weights.push_back(next);
            }
    // the cube's six tetrahedra around its 0-7 diagonal
    static constexpr int kTets[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    for (int k = 0; k < kCells[2]; ++k)
        for (int j = 0; j < kCells[1]; ++j)
            for (int i = 0; i < kCells[0]; ++i)
                for (const auto& tet : kTets)
                    for (const int c : tet) mesh.connectivity.push_back(Node(i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1)));
    return model;
}

SoftActorParams Body(ShapeHandle shape) {
    SoftActorParams soft;
    soft.name = "flesh";
    soft.shape = shape;
    soft.material.neoHookean.youngsModulus = 1e6f;
    soft.material.neoHookean.poissonRatio = 0.3f;
    return soft;
}

ArticulatedActorParams Skeleton() {
    ArticulatedActorParams params;
    params.name = "arm";
    for (int i = 0; i < kLinks; ++i) {
        ArticulatedLinkParams link;
        link.name = ("link" + std::to_string(i)).c_str();
        link.parentLink = i - 1;
        link.mass = 1.0f;
        link.centerOfMass = NdArray<float, 3>{0.5f * kLinkLength, 0, 0};
        link.momentOfInertia = NdArray<float, 6>{0.01f, 0.01f, 0.01f, 0, 0, 0};
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        if (i > 0) joint.parentLinkFromJoint.translation = {kLinkLength, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    return params;
}

// What the timed steps of one configuration did.
struct Run {
    double seconds = -1;          // per step, best of the repeats; negative when the creation failed
    double newtonIterations = 0;  // per step, mean over the timed steps
    int64_t stepsNotConverged = 0;
};

Run TimePerStep(bool skinned, int workers) {
    Context* context = CreateContext(workers);
    Scene* scene = context->CreateScene("bench");
    Error error;
    const ShapeHandle shape = context->CreateModelShape(ArmModel(), error);
    Actor* actor = nullptr;
    if (skinned) {
        SoftSkinnedActorParams params;
        params.skeletonParams = Skeleton();
        SoftActorParams soft = Body(shape);
        soft.hasGravity = false;
        soft.hasInertia = false;
        params.softParams.emplace_back(soft);
        params.hasGravity = true;
        params.hasInertia = true;
        actor = scene->CreateSoftSkinnedActor(params, error);
    } else {
        actor = scene->CreateSoftActor(Body(shape), error);
        if (actor != nullptr) actor->AddPermanentBoundaryConditionsOnConstrainedNodes(error);
    }
    Run run;
    if (actor != nullptr && error.IsOK()) {
        for (int s = 0; s < kWarm; ++s) scene->Step(kDt);
        int iterations = 0;
        for (int r = 0; r < kRepeats; ++r) {
            double inSteps = 0;
            for (int s = 0; s < kSteps; ++s) {
                const Clock::time_point start = Clock::now();
                scene->Step(kDt);
                inSteps += std::chrono::duration<double>(Clock::now() - start).count();
                iterations += scene->GetSolverStats().maxNewtonIterations;
            }
            const double seconds = inSteps / kSteps;
            run.seconds = run.seconds < 0 ? seconds : std::min(run.seconds, seconds);
        }
        run.newtonIterations = double(iterations) / (kRepeats * kSteps);
        run.stepsNotConverged = scene->GetSolverStats().stepsNotConverged;
    } else {
        std::printf("creation failed: %s\n", error.message != nullptr ? error.message : "no actor");
    }
    DestroyContext(context);
    return run;
}

}  // namespace

int main() {
    std::printf("soft arm of %d tetrahedra on %d links\n", 6 * kCells[0] * kCells[1] * kCells[2], kLinks);
    // one-thread runs of the two alternate, so that the machine's load weighs on both alike; each
    // keeps its best
    Run skinned1 = TimePerStep(true, 0), alone1 = TimePerStep(false, 0);
    for (int r = 1; r < kAlternations; ++r) {
        const Run skinned = TimePerStep(true, 0), alone = TimePerStep(false, 0);
        if (skinned.seconds >= 0 && skinned.seconds < skinned1.seconds) skinned1 = skinned;
        if (alone.seconds >= 0 && alone.seconds < alone1.seconds) alone1 = alone;
    }
    const Run skinned8 = TimePerStep(true, 7), alone8 = TimePerStep(false, 7);
    for (const Run* run : std::initializer_list<const Run*>{&skinned1, &alone1, &skinned8, &alone8})
        if (run->seconds < 0) return 1;
    std::printf("1 thread:  skinned %.2f ms/step, alone %.2f ms/step\n", 1e3 * skinned1.seconds, 1e3 * alone1.seconds);
    std::printf("8 threads: skinned %.2f ms/step, alone %.2f ms/step (skinned / alone %.3f)\n", 1e3 * skinned8.seconds,
                1e3 * alone8.seconds, skinned8.seconds / alone8.seconds);
    std::printf(
        "Newton iterations per step (1 thread): skinned %.2f, alone %.2f; steps not converged: skinned %lld, "
        "alone %lld\n",
        skinned1.newtonIterations, alone1.newtonIterations, static_cast<long long>(skinned1.stepsNotConverged),
        static_cast<long long>(alone1.stepsNotConverged));
    PrintRatio("skinned_arm_vs_soft_alone_1thread", skinned1.seconds / alone1.seconds, 1.3);
    return 0;
}
