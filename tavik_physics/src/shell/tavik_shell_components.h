#pragma once
// What the shell module names of a shell actor's components: its triangle element kinds and its
// state slices (those of every deformable actor with three displacements per node).
#include "soft/tavik_soft_recentering.h"

#include <tavik_core/ecs/registry.h>
#include <tavik_core/elements/triangle_element.h>

namespace tavik::shell {

// one point: gravity and nodal weights; three points: mass and inertia
using Tri1 = triangular::Pk2DElement<1, 1>;
using Tri3 = triangular::Pk2DElement<1, 3>;

template <TimeStep S>
using DisplacementSlice = soft::DisplacementSlice<S>;
template <TimeStep S>
using VelocitySlice = soft::VelocitySlice<S>;
using ConstVectorView = soft::ConstVectorView;

// The shell module's registration: it has no component of its own to register.
void InitializeOnce(entt::registry& registry);

}  // namespace tavik::shell
