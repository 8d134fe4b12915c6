// Draw callbacks of boundary conditions, mesh wireframes (plain, by elastic energy, in a frozen
// frame), quadrature points, normals, active boundary faces and rods, and the frame captures.
#include <debug_draw/tavik_debug_draw_callbacks.h>

#include <debug_draw/tavik_debug_draw_systems.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_query_components.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_simulation.h>

#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>

namespace tavik::debug_draw_callbacks {

namespace {

constexpr DebugDrawColor kDarkGrey{64, 64, 64, 255};
// The Frobenius norm of the 3×3 identity, √(1 + 1 + 1), which is what an undeformed gradient has.
constexpr float kSqrt3 = 1.7320508f;

// 0 below 0 (and for NaN), 1 from 1 up
float Saturate(float s) { return !(s > 0.0f) ? 0.0f : (s >= 1.0f ? 1.0f : s); }

// Green at x <= 0 through yellow at 0.5 to red at x >= 1.
DebugDrawColor EnergyColor(float x) {
    // Red rises over the first half of the range and green falls over the second. x = 0.25 gives
    // {127, 255, 0} and x = 0.75 gives {255, 127, 0}; NaN ends up green through Saturate.
    const float s1 = Saturate(2.0f * x);
    const float s2 = Saturate(2.0f * x - 1.0f);
    return {static_cast<unsigned char>(int(255.0f * s1)), static_cast<unsigned char>(int(255.0f * (1.0f - s2))), 0,
            255};
}

// One line per point from p_j along 'scale'·n_j, in one call.
void AddNormalLines(Span<const NdArray<float, 3>> positions, Span<const NdArray<float, 3>> normals, float scale,
                    Collector& out) {
    // Reads one normal per position without checking, so callers must pass at least as many
    // normals as positions. With unit normals, `scale` is the drawn length.
    DynamicArray<DebugDrawVertex>& vertices = VertexScratch(2 * positions.size());
    for (size_t j = 0; j < positions.size(); ++j) {
        const NdArray<float, 3>& p = positions[j];
        const NdArray<float, 3>& n = normals[j];
        vertices[2 * j] = {p, kRed};
        vertices[2 * j + 1] = {{p[0] + scale * n[0], p[1] + scale * n[1], p[2] + scale * n[2]}, kRed};
    }
    out.AddLineVertices(Span<const DebugDrawVertex>(vertices));
}

// The node positions of a non-empty query result, or an empty span.
template <typename Query>
Span<const NdArray<float, 3>> QueryPositions(const Registry& registry, Entity e) {
    // An absent component and an empty result look alike to callers, which test `empty()`. The
    // span views the component's storage, so it must be used before that changes.
    const Query* query = registry.try_get<Query>(e);
    return query != nullptr ? Span<const NdArray<float, 3>>(query->positions) : Span<const NdArray<float, 3>>();
}

// AddEdges when every edge index lies below the point count: a query result sized for another
// numbering than the edges' would be read past its end.
void AddCheckedEdges(Collector& out, Span<const NdArray<float, 3>> points, Span<const NdArray<int, 2>> edges,
                     int numIndexed, const DebugDrawColor& color, const TransformRT& transform = TransformRT{}) {
    // `numIndexed` is one more than the highest index the edges may hold. With 100 indexed nodes
    // and 60 positions nothing is drawn; extra positions do no harm.
    if (points.empty() || isize(points) < numIndexed) return;
    out.AddEdges(points, edges, color, transform);
}

const DebugDrawColor& MeshColor(const Registry& registry, Entity e) {
    const CMeshColor* color = registry.try_get<CMeshColor>(e);
    // Returns a reference either to the component's value or to a constant, so no temporary is
    // involved, but it must not be kept beyond the component's life.
    return color != nullptr ? color->value : kWhite;
}

// The positions of a rod's nodes: rest position plus the first three of the four pose values.
NdArray<float, 3> RodNode(const CPolylineMesh& rod, const RodPose& pose, int i) {
    const NdArray<float, 3>& rest = rod.nodes[size_t(i)];
    // The stride is four although three values are used: node 2 reads entries 8, 9 and 10, and
    // entry 11 is left alone.
    const float* u = pose.displacements.data() + 4 * size_t(i);
    return {rest[0] + u[0], rest[1] + u[1], rest[2] + u[2]};
}

// Whether the pose holds four values per node and, with `needFrames`, a frame axis per element.
bool PoseCoversRod(const RodPose& pose, int numNodes, int numElements, bool needFrames) {
    // An open rod of 10 nodes and 9 elements needs at least 40 displacement values, plus 9 frame
    // axes when those are asked for. RodNode does not check its index, so callers test this first.
    return size_t(pose.displacements.Size()) >= 4 * size_t(numNodes) &&
           (!needFrames || pose.frameAxes.size() >= size_t(numElements));
}

}  // namespace

void DrawNodeBCs(Registry& registry, Entity e, Collector& out) {
    const CDofPositionsBC& bc = registry.get<CDofPositionsBC>(e);
    const float* p = bc.poseValues.data();
    // Each complete x, y, z triple becomes a cube 0.004 wide; leftover values at the end are
    // ignored.
    for (size_t i = 0; i + 3 <= bc.poseValues.size(); i += 3) out.AddCube({p[i], p[i + 1], p[i + 2]}, kGreen, 0.002f);
}

// Colours the whole wireframe by one number, the actor's elastic energy above its rest value. An
// excess of 0.05 gives level 0.5, which is yellow; an energy below rest stays green.
void DrawMeshEnergy(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> x = QueryPositions<CQueryNodePositions>(registry, e);
    const CQueryElasticEnergy* energy = registry.try_get<CQueryElasticEnergy>(e);
    const auto& mesh = registry.get<CSimplicialMesh>(e).mesh;
    // `ready` must be set before the energy is read, and without it no wireframe is drawn at all.
    if (x.empty() || energy == nullptr || !energy->ready || mesh == nullptr) return;
    // a tenth of a joule above the rest energy is full red
    const float level = (energy->energy - energy->restEnergy) / 0.1f;
    // Boundary edges are checked against the full node count because they are paired with the full
    // node positions, unlike the compact edges of DrawMeshSurface.
    AddCheckedEdges(out, x, mesh->GetBoundaryEdges(), mesh->GetNumNodes(), EnergyColor(level));
}

void DrawQuadraturePoints(Registry& registry, Entity e, Collector& out) {
    const auto* query = registry.try_get<CQueryQuadraturePointsPosition>(e);
    if (query == nullptr || query->positions.empty()) return;
    const Span<const NdArray<float, 3>> points(query->positions);
    const auto* gradients = registry.try_get<CQueryElementsDeformationGradient>(e);
    // Without deformation gradients the points are still shown, in one fixed size.
    if (gradients == nullptr || gradients->gradients.empty()) {
        for (const NdArray<float, 3>& p : points) out.AddSphere({p, 0.0004f, kRed});
        return;
    }
    const auto& F = gradients->gradients;
    // The handler is called only when the sizes differ, and its result decides between trapping
    // and going on with the shorter length.
    if (F.size() != points.size() &&
        OnAssertionFailure(__FILE__, __LINE__, "deformationGradients.size() == points.size()",
                           "Mismatching number of quadrature points for deformation gradient and positions"))
        __builtin_trap();
    // past a mismatch only the points that have a gradient are drawn
    const size_t n = std::min(F.size(), points.size());
    for (size_t i = 0; i < n; ++i) {
        float sum = 0;
        // Sums the squares of the gradient's entries for its Frobenius norm. A pure rotation keeps
        // that norm at √3, so rigid motion does not enlarge the sphere.
        for (const float v : F[i]) sum += v * v;
        // the sphere grows with the distance of |F| from the undeformed √3
        const float f = std::sqrt(sum);
        // The square root makes small strains visible: a norm off by 0.01 gives a factor of 1 +
        // 100 · 0.1 = 11 and a radius of 0.0044, against 0.0004 undeformed.
        out.AddSphere({points[i], 0.0004f * (1.0f + 100.0f * std::sqrt(std::abs(f - kSqrt3))), kRed});
    }
}

void DrawMeshSurface(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> x = QueryPositions<CQuerySurfaceNodePositions>(registry, e);
    const auto& mesh = registry.get<CSurfaceMesh>(e).mesh;
    if (x.empty() || mesh == nullptr) return;
    // The query holds active surface nodes only, so both the edges and the count checked against
    // it use the compact active-node numbering. Full mesh indices would pair the wrong points.
    AddCheckedEdges(out, x, mesh->GetEdgesActiveNodes(), isize(mesh->GetActiveNodes()), MeshColor(registry, e));
}

// Draws the surface under the root transform stored by CaptureInitialRootTransform instead of the
// current one, so the actor's later root motion does not show. Nothing appears until that capture
// has run.
void DrawMeshSurfaceLocal(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> x = QueryPositions<CQuerySurfaceNodePositions>(registry, e);
    const auto& mesh = registry.get<CSurfaceMesh>(e).mesh;
    const auto* frozen = registry.try_get<mesh_surface_local::CInitialRootTransform>(e);
    if (x.empty() || mesh == nullptr || frozen == nullptr) return;
    // the positions are in used-node order, so the compact edges pair them, as for "Actor Mesh"
    AddCheckedEdges(out, x, mesh->GetEdgesActiveNodes(), isize(mesh->GetActiveNodes()), kWhite, frozen->value);
}

void DrawVisualMesh(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> x = QueryPositions<CQueryVisualNodePositions>(registry, e);
    const auto& mesh = registry.get<CVisualMesh>(e).mesh;
    // The count must match exactly here, so a query result made for a different visual mesh is not
    // drawn.
    if (x.empty() || mesh == nullptr || isize(x) != mesh->GetNumNodes()) return;
    out.AddEdges(x, mesh->GetEdges(), kWhite, TransformRT{});
}

void DrawVisualNormals(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> x = QueryPositions<CQueryVisualNodePositions>(registry, e);
    const auto* normals = registry.try_get<CQueryVisualNodeNormals>(e);
    const auto& mesh = registry.get<CVisualMesh>(e).mesh;
    // Equal lengths are required because normal j is drawn at position j.
    if (x.empty() || normals == nullptr || normals->normals.size() != x.size() || mesh == nullptr) return;
    // nodes past the query's end are skipped
    const size_t m = std::min(size_t(mesh->GetNumNodes()), x.size());
    // Both spans are cut to the same length, which keeps AddNormalLines within the normals.
    AddNormalLines(x.subspan(0, m), Span<const NdArray<float, 3>>(normals->normals).subspan(0, m), 0.01f, out);
}

// Shows deformation without the pivot's rigid motion, relative to the frame stored by
// CaptureInitialPivotTransform. That capture must have run, or nothing is drawn.
void DrawMeshDeformationLocal(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> x = QueryPositions<CQueryNodePositions>(registry, e);
    const auto& mesh = registry.get<CSimplicialMesh>(e).mesh;
    const auto* frozen = registry.try_get<mesh_deformation_local::CInitialPivotTransform>(e);
    if (x.empty() || mesh == nullptr || frozen == nullptr) return;
    // P0 ∘ E⁻¹: the current pivot frame moved to where it was at activation
    const TransformRT T = Compose(frozen->value, Inverse(registry.get<CRigidTransformEval>(e).value));
    // At activation T equals the root transform of that moment, so the mesh starts in its place.
    // Later the pivot's own motion cancels: if the stored pivot lies at x = 5 and the current one
    // at x = 2, without rotation, a node at 2.1 is drawn at 5.1.
    AddCheckedEdges(out, x, mesh->GetBoundaryEdges(), mesh->GetNumNodes(), kWhite, T);
}

void DrawMeshInterior(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> x = QueryPositions<CQueryNodePositions>(registry, e);
    const auto& mesh = registry.get<CSimplicialMesh>(e).mesh;
    if (x.empty() || mesh == nullptr) return;
    // Takes the mesh's complete edge list, where DrawMeshEnergy takes the boundary edges.
    AddCheckedEdges(out, x, mesh->GetEdges(), mesh->GetNumNodes(), kDarkGrey);
}

void DrawNodeNormals(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> x = QueryPositions<CQuerySurfaceNodePositions>(registry, e);
    const auto* normals = registry.try_get<CQuerySurfaceNodeNormals>(e);
    // AddNormalLines indexes the normals by position, so a result of another length must be turned
    // away here.
    if (x.empty() || normals == nullptr || normals->normals.size() != x.size()) return;
    AddNormalLines(x, Span<const NdArray<float, 3>>(normals->normals), 0.01f, out);
}

void DrawSdfNormals(Registry& registry, Entity e, Collector& out) {
    const auto* query = registry.try_get<CQuerySdfSurface>(e);
    // Two empty lists pass this test and lead to an empty batch of lines.
    if (query == nullptr || query->points.size() != query->normals.size()) return;
    AddNormalLines(Span<const NdArray<float, 3>>(query->points), Span<const NdArray<float, 3>>(query->normals), 0.005f,
                   out);
}

void DrawActiveBoundaryFaces(Registry& registry, Entity e, Collector& out) {
    const Span<const NdArray<float, 3>> P = QueryPositions<CQueryNodePositions>(registry, e);
    const auto* tetMesh = registry.try_get<CTetrahedralMesh>(e);
    const auto* active = registry.try_get<CActiveBoundaryFaces>(e);
    if (P.empty() || tetMesh == nullptr || tetMesh->mesh == nullptr || active == nullptr ||
        active->_activeFaces.empty())
        return;
    const Span<const NdArray<int, 3>> faces = tetMesh->mesh->GetBoundaryFacesConnectivity();
    // Faces index the queried positions directly, so their nodes are tested against that list and
    // not against the mesh's node count.
    const auto inRange = [&](int node) { return node >= 0 && node < isize(P); };
    for (const int k : active->_activeFaces) {
        // a face or node beyond the lists is skipped
        if (k < 0 || k >= isize(faces)) continue;
        const NdArray<int, 3>& f = faces[size_t(k)];
        // One node out of range drops the whole face, so no partial triangle is drawn.
        if (!inRange(f[0]) || !inRange(f[1]) || !inRange(f[2])) continue;
        // The modulo closes the triangle with the edge from corner 2 back to corner 0. An edge
        // shared by two active faces is drawn once for each.
        for (int i = 0; i < 3; ++i) AddSegment(out, P[size_t(f[i])], P[size_t(f[(i + 1) % 3])], kPurple);
        for (int i = 0; i < 3; ++i) out.AddSphere({P[size_t(f[i])], 0.006f, kPurple});
    }
}

void DrawRodPolyline(Registry& registry, Entity e, Collector& out) {
    const CPolylineMesh& rod = registry.get<CPolylineMesh>(e);
    const RodPose& pose = registry.get<CRodPose<TimeStep::Current>>(e).value;
    const int n = isize(rod.nodes);
    // A closed rod has one more segment, joining the last node to the first: 4 nodes give 4
    // segments closed and 3 open.
    const int numSegments = rod.closed ? n : n - 1;
    // A rod with fewer than two nodes has no segment to draw, and a pose too short for the nodes
    // would be read past its end.
    if (n < 2 || !PoseCoversRod(pose, n, numSegments, false)) return;
    // The modulo matters only for the last segment of a closed rod, where it wraps index n back to
    // 0.
    for (int i = 0; i < numSegments; ++i) AddSegment(out, RodNode(rod, pose, i), RodNode(rod, pose, (i + 1) % n), kOrange);
}

// Draws the stored frame axis of each element from the element's first node, scaled by 0.05. The
// last node of an open rod starts no element and gets no axis.
void DrawRodElementFrameAxes(Registry& registry, Entity e, Collector& out) {
    const CPolylineMesh& rod = registry.get<CPolylineMesh>(e);
    const RodPose& pose = registry.get<CRodPose<TimeStep::Current>>(e).value;
    const int n = isize(rod.nodes);
    const int numElements = rod.closed ? n : n - 1;
    // Unlike DrawRodPolyline, this also requires one frame axis per element, since the loop reads
    // them by element index.
    if (n < 2 || !PoseCoversRod(pose, n, numElements, true)) return;
    for (int k = 0; k < numElements; ++k) {
        const NdArray<float, 3> A = RodNode(rod, pose, k);
        const NdArray<float, 3>& d = pose.frameAxes[size_t(k)];
        AddSegment(out, A, {A[0] + 0.05f * d[0], A[1] + 0.05f * d[1], A[2] + 0.05f * d[2]}, kRed);
    }
}

// Stores the current root transform for DrawMeshSurfaceLocal. Capturing again overwrites the
// earlier value, so the surface is then frozen at the newer place.
void CaptureInitialRootTransform(Registry& registry, Entity e) {
    registry.get_or_emplace<mesh_surface_local::CInitialRootTransform>(e).value =
        registry.get<CRootTransform>(e).worldFromLocal;
}

// Stores the pivot frame in world space for DrawMeshDeformationLocal. The evaluated pivot is
// relative to the root, so the root transform goes on the left; swapping the two would change the
// result whenever rotations are involved.
void CaptureInitialPivotTransform(Registry& registry, Entity e) {
    registry.get_or_emplace<mesh_deformation_local::CInitialPivotTransform>(e).value =
        Compose(registry.get<CRootTransform>(e).worldFromLocal, registry.get<CRigidTransformEval>(e).value);
}

}  // namespace tavik::debug_draw_callbacks
