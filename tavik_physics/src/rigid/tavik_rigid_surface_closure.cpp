#include "rigid/tavik_rigid_surface_closure.h"

#include <tavik_core/geometry/surface_closure.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tavik::rigid {

namespace {

struct EdgeHash {
    size_t operator()(uint64_t key) const { return size_t(key * 0x9E3779B97F4A7C15ull); }
};

// One undirected edge: how often it is run along from its smaller welded node (+1) and back (-1),
// and the first triangles found on it.
struct EdgeUse {
    int uses = 0;
    int balance = 0;
    int first = -1, firstFrom = -1, firstTo = -1;  // first triangle and its own nodes
    int same = -1;                                 // a later triangle running the same way, if any
};

}  // namespace

std::string SurfaceClosureDefect(const TriangularMesh& mesh) {
    const Span<const NdArray<float, 3>> x = mesh.GetCoordinates();
    const Span<const int> triangles = mesh.GetElementConnectivity();
    const std::vector<int> welded = WeldedNodes(x, SurfaceWeldDistance(mesh.GetAabb()));
    const int numTriangles = int(triangles.size() / 3);
    std::unordered_map<uint64_t, EdgeUse, EdgeHash> edges;
    edges.reserve(triangles.size());
    std::vector<uint64_t> order;  // edges in order of first use, for a stable report
    order.reserve(triangles.size());
    for (int t = 0; t < numTriangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const int from = triangles[size_t(3 * t + k)], to = triangles[size_t(3 * t + (k + 1) % 3)];
            const int a = welded[size_t(from)], b = welded[size_t(to)];
            if (a == b) continue;  // a collapsed edge bounds nothing
            const bool forward = a < b;
            const uint64_t key = forward ? (uint64_t(uint32_t(a)) << 32 | uint32_t(b))
                                         : (uint64_t(uint32_t(b)) << 32 | uint32_t(a));
            auto [it, added] = edges.try_emplace(key);
            EdgeUse& use = it->second;
            if (added) {
                order.push_back(key);
                use.first = t, use.firstFrom = from, use.firstTo = to;
            } else if (use.same < 0 && welded[size_t(use.firstFrom)] == a) {
                use.same = t;
            }
            ++use.uses;
            use.balance += forward ? 1 : -1;
        }
    const auto unbalanced = std::find_if(order.begin(), order.end(), [&](uint64_t key) { return edges[key].balance != 0; });
    // edges that do not pair up may still bound a solid: a T-junction, a seam split beyond the weld
    if (unbalanced == order.end() || BoundaryIntegralsClose(mesh)) return {};
    const EdgeUse& use = edges[*unbalanced];
    if (use.uses == 1)
        return Format("it is open: the edge from node %d to node %d lies in triangle %d alone", use.firstFrom,
                      use.firstTo, use.first);
    if (use.same >= 0)
        return Format("it is wound inconsistently: triangles %d and %d both run from node %d to node %d (one of "
                      "them is wound backwards)",
                      use.first, use.same, use.firstFrom, use.firstTo);
    return Format("it is open: the edge from node %d to node %d (triangle %d) is run along %d times, not as "
                  "often each way",
                  use.firstFrom, use.firstTo, use.first, use.uses);
}

}  // namespace tavik::rigid
