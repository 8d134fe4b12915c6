#pragma once
// What the steps of one instantiation share: the instance transform of a level, the name registry
// that turns the description's actor names into handles, the per-actor metric scale, the checks
// of scales and placements, and the steps that create actors and the objects between them.
#include <tavik/prefab_import.h>
#include <tavik/scene.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavik::prefab::detail {

using V3 = NdArray<float, 3>;

// s v and the component-wise a b.
inline V3 Times(float s, const V3& v) { return {s * v[0], s * v[1], s * v[2]}; }
inline V3 Times(const V3& a, const V3& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }

// Prefab point p goes to t + R(s p), prefab rotation q to R ⊗ q.
struct InstanceTransform {
    Quaternion R;
    V3 t{};
    float s = 1;

    static InstanceTransform Of(const PrefabParams& params);
    V3 Point(const V3& p) const;
    Quaternion Rotation(const Quaternion& q) const;
    // A record's placement: its rotation normalised, then carried with its translation.
    TransformRT Place(const Quaternion& rotation, const V3& translation) const;
};

// Full actor names of one level; a name registered twice stays with its first actor but can no
// longer be looked up.
struct PrefabActorNames {
    std::unordered_map<std::string, ActorHandle> actorByName;
    std::unordered_set<std::string> ambiguousNames;
};

// By actor handle value: the factor the actor's prefab lengths were scaled by.
using MetricScales = std::unordered_map<uint64_t, float>;

// One level of an instantiation as its steps see it.
struct Level {
    Scene* scene;
    const PrefabParams& params;
    InstanceTransform transform;
    PrefabActorNames& names;
    MetricScales& metric;
    AddToSceneResult& result;
};

// name, prefix or prefix + "/" + name.
std::string JoinPrefabName(std::string_view prefix, std::string_view name);
void RegisterPrefabActorName(PrefabActorNames& names, std::string_view name, ActorHandle handle);
// The actor of a full name, none when absent; none with the error for an ambiguous name.
std::optional<ActorHandle> FindPrefabActor(const PrefabActorNames& names, const std::string& fullName, Error& error);
// The metric scale of an actor this instantiation created.
float MetricScaleOf(const MetricScales& actorPrefabMetricScale, ActorHandle actor);

// Finite and above 1e-6.
bool IsStrictlyPositive(float value);
// Finite rotation of norm above 1e-6 and finite translation.
bool IsValidPlacement(const Quaternion& rotation, const V3& translation);
// Each component finite and of magnitude above 1e-6.
bool IsNonZeroScale(const V3& scale);
// `text`, the fixed refusal of a scale, followed by the scale given (with the digits that read back
// as it) and what is taken: a positive 1e-7 is refused by the bound, not for its sign.
std::string ScaleRefusal(const char* text, float scale);
// The same for three components, each above 1e-6 (in `magnitude` when a mirror is taken).
std::string ScaleRefusal(const char* text, const V3& scale, bool magnitude);

// Scales the present mass properties of a body whose shape was scaled by `v` per axis.
void ScaleMassProperties(std::optional<V3>& centerOfMass, std::optional<float>& mass,
                         std::optional<NdArray<float, 6>>& momentOfInertia, const V3& v);
ArticulatedActorParams MakeArticulatedActorParams(const ArticulatedActorPrefab& record, const Level& level,
                                                  Error& error);

// The actor lists of a description, then its constraints, pose controllers and contact filter.
void CreatePrefabActors(const ActorLists& actors, Level& level, Error& error);
void CreatePrefabConstraints(const ConstraintLists& constraints, Level& level, Error& error);
void AddPrefabPoseControllers(const DynamicArray<PoseControllerPrefab>& controllers, Level& level, Error& error);
void ApplyPrefabContactFilter(const ContactFilter& filter, Level& level, Error& error);

}  // namespace tavik::prefab::detail
