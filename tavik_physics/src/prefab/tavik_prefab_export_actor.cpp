// One top-level actor into prefab records: the dispatch by kind, rigid and soft actors, and the
// creation parameters a rigid body would be made again with.
#include <tavik/actor.h>
#include <tavik/recentering_params.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include "contact/tavik_contact_components.h"
#include "prefab/tavik_prefab_export.h"
#include "rigid/tavik_rigid_components.h"
#include "scene/tavik_scene.h"
#include "soft/tavik_soft_components.h"
#include "world/tavik_common_components.h"
#include "world/tavik_entity_handles.h"
#include "world/tavik_simulation.h"

namespace tavik::prefab::detail {

namespace {

// Returns a pointer to the name stored in the context. Entries of an unordered_map keep their
// address when others are added, so the pointer stays good through the later steps as long as the
// entry is not erased. Names must be assigned before any actor is exported: a missing one is an
// error, not a reason to make one up.
const std::string* FindExportName(const ExportContext& context, entt::entity entity, Error& error) {
    const auto it = context.exportActorNames.find(entity);
    if (it != context.exportActorNames.end()) return &it->second;
    error.SetFirstError("Actor name not found in export map", __FILE__, __LINE__);
    return nullptr;
}

// Fills a local record and appends it as the last step, so a failure on the way adds nothing to
// `out`, although a model file may already have been written.
bool ExportRigid(const Actor& actor, const entt::registry& registry, entt::entity entity, ExportContext& context,
                 ScenePrefab& out, Error& error) {
    RigidActorPrefab record;
    const std::string* name = FindExportName(context, entity, error);
    if (name == nullptr) return false;
    record.name = DynamicString(*name);
    record.layer = DynamicString(actor.GetContactLayer());
    record.isStatic = actor.IsStatic();
    const TransformRT root = actor.GetRootTransform();
    record.rotation = root.rotation;
    record.translation = root.translation;
    const auto [relative, full] = MakeAssetFileName(*name, "rigid", context, error);
    // The returned path is stored and not `relative`: for a shape that this export has already
    // written, it is the path of the earlier file. An empty path without an error is accepted
    // here, whereas ExportSoftActors treats it as a failure.
    const std::string shape = WriteShapeModelFile(actor, full, relative, context, error);
    if (!error.IsOK()) return false;
    record.shape = DynamicString(shape);
    RigidActorParams params = MakeRigidActorParams(actor, registry, entity);
    record.contact = params.contact;
    record.colliderType = params.colliderType;
    record.boundaryElementType = params.boundaryElementType;
    record.boundarySubsampling = params.boundarySubsampling;
    // For a static actor these members keep the defaults of the record, as MakeRigidActorParams
    // does not query mass properties for it either.
    if (!record.isStatic) {
        record.hasGravity = params.hasGravity;
        record.density = params.density;
        record.centerOfMass = params.centerOfMass;
        record.momentOfInertia = params.momentOfInertia;
    }
    TAVIK_LOG(LogChannel::Info, "Exported rigid actor '%s'", name->c_str());
    out.actors.rigid.emplace_back(std::move(record));
    return true;
}

// The presence of nested soft actors decides the form. With at least one, skeleton and soft parts
// go into a single soft skinned record; with none, the actor becomes a plain articulated record.
bool ExportArticulatedBranch(const Actor& actor, const entt::registry& registry, entt::entity entity,
                             ExportContext& context, ScenePrefab& out, Error& error) {
    ErrorAssert local;
    const Span<const ActorHandle> softActors = actor.GetNestedSoftActors(local);
    if (!softActors.empty())
        return ExportSoftSkinnedActor(actor, registry, entity, softActors, context, out, error);
    ArticulatedActorPrefab record = ExportArticulatedActors(actor, registry, entity, context, error);
    // On failure the returned record is not usable, so it is appended only after this test.
    if (!error.IsOK()) return false;
    out.actors.articulated.emplace_back(std::move(record));
    return true;
}

}  // namespace

// The registry belongs to the implementation class of the scene, hence the cast from the public
// interface. The reference must not be used after the scene is gone.
const entt::registry& SceneRegistry(const Actor& actor) {
    return CheckedCast<const SceneImpl*>(actor.GetScene())->GetRegistry();
}

// The actor must still be alive in its scene; a handle that does not resolve trips the assertion.
entt::entity ActorEntity(const Actor& actor) {
    Error error;
    const entt::entity entity = GetEntity(SceneRegistry(actor), actor.GetHandle(), error);
    TAVIK_ASSERT(error.IsOK(), "An actor of a scene resolves in its registry");
    return entity;
}

// Coordinates are stored flat, three per node: 12 values are 4 nodes, and an empty mesh gives 0.
bool HasSurfaceNodes(const Actor& actor) { return actor.GetSurfaceMesh().coordinates.size() / 3 != 0; }

// The three types here match the cases of ExportActorToPrefab; a type added to one has to be added
// to the other. Values above 6 trip the assertion.
bool IsExportableType(ActorType type) {
    TAVIK_ASSERT(static_cast<int32_t>(type) <= 6, "Unexpected actor type.");
    return type == ActorType::Rigid || type == ActorType::Soft || type == ActorType::Articulated;
}

bool IsSoftSkinnedPart(const entt::registry& registry, entt::entity entity) {
    return registry.all_of<TagSoftSkinnedActor>(entity);
}

// Joins without looking at the parts: "robot" and "arm" give "robot/arm", and an empty parent
// gives "/arm". LocalName splits at the last '/', so it gives back `local` only if that holds no
// '/' itself.
std::string JoinNestedName(std::string_view parent, std::string_view local) {
    std::string joined(parent);
    joined += '/';
    joined += local;
    return joined;
}

// A return of false has two meanings, so the caller must look at `error` to tell a skipped type
// from a failure. Soft parts of a skinned actor are not singled out here; that test is
// IsSoftSkinnedPart, and it is up to the caller.
bool ExportActorToPrefab(const Actor& actor, const entt::registry& registry, entt::entity entity,
                         ExportContext& context, ScenePrefab& out, Error& error) {
    if (!error.IsOK()) return false;
    switch (actor.GetType()) {
        case ActorType::Rigid:
            return ExportRigid(actor, registry, entity, context, out, error);
        case ActorType::Soft: {
            SoftActorPrefab record = ExportSoftActors(actor, registry, entity, context, error);
            if (!error.IsOK()) return false;
            out.actors.soft.emplace_back(std::move(record));
            return true;
        }
        case ActorType::Articulated:
            return ExportArticulatedBranch(actor, registry, entity, context, out, error);
        default:
            return false;
    }
}

// Returns a default record on failure, so the result counts only while `error` is OK.
SoftActorPrefab ExportSoftActors(const Actor& actor, const entt::registry& registry, entt::entity entity,
                                 ExportContext& context, Error& error) {
    if (!error.IsOK()) return SoftActorPrefab();
    SoftActorPrefab record;
    const std::string* name = FindExportName(context, entity, error);
    if (name == nullptr) return SoftActorPrefab();
    record.name = DynamicString(*name);
    record.layer = DynamicString(actor.GetContactLayer());
    const TransformRT root = actor.GetRootTransform();
    record.rotation = root.rotation;
    record.translation = root.translation;
    const auto [relative, full] = MakeAssetFileName(*name, "soft", context, error);
    const std::string shape = WriteShapeModelFile(actor, full, relative, context, error);
    // A soft actor cannot do without a mesh, so an empty path is an error even if the writer
    // reported none.
    if (shape.empty()) error.SetFirstError("Soft actor does not have a supported mesh shape.", __FILE__, __LINE__);
    if (!error.IsOK()) return SoftActorPrefab();
    record.shape = DynamicString(shape);
    // These switches are stored as tags: the mere presence of the tag on the entity means on.
    record.hasGravity = registry.all_of<TagUseGravity>(entity);
    record.hasInertia = registry.all_of<TagUseInertia>(entity);
    record.hasStress = registry.all_of<TagUseStress>(entity);
    const RecenteringParams* recentering = registry.try_get<RecenteringParams>(entity);
    record.useRecentering = recentering != nullptr && recentering->useRecentering;
    // Without a collider component the record keeps its default type, while MakeRigidActorParams
    // writes None in that case.
    if (const CColliderInfo* collider = registry.try_get<CColliderInfo>(entity)) record.colliderType = collider->type;
    // The component must be on every soft actor that is exported, as it is read right below.
    const CSoftExportParams* exportParams = registry.try_get<CSoftExportParams>(entity);
    TAVIK_ASSERT(exportParams != nullptr, "Missing CSoftExportParams on a soft actor.");
    record.boundaryElementType = exportParams->boundaryElementType;
    record.contact = actor.GetContactParams(error);
    record.material = actor.GetSoftMaterialParams(error);
    if (!error.IsOK()) return SoftActorPrefab();
    TAVIK_LOG(LogChannel::Info, "Exported soft actor '%s'", name->c_str());
    return record;
}

// Mass properties are read only for a dynamic actor with surface nodes. A static one, or a dynamic
// one without a surface, keeps the default density, centre of mass, inertia and gravity setting.
RigidActorParams MakeRigidActorParams(const Actor& actor, const entt::registry& registry, entt::entity entity) {
    TAVIK_ASSERT(actor.GetType() == ActorType::Rigid, "Expected a rigid actor");
    RigidActorParams params;
    if (actor.IsStatic()) {
        // a static link is fixed by its articulated actor, not made static itself
        params.isStatic = !actor.IsNestedLinkActor();
    } else if (HasSurfaceNodes(actor)) {
        // Each query has its own error object, so none sees the failure of another, and none
        // reaches the caller. The mass is queried just for this check; its value is not stored.
        Error densityError, massError, centerOfMassError, momentOfInertiaError;
        params.density = actor.GetDensity(densityError);
        actor.GetMass(massError);
        params.centerOfMass = actor.GetCenterOfMass(centerOfMassError);
        params.momentOfInertia = actor.GetMomentOfInertia(momentOfInertiaError);
        TAVIK_ASSERT(densityError.IsOK() && massError.IsOK() && centerOfMassError.IsOK() && momentOfInertiaError.IsOK(),
                     "Dynamic actors with shapes should have all physics properties available");
        params.hasGravity = registry.all_of<TagUseGravity>(entity);
    }
    Error contactError;
    const ContactParams contact = actor.GetContactParams(contactError);
    // If the contact parameters cannot be read, the defaults stay and nothing is reported.
    if (contactError.IsOK()) params.contact = contact;
    params.layer = DynamicString(actor.GetContactLayer());
    const CColliderInfo* collider = registry.try_get<CColliderInfo>(entity);
    params.colliderType = collider != nullptr ? collider->type : ColliderType::None;
    const CRigidExportParams* exportParams = registry.try_get<CRigidExportParams>(entity);
    TAVIK_ASSERT(exportParams != nullptr, "Missing CRigidExportParams on a rigid actor.");
    params.boundaryElementType = exportParams->boundaryElementType;
    params.boundarySubsampling = exportParams->boundarySubsampling;
    return params;
}

}  // namespace tavik::prefab::detail
