// Partitioning one island of N rigid bodies (N = 1000 and 10,000) into the connected components
// of their potential two-way colliders, beside Boost.Graph's connected_components on the same
// graph (adjacency lists built beforehand). The bodies fill the cells of a square grid in a
// shuffled order, so that the island's list order has nothing to do with the graph and partitions
// numbered apart keep meeting; each body lists its four neighbours inside its 10 x 10 block (one
// component per block). Also shown: the whole pre-step split of that island (every body forced
// into one island, then the pre-step that splits it), as the first step of such a scene pays it.
// Prints the heap allocations of a warm partition (none expected: its scratch is kept). The ratio
// is ours / Boost of the partition alone, at each size.
#include "heap_counter.h"
#include "ratio_line.h"
#include "seconds_per_call.h"

#include <contact/tavik_contact_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <step/tavik_island_partition.h>
#include <world/tavik_island.h>

#include <tavik/actor.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/connected_components.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;
using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;

constexpr int kBlock = 10;
constexpr int kRepeats = 5;

std::unique_ptr<TriangularMesh> Cube() {
    std::vector<NdArray<float, 3>> x;
    for (int i = 0; i < 8; ++i) x.push_back({i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
    const std::vector<NdArray<int, 3>> triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                                    {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return std::make_unique<TriangularMesh>(x, triangles);
}

// Neighbours of body i (in creation order): the bodies in the four cells beside its own, inside
// its block.
std::vector<std::vector<int>> BlockGrid(int n) {
    const int side = static_cast<int>(std::ceil(std::sqrt(double(n))));
    std::vector<int> bodyAt(size_t(side) * size_t(side), -1);
    std::vector<int> cells(bodyAt.size());
    std::iota(cells.begin(), cells.end(), 0);
    std::shuffle(cells.begin(), cells.end(), std::mt19937(11));
    for (int i = 0; i < n; ++i) bodyAt[size_t(cells[size_t(i)])] = i;
    std::vector<std::vector<int>> neighbours(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int r = cells[size_t(i)] / side, c = cells[size_t(i)] % side;
        for (auto [dr, dc] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
            const int r2 = r + dr, c2 = c + dc;
            if (r2 < 0 || c2 < 0 || r2 >= side || c2 >= side || r2 / kBlock != r / kBlock || c2 / kBlock != c / kBlock)
                continue;
            const int j = bodyAt[size_t(r2 * side + c2)];
            if (j >= 0) neighbours[size_t(i)].push_back(j);
        }
    }
    return neighbours;
}

struct Timings {
    double partition = 0;
    double split = 0;
    double peer = 0;
    int components = 0;
    int peerComponents = 0;
    long long allocations = 0;
};

Timings Run(int n) {
    const std::vector<std::vector<int>> neighbours = BlockGrid(n);
    Timings t;

    Context* context = CreateContext(0);
    SceneImpl* scene = static_cast<SceneImpl*>(context->CreateScene("island partition"));
    Error error;
    const ShapeHandle shape = static_cast<ContextImpl*>(context)->RegisterShape(
        std::make_shared<TriangularMeshShape>(Cube(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), error);
    std::vector<entt::entity> bodies;
    for (int i = 0; i < n; ++i) {
        RigidActorParams params;
        params.shape = shape;
        params.worldFromLocal.translation = {float(i % 100) * 2, 10, float(i / 100) * 2};
        Actor* actor = scene->CreateRigidActor(params, error);
        if (actor == nullptr) break;
        bodies.push_back(static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value)));
    }
    if (!error.IsOK()) {
        std::printf("could not make the scene: %s\n", error.message);
        DestroyContext(context);
        return t;
    }
    entt::registry& reg = scene->GetRegistry();
    for (int i = 0; i < n; ++i) {
        auto& list = reg.get_or_emplace<CConservativePotentialColliders<ContactType::Sync>>(bodies[size_t(i)]).colliders;
        list.resize(0);
        for (int j : neighbours[size_t(i)]) list.emplace_back(bodies[size_t(j)]);
    }

    // the whole split: merged untimed, then the pre-step that splits the island again
    t.split = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        island::SetForceSingleIsland(reg, true);
        island::PreStep(reg);
        island::SetForceSingleIsland(reg, false);
        const auto start = Clock::now();
        island::PreStep(reg);
        t.split = std::min(t.split, std::chrono::duration<double>(Clock::now() - start).count());
    }

    std::vector<entt::entity> actors = bodies;
    std::sort(actors.begin(), actors.end(),
              [](entt::entity a, entt::entity b) { return entt::to_integral(a) < entt::to_integral(b); });
    std::vector<int32_t> partitions;
    island::PartitionScratch scratch;
    std::pair<int32_t, int32_t> counts;
    t.partition = SecondsPerCall(1, [&](int) { counts = island::PartitionActors(reg, actors, partitions, scratch); });
    t.components = counts.first - counts.second;
    t.allocations =
        heap_counter::AllocationsDuring([&] { island::PartitionActors(reg, actors, partitions, scratch); });
    DestroyContext(context);

    Graph graph(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j : neighbours[size_t(i)])
            if (i < j) boost::add_edge(size_t(i), size_t(j), graph);
    std::vector<int> component(static_cast<size_t>(n));
    t.peer = SecondsPerCall(1, [&](int) { t.peerComponents = boost::connected_components(graph, component.data()); });
    return t;
}

}  // namespace

int main() {
    std::vector<std::pair<int, Timings>> runs;
    for (int n : {1000, 10000}) {
        const Timings t = Run(n);
        std::printf("%6d bodies, %4d components (Boost: %d): partition %9.3f ms (%lld allocations warm), whole split "
                    "%9.3f ms, Boost %9.3f ms\n",
                    n, t.components, t.peerComponents, t.partition * 1e3, t.allocations, t.split * 1e3, t.peer * 1e3);
        runs.emplace_back(n, t);
    }
    for (const auto& [n, t] : runs)
        PrintRatio("island_partition_" + std::to_string(n) + "_vs_boost_components", t.partition / t.peer, 3.0);
    return 0;
}
