#pragma once
// Turns entities the scene has just made into static or dynamic rigid actors: parameters
// checked, collider kind resolved from the shape, bounds, and for a dynamic actor its mass
// properties, state with integration history, contact surface and equation block. A creation
// is planned first (every check made, nothing placed), then its components are placed; several
// planned actors are placed together, one component type at a time over all of them.
#include "contact/tavik_contact_components.h"
#include "rigid/tavik_rigid_components.h"
#include "world/tavik_discretization_components.h"

#include <tavik/actor_params.h>
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/geometry/geometry_utils.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace tavik {

class Shape;
class GridSdfShape;
struct RigidSurfaceData;

// The steps of a rigid creation whose checks can fail, in the order the components are placed;
// a plan that failed places the components of the steps before the failing one.
enum class RigidCreationStep : uint8_t {
    Params,        // parameter checks
    ColliderKind,  // after the actor info, root transform and shape
    Bounds,        // after the collider info
    Collider,      // after the contact parameters and layer
    Surface,       // after the bounds, previous velocity, export parameters and the rigid tag
    Mass,          // after the dof offset, convergence status and surface discretization
    Velocity,      // after the inertia, integrator, states and velocities
    Subsampling,   // after the boundary conditions and external forces
    Complete,
};

// What a rigid actor's creation finds before it changes the registry.
struct RigidActorPlan {
    const RigidActorParams* params = nullptr;
    std::shared_ptr<const Shape> shape;
    // the step whose check failed; Complete when all passed
    RigidCreationStep end = RigidCreationStep::Complete;
    bool requireSurface = false;  // a dynamic actor with a shape that takes part in contact
    ColliderType kind = ColliderType::None;
    std::shared_ptr<const TriangularMesh> surfaceMesh;
    std::shared_ptr<const TriangularMesh> visualMesh;
    // a mesh collider is built on the surface mesh, a grid collider on its shape
    std::variant<std::monostate, Sphere, Obb, Plane, std::shared_ptr<const GridSdfShape>> collider;
    BoundingVolume bounds = Sphere{};
    std::shared_ptr<const RigidSurfaceData> surfaceData;
    CRigidBodyInertia inertia;
    std::optional<CActiveBoundaryFaces> active;
    std::optional<ContactSamples> activeSamples;  // the samples of a subsampled surface
};

// Every check and computation of a rigid creation, without touching a registry. `shape` may be
// null (a dynamic actor without mass, collider or contact); `requireSurface`: the actor takes
// part in contact and needs a surface mesh. Fills `plan`, a default one; false on the first
// failure, with its message in `error` and its step in `plan.end`.
bool PlanRigidActor(const RigidActorParams& params, bool requireSurface, std::shared_ptr<const Shape> shape,
                    RigidActorPlan& plan, Error& error);

// Turns `entities` (one per plan, each just made by the caller) into the planned rigid actors,
// component type by component type, each storage taking the entities in order. A plan that
// failed gets the components of the steps before its `end`, for the caller to destroy with the
// entity.
void InitRigidActor(entt::registry& registry, Span<const entt::entity> entities, Span<RigidActorPlan> plans);

// The dynamic part of InitRigidActor, over the dynamic plans among `plans`.
void InitRigidActorComponents(entt::registry& registry, Span<const entt::entity> entities, Span<RigidActorPlan> plans);

// In a differentiable scene, after InitRigidActor of a dynamic actor: the differentiation
// containers (a derived state of 6) unless the actor is a link, whose belong to its articulated
// actor; the contact-force gradients in every case.
void InitDifferentiableRigidActor(entt::registry& registry, entt::entity e, bool isArticulatedLink);

}  // namespace tavik
