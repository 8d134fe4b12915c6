#pragma once
// Islands: groups of actors that a step solves together as one nonlinear system, each an entity
// of the scene registry tagged TagIsland. A top-level actor is listed in its island's members; a
// nested actor (a member of a group, such as a link of an articulated actor) is not listed and
// reaches the island through its group, carrying a record that names its ancestor's island.
// Static actors belong to no island.
//
// Every function runs on the thread that owns the scene, never during a step of it, except
// ShouldRunSingleThreaded, which island tasks call and which only reads.
#include <world/tavik_island_solver_stats.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavik {

template <typename Scalar>
class PreconditionerRecyclingManager;

// Identifies an island entity.
struct TagIsland {};

// The members of an island: its top-level actors, and other members, which merges carry along
// and which nothing fills yet. An island is destroyed when both lists are empty.
struct CIslandMembers {
    std::vector<entt::entity> actors;
    std::vector<entt::entity> otherMembers;
};

// Every actor of an island (top-level and nested, depth-first pre-order) and the actors of each
// kind, rebuilt before a step whenever the island's members changed; stale in between.
struct CIslandDescendants {
    std::vector<entt::entity> actors;
    std::vector<entt::entity> compoundActors;
    std::vector<entt::entity> rigidActors;  // articulated links included
    std::vector<entt::entity> softActors;   // reduced-order actors included
    std::vector<entt::entity> shellActors;
    std::vector<entt::entity> rodActors;
    std::vector<entt::entity> skinnedActors;  // soft skinned actors
    std::vector<entt::entity> blendedActors;
};

// Whether the scene holds one island: no other island's step (on another worker) then writes the
// components of its members while this one's reads a storage whole.
inline bool HoldsOneIsland(const entt::registry& reg) {
    const auto* islands = reg.storage<CIslandDescendants>();
    return islands != nullptr && islands->size() == 1;
}

// Lengths of an island's increment (degree-of-freedom) and solution (pose) vectors: the sums over
// its top-level actors.
struct CIslandDofInfo {
    int32_t dofsSize = 0;
    int32_t posesSize = 0;
};

// The preconditioner an island's Newton solves keep from one solve to the next; a new, empty one
// comes with every change of the island's members.
struct CIslandPreconditioner {
    std::shared_ptr<PreconditionerRecyclingManager<float>> recyclingManager;
};

// In a differentiable scene: lengths of the island's derived-state and differentiable-input vectors.
struct CIslandDerivedStateInfo {
    int32_t size = 0;
};
struct CIslandDiffInputInfo {
    int32_t size = 0;
};

// On an island whose member set changed since the last pre-step.
struct TagIslandCompositionChanged {};
// On any entity: while one carries it, the pre-step merges all islands into one.
struct TagForceSingleIsland {};

// On every island member, top-level or nested: the island of the actor or of its top-level
// ancestor, and whether the actor is nested (reached through group members, not listed).
struct CIslandMemberInfo {
    entt::entity island = entt::null;
    bool isNested = false;
};

namespace island {

// Registers the island types and creates the island records of the registry context.
void InitializeOnce(entt::registry& registry);

// A new island without members.
entt::entity CreateEmpty(entt::registry& registry);
// Gives the entities `islands`, just made (null entries are skipped), the components of an
// island without members, one type after another, but not TagFullyInitialized, which the caller
// places.
void EmplaceIslands(entt::registry& registry, Span<const entt::entity> islands);
// A new island holding `actor` (an actor in no island and no group); returns the island.
entt::entity CreateForActor(entt::registry& registry, entt::entity actor);
// Adds a top-level `actor` (in no island and no group) to `island`.
void AddActor(entt::registry& registry, entt::entity island, entt::entity actor);
// Records `nestedChild`, a member of the compound `parentCompound` (which is in `island`), and
// the members of its own groups, as nested in `island`.
void AddNestedActor(entt::registry& registry, entt::entity island, entt::entity parentCompound,
                    entt::entity nestedChild);
// Takes `actor` and its group members out of their island; an actor in no island is left alone.
// The island goes when it has no members left.
void RemoveActor(entt::registry& registry, entt::entity actor);
// Gives `island` the differentiable vector sizes (zero until the next pre-step lays them out).
void InitDifferentiableIsland(entt::registry& registry, entt::entity island);

// Whether the island's step should run on one thread: at most 127 degrees of freedom, only rigid,
// static and compound actors, and at most 5999 contact samples.
bool ShouldRunSingleThreaded(const entt::registry& registry, entt::entity island,
                             const CIslandDescendants& descendants);

// The scene's switch that merges all islands into one; takes effect at the next positive step.
bool GetForceSingleIsland(const entt::registry& registry);
void SetForceSingleIsland(entt::registry& registry, bool forceSingleIsland);

// Functions called before and after the island update of each pre-step; an empty one stops the calls.
void SetTestCallback_PreIslandUpdate(entt::registry& registry, std::function<void()> function);
void SetTestCallback_PostIslandUpdate(entt::registry& registry, std::function<void()> function);

// A function called with each island at the start of its step, on the thread that steps it (and
// so possibly on several threads at once); an empty one stops the calls. Set it between steps.
void SetTestCallback_IslandStep(entt::registry& registry, std::function<void(entt::entity)> function);
// Calls the island-step test function with `island` when one is set.
void RunTestCallback_IslandStep(const entt::registry& registry, entt::entity island);

// Before a step: makes every island one connected component of the graph of top-level actors
// joined by potential two-way contact (or merges all into one while forced), rebuilds the
// descendant lists of changed islands and lays out every island's vectors.
void PreStep(entt::registry& registry);

}  // namespace island

}  // namespace tavik
