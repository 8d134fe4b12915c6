// The contact kernels on eight lanes beside plain scalar loops of the same formulas (no external
// library computes these penalty and friction forms; the scalar loop is the floor a compiler
// gives), one thread, on the same prebuilt inputs:
//   - 1e6 contacts through ComputeCollisionResponseRange with Coulomb and viscous friction and
//     normal damping, energy, force and derivative, for gradient targets 0 and 1;
//   - 1e6 points against a plane, a sphere and an oriented box, about a third of them contacts;
//   - 1e5 points on a 0.2 m box's top face within 5 mm of its edges (where rigid corner samples
//     sit) against the box's default grid field: the sharp-edge reading, scalar, beside the
//     eight-lane trilinear search it stands in for (the reference here is that search).
// The program ends with one RATIO line per pair: our time / the scalar loop's (medians of CPU time).
#include "ratio_line.h"
#include <tavik_core/contact/contact_reference.h>
#include <tavik_core/contact/contact_response.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_sharp_edges.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <benchmark/benchmark.h>

#include "recording_reporter.h"

#include <cstdio>
#include <random>
#include <vector>

namespace {

using tavik::NdArray;
using V3 = NdArray<float, 3>;

constexpr int kContacts = 1000000;
constexpr int kPoints = 1000000;

// contacts over a tilted plane, penetrating inside and beyond the smoothing zone, sticking and
// sliding
const tavik::ContactDetectionResult& Contacts() {
    static const tavik::ContactDetectionResult result = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-1, 1);
        tavik::ContactDetectionResult r;
        const V3 n{0.36f, 0.48f, 0.8f};
        for (int i = 0; i < kContacts; ++i) {
            const V3 pr{0.01f * u(rng), 0.01f * u(rng), 0.01f * u(rng)};
            const V3 p{pr[0] + 3e-4f * u(rng), pr[1] + 3e-4f * u(rng), pr[2] + 3e-4f * u(rng)};
            r.sampleIndices.emplace_back(i);
            r.positions.emplace_back(p);
            r.referencePositions.emplace_back(pr);
            r.sdfInfo.distances.emplace_back(0.006f * u(rng) - 0.005f);
            r.sdfInfo.gradients.emplace_back(n);
        }
        return r;
    }();
    return result;
}

tavik::ContactParams Friction() {
    tavik::ContactParams params;
    params.coulombFrictionCoefficient = 0.5f;
    params.viscousFrictionCoefficient = 0.1f;
    params.normalViscousDampingCoefficient = 0.05f;
    return params;
}

template <int32_t G, bool kOurs>
void BM_Response(benchmark::State& state) {
    const tavik::ContactDetectionResult& q = Contacts();
    const tavik::ContactParams params = Friction();
    const tavik::ContactEvalConfig config;
    tavik::CollisionResponseResult out;
    out.ResizeNoInit(kContacts, true, true, true);
    for (auto _ : state) {
        if constexpr (kOurs)
            tavik::ComputeCollisionResponseRange<G>({0, kContacts}, q, params, config, 0.01f, true, true, true, out);
        else
            tavik::detail::ComputeCollisionResponseReference<G>({0, kContacts}, q, params, config, 0.01f, true, true, true, out);
        benchmark::DoNotOptimize(out.dforce.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}

// points in a cube of side 4 around the colliders; a third of them within reach
const std::vector<V3>& Points() {
    static const std::vector<V3> points = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-2, 2);
        std::vector<V3> p(kPoints);
        for (V3& x : p) x = {u(rng), u(rng), u(rng)};
        return p;
    }();
    return points;
}

const tavik::TransformRT kPose{tavik::Normalize(tavik::Quaternion{0.1f, -0.2f, 0.3f, 0.9f}), {0.1f, 0.2f, -0.1f}};

template <typename Collider, bool kOurs>
void Search(benchmark::State& state, const Collider& collider) {
    const std::vector<V3>& points = Points();
    const tavik::Span<const V3> span(points.data(), points.size());
    tavik::ContactDetectionParams params;
    params.contactDistance = 0.01f;
    tavik::DynamicArray<int> indices;
    tavik::DynamicArray<V3> positions;
    tavik::SdfInfo sdfInfo;
    bool unit = false;
    for (auto _ : state) {
        if constexpr (kOurs)
            tavik::FindPointContactsT(span, &collider, params, kPose, indices, positions, sdfInfo, unit);
        else
            tavik::detail::FindPointContactsReference(span, &collider, params, kPose, indices, positions, sdfInfo, unit);
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.counters["contacts"] = double(indices.size());
    state.SetItemsProcessed(state.iterations() * kPoints);
}

template <bool kOurs>
void BM_PointSearchPlane(benchmark::State& state) {
    // the lower third of the cube
    Search<tavik::Plane, kOurs>(state, tavik::Plane{{0, 1, 0}, -0.7f});
}

template <bool kOurs>
void BM_PointSearchSphere(benchmark::State& state) {
    Search<tavik::Sphere, kOurs>(state, tavik::Sphere{{0, 0, 0}, 1.65f});
}

template <bool kOurs>
void BM_PointSearchBox(benchmark::State& state) {
    tavik::Obb box;
    box.transform.rotation = {tavik::Simd<float, 4>::Set(0.8f, -0.6f, 0, 0), tavik::Simd<float, 4>::Set(0.6f, 0.8f, 0, 0),
                              tavik::Simd<float, 4>::Set(0, 0, 1, 0)};
    box.halfExtents = tavik::Simd<float, 4>::Set(1.4f, 1.4f, 1.4f, 0);
    Search<tavik::Obb, kOurs>(state, box);
}

// the 0.2 m box's field at the default settings (six cells of 35 mm an axis)
const tavik::GridSdf& BoxGrid() {
    static const tavik::GridSdf grid = [] {
        const float h = 0.1f;
        std::vector<V3> x;
        for (int i = 0; i < 8; ++i) x.push_back({i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h});
        // every face wound outwards
        const std::vector<NdArray<int, 3>> t = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
                                                {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
        tavik::Error error;
        tavik::GridSdf built(std::make_shared<tavik::TriangularMesh>(x, t), tavik::GridSdfParams{}, error);
        if (!error.IsOK()) std::printf("box grid: %s\n", error.message);
        return built;
    }();
    return grid;
}

constexpr int kEdgePoints = 100000;

const std::vector<V3>& EdgePoints() {
    static const std::vector<V3> points = [] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0, 1);
        std::vector<V3> p(kEdgePoints);
        for (V3& x : p) {
            // along one of the four edges, up to 5 mm in, from 1.5 mm under the face to 1 mm over it
            const float along = 0.2f * u(rng) - 0.1f, in = 0.1f - 0.005f * u(rng);
            const float y = 0.1f + 0.0025f * u(rng) - 0.0015f, sign = u(rng) < 0.5f ? -1.0f : 1.0f;
            x = u(rng) < 0.5f ? V3{sign * in, y, along} : V3{along, y, sign * in};
        }
        return p;
    }();
    return points;
}

template <bool kOurs>
void BM_GridSharpEdges(benchmark::State& state) {
    const std::vector<V3>& points = EdgePoints();
    const tavik::Span<const V3> span(points.data(), points.size());
    tavik::ContactDetectionParams params;
    params.contactDistance = 0.001f;
    tavik::DynamicArray<int> indices;
    tavik::DynamicArray<V3> positions;
    tavik::SdfInfo sdfInfo;
    bool unit = false;
    for (auto _ : state) {
        indices.clear();
        positions.clear();
        sdfInfo.distances.clear();
        sdfInfo.gradients.clear();
        if constexpr (kOurs)
            tavik::FindPointContactsSharpEdges(BoxGrid(), span, tavik::TransformRT{}, params, indices, positions,
                                               sdfInfo);
        else
            BoxGrid().FindPointContacts(span, tavik::TransformRT{}, params, indices, positions, sdfInfo, unit);
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.counters["contacts"] = double(indices.size());
    state.SetItemsProcessed(state.iterations() * kEdgePoints);
}

BENCHMARK(BM_Response<0, true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Response<0, false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Response<1, true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Response<1, false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSearchPlane<true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSearchPlane<false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSearchSphere<true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSearchSphere<false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSearchBox<true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSearchBox<false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSharpEdges<true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSharpEdges<false>)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    tavik_bench::RecordingReporter reporter;
    if (!tavik_bench::RunBenchmarks(argc, argv, reporter)) return 1;
    tavik_bench::PrintComparisons(reporter,
                                  {
                                      {"response_g0_friction", "BM_Response<0, true>", "BM_Response<0, false>", 0.25},
                                      {"response_g1", "BM_Response<1, true>", "BM_Response<1, false>", 0.25},
                                      {"point_search_plane", "BM_PointSearchPlane<true>", "BM_PointSearchPlane<false>", 0.35},
                                      {"point_search_sphere", "BM_PointSearchSphere<true>", "BM_PointSearchSphere<false>", 0.35},
                                      {"point_search_box", "BM_PointSearchBox<true>", "BM_PointSearchBox<false>", 0.35},
                                      {"grid_sharp_edges", "BM_GridSharpEdges<true>", "BM_GridSharpEdges<false>", 10},
                                  },
                                  [](const tavik_bench::Comparison& c, double ours, double scalar) {
                                      std::printf("%s: %.1f ms / %.1f ms\n", c.name.c_str(), ours * 1e3, scalar * 1e3);
                                  });
    return 0;
}
