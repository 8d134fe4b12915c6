// The improved-convergence preset: the settings under which the Newton solve converges more
// reliably and which differentiable scenes need.
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log_once.h>

#include <string>

namespace tavik {

// Handles the actors first and the solver parameters last, each as read, modify and write back, so
// values outside the preset survive. MakeSceneDifferentiableInternal passes true and has its
// overrides logged; the experimental front passes false and stays silent. No gate is entered here,
// so the caller has to hold the scene's gate already.
void SceneImpl::ApplyImprovedConvergenceSettings(bool warnOnOverride) {
    ForEachActor([warnOnOverride](Actor* actor) {
        Error read;
        ContactParams params = actor->GetContactParams(read);
        // A failed read counts as nothing to change: its error stays in the local variable and the
        // loop goes on to the next actor.
        if (!read.IsOK() || params.frictionWithColliderNormal) return;
        if (warnOnOverride)
            LogOnce(LogChannel::Warning, [] {
                return std::string("\nOverriding ContactParams.frictionWithColliderNormal = false. Setting to true.");
            });
        params.frictionWithColliderNormal = true;
        ErrorAssert error;
        actor->SetContactParams(params, error);
    });
    ForEachActor([warnOnOverride](Actor* actor) {
        Error read;
        // The query has to come first in this test, because the same call fills the error that is
        // looked at after it.
        if (!experimental::IsNewtonEulerInertiaEnabled(actor, read) || !read.IsOK()) return;
        if (warnOnOverride)
            LogOnce(LogChannel::Warning,
                    [] { return std::string("\nOverriding EnableNewtonEulerInertia(). Setting to false."); });
        ErrorAssert error;
        experimental::EnableNewtonEulerInertia(actor, false, error);
    });
    SolverParams params = GetSolverParams();
    // Of the solver parameters, this is the one whose override is logged; the two replaced further
    // down and the iteration limit change without a message.
    if (warnOnOverride && params.experimentalEval.implicitNormalForceForDissipation)
        LogOnce(LogChannel::Warning, [] {
            return std::string(
                "\nOverriding SolverParams.experimentalEval.implicitNormalForceForDissipation = true. Setting to false");
        });
    params.experimentalEval.implicitNormalForceForDissipation = false;
    params.experimentalEval.explicitNormals = true;
    // The limit below is raised only where it has to be: 0 becomes 1, while 1, 2 or 20 stay as
    // they are.
    params.nonLinearSolver.lineSearchType = LineSearchType::Armijo;
    // Armijo needs an iteration; a line search switched off may have had none
    if (params.nonLinearSolver.lineSearchMaxIter < 2) params.nonLinearSolver.lineSearchMaxIter = 1;
    ErrorAssert error;
    SetSolverParams(params, error);
}

// Reads back what the preset writes and repairs nothing, so a solve still runs with settings that
// were changed after the preset. BackPropagate and GetStepJacobian call it ahead of their solves.
void SceneImpl::WarnIfNotImprovedConvergenceSettings() const {
    ForEachActor([](Actor const* actor) {
        Error read;
        const ContactParams params = actor->GetContactParams(read);
        if (read.IsOK() && !params.frictionWithColliderNormal)
            LogOnce(LogChannel::Warning,
                    [] { return std::string("\nExpected ContactParams.frictionWithColliderNormal = true."); });
    });
    ForEachActor([](Actor const* actor) {
        Error read;
        if (experimental::IsNewtonEulerInertiaEnabled(actor, read) && read.IsOK())
            LogOnce(LogChannel::Warning, [] { return std::string("\nExpected EnableNewtonEulerInertia(false)."); });
    });
    const SolverParams params = GetSolverParams();
    if (params.experimentalEval.implicitNormalForceForDissipation)
        LogOnce(LogChannel::Warning, [] {
            return std::string("\nExpected SolverParams.experimentalEval.implicitNormalForceForDissipation = false.");
        });
    if (!params.experimentalEval.explicitNormals)
        LogOnce(LogChannel::Warning,
                [] { return std::string("\nExpected SolverParams.experimentalEval.explicitNormals = true."); });
    if (params.nonLinearSolver.lineSearchType != LineSearchType::Armijo)
        LogOnce(LogChannel::Warning, [] {
            return std::string("\nExpected SolverParams.nonLinearSolver.lineSearchType = LineSearchType::Armijo.");
        });
}

// A null scene or an earlier error ends the call before the cast, and the preset is applied only
// once the gate has granted entry.
void experimental::ApplyImprovedConvergenceSettings(Scene* scene, Error& error) {
    if (scene == nullptr) error.SetFirstError("Invalid scene", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    SceneImpl* impl = CheckedCast<SceneImpl*>(scene);
    if (impl == nullptr) return;
    const SceneGate::Entry entry = impl->GetGate().Enter("experimental::ApplyImprovedConvergenceSettings", error);
    if (entry) impl->ApplyImprovedConvergenceSettings(false);
}

}  // namespace tavik
