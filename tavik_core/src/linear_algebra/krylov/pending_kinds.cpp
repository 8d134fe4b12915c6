// The once-per-kind warnings of the fallbacks for kinds not in the library yet.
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

void WarnPendingPreconditioner(PreconditionerType type) {
    static std::array<std::atomic<bool>, kPreconditionerTypeCount + 1> s_gates{};
    if (FirstTime(s_gates, int(type)))
        TAVIK_LOG(LogChannel::Warning,
                  "Preconditioner type (%i) is not available in this build yet. No preconditioner will be used.",
                  int(type));
}

void WarnPendingSolver(LinearSolverType type) {
    static std::array<std::atomic<bool>, kLinearSolverTypeCount + 1> s_gates{};
    if (FirstTime(s_gates, int(type)))
        TAVIK_LOG(LogChannel::Warning,
                  "Linear solver type (%i) is not available in this build yet. The sequential PCG will be used "
                  "instead.",
                  int(type));
}

void WarnPendingSparseLdlt() {
    static std::atomic<bool> s_gate{false};
    if (!s_gate.exchange(true))
        TAVIK_LOG(LogChannel::Warning,
                  "The sparse LDLt solver is not available in this build yet. The dense LDLt solver will be used "
                  "instead.");
}

}  // namespace tavik::details
