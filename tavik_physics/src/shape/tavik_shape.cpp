/*
 * Answers bounds, volume, centroid and model-export queries for analytic and mesh shapes. Analytic
 * shapes dispatch on the variant they hold, while the two mesh shapes forward to their mesh and
 * share one export template. Export copies the mesh and its optional parts into a ModelData, then
 * waits for pending grid work before adding the signed distance grid. The base-class accessors
 * defined here stand for a shape that has no such part and return a null pointer.
 */
#include <shape/tavik_shape.h>

#include <ecs/tavik_ecs_register_component.h>

#include <tavik_core/geometry/grid_sdf_seam.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>

#include <cmath>
#include <limits>

namespace tavik {

namespace {

Quaternion RotationToQuaternion(const MatrixTransformRT& transform) {
    NdArray<float, 3, 3> R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = transform.rotation[i][j];
    return details::RotationMatrixToQuaternion(R);
}

}  // namespace

const std::shared_ptr<const TriangularMesh>& Shape::GetSurfaceMesh() const {
    // The accessor returns a reference, so the null pointer needs static storage; a local one
    // would dangle as soon as the call ends. The two accessors below do the same.
    static const std::shared_ptr<const TriangularMesh> kEmpty;
    return kEmpty;
}

const std::shared_ptr<const SkinningData>& Shape::GetMeshSkinning() const {
    static const std::shared_ptr<const SkinningData> kEmpty;
    return kEmpty;
}

const std::shared_ptr<const BlendingDataMap>& Shape::GetMeshBlending() const {
    static const std::shared_ptr<const BlendingDataMap> kEmpty;
    return kEmpty;
}

// An analytic shape is its own bound, so nothing is fitted around it and the error is not
// consulted.
BoundingVolume ImplicitRigidShape::GetBoundingVolume(Error&) const { return _shape; }

std::optional<float> ImplicitRigidShape::GetVolume() const {
    struct Volume {
        // The constant is 4 pi / 3 rounded to float; radius 2 gives about 33.51.
        float operator()(const Sphere& s) const { return (s.radius * (s.radius * 4.1887903f)) * s.radius; }
        float operator()(const Aabb& b) const {
            return (b.max[0] - b.min[0]) * (b.max[1] - b.min[1]) * (b.max[2] - b.min[2]);
        }
        // Half extents are doubled to full edge lengths: (0.5, 1, 1.5) gives 1 * 2 * 3 = 6. The
        // rotation does not affect the volume.
        float operator()(const Obb& b) const {
            return (2 * b.halfExtents[0]) * (2 * b.halfExtents[1]) * (2 * b.halfExtents[2]);
        }
        // The optional still holds a value for a plane, so callers that need a finite volume must
        // test for infinity as well as for presence.
        float operator()(const Plane&) const { return std::numeric_limits<float>::infinity(); }
    };
    return std::visit(Volume{}, _shape);
}

std::optional<NdArray<float, 3>> ImplicitRigidShape::GetCentroid() const {
    struct Centroid {
        NdArray<float, 3> operator()(const Sphere& s) const { return s.center; }
        NdArray<float, 3> operator()(const Aabb& b) const {
            return {(b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f, (b.min[2] + b.max[2]) * 0.5f};
        }
        NdArray<float, 3> operator()(const Obb& b) const { return FirstThreeLanes(b.transform.translation); }
        // An unbounded plane has no true centroid, so the point reached from the origin by going
        // the distance along the normal is used: normal (0,1,0) with distance 3 gives (0,3,0).
        NdArray<float, 3> operator()(const Plane& p) const {
            return {p.normal[0] * p.distance, p.normal[1] * p.distance, p.normal[2] * p.distance};
        }
    };
    return std::visit(Centroid{}, _shape);
}

ModelData ImplicitRigidShape::GetModelData(Error& error) const {
    ModelData model;
    if (!error.IsOK()) return model;
    struct Fill {
        ModelData& model;
        void operator()(const Sphere& s) const { model.sphere = s; }
        // Both kinds of box are exported as a Box; an axis-aligned one leaves the rotation at its
        // default. Bounds (0,0,0) to (2,4,6) give centre (1,2,3) and half extents (1,2,3).
        void operator()(const Aabb& b) const {
            Box box;
            for (int i = 0; i < 3; ++i) {
                box.center[i] = (b.min[i] + b.max[i]) * 0.5f;
                box.halfExtents[i] = (b.max[i] - b.min[i]) * 0.5f;
            }
            model.box = box;
        }
        void operator()(const Obb& b) const {
            Box box;
            box.center = FirstThreeLanes(b.transform.translation);
            box.halfExtents = FirstThreeLanes(b.halfExtents);
            box.rotation = RotationToQuaternion(b.transform);
            model.box = box;
        }
        void operator()(const Plane& p) const { model.plane = p; }
    };
    std::visit(Fill{model}, _shape);
    return model;
}

// Fills three parallel arrays in one pass over the map, so entry i of each belongs to the same
// source shape, in the map's iteration order. Entries are appended to what the arrays already
// hold, so calling this twice would list each source twice.
void BlendingDataMap::CopyMapToVectors() {
    const size_t n = targetMeshBySource.size();
    if (sourceShapes.capacity() < n) sourceShapes.GrowCapacity(n);
    if (perSourceShapeIndices.capacity() < n) perSourceShapeIndices.GrowCapacity(n);
    if (perSourceShapeWeights.capacity() < n) perSourceShapeWeights.GrowCapacity(n);
    for (const auto& [name, target] : targetMeshBySource) {
        sourceShapes.emplace_back(name);
        perSourceShapeIndices.emplace_back(Span<const int>(target.indices));
        perSourceShapeWeights.emplace_back(Span<const float>(target.weights));
    }
}

namespace {

// The mesh's stored bounds as an oriented box with identity rotation.
BoundingVolume MeshObb(const SimplicialMesh& mesh, const Error& error) {
    // After an earlier error the mesh is not read, and a default bound is returned.
    if (!error.IsOK()) return BoundingVolume{};
    const Aabb& b = mesh.GetAabb();
    Obb obb;
    // The fourth lane is 1 for the position and 0 for the extents below, as in homogeneous points
    // and directions.
    obb.transform.translation =
        Simd<float, 4>::Set((b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f, (b.min[2] + b.max[2]) * 0.5f, 1);
    obb.halfExtents =
        Simd<float, 4>::Set((b.max[0] - b.min[0]) * 0.5f, (b.max[1] - b.min[1]) * 0.5f, (b.max[2] - b.min[2]) * 0.5f, 0);
    return obb;
}

// Flattens the nodes to three floats each. Coordinates are appended while connectivity is
// replaced, so the target must start out empty.
void CopyMesh(const SimplicialMesh& mesh, MeshData& out) {
    out.nodesPerElement = mesh.GetNodesPerElement();
    for (const NdArray<float, 3>& p : mesh.GetCoordinates())
        for (float v : p) out.coordinates.emplace_back(v);
    const Span<const int> connectivity = mesh.GetElementConnectivity();
    out.connectivity.assign(connectivity.begin(), connectivity.end());
}

// Copies the optional parts that both mesh shapes have, leaving absent ones unset in the model.
// The model's mesh must already exist, because the skinning is written into it.
void CopyCommonParts(const auto& shape, ModelData& model) {
    if (shape._skinning) model.mesh->skinning = *shape._skinning;
    if (shape._visualMesh) {
        CopyMesh(*shape._visualMesh, model.visualMesh.emplace());
        model.visualMesh->nodesPerElement = 3;
        // Only a linear embedding can be written as indices and weights; with another kind, or
        // none, the visual mesh is exported without skinning.
        if (const auto* embedding = dynamic_cast<const LinearMeshEmbedding*>(shape._visualMeshEmbedding.get())) {
            SkinningData& skinning = model.visualMesh->skinning.emplace();
            skinning.weightsPerNode = embedding->weightsPerNode;
            skinning.indices = embedding->indices;
            skinning.weights = embedding->weights;
        }
    }
    if (shape._blending) {
        const BlendingDataMap& blending = *shape._blending;
        // The loop below indexes all three arrays by the same i, so their sizes must agree.
        TAVIK_ASSERT(blending.sourceShapes.size() == blending.perSourceShapeIndices.size());
        TAVIK_ASSERT(blending.sourceShapes.size() == blending.perSourceShapeWeights.size());
        DynamicArray<BlendingData>& out = model.blending.emplace();
        out.reserve(blending.sourceShapes.size());
        for (size_t i = 0; i < blending.sourceShapes.size(); ++i) {
            out.emplace_back();
            out.back().sourceShape = blending.sourceShapes[i];
            out.back().indices.assign(blending.perSourceShapeIndices[i].begin(), blending.perSourceShapeIndices[i].end());
            out.back().weights.assign(blending.perSourceShapeWeights[i].begin(), blending.perSourceShapeWeights[i].end());
        }
    }
    if (shape._constrainedNodes) model.constrainedNodes = shape._constrainedNodes->nodes;
}

}  // namespace

// Export shared by the tetrahedral and triangular shapes. An error set on entry gives an empty
// model; otherwise the mesh is copied first, because CopyCommonParts writes through it.
template <typename MeshShape>
ModelData GetModelDataImpl(const MeshShape& shape, Error& error) {
    ModelData model;
    if (!error.IsOK()) return model;
    CopyMesh(*shape._mesh, model.mesh.emplace());
    CopyCommonParts(shape, model);
    // The branch is discarded at compile time for other shape types, so only the tetrahedral shape
    // has to have a _material member.
    if constexpr (std::is_same_v<MeshShape, TetrahedralMeshShape>) {
        if (shape._material) model.material = *shape._material;
    }
    // a build under way ends first; its grid is exported outside the lock
    TaskSemaphore pending = shape.GetSdfSemaphore();
    // Reading the grid before this wait could miss one that is still being built, and the model
    // would be exported without it.
    pending.Wait();
    // The local shared pointer keeps the grid alive while its data is extracted; without a grid
    // the model's sdf stays unset.
    if (const std::shared_ptr<const GridSdf> grid = shape.GetGridSdf()) model.sdf = GetGridSdfData(*grid);
    return model;
}

// The template body lives in this source file, so code elsewhere can link only to the
// instantiations listed here; another mesh shape type used from outside needs its own line.
template ModelData GetModelDataImpl<TetrahedralMeshShape>(const TetrahedralMeshShape&, Error&);
template ModelData GetModelDataImpl<TriangularMeshShape>(const TriangularMeshShape&, Error&);

// Takes over all the parts by move, with the grid going to the base class. The mesh must not be
// null, since the queries below dereference it unchecked. Skinning, constraints, blending, visual
// mesh, embedding and material may be null, and export then leaves them out.
TetrahedralMeshShape::TetrahedralMeshShape(std::shared_ptr<const TetrahedralMesh> mesh, std::shared_ptr<const SkinningData> skinning,
                                           std::shared_ptr<const ConstrainedNodesData> constrainedNodes,
                                           std::shared_ptr<const BlendingDataMap> blending,
                                           std::shared_ptr<const TriangularMesh> visualMesh,
                                           std::shared_ptr<const MeshEmbedding> visualMeshEmbedding,
                                           std::shared_ptr<const GridSdf> gridSdf,
                                           std::unordered_map<std::string, RomData> romData,
                                           std::unordered_map<std::string, SampleMeshInfo> sampleMeshes,
                                           std::unordered_map<std::string, ContactSamplesBsh> contactSamples,
                                           std::shared_ptr<const PerElementSoftMaterialData> material)
    : GridSdfShape(std::move(gridSdf)), _mesh(std::move(mesh)), _skinning(std::move(skinning)),
      _constrainedNodes(std::move(constrainedNodes)), _blending(std::move(blending)), _visualMesh(std::move(visualMesh)),
      _visualMeshEmbedding(std::move(visualMeshEmbedding)), _romData(std::move(romData)),
      _sampleMeshes(std::move(sampleMeshes)), _contactSamples(std::move(contactSamples)), _material(std::move(material)) {}

BoundingVolume TetrahedralMeshShape::GetBoundingVolume(Error& error) const { return MeshObb(*_mesh, error); }
std::optional<float> TetrahedralMeshShape::GetVolume() const { return _mesh->GetTotalMeasure(); }
std::optional<NdArray<float, 3>> TetrahedralMeshShape::GetCentroid() const { return _mesh->GetCentroid(); }
// Replaces the base class's null result with the triangles that bound the tetrahedra; the
// reference refers to a pointer obtained from the mesh, not to a copy made here.
const std::shared_ptr<const TriangularMesh>& TetrahedralMeshShape::GetSurfaceMesh() const { return _mesh->GetBoundaryMesh(); }
ModelData TetrahedralMeshShape::GetModelData(Error& error) const { return GetModelDataImpl(*this, error); }

// The unique pointers hand sole ownership of the mesh, constraints, visual mesh and embedding to
// the shape, so the caller keeps no owning handle to them. As in the tetrahedral shape, only the
// mesh is required.
TriangularMeshShape::TriangularMeshShape(std::unique_ptr<TriangularMesh> mesh, std::shared_ptr<const SkinningData> skinning,
                                         std::unique_ptr<ConstrainedNodesData> constrainedNodes,
                                         std::shared_ptr<const BlendingDataMap> blending,
                                         std::unique_ptr<TriangularMesh> visualMesh,
                                         std::unique_ptr<MeshEmbedding> visualMeshEmbedding, std::shared_ptr<GridSdf> gridSdf)
    : GridSdfShape(std::move(gridSdf)), _mesh(std::move(mesh)), _skinning(std::move(skinning)),
      _constrainedNodes(std::move(constrainedNodes)), _blending(std::move(blending)), _visualMesh(std::move(visualMesh)),
      _visualMeshEmbedding(std::move(visualMeshEmbedding)) {}

// Needs a valid mesh unless the error is already set, though the reference to it is formed in
// either case.
BoundingVolume TriangularMeshShape::GetBoundingVolume(Error& error) const { return MeshObb(*_mesh, error); }
ModelData TriangularMeshShape::GetModelData(Error& error) const { return GetModelDataImpl(*this, error); }

namespace shape {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CShape>(registry);
    ecs::RegisterComponent<CArticulatedBodyShape>(registry);
}

}  // namespace shape

}  // namespace tavik
