// The point-cloud collider's spatial hash beside a sorted cell list (cells keyed into 64 bits and
// sorted with oneTBB's parallel_sort, neighbours found by binary search), one thread each, on
// the same prebuilt inputs: 1e5 collider points (about 20 within reach of a query) and 1e5
// query points among them.
//   - rebuild: our table refilled from the displaced points, beside computing the keys and
//     sorting them;
//   - search: every query's list of collider points within the search radius, the 27 cells
//     around it, into the same list-of-lists output.
// The program ends with one RATIO line per pair: our time / the sorted list's (medians of CPU time).
#include "ratio_line.h"
#include <contact/tavik_point_cloud_search.h>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "recording_reporter.h"

namespace {

using tavik::NdArray;
using V3 = NdArray<float, 3>;

constexpr int kPoints = 100000;
constexpr int kQueries = 100000;
constexpr float kRadius = 0.01f;
constexpr float kThreshold = 0.002f;
constexpr float kSearch = kRadius + kThreshold;

struct Inputs {
    tavik::DynamicArray<V3> nodes;
    tavik::DynamicArray<float> weights;
    std::vector<float> u;
    std::vector<V3> queries;
};

// collider points spread through a cube at the density of a tangled rod, about 20 of them within
// the search radius of a point, displaced a little; queries spread through the same cube
Inputs MakeInputs() {
    Inputs in;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> cube(0.0f, 0.33f);
    for (int i = 0; i < kPoints; ++i) {
        in.nodes.emplace_back(V3{cube(rng), cube(rng), cube(rng)});
        in.weights.emplace_back(1.0f);
    }
    std::normal_distribution<float> jitter(0.0f, 0.0004f);
    in.u.resize(size_t(kPoints) * 3);
    for (float& x : in.u) x = jitter(rng);
    for (int i = 0; i < kQueries; ++i) in.queries.push_back({cube(rng), cube(rng), cube(rng)});
    return in;
}

// The peer: (cell key, point) pairs sorted by key.
struct SortedCells {
    struct Entry {
        uint64_t key;
        int point;
        bool operator<(const Entry& o) const { return key < o.key; }
    };
    std::vector<Entry> entries;
    std::vector<V3> positions;

    static int Cell(float x) { return int(std::floor(x / kSearch)); }
    static uint64_t Key(int cx, int cy, int cz) {
        return (uint64_t(uint32_t(cx) & 0x1FFFFF) << 42) | (uint64_t(uint32_t(cy) & 0x1FFFFF) << 21) |
               uint64_t(uint32_t(cz) & 0x1FFFFF);
    }

    void Rebuild(const Inputs& in) {
        for (int i = 0; i < kPoints; ++i) {
            V3& p = positions[size_t(i)];
            for (int a = 0; a < 3; ++a) p[a] = in.nodes[size_t(i)][a] + in.u[size_t(3 * i + a)];
            entries[size_t(i)] = {Key(Cell(p[0]), Cell(p[1]), Cell(p[2])), i};
        }
        tbb::parallel_sort(entries.begin(), entries.end());
    }

    void Search(const std::vector<V3>& queries, tavik::DynamicArray<tavik::DynamicArray<int>>& lists) const {
        lists.clear();
        lists.resize(queries.size());
        for (size_t q = 0; q < queries.size(); ++q) {
            const V3& p = queries[q];
            const int cx = Cell(p[0]), cy = Cell(p[1]), cz = Cell(p[2]);
            for (int ox = -1; ox <= 1; ++ox)
                for (int oy = -1; oy <= 1; ++oy)
                    for (int oz = -1; oz <= 1; ++oz) {
                        const Entry probe{Key(cx + ox, cy + oy, cz + oz), 0};
                        auto [first, last] = std::equal_range(entries.begin(), entries.end(), probe);
                        for (auto it = first; it != last; ++it) {
                            const V3& c = positions[size_t(it->point)];
                            const float dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
                            if ((dx * dx + dy * dy) + dz * dz < kSearch * kSearch) lists[q].emplace_back(it->point);
                        }
                    }
        }
    }
};

// Everything both sides need, built once.
struct Setup {
    Inputs in = MakeInputs();
    tavik::CColliderPointCloudDiscretization d;
    tavik::experimental::PointCloudColliderParams params;
    tavik::SpatialHashTable table{1, 0, 1};
    SortedCells peer;

    Setup() {
        tavik::FemDiscretization<tavik::NodalColliderElement> elements;
        const tavik::Span<const V3> rest(in.nodes.data(), in.nodes.size());
        for (int i = 0; i < kPoints; ++i)
            elements.femElements.emplace_back(tavik::NodalColliderElement{i, rest, i, in.nodes[size_t(i)], 1.0f});
        d.collider = std::move(elements);
        d.dofsPerNode = 3;
        params.radius = kRadius;
        tavik::Error error;
        table = *tavik::CreateSpatialHashTable(params, d, kThreshold, error);
        tavik::RebuildSpatialHashTable(d, U(), table);
        peer.entries.resize(kPoints);
        peer.positions.resize(kPoints);
        peer.Rebuild(in);
    }
    tavik::Span<const float> U() const { return {in.u.data(), in.u.size()}; }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_OursRebuild(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) tavik::RebuildSpatialHashTable(s.d, s.U(), s.table);
}

void BM_PeerRebuild(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) s.peer.Rebuild(s.in);
}

void BM_OursSearch(benchmark::State& state) {
    Setup& s = Shared();
    tavik::RebuildSpatialHashTable(s.d, s.U(), s.table);
    const tavik::Span<const V3> queries(s.in.queries.data(), s.in.queries.size());
    size_t found = 0;
    for (auto _ : state) {
        const auto lists = tavik::ComputePointsToColliderPoints(
            s.params, s.d, s.U(), {}, static_cast<const tavik::CFemSegmentDiscretization*>(nullptr), false, queries,
            {}, {}, s.table, kThreshold);
        found = 0;
        for (const auto& l : lists) found += l.size();
    }
    state.counters["pairs"] = double(found);
}

void BM_PeerSearch(benchmark::State& state) {
    Setup& s = Shared();
    s.peer.Rebuild(s.in);
    tavik::DynamicArray<tavik::DynamicArray<int>> lists;
    size_t found = 0;
    for (auto _ : state) {
        s.peer.Search(s.in.queries, lists);
        found = 0;
        for (const auto& l : lists) found += l.size();
    }
    state.counters["pairs"] = double(found);
}

BENCHMARK(BM_OursRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSearch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // one thread for both sides: a table is rebuilt by one task per actor
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    tavik_bench::RecordingReporter reporter;
    if (!tavik_bench::RunBenchmarks(argc, argv, reporter)) return 1;
    tavik_bench::PrintComparisons(reporter,
                                  {{"point_cloud_rebuild", "BM_OursRebuild", "BM_PeerRebuild", 1.0},
                                   {"point_cloud_search", "BM_OursSearch", "BM_PeerSearch", 1.0}},
                                  [](const tavik_bench::Comparison& c, double ours, double peer) {
                                      std::printf("%s: %.3f ms / %.3f ms\n", c.name.c_str(), ours * 1e3, peer * 1e3);
                                  });
    return 0;
}
