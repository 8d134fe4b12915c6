// The scene's actor creation frame, actor lookup and destruction, and the islands switch.
#include <scene/tavik_scene.h>
#include <world/tavik_skinned_components.h>
#include <world/tavik_actor_checks.h>

#include <actor/tavik_actor.h>
#include <world/tavik_common_components.h>
#include <constraint/tavik_compound.h>
#include <constraint/tavik_constraint.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <scene/tavik_context.h>
#include <world/tavik_differentiable_components.h>
#include <rigid/tavik_rigid_creation.h>
#include <shape/tavik_shape.h>
#include <rod/tavik_rod_init.h>
#include <rom/tavik_soft_rom_init.h>
#include <scene/tavik_rom_actor_gate.h>
#include <shell/tavik_shell_init.h>
#include <soft/tavik_soft_init.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>

#include <tavik/contact_params.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <typeinfo>
#include <vector>

namespace tavik {

// Discards logged entities newest first until the log is back to _start entries. With _start at 3
// and five entries, the entries at 4 and 3 go and the first three stay for whatever creation
// encloses this one.
void SceneImpl::CreationScope::Undo() {
    std::vector<entt::entity>& log = *_scene._creationLog;
    while (log.size() > _start) {
        const entt::entity e = log.back();
        // The entry leaves the log before the entity is discarded, so each pass shortens the log
        // by the entry it handles.
        log.pop_back();
        _scene.DiscardCreatedEntity(e);
    }
}

// Entities that a failed creation must take back have to be made here. Islands come straight from
// _registry.create() and are not logged, which works because they are made only once no later step
// can call Undo.
entt::entity SceneImpl::CreateEntity() {
    const entt::entity e = _registry.create();
    if (_creationLog != nullptr) _creationLog->push_back(e);
    return e;
}

// A handle carries the scene id in its upper 32 bits and the entity in its lower 32. In scene 3,
// 0x0000000300000007 resolves to entity value 7, while in scene 2 the same handle logs a warning
// and gives null. A zero handle and an entity that is no longer valid both give null without a
// warning.
entt::entity SceneImpl::ResolveHandle(uint64_t value, const char* kind, const char* object,
                                      const char* foreignWarning) const {
    if (value == 0) return entt::null;
    // a scene id past 32 bits cannot appear in the upper half of any handle
    if (_handle.value == 0 || _handle.value > 0xFFFFFFFF || (value >> 32) != _handle.value) {
        if (scene_ids::IsOfAnotherContext(value >> 32, _handle.value))
            TAVIK_LOG(LogChannel::Warning, "%s", scene_ids::ForeignContextMessage(kind, value, object).c_str());
        else
            TAVIK_LOG(LogChannel::Warning, "%s", foreignWarning);
        return entt::null;
    }
    // The cast to 32 bits drops the scene id. The entity value includes its version, so a handle
    // to a destroyed entity fails valid() even if its index is in use again.
    const auto e = static_cast<entt::entity>(static_cast<uint32_t>(value));
    return _registry.valid(e) ? e : entt::entity{entt::null};
}

// Shared frame for actor kinds that supply an initialize step. Gate, earlier error and room are
// tested before an entity exists, so those refusals need no undo; after that, only initialize can
// fail, and Undo takes the entity back. The island is made once initialize has succeeded.
Actor* SceneImpl::CreateActorImpl(const ActorKindCreation& kind, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("An actor creator", error);
    if (!entry) return nullptr;
    // the actor and its island, or the island its compound will hold
    if (!error.IsOK() || !HasRoomFor(kActorEntities, error)) return nullptr;
    CreationScope scope(*this);
    const entt::entity e = CreateEntity();
    const ActorHandle handle = MakeHandle<ActorHandle>(_handle, e);
    // Exactly one of the two emplaces runs for a kind: here when its initialize step is to find
    // the actor object in place, or after initialize otherwise. In the second case a failed entity
    // may have no CActorInterface, which DiscardCreatedEntity allows for.
    if (kind.actorObjectFirst) _registry.emplace<CActorInterface>(e, CreateActorInterface(_registry, e, this));
    kind.initialize(_registry, e, error);
    if (!error.IsOK()) {
        scope.Undo();
        return nullptr;
    }
    if (!kind.actorObjectFirst) _registry.emplace<CActorInterface>(e, CreateActorInterface(_registry, e, this));
    // A kind without its own island passes entt::null, which CompleteActors skips.
    const entt::entity island = kind.ownIsland ? _registry.create() : entt::entity{entt::null};
    CompleteActors(Span<const entt::entity>(&e, 1), Span<const entt::entity>(&island, 1));
    return GetActor(handle);
}

// The two spans run in parallel: islands[i] is the island of actors[i], or entt::null for an actor
// without one, such as a static rigid actor. TagFullyInitialized is given only after the actors
// have joined their islands.
void SceneImpl::CompleteActors(Span<const entt::entity> actors, Span<const entt::entity> islands) {
    for (const entt::entity e : actors) _registry.emplace<TagCountedActor>(e);
    island::EmplaceIslands(_registry, islands);
    for (size_t i = 0; i < actors.size(); ++i)
        if (islands[i] != entt::null) island::AddActor(_registry, islands[i], actors[i]);
    for (size_t i = 0; i < actors.size(); ++i) {
        if (islands[i] != entt::null) _registry.emplace<TagFullyInitialized>(islands[i]);
        _registry.emplace<TagFullyInitialized>(actors[i]);
    }
    // Validation runs last because it requires TagFullyInitialized, which the loop above has just
    // added.
    for (const entt::entity e : actors) ValidateNewActorComposition(e);
}

Actor* SceneImpl::CreateRigidActor(RigidActorParams const& params, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::CreateRigidActor", error);
    if (!entry) return nullptr;
    if (!error.IsOK()) return nullptr;
    std::shared_ptr<const Shape> shape = _context->GetShapeSharedPtr(params.shape, error);
    // This covers a null shape that came back without an error; one set by the lookup came first
    // and stays reported.
    if (shape == nullptr) error.SetFirstError("Invalid ShapeHandle", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    return CreateRigidActorImpl(params, false, true, std::move(shape), error);
}

// The test is whether a velocity was given, not its size, so an explicit zero velocity on a static
// actor or a link is refused too. The result is the state of the error, so an error set before the
// call also gives false.
bool SceneImpl::CheckRigidActorParams(RigidActorParams const& params, bool isArticulatedLink, Error& error) const {
    if ((params.isStatic || isArticulatedLink) && params.linearVelocity.has_value())
        error.SetFirstError("Static actors and articulated links do not allow initial velocity", __FILE__, __LINE__);
    if ((params.isStatic || isArticulatedLink) && params.angularVelocity.has_value())
        error.SetFirstError("Static actors and articulated links do not allow initial velocity", __FILE__, __LINE__);
    ValidateTransform(params.worldFromLocal, "RigidActorParams.worldFromLocal", error);
    return error.IsOK();
}

Actor* SceneImpl::CreateRigidActorImpl(RigidActorParams const& params, bool isArticulatedLink, bool useContact,
                                       std::shared_ptr<const Shape> shape, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("A rigid actor creator", error);
    if (!entry) return nullptr;
    if (!error.IsOK() || !CheckRigidActorParams(params, isArticulatedLink, error)) return nullptr;
    RigidActorPlan plan;
    // The result is not tested here. A plan that fails still goes on to CreatePlannedRigidActors,
    // which makes its entity, undoes it and leaves the actor null.
    PlanRigidActor(params, useContact, std::move(shape), plan, error);
    Actor* actor = nullptr;
    if (!HasRoomFor(EntitiesOf(Span<const RigidActorPlan>(&plan, 1)), error)) return nullptr;
    CreatePlannedRigidActors(Span<RigidActorPlan>(&plan, 1), isArticulatedLink, Span<Actor*>(&actor, 1));
    return actor;
}

// Counts the entities a set of plans will need at its peak. A complete moving actor, a complete
// static one and a failed plan give kActorEntities + 1 + 1, since the last two have no island.
int64_t SceneImpl::EntitiesOf(Span<const RigidActorPlan> plans) {
    int64_t entities = 0;
    // a failed plan's entity is made and undone
    for (const RigidActorPlan& plan : plans)
        entities += plan.end == RigidCreationStep::Complete && !plan.params->isStatic ? kActorEntities : 1;
    return entities;
}

// Plans the actors in order up to the first failure, then creates the planned ones in one batch.
// With five params where index 2 fails in PlanRigidActor, count is 2 and made is 3: actors 0 and 1
// are created, then the third is made and undone. If index 2 fails on its shape or its checks
// instead, made is 2 and no entity is spent on it.
void SceneImpl::CreateRigidActors(Span<const RigidActorParams> params, std::vector<Actor*>& created, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("A rigid actor creator", error);
    if (!entry) return;
    if (!error.IsOK()) return;
    std::vector<RigidActorPlan> plans(params.size());
    size_t count = 0;
    bool entityless = false;  // the failure came before the failing actor's entity would exist
    for (; count < params.size(); ++count) {
        std::shared_ptr<const Shape> shape = _context->GetShapeSharedPtr(params[count].shape, error);
        if (shape == nullptr) error.SetFirstError("Invalid ShapeHandle", __FILE__, __LINE__);
        // The parameter check runs only when the shape was found, and either failure marks the
        // actor as one that never gets an entity.
        entityless = !error.IsOK() || !CheckRigidActorParams(params[count], false, error);
        if (entityless || !PlanRigidActor(params[count], true, std::move(shape), plans[count], error)) break;
    }
    // the actors before the failing one exist before its own undone creation, as one by one; a
    // batch without room for them all makes none
    const size_t made = count == params.size() || entityless ? count : count + 1;
    // Room is tested before `created` grows, so a refusal leaves the caller's vector as it was.
    if (!HasRoomFor(EntitiesOf(Span<const RigidActorPlan>(plans.data(), made)), error)) return;
    const size_t first = created.size();
    // New actors are appended after what the caller already holds. The start is kept as an index
    // because the resize can move the vector's storage.
    created.resize(first + count);
    CreatePlannedRigidActors(Span<RigidActorPlan>(plans.data(), count), false,
                             Span<Actor*>(created.data() + first, count));
    // Past this point only a failure inside PlanRigidActor remains.
    if (count == params.size() || entityless) return;
    Actor* failed = nullptr;
    // A failed plan may not share a call with complete ones, so it runs alone. `failed` only
    // provides the output slot and comes back null.
    CreatePlannedRigidActors(Span<RigidActorPlan>(&plans[count], 1), false, Span<Actor*>(&failed, 1));
}

// Creates either a batch of complete plans or a single failed one; the first plan decides which.
// The batch order matters: all entities, then all actor objects, then one InitRigidActor call over
// the whole set, then completion.
void SceneImpl::CreatePlannedRigidActors(Span<RigidActorPlan> plans, bool isArticulatedLink, Span<Actor*> out) {
    if (plans.empty()) return;
    const bool complete = plans[0].end == RigidCreationStep::Complete;
    TAVIK_ASSERT(complete || plans.size() == 1, "A failed plan is created alone");
    CreationScope scope(*this);
    std::vector<entt::entity> actors(plans.size()), islands(plans.size(), entt::null);
    for (size_t i = 0; i < plans.size(); ++i) {
        actors[i] = CreateEntity();
        // Actor and island are made in turn, the same order in which CreateActorImpl makes them
        // for one actor. A static actor keeps entt::null, and a failed plan gets no island, so
        // Undo has none to miss.
        if (complete && !plans[i].params->isStatic) islands[i] = _registry.create();
    }
    // The actor object goes in before InitRigidActor, so an entity undone after a failed step is
    // recognised as an actor by DiscardCreatedEntity and leaves through DestroyActorEntity.
    for (const entt::entity e : actors) _registry.emplace<CActorInterface>(e, CreateActorInterface(_registry, e, this));
    InitRigidActor(_registry, actors, plans);
    if (!complete) {
        scope.Undo();
        out[0] = nullptr;
        return;
    }
    // The tag in the registry's context switches this on for the whole scene. Static actors are
    // passed over.
    if (_registry.ctx().contains<TagDifferentiableScene>())
        for (size_t i = 0; i < plans.size(); ++i)
            if (!plans[i].params->isStatic) InitDifferentiableRigidActor(_registry, actors[i], isArticulatedLink);
    CompleteActors(actors, islands);
    // the entities were made above in this scene, under its gate: no handle to resolve
    for (size_t i = 0; i < plans.size(); ++i) out[i] = _registry.get<CActorInterface>(actors[i]).actor.get();
}

// Forwards with default experimental parameters, so both public ways of making a soft actor share
// one path. That path enters the gate again while this entry is held, so the gate has to accept
// nested entries.
Actor* SceneImpl::CreateSoftActor(SoftActorParams const& params, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::CreateSoftActor", error);
    if (!entry) return nullptr;
    return experimental::CreateSoftActor(this, params, experimental::ExperimentalSoftActorParams{}, error);
}

Actor* SceneImpl::CreateSoftActorImpl(SoftActorParams const& params,
                                      experimental::ExperimentalSoftActorParams const& experimentalParams,
                                      bool isSkinnedPart, std::shared_ptr<const TetrahedralMeshShape> shape,
                                      Error& error) {
    // both refusals come before the test for an earlier error, which, being first, stays reported
    if (experimentalParams.rom.has_value() && !scene::RomActorCreationEnabled())
        error.SetFirstError(
            "ROM actor creation is not supported in this build. To enable, define TAVIK_ENABLE_ROM_ACTORS=1", __FILE__,
            __LINE__);
    if (experimentalParams.zaduZuruShape.value != 0)
        error.SetFirstError(
            "Zadu Zuru actor creation is not supported in this build. To enable, define "
            "TAVIK_ENABLE_DEEP_FLOW_ACTORS=1",
            __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    if (!ValidateTransform(params.worldFromLocal, "SoftActorParams.worldFromLocal", error)) return nullptr;
    ActorKindCreation kind;
    // The lambda captures by reference, which holds because CreateActorImpl runs it before
    // returning. isSkinnedPart is passed twice, once negated, so exactly one of those two flags is
    // true.
    kind.initialize = [&](entt::registry& registry, entt::entity e, Error& initError) {
        InitSoftActor(registry, e, params, experimentalParams, !isSkinnedPart, isSkinnedPart, shape, nullptr,
                      initError);
        if (experimentalParams.rom.has_value())
            rom::InitSoftActorRom(registry, e, *experimentalParams.rom, shape, nullptr, isSkinnedPart, initError);
    };
    return CreateActorImpl(kind, error);
}

// An earlier error or a bad transform is refused before CreateActorImpl makes an entity, so
// nothing has to be undone for them. Failures inside InitShellActor are undone there.
Actor* SceneImpl::CreateShellActorImpl(experimental::ShellActorParams const& params,
                                       std::shared_ptr<const TriangularMeshShape> shape, Error& error) {
    if (!error.IsOK()) return nullptr;
    if (!ValidateTransform(params.worldFromLocal, "ShellActorParams.worldFromLocal", error)) return nullptr;
    ActorKindCreation kind;
    kind.initialize = [&](entt::registry& registry, entt::entity e, Error& initError) {
        InitShellActor(registry, e, params, shape, initError);
    };
    return CreateActorImpl(kind, error);
}

Actor* SceneImpl::CreateRodActorImpl(experimental::RodActorParams const& params,
                                     std::shared_ptr<const PolylineShape> shape, Error& error) {
    if (!error.IsOK()) return nullptr;
    if (!ValidateTransform(params.worldFromLocal, "RodActorParams.worldFromLocal", error)) return nullptr;
    ActorKindCreation kind;
    // As with shells, the captured references only need to last until CreateActorImpl returns.
    kind.initialize = [&](entt::registry& registry, entt::entity e, Error& initError) {
        InitRodActor(registry, e, params, shape, initError);
    };
    return CreateActorImpl(kind, error);
}

void SceneImpl::ForEachActor(std::function<void(Actor*)> const& function) {
    const SceneGate::Entry entry = _gate.Enter("Scene::ForEachActor");
    if (!entry) return;
    WalkActors(function);
}

// Hands over the packed actor storage as contiguous runs, one per page, from the last page to the
// first. If kPage were 1024, 2500 actors would give runs starting at 2048 (452 long), 1024 and 0
// (1024 each). Within a run the pointer goes upwards, so callers that want last-to-first order
// must read the run backwards.
template <typename F>
inline void SceneImpl::WalkActorRuns(const F& function) const {
    // page by page from the last: no entity's packed position needs looking up
    const auto* actors = _registry.storage<CActorInterface>();
    // On a const registry the storage pointer is null until a first CActorInterface has been
    // added, so a scene without actors ends here.
    if (actors == nullptr) return;
    constexpr size_t kPage = entt::value_storage::page_size;
    for (size_t end = actors->size(); end > 0;) {
        // Rounds down to the start of the page holding the last element still to visit. Using end
        // - 1 keeps a full page whole: with a page of 1024, an end of 2048 gives 1024 and not
        // 2048.
        const size_t first = (end - 1) / kPage * kPage;
        function(&actors->element_at(first), end - first);
        end = first;
    }
}

template <typename F>
void SceneImpl::WalkActors(const F& function) {
    WalkActorRuns([&function](const CActorInterface* run, size_t count) {
        // Reading each run backwards makes the whole walk go from the last packed actor to the
        // first. The decrement sits in the test so the unsigned index stops at zero without
        // wrapping.
        for (size_t pos = count; pos-- > 0;) function(run[pos].actor.get());
    });
}

void SceneImpl::ForEachActor(std::function<void(Actor const*)> const& function) const {
    const SceneGate::Entry entry = _gate.Enter("Scene::ForEachActor");
    if (!entry) return;
    // Reuses the non-const walk, which enters the gate a second time; the callback still sees
    // const actors only.
    const_cast<SceneImpl*>(this)->ForEachActor([&function](Actor* actor) { function(actor); });
}

// Fills `out` in the same order as ForEachActor: actors packed at 0, 1, 2 come out as 2, 1, 0. The
// span must have exactly _numActors elements; any other size is an error and nothing is written.
template <typename A>
void SceneImpl::CopyActors(Span<A*> out, Error& error) const {
    const SceneGate::Entry entry = _gate.Read("Scene::GetActors", error);
    if (!entry) return;
    if (!error.IsOK()) return;
    if (out.size() != size_t(_numActors)) {
        error.SetFirstError("Output array must be the correct size", __FILE__, __LINE__);
        return;
    }
    size_t i = 0;
    WalkActorRuns([&](const CActorInterface* run, size_t count) {
        // The size of `out` comes from the actor count, while the walk follows CActorInterface,
        // which an actor gets before TagCountedActor. The min keeps writes inside `out` if the two
        // differ.
        const size_t copied = std::min(count, out.size() - i);
        for (size_t k = 0; k < copied; ++k) out[i + k] = run[count - 1 - k].actor.get();
        i += copied;
    });
}

void SceneImpl::GetActors(Span<Actor*> out, Error& error) { CopyActors(out, error); }

void SceneImpl::GetActors(Span<Actor const*> out, Error& error) const { CopyActors(out, error); }

// Null covers a refused gate, a zero, foreign or outdated handle, and a valid entity that is not
// an actor, such as an island.
Actor* SceneImpl::GetActor(ActorHandle handle) {
    const SceneGate::Entry entry = _gate.Read("Scene::GetActor");
    if (!entry) return nullptr;
    const entt::entity e =
        ResolveHandle(handle.value, "ActorHandle", "an actor",
                      "Ignoring attempt to get an actor using an ActorHandle from a different scene.");
    if (e == entt::null) return nullptr;
    const CActorInterface* owner = _registry.try_get<CActorInterface>(e);
    return owner != nullptr ? owner->actor.get() : nullptr;
}

const Actor* SceneImpl::GetActor(ActorHandle handle) const { return const_cast<SceneImpl*>(this)->GetActor(handle); }

void SceneImpl::DestroyActor(ActorHandle handle) {
    const SceneGate::Entry entry = _gate.Enter("Scene::DestroyActor");
    if (!entry) return;
    const entt::entity e = ResolveHandle(
        handle.value, "ActorHandle", "an actor", "Ignoring attempt to destroy an actor using an ActorHandle from a different scene.");
    // The entity may be valid and still not be an actor, so GetActor is asked as well; in that
    // case the call does nothing.
    if (e == entt::null || GetActor(handle) == nullptr) return;
    TAVIK_ASSERT((!_registry.any_of<TagCompoundActor>(e) && !_registry.any_of<CGroupMembers>(e)) ||
                     _registry.all_of<TagArticulatedActor>(e),
                 "Non-articulated compounds must not be accessible through the public API.");
    // A link is refused only while it still has its CGroupMemberInfo.
    // DestroyAllItemsInArticulatedActor relies on this and removes that component before it sends
    // the links through here.
    if (_registry.all_of<TagArticulatedLinkActor, CGroupMemberInfo>(e)) {
        TAVIK_LOG(LogChannel::Warning,
                  "Articulated links cannot be destroyed individually. Please destroy the entire articulated actor "
                  "instead.");
        return;
    }
    DestroyActorEntity(e);
}

// Takes an actor apart in dependency order: blended sources, constraints, group membership, an
// articulated actor's own links, contact filter, island, and last the entity. Each earlier step
// reads components that would be gone after _registry.destroy.
void SceneImpl::DestroyActorEntity(entt::entity e) {
    // a blended actor's sources go first: they would be left skinned to nothing
    if (const auto* composition = _registry.try_get<CBlendedComposition>(e)) {
        // Copied because destroying the sources changes the registry in which the composition
        // lives.
        const std::vector<ActorHandle> sources = composition->sourceHandles;
        for (const ActorHandle source : sources) DestroyActor(source);
    }
    // the actor count follows TagCountedActor, which goes with the entity
    if (const CConstraintMemberInfo* member = _registry.try_get<CConstraintMemberInfo>(e)) {
        // a copy: each destruction edits the list
        const std::vector<entt::entity> constraints = member->constraints;
        for (entt::entity c : constraints) DestroyConstraintEntity(c);
    }
    if (const CGroupMemberInfo* group = _registry.try_get<CGroupMemberInfo>(e)) {
        ErrorAssert error;
        RemoveActorFromCompound(_registry, group->group, e, error);
    }
    if (_registry.all_of<TagArticulatedActor>(e)) DestroyAllItemsInArticulatedActor(e);
    _registry.ctx().find<CContactFilterTable>()->RemoveEntity(e);
    // An actor undone early in its creation may not have CActorInfo yet, and is then not taken out
    // of an island.
    if (_registry.all_of<CActorInfo>(e)) island::RemoveActor(_registry, e);
    _registry.destroy(e);
}

// Empties an articulated actor but leaves its own entity for the caller to destroy. Both member
// lists are copied first, because the steps below change the originals.
void SceneImpl::DestroyAllItemsInArticulatedActor(entt::entity e) {
    TAVIK_ASSERT(_registry.valid(e) && _registry.all_of<TagArticulatedActor>(e), "Not a valid articulated actor.");
    CGroupMembers* group = _registry.try_get<CGroupMembers>(e);
    if (group == nullptr) return;
    const std::vector<entt::entity> links(group->actors.begin(), group->actors.end());
    const std::vector<entt::entity> constraints(group->constraints.begin(), group->constraints.end());
    for (entt::entity c : constraints) DestroyConstraintEntity(c);
    // The group is fetched again because destroying the constraints may have changed the component
    // storage. Clearing the list here means no link has to be removed from it one at a time.
    _registry.get<CGroupMembers>(e).actors.resize(0);
    // Without the membership, DestroyActorEntity also skips RemoveActorFromCompound, which would
    // otherwise look for the link in a list that is already empty.
    for (entt::entity link : links) _registry.remove<CGroupMemberInfo>(link);
    // out of the group, each link passes DestroyActor's link test
    for (entt::entity link : links) DestroyActor(MakeHandle<ActorHandle>(_handle, link));
}

// Undoes one logged entity at whatever stage its creation stopped. Finished constraints and
// anything already recognisable as an actor go through the normal destruction; unfinished
// constraints and bare entities are simply destroyed.
void SceneImpl::DiscardCreatedEntity(entt::entity e) {
    // An earlier discard can already have taken this entity along, as when an articulated actor
    // destroys its links.
    if (!_registry.valid(e)) return;
    if (_registry.all_of<CConstraintInterface>(e)) {
        // an unfinished constraint is in no actor's list yet and was never counted
        if (_registry.all_of<TagFullyInitialized>(e))
            DestroyConstraintEntity(e);
        else
            _registry.destroy(e);
        return;
    }
    // With neither component, the entity has not become an actor yet, so there is no island,
    // filter or group to leave.
    if (!_registry.any_of<CActorInterface, CActorInfo>(e)) {
        _registry.destroy(e);
        return;
    }
    // a link still in the articulated actor being undone leaves it as DestroyAllItemsInArticulatedActor does
    if (const CGroupMemberInfo* member = _registry.try_get<CGroupMemberInfo>(e);
        member != nullptr && _registry.all_of<TagArticulatedActor>(member->group)) {
        DynamicArray<entt::entity>& links = _registry.get<CGroupMembers>(member->group).actors;
        // std::remove closes the gap and keeps the order of the rest: taking b out of {a, b, c}
        // leaves {a, c}, and the resize drops the leftover tail.
        entt::entity* last = std::remove(links.begin(), links.end(), e);
        links.resize(static_cast<size_t>(last - links.begin()));
        // With the membership gone, DestroyActorEntity does not call RemoveActorFromCompound for a
        // link that has already left the list.
        _registry.remove<CGroupMemberInfo>(e);
    }
    DestroyActorEntity(e);
}

// Checks that a finished actor has the components its tags imply. The body exists only with
// TAVIK_ENABLE_CHECKS, so nothing may depend on it having run.
void SceneImpl::ValidateNewActorComposition([[maybe_unused]] entt::entity e) const {
#if TAVIK_ENABLE_CHECKS
    const char* const missing = "Missing required component";
    // A failed condition traps only if OnAssertionFailure returns true; otherwise the remaining
    // checks still run.
    auto require = [](bool holds, const char* expression, const char* message) {
        if (!holds && OnAssertionFailure(__FILE__, __LINE__, expression, message)) __builtin_trap();
    };
    require(_registry.valid(e), "_registry.valid(e)", "");
    require(_registry.all_of<CActorInfo>(e), "_registry.all_of<CActorInfo>(e)", missing);
    require(_registry.all_of<TagFullyInitialized>(e), "_registry.all_of<TagFullyInitialized>(e)", missing);
    // Written as an implication: an actor without CActorSnle passes whatever else it has.
    require(!_registry.all_of<CActorSnle>(e) || _registry.all_of<CActorConvergenceWeights>(e),
            "!_registry.all_of<CActorSnle>(e) || _registry.all_of<CActorConvergenceWeights>(e)",
            "Actors with CActorSnle must also have CActorConvergenceWeights, even if useInSolver = false at "
            "initialization.");
    const CColliderInfo* collider = _registry.try_get<CColliderInfo>(e);
    const bool colliding = collider != nullptr && collider->type != ColliderType::None;
    const bool usesContact = _registry.all_of<TagUseContact>(e);
    // A static actor with a collider needs bounds, layer and contact parameters too, although it
    // may not have TagUseContact. That is why the two conditions are joined here and the
    // contact-only checks stand apart below.
    if (colliding || usesContact) {
        require(_registry.all_of<CBoundingVolume<TimeStep::Previous>>(e),
                "_registry.all_of<CBoundingVolume<TimeStep::Previous>>(e)", missing);
        require(_registry.all_of<CBoundingVolume<TimeStep::Current>>(e),
                "_registry.all_of<CBoundingVolume<TimeStep::Current>>(e)", missing);
        require(_registry.all_of<CContactLayer>(e), "_registry.all_of<CContactLayer>(e)", missing);
        require(_registry.all_of<ContactParams>(e), "_registry.all_of<CContactParams>(e)", missing);
    }
    if (usesContact) {
        require(!_registry.any_of<TagStaticActor>(e), "!_registry.any_of<TagStaticActor>(e)",
                "Static actor should not have TagUseContact");
        require(_registry.all_of<CConservativeStepBounds>(e), "_registry.all_of<CConservativeStepBounds>(e)", missing);
        require(_registry.all_of<CPotentialColliders<ContactType::Async>>(e),
                "_registry.all_of<CPotentialColliders<ContactType::Async>>(e)", missing);
        require(_registry.all_of<CPotentialColliders<ContactType::Sync>>(e),
                "_registry.all_of<CPotentialColliders<ContactType::Sync>>(e)", missing);
    }
    // A compound that is not articulated is exempt from the convergence status, as static actors
    // are; an articulated actor is a compound that still needs it.
    const bool plainCompound = _registry.all_of<TagCompoundActor>(e) && !_registry.all_of<TagArticulatedActor>(e);
    if (!_registry.all_of<TagStaticActor>(e) && !plainCompound)
        require(_registry.all_of<CConvergenceStatus>(e), "_registry.all_of<CConvergenceStatus>(e)",
                "Missing required CConvergenceStatus component.");
#endif
}

bool SceneImpl::GetForceSingleIsland() const {
    const SceneGate::Entry entry = _gate.Read("Scene::GetForceSingleIsland");
    // A refused read also gives false, so callers cannot tell it from the switch being off.
    if (!entry) return false;
    return island::GetForceSingleIsland(_registry);
}

void SceneImpl::SetForceSingleIsland(bool forceSingleIsland) {
    const SceneGate::Entry entry = _gate.Enter("Scene::SetForceSingleIsland");
    if (!entry) return;
    island::SetForceSingleIsland(_registry, forceSingleIsland);
}

}  // namespace tavik

namespace tavik::experimental {

// Resolves the scene and shape for both public soft actor calls, then passes a typed shape to
// CreateSoftActorImpl. A missing shape and one of another type both end in an error before an
// entity is made.
Actor* CreateSoftActor(Scene* scene, SoftActorParams const& params, ExperimentalSoftActorParams const& experimentalParams,
                       Error& error) {
    const SceneGate::Entry entry = EnterScene(scene, "experimental::CreateSoftActor", error);
    if (scene == nullptr) {
        error.SetFirstError("Invalid scene", __FILE__, __LINE__);
        return nullptr;
    }
    if (!error.IsOK()) return nullptr;
    auto* impl = CheckedCast<SceneImpl*>(scene);
    auto* context = CheckedCast<ContextImpl*>(scene->GetContext());
    if (impl == nullptr || context == nullptr) return nullptr;
    // the exact class: a subclass of the tetrahedral shape would not qualify
    std::shared_ptr<const Shape> shape = context->GetShapeSharedPtr(params.shape, error);
    std::shared_ptr<const TetrahedralMeshShape> tetrahedral;
    // typeid on the dereferenced pointer gives the object's dynamic type, and on a null pointer it
    // would throw, so the null test must come first.
    if (Shape const* raw = shape.get(); raw != nullptr && typeid(*raw) == typeid(TetrahedralMeshShape))
        tetrahedral = std::static_pointer_cast<const TetrahedralMeshShape>(shape);
    if (tetrahedral == nullptr)
        error.SetFirstError("Cannot create actor. Requires a TetrahedralMeshShape.", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    // The false marks an actor that stands on its own and is not a skinned part of another.
    return impl->CreateSoftActorImpl(params, experimentalParams, false, std::move(tetrahedral), error);
}

}  // namespace tavik::experimental
