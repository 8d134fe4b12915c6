#pragma once
// Preconditioner kinds and Krylov solvers that the settings can name but that are not in the
// library yet. Asking for one never traps: the front logs one warning per kind and process and
// falls back (the identity preconditioner, the sequential PCG). This list is the only place that decides which kinds fall back; wiring a kind in
// removes its line here and gives it its case in the factory or the solver dispatch.
#include <tavik/solver_enums.h>

namespace tavik::details {

// Kinds that fall back to the identity preconditioner.
constexpr bool IsPendingPreconditioner(PreconditionerType type) {
    switch (type) {
        case PreconditionerType::BlockSSOR:
        case PreconditionerType::ColoredSSOR:
        case PreconditionerType::ILU0:
        case PreconditionerType::IC0:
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

// The warnings of the fallbacks: each logged at most once per process and kind (the first
// occasion uses it up even while the Warning channel is off). Thread-safe.
void WarnPendingPreconditioner(PreconditionerType type);
void WarnPendingSolver(LinearSolverType type);

}  // namespace tavik::details
