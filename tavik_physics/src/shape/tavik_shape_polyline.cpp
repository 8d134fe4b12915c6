/*
 * Builds polyline shapes and answers two queries on them: a bounding box and an export as flat
 * arrays. Construction stores the nodes, derives the segment list from their count, and either
 * checks the given frame axes or generates them from the nodes. Both queries only read that state
 * and hand back a default value when the incoming error is already set. An optional visual mesh
 * travels with its rod embedding, and the export relies on the two being present together.
 */
#include <shape/tavik_shape.h>

#include <shape/tavik_rod_frames.h>
#include <shape/tavik_rod_visual_embedding.h>

#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

// Segments are stored as consecutive index pairs. Four nodes give 0 1, 1 2, 2 3 when open, and a
// further pair 3 0 when closed.
DynamicArray<int> MakeSequentialPolylineConnectivity(int numNodes, bool isClosedLoop) {
    TAVIK_ASSERT(numNodes >= 2, "Polyline must have at least 2 nodes");
    TAVIK_ASSERT(!isClosedLoop || numNodes >= 3, "Closed-loop polyline must have at least 3 nodes");
    const int numSegments = isClosedLoop ? numNodes : numNodes - 1;
    DynamicArray<int> connectivity;
    // The clamp matters for an open line of 0 nodes: numSegments would be -1, and the cast to
    // size_t would turn that into a huge reservation.
    connectivity.reserve(2 * static_cast<size_t>(numSegments > 0 ? numSegments : 0));
    for (int i = 0; i < numSegments; ++i) {
        connectivity.emplace_back(i);
        // The modulo only acts on the last segment of a closed loop; in an open line i + 1 stays
        // below numNodes.
        connectivity.emplace_back((i + 1) % numNodes);
    }
    return connectivity;
}

PolylineShape::PolylineShape(DynamicArray<NdArray<float, 3>> nodes, DynamicArray<NdArray<float, 3>> elementFrameAxes,
                             bool isClosedLoop)
    : PolylineShape(std::move(nodes), std::move(elementFrameAxes), nullptr, nullptr, isClosedLoop) {}

PolylineShape::PolylineShape(DynamicArray<NdArray<float, 3>> nodes, DynamicArray<NdArray<float, 3>> elementFrameAxes,
                             std::shared_ptr<const TriangularMesh> visualMesh,
                             std::shared_ptr<const RodVisualMeshEmbeddingData> rodVisualEmbedding, bool isClosedLoop)
    : _nodes(std::move(nodes)), _elementFrameAxes(std::move(elementFrameAxes)), _isClosedLoop(isClosedLoop) {
    // Must read the member: the parameter was already moved from in the initializer list.
    _connectivity = MakeSequentialPolylineConnectivity(isize(_nodes), _isClosedLoop);
    _visualMesh = std::move(visualMesh);
    _rodVisualEmbedding = std::move(rodVisualEmbedding);
    TAVIK_ASSERT(static_cast<bool>(_visualMesh) == static_cast<bool>(_rodVisualEmbedding),
                 "Visual mesh and rod visual embedding must be both provided or both null.");
    // the context validated the model: a failure here is a broken invariant
    {
        ErrorAssert error;
        model::ValidatePolylineGeometry(_nodes, _isClosedLoop, error);
    }
    // Runs after the node check because the frame is computed from the nodes. Axes supplied by the
    // caller are checked against them instead.
    if (_elementFrameAxes.empty()) {
        _elementFrameAxes = GenerateDiscreteBishopFrame(_nodes, _isClosedLoop);
    } else {
        ErrorAssert error;
        model::ValidatePolylineElementFrameAxes(_elementFrameAxes, _nodes, _isClosedLoop, error);
    }
}

BoundingVolume PolylineShape::GetBoundingVolume(Error& error) const {
    if (!error.IsOK()) return Sphere{};
    const Aabb bounds = CalcAabb(_nodes);
    Obb obb;  // identity rotation
    // The box is axis-aligned in the shape's frame. An x range of -1 to 3 gives centre 1 and half
    // extent 2.
    obb.transform.translation = Simd<float, 4>::Set((bounds.min[0] + bounds.max[0]) * 0.5f,
                                                     (bounds.min[1] + bounds.max[1]) * 0.5f,
                                                     (bounds.min[2] + bounds.max[2]) * 0.5f, 1);
    obb.halfExtents = Simd<float, 4>::Set((bounds.max[0] - bounds.min[0]) * 0.5f, (bounds.max[1] - bounds.min[1]) * 0.5f,
                                          (bounds.max[2] - bounds.min[2]) * 0.5f, 0);
    return obb;
}

namespace {

void AppendFlat(Span<const NdArray<float, 3>> points, DynamicArray<float>& out) {
    out.reserve(3 * points.size());
    for (const NdArray<float, 3>& p : points)
        for (float v : p) out.emplace_back(v);
}

}  // namespace

ModelData PolylineShape::GetModelData(Error& error) const {
    ModelData model;
    if (!error.IsOK()) return model;
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 2;
    AppendFlat(_nodes, mesh.coordinates);
    mesh.connectivity = DynamicArray<int32_t>(_connectivity.begin(), _connectivity.end());
    if (!_elementFrameAxes.empty()) AppendFlat(_elementFrameAxes, model.elementFrameAxes.emplace());
    if (_visualMesh) {
        MeshData& visual = model.visualMesh.emplace();
        visual.nodesPerElement = 3;
        AppendFlat(_visualMesh->GetCoordinates(), visual.coordinates);
        const Span<const int> triangles = _visualMesh->GetElementConnectivity();
        visual.connectivity = DynamicArray<int32_t>(triangles.begin(), triangles.end());
        SkinningData& skinning = visual.skinning.emplace();
        // The embedding is dereferenced without a test of its own, on the strength of the
        // constructor's both-or-neither assertion.
        skinning.weightsPerNode = _rodVisualEmbedding->weightsPerVertex;
        skinning.indices = DynamicArray<int32_t>(_rodVisualEmbedding->elementIndices.begin(),
                                                 _rodVisualEmbedding->elementIndices.end());
        skinning.weights = DynamicArray<float>(_rodVisualEmbedding->weights.begin(), _rodVisualEmbedding->weights.end());
    }
    return model;
}

}  // namespace tavik
