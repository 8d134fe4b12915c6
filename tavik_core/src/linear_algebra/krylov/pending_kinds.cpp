// The once-per-kind warning of the solver fallback for kinds not in the library yet.
#include <tavik_core/linear_algebra/krylov/pending_kinds.h>
#include <tavik_core/utils/log.h>

#include <array>
#include <atomic>

namespace tavik::details {

namespace {

// True the first time `index` of the gates is asked for; out-of-range indices share the last gate.
template <size_t N>
bool FirstTime(std::array<std::atomic<bool>, N>& gates, int index) {
    const size_t i = index >= 0 && size_t(index) < N - 1 ? size_t(index) : N - 1;
    return !gates[i].exchange(true);
}

}  // namespace

void WarnPendingSolver(LinearSolverType type) {
    static std::array<std::atomic<bool>, kLinearSolverTypeCount + 1> s_gates{};
    if (FirstTime(s_gates, int(type)))
        TAVIK_LOG(LogChannel::Warning,
                  "Linear solver type (%i) is not available in this build yet. The sequential PCG will be used "
                  "instead.",
                  int(type));
}

}  // namespace tavik::details
