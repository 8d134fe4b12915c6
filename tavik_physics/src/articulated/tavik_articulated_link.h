#pragma once
// What a link of an articulated body carries for the constraints that act on it: its owner, and
// how its six rigid DoFs move with the owner's articulated DoFs.
#include <tavik_core/ecs/registry.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <vector>

namespace tavik {

// On each link entity: the owning articulated actor; absent on every other actor.
struct CArticulatedEntity {
    entt::entity value = entt::null;
};

// On each link entity: J (6 rows, the link's rigid DoFs, translation then rotation; one column per
// entry of `dofs`, column-major) holds the derivatives of the link's DoFs by the articulated DoFs
// listed in `dofs`.
struct CArticulatedRigidJacobian {
    Matrix<float, -1, -1> J;
    std::vector<int> dofs;
};

}  // namespace tavik
