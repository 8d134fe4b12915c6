// The scene's differentiable front: making a scene differentiable, the preparation and the run of
// a back-propagation through one captured step with its three per-actor phases, the reset, the
// settings and statistics, and the step Jacobian of rigid scenes.
#include <scene/tavik_scene.h>

#include <articulated/tavik_articulated_differentiable.h>
#include <rigid/tavik_rigid_creation.h>
#include <rigid/tavik_rigid_differentiable.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scheduler_binding.h>
#include <scene/tavik_solver_params_check.h>
#include <step/tavik_backprop_prepare.h>
#include <step/tavik_backprop_solve.h>
#include <step/tavik_contact_force_adjoints.h>
#include <step/tavik_step_jacobian.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>

#include <ecs/tavik_ecs_invoker.h>
#include <tavik/actor.h>
#include <tavik/diffsim.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>
#include <typlex/type_info.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace tavik {

namespace scene_differentiable {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A link of an articulated actor can carry the rigid tag as well; its gradients are handled
// through the articulated actor, so it must not take the rigid path.
bool IsStandaloneRigid(const entt::registry& reg, entt::entity e) {
    return reg.all_of<TagRigidActor>(e) && !reg.all_of<TagArticulatedLinkActor>(e);
}

// v += w over v's length (w may be shorter)
void AddInto(GradientVector& v, const GradientVector& w) {
    // Stops at the shorter length: adding 3 entries to 6 changes the first three, and an empty w
    // changes nothing.
    for (int i = 0; i < v.Rows() && i < w.Rows(); ++i) v(i) += w(i);
}

// derived-state gradient into CDiffContainerState, with the articulated links' contact gradients
template <int GradTarget>
void ProjectDerived(entt::registry& reg, entt::entity e) {
    // Standalone rigid actors finish here. The contact projection further down concerns
    // articulated actors and needs both contact gradients to be present.
    if (IsStandaloneRigid(reg, e)) {
        rigid::ProjectDerivedStateGradient(reg.get<CDiffContainerDerivedState>(e), reg.get<CDiffContainerState>(e));
        return;
    }
    ecs::TryInvokeOnEntity(&articulated::compound::ProjectDerivedStateGradient, reg, e);
    if (reg.all_of<CDiffContactGrad<0>, CDiffContactGrad<1>>(e))
        ecs::TryInvokeOnEntity<entt::type_list<ecs::policy::AllowReadWriteSameComponent>>(
            &articulated::compound::ProjectContactForceAdjoints<GradTarget>, reg, e);
}

// Builds the right-hand side of the adjoint solve in CDiffContainerState: the projected
// derived-state gradient, plus the state gradient, plus the contact gradient of target 0. It
// relies on AccumulateContactForceAdjoints having run.
void PhaseGatherRightHandSide(entt::registry& reg, entt::entity e) {
    static_cast<GradientVector&>(reg.get<CDiffContainerDerivedState>(e)) = reg.get<CDiffDerivedStepGrad>(e).value;
    ProjectDerived<0>(reg, e);
    GradientVector& state = reg.get<CDiffContainerState>(e);
    AddInto(state, reg.get<CDiffStateGrad>(e).value);
    AddInto(state, reg.get<CDiffContactGrad<0>>(e));
}

// Runs between the solve and the restore of the earlier state, because the rigid shift reads both
// the current and the previous state of the step.
void PhaseShiftDerived(entt::registry& reg, entt::entity e) {
    GradientVector& container = reg.get<CDiffContainerDerivedState>(e);
    GradientVector& accumulated = reg.get<CDiffDerivedStepGrad>(e).value;
    // Exchanges the two vectors without copying. CDiffDerivedStepGrad now holds what the container
    // held after the solve, and the container holds the gradient that went into the step, which
    // the shift below works on.
    std::swap(container, accumulated);
    if (IsStandaloneRigid(reg, e))
        rigid::ShiftDerivedStateGradient(reg.get<CRigidState<TimeStep::Current>>(e),
                                         reg.get<CRigidState<TimeStep::Previous>>(e),
                                         reg.get<CDiffContainerDerivedState>(e));
    else
        ecs::TryInvokeOnEntity(&articulated::compound::ShiftDerivedStateGradient, reg, e);
    // Replaces the incoming state gradient instead of adding to it; PhaseAddStartOfStep adds the
    // remaining terms to this value.
    reg.get<CDiffStateGrad>(e).value = reg.get<CDiffContainerState>(e);
}

// Expects the state before the step to be restored, since the projection is taken there. It adds
// the shifted derived gradient, projected, and the contact gradient of target 1 to what
// PhaseShiftDerived stored.
void PhaseAddStartOfStep(entt::registry& reg, entt::entity e) {
    ProjectDerived<1>(reg, e);
    GradientVector& state = reg.get<CDiffStateGrad>(e).value;
    AddInto(state, reg.get<CDiffContainerState>(e));
    AddInto(state, reg.get<CDiffContactGrad<1>>(e));
}

// One per-actor phase over the work list: chunks of the list on the workers, the rest here.
void RunPhase(entt::registry& reg, const std::vector<entt::entity>& work, void (*phase)(entt::registry&, entt::entity)) {
    // Phases run at the same time for different actors, so a phase may change component values but
    // must not add or remove components, which the registry does not allow concurrently.
    ParallelForRange("diffsim::BackPropagatePhase", 0, isize(work), 1, detail::kNoMaxChunk, [&](int first, int last) {
        for (int i = first; i < last; ++i) phase(reg, work[size_t(i)]);
    });
}

// Whether every actor, static ones included, is one the back-propagation can differentiate.
bool AllRigidOrArticulated(const SceneImpl& scene) {
    // ForEachActor is given no way to stop early, so the result is accumulated over all actors; a
    // scene without actors passes.
    bool all = true;
    scene.ForEachActor([&](const Actor* actor) {
        all = all && (actor->GetType() == ActorType::Rigid || actor->GetType() == ActorType::Articulated);
    });
    return all;
}

constexpr const char* kNotRigidOrArticulated = "All actors must be rigid or articulated";

// One NaN or infinity is enough to fail; an empty vector passes.
bool AllFinite(const GradientVector& v) {
    for (int i = 0; i < v.Rows(); ++i)
        if (!std::isfinite(v(i))) return false;
    return true;
}

}  // namespace scene_differentiable

using namespace scene_differentiable;

// Checks everything before it changes anything, so a refused scene keeps its settings and
// components. A second call on a differentiable scene returns at once without an error. No gate is
// entered here; MakeSceneDifferentiable does that first.
void MakeSceneDifferentiableInternal(Scene* scene, Error& error) {
    if (scene == nullptr) error.SetFirstError("Invalid scene", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    SceneImpl* impl = CheckedCast<SceneImpl*>(scene);
    if (impl == nullptr) return;
    entt::registry& reg = impl->GetRegistry();
    if (reg.ctx().contains<TagDifferentiableScene>()) return;
    if (impl->GetSolverParams().integrationMethod != IntegrationMethod::BackwardEuler) {
        error.SetFirstError("Differentiable scenes require SolverParams.integrationMethod to be backward Euler.",
                            __FILE__, __LINE__);
        return;
    }
    impl->ForEachActor([&](Actor* actor) {
        const entt::entity e = GetEntity(reg, actor->GetHandle(), error);
        if (!error.IsOK()) return;
        // Static actors pass whatever their type, as they get no gradient components.
        // PrepareBackPropagate is stricter and also looks at the type of static ones.
        if (actor->IsStatic() || actor->GetType() == ActorType::Rigid) return;
        if (actor->GetType() == ActorType::Articulated)
            articulated::compound::ValidateDifferentiabilitySupport(reg, e, error);
        else
            error.SetFirstError("Actor type is not differentiable.", __FILE__, __LINE__);
    });
    if (!error.IsOK()) return;
    // Comes after the validation and before the components are set up, with warnings on because
    // the caller did not ask for these changes by name.
    impl->ApplyImprovedConvergenceSettings(true);
    impl->ForEachActor([&](Actor* actor) {
        if (actor->IsStatic()) return;
        ErrorAssert inner;
        const entt::entity e = GetEntity(reg, actor->GetHandle(), inner);
        if (actor->GetType() == ActorType::Rigid) {
            // Links are set up here as well, and the last argument tells them from standalone
            // rigid actors.
            InitDifferentiableRigidActor(reg, e, reg.all_of<TagArticulatedLinkActor>(e));
        } else {
            TAVIK_ASSERT(actor->GetType() == ActorType::Articulated);
            articulated::compound::InitDifferentiableActor(reg, e, inner);
        }
        // Islands that exist already need their own solver data; an actor that belongs to none has
        // no member info.
        if (const auto* member = reg.try_get<CIslandMemberInfo>(e))
            island::InitDifferentiableIsland(reg, member->island);
    });
    // The tag is what OpenDifferentiable tests, and the objects placed after it are later fetched
    // without a null check, so the four belong together.
    reg.ctx().emplace<TagDifferentiableScene>();
    reg.ctx().emplace<diffsim::BackPropagationSolverParams>();
    reg.ctx().emplace<diffsim::BackPropagationSceneStats>();
    reg.ctx().emplace<CStatePair>();
}

// Clears the gradients of every actor that has them and also withdraws a pending preparation, so
// PrepareBackPropagate can be called again without a BackPropagate in between.
void SceneImpl::ResetBackPropagation() {
    for (entt::entity e : _registry.view<CDiffStateGrad, CDiffDerivedStepGrad>())
        ResetBackPropagationContainers(_registry.get<CDiffStateGrad>(e), _registry.get<CDiffDerivedStepGrad>(e),
                                       _registry.try_get<CDiffTargetPoseGrad>(e));
    if (CStatePair* pair = _registry.ctx().find<CStatePair>()) pair->stepSize = 0;
    _registry.ctx().erase<TagBackPropagationPrepared>();
}

// Restores the two captured states of one step and prepares the linearisation that BackPropagate
// uses. The checks come before the restore, so a refused call leaves the scene as it was.
void SceneImpl::PrepareBackPropagate(StateHandle after, StateHandle before, Error& error) {
    if (!error.IsOK()) return;
    if (_registry.ctx().contains<TagBackPropagationPrepared>()) {
        error.SetFirstError("PrepareBackPropagate was called twice.", __FILE__, __LINE__);
        return;
    }
    if (_states.find(after) == _states.end() || _states.find(before) == _states.end()) {
        error.SetFirstError("Invalid state handle", __FILE__, __LINE__);
        return;
    }
    // the back-propagation would refuse it: nothing is restored or re-linearised for it
    if (!AllRigidOrArticulated(*this)) {
        error.SetFirstError(kNotRigidOrArticulated, __FILE__, __LINE__);
        return;
    }
    // the settings may have changed since the scene was made differentiable
    if (GetSolverParams().integrationMethod != IntegrationMethod::BackwardEuler) {
        error.SetFirstError(Format("PrepareBackPropagate: SolverParams::integrationMethod is %d; back-propagation "
                                   "needs 0 (BackwardEuler). Nothing is restored.",
                                   int(GetSolverParams().integrationMethod)),
                            __FILE__, __LINE__);
        return;
    }
    const SchedulerBinding binding(*_context);
    RestoreStatePair(after, before, error);
    if (!error.IsOK()) return;
    // A scene without a time component records a step size of 0.
    const CSceneTime* time = _registry.ctx().find<CSceneTime>();
    *_registry.ctx().find<CStatePair>() = CStatePair{after, before, time != nullptr ? float(time->_deltaSeconds) : 0.0f};
    PrepareBackPropagation(_registry);
    // Set last, so a failed restore does not count as a preparation and the call can be repeated.
    _registry.ctx().emplace<TagBackPropagationPrepared>();
}

// Carries the gradients from the end of the prepared step to its start. It gathers the right-hand
// side, solves per island, shifts the derived part, restores the earlier state and adds the terms
// evaluated there. The results replace the inputs in CDiffStateGrad and CDiffDerivedStepGrad,
// ready for the step before.
void SceneImpl::BackPropagate(Error& error) {
    if (!error.IsOK()) return;
    const Clock::time_point start = Clock::now();
    if (!_registry.ctx().contains<TagBackPropagationPrepared>()) {
        error.SetFirstError("PrepareBackPropagate must be called before BackPropagate.", __FILE__, __LINE__);
        return;
    }
    // every preparation is good for one back-propagation, whatever its outcome
    struct Consume {
        // Being a destructor, it covers each return below; the check above returns before it
        // exists, when there is no tag to remove.
        entt::registry& reg;
        ~Consume() { reg.ctx().erase<TagBackPropagationPrepared>(); }
    } consume{_registry};
    const CStatePair pair = *_registry.ctx().find<CStatePair>();
    // Checked again because the state may have been released since the preparation. The later
    // state is not looked up, as only the earlier one is restored from here on.
    if (_states.find(pair.before) == _states.end()) {
        error.SetFirstError("Invalid state handle", __FILE__, __LINE__);
        return;
    }
    if (!AllRigidOrArticulated(*this)) {
        error.SetFirstError(kNotRigidOrArticulated, __FILE__, __LINE__);
        return;
    }
    std::vector<entt::entity> work;
    work.reserve(size_t(_numActors));
    ForEachActor([&](Actor* actor) {
        // Static actors have no gradient components, and nested links are reached through their
        // articulated actor; listing them too would process them twice.
        if (actor->IsStatic() || actor->IsNestedLinkActor()) return;
        Error lookup;
        const entt::entity e = GetEntity(_registry, actor->GetHandle(), lookup);
        if (lookup.IsOK()) work.push_back(e);
    });
    const SchedulerBinding binding(*_context);
    WarnIfNotImprovedConvergenceSettings();
    // Has to precede the gathering phase, which reads the contact gradients.
    AccumulateContactForceAdjoints(_registry);
    RunPhase(_registry, work, &PhaseGatherRightHandSide);
    const Typlex::TypeId adjoint = attribute::HasAdjoint::GetTypeInfo()->typeId;
    // a NaN gradient would come back as a silent zero adjoint from the breakdown of the solvers
    for (entt::entity e : work)
        if (!AllFinite(_registry.get<CDiffContainerState>(e))) {
            RestorePartialState(pair.before, false, Span<const Typlex::TypeId>(&adjoint, 1), error);
            error.SetFirstError("BackPropagate was given non-finite gradients.", __FILE__, __LINE__);
            return;
        }
    const Clock::time_point solveStart = Clock::now();
    BackPropagationSolve(_registry);
    diffsim::BackPropagationSceneStats& stats = *_registry.ctx().find<diffsim::BackPropagationSceneStats>();
    stats.solveTimeSeconds = SecondsSince(solveStart);
    // The order matters: the shift needs the state pair of the step, while the last phase needs
    // the earlier state that the restore brings back.
    RunPhase(_registry, work, &PhaseShiftDerived);
    RestorePartialState(pair.before, false, Span<const Typlex::TypeId>(&adjoint, 1), error);
    if (!error.IsOK()) return;
    RunPhase(_registry, work, &PhaseAddStartOfStep);

    stats.totalTimeSeconds = SecondsSince(start);
    // Folds the islands into one result: the largest iteration count, flags that hold only if they
    // hold for each island, and the root of the summed squares. Residuals of 3e-4 and 4e-4 give
    // 5e-4; without islands the residual is 0 and both flags are true.
    stats.maxIterations = 0;
    stats.fdStable = true;
    stats.converged = true;
    double sumSq = 0;
    // an island whose differences found no step has had its own warning
    bool unwarned = false;
    for (entt::entity island : _registry.view<CIslandBackPropSolverStats>()) {
        const CIslandBackPropSolverStats& s = _registry.get<CIslandBackPropSolverStats>(island);
        stats.maxIterations = std::max(stats.maxIterations, s.iterations);
        stats.fdStable = stats.fdStable && s.fdStable;
        stats.converged = stats.converged && s.converged;
        unwarned = unwarned || (!s.converged && !s.fdUnresolved);
        sumSq += double(s.residualNorm) * double(s.residualNorm);
    }
    stats.residualNorm = std::sqrt(sumSq);
    if (unwarned)
        TAVIK_LOG(LogChannel::Warning,
                  "The adjoint solve did not converge (residual norm %e after at most %d iterations): the gradients "
                  "are approximate.",
                  stats.residualNorm, stats.maxIterations);
    // The solve can overflow even with finite input. The gradients are left as they are, and the
    // error tells the caller not to use them.
    for (entt::entity e : work)
        if (!AllFinite(_registry.get<CDiffStateGrad>(e).value) || !AllFinite(_registry.get<CDiffDerivedStepGrad>(e).value)) {
            error.SetFirstError("BackPropagate produced non-finite gradients.", __FILE__, __LINE__);
            return;
        }
}

// Works on three captured states with the latest first, in the same order as PrepareBackPropagate.
// The pair h0, h1 serves the solve and the pair h1, h2 the shift and projection. Both buffers
// belong to the caller and are written through views.
void SceneImpl::GetStepJacobian(StateHandle h0, StateHandle h1, StateHandle h2, Span<float> stepJacobian,
                                Span<float> projectedJacobian, Error& error) {
    if (!error.IsOK()) return;
    for (const StateHandle h : {h0, h1, h2})
        if (_states.find(h) == _states.end()) {
            error.SetFirstError("Invalid state handle", __FILE__, __LINE__);
            return;
        }
    // 64 bits keep the size check exact: 50000 degrees of freedom give 2500000000 entries, beyond
    // a 32-bit int.
    int64_t n = 0;
    bool allRigid = true;
    ForEachActor([&](Actor* actor) {
        n += actor->GetNumDofs();
        allRigid = allRigid && actor->GetType() == ActorType::Rigid;
    });
    if (int64_t(stepJacobian.size()) != n * n) error.SetFirstError("Invalid Jacobian size", __FILE__, __LINE__);
    if (int64_t(projectedJacobian.size()) != n * n) error.SetFirstError("Invalid Jacobian size", __FILE__, __LINE__);
    if (!allRigid) error.SetFirstError("All actors must be rigid", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    if (GetSolverParams().integrationMethod != IntegrationMethod::BackwardEuler) {
        error.SetFirstError("GetStepJacobian is only supported with backward Euler.", __FILE__, __LINE__);
        return;
    }
    WarnIfNotImprovedConvergenceSettings();
    const SchedulerBinding binding(*_context);
    int32_t offset = 0;
    ForEachActor([&](Actor* actor) {
        if (actor->IsStatic()) return;
        ErrorAssert inner;
        const entt::entity e = GetEntity(_registry, actor->GetHandle(), inner);
        TAVIK_CHECK(actor->GetType() == ActorType::Rigid, "GetStepJacobian only supports rigid actors");
        TAVIK_CHECK(!_registry.all_of<TagArticulatedLinkActor>(e), "GetStepJacobian does not support articulated body");
        // Gives each actor its first row and column. Three actors with 6 degrees of freedom get 0,
        // 6 and 12, in buffers of 18 * 18 = 324 floats.
        if (CSceneStateOffset* o = _registry.try_get<CSceneStateOffset>(e)) o->offset = offset;
        offset += actor->GetNumDofs();
    });
    // the buffers' n * n is the bound of every block the solves scatter
    const int size = int(n);
    const StepJacobianView J(stepJacobian.data(), size, size);
    const StepJacobianView P(projectedJacobian.data(), size, size);
    RestoreStatePair(h0, h1, error);
    if (!error.IsOK()) return;
    // Must finish before the second restore, which replaces the states it was computed from. Its
    // result in J is then an input of the shift and projection.
    StepJacobianSolve(_registry, J, error);
    if (!error.IsOK()) return;
    diffsim::BackPropagationSceneStats& stats = *_registry.ctx().find<diffsim::BackPropagationSceneStats>();
    stats = {};
    for (entt::entity island : _registry.view<CIslandBackPropSolverStats>()) {
        const CIslandBackPropSolverStats& s = _registry.get<CIslandBackPropSolverStats>(island);
        stats.fdStable = stats.fdStable && s.fdStable;
        stats.converged = stats.converged && s.converged;
    }
    RestoreStatePair(h1, h2, error);
    if (!error.IsOK()) return;
    StepJacobianShiftAndProject(_registry, J, P);
}

namespace diffsim {

namespace scene_differentiable {

// The checks of the fronts: the scene, an earlier error, the scene's kind, differentiability.
template <typename S>
auto OpenDifferentiable(S* scene, Error& error) {
    using Impl = std::conditional_t<std::is_const_v<S>, const SceneImpl, SceneImpl>;
    // Returns null exactly when an error is set, so the fronts need only test the pointer. An
    // error from entering the gate is caught here as well.
    if (scene == nullptr) error.SetFirstError("Invalid scene", __FILE__, __LINE__);
    if (!error.IsOK()) return static_cast<Impl*>(nullptr);
    Impl* impl = dynamic_cast<Impl*>(scene);
    if (impl == nullptr) {
        error.SetFirstError("Invalid scene", __FILE__, __LINE__);
        return impl;
    }
    if (!impl->GetRegistry().ctx().template contains<TagDifferentiableScene>()) {
        error.SetFirstError("Not a differentiable scene", __FILE__, __LINE__);
        // The cast is needed because every return has to give the same type for the deduced return
        // type.
        return static_cast<Impl*>(nullptr);
    }
    return impl;
}

}  // namespace scene_differentiable

using namespace scene_differentiable;

void MakeSceneDifferentiable(Scene* scene, Error& error) {
    // Named, so that the entry lasts until the function returns; a temporary would end before the
    // work starts.
    const SceneGate::Entry entry = EnterScene(scene, "diffsim::MakeSceneDifferentiable", error);
    MakeSceneDifferentiableInternal(scene, error);
}

BackPropagationSolverParams GetBackPropagationSolverParams(Scene const* scene, Error& error) {
    const SceneGate::Entry entry = ReadScene(scene, "diffsim::GetBackPropagationSolverParams", error);
    const SceneImpl* impl = OpenDifferentiable(scene, error);
    // On an error the caller gets default values and has to look at the error to tell them from
    // real settings.
    if (impl == nullptr) return {};
    return *impl->GetRegistry().ctx().find<BackPropagationSolverParams>();
}

void SetBackPropagationSolverParams(Scene* scene, BackPropagationSolverParams const& params, Error& error) {
    const SceneGate::Entry entry = EnterScene(scene, "diffsim::SetBackPropagationSolverParams", error);
    SceneImpl* impl = OpenDifferentiable(scene, error);
    if (impl == nullptr) return;
    solver_params_check::CheckBackPropagationSolverParams(params, error);
    // Stored only after the check has passed, so refused parameters leave the earlier ones in
    // force.
    if (error.IsOK()) *impl->GetRegistry().ctx().find<BackPropagationSolverParams>() = params;
}

BackPropagationSceneStats GetBackPropagationSceneStats(Scene const* scene, Error& error) {
    const SceneGate::Entry entry = ReadScene(scene, "diffsim::GetBackPropagationSceneStats", error);
    const SceneImpl* impl = OpenDifferentiable(scene, error);
    if (impl == nullptr) return {};
    return *impl->GetRegistry().ctx().find<BackPropagationSceneStats>();
}

void ResetBackPropagation(Scene* scene, Error& error) {
    const SceneGate::Entry entry = EnterScene(scene, "diffsim::ResetBackPropagation", error);
    // A null pointer means the error is already set, so there is nothing more to report.
    if (SceneImpl* impl = OpenDifferentiable(scene, error)) impl->ResetBackPropagation();
}

void PrepareBackPropagate(Scene* scene, StateHandle after, StateHandle before, Error& error) {
    const SceneGate::Entry entry = EnterScene(scene, "diffsim::PrepareBackPropagate", error);
    if (SceneImpl* impl = OpenDifferentiable(scene, error)) impl->PrepareBackPropagate(after, before, error);
}

void BackPropagate(Scene* scene, Error& error) {
    const SceneGate::Entry entry = EnterScene(scene, "diffsim::BackPropagate", error);
    if (SceneImpl* impl = OpenDifferentiable(scene, error)) impl->BackPropagate(error);
}

void GetStepJacobian(Scene* scene, StateHandle h0, StateHandle h1, StateHandle h2, Span<float> stepJacobian,
                     Span<float> projectedJacobian, Error& error) {
    // Entered before the scene is examined and held through both restores and the solve.
    const SceneGate::Entry entry = EnterScene(scene, "diffsim::GetStepJacobian", error);
    if (SceneImpl* impl = OpenDifferentiable(scene, error))
        impl->GetStepJacobian(h0, h1, h2, stepJacobian, projectedJacobian, error);
}

}  // namespace diffsim

}  // namespace tavik
