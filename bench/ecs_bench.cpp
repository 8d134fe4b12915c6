// The entity registry and the system invokers beside hand-written code on the same data:
//   - a system with 3 required and 2 optional components run over 1e5 entities by the view
//     invoker, beside a hand-written loop over the same storages (the same leading storage, the
//     same membership tests, the same per-entity lookups, the same function body);
//   - registry get and try_get of one component for 1e5 entities, beside indexing a flat array.
// The required components are emplaced in three different shuffled orders (fixed seed), so the
// lookups are scattered as in a scene whose entities gained components at different times. The
// program ends with one RATIO line (our CPU time / peer CPU time, medians over repetitions) per pair.
#include <ecs/tavik_ecs_invoker.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavik;

struct CPosition {
    float x = 0, y = 0, z = 0;
};
struct CVelocity {
    float x = 0, y = 0, z = 0;
};
struct CMass {
    float inverse = 1;
};
struct CForce {
    float x = 0, y = 0, z = 0;
};
struct CDamping {
    float rate = 0;
};

constexpr int kEntities = 100000;
constexpr float kDt = 1e-3f;

// v += dt (f / m - d v); x += dt v
void Integrate(CPosition& position, CVelocity& velocity, const CMass& mass, const CForce* force,
               const CDamping* damping) {
    const float fx = force ? force->x : 0, fy = force ? force->y : -9.8f, fz = force ? force->z : 0;
    const float d = damping ? damping->rate : 0;
    velocity.x += kDt * (fx * mass.inverse - d * velocity.x);
    velocity.y += kDt * (fy * mass.inverse - d * velocity.y);
    velocity.z += kDt * (fz * mass.inverse - d * velocity.z);
    position.x += kDt * velocity.x;
    position.y += kDt * velocity.y;
    position.z += kDt * velocity.z;
}

// 1e5 entities with the three required components (each storage filled in its own shuffled
// order), a force on every second entity and a damping on every third.
struct Scene {
    entt::registry registry;
    std::vector<entt::entity> entities;
    std::vector<CPosition> flat;  // the positions again, indexed by entity index

    Scene() {
        for (int i = 0; i < kEntities; ++i) entities.push_back(registry.create());
        std::mt19937 random(12345);
        std::vector<entt::entity> order = entities;
        std::shuffle(order.begin(), order.end(), random);
        for (const entt::entity e : order) registry.emplace<CPosition>(e, float(entt::to_entity(e)), 0.0f, 0.0f);
        std::shuffle(order.begin(), order.end(), random);
        for (const entt::entity e : order) registry.emplace<CVelocity>(e);
        std::shuffle(order.begin(), order.end(), random);
        for (const entt::entity e : order) registry.emplace<CMass>(e, 0.5f);
        for (int i = 0; i < kEntities; i += 2) registry.emplace<CForce>(entities[i], 1.0f, 2.0f, 3.0f);
        for (int i = 0; i < kEntities; i += 3) registry.emplace<CDamping>(entities[i], 0.1f);
        flat.resize(kEntities);
        for (const entt::entity e : entities) flat[entt::to_entity(e)] = registry.get<CPosition>(e);
    }
};

Scene& GetScene() {
    static Scene s_scene;
    return s_scene;
}

void BM_InvokerViewLoop(benchmark::State& state) {
    Scene& scene = GetScene();
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker;
    for (auto _ : state) {
        invoker.InvokeForEachEntityInView(&Integrate, scene.registry);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}

void BM_HandWrittenLoop(benchmark::State& state) {
    Scene& scene = GetScene();
    entt::registry& registry = scene.registry;
    for (auto _ : state) {
        auto& positions = registry.storage<CPosition>();
        auto& velocities = registry.storage<CVelocity>();
        auto& masses = registry.storage<CMass>();
        // the smallest required storage leads, as in a view; all three hold every entity here
        for (const entt::entity e : positions) {
            if (!velocities.contains(e) || !masses.contains(e)) continue;
            const auto* forces = registry.try_storage<CForce>();
            const auto* dampings = registry.try_storage<CDamping>();
            Integrate(positions.get(e), velocities.get(e), masses.get(e), forces ? forces->try_get(e) : nullptr,
                      dampings ? dampings->try_get(e) : nullptr);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}

void BM_RegistryGet(benchmark::State& state) {
    Scene& scene = GetScene();
    for (auto _ : state) {
        float sum = 0;
        for (const entt::entity e : scene.entities) sum += scene.registry.get<CPosition>(e).x;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}

void BM_RegistryTryGet(benchmark::State& state) {
    Scene& scene = GetScene();
    for (auto _ : state) {
        float sum = 0;
        for (const entt::entity e : scene.entities)
            if (const CPosition* p = scene.registry.try_get<CPosition>(e)) sum += p->x;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}

void BM_FlatArray(benchmark::State& state) {
    Scene& scene = GetScene();
    for (auto _ : state) {
        float sum = 0;
        for (const entt::entity e : scene.entities) sum += scene.flat[entt::to_entity(e)].x;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}

BENCHMARK(BM_InvokerViewLoop)->Repetitions(15);
BENCHMARK(BM_HandWrittenLoop)->Repetitions(15);
BENCHMARK(BM_RegistryGet)->Repetitions(9);
BENCHMARK(BM_RegistryTryGet)->Repetitions(9);
BENCHMARK(BM_FlatArray)->Repetitions(9);

// Console output as usual; besides, the CPU time per iteration of every run, by name.
class MedianReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                _times[run.run_name.function_name].push_back(run.cpu_accumulated_time / double(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }
    // Median seconds per iteration of `name`; 0 when it did not run.
    double Median(const std::string& name) const {
        const auto found = _times.find(name);
        if (found == _times.end()) return 0.0;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

private:
    std::map<std::string, std::vector<double>> _times;
};

}  // namespace

int main(int argc, char** argv) {
    GetScene();  // the scene is built before timing starts
    // repetitions of ours and of the peer alternate in random order, so that a change of load
    // on a shared machine hits both; flags given on the command line come later and win
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const struct {
        const char* name;
        const char* ours;
        const char* peer;
        const char* goal;
    } pairs[] = {
        {"ecs_invoker_view_loop_3_required_2_optional_1e5", "BM_InvokerViewLoop", "BM_HandWrittenLoop", "1.1"},
        {"ecs_registry_get_vs_flat_array_1e5", "BM_RegistryGet", "BM_FlatArray", "none"},
        {"ecs_registry_try_get_vs_flat_array_1e5", "BM_RegistryTryGet", "BM_FlatArray", "none"},
    };
    for (const auto& pair : pairs) {
        const double ours = reporter.Median(pair.ours);
        const double peer = reporter.Median(pair.peer);
        if (ours > 0.0 && peer > 0.0)
            std::printf("RATIO %s %.2f (goal <= %s) [%.3g us / %.3g us]\n", pair.name, ours / peer, pair.goal,
                        ours * 1e6, peer * 1e6);
    }
    return 0;
}
