/*
 * Keeps a context's table of shapes, from registration to release, and answers questions about
 * them. Registration stores a shape under a new id and, if automatic release is on, gives the
 * handle a token whose destructor releases that id. Queries look the shape up through
 * GetShapeSharedPtr, which turns away handles known to come from another context and locks the
 * table only while it copies the pointer. The mesh queries return views into the shape's own
 * memory, so a view must not be used once the shape has been released.
 */
#include <scene/tavik_context.h>

#include <shape/tavik_mesh_views.h>
#include <shape/tavik_shape.h>
#include <tavik_core/utils/debug_inl.h>

#include <string>
#include <typeinfo>

namespace tavik {

// Runs when the last copy of a handle that shares this token goes away. An id of 0 means there is
// nothing left to release. The weak reference's mutex stays locked through the release, so the
// context pointer cannot be changed under that mutex in the meantime.
ContextImpl::ShapeHandleAutoCleanup::~ShapeHandleAutoCleanup() {
    const uint64_t shapeId = _shapeId.load();
    if (shapeId != 0 && _weakRef) {
        std::lock_guard weakLock(_weakRef->mutex);
        if (_weakRef->context != nullptr) {
            // A handle without a token: ReleaseShape then has no origin to check and no token to
            // disarm.
            ShapeHandle bare;
            bare.value = shapeId;
            _weakRef->context->ReleaseShape(bare);
        }
    }
}

ShapeHandle ContextImpl::RegisterShape(std::shared_ptr<const Shape> newShape, Error& error) {
    // declared before the lock, so that even a failure below drops it outside the lock
    ShapeHandle handle;
    // Must come before the assertion, because a failed creation arrives here as a null pointer
    // with the error set.
    if (!error.IsOK()) return handle;
    TAVIK_ASSERT(newShape != nullptr);
    const uint64_t id = NewId();
    std::lock_guard lock(_mutex);
    // Indexing creates an empty entry for a new id. A non-null pointer here would therefore mean
    // that the id is already taken.
    std::shared_ptr<const Shape>& shapeRef = _shapes[id];
    TAVIK_ASSERT(shapeRef == nullptr, "ShapeHandle not unique!");
    shapeRef = std::move(newShape);
    handle.value = id;
    // Without automatic release the handle carries no token, and the entry stays in the table
    // until ReleaseShape is called.
    if (_shapeAutoRelease) handle.autoReleaseToken = std::make_shared<ShapeHandleAutoCleanup>(id, _weakRefToThis);
    return handle;
}

namespace {

// Both contexts number their shapes from the same start: another context's id names a shape of
// this one, so a handle that carries its maker's token is checked against it.
bool IsForeign(const ShapeHandle& handle, const std::shared_ptr<ContextImpl::WeakRef>& self) {
    // A handle without a token yields null and counts as not foreign, so its id alone decides
    // which shape it names.
    const auto* token = dynamic_cast<const ContextImpl::ShapeHandleAutoCleanup*>(handle.autoReleaseToken.get());
    return token != nullptr && !token->IsOf(self);
}

std::string ForeignMessage(const ShapeHandle& handle) {
    return scene_ids::ForeignContextMessage("ShapeHandle", handle.value, "a shape");
}

}  // namespace

// The handle is taken by value, so this copy of the token lives until after the lock is gone.
void ContextImpl::ReleaseShape(ShapeHandle shape) {
    if (IsForeign(shape, _weakRefToThis)) {
        TAVIK_LOG(LogChannel::Warning, "%s Nothing is released.", ForeignMessage(shape).c_str());
        return;
    }
    // the shape may die with the entry: that happens after the lock is released
    std::shared_ptr<const Shape> released;
    std::lock_guard lock(_mutex);
    auto it = _shapes.find(shape.value);
    // An unknown id, or one that was already released, is ignored.
    if (it == _shapes.end()) return;
    released = std::move(it->second);
    _shapes.erase(it);
    if (shape.autoReleaseToken) {
        auto* cleanup = CheckedCast<ShapeHandleAutoCleanup*>(shape.autoReleaseToken.get());
        // The entry is gone, so the token must not release the id again when the last copy of the
        // handle dies.
        if (cleanup != nullptr) cleanup->Disarm();
    }
}

int ContextImpl::GetNumShapes() const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(_shapes.size());
}

// Sets an error only for a foreign handle. An unknown id gives null without one, and the queries
// below then report it in their own words.
std::shared_ptr<const Shape> ContextImpl::GetShapeSharedPtr(const ShapeHandle& handle, Error& error) const {
    if (IsForeign(handle, _weakRefToThis)) {
        error.SetFirstError(ForeignMessage(handle), __FILE__, __LINE__);
        return nullptr;
    }
    return GetShapeSharedPtr(handle);
}

// Returns a shared pointer copied under the lock, so the caller's shape survives even if another
// thread releases it right afterwards.
std::shared_ptr<const Shape> ContextImpl::GetShapeSharedPtr(const ShapeHandle& handle) const {
    if (IsForeign(handle, _weakRefToThis)) return nullptr;
    std::lock_guard lock(_mutex);
    auto it = _shapes.find(handle.value);
    return it == _shapes.end() ? nullptr : it->second;
}

namespace {

template <typename MeshShape>
MeshDataView SimulationMeshView(const MeshShape& shape) {
    MeshDataView view = MeshViewOf(*shape._mesh);
    if (shape._skinning) view.skinning = SkinningDataView(*shape._skinning);
    return view;
}

template <typename MeshShape>
MeshDataView VisualMeshView(const MeshShape& shape) {
    // The embedding pointer may be null, for a visual mesh that came without skinning.
    return shape._visualMesh ? MeshViewOf(*shape._visualMesh, shape._visualMeshEmbedding.get()) : MeshDataView();
}

MeshDataView PolylineView(const PolylineShape& shape) {
    MeshDataView view;
    view.nodesPerElement = 2;
    // An empty array may have a null data pointer, which must not be followed to its first node.
    // Otherwise the nodes are read as one run of floats: 5 nodes give 15.
    view.coordinates = Span<const float>(shape._nodes.data() ? shape._nodes.data()->data() : nullptr, 3 * shape._nodes.size());
    view.connectivity = shape._connectivity;
    return view;
}

}  // namespace

MeshDataView ContextImpl::GetShapeMesh(const ShapeHandle& handle, Error& error) const {
    if (!error.IsOK()) return {};
    const std::shared_ptr<const Shape> shape = GetShapeSharedPtr(handle, error);
    if (!shape) {
        error.SetFirstError("Cannot get shape mesh. Invalid shape handle.", __FILE__, __LINE__);
        return {};
    }
    // exact classes: the views point into the shape, which the table keeps alive
    const Shape& kind = *shape;
    if (typeid(kind) == typeid(TetrahedralMeshShape)) return SimulationMeshView(static_cast<const TetrahedralMeshShape&>(kind));
    if (typeid(kind) == typeid(TriangularMeshShape)) return SimulationMeshView(static_cast<const TriangularMeshShape&>(kind));
    if (typeid(kind) == typeid(PolylineShape)) return PolylineView(static_cast<const PolylineShape&>(kind));
    // A valid shape of another class, such as a box, gives an empty view and no error.
    return {};
}

MeshDataView ContextImpl::GetShapeSurfaceMesh(const ShapeHandle& handle, Error& error) const {
    if (!error.IsOK()) return {};
    const std::shared_ptr<const Shape> shape = GetShapeSharedPtr(handle, error);
    if (!shape) {
        error.SetFirstError("Cannot get shape surface mesh. Invalid shape handle.", __FILE__, __LINE__);
        return {};
    }
    // A shape may have no surface mesh. The result is then an empty view, with the error left
    // unset.
    const std::shared_ptr<const TriangularMesh>& surface = shape->GetSurfaceMesh();
    return surface ? MeshViewOf(*surface) : MeshDataView();
}

MeshDataView ContextImpl::GetShapeVisualMesh(const ShapeHandle& handle, Error& error) const {
    if (!error.IsOK()) return {};
    const std::shared_ptr<const Shape> shape = GetShapeSharedPtr(handle, error);
    if (!shape) {
        error.SetFirstError("Cannot get shape visual mesh. Invalid shape handle.", __FILE__, __LINE__);
        return {};
    }
    const Shape& kind = *shape;
    if (typeid(kind) == typeid(TetrahedralMeshShape)) return VisualMeshView(static_cast<const TetrahedralMeshShape&>(kind));
    if (typeid(kind) == typeid(TriangularMeshShape)) return VisualMeshView(static_cast<const TriangularMeshShape&>(kind));
    if (typeid(kind) == typeid(PolylineShape)) {
        const auto& polyline = static_cast<const PolylineShape&>(kind);
        // A rod's embedding is of a different type from the mesh shapes' one, so this view is made
        // without it.
        return polyline._visualMesh ? MeshViewOf(*polyline._visualMesh) : MeshDataView();
    }
    return {};
}

// Each failure before the bounding volume is computed returns a default-constructed box, so
// callers must look at the error and not at the box.
Aabb ContextImpl::GetShapeAabb(const ShapeHandle& handle, Error& error) const {
    Aabb origin;
    if (!error.IsOK()) return origin;
    const std::shared_ptr<const Shape> shape = GetShapeSharedPtr(handle, error);
    if (!shape) {
        error.SetFirstError("Not a valid shape handle", __FILE__, __LINE__);
        return origin;
    }
    return GetAabb(shape->GetBoundingVolume(error));
}

ArticulatedShapeInfo ContextImpl::GetArticulatedShapeInfo(const ShapeHandle& handle, Error& error) const {
    if (!error.IsOK()) return {};
    const std::shared_ptr<const Shape> shape = GetShapeSharedPtr(handle, error);
    const Shape* kind = shape.get();
    // The null test has to come first: typeid on a dereferenced null pointer throws. A missing
    // shape and one of the wrong class share the same message.
    if (kind == nullptr || typeid(*kind) != typeid(ArticulatedBodyShape)) {
        error.SetFirstError("Cannot get articulated body description. Invalid shape parameter.", __FILE__, __LINE__);
        return {};
    }
    return static_cast<const ArticulatedBodyShape&>(*kind).GetArticulatedShapeInfo();
}

}  // namespace tavik
