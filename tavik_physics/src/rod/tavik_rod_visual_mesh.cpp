/*
 * Carries a surface mesh along with a rod and lets contact on that mesh act on the rod's degrees
 * of freedom. Each vertex is a weighted blend of points fixed in the moving frames of a few rod
 * elements. The deformed vertices feed the contact samples, the bounds and the query positions,
 * while the derivative of the same blend forms a sparse Jacobian that the contact chain multiplies
 * through. The Jacobian's pattern is built once and its values are recomputed from the current
 * pose, so the pattern must exist before the values are resolved.
 */
#include "rod/tavik_rod_visual_mesh.h"

#include "deformable/tavik_node_queries.h"
#include "ecs/tavik_ecs_invoker.h"
#include "shell/tavik_shell_contact.h"

#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/contact/dmap/dmap_rigid.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/geometry/vec3.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <variant>

namespace tavik {

namespace rod_visual_mesh {
namespace {

using V3 = NdArray<float, 3>;
using geometry_detail::Add;
using geometry_detail::Cross;
using geometry_detail::Dot;
using geometry_detail::Scale;
using geometry_detail::Sub;

// Added to a length before dividing, so an element whose ends coincide gets a zero tangent, not
// NaN. It is far too small to change an ordinary length.
constexpr float kTiny = 1.17549435e-38f;  // 2^-126

// An element's deformed frame: midpoint, stretched tangent, frame axis and third direction.
struct ElementFrame {
    // T has the length of the stretch, not 1: an element 2 long at rest and 3 long now has |T| =
    // 1.5. b is built from the unit tangent instead, so stretching the rod does not thicken the
    // mesh.
    V3 M, T, u, b;
};

// Steps four floats per node and reads three; the fourth is the twist. Node 3 uses entries 12 to
// 14.
V3 NodePosition(Span<const V3> X, const RodPose& pose, int a) {
    const float* u = pose.displacements.data() + 4 * size_t(a);
    return {X[size_t(a)][0] + u[0], X[size_t(a)][1] + u[1], X[size_t(a)][2] + u[2]};
}

// Views a flat array as points without copying. The assert guarantees that the points have no
// padding, and a later resize of the array invalidates the view.
Span<V3> AsPoints(DynamicArray<float>& values) {
    static_assert(sizeof(V3) == 3 * sizeof(float));
    return Span<V3>(reinterpret_cast<V3*>(values.data()), values.size() / 3);
}

// The deformed mesh of `pose` into `deformed`, sized to the visual mesh.
void Deform(const CVisualMesh& visual, const CRodVisualMeshEmbedding& embedding, const CPolylineMesh& polyline,
            const RodPose& pose, CRodDeformedVisualNodes& deformed) {
    // Sized before AsPoints is taken, because resizing may move the storage.
    deformed.positions.resize(3 * size_t(visual.mesh->GetNumNodes()));
    rod::DeformVisualMesh(*embedding.embedding, polyline.nodes, polyline.closed, pose, AsPoints(deformed.positions));
}

}  // namespace
}  // namespace rod_visual_mesh

// The spans borrow the arrays, so a view must be taken anew after InitializeRodSkinningJacobian
// has rebuilt them.
dmap::SparseNodeJacobianView CRodSkinningData::View() const {
    return {numColumns, Span<const int>(rowOffsets.data(), rowOffsets.size()),
            Span<const int>(columns.data(), columns.size()),
            Span<const NdArray<float, 3>>(values.data(), values.size())};
}

namespace rod {

// Works in two passes: one frame per element, then a blend per vertex, so an element shared by
// many vertices is computed once. The twist value in the pose is not read here; a twist reaches
// the mesh only through frameAxes, which must already include it.
void DeformVisualMesh(const RodVisualMeshEmbeddingData& embedding, Span<const NdArray<float, 3>> restNodes,
                      bool closed, const RodPose& pose, Span<NdArray<float, 3>> out) {
    using namespace rod_visual_mesh;
    const int W = embedding.weightsPerVertex;
    // Without weights there is nothing to blend, and returning here leaves the embedding arrays
    // unread.
    if (W < 1) {
        std::fill(out.begin(), out.end(), V3{0, 0, 0});
        return;
    }
    const int n = int(restNodes.size());
    const int m = NumElements(n, closed);
    // the four vectors of every element once, on the stack for rods up to 64 elements
    alignas(16) std::byte inlineBlock[4096];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    DynamicArray<ElementFrame> frames(&scratch);
    frames.resize(size_t(m));
    for (int e = 0; e < m; ++e) {
        const V3 A = NodePosition(restNodes, pose, e);
        const V3 B = NodePosition(restNodes, pose, (e + 1) % n);
        const V3 d = Sub(B, A);
        const V3 t = Scale(d, 1.0f / (std::sqrt(Dot(d, d)) + kTiny));
        ElementFrame& f = frames[size_t(e)];
        f.M = Scale(Add(A, B), 0.5f);
        // Scaling by the inverse rest length lets c[0] be a distance measured at rest from the
        // midpoint. With rest length 2 and c[0] = 1, M + T is the midpoint plus half of d, which
        // is exactly node B however far the element is stretched.
        f.T = Scale(d, embedding.inverseRestLengths[size_t(e)]);
        f.u = pose.frameAxes[size_t(e)];
        // Has unit length when the frame axis is a unit vector at right angles to the tangent.
        f.b = Cross(t, f.u);
    }
    for (size_t j = 0; j < out.size(); ++j) {
        V3 p{0, 0, 0};
        for (int k = 0; k < W; ++k) {
            // The embedding arrays are flat, with W consecutive slots per vertex: for W = 2,
            // vertex 3 owns slots 6 and 7.
            const size_t slot = j * size_t(W) + size_t(k);
            const ElementFrame& f = frames[size_t(embedding.elementIndices[slot])];
            const V3& c = embedding.localCoordinates[slot];
            const float w = embedding.weights[slot];
            // The weights are applied as stored, with no normalising, so they must sum to 1 for
            // the mesh to follow a translation of the rod exactly.
            for (size_t i = 0; i < 3; ++i) p[i] += w * (f.M[i] + c[0] * f.T[i] + c[1] * f.u[i] + c[2] * f.b[i]);
        }
        out[j] = p;
    }
}

// Builds the compressed row pattern, one row per vertex and four columns per rod node. A row lists
// the nodes of the elements that influence the vertex: elements 2 and 3 share node 3, so the row
// covers nodes 2, 3 and 4, columns 8 to 19. The pattern depends on the embedding and the node
// count, not on the pose.
void InitializeRodSkinningJacobian(const CVisualMesh& visual, const CRodVisualMeshEmbedding& embedding,
                                   const CPolylineMesh& polyline, CRodSkinningData& skinning) {
    const RodVisualMeshEmbeddingData& data = *embedding.embedding;
    const int n = int(polyline.nodes.size());
    const int numVertices = visual.mesh->GetNumNodes();
    const int W = std::max(data.weightsPerVertex, 0);
    skinning.numColumns = 4 * n;
    skinning.rowOffsets.clear();
    // The leading zero gives the array one entry more than there are rows, so row j always spans
    // offsets j to j + 1, even when it is empty.
    skinning.rowOffsets.emplace_back(0);
    skinning.columns.clear();
    DynamicArray<int> row;
    for (int j = 0; j < numVertices; ++j) {
        row.clear();
        for (int k = 0; k < W; ++k) {
            const int e = data.elementIndices[size_t(j) * size_t(W) + size_t(k)];
            // Testing a node's first column is enough, since its four columns are always added
            // together.
            for (const int node : {e, (e + 1) % n})
                if (std::find(row.begin(), row.end(), 4 * node) == row.end())
                    for (int c = 0; c < 4; ++c) row.emplace_back(4 * node + c);
        }
        // ResolveRodSkinningJacobian finds nodes by binary search, which needs sorted columns.
        // Sorting also keeps each node's four columns side by side.
        std::sort(row.begin(), row.end());
        for (const int column : row) skinning.columns.emplace_back(column);
        skinning.rowOffsets.emplace_back(int(skinning.columns.size()));
    }
    skinning.values.clear();
    skinning.values.resize(skinning.columns.size(), NdArray<float, 3>{0, 0, 0});
}

void ResolveRodSkinningJacobian(entt::get_t<TagRodActor, TagUseVisualMeshContact>, const CVisualMesh& visual,
                                const CRodVisualMeshEmbedding& embedding, const CPolylineMesh& polyline,
                                const CRodPose<TimeStep::Current>& pose, CRodSkinningData& skinning) {
    using namespace rod_visual_mesh;
    const RodVisualMeshEmbeddingData& data = *embedding.embedding;
    const RodPose& q = pose.value;
    const int n = int(polyline.nodes.size());
    // A row count taken from the offsets keeps the loop inside the pattern. If the pattern was
    // never built, the second term is -1 and the loop does not run.
    const int numVertices = std::min(visual.mesh->GetNumNodes(), int(skinning.rowOffsets.size()) - 1);
    const int W = data.weightsPerVertex;
    // The loop below accumulates, because several elements of a vertex may share a node, so values
    // from the previous pose must be cleared first.
    std::fill(skinning.values.begin(), skinning.values.end(), V3{0, 0, 0});
    for (int j = 0; j < numVertices && W > 0; ++j) {
        const int* first = skinning.columns.data() + skinning.rowOffsets[size_t(j)];
        const int* last = skinning.columns.data() + skinning.rowOffsets[size_t(j) + 1];
        // a node's four entries sit together, found by bisection
        const auto entry = [&](int node) -> V3* {
            // There is no test for a missing node: the pattern must come from this same embedding,
            // which puts both nodes of each influencing element in the row.
            return skinning.values.data() + (std::lower_bound(first, last, 4 * node) - skinning.columns.data());
        };
        for (int k = 0; k < W; ++k) {
            const size_t slot = size_t(j) * size_t(W) + size_t(k);
            const int e = data.elementIndices[slot];
            const int a = e, b = (e + 1) % n;
            const float w = data.weights[slot];
            const V3& c = data.localCoordinates[slot];
            const float inverseRest = data.inverseRestLengths[size_t(e)];
            const V3 d = Sub(NodePosition(polyline.nodes, q, b), NodePosition(polyline.nodes, q, a));
            const float L = std::sqrt(Dot(d, d)) + kTiny;
            const V3 t = Scale(d, 1.0f / L);
            const V3& u = q.frameAxes[size_t(e)];
            V3* Ja = entry(a);
            V3* Jb = entry(b);
            // Each pass moves node b by a unit along one axis and collects how the vertex follows;
            // node a's effect comes from the same quantities.
            for (int kappa = 0; kappa < 3; ++kappa) {
                V3 E{0, 0, 0};
                E[size_t(kappa)] = 1;
                // dt = (E - t t_k) / L; du = -(u . dt) t; db = dt x u + t x du
                const V3 dt = Scale(Sub(E, Scale(t, t[size_t(kappa)])), 1.0f / L);
                // Keeps the axis at right angles to the tangent to first order: du . t is -(u .
                // dt), which cancels the u . dt that the turning tangent adds.
                const V3 du = Scale(t, -Dot(u, dt));
                const V3 db = Add(Cross(dt, u), Cross(t, du));
                for (size_t i = 0; i < 3; ++i) {
                    const float frame = c[1] * du[i] + c[2] * db[i];
                    // Either end moves the midpoint by half, while the stretch term has opposite
                    // signs. With rest length 2 and c[0] = 1 the factors are 1 for b and 0 for a,
                    // so a point at node b follows b alone. The frame part changes sign because
                    // moving a by E changes d by -E.
                    Jb[kappa][i] += w * ((0.5f + c[0] * inverseRest) * E[i] + frame);
                    Ja[kappa][i] += w * ((0.5f - c[0] * inverseRest) * E[i] - frame);
                }
            }
            // the element's twist turns u and t x u about t
            const V3 tu = Cross(t, u);
            const V3 ttu = Cross(t, tu);
            // The twist of element e is stored with its first node, so only Ja gets a fourth entry
            // here. In an open rod no element starts at the last node, and that node's twist
            // column stays zero.
            for (size_t i = 0; i < 3; ++i) Ja[3][i] += w * (c[1] * tu[i] + c[2] * ttu[i]);
        }
    }
}

template <TimeStep TS>
void UpdateRodVisualMeshContactPositions(entt::get_t<TagRodActor, TagUseVisualMeshContact>, const CRodPose<TS>& pose,
                                         const CRodVisualMeshEmbedding& embedding, const CVisualMesh& visual,
                                         const CPolylineMesh& polyline, const CFemSurfaceDiscretization& surface,
                                         CRodDeformedVisualNodes& deformed, CContactSamples<TS>& samples) {
    using namespace rod_visual_mesh;
    // The deformed-node buffer is shared by both time steps, so it holds the pose of whichever
    // call ran last.
    Deform(visual, embedding, polyline, pose.value, deformed);
    // the samples follow the vertices' displacements from rest, on the stack up to 2048 vertices
    const Span<const V3> rest = visual.mesh->GetCoordinates();
    alignas(16) std::byte inlineBlock[24576];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    DynamicArray<float> u(&scratch);
    u.resize(deformed.positions.size());
    // The flat index splits into vertex and axis: entry 7 is the y component of vertex 2.
    for (size_t i = 0; i < u.size(); ++i) u[i] = deformed.positions[i] - rest[i / 3][i % 3];
    shell::UpdateContactSamples(surface, Span<const float>(u.data(), u.size()), samples.samples);
}

template void UpdateRodVisualMeshContactPositions<TimeStep::Current>(
    entt::get_t<TagRodActor, TagUseVisualMeshContact>, const CRodPose<TimeStep::Current>&,
    const CRodVisualMeshEmbedding&, const CVisualMesh&, const CPolylineMesh&, const CFemSurfaceDiscretization&,
    CRodDeformedVisualNodes&, CContactSamples<TimeStep::Current>&);
template void UpdateRodVisualMeshContactPositions<TimeStep::StageStart>(
    entt::get_t<TagRodActor, TagUseVisualMeshContact>, const CRodPose<TimeStep::StageStart>&,
    const CRodVisualMeshEmbedding&, const CVisualMesh&, const CPolylineMesh&, const CFemSurfaceDiscretization&,
    CRodDeformedVisualNodes&, CContactSamples<TimeStep::StageStart>&);

// Fits a box along the local axes around the deformed vertices. With no vertices the old bounds
// stay in place.
void WriteDeformedBounds(const CRodDeformedVisualNodes& deformed, CBoundingVolume<TimeStep::Current>& bounds) {
    if (deformed.positions.size() < 3) return;
    float lo[3], hi[3];
    // Starting from the first vertex avoids sentinel values and is why the loop begins at index 3.
    for (size_t c = 0; c < 3; ++c) lo[c] = hi[c] = deformed.positions[c];
    for (size_t i = 3; i < deformed.positions.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], deformed.positions[i]);
        hi[i % 3] = std::max(hi[i % 3], deformed.positions[i]);
    }
    Obb box;
    // Centre and half extent are half the sum and half the difference: a range of 1 to 5 gives 3
    // and 2.
    box.transform.translation = Simd<float, 4>::Set((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2, 1);
    box.halfExtents = Simd<float, 4>::Set((hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2, 0);
    bounds.localShape = box;
}

// The result goes into the Current bounds for either time step; TS only selects the pose that is
// measured.
template <TimeStep TS>
void UpdateBoundsVisualMesh(entt::get_t<TagRodActor, TagUseVisualMeshContact>, const CVisualMesh& visual,
                            const CRodVisualMeshEmbedding& embedding, const CPolylineMesh& polyline,
                            const CRodPose<TS>& pose, CRodDeformedVisualNodes& deformed,
                            CBoundingVolume<TimeStep::Current>& bounds) {
    if (visual.mesh->GetNumNodes() == 0) return;
    // Deforms again and does not reuse the buffer, which may hold the other time step's pose.
    rod_visual_mesh::Deform(visual, embedding, polyline, pose.value, deformed);
    WriteDeformedBounds(deformed, bounds);
}

template void UpdateBoundsVisualMesh<TimeStep::Current>(entt::get_t<TagRodActor, TagUseVisualMeshContact>,
                                                        const CVisualMesh&, const CRodVisualMeshEmbedding&,
                                                        const CPolylineMesh&, const CRodPose<TimeStep::Current>&,
                                                        CRodDeformedVisualNodes&, CBoundingVolume<TimeStep::Current>&);
template void UpdateBoundsVisualMesh<TimeStep::StageStart>(entt::get_t<TagRodActor, TagUseVisualMeshContact>,
                                                           const CVisualMesh&, const CRodVisualMeshEmbedding&,
                                                           const CPolylineMesh&, const CRodPose<TimeStep::StageStart>&,
                                                           CRodDeformedVisualNodes&,
                                                           CBoundingVolume<TimeStep::Current>&);

// Fills the contact Jacobians of the rod as the colliding side. Three maps are chained: quadrature
// from samples to mesh vertices, the root rotation from local to world, and the skinning Jacobian
// from vertices to rod degrees of freedom. ResolveRodSkinningJacobian must have run for the
// current pose, since the skinning values are only read here.
void SetupRodVisualMeshCollidingJacobians(entt::get_t<TagRodActor, TagUseVisualMeshContact>,
                                          const CFemSurfaceDiscretization& surface, const CRootTransform& root,
                                          const CDofOffset& offset, const CRodSkinningData& skinning,
                                          CCollJacs<CollRole::Colliding>& jacs) {
    const dmap::DMapRTConst rotation(&root.worldFromLocal);
    // The offset shifts the rod's local columns to its place among the degrees of freedom of the
    // whole system.
    const dmap::DMapSparseSkinning skinned(0, offset.dofsOffset, skinning.View());
    alignas(16) std::byte inlineBlock[4072];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    DynamicArray<JacData*> entries(&scratch);
    // One reservation for the largest possible count, so the list does not grow while it is
    // filled.
    entries.reserve(jacs.size());
    // async entries too: the rod's one-way contact goes through these Jacobians
    for (JacData& entry : jacs)
        if (entry.result != nullptr && !entry.result->sampleIndices.empty()) entries.emplace_back(&entry);
    // The element type is resolved once, outside the parallel loop. Each task writes only the
    // Jacobians of its own entry and shares the rotation and skinning maps as constants.
    std::visit(
        [&](const auto& alternative) {
            using E = std::decay_t<decltype(alternative.femElements[0])>;
            const Span<const E> elements(alternative.femElements.data(), alternative.femElements.size());
            ParallelForEach("rod::SetupRodVisualMeshCollidingJacobians", entries, 1, [&](JacData* entry) {
                const ContactDetectionResult& result = *entry->result;
                // Built per entry because the collider rotations belong to that entry's detection
                // result.
                const dmap::DMapQuad<E> quad(elements, Span<const dmap::ToColliderJac>(result.colliderRotations.data(),
                                                                                       result.colliderRotations.size()));
                const dmap::DMap<dmap::DMapQuad<E>, dmap::DMapRTConst, dmap::DMapSparseSkinning> chain(quad, rotation,
                                                                                                     skinned);
                chain.GetJac(Span<const int>(result.sampleIndices.data(), result.sampleIndices.size()),
                             Span<ContactJac>(entry->jacs->data(), entry->jacs->size()));
                (*entry->jacs)[0].CompressIndices();
            });
        },
        surface.variant);
}

// Applies to rods with a visual mesh whether or not contact uses it, and writes to the query's own
// array, leaving the contact buffer untouched. Normals are optional and are derived from the
// positions just written, so they come second.
void UpdateQueryRodVisualNodePositionsAndNormals(entt::get_t<TagRodActor>, const CVisualMesh& visual,
                                                 const CRodVisualMeshEmbedding& embedding,
                                                 const CPolylineMesh& polyline,
                                                 const CRodPose<TimeStep::Current>& pose,
                                                 CQueryVisualNodePositions& positions, CQueryVisualNodeNormals* normals) {
    positions.positions.resize(size_t(visual.mesh->GetNumNodes()));
    DeformVisualMesh(*embedding.embedding, polyline.nodes, polyline.closed, pose.value,
                     Span<NdArray<float, 3>>(positions.positions.data(), positions.positions.size()));
    if (normals != nullptr) UpdateQueryVisualNodeNormals(false, visual, positions, *normals);
}

// Recomputes what is derived from the poses. The order matters: the StageStart update leaves its
// own pose in the shared buffer, and the bounds update then deforms again from the Current pose,
// so buffer and bounds both end up current.
void RefreshVisualMeshesAfterRestore(entt::registry& registry) {
    for (const entt::entity e : registry.view<TagRodActor, TagUseVisualMeshContact>()) {
        ecs::TryInvokeOnEntity(&UpdateRodVisualMeshContactPositions<TimeStep::Current>, registry, e);
        ecs::TryInvokeOnEntity(&UpdateRodVisualMeshContactPositions<TimeStep::StageStart>, registry, e);
        ecs::TryInvokeOnEntity(&UpdateBoundsVisualMesh<TimeStep::Current>, registry, e);
    }
}

}  // namespace rod

}  // namespace tavik
