#pragma once
// Scenes of free boxes solved by the eight-lane batch and by the per-island solve, compared step
// by step: the serial tests run them without workers, the threads tests on four.
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_stage_end.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <step/tavik_rigid_batch.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>
#include <world/tavik_island_solver_stats.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/integration/integration_utils.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/rigid_state_bits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test::rigid_lane_scenes {

struct Options {
    IntegrationMethod method = IntegrationMethod::BackwardEuler;
    int workers = 0;
    bool perIsland = false;
    float spin = 1.0f;  // scales every box's angular velocity
    bool ground = false;  // a static ground plane with one box resting on it
    bool oneIsland = false;  // every body forced into one island
    bool turnedShape = false;  // the boxes' mesh turned within their frame: an inertia with products
};

// `mesh` turned by 40 degrees about (1, 2, 3) / |(1, 2, 3)|.
inline std::shared_ptr<TriangularMesh> TurnedMesh(const TriangularMesh& mesh) {
    const double angle = 40.0 * M_PI / 180.0, c = std::cos(angle), s = std::sin(angle), n = std::sqrt(14.0);
    const double a[3] = {1 / n, 2 / n, 3 / n};
    std::vector<NdArray<float, 3>> x;
    for (const NdArray<float, 3>& p : mesh.GetCoordinates()) {
        // Rodrigues: p cos + (a x p) sin + a (a . p)(1 - cos)
        const double d = a[0] * p[0] + a[1] * p[1] + a[2] * p[2];
        const double cross[3] = {a[1] * p[2] - a[2] * p[1], a[2] * p[0] - a[0] * p[2], a[0] * p[1] - a[1] * p[0]};
        NdArray<float, 3> q;
        for (int k = 0; k < 3; ++k) q[k] = float(p[k] * c + cross[k] * s + a[k] * d * (1 - c));
        x.push_back(q);
    }
    std::vector<NdArray<int, 3>> triangles;
    for (int t = 0; t < mesh.GetNumElements(); ++t) triangles.push_back(mesh.GetTriangle(t));
    return std::make_shared<TriangularMesh>(x, triangles);
}

class LaneScene {
public:
    explicit LaneScene(const Options& options) : _owner(options.workers), _options(options) {
        _scene = static_cast<SceneImpl*>(_owner.context->CreateScene("lanes"));
        SolverParams solver = _scene->GetSolverParams();
        solver.integrationMethod = options.method;
        Error error;
        _scene->SetSolverParams(solver, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        rigid_batch::SetPerIslandSolve(_scene->GetRegistry(), options.perIsland);
        _scene->SetForceSingleIsland(options.oneIsland);
        const std::shared_ptr<TriangularMesh> box = test::BoxSurface({0.1f, 0.15f, 0.2f});
        _box = test::Register(_owner.Impl(), test::MeshShape(options.turnedShape ? *TurnedMesh(*box) : *box));
        if (options.ground) {
            AddGroundPlane(*_owner.context, *_scene);
            RigidActorParams resting;
            resting.name = "resting";
            resting.shape = _box;
            resting.density = 1000.0f;
            resting.worldFromLocal.translation = {0, 0.15f, -10.0f};
            _actors.push_back(_scene->CreateRigidActor(resting, error));
            EXPECT_TRUE(error.IsOK()) << error.message;
        }
    }

    // A box 5 m from the others, high above any ground, thrown and spun by amounts that depend on i.
    void Add(int i) {
        RigidActorParams params;
        params.name = "box" + std::to_string(i);
        params.shape = _box;
        params.density = 1000.0f + 50.0f * float(i % 4);
        params.worldFromLocal.translation = {5.0f * float(i % 6), 20.0f + 5.0f * float(i / 6), 0};
        const float n = std::sqrt(0.01f * float((i % 3) * (i % 3)) + 0.04f + 1.0f);
        params.worldFromLocal.rotation = Quaternion{0.1f * float(i % 3) / n, 0.0f, 0.2f / n, 1.0f / n};
        params.linearVelocity = NdArray<float, 3>{0.3f * float(i % 3), 1.0f, -0.2f * float(i % 5)};
        const float s = _options.spin;
        params.angularVelocity =
            NdArray<float, 3>{s * (1.0f + 0.5f * float(i % 4)), -2.0f * s, s * (0.7f * float(i % 2) + 3.0f)};
        Error error;
        _actors.push_back(_scene->CreateRigidActor(params, error));
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    // A box at rest with its centre of mass at `at`, unturned.
    const Actor* AddAtRest(const NdArray<float, 3>& at) {
        RigidActorParams params;
        params.name = "at rest";
        params.shape = _box;
        params.density = 1000.0f;
        params.worldFromLocal.translation = at;
        Error error;
        _actors.push_back(_scene->CreateRigidActor(params, error));
        EXPECT_TRUE(error.IsOK()) << error.message;
        return _actors.back();
    }
    // A box placed as Add places it, thrown at `speed` m/s and spun at `turn` rad/s, each along a
    // fixed direction.
    void AddThrown(int i, float speed, float turn) {
        RigidActorParams params;
        params.name = "thrown" + std::to_string(i);
        params.shape = _box;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {5.0f * float(i % 6), 20.0f + 5.0f * float(i / 6), 0};
        params.linearVelocity = NdArray<float, 3>{0.6f * speed, 0.8f * speed, 0};
        params.angularVelocity = NdArray<float, 3>{2.0f / 7 * turn, 3.0f / 7 * turn, 6.0f / 7 * turn};
        Error error;
        _actors.push_back(_scene->CreateRigidActor(params, error));
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    // The first thrown box goes.
    void RemoveOne() {
        const auto it = _options.ground ? _actors.begin() + 1 : _actors.begin();
        _scene->DestroyActor((*it)->GetHandle());
        _actors.erase(it);
    }
    // A static box 100 m from the others; made before them, it holds the first places of the
    // storages they share.
    void AddFarStatic() {
        RigidActorParams params;
        params.name = "far static";
        params.shape = _box;
        params.isStatic = true;
        params.worldFromLocal.translation = {-100.0f, 0, 0};
        Error error;
        _static = _scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    // Box i's velocities set anew, as an application sets them between steps.
    void Throw(int i, const NdArray<float, 3>& linear, const NdArray<float, 3>& angular) {
        Error error;
        _actors[size_t(i)]->SetVelocity(linear, angular, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    void RemoveFarStatic() {
        _scene->DestroyActor(_static->GetHandle());
        _static = nullptr;
    }
    void Step() { _scene->Step(0.01); }
    void SetMethod(IntegrationMethod method) {
        SolverParams solver = _scene->GetSolverParams();
        solver.integrationMethod = method;
        Error error;
        _scene->SetSolverParams(solver, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    SceneImpl& Scene() { return *_scene; }

    // Every box's centre-of-mass pose and velocities.
    std::vector<float> State() {
        std::vector<float> values;
        for (const Actor* actor : _actors) {
            const std::array<float, 13> state = RigidStateValues(_scene->GetRegistry(), Entity(actor));
            values.insert(values.end(), state.begin(), state.end());
        }
        return values;
    }
    std::vector<uint32_t> StateBits() {
        std::vector<uint32_t> bits;
        AppendBits(State(), bits);
        return bits;
    }
    // Every box's frame as the application sees it.
    std::vector<uint32_t> FrameBits() {
        const entt::registry& registry = _scene->GetRegistry();
        std::vector<uint32_t> bits;
        for (const Actor* actor : _actors) {
            const TransformRT& x = registry.get<CRootTransform>(Entity(actor)).worldFromLocal;
            AppendBits(std::array{x.translation[0], x.translation[1], x.translation[2], x.rotation.x, x.rotation.y,
                                  x.rotation.z, x.rotation.w},
                       bits);
        }
        return bits;
    }
    // Every box's previous frame and step bounds.
    std::vector<uint32_t> PreviousFrameAndBoundsBits() {
        const entt::registry& registry = _scene->GetRegistry();
        std::vector<uint32_t> bits;
        for (const Actor* actor : _actors) {
            const entt::entity e = Entity(actor);
            const TransformRT& x = registry.get<CRootTransform>(e).worldFromLocalPrev;
            const CConservativeStepBounds& bounds = registry.get<CConservativeStepBounds>(e);
            AppendBits(std::array{x.translation[0], x.translation[1], x.translation[2], x.rotation.x, x.rotation.y,
                                  x.rotation.z, x.rotation.w, bounds.min[0], bounds.min[1], bounds.min[2],
                                  bounds.max[0], bounds.max[1], bounds.max[2]},
                       bits);
        }
        return bits;
    }
    // Every box's velocities kept for the getters, then what its step-end velocity keeps by the
    // keeping rule (linear, angular): the two halves are equal once a step has ended.
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> KeptAndStepEndVelocityBits() {
        const entt::registry& registry = _scene->GetRegistry();
        std::pair<std::vector<uint32_t>, std::vector<uint32_t>> out;
        for (const Actor* actor : _actors) {
            const entt::entity e = Entity(actor);
            const CPrevRigidVelocity& kept = registry.get<CPrevRigidVelocity>(e);
            CPrevRigidVelocity rule;
            rigid::KeepStepEndVelocity(registry.get<CTimeIntegratorState>(e),
                                       registry.get<CRigidVel<TimeStep::Current>>(e), rule);
            for (const CPrevRigidVelocity* v : {&kept, static_cast<const CPrevRigidVelocity*>(&rule)})
                AppendBits(std::array{v->linearVelocity[0], v->linearVelocity[1], v->linearVelocity[2],
                                      v->angularVelocity[0], v->angularVelocity[1], v->angularVelocity[2]},
                           v == &kept ? out.first : out.second);
        }
        return out;
    }
    // Every box's current and stage-start frames, and the same from its centre-of-mass poses as the
    // pose conversion gives them.
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> FramesAndPoseFrames() {
        const entt::registry& registry = _scene->GetRegistry();
        std::pair<std::vector<uint32_t>, std::vector<uint32_t>> out;
        const auto append = [](const TransformRT& x, std::vector<uint32_t>& bits) {
            AppendBits(std::array{x.translation[0], x.translation[1], x.translation[2], x.rotation.x, x.rotation.y,
                                  x.rotation.z, x.rotation.w},
                       bits);
        };
        for (const Actor* actor : _actors) {
            const entt::entity e = Entity(actor);
            const CRootTransform& root = registry.get<CRootTransform>(e);
            append(root.worldFromLocal, out.first);
            append(root.worldFromLocalStageStart, out.first);
            const Simd<float, 4>& centre = registry.get<CRigidBodyInertia>(e).centerOfMass;
            TransformRT current, stageStart;
            rigid::RigidStateToRootTransform(centre, registry.get<CRigidState<TimeStep::Current>>(e).value, current);
            rigid::RigidStateToRootTransform(centre, registry.get<CRigidState<TimeStep::StageStart>>(e).value,
                                             stageStart);
            append(current, out.second);
            append(stageStart, out.second);
        }
        return out;
    }
    // Each box's step status and its island's stage statistics (iterations, line-search trials).
    std::vector<int> Statuses() {
        const entt::registry& registry = _scene->GetRegistry();
        std::vector<int> out;
        for (const Actor* actor : _actors) {
            const entt::entity e = Entity(actor);
            if (registry.all_of<TagStaticActor>(e)) continue;
            out.push_back(int(registry.get<CConvergenceStatus>(e).stepStatus));
            const entt::entity island = registry.get<CIslandMemberInfo>(e).island;
            for (const StageSolverStats& stage : registry.get<CIslandSolverStats>(island).stageStats) {
                out.push_back(stage.numIterations);
                out.push_back(stage.numLineSearchIterations);
            }
        }
        return out;
    }
    SolverStats Stats() { return _scene->GetSolverStats(); }

private:
    static entt::entity Entity(const Actor* actor) {
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }

    test::ContextOwner _owner;
    Options _options;
    SceneImpl* _scene = nullptr;
    ShapeHandle _box;
    std::vector<Actor*> _actors;
    Actor* _static = nullptr;
};

constexpr IntegrationMethod kMethods[] = {
    IntegrationMethod::BackwardEuler, IntegrationMethod::BDF2,   IntegrationMethod::BDF3,
    IntegrationMethod::DIRK22,        IntegrationMethod::DIRK23, IntegrationMethod::DIRK33,
    IntegrationMethod::SymplecticDIRK12, IntegrationMethod::SymplecticDIRK22,
};

// Relative difference of two states, each entry against the larger of its magnitude and 1.
inline float RelativeDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]) / std::max({1.0f, std::abs(a[i]), std::abs(b[i])}));
    return a.size() == b.size() ? worst : INFINITY;
}

// Where the batch's and the per-island solve's statuses part: every box's step status is the same
// in both, and a stage's iteration or line-search count parts by one at most, which `parted`
// counts. A free body's velocity keeps the last bits of its solve's increments (what its pose's
// rounding left out of the move), where the two solves' 6 x 6 factorisations round apart, so a stage
// that ends on the edge of its stop test may take one more iteration in one of them.
inline void ExpectStatusesAgree(const std::vector<int>& batched, const std::vector<int>& perIsland, size_t perBox,
                                int& parted) {
    ASSERT_EQ(batched.size(), perIsland.size());
    for (size_t i = 0; i < batched.size(); ++i) {
        if (batched[i] == perIsland[i]) continue;
        EXPECT_NE(i % perBox, size_t(0)) << "a box's step status parts at entry " << i;
        EXPECT_EQ(std::abs(batched[i] - perIsland[i]), 1) << "entry " << i;
        ++parted;
    }
}

// The batch agrees with the per-island solve within float rounding: a few units after one step
// (slow spins agree to the bit), grown over 100 steps of fast spin, whose rotation about a box's
// middle axis is unstable, to some thousand times that: which way the rounding first went decides
// how far, 7.6e-4 with a set rate read as a sine, 2.0e-3 with it set as a turn at that rate.
inline constexpr float kFirstStepAgreement = 2e-6f;
// Stage counts that part by one over such a run, at most.
inline constexpr int kMostPartedCounts = 2;
inline constexpr float kAgreement = 3e-3f;

// Eleven boxes (a full batch and a partial one), a twelfth created at step 30 and one destroyed
// at step 60, over 100 steps: the batch beside the per-island solve, for every method and a slow
// and a fast spin (boxes turned within their frame, whose inertia has products, at one spin); the
// statuses and statistics are the same.
inline void ExpectBatchAgreesWithPerIsland(int workers, bool turnedShape = false) {
    const std::vector<float> spins = turnedShape ? std::vector<float>{1.0f} : std::vector<float>{0.05f, 1.0f, 5.0f};
    for (const IntegrationMethod method : kMethods)
        for (const float spin : spins) {
            SCOPED_TRACE(testing::Message() << "method " << int(method) << ", spin " << spin << ", " << workers
                                            << " workers" << (turnedShape ? ", turned boxes" : ""));
            Options options{method, workers, false, spin};
            options.turnedShape = turnedShape;
            LaneScene batched(options);
            options.perIsland = true;
            LaneScene perIsland(options);
            for (LaneScene* scene : {&batched, &perIsland})
                for (int i = 0; i < 11; ++i) scene->Add(i);
            float worst = 0;
            int parted = 0;
            const size_t perBox = 1 + 2 * size_t(GetTimeIntegratorParams(method).numStages);
            for (int s = 0; s < 100; ++s) {
                for (LaneScene* scene : {&batched, &perIsland}) {
                    if (s == 30) scene->Add(11);
                    if (s == 60) scene->RemoveOne();
                    scene->Step();
                }
                const float difference = RelativeDifference(batched.State(), perIsland.State());
                if (s == 0) {
                    ASSERT_LE(difference, kFirstStepAgreement);
                }
                worst = std::max(worst, difference);
                ASSERT_LE(worst, kAgreement) << "step " << s;
                ExpectStatusesAgree(batched.Statuses(), perIsland.Statuses(), perBox, parted);
                EXPECT_EQ(batched.Stats().convergenceStatus, perIsland.Stats().convergenceStatus);
            }
            // of some 1100 box steps and their stages
            EXPECT_LE(parted, kMostPartedCounts);
        }
}

// Boxes turning more than a quarter radian a step (past the half-angle series of the increments)
// beside slow ones, and boxes just under and just over the speed and turn below which a stage
// starts from the body's pose, in the same lane batches, for a one- and a two-stage method, an
// island each and all in one: the batch agrees with the per-island solve (with an island each,
// from the first step and with the same statuses, iterations and line searches), and every box's
// frames are its centre-of-mass poses moved by its centre of mass, to the bit.
inline void ExpectFastTurnsAndRestAgree(int workers) {
    // (m/s, rad/s); the thresholds are 0.001 and 0.01
    constexpr float kThrows[12][2] = {{0, 0},        {0.0009f, 0.009f}, {0.0011f, 0}, {0, 0.011f},
                                      {0.5f, 1},     {1, 30},           {2, 45},      {0.2f, 60},
                                      {0.0009f, 40}, {1, 0.009f},       {0.3f, 3},    {0, 26}};
    for (const IntegrationMethod method : {IntegrationMethod::BackwardEuler, IntegrationMethod::DIRK22}) {
        for (const bool oneIsland : {false, true}) {
            SCOPED_TRACE(testing::Message() << "method " << int(method) << (oneIsland ? ", one island, " : ", ")
                                            << workers << " workers");
            LaneScene batched({method, workers, false, 1.0f, false, oneIsland});
            LaneScene perIsland({method, workers, true, 1.0f, false, oneIsland});
            for (LaneScene* scene : {&batched, &perIsland})
                for (int i = 0; i < 12; ++i) scene->AddThrown(i, kThrows[i][0], kThrows[i][1]);
            float worst = 0;
            for (int s = 0; s < 20; ++s) {
                batched.Step();
                perIsland.Step();
                const float difference = RelativeDifference(batched.State(), perIsland.State());
                if (s == 0 && !oneIsland) {
                    ASSERT_LE(difference, kFirstStepAgreement);
                }
                worst = std::max(worst, difference);
                ASSERT_LE(worst, kAgreement) << "step " << s;
                if (!oneIsland) { EXPECT_EQ(batched.Statuses(), perIsland.Statuses()) << "step " << s; }
                EXPECT_EQ(batched.Stats().convergenceStatus, perIsland.Stats().convergenceStatus) << "step " << s;
                for (LaneScene* scene : {&batched, &perIsland}) {
                    const auto [frames, fromPoses] = scene->FramesAndPoseFrames();
                    ASSERT_EQ(frames, fromPoses) << "step " << s;
                }
            }
        }
    }
}

// A box resting on a static ground takes the per-island solve while the free ones batch: the
// scene agrees with the per-island solve of every box.
inline void ExpectContactBesideBatchAgrees(int workers) {
    LaneScene batched({IntegrationMethod::BackwardEuler, workers, false, 1.0f, true});
    LaneScene perIsland({IntegrationMethod::BackwardEuler, workers, true, 1.0f, true});
    for (LaneScene* scene : {&batched, &perIsland})
        for (int i = 0; i < 9; ++i) scene->Add(i);
    for (int s = 0; s < 100; ++s) {
        batched.Step();
        perIsland.Step();
        ASSERT_LE(RelativeDifference(batched.State(), perIsland.State()), kAgreement) << "step " << s;
    }
    // the resting box stays on the ground
    EXPECT_NEAR(batched.State()[1], 0.15f, 2e-3f);
}

// Nineteen boxes forced into one island (two full batches and a partial one), a twentieth created
// at step 30 and one destroyed at step 60: the lanes, one body each, beside the per-island solve of
// the whole system, whose Newton stops on the residual of every body at once, so the two agree
// within the solver's tolerance rather than to the bit. The island's statistics keep one entry per
// stage; with a box resting on a ground in the island, the island takes the per-island solve. Each
// box keeps its step-end velocity to the bit either way.
inline void ExpectOneIslandAgreesWithPerIsland(int workers) {
    for (const IntegrationMethod method :
         {IntegrationMethod::BackwardEuler, IntegrationMethod::BDF3, IntegrationMethod::DIRK22})
        for (const float spin : {1.0f, 5.0f}) {
            SCOPED_TRACE(testing::Message()
                         << "method " << int(method) << ", spin " << spin << ", " << workers << " workers");
            LaneScene batched({method, workers, false, spin, false, true});
            LaneScene perIsland({method, workers, true, spin, false, true});
            for (LaneScene* scene : {&batched, &perIsland})
                for (int i = 0; i < 19; ++i) scene->Add(i);
            float worst = 0;
            for (int s = 0; s < 100; ++s) {
                for (LaneScene* scene : {&batched, &perIsland}) {
                    if (s == 30) scene->Add(19);
                    if (s == 60) scene->RemoveOne();
                    scene->Step();
                }
                worst = std::max(worst, RelativeDifference(batched.State(), perIsland.State()));
                ASSERT_LE(worst, kAgreement) << "step " << s;
                for (LaneScene* scene : {&batched, &perIsland}) {
                    const auto [kept, stepEnd] = scene->KeptAndStepEndVelocityBits();
                    ASSERT_EQ(kept, stepEnd) << "step " << s;
                }
                EXPECT_EQ(batched.Stats().convergenceStatus, perIsland.Stats().convergenceStatus) << "step " << s;
                EXPECT_GT(batched.Stats().maxNewtonIterations, 0);
            }
        }
    LaneScene batched({IntegrationMethod::BackwardEuler, workers, false, 1.0f, true, true});
    LaneScene perIsland({IntegrationMethod::BackwardEuler, workers, true, 1.0f, true, true});
    for (LaneScene* scene : {&batched, &perIsland})
        for (int i = 0; i < 9; ++i) scene->Add(i);
    for (int s = 0; s < 50; ++s) {
        batched.Step();
        perIsland.Step();
        ASSERT_EQ(batched.StateBits(), perIsland.StateBits()) << "step " << s;
    }
}

// The scene's method changes between steps, from three stages to one and to two: each island's
// statistics hold one entry per stage of the method it last stepped with, the same iterations and
// line-search trials as the per-island solve's.
inline void ExpectStageStatisticsFollowTheMethod(int workers) {
    LaneScene batched({IntegrationMethod::DIRK33, workers, false, 1.0f});
    LaneScene perIsland({IntegrationMethod::DIRK33, workers, true, 1.0f});
    for (LaneScene* scene : {&batched, &perIsland})
        for (int i = 0; i < 11; ++i) scene->Add(i);
    const struct {
        IntegrationMethod method;
        size_t stages;
    } phases[] = {
        {IntegrationMethod::DIRK33, 3}, {IntegrationMethod::BackwardEuler, 1}, {IntegrationMethod::DIRK22, 2}};
    for (const auto& phase : phases) {
        SCOPED_TRACE(testing::Message() << "method " << int(phase.method) << ", " << workers << " workers");
        for (LaneScene* scene : {&batched, &perIsland}) scene->SetMethod(phase.method);
        for (int s = 0; s < 5; ++s) {
            batched.Step();
            perIsland.Step();
            const std::vector<int> statuses = batched.Statuses();
            // per box: its status, then iterations and line-search trials per stage
            ASSERT_EQ(statuses.size(), 11 * (1 + 2 * phase.stages)) << "step " << s;
            EXPECT_EQ(statuses, perIsland.Statuses()) << "step " << s;
        }
    }
}

// Two runs of the batch on the same worker count end in the same bits.
inline void ExpectBatchRepeats(int workers) {
    for (const IntegrationMethod method : {IntegrationMethod::BackwardEuler, IntegrationMethod::BDF3}) {
        SCOPED_TRACE(testing::Message() << "method " << int(method) << ", " << workers << " workers");
        LaneScene first({method, workers, false, 2.0f});
        LaneScene second({method, workers, false, 2.0f});
        for (LaneScene* scene : {&first, &second})
            for (int i = 0; i < 19; ++i) scene->Add(i);
        for (int s = 0; s < 100; ++s) {
            first.Step();
            second.Step();
            ASSERT_EQ(first.StateBits(), second.StateBits()) << "step " << s;
        }
    }
}

// Boxes 1 to 18 step to the same bits whether box 0 was with them until it was destroyed at step
// 30 (its storages then move the last box's components into its place) or was never there: each
// lane reads its body where the body's components are now, in islands of one body and in one
// island of all.
inline void ExpectRemovalLeavesTheOthersBits(int workers) {
    for (const bool oneIsland : {false, true}) {
        SCOPED_TRACE(testing::Message() << (oneIsland ? "one island" : "an island each") << ", " << workers
                                        << " workers");
        LaneScene withFirst({IntegrationMethod::BackwardEuler, workers, false, 2.0f, false, oneIsland});
        LaneScene without({IntegrationMethod::BackwardEuler, workers, false, 2.0f, false, oneIsland});
        for (int i = 0; i < 19; ++i) withFirst.Add(i);
        for (int i = 1; i < 19; ++i) without.Add(i);
        for (int s = 0; s < 60; ++s) {
            if (s == 30) withFirst.RemoveOne();
            withFirst.Step();
            without.Step();
            if (s >= 30) { ASSERT_EQ(withFirst.StateBits(), without.StateBits()) << "step " << s; }
        }
    }
}

// A static box far from the others, made first, destroyed at step 30: its storages move the last
// box's components into its places, and every box still steps, and its frame follows, to the bit
// of a scene where the static box stays.
inline void ExpectStaticRemovalLeavesTheBoxesBits(int workers) {
    for (const bool oneIsland : {false, true}) {
        SCOPED_TRACE(testing::Message() << (oneIsland ? "one island" : "an island each") << ", " << workers
                                        << " workers");
        LaneScene removed({IntegrationMethod::BackwardEuler, workers, false, 2.0f, false, oneIsland});
        LaneScene kept({IntegrationMethod::BackwardEuler, workers, false, 2.0f, false, oneIsland});
        for (LaneScene* scene : {&removed, &kept}) {
            scene->AddFarStatic();
            for (int i = 0; i < 19; ++i) scene->Add(i);
        }
        for (int s = 0; s < 60; ++s) {
            if (s == 30) removed.RemoveFarStatic();
            removed.Step();
            kept.Step();
            ASSERT_EQ(removed.StateBits(), kept.StateBits()) << "step " << s;
            ASSERT_EQ(removed.FrameBits(), kept.FrameBits()) << "step " << s;
        }
    }
}

// A static box far from the others, made after them: in a scene of free boxes only the pre-step
// runs its per-body rigid passes (velocity forms, step bounds, increments, kept frames) chunk by
// chunk in one loop, beside a static one by one, and only the lane batches keep the step-end
// velocities, beside a static the post-step too. Every box steps to the same bits either way, also
// after velocities set between steps, for `count` boxes (256 and more spread over the workers),
// and keeps its step-end velocity to the bit.
inline void ExpectFreeBoxesStepAsBesideAStatic(int workers, int count, int steps) {
    SCOPED_TRACE(testing::Message() << count << " boxes, " << workers << " workers");
    LaneScene alone({IntegrationMethod::BackwardEuler, workers, false, 2.0f});
    LaneScene beside({IntegrationMethod::BackwardEuler, workers, false, 2.0f});
    for (LaneScene* scene : {&alone, &beside})
        for (int i = 0; i < count; ++i) scene->Add(i);
    beside.AddFarStatic();
    for (int s = 0; s < steps; ++s) {
        if (s == steps / 2)
            for (LaneScene* scene : {&alone, &beside})
                for (int i = 0; i < count; i += 7)
                    scene->Throw(i, {0.5f, 2.0f, -1.0f}, {3.0f, -1.0f, 0.5f * float(i % 5)});
        alone.Step();
        beside.Step();
        ASSERT_EQ(alone.StateBits(), beside.StateBits()) << "step " << s;
        ASSERT_EQ(alone.FrameBits(), beside.FrameBits()) << "step " << s;
        ASSERT_EQ(alone.PreviousFrameAndBoundsBits(), beside.PreviousFrameAndBoundsBits()) << "step " << s;
        const auto [kept, stepEnd] = alone.KeptAndStepEndVelocityBits();
        ASSERT_EQ(kept, stepEnd) << "step " << s;
        ASSERT_EQ(kept, beside.KeptAndStepEndVelocityBits().first) << "step " << s;
    }
}

}  // namespace tavik::test::rigid_lane_scenes
