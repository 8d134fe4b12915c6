// Capture and restore of a scene's state (10,000 rigid bodies, about 1e6 floats of captured state)
// into a reused array, beside memcpy of as many bytes on one thread (the floor: no peer library
// captures our scene's state). The scene is measured in a context with the default workers, as an
// application makes it, and then in one without workers.
#include "ratio_line.h"

#include <capture/tavik_capture.h>
#include <capture/tavik_capture_records.h>
#include <ecs/tavik_ecs_registry.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>

#include <benchmark/benchmark.h>
#include <typlex/type_info.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tavik;

constexpr int kBodies = 10000;

std::unique_ptr<TriangularMesh> Cube() {
    std::vector<NdArray<float, 3>> x;
    for (int i = 0; i < 8; ++i) x.push_back({i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
    const std::vector<NdArray<int, 3>> triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                                    {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return std::make_unique<TriangularMesh>(x, triangles);
}

struct BodiesScene {
    explicit BodiesScene(int numWorkerThreads) : context(CreateContext(numWorkerThreads)) {
        scene = static_cast<SceneImpl*>(context->CreateScene("capture"));
        Error error;
        const ShapeHandle shape = static_cast<ContextImpl*>(context)->RegisterShape(
            std::make_shared<TriangularMeshShape>(Cube(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), error);
        for (int i = 0; i < kBodies; ++i) {
            RigidActorParams params;
            params.shape = shape;
            params.worldFromLocal.translation = {float(i % 100) * 2, 10, float(i / 100) * 2};
            scene->CreateRigidActor(params, error);
        }
        scene->Step(0.01);
        if (!error.IsOK()) std::printf("could not make the scene: %s\n", error.message);
    }
    ~BodiesScene() { DestroyContext(context); }
    Context* context;
    SceneImpl* scene = nullptr;
};

// The scene being measured and its blob; one context at a time, so that the calling thread is
// bound to that context's scheduler.
struct Measured {
    explicit Measured(int numWorkerThreads) : bodies(numWorkerThreads) {
        // the array is reused: one capture sizes it before the timing
        Error error;
        capture::CaptureState(bodies.scene->GetRegistry(), blob, error);
    }
    BodiesScene bodies;
    DynamicArray<uint8_t> blob;
};

// What each captured component type holds in its storage beside what its record writes: the
// bytes a capture and a restore walk to move the blob's bytes.
void PrintFootprint(const entt::registry& registry, const DynamicArray<uint8_t>& blob) {
    capture::records::CaptureHeader header{};
    std::memcpy(&header, blob.data(), sizeof(header));
    size_t at = sizeof(header);
    uint64_t storageBytes = 0;
    uint64_t recordBytes = 0;
    for (int r = 0; r < header.numCtxComponents + header.numComponents; ++r) {
        capture::records::ComponentHeader record{};
        std::memcpy(&record, blob.data() + at, sizeof(record));
        at += sizeof(record) + record.dataSize;
        if (r < header.numCtxComponents) continue;
        const ecs::ComponentTypeInfo* info = ecs::TryGetComponentTypeInfo(registry, Typlex::TypeId{record.typeId});
        const Typlex::TypeInfo& type = *info->reflectionInfo;
        const uint64_t held = type.sizeInBytes * record.numEntities;
        storageBytes += held;
        recordBytes += record.dataSize;
        std::printf("  %-48s %6u values: storage %8llu bytes, record %8u bytes\n", type.nameWithNamespace,
                    record.numEntities, static_cast<unsigned long long>(held), record.dataSize);
    }
    std::printf("storages hold %llu bytes (in the values themselves) to write %llu bytes of records\n",
                static_cast<unsigned long long>(storageBytes), static_cast<unsigned long long>(recordBytes));
}

Measured* g_measured = nullptr;

Measured& Bodies() { return *g_measured; }
DynamicArray<uint8_t>& Blob() { return g_measured->blob; }

void BM_Capture(benchmark::State& state) {
    DynamicArray<uint8_t>& blob = Blob();
    Error error;
    for (auto _ : state) {
        blob.clear();
        capture::CaptureState(Bodies().bodies.scene->GetRegistry(), blob, error);
        benchmark::DoNotOptimize(blob.data());
    }
    if (!error.IsOK()) state.SkipWithError(error.message);
    state.counters["bytes"] = double(blob.size());
}

void BM_Restore(benchmark::State& state) {
    const DynamicArray<uint8_t>& blob = Blob();
    Error error;
    for (auto _ : state) {
        capture::RestoreState(Bodies().bodies.scene->GetRegistry(), Span<const uint8_t>(blob.data(), blob.size()), error);
        benchmark::ClobberMemory();
    }
    if (!error.IsOK()) state.SkipWithError(error.message);
}

void BM_Memcpy(benchmark::State& state) {
    const size_t n = Blob().size();
    std::vector<uint8_t> from(n, 1);
    std::vector<uint8_t> to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration, named after `prefix` and the benchmark.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times.push_back({prefix + run.benchmark_name(), run.GetAdjustedRealTime()});
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const char* name) const {
        for (const auto& [n, t] : times)
            if (n == name) return t;
        return 0;
    }
    std::vector<std::pair<std::string, double>> times;
    std::string prefix;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    int numThreads = 0;
    size_t numBytes = 0;
    {
        Measured withWorkers(-1);
        g_measured = &withWorkers;
        numThreads = withWorkers.bodies.context->GetNumThreads();
        numBytes = withWorkers.blob.size();
        PrintFootprint(withWorkers.bodies.scene->GetRegistry(), withWorkers.blob);
        collector.prefix = "workers/";
        benchmark::RunSpecifiedBenchmarks(&collector, "BM_Capture|BM_Memcpy|BM_Restore");
    }
    {
        Measured oneThread(0);
        g_measured = &oneThread;
        collector.prefix = "one thread/";
        benchmark::RunSpecifiedBenchmarks(&collector, "BM_Capture|BM_Restore");
    }
    g_measured = nullptr;
    const double memcpy = collector.Time("workers/BM_Memcpy");
    std::printf("blob of %d rigid bodies: %zu bytes; %d worker threads in the default context\n", kBodies, numBytes,
                numThreads);
    PrintRatio("capture_1e6_floats_vs_memcpy", collector.Time("workers/BM_Capture") / memcpy, 1.0);
    PrintRatio("restore_1e6_floats_vs_memcpy", collector.Time("workers/BM_Restore") / memcpy, 1.5);
    PrintRatio("capture_1e6_floats_one_thread_vs_memcpy", collector.Time("one thread/BM_Capture") / memcpy, 1.5);
    PrintRatio("restore_1e6_floats_one_thread_vs_memcpy", collector.Time("one thread/BM_Restore") / memcpy, 2.0);
    benchmark::Shutdown();
    return 0;
}
