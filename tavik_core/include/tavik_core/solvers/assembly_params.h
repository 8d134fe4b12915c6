#pragma once
// An assembly request of the nonlinear problem: which parts to assemble at the current solution
// and how. The Newton solver, the line searches and the problem record build these; the island's
// assembly pipeline and the actor kinds' hooks read them.
#include <tavik/solver_params.h>

#include <cstdint>

namespace tavik {

struct AssemblyParams {
    bool assemObj = false;   // objective
    bool assemRes = false;   // residual
    bool assemDRes = false;  // derivative of the residual (DResidual)
    // project the assembled DResidual's local blocks to positive semi-definite
    bool psdProjection = false;
    // which saturation terms use the globally fitted Hessian
    SaturationHessianParams fittedSaturationHessian;
    // what the assembly differentiates: 0 the current state (the Newton system); the other values
    // serve the differentiable backward pass
    int32_t gradTarget = 0;
};

}  // namespace tavik
