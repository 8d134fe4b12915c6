#pragma once
// The preparation of a back-propagation: with the state at the end of a step as the current
// state and the state at its start as history (SceneImpl::RestoreStatePair), every island re-runs
// what preceded that step's Newton solve, so that the adjoint solve linearises at the same point
// as the forward step; and every contact record's force adjoints are sized and zeroed for the
// backward forms of the contact-force queries.
#include <tavik_core/ecs/registry.h>

namespace tavik {

// One task per island (inline without other threads), then the contact-force adjoints.
void PrepareBackPropagation(entt::registry& registry);

}  // namespace tavik
