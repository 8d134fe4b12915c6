#pragma once
// Preconditioner kinds, Krylov solvers and the sparse LDLt route that the settings can name but
// that are not in the library yet. Asking for one never traps: the front logs one warning per
// kind and process and falls back (the identity preconditioner, the sequential PCG, the dense
// LDLt). This list is the only place that decides which kinds fall back; wiring a kind in
// removes its line here and gives it its case in the factory or the solver dispatch.
#include <tavik/solver_enums.h>

namespace tavik::details {

// Kinds that fall back to the identity preconditioner. PerActor is listed for the island
// operator; for any other operator it is refused as unsupported before this list is asked.
constexpr bool IsPendingPreconditioner(PreconditionerType type) {
    switch (type) {
        case PreconditionerType::Jacobi:
        case PreconditionerType::BlockJacobi:
        case PreconditionerType::PerActor:
        case PreconditionerType::SSOR:
        case PreconditionerType::BlockSSOR:
        case PreconditionerType::ColoredSSOR:
        case PreconditionerType::ILU0:
        case PreconditionerType::IC0:
        case PreconditionerType::AMG:
            return true;
        default:
            return false;
    }
}

// Krylov solvers that fall back to the sequential PCG.
constexpr bool IsPendingSolver(LinearSolverType type) {
    switch (type) {
        case LinearSolverType::GMRES:
        case LinearSolverType::MINRES:
        case LinearSolverType::AugmentedCG:
        case LinearSolverType::ParallelCG:
        case LinearSolverType::AsyncCG:
            return true;
        default:
            return false;
    }
}

// The warnings of the three fallbacks: each logged at most once per process and kind (the first
// occasion uses it up even while the Warning channel is off). Thread-safe. The sparse LDLt route
// (block-sparse and sparse views of 200 rows or more, LinearSolver::SolveLdlt) takes the dense
// LDLt of the view's dense form meanwhile.
void WarnPendingPreconditioner(PreconditionerType type);
void WarnPendingSolver(LinearSolverType type);
void WarnPendingSparseLdlt();

}  // namespace tavik::details
