#include <world/tavik_island.h>

#include <world/tavik_common_components.h>
#include <contact/tavik_contact_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_discretization_components.h>
#include <ecs/tavik_ecs_pools.h>
#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>
#include <world/tavik_island_solver_state.h>
#include <step/tavik_island_assembly_inputs.h>
#include <step/tavik_island_partition.h>
#include <step/tavik_solve.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/krylov/preconditioner_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavik {

namespace {

// The island that collects every actor while all are forced into one (null otherwise), and the
// scene's switch for that.
struct CGlobalIsland {
    entt::entity island = entt::null;
    bool forceSingleIsland = false;
};

// Functions the tests have called around each island update.
struct CIslandTestConfig {
    std::function<void()> preIslandUpdate;
    std::function<void()> postIslandUpdate;
    std::function<void(entt::entity)> islandStep;
};

// Scratch of the split pass, kept from step to step.
struct CTempIslandPartitioningData {
    std::vector<entt::entity> islands;
    std::vector<int32_t> actorPartitions;
    island::PartitionScratch partition;
    std::vector<uint8_t> layoutMoved;  // per island of the layout pass: whether an offset moves
};

// Past these an island's step is worth spreading over the workers.
constexpr int32_t kMaxSingleThreadedDofs = 127;
constexpr int32_t kMaxSingleThreadedContactSamples = 5999;
// an island of one body checks its layout in some 100 instructions, most of its time waiting on
// the member list's block another core wrote: a few dozen make a chunk, and fewer than a few
// hundred pay no helper's hand-off (they stay on the calling thread)
constexpr int kMinIslandsPerLayoutChunk = 64;
constexpr int kMinIslandsToSpreadLayout = 256;

// Calls `visit` with each group member below `e`, depth first (member, then its own members).
template <typename Visit>
void ForEachGroupMember(const entt::registry& reg, entt::entity e, Visit&& visit) {
    const CGroupMembers* group = reg.try_get<CGroupMembers>(e);
    if (group == nullptr) return;
    for (entt::entity member : group->actors) {
        visit(member);
        ForEachGroupMember(reg, member, visit);
    }
}

// Gives `actor` the record {island, nested} and every group member below it {island, true}.
void SetMembership(entt::registry& reg, entt::entity island, entt::entity actor, bool nested) {
    reg.emplace<CIslandMemberInfo>(actor, CIslandMemberInfo{island, nested});
    ForEachGroupMember(reg, actor, [&](entt::entity member) {
        reg.emplace<CIslandMemberInfo>(member, CIslandMemberInfo{island, true});
    });
}

// Points the record of `actor`, and of every group member below it, to `island`.
void MoveMembership(entt::registry& reg, entt::entity island, entt::entity actor) {
    reg.get<CIslandMemberInfo>(actor).island = island;
    ForEachGroupMember(reg, actor, [&](entt::entity member) { reg.get<CIslandMemberInfo>(member).island = island; });
}

void MarkChanged(entt::registry& reg, entt::entity island) {
    reg.emplace_or_replace<TagIslandCompositionChanged>(island);
}

// The storages ShouldRunSingleThreaded reads, looked up once per island rather than per member.
using SingleThreadedPools = ecs::ConstPools<TagRigidActor, TagStaticActor, TagCompoundActor, TagUseContact,
                                            CContactSamples<TimeStep::Current>, CActiveBoundaryFaces>;

// The number of contact samples `e` brings into its island's contact (a rigid body's cover samples,
// searched only where its others find nothing, not among them); its components tried first at
// packed position `at` (where those made with its kind's tag most often sit).
int32_t ContactSampleCount(const SingleThreadedPools& pools, entt::entity e, std::size_t at) {
    if (!pools.HasAt<TagUseContact>(e, at)) return 0;
    const auto* samples = pools.TryGetAt<CContactSamples<TimeStep::Current>>(e, at);
    if (samples == nullptr) return 0;
    if (const auto* active = pools.TryGetAt<CActiveBoundaryFaces>(e, at))
        return static_cast<int32_t>(active->_activeFaces.size()) * active->_numQuadPerFace;
    return std::min(samples->samples.GetNumSamples(), samples->samples.firstCoverSample);
}

// only the checks ask
[[maybe_unused]] bool Contains(const std::vector<entt::entity>& list, entt::entity e) {
    return std::find(list.begin(), list.end(), e) != list.end();
}

CIslandTestConfig& GetOrCreateTestConfig(entt::registry& reg) { return reg.ctx().emplace<CIslandTestConfig>(); }

}  // namespace

namespace island {

void InitializeOnce(entt::registry& reg) {
    ecs::RegisterComponent<CGlobalIsland>(reg);
    ecs::RegisterComponent<CIslandDescendants>(reg);
    ecs::RegisterComponent<CIslandDofInfo>(reg);
    ecs::RegisterComponent<CIslandMemberInfo>(reg);
    ecs::RegisterComponent<CIslandMembers>(reg);
    ecs::RegisterComponent<CIslandSolverStats>(reg);
    ecs::RegisterComponent<CIslandPreconditioner>(reg);
    ecs::RegisterComponent<CIslandSolverState>(reg);
    ecs::RegisterComponent<CIslandAssemblyInputs>(reg);
    ecs::RegisterComponent<CIslandTestConfig>(reg);
    ecs::RegisterComponent<CTempIslandPartitioningData>(reg);
    ecs::RegisterComponent<TagIsland>(reg);
    ecs::RegisterComponent<TagIslandCompositionChanged>(reg);
    ecs::RegisterComponent<TagForceSingleIsland>(reg);
    CTempIslandPartitioningData& scratch = reg.ctx().emplace<CTempIslandPartitioningData>();
    reg.ctx().emplace<CGlobalIsland>();
    scratch.islands.reserve(64);
    scratch.actorPartitions.reserve(64);
    scratch.partition.parents.reserve(64);
    // before any step: the islands' steps, which keep lookups by it, run on several threads
    solver::WatchKeptIslandLookups(reg);
}

namespace {

// Default components of the islands, one type after another; null entries are skipped.
template <typename... T>
void EmplaceOnIslands(entt::registry& reg, Span<const entt::entity> islands) {
    const auto each = [&](auto&& place) {
        for (const entt::entity island : islands)
            if (island != entt::null) place(island);
    };
    (each([&](entt::entity island) { reg.emplace<T>(island); }), ...);
}

}  // namespace

void EmplaceIslands(entt::registry& reg, Span<const entt::entity> islands) {
    EmplaceOnIslands<TagIsland, CIslandMembers, CIslandDescendants, CIslandDofInfo, CIslandContactSnle>(reg, islands);
    for (const entt::entity island : islands)
        if (island != entt::null)
            reg.emplace<CIslandPreconditioner>(island, std::make_shared<PreconditionerRecyclingManager<float>>());
    // without a semaphore: the pre-step of the island's first change makes it
    EmplaceOnIslands<CIslandSolverStats, CIslandSolverState, CIslandAssemblyInputs>(reg, islands);
    if (!reg.ctx().contains<TagDifferentiableScene>()) return;
    for (const entt::entity island : islands)
        if (island != entt::null) InitDifferentiableIsland(reg, island);
}

entt::entity CreateEmpty(entt::registry& reg) {
    const entt::entity island = reg.create();
    EmplaceIslands(reg, Span<const entt::entity>(&island, 1));
    reg.emplace<TagFullyInitialized>(island);
    return island;
}

entt::entity CreateForActor(entt::registry& reg, entt::entity actor) {
    TAVIK_ASSERT(reg.try_get<CActorInfo const>(actor), "Not an actor");
    const entt::entity island = CreateEmpty(reg);
    AddActor(reg, island, actor);
    return island;
}

void AddActor(entt::registry& reg, entt::entity island, entt::entity actor) {
    TAVIK_ASSERT(reg.all_of<TagIsland>(island), "Not an island");
    TAVIK_ASSERT(reg.all_of<CActorInfo>(actor), "Not an actor");
    TAVIK_ASSERT(!reg.any_of<CIslandMemberInfo>(actor), "Actor must first be removed from its previous island");
    TAVIK_ASSERT(!reg.any_of<CGroupMemberInfo>(actor), "An actor in a group cannot be added to an island directly.");
    CIslandMembers& members = reg.get<CIslandMembers>(island);
    TAVIK_ASSERT(!Contains(members.actors, actor));
    members.actors.push_back(actor);
    SetMembership(reg, island, actor, false);
    MarkChanged(reg, island);
}

void AddNestedActor(entt::registry& reg, entt::entity island, entt::entity parentCompound, entt::entity nestedChild) {
    TAVIK_ASSERT(reg.all_of<TagIsland>(island), "Not an island");
    TAVIK_ASSERT(reg.all_of<TagCompoundActor>(parentCompound), "Not a compound");
    TAVIK_ASSERT(reg.get<CIslandMemberInfo const>(parentCompound).island == island, "Not an island member");
    TAVIK_ASSERT(reg.get<CGroupMemberInfo const>(nestedChild).group == parentCompound, "Not a compound member");
    SetMembership(reg, island, nestedChild, true);
    MarkChanged(reg, island);
}

void RemoveActor(entt::registry& reg, entt::entity actor) {
    TAVIK_ASSERT(reg.try_get<CActorInfo const>(actor), "Not an actor");
    const CIslandMemberInfo* info = reg.try_get<CIslandMemberInfo>(actor);
    if (info == nullptr) return;
    const entt::entity island = info->island;
    TAVIK_ASSERT(reg.all_of<TagIsland>(island), "Not an island");
    TAVIK_ASSERT(!reg.try_get<CActorInfo const>(island), "Island cannot be an actor");
    CIslandMembers& members = reg.get<CIslandMembers>(island);
    const auto foundIt = std::find(members.actors.begin(), members.actors.end(), actor);
    if (info->isNested) {
        TAVIK_ASSERT(foundIt == members.actors.end(), "CIslandMemberInfo::isNested was incorrect");
    } else {
        TAVIK_ASSERT(foundIt != members.actors.end(), "Actor not in island");
        if (foundIt != members.actors.end()) {
            // the order of the members is restored by the next pre-step's sort
            *foundIt = members.actors.back();
            members.actors.pop_back();
        }
    }
    reg.remove<CIslandMemberInfo>(actor);
    ForEachGroupMember(reg, actor, [&](entt::entity member) { reg.remove<CIslandMemberInfo>(member); });
    if (!members.actors.empty() || !members.otherMembers.empty())
        MarkChanged(reg, island);
    else
        reg.destroy(island);
}

void InitDifferentiableIsland(entt::registry& reg, entt::entity island) {
    reg.emplace_or_replace<CIslandDerivedStateInfo>(island);
    reg.emplace_or_replace<CIslandDiffInputInfo>(island);
}

bool ShouldRunSingleThreaded(const entt::registry& reg, entt::entity island, const CIslandDescendants& descendants) {
    TAVIK_ASSERT(reg.all_of<TagIsland>(island), "Expected an island.");
    if (const auto* dofs = reg.try_get<CIslandDofInfo>(island); dofs && dofs->dofsSize > kMaxSingleThreadedDofs)
        return false;
    if (descendants.actors.empty()) return true;
    // one pass: either test failing anywhere makes the answer false
    const SingleThreadedPools pools(reg);
    int32_t numSamples = 0;
    for (entt::entity e : descendants.actors) {
        const std::size_t at = pools.IndexOf<TagRigidActor>(e);
        if (at == entt::basic_sparse_set<entt::entity>::npos && !pools.Has<TagStaticActor>(e) &&
            !pools.Has<TagCompoundActor>(e))
            return false;
        numSamples += ContactSampleCount(pools, e, at);
        if (numSamples > kMaxSingleThreadedContactSamples) return false;
    }
    return true;
}

bool GetForceSingleIsland(const entt::registry& reg) { return reg.ctx().find<CGlobalIsland>()->forceSingleIsland; }

void SetForceSingleIsland(entt::registry& reg, bool forceSingleIsland) {
    reg.ctx().find<CGlobalIsland>()->forceSingleIsland = forceSingleIsland;
}

void SetTestCallback_PreIslandUpdate(entt::registry& reg, std::function<void()> function) {
    GetOrCreateTestConfig(reg).preIslandUpdate = std::move(function);
}

void SetTestCallback_PostIslandUpdate(entt::registry& reg, std::function<void()> function) {
    GetOrCreateTestConfig(reg).postIslandUpdate = std::move(function);
}

void SetTestCallback_IslandStep(entt::registry& reg, std::function<void(entt::entity)> function) {
    GetOrCreateTestConfig(reg).islandStep = std::move(function);
}

void RunTestCallback_IslandStep(const entt::registry& reg, entt::entity island) {
    const CIslandTestConfig* config = reg.ctx().find<CIslandTestConfig>();
    if (config != nullptr && config->islandStep) config->islandStep(island);
}

}  // namespace island

namespace {

// Moves every member of `source` into `target` and destroys `source`.
void MergeIsland(entt::registry& reg, entt::entity source, entt::entity target) {
    CIslandMembers& from = reg.get<CIslandMembers>(source);
    CIslandMembers& to = reg.get<CIslandMembers>(target);
    to.actors.insert(to.actors.end(), from.actors.begin(), from.actors.end());
    to.otherMembers.insert(to.otherMembers.end(), from.otherMembers.begin(), from.otherMembers.end());
    for (entt::entity actor : from.actors) MoveMembership(reg, target, actor);
    reg.destroy(source);
    MarkChanged(reg, target);
}

// Every island into the global one, made first when it is gone.
void MergeAllIslands(entt::registry& reg) {
    CGlobalIsland& global = *reg.ctx().find<CGlobalIsland>();
    if (!reg.valid(global.island)) global.island = island::CreateEmpty(reg);
    // by position from the last: each merge destroys the island it visits
    auto& islands = reg.storage<TagIsland>();
    for (std::size_t pos = islands.size(); pos-- > 0;) {
        const entt::entity island = islands.data()[pos];
        if (island != global.island) MergeIsland(reg, island, global.island);
    }
}

// Joins the island of every entity with the islands of its potential two-way colliders.
void MergeTouchingIslands(entt::registry& reg) {
    using Colliders = CConservativePotentialColliders<ContactType::Sync>;
    auto& colliders = reg.storage<Colliders>();
    auto& members = reg.storage<CIslandMemberInfo>();
    // the smaller storage leads (the collider lists on a tie), walked from its last element
    const bool collidersLead = colliders.size() <= members.size();
    const entt::basic_sparse_set<entt::entity>& leading =
        collidersLead ? static_cast<const entt::basic_sparse_set<entt::entity>&>(colliders) : members;
    for (std::size_t pos = leading.size(); pos-- > 0;) {
        const entt::entity e = leading.data()[pos];
        // an empty list (a body near nothing) is passed over before any other lookup
        const Colliders* found = collidersLead ? &colliders.element_at(pos) : colliders.try_get(e);
        if (found == nullptr || found->colliders.empty() || !members.contains(e)) continue;
        const DynamicArray<entt::entity>& list = found->colliders;
        const entt::entity target = members.get(e).island;
        for (entt::entity c : list) {
            const CIslandMemberInfo* other = members.try_get(c);
            if (other != nullptr && other->island != target) MergeIsland(reg, other->island, target);
        }
    }
}

// The top-level actor that `c` belongs to, or null when it is in no island.
entt::entity TopLevelAncestor(const entt::registry& reg, entt::entity c) {
    const CIslandMemberInfo* info = reg.try_get<CIslandMemberInfo>(c);
    if (info == nullptr) return entt::null;
    while (info != nullptr && info->isNested) {
        c = reg.get<CGroupMemberInfo>(c).group;
        info = reg.try_get<CIslandMemberInfo>(c);
    }
    return c;
}

// The root of partition `p`: the smallest number it has been joined with (halving the path).
int32_t PartitionRoot(std::vector<int32_t>& parents, int32_t p) {
    while (parents[static_cast<std::size_t>(p)] != p) {
        int32_t& parent = parents[static_cast<std::size_t>(p)];
        parent = parents[static_cast<std::size_t>(parent)];
        p = parent;
    }
    return p;
}

}  // namespace

// Union-find over the partition numbers, each root its set's smallest number, stands in for
// renumbering the whole list at every join; the numbers are resolved once at the end.
std::pair<int32_t, int32_t> island::PartitionActors(const entt::registry& reg, const std::vector<entt::entity>& actors,
                                                    std::vector<int32_t>& partitions, PartitionScratch& scratch) {
    using Colliders = CConservativePotentialColliders<ContactType::Sync>;
    const std::size_t n = actors.size();
    partitions.assign(n, -1);
    std::vector<int32_t>& parents = scratch.parents;
    parents.clear();
    std::vector<int32_t>& positions = scratch.positions;
    std::size_t numIndices = 0;
    for (entt::entity a : actors) numIndices = std::max<std::size_t>(numIndices, entt::to_entity(a) + 1u);
    if (positions.size() < numIndices) positions.resize(numIndices, -1);
    // written from the last, so that an actor listed twice is found at its first place; entries
    // left from earlier lists are caught by the check against `actors`
    for (std::size_t k = n; k-- > 0;) positions[entt::to_entity(actors[k])] = static_cast<int32_t>(k);
    auto positionOf = [&](entt::entity c) -> int32_t {
        const std::size_t index = entt::to_entity(c);
        if (index >= positions.size()) return -1;
        const int32_t j = positions[index];
        return j >= 0 && static_cast<std::size_t>(j) < n && actors[static_cast<std::size_t>(j)] == c ? j : -1;
    };

    int32_t numPartitions = 0;
    int32_t numMerges = 0;
    auto scan = [&](std::size_t i, entt::entity e) {
        const Colliders* list = reg.try_get<Colliders>(e);
        if (list == nullptr) return;
        for (entt::entity collider : list->colliders) {
            const entt::entity c = TopLevelAncestor(reg, collider);
            if (c == entt::null || c == actors[i]) continue;
            const int32_t j = positionOf(c);
            if (j < 0) continue;
            int32_t& pj = partitions[static_cast<std::size_t>(j)];
            if (pj == -1) {
                pj = partitions[i];
                continue;
            }
            const int32_t ri = PartitionRoot(parents, partitions[i]);
            const int32_t rj = PartitionRoot(parents, pj);
            if (ri == rj) continue;
            // numbers only shrink: the larger one joins the smaller
            parents[static_cast<std::size_t>(std::max(ri, rj))] = std::min(ri, rj);
            ++numMerges;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (partitions[i] == -1) {
            partitions[i] = numPartitions;
            parents.push_back(numPartitions++);
        }
        scan(i, actors[i]);
        ForEachGroupMember(reg, actors[i], [&](entt::entity member) { scan(i, member); });
    }
    for (int32_t& p : partitions) p = PartitionRoot(parents, p);
    return {numPartitions, numMerges};
}

namespace {

// Moves the actors of `island` that are not in partition 0 into new islands, one per partition.
void SplitIsland(entt::registry& reg, entt::entity island, CTempIslandPartitioningData& scratch) {
    std::vector<int32_t>& actorPartitions = scratch.actorPartitions;
    std::vector<entt::entity>& islands = scratch.islands;
    const auto [numPartitions, numMerges] =
        island::PartitionActors(reg, reg.get<CIslandMembers>(island).actors, actorPartitions, scratch.partition);
    const int32_t numUniquePartitions = numPartitions - numMerges;
    if (numUniquePartitions <= 1) return;

    // slot base + p - 1 holds the new island of partition p >= 1
    const std::size_t base = islands.size();
    islands.resize(base + static_cast<std::size_t>(numPartitions - 1), entt::null);
    for (std::size_t i = actorPartitions.size(); i-- > 1;) {
        const int32_t p = actorPartitions[i];
        TAVIK_ASSERT(actorPartitions[i] >= 0);
        if (p <= 0) continue;
        const int32_t newIslandIndex = static_cast<int32_t>(base) + p - 1;
        TAVIK_ASSERT(newIslandIndex < isize(islands));
        entt::entity& slot = islands[static_cast<std::size_t>(newIslandIndex)];
        if (slot == entt::null) slot = island::CreateEmpty(reg);
        const entt::entity target = slot;
        // fetched again: creating an island may move the members' storage
        std::vector<entt::entity>& actors = reg.get<CIslandMembers>(island).actors;
        const entt::entity actor = actors[i];
        actors[i] = actors.back();
        actors.pop_back();
        reg.get<CIslandMembers>(target).actors.push_back(actor);
        MoveMembership(reg, target, actor);
        MarkChanged(reg, island);
        MarkChanged(reg, target);
    }
    islands.erase(
        std::remove(islands.begin() + static_cast<std::ptrdiff_t>(base), islands.end(), entt::entity{entt::null}),
        islands.end());
    [[maybe_unused]] const int32_t numNewIslands = isize(islands) - static_cast<int32_t>(base);
    TAVIK_ASSERT(numNewIslands == numUniquePartitions - 1);
}

// Splits every island of two or more top-level actors into its connected components.
void SplitIslands(entt::registry& reg) {
    CTempIslandPartitioningData& scratch = *reg.ctx().find<CTempIslandPartitioningData>();
    scratch.islands.clear();
    const auto& members = reg.storage<CIslandMembers>();
    for (std::size_t pos = members.size(); pos-- > 0;)
        if (members.element_at(pos).actors.size() >= 2) scratch.islands.push_back(members.data()[pos]);
    // the islands the splits append are not examined again
    const std::size_t count = scratch.islands.size();
    for (std::size_t k = 0; k < count; ++k) SplitIsland(reg, scratch.islands[k], scratch);
}

// Appends `e` and its group members (depth-first pre-order) to the lists of their kinds.
void CollectDescendants(const entt::registry& reg, entt::entity e, CIslandDescendants& out) {
    out.actors.push_back(e);
    if (reg.all_of<TagCompoundActor>(e)) out.compoundActors.push_back(e);
    if (reg.all_of<TagRigidActor>(e)) out.rigidActors.push_back(e);
    if (reg.all_of<TagSoftActor>(e)) out.softActors.push_back(e);
    if (reg.all_of<TagShellActor>(e)) out.shellActors.push_back(e);
    if (reg.all_of<TagRodActor>(e)) out.rodActors.push_back(e);
    if (reg.all_of<TagSoftSkinnedActor>(e)) out.skinnedActors.push_back(e);
    if (reg.all_of<TagBlendedActor>(e)) out.blendedActors.push_back(e);
    if (const CGroupMembers* group = reg.try_get<CGroupMembers>(e))
        for (entt::entity member : group->actors) CollectDescendants(reg, member, out);
}

bool EntityLess(entt::entity a, entt::entity b) { return entt::to_integral(a) < entt::to_integral(b); }

// Sorts the members and rebuilds the descendant lists of every island whose members changed.
void UpdateChangedIslands(entt::registry& reg) {
    const auto view = reg.view<TagIslandCompositionChanged, CIslandMembers, CIslandDescendants>();
    for (entt::entity island : view) {
        CIslandMembers& members = reg.get<CIslandMembers>(island);
        std::sort(members.actors.begin(), members.actors.end(), EntityLess);
        std::sort(members.otherMembers.begin(), members.otherMembers.end(), EntityLess);
        CIslandDescendants& descendants = reg.get<CIslandDescendants>(island);
        for (std::vector<entt::entity>* list :
             {&descendants.actors, &descendants.compoundActors, &descendants.rigidActors, &descendants.softActors,
              &descendants.shellActors, &descendants.rodActors, &descendants.skinnedActors,
              &descendants.blendedActors})
            list->clear();
        for (entt::entity actor : members.actors) CollectDescendants(reg, actor, descendants);
        // a preconditioner kept for other members would not fit the new system
        if (CIslandPreconditioner* preconditioner = reg.try_get<CIslandPreconditioner>(island))
            preconditioner->recyclingManager = std::make_shared<PreconditionerRecyclingManager<float>>();
        if (CIslandSolverState* state = reg.try_get<CIslandSolverState>(island); state && !state->actorTasks)
            state->actorTasks.emplace(0);
    }
}

using DofPools = ecs::Pools<CIslandMembers, CIslandDofInfo, CDofOffset, CActorDofInfo>;

// Whether every member of the island already sits at the running sums of the sizes before it;
// the island's totals into `total`.
bool KeepsItsLayout(const DofPools& pools, const CIslandMembers& members, CDofOffset& total) {
    CDofOffset next;
    for (entt::entity actor : members.actors) {
        // an actor's offset and sizes are made together: the second is tried at the first's position
        const std::size_t at = pools.IndexOf<CDofOffset>(actor);
        const CDofOffset& offset = *pools.TryGetAt<CDofOffset>(actor, at);
        if (offset.dofsOffset != next.dofsOffset || offset.posesOffset != next.posesOffset) return false;
        const CActorDofInfo& size = *pools.TryGetAt<CActorDofInfo>(actor, at);
        next.dofsOffset += size.dofsSize;
        next.posesOffset += size.posesSize;
    }
    total = next;
    return true;
}

// Each top-level actor's offsets are the running sums of the sizes of the actors before it.
void LayOutDofs(entt::registry& reg) {
    // storages looked up once: a scene of many islands of one body costs no lookup by type per body
    // (tagging a changed offset creates no storage the pools hold)
    const DofPools pools(reg);
    const auto view = reg.view<CIslandMembers, CIslandDofInfo>();
    const entt::basic_sparse_set<entt::entity>* leading = view.handle();
    const std::size_t count = leading != nullptr ? leading->size() : 0;
    std::vector<uint8_t>& moved = reg.ctx().find<CTempIslandPartitioningData>()->layoutMoved;
    moved.resize(count);
    // islands whose layout stands (most, step after step) are checked and summed over the workers,
    // each writing its own totals; the member list of the island a few places on is fetched
    // meanwhile (each list is a block of its own, and a thousand islands of one body wait on
    // memory rather than compute). An island's members and sizes are made together: the second is
    // tried at the first's position.
    constexpr std::size_t kAhead = 8;
    ParallelForRange(
        "LayOutDofs", 0, int(count),
        LoopGrain{kMinIslandsPerLayoutChunk, detail::kNoMaxChunk, kMinIslandsToSpreadLayout}, [&](int first, int last) {
            for (std::size_t pos = std::size_t(last); pos-- > std::size_t(first);) {
                if (pos >= kAhead + std::size_t(first))
                    if (const CIslandMembers* ahead =
                            pools.TryGetAt<CIslandMembers>(leading->data()[pos - kAhead], pos - kAhead))
                        __builtin_prefetch(ahead->actors.data());
                const entt::entity island = leading->data()[pos];
                const CIslandMembers* members = pools.TryGetAt<CIslandMembers>(island, pos);
                CIslandDofInfo* info = pools.TryGetAt<CIslandDofInfo>(island, pos);
                CDofOffset total;
                moved[pos] = members != nullptr && info != nullptr && !KeepsItsLayout(pools, *members, total);
                if (members != nullptr && info != nullptr && !moved[pos])
                    *info = CIslandDofInfo{total.dofsOffset, total.posesOffset};
            }
        });
    // the rest here, in the view's order, each actor that moves tagged
    for (std::size_t pos = count; pos-- > 0;) {
        if (!moved[pos]) continue;
        const entt::entity island = leading->data()[pos];
        CDofOffset next;
        for (entt::entity actor : pools.TryGetAt<CIslandMembers>(island, pos)->actors) {
            const std::size_t at = pools.IndexOf<CDofOffset>(actor);
            CDofOffset& offset = *pools.TryGetAt<CDofOffset>(actor, at);
            if (offset.dofsOffset != next.dofsOffset || offset.posesOffset != next.posesOffset) {
                offset = next;
                reg.emplace_or_replace<TagGlobalDofsChanged>(actor);
            }
            const CActorDofInfo& size = *pools.TryGetAt<CActorDofInfo>(actor, at);
            next.dofsOffset += size.dofsSize;
            next.posesOffset += size.posesSize;
        }
        *pools.TryGetAt<CIslandDofInfo>(island, pos) = CIslandDofInfo{next.dofsOffset, next.posesOffset};
    }
}

// The same for the derived-state and differentiable-input vectors of a differentiable island. An
// actor without differentiable sizes (one of a kind that cannot be differentiated, created after
// the scene became differentiable) takes no part: the back-propagation refuses scenes with one.
void LayOutDifferentiableVectors(entt::registry& reg) {
    for (entt::entity island : reg.view<CIslandMembers, CIslandDerivedStateInfo, CIslandDiffInputInfo>()) {
        int32_t derived = 0;
        int32_t inputs = 0;
        for (entt::entity actor : reg.get<CIslandMembers>(island).actors) {
            if (!reg.all_of<CDerivedStateOffset, CActorDerivedStateInfo, CDiffInputOffset, CActorDiffInputInfo>(actor))
                continue;
            reg.get<CDerivedStateOffset>(actor).offset = derived;
            derived += reg.get<CActorDerivedStateInfo>(actor).size;
            reg.get<CDiffInputOffset>(actor).offset = inputs;
            inputs += reg.get<CActorDiffInputInfo>(actor).size;
        }
        reg.get<CIslandDerivedStateInfo>(island).size = derived;
        reg.get<CIslandDiffInputInfo>(island).size = inputs;
    }
}

bool IsForced(const entt::registry& reg) {
    if (reg.ctx().find<CGlobalIsland>()->forceSingleIsland) return true;
    const auto* tags = reg.storage<TagForceSingleIsland>();
    return tags != nullptr && !tags->empty();
}

}  // namespace

void island::PreStep(entt::registry& reg) {
    // copies: a test function may replace itself
    const CIslandTestConfig* config = reg.ctx().find<CIslandTestConfig>();
    const bool hasConfig = config != nullptr;
    if (hasConfig && config->preIslandUpdate) std::function<void()>(config->preIslandUpdate)();

    if (IsForced(reg)) {
        MergeAllIslands(reg);
    } else {
        reg.ctx().find<CGlobalIsland>()->island = entt::null;
        MergeTouchingIslands(reg);
        SplitIslands(reg);
    }
    UpdateChangedIslands(reg);
    LayOutDofs(reg);
    LayOutDifferentiableVectors(reg);
    reg.clear<TagIslandCompositionChanged>();

    config = reg.ctx().find<CIslandTestConfig>();
    if (hasConfig && config != nullptr && config->postIslandUpdate) std::function<void()>(config->postIslandUpdate)();
}

}  // namespace tavik
