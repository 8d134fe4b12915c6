/*
 * Attaches the full set of contact components to one entity, sizing the sample storage up front
 * and leaving the rest default-constructed.
 */
#include "actor/tavik_deformable.h"

#include "contact/tavik_active_collisions.h"
#include "contact/tavik_coll_jacs.h"
#include "contact/tavik_contact_components.h"
#include "scene/tavik_simulation.h"

namespace tavik::deformable {

void EmplaceContactComponents(entt::registry& registry, entt::entity e, int numSamples) {
    registry.emplace<TagUseContact>(e);
    registry.emplace<CConservativePotentialColliders<ContactType::Async>>(e);
    registry.emplace<CConservativePotentialColliders<ContactType::Sync>>(e);
    registry.emplace<CPotentialColliders<ContactType::Async>>(e);
    registry.emplace<CPotentialColliders<ContactType::Sync>>(e);
    // Both states are given the same count, so a sample index is in range in one exactly when it
    // is in the other. A discretization of 20 elements with 3 points each needs `numSamples` = 60,
    // which makes 120 samples over the two states.
    registry.emplace<CContactSamples<TimeStep::Current>>(e, ContactSamples(numSamples));
    registry.emplace<CContactSamples<TimeStep::StageStart>>(e, ContactSamples(numSamples));
    registry.emplace<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
    registry.emplace<CActiveCollisions<ContactType::Async, TimeStep::StageStart>>(e);
    registry.emplace<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
    registry.emplace<CActiveCollisions<ContactType::Sync, TimeStep::StageStart>>(e);
    registry.emplace<CCollJacs<CollRole::Colliding>>(e);
}

}  // namespace tavik::deformable
