/*
 * Turns the final displacement of an actor into positions and normals that can be queried. One
 * path adds it to the rest coordinates of the simulation mesh and carries the result through an
 * embedding to the visual mesh and its normals; the other adds it directly at the surface nodes
 * and derives the surface normals from there. Rigid and static actors skip the displacement, and
 * for them an empty result is the sign that it still has to be filled. Positions must therefore be
 * finished before the normals that read them, an order the scheduling function at the end sets up.
 */
#include "deformable/tavik_node_queries.h"

#include "ecs/tavik_ecs_invoker.h"
#include "ecs/tavik_ecs_schedule.h"
#include "world/tavik_rod_components.h"

#include <tavik_core/geometry/model_data.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <cmath>

namespace tavik {

namespace rod {

// Defined with the rod's visual mesh, which sits above the deformable services.
void UpdateQueryRodVisualNodePositionsAndNormals(entt::get_t<TagRodActor>, const CVisualMesh& visual,
                                                 const CRodVisualMeshEmbedding& embedding,
                                                 const CPolylineMesh& polyline,
                                                 const CRodPose<TimeStep::Current>& pose,
                                                 CQueryVisualNodePositions& positions, CQueryVisualNodeNormals* normals);

}  // namespace rod

namespace {

// values per parallel chunk of the position sums
constexpr int kMinValuesPerChunk = 8192;

}  // namespace

void UpdateQueryNodePositions(const CSimplicialMesh& mesh, const CFinalDisplacementRef<TimeStep::Current>& displacement,
                              CQueryNodePositions& query) {
    const Span<const NdArray<float, 3>> X = mesh.mesh->GetCoordinates();
    const Span<const float> u = displacement.View();
    // Only the first three values per node are read, so a longer displacement is accepted and its
    // tail ignored.
    if (u.size() < 3 * X.size()) {
        TAVIK_CHECK(u.size() >= 3 * X.size(), "Displacement of %d values for %d nodes.", isize(u), isize(X));
        return;
    }
    // Sized before the parallel loop, so the pointer stays valid and each task writes only its own
    // nodes.
    query.positions.resize(X.size());
    NdArray<float, 3>* x = query.positions.data();
    // The chunk size counts values while the loop counts nodes, hence the division: at least 2730
    // nodes per chunk.
    ParallelForN("Add", isize(X), kMinValuesPerChunk / 3, [&](int n) {
        for (int a = 0; a < 3; ++a) x[n][a] = X[size_t(n)][a] + u[3 * size_t(n) + size_t(a)];
    });
}

void UpdateQuerySurfaceNodePositions(const CSurfaceMesh& surface,
                                     const CFinalDisplacementRef<TimeStep::Current>* displacement,
                                     ecs::OptionalTag<TagRigidActor> isRigid, ecs::OptionalTag<TagStaticActor> isStatic,
                                     CQuerySurfaceNodePositions& positions) {
    const Span<const NdArray<float, 3>> X = surface.mesh->GetActiveNodeCoordinates();
    // Since only an empty result is filled, whoever replaces the surface mesh of a rigid actor
    // must clear the positions to get the new ones. The displacement may be null on this path.
    if (isRigid || isStatic) {
        // a rigid surface never deforms: its rest coordinates once
        if (positions.positions.empty()) positions.positions.assign(X.begin(), X.end());
        return;
    }
    const Span<const int> nodes = surface.mesh->GetActiveNodes();
    // Relies on the active nodes being in ascending order, so that the last is the largest id.
    // Active nodes 2, 5 and 9 need 3 * (9 + 1) = 30 values; without active nodes nothing is
    // needed.
    const int64_t needed = nodes.empty() ? 0 : 3 * (int64_t(nodes[nodes.size() - 1]) + 1);
    if (displacement == nullptr || int64_t(displacement->size) < needed) {
        TAVIK_CHECK(displacement != nullptr && int64_t(displacement->size) >= needed,
                    "The surface positions need the final displacement of every surface node.");
        return;
    }
    const Span<const float> u = displacement->View();
    positions.positions.resize(X.size());
    NdArray<float, 3>* x = positions.positions.data();
    ParallelForN("Add", isize(X), kMinValuesPerChunk / 3, [&](int i) {
        // Two numberings meet here: rest coordinates and results are packed by surface index, the
        // displacement by mesh node id. With active nodes 2, 5 and 9, entry 1 reads X[1] and u[15]
        // to u[17].
        const size_t n = size_t(nodes[size_t(i)]);
        for (int a = 0; a < 3; ++a) x[i][a] = u[3 * n + size_t(a)] + X[size_t(i)][a];
    });
}

void UpdateQuerySurfaceNodeNormals(const CQuerySurfaceNodePositions& positions, const CSurfaceMesh& surface,
                                   ecs::OptionalTag<TagRigidActor> isRigid, ecs::OptionalTag<TagStaticActor> isStatic,
                                   CQuerySurfaceNodeNormals& normals) {
    if ((isRigid || isStatic) && !normals.normals.empty()) return;
    // Not a failed check: the positions stay empty when their own update could not fill them, and
    // that has already been reported there.
    if (positions.positions.empty()) return;
    const TriangularMesh& mesh = *surface.mesh;
    // These triangles hold packed surface indices that fit the positions directly, whereas the
    // adjacency is looked up by mesh node id.
    const Span<const NdArray<int, 3>> triangles = AsTuples<3>(mesh.GetElementConnectivityActiveNodes());
    const Span<const int> nodes = mesh.GetActiveNodes();
    const std::vector<int>& adjacency = mesh.GetNodeElements();
    if (positions.positions.size() != nodes.size()) {
        TAVIK_CHECK(positions.positions.size() == nodes.size(), "Surface positions of another mesh.");
        return;
    }
    // Two passes avoid shared writes: each triangle stores its own vector, then each node gathers
    // those of its triangles. The first pass must be complete before the second reads it.
    normals.faceVectors.resize(triangles.size());
    normals.normals.resize(nodes.size());
    const NdArray<float, 3>* p = positions.positions.data();
    NdArray<float, 3>* f = normals.faceVectors.data();
    // f_t = (p1 - p0) x (p2 - p1): twice the area, along the right-hand normal of the node order
    ParallelForN("SurfaceFaceVectors", isize(triangles), 1000, [&](int t) {
        const NdArray<int, 3>& tri = triangles[size_t(t)];
        const NdArray<float, 3>&p0 = p[tri[0]], &p1 = p[tri[1]], &p2 = p[tri[2]];
        const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        // For (0,0,0), (1,0,0), (0,1,0) the edges are (1,0,0) and (-1,1,0), giving (0,0,1), whose
        // length 1 is twice the area of 0.5.
        f[t] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    });
    NdArray<float, 3>* normal = normals.normals.data();
    ParallelForN("SurfaceNodeNormals", isize(nodes), 1000, [&](int i) {
        NdArray<float, 3> s{0, 0, 0};
        for (const int t : AdjacencyList(adjacency, nodes[size_t(i)]))
            for (int a = 0; a < 3; ++a) s[a] += f[t][a];
        // the smallest normal float keeps a zero sum a zero normal
        const float d = std::sqrt((s[0] * s[0] + s[1] * s[1]) + s[2] * s[2]) + 1.17549435e-38f;
        // For ordinary lengths the tiny addend is lost in rounding, so the division still gives a
        // unit vector.
        normal[i] = {s[0] / d, s[1] / d, s[2] / d};
    });
}

namespace tavik_node_queries {

// a × b with one fused multiply-subtract per component, the second product rounded first
NdArray<float, 3> FusedCross(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    // The first product enters unrounded, so results can differ in the last bits from the plain
    // cross product used for the surface normals.
    return {std::fma(a[1], b[2], -(a[2] * b[1])), std::fma(a[2], b[0], -(a[0] * b[2])),
            std::fma(a[0], b[1], -(a[1] * b[0]))};
}

}  // namespace tavik_node_queries

void UpdateQueryVisualNodePositionsAndNormals(entt::exclude_t<TagRodActor>, ecs::OptionalTag<TagRigidActor> isRigid,
                                              ecs::OptionalTag<TagStaticActor> isStatic, const CVisualMesh& visual,
                                              const CQueryNodePositions* nodePositions,
                                              CQueryVisualNodePositions& positions, CQueryVisualNodeNormals* normals) {
    const bool rigid = isRigid || isStatic;
    const Span<const NdArray<float, 3>> rest = visual.mesh->GetCoordinates();
    if (rigid) {
        if (positions.positions.empty()) positions.positions.assign(rest.begin(), rest.end());
    } else {
        // The node positions come from UpdateQueryNodePositions, which has to run first. Returning
        // here also skips the normals, so they keep matching the old positions.
        const bool ready = visual.embedding && nodePositions != nullptr && !nodePositions->positions.empty();
        if (!ready) {
            TAVIK_CHECK(visual.embedding && nodePositions && !nodePositions->positions.empty(),
                        "CQueryVisualNodePositions prerequisites for a deformable actor not satisfied.");
            return;
        }
        // The embedding writes through a span, which cannot grow, so the result needs its full
        // size beforehand.
        positions.positions.resize(rest.size());
        visual.embedding->Update(
            Span<const NdArray<float, 3>>(nodePositions->positions.data(), nodePositions->positions.size()),
            Span<NdArray<float, 3>>(positions.positions.data(), positions.positions.size()));
    }
    // Runs in the same call, after the positions are written. A rigid actor whose normals are
    // still empty gets them here even if its positions were filled earlier.
    if (normals != nullptr) UpdateQueryVisualNodeNormals(rigid, visual, positions, *normals);
}

void UpdateQueryVisualNodeNormals(bool onlyIfEmpty, const CVisualMesh& visual, const CQueryVisualNodePositions& positions,
                                  CQueryVisualNodeNormals& normals) {
    using namespace tavik_node_queries;
    if (onlyIfEmpty && !normals.normals.empty()) return;
    const TriangularMesh& mesh = *visual.mesh;
    const size_t n = size_t(mesh.GetNumNodes());
    if (positions.positions.size() != n) {
        TAVIK_CHECK(positions.positions.size() == n, "Visual positions of another mesh.");
        return;
    }
    // Clearing first matters: resize alone sets only newly added entries to zero, and the sums
    // below would add onto the previous normals.
    normals.normals.clear();
    normals.normals.resize(n, NdArray<float, 3>{0, 0, 0});
    const NdArray<float, 3>* p = positions.positions.data();
    // Kept serial because triangles sharing a node add to the same entry.
    for (const NdArray<int, 3>& tri : AsTuples<3>(mesh.GetElementConnectivity())) {
        const NdArray<float, 3>&p0 = p[tri[0]], &p1 = p[tri[1]], &p2 = p[tri[2]];
        // The vectors are left unnormalized so that larger triangles weigh more: an area of 2
        // facing z and one of 0.5 facing x sum to (1, 0, 4), a normal of about (0.24, 0, 0.97).
        const NdArray<float, 3> f = FusedCross({p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]},
                                               {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]});
        for (const int node : tri)
            for (size_t a = 0; a < 3; ++a) normals.normals[size_t(node)][a] += f[a];
    }
    for (NdArray<float, 3>& v : normals.normals) {
        // the smallest normal float keeps a zero sum a zero normal
        const float d = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]) + 1.17549435e-38f;
        v = {v[0] / d, v[1] / d, v[2] / d};
    }
}

void ScheduleNodeQueryUpdates(TaskSemaphore semaphore, entt::registry& registry, entt::entity e) {
    // Both position updates run immediately, so the tasks scheduled below find them finished.
    ecs::TryInvokeOnEntity(&UpdateQueryNodePositions, registry, e);
    ecs::TryInvokeOnEntity(&UpdateQuerySurfaceNodePositions, registry, e);
    // The tasks write different components and need no order among themselves. Their results may
    // be read only once the work counted on the semaphore is done.
    ecs::TryScheduleInvokeOnEntity(semaphore, "UpdateQuerySurfaceNodeNormals", &UpdateQuerySurfaceNodeNormals, registry,
                                   e);
    ecs::TryScheduleInvokeOnEntity(semaphore, "UpdateQueryVisual", &UpdateQueryVisualNodePositionsAndNormals, registry,
                                   e);
    // The rod tag is required here and excluded in the visual update above, so an entity gets at
    // most one of the two. The semaphore is moved from, so this must stay its last use.
    ecs::TryScheduleInvokeOnEntity(std::move(semaphore), "UpdateQueryRodVisual",
                                   &rod::UpdateQueryRodVisualNodePositionsAndNormals, registry, e);
}

}  // namespace tavik
