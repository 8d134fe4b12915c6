#pragma once
// Constraint entities: the record every kind's initializer gives its constraint, the lists by
// which actors know the constraints that name them, and the constraint object.
#include <tavik/constraint.h>
#include <tavik/constraint_params.h>
#include <tavik_core/ecs/registry.h>

#include <articulated/tavik_articulated_components.h>
#include <ecs/tavik_ecs_system_params.h>

#include <memory>
#include <string>
#include <vector>

namespace tavik {

class SceneImpl;

// On a constraint entity: what it is and whom it binds; filled by the kind's initializer.
struct CConstraintInfo {
    CConstraintInfo() = default;
    // Takes over the three lists (the caller's are left empty), copies the gains, sets
    // hasMixedLinks and checks each list against the kind's actor count ("Inconsistent
    // constraint info"); `name` stays empty for the initializer to set.
    CConstraintInfo(ecs::PartialRegistryRead<const CArticulatedEntity> registry, ConstraintType type,
                    std::vector<entt::entity>&& actors, std::vector<std::vector<int>>&& actorDofs,
                    std::vector<std::vector<int>>&& actorTargets, const ConstraintParams& params);
    // The same, reading the registry.
    CConstraintInfo(const entt::registry& registry, ConstraintType type, std::vector<entt::entity>&& actors,
                    std::vector<std::vector<int>>&& actorDofs, std::vector<std::vector<int>>&& actorTargets,
                    const ConstraintParams& params);
    CConstraintInfo(CConstraintInfo&&) = default;
    CConstraintInfo& operator=(CConstraintInfo&&) = default;

    // Whether two actors are not links of one articulated body while at least one is a link:
    // their owners (CArticulatedEntity, or null) differ. False for fewer than two actors; more
    // than two fail a check ("Constraints cannot act on more than two actors").
    static bool ComputeHasMixedLinks(ecs::PartialRegistryRead<const CArticulatedEntity> registry,
                                     const std::vector<entt::entity>& actors);
    // The number of target values: the sum of the sizes of the actorTargets lists.
    int GetNumTargets() const;

    ConstraintType type = ConstraintType::None;
    std::string name;
    std::vector<entt::entity> actors;            // one or two, in the kind's order
    std::vector<std::vector<int>> actorDofs;     // per actor: its DoFs the constraint acts on, in column order
    std::vector<std::vector<int>> actorTargets;  // per actor: the target entries tied to it
    float stiffness = 0;
    float damping = 0;
    float saturation = -1;  // negative: off
    bool hasMixedLinks = false;
};

// The articulated actor that owns link `e` (its CArticulatedEntity), or null for any other entity.
entt::entity TryGetParentArticulatedActor(ecs::PartialRegistryRead<const CArticulatedEntity> registry, entt::entity e);

// On an actor: the constraints that name it, each once; removed with the last of them.
struct CConstraintMemberInfo {
    std::vector<entt::entity> constraints;
};

// On a new constraint: the next pre-step puts it and its actors into a compound.
struct TagEnsureEntityInCompound {};

// On every constraint entity: its constraint object, destroyed with the component.
struct CConstraintInterface {
    std::unique_ptr<Constraint> constraint;
};

// A new constraint object for `e` (not null) of `scene` (not null).
std::unique_ptr<Constraint> CreateConstraintInterface(entt::registry& registry, entt::entity e, SceneImpl* scene);

namespace constraint {

// Registers the constraint components.
void InitializeOnce(entt::registry& registry);

}  // namespace constraint

}  // namespace tavik
