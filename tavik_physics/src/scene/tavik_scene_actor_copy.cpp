/*
 * Builds a lone articulated actor in a fresh private scene that takes its gravity and solver
 * settings from a source scene. One entry point starts from creation parameters; the other starts
 * from a live actor, which is written to a temporary folder as a scene description and loaded
 * back. Both write the joint positions last, because the actor must exist before a pose can be set
 * on it. The caller gets only the actor and reaches the new scene through GetScene. Once the scene
 * exists, a later failure destroys it before null is returned.
 */
#include <scene/tavik_scene_actor_copy.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/prefab_export.h>
#include <tavik/prefab_import.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/file_utils.h>

#include <filesystem>

namespace tavik {

namespace {

// The copy's scene, private (it spends none of the process's scene ids), with the source's own
// gravity and settings; null with the error set when no private scene is made.
Scene* CreateCopyScene(const Scene& source, Context& context, Error& error) {
    Scene* scene = static_cast<ContextImpl&>(context).CreatePrivateScene("singleton_scene", error);
    if (scene == nullptr) return nullptr;
    const auto& origin = static_cast<const SceneImpl&>(source);
    scene->SetGravity(origin.Gravity());
    // The settings are read from an existing scene, so a refusal goes to an ErrorAssert and not to
    // the caller's error.
    ErrorAssert settings;
    scene->SetSolverParams(origin.Settings(), settings);
    return scene;
}

}  // namespace

Actor* CreateSingletonSceneActor(const ArticulatedActorParams& description, Span<const float> reducedPose,
                                 const Scene& source, Context& context, Error& error) {
    Scene* scene = CreateCopyScene(source, context, error);
    if (scene == nullptr) return nullptr;
    Actor* copy = scene->CreateArticulatedActor(description, error);
    // An empty pose skips this block and leaves the actor where its description puts it.
    if (error.IsOK() && copy != nullptr && !reducedPose.empty()) {
        SceneImpl& impl = *static_cast<SceneImpl*>(scene);
        ErrorAssert lookup;
        const entt::entity e = GetEntity(impl.GetRegistry(), copy->GetHandle(), lookup);
        articulated::compound::SetArticulatedBodyPose(impl.GetRegistry(), e, reducedPose, error);
    }
    if (!error.IsOK() || copy == nullptr) {
        // A null actor without an error would give the caller nothing to report, so a message is
        // set here; an error already present is kept.
        if (error.IsOK()) error.SetFirstError("The copy of the articulated actor was not created", __FILE__, __LINE__);
        // The scene holds nothing but the copy, so this also clears an actor that was created but
        // whose pose was refused.
        context.DestroyScene(scene);
        return nullptr;
    }
    return copy;
}

namespace {

// The copy's scene once it holds the instantiated description, or null with the error set.
Actor* InstantiateCopy(const prefab::ScenePrefab& description, const Scene& source, Context& context,
                       Error& error) {
    Scene* scene = CreateCopyScene(source, context, error);
    if (scene == nullptr) return nullptr;
    const prefab::AddToSceneResult result = prefab::AddToScene(description, scene, prefab::PrefabParams(), error);
    Actor* copy = nullptr;
    if (error.IsOK()) {
        const DynamicArray<Actor*> articulatedActors = result.Filter(ActorType::Articulated);
        TAVIK_ASSERT(!articulatedActors.empty(), "Exported prefab must contain at least one articulated actor");
        // Where the assertion lets execution go on, this test still turns an empty list into an
        // ordinary error, and the scene is then destroyed below.
        if (articulatedActors.empty())
            error.SetFirstError("The copied actor is not an articulated actor", __FILE__, __LINE__);
        else
            copy = articulatedActors[0];
    }
    if (!error.IsOK()) {
        context.DestroyScene(scene);
        return nullptr;
    }
    return copy;
}

}  // namespace

Actor* CopyActorToSingletonScene(const Actor* actor, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    // through a scene description, so the copy has what a saved and reloaded actor has
    const TempDirCleanup directory = CreateTempDirectory("actor_clone", error);
    if (!error.IsOK()) return nullptr;
    prefab::ExportActor(actor, "actor", directory.GetPath().string(), error);
    if (!error.IsOK()) return nullptr;
    // The path repeats the name given to ExportActor, once as the folder and once as the file
    // stem. Changing the name in one place only makes the load miss the file.
    const std::filesystem::path file = directory.GetPath() / "actor" / "actor.tavik_scene";
    const prefab::ScenePrefab description =
        prefab::LoadFromFile(file.string(), directory.GetPath().string(), context, error);
    if (!error.IsOK()) return nullptr;
    // A null actor has already been turned away by the export's error, so this dereference must
    // stay after the export.
    const Scene& source = *actor->GetScene();
    Actor* copy = InstantiateCopy(description, source, *context, error);
    if (copy == nullptr) return nullptr;
    // a description holds the actor at its rest pose: the copy takes the source's joint positions
    const SceneImpl& sourceImpl = static_cast<const SceneImpl&>(source);
    ErrorAssert lookup;
    const entt::entity e = GetEntity(sourceImpl.GetRegistry(), actor->GetHandle(), lookup);
    // This refers into the source's registry without a copy. The pose is written to the other
    // scene's registry, so the reference stays good through the call below.
    const auto& pose = sourceImpl.GetRegistry().get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
    SceneImpl& scene = *static_cast<SceneImpl*>(copy->GetScene());
    const entt::entity c = GetEntity(scene.GetRegistry(), copy->GetHandle(), lookup);
    articulated::compound::SetArticulatedBodyPose(scene.GetRegistry(), c,
                                                  Span<const float>(pose.data(), size_t(pose.Rows())), error);
    if (!error.IsOK()) {
        // The copy already exists in its scene at this point, so a refused pose has to take the
        // whole scene down.
        context->DestroyScene(&scene);
        return nullptr;
    }
    return copy;
}

}  // namespace tavik
