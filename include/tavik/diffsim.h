#pragma once
// Differentiable scenes: back-propagation of a loss's gradients through one captured
// backward-Euler step, and the dense step Jacobian of scenes of rigid bodies. A step to be
// differentiated is bracketed by two captured states (Scene::CaptureState); the gradients of the
// loss with respect to the step's results are set through the backward functions of actor.h.
//
// Several steps chain newest first: with states s0, s1, ..., sN captured before the first step
// and after each, add the loss's gradients on the results of the last step (the getters'
// backward forms of actor.h), then for k = N down to 1 call one pair
// PrepareBackPropagate(scene, s[k], s[k - 1]) and BackPropagate(scene). Each pair carries the
// accumulated gradients back to the start of its step, where they stand as the gradients with
// respect to the results of the step before it: add the loss's own gradients on those results
// before the next pair, and read the gradients with respect to what was set before step k (the
// setters' backward forms) right after its pair.
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/solver_enums.h>
#include <tavik/span.h>

#include <cstdint>

namespace tavik {

class Scene;

namespace diffsim {

// Settings of the adjoint solve of each island. SetBackPropagationSolverParams refuses a record with
// a field outside the range beside it (an enumeration outside its items), naming the field.
struct BackPropagationSolverParams {
    VerbosityLevel verbosity = VerbosityLevel::Warning;
    // false: conjugate gradients (MINRES when they break down); true: the scene's Newton solver
    bool useNewtonSolver = false;
    int32_t maxIter = 10;   // at least 1
    float absTol = 0.001f;  // finite and not negative, as relTol and linearAbsTol
    float relTol = 1e-10f;  // relative to the right-hand side's norm
    NonLinearSolverConvergenceMode convergenceMode = NonLinearSolverConvergenceMode::Global;  // Newton only
    float linearAbsTol = 1e-10f;  // of the linear solves with the assembled Hessian
    // scale of the finite-difference steps: the first step of each difference, which is halved
    // (down to 1/128 of it) until the differences of two steps agree; positive and finite
    float fdEpsilon = 1e-4f;
    bool fdCheck = false;  // repeat every difference at twice and half the step it settled on
};

// Statistics of the last BackPropagate, or of the last GetStepJacobian, which sets fdStable and
// converged alone (a step whose equations float differences do not resolve: the same warning).
struct BackPropagationSceneStats {
    double totalTimeSeconds = 0;
    double solveTimeSeconds = 0;  // of the adjoint solves
    int32_t maxIterations = 0;    // over the islands
    double residualNorm = 0;      // root of the islands' summed squares
    // false when a difference found no step at which it agrees with itself (the island is named
    // in a warning), or when an fdCheck repetition strayed
    bool fdStable = true;
    // every island's adjoint solve met its tolerance and every difference found its step. When
    // false the gradients are unreliable: the step's equations turn more sharply than float
    // differences resolve (a contact entering or leaving within the step, friction regularized
    // over a very small frictionFalloffVel) or the solve needs more maxIter. Do not descend on
    // them: take smoother contact parameters or a different step, or fall back on differences of
    // the loss.
    bool converged = true;
};

// Makes `scene` differentiable for the rest of its life; a second call does nothing. Needs
// backward Euler ("Differentiable scenes require SolverParams.integrationMethod to be backward
// Euler.") and rigid or articulated actors ("Actor type is not differentiable."); applies the
// improved-convergence settings.
TAVIK_API void MakeSceneDifferentiable(Scene* scene, Error& error);

// The functions below set "Invalid scene" for a null scene and "Not a differentiable scene" for
// one that was not made differentiable; the getters then return the default records.
TAVIK_API BackPropagationSolverParams GetBackPropagationSolverParams(Scene const* scene, Error& error);
TAVIK_API void SetBackPropagationSolverParams(Scene* scene, BackPropagationSolverParams const& params, Error& error);
TAVIK_API BackPropagationSceneStats GetBackPropagationSceneStats(Scene const* scene, Error& error);

// Zeroes the accumulated gradients and drops a pending preparation.
TAVIK_API void ResetBackPropagation(Scene* scene, Error& error);
// Puts the scene at the end of the step between `before` and `after` (both captured states of
// the scene, "Invalid state handle" otherwise) and re-linearises that step; once per
// BackPropagate ("PrepareBackPropagate was called twice."). Its contact detection renews the
// records of the contact forces: their backward forms are called after it.
TAVIK_API void PrepareBackPropagate(Scene* scene, StateHandle after, StateHandle before, Error& error);
// Carries the accumulated gradients back to the start of the prepared step and leaves the scene
// in the state `before`; "PrepareBackPropagate must be called before BackPropagate." without a
// preparation. A non-finite gradient or a solve that meets no tolerance is reported.
TAVIK_API void BackPropagate(Scene* scene, Error& error);
// Rigid scenes: the derivative of the state after a step by the state before it, from three
// captured states newest first (h0 after the step, h1 before it, h2 one step earlier), into
// `stepJacobian`, and the derivative of the state after the step by the state one step earlier
// (h2) into `projectedJacobian`: the step starts from the velocity between h2 and h1 (its derived
// state), which the step Jacobian counts as part of h1's influence and the projected one carries
// back to h2. A change dh1 of h1 and dh2 of h2 thus moves h0 by stepJacobian dh1 +
// projectedJacobian dh2. Both hold n * n floats (column-major, row and column i the i-th DoF of the actors in scene
// order), n the summed DoF counts ("Invalid Jacobian size"). A step whose equations turn more
// sharply than float differences resolve (see BackPropagationSceneStats::converged) is linearised
// all the same: its Jacobians describe only nudges far below the differences' steps, which the
// statistics and one warning per island report.
TAVIK_API void GetStepJacobian(Scene* scene, StateHandle h0, StateHandle h1, StateHandle h2,
                               Span<float> stepJacobian, Span<float> projectedJacobian, Error& error);

}  // namespace diffsim

}  // namespace tavik
