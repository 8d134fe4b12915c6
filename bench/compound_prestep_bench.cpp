// The scene pre-step with automatic compounds: a chain of 10,001 free rigid bodies joined by
// 10,000 spherical joints (made through the scene's constraint frame with a record-only
// initializer, so that only the compound bookkeeping is measured), far apart so that no contact
// joins them. Timed, each on a fresh chain:
//   - first: the pre-step that forms the one compound of all 10,001 bodies;
//   - after_every_10th_destroyed: every tenth joint destroyed, then the pre-step that dissolves the
//     compound and forms the 1,000 compounds of ten bodies again, with their layouts;
//   - steady: a pre-step with no membership change (the rest of the pre-step's cost).
// No library keeps this bookkeeping in a form to compare against, so the program prints the
// figure against its budget (50 ms) rather than a ratio to a peer.
#include "ratio_line.h"

#include <constraint/tavik_constraint.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_scene.h>
#include <step/tavik_step.h>

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr int kJoints = 10000;
constexpr double kBudgetSeconds = 0.050;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A scene with the chain and its joints, nothing placed yet.
struct Chain {
    Chain() : context(CreateContext(0)), scene(static_cast<SceneImpl*>(context->CreateScene("chain"))) {
        Error error;
        // a 20 cm cube
        float corners[8 * 3];
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 3; ++k) corners[3 * c + k] = (c >> k & 1) ? 0.1f : -0.1f;
        const int triangles[12 * 3] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                       2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
        const ShapeHandle cube = context->CreateTriMeshShape(corners, triangles, error);
        std::vector<Actor*> bodies;
        for (int i = 0; i <= kJoints; ++i) {
            RigidActorParams params;
            params.shape = cube;
            params.density = 1000.0f;
            params.worldFromLocal.translation = {10.0f * float(i), 0, 0};
            bodies.push_back(scene->CreateRigidActor(params, error));
        }
        if (!error.IsOK()) {
            std::printf("could not create the bodies: %s\n", error.message);
            return;
        }
        for (int i = 0; i < kJoints; ++i) {
            const entt::entity a = Entity(bodies[size_t(i)]), b = Entity(bodies[size_t(i) + 1]);
            joints.push_back(scene->CreateConstraintImpl(
                // the creation frame adds the rest (the sparsity cache, the compound tags)
                [a, b](entt::registry& reg, entt::entity e, Error&) {
                    reg.emplace<CConstraintInfo>(
                        e, CConstraintInfo(reg, ConstraintType::RigidSphericalJoint, {a, b},
                                           {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}}, {{}, {}}, ConstraintParams{}));
                },
                error));
        }
        if (!error.IsOK()) std::printf("could not create the chain: %s\n", error.message);
    }
    ~Chain() { DestroyContext(context); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    static entt::entity Entity(const Actor* actor) {
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }
    // seconds of one pre-step
    double PreStep() {
        // as a step of 0.01 s after one of the same length
        CSceneTime& time = *scene->GetRegistry().ctx().find<CSceneTime>();
        time._deltaSeconds = time._deltaSecondsPrev = 0.01;
        const auto start = Clock::now();
        PreStepEcs(scene->GetRegistry());
        return Since(start);
    }
    void DestroyEveryTenth() {
        for (size_t i = 0; i < joints.size(); i += 10) scene->DestroyConstraint(joints[i]);
    }

    Context* context;
    SceneImpl* scene;
    std::vector<Constraint*> joints;
};

std::vector<double> g_afterDestroyed;

void BM_FirstPreStep(benchmark::State& state) {
    for (auto _ : state) {
        Chain chain;
        state.SetIterationTime(chain.PreStep());
    }
}

void BM_PreStepAfterEveryTenthDestroyed(benchmark::State& state) {
    for (auto _ : state) {
        Chain chain;
        chain.PreStep();
        chain.DestroyEveryTenth();
        const double seconds = chain.PreStep();
        g_afterDestroyed.push_back(seconds);
        state.SetIterationTime(seconds);
    }
}

void BM_SteadyPreStep(benchmark::State& state) {
    Chain chain;
    chain.PreStep();
    chain.DestroyEveryTenth();
    chain.PreStep();
    for (auto _ : state) state.SetIterationTime(chain.PreStep());
}

BENCHMARK(BM_FirstPreStep)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreStepAfterEveryTenthDestroyed)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyPreStep)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_afterDestroyed.empty()) return 0;
    std::sort(g_afterDestroyed.begin(), g_afterDestroyed.end());
    const double median = g_afterDestroyed[g_afterDestroyed.size() / 2];
    std::printf("prestep_1e4_joints_every_10th_destroyed %.2f ms (median of %zu; budget %.0f ms)\n", 1e3 * median,
                g_afterDestroyed.size(), 1e3 * kBudgetSeconds);
    PrintRatio("prestep_1e4_joints_every_10th_destroyed_over_50ms_budget", median / kBudgetSeconds, 1.0);
    return 0;
}
