/*
 * Keeps the context's shapes in a map from id to shared pointer, guarded by `_mutex`. Registering
 * draws an id and, with auto release on, puts a cleanup token in the handle, whose destructor
 * comes back through ReleaseShape. That path locks the weak reference's mutex first and `_mutex`
 * second, so no token should be destroyed while `_mutex` is held.
 */
#include <tavik_context.h>

#include <tavik_shape.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

ContextImpl::ShapeHandleAutoCleanup::~ShapeHandleAutoCleanup() {
    const uint64_t shapeId = _shapeId.load();
    if (shapeId != 0 && _weakRef) {
        // Held across the release, so code that clears `context` under this mutex waits until the
        // call is done.
        std::lock_guard weakLock(_weakRef->mutex);
        if (_weakRef->context != nullptr) {
            // Carries no token, so the nested ReleaseShape skips the disarm step.
            ShapeHandle bare;
            bare.value = shapeId;
            _weakRef->context->ReleaseShape(bare);
        }
    }
}

ShapeHandle ContextImpl::RegisterShape(std::shared_ptr<const Shape> newShape, Error& error) {
    // declared before the lock, so that even a failure below drops it outside the lock
    ShapeHandle handle;
    if (!error.IsOK()) return handle;
    TAVIK_ASSERT(newShape != nullptr);
    const uint64_t id = NewId();
    std::lock_guard lock(_mutex);
    std::shared_ptr<const Shape>& shapeRef = _shapes[id];
    TAVIK_ASSERT(shapeRef == nullptr, "ShapeHandle not unique!");
    shapeRef = std::move(newShape);
    handle.value = id;
    if (_shapeAutoRelease) handle.autoReleaseToken = std::make_shared<ShapeHandleAutoCleanup>(id, _weakRefToThis);
    return handle;
}

void ContextImpl::ReleaseShape(ShapeHandle shape) {
    // the shape may die with the entry: that happens after the lock is released
    std::shared_ptr<const Shape> released;
    std::lock_guard lock(_mutex);
    auto it = _shapes.find(shape.value);
    if (it == _shapes.end()) return;
    released = std::move(it->second);
    _shapes.erase(it);
    // `shape` is a by-value parameter and outlives the lock, so a last token in it dies with
    // `_mutex` free.
    if (shape.autoReleaseToken) {
        auto* cleanup = CheckedCast<ShapeHandleAutoCleanup*>(shape.autoReleaseToken.get());
        if (cleanup != nullptr) cleanup->Disarm();
    }
}

int ContextImpl::GetNumShapes() const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(_shapes.size());
}

std::shared_ptr<const Shape> ContextImpl::GetShapeSharedPtr(const ShapeHandle& handle) const {
    std::lock_guard lock(_mutex);
    auto it = _shapes.find(handle.value);
    return it == _shapes.end() ? nullptr : it->second;
}

}  // namespace tavik
