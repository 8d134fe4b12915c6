#pragma once
// The components that tie an actor into its island's solve: its share of the island's vectors,
// where that share starts, and the switches its assembly reads.
#include <tavik/dynamic_array.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/no_copy.h>

#include <cstdint>

namespace tavik {

// On every dynamic actor: its number of degrees of freedom (its part of the island's increment
// vector) and the length of its pose (its part of the island's solution vector); 6 and 7 for a
// rigid body.
struct CActorDofInfo {
    int32_t dofsSize = 0;
    int32_t posesSize = 0;
};

// On every dynamic actor: where its parts start in the island's increment and solution vectors;
// written by the island layout before each step.
struct CDofOffset {
    int32_t dofsOffset = 0;
    int32_t posesOffset = 0;
};

// The Dirichlet set of an actor for the step, rebuilt by its kind's pre-step: constrained DOFs
// (relative to the actor's first DOF), constrained pose entries (relative to its pose slice) with
// their prescribed values, and the cached value positions of the constrained columns in a
// non-dense actor matrix.
template <typename Scalar>
struct CDirichletBC : NoCopy {
    DynamicArray<int32_t> dofIndices;
    DynamicArray<int32_t> poseIndices;
    DynamicArray<Scalar> poseValues;
    DynamicArray<int32_t> colValueIndices;
};

// The user's boundary conditions of an actor, values in world coordinates; the kinds' pre-steps
// turn them into CDirichletBC. A permanent range names the entries one permanent addition made
// in each of the three lists. DOF lists have one length, pose lists another.
struct CDofPositionsBC : NoCopy {
    struct PermanentRange {
        int32_t dofStart = 0;
        int32_t dofCount = 0;
        int32_t poseStart = 0;
        int32_t poseCount = 0;
        int32_t colValueStart = 0;
        int32_t colValueCount = 0;
    };
    DynamicArray<int32_t> dofIndices;
    DynamicArray<int32_t> poseIndices;
    DynamicArray<float> dofValues;
    DynamicArray<float> poseValues;
    DynamicArray<int32_t> colValueIndices;
    DynamicArray<PermanentRange> permanentRanges;

    // Drops every entry outside the permanent ranges; the permanent ones move to the front, in
    // range order, and the ranges' starts follow them.
    void Clear();
};

// slice[poseIndices[i]] = poseValues[i] for every i, in order.
void SetDirichletBCs(const CDirichletBC<float>& dirichlet,
                     Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> slice);

// The consistent mass matrix of a soft or shell actor: one value per target of its
// CFullSparsityPattern, in the pattern's order (the order of its Hessian's stored values).
struct CMassMatrix : NoCopy {
    DynamicArray<float> values;
};

// The lumped mass of a soft or shell actor: the row sums of its CMassMatrix, one per row (DOF) of
// its CFullSparsityPattern.
struct CLumpedMassMatrix : DynamicArray<float> {};

// On an actor whose CDofOffset changed in this pre-step; cleared at the end of the pre-step.
struct TagGlobalDofsChanged {};
// On an actor that takes part in contact.
struct TagUseContact {};
// On an actor whose assembly includes gravity, inertia, Newton-Euler inertia terms (articulated)
// or elastic stress.
struct TagUseGravity {};
struct TagUseInertia {};
struct TagUseNewtonEulerInertia {};
struct TagUseStress {};

namespace simulation {

// Registers the degree-of-freedom bookkeeping, the Dirichlet conditions, the external forces, the
// scene's solver settings and the switches.
void InitializeOnce(entt::registry& registry);

}  // namespace simulation

namespace snle {

// Registers the equation blocks of actors and interactions.
void InitializeOnce(entt::registry& registry);

}  // namespace snle

}  // namespace tavik
