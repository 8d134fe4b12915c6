#pragma once
// Per-DOF weights of an actor's Newton convergence test, built from gravity, mass and inertia so
// that the residual gravity alone would produce has a weighted square of order one whatever the
// kind of DOF. Cached in CActorConvergenceWeights until invalidated.
#include <rigid/tavik_rigid_components.h>
#include <skinned/tavik_soft_skinned.h>
#include <tavik/articulated_shape_info.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>

namespace tavik {

// Recomputes `outWeights` when it is invalid and the actor's block takes part in the island
// system; otherwise leaves it. A valid record of another DOF count is a failed check.
void UpdateActorConvergenceWeights(const entt::registry& registry, entt::entity actor, const CActorSnle& snle,
                                   CActorConvergenceWeights& outWeights);

namespace detail {

// What an articulated actor's weights read, one entry per link where not said otherwise. Links
// past the shorter of `links` and `frames` are left out; so are the joints past `dofs`.
struct ArticulatedWeightInputs {
    const entt::storage_for_t<CRigidBodyInertia>* bodies = nullptr;  // each link's mass and own inertia
    Span<const entt::entity> links;
    Span<const TransformRT> frames;                 // world frame of each link
    Span<const int> parents;                        // a link's parent, before it; -1 (or absent) at a root
    Span<const ArticulatedDofInfo> dofs;            // the DoF groups of each link's joint
    Span<const skinned::CarriedInertia> carried;    // empty, or what each link carries of skinned parts
    const float* J = nullptr;                       // 6 rows per link x `stride`, row-major
    int stride = 0;
    int n = 0;                                      // DoFs
};

// The weights of an articulated actor under gravity g into `out` (n entries).
void ArticulatedWeights(const ArticulatedWeightInputs& in, float g, VectorXf& out);

}  // namespace detail

}  // namespace tavik
