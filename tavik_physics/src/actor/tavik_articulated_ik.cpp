/*
 * Solves inverse kinematics by turning each target into a stiff constraint on an actor of a scene
 * and stepping that scene to equilibrium. The constructor takes the scene over and removes
 * gravity, friction and joint inertia, so that the targets are not pulled off by them; the
 * destructor destroys the constraints and then the scene. Targets are kept in two maps by actor
 * handle, one for positions and one for rotations, and SolveIK measures both after the step.
 * Public calls enter the scene's gate first, and some do so again from within one another, so the
 * gate must admit nested entry by the same thread.
 */
#include <actor/tavik_articulated_ik.h>

#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_solver_params_check.h>

#include <tavik/constraint.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>
#include <tavik/solver_params.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tavik {

namespace tavik_articulated_ik {

// A target's weight is a stiffness: finite and not negative. Checked before the old target goes, so
// a refused weight leaves it in place.
void CheckWeight(float weight, Error& error) {
    // isfinite rejects NaN and both infinities; a weight of 0 passes.
    if (std::isfinite(weight) && weight >= 0) return;
    error.SetFirstError(Format("Weight must not be negative: the weight given is %g; a weight must be finite and not "
                               "negative.",
                               double(weight)),
                        __FILE__, __LINE__);
}

// The largest absolute value among the first three entries of the constraint's evaluation.
float LargestError(const Constraint& constraint) {
    // Entries after the third are ignored, and an empty evaluation gives 0.
    const DynamicArray<float> values = constraint.Evaluate();
    float largest = 0;
    const size_t n = std::min<size_t>(values.size(), 3);
    // A NaN is turned into infinity, so that later entries cannot lower the result: {0.1, NaN, 5}
    // goes 0.1, infinity, and stays there because 5 <= infinity holds.
    for (size_t i = 0; i < n; ++i) {
        const float a = std::fabs(values[i]);
        // a NaN error never passes
        if (!(a <= largest)) largest = std::isnan(a) ? std::numeric_limits<float>::infinity() : a;
    }
    return largest;
}

// True for an empty map, so a solver with only position targets is not held back by the rotation
// test.
bool AllWithin(const std::unordered_map<uint64_t, Constraint*>& targets, float tolerance) {
    return std::all_of(targets.begin(), targets.end(),
                       [tolerance](const auto& entry) { return LargestError(*entry.second) <= tolerance; });
}

// Zero joint friction and joint inertia: neither has a place in a static equilibrium.
void ClearJointFrictionAndInertia(Actor& actor) {
    // The buffer and its allocator are declared before the arrays, so they outlive them. The
    // arrays are destroyed in reverse order of declaration, which is the first-in, last-out order
    // that the allocator is named for.
    alignas(16) std::byte buffer[6144];
    FiloAllocator scratch(buffer, sizeof(buffer));
    ErrorAssert error;
    // The count is read from the actor, so the array written back has as many entries as the one
    // it replaces.
    const size_t numJoints = actor.GetArticulatedJointFrictionParams(error).size();
    DynamicArray<ArticulatedJointFrictionParams> friction(&scratch);
    friction.resize(numJoints);
    for (ArticulatedJointFrictionParams& joint : friction) joint = ArticulatedJointFrictionParams{0, 0, 0, 0, 0};
    actor.SetArticulatedJointFrictionParams(Span<const ArticulatedJointFrictionParams>(friction), error);
    const size_t numInertias = actor.GetArticulatedJointInertiaParams(error).size();
    DynamicArray<float> inertias(&scratch);
    inertias.resize(numInertias);
    std::fill(inertias.begin(), inertias.end(), 0.0f);
    actor.SetArticulatedJointInertiaParams(Span<const float>(inertias), error);
}

}  // namespace tavik_articulated_ik

// Runs in two stages: checks that change nothing, then the take-over of the scene. The order
// matters because the destructor destroys the scene once `_scene` is set.
IKSolverImpl::IKSolverImpl(Scene* scene, Error& error) {
    using namespace tavik_articulated_ik;
    if (scene == nullptr) error.SetFirstError("Cannot create an IKSolver without a Scene", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(dynamic_cast<SceneImpl*>(scene) == static_cast<SceneImpl*>(scene), "Invalid cast");
    SceneImpl* impl = static_cast<SceneImpl*>(scene);
    // the take-over below is many calls of the scene: none may meet another thread's
    const SceneGate::Entry entry = impl->GetGate().Enter("experimental::CreateIKSolver", error);
    if (!entry) return;
    // The loop visits all actors even after a mismatch; SetFirstError keeps the message to one.
    impl->ForEachActor([&error](Actor* actor) {
        const ActorType type = actor->GetType();
        if (type != ActorType::Articulated && type != ActorType::Rigid)
            error.SetFirstError("Cannot create an IKSolver with non-articulated or non-rigid actors", __FILE__,
                                __LINE__);
    });
    // refused before any setting of the scene changed, and without taking the scene over
    if (!error.IsOK()) return;
    // From here on the solver owns the scene. A refusal above returns before this line, so the
    // scene stays with the caller.
    _scene = impl;

    // Must follow the assignment of `_scene`, which SetSolverParams dereferences; it also gives
    // both tolerances their default values.
    SetSolverParams(experimental::IKSolverParams{});
    _scene->SetGravity({0, 0, 0});
    _scene->SetForceSingleIsland(true);
    // The parameters are read, changed and written back, so the other contact settings survive.
    // The error is local to each actor: one without readable contact parameters is skipped and the
    // rest are still handled.
    _scene->ForEachActor([](Actor* actor) {
        Error contactError;
        ContactParams contact = actor->GetContactParams(contactError);
        if (!contactError.IsOK()) return;
        contact.viscousFrictionCoefficient = 0;
        contact.coulombFrictionCoefficient = 0;
        actor->SetContactParams(contact, contactError);
    });
    // Rigid actors are passed over, since only articulated ones have joints to clear.
    _scene->ForEachActor([](Actor* actor) {
        if (actor->GetType() == ActorType::Articulated) ClearJointFrictionAndInertia(*actor);
    });
}

IKSolverImpl::~IKSolverImpl() {
    // `_scene` is null when the constructor refused; then there is nothing to destroy.
    if (_scene == nullptr) return;
    // The constraints belong to the scene, so they must be destroyed while it still exists, before
    // DestroyScene below.
    for (const auto& [actor, constraint] : _positionTargets) _scene->DestroyConstraint(constraint);
    for (const auto& [actor, constraint] : _rotationTargets) _scene->DestroyConstraint(constraint);
    _positionTargets.clear();
    _rotationTargets.clear();
    _scene->GetContext()->DestroyScene(_scene);
}

const Scene* IKSolverImpl::GetScene() const { return _scene; }

void IKSolverImpl::SetSolverParams(experimental::IKSolverParams const& params) {
    const SceneGate::Entry entry = _scene->GetGate().Enter("IKSolver::SetSolverParams");
    if (!entry) return;
    // the call has no Error: a refusal is one warning, and the settings stay as they were
    Error refused;
    solver_params_check::CheckIKSolverParams(params, refused);
    if (!refused.IsOK()) {
        TAVIK_LOG(LogChannel::Warning, "IKSolver::SetSolverParams: %s The settings are left unchanged.",
                  refused.message);
        return;
    }
    // Starts from the scene's current settings, so the solver fields that have no counterpart in
    // `params` keep their values.
    SolverParams solver = _scene->GetSolverParams();
    NonLinearSolverParams& newton = solver.nonLinearSolver;
    newton.maxIter = params.maxIter;
    newton.verbosity = params.verbosity;
    newton.absTol = params.absTol;
    newton.relTol = params.relTol;
    newton.lineSearchMaxIter = params.lineSearchMaxIter;
    newton.maxElapsedTimeSeconds = params.maxElapsedTimeSeconds;
    // The line search type is fixed here and is not part of IKSolverParams, so GetSolverParams
    // does not report it.
    newton.lineSearchType = LineSearchType::Armijo;
    ErrorAssert error;
    _scene->SetSolverParams(solver, error);
    // The scene has no place for these two: they are kept in the solver and used only by SolveIK
    // to judge the result. They are set last, so a refused call changes neither them nor the
    // scene.
    _positionTolerance = params.positionTolerance;
    _rotationTolerance = params.rotationTolerance;
}

// Puts the record together from two sources, the scene's Newton settings and the solver's own
// tolerances. A refused read returns a default record, which looks the same as real settings.
experimental::IKSolverParams IKSolverImpl::GetSolverParams() const {
    const SceneGate::Entry entry = _scene->GetGate().Read("IKSolver::GetSolverParams");
    if (!entry) return {};
    const NonLinearSolverParams newton = _scene->GetSolverParams().nonLinearSolver;
    experimental::IKSolverParams params;
    params.maxIter = newton.maxIter;
    params.verbosity = newton.verbosity;
    params.absTol = newton.absTol;
    params.relTol = newton.relTol;
    params.positionTolerance = _positionTolerance;
    params.rotationTolerance = _rotationTolerance;
    params.lineSearchMaxIter = newton.lineSearchMaxIter;
    params.maxElapsedTimeSeconds = newton.maxElapsedTimeSeconds;
    return params;
}

// Replaces the actor's position target, if it has one. The pointer returned is for use only until
// the target is replaced, cleared or the solver is destroyed.
Constraint* IKSolverImpl::CreatePositionTarget(ActorHandle actor, NdArray<float, 3> localPosition,
                                               NdArray<float, 3> targetPosition, float weight, Error& error) {
    const SceneGate::Entry entry = _scene->GetGate().Enter("IKSolver::CreatePositionTarget", error);
    if (!entry) return nullptr;
    if (actor.value == 0) error.SetFirstError("Actor handle is invalid", __FILE__, __LINE__);
    tavik_articulated_ik::CheckWeight(weight, error);
    if (!error.IsOK()) return nullptr;
    // Comes after the checks, so a bad handle or weight costs nothing. Past this line the old
    // target is gone, and if the creation below fails the actor is left without a position target.
    ClearPositionTarget(actor, error);
    RigidPivotPositionConstraintParams params;
    params.stiffness = weight;
    params.damping = 0;
    params.saturation = -1;
    params.targetPosition = targetPosition;
    params.localPosition = localPosition;
    params.actor = actor;
    Constraint* constraint = _scene->CreateRigidPivotPositionConstraint(params, error);
    if (!error.IsOK() || constraint == nullptr) return nullptr;
    // Stored only on success, so the map holds no null pointers for LargestError to dereference.
    // The key allows one position target per actor.
    _positionTargets[actor.value] = constraint;
    return constraint;
}

// Clearing an actor that has no target is not an error, which lets CreatePositionTarget call this
// without looking first.
void IKSolverImpl::ClearPositionTarget(ActorHandle actor, Error& error) {
    const SceneGate::Entry entry = _scene->GetGate().Enter("IKSolver::ClearPositionTarget", error);
    if (!entry) return;
    if (!error.IsOK()) return;
    if (actor.value == 0) {
        error.SetFirstError("Actor handle is invalid", __FILE__, __LINE__);
        return;
    }
    const auto it = _positionTargets.find(actor.value);
    if (it == _positionTargets.end()) return;
    // Destroy before erase: the iterator, and the pointer it gives, cannot be used once the entry
    // is gone.
    _scene->DestroyConstraint(it->second);
    _positionTargets.erase(it);
}

// Follows the same order as CreatePositionTarget but uses its own map, so one actor can have a
// position and a rotation target together and replacing one leaves the other alone.
Constraint* IKSolverImpl::CreateRotationTarget(ActorHandle actor, NdArray<float, 3> localRotation,
                                               NdArray<float, 3> targetRotation, float weight, Error& error) {
    const SceneGate::Entry entry = _scene->GetGate().Enter("IKSolver::CreateRotationTarget", error);
    if (!entry) return nullptr;
    if (actor.value == 0) error.SetFirstError("Actor handle is invalid", __FILE__, __LINE__);
    tavik_articulated_ik::CheckWeight(weight, error);
    if (!error.IsOK()) return nullptr;
    ClearRotationTarget(actor, error);
    RigidPivotRotationConstraintParams params;
    params.stiffness = weight;
    params.damping = 0;
    params.saturation = -1;
    params.targetRotation = targetRotation;
    params.localRotation = localRotation;
    params.actor = actor;
    Constraint* constraint = _scene->CreateRigidPivotRotationConstraint(params, error);
    if (!error.IsOK() || constraint == nullptr) return nullptr;
    _rotationTargets[actor.value] = constraint;
    return constraint;
}

// Touches only the rotation map; a position target on the same actor stays.
void IKSolverImpl::ClearRotationTarget(ActorHandle actor, Error& error) {
    const SceneGate::Entry entry = _scene->GetGate().Enter("IKSolver::ClearRotationTarget", error);
    if (!entry) return;
    if (!error.IsOK()) return;
    if (actor.value == 0) {
        error.SetFirstError("Actor handle is invalid", __FILE__, __LINE__);
        return;
    }
    const auto it = _rotationTargets.find(actor.value);
    if (it == _rotationTargets.end()) return;
    _scene->DestroyConstraint(it->second);
    _rotationTargets.erase(it);
}

// False has two meanings: with `error` set the solve did not run, and without it the step ran but
// some target is outside its tolerance.
bool IKSolverImpl::SolveIK(Error& error) {
    const SceneGate::Entry entry = _scene->GetGate().Enter("IKSolver::SolveIK", error);
    if (!entry) return false;
    using namespace tavik_articulated_ik;
    if (!error.IsOK()) return false;
    // Needed because AllWithin is true for empty maps: without this test a solver with no targets
    // would report success.
    if (_positionTargets.empty() && _rotationTargets.empty()) {
        error.SetFirstError("We cannot solve an IK problem with no targets", __FILE__, __LINE__);
        return false;
    }
    _scene->StepInfinite();
    // The test is per component, not on a vector's length: position errors {0.002, -0.03, 0} give
    // 0.03, which fails a tolerance of 0.01 and passes one of 0.05.
    return AllWithin(_positionTargets, _positionTolerance) && AllWithin(_rotationTargets, _rotationTolerance);
}

namespace experimental {

// Checks only the context; `scene` is passed on as it is, and the IKSolverImpl constructor has its
// own message for a null one.
IKSolver* CreateIKSolver(Scene* scene, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context.", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    TAVIK_ASSERT(dynamic_cast<ContextImpl*>(context) == static_cast<ContextImpl*>(context), "Invalid cast");
    return static_cast<ContextImpl*>(context)->CreateIKSolver(scene, error);
}

// The solver must be given to the context here and not deleted directly, as the context is what
// creates and destroys it.
void DestroyIKSolver(IKSolver* solver, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(dynamic_cast<ContextImpl*>(context) == static_cast<ContextImpl*>(context), "Invalid cast");
    static_cast<ContextImpl*>(context)->DestroyIKSolver(solver, error);
}

// Also false for a null context or an error set on entry, so `error` has to be read to tell those
// from an invalid solver.
bool IsValidIKSolver(const IKSolver* solver, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context.", __FILE__, __LINE__);
    if (!error.IsOK()) return false;
    TAVIK_ASSERT(dynamic_cast<const ContextImpl*>(context) == static_cast<const ContextImpl*>(context),
                 "Invalid cast");
    return static_cast<const ContextImpl*>(context)->IsValidIKSolver(solver);
}

}  // namespace experimental

}  // namespace tavik
