#include <step/tavik_step.h>
#include <step/tavik_turn_bound.h>
#include <step/tavik_rolling_friction.h>
#include <scene/tavik_scheduler_binding.h>
#include <deformable/tavik_deformable.h>
#include <deformable/tavik_node_queries.h>
#include <articulated/tavik_articulated_controller_targets.h>
#include <rod/tavik_rod_visual_mesh.h>
#include <rod/tavik_rod_contact.h>
#include <shell/tavik_shell_contact.h>
#include <soft/tavik_soft_contact.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <articulated/tavik_articulated_pipelines.h>
#include <constraint/tavik_compound.h>
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_compound_layout.h>

#include <contact/tavik_active_collisions.h>
#include <contact/tavik_conservative_colliders.h>
#include <contact/tavik_query_updates.h>
#include <contact/tavik_sdf_collider.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_context.h>
#include <world/tavik_island.h>
#include <world/tavik_island_solver_stats.h>
#include <scene/tavik_scene.h>
#include <world/tavik_scene_components.h>
#include <ecs/tavik_ecs_invoker.h>
#include <ecs/tavik_ecs_schedule.h>
#include <rigid/tavik_rigid_stage_end.h>
#include <rigid/tavik_rigid_step.h>
#include <rod/tavik_rod_hooks.h>
#include <shell/tavik_shell_hooks.h>
#include <soft/tavik_soft_hooks.h>
#include <rom/tavik_soft_rom_active_elements.h>
#include <rom/tavik_soft_rom_switching.h>
#include <rom/tavik_soft_rom_systems.h>
#include <soft/tavik_soft_queries.h>
#include <soft/tavik_soft_recentering.h>
#include <skinned/tavik_soft_skinned.h>
#include <world/tavik_simulation.h>
#include <world/tavik_island_solver_state.h>
#include <step/tavik_rigid_batch.h>
#include <step/tavik_step_size.h>
#include <step/tavik_solve.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik {

namespace {

// Islands stepped in chunks through one parallel loop rather than one task each: those that run
// single-threaded anyway (at most 127 DOFs of rigid, static and compound actors), whose step costs
// about 10 us per body here while a task and its semaphore cost a few. The loop cuts the list
// into about 2 (other threads + 1) chunks, so a few islands still spread over the workers and a
// thousand go some 55 to a task with 8 workers.
constexpr int kMinIslandsPerChunk = 1;
// lane batches of free bodies per chunk at most
constexpr int kMaxLaneBatchesPerChunk = 2;
// Fewer lane batches than this stay on the calling thread. A batch takes some 2.5 us, but on a
// helper it first fetches its eight bodies from the caller's caches (the per-body passes before it
// run there below a few hundred bodies) and the caller fetches them back after: with 8 workers on
// 4 cores, 4 batches (30 bodies) stepped in 22 us against 15 us on one thread, and the helpers
// broke even at some 11 to 13 batches on 4 and on 8 cores.
constexpr int kMinLaneBatchesToSpread = 14;

// The islands' own steps are told the answer rather than ask again: nothing an island step does
// changes another island's members.
bool IsBatchedIsland(const entt::registry& registry, entt::entity island, const CIslandDescendants& descendants) {
    return island::ShouldRunSingleThreaded(registry, island, descendants);
}

// How an island is stepped: not at all (no actors), in the lanes of free bodies, as an island of
// many free bodies, in a chunk of small islands, or as a task of its own.
enum class IslandStepKind : uint8_t { None, RigidLanes, RigidGroup, Batched, Own };

// The islands of the running step, split by how they are stepped; kept in the registry context
// so that the lists keep their storage from step to step.
struct IslandStepLists {
    std::vector<entt::entity> rigidGroups;
    std::vector<entt::entity> rigidLanes;
    std::vector<entt::entity> batched;
    std::vector<entt::entity> own;
    std::vector<IslandStepKind> kinds;  // by position in the islands' storage
    TaskSemaphore ownTasks;
    std::size_t velocitiesKeptInLanes = 0;  // by the step's lane batches (lone bodies, groups), for the post-step
};

// an island's kind costs some 100 instructions, most of them waiting on its member lists' blocks;
// below kMinBodiesToSpread islands on the calling thread
constexpr int kMinIslandsPerKindChunk = 64;

IslandStepKind StepKindOf(const entt::registry& registry, entt::entity island, const CIslandDescendants& descendants,
                          bool lanes) {
    // the global island of a forced scene may have no actors: nothing to solve
    if (descendants.actors.empty()) return IslandStepKind::None;
    if (lanes && rigid_batch::IsBatchable(registry, descendants)) return IslandStepKind::RigidLanes;
    if (lanes && rigid_batch::IsBatchableGroup(descendants)) return IslandStepKind::RigidGroup;
    return IsBatchedIsland(registry, island, descendants) ? IslandStepKind::Batched : IslandStepKind::Own;
}

// Whether no entity has any of T: a pass whose hook needs one of them has nothing to do, and is
// skipped before its code is fetched (a scene of rigid bodies and chains has no deformable, ROM
// or skinned actor, and a pass over an empty view still costs its code).
template <typename... T>
bool NoneHave(const entt::registry& registry) {
    return ecs::ConstPools<T...>(registry).AllEmpty();
}

// The current bounds of soft, compound, shell and rod actors (a rod touching through its visual
// mesh bounded by the mesh at its pose), on every entity that qualifies; each pass is gated on a
// component its hook requires.
template <typename Invoker>
void UpdateDeformableBounds(const Invoker& invoker, entt::registry& registry) {
    if (!NoneHave<CTetrahedralMesh>(registry))
        invoker.InvokeForEachEntityInView(&soft::UpdateBounds<TimeStep::Current>, registry);
    if (!NoneHave<CSimplicialMesh>(registry))
        invoker.InvokeForEachEntityInView(&articulated::compound::UpdateBounds<TimeStep::Current>, registry);
    if (!NoneHave<TagShellActor>(registry))
        invoker.InvokeForEachEntityInView(&shell::UpdateBounds<TimeStep::Current>, registry);
    if (NoneHave<CPolylineMesh>(registry)) return;
    invoker.InvokeForEachEntityInView(&rod::UpdateBoundsVisualMesh<TimeStep::Current>, registry);
    invoker.InvokeForEachEntityInView(&rod::UpdateBounds<TimeStep::Current>, registry);
}

template <typename T>
void UpdateOldTargets(entt::registry& registry) {
    if (NoneHave<CConstraintTarget<T, TimeStep::Current>>(registry)) return;
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker;
    invoker.InvokeForEachEntityInView(&UpdateConstraintOldTarget<T>, registry);
}

// Pops the thread's single-threaded mode on the way out of an island step that pushed it.
class LocalSingleThreadedScope {
public:
    explicit LocalSingleThreadedScope(bool push) : _pushed(push) {
        if (_pushed) TaskScheduler::PushLocalSingleThreadedMode();
    }
    ~LocalSingleThreadedScope() {
        if (_pushed) TaskScheduler::PopLocalSingleThreadedMode();
    }
    LocalSingleThreadedScope(const LocalSingleThreadedScope&) = delete;
    LocalSingleThreadedScope& operator=(const LocalSingleThreadedScope&) = delete;

private:
    bool _pushed;
};

// Per-entity loops of the scene's pre- and post-step over many bodies, in chunks over the workers
// (with the workers polling, a chunk costs a claim, under a microsecond), each entity's values
// through storages looked up once per chunk. A step increment costs some 200 instructions a body,
// a copy of a transform or a velocity some 30, but each mostly waits for lines the last pass over
// the body wrote. With 8 workers a thousand bodies make some two chunks a thread, so that each
// thread's part of the range (and so its bodies) is about the same in these loops and the lane
// step; a hundred make two chunks.
constexpr int kMinIncrementsPerChunk = 64;
constexpr int kMinCopiesPerChunk = 64;
// Below this many bodies a pass stays on the calling thread: a helper's chunk of 64 costs a
// microsecond or two, less than the helper's hand-off, and the bodies it took must then come back
// to the caller's cache for the next serial stretch. With 8 workers, 100 to 250 bodies stepped
// slower than on one thread when these passes spread.
constexpr int kMinBodiesToSpread = 256;

// Whether the last step solved its bodies on the calling thread: a lone island of its own (a
// chain of joints, say), nothing in lanes, groups or batches. Its bodies then sit in the caller's
// cache, the next solve reads them there, and a per-body pass of some nanoseconds a body, spread,
// only pays the helpers' hand-off and moves the bodies to other cores and back: with 8 workers the
// passes of a 1000-cube chain took 1.4 to 5 times their one-thread time.
bool BodiesSteppedOnCaller(const entt::registry& registry) {
    const IslandStepLists* lists = registry.ctx().find<IslandStepLists>();
    return lists != nullptr && lists->own.size() == 1 && lists->rigidGroups.empty() && lists->rigidLanes.empty() &&
           lists->batched.empty();
}

// Bodies a per-body pass needs before it spreads over the workers.
int MinBodiesToSpread(const entt::registry& registry) {
    return BodiesSteppedOnCaller(registry) ? detail::kNoMaxChunk : kMinBodiesToSpread;
}

// By packed position of `storage`, from the last in each chunk: the order of the view it leads.
template <typename Storage, typename Body>
void ForEachPosition(const char* name, Storage& storage, int minChunk, int minSpread, const Body& body) {
    ParallelForRange(name, 0, isize(storage), LoopGrain{minChunk, detail::kNoMaxChunk, minSpread},
                     [&](int first, int last) {
                         for (int pos = last; pos-- > first;) body(storage.data()[pos], size_t(pos));
                     });
}

// rigid::UpdateVSym on every rigid actor: most have a clean flag, a velocity set since the last
// step is rebuilt as a turn at its rate, and one the last step ended on is carried to a step of
// another size (rigid::CarryTurnToStep; a link's in the articulated pass before this one); each
// touches its own velocity only.
class RigidVSyms {
public:
    explicit RigidVSyms(entt::registry& registry)
        : _velocities(registry.storage<CRigidVel<TimeStep::Current>>()),
          _pools(registry),
          _h(static_cast<float>(registry.ctx().find<CSceneTime>()->_deltaSeconds)),
          _hBefore(static_cast<float>(registry.ctx().find<CSceneTime>()->_deltaSecondsPrev)) {}

    void operator()(entt::entity e, size_t pos) const {
        if (!_pools.HasAt<TagRigidActor>(e, pos)) return;
        RigidBodyVel& velocity = _velocities.element_at(pos).value;
        if (rigid::IsVSymDirty(velocity)) {
            rigid::RebuildVSymOfRate(_h, velocity);
        } else if (_h != _hBefore && !_pools.Has<TagArticulatedLinkActor>(e)) {
            if (const auto* state = _pools.TryGet<CTimeIntegratorState>(e))
                rigid::CarryTurnToStep(*state, _hBefore, _h, velocity);
        }
    }

private:
    entt::storage_for_t<CRigidVel<TimeStep::Current>>& _velocities;
    ecs::Pools<TagRigidActor, CTimeIntegratorState, TagArticulatedLinkActor> _pools;
    float _h, _hBefore;
};

// rigid::EntityIncrementStep on every rigid actor that is not a link: each reads and writes its own state.
class RigidIncrements {
public:
    explicit RigidIncrements(entt::registry& registry)
        : _velocities(registry.storage<CRigidVel<TimeStep::Current>>()), _pools(registry) {}

    void operator()(entt::entity e, size_t pos) const {
        if (!_pools.HasAt<TagRigidActor>(e, pos) || _pools.Has<TagArticulatedLinkActor>(e)) return;
        const auto* pose = _pools.TryGetAt<CRigidState<TimeStep::Current>>(e, pos);
        auto* previousPose = _pools.TryGetAt<CRigidState<TimeStep::Previous>>(e, pos);
        auto* previousVelocity = _pools.TryGetAt<CRigidVel<TimeStep::Previous>>(e, pos);
        if (pose == nullptr || previousPose == nullptr || previousVelocity == nullptr) return;
        rigid::EntityIncrementStep({}, {}, *pose, _velocities.element_at(pos), *previousPose, *previousVelocity);
    }

private:
    entt::storage_for_t<CRigidVel<TimeStep::Current>>& _velocities;
    ecs::Pools<TagRigidActor, TagArticulatedLinkActor, CRigidState<TimeStep::Current>, CRigidState<TimeStep::Previous>,
               CRigidVel<TimeStep::Previous>>
        _pools;
};

// The previous root transform of every actor that is not static becomes its current one.
class KeptRootTransforms {
public:
    explicit KeptRootTransforms(entt::registry& registry)
        : _roots(registry.storage<CRootTransform>()), _pools(registry) {}

    void operator()(entt::entity e, size_t pos) const {
        if (_pools.Has<TagStaticActor>(e)) return;
        CRootTransform& root = _roots.element_at(pos);
        root.worldFromLocalPrev = root.worldFromLocal;
    }

private:
    entt::storage_for_t<CRootTransform>& _roots;
    ecs::Pools<TagStaticActor> _pools;
};

// A scene whose actors are all dynamic rigid bodies (no static, deformable or articulated actor),
// each with its velocity, transform and step bounds at the same position of their storages: no
// pre-step pipeline between the rigid passes has anything to do, and each pass touches only its
// own body, so the passes run chunk by chunk in the step bounds' loop: one hand-off to the
// workers serves all four, and a chunk's bodies are fetched once.
bool RigidPassesRunTogether(const entt::registry& registry) {
    const auto* velocities = registry.storage<CRigidVel<TimeStep::Current>>();
    const auto* roots = registry.storage<CRootTransform>();
    const auto* bounds = registry.storage<CConservativeStepBounds>();
    const auto* actors = registry.storage<CActorInfo>();
    const auto* links = registry.storage<TagArticulatedLinkActor>();
    if (velocities == nullptr || roots == nullptr || bounds == nullptr || actors == nullptr) return false;
    const size_t n = velocities->size();
    if (roots->size() != n || bounds->size() != n || actors->size() != n || (links != nullptr && !links->empty()))
        return false;
    return n == 0 || (std::memcmp(velocities->data(), roots->data(), n * sizeof(entt::entity)) == 0 &&
                      std::memcmp(velocities->data(), bounds->data(), n * sizeof(entt::entity)) == 0);
}

// The velocity forms before a chunk's step bounds, the increments and kept transforms after them.
class RigidPassesBesideBounds final : public StepBoundsCompanion {
public:
    explicit RigidPassesBesideBounds(entt::registry& registry)
        : _entities(registry.storage<CRigidVel<TimeStep::Current>>().data()),
          _vsyms(registry),
          _increments(registry),
          _kept(registry) {}

    void Before(int first, int last) const override {
        for (int pos = last; pos-- > first;) _vsyms(_entities[pos], size_t(pos));
    }
    void After(int first, int last) const override {
        for (int pos = last; pos-- > first;) _increments(_entities[pos], size_t(pos));
        for (int pos = last; pos-- > first;) _kept(_entities[pos], size_t(pos));
    }

private:
    const entt::entity* _entities;
    RigidVSyms _vsyms;
    RigidIncrements _increments;
    KeptRootTransforms _kept;
};

// Each rigid actor's step-end velocity, kept for the contact of the next step. The lane batches
// keep their bodies' (distinct entities) as they end them: when they kept as many as the storage
// holds, none is left, and the pass would only fetch every body's lines from the workers.
void KeepRigidVelocities(entt::registry& registry, std::size_t keptInLanes) {
    auto& kept = registry.storage<CPrevRigidVelocity>();
    if (keptInLanes == kept.size()) return;
    const ecs::Pools<TagRigidActor, TagStaticActor, CRigidVel<TimeStep::Current>, CTimeIntegratorState> pools(registry);
    const int spread = MinBodiesToSpread(registry);
    ForEachPosition("KeepRigidVelocities", kept, kMinCopiesPerChunk, spread, [&](entt::entity e, size_t pos) {
        if (!pools.HasAt<TagRigidActor>(e, pos) || pools.Has<TagStaticActor>(e)) return;
        const auto* current = pools.TryGetAt<CRigidVel<TimeStep::Current>>(e, pos);
        const auto* state = pools.TryGetAt<CTimeIntegratorState>(e, pos);
        if (current == nullptr || state == nullptr) return;
        rigid::KeepStepEndVelocity(*state, *current, kept.element_at(pos));
    });
}

// The previous local shape of every actor but rigid and static ones (whose shape does not change)
// becomes its current one. An actor's two volumes are made together, and a rigid actor's tag
// mostly with them: each is tried at the position of the current volume first.
void KeepPreviousLocalShapes(entt::registry& registry) {
    const auto* current = std::as_const(registry).storage<CBoundingVolume<TimeStep::Current>>();
    if (current == nullptr) return;
    const ecs::Pools<CBoundingVolume<TimeStep::Previous>, TagStaticActor, TagRigidActor> pools(registry);
    for (std::size_t pos = current->size(); pos-- > 0;) {
        const entt::entity e = current->data()[pos];
        if (pools.HasAt<TagRigidActor>(e, pos) || pools.Has<TagStaticActor>(e)) continue;
        if (auto* previous = pools.TryGetAt<CBoundingVolume<TimeStep::Previous>>(e, pos))
            previous->localShape = current->element_at(pos).localShape;
    }
}

}  // namespace

void PreStepEcs(entt::registry& registry) {
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker;
    const bool together = RigidPassesRunTogether(registry);
    const int spread = MinBodiesToSpread(registry);
    // before the rigid bodies' pass, which would read the links' rates as sines
    articulated::UpdateVSymPipeline(registry);
    if (together) {
        const RigidPassesBesideBounds beside(registry);
        UpdateConservativeStepBounds(registry, &beside);
    } else {
        auto& velocities = registry.storage<CRigidVel<TimeStep::Current>>();
        ForEachPosition("UpdateRigidVSyms", velocities, kMinCopiesPerChunk, spread, RigidVSyms(registry));
    }
    // the deformable kinds' bounds at their state as set or stepped, before the step bounds read them
    UpdateDeformableBounds(invoker, registry);
    if (!together) UpdateConservativeStepBounds(registry);
    const auto dt = static_cast<float>(registry.ctx().find<CSceneTime>()->_deltaSeconds);
    for (entt::entity e : registry.view<TagStaticActor, CRootTransform, CPrevRigidVelocity>()) {
        CPrevRigidVelocity& velocity = registry.get<CPrevRigidVelocity>(e);
        const NdArray<float, 3> point{velocity.point[0], velocity.point[1], velocity.point[2]};
        soft::RootMotionVelocity(dt, registry.get<CRootTransform>(e), point, velocity);
    }
    if (!NoneHave<CRomFomSwitchingParams>(registry)) rom::RomFomSwitchingPipelines(registry);
    if (!NoneHave<TagSoftActor>(registry)) invoker.InvokeForEachEntityInView(&soft::EntityIncrementStep, registry);
    if (!together)
        ForEachPosition("IncrementRigidSteps", registry.storage<CRigidVel<TimeStep::Current>>(), kMinIncrementsPerChunk,
                        spread, RigidIncrements(registry));
    if (!NoneHave<TagShellActor>(registry)) invoker.InvokeForEachEntityInView(&shell::EntityIncrementStep, registry);
    if (!NoneHave<TagRodActor>(registry)) invoker.InvokeForEachEntityInView(&rod::EntityIncrementStep, registry);
    articulated::PreStepPipeline(registry);
    // every ROM pre-step pass runs over ROM actors
    if (!NoneHave<TagRomActor>(registry)) rom::PreStepPipeline(registry);
    if (!NoneHave<TagSoftSkinnedActor>(registry))
        invoker.InvokeForEachEntityInView(&skinned::EntityIncrementStep, registry);
    if (!together)
        ForEachPosition("KeepPreviousRootTransforms", registry.storage<CRootTransform>(), kMinCopiesPerChunk, spread,
                        KeptRootTransforms(registry));
    KeepPreviousLocalShapes(registry);
    WaitForPendingSdfColliders(registry);
    controller::PreStep(registry);
    // the auto compounds change only for tagged entities
    if (!NoneHave<compound::TagAutoCompoundChanged, TagEnsureEntityInCompound>(registry))
        compound::UpdateAutoCompounds(registry);
    contact::UpdateConservativePotentialColliders(registry);
    island::PreStep(registry);
    // after the islands wrote their members' offsets: every compound whose layout moved
    if (NoneHave<TagGlobalDofsChanged>(registry)) return;
    const ecs::ForEachInvokerImpl<entt::type_list<ecs::policy::AllowFullRegistryAccess>> fullAccess;
    fullAccess.InvokeForEachEntityInView(&compound::OnGlobalDofsChanged, registry);
    registry.clear<TagGlobalDofsChanged>();
}

void StepEcs(entt::registry& registry) {
    IslandStepLists* found = registry.ctx().find<IslandStepLists>();
    IslandStepLists& lists = found != nullptr ? *found : registry.ctx().emplace<IslandStepLists>();
    lists.rigidGroups.clear();
    lists.rigidLanes.clear();
    lists.batched.clear();
    lists.own.clear();
    lists.velocitiesKeptInLanes = 0;
    auto& islands = registry.storage<CIslandDescendants>();
    // each island's kind over the workers, read only, then the lists here
    const entt::registry& read = registry;
    lists.kinds.resize(islands.size());
    ParallelForRange(
        "IslandStepKinds", 0, isize(islands),
        LoopGrain{kMinIslandsPerKindChunk, detail::kNoMaxChunk, kMinBodiesToSpread}, [&](int first, int last) {
            for (std::size_t pos = std::size_t(first); pos < std::size_t(last); ++pos)
                lists.kinds[pos] = StepKindOf(read, islands.data()[pos], islands.element_at(pos), true);
        });
    // the lane settings read only where an island could take the lanes: a scene of jointed islands
    // never fetches their code
    std::optional<NewtonSolverParams> laneSettings;
    bool laneSettingsRead = false;
    const auto lanesAllowed = [&] {
        if (!laneSettingsRead) laneSettings = rigid_batch::BatchSettings(registry);
        laneSettingsRead = true;
        return laneSettings.has_value();
    };
    // from the last stored island: without other threads they run in that order
    for (std::size_t pos = islands.size(); pos-- > 0;) {
        const entt::entity island = islands.data()[pos];
        IslandStepKind kind = lists.kinds[pos];
        if ((kind == IslandStepKind::RigidLanes || kind == IslandStepKind::RigidGroup) && !lanesAllowed())
            kind = StepKindOf(read, island, islands.element_at(pos), false);
        switch (kind) {
            case IslandStepKind::None:
                break;
            case IslandStepKind::RigidLanes:
                lists.rigidLanes.push_back(island);
                break;
            case IslandStepKind::RigidGroup:
                lists.rigidGroups.push_back(island);
                break;
            case IslandStepKind::Batched:
                lists.batched.push_back(island);
                break;
            case IslandStepKind::Own:
                lists.own.push_back(island);
                break;
        }
    }
    // islands of many free bodies one after another, each spread over the workers inside; those
    // with a body the lanes do not solve take the per-island step
    for (const entt::entity island : lists.rigidGroups)
        if (!rigid_batch::StepIslandGroup(registry, island, *laneSettings, lists.velocitiesKeptInLanes))
            (IsBatchedIsland(registry, island, islands.get(island)) ? lists.batched : lists.own).push_back(island);
    // before the own islands' tasks start: it may add to the registry's context, which they read
    if (!lists.rigidLanes.empty()) rigid_batch::BeginLaneSteps(registry, lists.rigidLanes.size());
    // a lone island needs no task (nor the task's heap record) or loop of its own: a large one fans
    // out inside, a small one runs on this thread as its chunk would
    if (lists.rigidLanes.empty() && lists.own.size() + lists.batched.size() == 1) {
        const bool small = !lists.batched.empty();
        const entt::entity island = small ? lists.batched[0] : lists.own[0];
        StepIsland(registry, island, islands.get(island), small);
        return;
    }
    // large islands first, each a task of its own that fans out inside; meanwhile the small ones
    // go in chunks, one task per chunk
    for (const entt::entity island : lists.own) {
        const CIslandDescendants* descendants = &islands.get(island);
        ecs::detail::RunAsTask(lists.ownTasks, {},
                               [&registry, island, descendants] { StepIsland(registry, island, *descendants, false); });
    }
    const std::vector<entt::entity>& batched = lists.batched;
    ParallelForRange("StepSmallIslands", 0, isize(batched), kMinIslandsPerChunk, detail::kNoMaxChunk,
                     [&registry, &batched, &islands](int first, int last) {
                         for (int i = first; i < last; ++i)
                             StepIsland(registry, batched[size_t(i)], islands.get(batched[size_t(i)]), true);
                     });
    // single free rigid bodies eight to a lane batch, a few batches to a chunk: short chunks, so
    // that a worker woken late still takes a share and the caller never waits long for the last
    // one. The list runs from the last stored island, so chunks take their batches from its end:
    // a chunk's bodies then lie where the per-body passes' chunk of the same place in its range
    // finds them, most often on the thread that ran that one.
    const std::vector<entt::entity>& lanes = lists.rigidLanes;
    const int numBatches = (isize(lanes) + rigid_batch::kLanes - 1) / rigid_batch::kLanes;
    ParallelForRange("StepRigidLaneBatches", 0, numBatches,
                     LoopGrain{1, kMaxLaneBatchesPerChunk, kMinLaneBatchesToSpread},
                     [&registry, &lanes, &laneSettings, numBatches](int first, int last) {
                         const size_t begin = size_t(numBatches - last) * rigid_batch::kLanes;
                         const size_t end = std::min(lanes.size(), size_t(numBatches - first) * rigid_batch::kLanes);
                         rigid_batch::StepIslands(registry, Span<const entt::entity>(lanes.data() + begin, end - begin),
                                                  begin, *laneSettings);
                     });
    lists.ownTasks.Wait();
    if (!lanes.empty()) lists.velocitiesKeptInLanes += rigid_batch::EndLaneSteps(registry);
}

void PostStepEcs(entt::registry& registry) {
    for (entt::entity e : registry.view<TagStaticActor, CRootTransform>()) {
        CRootTransform& root = registry.get<CRootTransform>(e);
        root.worldFromLocalPrev = root.worldFromLocal;
    }
    // counted by the step just taken only
    IslandStepLists* lists = registry.ctx().find<IslandStepLists>();
    KeepRigidVelocities(registry, lists != nullptr ? std::exchange(lists->velocitiesKeptInLanes, 0) : 0);
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker;
    if (!NoneHave<TagSoftActor>(registry)) invoker.InvokeForEachEntityInView(&soft::UpdateRigidVelocity, registry);
    UpdateOldTargets<float>(registry);
    UpdateOldTargets<NdArray<float, 3>>(registry);
    UpdateOldTargets<Quaternion>(registry);
    UpdateOldTargets<TransformRT>(registry);
    if (!NoneHave<CControllerTarget<TimeStep::Current>>(registry))
        invoker.InvokeForEachEntityInView(&controller::UpdateOldTargets, registry);
    if (NoneHave<TagRomActor>(registry)) return;
    // the storage's order, last entity first
    const auto romActors = registry.view<TagRomActor>();
    for (const entt::entity e : std::vector<entt::entity>(romActors.begin(), romActors.end()))
        rom::SwapActiveElements(registry, e);
}

void UpdateAllActorQueries(entt::registry& registry) {
    TaskSemaphore semaphore(0);
    for (entt::entity e : registry.view<CActorInfo, CIslandMemberInfo>()) {
        if (registry.get<CIslandMemberInfo>(e).island == entt::null) continue;
        ecs::detail::RunAsTask(semaphore, {}, [semaphore, &registry, e] { UpdateActorQueries(semaphore, registry, e); });
    }
    semaphore.Wait();
}

void StepIsland(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants) {
    StepIsland(registry, island, descendants, island::ShouldRunSingleThreaded(registry, island, descendants));
}

namespace {

void PreStepIsland(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants) {
    island::RunTestCallback_IslandStep(registry, island);
    // the island's own semaphore, made by the pre-step: nothing to allocate here
    const CIslandSolverState* kept = registry.try_get<CIslandSolverState>(island);
    PreStepIslandAsync(registry, descendants, kept != nullptr && kept->actorTasks ? &*kept->actorTasks : nullptr);
}

void UpdateIslandQueries(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants,
                         const ActorQueryFilter& withQueries) {
    // nothing to start, and so nothing to wait for (the pre-step waited for its own tasks)
    if (withQueries.NoneNeeded()) return;
    TaskSemaphore semaphore = IslandActorTasks(registry.try_get<CIslandSolverState>(island));
    for (entt::entity e : descendants.actors) {
        if (withQueries.Recentered(e))
            ecs::detail::RunAsTask(semaphore, {}, [semaphore, &registry, e] { RecenterAndUpdateActorQueries(semaphore, registry, e); });
        else if (withQueries.Needed(e))
            UpdateActorQueries(semaphore, registry, e);
    }
    semaphore.Wait();
}

}  // namespace

void StepIsland(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants,
                bool runSingleThreaded) {
    const LocalSingleThreadedScope singleThreaded(runSingleThreaded);
    PreStepIsland(registry, island, descendants);
    solver::StepIslandNewtonAsync(registry, island, descendants);
    UpdateIslandQueries(registry, island, descendants, ActorQueryFilter(registry));
}

namespace {

struct CStepIslandsApart {
    bool enabled = false;
};

}  // namespace

void SetStepIslandsApart(entt::registry& registry, bool apart) {
    registry.ctx().insert_or_assign(CStepIslandsApart{apart});
}

void StepIslands(entt::registry& registry, Span<const entt::entity> islands) {
    constexpr size_t kChunk = solver::kIslandsSolvedTogether;
    std::array<entt::entity, kChunk> together;
    const auto& allDescendants = registry.storage<CIslandDescendants>();
    if (const auto* apart = registry.ctx().find<CStepIslandsApart>(); apart != nullptr && apart->enabled) {
        for (entt::entity island : islands) StepIsland(registry, island, allDescendants.get(island));
        return;
    }
    for (size_t begin = 0; begin < islands.size(); begin += kChunk) {
        const size_t end = std::min(islands.size(), begin + kChunk);
        size_t count = 0;
        for (size_t i = begin; i < end; ++i) {
            const CIslandDescendants& descendants = allDescendants.get(islands[i]);
            if (island::ShouldRunSingleThreaded(registry, islands[i], descendants))
                together[count++] = islands[i];
            else
                StepIsland(registry, islands[i], descendants, false);
        }
        const Span<const entt::entity> chunk(together.data(), count);
        const LocalSingleThreadedScope singleThreaded(true);
        for (entt::entity island : chunk) PreStepIsland(registry, island, allDescendants.get(island));
        solver::StepIslandsNewtonAsync(registry, chunk);
        const ActorQueryFilter withQueries(registry);
        for (entt::entity island : chunk)
            UpdateIslandQueries(registry, island, allDescendants.get(island), withQueries);
    }
}

// The soft and shell pre-steps run one task each while the rigid, articulated and rod pre-steps
// run on the island's thread.
void PreStepIslandAsync(entt::registry& registry, const CIslandDescendants& descendants, const TaskSemaphore* join) {
    // a new semaphore only with deformable actors and no kept one: islands of rigid bodies allocate nothing here
    std::optional<TaskSemaphore> deformables;
    if (!descendants.softActors.empty() || !descendants.shellActors.empty()) {
        if (join != nullptr)
            deformables.emplace(*join);
        else
            deformables.emplace(0);
        for (const std::vector<entt::entity>* list : {&descendants.softActors, &descendants.shellActors})
            for (entt::entity e : *list)
                ecs::detail::RunAsTask(*deformables, {},
                                       [&registry, e] { deformable::PreStepDeformableActorAsync(registry, e); });
    }
    rigid::PreStepRigidActors(registry, descendants.rigidActors);
    for (entt::entity e : descendants.compoundActors) articulated::PreStepArticulatedBodyActorAsync(registry, e);
    for (entt::entity e : descendants.rodActors) PreStepRodActorAsync(registry, e);
    if (deformables.has_value()) deformables->Wait();
}

// Queries see the recentred state.
void RecenterAndUpdateActorQueries(TaskSemaphore semaphore, entt::registry& registry, entt::entity entity) {
    ecs::TryInvokeOnEntity(&soft::RecenterSolutionUsingRigidTransformEval, registry, entity);
    UpdateActorQueries(std::move(semaphore), registry, entity);
}

// The deformable kinds' bounds at the step's end, then the actor's query results.
void UpdateActorQueries(TaskSemaphore semaphore, entt::registry& registry, entt::entity entity) {
    if (registry.any_of<TagSoftActor, TagBlendedActor, TagShellActor, TagRodActor>(entity)) {
        ecs::TryInvokeOnEntity(&soft::UpdateBounds<TimeStep::Current>, registry, entity);
        ecs::TryInvokeOnEntity(&articulated::compound::UpdateBounds<TimeStep::Current>, registry, entity);
        ecs::TryInvokeOnEntity(&shell::UpdateBounds<TimeStep::Current>, registry, entity);
        ecs::TryInvokeOnEntity(&rod::UpdateBoundsVisualMesh<TimeStep::Current>, registry, entity);
        ecs::TryInvokeOnEntity(&rod::UpdateBounds<TimeStep::Current>, registry, entity);
    }
    ScheduleNodeQueryUpdates(semaphore, registry, entity);
    soft::ScheduleSoftQueryUpdates(semaphore, registry, entity);
    contact::ScheduleQueryUpdates(std::move(semaphore), registry, entity);
}

namespace {

// durations: a wall-clock adjustment during a step must not show up as time spent in it
using Clock = std::chrono::steady_clock;

void LogUnresolvedMotion(entt::registry& registry, const char* scene, double dt);

double Seconds(Clock::duration duration) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()) * 1e-9;
}

}  // namespace

void SceneImpl::Step(double dt) {
    if (step::RefuseStepSize(dt)) return;
    RunStep(dt);
}

void SceneImpl::StepInfinite() {
    CSceneTime& time = *_registry.ctx().find<CSceneTime>();
    const double total = time._totalSeconds, delta = time._deltaSeconds, deltaPrev = time._deltaSecondsPrev;
    // restored also when the step throws: an infinite size left behind would poison the clock
    struct Restore {
        CSceneTime& time;
        double total, delta, deltaPrev;
        ~Restore() {
            time._totalSeconds = total;
            time._deltaSeconds = delta;
            time._deltaSecondsPrev = deltaPrev;
        }
    } restore{time, total, delta, deltaPrev};
    RunStep(std::numeric_limits<double>::infinity());
}

void SceneImpl::RunStep(double dt) {
    // nested in a step callback, or beside another thread's call, a step is refused
    const SceneGate::Entry entry = _gate.EnterStep();
    if (!entry) return;
    const Clock::time_point stepStart = Clock::now();
    // the thread that steps a scene is the scene's: its debugger collects the debug draw here
    SetThreadAffinity();
    ++_registry.ctx().find<CSceneStepCounter>()->value;
    const SchedulerBinding binding(*_context);

    // one clock read per boundary, ending one part and starting the next; a part that runs
    // nothing reads none and reports 0 (its few empty checks then fall outside every figure,
    // the step's too when they come last)
    Clock::time_point mark = stepStart;
    const auto lap = [&mark] {
        const Clock::time_point now = Clock::now();
        const double seconds = Seconds(now - mark);
        mark = now;
        return seconds;
    };
    PerformanceStats& stats = _performanceStats;
    RecordStepBegin(dt);
    // a recorder's writing stays out of the parts, as at the step's end
    if (IsRecording()) mark = Clock::now();
    const StepInfo info{this, dt};
    stats.preStepCallbackSeconds = 0;
    if (!_preStepCallbacks.IsEmpty()) {
        mark = Clock::now();
        _preStepCallbacks.Call(info);
        stats.preStepCallbackSeconds = lap();
    }

    // the simulation starts where the step's set-up (or the pre-step callbacks) ended and takes
    // the solver statistics' summary in
    if (dt > 0) {
        CSceneTime& time = *_registry.ctx().find<CSceneTime>();
        time._totalSeconds += time._deltaSeconds;
        time._deltaSecondsPrev = time._deltaSeconds;
        time._deltaSeconds = dt;
        PreStepEcs(_registry);
        StepEcs(_registry);
        PostStepEcs(_registry);
        MarkTurnsPastBound(_registry, GetName(), dt);
        MarkRollsPastFriction(_registry, GetName());
        UpdateSolverStats();
        LogUnresolvedMotion(_registry, GetName(), dt);
        stats.simulationSeconds = lap();
    } else {
        UpdateAllActorQueries(_registry);
        _solverStats = SolverStats{};
        _debugStats = 0;
        stats.simulationSeconds = 0;
        mark = Clock::now();
    }

    const bool postCallbacks = !_postStepCallbacks.IsEmpty();
    _postStepCallbacks.Call(info);
    const bool cleanedUp = CleanUpRetiredDebuggers();
    stats.postStepSeconds = postCallbacks || cleanedUp ? lap() : 0;

    // only a recorder's writing counts as recording time
    stats.recordingSeconds = 0;
    if (IsRecording()) {
        RecordStepEnd();
        stats.recordingSeconds = lap();
    }
    // each part is rounded apart: their sum may pass the whole step's by an ulp, which the whole
    // step then takes, so that the parts always fit in it
    const double parts =
        ((stats.preStepCallbackSeconds + stats.simulationSeconds) + stats.postStepSeconds) + stats.recordingSeconds;
    stats.stepSeconds = std::max(Seconds(mark - stepStart), parts);
}

namespace {

// the most implicit stages of any integration method
constexpr int kMostStages = *std::max_element(std::begin(kNumStagesPerMethod), std::end(kNumStagesPerMethod));
// an island's summary costs some 60 instructions and a fetch of its stage list, most often one
// another core wrote. The islands (and the actors' statuses) are summed in blocks of this many, a
// block's sum in its own order whatever the worker count, so that the sums keep their bits at any
// count; the caller then reads a few blocks rather than every island's summary from the workers.
constexpr int kStatsBlock = 64;

// What the scene's statistics take from one island: the squares of its stages' residual norms
// (the first kMostStages), the most iterations, line-search iterations and consistency ratio of
// any stage, and its stage count, -1 for an island without actors (it is not stepped).
struct IslandStatsSummary {
    std::array<double, kMostStages> squaredResiduals{};
    int numStages = -1;
    int maxIterations = 0;
    int maxLineSearchIterations = 0;
    float maxConsistencyRatio = 0;
};

// The same over a block of islands and of actors' statuses, each taken from its last: the sum of
// the stepped islands' squared stage residuals, their maxima, the worst status and the last actor
// that ended NotConverged.
struct StatsBlock {
    double squaredResiduals = 0;
    int maxIterations = 0;
    int maxLineSearchIterations = 0;
    float maxConsistencyRatio = 0;
    ConvergenceStatus status = ConvergenceStatus::None;
    entt::entity far = entt::null;
    entt::entity diverged = entt::null;
};

// Kept in the registry context, so that the blocks keep their storage from step to step.
struct SolverStatsScratch {
    std::vector<StatsBlock> blocks;
};

// The summary of the island at packed position `pos` of the statistics; its descendants were made
// with its statistics, so they are tried at the same position first.
IslandStatsSummary SummarizeIsland(const entt::storage_for_t<CIslandSolverStats>& islands,
                                   const entt::storage_for_t<CIslandDescendants>* descendants, std::size_t pos) {
    IslandStatsSummary summary;
    const entt::entity island = islands.data()[pos];
    const CIslandDescendants* members = nullptr;
    if (descendants != nullptr)
        members = pos < descendants->size() && descendants->data()[pos] == island ? &descendants->element_at(pos)
                                                                                  : descendants->try_get(island);
    if (members != nullptr && members->actors.empty()) return summary;
    const DynamicArray<StageSolverStats>& stages = islands.element_at(pos).stageStats;
    summary.numStages = static_cast<int>(stages.size());
    for (std::size_t k = 0; k < stages.size(); ++k) {
        const StageSolverStats& stage = stages[k];
        summary.maxIterations = std::max(summary.maxIterations, stage.numIterations);
        summary.maxLineSearchIterations = std::max(summary.maxLineSearchIterations, stage.numLineSearchIterations);
        summary.maxConsistencyRatio = std::max(summary.maxConsistencyRatio, stage.maxConsistencyRatio);
        const double residual = stage.residualNorm;
        if (k < std::size_t(kMostStages)) summary.squaredResiduals[k] = residual * residual;
    }
    return summary;
}

// Block `b`: islands and statuses at positions [b kStatsBlock, (b + 1) kStatsBlock), from the last.
StatsBlock SummarizeBlock(const entt::storage_for_t<CIslandSolverStats>* islands,
                          const entt::storage_for_t<CIslandDescendants>* descendants,
                          const entt::storage_for_t<CConvergenceStatus>* statuses, std::size_t b, int numStages) {
    StatsBlock block;
    const std::size_t first = b * std::size_t(kStatsBlock);
    const std::size_t numIslands = islands != nullptr ? islands->size() : 0;
    for (std::size_t pos = std::min(numIslands, first + std::size_t(kStatsBlock)); pos-- > first;) {
        constexpr std::size_t kAhead = 8;
        if (pos >= kAhead + first) __builtin_prefetch(islands->element_at(pos - kAhead).stageStats.data());
        const IslandStatsSummary summary = SummarizeIsland(*islands, descendants, pos);
        // an island without actors is not stepped
        const int islandNumStages = summary.numStages;
        if (islandNumStages < 0) continue;
        TAVIK_ASSERT(islandNumStages == numStages, "Unexpected number of integration stages");
        block.maxIterations = std::max(block.maxIterations, summary.maxIterations);
        block.maxLineSearchIterations = std::max(block.maxLineSearchIterations, summary.maxLineSearchIterations);
        block.maxConsistencyRatio = std::max(block.maxConsistencyRatio, summary.maxConsistencyRatio);
        if (summary.numStages <= kMostStages) {
            for (int k = 0; k < summary.numStages; ++k) block.squaredResiduals += summary.squaredResiduals[size_t(k)];
            continue;
        }
        for (const StageSolverStats& stage : islands->element_at(pos).stageStats) {
            const double residual = stage.residualNorm;
            block.squaredResiduals += residual * residual;
        }
    }
    const std::size_t numStatuses = statuses != nullptr ? statuses->size() : 0;
    for (std::size_t pos = std::min(numStatuses, first + std::size_t(kStatsBlock)); pos-- > first;) {
        const ConvergenceStatus s = statuses->element_at(pos).stepStatus;
        block.status = WorseConvergence(block.status, s);
        if (s == ConvergenceStatus::NotConverged && block.far == entt::null) block.far = statuses->data()[pos];
        if (s == ConvergenceStatus::Diverged && block.diverged == entt::null) block.diverged = statuses->data()[pos];
    }
    return block;
}

// Why the actor's solve may need more iterations than it had, from what the actor is doing.
std::string FarFromConvergenceReason(const entt::registry& registry, entt::entity e) {
    if (e == entt::null) return "a sudden change, such as an impact or a target that jumps, can need more";
    const bool touching = FoundContact(registry, e);
    if (!touching) {
        if (registry.any_of<TagSoftActor, TagShellActor, TagRodActor>(e))
            return "its elements deform far within the step, as when it is released or struck, which can need more";
        return "a sudden change, such as a target that jumps or a stiff joint that swings fast, can need more";
    }
    std::string reason = registry.all_of<TagRigidActor>(e)
                             ? "it is in contact: a body landing on an edge, a corner or another body, or one whose "
                               "friction starts or stops a slide, can need more, as the penalty stiffens steeply with "
                               "depth"
                             : "it is in contact, and an impact, a contact that changes suddenly or a slide that "
                               "friction starts or stops can need more";
    const SolverParams* params = registry.ctx().find<CSimulationParams>();
    if (params == nullptr || params->experimentalEval.fittedSaturationHessian.contactFriction)
        reason += ", and the friction derivative is the fitted one, whose secant stiffness closes a slow slide's gap a "
                  "part at a time (clearing experimentalEval.fittedSaturationHessian.contactFriction takes the exact "
                  "one)";
    return reason;
}

// How the solve of the island of actor e (null: none) ended its last step: whether a stage's last
// Newton step came from a failed linear solve, and whether every stage would settle with more
// iterations (StageSolverStats).
struct FarSolve {
    bool failedLinearSolve = false;
    bool settles = true;
};

FarSolve FarSolveOf(const entt::registry& registry, entt::entity e) {
    FarSolve solve;
    const auto* member = e != entt::null ? registry.try_get<CIslandMemberInfo>(e) : nullptr;
    const auto* island = member != nullptr ? registry.try_get<CIslandSolverStats>(member->island) : nullptr;
    if (island == nullptr) return solve;
    for (const StageSolverStats& stage : island->stageStats) {
        solve.failedLinearSolve = solve.failedLinearSolve || stage.lastStepFromFailedLinearSolve;
        solve.settles = solve.settles && stage.settlesWithMoreIterations;
    }
    return solve;
}

// Kept in the registry context: whether the scene logged a solve that stopped far from convergence.
struct FarSolveLogged {
    bool logged = false;
};

// Kept in the registry context: whether the scene logged a body whose motion single precision
// does not resolve at its position.
struct UnresolvedMotionLogged {
    bool logged = false;
};

float Length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// Whether nothing but its own motion and gravity moves dynamic rigid body e (no contact, no
// constraint, no joint, no other member in its island, no held DoF).
bool MovesFreely(const entt::registry& registry, entt::entity e) {
    if (registry.all_of<TagArticulatedLinkActor>(e)) return false;
    // every rigid body has the held-DoF lists, mostly empty
    const auto* held = registry.try_get<CDirichletBC<float>>(e);
    if (held != nullptr && !(held->dofIndices.empty() && held->poseIndices.empty())) return false;
    const auto* given = registry.try_get<CDofPositionsBC>(e);
    if (given != nullptr && !(given->dofIndices.empty() && given->poseIndices.empty())) return false;
    if (FoundContact(registry, e)) return false;
    const auto* member = registry.try_get<CIslandMemberInfo>(e);
    const auto* island = member != nullptr ? registry.try_get<CIslandDescendants>(member->island) : nullptr;
    return island != nullptr && island->actors.size() == 1 && island->compoundActors.empty();
}

// Whether the step numbered `step` (from 1) looks for bodies it left where they were: a body too far
// from the origin for its steps stays where it is step after step, so the first steps, those
// numbered by a power of two and every 64th find it, and the pass over every body is seldom run.
bool LooksForStillBodies(uint64_t step) { return (step & (step - 1)) == 0 || step % 64 == 0; }

// The share of gravity's pull on a step's motion (g dt^2) that the rounding of a link's position may
// take (half a float unit at its distance from the origin), past which its fall is logged: a slider
// 100 m up fell 9% too far in 0.5 s at 1 ms (the bound 39%). A free box fell so 22% short before its
// velocity kept what the pose's rounding left out.
constexpr float kCoarsePullShare = 0.05f;

// The float unit of a position at `distance` from the origin (the largest of its coordinates).
float PositionUnit(float distance) {
    return std::nextafter(distance, std::numeric_limits<float>::infinity()) - distance;
}

// Logs, once per scene, a free rigid body that the step of `dt` left at the very position it began
// at, though its start velocity and gravity move it: a motion per step below single precision's
// resolution of its position (about 1.2e-7 of its distance from the origin) rounds to none. A body
// at the top of its flight, whose velocity gravity cancels within the step, is not such a body.
// Short of that, an articulated link under gravity so far out that the rounding of its position may
// take more than kCoarsePullShare of gravity's pull on a step is logged so too: its steps end
// Converged while its acceleration is that far off. A free body's velocity keeps what its pose's
// rounding left out of the move (CRigidRoundedMove), so its fall is not coarsened.
void LogUnresolvedMotion(entt::registry& registry, const char* scene, double dt) {
    UnresolvedMotionLogged* kept = registry.ctx().find<UnresolvedMotionLogged>();
    UnresolvedMotionLogged& state = kept != nullptr ? *kept : registry.ctx().emplace<UnresolvedMotionLogged>();
    if (state.logged || !LooksForStillBodies(registry.ctx().find<CSceneStepCounter>()->value)) return;
    const NdArray<float, 3>& gravity = registry.ctx().find<CSceneGravity>()->gravity;
    const float h = float(dt);
    const float pull = Length(gravity[0], gravity[1], gravity[2]) * h * h;
    const auto bodies = std::as_const(registry).view<TagRigidActor, CRigidState<TimeStep::Current>,
                                                     CRigidState<TimeStep::Previous>, CRigidVel<TimeStep::Previous>>(
        entt::exclude<TagStaticActor>);
    for (const entt::entity e : bodies) {
        const NdArray<float, 3>& x = bodies.get<CRigidState<TimeStep::Current>>(e).value.translation;
        const NdArray<float, 3>& x0 = bodies.get<CRigidState<TimeStep::Previous>>(e).value.translation;
        const float distance = std::max({std::abs(x[0]), std::abs(x[1]), std::abs(x[2])});
        const float unit = PositionUnit(distance);
        if (!(x[0] == x0[0] && x[1] == x0[1] && x[2] == x0[2])) {
            const float share = 0.5f * unit / pull;
            if (!(pull > 0 && share > kCoarsePullShare) || !registry.all_of<TagUseGravity>(e)) continue;
            // a link's joints hide none of its frame's rounding
            if (!registry.all_of<TagArticulatedLinkActor>(e)) continue;
            const auto* group = registry.try_get<CGroupMemberInfo>(e);
            TAVIK_LOG(LogChannel::Warning,
                      "Scene '%s': articulated actor %s moves %g m from the origin, where single precision "
                      "resolves a position to %.3g m, so a step of %g s may round off %.0f%% of what gravity adds "
                      "to its motion in a step (%.3g m), and its acceleration is as far off. Take longer steps or "
                      "keep bodies nearer the origin. Later such steps are not logged.",
                      scene, ActorLabel(registry, group != nullptr ? group->group : e).c_str(), double(distance),
                      double(unit), dt, double(100 * share), double(pull));
            state.logged = true;
            return;
        }
        const Simd<float, 4>& v0 = bodies.get<CRigidVel<TimeStep::Previous>>(e).value.vcom;
        const float g = registry.all_of<TagUseGravity>(e) ? 1.0f : 0.0f;
        // the velocity the step would end with, free: v0 + g h
        const float w[3] = {v0[0] + g * gravity[0] * h, v0[1] + g * gravity[1] * h, v0[2] + g * gravity[2] * h};
        const float speed = Length(w[0], w[1], w[2]);
        const float scale = Length(v0[0], v0[1], v0[2]) + g * Length(gravity[0], gravity[1], gravity[2]) * h;
        if (!(speed > 0 && speed >= 0.5f * scale) || !MovesFreely(registry, e)) continue;
        TAVIK_LOG(LogChannel::Warning,
                  "Scene '%s': a step of %g s left actor %s where it began, though nothing holds it and it moves "
                  "at %.3g m/s: its motion per step (%.3g m) is below single precision's resolution of its "
                  "position (%.3g m at %g m from the origin), so it does not move. Take longer steps or keep "
                  "bodies nearer the origin. Later such steps are not logged.",
                  scene, dt, ActorLabel(registry, e).c_str(), double(speed), double(speed * h), double(unit),
                  double(distance));
        state.logged = true;
        return;
    }
}

}  // namespace

void SceneImpl::UpdateSolverStats() {
    const auto method = static_cast<uint32_t>(_registry.ctx().find<CSimulationParams>()->integrationMethod);
    int numStages = 1;
    if (method < std::size(kNumStagesPerMethod))
        numStages = kNumStagesPerMethod[method];
    else
        TAVIK_CHECK(false, "Time integration method (%i) not supported.", static_cast<int>(method));

    SolverStats stats;
    float debugStats = 0;
    const entt::registry& registry = _registry;
    const auto* islands = registry.storage<CIslandSolverStats>();
    const auto* descendants = registry.storage<CIslandDescendants>();
    const auto* statuses = registry.storage<CConvergenceStatus>();
    const std::size_t count =
        std::max(islands != nullptr ? islands->size() : 0, statuses != nullptr ? statuses->size() : 0);
    SolverStatsScratch* kept = _registry.ctx().find<SolverStatsScratch>();
    std::vector<StatsBlock>& blocks = (kept != nullptr ? *kept : _registry.ctx().emplace<SolverStatsScratch>()).blocks;
    blocks.resize((count + kStatsBlock - 1) / kStatsBlock);
    // each island's stage list is a block of its own: the lists are read over the workers, the one
    // a few places on fetched meanwhile, and the blocks' figures summed here from the last
    ParallelForRange("SummarizeSolverStats", 0, isize(blocks),
                     LoopGrain{1, detail::kNoMaxChunk, MinBodiesToSpread(_registry) / kStatsBlock},
                     [&](int first, int last) {
                         for (int b = first; b < last; ++b)
                             blocks[size_t(b)] = SummarizeBlock(islands, descendants, statuses, size_t(b), numStages);
                     });
    // the first actors that ended NotConverged and Diverged, named by the warnings
    entt::entity far = entt::null;
    entt::entity diverged = entt::null;
    for (std::size_t b = blocks.size(); b-- > 0;) {
        const StatsBlock& block = blocks[b];
        stats.residualNorm += block.squaredResiduals;
        stats.maxNewtonIterations = std::max(stats.maxNewtonIterations, block.maxIterations);
        stats.maxLineSearchIterations = std::max(stats.maxLineSearchIterations, block.maxLineSearchIterations);
        debugStats = std::max(debugStats, block.maxConsistencyRatio);
        stats.convergenceStatus = WorseConvergence(stats.convergenceStatus, block.status);
        if (far == entt::null) far = block.far;
        if (diverged == entt::null) diverged = block.diverged;
    }
    stats.residualNorm = std::sqrt(stats.residualNorm / numStages);
    if (stats.convergenceStatus == ConvergenceStatus::Diverged) {
        if (_stepsDiverged == 0) {
            const SolverParams& params = *_registry.ctx().find<CSimulationParams>();
            TAVIK_LOG(LogChannel::Warning,
                      "Scene '%s': the Newton solve diverged (residual %.3e): actor %s's residual grew past "
                      "nonLinearSolver.relDivTol (%g) times its first one or past absDivTol (%g), so this step's "
                      "motion is wrong. Look for bodies that met deep inside each other (a body that moves more than "
                      "half a wall's thickness in one step passes into it, see ContactParams) or a stiffness the "
                      "step cannot follow, and take smaller steps. Later diverged steps are not logged.",
                      GetName(), stats.residualNorm, ActorLabel(registry, diverged).c_str(),
                      double(params.nonLinearSolver.relDivTol), double(params.nonLinearSolver.absDivTol));
        }
        ++_stepsDiverged;
    }
    if (stats.convergenceStatus == ConvergenceStatus::NotConverged) {
        // a turn past the bound and a roll past friction have their own warnings, and leave this one
        // to the first far solve
        FarSolveLogged* kept = _registry.ctx().find<FarSolveLogged>();
        bool& farLogged = (kept != nullptr ? *kept : _registry.ctx().emplace<FarSolveLogged>()).logged;
        if (!farLogged && !TurnedPastBound(registry, far) && !RolledPastFriction(registry, far)) {
            farLogged = true;
            const std::string actor = ActorLabel(registry, far);
            const int maxIter = _registry.ctx().find<CSimulationParams>()->nonLinearSolver.maxIter;
            const FarSolve solve = FarSolveOf(registry, far);
            // the advice follows how the solve stopped: more iterations help only a solve that used
            // them all and was still gaining
            if (solve.failedLinearSolve)
                TAVIK_LOG(LogChannel::Warning,
                          "Scene '%s': the Newton solve stopped far from convergence (residual %.3e): actor %s still "
                          "had a residual over ten times its tolerance after a Newton step that came from a failed "
                          "linear solve (%s), so this step's motion may be plainly wrong; take smaller steps. Later "
                          "such steps are counted in SolverStats::stepsNotConverged, not logged.",
                          GetName(), stats.residualNorm, actor.c_str(), FarFromConvergenceReason(registry, far).c_str());
            else if (solve.settles)
                TAVIK_LOG(LogChannel::Warning,
                          "Scene '%s': the Newton solve stopped far from convergence (residual %.3e): actor %s still "
                          "had a residual over ten times its tolerance after %d iterations (%s), so this step's "
                          "motion may be plainly wrong; raise nonLinearSolver.maxIter (now %d). Later such steps are "
                          "counted in SolverStats::stepsNotConverged, not logged.",
                          GetName(), stats.residualNorm, actor.c_str(), maxIter,
                          FarFromConvergenceReason(registry, far).c_str(), maxIter);
            else
                TAVIK_LOG(LogChannel::Warning,
                          "Scene '%s': the Newton solve stopped far from convergence (residual %.3e): actor %s still "
                          "had a residual over ten times its tolerance when its solve stopped gaining on it, so more "
                          "iterations do not settle this step (nonLinearSolver.maxIter is %d); its motion is the last "
                          "iterate's, which the residual can leave close to right (the rounding of stiff contact or "
                          "joint forces) or not: check it, or take smaller steps. Later such steps are counted in "
                          "SolverStats::stepsNotConverged, not logged.",
                          GetName(), stats.residualNorm, actor.c_str(), maxIter);
        }
        ++_stepsNotConverged;
    }
    stats.stepsNotConverged = _stepsNotConverged;
    _solverStats = stats;
    _debugStats = debugStats;
}

}  // namespace tavik
