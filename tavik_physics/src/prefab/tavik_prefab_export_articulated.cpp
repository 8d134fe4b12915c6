// An articulated actor into one prefab record: its links with their model files, the tree joints
// with their limits and friction, the loop-closing joints and the optional skin.
#include <tavik/actor.h>
#include <tavik/constraint.h>
#include <tavik/scene.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include "articulated/tavik_articulated_actor_params.h"
#include "articulated/tavik_articulated_components.h"
#include "constraint/tavik_constraint_data.h"
#include "prefab/tavik_prefab_export.h"
#include "world/tavik_entity_handles.h"

#include <cmath>
#include <limits>

namespace tavik::prefab::detail {

namespace {

// Reads a built articulated actor back into a record from its shape info and the components on its
// registry entity. The joint arrays hold the L tree joints first, one per link, and then the C
// loop closures, so every array size is checked before anything is indexed. Links, joints,
// closures and skin are then collected in local containers and moved into the record at the very
// end. A failure at any step therefore returns an empty record with the error set, though model
// files already written by then are not removed here.
bool AnyAbove(const NdArray<float, 3>& v, float bound) { return v[0] > bound || v[1] > bound || v[2] > bound; }
bool AnyBelow(const NdArray<float, 3>& v, float bound) { return v[0] < bound || v[1] < bound || v[2] < bound; }

// Only records the mismatch and returns, so the caller can run a batch of checks and must test the
// error once before it indexes any of the arrays.
void CheckSize(size_t size, size_t expected, Error& error) {
    if (size != expected) error.SetFirstError("Array size mismatch", __FILE__, __LINE__);
}

// The joint a limit constraint bounds, or -1 for a constraint of another kind.
int LimitedJoint(const entt::registry& registry, const Constraint& constraint) {
    Error error;
    const entt::entity entity = GetEntity(registry, constraint.GetHandle(), error);
    TAVIK_ASSERT(error.IsOK(), "A limit constraint resolves in its registry");
    // Each kind of limit constraint keeps its joint index in a component type of its own, so both
    // are probed in turn. Anything else falls through to -1, which the caller skips.
    if (const auto* data = registry.try_get<CConstraintData<ConstraintType::Articulated3dRotationRange>>(entity))
        return data->jointIndex;
    if (const auto* data = registry.try_get<CConstraintData<ConstraintType::ArticulatedSingleDofRange>>(entity))
        return data->jointIndex;
    return -1;
}

}  // namespace

ArticulatedActorPrefab ExportArticulatedActors(const Actor& actor, const entt::registry& registry,
                                               entt::entity entity, ExportContext& context, Error& error) {
    if (!error.IsOK()) return ArticulatedActorPrefab();
    // The name has to be in the map before this runs: a scene export puts it there in its naming
    // pass, and a single-actor export adds it by hand.
    const auto nameIt = context.exportActorNames.find(entity);
    if (nameIt == context.exportActorNames.end()) {
        error.SetFirstError("Actor name not found in export map", __FILE__, __LINE__);
        return ArticulatedActorPrefab();
    }
    const std::string& name = nameIt->second;
    const ArticulatedShapeInfo info = actor.GetArticulatedShapeInfo(error);
    const Span<const ActorHandle> linkActors = actor.GetNestedLinkActors(error);
    if (!error.IsOK()) return ArticulatedActorPrefab();

    // Inertia and friction are read with `get`, so the entity must carry both components. The next
    // two may be absent, hence `try_get` and the null check further down.
    const auto& inertia = registry.get<CArticulatedInertiaParams>(entity).value;
    const auto& friction = registry.get<CArticulatedJointFrictionParams>(entity).value;
    const auto* limits = registry.try_get<CArticulatedJointLimits>(entity);
    const auto* cycleJoints = registry.try_get<CArticulatedCycleJoints>(entity);
    // With 4 links and 1 closed loop, L = 4, C = 1 and N = 5: joints 0 to 3 belong to the links of
    // the same index and joint 4 closes the loop.
    const size_t L = info.linkNames.size(), C = info.cycleJointLinks.size(), N = L + C;
    // The limits component is required even if its list is empty, whereas the cycle component is
    // required only when the shape has loops.
    if (limits == nullptr || (C > 0 && cycleJoints == nullptr)) {
        error.SetFirstError("Missing internal component. Cannot export without it.", __FILE__, __LINE__);
        return ArticulatedActorPrefab();
    }
    CheckSize(linkActors.size(), N - C, error);
    for (size_t size : {info.linkTransforms.size(), info.linkParents.size()}) CheckSize(size, L, error);
    // Joint arrays cover tree joints and closures alike, so they are N long, unlike the link
    // arrays above.
    for (size_t size : {info.jointTypes.size(), info.jointAxes.size(), info.jointFromChildLink.size(),
                        info.parentLinkFromJoint.size(), info.jointMinLimits.size(), info.jointMaxLimits.size(),
                        info.jointNames.size(), inertia.size(), friction.size()})
        CheckSize(size, N, error);
    if (C > 0) CheckSize(cycleJoints->value.size(), C, error);
    if (!error.IsOK()) return ArticulatedActorPrefab();

    const Scene& scene = *actor.GetScene();
    DynamicArray<ArticulatedLinkPrefab> links;
    for (size_t i = 0; i < L; ++i) {
        const Actor* link = scene.GetActor(linkActors[i]);
        TAVIK_ASSERT(link != nullptr, "GetNestedLinkActors should not give us invalid handles");
        const RigidActorParams params = MakeRigidActorParams(*link, registry, ActorEntity(*link));
        TAVIK_ASSERT(!info.linkNames[i].empty(), "Articulated link names must be non-empty.");
        ArticulatedLinkPrefab record;
        // A link without surface nodes gets no model file, and its `shape` stays as the record
        // starts out.
        if (HasSurfaceNodes(*link)) {
            // For actor 'arm' and link 'base' the base name is 'arm_base'. A folder error set here
            // is not tested at once: WriteShapeModelFile returns immediately on it and the check
            // after that call catches it.
            const auto [relative, full] =
                MakeAssetFileName(name + "_" + std::string(info.linkNames[i]), "", context, error);
            // The returned path has to be used rather than `relative`: when another actor of this
            // export has already written the same shape, it is the path of that earlier file.
            record.shape = DynamicString(WriteShapeModelFile(*link, full, relative, context, error));
            if (!error.IsOK()) return ArticulatedActorPrefab();
        }
        record.name = info.linkNames[i];
        record.parentLink = info.linkParents[i];
        // Tree joint i has link i as its child, so the joint frame can be taken with the link's
        // own index.
        record.parentJointFromLink = info.jointFromChildLink[i];
        record.layer = params.layer;
        record.colliderType = params.colliderType;
        record.contact = params.contact;
        record.hasGravity = params.hasGravity;
        record.density = params.density;
        record.centerOfMass = params.centerOfMass;
        record.momentOfInertia = params.momentOfInertia;
        record.boundaryElementType = params.boundaryElementType;
        record.boundarySubsampling = params.boundarySubsampling;
        AutoCorrect(static_cast<ArticulatedLinkParams&>(record), error);
        if (!error.IsOK()) return ArticulatedActorPrefab();
        links.emplace_back(std::move(record));
    }

    constexpr float kInf = std::numeric_limits<float>::infinity();
    DynamicArray<ArticulatedJointPrefab> joints;
    // Stops at L because the entries from L on are loop closures, which get their own records
    // below.
    for (size_t j = 0; j < L; ++j) {
        ArticulatedJointPrefab joint;
        joint.name = info.jointNames[j];
        joint.type = info.jointTypes[j];
        joint.parentLinkFromJoint = info.parentLinkFromJoint[j];
        joint.axis = info.jointAxes[j];
        joint.friction = friction[j];
        if (inertia[j] != 0) joint.inertia = inertia[j];
        // A limit is written as soon as one axis is bounded. A minimum of (-inf, -0.5, -inf)
        // passes on its second axis and all three values are copied, while one that is -inf on all
        // three axes leaves the field unset.
        if (AnyAbove(info.jointMinLimits[j], -kInf)) joint.minLimit = info.jointMinLimits[j];
        if (AnyBelow(info.jointMaxLimits[j], kInf)) joint.maxLimit = info.jointMaxLimits[j];
        joints.emplace_back(std::move(joint));
    }
    // Limit stiffness and damping live on the constraints, not in the shape info. Joints without a
    // limit constraint keep the record's initial values, and if several constraints name the same
    // joint, the last one in the list wins.
    for (const Constraint* limit : limits->value) {
        TAVIK_ASSERT(limit != nullptr, "List should not contain null pointers");
        const int jointIndex = LimitedJoint(registry, *limit);
        if (jointIndex < 0) continue;
        TAVIK_ASSERT(size_t(jointIndex) < L, "Invalid joint index");
        joints[size_t(jointIndex)].limitStiffness = limit->GetStiffness();
        joints[size_t(jointIndex)].limitDamping = limit->GetDamping();
    }
    // Runs as a separate pass because the loop above may still change the stiffness and damping of
    // any joint.
    for (ArticulatedJointPrefab& joint : joints) {
        AutoCorrect(static_cast<ArticulatedJointParams&>(joint), error);
        if (!error.IsOK()) return ArticulatedActorPrefab();
    }

    DynamicArray<ArticulatedCycleJointParams> cycles;
    for (size_t k = 0; k < C; ++k) {
        // Closures are kept as handles, so each is looked up in the scene, and one that no longer
        // resolves is reported as an error instead of asserted.
        const Constraint* closure = scene.GetConstraint(cycleJoints->value[k]);
        if (closure == nullptr) {
            error.SetFirstError("Cycle joint constraint not found", __FILE__, __LINE__);
            return ArticulatedActorPrefab();
        }
        ArticulatedCycleJointParams cycle;
        // The link pair is stored child first: {3, 0} means child link 3 and parent link 0.
        cycle.parentLink = info.cycleJointLinks[k][1];
        cycle.childLink = info.cycleJointLinks[k][0];
        // Closure k sits behind the tree joints: with L = 4, closure 0 reads entry 4.
        cycle.jointFromChildLink = info.jointFromChildLink[L + k];
        cycle.stiffness = closure->GetStiffness();
        AutoCorrect(cycle, error);
        if (!error.IsOK()) return ArticulatedActorPrefab();
        cycles.emplace_back(std::move(cycle));
    }

    std::optional<ArticulatedSkinPrefab> skin;
    // The skin is the surface of the articulated actor itself, apart from those of its links.
    // Without surface nodes the optional stays empty.
    if (HasSurfaceNodes(actor)) {
        const auto [relative, full] = MakeAssetFileName(name + "_skin", "", context, error);
        const std::string shape = WriteShapeModelFile(actor, full, relative, context, error);
        if (!error.IsOK()) return ArticulatedActorPrefab();
        skin.emplace();
        skin->shape = DynamicString(shape);
        skin->layer = DynamicString(actor.GetContactLayer());
        skin->contact = actor.GetContactParams(error);
        if (const auto* skinParams = registry.try_get<CArticulatedSkinExportParams>(entity)) {
            skin->boundaryElementType = skinParams->boundaryElementType;
            skin->boundarySubsampling = skinParams->boundarySubsampling;
        }
        if (!error.IsOK()) return ArticulatedActorPrefab();
    }

    ArticulatedActorPrefab record;
    record.name = DynamicString(name);
    const TransformRT root = actor.GetRootTransform();
    const Quaternion& q = root.rotation;
    // a root rotation stored unnormalised still loads as the same rotation
    const float norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + std::numeric_limits<float>::min();
    // A rotation of (0, 0, 0, 2) has length 2 and becomes (0, 0, 0, 1). The tiny term added to the
    // length keeps an all-zero quaternion at zero where 0/0 would give NaN, and it vanishes in
    // rounding for ordinary lengths.
    record.rotation = Quaternion{q.x / norm, q.y / norm, q.z / norm, q.w / norm};
    record.translation = root.translation;
    record.cycles = std::move(cycles);
    record.joints = std::move(joints);
    record.links = std::move(links);
    record.skin = std::move(skin);
    TAVIK_LOG(LogChannel::Info, "Exported articulated actor '%s'", name.c_str());
    return record;
}

}  // namespace tavik::prefab::detail
