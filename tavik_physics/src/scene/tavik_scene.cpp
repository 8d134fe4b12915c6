/*
 * Builds and tears down a scene around its entity registry and implements its settings, contact
 * switches and step callbacks. Scene-wide values such as gravity, time, solver parameters and the
 * contact filter table live in the registry's context, where the constructor places them and the
 * methods look them up. Public calls mostly take a gate entry first and return a default when it
 * is refused. Contact is stored as disabled directed pairs, and callback handles carry the scene,
 * the callback type and a number, which is how cancelling finds the right set.
 */
#include <scene/tavik_scene.h>

#include <actor/tavik_actor.h>
#include <actor/tavik_actor_articulated.h>
#include <debug_draw/tavik_debug_draw_systems.h>
#include <world/tavik_query_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <constraint/tavik_constraint.h>
#include <recording/tavik_scene_recorder.h>
#include <contact/tavik_contact_filter.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene_debugger.h>
#include <scene/tavik_solver_params_check.h>
#include <step/tavik_step_size.h>
#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_scene_ids.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/log.h>

#include <cmath>
#include <memory>
#include <utility>

namespace tavik {

namespace {

// Kept on entity 0 for the scene's whole life, so that no actor or constraint ever gets entity 0.
class ZeroEntityWatchdog {
public:
    // Runs when entity 0 or its component is destroyed. Only the scene's destructor raises the
    // flag, so removal at an earlier time trips the assertion.
    ~ZeroEntityWatchdog() {
        TAVIK_ASSERT(isShuttingDown,
                     "It is illegal to destroy the entity with identifier zero until the whole registry is destroyed. "
                     "This ensures that the value zero cannot be used for actors.");
    }
    bool isShuttingDown = false;
};

using CZeroEntityWatchdog = std::unique_ptr<ZeroEntityWatchdog>;

}  // namespace

// The order matters: component types are registered between the initialize and finalize calls, and
// the first entity is created after that. The listeners capture this, so the scene must stay at
// one address for as long as the registry can call them.
SceneImpl::SceneImpl(ContextImpl* context, std::string_view name, uint64_t handle)
    : _context(context), _name(name), _handle{{handle}}, _retiredQueries(std::make_shared<dbg::RetiredQueries>()) {
    TAVIK_ASSERT(context != nullptr);
    ecs::InitializeComponentRegistryOnce(_registry);
    ecs::RegisterComponent<CZeroEntityWatchdog>(_registry);
    ecs::RegisterComponent<TagCountedActor>(_registry);
    ecs::RegisterComponent<CActorInterface>(_registry);
    ecs::RegisterComponent<CConstraintInterface>(_registry);
    ecs::InitializeOnce(_registry);
    ecs::FinalizeComponentRegistration(_registry);
    // Connected before any actor exists, since a tag placed earlier would be missed by the count
    // and its removal would then bring the count too low.
    _registry.on_construct<TagCountedActor>().connect([this](entt::registry&, entt::entity) { ++_numActors; });
    _registry.on_destroy<TagCountedActor>().connect([this](entt::registry&, entt::entity) {
        TAVIK_ASSERT(_numActors >= 1);
        --_numActors;
    });

    // This must be the first create call on the registry, because a fresh registry numbers its
    // entities from 0.
    const entt::entity zeroEntity = _registry.create();
    TAVIK_ASSERT((int)zeroEntity == 0, "Expected the first call to registry::create to return zero");
    // Held through a pointer, so when the storage moves its elements only the pointer moves, and
    // the watchdog's destructor runs once, at the real removal.
    _registry.emplace<CZeroEntityWatchdog>(zeroEntity, std::make_unique<ZeroEntityWatchdog>());

    // The getters and setters below dereference these entries without a null check, so they must
    // stay in the context for the scene's whole life.
    entt::context& ctx = _registry.ctx();
    ctx.emplace<CSceneTime>();
    ctx.emplace<CSceneStepCounter>();
    ctx.emplace<CSceneHandle>(CSceneHandle{_handle});
    ctx.emplace<CSceneGravity>();
    ctx.emplace<CSimulationParams>();
    // the contact switches below need the table; the contact module places it when it registers,
    // and an existing one is kept
    ctx.emplace<CContactFilterTable>();

    // Receives the registry and the address of the gate, so both must outlive it. The destructor
    // resets it explicitly before the components are cleared.
    _debugDraw = DebugDrawInternal::Create(_registry, &_gate);
    RegisterDebugDrawSystems(*_debugDraw);
}

// The watchdog's flag has to be raised before the storages are cleared, or clearing entity 0's
// component would trip its assertion. Clearing also fires the counting listener, which still needs
// the actor count member.
SceneImpl::~SceneImpl() {
    if (CZeroEntityWatchdog* watchdog = _registry.try_get<CZeroEntityWatchdog>(entt::entity{0})) {
        if (*watchdog) (*watchdog)->isShuttingDown = true;
    }
    // the recording ends first: its file gets no events of the scene's teardown
    _recorder.reset();
    // its hooks release their query references while the components still exist
    _debugDraw.reset();
    // every component goes here, while the scene's other members still exist
    for (auto [id, storage] : _registry.storage()) storage.clear();
    // last: a private id may name the next private scene from here on
    scene_ids::ReleasePrivate(_handle.value);
}

Context* SceneImpl::GetContext() { return _context; }

const Context* SceneImpl::GetContext() const { return _context; }

// Takes the gate and then reads through Gravity(), which does no gate check of its own and so
// suits code that already holds an entry. Settings() and GetSolverParams() are split in the same
// way.
NdArray<float, 3> SceneImpl::GetGravity() const {
    const SceneGate::Entry entry = _gate.Read("Scene::GetGravity");
    if (!entry) return {};
    return Gravity();
}

NdArray<float, 3> SceneImpl::Gravity() const { return _registry.ctx().find<CSceneGravity>()->gravity; }

// Returns a copy of the SolverParams part of the stored component, so changing the result does not
// alter the scene.
SolverParams SceneImpl::Settings() const { return *_registry.ctx().find<CSimulationParams>(); }

// The value is checked before anything is written, so a refused gravity leaves both the stored
// vector and the convergence weights as they were.
void SceneImpl::SetGravity(NdArray<float, 3> const& gravity) {
    const SceneGate::Entry entry = _gate.Enter("Scene::SetGravity");
    if (!entry) return;
    if (const std::string refusal = step::GravityRefusal(gravity, "Scene::SetGravity: gravity"); !refusal.empty()) {
        TAVIK_LOG(LogChannel::Error, "%s; the gravity is left unchanged.", refusal.c_str());
        return;
    }
    _registry.ctx().find<CSceneGravity>()->gravity = gravity;
    // the weights scale with the forces, so every actor recomputes them at its next assembly
    if (auto* weights = _registry.try_storage<CActorConvergenceWeights>()) {
        // Only the flag is cleared here. The old weights stay in place until they are recomputed.
        for (entt::entity e : *weights) weights->get(e).isValid = false;
    }
}

SolverParams SceneImpl::GetSolverParams() const {
    const SceneGate::Entry entry = _gate.Read("Scene::GetSolverParams");
    if (!entry) return {};
    return Settings();
}

// Parameters that fail the check change nothing. Accepted ones are stored whole, and a
// differentiable scene then corrects one field of the stored copy, so GetSolverParams can return
// something other than what was passed in.
void SceneImpl::SetSolverParams(SolverParams const& params, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::SetSolverParams", error);
    if (!entry) return;
    solver_params_check::CheckSolverParams(params, error);
    if (!error.IsOK()) return;
    CSimulationParams& stored = *_registry.ctx().find<CSimulationParams>();
    // Assigns only the SolverParams base, so whatever else CSimulationParams holds is kept. The
    // override below must come after this line, which would otherwise overwrite it.
    static_cast<SolverParams&>(stored) = params;
    // the contact adjoints are derived for the stage-start normals only
    if (_registry.ctx().contains<TagDifferentiableScene>() && !params.experimentalEval.explicitNormals) {
        TAVIK_LOG(LogChannel::Warning, "Differentiable scenes require explicit normals for contact. Overriding input params.");
        stored.experimentalEval.explicitNormals = true;
    }
}

double SceneImpl::GetLastTimeStep() const {
    const SceneGate::Entry entry = _gate.Read("Scene::GetLastTimeStep");
    if (!entry) return 0;
    return _registry.ctx().find<CSceneTime>()->_deltaSeconds;
}

// The last step's length is kept apart from the running total and added here: a total of 1.0 s
// with a last step of 0.25 s reads as 1.25 s.
double SceneImpl::GetTotalSimulationTime() const {
    const SceneGate::Entry entry = _gate.Read("Scene::GetTotalSimulationTime");
    if (!entry) return 0;
    const CSceneTime& time = *_registry.ctx().find<CSceneTime>();
    return time._totalSeconds + time._deltaSeconds;
}

// Switches one direction only: the pair (colliding, collider) is distinct from (collider,
// colliding).
void SceneImpl::EnableLayerContactAsymmetric(std::string_view collidingLayer, std::string_view colliderLayer,
                                             bool enable, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::EnableLayerContactAsymmetric", error);
    if (!entry) return;
    if (collidingLayer.empty() || colliderLayer.empty())
        error.SetFirstError("Layer names cannot be empty", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    CContactFilterTable& table = *_registry.ctx().find<CContactFilterTable>();
    // A name not seen before gets an id here, even when contact is being enabled, and then counts
    // in GetNumContactLayers.
    const ContactLayerId idA = GetOrAddContactLayerId(table, collidingLayer);
    const ContactLayerId idB = GetOrAddContactLayerId(table, colliderLayer);
    table.EnableLayerContact(idA, idB, enable);
}

// Stores the switch as two directed pairs, so either direction can later be changed alone with the
// asymmetric call.
void SceneImpl::EnableLayerContactSymmetric(std::string_view layerA, std::string_view layerB, bool enable,
                                            Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::EnableLayerContactSymmetric", error);
    if (!entry) return;
    if (layerA.empty() || layerB.empty()) error.SetFirstError("Layer names cannot be empty", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    CContactFilterTable& table = *_registry.ctx().find<CContactFilterTable>();
    const ContactLayerId idA = GetOrAddContactLayerId(table, layerA);
    const ContactLayerId idB = GetOrAddContactLayerId(table, layerB);
    table.EnableLayerContact(idA, idB, enable);
    table.EnableLayerContact(idB, idA, enable);
}

// The table lists disabled pairs, so a pair that was never switched off reads as enabled. A
// refused gate gives the same answer, true. Unlike the setters, this looks names up without adding
// them.
bool SceneImpl::IsLayerContactEnabled(std::string_view collidingLayer, std::string_view colliderLayer) const {
    const SceneGate::Entry entry = _gate.Read("Scene::IsLayerContactEnabled");
    if (!entry) return true;
    const CContactFilterTable& table = *_registry.ctx().find<CContactFilterTable>();
    const ContactLayerId idA = GetContactLayerId(table, collidingLayer);
    const ContactLayerId idB = GetContactLayerId(table, colliderLayer);
    return !table.disabledLayerPairs.contains({idA, idB});
}

int32_t SceneImpl::GetNumContactLayers() const {
    const SceneGate::Entry entry = _gate.Read("Scene::GetNumContactLayers");
    if (!entry) return 0;
    return static_cast<int32_t>(_registry.ctx().find<CContactFilterTable>()->layerIds.size());
}

// The function is called while the gate entry is held and the layer table is being walked, so it
// must not add layers. An empty std::function would throw at the first layer.
void SceneImpl::EnumerateContactLayerNames(std::function<void(std::string_view)> const& function) const {
    const SceneGate::Entry entry = _gate.Enter("Scene::EnumerateContactLayerNames");
    if (!entry) return;
    for (const auto& entry : _registry.ctx().find<CContactFilterTable>()->layerIds) function(entry.first);
}

// Appends to out instead of replacing its content. An articulated actor with 3 links and 1 blended
// soft actor yields 5 handles, its own last; without nested actors the result is the one handle.
// On false, error holds the reason and out is untouched.
template <typename HandleList>
bool SceneImpl::CollectContactHandles(ActorHandle handle, IncludeNestedActors include, HandleList& out,
                                      Error& error) const {
    const entt::entity e = GetEntity(_registry, handle, error);
    if (!error.IsOK()) return false;
    // an articulated actor stands for its links and the soft actors blended with it, ahead of itself
    Span<const ActorHandle> links, blended;
    const CActorInfo* info = _registry.try_get<CActorInfo>(e);
    if (include == IncludeNestedActors::Yes && info != nullptr && actor::CanOwnNestedActors(info->type)) {
        Error nested;
        links = actor::GetNestedLinkActors(_registry, e, nested);
        blended = actor::GetNestedSoftActors(_registry, e, nested);
        TAVIK_ASSERT(nested.IsOK(), "%s", nested.message);
    }
    // Room for all the handles is taken at once, so the loops below never make the list grow step
    // by step.
    out.reserve(out.size() + links.size() + blended.size() + 1);
    for (const ActorHandle link : links) out.emplace_back(link);
    for (const ActorHandle source : blended) out.emplace_back(source);
    out.emplace_back(handle);
    return true;
}

// Applies the switch to every pairing of the two lists: 4 colliding handles and 2 collider handles
// make 8 directed pairs. Both lists are complete before the table is touched, so a bad handle from
// the caller changes nothing.
void SceneImpl::EnableActorContactAsymmetric(ActorHandle colliding, ActorHandle collider, bool enable,
                                             IncludeNestedActors include, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::EnableActorContactAsymmetric", error);
    if (!entry) return;
    // An enum argument can hold a value outside its enumerators through a cast, and such a value
    // would otherwise pass for No.
    if (include != IncludeNestedActors::No && include != IncludeNestedActors::Yes)
        error.SetFirstError("Invalid IncludeNestedActors.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    // two plain actors fit in the stack buffer: switching them allocates nothing
    alignas(16) std::byte buffer[512];
    FiloAllocator scratch(buffer, sizeof(buffer));
    // The lists are destroyed in reverse order of declaration, which fits a first-in, last-out
    // allocator. The buffer and the allocator come before them because they must outlive both.
    DynamicArray<ActorHandle> collidingHandles(&scratch);
    DynamicArray<ActorHandle> colliderHandles(&scratch);
    if (!CollectContactHandles(colliding, include, collidingHandles, error)) return;
    if (!CollectContactHandles(collider, include, colliderHandles, error)) return;

    CContactFilterTable& table = *_registry.ctx().find<CContactFilterTable>();
    for (ActorHandle a : collidingHandles) {
        const entt::entity collidingEntity = GetEntity(_registry, a, error);
        if (!error.IsOK()) return;
        for (ActorHandle b : colliderHandles) {
            const entt::entity colliderEntity = GetEntity(_registry, b, error);
            if (!error.IsOK()) return;
            table.EnableEntityContact(collidingEntity, colliderEntity, enable);
        }
    }
}

void SceneImpl::EnableActorContactSymmetric(ActorHandle a, ActorHandle b, bool enable, IncludeNestedActors include,
                                            Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::EnableActorContactSymmetric", error);
    if (!entry) return;
    EnableActorContactAsymmetric(a, b, enable, include, error);
    // With a equal to b the first call has already paired the list with itself, which covers both
    // directions, so a second pass would only repeat it. An error in the first call also stops
    // here, leaving the reverse direction unchanged.
    if (error.IsOK() && a != b) EnableActorContactAsymmetric(b, a, enable, include, error);
}

// Looks only at this directed pair and does not consult nested actors. False can mean disabled or
// an invalid handle, so the caller has to read error to tell them apart.
bool SceneImpl::IsActorContactEnabled(ActorHandle colliding, ActorHandle collider, Error& error) const {
    const entt::entity collidingEntity = GetEntity(_registry, colliding, error);
    const entt::entity colliderEntity = GetEntity(_registry, collider, error);
    if (!error.IsOK()) return false;
    return !_registry.ctx().find<CContactFilterTable>()->disabledEntityPairs.contains(
        {collidingEntity, colliderEntity});
}

QueryHandle SceneImpl::NewQueryHandle(QueryType type) const {
    return _registry.ctx().find<CQueryHandleAllocator>()->NewHandleThreadSafe(type);
}

// Packs the scene's handle into the upper 32 bits, the type into bit 31 and a number from 1 into
// the bits below. Scene 3 with type bit 1 and a counter at 0 gives 0x0000000380000001. The number
// must stay below 2^31, or it would run into the type bit.
CallbackHandle SceneImpl::GenerateNewCallbackHandle(CallbackType type) {
    // numbers from 1 are never given twice: past the last one the scene registers no callback
    uint32_t counter = _callbackCounter.load();
    // A failed exchange reloads counter, so the limit is checked again against the current value
    // before the next try. Threads registering at once therefore get different numbers and cannot
    // push the counter past the limit.
    do {
        if (counter >= kMaxCallbackNumber) return CallbackHandle{};
    } while (!_callbackCounter.compare_exchange_weak(counter, counter + 1));
    CallbackHandle handle;
    handle.value = (_handle.value << 32) | (uint64_t{static_cast<uint8_t>(type)} << 31) | (counter + 1);
    return handle;
}

bool SceneImpl::IsMyCallbackHandle(CallbackHandle handle) const { return (handle.value >> 32) == _handle.value; }

// Reads back the single type bit, so a handle can hold no more than two callback types.
SceneImpl::CallbackType SceneImpl::GetCallbackType(CallbackHandle handle) {
    return static_cast<CallbackType>((handle.value >> 31) & 1);
}

// Returns the zero handle both for an empty function and when the numbers are used up; in either
// case nothing is stored. The emptiness test comes first, so a rejected function does not use up a
// number.
CallbackHandle SceneImpl::RegisterStepCallback(CallbackType type, std::string_view name,
                                               std::function<void(StepInfo const&)> function, int32_t priority) {
    if (!function) {
        TAVIK_LOG(LogChannel::Warning, "Ignoring attempt to register an empty step callback (\"%.*s\").",
                  static_cast<int>(name.size()), name.data());
        return CallbackHandle{};
    }
    const CallbackHandle handle = GenerateNewCallbackHandle(type);
    if (handle.value == 0) {
        TAVIK_LOG(LogChannel::Warning,
                  "Cannot register step callback \"%.*s\": the scene has given all %u of its callback handles (each "
                  "names one callback for the scene's life). No callback was registered.",
                  static_cast<int>(name.size()), name.data(), kMaxCallbackNumber);
        return handle;
    }
    auto wrapper = [function = std::move(function), name = std::string(name)](StepInfo const& info) {
        function(info);
    };
    // The same type went into the handle, which is how CancelCallback later picks this set again
    // without searching both.
    StepCallbackSet& set = type == CallbackType::PreStep ? _preStepCallbacks : _postStepCallbacks;
    set.Register(handle.value, std::move(wrapper), priority);
    return handle;
}

CallbackHandle SceneImpl::RegisterPreStepCallback(std::string_view name, std::function<void(StepInfo const&)> function,
                                                  int32_t priority) {
    return RegisterStepCallback(CallbackType::PreStep, name, std::move(function), priority);
}

CallbackHandle SceneImpl::RegisterPostStepCallback(std::string_view name,
                                                   std::function<void(StepInfo const&)> function, int32_t priority) {
    return RegisterStepCallback(CallbackType::PostStep, name, std::move(function), priority);
}

// The zero handle is accepted silently, so the result of a failed registration can be passed here
// unchecked. A handle of another scene is only logged, with a separate message when that scene
// belongs to another context.
void SceneImpl::CancelCallback(CallbackHandle handle) {
    if (handle.value == 0) return;
    if (!IsMyCallbackHandle(handle)) {
        if (scene_ids::IsOfAnotherContext(handle.value >> 32, _handle.value))
            TAVIK_LOG(LogChannel::Warning, "%s Nothing is cancelled.",
                      scene_ids::ForeignContextMessage("CallbackHandle", handle.value, "a callback").c_str());
        else
            TAVIK_LOG(LogChannel::Warning, "Ignoring attempt to cancel a CallbackHandle from a different scene.");
        return;
    }
    uint64_t id = handle.value;
    switch (GetCallbackType(handle)) {
        case CallbackType::PreStep:
            _preStepCallbacks.Deregister(id);
            break;
        case CallbackType::PostStep:
            _postStepCallbacks.Deregister(id);
            break;
        default:
            break;
    }
}

// An error already set by the caller ends the call before the gate is entered. Since 0 is returned
// on every failure, error has to be read to tell it from a real value.
float experimental::GetDebugStats(Scene const* scene, Error& error) {
    if (scene == nullptr) error.SetFirstError("Invalid scene pointer", __FILE__, __LINE__);
    if (!error.IsOK()) return 0;
    const auto* impl = CheckedCast<const SceneImpl*>(scene);
    if (impl == nullptr) return 0;
    const SceneGate::Entry entry = impl->GetGate().Read("experimental::GetDebugStats", error);
    if (!entry) return 0;
    return impl->GetDebugStats();
}

}  // namespace tavik
