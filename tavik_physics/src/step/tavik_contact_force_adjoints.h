#pragma once
// Contact-force adjoints: the gradients of a loss with respect to the contact forces that the
// contact-force queries reported after the step (left per contact by their backward forms) turned
// into gradients with respect to the DoFs of the rigid bodies in contact, at the end of the step
// (CDiffContactGrad<0>) and at its start (CDiffContactGrad<1>).
#include <tavik_core/ecs/registry.h>

namespace tavik {

// Zeroes both gradients of every entity, then sums each rigid body's contacts: force part in
// world axes, moment part about the body's centre of mass.
void AccumulateContactForceAdjoints(entt::registry& registry);

}  // namespace tavik
