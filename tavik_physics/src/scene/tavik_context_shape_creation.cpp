/*
 * Turns descriptions of boxes, planes, spheres, rods and meshes into shapes and registers them
 * with a context, which hands back a handle. The mesh, sphere and plane entry points each fill a
 * model and pass it to CreateModelShape, which corrects a local model, validates it, builds the
 * shape and registers it. The free polyline function goes through the same steps itself, after
 * checking its context and node count. Building moves data out of the model, so a model cannot be
 * used again afterwards. One Error object travels through all the steps, and a step that finds it
 * set returns an empty result.
 */
#include <scene/tavik_context.h>

#include <tavik/polyline_shape.h>

#include <shape/tavik_rod_frames.h>
#include <shape/tavik_rod_visual_embedding.h>
#include <shape/tavik_shape.h>
#include <tavik_core/geometry/grid_sdf_seam.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tavik {

namespace {

// The box's rotation as the rows of a matrix: the unit axes turned by its quaternion.
Obb BoxToObb(const Box& box) {
    Obb obb;
    const NdArray<float, 3> axes[3] = {Rotate(box.rotation, {1, 0, 0}), Rotate(box.rotation, {0, 1, 0}),
                                       Rotate(box.rotation, {0, 0, 1})};
    // The turned axes end up as the columns, since each row gathers one component of all three. If
    // the box turns x to (0, 1, 0) and y to (-1, 0, 0), row 0 is (0, -1, 0, 0) and row 1 is (1, 0,
    // 0, 0).
    for (int i = 0; i < 3; ++i) obb.transform.rotation[i] = Simd<float, 4>::Set(axes[0][i], axes[1][i], axes[2][i], 0);
    obb.transform.translation = Simd<float, 4>::Set(box.center[0], box.center[1], box.center[2], 1);
    obb.halfExtents = Simd<float, 4>::Set(box.halfExtents[0], box.halfExtents[1], box.halfExtents[2], 0);
    return obb;
}

// Regroups the flat arrays in threes, so 12 coordinates become 4 nodes. The mesh data is only
// read, so its skinning can still be used after this call.
std::unique_ptr<TriangularMesh> MakeTriangularMesh(const MeshData& mesh) {
    return std::make_unique<TriangularMesh>(AsTuples<3>(Span<const float>(mesh.coordinates)),
                                            AsTuples<3>(Span<const int>(mesh.connectivity)));
}

std::unique_ptr<MeshEmbedding> VisualEmbedding(const std::optional<MeshData>& visual) {
    // Null means the visual mesh has no skinning to tie it to the simulation nodes. The shape is
    // then still given the visual mesh, with a null embedding.
    if (!visual || !visual->skinning) return nullptr;
    const SkinningData& skinning = *visual->skinning;
    return std::make_unique<LinearMeshEmbedding>(skinning.weightsPerNode, skinning.indices, skinning.weights);
}

// The rod's nodes, frame axes (given, else a Bishop frame) and visual mesh embedded in it; the
// simulation mesh's connectivity only tells whether the polyline is closed.
std::shared_ptr<const Shape> CreatePolylineShapeFromModel(ModelData& model) {
    const MeshData& mesh = *model.mesh;
    const size_t numNodes = mesh.coordinates.size() / 3;
    // A closed loop has as many segments as nodes, an open line one fewer: 4 nodes give 8 indices
    // when closed and 6 when open. Without the test for empty connectivity, a mesh of no nodes
    // would count as closed, because 0 equals 0.
    const bool closed = !mesh.connectivity.empty() && mesh.connectivity.size() == 2 * numNodes;
    const Span<const NdArray<float, 3>> points = AsTuples<3>(Span<const float>(mesh.coordinates));
    DynamicArray<NdArray<float, 3>> nodes(points.begin(), points.end());
    DynamicArray<NdArray<float, 3>> axes;
    if (model.elementFrameAxes) {
        const Span<const NdArray<float, 3>> given = AsTuples<3>(Span<const float>(*model.elementFrameAxes));
        axes = DynamicArray<NdArray<float, 3>>(given.begin(), given.end());
    } else {
        axes = GenerateDiscreteBishopFrame(nodes, closed);
    }
    std::shared_ptr<const TriangularMesh> visual;
    std::shared_ptr<const RodVisualMeshEmbeddingData> embedding;
    // A rod's visual mesh is built only together with its embedding. Without skinning both
    // pointers stay null.
    if (model.visualMesh && model.visualMesh->skinning) {
        visual = MakeTriangularMesh(*model.visualMesh);
        // Must run before the nodes and axes are moved into the shape below. The skinning is moved
        // out of the model here.
        embedding = ComputeRodVisualMeshEmbedding(nodes, axes, *visual, std::move(*model.visualMesh->skinning), closed);
    }
    return std::make_shared<PolylineShape>(std::move(nodes), std::move(axes), std::move(visual), std::move(embedding),
                                           closed);
}

// A triangle or tetrahedral mesh needs elements, each listed once: an element listed twice (in
// any node order) would count its mass and inertia twice.
void CheckElements(const MeshData& mesh, Error& error) {
    // The caller has already made sure that this is 3 or 4. Other sizes would be reported as
    // tetrahedra, and 0 would divide by zero.
    const size_t k = size_t(mesh.nodesPerElement);
    const char* kind = k == 3 ? "triangle" : "tetrahedron";
    const size_t numElements = mesh.connectivity.size() / k;
    if (numElements == 0) {
        error.SetFirstError(Format("The mesh has %zu nodes but no %s.", mesh.coordinates.size() / 3,
                                   k == 3 ? "triangles" : "tetrahedra"),
                            __FILE__, __LINE__);
        return;
    }
    // each element's sorted nodes (a triangle's fourth -1), then its index
    std::vector<std::pair<std::array<int, 4>, size_t>> keys(numElements);
    // Sorting makes the node order irrelevant and brings a triangle's filler to the front: (5, 2,
    // 9) and (9, 5, 2) both become {-1, 2, 5, 9}.
    for (size_t e = 0; e < numElements; ++e) {
        std::array<int, 4> nodes{-1, -1, -1, -1};
        std::copy_n(mesh.connectivity.begin() + std::ptrdiff_t(e * k), k, nodes.begin());
        std::sort(nodes.begin(), nodes.end());
        keys[e] = {nodes, e};
    }
    // Pairs compare by nodes first and by index second, so equal elements become neighbours with
    // the lowest index leading each run.
    std::sort(keys.begin(), keys.end());
    // the first element in mesh order that repeats an earlier one, and the first of its nodes
    size_t repeat = numElements, original = 0;
    // Here first marks the start of the current run of equal keys. If elements 1, 4 and 6 are the
    // same and so are 2 and 3, the first run offers 4 as a repeat of 1, then the second replaces
    // it with 3 as a repeat of 2, because 3 comes earlier in the mesh.
    for (size_t i = 1, first = 0; i < numElements; ++i) {
        if (keys[i].first != keys[i - 1].first) {
            first = i;
            continue;
        }
        if (keys[i].second < repeat) repeat = keys[i].second, original = keys[first].second;
    }
    // repeat still equals numElements when no element occurred twice.
    if (repeat < numElements)
        error.SetFirstError(Format("Mesh %s %zu repeats %s %zu (the same nodes). Each element must be listed once.",
                                   kind, repeat, kind, original),
                            __FILE__, __LINE__);
}

}  // namespace

std::shared_ptr<const Shape> ContextImpl::CreateShapeFromModelData(ModelData&& model, Error& error) {
    return CreateShapeFromModelData(std::move(model), ExperimentalModelData{}, error);
}

// Consumes the model: whatever the shape keeps is moved out of it, so the caller must treat both
// arguments as used up. A null result comes with the error set.
std::shared_ptr<const Shape> ContextImpl::CreateShapeFromModelData(ModelData&& model, ExperimentalModelData&& experimental,
                                                                   Error& error) {
    if (!error.IsOK()) return nullptr;
    // The order of these tests decides when several kinds are present: box, plane, sphere, then
    // mesh. The later ones are ignored without an error.
    if (model.box) return std::make_shared<ImplicitRigidShape>(BoxToObb(*model.box));
    if (model.plane) return std::make_shared<ImplicitRigidShape>(*model.plane);
    if (model.sphere) return std::make_shared<ImplicitRigidShape>(*model.sphere);
    if (!model.mesh) {
        error.SetFirstError("Model does not contain a supported shape type.", __FILE__, __LINE__);
        return nullptr;
    }
    MeshData& mesh = *model.mesh;
    // Rods leave before the element checks below, which handle only 3 or 4 nodes per element.
    // Constrained nodes, the distance field and blending data are not read for them.
    if (mesh.nodesPerElement == 2) return CreatePolylineShapeFromModel(model);
    if (mesh.nodesPerElement != 3 && mesh.nodesPerElement != 4) {
        error.SetFirstError("Mesh element size must be 3 for triangle mesh or 4 for tetrahedral mesh.", __FILE__, __LINE__);
        return nullptr;
    }
    CheckElements(mesh, error);
    if (!error.IsOK()) return nullptr;
    std::shared_ptr<const SkinningData> skinning;
    // Only the skinning is moved out. The coordinates and connectivity of the same mesh are still
    // needed when the shape is built at the end.
    if (mesh.skinning) skinning = std::make_shared<const SkinningData>(std::move(*mesh.skinning));
    std::unique_ptr<ConstrainedNodesData> constrained;
    if (model.constrainedNodes) {
        constrained = std::make_unique<ConstrainedNodesData>();
        constrained->nodes = std::move(*model.constrainedNodes);
    }
    std::unique_ptr<TriangularMesh> visual;
    if (model.visualMesh) visual = MakeTriangularMesh(*model.visualMesh);
    std::shared_ptr<const GridSdf> grid;
    if (model.sdf) {
        grid = CreateGridSdf(std::move(*model.sdf), error);
        model.sdf.reset();
        // CreateGridSdf reports failure through the error, so this has to be tested before the
        // grid is handed to a shape.
        if (!error.IsOK()) return nullptr;
    }
    std::shared_ptr<BlendingDataMap> blending;
    if (model.blending) {
        blending = std::make_shared<BlendingDataMap>();
        for (BlendingData& entry : *model.blending) {
            // Entries are keyed by source shape. If two entries name the same source, the later
            // one replaces the indices and weights of the earlier.
            BlendingDataTargetMesh& target = blending->targetMeshBySource[entry.sourceShape];
            target.indices = std::move(entry.indices);
            target.weights = std::move(entry.weights);
        }
        // Has to follow the loop, so that the vectors are made from the complete map.
        blending->CopyMapToVectors();
    }
    // Reads the visual mesh's skinning from the model, which is possible because building the
    // visual mesh above left it in place.
    std::unique_ptr<MeshEmbedding> embedding = VisualEmbedding(model.visualMesh);
    // Only the tetrahedral branch further down uses the material and the experimental data. For
    // triangles they are dropped with the model.
    if (mesh.nodesPerElement == 3) {
        return std::make_shared<TriangularMeshShape>(MakeTriangularMesh(mesh), std::move(skinning), std::move(constrained),
                                                     std::move(blending), std::move(visual), std::move(embedding),
                                                     std::const_pointer_cast<GridSdf>(grid));
    }
    auto volume = std::make_shared<const TetrahedralMesh>(AsTuples<3>(Span<const float>(mesh.coordinates)),
                                                          AsTuples<4>(Span<const int>(mesh.connectivity)), nullptr, nullptr);
    std::shared_ptr<const PerElementSoftMaterialData> material;
    if (model.material) material = std::make_shared<const PerElementSoftMaterialData>(std::move(*model.material));
    return std::make_shared<TetrahedralMeshShape>(std::move(volume), std::move(skinning), std::move(constrained),
                                                  std::move(blending), std::move(visual), std::move(embedding),
                                                  std::move(grid), std::move(experimental.roms),
                                                  std::move(experimental.sampleMeshes),
                                                  std::move(experimental.contactSampleBshs), std::move(material));
}

ShapeHandle ContextImpl::CreateModelShape(const ModelDataView& view, Error& error) {
    if (!error.IsOK()) return {};
    ModelData model(view);
    // Correction comes first, so that validation judges the values the shape will be built from.
    // Both report into the same error, and the one test after them covers both.
    model::AutoCorrect(model, error);
    model::Validate(ModelDataView(model), error);
    if (!error.IsOK()) return {};
    std::shared_ptr<const Shape> shape = CreateShapeFromModelData(std::move(model), error);
    // No test is needed between the two calls: if building failed, the error is set and
    // RegisterShape returns an empty handle before it looks at the null pointer.
    return RegisterShape(std::move(shape), error);
}

ShapeHandle ContextImpl::CreateModelShape(const ModelData& model, Error& error) {
    if (!error.IsOK()) return {};
    return CreateModelShape(ModelDataView(model), error);
}

ShapeHandle ContextImpl::CreateMeshShape(const MeshDataView& mesh, Error& error) {
    ModelDataView view;
    view.mesh = mesh;
    return CreateModelShape(view, error);
}

ShapeHandle ContextImpl::CreateMeshShape(const MeshData& mesh, Error& error) {
    return CreateMeshShape(MeshDataView(mesh), error);
}

ShapeHandle ContextImpl::CreateTetMeshShape(Span<const float> coordinates, Span<const int> tetrahedra, Error& error) {
    MeshDataView mesh;
    // The arrays are flat: one tetrahedron with its own nodes takes 12 coordinates and 4 indices.
    // This size is what later selects the tetrahedral branch.
    mesh.nodesPerElement = 4;
    mesh.coordinates = coordinates;
    mesh.connectivity = tetrahedra;
    return CreateMeshShape(mesh, error);
}

ShapeHandle ContextImpl::CreateTriMeshShape(Span<const float> coordinates, Span<const int> triangles, Error& error) {
    MeshDataView mesh;
    mesh.nodesPerElement = 3;
    mesh.coordinates = coordinates;
    mesh.connectivity = triangles;
    return CreateMeshShape(mesh, error);
}

ShapeHandle ContextImpl::CreateSphereShape(const NdArray<float, 3>& center, float radius, Error& error) {
    ModelData model;
    // The radius is not checked at this point; the model goes through the same correction and
    // validation as a mesh.
    model.sphere = Sphere{center, radius};
    return CreateModelShape(ModelDataView(model), error);
}

ShapeHandle ContextImpl::CreatePlaneShape(const NdArray<float, 3>& normal, float distance, Error& error) {
    ModelData model;
    model.plane = Plane{normal, distance};
    return CreateModelShape(ModelDataView(model), error);
}

ShapeHandle experimental::CreatePolylineShape(Context* context, Span<const NdArray<float, 3>> nodes,
                                             Span<const NdArray<float, 3>> frameAxes, bool closed, Error& error) {
    if (!error.IsOK()) return {};
    // The checks run on even with a null context, which is harmless because the context is first
    // used after the return that follows them.
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    const int n = isize(nodes);
    // With two nodes, the closing segment would run back over the only other one.
    if (closed && n < 3) error.SetFirstError("Must have at least 3 nodes for a closed-loop polyline.", __FILE__, __LINE__);
    if (!closed && n < 2) error.SetFirstError("Must have at least 2 nodes.", __FILE__, __LINE__);
    if (!error.IsOK()) return {};
    ModelData model;
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 2;
    for (const NdArray<float, 3>& p : nodes)
        for (float v : p) mesh.coordinates.emplace_back(v);
    // The closed flag travels on only through this connectivity: CreatePolylineShapeFromModel
    // infers it again from there being two indices per node.
    mesh.connectivity = MakeSequentialPolylineConnectivity(n, closed);
    DynamicArray<float>& axes = model.elementFrameAxes.emplace();
    for (const NdArray<float, 3>& a : frameAxes)
        for (float v : a) axes.emplace_back(v);
    model::AutoCorrect(model, error);
    model::Validate(ModelDataView(model), error);
    if (!error.IsOK()) return {};
    ContextImpl* impl = CheckedCast<ContextImpl*>(context);
    std::shared_ptr<const Shape> shape = impl->CreateShapeFromModelData(std::move(model), error);
    return impl->RegisterShape(std::move(shape), error);
}

}  // namespace tavik
