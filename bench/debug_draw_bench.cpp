// The debug draw's Collect of one surface wireframe of 1e5 vertices (a triangulated grid, some
// 3e5 edges) drawn in an actor's turned and shifted root frame, beside a plain loop that writes
// the same line vertices (each edge's two points, rotated and shifted, and their colour) into
// arrays sized once. Both write every vertex of every Collect; the program ends in one RATIO line
// (our CPU time / the loop's, medians over repetitions).
#include "recording_reporter.h"

#include <debug_draw/tavik_debug_draw.h>
#include <world/tavik_common_components.h>

#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace tavik;

constexpr int kSide = 317;  // kSide x (kSide - 1) = 100,172 vertices
constexpr DebugDrawColor kWhite{255, 255, 255, 255};

struct Wireframe {
    std::unique_ptr<TriangularMesh> mesh;
    TransformRT root{{0.1f, 0.2f, 0.3f, std::sqrt(1.0f - 0.14f)}, {1, 2, 3}};
    entt::registry registry;
    std::unique_ptr<DebugDrawInternal> draw;
    // the loop's output, sized once like the collector's kept arrays
    std::vector<NdArray<float, 3>> positions;
    std::vector<DebugDrawColor> colors;

    Wireframe() {
        std::vector<NdArray<float, 3>> x;
        std::vector<NdArray<int, 3>> triangles;
        const int rows = kSide - 1;
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < kSide; ++i) x.push_back({0.01f * float(i), 0.01f * float(j), 0.001f * float((i * j) % 7)});
        for (int j = 0; j + 1 < rows; ++j)
            for (int i = 0; i + 1 < kSide; ++i) {
                const int a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
                triangles.push_back({a, b, d});
                triangles.push_back({a, d, c});
            }
        mesh = std::make_unique<TriangularMesh>(x, triangles);
        draw = DebugDrawInternal::Create(registry);
        const entt::entity e = registry.create();
        registry.emplace<TagFullyInitialized>(e);
        registry.emplace<CRootTransform>(e).worldFromLocal = root;
        DebugDrawSystem wire;
        wire.name = "wireframe";
        wire.drawLocal = [this](entt::registry&, entt::entity, DebugDrawCollector& out) {
            out.AddEdges(mesh->GetActiveNodeCoordinates(), mesh->GetEdgesActiveNodes(), kWhite, TransformRT{});
        };
        draw->RegisterSystem<TagFullyInitialized>(std::move(wire));
        draw->FinalizeSystems();
        draw->SetSystemEnabled(0, true);
        draw->SetEnabled(true);
        positions.resize(2 * mesh->GetEdgesActiveNodes().size());
        colors.resize(positions.size());
    }
};

Wireframe& GetWireframe() {
    static Wireframe s_wireframe;
    return s_wireframe;
}

void BM_DebugDrawCollect(benchmark::State& state) {
    Wireframe& w = GetWireframe();
    for (auto _ : state) {
        const DebugDrawOutput out = w.draw->Collect();
        benchmark::DoNotOptimize(out.linePositions.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.positions.size()));
}

void BM_PlainLoop(benchmark::State& state) {
    Wireframe& w = GetWireframe();
    const Span<const NdArray<float, 3>> x = w.mesh->GetActiveNodeCoordinates();
    const Span<const NdArray<int, 2>> edges = w.mesh->GetEdgesActiveNodes();
    for (auto _ : state) {
        // the rotation matrix once, then R p + t per vertex
        const NdArray<float, 3, 3> R = QuaternionToMatrix(w.root.rotation);
        const NdArray<float, 3>& t = w.root.translation;
        for (size_t i = 0; i < edges.size(); ++i)
            for (int end = 0; end < 2; ++end) {
                const NdArray<float, 3>& p = x[size_t(edges[i][end])];
                NdArray<float, 3>& out = w.positions[2 * i + size_t(end)];
                for (int k = 0; k < 3; ++k) out[k] = ((R[k][0] * p[0] + R[k][1] * p[1]) + R[k][2] * p[2]) + t[k];
                w.colors[2 * i + size_t(end)] = kWhite;
            }
        benchmark::DoNotOptimize(w.positions.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.positions.size()));
}

BENCHMARK(BM_DebugDrawCollect)->Repetitions(11);
BENCHMARK(BM_PlainLoop)->Repetitions(11);

}  // namespace

int main(int argc, char** argv) {
    GetWireframe().draw->Collect();  // sized once before timing, as a running scene's collector is
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    tavik_bench::RecordingReporter reporter;
    if (!tavik_bench::RunBenchmarks(int(args.size()), args.data(), reporter)) return 1;
    tavik_bench::PrintComparisons(
        reporter, {{"debug_draw_collect_1e5_vs_plain_loop", "BM_DebugDrawCollect", "BM_PlainLoop", 2.0}},
        [](const tavik_bench::Comparison&, double ours, double peer) {
            std::printf("Collect %.3g ms, plain loop %.3g ms per wireframe\n", ours * 1e3, peer * 1e3);
        });
    return 0;
}
