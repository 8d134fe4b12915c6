#pragma once
// Internal to the built-in draw systems: their drawing callbacks and membership hooks, by area.
// Each draw callback is called once per matching entity; one that finds its input missing, empty
// or of mismatching size draws nothing.
#include <debug_draw/tavik_debug_draw_collector.h>

#include <tavik/dynamic_array.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/simd.h>

namespace tavik::debug_draw_callbacks {

using Registry = entt::registry;
using Entity = entt::entity;
using Collector = DebugDrawCollector;

// the colours the systems share (red, green, blue, alpha)
inline constexpr DebugDrawColor kRed{255, 0, 0, 255};
inline constexpr DebugDrawColor kGreen{0, 255, 0, 255};
inline constexpr DebugDrawColor kBlue{0, 0, 255, 255};
inline constexpr DebugDrawColor kWhite{255, 255, 255, 255};
inline constexpr DebugDrawColor kGrey{128, 128, 128, 255};
inline constexpr DebugDrawColor kOrange{255, 165, 0, 255};
inline constexpr DebugDrawColor kPurple{128, 0, 128, 255};
inline constexpr DebugDrawColor kCyan{0, 255, 255, 255};
inline constexpr DebugDrawColor kMagenta{255, 0, 255, 255};
inline constexpr DebugDrawColor kYellow{255, 255, 0, 255};
// colliders, a quarter opaque
inline constexpr DebugDrawColor kTeal{0, 128, 128, 64};

// the smallest normal float: keeps a divisor away from zero
inline constexpr float kSmallestNormal = 1.1754944e-38f;

// p + s·v
inline NdArray<float, 3> Along(const NdArray<float, 3>& p, float s, const NdArray<float, 3>& v) {
    return {p[0] + s * v[0], p[1] + s * v[1], p[2] + s * v[2]};
}

inline NdArray<float, 3> Cross(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Lanes 0 to 2.
inline NdArray<float, 3> Xyz(const Simd<float, 4>& v) { return {v[0], v[1], v[2]}; }

// One segment from a to b.
inline void AddSegment(Collector& out, const NdArray<float, 3>& a, const NdArray<float, 3>& b,
                       const DebugDrawColor& color) {
    const DebugDrawVertex vertices[2] = {{a, color}, {b, color}};
    out.AddLineVertices(vertices);
}

// `count` vertices of scratch for a callback that hands its lines over in one call; the
// calling thread's, reused from one Collect to the next so that a warm Collect allocates nothing.
DynamicArray<DebugDrawVertex>& VertexScratch(size_t count);

// White at 0, red at +s and blue at -s with s = max(|minVal|, |maxVal|); -inf is blue and +inf
// red. A NaN is grey, and a range that is not finite is a failed check.
DebugDrawColor DivergingColorMap(float val, float minVal, float maxVal);

// frames, inertia, bounds and velocities
void DrawRootTransform(Registry& registry, Entity e, Collector& out);
void DrawRigidPivotEvalPoint(Registry& registry, Entity e, Collector& out);
void DrawRigidBodyInertia(Registry& registry, Entity e, Collector& out);
void DrawAabbLocal(Registry& registry, Entity e, Collector& out);
void DrawAabbWorld(Registry& registry, Entity e, Collector& out);
void DrawAabbWorldConservative(Registry& registry, Entity e, Collector& out);
void DrawCompoundAabbWorld(Registry& registry, Entity e, Collector& out);
void DrawIslandAabbWorld(Registry& registry, Entity e, Collector& out);
void DrawIslandAabbWorldConservative(Registry& registry, Entity e, Collector& out);
void DrawPotentialColliders(Registry& registry, Entity e, Collector& out);
void DrawRigidVelocity(Registry& registry, Entity e, Collector& out);

// meshes, fields and rods
void DrawNodeBCs(Registry& registry, Entity e, Collector& out);
void DrawMeshEnergy(Registry& registry, Entity e, Collector& out);
void DrawQuadraturePoints(Registry& registry, Entity e, Collector& out);
void DrawMeshSurface(Registry& registry, Entity e, Collector& out);
void DrawMeshSurfaceLocal(Registry& registry, Entity e, Collector& out);
void DrawVisualMesh(Registry& registry, Entity e, Collector& out);
void DrawVisualNormals(Registry& registry, Entity e, Collector& out);
void DrawMeshDeformationLocal(Registry& registry, Entity e, Collector& out);
void DrawMeshInterior(Registry& registry, Entity e, Collector& out);
void DrawNodeNormals(Registry& registry, Entity e, Collector& out);
void DrawSdfNormals(Registry& registry, Entity e, Collector& out);
void DrawActiveBoundaryFaces(Registry& registry, Entity e, Collector& out);
void DrawRodPolyline(Registry& registry, Entity e, Collector& out);
void DrawRodElementFrameAxes(Registry& registry, Entity e, Collector& out);
// the frame captures of the frozen-frame systems, when they become active for `e`
void CaptureInitialRootTransform(Registry& registry, Entity e);
void CaptureInitialPivotTransform(Registry& registry, Entity e);

// colliders and contacts
void DrawCollider(Registry& registry, Entity e, Collector& out);
void DrawPointCloudCollider(Registry& registry, Entity e, Collector& out);
void DrawContactSamples(Registry& registry, Entity e, Collector& out);
// the contact-sample hierarchy at tree depth `level`, shallower leaves in the leaf colour
void DrawContactSamplesBsh(Registry& registry, Entity e, Collector& out, int level);
void DrawActiveContactForces(Registry& registry, Entity e, Collector& out);
void DrawActiveContactNormals(Registry& registry, Entity e, Collector& out);
void DrawActiveContactPositions(Registry& registry, Entity e, Collector& out);
void DrawActiveContactVelocities(Registry& registry, Entity e, Collector& out);
void DrawNodeContactForces(Registry& registry, Entity e, Collector& out);
void DrawContactDistances(Registry& registry, Entity e, Collector& out);

// the reduced-order sample hierarchy
void DrawBshDistanceSamples(Registry& registry, Entity e, Collector& out);
void DrawBshProxyValues(Registry& registry, Entity e, Collector& out);
void DrawBshStructure(Registry& registry, Entity e, Collector& out);

// articulated bodies
void DrawArticulatedTargetPose(Registry& registry, Entity e, Collector& out);
void DrawSpatialTendons(Registry& registry, Entity e, Collector& out);
void DrawLinearTransmissions(Registry& registry, Entity e, Collector& out);

}  // namespace tavik::debug_draw_callbacks
