#pragma once
// A shell actor's components, made once on a fresh entity from its parameters and its triangle
// mesh: material, state slices, stencils and the actor matrix, triangle elements, contact setup
// and masses.
#include <tavik/error.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik_core/ecs/registry.h>

#include <memory>

namespace tavik {

class TriangularMeshShape;

// Contact and material are checked, and every triangle's rest Gram determinant must be positive
// in single precision, before any component is placed. A later failure (collider type, point-cloud
// settings) leaves the placed components for the caller to destroy with the entity.
void InitShellActor(entt::registry& registry, entt::entity e, const experimental::ShellActorParams& params,
                    std::shared_ptr<const TriangularMeshShape> shape, Error& error);

}  // namespace tavik
