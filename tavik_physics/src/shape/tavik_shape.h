#pragma once
// The immutable geometry actors are made from. The context registers every shape it makes and
// hands it out as a shared pointer to const, so one shape is read by many scenes and threads.
#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik_core/articulated_body/articulated_body.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/ecs/registry.h>
#include <tavik/dynamic_string.h>
#include <tavik/grid_sdf_params.h>
#include <tavik_core/utils/blending.h>
#include <tavik_core/utils/mesh_embedding.h>
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/task_semaphore.h>
#include <shape/tavik_experimental_model_data.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavik {

class GridSdf;
struct RodVisualMeshEmbeddingData;

// The constrained nodes of a mesh shape.
struct ConstrainedNodesData {
    DynamicArray<int> nodes;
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

// Base of every shape kind; it holds no geometry, only what actors derive from it.
class Shape {
public:
    virtual ~Shape() {}

    // Data made from this shape alone, shared read-only by every actor made from it in any scene:
    // `make()` (a shared pointer to T) runs on the first request for T and `key`, and its result is
    // kept while the shape lives. Thread-safe; `make` must not ask this shape for derived data.
    template <typename T, typename Make>
    std::shared_ptr<const T> GetDerived(uint64_t key, Make&& make) const {
        std::lock_guard lock(_derivedMutex);
        for (const DerivedEntry& entry : _derived)
            if (entry.type == &DerivedTag<T>::tag && entry.key == key)
                return std::static_pointer_cast<const T>(entry.data);
        std::shared_ptr<const T> data = make();
        _derived.push_back({&DerivedTag<T>::tag, key, data});
        return data;
    }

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

private:
    template <typename T>
    struct DerivedTag {
        static constexpr char tag = 0;
    };
    struct DerivedEntry {
        const char* type;
        uint64_t key;
        std::shared_ptr<const void> data;
    };
    mutable std::mutex _derivedMutex;  // guards _derived
    mutable std::vector<DerivedEntry> _derived;
};

// An analytic sphere, axis-aligned box, oriented box or plane, for rigid bodies and colliders.
class ImplicitRigidShape final : public Shape {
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

// Whether two grid settings are the same, bit for bit.
bool SameGridSdfSettings(const GridSdfParams& a, const GridSdfParams& b);

// A shape with a surface triangle mesh and grid signed-distance fields built on demand: one for each
// of the settings asked for, so that actors of one shape under other settings each get their own.
// A grid given with the shape (a model file's) serves every request instead.
class GridSdfShape : public Shape {
public:
    // Builds a grid over a surface; the default goes through BuildGridSdf.
    using GridSdfBuilder = std::shared_ptr<const GridSdf> (*)(const std::shared_ptr<const TriangularMesh>& surface,
                                                              const GridSdfParams& params, Error& error);

    // Waits for the builds under way.
    ~GridSdfShape() override;

    // The grid given with the shape, else the first one built; null while there is none.
    std::shared_ptr<const GridSdf> GetGridSdf() const;
    // The grid given with the shape, else the one built with `params`; null while there is none.
    std::shared_ptr<const GridSdf> GetGridSdf(const GridSdfParams& params) const;
    // The grid of `params` when it exists (`buildPending` false); otherwise makes sure one build with
    // them is queued or running and returns null (`buildPending` true). Without another worker
    // thread the build runs inline before the call returns, and GetGridSdf(params) has the grid
    // right after.
    std::shared_ptr<const GridSdf> RequestGridSdf(const GridSdfParams& params, bool* buildPending) const;
    // The same with the builder given; `builtHere` (when given) tells whether this call ran a
    // build to its end and the shape now has that grid, built with `params`.
    std::shared_ptr<const GridSdf> RequestGridSdf(const GridSdfParams& params, bool* buildPending,
                                                  GridSdfBuilder build, bool* builtHere = nullptr) const;
    // Takes `grid` as the shape's grid of `params` when it has none for them and builds none; the
    // caller vouches that the build it stands for would give the same grid. True when taken.
    bool AdoptGridSdf(const GridSdfParams& params, std::shared_ptr<const GridSdf> grid) const;
    // A handle on the build count: waiting on a copy returns once no build is queued or running.
    TaskSemaphore GetSdfSemaphore() const { return _sdfSemaphore; }

protected:
    explicit GridSdfShape(std::shared_ptr<const GridSdf> gridSdf);

private:
    // a grid of one set of settings; null while its build is queued or running
    struct KeyedGridSdf {
        GridSdfParams params;
        std::shared_ptr<const GridSdf> grid;
    };
    // the entry of `params` in _grids, or null (under _mutex)
    KeyedGridSdf* FindGridSdf(const GridSdfParams& params) const;

    mutable std::mutex _mutex;              // guards _grids
    TaskSemaphore _sdfSemaphore{0};         // the builds queued or running
    const std::shared_ptr<const GridSdf> _givenGridSdf;
    mutable std::vector<KeyedGridSdf> _grids;
};

// A tetrahedral volume mesh and what a soft body needs beside it.
class TetrahedralMeshShape final : public GridSdfShape {
public:
    TetrahedralMeshShape(std::shared_ptr<const TetrahedralMesh> mesh, std::shared_ptr<const SkinningData> skinning,
                         std::shared_ptr<const ConstrainedNodesData> constrainedNodes,
                         std::shared_ptr<const BlendingDataMap> blending, std::shared_ptr<const TriangularMesh> visualMesh,
                         std::shared_ptr<const MeshEmbedding> visualMeshEmbedding, std::shared_ptr<const GridSdf> gridSdf,
                         std::unordered_map<std::string, RomData> romData,
                         std::unordered_map<std::string, SampleMeshInfo> sampleMeshes,
                         std::unordered_map<std::string, ContactSamplesBsh> contactSamples,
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
    // The reduced-order data read beside the model, by name.
    const std::unordered_map<std::string, RomData>& GetRomData() const { return _romData; }
    const std::unordered_map<std::string, SampleMeshInfo>& GetSampleMeshes() const { return _sampleMeshes; }
    const std::unordered_map<std::string, ContactSamplesBsh>& GetContactSamples() const { return _contactSamples; }

    std::shared_ptr<const TetrahedralMesh> _mesh;  // never null
    std::shared_ptr<const SkinningData> _skinning;
    std::shared_ptr<const ConstrainedNodesData> _constrainedNodes;
    std::shared_ptr<const BlendingDataMap> _blending;
    std::shared_ptr<const TriangularMesh> _visualMesh;
    std::shared_ptr<const MeshEmbedding> _visualMeshEmbedding;  // only with a visual mesh
    std::unordered_map<std::string, RomData> _romData;
    std::unordered_map<std::string, SampleMeshInfo> _sampleMeshes;
    std::unordered_map<std::string, ContactSamplesBsh> _contactSamples;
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

// Two node indices per polyline segment: (i, i + 1), and (n - 1, 0) closing a loop. Needs at least
// 2 nodes, 3 for a loop.
DynamicArray<int> MakeSequentialPolylineConnectivity(int numNodes, bool isClosedLoop);

// A rod's centre line: nodes, one unit frame axis per element, and optionally a visual triangle
// mesh embedded in the rod's element frames.
class PolylineShape final : public Shape {
public:
    PolylineShape(DynamicArray<NdArray<float, 3>> nodes, DynamicArray<NdArray<float, 3>> elementFrameAxes,
                  bool isClosedLoop);
    // Empty `elementFrameAxes` get a discrete Bishop frame. The visual mesh and its embedding come
    // together or not at all. The polyline and given axes must be valid: a failure is a failed check.
    PolylineShape(DynamicArray<NdArray<float, 3>> nodes, DynamicArray<NdArray<float, 3>> elementFrameAxes,
                  std::shared_ptr<const TriangularMesh> visualMesh,
                  std::shared_ptr<const RodVisualMeshEmbeddingData> rodVisualEmbedding, bool isClosedLoop);

    // Obb of the nodes' bounds, identity rotation; a zero sphere when `error` is set on entry.
    BoundingVolume GetBoundingVolume(Error& error) const override;
    std::optional<float> GetVolume() const override { return std::nullopt; }
    std::optional<NdArray<float, 3>> GetCentroid() const override { return std::nullopt; }
    // The polyline mesh, its frame axes, and the visual mesh skinned to the rod elements.
    ModelData GetModelData(Error& error) const override;

    DynamicArray<NdArray<float, 3>> _nodes;
    DynamicArray<NdArray<float, 3>> _elementFrameAxes;
    bool _isClosedLoop = false;
    DynamicArray<int> _connectivity;
    std::shared_ptr<const TriangularMesh> _visualMesh;
    std::shared_ptr<const RodVisualMeshEmbeddingData> _rodVisualEmbedding;  // null exactly without a visual mesh
};

class ZaduZuru;

// A shape evaluated by a learned model. No build without a neural-network runtime makes one; its
// bounds and model data are refused.
class ZaduZuruShape final : public Shape {
public:
    explicit ZaduZuruShape(std::shared_ptr<ZaduZuru> zaduZuru) : _zaduZuru(std::move(zaduZuru)) {}

    // "Bounding volume is not available for a zadu zuru shape.", and a zero sphere.
    BoundingVolume GetBoundingVolume(Error& error) const override;
    std::optional<float> GetVolume() const override { return std::nullopt; }
    std::optional<NdArray<float, 3>> GetCentroid() const override { return std::nullopt; }
    // "Model data export not support for Zadu Zuru shapes.", and an empty record.
    ModelData GetModelData(Error& error) const override;

    std::shared_ptr<ZaduZuru> _zaduZuru;
};

// Per link of an articulated body: its rest transform in the root frame and its unique name.
struct BoneData {
    std::vector<TransformRT> linkTransforms;
    DynamicArray<DynamicString> linkNames;
};

// Per joint of an articulated body, the n tree joints (joint i moves link i) then the c cycle
// joints; `cycleJointLinks` has one (child, parent) pair per cycle joint.
struct JointsData {
    std::vector<ArticulatedJointType> jointTypes;
    std::vector<NdArray<int, 2>> cycleJointLinks;
    std::vector<NdArray<float, 3>> jointAxes;
    DynamicArray<ArticulatedDofInfo> dofInfos;
    std::vector<TransformRT> jointFromChildLink;
    std::vector<TransformRT> parentLinkFromJoint;
    std::vector<NdArray<float, 3>> jointMinLimits;
    std::vector<NdArray<float, 3>> jointMaxLimits;
    DynamicArray<DynamicString> jointNames;
    std::vector<int> parentLinks;  // -1 for a tree joint on the root frame
    std::vector<int> childLinks;
};

// The tree of links and joints of an articulated actor in the solver's flat layout, with the rest
// pose of every link and unique link and joint names. It has no geometry of its own: the links'
// collision shapes are separate.
class ArticulatedBodyShape final : public Shape {
public:
    // Builds the tables from `params`; a rejected description sets the first error and leaves
    // every table null. Does nothing when `error` is set on entry.
    ArticulatedBodyShape(const ArticulatedActorParams& params, Error& error);

    // Sets an error: the body's extent depends on its link shapes, which it does not hold.
    BoundingVolume GetBoundingVolume(Error& error) const override;
    std::optional<float> GetVolume() const override { return std::nullopt; }
    std::optional<NdArray<float, 3>> GetCentroid() const override { return std::nullopt; }
    // Sets an error: an articulated body is not a model file.
    ModelData GetModelData(Error& error) const override;

    // Views of the tables; only on a shape built without error.
    ArticulatedShapeInfo GetArticulatedShapeInfo() const;

    std::unique_ptr<BoneData> _boneData;
    std::unique_ptr<DynamicArray<int>> _linkParents;  // -1 for a link on the root frame
    std::unique_ptr<JointsData> _jointsData;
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
