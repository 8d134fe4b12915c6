#pragma once
// The contact components that the scene's island partitioning and the single-thread test read:
// an actor's contact samples and the actors it may touch in this step. Collision detection fills
// them; the actor kinds' initializers emplace them on actors that take part in contact.
#include <tavik/actor_enums.h>
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/state_enums.h>
#include <tavik_core/contact/contact_samples_bvh.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/task_semaphore.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace tavik {

// Async: one-way contact against a collider whose state is not solved for (static colliders).
// Sync: two-way contact assembled into the island system.
enum class ContactType : int32_t { Async = 1, Sync = 2 };

// How an actor is represented on the collider side of contact; None for an actor that no other
// actor touches.
struct CColliderInfo {
    ColliderType type = ColliderType::None;
};

// The quadrature points of an actor's contact geometry (sample s is point s mod k of element
// s / k): per sample a weight and a position, for kinds with fixed normals the outward surface
// normal, in the actor's frame; and the samples that detection works on when the actor restricts
// it to a subset (active positions with their sample indices, equally long).
struct ContactSamples {
    ContactSamples() = default;
    // n zero weights and positions, everything else empty.
    explicit ContactSamples(int n);

    DynamicArray<float> weights;
    DynamicArray<NdArray<float, 3>> positions;
    std::optional<DynamicArray<NdArray<float, 3>>> normals;
    // the largest of the weights, kept for a rigid body's samples (which keep their weights): the
    // most one contact of a rigid body pressing this one carries (SampleWeightCap)
    float largestWeight = std::numeric_limits<float>::infinity();
    // a rigid body's samples from this one on cover its large faces (tavik_rigid_face_cover.h):
    // detection searches static colliders with them where the body's other samples find none
    int32_t firstCoverSample = std::numeric_limits<int32_t>::max();
    DynamicArray<NdArray<float, 3>> activePositions;
    DynamicArray<int32_t> activeIndices;
    // spheres over the samples detection searches (the active ones when the actor restricts it,
    // else all), which detection culls by; when present it is refitted after every position update
    std::optional<ContactSamplesBvh<Sphere>> bsh;

    int32_t GetNumSamples() const { return static_cast<int32_t>(positions.size()); }
    // Builds the tree over the active positions (`overActive`) or over all positions, when there
    // are more than a box's few before the cover samples; fewer leave no tree.
    void BuildTree(bool overActive);
    // Refits the tree, when there is one, to the current positions it is over (the active ones
    // when there are any); every position update ends with it.
    void RefitTree();
};

// An actor's contact samples at one time slice.
template <TimeStep S>
struct CContactSamples {
    ContactSamples samples;
};


// The entities an actor may touch during the step, by contact type: static colliders for Async,
// dynamic actors for Sync (a point-cloud actor may list itself). The Sync lists are what joins
// actors into one island.
template <ContactType C>
struct CConservativePotentialColliders {
    DynamicArray<entt::entity> colliders;
};

// The colliders of the conservative list whose current bounds overlap the actor's.
template <ContactType C>
struct CPotentialColliders {
    DynamicArray<entt::entity> colliders;
};

// On a contact-using actor: pending while its one-way contact data for the current state is being
// detected; each assembly that detects raises it once and the detection releases it once.
struct CActorAsyncContactSemaphore {
    TaskSemaphore asyncContactUpToDate{0};
};

namespace contact {

// Registers the contact components.
void InitializeOnce(entt::registry& registry);

}  // namespace contact

}  // namespace tavik
