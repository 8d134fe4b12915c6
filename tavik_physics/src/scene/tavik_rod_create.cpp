/*
 * Checks a rod request step by step, then lets the scene implementation build the actor. The gate
 * entry is taken first and held until the function returns, so it also covers the creation.
 */
#include "scene/tavik_context.h"
#include "scene/tavik_scene.h"
#include "shape/tavik_shape.h"

#include <tavik/experimental_rod_actor_params.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik::experimental {

Actor* CreateRodActor(Scene* scene, RodActorParams const& params, Error& error) {
    const SceneGate::Entry entry = EnterScene(scene, "experimental::CreateRodActor", error);
    if (scene == nullptr) {
        error.SetFirstError("Invalid scene", __FILE__, __LINE__);
        return nullptr;
    }
    if (!error.IsOK()) return nullptr;
    auto* context = CheckedCast<ContextImpl*>(scene->GetContext());
    if (context == nullptr) return nullptr;
    // The cast gives null for a shape of another kind as well as for a null lookup result, so one
    // check below handles both.
    std::shared_ptr<const PolylineShape> polyline =
        std::dynamic_pointer_cast<const PolylineShape>(context->GetShapeSharedPtr(params.shape, error));
    if (polyline == nullptr) error.SetFirstError("Cannot create actor. Requires a PolylineShape.", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    auto* impl = CheckedCast<SceneImpl*>(scene);
    if (impl == nullptr) return nullptr;
    return impl->CreateRodActorImpl(params, std::move(polyline), error);
}

}  // namespace tavik::experimental
