#include <tavik_core/solvers/newton_forcing_term.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

constexpr float kPhi = 1.618034f;  // the golden ratio, the superlinear order of choices 1 and 2
constexpr float kEtaMax = 0.01f;
constexpr float kEtaMin = 1.1920929e-5f;  // 100 float epsilons

// Safeguard of choices 1 and 2: a tolerance that was loose stays loose unless the new choice is
// looser (max with a), then the whole lies within [eta_min, eta_max].
float Safeguarded(float a, float d) {
    const float eta = a > kEtaMax ? std::max(a, d) : d;
    return std::min(kEtaMax, std::max(kEtaMin, eta));
}

}  // namespace

std::optional<float> NewtonForcingTerm(LinearToleranceStrategy strategy, const ForcingTermInputs& in) {
    switch (strategy) {
        case LinearToleranceStrategy::Constant:
            return std::nullopt;
        case LinearToleranceStrategy::EisenstatWalker1: {
            if (in.iteration == 0) return kEtaMax;
            // eta = | |r_k| - |r_(k-1) + J s| | / |r_(k-1)|
            const float a = std::pow(in.etaPrev, kPhi);
            const float d = std::abs(in.resNorm - in.lastLinearResNorm) / in.prevResNorm;
            return Safeguarded(a, d);
        }
        case LinearToleranceStrategy::EisenstatWalker2: {
            if (in.iteration == 0) return kEtaMax;
            // eta = 0.9 (|r_k| / |r_(k-1)|)^phi
            const float a = 0.9f * std::pow(in.etaPrev, kPhi);
            const float d = 0.9f * std::pow(in.resNorm / in.prevResNorm, kPhi);
            return Safeguarded(a, d);
        }
        case LinearToleranceStrategy::EisenstatWalker3:
            return std::max(in.relTol, std::min(std::sqrt(in.resNorm), 1.0f / float(in.iteration + 2)));
    }
    TAVIK_CHECK(false, "Invalid linear tolerance strategy.");
    return kEtaMax;
}

}  // namespace tavik
