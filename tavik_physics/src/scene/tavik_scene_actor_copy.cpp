#include <scene/tavik_scene_actor_copy.h>

#include <articulated/tavik_articulated_components.h>
#include <actor/tavik_articulated_description.h>
#include <articulated/tavik_articulated_pose.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/context.h>

namespace tavik {

Actor* CreateSingletonSceneActor(const ArticulatedActorParams& description, Span<const float> reducedPose,
                                 const Scene& source, Context& context, Error& error) {
    if (!error.IsOK()) return nullptr;
    Scene* scene = context.CreateScene("singleton_scene");
    scene->SetGravity(source.GetGravity());
    {
        ErrorAssert settings;
        scene->SetSolverParams(source.GetSolverParams(), settings);
    }
    Actor* copy = scene->CreateArticulatedActor(description, error);
    if (error.IsOK() && copy != nullptr && !reducedPose.empty()) {
        SceneImpl& impl = *static_cast<SceneImpl*>(scene);
        ErrorAssert lookup;
        const entt::entity e = GetEntity(impl.GetRegistry(), copy->GetHandle(), lookup);
        articulated::compound::SetArticulatedBodyPose(impl.GetRegistry(), e, reducedPose, error);
    }
    if (!error.IsOK() || copy == nullptr) {
        if (error.IsOK()) error.SetFirstError("The copy of the articulated actor was not created", __FILE__, __LINE__);
        context.DestroyScene(scene);
        return nullptr;
    }
    return copy;
}

Actor* CopyActorToSingletonScene(const Actor* actor, Context* context, Error& error) {
    if (!error.IsOK()) return nullptr;
    if (actor == nullptr || actor->GetType() != ActorType::Articulated) {
        error.SetFirstError("Actor is null or not an articulated body", __FILE__, __LINE__);
        return nullptr;
    }
    if (context == nullptr || actor->GetContext() != context) {
        error.SetFirstError("Scene does not belong to this context.", __FILE__, __LINE__);
        return nullptr;
    }
    const SceneImpl& source = *static_cast<const SceneImpl*>(actor->GetScene());
    const entt::registry& registry = source.GetRegistry();
    const entt::entity e = GetEntity(registry, actor->GetHandle(), error);
    const ArticulatedActorParams description = articulated::DescribeArticulatedActor(source, e, error);
    if (!error.IsOK()) return nullptr;
    const auto& pose = registry.get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
    return CreateSingletonSceneActor(description, Span<const float>(pose.data(), size_t(pose.Rows())), source, *context,
                                     error);
}

}  // namespace tavik
