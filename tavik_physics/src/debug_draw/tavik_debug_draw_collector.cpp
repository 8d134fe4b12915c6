// The collector's primitives: each grows its arrays once per call and tessellates into segments.
#include <debug_draw/tavik_debug_draw_collector_impl.h>

#include <tavik_core/utils/array_utils_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>

namespace tavik {

namespace {

// the tri-axis colours of x, y and z
constexpr DebugDrawColor kAxisColors[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};

// corner pairs of the 12 box edges; bit 0 of a corner is x, bit 1 y, bit 2 z (set: the max side)
constexpr int kBoxEdges[12][2] = {{0, 1}, {1, 5}, {5, 4}, {4, 0}, {2, 3}, {3, 7},
                                  {7, 6}, {6, 2}, {0, 2}, {1, 3}, {5, 7}, {4, 6}};

// Within 1e-6 of the identity in every component.
bool IsNearIdentityTransform(const TransformRT& t) {
    constexpr float kTolerance = 1e-6f;
    const Quaternion& q = t.rotation;
    // A w near -1 is the same rotation but does not pass, and neither does a NaN; AddEdges then
    // simply takes the path that transforms the points.
    return std::abs(q.x) <= kTolerance && std::abs(q.y) <= kTolerance && std::abs(q.z) <= kTolerance &&
           std::abs(q.w - 1.0f) <= kTolerance && std::abs(t.translation[0]) <= kTolerance &&
           std::abs(t.translation[1]) <= kTolerance && std::abs(t.translation[2]) <= kTolerance;
}

}  // namespace

// Vertices are read in pairs, two per segment, so the count must be even; an odd one would shift
// the pairing of everything added later. Positions and colours grow together and keep equal
// lengths.
void DebugDrawCollectorImpl::AddLineVertices(Span<const DebugDrawVertex> vertices) {
    const size_t first = _linePositions.size();
    _linePositions.resize_noinit(first + vertices.size());
    _lineColors.resize_noinit(first + vertices.size());
    // The pointers are taken after the resize, which may move the storage.
    NdArray<float, 3>* p = _linePositions.data() + first;
    DebugDrawColor* c = _lineColors.data() + first;
    // Without a current transform the positions are copied unchanged, with no multiplication.
    if (!_hasCurrentTransform) {
        for (size_t i = 0; i < vertices.size(); ++i) {
            p[i] = vertices[i].position;
            c[i] = vertices[i].color;
        }
        return;
    }
    const auto& m = _currentMatrix;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const NdArray<float, 3>& v = vertices[i].position;
        // col0·x + col1·y + col2·z + translation
        for (int k = 0; k < 3; ++k) p[i][k] = ((m[0][k] * v[0] + m[1][k] * v[1]) + m[2][k] * v[2]) + m[3][k];
        c[i] = vertices[i].color;
    }
}

void DebugDrawCollectorImpl::AddTriAxis(const TransformRT& frame, float length) {
    // The frame is applied first and the current transform after it. The vertices are then written
    // directly, since AddLineVertices would apply the current transform a second time.
    const TransformRT f = _hasCurrentTransform ? Compose(_currentTransform, frame) : frame;
    const NdArray<float, 3>& o = f.translation;
    const NdArray<float, 3> axes[3] = {Rotate(f.rotation, {1, 0, 0}), Rotate(f.rotation, {0, 1, 0}),
                                       Rotate(f.rotation, {0, 0, 1})};
    const size_t first = _linePositions.size();
    _linePositions.resize_noinit(first + 6);
    _lineColors.resize_noinit(first + 6);
    for (int a = 0; a < 3; ++a) {
        // Axis a takes slots 2a and 2a + 1 after first, so y fills 2 and 3; both ends carry the
        // axis colour.
        _linePositions[first + 2 * a] = o;
        const NdArray<float, 3>& d = axes[a];
        _linePositions[first + 2 * a + 1] = {o[0] + length * d[0], o[1] + length * d[1], o[2] + length * d[2]};
        _lineColors[first + 2 * a] = kAxisColors[a];
        _lineColors[first + 2 * a + 1] = kAxisColors[a];
    }
}

// The corners go through AddLineVertices, so under a rotating current transform the box is drawn
// turned rather than refitted to the world axes.
void DebugDrawCollectorImpl::AddBox(const Aabb& box, const DebugDrawColor& color) {
    DebugDrawVertex vertices[24];
    for (int e = 0; e < 12; ++e)
        for (int end = 0; end < 2; ++end) {
            const int corner = kBoxEdges[e][end];
            // Each bit picks one side: corner 5 (binary 101) is max x, min y, max z. The edge {1,
            // 5} differs only in bit 2 and so runs along z.
            vertices[2 * e + end] = {{(corner & 1) ? box.max[0] : box.min[0], (corner & 2) ? box.max[1] : box.min[1],
                                      (corner & 4) ? box.max[2] : box.min[2]},
                                     color};
        }
    AddLineVertices(vertices);
}

// halfSize is half the edge length, so 0.5 gives a unit cube. The cube lies in local coordinates
// and turns with the current transform.
void DebugDrawCollectorImpl::AddCube(const NdArray<float, 3>& center, const DebugDrawColor& color, float halfSize) {
    Aabb box;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = center[k] - halfSize;
        box.max[k] = center[k] + halfSize;
    }
    AddBox(box, color);
}

// Merges the current transform into the box once, then builds the eight corners and writes the
// edges directly, so the transform is not applied again.
void DebugDrawCollectorImpl::AddOrientedBox(const Obb& box, const DebugDrawColor& color) {
    // R by rows and t of the box, carried by the current transform: M·R and M·t + C.translation
    float R[3][3];
    float t[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) R[i][j] = box.transform.rotation[i][j];
        t[i] = box.transform.translation[i];
    }
    if (_hasCurrentTransform) {
        const auto& m = _currentMatrix;  // m[column][row]
        // The products go to separate arrays because R and t are still being read: overwriting
        // R[0][0] at once would spoil the rest of its column.
        float MR[3][3];
        float Mt[3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) MR[i][j] = (m[0][i] * R[0][j] + m[1][i] * R[1][j]) + m[2][i] * R[2][j];
            // The centre is a point and also takes the translation column m[3]; the axes in R are
            // directions and do not.
            Mt[i] = ((m[0][i] * t[0] + m[1][i] * t[1]) + m[2][i] * t[2]) + m[3][i];
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) R[i][j] = MR[i][j];
            t[i] = Mt[i];
        }
    }
    const float h[3] = {box.halfExtents[0], box.halfExtents[1], box.halfExtents[2]};
    NdArray<float, 3> corners[8];
    for (int corner = 0; corner < 8; ++corner) {
        const float s[3] = {(corner & 1) ? h[0] : -h[0], (corner & 2) ? h[1] : -h[1], (corner & 4) ? h[2] : -h[2]};
        // The columns of R are the box's axes, so each corner is the centre plus signed half
        // extents along them. Corner 3 uses (+h0, +h1, -h2).
        for (int i = 0; i < 3; ++i) corners[corner][i] = t[i] + ((R[i][0] * s[0] + R[i][1] * s[1]) + R[i][2] * s[2]);
    }
    const size_t first = _linePositions.size();
    _linePositions.resize_noinit(first + 24);
    _lineColors.resize_noinit(first + 24);
    for (int e = 0; e < 12; ++e)
        for (int end = 0; end < 2; ++end) {
            _linePositions[first + 2 * e + end] = corners[kBoxEdges[e][end]];
            _lineColors[first + 2 * e + end] = color;
        }
}

// The returned span views _transformedPoints and holds only until the next call, which reuses that
// buffer. The input must therefore not be a span returned by an earlier call.
Span<const NdArray<float, 3>> DebugDrawCollectorImpl::TransformPoints(Span<const NdArray<float, 3>> points,
                                                                      const TransformRT& transform) {
    _transformedPoints.resize(points.size());
    ArrayTransformPoints_MatT<false, float>(Span<NdArray<float, 3>>(_transformedPoints), points,
                                            TransformColumns(transform));
    return Span<const NdArray<float, 3>>(_transformedPoints);
}

// Grows both arrays but writes only positions. The caller must fill the new colours, starting from
// the size before the call. Edge indices are not checked and must lie within points.
void DebugDrawCollectorImpl::AppendEdgePositions(Span<const NdArray<float, 3>> points,
                                                 Span<const NdArray<int, 2>> edges) {
    const size_t first = _linePositions.size();
    _linePositions.resize_noinit(first + 2 * edges.size());
    _lineColors.resize_noinit(first + 2 * edges.size());
    NdArray<float, 3>* out = _linePositions.data() + first;
    for (size_t i = 0; i < edges.size(); ++i) {
        // Edge i becomes vertices 2i and 2i + 1, so a point shared by several edges is stored once
        // for each of them.
        out[2 * i] = points[edges[i][0]];
        out[2 * i + 1] = points[edges[i][1]];
    }
}

void DebugDrawCollectorImpl::AddEdges(Span<const NdArray<float, 3>> points, Span<const NdArray<int, 2>> edges,
                                      const DebugDrawColor& color, const TransformRT& transform) {
    if (points.empty() && edges.empty()) return;
    // The points take transform first and the current transform second. Only when there is no
    // current transform and transform is near the identity are the caller's points used directly,
    // without the scratch copy.
    if (_hasCurrentTransform)
        points = TransformPoints(points, Compose(_currentTransform, transform));
    else if (!IsNearIdentityTransform(transform))
        points = TransformPoints(points, transform);
    // Must be read before the append, as it marks where the new colours begin; earlier ones stay
    // untouched.
    const size_t first = _lineColors.size();
    AppendEdgePositions(points, edges);
    for (size_t i = first; i < _lineColors.size(); ++i) _lineColors[i] = color;
}

// Colours belong to points, not edges, so colors needs an entry for every index used in edges, and
// the two ends of a segment may differ.
void DebugDrawCollectorImpl::AddColoredEdges(Span<const NdArray<float, 3>> points, Span<const NdArray<int, 2>> edges,
                                             Span<const DebugDrawColor> colors) {
    if (_hasCurrentTransform) points = TransformPoints(points, _currentTransform);
    const size_t first = _lineColors.size();
    AppendEdgePositions(points, edges);
    DebugDrawColor* out = _lineColors.data() + first;
    for (size_t i = 0; i < edges.size(); ++i) {
        out[2 * i] = colors[edges[i][0]];
        out[2 * i + 1] = colors[edges[i][1]];
    }
}

// Only the centre is transformed; a rotation and translation leave the radius as it is. The three
// sphere arrays grow in step, so one index describes one sphere.
void DebugDrawCollectorImpl::AddSphere(const DebugDrawSphere& sphere) {
    _spherePositions.push_back(_hasCurrentTransform ? TransformPoint(_currentTransform, sphere.center)
                                                    : sphere.center);
    _sphereRadii.push_back(sphere.radius);
    _sphereColors.push_back(sphere.color);
}

// Empties the primitives only; the current transform stays in force for what is added next.
void DebugDrawCollectorImpl::ClearPrimitives() {
    _linePositions.clear();
    _lineColors.clear();
    _spherePositions.clear();
    _sphereRadii.clear();
    _sphereColors.clear();
}

// Keeps the transform in two forms that must stay in step: AddTriAxis, AddSphere and the edge
// methods use _currentTransform, while AddLineVertices and AddOrientedBox use the matrix.
void DebugDrawCollectorImpl::SetCurrentTransform(const TransformRT& transform) {
    _currentTransform = transform;
    const NdArray<Simd<float, 4>, 4> columns = TransformColumns(transform);
    // The matrix is indexed [column][row], with the translation in column 3. Only three of the
    // four lanes are kept.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) _currentMatrix[c][k] = columns[c][k];
    _hasCurrentTransform = true;
}

// The spans view the collector's own arrays without copying, so adding or clearing primitives can
// invalidate them.
DebugDrawOutput DebugDrawCollectorImpl::GetOutput() const {
    return {Span<const NdArray<float, 3>>(_linePositions), Span<const DebugDrawColor>(_lineColors),
            Span<const NdArray<float, 3>>(_spherePositions), Span<const float>(_sphereRadii),
            Span<const DebugDrawColor>(_sphereColors)};
}

}  // namespace tavik
