#pragma once
// The debug draw's own collector: five flat arrays that keep their capacity from one Collect to
// the next, and the current transform of a local-frame system.
#include <debug_draw/tavik_debug_draw_collector.h>

#include <tavik/debug_draw.h>
#include <tavik/dynamic_array.h>

#include <vector>

namespace tavik {

class DebugDrawCollectorImpl final : public DebugDrawCollector {
public:
    void AddLineVertices(Span<const DebugDrawVertex> vertices) override;
    void AddTriAxis(const TransformRT& frame, float length) override;
    void AddBox(const Aabb& box, const DebugDrawColor& color) override;
    void AddCube(const NdArray<float, 3>& center, const DebugDrawColor& color, float halfSize) override;
    void AddOrientedBox(const Obb& box, const DebugDrawColor& color) override;
    void AddEdges(Span<const NdArray<float, 3>> points, Span<const NdArray<int, 2>> edges, const DebugDrawColor& color,
                  const TransformRT& transform) override;
    void AddColoredEdges(Span<const NdArray<float, 3>> points, Span<const NdArray<int, 2>> edges,
                         Span<const DebugDrawColor> colors) override;
    void AddSphere(const DebugDrawSphere& sphere) override;

    // Empties the five arrays; their capacity and the scratch stay.
    void ClearPrimitives();
    void ClearCurrentTransform() { _hasCurrentTransform = false; }
    // Everything added from here on is carried by `transform`.
    void SetCurrentTransform(const TransformRT& transform);
    DebugDrawOutput GetOutput() const;

private:
    // The points carried by `transform` into the scratch.
    Span<const NdArray<float, 3>> TransformPoints(Span<const NdArray<float, 3>> points, const TransformRT& transform);
    // Two more line vertices per edge, from `points`; the colours are left to the caller.
    void AppendEdgePositions(Span<const NdArray<float, 3>> points, Span<const NdArray<int, 2>> edges);

    DynamicArray<NdArray<float, 3>> _linePositions;
    DynamicArray<DebugDrawColor> _lineColors;
    DynamicArray<NdArray<float, 3>> _spherePositions;
    DynamicArray<float> _sphereRadii;
    DynamicArray<DebugDrawColor> _sphereColors;
    std::vector<NdArray<float, 3>> _transformedPoints;  // scratch of the edge sets
    TransformRT _currentTransform;
    // rotation columns and translation of _currentTransform, for the per-vertex path
    float _currentMatrix[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    bool _hasCurrentTransform = false;
};

}  // namespace tavik
