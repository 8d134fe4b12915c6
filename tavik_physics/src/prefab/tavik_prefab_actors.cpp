// Actors from the records of a description: the checks of each record, its creation parameters
// under the level's transform and prefix, the scaled mass properties, and the names and metric
// scales of the new actor and its links.
#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik/soft_skinned_actor_params.h>

#include <tavik_core/utils/debug_inl.h>

#include "prefab/tavik_prefab_instance.h"
#include "scene/tavik_scene.h"

#include <cmath>
#include <vector>

namespace tavik::prefab::detail {

namespace {

// Scales the offset only and leaves the rotation alone, since a uniform scale does not change
// directions. With m = 2 an offset of (0.5, 0, 1) becomes (1, 0, 2).
void ScaleTranslation(TransformRT& transform, float m) { transform.translation = Times(m, transform.translation); }

// The common tail of a creation: listed, named and given its metric scale.
void AddCreated(Actor* actor, std::string_view name, float metricScale, Level& level) {
    level.result.actors.emplace_back(actor);
    RegisterPrefabActorName(level.names, name, actor->GetHandle());
    // Keyed by the handle's value, the same key the nested links and soft parts use for their own
    // entries.
    level.metric[actor->GetHandle().value] = metricScale;
}

// Metric entries of the links of a new articulated actor, and their names below the actor's.
void RegisterArticulatedLinks(Level& level, const Actor& actor, std::string_view actorName, float metricScale) {
    // There is no Error parameter here, so a failure of the two queries below is not passed back
    // to the creating function.
    ErrorAssert error;
    const Span<const ActorHandle> links = actor.GetNestedLinkActors(error);
    // Done before the early returns, so links get their scale even when the actor has no name.
    for (const ActorHandle& link : links) level.metric[link.value] = metricScale;
    if (actorName.empty()) return;
    const ArticulatedShapeInfo info = actor.GetArticulatedShapeInfo(error);
    // Names and handles are paired by index, so with differing counts no link is named at all
    // rather than some being given another link's name.
    if (info.linkNames.size() != links.size() || links.empty()) return;
    for (size_t i = 0; i < links.size(); ++i)
        if (!info.linkNames[i].empty())
            RegisterPrefabActorName(level.names, JoinPrefabName(actorName, info.linkNames[i]), links[i]);
}

// Creation has three stages: build the scaled parameters, let the scene make the actor, then
// register it and its links. A failure in either of the first two returns before anything is added
// to the level.
void CreateArticulated(const ArticulatedActorPrefab& record, Level& level, Error& error) {
    const ArticulatedActorParams params = MakeArticulatedActorParams(record, level, error);
    if (!error.IsOK()) return;
    Actor* actor = level.scene->CreateArticulatedActor(params, error);
    if (!error.IsOK()) return;
    // Must be the same product that MakeArticulatedActorParams applies to the lengths, or the
    // recorded scale would disagree with the actor. A record scale of 2 in a level scaled by 0.5
    // gives 1.
    const float m = record.scale * level.transform.s;
    AddCreated(actor, params.name, m, level);
    RegisterArticulatedLinks(level, *actor, params.name, m);
}

// The record's own checks; false on a failure.
bool CheckRigid(const RigidActorPrefab& record, Error& error) {
    // Negative factors pass here, so a rigid record may be mirrored, unlike the soft and
    // articulated ones, which need strictly positive scales.
    if (!IsNonZeroScale(record.scale))
        error.SetFirstError(
            ScaleRefusal("RigidActorPrefab::scale must be non-zero and finite on all 3 axes.", record.scale, true),
            __FILE__, __LINE__);
    if (!IsValidPlacement(record.rotation, record.translation))
        error.SetFirstError(
            "RigidActorPrefab rotation quaternion must be finite and non-zero, and translation must be finite.",
            __FILE__, __LINE__);
    return error.IsOK();
}

RigidActorParams RigidParamsOf(const RigidActorPrefab& record, const Level& level) {
    // Starts as a copy of the record's creation parameters; only the name, placement and mass
    // properties are then replaced.
    RigidActorParams params = record;
    params.name = DynamicString(JoinPrefabName(level.params.namePrefix, record.name));
    params.worldFromLocal = level.transform.Place(record.rotation, record.translation);
    // the velocities are passed as stored: neither turned nor scaled
    ScaleMassProperties(params.centerOfMass, params.mass, params.momentOfInertia,
                        Times(level.transform.s, record.scale));
    return params;
}

// The rigid records in order, up to the first that fails its checks or its creation; the scene
// makes the records before that one together, which ends as their creations one by one would.
void CreateRigids(Span<const RigidActorPrefab> records, Level& level, Error& error) {
    std::vector<RigidActorParams> params;
    params.reserve(records.size());
    for (const RigidActorPrefab& record : records) {
        // A fresh error for each record keeps a failed check out of the caller's error for now,
        // because the valid records before it must still be created.
        Error check;
        if (!CheckRigid(record, check)) break;
        params.push_back(RigidParamsOf(record, level));
    }
    std::vector<Actor*> created;
    created.reserve(params.size());
    CheckedCast<SceneImpl*>(level.scene)->CreateRigidActors(params, created, error);
    // created[i] belongs to params[i]. The loop runs to created.size() and before the error is
    // looked at, so actors made ahead of a failed creation are still registered. Their metric
    // scale is the level's alone, without the record's per-axis scale.
    for (size_t i = 0; i < created.size(); ++i) AddCreated(created[i], params[i].name, level.transform.s, level);
    // Repeats the failed check to report it. With five records and the third invalid, params holds
    // two; once both are created, records[2] is checked again into the caller's error. A creation
    // error is kept instead, as it belongs to an earlier record.
    if (error.IsOK() && params.size() < records.size()) CheckRigid(records[params.size()], error);
}

// Allows a deviation of 1e-6 per axis for rounding: 1.0000005 passes and 1.00001 does not. A NaN
// fails, since its comparison is false.
bool IsUnitScale(const V3& scale) {
    return std::abs(scale[0] - 1.0f) <= 1e-6f && std::abs(scale[1] - 1.0f) <= 1e-6f && std::abs(scale[2] - 1.0f) <= 1e-6f;
}

// Collects the record's settings that travel in a separate structure beside SoftActorParams; the
// record's flowShape goes in as zaduZuruShape.
experimental::ExperimentalSoftActorParams MakeExperimentalSoftParams(const SoftActorPrefab& record) {
    experimental::ExperimentalSoftActorParams params;
    params.colliderType = record.colliderType;
    params.sdf = record.sdf;
    params.zaduZuruShape = record.flowShape;
    params.useRecentering = record.useRecentering;
    return params;
}

// The three checks all run before the single error test, so nothing is created from a record that
// fails one of them.
void CreateSoft(const SoftActorPrefab& record, Level& level, Error& error) {
    if (!(IsStrictlyPositive(record.scale[0]) && IsStrictlyPositive(record.scale[1]) &&
          IsStrictlyPositive(record.scale[2])))
        error.SetFirstError(ScaleRefusal("SoftActorPrefab::scale must be strictly positive and finite. Negative or "
                                         "zero scale is not supported.",
                                         record.scale, false),
                            __FILE__, __LINE__);
    if (!IsValidPlacement(record.rotation, record.translation))
        error.SetFirstError(
            "SoftActorPrefab rotation quaternion must be finite and non-zero, and translation must be finite.",
            __FILE__, __LINE__);
    if (!record.flowFile.empty() && !IsUnitScale(record.scale))
        error.SetFirstError("SoftActorPrefab::scale must be (1, 1, 1) when SoftActorPrefab::flowFile is set.",
                            __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // the record's scale is in its loaded shape already
    SoftActorParams params = record;
    params.name = DynamicString(JoinPrefabName(level.params.namePrefix, record.name));
    params.worldFromLocal = level.transform.Place(record.rotation, record.translation);
    Actor* actor = experimental::CreateSoftActor(level.scene, params, MakeExperimentalSoftParams(record), error);
    if (!error.IsOK()) return;
    AddCreated(actor, params.name, level.transform.s, level);
}

// The soft parts are defined in the skeleton's frame, so they take neither the level's transform
// nor a prefix of their own; they become reachable below the skeleton's name.
void CreateSoftSkinned(const SoftSkinnedActorPrefab& record, Level& level, Error& error) {
    // All soft parts are checked before the skeleton's parameters are built, so a bad part stops
    // the whole actor and leaves no skeleton behind.
    for (const SoftActorPrefab& soft : record.softParams) {
        const V3& v = soft.scale;
        if (!(IsStrictlyPositive(v[0]) && IsStrictlyPositive(v[1]) && IsStrictlyPositive(v[2])))
            error.SetFirstError(ScaleRefusal("SoftSkinnedActorPrefab::softParams[].scale must be strictly positive "
                                             "and finite. Negative or zero scale is not supported.",
                                             v, false),
                                __FILE__, __LINE__);
        // The comparison is exact, without the tolerance of IsUnitScale: (2, 2, 2) passes, (2, 2,
        // 2.0001) does not.
        if (!(v[0] == v[1] && v[1] == v[2]))
            error.SetFirstError("SoftSkinnedActorPrefab::softParams[].scale must be uniform.", __FILE__, __LINE__);
        if (!soft.flowFile.empty() && !IsUnitScale(v))
            error.SetFirstError(
                "SoftSkinnedActorPrefab::softParams[].scale must be (1, 1, 1) when "
                "SoftSkinnedActorPrefab::softParams[].flowFile is set.",
                __FILE__, __LINE__);
    }
    if (!error.IsOK()) return;
    SoftSkinnedActorParams params;
    // The skeleton goes through the same function as a standalone articulated actor and so gets
    // the level's transform, name prefix and scaling there. On failure it returns default
    // parameters, which must not be used; hence the test that follows.
    params.skeletonParams = MakeArticulatedActorParams(record.skeletonParams, level, error);
    if (!error.IsOK()) return;
    experimental::ExperimentalSoftSkinnedActorParams experimentalParams;
    // Both lists are filled in one pass, so entry i of each describes the same soft part.
    for (const SoftActorPrefab& soft : record.softParams) {
        params.softParams.emplace_back(static_cast<const SoftActorParams&>(soft));
        experimentalParams.softParams.emplace_back(MakeExperimentalSoftParams(soft));
    }
    params.softAttachLinks = record.softAttachLinks;
    params.enableCollidingLinks = record.enableCollidingLinks;
    params.hasGravity = record.hasGravity;
    params.hasInertia = record.hasInertia;
    params.hasStress = record.hasStress;
    Actor* actor = experimental::CreateSoftSkinnedActor(level.scene, params, experimentalParams, error);
    if (!error.IsOK()) return;
    // A view into params, valid only while params lives and its name is unchanged. It already
    // includes the level's prefix.
    const std::string_view skeletonName = params.skeletonParams.name;
    const float m = record.skeletonParams.scale * level.transform.s;
    AddCreated(actor, skeletonName, m, level);
    RegisterArticulatedLinks(level, *actor, skeletonName, m);
    // The skeleton and its links are registered by now, and they stay so if this query fails.
    const Span<const ActorHandle> softActors = actor->GetNestedSoftActors(error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(record.softParams.size() == softActors.size(),
                 "Expected one nested soft actor per SoftSkinnedActorParams::softParams entry.");
    for (const ActorHandle& handle : softActors) {
        // Soft parts record the level's scale alone, without the skeleton record's factor that is
        // part of m. The entry is made before the name test, so parts of an unnamed skeleton have
        // one too.
        level.metric[handle.value] = level.transform.s;
        if (skeletonName.empty()) continue;
        const Actor* soft = level.scene->GetActor(handle);
        TAVIK_ASSERT(soft != nullptr, "GetNestedSoftActors should provide valid handles.");
        if (soft == nullptr) continue;
        const std::string_view name = soft->GetName();
        // Keeps only the text after the last slash, so "a/b/c" gives "c", and a name without a
        // slash is used whole. The result is then joined to the skeleton's name.
        const size_t slash = name.find_last_of('/');
        const std::string_view local = slash == std::string_view::npos ? name : name.substr(slash + 1);
        TAVIK_ASSERT(!local.empty(), "Nested soft local name must be non-empty.");
        RegisterPrefabActorName(level.names, JoinPrefabName(skeletonName, local), handle);
    }
}

}  // namespace

// Rescales whichever properties are present for a body stretched by v along its axes at constant
// density; absent ones stay absent. The factors may be negative.
void ScaleMassProperties(std::optional<V3>& centerOfMass, std::optional<float>& mass,
                         std::optional<NdArray<float, 6>>& momentOfInertia, const V3& v) {
    // An exact test, so unscaled bodies keep their stored values bit for bit instead of passing
    // the tensor through the rounding below.
    if (v[0] == 1.0f && v[1] == 1.0f && v[2] == 1.0f) return;
    // the volume factor; a mirrored axis does not make it negative
    const float k = std::abs(v[0] * v[1] * v[2]);
    // Uses the signed factors, so a mirrored axis moves the centre of mass to the other side,
    // while the mass takes the absolute volume factor.
    if (centerOfMass) *centerOfMass = Times(v, *centerOfMass);
    if (mass) *mass *= k;
    if (!momentOfInertia) return;
    // second moments from the tensor (xx, xy, xz, yy, yz, zz): Mxx = (Iyy + Izz - Ixx) / 2 ...
    NdArray<float, 6>& I = *momentOfInertia;
    // The diagonal has to be split into second moments because each of those scales with the
    // square of its own axis, while a moment of inertia mixes two axes. For a unit cube of mass 12
    // the diagonal is 2, 2, 2 and each second moment is (2 + 2 - 2) / 2 = 1.
    const float Mxx = (I[3] + I[5] - I[0]) / 2, Myy = (I[0] + I[5] - I[3]) / 2, Mzz = (I[0] + I[3] - I[5]) / 2;
    const float x2 = v[0] * v[0], y2 = v[1] * v[1], z2 = v[2] * v[2];
    // Stretching that cube by (2, 1, 1) gives k = 2, so Ixx = 2 * (1 + 1) = 4 and Iyy = Izz = 2 *
    // (4 + 1) = 10. The off-diagonal terms keep the signs of the factors, so mirroring one axis
    // flips the two products that involve it. The old I[1], I[2] and I[4] are read before the
    // assignment replaces them.
    I = {k * (y2 * Myy + z2 * Mzz), k * v[0] * v[1] * I[1], k * v[0] * v[2] * I[2],
         k * (x2 * Mxx + z2 * Mzz), k * v[1] * v[2] * I[4], k * (x2 * Mxx + y2 * Myy)};
}

// Only reads the level and creates nothing, so a failure here needs no undoing. Both the plain
// articulated actors and the skeletons of soft-skinned ones are built through it.
ArticulatedActorParams MakeArticulatedActorParams(const ArticulatedActorPrefab& record, const Level& level,
                                                  Error& error) {
    if (!IsStrictlyPositive(record.scale))
        error.SetFirstError(ScaleRefusal("ArticulatedActorPrefab::scale must be strictly positive and finite. "
                                         "Negative or zero scale is not supported.",
                                         record.scale),
                            __FILE__, __LINE__);
    if (!IsValidPlacement(record.rotation, record.translation))
        error.SetFirstError(
            "ArticulatedActorPrefab rotation quaternion must be finite and non-zero, and translation must be finite.",
            __FILE__, __LINE__);
    // Links without a shape are exempt, since their shapeScale is ignored further down too.
    for (const ArticulatedLinkPrefab& link : record.links)
        if (!link.shape.empty() && !IsNonZeroScale(link.shapeScale))
            error.SetFirstError(ScaleRefusal("ArticulatedLinkPrefab::shapeScale must be non-zero and finite on all 3 "
                                             "axes.",
                                             link.shapeScale, true),
                                __FILE__, __LINE__);
    if (!error.IsOK()) return ArticulatedActorParams();

    ArticulatedActorParams params;
    params.name = DynamicString(JoinPrefabName(level.params.namePrefix, record.name));
    params.worldFromRoot = level.transform.Place(record.rotation, record.translation);
    // The one uniform factor for all lengths of the actor: joint frames, link frames and prismatic
    // limits.
    const float m = record.scale * level.transform.s;
    for (const ArticulatedCycleJointParams& cycle : record.cycles) {
        params.cycles.emplace_back(cycle);
        ScaleTranslation(params.cycles.back().jointFromChildLink, m);
    }
    for (const ArticulatedJointPrefab& joint : record.joints) {
        params.joints.emplace_back(joint);
        ArticulatedJointParams& scaled = params.joints.back();
        ScaleTranslation(scaled.parentLinkFromJoint, m);
        // a prismatic joint's limits are lengths; other joints' are angles
        if (scaled.type == ArticulatedJointType::Prismatic) {
            // An absent limit stays absent. With m = 0.5, a limit of 0.4 becomes 0.2.
            if (scaled.minLimit) scaled.minLimit = Times(m, *scaled.minLimit);
            if (scaled.maxLimit) scaled.maxLimit = Times(m, *scaled.maxLimit);
        }
    }
    for (const ArticulatedLinkPrefab& link : record.links) {
        params.links.emplace_back(link);
        ArticulatedLinkParams& scaled = params.links.back();
        ScaleTranslation(scaled.parentJointFromLink, m);
        // A link with a shape combines the uniform factor with its shape's own axes: m = 2 and
        // shapeScale (1, 1, 3) give (2, 2, 6). Without a shape only m counts; at m = 2 the mass
        // then grows 8 times and the inertia 32 times.
        const V3 v = link.shape.empty() ? V3{m, m, m} : Times(m, link.shapeScale);
        ScaleMassProperties(scaled.centerOfMass, scaled.mass, scaled.momentOfInertia, v);
    }
    if (record.skin) params.skin = static_cast<const ArticulatedSkinParams&>(*record.skin);
    params.jointVelocities = record.jointVelocities;
    return params;
}

// Creates articulated, rigid, soft and soft-skinned actors in that order, which is also their
// order in the level's result list. After the first error the remaining records are skipped, but
// actors already made stay listed; nothing is undone here. An error set on entry means nothing is
// created.
void CreatePrefabActors(const ActorLists& actors, Level& level, Error& error) {
    for (const ArticulatedActorPrefab& record : actors.articulated)
        if (error.IsOK()) CreateArticulated(record, level, error);
    if (error.IsOK()) CreateRigids(actors.rigid, level, error);
    for (const SoftActorPrefab& record : actors.soft)
        if (error.IsOK()) CreateSoft(record, level, error);
    for (const SoftSkinnedActorPrefab& record : actors.softSkinned)
        if (error.IsOK()) CreateSoftSkinned(record, level, error);
}

}  // namespace tavik::prefab::detail
