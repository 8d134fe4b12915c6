#pragma once
// The ranges of the solver settings, checked before a scene stores them: every enumeration, count,
// tolerance and factor of SolverParams, of the inverse-kinematics settings that map onto them and
// of the adjoint solve's settings. Each failure is offered to the Error in order, so the first one is reported.
#include <tavik/actor.h>
#include <tavik/diffsim.h>
#include <tavik/error.h>
#include <tavik/solver_params.h>

namespace tavik::solver_params_check {

// Every field of `params`: the enumerations first (the values are not checked when one fails).
void CheckSolverParams(const SolverParams& params, Error& error);

// Every field of the inverse-kinematics settings, named as IKSolverParams fields.
void CheckIKSolverParams(const experimental::IKSolverParams& params, Error& error);

// Every field of the adjoint solve's settings.
void CheckBackPropagationSolverParams(const diffsim::BackPropagationSolverParams& params, Error& error);

}  // namespace tavik::solver_params_check
