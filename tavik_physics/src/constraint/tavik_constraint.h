#pragma once
// Constraint entities: the record every kind's initializer gives its constraint, the lists by
// which actors know the constraints that name them, and the constraint object.
#include <tavik/constraint.h>
#include <tavik_core/ecs/registry.h>

#include <memory>
#include <string>
#include <vector>

namespace tavik {

class SceneImpl;

// On a constraint entity: what it is and whom it binds; filled by the kind's initializer.
struct CConstraintInfo {
    ConstraintType type = ConstraintType::None;
    std::string name;
    std::vector<entt::entity> actors;            // one or two, in the kind's order
    std::vector<std::vector<int>> actorDofs;     // per actor: its DoFs the constraint acts on
    std::vector<std::vector<int>> actorTargets;  // per actor: the target entries tied to it
    float stiffness = 0;
    float damping = 0;
    float saturation = -1;  // negative: off
    bool hasMixedLinks = false;
};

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
