#pragma once
// The collector that draw systems write into: line vertices, tri-axes, boxes, edge sets and
// spheres, all tessellated into segments except the spheres. While a system draws an actor in
// its local frame, the collector carries the actor's root transform and applies it to everything.
#include <tavik/bounding_volumes.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/geometry/geometry_utils.h>

namespace tavik {

// Red, green, blue, alpha.
using DebugDrawColor = NdArray<unsigned char, 4>;

struct DebugDrawVertex {
    NdArray<float, 3> position;
    DebugDrawColor color;
};

struct DebugDrawSphere {
    NdArray<float, 3> center;
    float radius;
    DebugDrawColor color;
};

class DebugDrawCollector {
public:
    // Consecutive vertices pair into segments; the count should be even.
    virtual void AddLineVertices(Span<const DebugDrawVertex> vertices) = 0;
    // Red, green and blue segments of `length` along the frame's x, y and z axes.
    virtual void AddTriAxis(const TransformRT& frame, float length) = 0;
    // The box's 12 edges.
    virtual void AddBox(const Aabb& box, const DebugDrawColor& color) = 0;
    // The 12 edges of the cube center ± halfSize.
    virtual void AddCube(const NdArray<float, 3>& center, const DebugDrawColor& color, float halfSize) = 0;
    virtual void AddOrientedBox(const Obb& box, const DebugDrawColor& color) = 0;
    // One segment per index pair into `points` carried by `transform`; every index must be below
    // the point count.
    virtual void AddEdges(Span<const NdArray<float, 3>> points, Span<const NdArray<int, 2>> edges,
                          const DebugDrawColor& color, const TransformRT& transform) = 0;
    // The same, each vertex in the colour of its point (`colors` indexed like `points`).
    virtual void AddColoredEdges(Span<const NdArray<float, 3>> points, Span<const NdArray<int, 2>> edges,
                                 Span<const DebugDrawColor> colors) = 0;
    virtual void AddSphere(const DebugDrawSphere& sphere) = 0;

protected:
    virtual ~DebugDrawCollector() = default;
};

}  // namespace tavik
