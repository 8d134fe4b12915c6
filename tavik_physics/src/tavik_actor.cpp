/*
 * Implements the public Actor interface as a thin handle over an entity, looking up name and type
 * in the registry at each call and reaching the context through the scene.
 */
#include <tavik_actor.h>

#include <tavik_common_components.h>
#include <tavik_entity_handles.h>

#include <tavik/scene.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

namespace {

// Holds no state of its own: every operation reads the entity's components.
class ActorInterfaceImpl final : public Actor {
public:
    ActorInterfaceImpl(entt::registry& registry, entt::entity e, Scene* scene)
        : _registry(&registry), _entity(e), _scene(scene) {}

    ActorHandle GetHandle() const override { return MakeHandle<ActorHandle>(_scene->GetHandle(), _entity); }
    Context* GetContext() override { return _scene->GetContext(); }
    const Context* GetContext() const override { return _scene->GetContext(); }
    Scene* GetScene() override { return _scene; }
    const Scene* GetScene() const override { return _scene; }
    const char* GetName() const override {
        // An entity without CActorInfo gives an empty name, never null. Otherwise the pointer
        // leads into the component's own string and is valid only while that string is unchanged.
        const CActorInfo* info = _registry->try_get<CActorInfo>(_entity);
        return info != nullptr ? info->name.c_str() : "";
    }
    ActorType GetType() const override {
        const CActorInfo* info = _registry->try_get<CActorInfo>(_entity);
        return info != nullptr ? info->type : ActorType::None;
    }

private:
    // Neither pointer is owned: registry and scene must outlive this object.
    entt::registry* _registry;
    entt::entity _entity;
    Scene* _scene;
};

}  // namespace

std::unique_ptr<Actor> CreateActorInterface(entt::registry& registry, entt::entity e, Scene* scene) {
    // GetHandle and GetContext dereference the scene unchecked, so null is ruled out here.
    TAVIK_ASSERT(e != entt::null);
    TAVIK_ASSERT(scene != nullptr);
    return std::make_unique<ActorInterfaceImpl>(registry, e, scene);
}

}  // namespace tavik
