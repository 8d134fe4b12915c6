#pragma once
// The immutable geometry actors are made from. The context registers every shape it makes and
// hands it out as a shared pointer to const, so one shape is read by many scenes and threads.
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/ecs/registry.h>
#include <tavik/dynamic_string.h>
#include <tavik/grid_sdf_params.h>
#include <tavik_core/geometry/mesh_embedding.h>
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/task_semaphore.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tavik {

class ArticulatedBodyShape;
class GridSdf;

// The constrained nodes of a mesh shape.
struct ConstrainedNodesData {
    DynamicArray<int> nodes;
};

// Two source indices and weights per node of the blended mesh.
struct BlendingDataTargetMesh {
    DynamicArray<int> indices;
    DynamicArray<float> weights;
};

// Blending sources by name, and the same as parallel arrays in the names' sorted order.
struct BlendingDataMap {
    std::map<DynamicString, BlendingDataTargetMesh> targetMeshBySource;
    DynamicArray<DynamicString> sourceShapes;
    DynamicArray<Span<const int>> perSourceShapeIndices;  // into the map's arrays
    DynamicArray<Span<const float>> perSourceShapeWeights;

    // Appends one entry per map entry, in key order; called once, after the map is filled.
    void CopyMapToVectors();
};

// Base of every shape kind; it holds no data.
class Shape {
public:
    virtual ~Shape() {}

    // The local bounding volume; kinds without one set an error and return a zero sphere.
    virtual BoundingVolume GetBoundingVolume(Error& error) const = 0;
    // Enclosed volume in m^3, when the kind has one.
    virtual std::optional<float> GetVolume() const = 0;
    // Centre of the enclosed volume, when the kind has one.
    virtual std::optional<NdArray<float, 3>> GetCentroid() const = 0;
    // The surface triangle mesh; empty for kinds without one.
    virtual const std::shared_ptr<const TriangularMesh>& GetSurfaceMesh() const;
    // Skinning data of the simulation mesh; empty for kinds without one.
    virtual const std::shared_ptr<const SkinningData>& GetMeshSkinning() const;
    // Blending sources of the simulation mesh; empty for kinds without them.
    virtual const std::shared_ptr<const BlendingDataMap>& GetMeshBlending() const;
    // The model record that rebuilds this shape; an empty record when `error` is set on entry.
    virtual ModelData GetModelData(Error& error) const = 0;
};

// An analytic sphere, axis-aligned box, oriented box or plane, for rigid bodies and colliders.
class ImplicitRigidShape : public Shape {
public:
    explicit ImplicitRigidShape(const BoundingVolume& shape) : _shape(shape) {}

    // A copy of the analytic volume; `error` is not consulted.
    BoundingVolume GetBoundingVolume(Error& error) const override;
    // 4/3 pi r^3, the box volume, or +infinity for a plane.
    std::optional<float> GetVolume() const override;
    // The centre, or normal * distance for a plane.
    std::optional<NdArray<float, 3>> GetCentroid() const override;
    // Exactly one of `sphere`, `box` (axis-aligned and oriented boxes) or `plane`.
    ModelData GetModelData(Error& error) const override;

private:
    BoundingVolume _shape;
};

// A shape with a surface triangle mesh and a grid signed-distance field, built on demand.
class GridSdfShape : public Shape {
public:
    // Builds a grid over a surface; the default goes through BuildGridSdf.
    using GridSdfBuilder = std::shared_ptr<const GridSdf> (*)(const std::shared_ptr<const TriangularMesh>& surface,
                                                              const GridSdfParams& params, Error& error);

    // Waits for a build under way.
    ~GridSdfShape() override;

    // The grid, or null while none has been built.
    std::shared_ptr<const GridSdf> GetGridSdf() const;
    // The grid when it exists (`buildPending` false); otherwise makes sure one build is queued or
    // running and returns null (`buildPending` true). Without another worker thread the build
    // runs inline before the call returns, and GetGridSdf has the grid right after.
    std::shared_ptr<const GridSdf> RequestGridSdf(const GridSdfParams& params, bool* buildPending) const;
    // The same with the builder given.
    std::shared_ptr<const GridSdf> RequestGridSdf(const GridSdfParams& params, bool* buildPending,
                                                  GridSdfBuilder build) const;
    // A handle on the build count: waiting on a copy returns once no build is queued or running.
    TaskSemaphore GetSdfSemaphore() const { return _sdfSemaphore; }

protected:
    explicit GridSdfShape(std::shared_ptr<const GridSdf> gridSdf);

private:
    mutable std::mutex _mutex;            // guards _gridSdf
    TaskSemaphore _sdfSemaphore{0};       // 1 while a build is queued or running
    mutable std::shared_ptr<const GridSdf> _gridSdf;
};

// A tetrahedral volume mesh and what a soft body needs beside it.
class TetrahedralMeshShape final : public GridSdfShape {
public:
    TetrahedralMeshShape(std::shared_ptr<const TetrahedralMesh> mesh, std::shared_ptr<const SkinningData> skinning,
                         std::shared_ptr<const ConstrainedNodesData> constrainedNodes,
                         std::shared_ptr<const BlendingDataMap> blending, std::shared_ptr<const TriangularMesh> visualMesh,
                         std::shared_ptr<const MeshEmbedding> visualMeshEmbedding, std::shared_ptr<const GridSdf> gridSdf,
                         std::shared_ptr<const PerElementSoftMaterialData> material);

    // Obb of the mesh bounds; a zero sphere when `error` is set on entry.
    BoundingVolume GetBoundingVolume(Error& error) const override;
    std::optional<float> GetVolume() const override;
    std::optional<NdArray<float, 3>> GetCentroid() const override;
    // The boundary of the volume mesh.
    const std::shared_ptr<const TriangularMesh>& GetSurfaceMesh() const override;
    const std::shared_ptr<const SkinningData>& GetMeshSkinning() const override { return _skinning; }
    const std::shared_ptr<const BlendingDataMap>& GetMeshBlending() const override { return _blending; }
    ModelData GetModelData(Error& error) const override;

    std::shared_ptr<const TetrahedralMesh> _mesh;  // never null
    std::shared_ptr<const SkinningData> _skinning;
    std::shared_ptr<const ConstrainedNodesData> _constrainedNodes;
    std::shared_ptr<const BlendingDataMap> _blending;
    std::shared_ptr<const TriangularMesh> _visualMesh;
    std::shared_ptr<const MeshEmbedding> _visualMeshEmbedding;  // only with a visual mesh
    std::shared_ptr<const PerElementSoftMaterialData> _material;
};

// A triangle mesh: rigid mesh colliders and shells.
class TriangularMeshShape final : public GridSdfShape {
public:
    TriangularMeshShape(std::unique_ptr<TriangularMesh> mesh, std::shared_ptr<const SkinningData> skinning,
                        std::unique_ptr<ConstrainedNodesData> constrainedNodes, std::shared_ptr<const BlendingDataMap> blending,
                        std::unique_ptr<TriangularMesh> visualMesh, std::unique_ptr<MeshEmbedding> visualMeshEmbedding,
                        std::shared_ptr<GridSdf> gridSdf);

    BoundingVolume GetBoundingVolume(Error& error) const override;
    // A surface encloses no volume of its own.
    std::optional<float> GetVolume() const override { return std::nullopt; }
    std::optional<NdArray<float, 3>> GetCentroid() const override { return std::nullopt; }
    const std::shared_ptr<const TriangularMesh>& GetSurfaceMesh() const override { return _mesh; }
    const std::shared_ptr<const SkinningData>& GetMeshSkinning() const override { return _skinning; }
    const std::shared_ptr<const BlendingDataMap>& GetMeshBlending() const override { return _blending; }
    ModelData GetModelData(Error& error) const override;

    std::shared_ptr<const TriangularMesh> _mesh;  // never null
    std::shared_ptr<const SkinningData> _skinning;
    std::shared_ptr<const ConstrainedNodesData> _constrainedNodes;
    std::shared_ptr<const BlendingDataMap> _blending;
    std::shared_ptr<const TriangularMesh> _visualMesh;
    std::shared_ptr<const MeshEmbedding> _visualMeshEmbedding;
};

// The model record a mesh shape was made from, copied back in the shape's own frame and numbering;
// waits for a grid build under way. An empty record when `error` is set on entry.
template <typename MeshShape>
ModelData GetModelDataImpl(const MeshShape& shape, Error& error);

// On an actor entity: the shape it was made from.
struct CShape : NoCopy {
    std::shared_ptr<const Shape> shape;
};

// On an articulated actor entity: the tree of links and joints the scene made for it.
struct CArticulatedBodyShape {
    std::shared_ptr<const ArticulatedBodyShape> shape;
};

namespace shape {

// Registers CShape, then CArticulatedBodyShape, with the scene registry's component registry.
void InitializeOnce(entt::registry& registry);

}  // namespace shape

}  // namespace tavik
