// Capture and restore of a scene's state (10,000 rigid bodies, about 1e6 floats of captured state)
// into a reused array, beside memcpy of as many bytes on one thread (the floor: no peer library
// captures our scene's state). The scene is measured in a context with the default workers, as an
// application makes it, and then in one without workers. Each is timed as the best of runs that
// alternate capture, memcpy and restore, as the stepping benchmarks take the best of their runs.
#include "best_of_runs.h"
#include "ratio_line.h"

#include <capture/tavik_capture.h>
#include <capture/tavik_capture_records.h>
#include <ecs/tavik_ecs_registry.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>

#include <benchmark/benchmark.h>
#include <typlex/byte_plan.h>
#include <typlex/type_info.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tavik;

constexpr int kBodies = 10000;
constexpr int kRuns = 30;
constexpr int kCallsPerRun = 20;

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
    uint64_t checkedBytes = 0;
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
        // a record whose values no byte can refuse is read once by the restore, the others twice
        const bool checked = Typlex::BytePlan::Of(type).UncheckedObjectBytes() == 0;
        checkedBytes += checked ? record.dataSize : 0;
        std::printf("  %-48s %6u values: storage %8llu bytes, record %8u bytes%s\n", type.nameWithNamespace,
                    record.numEntities, static_cast<unsigned long long>(held), record.dataSize,
                    checked ? ", values checked" : "");
    }
    std::printf("storages hold %llu bytes (in the values themselves) to write %llu bytes of records, %llu of them "
                "in records whose values have checks\n",
                static_cast<unsigned long long>(storageBytes), static_cast<unsigned long long>(recordBytes),
                static_cast<unsigned long long>(checkedBytes));
}

// The best and the mean of the runs of one measure, in seconds per call.
struct Runs {
    void Add(double seconds) {
        best = std::min(best, seconds);
        sum += seconds;
        ++count;
    }
    double Mean() const { return count ? sum / count : 0; }
    double best = 1e30;
    double sum = 0;
    int count = 0;
};

struct Measures {
    Runs capture;
    Runs memcpy;
    Runs restore;
};

// Capture, memory copy and restore of the scene's blob, timed in alternated runs so that the
// machine's load falls on all three alike; each keeps its best run.
Measures Measure(Measured& measured) {
    entt::registry& registry = measured.bodies.scene->GetRegistry();
    DynamicArray<uint8_t>& blob = measured.blob;
    const size_t n = blob.size();
    std::vector<uint8_t> from(n, 1);
    std::vector<uint8_t> to(n);
    Error error;
    const auto capture = [&] {
        blob.clear();
        capture::CaptureState(registry, blob, error);
        benchmark::DoNotOptimize(blob.data());
        benchmark::ClobberMemory();
    };
    const auto copy = [&] {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    };
    const auto restore = [&] {
        capture::RestoreState(registry, Span<const uint8_t>(blob.data(), blob.size()), error);
        benchmark::ClobberMemory();
    };
    // one call of each first, untimed, so that pages and caches are warm
    capture();
    copy();
    restore();
    Measures measures;
    for (int r = 0; r < kRuns; ++r) {
        measures.capture.Add(SecondsPerCallOfRun(kCallsPerRun, capture));
        measures.memcpy.Add(SecondsPerCallOfRun(kCallsPerRun, copy));
        measures.restore.Add(SecondsPerCallOfRun(kCallsPerRun, restore));
    }
    if (!error.IsOK()) std::printf("capture or restore failed: %s\n", error.message);
    return measures;
}

void PrintMeasures(const char* context, const Measures& measures) {
    const auto line = [&](const char* name, const Runs& runs) {
        std::printf("%-12s %-8s best %.4f ms, mean of runs %.4f ms\n", context, name, runs.best * 1e3,
                    runs.Mean() * 1e3);
    };
    line("capture", measures.capture);
    line("memcpy", measures.memcpy);
    line("restore", measures.restore);
}

}  // namespace

int main() {
    std::printf("time per call: best of %d alternated runs of %d calls each of capture, memcpy and restore\n", kRuns,
                kCallsPerRun);
    Measures workers;
    Measures oneThread;
    int numThreads = 0;
    size_t numBytes = 0;
    {
        Measured withWorkers(-1);
        numThreads = withWorkers.bodies.context->GetNumThreads();
        numBytes = withWorkers.blob.size();
        PrintFootprint(withWorkers.bodies.scene->GetRegistry(), withWorkers.blob);
        workers = Measure(withWorkers);
    }
    {
        Measured withoutWorkers(0);
        oneThread = Measure(withoutWorkers);
    }
    PrintMeasures("workers", workers);
    PrintMeasures("one thread", oneThread);
    std::printf("blob of %d rigid bodies: %zu bytes; %d worker threads in the default context\n", kBodies, numBytes,
                numThreads);
    // each side against the memory copy timed beside it
    PrintRatio("capture_1e6_floats_vs_memcpy", workers.capture.best / workers.memcpy.best, 1.0);
    PrintRatio("restore_1e6_floats_vs_memcpy", workers.restore.best / workers.memcpy.best, 1.5);
    PrintRatio("capture_1e6_floats_one_thread_vs_memcpy", oneThread.capture.best / oneThread.memcpy.best, 1.5);
    PrintRatio("restore_1e6_floats_one_thread_vs_memcpy", oneThread.restore.best / oneThread.memcpy.best, 2.0);
    return 0;
}
