#pragma once
// The per-actor vectors of a differentiable scene besides the accumulators of the core: each
// top-level actor's share of its island's derived-state and differentiable-input vectors and
// where that share starts (laid out with the degrees of freedom before each step), the scratch
// containers the back-propagation moves gradients through, the contact-force adjoints, and the
// functions that give actors and constraints their components.
#include <tavik/diffsim.h>
#include <tavik/dynamic_array.h>
#include <tavik/handle.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/differentiable_components.h>

#include <cstdint>

namespace tavik {

struct CActorDofInfo;

// Registry-context tag of a scene made differentiable.
struct TagDifferentiableScene {};

// Registry-context tag between a successful PrepareBackPropagate and the end of the next
// BackPropagate or ResetBackPropagation.
struct TagBackPropagationPrepared {};

// Registry-context record: the captured states after and before the step being differentiated, and
// that step's size, which the gradients by the velocities before it are taken with (the restored
// state before it holds the size of the step that led to it).
struct CStatePair {
    StateHandle after = 0;
    StateHandle before = 0;
    float stepSize = 0;
};

// Per island: how its last adjoint solve went (reset before every solve).
struct CIslandBackPropSolverStats {
    float residualNorm = 0;
    int32_t iterations = 0;
    float consistencyError = 0;
    int32_t lineSearchIterations = 0;
    bool fdStable = true;
    bool converged = true;
    // the finite differences' step level that the island's last product settled on (each level a
    // quarter of the one before), where the next product starts
    int32_t fdLevel = 0;
    // a product found no step whose differences agree: its value is a guess
    bool fdUnresolved = false;
};

// On a constraint whose targets are differentiable inputs of the scene.
struct TagConstraintWithDifferentiableInput {};

// Length of the actor's part of its island's derived-state vector.
struct CActorDerivedStateInfo {
    int32_t size = 0;
};
// Length of the actor's part of its island's differentiable-input vector.
struct CActorDiffInputInfo {
    int32_t size = 0;
};
// First index of the actor's part of its island's derived-state vector.
struct CDerivedStateOffset {
    int32_t offset = 0;
};
// First index of the actor's part of its island's differentiable-input vector.
struct CDiffInputOffset {
    int32_t offset = 0;
};
// First index of the actor's state in the scene-wide state vector of a step Jacobian.
struct CSceneStateOffset {
    int32_t offset = 0;
};

// A float column vector of `size` zeros; the scratch containers and contact gradients below are
// such vectors, so a GradientVector takes them by assignment.
struct DiffVector : GradientVector {
    DiffVector() = default;
    explicit DiffVector(int size);
};

// Scratch gradient with respect to the actor's state (one entry per DoF).
struct CDiffContainerState : DiffVector {
    using DiffVector::DiffVector;
};
// Scratch gradient with respect to the actor's derived state.
struct CDiffContainerDerivedState : DiffVector {
    using DiffVector::DiffVector;
};
// Contact-force adjoint with respect to the state at the end (0) or the start (1) of the step,
// one entry per DoF of its entity.
template <int GradTarget>
struct CDiffContactGrad : DiffVector {
    static_assert(GradTarget == 0 || GradTarget == 1);
    using DiffVector::DiffVector;
};

// Forward-mode derivative of the island state by this actor's derived state: island DoFs x
// derived-state size, column-major, with the island's entities it was made for and their DoF
// offsets in that island (-1 for one without), so that its rows keep their meaning when a later
// pre-step lays the islands out anew.
struct CForwardPropContainerDerivedStateJac {
    Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0> value;
    DynamicArray<entt::entity> entities;
    int32_t islandDofs = 0;
    DynamicArray<int32_t> dofOffsets;
};

// Gives the actor its sizes, offsets, containers and accumulators: the derived state of
// `derivedStateSize` entries, the state of the DoF count of `dofInfo`. The sizes and offsets are
// replaced; the vectors must not exist yet.
void EmplaceDifferentiabilityComponents(int derivedStateSize, entt::registry& registry, entt::entity entity,
                                        const CActorDofInfo& dofInfo);
// Gives the actor both contact-force gradients, of its DoF count.
void EmplaceDifferentiableContactComponents(entt::registry& registry, entt::entity entity,
                                            const CActorDofInfo& dofInfo);
// Tags a constraint whose targets become differentiable inputs and gives it its input cache.
// Asserts that its kind has targets, that it holds all of them, and that it does not join links
// of an articulated body to outside actors.
void EmplaceConstraintDifferentiabilityComponents(entt::registry& registry, entt::entity constraint);

// Zeroes the accumulated gradients (and the propagated target gradient, when given), sizes kept.
void ResetBackPropagationContainers(CDiffStateGrad& state, CDiffDerivedStepGrad& derived,
                                    CDiffTargetPoseGrad* targetPose);

namespace differentiable {

// Registers the differentiable components, the scene tag and the constraint tag.
void InitializeOnce(entt::registry& registry);

}  // namespace differentiable

}  // namespace tavik
