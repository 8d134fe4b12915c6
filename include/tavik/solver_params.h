#pragma once
// The solver settings of a scene: Newton (or quasi-Newton) settings, linear-solver settings, the
// time-integration method and experimental switches of contact evaluation. Plain values with
// their defaults; each record loads from and saves to JSON through its type info.
//
// Scene::SetSolverParams checks every field against the range beside it (an enumeration against
// its items) and refuses the whole record on the first field outside, naming the field, its value
// and the range; "not negative" lets -0.0 and subnormals pass.
#include <tavik/solver_enums.h>

#include <cstdint>
#include <limits>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// Settings of the Newton solver of an island step.
struct NonLinearSolverParams {
    NonLinearSolverType solverType = NonLinearSolverType::Newton;
    // iterations per assembly of the residual derivative, at least 1
    int32_t dResidualAssemblyPeriod = 1;
    // iterations per stage; a solve it stops more than ten times above its tolerance reports
    // ConvergenceStatus::NotConverged (state_enums.h) and the scene logs a warning once, naming the
    // actor and why. Four serve free flight, resting and sliding contact, a body landing face down
    // on a static collider and settled deformable bodies; a body landing on an edge, a corner or
    // another body, friction starting a slide, stiff joints swinging fast or a body deforming far
    // in one step can take 10 to 50. At least 1.
    int32_t maxIter = 4;
    double maxElapsedTimeSeconds = 0;  // s, finite and not negative; 0: no time limit
    NonLinearSolverConvergenceMode convergenceMode = NonLinearSolverConvergenceMode::PerActorWeighted;
    float absTol = 0.001f;                                           // finite and not negative
    float relTol = 1e-6f;                                            // finite and not negative
    float relStepTol = 10 * std::numeric_limits<float>::epsilon();  // finite and not negative
    bool stopIfNoImprovement = false;
    PsdProjectionMode psdProjMode = PsdProjectionMode::Always;
    bool gradientDescentFallback = false;
    bool explosionControl = true;
    float absDivTol = 1e9f;  // above 0; infinity: no absolute divergence test
    float relDivTol = 1e4f;  // at least 1; infinity: no relative divergence test
    // not negative, and at least 1 unless lineSearchType is None
    int32_t lineSearchMaxIter = 4;
    float lineSearchAlpha = 0.5f;        // within (0, 1)
    float lineSearchWolfe1 = 1e-4f;      // within (0, 1)
    float lineSearchWolfe2 = 0.9f;       // within (lineSearchWolfe1, 1)
    float lineSearchMaxRelIncrease = 0;  // finite and not negative
    LineSearchType lineSearchType = LineSearchType::ResidualNorm;
    LinearToleranceStrategy linearToleranceStrategy = LinearToleranceStrategy::EisenstatWalker2;
    VerbosityLevel verbosity = VerbosityLevel::Warning;

    // "tavik::NonLinearSolverParams", memcpy-safe, fields in declaration order.
    static const Typlex::TypeInfo* GetTypeInfo();
    // Every field equal; floats compare as floats, so a NaN field never compares equal.
    friend bool operator==(const NonLinearSolverParams&, const NonLinearSolverParams&) = default;
};

// Settings of the linear solver and preconditioner of each Newton step.
struct LinearSolverParams {
    LinearSolverType solverType = LinearSolverType::Auto;
    PreconditionerType preconditionerType = PreconditionerType::PerActor;
    // The norm the iterative solves stop on. In an island whose per-actor preconditioner couples
    // actors through a coarse space (a soft skinned actor on its skeleton), the sequential and
    // asynchronous conjugate gradients stop on ResidualPreconditionerInduced instead unless
    // ResidualL2 is asked for, and say so once in the log (Info): |P^-1 r| there hardly sees the
    // coarse rows' residual.
    LinearSolverConvergenceNorm normType = LinearSolverConvergenceNorm::PreconditionedResidualL2;
    // Finite and not negative. A Newton step's solve that it stops before a first iteration (a
    // stiff body's bending under its weight: |P^-1 r| of a held steel beam 4e-10) goes on to relTol:
    // a zero step left such a beam unbent, every step Converged.
    float absTol = 1e-9f;
    float relTol = 1e-5f;        // finite and not negative
    float relDivTol = 1e10f;     // at least 1; infinity: no divergence test
    int32_t maxIter = -1;        // at least 1, or -1: the island's DOF count, at most 1000
    int32_t restartSize = 1000;  // at least 1
    bool abortIfNotSpd = false;
    VerbosityLevel verbosity = VerbosityLevel::Warning;

    // "tavik::LinearSolverParams", memcpy-safe, fields in declaration order.
    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const LinearSolverParams&, const LinearSolverParams&) = default;
};

// Which saturation Hessians use the globally fitted form.
//
// The fitted friction Hessian (contactFriction) stiffens a sliding contact along its slide by the
// secant mu f / r of its saturated force, where the exact one has none: never softer, so a Newton
// step cannot overshoot a stick-slip turn, but a contact that slides by little in a step (a body
// starting to slide, a slow slide, the patch of a rolling ball) then closes only part of its gap
// per iteration. A 0.2 m box of 8 kg put at rest on a 30 degree slope (mu 0.5, h = 0.01 s) takes
// up to 25 iterations a step over its first 0.2 s, so 21 of those 22 steps end Stopped or
// NotConverged at the default maxIter of 4; a ball of 0.1 m rolling down 15 degrees ends 58 of its
// first 300 steps so, and a 0.2 m cube held by mu 1 on a slope raised slowly to where it tips 31
// of its steps. With contactFriction false the box and the cube converge within 4 iterations at
// every step (the cube tipping at the same angle), the ball at all but one, and 32 box landings
// on 25 to 40 degree slopes at maxIter 50 end NotConverged in 4 steps where the fitted form ends 5
// and Stops 4. For such scenes raise maxIter, or clear contactFriction and check the statuses; not
// for stacks and piles, whose landings the secant holds: 300 boxes of 0.1 m dropped from 3 layers
// 0.15 m apart end all 171 of their resting steps NotConverged without it, one box thrown 3.1 m
// above the top at 8 m/s (500 from 5 layers: every resting step, 0.65 m above at 9.4 m/s).
struct SaturationHessianParams {
    bool contactFriction = true;
    bool jointFriction = false;
    bool constraintSaturation = true;

    // "tavik::SaturationHessianParams", memcpy-safe.
    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const SaturationHessianParams&, const SaturationHessianParams&) = default;
};

// Experimental switches of contact and friction evaluation.
struct ExperimentalEvalParams {
    bool explicitNormals = false;
    bool fadeFriction = true;
    bool implicitNormalForceForDissipation = false;
    SaturationHessianParams fittedSaturationHessian;
    CoulombFrictionModel frictionModel = CoulombFrictionModel::C1Regularized;
    bool consistencyResNorm = false;
    float consistencyResNormStep = 1e-4f;  // positive and finite

    // "tavik::ExperimentalEvalParams", memcpy-safe, fields in declaration order.
    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const ExperimentalEvalParams&, const ExperimentalEvalParams&) = default;
};

// The solver settings of a scene.
struct SolverParams {
    NonLinearSolverParams nonLinearSolver;
    LinearSolverParams linearSolver;
    IntegrationMethod integrationMethod = IntegrationMethod::BackwardEuler;
    ExperimentalEvalParams experimentalEval;

    // "tavik::SolverParams", memcpy-safe: nonLinearSolver, linearSolver, integrationMethod,
    // experimentalEval.
    static const Typlex::TypeInfo* GetTypeInfo();
    // Every field equal, in declaration order; a NaN field never compares equal.
    friend bool operator==(const SolverParams&, const SolverParams&) = default;
};

}  // namespace tavik
