/*
 * Creates a shell actor in a scene after checking that the scene exists and that the shape handle
 * leads to a triangle mesh; the building itself is left to SceneImpl.
 */
#include "scene/tavik_context.h"
#include "scene/tavik_scene.h"
#include "shape/tavik_shape.h"

#include <tavik/experimental_shell_actor_params.h>
#include <tavik_core/utils/debug_inl.h>

#include <typeinfo>

namespace tavik::experimental {

Actor* CreateShellActor(Scene* scene, ShellActorParams const& params, Error& error) {
    // Held until the function returns, so the creation runs inside this gate entry.
    const SceneGate::Entry entry = EnterScene(scene, "experimental::CreateShellActor", error);
    if (scene == nullptr) {
        error.SetFirstError("Invalid scene", __FILE__, __LINE__);
        return nullptr;
    }
    if (!error.IsOK()) return nullptr;
    auto* context = CheckedCast<ContextImpl*>(scene->GetContext());
    if (context == nullptr) return nullptr;
    // the exact class: a subclass of the triangle-mesh shape would not qualify
    std::shared_ptr<const Shape> shape = context->GetShapeSharedPtr(params.shape, error);
    std::shared_ptr<const TriangularMeshShape> triangular;
    // The null test must come first: typeid on a dereferenced null pointer throws std::bad_typeid.
    if (Shape const* raw = shape.get(); raw != nullptr && typeid(*raw) == typeid(TriangularMeshShape))
        triangular = std::static_pointer_cast<const TriangularMeshShape>(shape);
    // If the shape lookup has already set an error, that one is kept.
    if (triangular == nullptr)
        error.SetFirstError("Cannot create actor. Requires a TriangularMeshShape.", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    auto* impl = CheckedCast<SceneImpl*>(scene);
    if (impl == nullptr) return nullptr;
    return impl->CreateShellActorImpl(params, std::move(triangular), error);
}

}  // namespace tavik::experimental
