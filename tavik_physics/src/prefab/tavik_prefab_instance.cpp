// Instantiation of a description into a scene: the two entry points, the levels of nested
// references with their composed transforms and name registries, and the order of all steps.
#include <tavik/actor.h>
#include <tavik/constraint.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "prefab/tavik_prefab_instance.h"
#include "scene/tavik_scene.h"
#include "prefab/tavik_prefab_load.h"
#include "step/tavik_step_size.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik::prefab {

namespace detail {

// Normalises once per level, so the product and point maps below work with a unit rotation. The
// parameters must have passed IsValidPlacement first, as InstantiateScenePrefab ensures, since a
// near-zero quaternion has no direction to normalise.
InstanceTransform InstanceTransform::Of(const PrefabParams& params) {
    return {Normalize(params.rotation), params.translation, params.scale};
}

// Scales first, then rotates, then translates, so the instance translation itself is not scaled.
// With s = 2, identity R and t = (1, 0, 0), the point (3, 0, 0) goes to (7, 0, 0).
V3 InstanceTransform::Point(const V3& p) const {
    const V3 r = Rotate(R, {s * p[0], s * p[1], s * p[2]});
    return {t[0] + r[0], t[1] + r[1], t[2] + r[2]};
}

// The scale is uniform and so leaves rotations alone. The product is not renormalised: q must
// already be a unit quaternion.
Quaternion InstanceTransform::Rotation(const Quaternion& q) const { return Multiply(R, q); }

TransformRT InstanceTransform::Place(const Quaternion& rotation, const V3& translation) const {
    return {Rotation(Normalize(rotation)), Point(translation)};
}

// An empty part adds no slash: "robot" and "arm" give "robot/arm", while "" and "arm" give "arm".
// An unnamed reference therefore adds no name level, and its actors share the names of the level
// that holds it.
std::string JoinPrefabName(std::string_view prefix, std::string_view name) {
    if (prefix.empty()) return std::string(name);
    if (name.empty()) return std::string(prefix);
    std::string joined(prefix);
    joined += '/';
    joined += name;
    return joined;
}

// Unnamed actors stay out of the registry and so cannot be looked up. A duplicate is no error
// here; it becomes one when something refers to the name.
void RegisterPrefabActorName(PrefabActorNames& names, std::string_view name, ActorHandle handle) {
    if (name.empty()) return;
    const auto [it, inserted] = names.actorByName.emplace(std::string(name), handle);
    if (!inserted) names.ambiguousNames.insert(it->first);
}

// None comes back for an absent name, an ambiguous one and an error set earlier, so a caller has
// to look at `error` to tell the first case from the others.
std::optional<ActorHandle> FindPrefabActor(const PrefabActorNames& names, const std::string& fullName, Error& error) {
    if (!error.IsOK()) return std::nullopt;
    // Tested before the map, which still holds the first actor under an ambiguous name and would
    // return it.
    if (names.ambiguousNames.contains(fullName)) {
        TAVIK_LOG(LogChannel::Error,
                  "Prefab actor name \"%s\" is used by multiple actors and cannot be referenced by a constraint, "
                  "pose controller, or contact filter.",
                  fullName.c_str());
        error.SetFirstError("Ambiguous prefab actor name referenced by a constraint, pose controller, or contact filter.",
                            __FILE__, __LINE__);
        return std::nullopt;
    }
    const auto it = names.actorByName.find(fullName);
    if (it == names.actorByName.end()) return std::nullopt;
    return it->second;
}

float MetricScaleOf(const MetricScales& actorPrefabMetricScale, ActorHandle actor) {
    const auto it = actorPrefabMetricScale.find(actor.value);
    TAVIK_ASSERT(it != actorPrefabMetricScale.end(), "A resolved actor handle is missing its prefab metric scale.");
    // Where the assertion does not stop the run, a missing entry counts as unscaled.
    return it == actorPrefabMetricScale.end() ? 1.0f : it->second;
}

// The finite test is there for infinity, which would pass the comparison. The bound itself is
// excluded.
bool IsStrictlyPositive(float value) { return std::isfinite(value) && value > 1e-6f; }

bool IsValidPlacement(const Quaternion& rotation, const V3& translation) {
    const bool finite = std::isfinite(rotation.x) && std::isfinite(rotation.y) && std::isfinite(rotation.z) &&
                        std::isfinite(rotation.w) && std::isfinite(translation[0]) &&
                        std::isfinite(translation[1]) && std::isfinite(translation[2]);
    const float norm = std::sqrt(((rotation.x * rotation.x + rotation.y * rotation.y) + rotation.z * rotation.z) +
                                 rotation.w * rotation.w);
    return finite && norm > 1e-6f;
}

// The sign is free, so a mirror such as (-1, 1, 1) passes while (1, 0, 1) does not.
bool IsNonZeroScale(const V3& scale) {
    return std::all_of(scale.begin(), scale.end(), [](float v) { return std::isfinite(v) && std::abs(v) > 1e-6f; });
}

std::string ScaleRefusal(const char* text, float scale) {
    return Format("%s The scale given is %s; it must be finite and above 1e-06.", text, FormatFloat(scale).c_str());
}

std::string ScaleRefusal(const char* text, const V3& scale, bool magnitude) {
    return Format("%s The scale given is (%s, %s, %s); each component must be finite and above 1e-06%s.", text,
                  FormatFloat(scale[0]).c_str(), FormatFloat(scale[1]).c_str(), FormatFloat(scale[2]).c_str(),
                  magnitude ? " in magnitude" : "");
}

}  // namespace detail

namespace {

using detail::Level;
using detail::MetricScales;
using detail::PrefabActorNames;

// State of one top-level call, handed through the whole recursion. Name registries are not in it,
// because each level has its own.
struct Instantiation {
    Scene* scene;
    MetricScales metric;
    // Refers to the result the entry point returns, so objects recorded before a failure still
    // reach the caller.
    AddToSceneResult& result;
    // The chain from the top level down to the description being instantiated, not all those met
    // so far: one description may appear twice side by side, but not inside itself.
    std::vector<const ScenePrefab*> activePrefabs;
};

void InstantiateScenePrefab(const ScenePrefab& prefab, const PrefabParams& params, PrefabActorNames& names,
                            Instantiation& call, Error& error);

// Instantiates one nested reference under this level and merges its names into this level's.
void InstantiateReference(const PrefabReference& reference, const Level& level, Instantiation& call, Error& error) {
    // A reference that was not loaded is passed over without an error.
    if (!reference.loadedPrefab) return;
    // Checks the reference's own factor only. The product with the parent's scale is checked on
    // entry to the child: 1e-3 times 1e-4 passes here, but the resulting 1e-7 is refused there.
    if (!detail::IsStrictlyPositive(reference.scale))
        error.SetFirstError(detail::ScaleRefusal("PrefabReference::scale must be strictly positive and finite. "
                                                 "Negative or zero scale is not supported.",
                                                 reference.scale),
                            __FILE__, __LINE__);
    if (!detail::IsValidPlacement(reference.rotation, reference.translation))
        error.SetFirstError(
            "PrefabReference rotation quaternion must be finite and non-zero, and translation must be finite.",
            __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const detail::InstanceTransform& parent = level.transform;
    // Composes the reference with the parent's transform. A parent of scale 2 at (1, 0, 0),
    // unrotated, holding a reference of scale 3 at (1, 0, 0) gives a child of scale 6 at (3, 0,
    // 0).
    PrefabParams child;
    child.namePrefix = DynamicString(detail::JoinPrefabName(level.params.namePrefix, reference.name));
    child.scale = parent.s * reference.scale;
    child.rotation = parent.Rotation(Normalize(reference.rotation));
    child.translation = parent.Point(reference.translation);
    // Only the top level may change gravity or solver settings; those of a nested description are
    // ignored at every depth.
    child.applySceneParams = false;
    // A fresh registry confines the child's lookups to its own subtree. Its names already carry
    // the full prefix, so they merge below unchanged.
    PrefabActorNames childNames;
    InstantiateScenePrefab(*reference.loadedPrefab, child, childNames, call, error);
    if (!error.IsOK()) return;
    // Two unnamed references that each hold "base" make that name ambiguous at this level, while
    // each child has already resolved it in its own registry.
    for (const auto& [name, handle] : childNames.actorByName)
        if (!level.names.actorByName.emplace(name, handle).second) level.names.ambiguousNames.insert(name);
    // The child's map gives only the first actor of an ambiguous name, so without this line the
    // parent would resolve the name to that actor.
    level.names.ambiguousNames.insert(childNames.ambiguousNames.begin(), childNames.ambiguousNames.end());
}

// The gravity checked and the solver settings applied first: either refused, neither is applied.
// (Scene::SetGravity has no Error: its refusal would only be logged, and the call report success.)
void ApplySceneParams(const SceneParams& settings, Scene& scene, Error& error) {
    if (settings.gravity) {
        const std::string refusal = step::GravityRefusal(*settings.gravity, "SceneParams::gravity");
        if (!refusal.empty()) {
            error.SetFirstError(refusal + "; neither it nor the solver settings are applied.", __FILE__, __LINE__);
            return;
        }
    }
    if (settings.solver) scene.SetSolverParams(*settings.solver, error);
    if (settings.gravity && error.IsOK()) scene.SetGravity(*settings.gravity);
}

void InstantiateScenePrefab(const ScenePrefab& prefab, const PrefabParams& params, PrefabActorNames& names,
                            Instantiation& call, Error& error) {
    std::vector<const ScenePrefab*>& active = call.activePrefabs;
    // Compares addresses, not contents. A description found on its own chain would otherwise
    // recurse without end.
    if (std::find(active.begin(), active.end(), &prefab) != active.end()) {
        error.SetFirstError(detail::kSelfReferenceMessage, __FILE__, __LINE__);
        return;
    }
    // the top level and kMaxNestingDepth levels of references below it
    if (int(active.size()) > kMaxNestingDepth) {
        // The size is read before this description is pushed: the top level sees 0, the deepest
        // allowed reference 32, and 33 is refused.
        error.SetFirstError(detail::kTooDeepMessage, __FILE__, __LINE__);
        return;
    }
    active.emplace_back(&prefab);
    // Pops on every return below, so the stack always matches the recursion.
    struct Pop {
        std::vector<const ScenePrefab*>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{active};

    // Covers both the caller's parameters and the products composed for a nested level.
    if (!detail::IsStrictlyPositive(params.scale))
        error.SetFirstError(detail::ScaleRefusal("PrefabParams::scale must be strictly positive and finite. "
                                                 "Negative or zero scale is not supported.",
                                                 params.scale),
                            __FILE__, __LINE__);
    if (!detail::IsValidPlacement(params.rotation, params.translation))
        error.SetFirstError(
            "PrefabParams rotation quaternion must be finite and non-zero, and translation must be finite.", __FILE__,
            __LINE__);
    if (!error.IsOK()) return;
    // Comes before any creation, so refused settings leave no actors behind.
    if (params.applySceneParams && prefab.scene) ApplySceneParams(*prefab.scene, *call.scene, error);
    if (!error.IsOK()) return;

    Level level{call.scene, params, detail::InstanceTransform::Of(params), names, call.metric, call.result};
    // Nested levels come first so that their merged names are registered when this level's
    // constraints, controllers and contact filter refer to them.
    for (const PrefabReference& reference : prefab.prefabs) {
        InstantiateReference(reference, level, call, error);
        if (!error.IsOK()) return;
    }
    detail::CreatePrefabActors(prefab.actors, level, error);
    detail::CreatePrefabConstraints(prefab.constraints, level, error);
    detail::AddPrefabPoseControllers(prefab.controllers, level, error);
    if (error.IsOK() && prefab.contactFilter) detail::ApplyPrefabContactFilter(*prefab.contactFilter, level, error);
}

// Both counts are taken over the whole tree before the first object is made; if either refuses,
// the result is empty and the scene unchanged by this function.
AddToSceneResult Instantiate(const ScenePrefab& prefab, Scene* scene, const PrefabParams& params, Error& error) {
    AddToSceneResult result;
    if (!detail::CheckInstantiationBound(prefab, error)) return result;
    // all of it fits, or nothing is made
    if (!CheckedCast<SceneImpl*>(scene)->HasRoomFor(detail::CountInstantiatedEntities(prefab), error)) return result;
    Instantiation call{scene, {}, result, {}};
    PrefabActorNames names;
    InstantiateScenePrefab(prefab, params, names, call, error);
    return result;
}

// True for any error already set, not just a null scene, so the scale refusals made before the
// call end the entry points here too.
bool RefuseNullScene(const Scene* scene, Error& error) {
    if (!scene) error.SetFirstError("Invalid scene", __FILE__, __LINE__);
    return !error.IsOK();
}

}  // namespace

// Keeps the order of `actors`. The reserve is an upper bound, which spares regrowth.
DynamicArray<Actor*> AddToSceneResult::Filter(ActorType type) const {
    DynamicArray<Actor*> kept;
    kept.reserve(actors.size());
    for (Actor* actor : actors)
        if (actor->GetType() == type) kept.emplace_back(actor);
    return kept;
}

DynamicArray<Constraint*> AddToSceneResult::Filter(ConstraintType type) const {
    DynamicArray<Constraint*> kept;
    kept.reserve(constraints.size());
    for (Constraint* constraint : constraints)
        if (constraint->GetType() == type) kept.emplace_back(constraint);
    return kept;
}

AddToSceneResult AddToScene(ScenePrefab const& prefab, Scene* scene, PrefabParams const& params, Error& error) {
    // the instance is made within one hold of the scene, so no other thread sees it half made; a
    // failure part way leaves what was made in the scene and the result (not transactional)
    const SceneGate::Entry entry = EnterScene(scene, "AddToScene", error);
    // Written as a negated comparison so that a NaN scale is refused as well.
    if (!(std::abs(params.scale - 1.0f) <= 1e-6f))
        error.SetFirstError(
            "This AddToScene overload is only supported for PrefabParams::scale = 1. To instantiate with a different "
            "scale, use the prefabPath-based AddToScene overload or a nested PrefabReference::scale.",
            __FILE__, __LINE__);
    if (RefuseNullScene(scene, error)) return AddToSceneResult();
    // A scale within the tolerance, such as 1.0000005, becomes exactly 1, so no rounding residue
    // reaches the transforms.
    PrefabParams unitScale = params;
    unitScale.scale = 1;
    return Instantiate(prefab, scene, unitScale, error);
}

AddToSceneResult AddToScene(std::string_view prefabPath, std::string_view basePath, Scene* scene,
                            PrefabParams const& params, Error& error) {
    // Held until return, so the hold spans the file reads as well as the instantiation.
    const SceneGate::Entry entry = EnterScene(scene, "AddToScene", error);
    if (!detail::IsStrictlyPositive(params.scale))
        error.SetFirstError(detail::ScaleRefusal("PrefabParams::scale must be strictly positive and finite. "
                                                 "Negative or zero scale is not supported.",
                                                 params.scale),
                            __FILE__, __LINE__);
    if (RefuseNullScene(scene, error)) return AddToSceneResult();
    // The scale goes to the load for the shapes, and again through `params` for the placements.
    // The null check has to come first, as the context is taken from the scene.
    const ScenePrefab prefab = detail::LoadFromFileScaled(prefabPath, basePath, scene->GetContext(), params.scale, error);
    if (!error.IsOK()) return AddToSceneResult();
    return Instantiate(prefab, scene, params, error);
}

// Works at compile time: a const object without an initialiser is only allowed if its type has its
// own default constructor or gives its members defaults, so a plain field added without one to
// these types stops the build here.
void CheckPhysicsDslDefaultValues() {
    [[maybe_unused]] const RigidActorPrefab rigid;
    [[maybe_unused]] const SoftActorPrefab soft;
    [[maybe_unused]] const ArticulatedSkinPrefab skin;
    [[maybe_unused]] const ArticulatedActorPrefab articulated;
    [[maybe_unused]] const SoftSkinnedActorPrefab softSkinned;
    [[maybe_unused]] const PrefabReference reference;
    [[maybe_unused]] const SoftSkinnedActorParams softSkinnedParams;
}

}  // namespace tavik::prefab
