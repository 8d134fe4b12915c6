#pragma once
// Krylov solvers that the settings can name but that are not in the library yet. Asking for one
// never traps: the front logs one warning per kind and process and falls back to the sequential
// PCG. This list is the only place that decides which solvers fall back; wiring one in removes its
// line here and gives it its case in the solver dispatch.
#include <tavik/solver_enums.h>

namespace tavik::details {

// Krylov solvers that fall back to the sequential PCG.
constexpr bool IsPendingSolver(LinearSolverType type) {
    // every Krylov kind the settings name is in the library now
    switch (type) {
        default:
            return false;
    }
}

// The warning of the fallback: each logged at most once per process and kind (the first
// occasion uses it up even while the Warning channel is off). Thread-safe.
void WarnPendingSolver(LinearSolverType type);

}  // namespace tavik::details
