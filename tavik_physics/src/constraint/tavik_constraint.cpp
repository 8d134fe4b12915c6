#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_target.h>

#include <ecs/tavik_ecs_register_component.h>
#include <scene/tavik_entity_handles.h>
#include <scene/tavik_scene.h>

#include <tavik/span.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

namespace {

// Holds no state of its own: every operation reads the entity's components.
class ConstraintInterfaceImpl final : public Constraint {
public:
    ConstraintInterfaceImpl(entt::registry& registry, entt::entity e, SceneImpl* scene)
        : _registry(&registry), _entity(e), _scene(scene) {}

    ConstraintType GetType() const override { return Info().type; }
    ConstraintHandle GetHandle() const override { return MakeHandle<ConstraintHandle>(_scene->GetHandle(), _entity); }
    int GetNumActors() const override { return isize(Info().actors); }
    Actor* GetActor(int actorIndex) override {
        const std::vector<entt::entity>& actors = Info().actors;
        TAVIK_ASSERT(actorIndex >= 0 && actorIndex < isize(actors), "Actor index out of bounds");
        if (actorIndex < 0 || actorIndex >= isize(actors)) return nullptr;
        Actor* actor = _scene->GetActor(MakeHandle<ActorHandle>(_scene->GetHandle(), actors[size_t(actorIndex)]));
        TAVIK_ASSERT(actor, "If the actor was destroyed, then this constraint should have been destroyed too");
        return actor;
    }
    const Actor* GetActor(int actorIndex) const override {
        return const_cast<ConstraintInterfaceImpl*>(this)->GetActor(actorIndex);
    }

private:
    const CConstraintInfo& Info() const { return _registry->get<CConstraintInfo>(_entity); }

    entt::registry* _registry;
    entt::entity _entity;
    SceneImpl* _scene;
};

}  // namespace

std::unique_ptr<Constraint> CreateConstraintInterface(entt::registry& registry, entt::entity e, SceneImpl* scene) {
    TAVIK_ASSERT(e != entt::null);
    TAVIK_ASSERT(scene != nullptr);
    return std::make_unique<ConstraintInterfaceImpl>(registry, e, scene);
}

void constraint::InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CConstraintInfo>(registry);
    ecs::RegisterComponent<CConstraintMemberInfo>(registry);
    // the targets of the driven kinds, now and at stage start
    ecs::RegisterComponent<CConstraintTarget<float, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CConstraintTarget<float, TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CConstraintTarget<NdArray<float, 3>, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CConstraintTarget<NdArray<float, 3>, TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CConstraintTarget<Quaternion, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CConstraintTarget<Quaternion, TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CConstraintTarget<TransformRT, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CConstraintTarget<TransformRT, TimeStep::StageStart>>(registry);
}

}  // namespace tavik
