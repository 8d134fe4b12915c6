// The same scene gives the same bits for any number of workers: every kind of actor, in contact and under
// constraints, stepped in contexts of 0, 1, 2 and 4 workers, compared through the captured state after each
// step; and a contact pass with few or no entities near anything, which runs partly on the calling thread.
#include "physics/skinned/soft_skinned_scenes.h"
#include "support/context_fixtures.h"
#include "support/cube_mesh.h"
#include "support/log_capture.h"

#include <tavik/actor.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/polyline_shape.h>
#include <tavik/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik::test::worker_count {


// A cube of n^3 cells, six tetrahedra a cell, centred on the origin.
ShapeHandle SoftCubeShape(Context& context, float size, int n, Error& error) {
    std::vector<float> nodes;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                for (const int c : {i, j, k}) nodes.push_back(size * (float(c) / float(n) - 0.5f));
    const auto node = [n](int i, int j, int k) { return i + (n + 1) * (j + (n + 1) * k); };
    const int paths[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
    std::vector<int> tets;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const auto corner = [&](int c) { return node(i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1)); };
                for (const auto& p : paths) tets.insert(tets.end(), {corner(0), corner(p[0]), corner(p[1]), corner(7)});
            }
    return context.CreateTetMeshShape(nodes, tets, error);
}

// A square plate of n x n cells, two triangles a cell, in the xz plane.
ShapeHandle PlateShape(Context& context, float size, int n, Error& error) {
    std::vector<float> nodes;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            for (const float c : {size * float(i) / float(n), 0.0f, size * float(j) / float(n)}) nodes.push_back(c);
    std::vector<int> triangles;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = i + (n + 1) * j, b = a + 1, c = a + n + 1, d = c + 1;
            triangles.insert(triangles.end(), {a, c, b, b, c, d});
        }
    return context.CreateTriMeshShape(nodes, triangles, error);
}

// Fills `scene` with a ground, a stack of three boxes, a thrown tumbling box, a soft cube dropped on the
// ground, a shell plate and a rod each held at one edge, a two-link articulated pendulum swinging into a box,
// a box hung from a pivot, and a soft forearm carried by its skeleton. The soft bodies are large enough for
// their assemblies and contact to be split into parallel tasks.
void Populate(Context& context, Scene& scene, Error& error) {
    RigidActorParams ground;
    ground.name = "ground";
    ground.isStatic = true;
    ground.shape = context.CreatePlaneShape({0, 1, 0}, 0, error);
    scene.CreateRigidActor(ground, error);

    const ShapeHandle box = CubeMesh(context, 0.2f, error);
    for (int i = 0; i < 3; ++i) {
        RigidActorParams b;
        b.name = "stack " + std::to_string(i);
        b.shape = box;
        b.worldFromLocal.translation = {0, 0.1f + 0.2f * float(i), 0};
        scene.CreateRigidActor(b, error);
    }
    RigidActorParams thrown;
    thrown.name = "thrown";
    thrown.shape = box;
    thrown.worldFromLocal.translation = {-0.6f, 0.5f, 0};
    thrown.linearVelocity = {1.5f, 1, 0};
    thrown.angularVelocity = {3, 5, -2};
    scene.CreateRigidActor(thrown, error);

    SoftActorParams soft;
    soft.name = "soft cube";
    soft.shape = SoftCubeShape(context, 0.3f, 3, error);
    soft.worldFromLocal.translation = {1, 0.3f, 0};
    soft.material.neoHookean.youngsModulus = 2e4f;
    soft.material.neoHookean.poissonRatio = 0.3f;
    soft.material.density = 1000;
    scene.CreateSoftActor(soft, error);

    experimental::ShellActorParams shell;
    shell.name = "plate";
    shell.shape = PlateShape(context, 0.4f, 4, error);
    shell.worldFromLocal.translation = {-1.5f, 1, 0};
    Actor* plate = experimental::CreateShellActor(&scene, shell, error);
    if (plate != nullptr) {
        std::vector<int32_t> held;
        std::vector<float> where;
        for (int j = 0; j <= 4; ++j) {
            held.push_back(5 * j);
            for (const float c : {-1.5f, 1.0f, 0.1f * float(j)}) where.push_back(c);
        }
        plate->AddBoundaryConditionNodesWorld(held, where, error);
    }

    std::vector<NdArray<float, 3>> line;
    for (int i = 0; i <= 10; ++i) line.push_back({0.05f * float(i), 0, 0});
    experimental::RodActorParams rod;
    rod.name = "rod";
    rod.shape = experimental::CreatePolylineShape(&context, line, {}, false, error);
    rod.worldFromLocal.translation = {0.5f, 1.2f, 1};
    Actor* hanging = experimental::CreateRodActor(&scene, rod, error);
    if (hanging != nullptr) {
        const int32_t pinned[3] = {0, 1, 2};
        const float support[3] = {0.5f, 1.2f, 1};
        hanging->AddBoundaryConditionDofsWorld(pinned, support, error);
    }

    ArticulatedActorParams arm;
    arm.name = "pendulum";
    const ShapeHandle link = CubeMesh(context, 0.1f, error);
    for (int i = 0; i < 2; ++i) {
        ArticulatedLinkParams l;
        l.name = i == 0 ? "upper" : "lower";
        l.parentLink = i - 1;
        l.shape = link;
        l.density = 1000;
        l.parentJointFromLink.translation = {0.15f, 0, 0};
        ArticulatedJointParams j;
        j.name = i == 0 ? "shoulder" : "elbow";
        j.type = ArticulatedJointType::Revolute;
        j.axis = {0, 0, 1};
        if (i == 1) j.parentLinkFromJoint.translation = {0.15f, 0, 0};
        arm.links.emplace_back(l);
        arm.joints.emplace_back(j);
    }
    arm.worldFromRoot.translation = {0, 0.9f, -1};
    scene.CreateArticulatedActor(arm, error);
    RigidActorParams target;
    target.name = "struck";
    target.shape = box;
    target.worldFromLocal.translation = {0.3f, 0.1f, -1};
    scene.CreateRigidActor(target, error);

    RigidActorParams hung;
    hung.name = "hung";
    hung.shape = box;
    hung.worldFromLocal.translation = {-1, 1.5f, -1};
    hung.angularVelocity = {0, 0, 4};
    Actor* bob = scene.CreateRigidActor(hung, error);
    if (bob != nullptr) {
        RigidPivotPositionConstraintParams pivot;
        pivot.actor = bob->GetHandle();
        pivot.localPosition = {0.1f, 0.1f, 0};
        pivot.targetPosition = {-0.9f, 1.6f, -1};
        scene.CreateRigidPivotPositionConstraint(pivot, error);
    }

    SoftSkinnedActorParams forearm;
    forearm.skeletonParams = ForearmSkeleton();
    forearm.skeletonParams.links[1].hasGravity = true;
    forearm.skeletonParams.worldFromRoot.translation = {1, 1, -1};
    SoftActorParams flesh;
    flesh.name = "flesh";
    flesh.shape = Register(static_cast<ContextImpl&>(context), ForearmShape(2, kElbowX, 0.3f, 0.04f, false));
    flesh.hasGravity = false;
    // the posed inertia is the elbow's: its shapeless links have no mass of their own
    flesh.hasInertia = false;
    flesh.material.neoHookean.youngsModulus = 2e5f;
    flesh.material.neoHookean.poissonRatio = 0.3f;
    forearm.softParams.emplace_back(flesh);
    forearm.softAttachLinks.emplace_back("forearm");
    forearm.hasGravity = true;
    forearm.hasInertia = true;
    scene.CreateSoftSkinnedActor(forearm, error);
}

// The captured state after each of `steps` steps of the populated scene in a context of `workers`, from
// `start` (a capture of the same scene) when it is not empty.
std::vector<std::vector<uint8_t>> StepStates(int workers, int steps, const std::vector<uint8_t>& start = {}) {
    Context* context = CreateContext(workers);
    Scene* scene = context->CreateScene("workers");
    Error error;
    Populate(*context, *scene, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    if (!start.empty()) scene->RestoreStateFromBytes(Span<const uint8_t>(start.data(), start.size()), error);
    std::vector<std::vector<uint8_t>> states;
    DynamicArray<uint8_t> bytes;
    for (int s = 0; s < steps && error.IsOK(); ++s) {
        scene->Step(0.01f);
        bytes.clear();
        scene->CaptureStateToBytes(bytes, error);
        states.emplace_back(bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    DestroyContext(context);
    return states;
}

// Each state of `states` equals the one of `reference` `offset` steps later, bit for bit.
void ExpectSameStates(const std::vector<std::vector<uint8_t>>& states,
                      const std::vector<std::vector<uint8_t>>& reference, size_t offset, const std::string& what) {
    ASSERT_EQ(states.size() + offset, reference.size()) << what;
    for (size_t s = 0; s < states.size(); ++s) {
        const std::vector<uint8_t>& expected = reference[s + offset];
        if (states[s] == expected) continue;
        const auto [mine, theirs] = std::mismatch(states[s].begin(), states[s].end(), expected.begin(), expected.end());
        FAIL() << what << ", step " << s + offset + 1 << ": " << states[s].size() << " bytes against "
               << expected.size() << ", first difference at byte " << (mine - states[s].begin());
    }
}

TEST(WorkerCount, EveryKindOfActorStepsToTheSameBitsForAnyWorkerCount) {
    constexpr int kSteps = 100;
    std::vector<std::vector<uint8_t>> reference;
    {
        // a well-posed scene: no actor block the solve cannot invert
        test::LogCapture log;
        reference = StepStates(0, kSteps);
        EXPECT_TRUE(log.Texts(LogChannel::Error).empty()) << log.Texts(LogChannel::Error).front();
    }
    ASSERT_EQ(reference.size(), size_t(kSteps));
    for (const int workers : {1, 2, 4})
        ExpectSameStates(StepStates(workers, kSteps), reference, 0, std::to_string(workers) + " workers");
    // a state captured without workers goes on the same with them, and the other way round
    constexpr size_t kCaptured = 49;
    ExpectSameStates(StepStates(2, kSteps - 50, reference[kCaptured]), reference, 50, "restored into 2 workers");
    const std::vector<std::vector<uint8_t>> withWorkers = StepStates(4, 50);
    ExpectSameStates(StepStates(0, kSteps - 50, withWorkers.back()), reference, 50, "captured with 4 workers");
}

// A chain of twelve boxes on spherical joints hanging in the air beside `resting` boxes on the ground:
// the contact pass of the chain alone has nothing to detect, and with resting boxes it has one or more
// entities with work. Returns the states after each of 20 steps and the lowest resting box's height.
std::vector<std::vector<uint8_t>> ChainBesideRestingBoxes(int workers, int resting, float& lowest) {
    Context* context = CreateContext(workers);
    Scene* scene = context->CreateScene("idle chain");
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    const ShapeHandle box = CubeMesh(*context, 0.1f, error);
    std::vector<Actor*> links, boxes;
    for (int i = 0; i < 12; ++i) {
        RigidActorParams link;
        link.layer = "chain";
        link.shape = box;
        link.worldFromLocal.translation = {0.2f * float(i), 5, 0};
        links.push_back(scene->CreateRigidActor(link, error));
    }
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    for (int i = 0; i + 1 < 12 && error.IsOK(); ++i) {
        RigidSphericalJointConstraintParams joint;
        joint.actorA = links[size_t(i)]->GetHandle();
        joint.actorB = links[size_t(i) + 1]->GetHandle();
        joint.localPosA = {0.1f, 0, 0};
        joint.localPosB = {-0.1f, 0, 0};
        scene->CreateRigidSphericalJointConstraint(joint, error);
    }
    for (int i = 0; i < resting; ++i) {
        RigidActorParams b;
        b.shape = box;
        b.worldFromLocal.translation = {0.5f * float(i), 0.05f, 2};
        boxes.push_back(scene->CreateRigidActor(b, error));
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    std::vector<std::vector<uint8_t>> states;
    DynamicArray<uint8_t> bytes;
    for (int s = 0; s < 20 && error.IsOK(); ++s) {
        scene->Step(0.01f);
        bytes.clear();
        scene->CaptureStateToBytes(bytes, error);
        states.emplace_back(bytes.begin(), bytes.end());
    }
    lowest = 1e9f;
    for (const Actor* b : boxes) lowest = std::min(lowest, b->GetRootTransform().translation[1]);
    EXPECT_TRUE(error.IsOK()) << error.message;
    DestroyContext(context);
    return states;
}

TEST(WorkerCount, MostlyIdleContactPassGivesTheSameBitsAndStillFindsContact) {
    for (const int resting : {0, 1, 3}) {
        float lowest = 0;
        const std::vector<std::vector<uint8_t>> reference = ChainBesideRestingBoxes(0, resting, lowest);
        ASSERT_EQ(reference.size(), 20u);
        // boxes left without contact would have fallen some 20 cm in 0.2 s
        if (resting > 0) { EXPECT_GT(lowest, 0.045f) << resting << " resting"; }
        for (const int workers : {1, 4}) {
            float lowestWithWorkers = 0;
            ExpectSameStates(ChainBesideRestingBoxes(workers, resting, lowestWithWorkers), reference, 0,
                             std::to_string(resting) + " resting, " + std::to_string(workers) + " workers");
        }
    }
}

}  // namespace tavik::test::worker_count
